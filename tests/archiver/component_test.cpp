// The archive component: guards, properties, events and default prompts, selection and the item
// loop, extracting and testing, and archives of the peer tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "archiver/archiver.h"
#include "archiver/blockcoding.h"
#include "archiver/crc.h"
#include "archiver/hostpath.h"
#include "archiver/lock.h"
#include "archiver/records.h"
#include "fixtures.h"
#include "ppmd_encoder.h"
#include "platform/dostime.h"
#include "platform/fileattr.h"
#include "platform/text.h"
#include "scripted_prompts.h"
#include "zip_driver.h"

using namespace archiver;
using fixtures::run;
namespace fs = std::filesystem;

namespace {
// Exposes the protected steps that the tests drive directly.
class TestArchiver : public TZipArchiver {
public:
    using TZABaseArchiver::DeleteItem;
    using TZABaseArchiver::DoDiskFull;
    using TZABaseArchiver::DoRequestBlankVolume;
    using TZABaseArchiver::DoRequestFirstVolume;
    using TZABaseArchiver::DoRequestLastVolume;
    using TZABaseArchiver::DoRequestMiddleVolume;
    using TZABaseArchiver::DoStoreFile;
};

struct Fixture : ::testing::Test {
    fixtures::TempDir dir;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    TestArchiver za;

    void SetUp() override { za.SetPrompts(prompts); }
    std::string win(const std::string& name) const { return from_host(dir / name); }

    // An archive of three stored items; the data of "b.txt" is damaged when asked.
    fs::path three_items(bool damage_b = false) {
        driver::write_archive(dir / "three.zip", {{"a.txt", "uno", 0}, {"b.txt", "dos", 0}, {"c.txt", "tres", 0}});
        if (damage_b) {
            auto bytes = fixtures::read_bytes(dir / "three.zip");
            std::string s(bytes.begin(), bytes.end());
            auto p = s.find("dos");
            bytes[p] = 'X';
            fixtures::write_bytes(dir / "three.zip", bytes);
        }
        return dir / "three.zip";
    }

    void open_for_extract(const fs::path& zip, const std::string& out = "out") {
        fs::create_directories(dir / out);
        za.FileName = from_host(zip);
        za.BaseDir = win(out);
        za.OpenArchive(0);
    }

    // Items that fail are recorded as "name:code" and skipped.
    std::vector<std::string> failed;
    void record_failures() {
        za.OnProcessFileFailure = [this](TZABaseArchiver&, const std::string& file, TZAProcessOperation, int native,
                                         int, const std::string&, TZAAction& action) {
            failed.push_back(file + ":" + std::to_string(native));
            action = action::kSkip;
        };
    }

    static int code_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const EZAException& e) {
            return e.NativeError();
        }
        return -1;
    }
};

std::vector<std::string> listing(TZABaseArchiver& za, const std::string& mask, std::uint16_t attr) {
    std::vector<std::string> names;
    TZAArchiveItem item;
    for (bool f = za.FindFirst(mask, item, attr); f; f = za.FindNext(item)) names.push_back(item.StoredPath + item.FileName);
    return names;
}
}  // namespace

using Properties = Fixture;

TEST_F(Properties, CompressionSettingsAndVersion) {
    EXPECT_EQ(za.CompressionMode(), 1);
    EXPECT_EQ(za.NewItemMethod(), 8);
    EXPECT_EQ(za.Zip64Mode(), TZip64Mode::zmDisabled);
    za.SetCompressionLevel(TZACompressionLevel::clNormal);
    EXPECT_EQ(za.CompressionMode(), 6);
    za.SetCompressionMode(5);
    EXPECT_EQ(za.CompressionLevel(), TZACompressionLevel::clNormal);
    EXPECT_EQ(code_of([&] { za.SetCompressionMode(10); }), 5);
    EXPECT_EQ(za.CompressionMode(), 5);
    za.SetCompressionMode(0);
    EXPECT_EQ(za.NewItemMethod(), 0);
    EXPECT_EQ(za.CurrentVersion(), "2.52 ");
}

TEST_F(Properties, OpeningGuardsAndErrors) {
    za.Name = "ZipArchiver1";
    za.FileName = win("missing.zip");
    try {
        za.OpenArchive(0);
        FAIL();
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 12);
        EXPECT_EQ(std::string(e.what()), "ZipArchiver1: File \"" + za.FileName + "\" not found - Native error: 00012");
    }
    za.FileName = win("") + "\\";
    EXPECT_EQ(code_of([&] { za.OpenArchive(); }), 9);
    EXPECT_EQ(code_of([&] { za.OpenArchive(0); }), 10);
    EXPECT_EQ(code_of([&] { za.AddFiles("*.*", kAttrAllFiles, ""); }), 13);
    EXPECT_EQ(code_of([&] { za.ExtractFiles("*.*", kAttrAllFiles, ""); }), 13);

    // Creating over an existing file empties it; closing leaves a valid empty archive.
    fixtures::write_file(dir / "old.zip", "not an archive at all");
    za.FileName = win("old.zip");
    za.OpenArchive(-1);
    EXPECT_TRUE(za.Active());
    TZAArchiveItem item;
    EXPECT_FALSE(za.FindFirst("*.*", item, kAttrAllFiles));
    try {
        za.SetSpanningMode(TZASpanningMode::smSplitting);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot set spanning mode on open archive");
    }
    EXPECT_EQ(za.SpanningMode(), TZASpanningMode::smNone);
    za.CloseArchive();
    EXPECT_EQ(fs::file_size(dir / "old.zip"), 22u);
    EXPECT_EQ(run(fixtures::python() + " -c \"import zipfile,sys; sys.exit(len(zipfile.ZipFile('old.zip').namelist()))\"", dir.path()).status, 0);

    // A read-only file opens for reading only; an update then raises 32.
    three_items();
    fs::permissions(dir / "three.zip", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    za.FileName = win("three.zip");
    za.OpenArchive();
    EXPECT_EQ(za.OpenMode(), 64);
    EXPECT_EQ(code_of([&] { za.BeginUpdate(); }), 32);
    za.CloseArchive();
    fs::permissions(dir / "three.zip", fs::perms::owner_write, fs::perm_options::add);
    za.OpenArchive();
    EXPECT_EQ(za.OpenMode(), 34);
    za.BeginUpdate();
    za.BeginUpdate();
    EXPECT_EQ(code_of([&] { za.TestFiles("*.*", kAttrAllFiles, ""); }), 26);
    za.EndUpdate();
    EXPECT_EQ(za.UpdateCount(), 1);
    za.EndUpdate();
    EXPECT_EQ(za.UpdateCount(), 0);
    za.CloseArchive();
}

