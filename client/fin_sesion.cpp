#include "client/fin_sesion.h"

#include <string>

#include "client/run_state.h"
#include "client/ua.h"
#include "client/settings.h"
#include "platform/app.h"
#include "platform/clock.h"
#include "platform/profile.h"

void FinalizarSesion() {
    // Once termination is under way the session has ended: timer ticks and handlers that still run
    // inside the FTP component's waits must not apply upgrades and tables a second time.
    if (platform::termination_requested()) {
        platform::request_termination();
        return;
    }
    // 1. What the starter of the next run needs: retries, period and the outcome. A settings file
    // that cannot be written is reported, and the run still ends.
    try {
        platform::TIniFile ini(ArchivoConfiguracion());
        ini.WriteString("Connection", "Retries",
                        CodificarValor(std::to_string(static_cast<int>(Configuracion.CantidadReintentos))));
        ini.WriteString("Connection", "Periods", CodificarValor(std::to_string(Configuracion.PeriodoEntreReintentos)));
        ini.WriteString("Connection", "Success", CodificarValor(Configuracion.ExitoSesion));
    } catch (const std::exception& e) {
        if (FA) FA->AppException(e);
    }
    // 2. What the session brought in, unless the office program is running.
    if (UA::HermanoActivo != "S") AplicarRecibido();
    // 3. A pause that lets the last log lines be read; messages are not pumped.
    platform::sleep_ms(3000);
    // 4.
    UA::CierreBloqueado = 0;
    platform::request_termination();
}
