// The FTP component against pyftpdlib on 127.0.0.1: operations, event order, refusals and lost
// connections, in active and passive mode.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ftp/data_peer.h"
#include "ftp/ftp.h"
#include "ftp/server_name.h"
#include "ftp_fixture.h"
#include "platform/app.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using ftp::TNMFTP;
using ftptest::FtpServer;

namespace {

class FtpComponent : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("qftp-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        root_ = base_ / "root";
        local_ = base_ / "local";
        fs::create_directories(root_ / "Tablas");
        fs::create_directories(local_);
        ftp_.TimeOut = 5000;
        ftp_.UserID = "central";
        ftp_.Password = "secreto";
        ftp_.OnSuccess = [this](ftp::TCmdType c) { events_.push_back("ok" + std::to_string(c)); };
        ftp_.OnFailure = [this](bool& handled, ftp::TCmdType c) {
            EXPECT_FALSE(handled);
            events_.push_back("fail" + std::to_string(c));
        };
        ftp_.OnDisconnect = [this](TNMFTP&) { events_.push_back("disconnect"); };
        ftp_.OnListItem = [this](std::string_view l) { list_.emplace_back(l); };
    }
    void TearDown() override {
        platform::set_message_pump(nullptr);
        fs::remove_all(base_);
    }
    // Program path of a local test file (host paths outside the prefix read as Z:\...).
    std::string local(const std::string& name) const { return platform::windows_path(local_ / name); }

    fs::path base_, root_, local_;
    TNMFTP ftp_;
    std::vector<std::string> events_;
    std::vector<std::string> list_;
};

std::string binary_payload(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    s[0] = '\n';
    s[1] = '\r';
    return s;
}

// IPv4 TCP sockets of this process as the system lists them: "a.b.c.d:port" at each end, and the
// state (0A: listening, 01: established).
struct TcpSocket {
    std::string local, remote, state;
};
std::vector<TcpSocket> own_tcp_sockets() {
    std::set<std::string> inodes;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    const auto endpoint = [](const std::string& hex) {
        const unsigned long addr = std::stoul(hex.substr(0, 8), nullptr, 16);  // in host order
        in_addr a{};
        a.s_addr = static_cast<in_addr_t>(addr);
        char buf[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, buf, sizeof buf);
        return std::string(buf) + ":" + std::to_string(std::stoul(hex.substr(9), nullptr, 16));
    };
    std::vector<TcpSocket> out;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
        f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
        if (inodes.count(inode)) out.push_back({endpoint(local), endpoint(remote), state});
    }
    return out;
}

