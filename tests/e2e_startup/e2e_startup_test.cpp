// quillamo.exe in a fresh prefix: settings written, work directories made, the traffic file moved
// aside, the main window's caption logged; a second instance and a copy outside C:\REVIDIZ refuse.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <algorithm>

#include "../ftp/ftp_fixture.h"
#include "client/shared/keyed_files.h"
#include "platform/profile.h"
#include "tests/support/installed_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::LogFileLines;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::WaitFor;

namespace {

class StartupE2E : public ::testing::Test, protected testing_support::InstalledProgram {
protected:
    StartupE2E() : InstalledProgram(QUILLAMO_EXE) {}

    // Whether a running instance holds the single-instance lock, seen in the kernel's lock table
    // without taking the lock (taking it, even for a moment, could make that instance refuse). The
    // main window's caption is logged before the lock is taken, so it is no sign of it.
    bool InstanceLockHeld() const {
        struct stat st {};
        if (::stat((prefix.root() / "mutex" / "MutexQuillamo.lock").c_str(), &st) != 0) return false;
        char id[64];
        std::snprintf(id, sizeof id, " %02x:%02x:%llu ", ::major(st.st_dev), ::minor(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find("FLOCK") != std::string::npos && line.find(id) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST_F(StartupE2E, AFreshPrefixIsSetUpAndTheWindowShown) {
    prefix.write("trafico/trafico.trf", "traffic data");
    ProgramRun run;
    ASSERT_TRUE(Start(run));
    ASSERT_TRUE(WaitFor([&] { return prefix.exists("quillamo.ini") && fs::exists(log); }, 20s));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(prefix.work() / "quillamo.ini").find("Phonebook=") != std::string::npos; }, 10s));
    EXPECT_TRUE(run.Running());

    const char* keys[][3] = {{"Modem", "Phone", "049050051"},        {"Modem", "Baud", "057054048048"},
                             {"Modem", "Port", "049"},               {"Modem", "Cabin", "048"},
                             {"Modem", "Initialization", ""},        {"Identification", "Pass", ""},
                             {"Identification", "Id", "049"},
                             {"Identification", "Price", "076"},     {"Connection", "Retries", "048"},
                             {"Connection", "Periods", "048"},       {"Connection", "Success", "078"},
                             {"Connection", "Connection", "078"},    {"Connection", "Ok", "078"},
                             {"FTP", "DiaUp", "078"},                {"FTP", "RasDialer", ""},
                             {"FTP", "Phonebook", ""}};
    for (const auto& k : keys)
        EXPECT_EQ(platform::get_private_profile_string(k[0], k[1], "<missing>", 2048, "C:\\REVIDIZ\\quillamo.ini"), k[2])
            << k[1];
    // The default office password is the one 5-character value, stored as its codes.
    EXPECT_EQ(platform::get_private_profile_string("Identification", "password", "", 2048, "C:\\REVIDIZ\\quillamo.ini")
                  .size(),
              15u);
    std::string ini = ReadFile(prefix.work() / "quillamo.ini");
    EXPECT_NE(ini.find("[Modem]\r\nPhone=049050051\r\n"), std::string::npos);

    for (const char* d : {"tablas", "vigente", "trafico", "correo/entrante", "correo/saliente", "upgrade"})
        EXPECT_TRUE(fs::is_directory(prefix.work() / d)) << d;
    EXPECT_FALSE(prefix.exists("trafico/trafico.trf"));
    EXPECT_EQ(prefix.read("trafico/trafico.bak"), "traffic data");
    std::string lines = Log();
    EXPECT_EQ(lines.substr(0, lines.find('\n')), "Quillamo   Ver: 08.07.22 Version no validada");

    // A second instance refuses and ends by itself.
    ASSERT_TRUE(WaitFor([&] { return InstanceLockHeld(); }, 20s));
    ProgramRun second;
    ASSERT_TRUE(Start(second));
    int status = -1;
    EXPECT_TRUE(second.Wait(30s, &status));
    EXPECT_EQ(status, 2);  // a refused start
    EXPECT_EQ(ReadFile(dialogs),
              "El programa Quillamo ya esta corriendo. Esta instancia se cerrara.\n"
              "The program Quillamo already is running. This instance was closed\n");
    EXPECT_TRUE(run.Running());
}

TEST_F(StartupE2E, ACopyOutsideTheWorkingDirectoryRefuses) {
    fs::path other = prefix.root() / "drive_c" / "OTRO";
    Install(other);
    ProgramRun run;
    ASSERT_TRUE(StartIn(run, other));
    int status = -1;
    ASSERT_TRUE(run.Wait(30s, &status));
    EXPECT_EQ(status, 2);  // a refused start
    EXPECT_EQ(ReadFile(dialogs), "El directorio de trabajo debe ser C:\\REVIDIZ \n");
}

// With a screen and nobody at it (no dialog log), a refused start waits at its box; a stop signal
// answers the box as closing it would and the run ends as a refused start, with the box's text in
// the log file.
TEST_F(StartupE2E, AStopSignalAnswersTheStartUpBox) {
    const fs::path other = prefix.root() / "drive_c" / "OTRO";
    Install(other);
    struct Case {
        const char* name;
        fs::path folder;
        std::string box;
    } cases[] = {
        {"another folder", other, "[box] El directorio de trabajo debe ser C:\\REVIDIZ "},
        {"another instance", prefix.work(), "[box] El programa Quillamo ya esta corriendo."},
    };
    ProgramRun first;  // the running instance, for the second case
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder == prefix.work()) {
            ASSERT_TRUE(Start(first));
            ASSERT_TRUE(WaitFor([&] { return InstanceLockHeld(); }, 20s));
        }
        const fs::path box_log = prefix.root() / "box-log.txt";
        std::error_code ec;
        fs::remove(box_log, ec);
        ProgramRun run;
        ASSERT_TRUE(run.Start(c.folder / "quillamo.exe", {}, c.folder,
                              {"QUILLAMO_PREFIX=" + prefix.root().string(), "QUILLAMO_LOG=" + box_log.string(),
                               "QUILLAMO_DIALOG_LOG="}));
        const auto box_open = [&] {
            for (const auto& l : testing_support::LogFileLines(box_log))
                if (l.starts_with(c.box)) return true;
            return false;
        };
        ASSERT_TRUE(WaitFor(box_open, 20s)) << ReadFile(box_log);
        EXPECT_EQ(testing_support::StopWithin15s(run), 2) << ReadFile(box_log);
        const auto lines = testing_support::LogFileLines(box_log);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.front().starts_with("[run] Quillamo Ver: 08.07.22, program ")) << lines.front();
        EXPECT_EQ(lines.back(), "[exit] status 2: the start was refused");
    }
    EXPECT_TRUE(first.Running());
    EXPECT_FALSE(fs::exists(dialogs)) << ReadFile(dialogs);
}

