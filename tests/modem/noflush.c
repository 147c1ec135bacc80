/* Preloaded into lrzsz's sx and rx on the simulated line.
   - They purge their terminal: rx right after each ACK (ioctl TCFLSH, TCIFLUSH), both on exit
     (tcflush). On a pseudo-terminal a purge discards bytes already in flight: the sender's next
     frame, queued a fraction of a millisecond after the ACK (rx then waits for its time-out and
     asks again), rx's last ACK (the sender then retries EOT) or the program's first reply after a
     transfer. Every purge becomes a no-op: tcflush(), ioctl(TCFLSH), and tcsetattr(TCSAFLUSH) /
     ioctl(TCSETSF), which are turned into their draining forms.
   - With QUILLAMO_PEER_BYTEWISE set, reads of standard input take one byte at a time, so that a
     sender leaves what follows the last acknowledgement (the program's replies) on the line.
   - With QUILLAMO_PEER_STATS=<file>, the process writes on exit what it saw, one "name value" a
     line: purges (neutralised purges), timeouts (reads cut short by an alarm of 2 s or more: a
     stall), naks (NAK bytes among its control bytes: those it wrote as a receiver, those it read
     as a sender). rx's 1-s look for a repeated EOT at the end of every transfer is no stall and
     is not counted. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static unsigned long purges, timeouts, naks;
static unsigned last_alarm;

unsigned alarm(unsigned seconds) {
    static unsigned (*real)(unsigned);
    if (!real) real = (unsigned (*)(unsigned))dlsym(RTLD_NEXT, "alarm");
    if (seconds) last_alarm = seconds;
    return real(seconds);
}

static int is_sender(void) {
    static int sender = -1;
    if (sender < 0) {
        const char* name = program_invocation_short_name;
        sender = strstr(name, "sx") || strstr(name, "sz") || strstr(name, "sb");
    }
    return sender;
}

static unsigned long count_naks(const void* buf, size_t n) {
    const unsigned char* p = buf;
    unsigned long k = 0;
    for (size_t i = 0; i < n; ++i) k += p[i] == 0x15;
    return k;
}

int tcflush(int fd, int queue) {
    (void)fd;
    (void)queue;
    ++purges;
    return 0;
}

int tcsetattr(int fd, int actions, const struct termios* t) {
    static int (*real)(int, int, const struct termios*);
    if (!real) real = (int (*)(int, int, const struct termios*))dlsym(RTLD_NEXT, "tcsetattr");
    if (actions == TCSAFLUSH) {
        ++purges;
        actions = TCSADRAIN;
    }
    return real(fd, actions, t);
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, ...);
    if (!real) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (request == TCFLSH) {
        ++purges;
        return 0;
    }
    if (request == TCSETSF) {
        ++purges;
        request = TCSETSW;
    }
    return real(fd, request, arg);
}

ssize_t read(int fd, void* buf, size_t count) {
    static ssize_t (*real)(int, void*, size_t);
    static int bytewise = -1;
    if (!real) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    if (bytewise < 0) bytewise = getenv("QUILLAMO_PEER_BYTEWISE") != NULL;
    if (bytewise && fd == 0 && count > 1) count = 1;
    ssize_t n = real(fd, buf, count);
    if (fd == 0) {
        if (n < 0 && errno == EINTR && last_alarm >= 2) ++timeouts;
        if (n > 0 && is_sender()) naks += count_naks(buf, (size_t)n);
    }
    return n;
}

ssize_t write(int fd, const void* buf, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    ssize_t n = real(fd, buf, count);
    if (fd == 1 && n > 0 && !is_sender()) naks += count_naks(buf, (size_t)n);
    return n;
}

__attribute__((destructor)) static void write_stats(void) {
    const char* file = getenv("QUILLAMO_PEER_STATS");
    if (!file || !*file) return;
    char text[160];
    int len = snprintf(text, sizeof text, "purges %lu\ntimeouts %lu\nnaks %lu\n", purges, timeouts, naks);
    int f = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (f < 0) return;
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (len > 0) real(f, text, (size_t)len);
    close(f);
}