// Another process on the office's host (here a thread with a socket of its own on 127.0.0.1) that
// watches for the office's data port and connects to it as soon as it opens. Connected, it sends
// its own file and keeps whatever it is sent.
class DataPortThief {
public:
    explicit DataPortThief(std::string fake) : fake_(std::move(fake)), thread_([this] { run(); }) {}
    ~DataPortThief() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::string listening;  // the data port's address as found
    bool connected = false;
    std::string received;

private:
    void run() {
        std::set<std::string> tried;
        while (!stop_) {
            for (const auto& so : own_tcp_sockets()) {
                if (so.state != "0A" || tried.count(so.local)) continue;
                tried.insert(so.local);
                listening = so.local;
                attack(so.local);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void attack(const std::string& target) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        const auto colon = target.rfind(':');
        inet_pton(AF_INET, target.substr(0, colon).c_str(), &a.sin_addr);
        a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        bool sent = false;
        while (!stop_) {
            pollfd p{fd, static_cast<short>(sent ? POLLIN : POLLOUT), 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int err = 0;
            socklen_t len = sizeof err;
            if (!sent) {
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0) break;
                connected = true;
                sent = true;
                (void)!::write(fd, fake_.data(), fake_.size());
                continue;
            }
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            received.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }

    std::string fake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(FtpComponent, WholeSessionInActiveAndPassiveMode) {
    const std::string data = binary_payload(300000);
    ftptest::write_file(root_ / "Tablas" / "0042Tarifas.zip", data);
    ftptest::write_file(local_ / "up.bin", data);
    for (bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        fs::remove_all(root_ / "Trafico");
        fs::create_directories(root_ / "Trafico");
        FtpServer server(root_);
        events_.clear();
        list_.clear();
        ftp_.Host = server.host();
        ftp_.Passive = passive;
        // A file of the name, open to all, that someone opened before: the download is not written
        // into it.
        fs::remove(local_ / "got.zip");
        ftptest::write_file(local_ / "got.zip", "antes");
        fs::permissions(local_ / "got.zip", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                fs::perms::others_read);
        std::ifstream before(local_ / "got.zip", std::ios::binary);
        std::string pwd;
        int packets = 0;
        ftp_.OnPacketSent = [&](TNMFTP& f) {
            ++packets;
            EXPECT_EQ(f.BytesTotal(), 300000);
            EXPECT_LE(f.BytesSent(), f.BytesTotal());
        };
        ftp_.OnConnect = [&](TNMFTP& f) {
            events_.push_back("connect");
            pwd = f.CurrentDir();
            f.ChangeDir("/Tablas");
            f.Mode(3);
            f.Download("0042Tarifas.zip", local("got.zip"));
            f.ChangeDir("/Trafico");
            f.Allocate(300000);
            f.Upload(local("up.bin"), "0042x.trf");
            f.Upload(local("up.bin"), "");
            f.Rename("up.bin", "renamed.bin");
            f.Delete("0042x.trf");
            f.Mode(1);
            f.Nlist();
            f.Disconnect();
        };
        ftp_.Connect();
        EXPECT_FALSE(ftp_.Connected());
        EXPECT_EQ(pwd, "/");
        EXPECT_EQ(ftptest::read_file(local_ / "got.zip"), data);
        EXPECT_EQ(fs::status(local_ / "got.zip").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << "a downloaded file is its owner's alone";
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(before), {}) == "antes")
            << "the download was written into the file that another had open";
        EXPECT_EQ(ftptest::read_file(root_ / "Trafico" / "renamed.bin"), data);
        EXPECT_FALSE(fs::exists(root_ / "Trafico" / "0042x.trf"));
        EXPECT_EQ(list_, std::vector<std::string>{"renamed.bin"});
        EXPECT_GT(packets, 0);
        const std::vector<std::string> want = {"connect", "ok15", "ok0", "ok14", "ok9", "ok0", "ok14", "ok9",
                                               "ok9",     "ok5",  "ok2", "ok14", "ok13", "disconnect"};
        EXPECT_EQ(events_, want);
        const std::string log = server.log();
        EXPECT_NE(log.find(passive ? "PASV" : "PORT"), std::string::npos);
        EXPECT_NE(log.find("TYPE L 8"), std::string::npos);
        EXPECT_NE(log.find("ALLO 300000"), std::string::npos);
        EXPECT_NE(log.find("QUIT"), std::string::npos);
    }
}

// Refusals: OnFailure with the operation's code, then the server's reply as the error; the
// connection stays usable. A refused listing raises without OnFailure. A failed download leaves
// no local file.
TEST_F(FtpComponent, RefusedCommandsReportAndRaise) {
    FtpServer server(root_, {"central:secreto:elr"});
    ftp_.Host = server.host();
    std::vector<std::string> errors;
    auto expect_error = [&](auto op) {
        try {
            op();
            ADD_FAILURE() << "no error";
        } catch (const ftp::EFtpError& e) {
            errors.push_back(e.what());
        }
    };
    ftptest::write_file(local_ / "up.bin", "x");
    ftptest::write_file(local_ / "stale.zip", "old");
    ftp_.OnConnect = [&](TNMFTP& f) {
        expect_error([&] { f.ChangeDir("missing"); });
        expect_error([&] { f.Download("none.zip", local("stale.zip")); });
        expect_error([&] { f.Upload(local("up.bin"), "x.trf"); });
        expect_error([&] { f.Delete("none"); });
        expect_error([&] { f.Rename("none", "other"); });
        EXPECT_EQ(f.CurrentDir(), "/");  // still connected
        f.Disconnect();
    };
    ftp_.Connect();
    const std::vector<std::string> want = {"fail0", "fail9", "fail9", "fail2", "fail5", "ok15", "disconnect"};
    EXPECT_EQ(events_, want);
    ASSERT_EQ(errors.size(), 5u);
    for (const auto& e : errors) EXPECT_EQ(e.substr(0, 1), "5") << e;
    EXPECT_FALSE(fs::exists(local_ / "stale.zip"));
}

TEST_F(FtpComponent, LineBreaksInArgumentsAreRefusedBeforeSending) {
    FtpServer server(root_, {"central:secreto:elradfmw"});
    ftp_.Host = server.host();
    ftptest::write_file(root_ / "keep.zip", "kept");
    ftptest::write_file(local_ / "up.bin", "x");
    std::vector<std::string> errors;
    ftp_.OnConnect = [&](TNMFTP& f) {
        events_.clear();
        const std::vector<std::function<void()>> ops = {
            [&] { f.ChangeDir("Tablas\r\nDELE keep.zip"); },
            [&] { f.Delete("x\nDELE keep.zip"); },
            [&] { f.Rename("keep.zip", "a\rb"); },
            [&] { f.Upload(local("up.bin"), "up\r\nDELE keep.zip"); },
            [&] { f.Download("keep\n.zip", local("down.zip")); },
        };
        for (const auto& op : ops) {
            try {
                op();
                ADD_FAILURE() << "no error";
            } catch (const ftp::EFtpError& e) {
                errors.push_back(e.what());
                EXPECT_EQ(e.ReplyCode(), 0);
            }
        }
        EXPECT_EQ(f.CurrentDir(), "/");  // the connection is untouched
        f.Disconnect();
    };
    ftp_.Connect();
    EXPECT_EQ(errors, std::vector<std::string>(5, "Line break in a command argument"));
    EXPECT_EQ(events_, (std::vector<std::string>{"ok15", "disconnect"}));
    EXPECT_EQ(ftptest::read_file(root_ / "keep.zip"), "kept");
    EXPECT_TRUE(fs::exists(root_ / "Tablas"));
    EXPECT_FALSE(fs::exists(local_ / "down.zip"));
}

TEST_F(FtpComponent, RefusedListingRaisesWithoutFailureEvent) {
    FtpServer server(root_, {"central:secreto:er"});
    ftp_.Host = server.host();
    ftp_.OnConnect = [&](TNMFTP& f) {
        EXPECT_THROW(f.Nlist(), ftp::EFtpError);
        f.Disconnect();
    };
    ftp_.Connect();
    EXPECT_EQ(events_, std::vector<std::string>{"disconnect"});
    EXPECT_TRUE(list_.empty());
}

// The process's resident memory and its peak so far, in KiB.
std::pair<long, long> ResidentKiB() {
    std::ifstream in("/proc/self/status");
    long rss = 0, peak = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
    }
    return {rss, peak};
}

// A name list without end is given up at its bound, soon and within bounded memory, and fails as
// a listing: no line of it is handed on. The connection, whose data connection was dropped, goes.
TEST_F(FtpComponent, EndlessNameListIsGivenUp) {
    FtpServer server(root_, {}, {"--list-form", "endless"});
    ftp_.Host = server.host();
    const long before = ResidentKiB().first;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    ftp_.OnConnect = [&](TNMFTP& f) {
        try {
            f.Nlist();
            ADD_FAILURE() << "the listing ended";
        } catch (const ftp::EFtpError& e) {
            error = e.what();
        }
    };
    ftp_.Connect();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_LT(ResidentKiB().second - before, 64 * 1024);  // the peak stayed within 64 MiB
    EXPECT_EQ(error, "Name list given up: longer than 4 MiB or 50000 lines");
    EXPECT_TRUE(list_.empty());
    EXPECT_FALSE(ftp_.Connected());
    std::printf("endless list: given up after %lld ms, peak growth %ld KiB\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                ResidentKiB().second - before);
}

// An event handler that throws while curl runs (a packet sent, a window message run from inside
// the wait) fails the operation with its own error; nothing is thrown through curl.
TEST_F(FtpComponent, HandlerErrorInsideATransferReachesTheCaller) {
    ftptest::write_file(local_ / "up.bin", binary_payload(400000));
    FtpServer server(root_);
    ftp_.Host = server.host();
    ftp_.OnPacketSent = [](TNMFTP&) { throw std::runtime_error("handler failed"); };
    std::string error;
    ftp_.OnConnect = [&](TNMFTP& f) {
        try {
            f.Upload(local("up.bin"), "Tablas/up.bin");
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    };
    ftp_.Connect();
    EXPECT_EQ(error, "handler failed");
    EXPECT_FALSE(ftp_.Connected());
    EXPECT_EQ(events_, std::vector<std::string>{"disconnect"});
}

// A window message whose handler throws while an operation waits for the server: the operation
// fails with that error and the connection closes; nothing of the broken request is left for the
// next operation (which reports no connection, not a handle still in use).
TEST_F(FtpComponent, WindowMessageErrorDuringAWaitClosesTheConnection) {
    FtpServer server(root_, {}, {"--reply-delay", "0.3", "--delay-only", "PWD"});
    ftp_.Host = server.host();
    bool armed = false;
    platform::set_message_pump([&] {
        if (armed) {
            armed = false;
            throw std::runtime_error("timer failed");
        }
    });
    std::string error, next;
    ftp_.OnConnect = [&](TNMFTP& f) {
        armed = true;
        try {
            f.CurrentDir();
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        try {
            f.ChangeDir("Tablas");
        } catch (const ftp::EFtpError& e) {
            next = e.what();
        }
    };
    ftp_.Connect();
    platform::set_message_pump(nullptr);
    EXPECT_EQ(error, "timer failed");
    EXPECT_EQ(next, "Not connected");
    EXPECT_FALSE(ftp_.Connected());
}

// SIZE gives a file's bytes; a name the server does not know is a refusal with its reply that
// fires no failure event and keeps the connection.
TEST_F(FtpComponent, SizeOfRemoteFiles) {
    std::ofstream(root_ / "Tablas" / "a.bin", std::ios::binary) << binary_payload(12345);
    std::ofstream(root_ / "Tablas" / "empty.bin", std::ios::binary);
    FtpServer server(root_);
    ftp_.Host = server.host();
    ftp_.OnConnect = [&](TNMFTP& f) {
        f.ChangeDir("Tablas");
        EXPECT_EQ(f.Size("a.bin"), 12345);
        EXPECT_EQ(f.Size("empty.bin"), 0);
        try {
            f.Size("missing.bin");
            ADD_FAILURE() << "no error";
        } catch (const ftp::EFtpError& e) {
            EXPECT_EQ(e.ReplyCode(), 550);
            EXPECT_EQ(e.Command(), "SIZE");
        }
        EXPECT_TRUE(f.Connected());
        f.Disconnect();
    };
    ftp_.Connect();
    EXPECT_EQ(events_, (std::vector<std::string>{"ok0", "ok14", "ok14", "disconnect"}));
}

TEST_F(FtpComponent, LoginRefusedAndHandlerErrors) {
    FtpServer server(root_);
    ftp_.Host = server.host();
    bool ran = false;
    ftp_.OnConnect = [&](TNMFTP&) { ran = true; };
    ftp_.Password = "wrong";
    try {
        ftp_.Connect();
        ADD_FAILURE() << "login accepted";
    } catch (const ftp::EFtpError& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, 3), "530");
    }
    EXPECT_FALSE(ran);

    // An error leaving OnConnect closes the connection (OnDisconnect) and reaches the caller.
    events_.clear();
    ftp_.Password = "secreto";
    ftp_.OnConnect = [&](TNMFTP&) { throw std::runtime_error("script failed"); };
    EXPECT_THROW(ftp_.Connect(), std::runtime_error);
    EXPECT_EQ(events_, std::vector<std::string>{"disconnect"});
    EXPECT_FALSE(ftp_.Connected());
}

// The server going away: between two operations and in the middle of an upload. Either way the
// component reports the closed connection and never opens a second one behind the program's back.
TEST_F(FtpComponent, ServerGoingAway) {
    ftptest::write_file(local_ / "big.bin", binary_payload(20'000'000));
    {
        FtpServer server(root_);
        ftp_.Host = server.host();
        ftp_.OnConnect = [&](TNMFTP& f) {
            f.CurrentDir();
            server.stop();
            EXPECT_THROW(f.ChangeDir("Tablas"), ftp::EFtpError);
            EXPECT_FALSE(f.Connected());
        };
        ftp_.Connect();
        EXPECT_EQ(events_, (std::vector<std::string>{"ok15", "disconnect"}));
    }
    events_.clear();
    {
        FtpServer server(root_);
        ftp_.Host = server.host();
        ftp_.OnPacketSent = [&](TNMFTP&) { server.stop(); };
        ftp_.OnConnect = [&](TNMFTP& f) { f.Upload(local("big.bin"), "big.bin"); };
        EXPECT_THROW(ftp_.Connect(), ftp::EFtpError);
        EXPECT_EQ(events_, std::vector<std::string>{"disconnect"});
    }
}

// A slow server: transfers that keep moving run to their end, however long they take and however
// late the server confirms them (it first reads what the link still holds); the reply time-out
// bounds only the waits for replies. Downloads report their progress as uploads do.
TEST_F(FtpComponent, SlowServerTransfersRunToTheirEnd) {
    const std::string data = binary_payload(150000);
    ftptest::write_file(root_ / "Tablas" / "pkg.zip", data);
    ftptest::write_file(local_ / "up.bin", data);
    FtpServer server(root_, {}, {"--throttle", "60000"});
    ftp_.Host = server.host();
    ftp_.TimeOut = 1000;  // replies within 1 s, data stalled for 2 s: both shorter than the transfers
    std::vector<std::int64_t> sent, recvd;
    ftp_.OnPacketSent = [&](TNMFTP& f) { sent.push_back(f.BytesSent()); };
    ftp_.OnPacketRecvd = [&](TNMFTP& f) { recvd.push_back(f.BytesRecvd()); };
    ftp_.OnConnect = [&](TNMFTP& f) {
        f.ChangeDir("Tablas");
        f.Download("pkg.zip", local("got.zip"));
        f.Upload(local("up.bin"), "up.bin");
        f.Disconnect();
    };
    ftp_.Connect();
    EXPECT_EQ(ftptest::read_file(local_ / "got.zip"), data);
    EXPECT_EQ(ftptest::read_file(root_ / "Tablas" / "up.bin"), data);
    // Progress, each step further than the last, up to the whole file; a download's in many steps.
    EXPECT_GT(recvd.size(), 5u);
    for (const auto* p : {&sent, &recvd}) {
        ASSERT_FALSE(p->empty());
        EXPECT_TRUE(std::is_sorted(p->begin(), p->end()));
        EXPECT_EQ(p->back(), 150000);
    }
    EXPECT_EQ(events_, (std::vector<std::string>{"ok0", "ok9", "ok9", "disconnect"}));
}

// Links that fail: each transfer ends with its own cause as the error (never a note curl left on
// the way), a refusal keeps the connection and carries the server's code and the command it
// answered, anything else closes the connection; a failed download leaves no local file. The
// refusals cover every step of a transfer: the data connection's set-up, the type, the transfer
// command and its closing reply.
TEST_F(FtpComponent, FailingLinksReportTheirCause) {
    struct Case {
        const char* what;
        std::vector<std::string> server;
        bool upload;
        std::vector<std::string> errors;  // any of these
        int reply_code;                   // 0: the connection is lost
        std::string command = {};         // the refused command
        bool passive = false;
    };
    const std::string refused = "450 Requested file action not taken (try again).";
    const std::string no_data = "425 Can't open data connection.";
    const std::string aborted = "426 Connection closed; transfer aborted.";
    const Case cases[] = {
        {"silent at STOR", {"--stall", "STOR"}, true, {"No reply from the server within 1 s"}, 0},
        {"stall mid-STOR", {"--stall-after", "40000"}, true, {"Transfer stalled: no data moved for 2 s"}, 0},
        {"stall mid-RETR",
         {"--transfer", "RETR", "--stall-after", "40000"},
         false,
         {"Transfer stalled: no data moved for 2 s"},
         0},
        {"no confirmation", {"--hold-reply"}, true, {"The server did not confirm the transfer within 2 s"}, 0},
        {"gone mid-STOR",
         {"--die-after", "40000"},
         true,
         {"The server closed the connection", "Failed sending data to the peer",
          "Failure when receiving data from the peer"},
         0},
        {"gone mid-RETR",
         {"--transfer", "RETR", "--die-after", "40000"},
         false,
         {"Failure when receiving data from the peer", "Server returned nothing (no headers, no data)"},
         0},
        {"disk full", {"--disk-full-after", "1000"}, true, {"452 Insufficient storage space; transfer aborted."}, 452, "STOR"},
        {"refused once", {"--refuse-once", "RETR"}, false, {refused}, 450, "RETR"},
        {"PORT refused", {"--refuse-once", "PORT"}, true, {refused}, 450, "PORT"},
        {"PORT refused for RETR", {"--refuse", "PORT"}, false, {"550 Permission denied."}, 550, "PORT"},
        {"PASV refused", {"--refuse-once", "PASV"}, false, {refused}, 450, "PASV", true},
        {"TYPE refused", {"--refuse-once", "TYPE"}, false, {refused}, 450, "TYPE"},
        {"no data connection for STOR", {"--no-data-connection", "STOR"}, true, {no_data}, 425, "STOR"},
        {"no data connection for RETR", {"--no-data-connection", "RETR"}, false, {no_data}, 425, "RETR"},
        {"426 mid-RETR", {"--transfer", "RETR", "--abort-after", "40000"}, false, {aborted}, 426, "RETR"},
    };
    const std::string data = binary_payload(400000);
    ftptest::write_file(local_ / "up.bin", data);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ftptest::write_file(root_ / "Tablas" / "pkg.zip", data);
        fs::remove(root_ / "Tablas" / "up.bin");
        events_.clear();
        FtpServer server(root_, {}, c.server);
        ftp_.Host = server.host();
        ftp_.Passive = c.passive;
        ftp_.TimeOut = 1000;
        ftp_.StallTimeOut = 2000;
        ftp_.FinalReplyTimeOut = 2000;
        std::string error, command = "?";
        int code = -1;
        bool connected = false;
        ftp_.OnConnect = [&](TNMFTP& f) {
            f.ChangeDir("Tablas");
            try {
                if (c.upload)
                    f.Upload(local("up.bin"), "up.bin");
                else
                    f.Download("pkg.zip", local("got.zip"));
                ADD_FAILURE() << "the transfer succeeded";
            } catch (const ftp::EFtpError& e) {
                error = e.what();
                code = e.ReplyCode();
                command = e.Command();
            }
            connected = f.Connected();
            if (connected) {
                EXPECT_EQ(f.CurrentDir(), "/Tablas");  // still usable
                f.Disconnect();
            }
        };
        ftp_.Connect();
        EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error), c.errors.end()) << error;
        EXPECT_EQ(code, c.reply_code);
        EXPECT_EQ(command, c.command);
        EXPECT_EQ(connected, c.reply_code != 0);
        const std::vector<std::string> want = c.reply_code ? std::vector<std::string>{"ok0", "fail9", "ok15", "disconnect"}
                                                           : std::vector<std::string>{"ok0", "disconnect"};
        EXPECT_EQ(events_, want);
        EXPECT_FALSE(fs::exists(local_ / "got.zip"));
        EXPECT_EQ(ftptest::read_file(root_ / "Tablas" / "pkg.zip"), data);
    }
}

