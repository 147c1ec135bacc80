// Fuzz target: the keyed record files as they arrive from outside. The input is both the FTP login
// file "FTP.TCP" and the state file "MOQUILLA.TCP" of the tariff package; the client reads every
// key of both and writes the one state key that the FTP script writes. A short file may fail only
// with the input/output error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/shared/keyed_files.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
constexpr const char* kFtpKeys[] = {"server", "username", "password", "dirtablas", "dirtrafico", "dirupgrade",
                                    "denominacion"};
constexpr const char* kStateKeys[] = {"password", "inicio *.daw", "ultimo *.daw", "numero ultimo registro *.trf",
                                      "UpGrade",  "Synchronize",  "Reintentos",   "PeriodoReintentos"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzz;
    const fs::path& w = working_folder();
    write_file(w / "FTP.TCP", std::span(data, size));
    write_file(w / "MOQUILLA.TCP", std::span(data, size));
    for (const char* key : kFtpKeys) {
        std::string v;
        try {
            LeerDatoFtp(key, v);
        } catch (const EInOutError&) {
            continue;
        }
        if (v.size() > 40) finding("an FTP login value longer than 40 characters");
        if (!v.empty() && static_cast<unsigned char>(v.back()) <= 32) finding("an FTP login value kept its trailing blanks");
    }
    for (const char* key : kStateKeys) {
        std::string v = "unread";
        try {
            LeerEstado(key, v);
        } catch (const EInOutError&) {
            continue;
        }
        if (std::string_view(key) == "password") {
            if (v.size() != 16) finding("the state password is not 16 characters");
        } else if (std::to_string(NumeroOCero(v)) != v) {
            finding("an integer state key read back as " + v);
        }
    }
    try {
        GrabarEstado("inicio *.daw", "46000");
        std::string v;
        LeerEstado("inicio *.daw", v);
        if (v != "46000") finding("a written state key reads back as " + v);
    } catch (const EInOutError&) {
    }
    return 0;
}
