// quillamo.exe installed as the end-to-end tests start it: in a fresh prefix, the program file in
// C:\REVIDIZ\, the program's log and dialog log beside the drive, and the environment that points a
// run at them; or beside a central's FTP tree.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_prefix.h"

namespace testing_support {

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// A value as the settings file holds it: three decimal digits per character.
std::string EncodedSetting(std::string_view value);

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

// The folders of an FTP office run: a fresh folder of the running test (named tag-pid-test) holding
// the office's prefix, whose C:\REVIDIZ\ has its tablas, trafico and upgrade folders and the
// program file, and the central's FTP tree (Tablas, Trafico, Upgrade).
struct OfficeFolders {
    OfficeFolders(const std::string& tag, const std::filesystem::path& exe);
    std::filesystem::path base, prefix, office, central;
};

}  // namespace testing_support