// A refused start runs no session, also while its box waits for somebody at the screen (no dialog
// log) longer than the FTP session's first tick: the central sees the running instance's login
// alone, the refused start's log holds no session line, and a stop signal ends it with status 2. Its
// standard error says why it was refused.
TEST_F(StartupE2E, ARefusedStartRunsNoSessionWhileItsBoxWaits) {
    const fs::path central = prefix.root() / "central";
    for (const char* d : {"Tablas", "Trafico", "Upgrade"}) fs::create_directories(central / d);
    // A slow central keeps the running instance's session going meanwhile.
    ftptest::FtpServer server(central, {"central:secreto:elradfmwMT"}, {"--reply-delay", "2"});
    const fs::path other = prefix.root() / "drive_c" / "OTRO";
    Install(other);
    for (const fs::path& office : {prefix.work(), other}) {
        const std::string ini = "[Identification]\r\nId=" + testing_support::EncodedSetting("42") +
                                "\r\n[Connection]\r\nConnection=" + testing_support::EncodedSetting("S") + "\r\n";
        ftptest::write_file(office / "quillamo.ini", ini);
        fs::permissions(office / "quillamo.ini", fs::perms::owner_read | fs::perms::owner_write);
        const std::string values[] = {server.host(), "central", "secreto", "/Tablas", "/Trafico", "/Upgrade", "Central"};
        for (int k = 0; k < 7; ++k) keyed::grabar_ftp(office / "FTP.TCP", k, values[k]);
    }
    const auto logins = [&] {
        const std::string text = server.log();
        std::size_t n = 0;
        for (auto at = text.find("USER 'central' logged in"); at != std::string::npos;
             at = text.find("USER 'central' logged in", at + 1))
            ++n;
        return n;
    };
    struct Case {
        const char* name;
        fs::path folder;
        std::string box, said;
        std::size_t logins;
    } cases[] = {
        {"outside C:\\REVIDIZ", other, "[box] El directorio de trabajo debe ser C:\\REVIDIZ ",
         "quillamo: the program's folder C:\\OTRO\\ is not C:\\REVIDIZ\\", 0},
        {"another instance", prefix.work(), "[box] El programa Quillamo ya esta corriendo.",
         "quillamo: the program already runs in the prefix " + prefix.root().string() +
             " (another process holds its single-instance lock); this start was refused",
         1},
    };
    ProgramRun first;  // the running instance, for the second case
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder == prefix.work()) {
            ASSERT_TRUE(Start(first));
            ASSERT_TRUE(WaitFor([&] { return InstanceLockHeld(); }, 20s));
        }
        const fs::path box_log = prefix.root() / "box-log.txt";
        const fs::path errors = prefix.root() / "box-stderr.txt";
        std::error_code ec;
        fs::remove(box_log, ec);
        ProgramRun run;
        run.ErrorsTo(errors);
        ASSERT_TRUE(run.Start(c.folder / "quillamo.exe", {}, c.folder,
                              {"QUILLAMO_PREFIX=" + prefix.root().string(), "QUILLAMO_LOG=" + box_log.string(),
                               "QUILLAMO_DIALOG_LOG="}));
        const auto box_open = [&] {
            for (const auto& l : LogFileLines(box_log))
                if (l.starts_with(c.box)) return true;
            return false;
        };
        ASSERT_TRUE(WaitFor(box_open, 20s)) << ReadFile(box_log);
        if (c.logins > 0) {
            ASSERT_TRUE(WaitFor([&] { return logins() > 0; }, 30s)) << server.log();
        }
        std::this_thread::sleep_for(7s);  // past the first tick of an FTP session (5 s)
        EXPECT_EQ(logins(), c.logins) << server.log();
        EXPECT_EQ(testing_support::StopWithin15s(run), 2) << ReadFile(box_log);
        EXPECT_EQ(testing_support::SessionLogLines(box_log),
                  std::vector<std::string>{"Quillamo   Ver: 08.07.22 Version no validada"})
            << ReadFile(box_log);
        EXPECT_EQ(LogFileLines(box_log).back(), "[exit] status 2: the start was refused");
        const std::string said = ReadFile(errors);
        EXPECT_TRUE(said.starts_with(c.said)) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    EXPECT_EQ(logins(), 1u) << server.log();
}

// Without a display (and without the offscreen platform) the start is refused with status 2 and a
// reason in the log file, instead of Qt's abort.
TEST_F(StartupE2E, NoDisplayIsARefusedStart) {
    ProgramRun run;
    ASSERT_TRUE(run.Start(prefix.work() / "quillamo.exe", {}, prefix.work(),
                          {"QUILLAMO_PREFIX=" + prefix.root().string(), "QUILLAMO_LOG=" + log.string(),
                           "QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="}));
    int status = -1;
    ASSERT_TRUE(run.Wait(30s, &status));
    EXPECT_EQ(status, 2);
    const auto lines = testing_support::LogFileLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("[exit] status 2: the start was refused: no display")) << lines.back();
    EXPECT_FALSE(prefix.exists("quillamo.ini"));
}
