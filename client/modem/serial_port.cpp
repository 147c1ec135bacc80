/*
 * Keeps one row per COM port in a fixed table: the open device, its settings, time-outs, last
 * status, modem lines and the bytes of the last read. Callers open a port with AbrirPuerto before
 * writing, reading or signalling, and close it with CerrarPuerto. Each call returns failures as
 * text in `error`, which is cleared first, instead of raising them. Most calls do nothing in the
 * FTP link kind. LeerPuerto replaces TextoLeido on each call, so the bytes of one read have to be
 * taken before the next read.
 */
#include "client/modem/serial_port.h"

#include <array>
#include <cmath>
#include <filesystem>

#include "client/shared/common.h"
#include "client/shared/registro.h"
#include "client/shared/run_state.h"
#include "client/shared/session_sink.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"

using namespace platform::literals;
namespace ser = platform::serial;

namespace {

// Port n is stored at index n - 1, as PuertoCom maps it.
std::array<TPuertoCom, kUltimoPuerto> g_puertos;

std::string Num(long long v) { return std::to_string(v); }

// Fixed text + port + ". " + Windows error code + ": " + system message + ". "
std::string FormaLarga(std::string_view texto, int n) {
    // The system error is taken at the moment of the call, so FormaLarga has to follow the failed
    // call directly, before anything else can change that error.
    auto code = ser::last_error();
    return std::string(texto) + Num(n) + ". " + Num(code) + ": " + ser::system_message(code) + ". ";
}

std::string FueraDeTabla(int n) { return "ERROR, COM" + Num(n) + " NOT SUPPORTED. "; }

// The row of port n, or the refusal of a number outside the table.
TPuertoCom* Fila(int n, std::string& error) {
    TPuertoCom* p = PuertoCom(n);
    if (!p) error = FueraDeTabla(n);
    return p;
}

void LogTraza(std::string_view linea) { SalidaSesion().Log(linea); }

std::string BytesDecimales(std::string_view texto) {
    std::string s;
    for (char c : texto) s += Num(static_cast<unsigned char>(c)) + ";";
    return s;
}

// TextoLeido and Dcb are kept; AbrirPuerto clears or reloads them.
void Cerrar(TPuertoCom& p) {
    p.Dispositivo.close();
    p.Estado = {};
    p.LineasModem = 0;
}

}  // namespace

TPuertoCom* PuertoCom(int n) {
    if (n < kPrimerPuerto || n > kUltimoPuerto) return nullptr;
    return &g_puertos[static_cast<std::size_t>(n - 1)];
}

// The time allowed for a write, in ms: 12 bit times per byte. For example, 100 bytes at 9600 baud
// give 125 ms. Ten bytes give 12 ms, which is raised to the 100 ms floor. The result is capped at
// one day, and a baud rate of 0 gives 100 ms.
int TiempoEscritura(std::size_t longitud, std::uint32_t baudios) {
    if (baudios == 0) return 100;
    double t = std::trunc(static_cast<double>(longitud) * 12000.0 / static_cast<double>(baudios));
    if (t > 24.0 * 3600 * 1000) t = 24.0 * 3600 * 1000;
    return std::max(100, static_cast<int>(t));
}

namespace {

// The log file's word on a port that would not open: which device COMn is on this host, and what
// mends it (the session log keeps the driver's own text).
void DecirDispositivo(int n) {
    // The wine prefix's dosdevices link for COMn. Its target, or its absence, is shown next to the
    // device that COMn maps to.
    const std::filesystem::path enlace = platform::prefix_dir() / "dosdevices" / ("com" + std::to_string(n));
    const std::filesystem::path dispositivo = ser::device_path("COM" + std::to_string(n));
    std::error_code ec;
    std::string linea = "[port] COM" + std::to_string(n) + " is " + dispositivo.string();
    if (std::filesystem::is_symlink(enlace, ec))
        linea += " -> " + std::filesystem::read_symlink(enlace, ec).string();
    else
        linea += " (there is no " + enlace.string() + ")";
    if (!std::filesystem::exists(dispositivo, ec))
        linea += ", which does not exist; fix: ln -sfn <the modem's device, e.g. /dev/ttyUSB0> '" + enlace.string() + "'";
    else
        linea += ", which this user cannot open; fix: let the user use it (the device's group, often dialout)";
    // The log file takes Windows-1252 text, while the paths come from the host as UTF-8.
    registro::Linea(platform::utf8_to_cp1252(linea));
}

}  // namespace