// An upload by way of a staging name: the final name holds either what it held before or the whole
// new file, never a part of it. The staging file goes once the final name has the file, and after
// a failure while the connection stands; a server that does not rename over an existing file gets
// the old one deleted first.
TEST_F(FtpComponent, StagedUploadShowsOnlyWholeFiles) {
    struct Case {
        const char* what;
        std::vector<std::string> users;
        std::vector<std::string> server;
        bool ok;
        std::vector<std::string> events;
        bool staging_left;  // a part that could not be removed (the connection is gone), or a
                            // whole file that the server would not rename
    };
    const std::vector<std::string> all = {"central:secreto:elradfmwMT"};
    const std::vector<std::string> ok = {"ok0", "ok9", "disconnect"};
    const Case cases[] = {
        {"plain", all, {}, true, ok, false},
        {"no rename over a file", all, {"--no-rename-over"}, true, ok, false},
        {"disk full", all, {"--disk-full-after", "1000"}, false, {"ok0", "fail9", "disconnect"}, false},
        {"rename refused", {"central:secreto:elradmwMT"}, {}, false, {"ok0", "fail9", "disconnect"}, true},
        {"server gone", all, {"--die-after", "40000"}, false, {"ok0", "disconnect"}, true},
        {"stored short, confirmed", all, {"--keep-only", "200000"}, false, {"ok0", "disconnect"}, false},
    };
    const std::string data = binary_payload(400000);
    ftptest::write_file(local_ / "up.bin", data);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "Trafico");
        ftptest::write_file(root_ / "Trafico" / "0042Z1.des", "older");
        events_.clear();
        FtpServer server(root_, c.users, c.server);
        ftp_.Host = server.host();
        bool failed = false;
        ftp_.OnConnect = [&](TNMFTP& f) {
            f.ChangeDir("Trafico");
            try {
                f.Upload(local("up.bin"), "0042Z1.des", "0042Z1.des.tmp");
            } catch (const ftp::EFtpError& e) {
                failed = true;
                if (c.staging_left && f.Connected()) {
                    EXPECT_EQ(e.Command(), "RNFR");
                    EXPECT_EQ(ftptest::read_file(root_ / "Trafico" / "0042Z1.des.tmp"), data);
                }
            }
            if (f.Connected()) f.Disconnect();
        };
        ftp_.Connect();
        EXPECT_EQ(failed, !c.ok);
        EXPECT_EQ(events_, c.events);
        EXPECT_EQ(ftptest::read_file(root_ / "Trafico" / "0042Z1.des"), c.ok ? data : "older");
        EXPECT_EQ(fs::exists(root_ / "Trafico" / "0042Z1.des.tmp"), c.staging_left);
    }
}

