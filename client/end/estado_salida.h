// The exit status of a run: what its starter (a scheduler, a service manager) learns of the outcome
// without reading the settings file.
#pragma once

namespace salida {
inline constexpr int kExito = 0;       // the session ended with success
inline constexpr int kSinExito = 1;    // the session ended without success
inline constexpr int kRechazado = 2;   // the start was refused: another instance, the working directory, no display
inline constexpr int kPorSenal = 3;    // a stop signal ended the run before its session ended
}  // namespace salida

// The status for the run as it went (the run state of client/shared/run_state.h and the stop signals).
int EstadoSalida();
// What a status means, in words for the run's log.
const char* SignificadoSalida(int estado);
