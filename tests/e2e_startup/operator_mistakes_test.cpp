// The operator's mistakes in setting up an office, each met as the office's user would meet it: the
// program says what is wrong and how to mend it (standard error and the log file) instead of running
// a session on its defaults, and leaves what it could not read as it found it. Where a mistake takes
// another user (a file or folder root left behind), the program runs as `nobody`, which needs the
// suite to run as root.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/installed_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::LogFileLines;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::WaitFor;

namespace {

constexpr const char* kCaption = "Quillamo   Ver: 08.07.22 Version no validada";

struct User {
    uid_t uid;
    gid_t gid;
    std::string name;
};

// The office's user for the cases that need two users: nobody, when the suite runs as root.
std::optional<User> OfficeUser(std::string& why_not) {
    if (::geteuid() != 0) {
        why_not = "needs root, to run the program as the user nobody";
        return std::nullopt;
    }
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) {
        why_not = "no user nobody on this host";
        return std::nullopt;
    }
    return User{pw->pw_uid, pw->pw_gid, pw->pw_name};
}

std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class OperatorMistakes : public ::testing::Test, protected testing_support::InstalledProgram {
protected:
    OperatorMistakes() : InstalledProgram(QUILLAMO_EXE), errors(prefix.root() / "stderr.txt") {}

    // What a copy in C:\OTRO\ says on standard error when its start is refused.
    std::string RefusedOutsideTheOffice() const {
        return "quillamo: the program's folder C:\\OTRO\\ is not C:\\REVIDIZ\\ of the prefix " + prefix.root().string() +
               "; fix: install it as " + (prefix.work() / "quillamo.exe").string() + " and start it there\n";
    }

    // The prefix as the README sets it up: all of it the office user's.
    void GiveThePrefixTo(const User& u) const {
        const std::string cmd = "chown -R " + std::to_string(u.uid) + ":" + std::to_string(u.gid) + " '" +
                                prefix.root().string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    bool StartAs(ProgramRun& run, const User& u) {
        run.ErrorsTo(errors);
        run.AsUser(u.uid, u.gid);
        return Start(run);
    }

    // Runs it to its end (at most 30 s): the exit status, -1 when it still ran.
    static int Ended(ProgramRun& run) {
        int status = -1;
        return run.Wait(30s, &status) ? status : -1;
    }

    fs::path errors;
};

// Settings file → "mode 0600 of root", "mode 0400 of the office's own user": the start is refused
// with the file, the reason and the fix on standard error and in the log file; nothing runs on the
// defaults (no modem, no box), and the file stays as it was, contents, owner and mode.
TEST_F(OperatorMistakes, ASettingsFileTheUserCannotUseRefusesTheStart) {
    std::string why_not;
    const auto user = OfficeUser(why_not);
    if (!user) GTEST_SKIP() << why_not;
    const std::string settings = "[Connection]\r\nConnection=083\r\n[Identification]\r\nId=052050\r\n";
    const fs::path ini = prefix.work() / "quillamo.ini";
    struct Case {
        const char* name;
        bool root_owns;
        fs::perms mode;
        std::string fix;
    } cases[] = {
        {"root's", true, fs::perms::owner_read | fs::perms::owner_write,
         "drive_c/REVIDIZ/quillamo.ini (owner root); fix: chown -R " + user->name + " '" + prefix.root().string() +
             "' (as root), then start again"},
        {"read-only", false, fs::perms::owner_read,
         "drive_c/REVIDIZ/quillamo.ini (mode 0400); fix: chmod -R u+rwX '" + prefix.root().string() +
             "', then start again"},
        // A chown alone would leave it read-only for the next start.
        {"root's, read-only", true, fs::perms::owner_read,
         "drive_c/REVIDIZ/quillamo.ini (owner root, mode 0400); fix: chown -R " + user->name + " '" +
             prefix.root().string() + "' && chmod -R u+rwX '" + prefix.root().string() + "' (as root), then start again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        prefix.write("quillamo.ini", settings);
        GiveThePrefixTo(*user);
        if (c.root_owns) {
            ASSERT_EQ(::chown(ini.c_str(), 0, 0), 0);
        }
        fs::permissions(ini, c.mode);
        ProgramRun run;
        ASSERT_TRUE(StartAs(run, *user));
        EXPECT_EQ(Ended(run), 2);

        const std::string said = ReadFile(errors);
        EXPECT_EQ(Lines(said), 1u) << said;
        const std::string line = said.substr(0, said.find('\n'));
        EXPECT_EQ(line, "quillamo: the prefix " + prefix.root().string() + " cannot be used by user " + user->name + ": " +
                            c.fix);
        const auto lines = LogFileLines(log);
        EXPECT_TRUE(Contains(lines, "[refused] " + line.substr(std::string("quillamo: ").size()))) << ReadFile(log);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "[exit] status 2: the start was refused");
        EXPECT_EQ(testing_support::SessionLogLines(log), std::vector<std::string>{kCaption}) << ReadFile(log);
        EXPECT_FALSE(fs::exists(dialogs)) << ReadFile(dialogs);

        EXPECT_EQ(ReadFile(ini), settings);
        struct stat st {};
        ASSERT_EQ(::stat(ini.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.root_owns ? 0u : user->uid);
        EXPECT_EQ(fs::status(ini).permissions(), c.mode);
    }
}

// A value that is not a number stops the reading (the start shows the error and waits); a stop then
// ends the run, and nothing of the run, neither the start's save nor the end of session, writes the
// settings file: the values after the bad one (the FTP link, retries, the exit lock) are not lost.
TEST_F(OperatorMistakes, AValueThatCannotBeReadLeavesTheSettingsFileAsItIs) {
    const std::string settings =
        "[Modem]\r\nPhone=053053053\r\nPort=050\r\n[Connection]\r\nRetries=abc\r\nPeriods=051048\r\n"
        "Success=083\r\nConnection=083\r\nOk=078\r\n[FTP]\r\nDiaUp=078\r\n";
    prefix.write("quillamo.ini", settings);
    ProgramRun run;
    ASSERT_TRUE(Start(run));
    ASSERT_TRUE(WaitFor([&] { return Contains(LogFileLines(log), "[box] ERROR PROGRAMA: 'abc' is not a valid integer value"); },
                        20s))
        << ReadFile(log);
    EXPECT_EQ(testing_support::StopWithin15s(run), 3);
    EXPECT_EQ(ReadFile(prefix.work() / "quillamo.ini"), settings);
    const auto lines = LogFileLines(log);
    EXPECT_TRUE(Contains(lines, "[settings] reading C:\\REVIDIZ\\quillamo.ini stopped at [Connection] Retries ('abc' is "
                                "not a valid integer value); nothing in this run writes the file"))
        << ReadFile(log);
    for (const char* who : {"the save of the settings window", "the end of session"})
        EXPECT_TRUE(Contains(lines, std::string("[settings] ") + who + " leaves C:\\REVIDIZ\\quillamo.ini as it is"))
            << who << "\n" << ReadFile(log);
}

// An office number that cannot be (stored as "abc": office 0) or, for the modem link, a serial port
// that cannot be: the start-up save shows its box and stops, and no session runs, not even after the
// box was answered: no dial, no FTP tick. The window waits, as for a value that cannot be read, with
// the key and its fix on standard error and in the log file, until a stop ends the run.
TEST_F(OperatorMistakes, AnOfficeNumberOrPortThatCannotBeRunsNoSession) {
    using testing_support::EncodedSetting;
    const fs::path ini = prefix.work() / "quillamo.ini";
    struct Case {
        const char* name;
        std::string settings, box, key, value;
    } cases[] = {
        {"office abc, FTP link", "[Identification]\r\nId=" + EncodedSetting("abc") + "\r\n[Connection]\r\nConnection=" +
             EncodedSetting("S") + "\r\n",
         "El N\xC3\xBAmero de Oficina no puede ser: 0", "[Identification] Id", "the office number 0 cannot be (1 to 99999)"},
        {"office abc, modem link", "[Identification]\r\nId=" + EncodedSetting("abc") + "\r\n",
         "El N\xC3\xBAmero de Oficina no puede ser: 0", "[Identification] Id", "the office number 0 cannot be (1 to 99999)"},
        {"port 99, modem link", "[Modem]\r\nPort=" + EncodedSetting("99") + "\r\n",
         "El N\xC3\xBAmero de Puerto serie no puede ser: 99", "[Modem] Port",
         "the serial port 99 cannot be (1 to 9) for the modem link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& f : {log, dialogs, errors}) fs::remove(f);
        prefix.write("quillamo.ini", c.settings);
        fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write);
        ProgramRun run;
        run.ErrorsTo(errors);
        ASSERT_TRUE(Start(run));
        ASSERT_TRUE(WaitFor([&] { return ReadFile(dialogs) == c.box + "\n"; }, 20s)) << ReadFile(dialogs);
        std::this_thread::sleep_for(7s);  // past an FTP session's first tick (5 s) and many modem ticks
        EXPECT_TRUE(run.Running());
        EXPECT_EQ(testing_support::SessionLogLines(log), std::vector<std::string>{kCaption}) << ReadFile(log);
        const std::string said = "the start-up save stopped at " + c.key + " of C:\\REVIDIZ\\quillamo.ini: " + c.value +
                                 "; no session runs, the window waits until it is closed or the run stopped; fix: set it "
                                 "with quillamo-keyed ini '" + ini.string() + "' set " +
                                 c.key.substr(c.key.find(' ') + 1) + " NUMBER (or in the settings window), then start again";
        EXPECT_EQ(ReadFile(errors), "quillamo: " + said + "\n");
        EXPECT_TRUE(Contains(LogFileLines(log), "[settings] " + said)) << ReadFile(log);
        EXPECT_EQ(testing_support::StopWithin15s(run), 3);
        EXPECT_EQ(ReadFile(dialogs), c.box + "\n");
    }
    // The rejected value stays as it was stored.
    EXPECT_NE(ReadFile(ini).find("Port=057057\r\n"), std::string::npos) << ReadFile(ini);
}

// A lock folder that root left behind (a first start as root) cannot keep a single instance for the
// office's user: the start is refused with the folder, the reason and the fix, before the settings
// file is even made. After the fix the lock works again: a second start is refused while the first
// runs.
TEST_F(OperatorMistakes, ALockFolderOfAnotherUserRefusesTheStart) {
    std::string why_not;
    const auto user = OfficeUser(why_not);
    if (!user) GTEST_SKIP() << why_not;
    const fs::path locks = prefix.root() / "mutex";
    const std::string said = "the prefix " + prefix.root().string() + " cannot be used by user " + user->name +
                             ": mutex (owner root); fix: chown -R " + user->name + " '" + prefix.root().string() +
                             "' (as root), then start again";
    for (const fs::perms mode : {fs::perms::owner_all, fs::perms::owner_all | fs::perms::group_read |
                                                           fs::perms::group_exec | fs::perms::others_read |
                                                           fs::perms::others_exec}) {
        SCOPED_TRACE(static_cast<int>(mode));
        fs::remove(log);
        fs::remove_all(locks);
        GiveThePrefixTo(*user);
        ASSERT_TRUE(fs::create_directory(locks));
        fs::permissions(locks, mode);
        ProgramRun refused;
        ASSERT_TRUE(StartAs(refused, *user));
        EXPECT_EQ(Ended(refused), 2);
        EXPECT_EQ(ReadFile(errors), "quillamo: " + said + "\n");
        const auto lines = LogFileLines(log);
        EXPECT_TRUE(Contains(lines, "[refused] " + said)) << ReadFile(log);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "[exit] status 2: the start was refused");
        EXPECT_FALSE(fs::exists(prefix.work() / "quillamo.ini"));
    }

    GiveThePrefixTo(*user);  // the fix
    ProgramRun first, second;
    ASSERT_TRUE(StartAs(first, *user));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(locks / "MutexQuillamo.lock"); }, 20s));
    ASSERT_TRUE(StartAs(second, *user));
    EXPECT_EQ(Ended(second), 2);
    EXPECT_NE(ReadFile(dialogs).find("El programa Quillamo ya esta corriendo."), std::string::npos) << ReadFile(dialogs);
    EXPECT_TRUE(first.Running());
}

