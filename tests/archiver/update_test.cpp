// Updating an archive in place when the process dies part-way: a child process runs the update and
// is killed at a chosen event; the next opening gives back exactly the old archive or exactly the
// new one. Also the overall progress of an update and an update that changes nothing.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "archiver/archiver.h"
#include "archiver/hostpath.h"
#include "fixtures.h"

using namespace archiver;
using fixtures::run;
namespace fs = std::filesystem;

namespace {
// An archiver whose writing of the directory can be watched (a single-file archive writes
// nothing else through these two calls).
class WatchedArchiver : public TZipArchiver {
public:
    std::function<void(int)> on_directory_write;  // with the number of the write, from 1
    std::function<void()> on_directory_written;

protected:
    void write_archive_data(TZAStream*& stream, std::span<const std::uint8_t> data, std::int64_t reserve) override {
        TZipArchiver::write_archive_data(stream, data, reserve);
        if (on_directory_write) on_directory_write(++writes_);
    }
    void finish_last_volume(TZAStream*& stream) override {
        TZipArchiver::finish_last_volume(stream);
        if (on_directory_written) on_directory_written();
    }

private:
    int writes_ = 0;
};

// Where the child is killed.
struct KillPoint {
    std::string name;
    std::function<void(WatchedArchiver&, std::function<void()> stop)> arm;
    bool new_archive;  // the update had ended: the new archive stands
};

struct Update : ::testing::Test {
    fixtures::TempDir dir;
    void SetUp() override {
        fs::create_directories(dir / "src");
        fs::create_directories(dir / "tmp");
        // "a.txt" takes several chunks to store; the others are copied or stored in one.
        fixtures::write_file(dir / "src" / "a.txt", fixtures::sample_content(3 << 20, 1));
        for (char c = 'b'; c <= 'e'; ++c)
            fixtures::write_file(dir / "src" / (std::string(1, c) + ".txt"), fixtures::sample_content(60000, static_cast<unsigned>(c)));
        make_archive("old.zip");
        fixtures::write_file(dir / "src" / "a.txt", fixtures::sample_content(3 << 20, 2));
        fixtures::write_file(dir / "src" / "c.txt", fixtures::sample_content(70000, 3));
        fs::copy_file(dir / "old.zip", dir / "new.zip");
        WatchedArchiver za;
        update(za, "new.zip");
    }
    std::string win(const std::string& name) const { return from_host(dir / name); }
    void settings(TZABaseArchiver& za) const {
        za.SetCompressionMode(1);
        za.Options.StorePath = TZAStorePathMode::spNoPath;
        za.Options.OEMFileNames = true;
        za.Options.FlushBuffers = true;
        za.TempDir = win("tmp");
        za.BaseDir = win("src");
    }
    void make_archive(const std::string& zip) {
        TZipArchiver za;
        settings(za);
        za.FileName = win(zip);
        za.OpenArchive(-1);
        za.AddFiles("*.txt", kAttrAllFiles, "");
        za.CloseArchive();
        ASSERT_TRUE(za.CloseError().empty()) << za.CloseError();
    }
    // The client's update of changed files: "a.txt" (first item) and "c.txt" (third).
    void update(WatchedArchiver& za, const std::string& zip) const {
        settings(za);
        za.FileName = win(zip);
        za.OpenArchive(2);
        za.UpdateFiles("*.*", kAttrAllFiles, "");
        za.CloseArchive();
    }

    // Runs the update in a child process that stops at the kill point; kills it there.
    void update_and_kill(const KillPoint& k, const std::string& zip) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            WatchedArchiver za;
            k.arm(za, [fd = fds[1]] {
                (void)!::write(fd, "K", 1);
                for (;;) ::pause();
            });
            try {
                update(za, zip);
            } catch (...) {
            }
            ::_exit(3);  // the kill point was never reached
        }
        ::close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        const bool reached = ::poll(&p, 1, 120000) == 1 && ::read(fds[0], &c, 1) == 1 && c == 'K';
        ::close(fds[0]);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(reached) << k.name << ": the child ended without reaching its kill point";
        ASSERT_TRUE(WIFSIGNALED(status)) << k.name;
    }
};

