// The FTP session's buttons and component events.
#include "client/ua.h"

void TFA::ButtonDialClick() {}

void TFA::SalirClick() {}
