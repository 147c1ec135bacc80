/*
 * Runs each dial as a child command with one detached thread per connection, and keeps the state
 * of each connection in a Connection shared by that thread and the public calls. dial spawns the
 * command, registers the Connection under a fresh handle and starts run. run polls the command's
 * pipes, its end, link events and a wake eventfd, parses output lines with handle_line and calls
 * settle after each round. State changes post to the caller's window while the connection's mutex
 * is held. hang_up marks the connection Closing and signals the eventfd; run then ends the group,
 * runs the hang-up command and removes the handle.
 */
#include "dialup/rasapi32/connections.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "dialup/rasapi32/link_state.h"
#include "dialup/rasapi32/process.h"
#include "platform/secure_memory.h"
#include "platform/text.h"

extern char** environ;

namespace rasapi32 {
using namespace rasapi;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTerminateGrace = std::chrono::seconds(3);
constexpr auto kHangUpCommandLimit = std::chrono::seconds(10);
constexpr auto kLinkWait = std::chrono::seconds(30);     // for the interface, after the command's word
constexpr auto kLinkLook = std::chrono::milliseconds(1000);  // without netlink
constexpr std::size_t kMaxLine = 4096;
// How often a command's end is asked for where the system gives no descriptor that tells it.
constexpr int kEndLookMs = 100;

// Zeroes a string that held a secret and empties it.
void wipe(std::string& s) {
    platform::secure_wipe(s);
    s.clear();
}

// sink and context change together under m, and emit calls the sink with m held, so
// set_output_sink waits for a line that is being delivered to the old sink.
struct OutputTarget {
    std::mutex m;
    CommandOutputSink sink = nullptr;
    void* context = nullptr;
};
OutputTarget& output_target() {
    static OutputTarget t;
    return t;
}

// Lines from all connection threads are serialised here: only one sink call runs at a time.
void emit(HRASCONN handle, const std::string& line) {
    auto& t = output_target();
    std::lock_guard lock(t.m);
    if (t.sink != nullptr) t.sink(t.context, handle, line.c_str());
}

// The environment of the commands: ours without the RAS_ variables, plus the entry's. The password
// is not in it: the dial command reads it on its standard input.
class Environment {
public:
    // Inherited RAS_ variables are dropped, so the four added here have no duplicates. pointers_
    // is built only after vars_ is complete, because growing vars_ may move the strings and leave
    // earlier pointers dangling.
    explicit Environment(const DialRequest& r) {
        for (char** e = environ; e != nullptr && *e != nullptr; ++e)
            if (std::strncmp(*e, "RAS_", 4) != 0) vars_.emplace_back(*e);
        add("RAS_ENTRY", r.entry_name);
        add("RAS_PHONEBOOK", r.phonebook);
        add("RAS_PHONE", r.phone_number);
        add("RAS_USER", r.user_name);
        for (auto& v : vars_) pointers_.push_back(v.data());
        pointers_.push_back(nullptr);
    }
    // A copy would hold pointers into the other object's strings.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    char** get() { return pointers_.data(); }

private:
    void add(const char* name, const std::string& value_cp1252) {
        vars_.push_back(std::string(name) + "=" + platform::cp1252_to_utf8(value_cp1252));
    }
    std::vector<std::string> vars_;
    std::vector<char*> pointers_;
};

// The read end of a command's output, cut into lines (UTF-8 on the wire, Windows-1252 here).
class LineReader {
public:
    LineReader() = default;
    // Non-blocking, so a read after a poll wake-up that brought no data returns EAGAIN instead of
    // stalling the loop.
    explicit LineReader(Fd fd) : fd_(std::move(fd)) {
        if (fd_) ::fcntl(fd_.get(), F_SETFL, O_NONBLOCK);
    }
    int fd() const { return fd_.get(); }
    bool open() const { return static_cast<bool>(fd_); }

