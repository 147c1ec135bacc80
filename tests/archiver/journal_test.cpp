// The journal of an update in place belongs to its file: hand-made journals (whole, damaged, made
// for another file) each with the archive they must leave; real updates killed part-way through a
// link, beside a replaced archive, with a link at the journal's name and on a read-only archive;
// the order in which the journal and the archive reach the disk; a disk that fills up; a folder
// whose entries cannot be made durable.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "archiver/archiver.h"
#include "archiver/crc.h"
#include "archiver/hostpath.h"
#include "fixtures.h"

using namespace archiver;
using fixtures::HeldChild;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {
Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}
std::uint32_t crc(const Bytes& b) { return Crc32(std::span(b.data(), b.size())); }

// A journal as the layout in journal.h gives it.
struct MadeJournal {
    std::string magic = "QZJOURN2";
    std::uint64_t cut = 0, old_length = 0, tail_length = 0;
    std::uint32_t tail_crc = 0;
    std::uint64_t device = 0, inode = 0, window = 0;
    std::uint32_t window_crc = 0;
    bool header_crc_right = true;
    bool header_written = true;  // false: 72 zero bytes, as before the header is written
    Bytes tail;

    Bytes Serialize() const {
        Bytes h(72, 0);
        auto put = [&h](std::size_t at, std::uint64_t v, int width) {
            for (int k = 0; k < width; ++k) h[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
        };
        std::copy(magic.begin(), magic.end(), h.begin());
        put(8, cut, 8);
        put(16, old_length, 8);
        put(24, tail_length, 8);
        put(32, tail_crc, 4);
        put(36, device, 8);
        put(44, inode, 8);
        put(52, window, 8);
        put(60, window_crc, 4);
        put(68, Crc32(std::span(h.data(), 68)) ^ (header_crc_right ? 0u : 1u), 4);
        if (!header_written) std::fill(h.begin(), h.end(), 0);
        h.insert(h.end(), tail.begin(), tail.end());
        return h;
    }
};

struct Journal : ::testing::Test {
    fixtures::TempDir dir;
    Bytes old_zip;
    std::size_t cut = 0;  // where the second item begins

