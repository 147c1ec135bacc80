/*
 * Maps service error codes to fixed Spanish texts in Windows-1252, with one exception. The
 * phone-book refusal code returns the latest text recorded by record_unsafe_phonebook, which names
 * the file and the command that corrects it. The recorded text lives in a function-local static
 * guarded by a mutex, so recording and lookup may run on different threads.
 */
#include "dialup/rasapi32/errors.h"

#include <mutex>
#include <string_view>

#include "dialup/rasapi.h"
#include "platform/text.h"

namespace rasapi32 {
using namespace platform::literals;

namespace {
struct ErrorText {
    std::uint32_t code;
    std::string_view text;
};

// error_text searches this table linearly; a code that is not listed gives an empty string, and
// RasGetErrorStringA turns that into ERROR_INVALID_PARAMETER.
constexpr ErrorText kTexts[] = {
    {600, "Hay una operación pendiente."_w},
    {601, "Se detectó un identificador de puerto no válido."_w},
    {602, "El puerto especificado ya está abierto."_w},
    {603, "El búfer del llamador es demasiado pequeño."_w},
    {604, "Se especificó información incorrecta."_w},
    {606, "El puerto especificado no está conectado."_w},
    {608, "El dispositivo no existe."_w},
    {610, "El búfer del llamador no es válido."_w},
    {621, "El sistema no puede abrir el archivo de la libreta de direcciones."_w},
    {622, "El sistema no puede cargar el archivo de la libreta de direcciones."_w},
    {623, "El sistema no encuentra la entrada de la libreta de direcciones para esta conexión."_w},
    {624, "El sistema no puede actualizar el archivo de la libreta de direcciones."_w},
    {625, "El sistema encontró información no válida en la libreta de direcciones."_w},
    {628, "La conexión se cerró."_w},
    {629, "El equipo remoto cerró la conexión."_w},
    {631, "El usuario cerró la conexión."_w},
    {632, "El tamaño de la estructura no es correcto."_w},
    {651, "El módem u otro dispositivo de conexión informó de un error."_w},
    {668, "Se perdió la conexión."_w},
    {676, "La línea telefónica está ocupada."_w},
    {678, "El equipo remoto no respondió."_w},
    {680, "No hay tono de marcado."_w},
    {691, "Acceso denegado: el nombre de usuario o la contraseña no son válidos."_w},
    {718, "Se agotó el tiempo de espera de una respuesta válida del equipo remoto."_w},
    {720, "No hay ningún protocolo de control PPP configurado."_w},
    {730, "La proyección del protocolo no ha terminado."_w},
    {731, "El protocolo no está configurado."_w},
    {733, "El protocolo de control PPP de este protocolo de red no está disponible en el servidor."_w},
    {797, "No se pudo iniciar la orden de marcado de la conexión."_w},
    {798, "La libreta de direcciones no se usa: otro usuario puede modificarla. Quite el permiso de escritura "
          "de grupo y otros (chmod go-w) y déjela a nombre de su usuario (chown)."_w},
};

struct Refusal {
    std::mutex m;
    std::string text;
};
// As a function-local static, it is built on first use in a thread-safe way and does not depend on
// the order of static initialization.
Refusal& refusal() {
    static Refusal r;
    return r;
}
}  // namespace

std::string error_text(std::uint32_t code) {
    // A recorded refusal wins over the table; until one is recorded, this code falls through to
    // the table lookup below.
    if (code == rasapi::ERROR_PHONEBOOK_NOT_SAFE) {
        std::lock_guard lock(refusal().m);
        // The text is copied while the lock is held, so a later recording cannot change a text
        // that a caller already holds.
        if (!refusal().text.empty()) return refusal().text;
    }
    for (const auto& e : kTexts)
        if (e.code == code) return std::string(e.text);
    return {};
}

void record_unsafe_phonebook(std::string text) {
    // Windows-1252 has one byte per character, so cutting at 511 bytes never splits a character
    // and leaves room for the NUL in a 512-byte buffer.
    if (text.size() > 511) text.resize(511);  // the size of the callers' buffers
    std::lock_guard lock(refusal().m);
    refusal().text = std::move(text);
}

}  // namespace rasapi32
