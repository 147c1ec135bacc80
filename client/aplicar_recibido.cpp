// Step 2 of the end of session in the program: the apply step over the run state, the main
// window's log and the zip archiver.
#include <stdexcept>

#include "client/fin_sesion.h"
#include "client/run_state.h"
#include "client/ua.h"
#include "client/upgrades.h"
#include "platform/batch.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

class TArchivadorZip final : public TArchivadorFin {
public:
    bool ArchivoValido(const std::string&) override { throw std::runtime_error("no archiver"); }
    void Extraer(const std::string&, const std::string&) override { throw std::runtime_error("no archiver"); }
    void Cerrar() override {}
};

}  // namespace

void AplicarRecibido() {
    TArchivadorZip archivador;
    TEntornoFin entorno;
    entorno.Archivador = &archivador;
    entorno.Log = [](std::string_view linea) {
        if (FA) FA->Log(linea);
    };
    entorno.Pausa = [](std::chrono::milliseconds ms) { platform::sleep_ms(ms.count()); };
    entorno.IniciarBatch = [](std::string_view archivo) { return platform::win_exec(archivo, platform::SW_HIDE); };
    entorno.Directorio = UA::DirectorioTrabajo;
    entorno.Programa = platform::program_path();
    entorno.ExtensionTablas = UA::ExtensionTablas;
    entorno.Hoy = platform::local_now();
    AplicarRecibidoEn(entorno);
}