    void SetUp() override {
        fixtures::write_file(dir / "src" / "a.txt", fixtures::sample_content(300000, 1));
        fixtures::write_file(dir / "src" / "b.txt", fixtures::sample_content(50000, 2));
        fixtures::write_file(dir / "src" / "c.txt", fixtures::sample_content(50000, 3));
        TZipArchiver za;
        settings(za);
        za.FileName = win("old.zip");
        za.OpenArchive(-1);
        za.AddFiles("*.txt", kAttrAllFiles, "");
        cut = za.DirManager()->Items.ItemRef(1).LocalHeaderOffset;
        za.CloseArchive();
        old_zip = fixtures::read_bytes(dir / "old.zip");
    }
    std::string win(const std::string& name) const { return from_host(dir / name); }
    void settings(TZABaseArchiver& za) const {
        za.Name = "ZipArchiver1";
        za.SetCompressionMode(1);
        za.Options.StorePath = TZAStorePathMode::spNoPath;
        za.Options.FlushBuffers = true;
        za.BaseDir = win("src");
    }
    // The journal that an update cutting the archive at `at` makes of old.zip, for the file at p.
    MadeJournal journal_for(const fs::path& p, std::size_t at) const {
        struct stat st {};
        ::stat(p.c_str(), &st);
        MadeJournal j;
        j.cut = at;
        j.old_length = old_zip.size();
        j.tail = slice(old_zip, at, old_zip.size());
        j.tail_length = j.tail.size();
        j.tail_crc = crc(j.tail);
        j.device = st.st_dev;
        j.inode = st.st_ino;
        j.window = std::min<std::size_t>(at, 64 * 1024);
        j.window_crc = crc(slice(old_zip, at - j.window, at));
        return j;
    }
    // Opens the archive for reading (whatever it holds) and gives what OnRecover said.
    std::vector<std::pair<TZARecovery, std::string>> open(const std::string& zip, std::string* error = nullptr) {
        std::vector<std::pair<TZARecovery, std::string>> seen;
        TZipArchiver r;
        r.OnRecover = [&](TZABaseArchiver&, const std::string& name, TZARecovery outcome) { seen.emplace_back(outcome, name); };
        r.FileName = win(zip);
        try {
            r.OpenArchive(0);
        } catch (const std::exception& e) {
            if (error) *error = e.what();
        }
        return seen;
    }
    // Runs an update of an item ("a.txt", the first, by default) in a child and kills it while the
    // new data is stored: the archive is cut and its journal lies beside its real path.
    void kill_update_of(const std::string& zip, const std::string& item = "a.txt") {
        // Large enough to be stored in several pieces, with progress between them.
        fixtures::write_file(dir / "src" / item, fixtures::sample_content(3 << 20, 9));
        HeldChild child([this, zip, item](std::function<void()> hold) {
            TZipArchiver za;
            settings(za);
            za.OnFileProgress = [&](TZABaseArchiver&, const std::string&, double progress, TZAProcessOperation,
                                    TZAProgressPhase phase, bool&) {
                if (phase == phase::kRunning && progress >= 30.0) hold();
            };
            za.FileName = win(zip);
            za.OpenArchive(2);
            za.UpdateFiles(item, kAttrAllFiles, "");
        });
        ASSERT_TRUE(child.held());
        child.kill();
    }
};

// Hand-made journals beside a cut archive: each must leave the archive it names, and only a whole
// journal made for this very file is applied. Any other is set aside, never applied or deleted.
TEST_F(Journal, OnlyAWholeJournalOfThisFileIsApplied) {
    enum class Leaves { kOldArchive, kAsItWas };
    struct Case {
        const char* name;
        std::function<void(MadeJournal&, Bytes& archive)> change;  // both start as a valid pair
        TZARecovery outcome;
        Leaves leaves;
    };
    const Bytes new_data(5000, 'N');
    const std::vector<Case> cases{
        {"a whole journal", [](MadeJournal&, Bytes&) {}, TZARecovery::kRestored, Leaves::kOldArchive},
        {"the archive exactly as long as the cut",
         [&](MadeJournal&, Bytes& a) { a.resize(cut); }, TZARecovery::kRestored, Leaves::kOldArchive},
        {"the archive shorter than the cut",
         [&](MadeJournal&, Bytes& a) { a.resize(cut - 100); }, TZARecovery::kSetAside, Leaves::kAsItWas},
        {"a flipped byte in the saved tail",
         [](MadeJournal& j, Bytes&) { j.tail[j.tail.size() / 2] ^= 0x20; }, TZARecovery::kSetAside, Leaves::kAsItWas},
        {"the saved tail cut short",
         [](MadeJournal& j, Bytes&) { j.tail.resize(j.tail.size() - 1); }, TZARecovery::kSetAside, Leaves::kAsItWas},
        {"cut and old length shifted together",
         [](MadeJournal& j, Bytes&) { j.cut += 7, j.old_length += 7; }, TZARecovery::kSetAside, Leaves::kAsItWas},
        {"a bad header checksum",
         [](MadeJournal& j, Bytes&) { j.header_crc_right = false; }, TZARecovery::kSetAside, Leaves::kAsItWas},
        {"the earlier layout's magic",
         [](MadeJournal& j, Bytes&) { j.magic = "QZJOURN1"; }, TZARecovery::kSetAside, Leaves::kAsItWas},
        {"made for another file (inode)",
         [](MadeJournal& j, Bytes&) { j.inode += 1; }, TZARecovery::kSetAside, Leaves::kAsItWas},
        {"made for another file (device)",
         [](MadeJournal& j, Bytes&) { j.device += 1; }, TZARecovery::kSetAside, Leaves::kAsItWas},
        {"the same file rewritten before the cut",
         [&](MadeJournal&, Bytes& a) { a[cut - 10] ^= 1; }, TZARecovery::kSetAside, Leaves::kAsItWas},
        {"the header never written (the archive not cut yet)",
         [&](MadeJournal& j, Bytes& a) {
             j.header_written = false;
             j.tail.resize(j.tail.size() / 2);
             a = old_zip;
         },
         TZARecovery::kDiscarded, Leaves::kAsItWas},
    };
    const fs::path zip = dir / "a.zip";
    const fs::path journal = dir / "a.zip.journal";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with("a.zip")) fs::remove(e.path());
        // The archive as the update left it: cut, with part of the new data behind the cut.
        Bytes archive = slice(old_zip, 0, cut);
        archive.insert(archive.end(), new_data.begin(), new_data.end());
        fixtures::write_bytes(zip, archive);
        MadeJournal j = journal_for(zip, cut);
        c.change(j, archive);
        fixtures::write_bytes(zip, archive);
        const Bytes journal_bytes = j.Serialize();
        fixtures::write_bytes(journal, journal_bytes);