// What root left among the office user's files (the login file, the upgrade list, the package in
// its tables folder) and a folder without its owner's write permission: one refusal names them all,
// before anything is written, and its one command, run, is enough for the next start.
TEST_F(OperatorMistakes, EveryEntryTheUserCannotUseIsNamedWithOneFix) {
    std::string why_not;
    const auto user = OfficeUser(why_not);
    if (!user) GTEST_SKIP() << why_not;
    for (const char* f : {"FTP.TCP", "UPG.TXT", "tablas/tarifas.zip", "vigente/01012026.tab"}) prefix.write(f, "x");
    GiveThePrefixTo(*user);
    for (const char* f : {"FTP.TCP", "UPG.TXT", "tablas/tarifas.zip"})
        ASSERT_EQ(::chown((prefix.work() / f).c_str(), 0, 0), 0) << f;
    fs::permissions(prefix.work() / "vigente", fs::perms::owner_read | fs::perms::owner_exec);
    ProgramRun refused;
    ASSERT_TRUE(StartAs(refused, *user));
    EXPECT_EQ(Ended(refused), 2);
    const std::string p = prefix.root().string();
    const std::string fix = "chown -R " + user->name + " '" + p + "' && chmod -R u+rwX '" + p + "'";
    EXPECT_EQ(ReadFile(errors), "quillamo: the prefix " + p + " cannot be used by user " + user->name +
                                    ": drive_c/REVIDIZ/FTP.TCP (owner root), drive_c/REVIDIZ/UPG.TXT (owner root), "
                                    "drive_c/REVIDIZ/tablas/tarifas.zip (owner root) and drive_c/REVIDIZ/vigente (mode "
                                    "0500); fix: " + fix + " (as root), then start again\n");
    EXPECT_FALSE(fs::exists(prefix.work() / "quillamo.ini"));
    EXPECT_FALSE(fs::exists(prefix.root() / "mutex"));

    ASSERT_EQ(std::system(fix.c_str()), 0);
    ProgramRun next;
    ASSERT_TRUE(StartAs(next, *user));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(prefix.work() / "quillamo.ini").find("Phonebook=") != std::string::npos; }, 20s))
        << ReadFile(log);
    EXPECT_EQ(testing_support::StopWithin15s(next), 3);
    EXPECT_EQ(ReadFile(errors), "");
}

