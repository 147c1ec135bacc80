/*
 * Loads the session settings into Configuracion, from quillamo.ini or, when a legacy quillamo.tcp
 * sits in the working directory, from that file instead, and tracks whether this run may write the
 * ini back. Each ini value is stored as three decimal digits per character and is decoded and
 * trimmed when read. ComprobarArchivoConfiguracion sets g_estado before the reading.
 * LeerConfiguracion clears LecturaIncompleta and sets it again on a bad value, and
 * ConfiguracionGrabable consults the state before any save. An imported legacy path waits in
 * g_legado_pendiente until LegadoGuardado deletes it.
 */
#include "client/shared/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "client/shared/common.h"
#include "client/shared/registro.h"
#include "client/shared/run_state.h"
#include "client/shared/session_sink.h"
#include "platform/fileattr.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

// Sections and keys in the order of loading and saving, with the stored form of each default.
constexpr ClaveConfiguracion kKeys[] = {
    {"Modem", "Phone", "049050051"},
    {"Modem", "Baud", "057054048048"},
    {"Modem", "Port", "049"},
    {"Modem", "Cabin", "048"},
    {"Modem", "Initialization", ""},
    {"Identification", "Pass", ""},
    {"Identification", "Id", "049"},
    {"Identification", "password", "102945728406973"},
    {"Identification", "Price", "076"},
    {"Connection", "Retries", "048"},
    {"Connection", "Periods", "048"},
    {"Connection", "Success", "078"},
    {"Connection", "Connection", "078"},
    {"Connection", "Ok", "078"},
    {"FTP", "DiaUp", "078"},
    {"FTP", "RasDialer", ""},
    {"FTP", "Phonebook", ""},
};

// The legacy file imported in this run and not yet deleted.
std::string g_legado_pendiente;

// Shared by the check, the reading and ConfiguracionGrabable; Inutilizable is set only by
// ComprobarArchivoConfiguracion and outlasts a new LeerConfiguracion.
EstadoConfiguracion g_estado = EstadoConfiguracion::Usable;
std::string g_lectura_detenida;  // "[Section] Key ('...' is not a valid integer value)"

// The phone book is not kept in Configuracion: it goes only to the installed sink and is dropped
// when none is installed.
void SetPhonebook(const std::string& path) { SalidaSesion().LibretaRas(path); }