    // Reads what is there and hands over each complete line; at the end, the last partial one.
    template <class F>
    void read(F&& line) {
        if (!fd_) return;
        char buf[1024];
        // One read of at most 1024 bytes per call; the rest waits for the next poll round.
        const ssize_t got = ::read(fd_.get(), buf, sizeof buf);
        if (got > 0) {
            pending_.append(buf, static_cast<std::size_t>(got));
            split(line);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(line);
        }
    }
    // Takes whatever is left after the command ended, then closes: something the command left
    // running may hold the pipe open.
    template <class F>
    void finish(F&& line) {
        if (!fd_) return;
        char buf[1024];
        ssize_t got;
        // Stops at the first read that is not positive, EAGAIN included, so only data already in
        // the pipe is taken and a writer still holding the pipe is not waited for.
        while ((got = ::read(fd_.get(), buf, sizeof buf)) > 0) {
            pending_.append(buf, static_cast<std::size_t>(got));
            split(line);
        }
        close(line);
    }

private:
    template <class F>
    void split(F& line) {
        std::size_t nl;
        // For example, pending "state 3\nconn" hands over "state 3" and keeps "conn".
        while ((nl = pending_.find('\n')) != std::string::npos) {
            hand(line, pending_.substr(0, nl));
            pending_.erase(0, nl + 1);
        }
        // A remainder with no newline that grows past kMaxLine is handed over as its first 4096
        // bytes and the rest is discarded: 5000 bytes give one 4096-byte line and 904 dropped
        // bytes.
        if (pending_.size() > kMaxLine) {
            hand(line, pending_.substr(0, kMaxLine));
            pending_.clear();
        }
    }
    template <class F>
    void close(F& line) {
        if (!pending_.empty()) hand(line, pending_);
        pending_.clear();
        fd_.reset();
    }
    template <class F>
    static void hand(F& line, std::string text) {
        // A trailing CR is stripped, so CRLF output parses like LF output.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        line(platform::utf8_to_cp1252(text));
    }

    Fd fd_;
    std::string pending_;
};

// Accepts decimal or 0x hex and must consume the whole text: "0x1F" gives 31, "12a", "" and "-1"
// fail, and so does a value above the DWORD range. A bare "0x" is parsed as decimal and fails.
bool parse_number(std::string_view s, DWORD& out) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// capacity must be at least 1; the text is cut to capacity - 1 bytes and always terminated, so a
// 20-character type becomes 16 in szDeviceType.
void copy_text(char* dest, std::size_t capacity, std::string_view src) {
    const std::size_t n = std::min(src.size(), capacity - 1);
    std::memcpy(dest, src.data(), n);
    dest[n] = '\0';
}

// Dialling ends in Connected or Failed; Connected may become Dropped; only hang_up sets Closing,
// from any phase. run's loop leaves only on Closing or a poll error, so a failed or dropped
// connection keeps its thread and handle until then.
enum class Phase { Dialling, Connected, Failed, Dropped, Closing };

// configured false reads as protocol not configured; error non-zero means the projection failed
// with that code.
struct Projection {
    bool configured = false;
    DWORD error = 0;
    std::string address, server_address;
    std::uint8_t lana = 0;
};

struct Connection {
    HRASCONN handle = 0;
    std::string entry_name, device_type, device_name, hang_up_command;
    std::string interface_name;   // the entry's
    std::string reported_device;  // NAME of the command's last "device" line
    std::string link;             // the interface that decides the link once connected

    std::mutex m;
    std::condition_variable decided;
    Phase phase = Phase::Dialling;
    DWORD state = RASCS_OpenPort;
    DWORD error = 0;
    DWORD command_error = 0;
    bool said_connected = false;  // the command's "connected"
    bool ended_ok = false;        // the command ended with status 0
    Clock::time_point link_deadline{};
    Projection ip{true, 0, {}, {}, 0}, ipx, nbf;
    // Copied from the request; hang_up empties it so later posts do nothing.
    RasWindow notifier;
    UINT message = 0;
    Fd wake;  // eventfd: hang-up asked