        const auto seen = open("a.zip");
        const fs::path now = c.outcome == TZARecovery::kSetAside ? dir / "a.zip.journal.set-aside" : journal;
        EXPECT_EQ(seen, (std::vector{std::pair{c.outcome, from_host(now)}}));
        EXPECT_TRUE(fixtures::read_bytes(zip) == (c.leaves == Leaves::kOldArchive ? old_zip : archive));
        EXPECT_FALSE(fs::exists(journal));
        if (c.outcome == TZARecovery::kSetAside) {
            EXPECT_TRUE(fixtures::read_bytes(now) == journal_bytes);
            // Set aside once, it is not looked at again.
            EXPECT_TRUE(open("a.zip").empty());
        }
    }

    // A journal that holds the whole archive (the first item changed), and one set aside while an
    // earlier one lies set aside already.
    fixtures::write_bytes(zip, new_data);
    MadeJournal whole = journal_for(zip, 0);
    fixtures::write_bytes(journal, whole.Serialize());
    EXPECT_EQ(open("a.zip"), (std::vector{std::pair{TZARecovery::kRestored, from_host(journal)}}));
    EXPECT_TRUE(fixtures::read_bytes(zip) == old_zip);
    whole.inode += 1;
    for (const char* aside : {"a.zip.journal.set-aside", "a.zip.journal.set-aside-2"}) {
        fixtures::write_bytes(journal, whole.Serialize());
        EXPECT_EQ(open("a.zip"), (std::vector{std::pair{TZARecovery::kSetAside, win(aside)}}));
    }
    EXPECT_TRUE(fs::exists(dir / "a.zip.journal.set-aside"));
}

// Killed part-way through a symbolic link: the journal lies beside the real file, and opening by
// the real path puts the old archive back.
TEST_F(Journal, AnUpdateThroughALinkIsRecoveredByTheRealPath) {
    fs::create_directories(dir / "real");
    fs::copy_file(dir / "old.zip", dir / "real" / "a.zip");
    fs::create_symlink(dir / "real" / "a.zip", dir / "link.zip");
    kill_update_of("link.zip");
    EXPECT_FALSE(fs::exists(dir / "link.zip.journal"));
    ASSERT_TRUE(fs::exists(dir / "real" / "a.zip.journal"));
    EXPECT_TRUE(fixtures::read_bytes(dir / "real" / "a.zip") != old_zip);
    EXPECT_EQ(open("real/a.zip"), (std::vector{std::pair{TZARecovery::kRestored, win("real/a.zip.journal")}}));
    EXPECT_TRUE(fixtures::read_bytes(dir / "real" / "a.zip") == old_zip);
}

