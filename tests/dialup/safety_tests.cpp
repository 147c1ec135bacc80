// What the service trusts and what it hands out: phone books that another user can change are
// refused, the files it writes are its user's alone, and the password reaches the dial command on
// its standard input only.
#include "tests/dialup/fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/text.h"

using namespace dialup_test;
using namespace platform::literals;
using namespace std::chrono_literals;

namespace {

constexpr uid_t kOtherUser = 4242;

std::string Environ(pid_t pid) {
    std::string env = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    for (char& c : env)
        if (c == '\0') c = '\n';
    return env;
}

}  // namespace

// A phone book that another user can write or owns is neither listed nor dialled from; the error
// names the file and the fix. The same file, made safe, is used.
TEST_F(DialupTest, PhonebookThatOthersCanChangeIsRefused) {
    Entry("Oficina", "dial", "echo connected\nexit 0");
    const auto pbk = dir_ / "rasphone.pbk";
    struct Case {
        const char* why;
        mode_t mode;
        uid_t owner;  // -1: the test's own user
        const char* fix;
    };
    const Case cases[] = {
        {"world-writable", 0666, static_cast<uid_t>(-1), "chmod go-w"},
        {"group-writable", 0620, static_cast<uid_t>(-1), "chmod go-w"},
        {"owned by another user", 0644, kOtherUser, "chown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.owner != static_cast<uid_t>(-1) && ::chown(pbk.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
            std::cout << "skipped (" << c.why << "): this user cannot give a file away\n";
            continue;
        }
        ASSERT_EQ(::chmod(pbk.c_str(), c.mode), 0);
        TRasDialer d;
        Prepare(d, "Oficina");
        try {
            d.GetEntryCount();
            FAIL() << "listed";
        } catch (const ERasError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("Unexpected error in [RasEnumEntries]: ", 0), 0u) << text;
            EXPECT_NE(text.find(pbk.string()), std::string::npos) << text;
            EXPECT_NE(text.find(c.fix), std::string::npos) << text;
            EXPECT_NE(text.find("(798)"), std::string::npos) << text;
        }
        try {
            d.Dial();
            FAIL() << "dialled";
        } catch (const ERasError& e) {
            EXPECT_NE(std::string(e.what()).find(pbk.string()), std::string::npos) << e.what();
        }
        EXPECT_EQ(d.State(), rsDisconnected);
        EXPECT_EQ(Runs("dial"), 0);
        ASSERT_EQ(::chown(pbk.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    }

    // Made safe: listed, and what the service writes back is its user's alone.
    ASSERT_EQ(::chmod(pbk.c_str(), 0644), 0);
    TRasDialer d;
    Prepare(d, "Oficina");
    EXPECT_EQ(d.GetEntryCount(), 1);
    rasapi::RASDIALPARAMSA params{};
    params.dwSize = sizeof params;
    std::strcpy(params.szEntryName, "Oficina");
    std::strcpy(params.szPassword, "nueva");
    ASSERT_EQ(dialup::Api().RasSetEntryDialParamsA(PhonebookPath().c_str(), &params, 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(pbk.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    d.Dial();
    Track(d.Handle());
    ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
    EXPECT_TRUE(d.IsConnected());
    d.HangUp();
}

// The password is one line on the dial command's standard input, then its end; it is not in the
// environment of the dial command, of what that leaves running, or of the hang-up command.
TEST_F(DialupTest, PasswordOnlyOnTheDialCommandsInput) {
    const std::string down = Script("down", "env > \"$D/hangup.env\"\ncat > \"$D/hangup.in\"");
    Entry("Clave", "dial",
          "cat > \"$D/dial.in\"\nenv > \"$D/dial.env\"\nsetsid sleep 30 < /dev/null > /dev/null 2>&1 &\n"
          "echo $! > \"$D/daemon\"\necho connected\nexec sleep 30",
          {"HangUpCommand=" + down, "User=ana", "Password=" + std::string("contraseña secreta"_w)});
    TRasDialer d;
    Prepare(d, "Clave");
    d.Dial();
    Track(d.Handle());
    ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
    ASSERT_TRUE(d.IsConnected());
    EXPECT_EQ(ReadFile(dir_ / "dial.in"), "contraseña secreta\n");  // UTF-8 on the wire
    const pid_t daemon = std::stoi(ReadFile(dir_ / "daemon"));
    ASSERT_TRUE(PumpUntil([&] { return ReadFile("/proc/" + std::to_string(daemon) + "/comm") == "sleep\n"; }));
    const std::string daemon_env = Environ(daemon);
    d.HangUp();
    ::kill(daemon, SIGKILL);  // outside the group: its own session

    for (const std::string& env : {ReadFile(dir_ / "dial.env"), ReadFile(dir_ / "hangup.env"), daemon_env}) {
        EXPECT_NE(env.find("RAS_USER=ana"), std::string::npos);
        EXPECT_EQ(env.find("secreta"), std::string::npos);
        EXPECT_EQ(env.find("RAS_PASSWORD"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(dir_ / "hangup.in"), "");
}