TEST_F(Properties, InMemoryArchives) {
    za.SetInMemory(true);
    EXPECT_EQ(code_of([&] { za.OpenArchive(0); }), 28);
    za.OpenArchive(-1);
    EXPECT_TRUE(za.Active());
    EXPECT_EQ(code_of([&] { za.SetInMemory(false); }), 29);
    EXPECT_TRUE(za.Active());
    EXPECT_TRUE(za.InMemory());
    // Leaving memory with a name keeps the archive in that file, open.
    za.FileName = win("kept.zip");
    za.SetInMemory(false);
    EXPECT_TRUE(za.Active());
    EXPECT_FALSE(za.InMemory());
    EXPECT_TRUE(za.IsValidArchiveFile());
    za.CloseArchive();
    EXPECT_EQ(fs::file_size(dir / "kept.zip"), 22u);
}

TEST_F(Properties, VolumeRequestsWithoutHandlers) {
    // A missing archive on a removable drive asks for the last disk instead of failing with 12.
    za.FileName = "A:\\recibo.zip";
    prompts->answers = {TZAButton::Cancel};
    EXPECT_EQ(code_of([&] { za.OpenArchive(0); }), 45);
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].text, "Please insert the last disk");
    EXPECT_EQ(prompts->shown[0].buttons, (std::vector{TZAButton::OK, TZAButton::Cancel}));
    EXPECT_FALSE(za.Active());

    // Split files: a missing middle volume cancels at once, without a dialog.
    za.SetSpanningMode(TZASpanningMode::smSplitting);
    za.FileName = win("data.zip");
    TZAVolumeNumberInfo middle;
    middle.SetLastVolumeNumber(3);
    middle.SetNumber(1);
    EXPECT_EQ(code_of([&] { za.OpenVolume(middle); }), 45);
    EXPECT_EQ(prompts->shown.size(), 1u);
}

