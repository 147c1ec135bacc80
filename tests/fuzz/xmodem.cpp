// Fuzz target: the XMODEM receiver fed with the sender's bytes (a script of reads, see
// scripted_line.h). The receiver must end with one of its result texts, keep only whole data
// blocks that arrived, and come back once the line has nothing more to give.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "client/shared/run_state.h"
#include "client/modem/xmodem.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/scripted_line.h"
#include "tests/support/null_archiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzz;
    static const bool once = [] {
        (void)working_folder();
        // Every container is taken as it arrives: the archive has its own target.
        InstalarArchivador(std::make_shared<NullArchiver>());
        return true;
    }();
    (void)once;
    reset_run_state();
    Configuracion.ModoConexion = "N";
    Configuracion.NumeroPuerto = 1;
    Configuracion.VelocidadPuerto = 9600;
    const std::span<const std::uint8_t> script(data, size);
    line::play(script);
    std::string datos, resultado;
    RecibirXmodem(datos, resultado);
    static const std::set<std::string> results = {
        "Transferencia OK", "No se pudo abrir archivo", "No Carrier", "Transferecia Abortada por Usuario",
        "Maximo de Errores. Transferencia Abortada.", "Transferencia Abortada Por Envio"};
    if (!results.count(resultado)) finding("unknown XMODEM result: " + resultado);
    if (resultado == "Transferencia OK") {
        if (datos.size() % 128 != 0) finding("received data that is not whole blocks");
        if (datos.size() > line::incoming(script).size()) finding("received more data than was sent");
    } else if (!datos.empty()) {
        finding("an aborted transfer kept data");
    }
    return 0;
}
