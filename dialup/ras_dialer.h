// Dial-up connection component: dials a phone-book entry through the remote-access service
// library "rasapi32.dll" (bound by name when the unit starts), reports the connection's states,
// projections and device, hangs up, and lists, creates and edits the entries of its phone book.
//
// The component belongs to the GUI thread. In asynchronous mode the service reports progress from
// its own thread to the component's hidden notify window, which queues each report to the thread
// that made the window (a Qt queued call); the caller pumps events while `IsConnecting`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dialup/rasapi.h"

enum TRasState : std::uint8_t {
    rsIdle = 0,
    rsConnecting = 1,
    rsAuthenticating = 2,
    rsConnected = 3,
    rsDisconnected = 4,
    rsUnknown = 5,
};

enum TRasOption : std::uint8_t { roAsyncMode = 0, roShareConnection = 1 };

// A set of TRasOption (bit 0 roAsyncMode, bit 1 roShareConnection).
class TRasOptions {
public:
    constexpr TRasOptions() = default;
    constexpr TRasOptions(std::initializer_list<TRasOption> options) {
        for (auto o : options) bits_ |= static_cast<std::uint8_t>(1u << o);
    }
    constexpr bool Contains(TRasOption o) const { return (bits_ & (1u << o)) != 0; }
    constexpr TRasOptions operator+(TRasOption o) const { return FromBits(bits_ | (1u << o)); }
    constexpr TRasOptions operator-(TRasOption o) const { return FromBits(bits_ & ~(1u << o)); }
    constexpr std::uint8_t Bits() const { return bits_; }
    constexpr bool operator==(const TRasOptions&) const = default;

private:
    static constexpr TRasOptions FromBits(unsigned bits) {
        TRasOptions r;
        r.bits_ = static_cast<std::uint8_t>(bits);
        return r;
    }
    std::uint8_t bits_ = 0;
};

// Bits of ProjectionFlags.
inline constexpr std::uint8_t rpIP = 1;
inline constexpr std::uint8_t rpIPX = 2;
inline constexpr std::uint8_t rpNetBios = 4;

class ERasError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TRasDialer;

struct TRasConnection {
    rasapi::HRASCONN Handle = 0;
    std::string EntryName;
    std::string DeviceType;
    std::string DeviceName;
};

// The connections of the service that are up or being dialled, read once until invalidated.
class TRasConnections {
public:
    explicit TRasConnections(TRasDialer& owner) : owner_(owner) {}
    void Refresh();
    int GetCount();
    const TRasConnection& GetConnection(int index);
    int IndexOfEntry(std::string_view name);  // exact, case-sensitive; -1 when none
    void Invalidate() { loaded_ = false; }    // the next use reads the list again

private:
    TRasDialer& owner_;
    std::vector<TRasConnection> items_;
    bool loaded_ = false;
};

namespace dialup {
class NotifyWindow;
}

class TRasDialer {
public:
    TRasDialer();
    ~TRasDialer();
    TRasDialer(const TRasDialer&) = delete;
    TRasDialer& operator=(const TRasDialer&) = delete;

    // Published properties.
    const std::string& Phonebook() const { return phonebook_; }
    void WritePhonebook(const std::string& value);
    const std::string& EntryName() const { return entry_name_; }
    void WriteEntryName(const std::string& value);
    std::string Username;  // replaces the entry's user name when not empty
    std::string Password;  // replaces the entry's password when not empty
    TRasOptions Options() const { return options_; }
    void WriteOptions(TRasOptions value);
    const std::string& Version() const { return version_; }

    std::function<void(TRasDialer& sender)> OnConnnect;
    std::function<void(TRasDialer& sender)> OnDisconnect;
    std::function<void(TRasDialer& sender, TRasState new_state, TRasState old_state)> OnStateChange;
    std::function<void(TRasDialer& sender, bool& can_close)> OnCloseQuery;
    // Each output line of the connection's commands (dial and hang-up, output and error output), on
    // the dialer's thread, before the report that came with it.
    std::function<void(TRasDialer& sender, const std::string& line)> OnCommandOutput;

