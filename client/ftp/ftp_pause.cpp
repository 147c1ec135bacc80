/*
 * Waits a set time while window messages keep being handled, and ends when either clock reaches
 * its deadline first.
 */
#include "client/ftp/ftp_pause.h"

#include "platform/app.h"
#include "platform/clock.h"

void EsperarProcesando(std::chrono::milliseconds espera) {
    const auto fin = platform::now() + espera;
    const auto limite = std::chrono::steady_clock::now() + espera;
    platform::wait_processing_messages(
        [&] { return platform::now() < fin && std::chrono::steady_clock::now() < limite; });
}