    // All below with `m` held.
    void post(DWORD s, DWORD e) {
        if (notifier.post != nullptr) notifier.post(notifier.context, message, s, static_cast<LPARAM>(e));
    }
    // notify_all wakes a synchronous dial waiting on decided.
    void connect() {
        phase = Phase::Connected;
        state = RASCS_Connected;
        error = 0;
        post(state, 0);
        decided.notify_all();
    }
    void fail(DWORD code) {
        phase = Phase::Failed;
        error = code;
        post(state, code);
        decided.notify_all();
    }
    // decided is not signalled: drop follows only Connected, so no synchronous dial is still
    // waiting.
    void drop() {
        phase = Phase::Dropped;
        state = RASCS_Disconnected;
        error = ERROR_PORT_DISCONNECTED;
        post(RASCS_Disconnected, ERROR_PORT_DISCONNECTED);
    }
    // The device name becomes the interface and the IP projection its addresses; once link is set,
    // handle_line leaves both alone.
    void measure(const LinkState& s) {
        device_type = s.type;
        device_name = link;
        ip = {true, 0, s.local, s.peer, 0};
    }
    // The interface that decides a dial: the entry's, or a reported device the kernel knows.
    std::string deciding_interface() const {
        if (!interface_name.empty()) return interface_name;
        if (interface_exists(reported_device)) return reported_device;
        return {};
    }
    // While Dialling, any candidate interface, even a reported one not present yet, is watched;
    // once Connected, only a link that was taken.
    bool watches_links() const {
        return phase == Phase::Dialling ? !interface_name.empty() || !reported_device.empty()
                                        : phase == Phase::Connected && !link.empty();
    }

    // Brings the connection in line with the command's word and the kernel's links.
    void settle() {
        if (phase == Phase::Dialling) {
            const bool word = said_connected || ended_ok;
            const std::string name = deciding_interface();
            if (name.empty()) {
                if (word) connect();
                return;
            }
            const LinkState s = read_link(name);
            if (s.ready()) {
                link = name;
                measure(s);
                connect();
            } else if (word) {
                if (link_deadline == Clock::time_point{}) link_deadline = Clock::now() + kLinkWait;
                else if (Clock::now() >= link_deadline) fail(ERROR_PPP_TIMEOUT);
            }
        } else if (phase == Phase::Connected && !link.empty()) {
            const LinkState s = read_link(link);
            if (!s.up) drop();
            else measure(s);
        }
    }
};

// Public calls take a shared_ptr from find, so a Connection stays valid for them even after run
// erases it.
struct Registry {
    std::mutex m;
    std::map<HRASCONN, std::shared_ptr<Connection>> connections;
    HRASCONN next = 1;

