/*
 * Keeps the hooks the client installs, a message pump and a termination handler, and two atomic
 * flags: ending, which stops the waits in wait_processing_messages, and requested, which only
 * request_termination sets. Both flags are raised before the handler runs, so any code it reaches
 * already sees the run ending.
 */
#include "platform/app.h"

#include <atomic>

#include "platform/clock.h"

namespace platform {
namespace {
std::function<void()> g_pump;
std::function<void()> g_terminate;
std::atomic<bool> g_requested{false};
std::atomic<bool> g_ending{false};
}  // namespace

void process_messages() {
    if (g_pump) g_pump();
}

void set_message_pump(std::function<void()> pump) { g_pump = std::move(pump); }

void wait_processing_messages(const std::function<bool()>& keep_waiting) {
    while (keep_waiting() && !ending()) {
        process_messages();
        sleep_ms(10);
    }
}

void request_termination() {
    g_ending = true;
    g_requested = true;
    if (g_terminate) g_terminate();
}

void set_termination_handler(std::function<void()> handler) { g_terminate = std::move(handler); }

bool termination_requested() { return g_requested; }

void begin_ending() { g_ending = true; }

bool ending() { return g_ending; }

void reset_termination() {
    g_requested = false;
    g_ending = false;
}

}  // namespace platform
