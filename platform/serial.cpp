/*
 * Gives the Windows serial-port calls over a termios descriptor. open resolves a COMn name to a
 * host device, takes an exclusive flock and seeds the device control block from the current
 * termios settings, while set_state builds a raw termios from a block. Every failure goes through
 * fail, which records a Windows code in a per-thread slot that last_error reads back. Reads and
 * writes are non-blocking; when a call moves nothing they hand over to await_line, which polls for
 * what is left of one deadline until data moves, the deadline passes, the stop signal comes or the
 * line hangs up. wait_input can give its idle time to a hook installed under a mutex.
 */
#include "platform/serial.h"

#include "platform/paths.h"
#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::serial {
namespace {

// Per thread, so each thread sees only its own last failure.
thread_local DWORD t_last_error = 0;

// Guards the hook and its poll time; wait_input copies both under the lock, so a hook replaced
// meanwhile does not change a wait already running.
std::mutex g_hook_mutex;
std::function<void(int)> g_idle_hook;
int g_idle_poll_ms = 0;

// Any errno not listed becomes ERROR_GEN_FAILURE; EWOULDBLOCK counts as access denied because a
// lock held by another process fails with it.
DWORD from_errno(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
        case ENXIO:
        case ENODEV:
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EBUSY:
        case EWOULDBLOCK:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOTTY:
            return ERROR_INVALID_FUNCTION;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EIO:
            return ERROR_IO_DEVICE;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Returns false so that call sites can write `return fail(code)`.
bool fail(DWORD code) {
    t_last_error = code;
    return false;
}

bool fail_errno() { return fail(from_errno(errno)); }

struct Speed {
    DWORD baud;
    speed_t code;
};
// Only these rates are accepted: set_state refuses a BaudRate not in the table as an invalid
// parameter.
constexpr Speed kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

bool speed_code(DWORD baud, speed_t& code) {
    for (const auto& s : kSpeeds)
        if (s.baud == baud) {
            code = s.code;
            return true;
        }
    return false;
}

// A termios speed not in the table, such as B0, reads back as 9600.
DWORD speed_baud(speed_t code) {
    for (const auto& s : kSpeeds)
        if (s.code == code) return s.baud;
    return 9600;
}

using Clock = std::chrono::steady_clock;

// Clamped at zero so that a passed deadline gives poll a zero wait, not a negative one, which poll
// would take as waiting forever.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// poll() for one event, retried on EINTR; returns revents (0 on time-out), -1 on failure. A stop
// signal ends the wait as a hang-up does: the program is about to end its session.
int poll_one(int fd, short events, int timeout_ms) {
    // The deadline is fixed once, so a retry after EINTR or a stop-pipe wake waits only what is
    // left: a 100 ms wait woken at 30 ms polls again for about 70.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (stop_signalled()) return POLLHUP;
        pollfd p[2] = {{fd, events, 0}, {stop_signal_fd(), POLLIN, 0}};
        // When there is no stop descriptor (negative), only the device is polled.
        int r = ::poll(p, p[1].fd >= 0 ? 2 : 1, timeout_ms);
        if (r > 0 && p[0].revents == 0) {  // only the stop pipe woke
            if (stop_signalled()) return POLLHUP;
            timeout_ms = remaining_ms(deadline);
            continue;
        }
        if (r > 0) return p[0].revents;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
        timeout_ms = remaining_ms(deadline);
    }
}

// A poll on no descriptors serves as the sleep and is restarted for the remaining time when cut
// short; zero or a negative ms returns at once.
void sleep_ms(int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (ms > 0) {
        ::poll(nullptr, 0, ms);
        ms = remaining_ms(deadline);
    }
}

}  // namespace

DWORD last_error() { return t_last_error; }
void set_last_error(DWORD code) { t_last_error = code; }

// Codes not listed give an empty string.
std::string system_message(DWORD code) {
    switch (code) {
        case 0: return "The operation completed successfully";
        case ERROR_INVALID_FUNCTION: return "Incorrect function";
        case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified";
        case ERROR_ACCESS_DENIED: return "Access is denied";
        case ERROR_INVALID_HANDLE: return "The handle is invalid";
        case ERROR_GEN_FAILURE: return "A device attached to the system is not functioning";
        case ERROR_INVALID_PARAMETER: return "The parameter is incorrect";
        case ERROR_OPERATION_ABORTED:
            return "The I/O operation has been aborted because of either a thread exit or an "
                   "application request";
        case ERROR_IO_DEVICE: return "The request could not be performed because of an I/O device error";
        default: return {};
    }
}

