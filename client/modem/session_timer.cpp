// The session timer's tick and the Modificar button.
//
// Modem mode: each tick runs with the timer stopped, so ticks never nest. An empty phase closes the
// port and dials (at most three attempts a run); "conectando" collects the modem's lines until the
// central's greeting, answered with the identification line; "conectado" assembles the central's
// command lines for the line handler. A phase unchanged for 90 s goes back to dialling.
#include <chrono>

#include "client/end/fin_sesion.h"
#include "client/modem/modem_io.h"
#include "client/modem/protocol.h"
#include "client/modem/serial_port.h"
#include "client/window/ua.h"
#include "client/window/uclave.h"
#include "platform/app.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/text.h"

using namespace platform::literals;

namespace {

constexpr auto kVigilancia = std::chrono::seconds(90);
constexpr int kIntentosMaximos = 3;
constexpr int kLineasMaximas = 10;

// The FTP-mode tick (starting the FTP connection, the idle limit, the end of session) lives with
// the FTP session (ftp_control.cpp).
void TickFtp(TFA& fa) { fa.TimerFtp(); }

// Sends the initialisation commands: the setting cut at each "~"; every piece in front of a "~" is
// sent even when empty, the piece behind the last "~" only when not empty.
void EnviarComandosInicio(TFA& fa) {
    const std::string& comandos = Configuracion.ComandosInicio;
    if (comandos.empty()) {
        fa.EnvioComando("AT Z0");
        return;
    }
    std::string_view resto = comandos;
    for (auto corte = resto.find('~'); corte != std::string_view::npos; corte = resto.find('~')) {
        fa.EnvioComando(resto.substr(0, corte));
        resto.remove_prefix(corte + 1);
    }
    if (!resto.empty()) fa.EnvioComando(resto);
}

void Marcar(TFA& fa) {
    const int n = Configuracion.NumeroPuerto;
    CerrarPuerto(n);
    UA::Estado.IntentosLlamada += 1;
    if (UA::Estado.IntentosLlamada > kIntentosMaximos) {
        FinalizarSesion();
        return;
    }
    fa.mm1->show();
    fa.ProgressBar1->hide();
    UA::Estado.UltimaActividad = platform::now();
    std::string e1, e2, e3, e4;
    AbrirPuerto(n, static_cast<std::uint32_t>(Configuracion.VelocidadPuerto), 0, 8, 0, e1);
    BorrarBuffers(n, e2);
    SenalPuerto(n, platform::serial::SETRTS, e3);
    SenalPuerto(n, platform::serial::SETDTR, e4);
    const std::string errores = e1 + e2 + e3 + e4;
    if (!errores.empty()) fa.Log("Respuesta: " + errores);
    EnviarComandosInicio(fa);
    fa.EnvioComando("ATDT " + Configuracion.TelefonoCentral);
    UA::Estado.LineasDescartadas = 0;
    UA::CambiarFaseModem(UA::kFaseModemConectando);
    fa.Timer1->setInterval(10);
    UA::Estado.LineaConexion.clear();
}

// Reads what the port has queued; false when nothing came. Read errors are logged and the bytes
// read, if any, still count.
bool LeerCola(TFA& fa, std::string& leido) {
    const int n = Configuracion.NumeroPuerto;
    std::string error;
    LeerPuerto(n, error);
    if (!error.empty()) fa.Log("*ERROR Lectura: " + error);
    const TPuertoCom* p = PuertoCom(n);
    leido = p ? p->TextoLeido : std::string();
    return !leido.empty();
}

void Conectando(TFA& fa) {
    if (SinPortadora()) return;
    fa.Modificar->hide();
    const int n = Configuracion.NumeroPuerto;
    std::string error;
    BorrarErrorPuerto(n, error);
    TPuertoCom* p = PuertoCom(n);
    if (!p) return;
    p->TextoLeido.clear();
    if (!p->Dispositivo.is_open() || p->Estado.cbInQue == 0) return;
    std::string leido;
    if (!LeerCola(fa, leido)) return;
    for (char c : leido) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 8 || b == 10 || b == 11 || b == 12) continue;
        if (b != 13) {
            UA::Estado.LineaConexion.push_back(c);
            continue;
        }
        if (UA::Estado.LineaConexion == UA::Estado.TokenSaludo) {
            EnviarModem(UA::Estado.LineaIdent + "\r");
            fa.Log("*Conectado al centro de telesupervisión*"_w);
            fa.ButtonDial->setEnabled(false);
            fa.Modificar->setEnabled(false);
            fa.Salir->setEnabled(false);
            UA::CambiarFaseModem(UA::kFaseModemConectado);
            UA::Estado.LineaActual.clear();
            UA::Estado.LineaComando.clear();
            return;  // bytes behind the greeting's CR are dropped
        }
        UA::Estado.LineaConexion.clear();
        UA::Estado.LineasDescartadas += 1;
        if (UA::Estado.LineasDescartadas > kLineasMaximas) {
            FinalizarSesion();
            return;
        }
    }
}

