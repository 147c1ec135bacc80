// The FTP session's buttons, the FTP-mode tick of the session timer and the FTP component's events.
#include <QMetaObject>
#include <chrono>
#include <climits>
#include <filesystem>

#include "client/shared/common.h"
#include "client/end/fin_sesion.h"
#include "client/ftp/ftp_errors.h"
#include "client/ftp/ftp_pendiente.h"
#include "client/ftp/ftp_paths.h"
#include "client/shared/run_state.h"
#include "client/shared/keyed_files.h"
#include "client/window/ua.h"
#include "platform/app.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"

using namespace platform::literals;

namespace {

constexpr auto kInactividadFtp = std::chrono::seconds(120);

// Log lines of OnSuccess and OnFailure by operation code; empty: nothing.
struct LineasOperacion {
    std::string_view exito;
    std::string_view falla;
};
constexpr LineasOperacion kLineas[16] = {
    {"", "Falla cambio de directorio"},
    {"Creación de directorio exitoso"_w, "Falla crear directorio"},
    {"", "Falla borrar"},
    {"Borrado directorio exitoso", "Falla eliminar directorio"},
    {"Listado exitoso", "Falla listado directorio"},
    {"", "Falla cambio de nombre"},
    {"UploadRestore exitoso", "Falla UploadRestore"},
    {"DownloadRestore exitoso", "Falla DownloadRestore"},
    {"Descarga de tablas correcta", "Falla Download"},
    {"", ""},
    {"UploadAppend exitoso", "Falla UploadAppend"},
    {"Reinicialización exitosa"_w, "Falla Reinicialización"_w},
    {"Allocate exitoso", "Falla Allocate"},
    {"", "Falla listado directorio"},
    {"", "Falla comando"},
    {"", "Falla obtener directorio actual"},
};

// One failed dial: its error once, then the last lines its commands wrote.
void LogFallaMarcado(TFA& fa, const std::string& error) {
    fa.Log(std::string("Error en conexión: "_w) + error);
    for (const auto& linea : fa.RasDialer.LastOutput()) fa.Log("  > " + linea);
}

}  // namespace

void TFA::WireFtp() {
    // An FTP failure that ends the transfer script is named in the session log as well as in the
    // error that the application shows.
    NMFTP1.OnConnect = [this](ftp::TNMFTP& s) {
        try {
            NMFTP1Connect(s);
        } catch (const ftp::EFtpError& e) {
            LogErrorFtp(e);
            throw;
        }
    };
    NMFTP1.OnDisconnect = [this](ftp::TNMFTP& s) { NMFTP1Disconnect(s); };
    NMFTP1.OnSuccess = [this](ftp::TCmdType t) { NMFTP1Success(t); };
    NMFTP1.OnFailure = [this](bool& handled, ftp::TCmdType t) { NMFTP1Failure(handled, t); };
    NMFTP1.OnPacketSent = [this](ftp::TNMFTP& s) { NMFTP1PacketSent(s); };
    NMFTP1.OnPacketRecvd = [this](ftp::TNMFTP& s) { NMFTP1PacketRecvd(s); };
    NMFTP1.OnListItem = [this](std::string_view l) { NMFTP1ListItem(l); };
}

void TFA::ButtonDialClick() {
    if (!ModoFtp()) {
        UA::CambiarFaseModem(UA::kSinFase);
        UA::Estado.IntentosLlamada = 1;
        return;
    }
    UA::Estado.UltimaActividad = platform::now();
    UA::Estado.CodigoOficina = FormarCodigoOficina(Configuracion.NumeroOficina);
    if (UA::Estado.FaseFtp == UA::kFaseFtpDiscando) return;
    Timer1->start(1000);
    ButtonDial->setEnabled(false);
    Modificar->setEnabled(false);
    // An open connection of the same entry is reused. The dialer refuses the change while it dials
    // or is connected; that error leaves the click for the application's error handler.
    RasDialer.WriteOptions(RasDialer.Options() + roShareConnection);
    if (!Configuracion.UsarDialUp) {
        UA::CambiarFaseFtp(UA::kFaseFtpEmpezar);
    } else if (!MarcarConexionRas()) {
        // The phase stays empty: the next tick, 5 s on, clicks again and so redials until Salir
        // (unless the dial was ended by the end of the run).
        ButtonDial->setEnabled(true);
        Modificar->setEnabled(true);
        UA::CambiarFaseFtp(UA::kSinFase);
        if (!platform::ending()) Timer1->start(5000);
        return;
    }
    Log("conectándose al servidor..."_w);
}