// Owner, group and mode of every entry below `root` but the files named in `skip`.
std::map<std::string, std::tuple<uid_t, gid_t, mode_t>> Owners(const fs::path& root, const std::set<fs::path>& skip) {
    std::map<std::string, std::tuple<uid_t, gid_t, mode_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (skip.count(e.path())) continue;
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0) out[e.path().string()] = {st.st_uid, st.st_gid, st.st_mode};
    }
    return out;
}

// Root starting the program in the prefix of the office's user is refused before it writes a thing
// (no file of the prefix changes owner or mode, none is made), with the one fix: the very same
// command run as the office's user. That command, run, starts the office's run.
TEST_F(OperatorMistakes, RootIsRefusedOnThePrefixOfAnotherUser) {
    std::string why_not;
    const auto user = OfficeUser(why_not);
    if (!user) GTEST_SKIP() << why_not;
    prefix.write("quillamo.ini", "[Identification]\r\nId=" + testing_support::EncodedSetting("42") + "\r\n");
    prefix.write("tablas/01012026.tab", "tabla");
    GiveThePrefixTo(*user);
    ASSERT_TRUE(fs::create_directory(prefix.root() / "mutex"));
    ASSERT_EQ(::chown((prefix.root() / "mutex").c_str(), user->uid, user->gid), 0);
    fs::permissions(prefix.root() / "mutex", fs::perms::owner_all);
    const std::set<fs::path> ours = {log, dialogs, errors};
    const auto before = Owners(prefix.root(), ours);

    ProgramRun refused;
    refused.ErrorsTo(errors);
    ASSERT_TRUE(Start(refused, {"+V"}));
    EXPECT_EQ(Ended(refused), 2);
    const std::string exe = (prefix.work() / "quillamo.exe").string();
    const std::string said = "the office folder " + prefix.work().string() + " belongs to " + user->name +
                             ", and root does not run the office's program there: what it wrote would be root's alone, "
                             "and " + user->name + "'s next starts refused; fix: runuser -u " + user->name + " -- " + exe +
                             " +V";
    EXPECT_EQ(ReadFile(errors), "quillamo: " + said + "\n");
    const auto lines = LogFileLines(log);
    EXPECT_TRUE(Contains(lines, "[refused] " + said)) << ReadFile(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[exit] status 2: the start was refused");
    EXPECT_EQ(Owners(prefix.root(), ours), before);

    // The printed command, run as root, in an environment like the refused start's (the user's own log).
    const fs::path user_log = prefix.root() / "as-user.log";
    ProgramRun fixed;
    ASSERT_TRUE(fixed.Start("/bin/sh", {"-c", "exec " + said.substr(said.find("fix: ") + 5)}, prefix.work(),
                            {"QUILLAMO_PREFIX=" + prefix.root().string(), "QUILLAMO_LOG=" + user_log.string(),
                             "QUILLAMO_DIALOG_LOG=" + (prefix.root() / "as-user-dialogs.txt").string()}));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(prefix.work() / "quillamo.ini").find("Phonebook=") != std::string::npos; }, 20s))
        << ReadFile(user_log);
    struct stat st {};
    ASSERT_EQ(::stat((prefix.work() / "quillamo.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user->uid);
    // The program runs below runuser: the stop goes to the process its log names.
    const auto run_lines = LogFileLines(user_log);
    ASSERT_FALSE(run_lines.empty());
    const pid_t pid = std::atoi(run_lines.front().substr(run_lines.front().rfind(' ') + 1).c_str());
    ASSERT_GT(pid, 0) << run_lines.front();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(Ended(fixed), 3) << ReadFile(user_log);
}

// A log file that cannot be opened (its folder missing, as for a cron line whose folder was never
// made) is said once on standard error with its path and the reason; the run goes on.
TEST_F(OperatorMistakes, AMissingLogFolderIsSaidOnceAndTheRunGoesOn) {
    const fs::path missing = prefix.root() / "no-such-folder" / "run.log";
    ProgramRun run;
    run.ErrorsTo(errors);
    ASSERT_TRUE(run.Start(prefix.work() / "quillamo.exe", {}, prefix.work(),
                          {"QUILLAMO_PREFIX=" + prefix.root().string(), "QUILLAMO_LOG=" + missing.string(),
                           "QUILLAMO_DIALOG_LOG=" + dialogs.string()}));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(prefix.work() / "quillamo.ini").find("Phonebook=") != std::string::npos; }, 20s));
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(errors).empty(); }, 5s));
    std::this_thread::sleep_for(1s);  // more of the session's lines, none of them said again
    EXPECT_TRUE(run.Running());
    EXPECT_EQ(testing_support::StopWithin15s(run), 3);
    EXPECT_EQ(ReadFile(errors), "quillamo: the log file " + missing.string() +
                                    " cannot be written: its folder does not exist; make it for this user (install -d "
                                    "-o USER FOLDER); the run goes on without it\n");
}