TEST_F(Properties, ValidityCheckOfReceivedFiles) {
    auto zip = three_items();
    auto good = fixtures::read_bytes(zip);
    za.FileName = win("r.zip");
    EXPECT_FALSE(za.IsValidArchiveFile());
    for (std::uint8_t pad : {0x1A, 0x00}) {
        auto padded = good;
        padded.insert(padded.end(), 5, pad);
        fixtures::write_bytes(dir / "r.zip", padded);
        EXPECT_FALSE(za.IsValidArchiveFile());
        // The receiver cuts one byte at a time until the archive is valid.
        int cuts = 0;
        while (!za.IsValidArchiveFile() && cuts < 128) {
            padded.pop_back();
            fixtures::write_bytes(dir / "r.zip", padded);
            ++cuts;
        }
        EXPECT_EQ(cuts, 5);
    }
    // A ZIP64 locator whose record is missing: opening fails with 40, so the check says no.
    auto located = good;
    const std::uint8_t locator[20] = {0x50, 0x4B, 0x06, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    located.insert(located.end() - 22, std::begin(locator), std::end(locator));
    fixtures::write_bytes(dir / "r.zip", located);
    EXPECT_FALSE(za.IsValidArchiveFile());
    EXPECT_EQ(code_of([&] { za.OpenArchive(0); }), 40);
    fixtures::write_bytes(dir / "r.zip", good);
    EXPECT_TRUE(za.IsValidArchiveFile());
    EXPECT_FALSE(za.Active());
    EXPECT_TRUE(za.AllowMissingEndRecord);
    EXPECT_EQ(za.SpanningMode(), TZASpanningMode::smNone);
    za.OpenArchive(0);
    fs::remove(dir / "r.zip");
    EXPECT_TRUE(za.IsValidArchiveFile());  // open: the file is not looked at
}

using Events = Fixture;

TEST_F(Events, FailureDialogRetrySkipAndAbort) {
    auto zip = three_items(true);
    open_for_extract(zip);
    int confirmations = 0;
    za.OnConfirmProcessFile = [&](TZABaseArchiver&, const std::string&, TZAProcessOperation op, bool& confirm) {
        EXPECT_EQ(op, op::kExtract);
        ++confirmations;
        confirm = true;
    };
    // Retry repeats the item, Ignore goes on: items 1 and 3 are extracted.
    prompts->answers = {TZAButton::Retry, TZAButton::Ignore};
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    ASSERT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(prompts->shown[0].text,
              "Invalid size or check sum of file or unsupported compression format - Native error: 00008. File "
              "processing error, possibly disk is full");
    EXPECT_EQ(prompts->shown[0].buttons, (std::vector{TZAButton::Abort, TZAButton::Retry, TZAButton::Ignore}));
    EXPECT_EQ(confirmations, 4);
    EXPECT_EQ(fixtures::read_file(dir / "out/a.txt"), "uno");
    EXPECT_EQ(fixtures::read_file(dir / "out/c.txt"), "tres");
    EXPECT_FALSE(fs::exists(dir / "out/b.txt"));
    EXPECT_EQ(za.ProcessedCount(), 2);

    // Closing the dialog aborts: the item's error reaches the caller and item 3 is left.
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    prompts->answers = {TZAButton::Closed};
    EXPECT_EQ(code_of([&] { za.ExtractFiles("*.*", kAttrAllFiles, ""); }), 8);
    EXPECT_TRUE(fs::exists(dir / "out/a.txt"));
    EXPECT_FALSE(fs::exists(dir / "out/c.txt"));

    // Refusing every confirmation does nothing and raises nothing.
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    za.OnConfirmProcessFile = [](TZABaseArchiver&, const std::string&, TZAProcessOperation, bool& confirm) { confirm = false; };
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(Events, OverwritePromptAndItsToAllAnswers) {
    auto zip = three_items();
    open_for_extract(zip);
    for (auto n : {"a.txt", "b.txt", "c.txt"}) fixtures::write_file(dir / "out" / n, "old");
    za.Options.OverwriteMode = TZAOverwriteMode::omPrompt;
    prompts->answers = {TZAButton::No, TZAButton::NoToAll};
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    ASSERT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(prompts->shown[0].text, "Overwrite file \"" + za.BaseDir + "\\a.txt\" with \"a.txt\"");
    EXPECT_EQ(prompts->shown[0].buttons,
              (std::vector{TZAButton::Yes, TZAButton::No, TZAButton::NoToAll, TZAButton::YesToAll}));
    EXPECT_EQ(za.Options.OverwriteMode, TZAOverwriteMode::omNever);
    for (auto n : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(fixtures::read_file(dir / "out" / n), "old");

    za.Options.OverwriteMode = TZAOverwriteMode::omPrompt;
    prompts->shown.clear();
    prompts->answers = {TZAButton::Yes, TZAButton::YesToAll};
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    EXPECT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(za.Options.OverwriteMode, TZAOverwriteMode::omAlways);
    EXPECT_EQ(fixtures::read_file(dir / "out/c.txt"), "tres");
}

TEST_F(Events, OverwriteDateRulesCompareInTwoSecondSteps) {
    auto zip = three_items();
    open_for_extract(zip);
    TZAArchiveItem item;
    ASSERT_TRUE(za.FindFirst("a.txt", item, kAttrListing));
    const auto stamp = platform::from_dos_datetime(static_cast<std::uint32_t>(item.LastModFileDate) << 16 | item.LastModFileTime);
    // A file one second past the item has the same date-time in two-second steps: neither rule
    // replaces it; two seconds past, the item is older.
    struct Case {
        TZAOverwriteMode mode;
        int offset;
        bool replaced;
    };
    for (auto c : {Case{TZAOverwriteMode::omIfOlder, 1, false}, Case{TZAOverwriteMode::omIfNewer, 1, false},
                   Case{TZAOverwriteMode::omIfOlder, 2, true}, Case{TZAOverwriteMode::omIfNewer, -2, true}}) {
        fixtures::write_file(dir / "out/a.txt", "old");
        ASSERT_TRUE(platform::set_file_mtime(dir / "out/a.txt", stamp + c.offset));
        za.Options.OverwriteMode = c.mode;
        za.ExtractFiles("a.txt", kAttrAllFiles, "");
        EXPECT_EQ(fixtures::read_file(dir / "out/a.txt"), c.replaced ? "uno" : "old")
            << static_cast<int>(c.mode) << " " << c.offset;
    }
}

TEST_F(Events, PasswordsAreAskedAgainAndARepeatedAnswerSkips) {
    driver::write_archive(dir / "s.zip", {{"s.txt", fixtures::sample_content(3000, 9), 8, "clave"}, {"p.txt", "plano", 0}});
    open_for_extract(dir / "s.zip");
    za.Password = "mala";
    prompts->inputs = {std::string("otra"), std::string("clave")};
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    ASSERT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(prompts->shown[0].text, "Password for \"s.txt\"|Enter password: ");
    EXPECT_EQ(za.Password, "clave");
    EXPECT_EQ(fixtures::read_file(dir / "out/s.txt"), fixtures::sample_content(3000, 9));

    // Cancelled, or answered with the same wrong password: the item is skipped, nothing is left.
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    za.Password = "mala";
    prompts->inputs = {std::nullopt};
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    EXPECT_FALSE(fs::exists(dir / "out/s.txt"));
    EXPECT_TRUE(fs::exists(dir / "out/p.txt"));
    int asked = 0;
    za.OnPassword = [&](TZABaseArchiver&, const std::string&, std::string&, bool&) { ++asked; };
    za.TestFiles("*.*", kAttrAllFiles, "");
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(prompts->inputs.empty());
}

TEST_F(Events, DefaultVolumePromptsAndNameConversions) {
    za.SetSpanningMode(TZASpanningMode::smSpanning);
    za.FileName = win("v.zip");
    bool cancel = false;
    prompts->answers = {TZAButton::OK};
    za.DoDiskFull(0, za.FileName, cancel);
    EXPECT_FALSE(cancel);
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].text.rfind("Disk is full. Required free space: -1 bytes, but available only: ", 0), 0u);
    EXPECT_EQ(prompts->shown[0].buttons, (std::vector{TZAButton::OK, TZAButton::Cancel}));
    za.SetSpanningMode(TZASpanningMode::smSplitting);
    za.DoDiskFull(0, za.FileName, cancel);
    EXPECT_TRUE(cancel);  // no dialog without spanning
    EXPECT_EQ(za.MakeVolumeName("C:\\out\\data.zip", 1), "C:\\out\\data_002.zip");
    za.SpanningOptions.AdvancedNaming = false;
    EXPECT_EQ(za.MakeVolumeName("C:\\out\\data.zip", 99), "C:\\out\\data.Z100");

    std::string seen;
    za.OnStoreFile = [&](TZABaseArchiver&, std::string& name, std::uint32_t&, std::string&) {
        seen = name;
        name = "otro\\nombre.txt";
    };
    std::string name = "dir/file.txt", comment;
    std::uint32_t attr = 0x20;
    za.DoStoreFile(name, attr, comment);
    EXPECT_EQ(seen, "dir\\file.txt");
    EXPECT_EQ(name, "otro/nombre.txt");
}

TEST_F(Events, DiskPromptsWhenSpanning) {
    za.SetSpanningMode(TZASpanningMode::smSpanning);
    za.FileName = win("d.zip");
    struct Case {
        std::function<void(std::string&, bool&)> ask;
        TZAButton answer;
        std::string text;
        bool cancelled;
    } cases[] = {
        {[&](std::string& n, bool& c) { za.DoRequestBlankVolume(-3, n, c); }, TZAButton::OK, "Please insert a blank disk #1", false},
        {[&](std::string& n, bool& c) { za.DoRequestBlankVolume(4, n, c); }, TZAButton::Closed, "Please insert a blank disk #5", true},
        {[&](std::string& n, bool& c) { za.DoRequestFirstVolume(n, c); }, TZAButton::Cancel, "Please insert the first disk", true},
        {[&](std::string& n, bool& c) { za.DoRequestMiddleVolume(2, n, c); }, TZAButton::OK, "Please insert disk #3", false},
    };
    for (auto& c : cases) {
        prompts->shown.clear();
        prompts->answers = {c.answer};
        std::string name = za.FileName;
        bool cancel = !c.cancelled;
        c.ask(name, cancel);
        ASSERT_EQ(prompts->shown.size(), 1u) << c.text;
        EXPECT_EQ(prompts->shown[0].text, c.text);
        EXPECT_EQ(prompts->shown[0].buttons, (std::vector{TZAButton::OK, TZAButton::Cancel}));
        EXPECT_EQ(cancel, c.cancelled) << c.text;
    }
    // The last disk is asked for again while the file is not on the inserted disk.
    prompts->shown.clear();
    prompts->answers = {TZAButton::OK, TZAButton::Cancel};
    std::string name = za.FileName;
    bool cancel = false;
    za.DoRequestLastVolume(name, cancel);
    EXPECT_TRUE(cancel);
    ASSERT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(prompts->shown[1].text,
              "File '" + za.FileName + "' not found on inserted disk. Please insert last disk with required file");
    fixtures::write_file(dir / "d.zip", "x");
    prompts->answers = {TZAButton::OK};
    za.DoRequestLastVolume(name, cancel);
    EXPECT_FALSE(cancel);
}

using Selection = Fixture;

TEST_F(Selection, MasksAttributesAndRecursion) {
    driver::write_archive(dir / "t.zip", {{"top.txt", "1", 0}, {"dir/", "", 0}, {"dir/a.txt", "2", 0},
                                          {"dir/sub/b.txt", "3", 0}, {"dir/sub/c.dat", "4", 0}});
    za.FileName = win("t.zip");
    za.OpenArchive(0);
    using V = std::vector<std::string>;
    EXPECT_EQ(listing(za, "*.*", kAttrListing), (V{"top.txt", "dir\\a.txt", "dir\\sub\\b.txt", "dir\\sub\\c.dat"}));
    EXPECT_EQ(listing(za, "*.*", kAttrListing | 16).size(), 5u);
    EXPECT_EQ(listing(za, "C:\\*.*", kAttrListing), listing(za, "*.*", kAttrListing));
    EXPECT_EQ(listing(za, "*.txt", kAttrListing), (V{"top.txt", "dir\\a.txt", "dir\\sub\\b.txt"}));
    za.Options.Recurse = false;
    EXPECT_EQ(listing(za, "dir\\*.*", kAttrListing), (V{"dir\\a.txt"}));
    EXPECT_EQ(listing(za, "*.*", kAttrListing), (V{"top.txt"}));
    TZAArchiveItem item;
    ASSERT_TRUE(za.FindFirst("*.*", item, kAttrListing));
    EXPECT_FALSE(za.FindNext(item));
    EXPECT_FALSE(za.FindNext(item));
    za.Options.Recurse = true;
    ASSERT_TRUE(za.FindFirst("c.dat", item, kAttrListing));
    EXPECT_EQ(item.StoredPath, "dir\\sub\\");
    EXPECT_EQ(item.UncompressedSize, 1);
    EXPECT_EQ(item.CompressionRate, 0.0);

    // Three consecutive deletions in a batch; cancelling brings the items back as read.
    za.CloseArchive();
    za.OpenArchive(2);
    za.BeginUpdate();
    for (int i = 0; i < 3; ++i) za.DeleteItem(1);
    EXPECT_EQ(listing(za, "*.*", kAttrListing | 16), (V{"top.txt", "dir\\sub\\c.dat"}));
    za.CancelUpdate();
    EXPECT_EQ(listing(za, "*.*", kAttrListing | 16).size(), 5u);
    EXPECT_EQ(code_of([&] { za.DeleteItem(0); }), 22);
    EXPECT_EQ(code_of([&] { za.DeleteItem(9); }), 21);

    // A batch still pending at close is written then.
    za.BeginUpdate();
    za.DeleteItem(0);
    za.CloseArchive();
    EXPECT_FALSE(za.Active());
    EXPECT_TRUE(za.CloseError().empty()) << za.CloseError();
    za.OpenArchive(0);
    EXPECT_EQ(listing(za, "*.*", kAttrListing | 16).size(), 4u);
    za.TestFiles("*.*", kAttrAllFiles, "");
}

TEST_F(Selection, ExclusionAndTheRecursiveLock) {
    auto zip = three_items();
    open_for_extract(zip);
    bool other_thread_waited = false;
    std::atomic<bool> got{false};
    std::thread other;
    za.OnConfirmProcessFile = [&](TZABaseArchiver&, const std::string&, TZAProcessOperation, bool& confirm) {
        confirm = true;
        TZAArchiverLock again;  // the loop holds the lock: taking it again in the same thread works
        if (!other.joinable()) {
            other = std::thread([&] {
                TZAArchiverLock l;
                got = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            other_thread_waited = !got;
        }
    };
    za.ExtractFiles("*.*", kAttrAllFiles, "b.txt");
    other.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(other_thread_waited);
    EXPECT_TRUE(fs::exists(dir / "out/a.txt"));
    EXPECT_FALSE(fs::exists(dir / "out/b.txt"));
    EXPECT_TRUE(fs::exists(dir / "out/c.txt"));
}

using Adding = Fixture;

// A source filter judges the file it is shown; a file put in its place after that (here while the
// filter runs, as another process could at any time) is not the file judged: that item fails, and
// nothing of the file swapped in reaches the archive.
TEST_F(Adding, AFileSwappedInAfterTheFilterJudgedItIsNotStored) {
    fixtures::write_file(dir / "src" / "a.txt", "primero");
    fixtures::write_file(dir / "src" / "b.txt", "juzgado");
    std::vector<std::string> judged;
    za.SourceFilter = [&](const std::string& name, const fs::path&) {
        judged.push_back(name);
        if (name.ends_with("b.txt")) {
            fs::rename(dir / "src" / "b.txt", dir / "src" / "b.judged");
            fixtures::write_file(dir / "src" / "b.txt", "intruso");
        }
        return true;
    };
    record_failures();
    za.FileName = win("add.zip");
    za.OpenArchive(-1);
    za.BaseDir = win("src");
    za.AddFiles("*.txt", kAttrAllFiles, "");
    za.CloseArchive();
    ASSERT_TRUE(za.CloseError().empty()) << za.CloseError();
    EXPECT_EQ(judged.size(), 2u);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("b.txt"), std::string::npos) << failed[0];
    za.OpenArchive(0);
    EXPECT_EQ(listing(za, "*.*", kAttrListing), std::vector<std::string>{"a.txt"});
}

using Extraction = Fixture;

TEST_F(Extraction, HostileNamesWriteNothingOutsideTheBase) {
    // A wildcard is no character of a file name: such a name is refused, and its "?" never stands
    // for a name that only shows like it (a file, or a folder link to elsewhere).
    driver::write_archive(dir / "h.zip", {{"../evil1.txt", "x", 0}, {"/evil2.txt", "x", 0}, {"C:/evil3.txt", "x", 0},
                                          {"ok/../../evil4.txt", "x", 0}, {"ok/good.txt", "bien", 0},
                                          {"..\\evil5.txt", "x", 0}, {"?????.txt", "evil6", 0},
                                          {"T/?/evil7.txt", "x", 0}, {"evil8*.txt", "x", 0}});
    fs::create_directories(dir / "deep/base/T");
    fs::create_directories(dir / "fuera");
    fs::create_directory_symlink(dir / "fuera", dir / "deep/base/T/日");
    fixtures::write_file(dir / "deep/base/Отчёт.txt", "ruso");
    open_for_extract(dir / "h.zip", "deep/base");
    std::vector<std::string> refused;
    za.OnProcessFileFailure = [&](TZABaseArchiver&, const std::string& name, TZAProcessOperation, int native, int,
                                  const std::string&, TZAAction& action) {
        EXPECT_EQ(native, 19);
        refused.push_back(name);
        action = action::kSkip;
    };
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    EXPECT_EQ(refused.size(), 8u);
    EXPECT_EQ(fixtures::read_file(dir / "deep/base/ok/good.txt"), "bien");
    EXPECT_EQ(fixtures::read_file(dir / "deep/base/Отчёт.txt"), "ruso");
    auto r = run("find . -name 'evil*' -o -name '*[?*]*'", dir.path());
    EXPECT_EQ(r.output, "");
}

// The target's folder is judged once: a folder put in its place meanwhile (here while the overwrite
// is asked, by a link to a folder elsewhere) does not take the file, which goes where it was judged.
TEST_F(Extraction, AFolderSwappedForALinkMeanwhileTakesNothing) {
    driver::write_archive(dir / "s.zip", {{"sub/x.txt", "nuevo", 0}});
    fixtures::write_file(dir / "out/sub/x.txt", "viejo");
    fs::create_directories(dir / "fuera");
    open_for_extract(dir / "s.zip");
    za.Options.CreateDirs = true;
    za.Options.OverwriteMode = TZAOverwriteMode::omPrompt;
    za.OnConfirmOverwrite = [&](TZABaseArchiver&, const std::string&, std::string&, bool& confirm) {
        fs::rename(dir / "out/sub", dir / "out/sub.judged");
        fs::create_directory_symlink(dir / "fuera", dir / "out/sub");
        confirm = true;
    };
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    EXPECT_TRUE(fs::is_empty(dir / "fuera"));
    EXPECT_EQ(fixtures::read_file(dir / "out/sub.judged/x.txt"), "nuevo");
}

TEST_F(Extraction, HighlyCompressedItemsInflateWhole) {
    // 1 MB of input inflates to far more than one output buffer: all of it must come out.
    std::string zeros(40'000'000, '\0');
    zeros.replace(20'000'000, 5, "medio");
    driver::write_archive(dir / "z.zip", {{"zeros.bin", zeros, 8}});
    open_for_extract(dir / "z.zip");
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    EXPECT_EQ(fixtures::read_file(dir / "out/zeros.bin"), zeros);
    za.CloseArchive();

    // A directory that announces fewer bytes than the data holds: decoding stops there.
    auto bytes = fixtures::read_bytes(dir / "z.zip");
    driver::Reader r(dir / "z.zip");
    std::size_t central = bytes.size() - kEndRecordSize - kCentralHeaderSize - r.item(0).NameLength;
    ASSERT_EQ(load_le32(bytes.data() + central), sig::kCentral);
    bytes[central + 24] = 0x10;  // uncompressed size: 16 bytes
    bytes[central + 25] = bytes[central + 26] = bytes[central + 27] = 0;
    fixtures::write_bytes(dir / "bomb.zip", bytes);
    open_for_extract(dir / "bomb.zip", "bomb");
    za.ExtractCorruptedFiles = true;
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    EXPECT_LE(fs::file_size(dir / "bomb/zeros.bin"), 16u);
}

using driver::block_layout;

TEST_F(Extraction, BlockLayoutItemsAndForeignOnes) {
    std::string plain = fixtures::sample_content(10000, 21);
    // bzip2 blocks marked as PPMd ones
    std::string not_ppmd = block_layout(plain, 1, 4096);
    not_ppmd[20] = 2;
    auto entry = [&](const char* name, std::string data, std::uint16_t method, std::uint16_t version) {
        driver::Entry e(name, plain, method);
        e.raw = true;
        e.raw_data = std::move(data);
        e.version = version;
        return e;
    };
    driver::write_archive(dir / "b.zip", {entry("zlib.txt", block_layout(plain, 0, 4096), 99, 0x4114),
                                          entry("bz2.txt", block_layout(plain, 1, 3000), 99, 0x4114),
                                          entry("badlen.txt", block_layout(plain, 0, 4096, -1, {}, 0x7FFFFFF0), 99, 0x4114),
                                          entry("ppmd.txt", block_layout(plain, 2, 4096), 99, 0x4114),
                                          entry("notppmd.txt", not_ppmd, 99, 0x4114),
                                          entry("old.txt", block_layout(plain, 0, 4096), 12, 10),
                                          entry("foreign.txt", block_layout(plain, 0, 4096), 12, 46)});
    open_for_extract(dir / "b.zip");
    std::vector<std::string> failed;
    za.OnProcessFileFailure = [&](TZABaseArchiver&, const std::string& name, TZAProcessOperation, int native, int,
                                  const std::string&, TZAAction& action) {
        EXPECT_EQ(native, 8);
        failed.push_back(name);
        action = action::kSkip;
    };
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    EXPECT_EQ(fixtures::read_file(dir / "out/zlib.txt"), plain);
    EXPECT_EQ(fixtures::read_file(dir / "out/bz2.txt"), plain);
    EXPECT_EQ(fixtures::read_file(dir / "out/ppmd.txt"), plain);
    EXPECT_EQ(failed, (std::vector<std::string>{"badlen.txt", "notppmd.txt", "old.txt", "foreign.txt"}));
}

// Strongly encrypted items of the block layout, with encrypted names: listed by their names,
// extracted with the right password, refused (asking again, then skipped) with a wrong one.
TEST_F(Extraction, EncryptedBlockLayoutItemsAndNames) {
    std::string plain = fixtures::sample_content(10000, 22);
    auto entry = [&](const std::string& name, std::string data) {
        driver::Entry e(name, plain, 99);
        e.raw = true;
        e.raw_data = std::move(data);
        e.version = 0x4114;
        e.flags = 1;
        return e;
    };
    const std::string pw = "Telesupervisi\xF3n";
    driver::write_archive(dir / "e.zip", {entry("dir/zlib.txt", block_layout(plain, 0, 4096, 5, pw)),
                                          entry("bz2.txt", block_layout(plain, 1, 3000, 0, pw)),
                                          entry("Tarifas \xD1.txt", block_layout(plain, 2, 4096, 3, pw)),
                                          entry("seven.txt", block_layout(plain, 0, 7000, 7, pw))});
    // The names are stored encrypted in both headers.
    const auto bytes = fixtures::read_bytes(dir / "e.zip");
    const std::string raw(bytes.begin(), bytes.end());
    EXPECT_EQ(raw.find("bz2.txt"), std::string::npos);
    EXPECT_EQ(raw.find("seven.txt"), std::string::npos);

    open_for_extract(dir / "e.zip");
    EXPECT_EQ(listing(za, "*.*", kAttrAllFiles),
              (std::vector<std::string>{"dir\\zlib.txt", "bz2.txt", "Tarifas \xD1.txt", "seven.txt"}));
    za.Password = pw;
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    for (std::string name : {"dir/zlib.txt", "bz2.txt", "Tarifas \xD1.txt", "seven.txt"}) {
        std::replace(name.begin(), name.end(), '/', '\\');
        EXPECT_EQ(fixtures::read_file(to_host(win("out") + "\\" + name)), plain) << name;
    }

    // A wrong password asks again; the same answer again skips the item and leaves nothing.
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    za.Password = "mala";
    prompts->inputs = {std::string("mala")};
    za.ExtractFiles("bz2.txt", kAttrAllFiles, "");
    EXPECT_EQ(prompts->shown.size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "out/bz2.txt"));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    // The right answer to the question extracts.
    prompts->inputs = {pw};
    za.ExtractFiles("seven.txt", kAttrAllFiles, "");
    EXPECT_EQ(fixtures::read_file(dir / "out/seven.txt"), plain);
}

TEST_F(Extraction, ABadItemNeverDestroysTheGoodFile) {
    auto zip = three_items(true);
    open_for_extract(zip);
    fixtures::write_file(dir / "out/b.txt", "buena");
    za.OnProcessFileFailure = [](TZABaseArchiver&, const std::string&, TZAProcessOperation, int, int, const std::string&,
                                 TZAAction& action) { action = action::kSkip; };
    za.ExtractFiles("b.txt", kAttrAllFiles, "");
    EXPECT_EQ(fixtures::read_file(dir / "out/b.txt"), "buena");
    EXPECT_EQ(fs::directory_iterator(dir / "out") == fs::directory_iterator(), false);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);

    // A file takes the place of a file only: a folder of the item's name stays as it was.
    fs::create_directories(dir / "out/c.txt/dentro");
    std::vector<std::string> failed;
    za.OnProcessFileFailure = [&](TZABaseArchiver&, const std::string& file, TZAProcessOperation, int, int,
                                  const std::string&, TZAAction& action) {
        failed.push_back(file);
        action = action::kSkip;
    };
    za.ExtractFiles("c.txt", kAttrAllFiles, "");
    EXPECT_EQ(failed, (std::vector<std::string>{"c.txt"}));
    EXPECT_TRUE(fs::is_directory(dir / "out/c.txt/dentro"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 2);

    // Testing leaves nothing behind, also for a corrupt item.
    fs::create_directories(dir / "tmp");
    za.TempDir = win("tmp");
    za.TestFiles("*.*", kAttrAllFiles, "");
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));

    // Corrupted output is kept only when asked for.
    za.ExtractCorruptedFiles = true;
    za.ExtractFiles("b.txt", kAttrAllFiles, "");
    EXPECT_EQ(fixtures::read_file(dir / "out/b.txt"), "Xos");
}

