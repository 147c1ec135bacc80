// The link as the commands and the kernel tell it: what a dial command's word and end mean, the
// interface an entry names (loopback for the reading, a point-to-point tun device brought up and
// down by the dial script), the output of the commands, and the end of the dial command's group.
#include "tests/dialup/fixture.h"
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cstring>

using namespace dialup_test;
using namespace std::chrono_literals;
using testing_support::GroupRuns;

namespace {

struct Events {
    int connects = 0, disconnects = 0;
    std::vector<std::string> output;
    void Attach(TRasDialer& d) {
        d.OnConnnect = [this](TRasDialer&) { ++connects; };
        d.OnDisconnect = [this](TRasDialer&) { ++disconnects; };
        d.OnCommandOutput = [this](TRasDialer&, const std::string& line) { output.push_back(line); };
    }
};

// A point-to-point tun device held by the test (so that it has carrier, as a ppp link has while
// pppd runs); it goes when the test ends. Empty name when this process may not make one.
class TunDevice {
public:
    TunDevice() {
        static int serial = 0;
        fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            why_ = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
            return;
        }
        ifreq ifr{};
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        const std::string wanted = "qdial" + std::to_string(::getpid() % 100000) + "_" + std::to_string(serial++);
        std::strncpy(ifr.ifr_name, wanted.c_str(), IFNAMSIZ - 1);
        if (::ioctl(fd_, TUNSETIFF, &ifr) != 0) {
            why_ = std::string("cannot make a tun device (needs CAP_NET_ADMIN): ") + std::strerror(errno);
            ::close(fd_);
            fd_ = -1;
            return;
        }
        name_ = ifr.ifr_name;
    }
    ~TunDevice() {
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& name() const { return name_; }
    const std::string& why() const { return why_; }

private:
    int fd_ = -1;
    std::string name_, why_;
};

// A persistent tun device that no process holds: it can be brought up and given addresses, but
// it has no carrier (not running), as a ppp interface left behind by a pppd that is gone. Attach()
// holds it from then on, which gives it carrier. It goes when the test ends.
class PersistentTunDevice {
public:
    PersistentTunDevice() {
        static int serial = 0;
        name_ = "qcarr" + std::to_string(::getpid() % 100000) + "_" + std::to_string(serial++);
        if (!SetPersist(Open(), 1)) {
            why_ = std::string("cannot make a persistent tun device (needs CAP_NET_ADMIN): ") + std::strerror(errno);
            name_.clear();
        }
    }
    ~PersistentTunDevice() {
        if (name_.empty()) return;
        if (held_ < 0) held_ = Open();
        SetPersist(held_, 0);
        if (held_ >= 0) ::close(held_);
    }
    const std::string& name() const { return name_; }
    const std::string& why() const { return why_; }
    bool Attach() {
        held_ = Open();
        return held_ >= 0;
    }

private:
    int Open() const {
        const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd < 0) return -1;
        ifreq ifr{};
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(ifr.ifr_name, name_.c_str(), IFNAMSIZ - 1);
        if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // Sets the flag through `fd` and closes it unless it is the held one.
    bool SetPersist(int fd, int on) const {
        if (fd < 0) return false;
        const bool ok = ::ioctl(fd, TUNSETPERSIST, on) == 0;
        if (fd != held_) ::close(fd);
        return ok;
    }
    std::string name_, why_;
    int held_ = -1;
};

// The dial script's lines that bring the tun device up as a ppp link would be.
std::string TunUp(const std::string& device) {
    return "ip addr add 10.201.7.2 peer 10.201.7.1 dev " + device + " && ip link set " + device + " up || exit 9";
}

}  // namespace

