// The check shared by the upgrade list and the FTP name list targets: an entry that the client
// keeps for this office (and downloads to "upgrade\" + entry) must land directly in "upgrade".
#pragma once

#include <string>
#include <string_view>

#include "client/ftp/ftp_upgrades.h"
#include "platform/paths.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

inline void check_offered_name(std::string_view entrada) {
    for (std::string_view codigo : {"0042", ".UPG"}) {
        if (!UpgradeOfrecido(entrada, codigo)) continue;
        const fs::path target = platform::host_path("upgrade\\" + std::string(entrada));
        const fs::path folder = platform::host_path("upgrade");
        if (target.parent_path() != folder || target.filename().empty() || target.filename() == ".." ||
            target.filename() == ".")
            finding("an offered upgrade lands outside the upgrade folder: " + target.string());
    }
}

}  // namespace fuzz
