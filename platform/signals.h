// Stop requests from outside: SIGTERM, SIGINT and SIGHUP (a service manager's stop, Ctrl+C, a
// closed terminal or a shutdown).
//
// The handler does no work: the first signal sets a flag and writes one byte to a pipe whose read
// end the window thread watches; the window thread then ends the run as closing the window does. A
// second stop signal, while the first is still being served, ends the process at once with that
// signal's default action, after the last words set with set_last_words.
#pragma once

namespace platform {

// Installs the handlers (once; later calls do nothing once it succeeded). Returns false when the
// pipe or a handler could not be set up; a later call then tries again.
bool install_stop_signals();

// The read end of the pipe: readable once a stop signal has arrived. -1 before installation.
int stop_signal_fd();

// Empties the pipe and returns the number of the first stop signal received (0: none yet).
int take_stop_signal();

// Whether a stop signal has arrived in this run. Waits that do not serve the window thread check it
// so that the window thread gets to the stop within moments.
bool stop_signalled();

// Called inside the signal handler with the second stop signal's number, just before the process
// ends: it must use async-signal-safe calls only. nullptr: nothing.
void set_last_words(void (*last_words)(int signal) noexcept);

// Forgets a received stop signal (for tests that raise one in-process).
void reset_stop_signal();

}  // namespace platform
