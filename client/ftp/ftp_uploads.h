// The FTP session's upload stage, run by the transfer script after the tables: call traffic,
// control files, the administrative archive and the return of the tariff package.
#pragma once

#include <cstdint>

class TFA;
void EnviarDatosFtp(TFA& fa, std::int64_t inicio_daw, std::int64_t ultimo_daw);
