#include "dialup/rasapi32/connections.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/text.h"

extern char** environ;

namespace rasapi32 {
using namespace rasapi;

namespace {

constexpr auto kTerminateGrace = std::chrono::seconds(3);
constexpr auto kHangUpCommandLimit = std::chrono::seconds(10);
constexpr std::size_t kMaxLine = 4096;

void wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A child process in its own process group.
struct Child {
    pid_t pid = -1;
    Fd pidfd;
    bool alive() const { return pid > 0; }
};

// The environment of the commands: ours without the RAS_ variables, plus the entry's.
class Environment {
public:
    explicit Environment(const DialRequest& r) {
        for (char** e = environ; e != nullptr && *e != nullptr; ++e)
            if (std::strncmp(*e, "RAS_", 4) != 0) vars_.emplace_back(*e);
        add("RAS_ENTRY", r.entry_name);
        add("RAS_PHONEBOOK", r.phonebook);
        add("RAS_PHONE", r.phone_number);
        add("RAS_USER", r.user_name);
        add("RAS_PASSWORD", r.password);
        for (auto& v : vars_) pointers_.push_back(v.data());
        pointers_.push_back(nullptr);
    }
    ~Environment() {
        for (auto& v : vars_) wipe(v);
    }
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

// Starts "/bin/sh -c command" in a new process group with stdin and stderr on /dev/null and stdout
// to `stdout_fd` (or /dev/null when it is -1).
Child spawn(const std::string& command_cp1252, char** envp, int stdout_fd) {
    Child child;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // A command that outlives the program must not hold its output open.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    std::string command = platform::cp1252_to_utf8(command_cp1252);
    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    char* argv[] = {sh, dash_c, command.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, envp) == 0) {
        child.pid = pid;
        child.pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return child;
}

// Reaps the child when it has ended; true when it has (status in `status`).
bool try_reap(Child& child, int& status) {
    if (!child.alive()) return true;
    const pid_t r = ::waitpid(child.pid, &status, WNOHANG);
    if (r == 0) return false;
    if (r < 0) status = -1;  // reaped elsewhere: the result is unknown
    child.pid = -1;
    child.pidfd.reset();
    return true;
}

// Waits at most `limit` for the child to end; true when it has.
bool wait_child(Child& child, std::chrono::milliseconds limit, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!try_reap(child, status)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (child.pidfd) {
            pollfd p{child.pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
        }
    }
    return true;
}

// Whether a process of the group is still running (zombies waiting for their reaper do not count).
bool group_alive(pid_t group) {
    if (::kill(-group, 0) != 0) return false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(it->path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        fields >> state >> ppid >> pgrp;
        if (fields && pgrp == group && state != 'Z' && state != 'X') return true;
    }
    return false;
}

// Ends the child's process group: TERM, then KILL when it is still there after the grace time.
void end_group(Child& child) {
    if (!child.alive()) return;
    const pid_t group = child.pid;
    const auto deadline = std::chrono::steady_clock::now() + kTerminateGrace;
    ::kill(-group, SIGTERM);
    int status = 0;
    if (!wait_child(child, kTerminateGrace, status)) {
        ::kill(-group, SIGKILL);
        wait_child(child, std::chrono::milliseconds(kTerminateGrace), status);
    }
    // The rest of the group (what the command started) gets what is left of the grace time.
    while (group_alive(group) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(-group, SIGKILL);
}

bool parse_number(std::string_view s, DWORD& out) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

void copy_text(char* dest, std::size_t capacity, std::string_view src) {
    const std::size_t n = std::min(src.size(), capacity - 1);
    std::memcpy(dest, src.data(), n);
    dest[n] = '\0';
}

enum class Phase { Dialling, Connected, Failed, Dropped, Closing };

struct Projection {
    bool configured = false;
    DWORD error = 0;
    std::string address, server_address;
    std::uint8_t lana = 0;
};

struct Connection {
    HRASCONN handle = 0;
    std::string entry_name, device_type, device_name, hang_up_command;

    std::mutex m;
    std::condition_variable decided;
    Phase phase = Phase::Dialling;
    DWORD state = RASCS_OpenPort;
    DWORD error = 0;
    DWORD command_error = 0;
    Projection ip{true, 0, {}, {}, 0}, ipx, nbf;
    RasWindow notifier;
    UINT message = 0;
    Fd wake;  // eventfd: hang-up asked

    void post(DWORD s, DWORD e) {  // with `m` held
        if (notifier.post != nullptr) notifier.post(notifier.context, message, s, static_cast<LPARAM>(e));
    }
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
};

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
        if (c.phase == Phase::Dialling && n < RASCS_Connected && n != c.state) {
            c.state = n;
            c.post(n, 0);
        }
    } else if (word == "connected") {
        if (c.phase == Phase::Dialling) c.connect();
    } else if (word == "error" && parse_number(first, n)) {
        c.command_error = n;
    } else if (word == "device" && !first.empty()) {
        c.device_type = first;
        c.device_name = second;
    } else if (word == "ip") {
        c.ip = {true, 0, std::string(first), std::string(second.substr(0, second.find(' '))), 0};
    } else if (word == "ipx") {
        c.ipx = {true, 0, std::string(first), {}, 0};
    } else if (word == "nbf") {
        DWORD lana = 0;
        parse_number(first, lana);
        c.nbf = {true, 0, {}, {}, static_cast<std::uint8_t>(lana)};
    } else if ((word == "ip-error" || word == "ipx-error" || word == "nbf-error") && parse_number(first, n)) {
        Projection& p = word == "ip-error" ? c.ip : word == "ipx-error" ? c.ipx : c.nbf;
        p = {true, n, {}, {}, 0};
    } else if (word == "ip-none") {
        c.ip = {};
    } else if (word == "ipx-none") {
        c.ipx = {};
    } else if (word == "nbf-none") {
        c.nbf = {};
    }
}

// The dial command has ended with `status`.
void command_ended(Connection& c, int status) {
    std::lock_guard lock(c.m);
    if (c.phase == Phase::Dialling) {
        if (status == 0) c.connect();
        else c.fail(c.command_error != 0 ? c.command_error : ERROR_FROM_DEVICE);
    } else if (c.phase == Phase::Connected) {
        c.phase = Phase::Dropped;
        c.state = RASCS_Disconnected;
        c.error = ERROR_PORT_DISCONNECTED;
        c.post(RASCS_Disconnected, ERROR_PORT_DISCONNECTED);
    }
}

// The thread of one connection: reads the command's reports, watches its end, and on hang-up
// ends it, runs the hang-up command and releases the handle.
void run(std::shared_ptr<Registry> reg, std::shared_ptr<Connection> c, Child child, Fd out,
         std::unique_ptr<Environment> env) {
    std::string pending;
    bool closing = false;
    while (!closing) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, pid_i = -1;
        if (out) {
            out_i = n;
            fds[n++] = {out.get(), POLLIN, 0};
        }
        if (child.alive() && child.pidfd) {
            pid_i = n;
            fds[n++] = {child.pidfd.get(), POLLIN, 0};
        }
        const int wake_i = n;
        fds[n++] = {c->wake.get(), POLLIN, 0};
        const int timeout = child.alive() && !child.pidfd ? 100 : -1;
        if (::poll(fds, static_cast<nfds_t>(n), timeout) < 0 && errno != EINTR) break;

        if (out_i >= 0 && (fds[out_i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buf[1024];
            const ssize_t got = ::read(out.get(), buf, sizeof buf);
            if (got > 0) {
                pending.append(buf, static_cast<std::size_t>(got));
                std::size_t nl;
                while ((nl = pending.find('\n')) != std::string::npos) {
                    handle_line(*c, std::string_view(pending).substr(0, nl));
                    pending.erase(0, nl + 1);
                }
                if (pending.size() > kMaxLine) pending.clear();
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                if (!pending.empty()) handle_line(*c, pending);
                pending.clear();
                out.reset();
            }
            continue;  // take all the output before the command's end
        }
        if ((pid_i >= 0 && (fds[pid_i].revents & POLLIN) != 0) || (child.alive() && !child.pidfd)) {
            int status = 0;
            if (try_reap(child, status)) {
                // The rest of what it wrote, then its end.
                if (out) {
                    char buf[1024];
                    ssize_t got;
                    while ((got = ::read(out.get(), buf, sizeof buf)) > 0) pending.append(buf, static_cast<std::size_t>(got));
                    std::size_t nl;
                    while ((nl = pending.find('\n')) != std::string::npos) {
                        handle_line(*c, std::string_view(pending).substr(0, nl));
                        pending.erase(0, nl + 1);
                    }
                    if (!pending.empty() && pending.size() <= kMaxLine) handle_line(*c, pending);
                    pending.clear();
                    out.reset();
                }
                command_ended(*c, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            }
        }
        if ((fds[wake_i].revents & POLLIN) != 0) {
            std::lock_guard lock(c->m);
            closing = c->phase == Phase::Closing;
        }
    }

    out.reset();
    end_group(child);
    if (!c->hang_up_command.empty()) {
        Child h = spawn(c->hang_up_command, env->get(), -1);
        int status = 0;
        if (h.alive() && !wait_child(h, kHangUpCommandLimit, status)) end_group(h);
    }
    env.reset();
    std::lock_guard lock(reg->m);
    reg->connections.erase(c->handle);
}

}  // namespace

DialRequest::~DialRequest() { wipe(password); }

DWORD dial(DialRequest& r, bool synchronous, HRASCONN& handle) {
    handle = 0;
    auto c = std::make_shared<Connection>();
    c->entry_name = r.entry_name;
    c->device_type = r.device_type.empty() ? "modem" : r.device_type;
    c->device_name = r.device_name;
    c->hang_up_command = r.hang_up_command;
    c->notifier = r.notifier;
    c->message = r.message;
    c->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    int pipe_fds[2];
    if (!c->wake || ::pipe2(pipe_fds, O_CLOEXEC) != 0) return ERROR_CANNOT_START_COMMAND;
    Fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);

    auto env = std::make_unique<Environment>(r);
    Child child = spawn(r.dial_command, env->get(), write_end.get());
    write_end.reset();
    if (!child.alive()) return ERROR_CANNOT_START_COMMAND;

    const auto& reg = registry();
    {
        std::lock_guard lock(reg->m);
        while (reg->next == 0 || reg->connections.count(reg->next) != 0) ++reg->next;
        c->handle = reg->next++;
        reg->connections.emplace(c->handle, c);
    }
    handle = c->handle;
    std::thread(run, reg, c, std::move(child), std::move(read_end), std::move(env)).detach();

    if (!synchronous) return 0;
    std::unique_lock lock(c->m);
    c->decided.wait(lock, [&] { return c->phase != Phase::Dialling; });
    if (c->phase == Phase::Connected) return 0;
    if (c->phase == Phase::Closing) return 631;
    return c->error;
}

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
        r->bLana = p.error == 0 ? p.lana : 0xFF;
    }
    return 0;
}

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

}  // namespace rasapi32
