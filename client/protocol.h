// The modem line protocol with the central: the protocol tokens, the identification line and the
// handler of the central's command lines in the connected phase.
#pragma once

#include <string>

// Assigns TokenSaludo, TokenConfirmacion, TokenAcuse, TokenFin and TokenHora.
void AsignarTokens();
// The identification line (sent twice in a row, as one line), from the settings, the traffic
// state, "version.txt" and the table and upgrade files of the working directory.
std::string ConstruirLineaIdent();
// Handles the line just completed in LineaActual. True when it ended the session.
bool ManejarLinea();
