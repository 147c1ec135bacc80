// Archives written across volumes: split files in one folder and spanned removable disks, the
// records that must stay whole, the end records of the last volume, the volume requests, and
// failures that leave nothing half done. The sets are read back by this archiver and by 7zz.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <regex>

#include "archiver/archiver.h"
#include "archiver/hostpath.h"
#include "archiver/records.h"
#include "archiver/zipcrypto.h"
#include "fixtures.h"
#include "platform/volume.h"
#include "scripted_prompts.h"

using namespace archiver;
using fixtures::run;
namespace fs = std::filesystem;

namespace {
class TestArchiver : public TZipArchiver {
public:
    using TZABaseArchiver::AddFileList;
};

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::vector<std::uint8_t> tail_of(const fs::path& p, std::size_t n) {
    auto b = fixtures::read_bytes(p);
    return {b.end() - static_cast<std::ptrdiff_t>(std::min(n, b.size())), b.end()};
}

// One central record as found in the directory bytes.
struct Central {
    std::string name;
    std::uint16_t disk = 0;
    std::uint32_t offset = 0;
    std::uint32_t compressed = 0;
};

std::vector<Central> parse_directory(const std::vector<std::uint8_t>& dir, std::size_t count) {
    std::vector<Central> out;
    std::size_t p = 0;
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_LE(p + kCentralHeaderSize, dir.size());
        if (p + kCentralHeaderSize > dir.size()) break;
        const std::uint8_t* h = dir.data() + p;
        EXPECT_EQ(load_le32(h), sig::kCentral);
        Central c;
        c.compressed = load_le32(h + 20);
        const std::uint32_t uncompressed = load_le32(h + 24);
        const std::uint16_t n = load_le16(h + 28), e = load_le16(h + 30), k = load_le16(h + 32);
        c.disk = load_le16(h + 34);
        c.offset = load_le32(h + 42);
        c.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), n);
        // ZIP64 values: the saturated 32-bit fields in their order.
        if (e >= 4 && load_le16(h + kCentralHeaderSize + n) == 1) {
            const std::uint8_t* x = h + kCentralHeaderSize + n + 4;
            if (uncompressed == kSaturated32) x += 8;
            if (c.compressed == kSaturated32) {
                c.compressed = static_cast<std::uint32_t>(load_le64(x));
                x += 8;
            }
            if (c.offset == kSaturated32) c.offset = static_cast<std::uint32_t>(load_le64(x));
        }
        out.push_back(c);
        p += kCentralHeaderSize + n + e + k;
    }
    EXPECT_EQ(p, dir.size());
    return out;
}

// The volumes of a written set, first to last, read from disk; checks the end record of the last
// one, that every central record and every local header lies whole on one volume, and returns the
// records of the directory.
struct VolumeSet {
    std::vector<fs::path> files;
    TZAEndRecord end;
    std::vector<Central> items;
};

VolumeSet inspect(const std::vector<fs::path>& files) {
    VolumeSet s;
    s.files = files;
    auto last = tail_of(files.back(), kEndRecordSize);
    s.end = TZAEndRecord::Parse(last);
    EXPECT_EQ(s.end.Signature, sig::kEnd);
    EXPECT_EQ(s.end.DiskNumber, files.size() - 1);
    EXPECT_EQ(s.end.TotalEntries, s.end.EntriesOnDisk);
    EXPECT_LE(s.end.StartDisk, s.end.DiskNumber);
    // The directory from its first volume on, over the following ones.
    std::vector<std::uint8_t> dir;
    for (std::size_t v = s.end.StartDisk; v < files.size(); ++v) {
        auto b = fixtures::read_bytes(files[v]);
        std::size_t from = v == s.end.StartDisk ? s.end.DirectoryOffset : 0;
        std::size_t to = v + 1 == files.size() ? b.size() - kEndRecordSize : b.size();
        EXPECT_LE(from, to);
        dir.insert(dir.end(), b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
    }
    EXPECT_EQ(dir.size(), s.end.DirectorySize);
    // A central record never starts so late on a volume that its fixed part, name and extra
    // field would not fit there: checked through the offsets that the reader would use.
    s.items = parse_directory(dir, s.end.TotalEntries);
    for (const auto& c : s.items) {
        EXPECT_LT(c.disk, files.size()) << c.name;
        if (c.disk >= files.size()) continue;
        auto b = fixtures::read_bytes(files[c.disk]);
        EXPECT_LE(c.offset + kLocalHeaderSize, b.size()) << c.name;
        if (c.offset + kLocalHeaderSize > b.size()) continue;
        auto h = TZALocalHeader::Parse(std::span(b.data() + c.offset, kLocalHeaderSize));
        EXPECT_EQ(h.Signature, sig::kLocal) << c.name;
        EXPECT_LE(c.offset + kLocalHeaderSize + h.NameLength + h.ExtraLength, b.size()) << c.name << " header cut";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + c.offset + kLocalHeaderSize), h.NameLength), c.name);
    }
    return s;
}

