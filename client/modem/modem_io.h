// Modem I/O on the configured port NumeroPuerto: sending, waiting for bytes, the carrier test.
// Failures are written to the session log with a fixed prefix, never raised. Every wait sleeps on
// the port until bytes arrive or the time is up.
#pragma once

#include <string>
#include <string_view>

// The error texts of the last RecibirDato, in the order they occurred; empty: no read failed.
inline std::string ErrorRecepcion;

// Sends one AT command with a CR, one byte a write, and logs the modem's reply lines for 2 s.
void EnvioComando(std::string_view comando);
// Sends the text with the CTS check; a failure is logged as "*ERROR WRITE: " + error.
void EnviarModem(std::string_view texto);
// Waits at most `segundos` for bytes and returns those of one read (empty at the time-out).
void RecibirDato(int segundos, std::string& dato);
// True when there is no carrier (always in the FTP link kind).
bool SinPortadora();