bool TFA::MarcarConexionRas() {
    UA::CambiarFaseFtp(UA::kFaseFtpDiscando);
    try {
        RasDialer.WriteEntryName(std::string(platform::trim_right(Configuracion.EntradaRas)));
        Log("Marcando la conexión a internet..."_w);
        StatusBar1->SetText(1, std::string("Conectándose a ["_w) + RasDialer.EntryName() + "]");
        RasDialer.Dial();
        // The dialer's progress arrives as messages, and with it RasDialerConnnect. Timer ticks run
        // here too: the 120 s watchdog (or Salir) hangs up a dial that never ends, which ends this
        // wait.
        platform::wait_processing_messages([this] { return RasDialer.IsConnecting(); });
        if (RasDialer.IsConnected()) return true;
        // Ended without a connection: a failure reported by the service has its code; a dial that was
        // hung up (Salir, the watchdog, the end of the run) has none and is no failure to report.
        if (const std::uint32_t codigo = RasDialer.LastError(); codigo != 0)
            LogFallaMarcado(*this, RasDialer.GetErrorString(codigo) + " (" + std::to_string(static_cast<std::int32_t>(codigo)) + ")");
        return false;
    } catch (const std::exception& e) {
        // The dialer's own error carries the service's text and code.
        LogFallaMarcado(*this, e.what());
        return false;
    }
}


void TFA::WireRasDialer() {
    // Reports of the dialer arrive from the event loop: an error in them reaches the application's
    // handler like one of any other window event.
    RasDialer.OnConnnect = [this](TRasDialer& s) { RunHandler([&] { RasDialerConnnect(s); }); };
    RasDialer.OnDisconnect = [this](TRasDialer& s) { RunHandler([&] { RasDialerDisconnect(s); }); };
    // What the dial-up commands write goes to the trace.
    RasDialer.OnCommandOutput = [this](TRasDialer&, const std::string& linea) {
        if (TrazaActiva()) Log(SelloHora() + " Marcado: " + linea);
    };
}

void TFA::RasDialerConnnect(TRasDialer&) {
    // A link that comes up once the run is ending starts no session; the end hangs it up.
    if (platform::ending()) return;
    UA::Estado.UltimaActividad = platform::now();
    StatusBar1->SetText(1, "Conectado a [" + RasDialer.EntryName() + "]");
    StatusBar1->repaint();
    Log("------------ Conectado a internet ------------");
    Log("Tipo de dispositivo=" + RasDialer.GetDeviceType());
    Log("Nombre del dispositivo=" + RasDialer.GetDeviceName());
    Log("Protocolos Soportados:");
    // One numbered line per protocol that is projected or refused with a code; none for a
    // protocol that was not tried.
    const struct {
        std::uint8_t bit;
        std::int32_t error;
        std::string_view nombre;
    } protocolos[] = {{rpIP, RasDialer.IPError(), "IP"},
                      {rpIPX, RasDialer.IPXError(), "IPX"},
                      {rpNetBios, RasDialer.NetBiosError(), "NetBios"}};
    int n = 0;
    for (const auto& p : protocolos) {
        if ((RasDialer.ProjectionFlags() & p.bit) != 0)
            Log(std::to_string(++n) + ") " + std::string(p.nombre) + " Support");
        else if (p.error > 0)
            Log(std::to_string(++n) + ") NO " + std::string(p.nombre) + " Support. Rc=" + std::to_string(p.error));
    }
    Log(std::string(46, '-'));
    Log("conectándose al servidor..."_w);
    UA::CambiarFaseFtp(UA::kFaseFtpEmpezar);
    Timer1->start(1000);
}

