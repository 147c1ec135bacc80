// The end of every session: settings written, what arrived applied, termination.
#pragma once

void FinalizarSesion();

// Applies what the session brought in (upgrade archives, newest tables, a new program file).
// Runs only while the office program is not running.
void AplicarRecibido();
