// The main window's links to the modem session.
#include "client/protocol.h"
#include "client/serial_port.h"
#include "client/ua.h"

void TFA::PrepararProtocolo() {
    AsignarTokens();
    UA::LineaIdent = ConstruirLineaIdent();
}

void TFA::CerrarPuertos() {
    for (int n = 1; n <= 4; ++n) CerrarPuerto(n);
}
