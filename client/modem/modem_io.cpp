/*
 * Wraps the serial port for the modem exchange on Configuracion.NumeroPuerto: writing text,
 * waiting for a reply and testing the carrier. Reads go through LeerPuerto, which leaves the bytes
 * of one read in the port row's TextoLeido; this file copies them out or splits them into lines.
 * In the FTP link kind (ModoFtp) nothing touches the line. Read errors of RecibirDato build up in
 * ErrorRecepcion for the whole wait and are logged once at the end.
 */
#include "client/modem/modem_io.h"

#include <algorithm>

#include "client/modem/serial_port.h"
#include "client/shared/run_state.h"
#include "client/shared/session_sink.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/text.h"

using namespace platform::literals;

namespace {

void Log(std::string_view linea) { SalidaSesion().Log(linea); }

// A port number outside the table has no row; it reads as an empty reply instead of failing, so
// callers need no null check.
const std::string& TextoLeido(int n) {
    static const std::string vacio;
    const TPuertoCom* p = PuertoCom(n);
    return p ? p->TextoLeido : vacio;
}

}  // namespace

void EnviarModem(std::string_view texto) {
    if (texto.empty()) return;
    std::string error;
    EscribirPuerto(Configuracion.NumeroPuerto, texto, true, error);
    if (!error.empty()) Log("*ERROR WRITE: " + error);
}

// Ends at the first read that brings bytes, at a stop signal or at the time limit. Only the bytes
// of that single read are returned, so a reply split over two reads arrives in two calls.
void RecibirDato(int segundos, std::string& dato) {
    dato.clear();
    if (ModoFtp()) return;
    const int n = Configuracion.NumeroPuerto;
    ErrorRecepcion.clear();
    const long long inicio = platform::tick_ms();
    // For example, segundos = 3 gives 3000 ms; after 1200 ms the port is waited on for the
    // remaining 1800 ms.
    const long long limite = static_cast<long long>(segundos) * 1000;
    for (;;) {
        const long long pasado = platform::tick_ms() - inicio;
        if (pasado >= limite) break;
        // A stop signal ends the wait: the line gives nothing more to this run.
        if (platform::stop_signalled()) {
            ErrorRecepcion += "ERROR, STOP EN COM" + std::to_string(n) + ". ";
            break;
        }
        std::string error;
        LeerPuerto(n, error);
        ErrorRecepcion += error;
        if (!TextoLeido(n).empty()) break;
        const long long resto = limite - pasado;
        // Sleep on the port until bytes come; after a failed read, pause briefly instead of
        // retrying at once.
        if (error.empty())
            EsperarEntrada(n, static_cast<int>(resto));
        else
            platform::sleep_ms(std::min<long long>(resto, 100));
    }
    if (!ErrorRecepcion.empty()) Log("*ERROR Recibiendo dato: " + ErrorRecepcion);
    // After a time-out or a stop, the last read brought nothing, so dato stays empty.
    dato = TextoLeido(n);
}

void EnvioComando(std::string_view comando) {
    if (ModoFtp()) return;
    const int n = Configuracion.NumeroPuerto;
    std::string texto(comando);
    texto.push_back('\r');
    std::string error;  // collected, not reported
    // Each byte goes out as its own write, and each write checks CTS again.
    for (char c : texto) {
        UA::Estado.LineaConexion.assign(1, c);
        EscribirPuerto(n, UA::Estado.LineaConexion, true, error);
    }
    // The 2 s reply window starts only after the last byte is written.
    const long long inicio = platform::tick_ms();
    UA::Estado.LineaConexion.clear();
    for (;;) {
        const long long pasado = platform::tick_ms() - inicio;
        if (pasado >= 2000 || platform::stop_signalled()) break;
        std::string error_lectura;
        LeerPuerto(n, error_lectura);
        UA::Estado.LineaConexion += TextoLeido(n);
        std::string& pendiente = UA::Estado.LineaConexion;
        // A leading LF is dropped so that CR LF ends a line once. For example, "OK\r\n" logs "OK"
        // at the CR, and the LF is then discarded here.
        if (!pendiente.empty() && pendiente[0] == '\n') {
            pendiente.erase(0, 1);
            continue;
        }
        // Text left without a CR when the 2 s are over stays in LineaConexion and is not logged.
        if (auto cr = pendiente.find('\r'); cr != std::string::npos) {
            Log(std::string_view(pendiente).substr(0, cr));
            pendiente.erase(0, cr + 1);
            continue;
        }
        // Nothing complete is pending: sleep until more bytes come or the 2 s are over.
        if (error_lectura.empty())
            EsperarEntrada(n, static_cast<int>(2000 - pasado));
        else
            platform::sleep_ms(std::min<long long>(2000 - pasado, 100));
    }
}

// A status read that fails keeps the modem lines of the last good read. A port that is not open
// reports no error and is judged by its stored lines; a number outside the table counts as having
// no carrier.
bool SinPortadora() {
    if (ModoFtp()) return true;
    const int n = Configuracion.NumeroPuerto;
    std::string error;
    EstadoModem(n, error);
    if (!error.empty()) Log(std::string("*ERROR Estado del Módem: "_w) + error);
    const TPuertoCom* p = PuertoCom(n);
    return !(p && (p->LineasModem & platform::serial::MS_RLSD_ON));
}