// The log files are the user's alone: made 0600 under umask 022, an existing one keeps its mode, and
// a symbolic link planted at the name (in a folder others may write) is not followed, nor is a file
// of another user written (one open to all in a shared folder): the file stays as it is, and the
// refusal is said once on standard error.
TEST_F(OperatorMistakes, TheLogFilesAreTheUsersAlone) {
    const fs::path other = prefix.root() / "drive_c" / "OTRO";  // a start that is refused at once, with a box
    Install(other);
    const fs::path victim = prefix.root() / "victim.txt";
    const auto own = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        const char* name;
        std::function<void()> before;
        fs::perms log_mode;
        std::string refusal;  // empty: the log is written
    };
    std::vector<Case> cases = {
        {"new", [] {}, own, ""},
        {"existing 0640",
         [&] {
             std::ofstream(log) << "earlier\n";
             fs::permissions(log, own | fs::perms::group_read);
         },
         own | fs::perms::group_read, ""},
        {"planted link",
         [&] {
             std::ofstream(victim) << "not the log's";
             fs::create_symlink(victim, log);
         },
         fs::perms::none, "it is a symbolic link, which is not followed; name the file itself"},
    };
    const struct passwd* nobody = ::getpwnam("nobody");
    const struct passwd* me = ::getpwuid(::geteuid());
    if (::geteuid() == 0 && nobody && me)
        cases.push_back({"another user's file, open to all",
                         [&] {
                             std::ofstream(log) << "not the log's";
                             fs::permissions(log, fs::perms::all);
                             ASSERT_EQ(::chown(log.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
                         },
                         fs::perms::all,
                         "it belongs to " + std::string(nobody->pw_name) + ", not to " + me->pw_name +
                             ", who runs the program; name a file of " + me->pw_name + " (or remove that one)"});
    const mode_t old_mask = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& f : {log, dialogs, victim, errors}) fs::remove(f);
        c.before();
        ProgramRun run;
        run.ErrorsTo(errors);
        ASSERT_TRUE(StartIn(run, other));
        EXPECT_EQ(Ended(run), 2);
        EXPECT_EQ(fs::status(dialogs).permissions(), own);
        if (c.log_mode != fs::perms::none) {
            EXPECT_EQ(fs::symlink_status(log).permissions(), c.log_mode);
        }
        if (c.refusal.empty()) {
            EXPECT_EQ(LogFileLines(log).back(), "[exit] status 2: the start was refused");
            EXPECT_EQ(ReadFile(errors), RefusedOutsideTheOffice());
        } else {
            EXPECT_EQ(ReadFile(fs::is_symlink(log) ? victim : log), "not the log's");
            EXPECT_EQ(ReadFile(errors), "quillamo: the log file " + log.string() + " cannot be written: " + c.refusal +
                                            "; the run goes on without it\n" + RefusedOutsideTheOffice());
        }
    }
    ::umask(old_mask);
}

