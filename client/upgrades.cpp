// Applying upgrade archives, the newest tables and a new program file at the end of a session.
#include "client/fin_sesion.h"

void AplicarRecibido() {}