// An option libcurl refuses (here a reply time-out beyond its range) is an error of its own, raised
// before anything is sent: at Connect no connection is opened, in a transfer the connection stays
// and no local file is left behind.
TEST_F(FtpComponent, RefusedOptionIsAnError) {
    FtpServer server(root_);
    ftp_.Host = server.host();
    ftptest::write_file(root_ / "Tablas" / "pkg.zip", "data");
    const std::string refused = "libcurl refused option SERVER_RESPONSE_TIMEOUT: ";
    bool ran = false;
    ftp_.OnConnect = [&](TNMFTP&) { ran = true; };
    ftp_.TimeOut = std::numeric_limits<int>::max();
    try {
        ftp_.Connect();
        ADD_FAILURE() << "connected";
    } catch (const ftp::EFtpError& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, refused.size()), refused) << e.what();
        EXPECT_EQ(e.ReplyCode(), 0);
    }
    EXPECT_FALSE(ran);
    EXPECT_FALSE(ftp_.Connected());
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(server.log().find("USER"), std::string::npos);

    ftp_.TimeOut = 5000;
    ftp_.FinalReplyTimeOut = std::numeric_limits<int>::max();
    ftp_.OnConnect = [&](TNMFTP& f) {
        f.ChangeDir("Tablas");
        try {
            f.Download("pkg.zip", local("got.zip"));
            ADD_FAILURE() << "downloaded";
        } catch (const ftp::EFtpError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, refused.size()), refused) << e.what();
        }
        EXPECT_EQ(f.CurrentDir(), "/Tablas");
        f.Disconnect();
    };
    ftp_.Connect();
    EXPECT_EQ(events_, (std::vector<std::string>{"ok0", "ok15", "disconnect"}));
    EXPECT_FALSE(fs::exists(local_ / "got.zip"));
    EXPECT_EQ(server.log().find("RETR"), std::string::npos);
}