void TFA::RasDialerDisconnect(TRasDialer&) {
    if (platform::ending()) return;  // hung up by the end of the run
    StatusBar1->SetText(1, "Desconectado de [" + RasDialer.EntryName() + "]");
    StatusBar1->repaint();
    UA::Estado.UltimaActividad = platform::now();
    ButtonDial->setEnabled(true);
    Modificar->setEnabled(true);
    Salir->setEnabled(true);
    UA::CambiarFaseFtp(UA::kFaseFtpSalir);  // the next tick ends the session
    Timer1->start(1000);
}

void TFA::SalirClick() {
    if (!ModoFtp()) {
        FinalizarSesion();
        return;
    }
    UA::Estado.UltimaActividad = platform::now();
    if (UA::Estado.FaseFtp == UA::kFaseFtpConectado || UA::Estado.FaseFtp == UA::kFaseFtpConectando) {
        NMFTP1.Abort();
        NMFTP1.Cancel();
        UA::CambiarFaseFtp(UA::kFaseFtpDesconectando);
        NMFTP1.Disconnect();
        return;
    }
    RasDialer.HangUp();  // also when no connection is in use
    Timer1->stop();
    FinalizarSesion();
}

// The FTP-mode tick: starts the connection, ends the session in "Salir", and ends a session that
// shows no activity for 120 s.
void TFA::TimerFtp() {
    if (UA::Estado.FaseFtp.empty()) ButtonDialClick();
    if (UA::Estado.FaseFtp == UA::kFaseFtpEmpezar) {
        UA::Estado.UltimaActividad = platform::now();
        if (UA::Estado.ServidorFtp.empty()) {
            std::error_code ec;
            if (const auto login = keyed::ruta_ftp(); !std::filesystem::is_regular_file(login, ec))
                Log("FTP.TCP not found (" + platform::utf8_to_cp1252(login.string()) +
                    "): the built-in FTP login is used");
            try {
                LeerDatoFtp("server", UA::Estado.ServidorFtp);
                LeerDatoFtp("username", UA::Estado.UsuarioFtp);
                LeerDatoFtp("password", UA::Estado.PasswordFtp);
                LeerDatoFtp("dirtablas", UA::Estado.CarpetaTablas);
                LeerDatoFtp("dirtrafico", UA::Estado.CarpetaTrafico);
                LeerDatoFtp("dirupgrade", UA::Estado.CarpetaUpgrade);
                LeerDatoFtp("denominacion", UA::Estado.DenominacionFtp);
            } catch (...) {
                // An unreadable login file would fail again at every tick, and "Empezar" knows no
                // idle limit: the error is reported once and the next tick ends the session.
                UA::CambiarFaseFtp(UA::kFaseFtpSalir);
                throw;
            }
        }
        NMFTP1.Host = UA::Estado.ServidorFtp;
        NMFTP1.UserID = UA::Estado.UsuarioFtp;
        NMFTP1.Password = UA::Estado.PasswordFtp;
        UA::CambiarFaseFtp(UA::kFaseFtpConectando);
        Salir->setEnabled(false);
        if (!NMFTP1.OnConnect) WireFtp();
        // The connection (and the whole transfer script inside it) runs right after this tick, from
        // the event loop: Qt does not nest a timer's ticks inside its own handler, and the session
        // relies on ticks running while the FTP component waits.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!platform::ending()) RunHandler([this] { ConectarFtp(); });
            },
            Qt::QueuedConnection);
        return;
    }
    if (UA::Estado.FaseFtp == UA::kFaseFtpSalir) {
        Timer1->stop();
        FinalizarSesion();
        if (!platform::ending()) Timer1->start();
        return;
    }
    auto pasado = platform::now() - UA::Estado.UltimaActividad;
    if (pasado < decltype(pasado)::zero()) pasado = -pasado;
    if (pasado > kInactividadFtp) {
        UA::CambiarFaseFtp(UA::kFaseFtpSalir);
        SalirClick();
    }
}

