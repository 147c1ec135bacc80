// The FTP session's upload stage, run by the transfer script after the tables: call traffic,
// control files, the administrative archive and the return of the tariff package.
#pragma once

#include <cstdint>

namespace ftp {
class TNMFTP;
}

// Runs on the script's connection `ftp`; `inicio_daw`..`ultimo_daw`: the day numbers of the
// administrative window.
void EnviarDatosFtp(ftp::TNMFTP& ftp, std::int64_t inicio_daw, std::int64_t ultimo_daw);