// Names are resolved without regard to case, also against what the same run has just made: the
// second of two items that differ only in case replaces the first, and an item of an existing
// folder named in another case goes into that folder. Items too large to be inflated in one call
// come out whole too, with their date and attributes.
TEST_F(Extraction, CaseVariantsMeetTheSameFilesAndLargeItemsStream) {
    const std::string large = fixtures::sample_content(40'000'000, 21);
    driver::write_archive(dir / "c.zip", {{"Datos/Nota.txt", "primera"},
                                          {"DATOS/NOTA.TXT", "segunda"},
                                          {"viejo/x.txt", "equis", 0},
                                          {"grande.dat", large}});
    fixtures::write_file(dir / "out/VIEJO/otro.txt", "o");
    open_for_extract(dir / "c.zip");
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    EXPECT_EQ(fixtures::read_file(dir / "out/Datos/Nota.txt"), "segunda");
    EXPECT_FALSE(fs::exists(dir / "out/DATOS"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out/Datos"), fs::directory_iterator()), 1);
    EXPECT_EQ(fixtures::read_file(dir / "out/VIEJO/x.txt"), "equis");
    EXPECT_FALSE(fs::exists(dir / "out/viejo"));
    EXPECT_TRUE(fixtures::read_file(dir / "out/grande.dat") == large);
    // Nothing of the temporary files is left.
    for (auto& e : fs::recursive_directory_iterator(dir / "out"))
        EXPECT_EQ(e.path().filename().string().rfind(".qz", 0), std::string::npos) << e.path();
}

// What an extraction reads ahead of its items is not served to the next one: after the archive is
// rewritten through the same object, the items are read where they now lie.
TEST_F(Extraction, ItemsAreReadWhereTheyLieAfterTheArchiveIsRewritten) {
    const auto zip = three_items();
    fs::create_directories(dir / "out");
    za.FileName = from_host(zip);
    za.BaseDir = win("out");
    za.OpenArchive(2);
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    za.BeginUpdate();
    za.DeleteItem(0);
    za.EndUpdate();
    fs::create_directories(dir / "again");
    za.BaseDir = win("again");
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    EXPECT_FALSE(fs::exists(dir / "again/a.txt"));
    EXPECT_EQ(fixtures::read_file(dir / "again/b.txt"), "dos");
    EXPECT_EQ(fixtures::read_file(dir / "again/c.txt"), "tres");
}

// Small items are served from a window of the archive read ahead of them; an archive of several
// windows of 3-9 KiB items has items that begin in one window and end in the next, and items whose
// header is the last thing a window holds. Every item comes out whole, whoever wrote the archive
// (Info-ZIP's local extra fields are longer than its central ones), plain or encrypted.
TEST_F(Extraction, SmallItemsAcrossTheEdgesOfTheReadAheadWindow) {
    std::vector<std::pair<std::string, std::string>> files;
    std::size_t total = 0;
    for (unsigned i = 0; total < 400u << 10; ++i) {
        const std::size_t size = 3072 + (i * 2731u) % 6144;
        files.emplace_back((i % 3 ? "datos/f" : "g") + std::to_string(i) + ".txt", fixtures::sample_content(size, 100 + i));
        total += size;
    }
    struct Case {
        const char* what;
        std::string password;
        bool info_zip;
    } cases[] = {
        {"stored", "", false},
        {"stored and encrypted", "clave", false},
        {"stored by Info-ZIP", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path zip = dir / "w.zip";
        fs::remove(zip);
        if (c.info_zip) {
            if (!fixtures::have_tool("zip")) GTEST_SKIP() << "zip missing";
            for (const auto& [name, data] : files) fixtures::write_file(dir / "src" / name, data);
            auto r = run("zip -0 -r -q ../w.zip .", dir / "src");
            ASSERT_EQ(r.status, 0) << r.output;
        } else {
            std::vector<driver::Entry> entries;
            for (const auto& [name, data] : files) entries.emplace_back(name, data, 0, c.password);
            driver::write_archive(zip, entries);
        }
        ASSERT_GT(fs::file_size(zip), 3u * (128u << 10));
        fs::remove_all(dir / "out");
        open_for_extract(zip);
        za.Password = c.password;
        failed.clear();
        record_failures();
        za.ExtractFiles("*.*", kAttrAllFiles, "");
        za.CloseArchive();
        EXPECT_EQ(failed, std::vector<std::string>{});
        for (const auto& [name, data] : files)
            EXPECT_TRUE(fixtures::read_file(dir / "out" / name) == data) << name;
    }
}

// A new file gets no permission that the process's creation mask withholds, whatever the archive
// stores: under umask 077 an item made on Unix as 0644 is its owner's alone, as is an item made on
// Windows (read-only there: read-only here); a Unix program may run for its owner only.
TEST_F(Extraction, NewFilesTakeNoMoreThanTheCreationMaskAllows) {
    fixtures::write_file(dir / "mk.py", R"(
import zipfile
with zipfile.ZipFile('modes.zip', 'w') as z:
    for name, system, attr in [('unix.txt', 3, 0o100644 << 16), ('unix-run.sh', 3, 0o100755 << 16),
                               ('win.txt', 0, 0x20), ('win-ro.txt', 0, 0x21)]:
        i = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
        i.create_system, i.external_attr = system, attr
        z.writestr(i, name)
)");
    ASSERT_EQ(run(fixtures::python() + " mk.py", dir.path()).status, 0);
    struct Mask {
        mode_t old;
        explicit Mask(mode_t m) : old(::umask(m)) {}
        ~Mask() { ::umask(old); }
    } mask(077);
    open_for_extract(dir / "modes.zip");
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    za.CloseArchive();
    struct Case {
        const char* name;
        unsigned mode;
    } cases[] = {{"unix.txt", 0600}, {"unix-run.sh", 0700}, {"win.txt", 0600}, {"win-ro.txt", 0400}};
    for (const Case& c : cases) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / "out" / c.name).c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name << " is " << std::oct << (st.st_mode & 07777);
    }
}

// Testing decodes each item into a temporary file of the system's folder for them: neither another
// user who made every name "FC0000.tmp" ... "FCFFFF.tmp" there beforehand, nor a folder whose path
// is longer than a Windows path may be, keeps the test from working or leaves a file behind.
TEST_F(Extraction, TemporaryFilesWhateverTheirFolder) {
    struct Case {
        const char* name;
        fs::path folder;
        std::size_t files_before;
    } cases[] = {
        {"names taken", dir / "shared-tmp", 0x10000},
        {"long folder", dir / (std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(40, 'c')), 0},
    };
    fs::create_directories(cases[0].folder);
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        char name[16];
        std::snprintf(name, sizeof name, "FC%04X.tmp", v);
        const int fd = ::open((cases[0].folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    fs::create_directories(cases[1].folder);
    struct TmpDir {
        std::string old;
        bool had = std::getenv("TMPDIR") != nullptr;
        TmpDir() {
            if (had) old = std::getenv("TMPDIR");
        }
        ~TmpDir() { had ? (void)::setenv("TMPDIR", old.c_str(), 1) : (void)::unsetenv("TMPDIR"); }
    } restore;
    record_failures();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("TMPDIR", c.folder.c_str(), 1);
        failed.clear();
        open_for_extract(three_items());
        za.TestFiles("*.*", kAttrAllFiles, "");
        za.CloseArchive();
        EXPECT_EQ(failed, std::vector<std::string>{});
        EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(c.folder), fs::directory_iterator())),
                  c.files_before);
    }
}

