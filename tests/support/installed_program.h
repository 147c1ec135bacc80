// quillamo.exe installed in a fresh prefix, as the end-to-end tests start it: the program file in
// C:\REVIDIZ\, the program's log and dialog log beside the drive, and the environment that points a
// run at them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_prefix.h"

namespace testing_support {

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

class InstalledProgram {
public:
    // Copies the program file `exe` into the prefix's C:\REVIDIZ\.
    explicit InstalledProgram(std::filesystem::path exe);

    // Copies the program file into `dir` as well (made when missing).
    void Install(const std::filesystem::path& dir) const;
    // The environment of a run in the prefix at `prefix_dir`, logging to `log` and `dialogs`.
    std::vector<std::string> Env(const std::filesystem::path& prefix_dir) const;
    std::vector<std::string> Env() const { return Env(prefix.root()); }
    // Starts the copy in C:\REVIDIZ\, or the one in `dir`, there.
    bool Start(ProgramRun& run, const std::vector<std::string>& args = {}) const;
    bool StartIn(ProgramRun& run, const std::filesystem::path& dir, const std::vector<std::string>& args = {}) const;
    std::string Log() const { return ReadFile(log); }

    TempPrefix prefix;
    std::filesystem::path log, dialogs;

private:
    std::filesystem::path exe_;
};

}  // namespace testing_support
