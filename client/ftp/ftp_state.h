// The FTP session's state: the bookkeeping shared by the transfer script and the FTP component's
// events, and its reset for tests.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace UA {
inline std::string CodigoOficina;  // office number, at least 4 digits; prefix of every remote name
inline int TipoEnvio = 0;          // 0 none, 1 traffic, 2 administrative, 3 package return, 4 upgrade
inline int ResultadoEnvio = 0;     // 1 (3 for the package) after a completed transfer
inline int BorradoExitoso = 0;     // 1 after a completed remote delete
inline std::string ArchivoDaz;     // administrative archive built in this run
inline std::string ArchivoControl; // control file being sent
inline std::unique_ptr<std::vector<std::string>> ListadoFtp;  // exists during the upgrade stage
inline std::string CarpetaBase;    // server's directory at login, ending in its separator
inline char SeparadorFtp = '/';
inline std::array<std::string, 51> ListaUpgrade;  // slots 1..50: upgrade archives to keep
}  // namespace UA

// Back to the values of a fresh process (tests).
void ReiniciarEstadoFtp();
