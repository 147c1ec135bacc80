// quillamo.exe as an office installation lives: a service manager stops it with a signal in the
// middle of a session.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/profile.h"
#include "tests/support/installed_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::WaitFor;

namespace {

// A modem on COM1 that takes every command and never answers: the session stays in its dialling
// phase until something ends it.
class SilentModem {
public:
    explicit SilentModem(const fs::path& link) {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        fs::create_directories(link.parent_path());
        fs::create_symlink(::ptsname(master_), link);
        thread_ = std::thread([this] { Run(); });
    }
    ~SilentModem() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    std::string Heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    void Run() {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
                char buf[256];
                ssize_t n = ::read(master_, buf, sizeof buf);
                std::lock_guard lock(mutex_);
                if (n > 0) heard_.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    int master_ = -1, slave_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string heard_;
};

class InstallE2E : public ::testing::Test, protected testing_support::InstalledProgram {
protected:
    InstallE2E() : InstalledProgram(QUILLAMO_EXE) {}
    std::string Ini(const char* section, const char* key) const {
        return platform::get_private_profile_string(section, key, "<missing>", 2048,
                                                    "C:\\REVIDIZ\\quillamo.ini");
    }
};

// Signals the program, never anything else: a run that has already been reaped has no pid.
::testing::AssertionResult Signal(ProgramRun& run, int sig) {
    if (run.pid() <= 0) return ::testing::AssertionFailure() << "the program is no longer running";
    if (::kill(run.pid(), sig) != 0) return ::testing::AssertionFailure() << "kill failed";
    return ::testing::AssertionSuccess();
}

}  // namespace

// Each stop signal ends a modem session in order: the end of session writes the retry data and
// the outcome, and the process ends by itself with status 3 (stopped before its session ended). A
// second signal during that end ends the process at once. The exit lock, which keeps the window
// from being closed, does not hold a stop signal back.
TEST_F(InstallE2E, AStopSignalEndsTheSessionInOrderAndASecondEndsItAtOnce) {
    struct Case {
        int first;
        int second;  // 0: none
        bool exit_lock = false;
    };
    for (Case c : {Case{SIGTERM, 0}, Case{SIGINT, 0}, Case{SIGHUP, 0}, Case{SIGTERM, SIGTERM}, Case{SIGTERM, 0, true}}) {
        SCOPED_TRACE(::testing::Message() << "signals " << c.first << ", " << c.second << (c.exit_lock ? ", exit lock on" : ""));
        std::error_code ec;
        fs::remove(prefix.root() / "dosdevices" / "com1", ec);
        fs::remove(log, ec);
        SilentModem modem(prefix.root() / "dosdevices" / "com1");
        prefix.write("quillamo.ini", std::string("[Connection]\r\nRetries=053\r\nPeriods=049050\r\nOk=") +
                                         (c.exit_lock ? "083" : "078") + "\r\n");
        ProgramRun run;
        ASSERT_TRUE(Start(run));
        ASSERT_TRUE(WaitFor([&] { return modem.Heard().find("ATDT 123\r") != std::string::npos; }, 60s))
            << ReadFile(log);
        // The settings were taken: the save at start wrote the lock back as it found it.
        EXPECT_EQ(Ini("Connection", "Ok"), c.exit_lock ? "083" : "078");
        // The settings written at start go; what is there after the signal is the end of session's.
        fs::remove(prefix.work() / "quillamo.ini");
        ASSERT_TRUE(Signal(run, c.first));
        if (c.second) {
            // The end of session writes its keys one by one, the outcome last, then pauses.
            ASSERT_TRUE(WaitFor([&] { return Ini("Connection", "Success") != "<missing>"; }, 30s));
            ASSERT_TRUE(Signal(run, c.second));
        }
        int status = -1;
        ASSERT_TRUE(run.Wait(30s, &status)) << "still running after the signal";
        EXPECT_EQ(status, c.second ? 128 + c.second : 3);
        EXPECT_EQ(Ini("Connection", "Retries"), "053");
        EXPECT_EQ(Ini("Connection", "Periods"), "049050");
        EXPECT_EQ(Ini("Connection", "Success"), "078");
        EXPECT_EQ(Ini("Modem", "Phone"), "<missing>");  // written at start only
        EXPECT_FALSE(fs::exists(dialogs)) << ReadFile(dialogs);
        EXPECT_EQ(Log().find("ERROR"), std::string::npos) << Log();
    }
}

// The program installed in a prefix that is reached through a symbolic link (the prefix itself, the
// home folder of the default prefix, or drive C:) runs in C:\REVIDIZ\ as in a plain prefix.
TEST_F(InstallE2E, APrefixBehindASymbolicLinkRuns) {
    const fs::path outside = prefix.root().parent_path() / (prefix.root().filename().string() + "-links");
    fs::create_directories(outside);
    // The real prefix holds drive_c; each case reaches it through another link.
    const fs::path real_drive_c = outside / "discos" / "c";
    fs::create_directories(real_drive_c.parent_path());
    fs::rename(prefix.root() / "drive_c", real_drive_c);
    fs::create_directory_symlink(real_drive_c, prefix.root() / "drive_c");
    fs::create_directory_symlink(prefix.root(), outside / "prefijo");
    fs::create_directories(outside / "casa-real");
    fs::create_directory_symlink(prefix.root(), outside / "casa-real" / ".quillamo");
    fs::create_directory_symlink(outside / "casa-real", outside / "casa");

    struct Case {
        const char* name;
        std::vector<std::string> env;
        fs::path work;
    } cases[] = {
        {"drive C: is a link", Env(prefix.root()), prefix.work()},
        {"the prefix is a link", Env(outside / "prefijo"), outside / "prefijo" / "drive_c" / "REVIDIZ"},
        {"the home folder is a link",
         {"QUILLAMO_PREFIX=", "HOME=" + (outside / "casa").string(), "QUILLAMO_LOG=" + log.string(),
          "QUILLAMO_DIALOG_LOG=" + dialogs.string()},
         outside / "casa" / ".quillamo" / "drive_c" / "REVIDIZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(prefix.work() / "quillamo.ini", ec);
        fs::remove(log, ec);
        fs::remove(dialogs, ec);
        prefix.write("trafico/trafico.trf", "traffic");
        ProgramRun run;
        ASSERT_TRUE(run.Start(c.work / "quillamo.exe", {}, c.work, c.env));
        ASSERT_TRUE(WaitFor([&] { return ReadFile(prefix.work() / "quillamo.ini").find("Phonebook=") != std::string::npos; },
                            30s));
        // Started and accepted: no refusal, the session timer runs (the modem is dialled on COM1,
        // which does not exist here, so it only logs its failure) until the stop.
        ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("Quillamo   Ver:") != std::string::npos; }, 10s));
        EXPECT_FALSE(fs::exists(dialogs)) << ReadFile(dialogs);
        EXPECT_EQ(prefix.read("trafico/trafico.bak"), "traffic");
        ASSERT_TRUE(Signal(run, SIGTERM));
        int status = -1;
        ASSERT_TRUE(run.Wait(30s, &status));
        EXPECT_EQ(status, 3);
        EXPECT_FALSE(fs::exists(dialogs)) << ReadFile(dialogs);
        fs::remove(prefix.work() / "trafico" / "trafico.bak", ec);
    }
    fs::remove_all(outside);
}