TEST_F(Update, AKilledUpdateLeavesTheOldOrTheNewArchiveAfterTheNextOpening) {
    const auto old_bytes = fixtures::read_bytes(dir / "old.zip");
    const auto new_bytes = fixtures::read_bytes(dir / "new.zip");
    ASSERT_NE(old_bytes, new_bytes);
    const std::vector<KillPoint> points{
        {"while the new first item is stored",
         [](WatchedArchiver& za, std::function<void()> stop) {
             za.OnFileProgress = [stop](TZABaseArchiver&, const std::string& name, double progress, TZAProcessOperation,
                                        TZAProgressPhase phase, bool&) {
                 if (name.ends_with("a.txt") && phase == phase::kRunning && progress >= 40.0) stop();
             };
         },
         false},
        {"while the old items are copied back (b copied, d and e not)",
         [](WatchedArchiver& za, std::function<void()> stop) {
             za.OnFileProgress = [stop](TZABaseArchiver&, const std::string& name, double, TZAProcessOperation,
                                        TZAProgressPhase phase, bool&) {
                 if (name.ends_with("c.txt") && phase == phase::kStart) stop();
             };
         },
         false},
        {"after the last stored item, before the rest is copied",
         [](WatchedArchiver& za, std::function<void()> stop) {
             za.OnFileProgress = [stop](TZABaseArchiver&, const std::string& name, double, TZAProcessOperation,
                                        TZAProgressPhase phase, bool&) {
                 if (name.ends_with("c.txt") && phase == phase::kEnd) stop();
             };
         },
         false},
        {"while the directory is written",
         [](WatchedArchiver& za, std::function<void()> stop) {
             // The records of one volume go in one write; the end record follows.
             za.on_directory_write = [stop](int n) {
                 if (n == 1) stop();
             };
         },
         false},
        {"with the directory written, before the journal goes",
         [](WatchedArchiver& za, std::function<void()> stop) { za.on_directory_written = stop; }, false},
        {"after the update ended",
         [](WatchedArchiver& za, std::function<void()> stop) {
             za.OnOverallProgress = [stop](TZABaseArchiver&, double, TZAProcessOperation, TZAProgressPhase phase, bool&) {
                 if (phase == phase::kEnd) stop();
             };
         },
         true},
    };
    const fs::path zip = dir / "work.zip";
    const fs::path journal = dir / "work.zip.journal";
    std::vector<std::uint8_t> a_journal;
    for (const auto& k : points) {
        SCOPED_TRACE(k.name);
        fs::copy_file(dir / "old.zip", zip, fs::copy_options::overwrite_existing);
        update_and_kill(k, "work.zip");
        EXPECT_EQ(fs::exists(journal), !k.new_archive);
        if (fs::exists(journal) && a_journal.empty()) a_journal = fixtures::read_bytes(journal);
        if (!k.new_archive) {
            EXPECT_NE(fixtures::read_bytes(zip), old_bytes) << "the kill came before the archive was cut";
        }

        std::vector<TZARecovery> recovered;
        TZipArchiver reader;
        reader.OnRecover = [&](TZABaseArchiver&, const std::string& journal_name, TZARecovery outcome) {
            EXPECT_EQ(journal_name, win("work.zip.journal"));
            recovered.push_back(outcome);
        };
        reader.FileName = win("work.zip");
        reader.OpenArchive(0);
        EXPECT_EQ(reader.DirManager()->Items.Count(), 5);
        reader.CloseArchive();
        EXPECT_EQ(recovered, k.new_archive ? std::vector<TZARecovery>{} : std::vector{TZARecovery::kRestored});
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_TRUE(fixtures::read_bytes(zip) == (k.new_archive ? new_bytes : old_bytes));
        auto t = run("unzip -tq work.zip", dir.path());
        EXPECT_EQ(t.status, 0) << t.output;
        // Nothing piles up in the temporary folder.
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    }

    // Killed while the journal itself was written (its header, written last, still zeros): the
    // archive had not been cut, and the journal, incomplete, is dropped. The validity check
    // recovers too, and agrees with opening.
    ASSERT_FALSE(a_journal.empty());
    fs::copy_file(dir / "old.zip", zip, fs::copy_options::overwrite_existing);
    a_journal.resize(a_journal.size() / 2);
    std::fill(a_journal.begin(), a_journal.begin() + 72, 0);
    fixtures::write_bytes(journal, a_journal);
    std::vector<TZARecovery> recovered;
    TZipArchiver checker;
    checker.OnRecover = [&](TZABaseArchiver&, const std::string&, TZARecovery outcome) { recovered.push_back(outcome); };
    checker.FileName = win("work.zip");
    EXPECT_TRUE(checker.IsValidArchiveFile());
    EXPECT_EQ(recovered, std::vector{TZARecovery::kDiscarded});
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(fixtures::read_bytes(zip) == old_bytes);
}

// Overall progress of an update stays within 0..100 and never goes back, however many items are
// copied as they were; an update that changes nothing still reports its start and end and writes
// the directory again.
TEST_F(Update, OverallProgressStaysWithinItsRange) {
    fs::copy_file(dir / "old.zip", dir / "p.zip");
    fixtures::write_file(dir / "src" / "e.txt", fixtures::sample_content(2 << 20, 9));  // the last item
    std::vector<std::pair<int, double>> seen;
    WatchedArchiver za;
    za.OnOverallProgress = [&](TZABaseArchiver&, double progress, TZAProcessOperation, TZAProgressPhase phase, bool&) {
        seen.emplace_back(phase, progress);
    };
    int directory_writes = 0;
    za.on_directory_write = [&](int) { ++directory_writes; };
    // The first and the last item: the three between are copied as they were.
    settings(za);
    za.FileName = win("p.zip");
    za.OpenArchive(2);
    za.BeginUpdate();
    za.UpdateFiles("a.txt", kAttrAllFiles, "");
    za.UpdateFiles("e.txt", kAttrAllFiles, "");
    za.EndUpdate();
    za.CloseArchive();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), std::make_pair(0, 0.0));
    EXPECT_EQ(seen.back(), std::make_pair(2, 100.0));
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].second, seen[i - 1].second) << i;
        EXPECT_LE(seen[i].second, 100.0) << i;
    }
    EXPECT_GT(directory_writes, 0);

    // Nothing to change. The journal holds what is cut off, the old directory, not the archive.
    const auto before = fixtures::read_bytes(dir / "p.zip");
    seen.clear();
    directory_writes = 0;
    std::uintmax_t journal_size = 0;
    za.on_directory_write = [&](int) {
        if (++directory_writes == 1) journal_size = fs::file_size(dir / "p.zip.journal");
    };
    za.FileName = win("p.zip");
    za.OpenArchive(2);
    za.BeginUpdate();
    za.EndUpdate();
    za.CloseArchive();
    EXPECT_EQ(seen, (std::vector<std::pair<int, double>>{{0, 0.0}, {2, 100.0}}));
    EXPECT_GT(directory_writes, 0);
    EXPECT_GT(journal_size, 5u * 46);
    EXPECT_LT(journal_size, 1000u);
    EXPECT_GT(before.size(), 1000u * 1000u);
    EXPECT_TRUE(fixtures::read_bytes(dir / "p.zip") == before);
    EXPECT_FALSE(fs::exists(dir / "p.zip.journal"));
}

}  // namespace
