/*
 * Turns stop signals into state that ordinary code can wait on. install_stop_signals makes a
 * non-blocking pipe and points each stop signal at on_stop_signal, whose first call records the
 * signal number and writes one byte. The window thread watches stop_signal_fd and drains it with
 * take_stop_signal, and other waits poll stop_signalled.
 */
#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> g_read_fd{-1};
std::atomic<int> g_write_fd{-1};
std::atomic<int> g_first_signal{0};
std::atomic<bool> g_installed{false};
using LastWords = void (*)(int) noexcept;
std::atomic<LastWords> g_last_words{nullptr};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

extern "C" void on_stop_signal(int sig) {
    int expected = 0;
    if (!g_first_signal.compare_exchange_strong(expected, sig)) {
        // A second stop: the orderly end is taking too long for whoever sent it.
        if (const LastWords words = g_last_words.load()) words(sig);
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        // The handled signal stays blocked until the handler returns, so the raised one takes its
        // default action only at that return.
        return;
    }
    // write may change errno under the code that the signal interrupted.
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    (void)!::write(g_write_fd.load(), &byte, 1);
    errno = saved;
}

}  // namespace

bool install_stop_signals() {
    if (g_installed.load()) return true;
    if (g_read_fd.load() < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        // The write end is stored first, so a read end that stop_signal_fd reports always has its
        // writer set.
        g_write_fd = fds[1];
        g_read_fd = fds[0];
    }
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    bool ok = true;
    // sigaction comes before && so every signal is still tried after one of them fails.
    for (int sig : kStopSignals) ok = ::sigaction(sig, &sa, nullptr) == 0 && ok;
    // Installed once every handler is: a call after a failed one tries again (the pipe is kept).
    g_installed = ok;
    return ok;
}

void set_last_words(void (*last_words)(int signal) noexcept) { g_last_words = last_words; }

int stop_signal_fd() { return g_read_fd.load(); }

int take_stop_signal() {
    const int fd = g_read_fd.load();
    if (fd >= 0) {
        char buf[16];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    }
    return g_first_signal.load();
}

bool stop_signalled() { return g_first_signal.load() != 0; }

void reset_stop_signal() {
    take_stop_signal();
    g_first_signal = 0;
}

}  // namespace platform