void AbrirPuerto(int n, std::uint32_t baudios, std::uint8_t paridad, std::uint8_t bits_datos,
                 std::uint8_t bits_parada, std::string& error) {
    error.clear();
    if (ModoFtp()) return;
    TPuertoCom* p = Fila(n, error);
    if (!p) return;
    // An open port is refused and left as it was, so its settings are not reset under a running
    // session.
    if (p->Dispositivo.is_open()) {
        error = "ERROR, COM" + Num(n) + " IS OPEN. ";
        return;
    }
    p->Estado = {};
    p->LineasModem = 0;
    p->TextoLeido.clear();
    p->Dispositivo = ser::Port::open("\\\\.\\COM" + Num(n));
    if (!p->Dispositivo.is_open()) {
        DecirDispositivo(n);
        // A missing device and a refused one get different texts.
        error = ser::last_error() == ser::ERROR_FILE_NOT_FOUND ? "ERROR, COM" + Num(n) + " NOT FOUND. "
                                                               : "ERROR, CAN NOT OPEN COM" + Num(n) + ". ";
        return;
    }
    if (!p->Dispositivo.get_state(p->Dcb)) {
        error = FormaLarga("ERROR LEYENDO A_DCB de COM", n);
        return;
    }
    p->Dcb.BaudRate = baudios;
    p->Dcb.Parity = paridad;
    p->Dcb.StopBits = bits_parada;
    p->Dcb.ByteSize = bits_datos;
    p->Dcb.XonChar = 0x11;
    p->Dcb.XoffChar = 0x13;
    p->Dcb.ErrorChar = 0;
    p->Dcb.EvtChar = 0;
    p->Dcb.XonLim = 1024;
    p->Dcb.XoffLim = 1024;
    // Only the binary flag is set; every other DCB flag is cleared.
    p->Dcb.Flags = ser::fBinary;
    if (!p->Dispositivo.set_state(p->Dcb)) {
        error = FormaLarga("ERROR ESCRIBIENDO A_DCB DE COM", n);
        return;
    }
    // Every time-out field is zero except the two per-byte multipliers of 100 ms.
    p->TiempoEspera = {};
    p->TiempoEspera.ReadTotalTimeoutMultiplier = 100;
    p->TiempoEspera.WriteTotalTimeoutMultiplier = 100;
    if (!p->Dispositivo.set_timeouts(p->TiempoEspera)) {
        error = FormaLarga("ERROR ESCRIBIENDO A_TimeOut DE COM", n);
        return;
    }
    if (!p->Dispositivo.setup(static_cast<ser::DWORD>(p->ColaEntrada), static_cast<ser::DWORD>(p->ColaSalida))) {
        error = FormaLarga("ERROR DEFINIENDO TAMAÑO BUFFER DE LECTURA Y ESCRITURA DE COM"_w, n);
        return;
    }
    // A zero mask asks for no comm events.
    if (!p->Dispositivo.set_mask(0)) {
        error = FormaLarga("ERROR DEFINIENDO EVENTOS DE COM", n);
        return;
    }
}

void BorrarBufferLectura(int n, std::string& error) {
    error.clear();
    TPuertoCom* p = Fila(n, error);
    if (p && !p->Dispositivo.purge(ser::PURGE_RXABORT | ser::PURGE_RXCLEAR))
        error = FormaLarga("ERROR BORRANDO BUFFER DE LECTURA DE COM", n);
}

void BorrarBuffers(int n, std::string& error) {
    error.clear();
    if (ModoFtp()) return;
    TPuertoCom* p = Fila(n, error);
    if (p && !p->Dispositivo.purge(ser::PURGE_TXABORT | ser::PURGE_RXABORT | ser::PURGE_TXCLEAR |
                                   ser::PURGE_RXCLEAR))
        error = FormaLarga("ERROR BORRANDO BUFFER DE ESCRITURA Y LECTURA DE COM", n);
}

void BorrarErrorPuerto(int n, std::string& error) {
    error.clear();
    TPuertoCom* p = Fila(n, error);
    if (!p) return;
    ser::DWORD errores = 0;
    // Clearing the error also refreshes Estado, whose cbInQue LeerPuerto uses as the number of
    // bytes waiting.
    if (!p->Dispositivo.clear_error(&errores, &p->Estado))
        error = FormaLarga("ERROR BORRANDO ERROR DE COMUNICACION DE COM", n);
}

void EstadoModem(int n, std::string& error) {
    error.clear();
    TPuertoCom* p = PuertoCom(n);
    // A number outside the table can never be open: it reads as a closed port.
    if (!p || !p->Dispositivo.is_open()) return;
    ser::DWORD estado = 0;
    if (p->Dispositivo.modem_status(estado))
        p->LineasModem = estado;
    else
        error = FormaLarga("ERROR LEYENDO ESTADO DEL MODEM EN COM", n);
}

