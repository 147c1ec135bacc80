// The FTP session's upgrade stage, run by the transfer script last, and the rules by which it reads
// the central's list of upgrade archives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ftp {
class TNMFTP;
}

// Runs on the script's connection `ftp`; `valor`: the state file's "UpGrade" value; 0 leaves the stage out.
void SincronizarUpgrades(ftp::TNMFTP& ftp, std::int32_t valor);

// The entries of an upgrade list file: its lines (ended by CR LF, LF or a lone CR), each cut to
// 12 characters; at most the first 50000.
std::vector<std::string> EntradasUpgrade(std::string_view archivo);

// An upgrade list entry kept for this office: 12 characters ending in ".UPG" (any case) or in the
// office code, and no path characters.
bool UpgradeOfrecido(std::string_view entrada, std::string_view codigo);
