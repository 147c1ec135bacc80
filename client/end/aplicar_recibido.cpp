// The end of session's apply step as the program runs it over the run state, the session
// sink's log and the installed archiver.
#include "client/end/fin_sesion.h"
#include "client/shared/run_state.h"
#include "client/shared/session_sink.h"
#include "client/end/upgrades.h"
#include "platform/batch.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/signals.h"

void AplicarRecibido() {
    TEntornoFin entorno;
    entorno.Log = [](std::string_view linea) { SalidaSesion().Log(linea); };
    // Once a stop signal has come, the pause after each corrupt archive is skipped: the run must end
    // within moments, however many there are.
    entorno.Pausa = [](std::chrono::milliseconds ms) {
        if (!platform::stop_signalled()) platform::sleep_ms(ms.count());
    };
    entorno.IniciarBatch = [](std::string_view archivo) { return platform::win_exec(archivo, platform::SW_HIDE); };
    entorno.Directorio = UA::Estado.DirectorioTrabajo;
    entorno.Programa = platform::program_path();
    entorno.ExtensionTablas = UA::Estado.ExtensionTablas;
    entorno.Hoy = platform::local_now();
    AplicarRecibidoEn(entorno);
}