    // Dialling.
    void Dial();
    void HangUp();
    bool IsConnecting();
    bool IsConnected();
    TRasState GetState();
    std::string GetErrorString(std::uint32_t code);
    std::string GetDeviceType();
    std::string GetDeviceName();
    void UpdateState(std::uint32_t service_state, std::uint32_t error);
    // The notify window's procedure: true (answered 1) for the dialling message.
    bool WndProc(rasapi::UINT message, rasapi::WPARAM wparam, rasapi::LPARAM lparam);

    // Results.
    rasapi::HRASCONN Handle() const { return handle_; }
    TRasState State() const { return state_; }  // as left by the last update, without polling
    std::uint32_t LastError() const { return last_error_; }
    std::uint8_t ProjectionFlags() const { return projection_flags_; }
    std::int32_t IPError() const { return ip_error_; }
    const std::string& ClientIPAddress() const { return client_ip_; }
    const std::string& ServerIPAddress() const { return server_ip_; }
    std::int32_t IPXError() const { return ipx_error_; }
    const std::string& IPXAddress() const { return ipx_address_; }
    std::int32_t NetBiosError() const { return netbios_error_; }
    std::uint8_t Lana() const { return lana_; }
    std::int32_t DialCount() const { return dial_count_; }
    bool SharedConnection() const { return shared_; }
    TRasConnections& Connections() { return connections_; }
    bool HasNotifyWindow() const { return notify_window_ != nullptr; }
    // The last output lines of the commands of the latest dial (at most kLastOutputLines), to go
    // with its error.
    static constexpr std::size_t kLastOutputLines = 5;
    const std::vector<std::string>& LastOutput() const { return last_output_; }

    // Phone-book entries.
    void LoadEntries();
    void RefreshEntries() { LoadEntries(); }
    int GetEntryCount();
    std::string GetEntry(int index) const;
    bool EntriesLoaded() const { return entries_loaded_; }
    void CreateEntry();
    void EditEntry(const std::string& entry_name);

    // Bounds of the waits for a hang-up to take effect and for a shared connection to come up. The
    // hang-up wait covers the service's own bounds (3 s for the dial command's group, 10 s for the
    // hang-up command), so that a program that ends after a hang-up leaves none of it half done.
    std::chrono::milliseconds HangUpWaitLimit{15000};
    std::chrono::milliseconds SharedWaitLimit{30000};

    // Unit end: drops this dialer's connection (the dialer itself belongs to its owner).
    void ReleaseConnection() { HangUpConnection(handle_); }

private:
    void HangUpConnection(rasapi::HRASCONN& handle);
    void TakeOutput(rasapi::HRASCONN handle);
    void ReadConnectedInfo(std::uint32_t& error);
    void CheckConnected();
    std::string ReadDevice(bool type);
    [[noreturn]] void RaiseUnexpectedError(std::string_view function, std::uint32_t code);
    rasapi::RasWindow* NotifyHandle() const;

    std::vector<std::string> entries_;
    std::unique_ptr<dialup::NotifyWindow> notify_window_;
    bool entries_loaded_ = false;
    TRasState state_ = rsIdle;
    rasapi::HRASCONN handle_ = 0;
    std::uint32_t last_error_ = 0;
    std::string entry_name_;
    std::int32_t ip_error_ = -1;
    std::string client_ip_;
    std::string server_ip_;
    std::string phonebook_;
    std::uint8_t projection_flags_ = 0;
    std::int32_t netbios_error_ = -1;
    std::uint8_t lana_ = 255;
    std::int32_t ipx_error_ = -1;
    std::string ipx_address_;
    TRasOptions options_{roAsyncMode};
    std::int32_t dial_count_ = 0;
    TRasConnections connections_{*this};
    std::string version_ = "1.10";
    std::string device_type_;
    std::string device_name_;
    bool shared_ = false;
    std::vector<std::string> last_output_;
};
