// One archive, several processes: a writer holds the file from its opening to its closing, so that
// a second update or a reader is refused with the open error (and can try again once the first one
// has ended), readers share the file, and two names of one file are one archive. The first writer
// is a child process held in the middle of its update.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "archiver/archiver.h"
#include "archiver/hostpath.h"
#include "fixtures.h"

using namespace archiver;
using fixtures::HeldChild;
namespace fs = std::filesystem;

namespace {
struct Sharing : ::testing::Test {
    fixtures::TempDir dir;
    void SetUp() override {
        fixtures::write_file(dir / "src" / "a.txt", fixtures::sample_content(3 << 20, 1));
        for (char c = 'b'; c <= 'e'; ++c)
            fixtures::write_file(dir / "src" / (std::string(1, c) + ".txt"), fixtures::sample_content(40000, static_cast<unsigned>(c)));
        TZipArchiver za;
        settings(za);
        za.FileName = win("a.zip");
        za.OpenArchive(-1);
        za.AddFiles("*.txt", kAttrAllFiles, "");
        za.CloseArchive();
        fixtures::write_file(dir / "src" / "a.txt", fixtures::sample_content(3 << 20, 2));
        fixtures::write_file(dir / "more" / "f.txt", "the second update's file");
    }
    std::string win(const std::string& name) const { return from_host(dir / name); }
    void settings(TZABaseArchiver& za) const {
        za.SetCompressionMode(1);
        za.Options.StorePath = TZAStorePathMode::spNoPath;
        za.Options.FlushBuffers = true;
        za.BaseDir = win("src");
    }
    // An update of "a.txt" held while it stores the new data.
    std::function<void(std::function<void()>)> held_update(const std::string& zip) const {
        return [this, zip](std::function<void()> hold) {
            TZipArchiver za;
            settings(za);
            bool once = false;
            za.OnFileProgress = [&](TZABaseArchiver&, const std::string&, double progress, TZAProcessOperation,
                                    TZAProgressPhase phase, bool&) {
                if (phase == phase::kRunning && progress >= 30.0 && !once) {
                    once = true;
                    hold();
                }
            };
            za.FileName = win(zip);
            za.OpenArchive(2);
            za.UpdateFiles("a.txt", kAttrAllFiles, "");
            za.CloseArchive();
            if (!za.CloseError().empty() || !once) throw std::runtime_error("update");
        };
    }
    std::vector<std::string> names(const std::string& zip) const {
        TZipArchiver r;
        r.FileName = win(zip);
        r.OpenArchive(0);
        std::vector<std::string> n;
        for (int i = 0; i < r.DirManager()->Items.Count(); ++i) n.push_back(r.DirManager()->Items.ItemRef(i).StoredName);
        return n;
    }
};

// What each refused opening raised, "" when it was not refused.
std::string refusal(const std::function<void()>& open) {
    try {
        open();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST_F(Sharing, AnUpdateKeepsEveryOtherOpenerOutUntilItEnds) {
    fs::create_symlink(dir / "a.zip", dir / "link.zip");
    const auto before = fixtures::read_bytes(dir / "a.zip");
    HeldChild first(held_update("a.zip"));
    ASSERT_TRUE(first.held());
    ASSERT_TRUE(fs::exists(dir / "a.zip.journal"));
    const auto journal = fixtures::read_bytes(dir / "a.zip.journal");

    TZipArchiver other;
    settings(other);
    other.BaseDir = win("more");
    const std::vector<std::pair<std::string, std::function<void()>>> openers{
        {"update", [&] { other.FileName = win("a.zip"); other.OpenArchive(2); }},
        {"update by another name", [&] { other.FileName = win("link.zip"); other.OpenArchive(2); }},
        {"read", [&] { other.FileName = win("a.zip"); other.OpenArchive(0); }},
        {"open as it can", [&] { other.FileName = win("a.zip"); other.OpenArchive(); }},
        {"begin an update without opening first", [&] { other.FileName = win("a.zip"); other.BeginUpdate(); }},
        {"create over it", [&] { other.FileName = win("link.zip"); other.OpenArchive(-1); }},
        // Held is not damaged: the validity check is refused as well, never answered "not valid".
        {"check", [&] { other.FileName = win("a.zip"); (void)other.IsValidArchiveFile(); }},
    };
    for (const auto& [what, open] : openers) {
        SCOPED_TRACE(what);
        const std::string error = refusal(open);
        EXPECT_NE(error.find("Cannot "), std::string::npos) << error;
        EXPECT_NE(error.find("in use by another process"), std::string::npos) << error;
        EXPECT_THROW(open(), EZAFileInUse);
        EXPECT_FALSE(other.Active());
        other.CloseArchive();
    }
    // Nothing of the running update was touched: its journal, the file it writes.
    EXPECT_TRUE(fixtures::read_bytes(dir / "a.zip.journal") == journal);
    EXPECT_NE(fs::file_size(dir / "a.zip"), 0u);

    EXPECT_EQ(first.release(), 0);
    EXPECT_FALSE(fs::exists(dir / "a.zip.journal"));
    // The refused update tries again, by the other name, and now gets in.
    other.FileName = win("link.zip");
    other.OpenArchive(2);
    other.AddFiles("f.txt", kAttrAllFiles, "");
    other.CloseArchive();
    EXPECT_TRUE(other.CloseError().empty()) << other.CloseError();
    EXPECT_EQ(names("a.zip"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"}));
    EXPECT_NE(fixtures::read_bytes(dir / "a.zip"), before);
    fs::create_directories(dir / "out");
    TZipArchiver x;
    x.FileName = win("a.zip");
    x.OpenArchive(0);
    x.BaseDir = win("out");
    x.ExtractFiles("*.*", kAttrAllFiles, "");
    x.CloseArchive();
    for (const char* n : {"a.txt", "b.txt", "e.txt"})
        EXPECT_EQ(fixtures::read_file(dir / "out" / n), fixtures::read_file(dir / "src" / n)) << n;
    EXPECT_EQ(fixtures::read_file(dir / "out" / "f.txt"), "the second update's file");
    auto t = fixtures::run("unzip -tq a.zip", dir.path());
    EXPECT_EQ(t.status, 0) << t.output;
}

TEST_F(Sharing, ReadersShareTheFileAndKeepWritersOut) {
    HeldChild reader([this](std::function<void()> hold) {
        TZipArchiver za;
        za.FileName = win("a.zip");
        za.OpenArchive(0);
        hold();
        if (za.DirManager()->Items.Count() != 5) throw std::runtime_error("items");
        za.CloseArchive();
    });
    ASSERT_TRUE(reader.held());
    TZipArchiver other;
    settings(other);
    other.FileName = win("a.zip");
    other.OpenArchive(0);
    EXPECT_EQ(other.DirManager()->Items.Count(), 5);
    other.CloseArchive();
    EXPECT_TRUE(other.IsValidArchiveFile());
    const auto bytes = fixtures::read_bytes(dir / "a.zip");
    EXPECT_NE(refusal([&] { other.OpenArchive(2); }).find("in use by another process"), std::string::npos);
    // Creating over a file that is held is refused before anything of it is emptied.
    EXPECT_NE(refusal([&] { other.OpenArchive(-1); }).find("in use by another process"), std::string::npos);
    EXPECT_TRUE(fixtures::read_bytes(dir / "a.zip") == bytes);
    // Opening as it can falls back to reading; an update then finds the file read-only.
    other.OpenArchive();
    EXPECT_EQ(other.OpenMode(), 64);
    try {
        other.BeginUpdate();
        ADD_FAILURE() << "an update began on an archive opened for reading";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), err::kReadOnly);
    }
    other.CloseArchive();
    EXPECT_EQ(reader.release(), 0);
    other.OpenArchive();
    EXPECT_EQ(other.OpenMode(), 34);
    other.CloseArchive();
}

#ifdef ARCHIVER_CLI
// Two updates started together, in many timings: each ends with its change in the archive or with
// the open error, and the archive is never damaged.
TEST_F(Sharing, TwoUpdatesAtOnceGiveBothChangesOrOneAndAnError) {
    fixtures::write_file(dir / "many" / "m0.txt", "m0");
    for (int i = 1; i < 400; ++i) fixtures::write_file(dir / "many" / ("m" + std::to_string(i) + ".txt"), std::to_string(i));
    auto start = [&](const std::string& base, const std::string& mask, int delay_us) {
        const std::string err = (dir / (base + ".err")).string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::usleep(static_cast<useconds_t>(delay_us));
            const int out = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 2);
            ::execl(ARCHIVER_CLI, ARCHIVER_CLI, "add", (dir / "a.zip").c_str(), (dir / base).c_str(), mask.c_str(), nullptr);
            ::_exit(127);
        }
        return pid;
    };
    auto wait = [](pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const auto original = fixtures::read_bytes(dir / "a.zip");
    int both = 0, one = 0;
    // The second starts at once, part-way through the first, or after it.
    for (int delay_ms : {0, 1, 3, 10, 30, 60, 120, 250, 600}) {
        SCOPED_TRACE(delay_ms);
        fixtures::write_bytes(dir / "a.zip", original);
        const pid_t p1 = start("src", "a.txt", 0);
        const pid_t p2 = start("many", "*.txt", delay_ms * 1000);
        const int s1 = wait(p1), s2 = wait(p2);
        EXPECT_TRUE((s1 == 0 || s1 == 1) && (s2 == 0 || s2 == 1)) << s1 << " " << s2;
        EXPECT_TRUE(s1 == 0 || s2 == 0) << "both refused";
        for (auto [status, base] : {std::pair{s1, "src"}, std::pair{s2, "many"}}) {
            const std::string err = fixtures::read_file(dir / (std::string(base) + ".err"));
            if (status == 1) {
                EXPECT_NE(err.find("in use by another process"), std::string::npos) << err;
            }
        }
        (s1 == 0 && s2 == 0 ? both : one)++;
        auto t = fixtures::run("unzip -tq a.zip", dir.path());
        EXPECT_EQ(t.status, 0) << t.output;
        const auto n = names("a.zip");
        EXPECT_EQ(n.size(), s2 == 0 ? 405u : 5u);
        EXPECT_EQ(std::count(n.begin(), n.end(), "a.txt"), 1);
        EXPECT_FALSE(fs::exists(dir / "a.zip.journal"));
    }
    std::printf("two updates at once: %d rounds with both changes, %d with one and an error\n", both, one);
}
#endif

}  // namespace