    std::shared_ptr<Connection> find(HRASCONN h) {
        std::lock_guard lock(m);
        auto it = connections.find(h);
        return it == connections.end() ? nullptr : it->second;
    }
};

// Each run thread holds its own copy of this pointer, so the Registry outlives static destruction
// while detached threads still erase from it.
const std::shared_ptr<Registry>& registry() {
    static const std::shared_ptr<Registry> r = std::make_shared<Registry>();
    return r;
}

void handle_line(Connection& c, std::string_view line) {
    line = platform::trim(line);
    const auto sp = line.find(' ');
    const std::string_view word = line.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view{} : platform::trim(line.substr(sp + 1));
    const auto first = rest.substr(0, rest.find(' '));
    const auto second = rest.find(' ') == std::string_view::npos
                            ? std::string_view{}
                            : platform::trim(rest.substr(rest.find(' ') + 1));
    DWORD n = 0;
    std::lock_guard lock(c.m);
    if (word == "state" && parse_number(first, n)) {
        // A state is taken only while Dialling, below RASCS_Connected and when it differs from the
        // current one, so a repeat posts nothing and "state 0x2000" is ignored; Connected comes
        // only from settle.
        if (c.phase == Phase::Dialling && n < RASCS_Connected && n != c.state) {
            c.state = n;
            c.post(n, 0);
        }
    } else if (word == "connected") {
        // Only recorded; the settle at the end of the round acts on it.
        c.said_connected = true;
    } else if (word == "error" && parse_number(first, n)) {
        c.command_error = n;
    } else if (word == "device" && !first.empty()) {
        // A measured device stays, but reported_device still follows every device line, so it can
        // decide a dial that has no link yet.
        if (c.link.empty()) {  // a measured device stays
            c.device_type = first;
            c.device_name = second;
        }
        c.reported_device = second;
    } else if (word == "ip") {
        // Once a link is measured, the kernel's addresses win over ip, ip-error and ip-none lines;
        // the IPX and NBF lines are always taken.
        if (c.link.empty()) c.ip = {true, 0, std::string(first), std::string(second.substr(0, second.find(' '))), 0};
    } else if (word == "ipx") {
        c.ipx = {true, 0, std::string(first), {}, 0};
    } else if (word == "nbf") {
        DWORD lana = 0;
        // An unparsable LANA leaves 0.
        parse_number(first, lana);
        c.nbf = {true, 0, {}, {}, static_cast<std::uint8_t>(lana)};
    } else if ((word == "ip-error" || word == "ipx-error" || word == "nbf-error") && parse_number(first, n)) {
        Projection& p = word == "ip-error" ? c.ip : word == "ipx-error" ? c.ipx : c.nbf;
        if (&p != &c.ip || c.link.empty()) p = {true, n, {}, {}, 0};
    } else if (word == "ip-none") {
        if (c.link.empty()) c.ip = {};
    } else if (word == "ipx-none") {
        c.ipx = {};
    } else if (word == "nbf-none") {
        c.nbf = {};
    }
}

// The dial command has ended with `status` (-1: by a signal, or unknown).
void command_ended(Connection& c, int status) {
    std::lock_guard lock(c.m);
    c.settle();  // a "connected" read together with the end came first
    if (c.phase == Phase::Dialling) {
        if (status == 0) c.ended_ok = true;
        else c.fail(c.command_error != 0 ? c.command_error : ERROR_FROM_DEVICE);
    } else if (c.phase == Phase::Connected && status != 0) {
        c.drop();
    }
}

// Runs the hang-up command, its output to the sink, within its time limit.
void run_hang_up_command(HRASCONN handle, const std::string& command, Environment& env) {
    Pipe output;
    if (!output.ok) return;
    Child h = Child::spawn(command, env.get(), {-1, output.write.get(), output.write.get()});
    // The parent's write end is closed, so the reader sees end of file once the command and
    // anything it started close theirs.
    output.write.reset();
    if (!h.started()) return;
    LineReader reader(std::move(output.read));
    const auto deadline = Clock::now() + kHangUpCommandLimit;
    auto to_sink = [&](const std::string& line) { emit(handle, line); };
    while (h.running() && Clock::now() < deadline) {
        pollfd fds[2];
        nfds_t n = 0;
        if (reader.open()) fds[n++] = {reader.fd(), POLLIN, 0};
        if (h.end_fd() >= 0) fds[n++] = {h.end_fd(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int timeout = h.end_fd() >= 0 ? static_cast<int>(std::max<long long>(left, 0)) : kEndLookMs;
        ::poll(fds, n, std::min(timeout, static_cast<int>(std::max<long long>(left, 0))));
        reader.read(to_sink);
        h.poll_end();
    }
    reader.finish(to_sink);
    if (h.running()) h.end_group(kTerminateGrace);
    else h.release();
}

// The thread of one connection: reads the command's reports, watches its end and its link, and on
// hang-up ends it, runs the hang-up command and releases the handle.
void run(std::shared_ptr<Registry> reg, std::shared_ptr<Connection> c, Child child, LineReader out, LineReader err,
         std::unique_ptr<Environment> env) {
    const HRASCONN handle = c->handle;
    LinkWatch watch;
    auto report = [&](const std::string& line) {
        emit(handle, line);
        handle_line(*c, line);
    };
    auto trace = [&](const std::string& line) { emit(handle, line); };
    {
        std::lock_guard lock(c->m);
        c->settle();  // an interface that is already up
    }
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard lock(c->m);
            if (c->phase == Phase::Closing) break;
            // With no netlink descriptor, the link is looked at once a second.
            if (c->watches_links() && watch.fd() < 0) timeout = static_cast<int>(kLinkLook.count());
            // One millisecond is added so poll wakes at or after the deadline: 29999.4 ms left
            // truncates to 29999, giving 30000, and settle then sees now >= deadline.
            if (c->phase == Phase::Dialling && c->link_deadline != Clock::time_point{}) {
                const long long left = std::max<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(c->link_deadline - Clock::now()).count() + 1, 0);
                timeout = timeout < 0 ? static_cast<int>(left) : static_cast<int>(std::min<long long>(left, timeout));
            }
        }
        // With no end descriptor, the command's end is asked for at least every 100 ms.
        if (child.running() && child.end_fd() < 0) timeout = timeout < 0 ? kEndLookMs : std::min(timeout, kEndLookMs);
        pollfd fds[5];
        nfds_t n = 0;
        if (out.open()) fds[n++] = {out.fd(), POLLIN, 0};
        if (err.open()) fds[n++] = {err.fd(), POLLIN, 0};
        if (child.end_fd() >= 0) fds[n++] = {child.end_fd(), POLLIN, 0};
        if (watch.fd() >= 0) fds[n++] = {watch.fd(), POLLIN, 0};
        // The wake eventfd is always polled, so hang_up interrupts an endless wait. It is never
        // read; it stays readable, and the next round's Closing check ends the loop.
        fds[n++] = {c->wake.get(), POLLIN, 0};
        // EINTR just starts another round.
        if (::poll(fds, n, timeout) < 0 && errno != EINTR) break;

        out.read(report);
        err.read(trace);
        if (child.running() && child.poll_end()) {
            // The rest of what it wrote, then its end.
            out.finish(report);
            err.finish(trace);
            command_ended(*c, child.exit_status());
        }
        watch.drain();
        std::lock_guard lock(c->m);
        c->settle();
    }