// Without a runtime folder in the environment (cron, a service), an offscreen run says nothing on
// standard error but the program's own lines: nothing at start, nothing while a session runs, and
// when a refused start's box shows, only the refusal with its fix.
TEST_F(OperatorMistakes, AnOffscreenRunKeepsStandardErrorQuiet) {
    const fs::path other = prefix.root() / "drive_c" / "OTRO";
    Install(other);
    const std::vector<std::string> env = {"QUILLAMO_PREFIX=" + prefix.root().string(), "QUILLAMO_LOG=" + log.string(),
                                          "QUILLAMO_DIALOG_LOG=", "XDG_RUNTIME_DIR="};
    {
        SCOPED_TRACE("a session");
        ProgramRun run;
        run.ErrorsTo(errors);
        ASSERT_TRUE(run.Start(prefix.work() / "quillamo.exe", {}, prefix.work(), env));
        ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find(kCaption) != std::string::npos; }, 20s)) << ReadFile(log);
        std::this_thread::sleep_for(2s);  // the modem session's ticks
        EXPECT_EQ(testing_support::StopWithin15s(run), 3);
        EXPECT_EQ(ReadFile(errors), "");
    }
    {
        SCOPED_TRACE("a box");
        ProgramRun run;
        run.ErrorsTo(errors);
        ASSERT_TRUE(run.Start(other / "quillamo.exe", {}, other, env));
        ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("[box] El directorio de trabajo") != std::string::npos; }, 20s));
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(testing_support::StopWithin15s(run), 2);
        EXPECT_EQ(ReadFile(errors), RefusedOutsideTheOffice());
    }
}

// A second stop signal while the first one's end of session runs ends the process at once; the log
// file still gets its last line, with the status the starter sees.
TEST_F(OperatorMistakes, ASecondStopSignalStillWritesTheExitLine) {
    testing_support::PlaceUpgrade(prefix.work());
    ProgramRun run;
    ASSERT_TRUE(Start(run));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(prefix.work() / "quillamo.ini").find("Phonebook=") != std::string::npos; }, 20s));
    ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    // The end of session has applied the upgrade: its 3 s pause is on.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("Actualizaci\xC3\xB3n de archivos") != std::string::npos; }, 10s));
    ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(run.Wait(5s, &status));
    EXPECT_EQ(status, 128 + SIGTERM);
    const std::string text = ReadFile(log);
    const auto lines = LogFileLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[exit] status 143: a second stop signal (SIGTERM) ended the process at once, before its end "
                            "of session had finished")
        << text;
    // Stamped like every other line, with the same process id.
    const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(last.substr(19, last.find(']') - 19), first.substr(19, first.find(']') - 19)) << text;
}

}  // namespace
