/*
 * Dials a phone-book entry through the bound service and tracks the connection's state for the
 * owner. Dial counts users, can adopt a connection the service already has for the entry, and
 * dials either synchronously or through the notify window. Every state change goes through
 * UpdateState: the asynchronous window reports (WndProc), polls (GetState) and the dial's own
 * steps. UpdateState fires the callbacks, hangs up on errors and on disconnection, and reads the
 * projections and device once connected. TakeOutput runs alongside these steps and hands the
 * service's command output to OnCommandOutput.
 */
#include "dialup/ras_dialer.h"

#include <string.h>

#include <cstring>
#include <thread>

#include "dialup/ras_binding.h"
#include "dialup/ras_call.h"
#include "dialup/ras_notify.h"

using namespace rasapi;

namespace {

using dialup::Text;

constexpr std::string_view kSystemDirectory = "C:\\windows\\system32";  // GetSystemDirectoryA

// Copies at most the smallest of the text's length, `max` and N-1 characters, then ends the field
// with a NUL. For example, N 257, max 256 and 300 characters of text give 256 characters with the
// NUL at index 256.
template <std::size_t N>
void PutText(char (&field)[N], std::string_view text, std::size_t max) {
    const std::size_t n = std::min({text.size(), max, N - 1});
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Dial parameters that hold the password: wiped when they go.
struct WipedDialParams {
    RASDIALPARAMSA p{};
    // The record carries its own size, as the service's records do.
    WipedDialParams() { p.dwSize = sizeof p; }
    ~WipedDialParams() { explicit_bzero(&p, sizeof p); }
    WipedDialParams(const WipedDialParams&) = delete;
    WipedDialParams& operator=(const WipedDialParams&) = delete;
};

// Maps a service state to the component's states: 0 to 4 give rsConnecting, 5 to 21 and 0x1000 to
// 0x1003 give rsAuthenticating. Connected and Disconnected map to their own states, and anything
// else gives rsUnknown.
TRasState MapState(std::uint32_t s) {
    if (s <= 4) return rsConnecting;
    if ((s >= 5 && s <= 21) || (s >= 0x1000 && s <= 0x1003)) return rsAuthenticating;
    if (s == RASCS_Connected) return rsConnected;
    if (s == RASCS_Disconnected) return rsDisconnected;
    return rsUnknown;
}

}  // namespace

TRasDialer::TRasDialer() {
    // The default phone book is the system directory's Ras\rasphone.pbk.
    phonebook_ = std::string(kSystemDirectory) + "\\Ras\\rasphone.pbk";
    // Unit end calls ReleaseConnection on each registered dialer, so the registration must last no
    // longer than this object.
    dialup::RegisterDialer(this, [this] { ReleaseConnection(); });
}

TRasDialer::~TRasDialer() {
    // A dialer that goes reports nothing more to its owner.
    OnConnnect = nullptr;
    OnDisconnect = nullptr;
    OnStateChange = nullptr;
    OnCloseQuery = nullptr;
    OnCommandOutput = nullptr;
    try {
        // The callbacks are cleared first, so the hang-up's command output reaches no owner. A
        // missing library makes RAS throw ERasError, which must not leave the destructor.
        HangUpConnection(handle_);
    } catch (...) {
    }
    // Unregistered only after the hang-up, so unit end never sees a half-destroyed dialer.
    dialup::UnregisterDialer(this);
    notify_window_.reset();
    if (!Password.empty()) explicit_bzero(Password.data(), Password.size());
}

void TRasDialer::WritePhonebook(const std::string& value) {
    if (value == phonebook_) return;
    phonebook_ = value;
    // Makes GetEntryCount read the new phone book's entries again.
    entries_loaded_ = false;
}

void TRasDialer::WriteEntryName(const std::string& value) {
    if (value != entry_name_) entry_name_ = value;
}

void TRasDialer::WriteOptions(TRasOptions value) {
    if (value == options_) return;
    // Polls the service when shared or not asynchronous, so this can throw ERasError when the
    // library is missing.
    const TRasState s = GetState();
    if (s != rsIdle && s != rsDisconnected) throw ERasError("Cannot set property value in this state");
    options_ = value;
}

rasapi::RasWindow* TRasDialer::NotifyHandle() const {
    return notify_window_ ? notify_window_->Handle() : nullptr;
}

void TRasDialer::HangUpConnection(HRASCONN& handle) {
    if (handle == 0) return;
    const HRASCONN h = handle;
    // The handle is cleared before the call, so a throw or a nested call can never hang it up
    // twice.
    handle = 0;
    // A failed hang-up returns at once, without the wait and without taking the output.
    if (RAS(RasHangUpA)(h) != 0) return;
    // The service drops the connection in the background: wait, within a limit, until the handle
    // is no longer known.
    const auto deadline = std::chrono::steady_clock::now() + HangUpWaitLimit;
    RASCONNSTATUSA status{};
    status.dwSize = sizeof status;
    while (RAS(RasGetConnectStatusA)(h, &status) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The size is set again before each poll.
        status.dwSize = sizeof status;
    }
    // The handle was already cleared, so the output is taken by the saved copy.
    TakeOutput(h);  // what the commands wrote up to the end, the hang-up command's included
}

void TRasDialer::TakeOutput(HRASCONN handle) {
    if (handle == 0) return;
    for (auto& line : dialup::TakeCommandOutput(handle)) {
        // Keeps only the last kLastOutputLines: the sixth line drops the oldest of five.
        if (last_output_.size() == kLastOutputLines) last_output_.erase(last_output_.begin());
        last_output_.push_back(line);
        if (OnCommandOutput) OnCommandOutput(*this, line);
    }
}

void TRasDialer::Dial() {
    last_output_.clear();
    if (entry_name_.empty()) throw ERasError("Mising EntryName parameter.");
    // The use is counted before the state poll, so the failure paths below subtract it again.
    ++dial_count_;
    bool dialled = false;
    try {
        dialled = IsConnected() || IsConnecting();
    } catch (...) {
        // The state could not be polled (no service): a failed dial, with the use counted back.
        --dial_count_;
        UpdateState(RASCS_Disconnected, 0);
        throw;
    }
    // dial_count_ keeps the increment, and HangUp subtracts it later.
    if (dialled) return;  // already dialled: one more user
    // A new connection: the uses counted by earlier failed dials are gone.
    dial_count_ = 1;
    try {
        HangUpConnection(handle_);
        client_ip_.clear();
        server_ip_.clear();
        shared_ = false;

        if (options_.Contains(roShareConnection)) {
            // The list is read again at every dial: a handle from an earlier reading may be stale.
            connections_.Invalidate();
            // With shared_ still false and the handle not yet taken, a match is adopted as this
            // dialer's handle.
            const int i = connections_.IndexOfEntry(entry_name_);
            if (i >= 0) {
                handle_ = connections_.GetConnection(i).Handle;
                shared_ = true;
                const auto deadline = std::chrono::steady_clock::now() + SharedWaitLimit;
                // With shared_ true, IsConnecting polls the service itself, every 100 ms until
                // SharedWaitLimit.
                while (IsConnecting() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (IsConnected()) {
                    // Even when the state is already rsConnected, UpdateState reads the
                    // projections and device again, because that happens before its no-change
                    // return.
                    UpdateState(RASCS_Connected, 0);
                    return;
                }
                // Not ours to hang up: forget it. The wait may have ended with the connection still
                // being dialled: this dialer has none, so it is disconnected.
                shared_ = false;
                handle_ = 0;
                UpdateState(RASCS_Disconnected, 0);
                throw ERasError("RAS Connection not ready");
            }
        }
    } catch (...) {
        // Failures before dialling only take back the use. The adopted-but-not-ready path has
        // already set the state itself.
        --dial_count_;
        throw;
    }

    // The destructor wipes the password on every path out of this block, throws included.
    WipedDialParams params;
    PutText(params.p.szEntryName, entry_name_, RAS_MaxEntryName);
    try {
        BOOL has_password = 1;
        // Fills the record from the entry of that name, whose user name and password the next
        // lines may replace.
        if (const DWORD rc = RAS(RasGetEntryDialParamsA)(phonebook_.c_str(), &params.p, &has_password); rc != 0)
            RaiseUnexpectedError("RasGetEntryDialParams", rc);
        if (!Username.empty()) PutText(params.p.szUserName, Username, UNLEN);
        if (!Password.empty()) PutText(params.p.szPassword, Password, PWLEN);
        if (options_.Contains(roAsyncMode)) {
            // The window is made at the first asynchronous dial and kept for later dials.
            if (!notify_window_) notify_window_ = dialup::NotifyWindow::Create(*this);
            if (!notify_window_) throw ERasError("Unable to create Window Message Handle");
            // Returns at once; progress then arrives as window messages handled by WndProc.
            if (const DWORD rc = RAS(RasDialA)(nullptr, phonebook_.c_str(), &params.p, RAS_NOTIFIER_WINDOW,
                                                notify_window_->Handle(), &handle_);
                rc != 0)
                RaiseUnexpectedError("RasDial", rc);
            // The state is set only after RasDial succeeded and MapState makes it rsConnecting.
            // Later reports depend on handle_ being non-zero.
            UpdateState(RASCS_OpenPort, 0);
        } else {
            UpdateState(RASCS_OpenPort, 0);
            const DWORD rc = RAS(RasDialA)(nullptr, phonebook_.c_str(), &params.p, 0, nullptr, &handle_);
            TakeOutput(handle_);
            // A non-zero rc makes UpdateState record it, set rsDisconnected and hang up the
            // handle. The catch's Disconnected update then changes no state, so LastError keeps
            // rc.
            UpdateState(RASCS_Connected, rc);
            if (rc != 0) RaiseUnexpectedError("RasDial", rc);
        }
    } catch (...) {
        UpdateState(RASCS_Disconnected, 0);
        --dial_count_;
        throw;
    }
}

void TRasDialer::HangUp() {
    --dial_count_;
    // Tested after the decrement: a count of 3 becomes 2 and returns here.
    if (dial_count_ > 1) return;  // other users remain
    bool can_close = true;
    if (OnCloseQuery) OnCloseQuery(*this, can_close);
    if (can_close) HangUpConnection(handle_);
    // The handle is cleared even when OnCloseQuery refused.
    handle_ = 0;  // a refused hang-up leaves the connection up but forgets it
    // The state is updated only while the unit is active.
    if (dialup::RasUnitActive()) UpdateState(RASCS_Disconnected, 0);
    dial_count_ = 0;
}

bool TRasDialer::IsConnecting() {
    const TRasState s = GetState();
    return s == rsConnecting || s == rsAuthenticating;
}

bool TRasDialer::IsConnected() { return GetState() == rsConnected; }

TRasState TRasDialer::GetState() {
    // A shared connection, or any connection in synchronous mode, is polled. An own asynchronous
    // connection keeps the state last reported to the window.
    if (shared_ || !options_.Contains(roAsyncMode)) {
        RASCONNSTATUSA status{};
        status.dwSize = sizeof status;
        const DWORD rc = RAS(RasGetConnectStatusA)(handle_, &status);
        TakeOutput(handle_);
        // A failed poll (rc non-zero) counts as an error, so the state becomes rsDisconnected and
        // the handle is hung up.
        UpdateState(status.rasconnstate & 0xFFFF, rc);
    } else {
        TakeOutput(handle_);  // the output flows also while the state stands still
    }
    return state_;
}

void TRasDialer::ReadConnectedInfo(std::uint32_t& error) {
    projection_flags_ = 0;
    DWORD size = 0;

    RASPPPIPA ip{};
    // `size` is in/out for each query, so it is reset before every call.
    ip.dwSize = size = sizeof ip;
    if (RAS(RasGetProjectionInfoA)(handle_, RASP_PppIp, &ip, &size) == 0) {
        ip_error_ = static_cast<std::int32_t>(ip.dwError);
        client_ip_ = Text(ip.szIpAddress);
        server_ip_ = Text(ip.szServerIpAddress);
        // A projection that the server refused is no support for the protocol.
        if (ip.dwError == 0) projection_flags_ |= rpIP;
    } else {
        // A projection that cannot be read leaves -1 and an empty address.
        ip_error_ = -1;
        client_ip_.clear();
        server_ip_.clear();
    }

    RASPPPIPXA ipx{};
    ipx.dwSize = size = sizeof ipx;
    if (RAS(RasGetProjectionInfoA)(handle_, RASP_PppIpx, &ipx, &size) == 0) {
        ipx_error_ = static_cast<std::int32_t>(ipx.dwError);
        ipx_address_ = Text(ipx.szIpxAddress);
        if (ipx.dwError == 0) projection_flags_ |= rpIPX;
    } else {
        ipx_error_ = -1;
        ipx_address_.clear();
    }

    RASPPPNBFA nbf{};
    nbf.dwSize = size = sizeof nbf;
    if (RAS(RasGetProjectionInfoA)(handle_, RASP_PppNbf, &nbf, &size) == 0) {
        netbios_error_ = static_cast<std::int32_t>(nbf.dwNetBiosError);
        lana_ = nbf.bLana;
        if (nbf.dwError == 0 && nbf.dwNetBiosError == 0) projection_flags_ |= rpNetBios;
    } else {
        netbios_error_ = -1;
        // 255 stands for no LANA read.
        lana_ = 255;
    }

    RASCONNSTATUSA status{};
    status.dwSize = sizeof status;
    if (const DWORD rc = RAS(RasGetConnectStatusA)(handle_, &status); rc != 0) {
        last_error_ = rc;
        // The error goes back to UpdateState through the reference, which stores it as LastError
        // when the state changed.
        error = rc;
    } else {
        device_name_ = Text(status.szDeviceName);
        device_type_ = Text(status.szDeviceType);
    }
}

void TRasDialer::UpdateState(std::uint32_t service_state, std::uint32_t error) {
    const TRasState old = state_;
    // An error always ends in rsDisconnected with the handle hung up, whatever state the service
    // reported.
    if (error != 0) {
        last_error_ = error;
        state_ = rsDisconnected;
        HangUpConnection(handle_);
    } else {
        state_ = MapState(service_state);
        if (service_state == RASCS_Disconnected) HangUpConnection(handle_);
        if (service_state == RASCS_Connected) ReadConnectedInfo(error);
    }
    // No change means no callbacks; LastError then changes only on the error path.
    if (state_ == old) return;
    last_error_ = error;
    if (OnStateChange) OnStateChange(*this, state_, old);
    if (state_ == rsConnected && OnConnnect) OnConnnect(*this);
    // Calls GetState again, which may poll, so OnDisconnect fires only if the connection is still
    // down after the callbacks.
    if (old == rsConnected && GetState() == rsDisconnected && OnDisconnect) OnDisconnect(*this);
}

bool TRasDialer::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != dialup::RasDialEventMessage()) return false;
    // Reports that were queued before the connection was dropped or hung up belong to no
    // connection any more.
    if (handle_ != 0) {
        TakeOutput(handle_);
        // The report's wparam carries the service state and lparam the error.
        UpdateState(static_cast<std::uint32_t>(wparam), static_cast<std::uint32_t>(lparam));
    }
    // The message counts as handled even when no connection took it.
    return true;
}