// A download whose data cannot all be stored (here past the process's file size limit) fails, with
// no file left under its name and no success reported: whether the write fails while the data
// arrives (the connection is then closed) or only as the file is closed, once the server has
// confirmed the transfer (the connection stays).
TEST_F(FtpComponent, DownloadThatCannotBeStoredFails) {
    struct Case {
        const char* what;
        std::size_t size;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"fails as the file closes", 1000, {"ok0", "ok15", "disconnect"}},
        {"fails while the data arrives", 300000, {"ok0", "disconnect"}},
    };
    FtpServer server(root_);
    ftp_.Host = server.host();
    struct FileSizeLimit {
        rlimit saved{};
        void (*saved_handler)(int);
        explicit FileSizeLimit(rlim_t bytes) : saved_handler(std::signal(SIGXFSZ, SIG_IGN)) {
            getrlimit(RLIMIT_FSIZE, &saved);
            const rlimit lower{bytes, saved.rlim_max};
            setrlimit(RLIMIT_FSIZE, &lower);
        }
        ~FileSizeLimit() {
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, saved_handler);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ftptest::write_file(root_ / "Tablas" / "pkg.zip", binary_payload(c.size));
        events_.clear();
        std::string error;
        ftp_.OnConnect = [&](TNMFTP& f) {
            f.ChangeDir("Tablas");
            try {
                const FileSizeLimit limit(100);
                f.Download("pkg.zip", local("got.zip"));
                ADD_FAILURE() << "downloaded";
            } catch (const ftp::EFtpError& e) {
                error = e.what();
                EXPECT_EQ(e.ReplyCode(), 0);
            }
            if (f.Connected()) {
                EXPECT_EQ(f.CurrentDir(), "/Tablas");
                f.Disconnect();
            }
        };
        ftp_.Connect();
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(events_, c.events);
        EXPECT_FALSE(fs::exists(local_ / "got.zip"));
    }
}