// Traced: "\\.\com3" loses its prefix, matches COM without regard to case, gives n = 3, and
// becomes prefix/dosdevices/com3 when that entry exists, else /dev/ttyS2. Any non-digit after COM,
// no digit at all, or a value of zero makes the name none.
std::filesystem::path device_path(std::string_view name) {
    if (name.starts_with("\\\\.\\")) name.remove_prefix(4);
    if (name.size() < 4) return {};
    auto upper = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
    if (upper(name[0]) != 'C' || upper(name[1]) != 'O' || upper(name[2]) != 'M') return {};
    unsigned long n = 0;
    for (char c : name.substr(3)) {
        // The n > 9999 check stops the accumulation before it can grow large.
        if (c < '0' || c > '9' || n > 9999) return {};
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (n == 0) return {};
    auto link = platform::prefix_dir() / "dosdevices" / ("com" + std::to_string(n));
    std::error_code ec;
    // is_symlink also accepts a link whose target is missing, which exists() alone would reject.
    if (std::filesystem::is_symlink(link, ec) || std::filesystem::exists(link, ec)) return link;
    return "/dev/ttyS" + std::to_string(n - 1);
}

void set_idle_wait_hook(std::function<void(int)> hook, int poll_ms) {
    std::lock_guard lock(g_hook_mutex);
    g_idle_hook = std::move(hook);
    g_idle_poll_ms = poll_ms;
}

// The moved-from port is left with fd -1, so its destructor closes nothing.
Port::Port(Port&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), dcb_(other.dcb_), timeouts_(other.timeouts_),
      pseudo_terminal_(other.pseudo_terminal_) {}

Port& Port::operator=(Port&& other) noexcept {
    if (this != &other) {
        // The current descriptor is closed first so that taking over the other one does not leak
        // it.
        close();
        fd_ = std::exchange(other.fd_, -1);
        dcb_ = other.dcb_;
        timeouts_ = other.timeouts_;
        pseudo_terminal_ = other.pseudo_terminal_;
    }
    return *this;
}

Port::~Port() { close(); }

void Port::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Port Port::open(std::string_view name) {
    auto path = device_path(name);
    if (path.empty()) {
        fail(ERROR_FILE_NOT_FOUND);
        return {};
    }
    // With O_NONBLOCK, read and write return at once and all waiting is done by poll; O_NOCTTY
    // keeps the device from becoming the controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail_errno();
        return {};
    }
    // No sharing: a second holder of the same device is refused.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        fail(e == EWOULDBLOCK ? ERROR_ACCESS_DENIED : from_errno(e));
        return {};
    }
    termios tio{};
    // tcgetattr fails on anything that is not a terminal, so such a path is refused here.
    if (::tcgetattr(fd, &tio) != 0) {
        int e = errno;
        ::close(fd);
        fail(from_errno(e));
        return {};
    }
    // From here on the Port owns the descriptor and closes it however it is left.
    Port port(fd);
    int bits = 0;
    // Only a TIOCMGET that fails with ENOTTY or EINVAL marks a pseudo-terminal; success or any
    // other error counts as a real port. errno is read only when the ioctl has failed.
    port.pseudo_terminal_ = ::ioctl(fd, TIOCMGET, &bits) != 0 && (errno == ENOTTY || errno == EINVAL);
    // The block starts as the device stands.
    DCB& d = port.dcb_;
    d.BaudRate = speed_baud(cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
        case CS5: d.ByteSize = 5; break;
        case CS6: d.ByteSize = 6; break;
        case CS7: d.ByteSize = 7; break;
        // CS8 and any other value read as 8 bits.
        default: d.ByteSize = 8; break;
    }
    d.Parity = (tio.c_cflag & PARENB) ? ((tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY) : NOPARITY;
    d.StopBits = (tio.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    d.Flags = fBinary | (1u << 4) | (1u << 12);  // DTR and RTS on
    if (tio.c_cflag & CRTSCTS) d.Flags |= fOutxCtsFlow | (RTS_CONTROL_HANDSHAKE << 12);
    if (tio.c_iflag & IXON) d.Flags |= fOutX;
    if (tio.c_iflag & IXOFF) d.Flags |= fInX;
    d.XonChar = static_cast<char>(tio.c_cc[VSTART]);
    d.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
    d.EofChar = 0x1A;
    d.XonLim = 2048;
    d.XoffLim = 512;
    return port;
}

bool Port::check_open() {
    if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
    return true;
}

bool Port::get_state(DCB& dcb) {
    if (!check_open()) return false;
    dcb = dcb_;
    return true;
}

bool Port::set_state(const DCB& dcb) {
    if (!check_open()) return false;
    speed_t speed{};
    // Everything is checked before the device is touched, so a refused block leaves both termios
    // and dcb_ unchanged.
    if (!speed_code(dcb.BaudRate, speed) || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
        dcb.StopBits > TWOSTOPBITS)
        return fail(ERROR_INVALID_PARAMETER);
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return fail_errno();
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD;
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // ByteSize has been checked to be 5..8, so the index is 0..3.
    tio.c_cflag |= sizes[dcb.ByteSize - 5];
    switch (dcb.Parity) {
        case ODDPARITY: tio.c_cflag |= PARENB | PARODD; break;
        case EVENPARITY: tio.c_cflag |= PARENB; break;
        case MARKPARITY: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case SPACEPARITY: tio.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (dcb.Flags & fParity) tio.c_iflag |= INPCK;
    // ONE5STOPBITS also becomes two stop bits, since termios has only one and two.
    if (dcb.StopBits != ONESTOPBIT) tio.c_cflag |= CSTOPB;
    // termios has one flag for both hardware-flow directions, so either CTS output flow or RTS
    // handshake turns it on.
    if ((dcb.Flags & fOutxCtsFlow) || rts_control(dcb) == RTS_CONTROL_HANDSHAKE) tio.c_cflag |= CRTSCTS;
    if (dcb.Flags & fOutX) tio.c_iflag |= IXON;
    if (dcb.Flags & fInX) tio.c_iflag |= IXOFF;
    tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    // A read returns at once with whatever is queued; waiting is left to poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return fail_errno();
    // Stored only after tcsetattr succeeded, so get_state returns what was applied, with DCBlength
    // set to the real size.
    dcb_ = dcb;
    dcb_.DCBlength = sizeof(DCB);
    return true;
}

bool Port::set_timeouts(const COMMTIMEOUTS& t) {
    if (!check_open()) return false;
    timeouts_ = t;
    return true;
}

bool Port::setup(DWORD in_queue, DWORD out_queue) {
    if (!check_open()) return false;
    // Zero for either size is refused; any other sizes are accepted and change nothing.
    if (in_queue == 0 || out_queue == 0) return fail(ERROR_INVALID_PARAMETER);
    return true;  // the kernel's queues serve
}

bool Port::set_mask(DWORD) { return check_open(); }

bool Port::purge(DWORD flags) {
    if (!check_open()) return false;
    // Only the four PURGE bits may be given: 0x10, for example, is refused.
    if (flags & ~DWORD{0xF}) return fail(ERROR_INVALID_PARAMETER);
    // Reads and writes never outlive their call, so the abort flags find nothing to abort.
    bool rx = flags & PURGE_RXCLEAR, tx = flags & PURGE_TXCLEAR;
    if (rx || tx) {
        // Flags 0xC (both clears) flush both queues at once; one clear flag flushes only its
        // queue.
        if (::tcflush(fd_, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) != 0) return fail_errno();
    }
    return true;
}

bool Port::clear_error(DWORD* errors, COMSTAT* stat) {
    if (!check_open()) return false;
    int in = 0, out = 0;
    if (::ioctl(fd_, FIONREAD, &in) != 0) return fail_errno();
    // A failed TIOCOUTQ is not an error: the output queue is then reported as empty.
    if (::ioctl(fd_, TIOCOUTQ, &out) != 0) out = 0;
    // No line errors are gathered, so the error mask is always zero.
    if (errors) *errors = 0;
    if (stat) {
        stat->Flags = 0;
        stat->cbInQue = in > 0 ? static_cast<DWORD>(in) : 0;
        stat->cbOutQue = out > 0 ? static_cast<DWORD>(out) : 0;
    }
    return true;
}

bool Port::hung_up() {
    if (stop_signalled()) return true;
    // A zero time-out only samples the line's present state.
    int r = poll_one(fd_, POLLIN, 0);
    return r > 0 && (r & (POLLHUP | POLLERR));
}

bool Port::modem_status(DWORD& status) {
    if (!check_open()) return false;
    if (stop_signalled()) {
        // The program is stopping: the session must see the line as lost and come to its end.
        status = 0;
        return true;
    }
    if (pseudo_terminal_) {
        // The other side holding the line stands for CTS, DSR and carrier.
        int r = poll_one(fd_, POLLIN, 0);
        // Status drops to zero once the other side has hung up; until then all three lines read as
        // on.
        status = (r > 0 && (r & POLLHUP)) ? 0 : (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
        return true;
    }
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return fail_errno();
    status = 0;
    if (bits & TIOCM_CTS) status |= MS_CTS_ON;
    if (bits & TIOCM_DSR) status |= MS_DSR_ON;
    if (bits & TIOCM_RNG) status |= MS_RING_ON;
    if (bits & TIOCM_CAR) status |= MS_RLSD_ON;
    return true;
}

bool Port::escape(DWORD function) {
    if (!check_open()) return false;
    int bit = 0;
    switch (function) {
        case SETRTS:
        case CLRRTS: bit = TIOCM_RTS; break;
        case SETDTR:
        case CLRDTR: bit = TIOCM_DTR; break;
        // `== 0 || fail_errno()` gives true on success; otherwise the code is recorded and false
        // returned.
        case SETXOFF: return ::tcflow(fd_, TCOOFF) == 0 || fail_errno();
        case SETXON: return ::tcflow(fd_, TCOON) == 0 || fail_errno();
        case SETBREAK:
        case CLRBREAK:
            // A break on a pseudo-terminal is accepted and has no effect.
            if (pseudo_terminal_) return true;
            return ::ioctl(fd_, function == SETBREAK ? TIOCSBRK : TIOCCBRK) == 0 || fail_errno();
        case RESETDEV: return true;
        default: return fail(ERROR_INVALID_PARAMETER);
    }
    if (pseudo_terminal_) return true;  // the lines exist only in the emulation
    bool set = function == SETRTS || function == SETDTR;
    // TIOCMBIS raises the line and TIOCMBIC lowers it.
    return ::ioctl(fd_, set ? TIOCMBIS : TIOCMBIC, &bit) == 0 || fail_errno();
}

std::optional<IoStatus> Port::await_line(ssize_t n, short events, std::chrono::steady_clock::time_point deadline) {
    // An interrupted call returns nothing, so the caller retries its read or write at once.
    if (n < 0 && errno == EINTR) return std::nullopt;
    if (n < 0 && errno != EAGAIN) {
        fail_errno();
        return IoStatus::Failed;
    }
    // Checked before the hang-up test, so a stop reports ERROR_OPERATION_ABORTED rather than a
    // device error.
    if (stop_signalled()) {
        fail(ERROR_OPERATION_ABORTED);
        return IoStatus::Failed;
    }
    const bool reading = events == POLLIN;
    // A read of zero bytes on a line that has hung up will never get more, so it ends as a device
    // error.
    if (reading && n == 0 && hung_up()) {
        fail(ERROR_IO_DEVICE);
        return IoStatus::Failed;
    }
    int left = remaining_ms(deadline);
    if (left == 0) return IoStatus::TimedOut;  // on a write the rest is dropped: nothing stays pending
    int r = poll_one(fd_, events, left);
    if (r < 0) {
        fail_errno();
        return IoStatus::Failed;
    }
    // A hang-up while reading is left to the next read, which still gets what arrived before it.
    if (!reading && (r & (POLLERR | POLLHUP))) {
        fail(ERROR_IO_DEVICE);
        return IoStatus::Failed;
    }
    // A write whose poll timed out gets nothing back: the loop tries once more and the next pass
    // finds no time left.
    if (reading && r == 0) return IoStatus::TimedOut;
    return std::nullopt;
}

IoStatus Port::write(std::string_view data, int timeout_ms) {
    if (!check_open()) return IoStatus::Failed;
    // One deadline covers the whole call: 1000 ms spread over three partial writes is 1000 in all,
    // not per write.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (auto ended = await_line(n, POLLOUT, deadline)) return *ended;
    }
    return IoStatus::Done;
}

IoStatus Port::read(std::size_t count, std::string& out, int timeout_ms) {
    if (!check_open()) return IoStatus::Failed;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t got = 0;
    char buf[4096];
    while (got < count) {
        // At most 4096 bytes per call and never more than are still wanted, so `out` grows by at
        // most `count`.
        std::size_t want = std::min(count - got, sizeof buf);
        ssize_t n = ::read(fd_, buf, want);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (auto ended = await_line(n, POLLIN, deadline)) return *ended;
    }
    return IoStatus::Done;
}

bool Port::wait_input(int timeout_ms) {
    // A negative time-out returns false at once rather than waiting without limit.
    if (fd_ < 0 || timeout_ms < 0) return false;
    // Stopping: no more waiting for the line (the next read reports the abort).
    if (stop_signalled()) return false;
    std::function<void(int)> hook;
    int poll_ms = timeout_ms;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_idle_hook;
        // With a hook the device is watched for at most the hook's poll time: a 500 ms wait with a
        // poll time of 0 returns from poll at once and then calls hook(500).
        if (hook) poll_ms = std::min(timeout_ms, g_idle_poll_ms);
    }
    int r = poll_one(fd_, POLLIN, poll_ms);
    if (r > 0 && (r & (POLLHUP | POLLERR))) {
        // Hung up: only bytes queued before the hang-up can still be read; no more will come, and
        // the descriptor would wake every poll at once.
        int queued = 0;
        // Bytes still queued count as input even after a hang-up.
        if (::ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0) return true;
        if (stop_signalled()) return false;
        // The full timeout_ms is then spent in the hook or asleep, since the line would only wake
        // poll again at once.
        if (hook)
            hook(timeout_ms);
        else
            sleep_ms(timeout_ms);
        return false;
    }
    if (r > 0 && (r & POLLIN)) return true;
    // With no input, a poll failure included, the hook receives the whole time-out and the wait
    // reports none.
    if (hook) hook(timeout_ms);
    return false;
}

}  // namespace platform::serial
