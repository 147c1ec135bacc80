// The session timer's tick and the Modificar button.
#include "client/ua.h"

void TFA::Timer1Timer() {}

void TFA::ModificarClick() {}