// Handlers run by the message pump while the component waits may abort and disconnect it.
TEST_F(FtpComponent, DisconnectFromNestedHandler) {
    FtpServer server(root_, {}, {"--stall", "STOR"});
    ftp_.Host = server.host();
    ftptest::write_file(local_ / "up.bin", "data");
    int pumps = 0;
    platform::set_message_pump([&] {
        if (++pumps == 3) {
            ftp_.Abort();
            ftp_.Cancel();
            ftp_.Disconnect();
        }
    });
    ftp_.OnConnect = [&](TNMFTP& f) { f.Upload(local("up.bin"), "x"); };
    EXPECT_THROW(ftp_.Connect(), ftp::EFtpError);
    EXPECT_EQ(events_, std::vector<std::string>{"disconnect"});
    EXPECT_GE(pumps, 3);
}

// Active mode: the office listens on the control connection's own address, and only the server
// reaches that port. A process of the same host that connects first (the server is a little slow
// to open its data connection) gets no connection: the download brings the server's file and not
// the intruder's, the upload reaches the server and not the intruder.
TEST_F(FtpComponent, DataPortServesTheServerOnly) {
    const std::string data = binary_payload(200000);
    ftptest::write_file(root_ / "Tablas" / "pkg.zip", data);
    ftptest::write_file(local_ / "up.bin", data);
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        fs::remove(root_ / "Tablas" / "up.bin");
        fs::remove(local_ / "got.zip");
        FtpServer server(root_, {}, {"--address", "127.0.0.2", "--connect-delay", "0.5"});
        ftp_.Host = server.host();
        std::string control_local, error;
        std::unique_ptr<DataPortThief> thief;
        ftp_.OnConnect = [&](TNMFTP& f) {
            f.ChangeDir("Tablas");
            for (const auto& so : own_tcp_sockets())
                if (so.remote == server.host() && so.state == "01") control_local = so.local;
            thief = std::make_unique<DataPortThief>("PK not the package");
            try {
                if (upload)
                    f.Upload(local("up.bin"), "up.bin");
                else
                    f.Download("pkg.zip", local("got.zip"));
            } catch (const ftp::EFtpError& e) {
                error = e.what();
            }
            thief->stop();
            if (f.Connected()) f.Disconnect();
        };
        ftp_.Connect();
        ASSERT_TRUE(thief);
        EXPECT_EQ(error, "");
        ASSERT_FALSE(control_local.empty());
        ASSERT_FALSE(thief->listening.empty()) << "the thief never saw the data port";
        EXPECT_EQ(thief->listening.substr(0, thief->listening.rfind(':')),
                  control_local.substr(0, control_local.rfind(':')));
        EXPECT_FALSE(thief->connected);
        EXPECT_EQ(thief->received.size(), 0u);
        const fs::path arrived = upload ? root_ / "Tablas" / "up.bin" : local_ / "got.zip";
        EXPECT_TRUE(ftptest::read_file(arrived) == data) << "the file that arrived is not the one sent";
    }
}

// The reply time-out holds for each reply by itself, the login's among them: a link on which every
// reply takes 1.3 s carries a whole session within the default 5 s, and one reply that takes 7 s
// fails the operation that waits for it, with the wait that ran out as its cause.
TEST_F(FtpComponent, EachReplyHasItsOwnTimeOut) {
    struct Case {
        const char* what;
        std::vector<std::string> server;
        std::string error;  // empty: the session succeeds
        bool logged_in;
    };
    const Case cases[] = {
        {"every reply 1.3 s", {"--reply-delay", "1.3"}, "", true},
        {"the password's reply 7 s", {"--reply-delay", "7", "--delay-only", "PASS"}, "No reply from the server within 5 s", false},
        {"a later command's reply 7 s", {"--reply-delay", "7", "--delay-only", "CWD"}, "No reply from the server within 5 s", true},
    };
    const std::string data = binary_payload(50000);
    ftptest::write_file(root_ / "Tablas" / "pkg.zip", data);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(local_ / "got.zip");
        FtpServer server(root_, {}, c.server);
        ftp_.Host = server.host();
        ftp_.TimeOut = TNMFTP::kDefaultTimeOut;
        bool logged_in = false;
        std::string error;
        ftp_.OnConnect = [&](TNMFTP& f) {
            logged_in = true;
            f.ChangeDir("Tablas");
            f.Download("pkg.zip", local("got.zip"));
            f.Disconnect();
        };
        const auto start = std::chrono::steady_clock::now();
        try {
            ftp_.Connect();
        } catch (const ftp::EFtpError& e) {
            error = e.what();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(logged_in, c.logged_in);
        EXPECT_EQ(fs::exists(local_ / "got.zip"), c.error.empty());
        if (!c.error.empty()) {
            EXPECT_LT(took, std::chrono::milliseconds(6900)) << "failed only when the reply came";
        }
    }
}

