// Process-wide state of one supervision session: the run state of the main window's unit and the
// settings held in memory. Texts are Windows-1252 byte strings; flags are "S" (yes) or "N" (no).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"

// Run state shared by the session code: one object, UA::Estado, back to a fresh process's values
// with ResetRunState.
namespace UA {
// The session's phases. Each is changed only through its Cambiar function.
inline constexpr std::string_view kSinFase = "";
inline constexpr std::string_view kFaseModemConectando = "conectando";
inline constexpr std::string_view kFaseModemConectado = "conectado";
inline constexpr std::string_view kFaseModemFalta = "Falta";  // the settings could not be read
inline constexpr std::string_view kFaseFtpEmpezar = "Empezar";
inline constexpr std::string_view kFaseFtpDiscando = "Discando";
inline constexpr std::string_view kFaseFtpConectando = "Conectando";
inline constexpr std::string_view kFaseFtpConectado = "Conectado";
inline constexpr std::string_view kFaseFtpDesconectando = "Desconectando";
inline constexpr std::string_view kFaseFtpSalir = "Salir";

struct TEstado {
    std::string DirectorioTrabajo;             // the program's directory, ending in "\"
    std::vector<std::string> ListaParametros;  // program path and every command-line parameter
    std::string HermanoActivo;                 // "S" while the office program holds "MutexMain"
    std::string ExtensionTablas;               // "tab" or "tbl"
    std::string EstadoTrafico;                 // "N", "S" (trafico.trf has data) or "B" (.bak waits)
    std::uint8_t CierreBloqueado = 0;          // 1: the window refuses to close
    int IntentosLlamada = 0;                   // dialling attempts of this run
    std::string FaseModem;                     // kSinFase or a kFaseModem constant
    std::string FaseAnterior;
    std::string FaseFtp;  // kSinFase or a kFaseFtp constant
    platform::TimePoint UltimaActividad{};
    int LineasDescartadas = 0;
    std::string LineaConexion;
    std::string LineaActual;
    std::string LineaComando;
    std::string LineaIdent;
    std::string TokenSaludo, TokenConfirmacion, TokenAcuse, TokenFin, TokenHora;

    // How the run goes, for its exit status (client/end/estado_salida.h).
    bool ArranqueRechazado = false;  // another instance, or another working directory
    bool ExitoEnEstaSesion = false;  // the session reached success in this run (not a stored outcome)
    bool FinIniciado = false;        // the end of session has started
    bool SenalAntesDelFin = false;   // a stop signal arrived before the end of session started

    // FTP login values, read from the FTP login file when the FTP phase starts.
    std::string ServidorFtp, UsuarioFtp, PasswordFtp, CarpetaTablas, CarpetaTrafico, CarpetaUpgrade,
        DenominacionFtp;

    // The FTP session's bookkeeping, shared by the transfer script and the FTP component's events.
    std::string CodigoOficina;  // office number, at least 4 digits; prefix of every remote name
    int TipoEnvio = 0;          // 0 none, 1 traffic, 2 administrative, 3 package return, 4 upgrade
    int ResultadoEnvio = 0;     // 1 (3 for the package) after a completed transfer
    int BorradoExitoso = 0;     // 1 after a completed remote delete
    std::string ArchivoDaz;     // administrative archive built in this run
    std::string ArchivoControl; // control file being sent
    std::unique_ptr<std::vector<std::string>> ListadoFtp;  // exists during the upgrade stage
    std::string CarpetaBase;    // server's directory at login, ending in its separator
    char SeparadorFtp = '/';
    std::array<std::string, 51> ListaUpgrade;  // slots 1..50: upgrade archives to keep
};
inline TEstado Estado;

inline void CambiarFaseModem(std::string_view fase) { Estado.FaseModem = fase; }
inline void CambiarFaseFtp(std::string_view fase) { Estado.FaseFtp = fase; }

// The run state and the settings in memory back to the values of a fresh process (tests).
void ResetRunState();
}  // namespace UA

// The settings in memory, loaded by LeerConfiguracion and saved by the settings window.
struct TConfiguracion {
    std::string TelefonoCentral;
    std::int32_t VelocidadPuerto = 0;
    std::int32_t NumeroPuerto = 0;
    std::int32_t CabinaModem = 0;
    std::string ComandosInicio;
    std::string ClaveAcceso;
    std::int32_t NumeroOficina = 0;
    std::string PasswordOficina;
    std::string TipoTabla;
    std::int8_t CantidadReintentos = 0;
    std::int32_t PeriodoEntreReintentos = 0;
    std::string ExitoSesion;
    std::string ModoConexion;
    std::string BloqueoSalir;
    bool UsarDialUp = false;
    std::string EntradaRas;
};
inline TConfiguracion Configuracion;
// The session ended with success: the outcome saved for the starter, and this run's exit status.
inline void SesionExitosa() {
    Configuracion.ExitoSesion = "S";
    UA::Estado.ExitoEnEstaSesion = true;
}

// The FTP link kind (ModoConexion "S"): the session runs over FTP instead of the modem.
inline bool ModoFtp() { return Configuracion.ModoConexion == "S"; }

// "+V" on the command line: the trace of the port and of the dial-up commands goes to the log.
inline bool TrazaActiva() {
    for (const auto& p : UA::Estado.ListaParametros)
        if (platform::ascii_upper(p) == "+V") return true;
    return false;
}