// A journal left by a killed update, then the archive replaced by another tool (a new file under
// the name, or the same file written over): the journal is not applied to what is there now. (A
// file written over in place whose update cut it at 0 cannot be told from the stub: only the
// update of a later item is tried so.)
TEST_F(Journal, AStaleJournalLeavesAReplacedArchiveAlone) {
    fixtures::write_file(dir / "other" / "x.txt", fixtures::sample_content(400000, 5));
    ASSERT_EQ(fixtures::run("zip -q ../fresh.zip x.txt", dir / "other").status, 0);
    const Bytes fresh = fixtures::read_bytes(dir / "fresh.zip");
    for (const bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "written over in place" : "a new file under the name");
        fs::remove(dir / "a.zip.journal.set-aside");
        fs::copy_file(dir / "old.zip", dir / "a.zip", fs::copy_options::overwrite_existing);
        kill_update_of("a.zip", in_place ? "b.txt" : "a.txt");
        ASSERT_TRUE(fs::exists(dir / "a.zip.journal"));
        if (in_place) {
            fixtures::write_bytes(dir / "a.zip", fresh);  // truncates and writes the same inode
        } else {
            fs::copy_file(dir / "fresh.zip", dir / "new.zip", fs::copy_options::overwrite_existing);
            fs::rename(dir / "new.zip", dir / "a.zip");
        }
        EXPECT_EQ(open("a.zip"), (std::vector{std::pair{TZARecovery::kSetAside, win("a.zip.journal.set-aside")}}));
        EXPECT_TRUE(fixtures::read_bytes(dir / "a.zip") == fresh);
        auto t = fixtures::run("unzip -tq a.zip", dir.path());
        EXPECT_EQ(t.status, 0) << t.output;
    }
}

// A symbolic link at the journal's name is never followed: an update is refused, with the reason,
// before anything is cut, and the link's target is not made.
TEST_F(Journal, ALinkAtTheJournalsNameIsNotFollowed) {
    fs::copy_file(dir / "old.zip", dir / "a.zip");
    fs::create_symlink(dir / "elsewhere" / "tail.bin", dir / "a.zip.journal");
    fs::create_directories(dir / "elsewhere");
    fixtures::write_file(dir / "src" / "a.txt", "changed");
    TZipArchiver za;
    settings(za);
    za.FileName = win("a.zip");
    za.OpenArchive(2);
    std::string error;
    try {
        za.UpdateFiles("a.txt", kAttrAllFiles, "");
    } catch (const std::exception& e) {
        error = e.what();
    }
    za.CloseArchive();
    EXPECT_NE(error.find("a.zip.journal"), std::string::npos) << error;
    EXPECT_NE(error.find("File exists"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "tail.bin"));
    EXPECT_TRUE(fs::is_symlink(dir / "a.zip.journal"));
    EXPECT_TRUE(fixtures::read_bytes(dir / "a.zip") == old_zip);
    // Reading is not disturbed by it.
    EXPECT_TRUE(open("a.zip").empty());
}