// A server that never answers the connection (its host drops what it is sent): the TCP connection
// alone is held to the time-out, which the login's later replies no longer share.
TEST_F(FtpComponent, UnansweredConnectionEndsWithinTimeOut) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sock_filter drop_all[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    const sock_fprog prog{1, drop_all};
    ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ftp_.Host = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    ftp_.TimeOut = 2000;
    const auto start = std::chrono::steady_clock::now();
    try {
        ftp_.Connect();
        ADD_FAILURE() << "connected";
    } catch (const ftp::EFtpError& e) {
        EXPECT_EQ(std::string(e.what()), "No connection to " + ftp_.Host + " within 2 s");
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(3500));
    EXPECT_FALSE(ftp_.Connected());
    ::close(listener);
}

// The server as the office names it, and what is no server: the host and port taken apart.
TEST(FtpServerName, HostAndPort) {
    struct Case {
        const char* server;
        const char* host;  // nullptr: refused
        int port;
    } cases[] = {
        {"ftp.central.example", "ftp.central.example", 21}, {"10.0.0.5:2121", "10.0.0.5", 2121},
        {"[::1]", "::1", 21},                                {"[2001:db8::1]:65535", "2001:db8::1", 65535},
        {"central:1", "central", 1},                          {"central:0", nullptr, 0},
        {"central:99999", nullptr, 0},                        {"central:abc", nullptr, 0},
        {"central:", nullptr, 0},                             {"central:+21", nullptr, 0},
        {"::1", nullptr, 0},                                  {"::1:2121", nullptr, 0},
        {"[::1", nullptr, 0},                                 {"[::1]2121", nullptr, 0},
        {"[central]:21", nullptr, 0},                         {"", nullptr, 0},
        {"central norte", nullptr, 0},                        {"user@central", nullptr, 0},
        {"central/Tablas", nullptr, 0},
    };
    for (const auto& c : cases) {
        std::string host = "unchanged";
        int port = -1;
        EXPECT_EQ(ftp::parse_server(c.server, 21, host, port), c.host != nullptr) << c.server;
        if (c.host) {
            EXPECT_EQ(host, c.host) << c.server;
            EXPECT_EQ(port, c.port) << c.server;
        }
    }
}

// A server on an IPv6 address, named in brackets: the whole session runs, in both modes.
TEST_F(FtpComponent, AnIPv6ServerInBrackets) {
    ftptest::write_file(root_ / "Tablas" / "0042Tarifas.zip", "tarifas");
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        std::unique_ptr<FtpServer> server;
        try {
            server = std::make_unique<FtpServer>(root_, std::vector<std::string>{},
                                                 std::vector<std::string>{"--address", "::1"});
        } catch (const std::runtime_error&) {
            GTEST_SKIP() << "no IPv6 loopback on this host";
        }
        fs::remove(local_ / "got.zip");
        ftp_.Host = "[::1]:" + std::to_string(server->port());
        ftp_.Passive = passive;
        ftp_.OnConnect = [&](TNMFTP& f) {
            f.ChangeDir("/Tablas");
            f.Download("0042Tarifas.zip", local("got.zip"));
            f.Disconnect();
        };
        ftp_.Connect();
        EXPECT_EQ(ftptest::read_file(local_ / "got.zip"), "tarifas");
    }
}

