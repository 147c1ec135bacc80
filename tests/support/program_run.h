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
    // Waits for the end; false when it is still running after `timeout`. `status` is the exit code,
    // or 128 + the signal.
    bool Wait(std::chrono::milliseconds timeout, int* status = nullptr);
    void Kill();
    bool Running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Whether a process of the process group still runs (zombies do not count), as /proc tells it.
bool GroupRuns(pid_t group);

// Polls `condition` every 20 ms until it holds or `timeout` passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace testing_support
