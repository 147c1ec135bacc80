// Process-wide state of one supervision session: the run state of the main window's unit and the
// settings held in memory. Texts are Windows-1252 byte strings; flags are "S" (yes) or "N" (no).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"

// Run state shared by the session code.
namespace UA {
inline std::string DirectorioTrabajo;             // the program's directory, ending in "\"
inline std::vector<std::string> ListaParametros;  // program path and every command-line parameter
inline std::string HermanoActivo;                 // "S" while the office program holds "MutexMain"
inline std::string ExtensionTablas;               // "tab" or "tbl"
inline std::string EstadoTrafico;                 // "N", "S" (trafico.trf has data) or "B" (.bak waits)
inline std::uint8_t CierreBloqueado = 0;          // 1: the window refuses to close
inline int IntentosLlamada = 0;                   // dialling attempts of this run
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
inline std::string FaseModem;  // kSinFase or a kFaseModem constant
inline std::string FaseAnterior;
inline std::string FaseFtp;  // kSinFase or a kFaseFtp constant
inline void CambiarFaseModem(std::string_view fase) { FaseModem = fase; }
inline void CambiarFaseFtp(std::string_view fase) { FaseFtp = fase; }
inline platform::TimePoint UltimaActividad{};
inline int LineasDescartadas = 0;
inline std::string LineaConexion;
inline std::string LineaActual;
inline std::string LineaComando;
inline std::string LineaIdent;
inline std::string TokenSaludo, TokenConfirmacion, TokenAcuse, TokenFin, TokenHora;

// How the run goes, for its exit status (client/end/estado_salida.h).
inline bool ArranqueRechazado = false;  // another instance, or another working directory
inline bool ExitoEnEstaSesion = false;  // the session reached success in this run (not a stored outcome)
inline bool FinIniciado = false;        // the end of session has started
inline bool SenalAntesDelFin = false;   // a stop signal arrived before the end of session started

// FTP login values, read from the FTP login file when the FTP phase starts.
inline std::string ServidorFtp, UsuarioFtp, PasswordFtp, CarpetaTablas, CarpetaTrafico, CarpetaUpgrade,
    DenominacionFtp;

// Back to the values of a fresh process (tests).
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
    UA::ExitoEnEstaSesion = true;
}

// The FTP link kind (ModoConexion "S"): the session runs over FTP instead of the modem.
inline bool ModoFtp() { return Configuracion.ModoConexion == "S"; }

// "+V" on the command line: the trace of the port and of the dial-up commands goes to the log.
inline bool TrazaActiva() {
    for (const auto& p : UA::ListaParametros)
        if (platform::ascii_upper(p) == "+V") return true;
    return false;
}