// What the dial command's word and end mean, without an interface.
TEST_F(DialupTest, DialCommandContract) {
    struct Case {
        const char* why;
        std::string script;
        bool connects;
        std::uint32_t error;  // of the failed dial, or of the drop
        bool drops;
    };
    // What the command leaves running writes "ended" when the service has closed the command's
    // output, which the service does when it takes the command's end.
    const std::string ended = "(trap '' PIPE; while echo .; do sleep 0.02; done; echo 1 > \"$D/ended\") &\n";
    const Case cases[] = {
        {"ends with 0 without a word: the link stays up", ended + "exit 0", true, 0, false},
        {"says connected, ends with 0 (nmcli ... && echo connected): the link stays up",
         "echo connected\n" + ended + "exit 0", true, 0, false},
        {"says connected, ends otherwise: a line drop", "echo connected\n" + ended + "exit 3", true, 628, true},
        {"ends otherwise before a word: the code it reported", "echo 'error 678'\n" + ended + "exit 1", false, 678,
         false},
        {"ends otherwise without a code: 651", ended + "exit 1", false, 651, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove(dir_ / "ended");
        const std::string name = "Caso" + std::to_string(i);
        Entry(name, "dial" + std::to_string(i++), c.script);
        TRasDialer d;
        Prepare(d, name);
        Events ev;
        ev.Attach(d);
        d.Dial();
        Track(d.Handle());
        if (c.connects && !c.drops) {
            // Nothing to wait for but the service having taken the end: then what it made of it
            // is in the queue.
            ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(dir_ / "ended") && ev.connects == 1; }));
            QCoreApplication::processEvents();
        } else if (c.drops) {
            ASSERT_TRUE(PumpUntil([&] { return ev.disconnects == 1; }));
        } else {
            ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
        }
        EXPECT_EQ(d.IsConnected(), c.connects && !c.drops);
        EXPECT_EQ(d.LastError(), c.error);
        EXPECT_EQ(ev.disconnects, c.drops ? 1 : 0);
        d.HangUp();
    }
}

// An entry that names its interface: the kernel's state decides and is reported. The loopback
// interface is up with 127.0.0.1 and no peer; a "device" line naming an interface does the same.
TEST_F(DialupTest, NamedInterfaceIsMeasured) {
    struct Case {
        const char* why;
        std::string script;
        std::vector<std::string> more;
    };
    const Case cases[] = {
        {"Interface key, command ends with 0", "echo 'ip 10.0.0.2 10.0.0.1'\nexit 0", {"Interface=lo"}},
        {"device line naming it", "echo 'device modem lo'\nexit 0", {}},
        // wvdial: runs while the link stands, reports on its error output only.
        {"silent command that keeps running", "echo '--> local  IP address 127.0.0.1' >&2\nexec sleep 30",
         {"Interface=lo"}},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string name = "Lo" + std::to_string(i);
        Entry(name, "lo" + std::to_string(i++), c.script, c.more);
        TRasDialer d;
        Prepare(d, name);
        Events ev;
        ev.Attach(d);
        d.Dial();
        Track(d.Handle());
        ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
        ASSERT_TRUE(d.IsConnected());
        EXPECT_EQ(d.GetDeviceType(), "loopback");
        EXPECT_EQ(d.GetDeviceName(), "lo");
        EXPECT_EQ(d.ProjectionFlags() & rpIP, rpIP);
        EXPECT_EQ(d.ClientIPAddress(), "127.0.0.1");
        EXPECT_EQ(d.ServerIPAddress(), "");
        if (i == 3) {
            // The interface, not the command, said the link is up: the command's report may come
            // after; the dialer hands it on when its state is read.
            EXPECT_TRUE(PumpUntil([&] {
                d.GetState();
                return !ev.output.empty();
            })) << "the command's report never came";
            EXPECT_EQ(ev.output, std::vector<std::string>{"--> local  IP address 127.0.0.1"});
        }
        d.HangUp();
    }
}

