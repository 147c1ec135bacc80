#include "tests/support/installed_program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace testing_support {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string EncodedSetting(std::string_view value) {
    std::string out;
    char digits[4];
    for (unsigned char c : value) {
        std::snprintf(digits, sizeof digits, "%03u", c);
        out += digits;
    }
    return out;
}

std::vector<std::string> LogFileLines(const fs::path& log) {
    std::vector<std::string> lines;
    std::ifstream in(log, std::ios::binary);
    // "yyyy-mm-dd hh:mm:ss [pid] " in front of each line.
    constexpr std::size_t kStamp = 20;
    for (std::string l; std::getline(in, l);) {
        if (l.size() >= kStamp && l[4] == '-' && l[10] == ' ') {
            l.erase(0, kStamp);
            if (const auto end = l.find("] "); l.starts_with('[') && end != std::string::npos &&
                                               l.find_first_not_of("0123456789", 1) == end)
                l.erase(0, end + 2);
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

std::vector<std::string> SessionLogLines(const fs::path& log) {
    std::vector<std::string> lines;
    for (auto& l : LogFileLines(log)) {
        bool own = false;
        for (const char* mark : {"[run] ", "[box] ", "[archiver] ", "[settings] ", "[refused] ", "[keyed] ", "[port] ", "[signal] ", "[exit] "}) own = own || l.starts_with(mark);
        if (!own) lines.push_back(std::move(l));
    }
    return lines;
}

std::string SessionLogText(const fs::path& log) {
    std::string text;
    for (const auto& l : SessionLogLines(log)) text += l + "\n";
    return text;
}

void PlaceUpgrade(const fs::path& office) {
    fs::create_directories(office / "upgrade");
    const fs::path zip = office / "upgrade" / "01012020.UPG";
    const std::string cmd = "cd '" + office.string() + "/upgrade' && printf nota > nota-upgrade.txt && zip -qm '" +
                            zip.string() + "' nota-upgrade.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

int StopWithin15s(ProgramRun& run) {
    if (run.pid() <= 0 || ::kill(run.pid(), SIGTERM) != 0) return -1;
    int status = -1;
    if (!run.Wait(std::chrono::seconds(15), &status)) {
        run.Kill();
        return -1;
    }
    return status;
}

::testing::AssertionResult SessionEndsWithItsEnd(const fs::path& log) {
    const auto lines = SessionLogLines(log);
    const auto end = std::find(lines.begin(), lines.end(), std::string(kUpgradeLine));
    const bool only_the_end = end != lines.end() && std::all_of(end + 1, lines.end(), [](const std::string& l) {
        return l.starts_with("Actualizaci\xC3\xB3n ");
    });
    if (only_the_end) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "the log file:\n";
    for (const auto& l : LogFileLines(log)) failure << l << "\n";
    return failure;
}

InstalledProgram::InstalledProgram(fs::path exe)
    : log(prefix.root() / "log.txt"), dialogs(prefix.root() / "dialogs.txt"), exe_(std::move(exe)) {
    Install(prefix.work());
}

void InstalledProgram::Install(const fs::path& dir) const {
    fs::create_directories(dir);
    fs::copy_file(exe_, dir / "quillamo.exe", fs::copy_options::overwrite_existing);
}

std::vector<std::string> InstalledProgram::Env(const fs::path& prefix_dir) const {
    return {"QUILLAMO_PREFIX=" + prefix_dir.string(), "QUILLAMO_LOG=" + log.string(),
            "QUILLAMO_DIALOG_LOG=" + dialogs.string()};
}

bool InstalledProgram::Start(ProgramRun& run, const std::vector<std::string>& args) const {
    return StartIn(run, prefix.work(), args);
}

bool InstalledProgram::StartIn(ProgramRun& run, const fs::path& dir, const std::vector<std::string>& args) const {
    return run.Start(dir / "quillamo.exe", args, dir, Env());
}

OfficeFolders::OfficeFolders(const std::string& tag, const fs::path& exe)
    : base(fs::temp_directory_path() / (tag + "-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name())),
      prefix(base / "prefix"),
      office(prefix / "drive_c" / "REVIDIZ"),
      central(base / "central") {
    fs::remove_all(base);
    for (const char* d : {"tablas", "trafico", "upgrade"}) fs::create_directories(office / d);
    for (const char* d : {"Tablas", "Trafico", "Upgrade"}) fs::create_directories(central / d);
    fs::copy_file(exe, office / "quillamo.exe");
}

}  // namespace testing_support