TEST_F(Extraction, ASkippedItemDoesNotHideTheNextItemsFailure) {
    // The second item's local header lies beyond the end of the file.
    driver::write_archive(dir / "k.zip", {{"s.txt", "secreto", 0, "clave"}, {"p.txt", "plano", 0}});
    auto bytes = fixtures::read_bytes(dir / "k.zip");
    const std::string s(bytes.begin(), bytes.end());
    const auto name = s.rfind("p.txt");
    ASSERT_NE(name, std::string::npos);
    const auto offset = name - 46 + 42;
    for (int i = 0; i < 4; ++i) bytes[offset + i] = i == 3 ? 0x10 : 0x00;
    fixtures::write_bytes(dir / "k.zip", bytes);
    open_for_extract(dir / "k.zip");
    za.Password = "mala";
    prompts->inputs = {std::nullopt};  // the first item is skipped
    record_failures();
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    EXPECT_EQ(failed, (std::vector<std::string>{"p.txt:8"}));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(Extraction, ForeignMethodsFailCleanlyAndEmptyItemsKeepTheirDate) {
    if (!fixtures::have_tool("zip")) GTEST_SKIP();
    fixtures::write_file(dir / "src/a.txt", fixtures::sample_content(20000, 4));
    fixtures::write_file(dir / "src/empty.txt", "");
    ASSERT_EQ(run("zip -q -Z bzip2 ../bz.zip a.txt && zip -q -0 ../e.zip empty.txt", dir.path() / "src").status, 0);
    open_for_extract(dir / "bz.zip");
    int code = 0;
    za.OnProcessFileFailure = [&](TZABaseArchiver&, const std::string&, TZAProcessOperation, int native, int,
                                  const std::string&, TZAAction& action) {
        code = native;
        action = action::kSkip;
    };
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    EXPECT_EQ(code, 8);
    EXPECT_FALSE(fs::exists(dir / "out/a.txt"));
    za.CloseArchive();

    fs::last_write_time(dir / "src/empty.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    ASSERT_EQ(run("rm -f ../e.zip && zip -q -0 ../e.zip empty.txt", dir.path() / "src").status, 0);
    open_for_extract(dir / "e.zip");
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    ASSERT_TRUE(fs::exists(dir / "out/empty.txt"));
    EXPECT_EQ(fs::file_size(dir / "out/empty.txt"), 0u);
    TZAArchiveItem item;
    ASSERT_TRUE(za.FindFirst("empty.txt", item, kAttrListing));
    auto stamp = platform::from_dos_datetime(static_cast<std::uint32_t>(item.LastModFileDate) << 16 | item.LastModFileTime);
    EXPECT_EQ(platform::file_mtime(to_host(za.BaseDir + "\\empty.txt")).value_or(0), stamp);
}

class PeerExtraction : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        for (auto t : {"zip", "unzip", "7zz", "bsdtar"})
            if (!fixtures::have_tool(t)) GTEST_SKIP() << t << " missing";
        fixtures::write_file(dir / "src/a.txt", fixtures::sample_content(150000, 11));
        fixtures::write_file(dir / "src/sub/b.dat", fixtures::sample_content(2'500'000, 12));
        fixtures::write_file(dir / "src/sub/deep/c.txt", "corto");
        fixtures::write_file(dir / "src/empty.txt", "");
    }

    // Lists, tests and extracts the archive; the files must equal the originals.
    void check(const std::string& archive, const std::string& password = {}) {
        SCOPED_TRACE(archive);
        TestArchiver z;
        z.SetPrompts(prompts);
        z.FileName = win(archive);
        z.BaseDir = win("x-" + archive);
        z.Password = password;
        fs::remove_all(dir / ("x-" + archive));
        fs::create_directories(dir / ("x-" + archive));
        z.OpenArchive(0);
        auto names = listing(z, "*.*", kAttrListing);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "empty.txt", "sub\\b.dat", "sub\\deep\\c.txt"}));
        int failures = 0;
        z.OnProcessFileFailure = [&](TZABaseArchiver&, const std::string& n, TZAProcessOperation, int, int,
                                     const std::string& m, TZAAction& action) {
            ADD_FAILURE() << n << ": " << m;
            ++failures;
            action = action::kSkip;
        };
        z.TestFiles("*.*", kAttrAllFiles, "");
        z.ExtractFiles("*.*", kAttrAllFiles, "");
        z.CloseArchive();
        EXPECT_EQ(failures, 0);
        auto diff = run("diff -r src 'x-" + archive + "'", dir.path());
        EXPECT_EQ(diff.status, 0) << diff.output;
    }
};

