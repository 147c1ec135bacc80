// Fuzz target: the settings file as the program loads it at start. The first byte chooses the
// file: "quillamo.ini" (profile strings, values in the three-digit encoding) or the legacy
// "quillamo.tcp" (fixed positions, imported once). A value whose groups are not numbers may fail
// only with the conversion error, and a legacy file never with it.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "client/shared/common.h"
#include "client/shared/run_state.h"
#include "client/shared/settings.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzz;
    if (size == 0) return 0;
    const fs::path& w = working_folder();
    empty_folder(w);
    const bool legacy = data[0] & 1;
    write_file(w / (legacy ? "quillamo.tcp" : "quillamo.ini"), std::span(data + 1, size - 1));
    reset_run_state();
    try {
        LeerConfiguracion();
    } catch (const EConvertError&) {
        if (legacy) finding("the legacy file raised a conversion error");
    }
    // The encoding round trip of every value that was loaded.
    const std::string values[] = {Configuracion.TelefonoCentral, Configuracion.ComandosInicio,
                                  Configuracion.PasswordOficina, Configuracion.EntradaRas};
    for (const auto& v : values)
        if (DecodificarValor(CodificarValor(v)) != v) finding("a value does not survive its encoding");
    return 0;
}
