/* Preloaded into lrzsz's sx and rx on the simulated line.
   - On exit they flush their terminal, and on a pseudo-terminal that discards bytes still in
     flight: rx's last ACK (the sender then retries EOT) or the program's first reply after a
     transfer. Flushes become no-ops.
   - With QUILLAMO_PEER_BYTEWISE set, reads of standard input take one byte at a time, so that a
     sender leaves what follows the last acknowledgement (the program's replies) on the line. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

int tcflush(int fd, int queue) {
    (void)fd;
    (void)queue;
    return 0;
}

ssize_t read(int fd, void* buf, size_t count) {
    static ssize_t (*real)(int, void*, size_t);
    static int bytewise = -1;
    if (!real) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    if (bytewise < 0) bytewise = getenv("QUILLAMO_PEER_BYTEWISE") != NULL;
    if (bytewise && fd == 0 && count > 1) count = 1;
    return real(fd, buf, count);
}
