// Runs the real program (or any command) as a child process for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

class ProgramRun {
public:
    ProgramRun() = default;
    ~ProgramRun();  // kills a child still running
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Starts `exe` with `args` in `cwd`, with the environment plus `env` ("NAME=value"), output
    // discarded. QT_QPA_PLATFORM=offscreen unless `env` sets it.
    bool Start(const std::filesystem::path& exe, const std::vector<std::string>& args, const std::filesystem::path& cwd,
               const std::vector<std::string>& env);
    // For the next Start: its standard error goes to `file` (made anew) instead of being discarded;
    // it runs as the user `uid` with group `gid` and no other groups (through setpriv: the suite runs
    // as root).
    void ErrorsTo(std::filesystem::path file) { errors_ = std::move(file); }
    void AsUser(uid_t uid, gid_t gid) {
        uid_ = uid;
        gid_ = gid;
    }
    // Waits for the end; false when it is still running after `timeout`. `status` is the exit code,
    // or 128 + the signal.
    bool Wait(std::chrono::milliseconds timeout, int* status = nullptr);
    void Kill();
    bool Running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::filesystem::path errors_;
    uid_t uid_ = static_cast<uid_t>(-1);
    gid_t gid_ = static_cast<gid_t>(-1);
};

// Whether a process of the process group still runs (zombies do not count), as /proc tells it.
bool GroupRuns(pid_t group);

// Polls `condition` every 20 ms until it holds or `timeout` passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace testing_support
