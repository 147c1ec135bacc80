#include "client/end/fin_sesion.h"

#include <string>

#include "client/shared/run_state.h"
#include "client/shared/session_sink.h"
#include "client/shared/settings.h"
#include "platform/app.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/signals.h"

namespace {

// From here on there is no more session: the timer stops, waits that run the window messages give
// way, a dial in progress (or a link left up) is hung up, and no phase starts.
void CerrarSesion() {
    UA::Estado.FinIniciado = true;
    UA::Estado.SenalAntesDelFin = platform::stop_signalled();
    platform::begin_ending();
    SalidaSesion().DetenerSesion();
}

}  // namespace

void FinalizarSesion() {
    // One end per run: a call while it runs or after it (a tick or a handler inside one of its
    // prompts, or a session step unwinding from a wait it interrupted) does nothing.
    // A start that was refused ends without one.
    if (platform::ending()) return;
    CerrarSesion();
    // What the starter of the next run needs: retries, period and the outcome. A settings file
    // that cannot be written is reported, and the run still ends. One whose reading stopped at a
    // value is left as it is.
    if (ConfiguracionGrabable("the end of session")) try {
        platform::TIniFile ini(ArchivoConfiguracion());
        ini.WriteString("Connection", "Retries",
                        CodificarValor(std::to_string(static_cast<int>(Configuracion.CantidadReintentos))));
        ini.WriteString("Connection", "Periods", CodificarValor(std::to_string(Configuracion.PeriodoEntreReintentos)));
        ini.WriteString("Connection", "Success", CodificarValor(Configuracion.ExitoSesion));
    } catch (const std::exception& e) {
        SalidaSesion().Excepcion(e);
    }
    // What the session brought in, unless the office program is running.
    if (UA::Estado.HermanoActivo != "S") AplicarRecibido();
    // The end of session's lines are the log's last: whatever of the session still unwinds from a
    // wait that the end interrupted writes nothing more.
    SalidaSesion().CerrarLog();
    // A pause that lets the last log lines be read; messages are not pumped.
    platform::sleep_ms(3000);
    // The window may close now, and the program ends.
    UA::Estado.CierreBloqueado = 0;
    platform::request_termination();
}