    // The pipes stay open while the group ends: a command that reports its end (a shell telling of
    // its killed child) must not die of a closed pipe before its own clean-up.
    child.end_group(kTerminateGrace);
    // Lines read after hang-up are only traced, never parsed, so they change no state.
    out.finish(trace);
    err.finish(trace);
    // The hang-up command gets the same environment, which never held the password.
    if (!c->hang_up_command.empty()) run_hang_up_command(handle, c->hang_up_command, *env);
    env.reset();
    // The handle is erased last, so status calls keep finding it until the hang-up command is
    // done; after that they get ERROR_INVALID_HANDLE.
    std::lock_guard lock(reg->m);
    reg->connections.erase(handle);
}

}  // namespace

DialRequest::~DialRequest() { wipe(password); }

// handle is 0 on every early failure. The password goes in before the spawn, so the command reads
// one line and then end of file. The handle is set once the command has started, even if the dial
// then fails.
DWORD dial(DialRequest& r, bool synchronous, HRASCONN& handle) {
    handle = 0;
    auto c = std::make_shared<Connection>();
    c->entry_name = r.entry_name;
    c->device_type = r.device_type.empty() ? "modem" : r.device_type;
    c->device_name = r.device_name;
    c->hang_up_command = r.hang_up_command;
    c->interface_name = r.interface_name;
    c->notifier = r.notifier;
    c->message = r.message;
    c->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    Pipe in, out, err;
    if (!c->wake || !in.ok || !out.ok || !err.ok) return ERROR_CANNOT_START_COMMAND;

    // The password, one line, then the end of the input. It fits the pipe: the write never waits.
    {
        std::string line = platform::cp1252_to_utf8(r.password) + "\n";
        // A short write counts as failure.
        const bool written = ::write(in.write.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
        wipe(line);
        in.write.reset();
        if (!written) return ERROR_CANNOT_START_COMMAND;
    }
    auto env = std::make_unique<Environment>(r);
    Child child = Child::spawn(r.dial_command, env->get(), {in.read.get(), out.write.get(), err.write.get()});
    // The parent closes the child's ends, so the readers see end of file when the command's side
    // closes.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    if (!child.started()) return ERROR_CANNOT_START_COMMAND;

    const auto& reg = registry();
    {
        std::lock_guard lock(reg->m);
        while (reg->next == 0 || reg->connections.count(reg->next) != 0) ++reg->next;
        c->handle = reg->next++;
        reg->connections.emplace(c->handle, c);
    }
    handle = c->handle;
    std::thread(run, reg, c, std::move(child), LineReader(std::move(out.read)), LineReader(std::move(err.read)),
                std::move(env))
        .detach();

    // Asynchronously, progress arrives only through the notifier.
    if (!synchronous) return 0;
    std::unique_lock lock(c->m);
    c->decided.wait(lock, [&] { return c->phase != Phase::Dialling; });
    if (c->phase == Phase::Connected) return 0;
    if (c->phase == Phase::Closing) return ERROR_USER_DISCONNECTION;  // hang_up came first
    return c->error;
}

// A closing connection reads as RASCS_Disconnected; otherwise the last state and error are
// reported, with text cut by copy_text.
DWORD connection_status(HRASCONN handle, RASCONNSTATUSA& status) {
    auto c = registry()->find(handle);
    if (!c) return ERROR_INVALID_HANDLE;
    std::lock_guard lock(c->m);
    status.rasconnstate = c->phase == Phase::Closing ? RASCS_Disconnected : c->state;
    status.dwError = c->error;
    copy_text(status.szDeviceType, sizeof status.szDeviceType, c->device_type);
    copy_text(status.szDeviceName, sizeof status.szDeviceName, c->device_name);
    return 0;
}

// Returns before the command ends. A repeated call returns 0 and writes nothing. Waking decided
// makes a synchronous dial return 631.
DWORD hang_up(HRASCONN handle) {
    auto c = registry()->find(handle);
    if (!c) return ERROR_INVALID_HANDLE;
    std::lock_guard lock(c->m);
    c->notifier = {};  // nothing more reaches the caller's window
    if (c->phase != Phase::Closing) {
        c->phase = Phase::Closing;
        c->decided.notify_all();
        const std::uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(c->wake.get(), &one, sizeof one);
    }
    return 0;
}

// Checks in order: null arguments (87), unknown projection (87), buffer too small (603, with *size
// set to the need), record dwSize unequal to the need (632), unknown handle (6), not Connected
// (730), not configured (731). RASP_PppIp with *size 39 sets *size to 40 and returns 603.
DWORD projection_info(HRASCONN handle, DWORD projection, void* info, DWORD* size) {
    if (info == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
    DWORD need = 0;
    switch (projection) {
        case RASP_PppIp: need = sizeof(RASPPPIPA); break;
        case RASP_PppIpx: need = sizeof(RASPPPIPXA); break;
        case RASP_PppNbf: need = sizeof(RASPPPNBFA); break;
        default: return ERROR_INVALID_PARAMETER;
    }
    if (*size < need) {
        *size = need;
        return ERROR_BUFFER_TOO_SMALL;
    }
    DWORD record_size = 0;
    std::memcpy(&record_size, info, sizeof record_size);
    if (record_size != need) return ERROR_INVALID_SIZE;
    auto c = registry()->find(handle);
    if (!c) return ERROR_INVALID_HANDLE;
    std::lock_guard lock(c->m);
    if (c->phase != Phase::Connected) return ERROR_PROJECTION_NOT_COMPLETE;
    const Projection& p = projection == RASP_PppIp ? c->ip : projection == RASP_PppIpx ? c->ipx : c->nbf;
    if (!p.configured) return ERROR_PROTOCOL_NOT_CONFIGURED;
    if (projection == RASP_PppIp) {
        auto* r = static_cast<RASPPPIPA*>(info);
        r->dwError = p.error;
        copy_text(r->szIpAddress, sizeof r->szIpAddress, p.address);
        copy_text(r->szServerIpAddress, sizeof r->szServerIpAddress, p.server_address);
    } else if (projection == RASP_PppIpx) {
        auto* r = static_cast<RASPPPIPXA*>(info);
        r->dwError = p.error;
        copy_text(r->szIpxAddress, sizeof r->szIpxAddress, p.address);
    } else {
        auto* r = static_cast<RASPPPNBFA*>(info);
        r->dwError = p.error;
        r->dwNetBiosError = p.error;
        r->szNetBiosError[0] = '\0';
        r->szWorkstationName[0] = '\0';
        // An NBF projection that failed reports LANA 0xFF.
        r->bLana = p.error == 0 ? p.lana : 0xFF;
    }
    return 0;
}

// Pointers are collected under the registry lock and each connection is locked afterwards, so both
// locks are never held together. The map order makes the list ascend by handle.
std::vector<ActiveConnection> active_connections() {
    std::vector<std::shared_ptr<Connection>> all;
    {
        const auto& reg = registry();
        std::lock_guard lock(reg->m);
        for (const auto& [h, c] : reg->connections) all.push_back(c);
    }
    std::vector<ActiveConnection> out;
    for (const auto& c : all) {
        std::lock_guard lock(c->m);
        if (c->phase == Phase::Dialling || c->phase == Phase::Connected)
            out.push_back({c->handle, c->entry_name, c->device_type, c->device_name});
    }
    return out;
}

void set_output_sink(CommandOutputSink sink, void* context) {
    auto& t = output_target();
    std::lock_guard lock(t.m);
    t.sink = sink;
    t.context = context;
}

}  // namespace rasapi32
