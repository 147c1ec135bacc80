// The FTP session's shared state and routines: the bookkeeping between the transfer script and
// the FTP component's events, and the remote path rules.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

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

// Office code: the number in decimal, left-padded with "0" to 4 digits.
std::string FormarCodigoOficina(std::int32_t numero);

// Path rules after login: the separator is "\" when the server's directory holds one, else "/";
// the folder names take that separator and lose one leading separator; the base gets a
// trailing separator.
void AjustarRutasFtp(std::string& base, char& separador, std::string& tablas, std::string& trafico,
                     std::string& upgrade);

// "ddmmyyyyhhmmss" of a local time.
std::string SelloArchivo(const platform::LocalTime& t);
// Day number (day 0 = 30 December 1899) of a local date, and back as "ddmmyyyy".
std::int64_t NumeroDia(const platform::LocalTime& t);
std::string FechaDia(std::int64_t dia);

// The entries of an upgrade list file: its lines (ended by CR LF, LF or a lone CR), each cut to
// 12 characters.
std::vector<std::string> EntradasUpgrade(std::string_view archivo);

// An upgrade list entry kept for this office: 12 characters ending in ".UPG" (any case) or in the
// office code, and no path characters.
bool UpgradeOfrecido(std::string_view entrada, std::string_view codigo);

// Waits the given milliseconds on the clock while window messages run.
void EsperarProcesando(int milisegundos);

// The two stages that follow the tables (run inside the script).
class TFA;
void EnviarDatosFtp(TFA& fa, std::int64_t inicio_daw, std::int64_t ultimo_daw);  // uploads, state return
void SincronizarUpgrades(TFA& fa, std::int32_t valor);  // upgrade archives

// Back to the values of a fresh process (tests).
void ReiniciarEstadoFtp();