// A point-to-point tun device that the dial script brings up and that then goes down: the
// connection is made by the kernel's word and drops when the interface goes down, whether the
// command still runs or has ended with 0; the drop hangs up (the hang-up command runs).
TEST_F(DialupTest, PointToPointInterfaceUpAndDown) {
    struct Case {
        const char* why;
        std::string tail;  // after the interface is up
    };
    // The running command takes the interface down itself; after a command that ended, the test
    // does (as the line's end would).
    const Case cases[] = {
        {"command keeps running, says nothing",
         "while [ ! -f \"$D/drop\" ]; do sleep 0.02; done\nip link set \"$IF\" down\nexec sleep 30"},
        {"command says connected, ends with 0", "echo connected\nexit 0"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TunDevice tun;
        if (tun.name().empty()) GTEST_SKIP() << "no tun device for this test: " << tun.why();
        const std::string name = "Tun" + std::to_string(i);
        const std::string down = Script("down" + std::to_string(i), "echo hung >> \"$D/hung\"");
        const bool keeps_running = i == 0;
        std::filesystem::remove(dir_ / "drop");
        Entry(name, "tun" + std::to_string(i++), "IF=" + tun.name() + "\n" + TunUp(tun.name()) + "\n" + c.tail,
              {"Interface=" + tun.name(), "HangUpCommand=" + down});
        std::filesystem::remove(dir_ / "hung");
        TRasDialer d;
        Prepare(d, name);
        Events ev;
        ev.Attach(d);
        d.Dial();
        Track(d.Handle());
        ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
        ASSERT_TRUE(d.IsConnected()) << d.LastError();
        EXPECT_EQ(d.GetDeviceType(), "tun");
        EXPECT_EQ(d.GetDeviceName(), tun.name());
        EXPECT_EQ(d.ClientIPAddress(), "10.201.7.2");
        EXPECT_EQ(d.ServerIPAddress(), "10.201.7.1");

        if (keeps_running) std::ofstream(dir_ / "drop") << "1";
        else ASSERT_EQ(std::system(("ip link set " + tun.name() + " down").c_str()), 0);
        ASSERT_TRUE(PumpUntil([&] { return ev.disconnects == 1; }));
        EXPECT_EQ(d.State(), rsDisconnected);
        EXPECT_EQ(d.LastError(), rasapi::ERROR_PORT_DISCONNECTED);
        EXPECT_EQ(d.Handle(), 0u);
        EXPECT_EQ(ReadFile(dir_ / "hung"), "hung\n");
        EXPECT_EQ(d.Connections().GetCount(), 0);
    }
}

// An interface that is down when dialled connects once it comes up, not before.
TEST_F(DialupTest, DialWaitsForTheInterface) {
    TunDevice tun;
    if (tun.name().empty()) GTEST_SKIP() << "no tun device for this test: " << tun.why();
    Entry("Espera", "wait", "echo connected\necho waiting\nwhile [ ! -f \"$D/up\" ]; do sleep 0.02; done\n" + TunUp(tun.name()) +
                                "\nexec sleep 30",
          {"Interface=" + tun.name()});
    TRasDialer d;
    Prepare(d, "Espera");
    d.Dial();
    Track(d.Handle());
    Events ev;
    ev.Attach(d);
    // The word came (the line after it has arrived), the interface is down: still dialling.
    ASSERT_TRUE(PumpUntil([&] { return d.IsConnecting() && !ev.output.empty() && ev.output.back() == "waiting"; }));
    EXPECT_TRUE(d.IsConnecting());
    std::ofstream(dir_ / "up") << "1";
    ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
    ASSERT_TRUE(d.IsConnected());
    EXPECT_EQ(d.ClientIPAddress(), "10.201.7.2");
    d.HangUp();
}

// The output of the commands reaches the dialer line by line, error output included, before the
// report it came with; the last lines stay for the error.
TEST_F(DialupTest, CommandOutputIsHandedOver) {
    const std::string down = Script("down", "echo colgando\necho 'sin linea' >&2");
    Entry("Salida", "out", "echo 'uno'\necho 'dos' >&2\necho 'state 1'\necho 'error 676'\nexit 2",
          {"HangUpCommand=" + down});
    TRasDialer d;
    Prepare(d, "Salida");
    Events ev;
    ev.Attach(d);
    std::vector<std::string> at_failure;
    d.OnStateChange = [&](TRasDialer&, TRasState n, TRasState) {
        if (n == rsDisconnected) at_failure = ev.output;
    };
    d.Dial();
    ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
    EXPECT_EQ(d.LastError(), 676u);
    // Output and error output are separate pipes: only the order within each is kept.
    for (const char* line : {"uno", "dos", "state 1", "error 676"})
        EXPECT_NE(std::find(at_failure.begin(), at_failure.end(), line), at_failure.end()) << line;
    // The failure hung up: the hang-up command's output follows.
    for (const char* line : {"colgando", "sin linea"})
        EXPECT_NE(std::find(ev.output.begin(), ev.output.end(), line), ev.output.end()) << line;
    EXPECT_LE(d.LastOutput().size(), TRasDialer::kLastOutputLines);
    EXPECT_EQ(d.LastOutput().size(), std::min<std::size_t>(ev.output.size(), TRasDialer::kLastOutputLines));
}

// Hang-up ends the whole group of the dial command, also what it left running after it ended with
// 0 (the link stays up meanwhile), and then runs the hang-up command.
TEST_F(DialupTest, HangUpEndsTheDialCommandsGroup) {
    const std::string down = Script("down", "echo hung >> \"$D/hung\"");
    Entry("Grupo", "group",
          "awk '{print $5}' /proc/$$/stat > \"$D/group\"\n(trap '' TERM; while :; do sleep 0.05; done) &\nsleep 1000 &\nexit 0",
          {"HangUpCommand=" + down});
    TRasDialer d;
    Prepare(d, "Grupo");
    d.Dial();
    Track(d.Handle());
    ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
    ASSERT_TRUE(d.IsConnected());
    const pid_t group = std::stoi(ReadFile(dir_ / "group"));
    EXPECT_TRUE(GroupRuns(group));
    d.HangUp();
    EXPECT_FALSE(GroupRuns(group));
    EXPECT_EQ(ReadFile(dir_ / "hung"), "hung\n");
}

// An interface that is up with its addresses but not running (no carrier: nobody holds the tun
// device) is no link, whatever the command says: the dial goes on, and connects once the device
// has carrier. The later "state" report shows that the dialer took the word and the interface
// and was still dialling.
TEST_F(DialupTest, AnInterfaceUpButNotRunningIsNoLink) {
    PersistentTunDevice tun;
    if (tun.name().empty()) GTEST_SKIP() << "no tun device for this test: " << tun.why();
    Entry("Sin portadora", "nocarrier",
          TunUp(tun.name()) + "\necho connected\nwhile [ ! -f \"$D/go\" ]; do sleep 0.02; done\necho 'state 5'\nexec sleep 30",
          {"Interface=" + tun.name()});
    TRasDialer d;
    Prepare(d, "Sin portadora");
    Events ev;
    ev.Attach(d);
    bool authenticating = false;
    d.OnStateChange = [&](TRasDialer&, TRasState n, TRasState) { authenticating |= n == rsAuthenticating; };
    d.Dial();
    Track(d.Handle());
    ASSERT_TRUE(PumpUntil([&] {
        d.GetState();
        return ev.connects > 0 || std::find(ev.output.begin(), ev.output.end(), "connected") != ev.output.end();
    }));
    std::ofstream(dir_ / "go") << "1";
    ASSERT_TRUE(PumpUntil([&] {
        d.GetState();
        return ev.connects > 0 || authenticating;
    }));
    EXPECT_EQ(ev.connects, 0) << "connected over an interface without carrier";
    EXPECT_TRUE(d.IsConnecting());
    ASSERT_TRUE(tun.Attach());
    ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
    EXPECT_TRUE(d.IsConnected()) << d.LastError();
    EXPECT_EQ(d.ClientIPAddress(), "10.201.7.2");
    d.HangUp();
}

// A dial command that reads its standard input to the end (cat, or a tool that reads a secret
// whole) gets that end after the password line, so its own end comes and the dial returns, waited
// for or not. The bound on cat only turns a missing end into a failure instead of a hang.
TEST_F(DialupTest, ADialCommandThatReadsItsInputToTheEndReturns) {
    for (const bool synchronous : {true, false}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        const std::string name = synchronous ? "Sincrona" : "Asincrona";
        Entry(name, name,
              "timeout 20 cat > \"$D/" + name + ".in\" || { echo 'error 720'; exit 1; }\nexit 0",
              {"Password=secreta"});
        TRasDialer d;
        Prepare(d, name, synchronous ? TRasOptions{} : TRasOptions{roAsyncMode});
        Events ev;
        ev.Attach(d);
        try {
            d.Dial();
        } catch (const ERasError& e) {
            ADD_FAILURE() << e.what();
        }
        Track(d.Handle());
        ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }, 30s));
        EXPECT_TRUE(d.IsConnected()) << d.LastError();
        EXPECT_EQ(ReadFile(dir_ / (name + ".in")), "secreta\n");
        d.HangUp();
    }
}

// A command that writes much (more than the pipe holds), then "connected", and ends at once with
// another status: the word and the end are taken together, the word first, so the link came up
// and dropped (628) on every run, never a failed dial.
TEST_F(DialupTest, ALongOutputEndingInConnectedThenAFailingEndIsADrop) {
    Entry("Larga", "long",
          "yes 'una linea larga de lo que el comando cuenta mientras marca ....' | head -n 3000\necho connected\nexit 3");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        TRasDialer d;
        Prepare(d, "Larga");
        Events ev;
        ev.Attach(d);
        d.Dial();
        Track(d.Handle());
        ASSERT_TRUE(PumpUntil([&] { return ev.disconnects > 0 || (!d.IsConnecting() && !d.IsConnected()); }, 30s));
        EXPECT_EQ(ev.connects, 1);
        EXPECT_EQ(ev.disconnects, 1);
        EXPECT_EQ(d.LastError(), rasapi::ERROR_PORT_DISCONNECTED);
        d.HangUp();
    }
}
