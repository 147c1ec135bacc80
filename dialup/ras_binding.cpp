/*
 * Loads the dial-up library at run time and hands out its function pointers through one
 * process-wide unit created on first use. The unit binds each entry point by name with dlsym,
 * records the library's file and registers the dial-event message. It also collects per-connection
 * command output through a callback. Dialers register a release function; when the unit is
 * destroyed at program end, their connections are dropped newest first, before the library is
 * released. The functions after it, other than LoadLibraryByName, forward to that unit.
 */
#include "dialup/ras_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/text.h"

namespace dialup {
namespace fs = std::filesystem;

namespace {

// The directory of the running executable, read from /proc/self/exe; empty when the link cannot be
// read.
fs::path program_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// The root is the prefix variable when it is set and non-empty, else a directory under HOME, or
// under "/" without HOME.
fs::path system_dir() {
    const char* prefix = std::getenv("QUILLAMO_PREFIX");
    const char* home = std::getenv("HOME");
    fs::path dir = prefix != nullptr && *prefix != '\0' ? fs::path(prefix) : fs::path(home != nullptr ? home : "/") / ".quillamo";
    dir /= "drive_c";
    // Descends drive_c, windows and system32, matching each name without regard to case, so an
    // entry "Windows" is taken for "windows". With no match, the lower-case name is kept whether
    // or not it exists.
    for (const char* part : {"windows", "system32"}) {
        fs::path next = dir / part;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (platform::ascii_lower(it->path().filename().string()) == part) next = it->path();
        dir = next;
    }
    return dir;
}

// A file of `dir` named `name` without regard to case.
fs::path find_in(const fs::path& dir, std::string_view name) {
    std::error_code ec;
    if (dir.empty()) return {};
    // Only regular files match, and a listing error ends the search with an empty path.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (platform::ascii_lower(it->path().filename().string()) == platform::ascii_lower(name) &&
            it->is_regular_file(ec))
            return it->path();
    return {};
}

// Output lines of the service's commands, by connection, until a dialer takes them.
struct CommandOutput {
    // At most 200 lines are kept per connection; the 201st pushes out the oldest.
    static constexpr std::size_t kKept = 200;
    std::mutex m;
    std::map<rasapi::HRASCONN, std::deque<std::string>> lines;

    // The library calls this through the pointer given at Load. A null line is kept as an empty
    // one.
    static void Sink(void* context, rasapi::HRASCONN connection, const char* line) {
        auto* self = static_cast<CommandOutput*>(context);
        std::lock_guard lock(self->m);
        auto& q = self->lines[connection];
        q.emplace_back(line != nullptr ? line : "");
        if (q.size() > kKept) q.pop_front();
    }
    // Hands over and erases the connection's lines, so each line is returned once. An unknown
    // connection gives an empty vector.
    std::vector<std::string> Take(rasapi::HRASCONN connection) {
        std::lock_guard lock(m);
        auto it = lines.find(connection);
        if (it == lines.end()) return {};
        std::vector<std::string> out(it->second.begin(), it->second.end());
        lines.erase(it);
        return out;
    }
};

// The unit: started at first use, ended when the program ends.
class RasUnit {
    using Dialer = std::pair<const void*, std::function<void()>>;

public:
    RasUnit() {
        Load("rasapi32.dll");
        InitializeMessage([](const char* name) { return rasapi::RegisterWindowMessageA(name); });
        active_ = true;
    }
    // active_ drops first, so RasUnitActive is false while the releases run. The list is copied
    // under the lock and the releases are called outside it, newest first, so a release that calls
    // UnregisterDialer does not lock m_ again.
    ~RasUnit() {
        // Unit end: connections still up are dropped; the dialers belong to their owners.
        active_ = false;
        std::vector<Dialer> left;
        {
            std::lock_guard lock(m_);
            left = dialers_;
        }
        for (auto it = left.rbegin(); it != left.rend(); ++it) it->second();
        Unload();
    }

