// Fuzz target: the upgrade list "UPG.TXT" as downloaded from the central. Its entries are cut into
// lines of at most 12 characters; every entry kept for this office must name a file directly in
// the folder "upgrade", where it is downloaded to and later deleted from.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/ftp/ftp_upgrades.h"
#include "platform/paths.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/upgrade_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzz;
    write_file(working_folder() / "upg.txt", std::span(data, size));
    std::size_t cut = 0;
    for (const std::string& entrada : EntradasUpgrade("upg.txt")) {
        if (entrada.size() > 12) finding("an upgrade list entry longer than 12 characters");
        if (entrada.find_first_of("\r\n") != std::string::npos) finding("a line end inside an upgrade list entry");
        cut += entrada.size();
        check_offered_name(entrada);
    }
    if (cut > size) finding("the upgrade list gave more characters than the file holds");
    return 0;
}
