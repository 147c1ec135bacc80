#include "tests/support/installed_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
