/* Preloaded into lrzsz's sx and rx on the simulated line. On exit they flush their terminal, and
   on a pseudo-terminal that discards bytes still in flight: rx's last ACK (the sender then retries
   EOT) or the program's first reply after a transfer. Flushes become no-ops. */
#include <termios.h>

int tcflush(int fd, int queue) {
    (void)fd;
    (void)queue;
    return 0;
}