std::string TRasDialer::GetErrorString(std::uint32_t code) {
    char buffer[512] = {};
    // A code the service cannot describe gives an empty string.
    if (RAS(RasGetErrorStringA)(code, buffer, sizeof buffer) != 0) return {};
    return Text(buffer);
}

void TRasDialer::CheckConnected() {
    if (!IsConnected()) throw ERasError("Cannot set property value in this state");
}

std::string TRasDialer::ReadDevice(bool type) {
    // An own asynchronous connection answers from what ReadConnectedInfo stored at connection.
    // Otherwise the service is polled and the field refreshed.
    if (options_.Contains(roAsyncMode) && !shared_) {
        CheckConnected();
        return type ? device_type_ : device_name_;
    }
    RASCONNSTATUSA status{};
    status.dwSize = sizeof status;
    const DWORD rc = RAS(RasGetConnectStatusA)(handle_, &status);
    UpdateState(status.rasconnstate & 0xFFFF, rc);
    CheckConnected();
    if (type) device_type_ = Text(status.szDeviceType);
    else device_name_ = Text(status.szDeviceName);
    return type ? device_type_ : device_name_;
}

std::string TRasDialer::GetDeviceType() { return ReadDevice(true); }
std::string TRasDialer::GetDeviceName() { return ReadDevice(false); }

// For example, RasDial with code 678 gives "Unexpected error in [RasDial]: <service text> (678).",
// with the code printed as signed.
void TRasDialer::RaiseUnexpectedError(std::string_view function, std::uint32_t code) {
    throw ERasError("Unexpected error in [" + std::string(function) + "]: " + GetErrorString(code) + " (" +
                    std::to_string(static_cast<std::int32_t>(code)) + ").");
}