// The connection and, inside it, the transfer script. A connection that never stood (a server name
// that does not resolve, no answer from its host) closes nothing and so fires no disconnect: the
// session ends as after a refused connection, at the next tick, instead of at the idle limit.
void TFA::ConectarFtp() {
    try {
        NMFTP1.Connect();
    } catch (...) {
        if (!NMFTP1.Connected() && UA::Estado.FaseFtp == UA::kFaseFtpConectando) NMFTP1Disconnect(NMFTP1);
        throw;
    }
}

void TFA::NMFTP1Disconnect(ftp::TNMFTP&) {
    UA::Estado.UltimaActividad = platform::now();
    Salir->setEnabled(true);
    Log("-----------Desconectado del servidor-------------");
    StatusBar1->SetText(1, "Desconectado del servidor");
    if (UA::Estado.FaseFtp == UA::kFaseFtpSalir) return;
    UA::CambiarFaseFtp(UA::kFaseFtpSalir);
    if (Configuracion.UsarDialUp) {
        RasDialer.HangUp();
        Timer1->start(5000);
        activateWindow();
    }
}

void TFA::NMFTP1Failure(bool& /*handled*/, ftp::TCmdType trans_type) {
    const int codigo = static_cast<int>(trans_type);
    if (codigo < 0 || codigo > 15) return;
    if (!kLineas[codigo].falla.empty()) Log(kLineas[codigo].falla);
}

void TFA::NMFTP1Success(ftp::TCmdType trans_type) {
    const int codigo = static_cast<int>(trans_type);
    if (codigo < 0 || codigo > 15) return;
    if (codigo == ftp::cmdDelete) UA::Estado.BorradoExitoso = 1;
    if (codigo != ftp::cmdUpload) {
        if (!kLineas[codigo].exito.empty()) Log(kLineas[codigo].exito);
        return;
    }
    // A completed file transfer.
    UA::Estado.ResultadoEnvio = 1;
    if (UA::Estado.TipoEnvio == 1) {
        // The delivered calls leave trafico.bak; calls written into it meanwhile stay.
        TraficoConfirmado();
        Log("Envío de Trafico correcto"_w);
    }
    if (UA::Estado.TipoEnvio == 2) {
        platform::delete_file(UA::Estado.ArchivoDaz);
        Log("Envío Administración correcto"_w);
    }
    if (UA::Estado.TipoEnvio == 3) UA::Estado.ResultadoEnvio = 3;
    if (!UA::Estado.ArchivoControl.empty()) {
        platform::delete_file("trafico\\" + UA::Estado.ArchivoControl);
        Log("Envío de Controls correcto"_w);
    }
    if (UA::Estado.TipoEnvio == 0) Log("Descarga de tablas correcta");
    if (UA::Estado.TipoEnvio == 4) Log("Descarga de actualizaciones correcta");
    UA::Estado.TipoEnvio = 0;
    UA::Estado.ArchivoControl.clear();
}

void TFA::NMFTP1PacketSent(ftp::TNMFTP& sender) {
    UA::Estado.UltimaActividad = platform::now();
    // The bar counts in units that fit its integer range.
    std::int64_t total = sender.BytesTotal(), enviado = sender.BytesSent();
    while (total > INT_MAX) {
        total /= 1024;
        enviado /= 1024;
    }
    ProgressBar1->setMaximum(static_cast<int>(total));
    ProgressBar1->setValue(static_cast<int>(std::min(enviado, total)));
}

// A download that keeps bringing data is activity, as an upload's packets are: a package that
// takes longer than the idle limit on a slow line still arrives, and one that stalls still ends.
void TFA::NMFTP1PacketRecvd(ftp::TNMFTP&) { UA::Estado.UltimaActividad = platform::now(); }

void TFA::NMFTP1ListItem(std::string_view listing) {
    if (UA::Estado.ListadoFtp) UA::Estado.ListadoFtp->emplace_back(listing);
}
