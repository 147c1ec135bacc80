/* Preloaded into lrzsz's rx: its tcflush(TCOFLUSH) on exit discards its own last ACK on a
   pseudo-terminal, so the sender would retry EOT. Output flushes become no-ops. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <termios.h>

int tcflush(int fd, int queue) {
    static int (*real)(int, int);
    if (queue == TCOFLUSH) return 0;
    if (!real) real = (int (*)(int, int))dlsym(RTLD_NEXT, "tcflush");
    return real ? real(fd, queue == TCIOFLUSH ? TCIFLUSH : queue) : 0;
}
