// quillamo.exe installed as the end-to-end tests start it: in a fresh prefix, the program file in
// C:\REVIDIZ\, the program's log and dialog log beside the drive, and the environment that points a
// run at them; or beside a central's FTP tree.
#pragma once

#include <gtest/gtest.h>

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

// The lines of the run's log file (QUILLAMO_LOG) without their time stamps and process ids: every
// line, or only the session log's (not the run's own lines marked "[run] ", "[box] ", "[archiver] ",
// "[settings] ", "[refused] ", "[port] ", "[signal] ", "[exit] ").
std::vector<std::string> LogFileLines(const std::filesystem::path& log);
std::vector<std::string> SessionLogLines(const std::filesystem::path& log);
// The session log's lines as one text, each followed by a line feed.
std::string SessionLogText(const std::filesystem::path& log);

// An upgrade archive for all offices, dated 01/01/2020, in `office`'s "upgrade" folder: the end of
// session applies it and logs kUpgradeLine, a line that only the end of session writes.
void PlaceUpgrade(const std::filesystem::path& office);
inline constexpr std::string_view kUpgradeLine = "Actualizaci\xC3\xB3n de archivos: 01/01/2020";

// A stop as a service manager sends it: SIGTERM, then at most 15 s for the end. The exit status, or
// -1 when the program still ran (it is then killed).
int StopWithin15s(ProgramRun& run);
// The end of session's lines close the log file's session lines: kUpgradeLine is there once, and
// only more lines of the end of session ("Actualización ...") follow it.
::testing::AssertionResult SessionEndsWithItsEnd(const std::filesystem::path& log);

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
    // The session log's lines of the log file, each followed by a line feed.
    std::string Log() const { return SessionLogText(log); }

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