// 7zz reads split sets named .z01, .z02 ... and .zip: the volumes are copied under those names.
std::string seven_zip_test(const std::vector<fs::path>& files, const fs::path& folder, const std::string& password = "") {
    fs::create_directories(folder);
    for (std::size_t v = 0; v + 1 < files.size(); ++v) {
        char ext[32];
        std::snprintf(ext, sizeof ext, ".z%02zu", v + 1);
        fs::copy_file(files[v], folder / ("set" + std::string(ext)));
    }
    fs::copy_file(files.back(), folder / "set.zip");
    const std::string p = password.empty() ? "" : " -p" + password;
    auto r = run("7zz t" + p + " set.zip 2>&1 && 7zz x -y" + p + " -oout set.zip >/dev/null 2>&1", folder);
    return r.status == 0 && r.output.find("Everything is Ok") != std::string::npos ? "ok" : r.output;
}

struct Volumes : ::testing::Test {
    fixtures::TempDir dir;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    TestArchiver za;
    std::map<std::string, std::string> sources;

    void SetUp() override {
        za.SetPrompts(prompts);
        fs::create_directories(dir / "src");
        // An incompressible file larger than a volume (it straddles boundaries), a compressible
        // one, a small one and an empty one.
        sources = {{"big.bin", random_bytes(150'000, 7)},
                   {"text.txt", fixtures::sample_content(120'000, 3)},
                   {"small.txt", "uno dos tres"},
                   {"empty.txt", ""}};
        for (const auto& [n, c] : sources) fixtures::write_file(dir / "src" / n, c);
    }
    void TearDown() override { platform::set_volume_seam({}); }
    std::string win(const std::string& name) const { return from_host(dir / name); }

    void expect_extracted(const fs::path& folder) {
        for (const auto& [n, c] : sources) {
            ASSERT_TRUE(fs::exists(folder / n)) << n;
            EXPECT_TRUE(fixtures::read_file(folder / n) == c) << n;
        }
    }

    // Reads the set back through a new component: the mode is found from the files on disk.
    void read_back(const std::string& file_name, TZASpanningMode expected, const std::string& out,
                   std::shared_ptr<TZAPromptService> service = nullptr, bool advanced = true,
                   const std::string& password = "") {
        TZipArchiver reader;
        reader.Password = password;
        reader.SetPrompts(service ? service : prompts);
        reader.FileName = file_name;
        reader.SpanningOptions.AdvancedNaming = advanced;
        reader.OpenArchive(0);
        EXPECT_EQ(reader.SpanningMode(), expected);
        fs::create_directories(dir / out);
        reader.BaseDir = win(out);
        reader.TestFiles("*.*", kAttrAllFiles, "");
        reader.ExtractFiles("*.*", kAttrAllFiles, "");
        reader.CloseArchive();
        expect_extracted(dir / out);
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

TEST_F(Volumes, SplitSetsReadBackHereAndBy7zz) {
    struct Case {
        bool advanced;
        std::int64_t first_size;
        int level;
        std::string password;
        TZip64Mode zip64;
        std::string tag;
    };
    const Case cases[] = {{false, 0, 1, "", TZip64Mode::zmDisabled, "p"},
                          {true, 100'000, 0, "", TZip64Mode::zmDisabled, "a"},
                          {false, 70'000, 6, "clave", TZip64Mode::zmAlways, "z"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        fixtures::TempDir out;
        za.Password = c.password;
        za.SetZip64Mode(c.zip64);
        const fs::path folder = out.path();
        za.SetSpanningMode(TZASpanningMode::smSplitting);
        za.SpanningOptions.AdvancedNaming = c.advanced;
        za.SpanningOptions.VolumeSize = TZAVolumeSize::vsCustom;
        za.SpanningOptions.SetCustomVolumeSize(65'536);
        za.SpanningOptions.FirstVolumeSize = c.first_size;
        za.SetCompressionMode(c.level);
        za.FileName = from_host(folder / "set.zip");
        za.OpenArchive(-1);
        za.BaseDir = win("src");
        za.AddFiles("*.*", kAttrAllFiles, "");
        ASSERT_EQ(za.DirManager()->Items.Count(), 4);

        // set.Z01, set.Z02 ... or set_001.zip, set_002.zip ..., then set.zip; nothing else.
        std::vector<fs::path> files;
        for (int v = 1;; ++v) {
            char name[32];
            std::snprintf(name, sizeof name, c.advanced ? "set_%03d.zip" : "set.Z%02d", v);
            if (!fs::exists(folder / name)) break;
            files.push_back(folder / name);
        }
        files.push_back(folder / "set.zip");
        ASSERT_GE(files.size(), 3u);
        EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator())), files.size());
        for (std::size_t v = 0; v + 1 < files.size(); ++v)
            EXPECT_LE(fs::file_size(files[v]), v == 0 && c.first_size > 0 ? static_cast<std::uintmax_t>(c.first_size) : 65'536u) << v;

        VolumeSet set = inspect(files);
        EXPECT_EQ(set.end.TotalEntries, 4);
        // The big item begins on one volume and goes on over the next.
        auto big = std::find_if(set.items.begin(), set.items.end(), [](const Central& x) { return x.name == "big.bin"; });
        ASSERT_NE(big, set.items.end());
        EXPECT_GT(big->offset + big->compressed, fs::file_size(files[big->disk]));

        // Tested in the same session (the volumes are read now, not created again), then a second
        // batch is refused: the closed volumes cannot be rewritten.
        za.TestFiles("*.*", kAttrAllFiles, "");
        const auto before = fixtures::read_bytes(files.back());
        za.BeginUpdate();
        fixtures::write_file(dir / "src" / "late.txt", "late");
        za.AddFiles("late.txt", kAttrAllFiles, "");
        EXPECT_EQ(code_of([&] { za.EndUpdate(); }), 52);
        fs::remove(dir / "src" / "late.txt");
        za.CloseArchive();
        EXPECT_TRUE(fixtures::read_bytes(files.back()) == before);
        EXPECT_EQ(za.CloseError(), "");

        read_back(from_host(folder / "set.zip"), TZASpanningMode::smSplitting, "back_" + c.tag, nullptr, true, c.password);
        EXPECT_EQ(seven_zip_test(files, dir / ("7z_" + c.tag), c.password), "ok");
        expect_extracted(dir / ("7z_" + c.tag) / "out");
    }
}

// A record that must stay whole and does not fit in what is left of a volume starts the next one;
// the volume before stays shorter than its limit.
TEST_F(Volumes, HeadersMoveWholeToTheNextVolume) {
    za.SetSpanningMode(TZASpanningMode::smSplitting);
    za.SpanningOptions.AdvancedNaming = false;
    za.SpanningOptions.VolumeSize = TZAVolumeSize::vsCustom;
    za.SpanningOptions.SetCustomVolumeSize(65'536);
    za.SetCompressionMode(0);
    fs::create_directories(dir / "exact");
    // a.bin's header (35 bytes) and data leave 20 bytes on the first volume: b.bin's header
    // (35 bytes) does not fit there.
    fixtures::write_file(dir / "exact" / "a.bin", random_bytes(65'536 - 35 - 20, 1));
    fixtures::write_file(dir / "exact" / "b.bin", random_bytes(1000, 2));
    za.FileName = win("h.zip");
    za.OpenArchive(-1);
    za.BaseDir = win("exact");
    za.Options.StorePath = TZAStorePathMode::spNoPath;
    za.AddFiles("*.bin", kAttrAllFiles, "");
    za.CloseArchive();
    ASSERT_TRUE(fs::exists(dir / "h.Z01"));
    EXPECT_EQ(fs::file_size(dir / "h.Z01"), 65'536u - 20);
    VolumeSet set = inspect({dir / "h.Z01", dir / "h.zip"});
    ASSERT_EQ(set.items.size(), 2u);
    EXPECT_EQ(set.items[1].name, "b.bin");
    EXPECT_EQ(set.items[1].disk, 1);
    EXPECT_EQ(set.items[1].offset, 0u);
    EXPECT_EQ(set.end.StartDisk, 1);
    sources = {{"a.bin", fixtures::read_file(dir / "exact" / "a.bin")}, {"b.bin", fixtures::read_file(dir / "exact" / "b.bin")}};
    read_back(win("h.zip"), TZASpanningMode::smSplitting, "h_out");
    EXPECT_EQ(seven_zip_test(set.files, dir / "h7"), "ok");
}

// Everything fits on the first volume: the result is one ordinary archive under the archive's
// name, which every tool reads.
TEST_F(Volumes, SplitSetOfOneVolumeIsAPlainArchive) {
    za.SetSpanningMode(TZASpanningMode::smSplitting);
    za.SpanningOptions.VolumeSize = TZAVolumeSize::vs1_44MB;
    za.FileName = win("one.zip");
    za.OpenArchive(-1);
    za.BaseDir = win("src");
    za.AddFiles("*.*", kAttrAllFiles, "");
    za.CloseArchive();
    EXPECT_FALSE(fs::exists(dir / "one_001.zip"));
    auto set = inspect({dir / "one.zip"});
    EXPECT_EQ(set.end.DiskNumber, 0);
    EXPECT_EQ(run("unzip -t one.zip", dir.path()).status, 0);
    EXPECT_EQ(run("7zz t one.zip", dir.path()).status, 0);
    read_back(win("one.zip"), TZASpanningMode::smNone, "one_out");
}

// Removable disks: a drive folder whose content is swapped with stored disks when the prompts
// ask for another disk, of a fixed capacity, labelled through the volume service.
struct FloppyDrive : ScriptedPrompts {
    fs::path drive, shelf;
    std::int64_t capacity = 80'000;
    int inserted = 0;  // 0: none
    int disks = 0;
    std::vector<std::string> labels;
    int refuse_blank = 0;  // the blank disk number that is refused (0: none)

    FloppyDrive(const fs::path& d, const fs::path& s) : drive(d), shelf(s) {
        fs::create_directories(drive);
        fs::create_directories(shelf);
        platform::VolumeSeam seam;
        seam.drive_type = [this](const fs::path& p) {
            return under(p) ? platform::DriveType::Removable : platform::DriveType::Fixed;
        };
        seam.disk_free_space = [this](const fs::path& p) -> std::int64_t {
            if (!under(p)) return std::int64_t{1} << 40;
            std::int64_t used = 0;
            for (const auto& e : fs::directory_iterator(drive)) used += static_cast<std::int64_t>(fs::file_size(e.path()));
            return capacity - used;
        };
        seam.set_volume_label = [this](const fs::path&, const std::string& label) {
            labels.push_back(label);
            return true;
        };
        platform::set_volume_seam(seam);
    }
    bool under(const fs::path& p) const {
        auto s = p.lexically_normal().string();
        return s.rfind(drive.string(), 0) == 0;
    }
    void eject() {
        if (inserted == 0) return;
        fs::create_directories(shelf / std::to_string(inserted));
        for (const auto& e : fs::directory_iterator(drive)) fs::rename(e.path(), shelf / std::to_string(inserted) / e.path().filename());
        inserted = 0;
    }
    void insert(int n) {
        eject();
        fs::create_directories(shelf / std::to_string(n));
        for (const auto& e : fs::directory_iterator(shelf / std::to_string(n))) fs::rename(e.path(), drive / e.path().filename());
        inserted = n;
        disks = std::max(disks, n);
    }
    archiver::TZAButton Confirm(std::string_view text, std::span<const archiver::TZAButton> buttons) override {
        shown.push_back({std::string(text), {buttons.begin(), buttons.end()}});
        std::smatch m;
        const std::string t(text);
        if (std::regex_match(t, m, std::regex("Please insert a blank disk #(\\d+)"))) {
            if (std::stoi(m[1]) == refuse_blank) return archiver::TZAButton::Cancel;
            insert(std::stoi(m[1]));
            return archiver::TZAButton::OK;
        }
        if (std::regex_match(t, m, std::regex("Please insert disk #(\\d+)"))) {
            insert(std::stoi(m[1]));
            return archiver::TZAButton::OK;
        }
        if (t == "Please insert the first disk") {
            insert(1);
            return archiver::TZAButton::OK;
        }
        if (t == "Please insert the last disk") {
            insert(disks);
            return archiver::TZAButton::OK;
        }
        if (t.rfind("Disk is full.", 0) == 0) {
            // The user cleans the disk in the drive.
            for (const auto& e : fs::directory_iterator(drive)) fs::remove(e.path());
            return archiver::TZAButton::OK;
        }
        return archiver::TZAButton::Cancel;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> v;
        for (const auto& s : shown) v.push_back(s.text);
        return v;
    }
};

TEST_F(Volumes, SpanningOverRemovableDisks) {
    auto floppy = std::make_shared<FloppyDrive>(dir / "A", dir / "shelf");
    za.SetPrompts(floppy);
    za.SetSpanningMode(TZASpanningMode::smSpanning);
    za.SpanningOptions.AdvancedNaming = false;  // every disk holds a file of the archive's own name
    // The second disk offered is not blank: 20,000 bytes free are too few.
    fs::create_directories(dir / "shelf" / "2");
    fixtures::write_file(dir / "shelf" / "2" / "old.txt", std::string(60'000, 'x'));
    za.FileName = win("A/disk.zip");
    za.OpenArchive(-1);
    za.BaseDir = win("src");
    za.AddFiles("*.*", kAttrAllFiles, "");
    za.CloseArchive();
    ASSERT_EQ(floppy->disks, 3);
    EXPECT_EQ(floppy->texts(),
              (std::vector<std::string>{"Please insert a blank disk #1", "Please insert a blank disk #2",
                                        "Disk is full. Required free space: -1 bytes, but available only: 20000 bytes. "
                                        "Clean the disk or find another blank disk",
                                        "Please insert a blank disk #2", "Please insert a blank disk #3"}));
    EXPECT_EQ(floppy->labels, (std::vector<std::string>{"pkback# 001", "pkback# 002", "pkback# 003"}));
    floppy->eject();
    std::vector<fs::path> files;
    for (int d = 1; d <= 3; ++d) {
        files.push_back(dir / "shelf" / std::to_string(d) / "disk.zip");
        ASSERT_TRUE(fs::exists(files.back())) << d;
        EXPECT_LE(fs::file_size(files.back()), 80'000u);
    }
    inspect(files);
    EXPECT_EQ(seven_zip_test(files, dir / "7z_span"), "ok");

    // Read back from the drive with the last disk in it: the other disks are asked for.
    floppy->insert(3);
    floppy->shown.clear();
        // Disks of one name are read with the same naming (only the last disk is there to look at).
    read_back(win("A/disk.zip"), TZASpanningMode::smSpanning, "span_out", floppy, false);
    auto t = floppy->texts();
    EXPECT_NE(std::find(t.begin(), t.end(), "Please insert the first disk"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "Please insert disk #2"), t.end());
}

// A disk refused in the middle of writing: the failure reaches the caller, the file on the disk in
// the drive is removed, the archive is closed, and the sources of a move stay where they were.
TEST_F(Volumes, RefusedDiskFailsCleanly) {
    auto floppy = std::make_shared<FloppyDrive>(dir / "A", dir / "shelf");
    floppy->refuse_blank = 3;
    za.SetPrompts(floppy);
    za.SetSpanningMode(TZASpanningMode::smSpanning);
    za.FileName = win("A/disk.zip");
    za.OpenArchive(-1);
    za.BaseDir = win("src");
    za.BeginUpdate();
    za.AddFileList({"*.*"}, kAttrAllFiles & ~0x10, false, true, {});
    EXPECT_EQ(code_of([&] { za.EndUpdate(); }), 45);
    EXPECT_FALSE(za.Active());
    EXPECT_TRUE(fs::is_empty(dir / "A"));
    for (const auto& [n, c] : sources) EXPECT_TRUE(fixtures::read_file(dir / "src" / n) == c) << n;
    za.CloseArchive();
}

// Split files on a disk that fills up, and a volume refused by a handler: the caller gets code
// 45, every volume after the first is removed, the first is empty again and the archive stays
// open, so that it can still be closed as a valid empty archive or written once more.
TEST_F(Volumes, FullDiskAndRefusedVolumeLoseNothing) {
    fs::create_directories(dir / "out");
    // The folder's disk holds 200,000 bytes: the fourth volume of 65,536 bytes finds no room.
    platform::VolumeSeam seam;
    seam.disk_free_space = [this](const fs::path& p) -> std::int64_t {
        std::int64_t used = 0;
        if (p.lexically_normal().string().rfind((dir / "out").string(), 0) != 0) return std::int64_t{1} << 40;
        for (const auto& e : fs::directory_iterator(dir / "out")) used += static_cast<std::int64_t>(fs::file_size(e.path()));
        return 200'000 - used;
    };
    platform::set_volume_seam(seam);
    fixtures::write_file(dir / "src" / "more.bin", random_bytes(150'000, 9));
    sources["more.bin"] = fixtures::read_file(dir / "src" / "more.bin");
    za.SetSpanningMode(TZASpanningMode::smSplitting);
    za.SpanningOptions.AdvancedNaming = false;
    za.SpanningOptions.VolumeSize = TZAVolumeSize::vsCustom;
    za.SpanningOptions.SetCustomVolumeSize(65'536);
    za.FileName = win("out/full.zip");
    za.OpenArchive(-1);
    za.BaseDir = win("src");
    za.BeginUpdate();
    za.AddFileList({"*.*"}, kAttrAllFiles & ~0x10, false, true, {});
    EXPECT_EQ(code_of([&] { za.EndUpdate(); }), 45);
    EXPECT_TRUE(za.Active());
    EXPECT_EQ(za.DirManager()->Items.Count(), 0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "out")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"full.Z01"});
    EXPECT_EQ(fs::file_size(dir / "out" / "full.Z01"), 0u);
    for (const auto& [n, c] : sources) EXPECT_TRUE(fixtures::read_file(dir / "src" / n) == c) << n;

    // A handler refuses the third volume: the same clean failure, through the handler.
    std::vector<int> asked;
    za.OnRequestBlankVolume = [&](TZABaseArchiver&, int number, std::string&, bool& cancel) {
        asked.push_back(number);
        cancel = number == 3;
    };
    platform::set_volume_seam({});
    EXPECT_EQ(code_of([&] { za.AddFiles("*.*", kAttrAllFiles, ""); }), 45);
    EXPECT_EQ(asked, (std::vector<int>{2, 3}));
    EXPECT_EQ(za.DirManager()->Items.Count(), 0);
    EXPECT_EQ(fs::file_size(dir / "out" / "full.Z01"), 0u);
    EXPECT_FALSE(fs::exists(dir / "out" / "full.Z02"));

    // With every volume granted the same component writes the whole set.
    za.OnRequestBlankVolume = nullptr;
    za.AddFiles("*.*", kAttrAllFiles, "");
    za.CloseArchive();
    EXPECT_EQ(za.CloseError(), "");
    read_back(win("out/full.zip"), TZASpanningMode::smSplitting, "full_out");
}


// Split sets of Info-ZIP zip (a spanning marker in front of the first volume, lower-case .z01
// names) are read across their volumes.
TEST_F(Volumes, InfoZipSplitSetsAreRead) {
    fs::create_directories(dir / "iz");
    ASSERT_EQ(run("zip -q -s 64k ../iz/set.zip big.bin text.txt small.txt empty.txt", dir / "src").status, 0);
    ASSERT_TRUE(fs::exists(dir / "iz" / "set.z02"));
    read_back(win("iz/set.zip"), TZASpanningMode::smSplitting, "iz_out");
}

// The encryption header of an item begins 5 bytes before the end of a volume; the first password
// tried is wrong: the header is checked again with the right one and the item comes out whole.
TEST_F(Volumes, EncryptionHeaderAcrossVolumesAfterAWrongPassword) {
    za.SetSpanningMode(TZASpanningMode::smSplitting);
    za.SpanningOptions.AdvancedNaming = false;
    za.SpanningOptions.VolumeSize = TZAVolumeSize::vsCustom;
    za.SpanningOptions.SetCustomVolumeSize(65'536);
    za.SetCompressionMode(0);
    za.Options.StorePath = TZAStorePathMode::spNoPath;
    fs::create_directories(dir / "enc");
    fixtures::write_file(dir / "enc" / "a.bin", random_bytes(65'536 - 5 - 35 - 35, 4));
    fixtures::write_file(dir / "enc" / "b.bin", random_bytes(5000, 5));
    za.FileName = win("e.zip");
    za.OpenArchive(-1);
    za.BaseDir = win("enc");
    za.BeginUpdate();
    za.AddFiles("a.bin", kAttrAllFiles, "");
    za.Password = "clave";
    za.AddFiles("b.bin", kAttrAllFiles, "");
    za.EndUpdate();
    za.CloseArchive();
    ASSERT_EQ(fs::file_size(dir / "e.Z01"), 65'536u);

    // One wrong password in 256 passes an item's check byte: take one that this header refuses.
    std::string wrong;
    {
        std::string all = fixtures::read_file(dir / "e.Z01") + fixtures::read_file(dir / "e.zip");
        const std::size_t at = all.find(std::string("PK\3\4", 4));
        std::size_t local = std::string::npos;
        for (std::size_t p = at; p != std::string::npos; p = all.find(std::string("PK\3\4", 4), p + 1))
            if (all.compare(p + 30, 5, "b.bin") == 0) local = p;
        ASSERT_NE(local, std::string::npos);
        auto u16 = [&](std::size_t o) { return std::uint16_t(std::uint8_t(all[o]) | std::uint8_t(all[o + 1]) << 8); };
        const std::uint32_t crc = u16(local + 14) | std::uint32_t(u16(local + 16)) << 16;
        const std::uint8_t check = archiver::TZipCrypto::CheckByte(u16(local + 6), crc, u16(local + 10));
        for (int i = 0; wrong.empty(); ++i) {
            std::array<std::uint8_t, archiver::TZipCrypto::kHeaderSize> header{};
            std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(local + 30 + u16(local + 26) + u16(local + 28)),
                        header.size(), header.begin());
            archiver::TZipCrypto z;
            const std::string candidate = "mala" + std::to_string(i);
            z.InitKeysAndDecryptHeader(candidate, header);
            if (header.back() != check) wrong = candidate;
        }
    }
    TZipArchiver reader;
    reader.SetPrompts(prompts);
    reader.FileName = win("e.zip");
    reader.Password = wrong;
    int asked = 0;
    reader.OnPassword = [&](TZABaseArchiver&, const std::string&, std::string& password, bool& skip) {
        ++asked;
        password = "clave";
        skip = false;
    };
    reader.OpenArchive(0);
    fs::create_directories(dir / "e_out");
    reader.BaseDir = win("e_out");
    reader.ExtractFiles("*.*", kAttrAllFiles, "");
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(fixtures::read_file(dir / "e_out" / "b.bin") == fixtures::read_file(dir / "enc" / "b.bin"));
    EXPECT_TRUE(fixtures::read_file(dir / "e_out" / "a.bin") == fixtures::read_file(dir / "enc" / "a.bin"));
}

// Requests that can never be met end: a volume size never set (a limit of 0 bytes) raises 46 at
// the first write instead of opening empty volumes without end, and a disk-full handler that
// never cancels on a disk that stays full is asked a bounded number of times (45).
TEST_F(Volumes, RequestsThatCannotBeMetEnd) {
    za.SetSpanningMode(TZASpanningMode::smSplitting);
    za.SpanningOptions.AdvancedNaming = false;
    za.SpanningOptions.VolumeSize = TZAVolumeSize::vsCustom;  // CustomVolumeSize never set
    za.FileName = win("zero.zip");
    za.OpenArchive(-1);
    za.BaseDir = win("src");
    EXPECT_EQ(code_of([&] { za.AddFiles("*.*", kAttrAllFiles, ""); }), 46);
    EXPECT_EQ(za.DirManager()->Items.Count(), 0);
    EXPECT_EQ(fs::file_size(dir / "zero.Z01"), 0u);
    EXPECT_FALSE(fs::exists(dir / "zero.Z02"));
    za.CloseArchive();
    // Not even the end record finds room: closing says so.
    EXPECT_NE(za.CloseError().find("Write to stream error"), std::string::npos) << za.CloseError();

    platform::VolumeSeam seam;
    seam.disk_free_space = [](const fs::path&) -> std::int64_t { return 1000; };
    platform::set_volume_seam(seam);
    int full = 0;
    za.OnDiskFull = [&](TZABaseArchiver&, int, const std::string&, bool& cancel) {
        ++full;
        cancel = false;
    };
    za.FileName = win("never.zip");
    EXPECT_EQ(code_of([&] { za.OpenArchive(-1); }), 45);
    EXPECT_EQ(full, 64);
    EXPECT_FALSE(za.Active());
}

// A blank volume needs more than 64 KiB free (and its size limit, when there is one).
TEST_F(Volumes, BlankVolumeNeedsMoreThan64KiB) {
    struct Case {
        std::int64_t free;
        TZAVolumeSize size;
        bool taken;
    };
    const Case cases[] = {{65'536, TZAVolumeSize::vsAutoDetect, false},
                          {65'537, TZAVolumeSize::vsAutoDetect, true},
                          {1'457'663, TZAVolumeSize::vs1_44MB, false},
                          {1'457'664, TZAVolumeSize::vs1_44MB, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        platform::VolumeSeam seam;
        seam.disk_free_space = [&](const fs::path&) { return c.free; };
        platform::set_volume_seam(seam);
        int full = 0;
        za.OnDiskFull = [&](TZABaseArchiver&, int number, const std::string&, bool& cancel) {
            EXPECT_EQ(number, 1);
            ++full;
            cancel = true;
        };
        za.SetSpanningMode(TZASpanningMode::smSplitting);
        za.SpanningOptions.VolumeSize = c.size;
        za.FileName = win("blank.zip");
        EXPECT_EQ(code_of([&] { za.OpenArchive(-1); }), c.taken ? -1 : 45);
        EXPECT_EQ(za.Active(), c.taken);
        EXPECT_EQ(full, c.taken ? 0 : 1);
        za.CloseArchive();
        za.SetSpanningMode(TZASpanningMode::smNone);
    }
}

}  // namespace