void EscribirPuerto(int n, std::string_view texto, bool verificar_cts, std::string& error) {
    error.clear();
    if (ModoFtp() || texto.empty()) return;
    // The trace is written before the port number is checked, so text for an unknown port is
    // traced too.
    if (TrazaActiva()) {
        const std::string estrellas(57, '*');
        LogTraza(estrellas);
        LogTraza(SelloHora() + " Envio String: " + std::string(texto));
        LogTraza(SelloHora() + " Envio byte: " + BytesDecimales(texto));
        LogTraza(estrellas);
    }
    TPuertoCom* p = Fila(n, error);
    if (!p) return;
    if (verificar_cts) {
        std::string error_estado;
        EstadoModem(n, error_estado);
        // CTS refuses the write only when the status read worked; if it fails, the write goes
        // ahead.
        if (error_estado.empty() && !(p->LineasModem & ser::MS_CTS_ON)) {
            error = "ERROR, CTS OFF EN COM" + Num(n) + ". ";
            return;
        }
    }
    switch (p->Dispositivo.write(texto, TiempoEscritura(texto.size(), p->Dcb.BaudRate))) {
        case ser::IoStatus::Done: break;
        case ser::IoStatus::TimedOut: error = "ERROR, Write_time-out EN COM" + Num(n) + ". "; break;
        case ser::IoStatus::Failed: {
            auto code = ser::last_error();
            error = "ERROR ESCRIBIENDO PUERTO A. " + Num(code) + ": " + ser::system_message(code) + ". ";
            break;
        }
    }
}

void LeerPuerto(int n, std::string& error) {
    error.clear();
    if (ModoFtp()) return;
    TPuertoCom* p = Fila(n, error);
    if (!p) return;
    std::string descartado;
    // This has to run before cbInQue is read, because it is what fills Estado with the current
    // queue count.
    BorrarErrorPuerto(n, descartado);
    // Cleared first, so a closed port or an empty queue leaves no bytes from an earlier read.
    p->TextoLeido.clear();
    std::size_t k = p->Dispositivo.is_open() ? p->Estado.cbInQue : 0;
    if (k == 0) return;
    std::string leido;
    // Asks for exactly the bytes already queued, allowing 100 ms.
    switch (p->Dispositivo.read(k, leido, 100)) {
        case ser::IoStatus::Done: break;
        case ser::IoStatus::TimedOut: error = "ERROR, Read_time-out EN COM" + Num(n) + ". "; break;
        case ser::IoStatus::Failed: error = FormaLarga("ERROR LEYENDO COM", n); break;
    }
    // What did arrive is kept, also after a time-out or a failure.
    p->TextoLeido = std::move(leido);
    if (!p->TextoLeido.empty() && TrazaActiva()) {
        LogTraza(SelloHora() + " Leido byte: " + BytesDecimales(p->TextoLeido));
        LogTraza(SelloHora() + " Leido string: " + p->TextoLeido);
    }
}

void SenalPuerto(int n, std::uint32_t funcion, std::string& error) {
    error.clear();
    if (ModoFtp()) return;
    TPuertoCom* p = Fila(n, error);
    if (!p) return;
    const std::string en = " EN COM" + Num(n) + ". ";
    const bool rts = ser::rts_control(p->Dcb) == ser::RTS_CONTROL_HANDSHAKE;
    const bool dtr = ser::dtr_control(p->Dcb) == ser::DTR_CONTROL_HANDSHAKE;
    // Under handshake control the driver drives RTS or DTR itself, so setting or clearing that
    // line by hand is refused. These checks run even when the port is closed.
    if (rts && funcion == ser::CLRRTS) {
        error = "ERROR, NO ESTA PERMITIDO fRtsControlHandshake Y \"CLRRTS\"" + en;
        return;
    }
    if (rts && funcion == ser::SETRTS) {
        error = "ERROR, NO ESTA PERMITIDO fRtsControlHandshake Y \"SETRTS\"" + en;
        return;
    }
    if (dtr && funcion == ser::CLRDTR) {
        error = "ERROR, NO ESTA PERMITIDO fDtrControlHandshake Y \"CLRDTR\"" + en;
        return;
    }
    if (dtr && funcion == ser::SETDTR) {
        error = "ERROR, NO ESTA PERMITIDO fDtrControlHandshake Y \"SETDTR\"" + en;
        return;
    }
    // On a closed port, an allowed function does nothing and reports no error.
    if (!p->Dispositivo.is_open()) return;
    if (!p->Dispositivo.escape(funcion)) error = FormaLarga("ERROR DE Windows.EscapeCommFunction DE COM", n);
}

void CerrarPuerto(int n, std::string& error) {
    error.clear();
    if (ModoFtp()) return;
    // `error` always comes back empty.
    if (TPuertoCom* p = PuertoCom(n)) Cerrar(*p);
}

void CerrarPuerto(int n) {
    std::string error;
    CerrarPuerto(n, error);
}

// Returns true only when the open port reports input within `ms`. A closed or unknown port sleeps
// the whole time instead, so callers' wait loops do not spin. A time of zero or less returns at
// once.
bool EsperarEntrada(int n, int ms) {
    if (ms <= 0) return false;
    TPuertoCom* p = PuertoCom(n);
    if (p && p->Dispositivo.is_open()) return p->Dispositivo.wait_input(ms);
    platform::sleep_ms(ms);
    return false;
}
