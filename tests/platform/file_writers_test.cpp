// Telling whether other processes hold a file open for writing: real processes holding the file,
// as root (leases on any file) and as another user (no lease on a file of someone else).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/file_writers.h"

namespace fs = std::filesystem;
using platform::Writers;
using platform::WriterCheck;

namespace {

// A child process that opens the file with `flags` (as `uid` when given) and holds it until this
// object ends.
class Holder {
public:
    Holder(const fs::path& file, int flags, uid_t uid = static_cast<uid_t>(-1)) {
        int ready[2], hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            if (uid != static_cast<uid_t>(-1) && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(1);
            // As after starting a program: its open files can be seen by its user.
            ::prctl(PR_SET_DUMPABLE, 1);
            const int fd = ::open(file.c_str(), flags, 0666);
            const char c = fd >= 0 ? 'y' : 'n';
            if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            char x;
            while (::read(hold[0], &x, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char c = 0;
        opened_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
    }
    ~Holder() {
        if (hold_ >= 0) ::close(hold_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool opened() const { return opened_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool opened_ = false;
};

class WriterCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qwriters-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms::all);
        file_ = dir_ / "trafico.trf";
        std::ofstream(file_) << "calls\n";
        fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_, file_;
};

// Who holds the file, and how: only a process that writes it counts.
TEST_F(WriterCheckTest, OnlyAnotherProcessWritingItCounts) {
    struct Case {
        const char* what;
        int flags;  // -1: nobody holds it
        Writers want;
    } cases[] = {
        {"nobody holds it", -1, Writers::None},
        {"a reader", O_RDONLY, Writers::None},
        {"an appending writer", O_WRONLY | O_APPEND, Writers::Present},
        {"a reader and writer", O_RDWR, Writers::Present},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Holder> holder;
        if (c.flags >= 0) {
            holder = std::make_unique<Holder>(file_, c.flags);
            ASSERT_TRUE(holder->opened());
        }
        const WriterCheck check(file_);
        EXPECT_EQ(check.writers(), c.want) << check.why();
        if (c.want == Writers::Present) {
            EXPECT_NE(check.why().find("process " + std::to_string(holder->pid())), std::string::npos) << check.why();
        }
    }
    // A link is no file to take.
    fs::create_symlink(file_, dir_ / "link");
    const WriterCheck link(dir_ / "link");
    EXPECT_EQ(link.writers(), Writers::Unknown);
    EXPECT_EQ(link.fd(), -1);
}

// While the check holds its lease, a process that opens the file for writing waits for its end,
// and the check sees it waiting; once the check ends, the writer goes on into the same file.
TEST_F(WriterCheckTest, AWriterOpeningDuringTheCheckWaitsForItsEnd) {
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    pid_t child = -1;
    {
        const WriterCheck check(file_);
        ASSERT_EQ(check.writers(), Writers::None);
        ASSERT_TRUE(check.guarded());
        EXPECT_FALSE(check.writer_waiting());
        child = ::fork();
        if (child == 0) {
            ::close(done[0]);
            const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND);
            const bool ok = fd >= 0 && ::write(fd, "late\n", 5) == 5;
            const char c = ok ? 'y' : 'n';
            if (::write(done[1], &c, 1) != 1) ::_exit(1);
            ::_exit(0);
        }
        ::close(done[1]);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!check.writer_waiting() && std::chrono::steady_clock::now() < limit) ::usleep(10'000);
        EXPECT_TRUE(check.writer_waiting());
        pollfd p{done[0], POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 200), 0) << "the writer's open went through while the check held the file";
    }
    char c = 0;
    EXPECT_EQ(::read(done[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ::close(done[0]);
    ::waitpid(child, nullptr, 0);
    std::ifstream in(file_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "calls\nlate\n");
}

// A user without leases on the file of someone else: a writer it can see is named; with the open
// files of other users' processes out of its sight, the answer is Unknown, never None.
TEST_F(WriterCheckTest, AnotherUsersFileWithoutLease) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
    const uid_t uid = nobody->pw_uid;
    struct Case {
        const char* what;
        uid_t writer;  // -1: none
        Writers want;
    } cases[] = {
        {"no writer", static_cast<uid_t>(-1), Writers::Unknown},
        {"a writer of the same user", uid, Writers::Present},
        {"a writer of root", 0, Writers::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Holder> holder;
        if (c.writer != static_cast<uid_t>(-1)) {
            holder = std::make_unique<Holder>(file_, O_WRONLY | O_APPEND, c.writer == 0 ? static_cast<uid_t>(-1) : c.writer);
            ASSERT_TRUE(holder->opened());
        }
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(out[0]);
            if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(1);
            const WriterCheck check(file_);
            const char r = static_cast<char>('0' + static_cast<int>(check.writers()));
            const std::string line = std::string(1, r) + check.why();
            if (::write(out[1], line.data(), line.size()) < 0) ::_exit(1);
            ::_exit(0);
        }
        ::close(out[1]);
        std::string line;
        char buf[512];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        ::waitpid(child, nullptr, 0);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line[0] - '0', static_cast<int>(c.want)) << line;
        if (c.want == Writers::Unknown) {
            EXPECT_NE(line.find("no lease"), std::string::npos) << line;
        }
    }
}

}  // namespace
