// Serial ports: the communication device "\\.\COMn" and its calls (device control block, time-outs,
// queues, purge, clear-error, modem status, line functions, bounded reads and writes).
//
// COMn is the device that `$QUILLAMO_PREFIX/dosdevices/comN` names (absent: /dev/ttyS<n-1>). The
// device is driven through termios and every wait is a poll() on the descriptor for the remaining
// time. On a pseudo-terminal the modem-line ioctls do not exist; the lines are emulated there:
// CTS, DSR and RLSD are on while the other side holds the line and go off once it has hung up
// (POLLHUP); RTS and DTR requests are accepted.
//
// Failures answer as the Windows calls do: false, with the Windows error code in last_error().
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::serial {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;

// Device control block, laid out as the platform's (28 bytes).
struct DCB {
    DWORD DCBlength = sizeof(DCB);
    DWORD BaudRate = 0;
    DWORD Flags = 0;  // the bit fields below
    WORD wReserved = 0;
    WORD XonLim = 0;
    WORD XoffLim = 0;
    BYTE ByteSize = 8;
    BYTE Parity = 0;
    BYTE StopBits = 0;
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    WORD wReserved1 = 0;
};
static_assert(sizeof(DCB) == 28);

// Bits of DCB::Flags.
inline constexpr DWORD fBinary = 0x0001;
inline constexpr DWORD fParity = 0x0002;
inline constexpr DWORD fOutxCtsFlow = 0x0004;
inline constexpr DWORD fOutxDsrFlow = 0x0008;
inline constexpr DWORD fDtrControlMask = 0x0030;  // 2 bits, DTR_CONTROL_* << 4
inline constexpr DWORD fOutX = 0x0100;
inline constexpr DWORD fInX = 0x0200;
inline constexpr DWORD fRtsControlMask = 0x3000;  // 2 bits, RTS_CONTROL_* << 12
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD dtr_control(const DCB& d) { return (d.Flags & fDtrControlMask) >> 4; }
inline constexpr DWORD rts_control(const DCB& d) { return (d.Flags & fRtsControlMask) >> 12; }

inline constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout = 0;
    DWORD ReadTotalTimeoutMultiplier = 0;
    DWORD ReadTotalTimeoutConstant = 0;
    DWORD WriteTotalTimeoutMultiplier = 0;
    DWORD WriteTotalTimeoutConstant = 0;
};

struct COMSTAT {
    DWORD Flags = 0;
    DWORD cbInQue = 0;   // bytes received and not yet read
    DWORD cbOutQue = 0;  // bytes not yet transmitted
};
static_assert(sizeof(COMSTAT) == 12);

// PurgeComm flags.
inline constexpr DWORD PURGE_TXABORT = 0x1, PURGE_RXABORT = 0x2, PURGE_TXCLEAR = 0x4, PURGE_RXCLEAR = 0x8;
// GetCommModemStatus bits.
inline constexpr DWORD MS_CTS_ON = 0x10, MS_DSR_ON = 0x20, MS_RING_ON = 0x40, MS_RLSD_ON = 0x80;
// EscapeCommFunction codes.
inline constexpr DWORD SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6,
                       RESETDEV = 7, SETBREAK = 8, CLRBREAK = 9;

// Windows error codes that the service reports.
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1, ERROR_FILE_NOT_FOUND = 2, ERROR_ACCESS_DENIED = 5,
                       ERROR_INVALID_HANDLE = 6, ERROR_GEN_FAILURE = 31, ERROR_INVALID_PARAMETER = 87,
                       ERROR_OPERATION_ABORTED = 995, ERROR_IO_DEVICE = 1117;

// The calling thread's last error (GetLastError) and the system's text for a code, as
// SysErrorMessage gives it (no trailing period or line end; empty for an unknown code).
DWORD last_error();
void set_last_error(DWORD code);
std::string system_message(DWORD code);

// The host device that a name "\\.\COMn" (or "COMn") stands for; empty when the name is none.
std::filesystem::path device_path(std::string_view name);

// How a bounded read or write ended.
enum class IoStatus { Done, TimedOut, Failed };

// One open communication device. Move-only; closing happens at destruction or close().
class Port {
public:
    Port() = default;
    Port(Port&& other) noexcept;
    Port& operator=(Port&& other) noexcept;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port();

    // CreateFileA(name, read/write, no sharing, OPEN_EXISTING, overlapped). A device that another
    // holder has open is refused with ERROR_ACCESS_DENIED. A closed Port on failure.
    static Port open(std::string_view name);
    bool is_open() const { return fd_ >= 0; }
    void close();  // CloseHandle

    bool get_state(DCB& dcb);  // GetCommState
    bool set_state(const DCB& dcb);  // SetCommState: raw 8-bit line with the block's framing
    bool set_timeouts(const COMMTIMEOUTS& t);  // SetCommTimeouts
    bool setup(DWORD in_queue, DWORD out_queue);  // SetupComm
    bool set_mask(DWORD mask);  // SetCommMask
    bool purge(DWORD flags);  // PurgeComm
    bool clear_error(DWORD* errors, COMSTAT* stat);  // ClearCommError
    bool modem_status(DWORD& status);  // GetCommModemStatus
    bool escape(DWORD function);  // EscapeCommFunction

    // Writes all of `data` within timeout_ms. TimedOut: the part not yet handed to the device is
    // dropped, so no operation outlives the call. Failed: last_error() tells why.
    IoStatus write(std::string_view data, int timeout_ms);
    // Reads exactly `count` bytes within timeout_ms, appending what arrived to `out` (also on a
    // time-out or failure). Nothing outlives the call.
    IoStatus read(std::size_t count, std::string& out, int timeout_ms);
    // Waits at most timeout_ms for input to arrive. True when input is waiting. A line that has
    // hung up will bring none: the wait then lasts the whole time without watching the device.
    bool wait_input(int timeout_ms);

    int native_handle() const { return fd_; }

private:
    explicit Port(int fd) : fd_(fd) {}
    bool check_open();
    bool hung_up();
    // The wait of read and write after a call that moved nothing (n its result, errno with it):
    // Failed on an error, the stop or a hang-up, TimedOut at the deadline, else waits for the
    // line to be ready for `events` (POLLIN or POLLOUT) and gives nothing: call again.
    std::optional<IoStatus> await_line(ssize_t n, short events, std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    DCB dcb_{};
    COMMTIMEOUTS timeouts_{};
    bool pseudo_terminal_ = false;
};

// Tests that drive time with an injected clock replace the idle part of wait_input: when a hook
// is installed, a wait watches the device for at most `poll_ms` real milliseconds and, when no
// input came, calls hook(timeout_ms) instead of sleeping the rest.
void set_idle_wait_hook(std::function<void(int timeout_ms)> hook, int poll_ms = 0);

}  // namespace platform::serial