// A read-only archive with a pending journal: the opening says why it cannot be read, the journal
// stays, and once the file may be written again the old archive comes back.
TEST_F(Journal, APendingJournalOnAReadOnlyArchiveIsNamed) {
    fs::copy_file(dir / "old.zip", dir / "a.zip");
    kill_update_of("a.zip");
    const Bytes stub = fixtures::read_bytes(dir / "a.zip");
    fs::permissions(dir / "a.zip", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::string error;
    EXPECT_TRUE(open("a.zip", &error).empty());
    EXPECT_NE(error.find("a.zip.journal"), std::string::npos) << error;
    EXPECT_NE(error.find("did not end"), std::string::npos) << error;
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    // Not a damaged archive: the check says why it cannot open it, as the opening does.
    TZipArchiver checker;
    checker.FileName = win("a.zip");
    std::string check_error;
    try {
        (void)checker.IsValidArchiveFile();
    } catch (const EZAStreamError& e) {
        check_error = e.what();
    }
    EXPECT_NE(check_error.find("a.zip.journal"), std::string::npos) << check_error;
    EXPECT_TRUE(fs::exists(dir / "a.zip.journal"));
    EXPECT_TRUE(fixtures::read_bytes(dir / "a.zip") == stub);

    fs::permissions(dir / "a.zip", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(open("a.zip"), (std::vector{std::pair{TZARecovery::kRestored, win("a.zip.journal")}}));
    EXPECT_TRUE(fixtures::read_bytes(dir / "a.zip") == old_zip);

    // A journal that is not a read-only archive's own does not keep it from being read.
    kill_update_of("a.zip");
    fs::copy_file(dir / "old.zip", dir / "copy.zip");
    fs::rename(dir / "copy.zip", dir / "a.zip");
    fs::permissions(dir / "a.zip", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    error.clear();
    EXPECT_EQ(open("a.zip", &error), (std::vector{std::pair{TZARecovery::kSetAside, win("a.zip.journal.set-aside")}}));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(fixtures::read_bytes(dir / "a.zip") == old_zip);
}

// The order in which the journal and the archive reach the disk, as the file layer sees it: the
// journal (tail, then header) and its folder are on disk before the archive is cut; the archive is
// on disk before the journal is voided, and the journal voided on disk before it is removed. The
// same for putting a journal back.
struct FileStep {
    std::string file;  // "archive", "journal", "folder" or "other"
    TZAFileStep step;
    std::int64_t at, length;
};
std::vector<FileStep>* g_steps = nullptr;
fs::path g_folder;

void record_step(const std::string& path, TZAFileStep step, std::int64_t at, std::int64_t length) {
    const fs::path p(path);
    std::string file = "other";
    if (p.filename() == "a.zip")
        file = "archive";
    else if (p.filename() == "a.zip.journal")
        file = "journal";
    else if (fs::equivalent(p, g_folder))
        file = "folder";
    g_steps->push_back({file, step, at, length});
}

class StepLog {
public:
    explicit StepLog(const fs::path& folder) {
        g_steps = &steps;
        g_folder = folder;
        SetFileWatch(record_step);
    }
    ~StepLog() { SetFileWatch(nullptr); }
    std::vector<FileStep> steps;
    static constexpr int kNone = -1;
    // The index of the first (or last) step that matches in [from, to), kNone when there is none.
    int first(const std::function<bool(const FileStep&)>& match, int from = 0, int to = -1) const {
        if (to < 0) to = static_cast<int>(steps.size());
        for (int i = std::max(from, 0); i < to; ++i)
            if (match(steps[static_cast<std::size_t>(i)])) return i;
        return kNone;
    }
    int last(const std::function<bool(const FileStep&)>& match, int from = 0, int to = -1) const {
        if (to < 0) to = static_cast<int>(steps.size());
        for (int i = to - 1; i >= std::max(from, 0); --i)
            if (match(steps[static_cast<std::size_t>(i)])) return i;
        return kNone;
    }
};
auto is(const std::string& file, TZAFileStep step) {
    return [=](const FileStep& s) { return s.file == file && s.step == step; };
}
auto write_at(const std::string& file, std::int64_t at) {
    return [=](const FileStep& s) { return s.file == file && s.step == TZAFileStep::kWrite && s.at == at; };
}

TEST_F(Journal, TheJournalAndTheArchiveReachTheDiskInOrder) {
    fs::copy_file(dir / "old.zip", dir / "a.zip");
    fixtures::write_file(dir / "src" / "b.txt", fixtures::sample_content(80000, 8));
    {
        StepLog log(dir.path());
        TZipArchiver za;
        settings(za);
        za.FileName = win("a.zip");
        za.OpenArchive(2);
        za.UpdateFiles("b.txt", kAttrAllFiles, "");
        za.CloseArchive();
        ASSERT_TRUE(za.CloseError().empty()) << za.CloseError();

        const int cut = log.first(is("archive", TZAFileStep::kSetSize));
        ASSERT_NE(cut, StepLog::kNone);
        EXPECT_EQ(log.steps[static_cast<std::size_t>(cut)].length, static_cast<std::int64_t>(this->cut));
        EXPECT_EQ(log.first([](const FileStep& s) { return s.file == "archive"; }), cut) << "the archive changed before its cut";
        const int header = log.last(write_at("journal", 0), 0, cut);
        const int tail = log.last([](const FileStep& s) { return s.file == "journal" && s.step == TZAFileStep::kWrite && s.at >= 72; }, 0, cut);
        ASSERT_NE(header, StepLog::kNone);
        ASSERT_NE(tail, StepLog::kNone);
        EXPECT_LT(tail, header);
        EXPECT_NE(log.first(is("journal", TZAFileStep::kFlush), tail, header), StepLog::kNone) << "the header went before the tail was on disk";
        const int header_flushed = log.first(is("journal", TZAFileStep::kFlush), header, cut);
        EXPECT_NE(header_flushed, StepLog::kNone) << "the archive was cut before its journal was on disk";
        EXPECT_NE(log.first(is("folder", TZAFileStep::kFlush), header_flushed, cut), StepLog::kNone)
            << "the archive was cut before the journal's folder entry was on disk";

        const int voided = log.first(write_at("journal", 0), cut);
        ASSERT_NE(voided, StepLog::kNone);
        const int last_archive_write = log.last(is("archive", TZAFileStep::kWrite), 0, voided);
        EXPECT_NE(log.first(is("archive", TZAFileStep::kFlush), last_archive_write, voided), StepLog::kNone)
            << "the journal was voided before the new archive was on disk";
        EXPECT_EQ(log.first(is("archive", TZAFileStep::kWrite), voided), StepLog::kNone);
        const int removed = log.first(is("journal", TZAFileStep::kRemove), voided);
        ASSERT_NE(removed, StepLog::kNone);
        EXPECT_NE(log.first(is("journal", TZAFileStep::kFlush), voided, removed), StepLog::kNone)
            << "the journal was removed before its voiding was on disk";
    }

    // Putting a journal back: the old tail is on disk before the journal is voided.
    fs::copy_file(dir / "old.zip", dir / "a.zip", fs::copy_options::overwrite_existing);
    kill_update_of("a.zip", "b.txt");
    StepLog log(dir.path());
    EXPECT_EQ(open("a.zip"), (std::vector{std::pair{TZARecovery::kRestored, win("a.zip.journal")}}));
    EXPECT_TRUE(fixtures::read_bytes(dir / "a.zip") == old_zip);
    const int voided = log.first(write_at("journal", 0));
    ASSERT_NE(voided, StepLog::kNone);
    const int cut = log.first(is("archive", TZAFileStep::kSetSize));
    const int last_write = log.last(is("archive", TZAFileStep::kWrite), 0, voided);
    ASSERT_NE(cut, StepLog::kNone);
    EXPECT_LT(cut, last_write);
    EXPECT_NE(log.first(is("archive", TZAFileStep::kFlush), last_write, voided), StepLog::kNone)
        << "the journal was voided before the archive put back was on disk";
    const int removed = log.first(is("journal", TZAFileStep::kRemove), voided);
    ASSERT_NE(removed, StepLog::kNone);
    EXPECT_NE(log.first(is("journal", TZAFileStep::kFlush), voided, removed), StepLog::kNone);
}

// A disk that fills up while the new data is stored: the old archive comes back whole, and the
// failure says what the system said. Runs on a small file system of its own (a child process in a
// mount namespace of its own); skipped where one cannot be made.
TEST_F(Journal, AFullDiskIsNamedAndTheOldArchiveComesBack) {
    fixtures::write_file(dir / "src" / "a.txt", fixtures::sample_content(10000, 1));
    fixtures::write_file(dir / "src" / "b.bin", fixtures::random_bytes(350000, 7));
    TZipArchiver maker;
    settings(maker);
    maker.FileName = win("full.zip");
    maker.OpenArchive(-1);
    maker.AddFiles("*.*", kAttrAllFiles, "");
    maker.CloseArchive();
    fixtures::write_file(dir / "src" / "a.txt", fixtures::random_bytes(600000, 9));
    const fs::path small = dir / "small";
    fs::create_directories(small);
    const fs::path report = dir / "report.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
            ::_exit(77);
        std::string what;
        try {
            fs::copy_file(dir / "full.zip", small / "a.zip");
            TZipArchiver za;
            settings(za);
            za.OnProcessFileFailure = [&](TZABaseArchiver&, const std::string&, TZAProcessOperation, int, int,
                                          const std::string& message, TZAAction& action) {
                what += "failure: " + message + "\n";
                action = action::kAbort;
            };
            za.FileName = from_host(small / "a.zip");
            za.OpenArchive(2);
            try {
                za.UpdateFiles("a.txt", kAttrAllFiles, "");
            } catch (const std::exception& e) {
                what += std::string("raised: ") + e.what() + "\n";
            }
            za.CloseArchive();
            what += fixtures::read_bytes(small / "a.zip") == fixtures::read_bytes(dir / "full.zip") ? "archive: old\n" : "archive: changed\n";
            what += fs::exists(small / "a.zip.journal") ? "journal: left\n" : "journal: gone\n";
        } catch (const std::exception& e) {
            what += std::string("test: ") + e.what() + "\n";
        }
        fixtures::write_file(report, what);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no small file system can be mounted here";
    const std::string what = fixtures::read_file(report);
    const auto raised = what.find("raised: ");
    ASSERT_NE(raised, std::string::npos) << what;
    EXPECT_NE(what.find("No space left on device", raised), std::string::npos) << what;
    EXPECT_EQ(what.find("Invalid compressed size"), std::string::npos) << what;
    EXPECT_NE(what.find("archive: old\n"), std::string::npos) << what;
    EXPECT_NE(what.find("journal: gone\n"), std::string::npos) << what;
}

// A folder its user may write but not read cannot be opened to make the journal's name durable:
// the update stops before the archive is cut, with the reason, and leaves no journal.
TEST_F(Journal, AJournalWhoseNameCannotBeMadeDurableStopsTheUpdate) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the update as the user nobody";
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody on this host";
    const fs::path blind = dir / "blind";
    fs::create_directories(blind);
    fs::copy_file(dir / "old.zip", blind / "a.zip");
    fixtures::write_file(dir / "src" / "a.txt", fixtures::sample_content(200000, 9));
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir.path(), readable);
    fs::permissions(dir / "src", readable);
    for (const char* f : {"a.txt", "b.txt", "c.txt"})
        fs::permissions(dir / "src" / f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    ASSERT_EQ(::chown(blind.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chown((blind / "a.zip").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    fs::permissions(blind, fs::perms::owner_write | fs::perms::owner_exec);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(report[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(10);
        std::string what;
        try {
            TZipArchiver za;
            settings(za);
            za.FileName = from_host(blind / "a.zip");
            za.OpenArchive(2);
            try {
                za.UpdateFiles("a.txt", kAttrAllFiles, "");
                what += "updated\n";
            } catch (const std::exception& e) {
                what += std::string("raised: ") + e.what() + "\n";
            }
            za.CloseArchive();
            what += fixtures::read_bytes(blind / "a.zip") == old_zip ? "archive: old\n" : "archive: changed\n";
            what += fs::exists(blind / "a.zip.journal") ? "journal: left\n" : "journal: gone\n";
        } catch (const std::exception& e) {
            what += std::string("test: ") + e.what() + "\n";
        }
        (void)!::write(report[1], what.data(), what.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string what;
    char buf[512];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) what.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become nobody";
    fs::permissions(blind, fs::perms::owner_all);
    const auto raised = what.find("raised: ");
    ASSERT_NE(raised, std::string::npos) << what;
    EXPECT_NE(what.find("a.zip.journal", raised), std::string::npos) << what;
    EXPECT_NE(what.find("Permission denied", raised), std::string::npos) << what;
    EXPECT_NE(what.find("archive: old\n"), std::string::npos) << what;
    EXPECT_NE(what.find("journal: gone\n"), std::string::npos) << what;
}

}  // namespace
