// The modem line protocol with the central: the protocol tokens, the identification line and the
// handler of the central's command lines in the connected phase.
#pragma once

#include <string>
#include <string_view>

// Assigns TokenSaludo, TokenConfirmacion, TokenAcuse, TokenFin and TokenHora.
void AsignarTokens();
// The identification line (sent twice in a row, as one line), from the settings, the traffic
// state, "version.txt" and the table and upgrade files of the working directory.
std::string ConstruirLineaIdent();

// What the caller does with the rest of the read that completed the line.
enum class FinLinea {
    Seguir,           // goes on with the next byte
    RestoTransferido, // a transfer command took the rest as its first bytes: nothing of it is a line
    SesionTerminada,  // the session has ended
};
// Handles the line just completed in LineaActual. `resto` holds the bytes that followed the line's
// CR in the same read: the central's first transfer bytes when the line confirms "Recibir dato" or
// "Enviar  dato".
FinLinea ManejarLinea(std::string_view resto = {});
