// Fuzz target: the FTP server's name list of the upgrade folder, used when "UPG.TXT" cannot be
// downloaded. The FTP component hands each line of the listing (its CR LF or LF taken off) to the
// main window's list handler; every name that the client then keeps for this office must land
// directly in the folder "upgrade".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/shared/run_state.h"
#include "client/window/ua.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/qt_main_window.h"
#include "tests/fuzz/upgrade_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzz;
    static TFA& fa = fresh_main_window();
    UA::Estado.ListadoFtp = std::make_unique<std::vector<std::string>>();
    const std::string_view listing(reinterpret_cast<const char*>(data), size);
    std::size_t lines = 0;
    for (std::size_t start = 0; start < listing.size();) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string_view::npos) end = listing.size();
        std::string_view line = listing.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fa.NMFTP1ListItem(line);
        ++lines;
        start = end + 1;
    }
    if (UA::Estado.ListadoFtp->size() != lines) finding("the list handler lost or added names");
    for (const std::string& name : *UA::Estado.ListadoFtp) check_offered_name(name);
    UA::Estado.ListadoFtp.reset();
    return 0;
}