TEST_F(PeerExtraction, InfoZipArchives) {
    auto src = dir.path() / "src";
    for (auto level : {"0", "1", "6", "9"})
        ASSERT_EQ(run(std::string("zip -q -r -") + level + " ../z" + level + ".zip .", src).status, 0);
    ASSERT_EQ(run("zip -q -r -e -P clave ../enc.zip . && zip -q -r -fz ../fz.zip . && zip -q -r - . | cat > ../pipe.zip", src).status, 0);
    ASSERT_EQ(run("echo comentario | zip -q -z ../z6.zip && cat ../z9.zip > ../stub.zip && printf 'MZ-stub' | cat - ../z9.zip > ../sfx.zip && zip -q -A ../sfx.zip", src).status, 0);
    for (auto a : {"z0.zip", "z1.zip", "z6.zip", "z9.zip", "fz.zip", "pipe.zip", "sfx.zip"}) check(a);
    check("enc.zip", "clave");
    // Encrypted and written through a pipe: the check byte comes from the item's time.
    ASSERT_EQ(run("zip -q -r -e -P clave - . | cat > ../encpipe.zip", src).status, 0);
    check("encpipe.zip", "clave");
}

TEST_F(Extraction, CutArchivesStubsAndSelfExtractors) {
    auto zip = three_items();
    auto bytes = fixtures::read_bytes(zip);
    // No end record: rebuilt from the local headers, or refused with 48.
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 30);
    fixtures::write_bytes(dir / "cut.zip", cut);
    int opened = 0;
    za.AfterOpen = [&](TZABaseArchiver&) { ++opened; };
    open_for_extract(dir / "cut.zip");
    EXPECT_EQ(opened, 1);
    za.ExtractFiles("*.*", kAttrAllFiles, "");
    EXPECT_EQ(fixtures::read_file(dir / "out/c.txt"), "tres");
    za.CloseArchive();
    za.AllowMissingEndRecord = false;
    EXPECT_EQ(code_of([&] { za.OpenArchive(0); }), 48);
    EXPECT_FALSE(za.Active());
    EXPECT_EQ(opened, 1);
    za.AllowMissingEndRecord = true;

    // A self-extractor opens from the executable; one without an archive from the ".ZIP" beside it.
    std::vector<std::uint8_t> sfx(4096 + bytes.size(), 0x90);
    std::copy(bytes.begin(), bytes.end(), sfx.begin() + 4096);
    fixtures::write_bytes(dir / "setup.exe", sfx);
    za.FileName = win("setup.exe");
    za.OpenArchive(0);
    EXPECT_EQ(listing(za, "*.*", kAttrListing).size(), 3u);
    za.ExtractFiles("b.txt", kAttrAllFiles, "");
    EXPECT_EQ(fixtures::read_file(dir / "out/b.txt"), "dos");
    za.CloseArchive();
    fixtures::write_bytes(dir / "lonely.exe", std::vector<std::uint8_t>(4096, 0x90));
    fs::copy_file(zip, dir / "lonely.ZIP");
    za.FileName = win("lonely.exe");
    za.OpenArchive(0);
    EXPECT_EQ(za.VolumeFileName(), win("lonely.ZIP"));
    EXPECT_EQ(listing(za, "*.*", kAttrListing).size(), 3u);
    za.CloseArchive();
}

TEST_F(PeerExtraction, PythonSevenZipAndBsdtarArchives) {
    fixtures::write_file(dir / "mk.py", R"(
import zipfile, os
with zipfile.ZipFile('py.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in os.walk('src'):
        for f in files:
            p = os.path.join(root, f)
            z.write(p, os.path.relpath(p, 'src'))
)");
    ASSERT_EQ(run(fixtures::python() + " mk.py", dir.path()).status, 0);
    ASSERT_EQ(run("7zz a -bd -tzip -mem=ZipCrypto -pclave ../7z.zip . >/dev/null && bsdtar -a -cf ../bsd.zip a.txt empty.txt sub/b.dat sub/deep/c.txt", dir.path() / "src").status, 0);
    check("py.zip");
    check("7z.zip", "clave");
    check("bsd.zip");
}
