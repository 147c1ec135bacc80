// The main window's links to the modem session.
#include "client/modem/modem_io.h"
#include "client/modem/protocol.h"
#include "client/modem/serial_port.h"
#include "client/window/ua.h"

void TFA::PrepararProtocolo() {
    AsignarTokens();
    UA::Estado.LineaIdent = ConstruirLineaIdent();
}

void TFA::CerrarPuertos() {
    for (int n = 1; n <= 4; ++n) CerrarPuerto(n);
}

void TFA::EnvioComando(std::string_view comando) { ::EnvioComando(comando); }
