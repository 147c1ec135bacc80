// The FTP session's pauses: a wait during which the window messages (and with them the session
// timer's ticks) keep running.
#pragma once

#include <chrono>

// Waits `espera` on the program's clock while window messages run; the machine's steady clock
// bounds it too, so a program clock that stands still (tests) cannot stretch the wait.
void EsperarProcesando(std::chrono::milliseconds espera);