// The legacy file: fixed positions of one text, imported once.
void LeerLegado(const std::string& file) {
    // Both throws come before any field is assigned, so a file that cannot be opened or read
    // leaves Configuracion unchanged.
    std::ifstream in(platform::host_path(file), std::ios::binary);
    if (!in) throw std::runtime_error("I/O error 103");
    std::string L((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("I/O error 100");
    in.close();
    auto& c = Configuracion;
    // Under 97 bytes only speed, port and table kind are set and the other fields keep their
    // values. The return skips g_legado_pendiente, so this file is not marked for deletion.
    if (L.size() < 97) {
        c.VelocidadPuerto = 9600;
        c.NumeroPuerto = 1;
        c.TipoTabla = "S";
        SalidaSesion().ArrancarTemporizador();
        UA::CambiarFaseModem(UA::kFaseModemFalta);
        return;
    }
    c.ComandosInicio = Copy(L, 21, 50);
    c.VelocidadPuerto = ExtraerNumero(Copy(L, 71, 5));
    c.NumeroPuerto = ExtraerNumero(Copy(L, 76, 1));
    c.TipoTabla = Copy(L, 77, 1);
    c.NumeroOficina = ExtraerNumero(Copy(L, 78, 5));
    c.PasswordOficina = Copy(L, 83, 5);
    c.TelefonoCentral = Copy(L, 1, 20);
    // Shifts each byte up by its 1-based position, modulo 256: 65 at index 0 becomes 66, and 255
    // at index 1 becomes 1.
    for (std::size_t i = 0; i < c.PasswordOficina.size(); ++i) {
        auto code = static_cast<unsigned char>(c.PasswordOficina[i]);
        c.PasswordOficina[i] = static_cast<char>((code + i + 1) % 256);
    }
    c.ClaveAcceso = Copy(L, 88, 10);
    c.ModoConexion = Copy(L, 98, 1);
    c.EntradaRas = Copy(L, 99, 30);
    c.UsarDialUp = Copy(L, 129, 1) == "S";
    // The retry fields exist only in files of at least 231 bytes; shorter ones get 3 retries, 60
    // between them and cabin 0.
    if (L.size() >= 231) {
        // Only the low byte is kept: 300 & 0xFF gives 44, and 200 becomes -56 as int8_t.
        c.CantidadReintentos = static_cast<std::int8_t>(ExtraerNumero(Copy(L, 230, 2)) & 0xFF);
        c.PeriodoEntreReintentos = ExtraerNumero(Copy(L, 232, 3));
        c.CabinaModem = ExtraerNumero(Copy(L, 236, 2));
    } else {
        c.CantidadReintentos = 3;
        c.PeriodoEntreReintentos = 60;
        c.CabinaModem = 0;
    }
    c.BloqueoSalir = L.size() >= 238 ? Copy(L, 238, 1) : "N";
    if (L.size() >= 239) SetPhonebook(L.substr(238));
    // Set last, so a throw from any step above leaves nothing pending for LegadoGuardado.
    g_legado_pendiente = file;
}

}  // namespace

// A byte from 0 to 255 always gives exactly three digits, so buf holds them plus the terminator;
// 'A' (65) becomes "065".
std::string CodificarValor(std::string_view value) {
    std::string out;
    out.reserve(value.size() * 3);
    char buf[4];
    for (char ch : value) {
        std::snprintf(buf, sizeof buf, "%03u", static_cast<unsigned>(static_cast<unsigned char>(ch)));
        out += buf;
    }
    return out;
}

// Reads groups of three from the left, and a shorter last group is still decoded: "06505" gives
// 'A' and then byte 5. Groups above 255 wrap, so "300" gives 44. An empty input gives an empty
// result.
std::string DecodificarValor(std::string_view stored) {
    std::string out;
    while (!stored.empty()) {
        std::string_view group = stored.substr(0, 3);
        stored.remove_prefix(group.size());
        out.push_back(static_cast<char>(StrToInt(group) & 0xFF));
    }
    return out;
}

std::span<const ClaveConfiguracion> ClavesConfiguracion() { return kKeys; }

// A missing key's default goes through the same decoding. The trim means blanks at the edges of a
// stored value never survive a reading.
std::string LeerClaveConfiguracion(const platform::TIniFile& ini, const ClaveConfiguracion& clave) {
    return std::string(platform::trim(DecodificarValor(ini.ReadString(clave.seccion, clave.clave, clave.defecto))));
}

void GrabarClaveConfiguracion(platform::TIniFile& ini, const ClaveConfiguracion& clave, std::string_view valor) {
    ini.WriteString(clave.seccion, clave.clave, CodificarValor(valor));
}

// No separator is added, so DirectorioTrabajo must already end with one.
std::string ArchivoConfiguracion() { return UA::Estado.DirectorioTrabajo + "quillamo.ini"; }

bool LegadoPendiente() { return !g_legado_pendiente.empty(); }

// Clearing after the delete makes a second call do nothing.
void LegadoGuardado() {
    if (g_legado_pendiente.empty()) return;
    platform::delete_file(g_legado_pendiente);
    g_legado_pendiente.clear();
}

EstadoConfiguracion EstadoArchivoConfiguracion() { return g_estado; }

std::string ComprobarArchivoConfiguracion() {
    // Both are reset first, so the state reflects only this check.
    g_estado = EstadoConfiguracion::Usable;
    g_lectura_detenida.clear();
    const std::string ruta = platform::host_path(ArchivoConfiguracion()).string();
    struct stat st {};
    const bool visto = ::stat(ruta.c_str(), &st) == 0;
    // A missing file counts as usable because the first save creates it; any other stat failure
    // falls through to the open, which gives the reason.
    if (!visto && errno == ENOENT) return {};
    // Opened for reading and writing, as the run will use it; nothing is changed.
    const int fd = ::open(ruta.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // errno is captured at once, before any later call can change it.
    const int error = fd < 0 ? errno : 0;
    // The open also succeeds on FIFOs and devices (O_NONBLOCK keeps a FIFO from blocking), so the
    // type is judged on the opened descriptor.
    const bool plano = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0) ::close(fd);
    if (plano) return {};
    g_estado = EstadoConfiguracion::Inutilizable;
    const std::string usuario = platform::user_name(::geteuid());
    std::string linea = "the settings file " + ruta + " cannot be read and written by user " + usuario + ": ";
    if (fd >= 0 || error == EISDIR)
        return linea + "it is not a plain file; fix: move it away (a missing settings file is made with the defaults)";
    linea += std::strerror(error);
    // Only a permission refusal on a file that stat could see reports owner and mode. For example,
    // st_mode 0100444 prints "0444", and when the effective user owns the file the chmod fix
    // follows.
    if (!visto || (error != EACCES && error != EPERM))
        return linea + "; fix: make it a plain file that user " + usuario + " can read and write";
    char modo[8];
    std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    linea += std::string(" (owner ") + platform::user_name(st.st_uid) + ", mode " + modo + "); fix: ";
    if (st.st_uid != ::geteuid()) return linea + "chown " + usuario + " '" + ruta + "' (as root), then start again";
    return linea + "chmod u+rw '" + ruta + "', then start again";
}

bool ConfiguracionGrabable(std::string_view quien) {
    // A refused start writes nothing more.
    if (UA::Estado.ArranqueRechazado) return false;
    // Inutilizable falls through to false with no log line; LecturaIncompleta logs on every call.
    if (g_estado == EstadoConfiguracion::Usable) return true;
    if (g_estado == EstadoConfiguracion::LecturaIncompleta)
        registro::Linea("[settings] " + std::string(quien) + " leaves " + ArchivoConfiguracion() +
                        " as it is: its reading stopped at " + g_lectura_detenida +
                        ", so the values from there on were never read; mend that value (or remove the file to "
                        "start from the defaults), then start again");
    return false;
}

void LeerConfiguracion() {
    // Cleared so that a re-read that ends in the ini does not later delete a legacy path from an
    // earlier reading.
    g_legado_pendiente.clear();
    // Only LecturaIncompleta is lifted; an Inutilizable verdict from the check stays.
    if (g_estado == EstadoConfiguracion::LecturaIncompleta) g_estado = EstadoConfiguracion::Usable;
    // The settings file, like the other files the program writes, is its user's alone: one that
    // others could open is narrowed at its next write, and the session log says so for this one.
    platform::set_narrowing_hook([](const std::filesystem::path& archivo, std::uint32_t antes) {
        // Narrowing of any other file passes without a log line.
        if (archivo != platform::host_path(ArchivoConfiguracion())) return;
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(antes));
        SalidaSesion().Log("Permisos de " + platform::windows_path(archivo) +
                           " reducidos al propietario (eran " + octal + ")");
    });
    const std::string legacy = UA::Estado.DirectorioTrabajo + "quillamo.tcp";
    // A legacy file wins outright: the return means the ini is not read at all in this run.
    if (platform::file_exists(legacy)) {
        LeerLegado(legacy);
        return;
    }
    platform::TIniFile ini(ArchivoConfiguracion());
    auto& c = Configuracion;
    // The try wraps each key, and the rethrow ends the loop at the first bad value. Keys before it
    // are already assigned, and the keys after it keep their earlier values.
    for (const auto& k : kKeys) try {
        const std::string value = LeerClaveConfiguracion(ini, k);
        const std::string_view key = k.clave;
        const std::string_view section = k.seccion;
        // In this chain DiaUp is true for any value other than "N", an empty one included.
        if (key == "Phone") c.TelefonoCentral = value;
        else if (key == "Baud") c.VelocidadPuerto = ExtraerNumero(value);
        else if (key == "Port") c.NumeroPuerto = ExtraerNumero(value);
        else if (key == "Cabin") c.CabinaModem = ExtraerNumero(value);
        else if (key == "Initialization") c.ComandosInicio = value;
        else if (key == "Pass") c.ClaveAcceso = value;
        else if (key == "Id") c.NumeroOficina = ExtraerNumero(value);
        else if (key == "password") c.PasswordOficina = value;
        else if (key == "Price") c.TipoTabla = value;
        else if (key == "Retries") c.CantidadReintentos = static_cast<std::int8_t>(ExtraerNumero(value) & 0xFF);
        else if (key == "Periods") c.PeriodoEntreReintentos = ExtraerNumero(value);
        else if (key == "Success") c.ExitoSesion = value;
        else if (section == "Connection" && key == "Connection") c.ModoConexion = value;
        else if (key == "Ok") c.BloqueoSalir = value;
        else if (key == "DiaUp") c.UsarDialUp = value != "N";
        else if (key == "RasDialer") c.EntradaRas = value;
        else if (key == "Phonebook") SetPhonebook(value);
    } catch (const EConvertError& e) {
        // The values from here on keep their start values: the file must not get them back.
        g_estado = EstadoConfiguracion::LecturaIncompleta;
        // Kept so that ConfiguracionGrabable can name the stopping point in its later refusals.
        g_lectura_detenida = "[" + std::string(k.seccion) + "] " + std::string(k.clave) + " (" + e.what() + ")";
        registro::Linea("[settings] reading " + ArchivoConfiguracion() + " stopped at " + g_lectura_detenida +
                        "; nothing in this run writes the file");
        throw;
    }
}