// A port where nothing listens (a central that is down, a wrong port): the failure names the host
// and port and the system's reason, not a server that closed a connection it never had.
TEST_F(FtpComponent, RefusedConnectionNamesServerAndReason) {
    const int bound = ::socket(AF_INET, SOCK_STREAM, 0);  // holds the port, never listens
    ASSERT_GE(bound, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string port = std::to_string(ntohs(a.sin_port));
    for (const bool in_host : {true, false}) {
        SCOPED_TRACE(in_host ? "port in Host" : "port in Port");
        ftp_.Host = in_host ? "127.0.0.1:" + port : "127.0.0.1";
        ftp_.Port = in_host ? 21 : std::stoi(port);
        try {
            ftp_.Connect();
            ADD_FAILURE() << "connected";
        } catch (const ftp::EFtpError& e) {
            EXPECT_EQ(std::string(e.what()), "No connection to 127.0.0.1:" + port + ": Connection refused");
            EXPECT_EQ(e.ReplyCode(), 0);
        }
        EXPECT_FALSE(ftp_.Connected());
    }
    ::close(bound);
}

// A failure that the server's reply caused carries that reply, code and command, also when the
// server hangs up after it; a server that goes away while a reply is awaited is said as such, never
// with an error number that an earlier call left behind.
TEST_F(FtpComponent, FailuresSayWhatTheServerSaid) {
    struct Case {
        const char* what;
        std::vector<std::string> server;
        int step;  // 0: the login, 1: a command, 2: the server killed while a command waits
        std::string error;
        int reply_code;
        std::string command;
    };
    const Case cases[] = {
        {"greeting refused", {"--refuse-greeting", "421 Too many connections (8) from this IP."}, 0,
         "421 Too many connections (8) from this IP.", 421, ""},
        {"session process died at login", {"--oops", "PASS"}, 0, "500 OOPS: child died", 500, "PASS"},
        {"session process died at a command", {"--oops", "CWD"}, 1, "500 OOPS: child died", 500, "CWD"},
        {"server killed while the login waits", {"--stall", "USER"}, 2, "The server closed the connection", 0, ""},
        {"server killed while a command waits", {"--stall", "CWD"}, 2, "The server closed the connection", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FtpServer server(root_, {}, c.server);
        ftp_.Host = server.host();
        int pumps = 0;
        platform::set_message_pump([&] {
            if (c.step == 2 && ++pumps == 10) server.stop();
        });
        ftp_.OnConnect = [&](TNMFTP& f) {
            f.ChangeDir("Tablas");
            f.Disconnect();
        };
        std::string error;
        int code = -1;
        std::string command = "?";
        try {
            ftp_.Connect();
            ADD_FAILURE() << "no failure";
        } catch (const ftp::EFtpError& e) {
            error = e.what();
            code = e.ReplyCode();
            command = e.Command();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(code, c.reply_code);
        EXPECT_EQ(command, c.command);
        if (c.reply_code != 0) {
            EXPECT_EQ(ftp_.LastReply(), c.error);
        }
        EXPECT_FALSE(ftp_.Connected());
        platform::set_message_pump(nullptr);
    }
}

// The data port's filter in both address families, and on an IPv6 socket that takes IPv4: a
// connection from the server's address is made, one from any other address never is; an accepted
// connection's peer is compared by address alone, an IPv4 server matching its mapped IPv6 form.
TEST(FtpDataPort, OnlyTheServerConnects) {
    struct Case {
        int family;
        const char* listen;
        const char* server;
        const char* from;
        bool connects;
    };
    // A global IPv6 address of this host, where it has one: a connection from ::1 to it has a source
    // other than its destination, as the server's has.
    std::string global6;
    {
        std::ifstream in("/proc/net/if_inet6");
        std::string hex, index, prefix, scope;
        while (global6.empty() && in >> hex >> index >> prefix >> scope) {
            std::string rest;
            std::getline(in, rest);
            if (scope != "00" || hex.size() != 32) continue;
            for (int i = 0; i < 32; i += 4) global6 += (i ? ":" : "") + hex.substr(i, 4);
        }
    }
    std::vector<Case> cases = {
        {AF_INET, "127.0.0.1", "127.0.0.2", "127.0.0.2", true},
        {AF_INET, "127.0.0.1", "127.0.0.2", "127.0.0.1", false},
        {AF_INET6, "::1", "::1", "::1", true},
        {AF_INET6, "::1", "::2", "::1", false},
    };
    if (!global6.empty()) {
        cases.push_back({AF_INET6, global6.c_str(), "::1", "::1", true});
        cases.push_back({AF_INET6, global6.c_str(), global6.c_str(), "::1", false});
    }
    const auto address = [](int family, const char* text, sockaddr_storage& ss) {
        ss = {};
        if (family == AF_INET) {
            auto& a = reinterpret_cast<sockaddr_in&>(ss);
            a.sin_family = AF_INET;
            inet_pton(AF_INET, text, &a.sin_addr);
            return static_cast<socklen_t>(sizeof a);
        }
        auto& a = reinterpret_cast<sockaddr_in6&>(ss);
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a.sin6_addr);
        return static_cast<socklen_t>(sizeof a);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " from " + c.from);
        sockaddr_storage at{};
        socklen_t len = address(c.family, c.listen, at);
        const int listener = ::socket(c.family, SOCK_STREAM, 0);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&at), len) != 0) {
            ::close(listener);
            ADD_FAILURE() << "cannot listen on " << c.listen;
            continue;
        }
        ASSERT_EQ(::listen(listener, 4), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
        ftp::detail::ServerAddress server;
        address(c.family, c.server, server.addr);
        server.known = true;
        ASSERT_TRUE(ftp::detail::admit_only_server(listener, server));

        sockaddr_storage from{};
        const socklen_t from_len = address(c.family, c.from, from);
        const int client = ::socket(c.family, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(client, reinterpret_cast<sockaddr*>(&from), from_len), 0);
        ::fcntl(client, F_SETFL, O_NONBLOCK);
        ::connect(client, reinterpret_cast<sockaddr*>(&at), len);
        pollfd p{client, POLLOUT, 0};
        const bool connected = ::poll(&p, 1, 700) == 1;
        EXPECT_EQ(connected, c.connects);
        if (connected) {
            const int accepted = ::accept(listener, nullptr, nullptr);
            std::string peer;
            EXPECT_TRUE(ftp::detail::peer_is_server(accepted, server, peer)) << peer;
            ::close(accepted);
        }
        ::close(client);
        ::close(listener);
    }
    // An IPv6 socket that takes IPv4 too: an IPv4 server, named in either form, connects and is
    // known in the mapped form of its peer; another host does neither.
    for (const auto& [family, text] : {std::pair{AF_INET, "127.0.0.1"}, std::pair{AF_INET6, "::ffff:127.0.0.1"}}) {
        ftp::detail::ServerAddress v4;
        address(family, text, v4.addr);
        v4.known = true;
        const int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_storage any{};
        socklen_t len = address(AF_INET6, "::", any);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), len), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &len), 0);
        ASSERT_TRUE(ftp::detail::admit_only_server(listener, v4));
        for (const char* from : {"127.0.0.1", "127.0.0.3"}) {
            SCOPED_TRACE(std::string(text) + " from " + from);
            const bool server = std::string(from) == "127.0.0.1";
            const int client = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_storage f{}, to{};
            const socklen_t fl = address(AF_INET, from, f);
            address(AF_INET, "127.0.0.1", to);
            reinterpret_cast<sockaddr_in&>(to).sin_port = reinterpret_cast<sockaddr_in6&>(any).sin6_port;
            ASSERT_EQ(::bind(client, reinterpret_cast<sockaddr*>(&f), fl), 0);
            ::fcntl(client, F_SETFL, O_NONBLOCK);
            ::connect(client, reinterpret_cast<sockaddr*>(&to), fl);
            pollfd p{client, POLLOUT, 0};
            const bool connected = ::poll(&p, 1, 700) == 1;
            EXPECT_EQ(connected, server);
            if (connected) {
                const int accepted = ::accept(listener, nullptr, nullptr);  // its peer: ::ffff:127.0.0.1
                std::string peer;
                EXPECT_TRUE(ftp::detail::peer_is_server(accepted, v4, peer)) << peer;
                EXPECT_EQ(peer, from);
                ::close(accepted);
            }
            ::close(client);
        }
        ::close(listener);
    }
}

}  // namespace