void Conectado(TFA& fa) {
    if (SinPortadora()) {
        FinalizarSesion();
        return;
    }
    std::string leido;
    if (!LeerCola(fa, leido)) return;
    for (std::size_t i = 0; i < leido.size(); ++i) {
        const char c = leido[i];
        const auto b = static_cast<unsigned char>(c);
        if (b == 0 || b >= 20) {
            UA::Estado.LineaActual.push_back(c);
        } else if (b == 10) {
            FinalizarSesion();
            return;
        } else if (b == 13) {
            // What follows a transfer command's confirmation in the same read belongs to the
            // transfer (the central's first request comes at once): it never starts a new line.
            if (ManejarLinea(std::string_view(leido).substr(i + 1)) != FinLinea::Seguir) return;
        }
    }
}

// One modem tick; false when the timer must stay stopped.
bool TickModem(TFA& fa) {
    if (UA::Estado.FaseModem == UA::kFaseModemFalta) {
        if (FClave) FClave->ShowModeless();
        return false;
    }
    if (UA::Estado.FaseModem.empty()) {
        Marcar(fa);
        return true;
    }
    if (UA::Estado.FaseModem != UA::kFaseModemConectando && SinPortadora()) {
        FinalizarSesion();
        return true;
    }
    if (UA::Estado.FaseModem == UA::Estado.FaseAnterior) {
        auto pasado = platform::now() - UA::Estado.UltimaActividad;
        if (pasado < decltype(pasado)::zero()) pasado = -pasado;
        if (pasado > kVigilancia) UA::CambiarFaseModem(UA::kSinFase);
    } else {
        UA::Estado.FaseAnterior = UA::Estado.FaseModem;
        UA::Estado.UltimaActividad = platform::now();
    }
    if (UA::Estado.FaseModem == UA::kFaseModemConectando)
        Conectando(fa);
    else if (UA::Estado.FaseModem == UA::kFaseModemConectado)
        Conectado(fa);
    return true;
}

}  // namespace

void TFA::Timer1Timer() {
    // The run is ending: no more session.
    if (platform::ending()) {
        Timer1->stop();
        return;
    }
    if (ModoFtp()) {
        TickFtp(*this);
        return;
    }
    Timer1->stop();
    // The timer runs again after the tick, also when a handler inside it raised (the exception
    // goes on to the application's handler); only the "Falta" path leaves it stopped.
    bool rearmar = true;
    struct Rearme {
        QTimer* timer;
        const bool& rearmar;
        ~Rearme() {
            if (rearmar && !platform::ending()) timer->start();
        }
    } rearme{Timer1, rearmar};
    rearmar = TickModem(*this);
}

void TFA::ModificarClick() {
    Timer1->stop();
    if (!ModoFtp()) CerrarPuerto(Configuracion.NumeroPuerto);
    if (FClave) FClave->ShowModeless();
}