    // Any loaded library is released first. An empty name or a failed load leaves every pointer
    // null and RasApiAvailable false.
    void Load(std::string_view name) {
        Unload();
        if (name.empty()) return;
        api_.library = LoadLibraryByName(name);
        if (api_.library == nullptr) return;
        // A symbol that dlsym cannot find leaves its slot null.
        auto bind = [this](auto& slot, const char* symbol) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(api_.library, symbol));
        };
        bind(api_.RasEnumEntriesA, "RasEnumEntriesA");
        bind(api_.RasCreatePhonebookEntryA, "RasCreatePhonebookEntryA");
        bind(api_.RasDialA, "RasDialA");
        bind(api_.RasEnumConnectionsA, "RasEnumConnectionsA");
        bind(api_.RasGetConnectStatusA, "RasGetConnectStatusA");
        bind(api_.RasGetErrorStringA, "RasGetErrorStringA");
        bind(api_.RasHangUpA, "RasHangUpA");
        bind(api_.RasGetProjectionInfoA, "RasGetProjectionInfoA");
        bind(api_.RasEditPhonebookEntryA, "RasEditPhonebookEntryA");
        bind(api_.RasSetEntryDialParamsA, "RasSetEntryDialParamsA");
        bind(api_.RasGetEntryDialParamsA, "RasGetEntryDialParamsA");
        bind(api_.RasSetCommandOutputA, "RasSetCommandOutputA");
        if (api_.RasSetCommandOutputA != nullptr) api_.RasSetCommandOutputA(&CommandOutput::Sink, &output_);
        Dl_info info{};
        // The library's file is taken from the address of RasDialA, so it stays empty when that
        // entry point is missing.
        if (api_.RasDialA != nullptr && ::dladdr(reinterpret_cast<void*>(api_.RasDialA), &info) != 0 &&
            info.dli_fname != nullptr)
            file_ = info.dli_fname;
    }
    void Unload() {
        // The library stays mapped (RTLD_NODELETE): its threads may still be ending a connection.
        if (api_.RasSetCommandOutputA != nullptr) api_.RasSetCommandOutputA(nullptr, nullptr);
        if (api_.library != nullptr) ::dlclose(api_.library);
        api_ = {};
        file_.clear();
    }
    void InitializeMessage(const std::function<std::uint32_t(const char*)>& register_message) {
        message_ = register_message("RASDIALEVENT");
        // A zero from registration falls back to WM_RASDIALEVENT.
        if (message_ == 0) message_ = rasapi::WM_RASDIALEVENT;
    }

    const RasApi& api() const { return api_; }
    const std::string& file() const { return file_; }
    std::uint32_t message() const { return message_; }
    bool active() const { return active_; }
    CommandOutput& output() { return output_; }
    void add(const void* d, std::function<void()> release) {
        std::lock_guard lock(m_);
        dialers_.emplace_back(d, std::move(release));
    }
    void remove(const void* d) {
        std::lock_guard lock(m_);
        std::erase_if(dialers_, [d](const Dialer& e) { return e.first == d; });
    }

private:
    CommandOutput output_;
    RasApi api_;
    std::string file_;
    std::uint32_t message_ = 0;
    bool active_ = false;
    std::mutex m_;
    std::vector<Dialer> dialers_;
};

// A function-local static: it is built on the first call from any of the functions below and
// destroyed at program exit, which runs the destructor above.
RasUnit& unit() {
    static RasUnit u;
    return u;
}

}  // namespace

void* LoadLibraryByName(std::string_view name) {
    const int flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
    // The search order is the program's directory, then the system directory, then the bare name
    // left to dlopen's own search.
    for (const fs::path& dir : {program_dir(), system_dir()}) {
        const fs::path file = find_in(dir, name);
        if (file.empty()) continue;
        if (void* h = ::dlopen(file.c_str(), flags)) return h;
    }
    return ::dlopen(std::string(name).c_str(), flags);
}

const RasApi& Api() { return unit().api(); }
// True once the library is loaded, even if some entry points did not bind.
bool RasApiAvailable() { return unit().api().library != nullptr; }
std::string RasApiFile() { return unit().file(); }
std::uint32_t RasDialEventMessage() { return unit().message(); }
bool RasUnitActive() { return unit().active(); }
std::vector<std::string> TakeCommandOutput(rasapi::HRASCONN connection) { return unit().output().Take(connection); }
void RegisterDialer(const void* dialer, std::function<void()> release_connection) {
    unit().add(dialer, std::move(release_connection));
}
void UnregisterDialer(const void* dialer) { unit().remove(dialer); }
void ReloadRasApi(std::string_view library_name) { unit().Load(library_name); }
void InitializeRasDialMessage(const std::function<std::uint32_t(const char*)>& register_message) {
    unit().InitializeMessage(register_message);
}

}  // namespace dialup
