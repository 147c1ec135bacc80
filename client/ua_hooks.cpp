// The main window's links to the modem session.
#include "client/ua.h"

void TFA::PrepararProtocolo() {}

void TFA::CerrarPuertos() {}
