// Damaged and hostile archives from the line, as the fuzz targets found them. Items that share
// bytes: each byte range of an archive belongs to one item only; an item whose data overlaps
// another item's, or runs into the central directory, is damaged and refused with code 8 before
// anything is written, also when corrupt files are to be kept. Names the file system refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "archiver/archiver.h"
#include "archiver/hostpath.h"
#include "fixtures.h"
#include "scripted_prompts.h"

using namespace archiver;
namespace fs = std::filesystem;

namespace {

std::string le(std::uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

std::uint32_t crc_of(const std::string& data) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string raw_deflate(const std::string& data) {
    z_stream z{};
    ::deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(::deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    ::deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    ::deflateEnd(&z);
    return out;
}

struct Item {
    std::string name;
    std::uint64_t offset;
    std::string data;      // what the item decodes to
    std::uint64_t packed;  // compressed size in the directory
    int method = 0;
};

std::string local_record(const std::string& name, const std::string& data, const std::string& packed, int method) {
    return le(0x04034B50, 4) + le(20, 2) + le(0, 2) + le(method, 2) + le(0, 2) + le(0x5B81, 2) + le(crc_of(data), 4) +
           le(packed.size(), 4) + le(data.size(), 4) + le(name.size(), 2) + le(0, 2) + name + packed;
}

// The local part as given, then a directory of the items and the end record.
std::string archive(const std::string& locals, const std::vector<Item>& items) {
    std::string dir;
    for (const Item& i : items)
        dir += le(0x02014B50, 4) + le(20, 2) + le(20, 2) + le(0, 2) + le(i.method, 2) + le(0, 2) + le(0x5B81, 2) +
               le(crc_of(i.data), 4) + le(i.packed, 4) + le(i.data.size(), 4) + le(i.name.size(), 2) + le(0, 2) +
               le(0, 2) + le(0, 2) + le(0, 2) + le(32, 4) + le(i.offset, 4) + i.name;
    return locals + dir + le(0x06054B50, 4) + le(0, 4) + le(items.size(), 2) + le(items.size(), 2) +
           le(dir.size(), 4) + le(locals.size(), 4) + le(0, 2);
}

struct Overlaps : ::testing::Test {
    fixtures::TempDir dir;
    TZipArchiver za;
    std::vector<std::string> refused;

    void SetUp() override {
        za.SetPrompts(std::make_shared<ScriptedPrompts>());
        za.OnProcessFileFailure = [this](TZABaseArchiver&, const std::string& name, TZAProcessOperation, int native,
                                         int, const std::string&, TZAAction& action) {
            refused.push_back(name + ":" + std::to_string(native));
            action = action::kSkip;
        };
    }
    void extract(const std::string& bytes, bool keep_corrupt) {
        fixtures::write_file(dir / "a.zip", bytes);
        fs::create_directories(dir / "out");
        za.FileName = from_host(dir / "a.zip");
        za.BaseDir = from_host(dir / "out");
        za.ExtractCorruptedFiles = keep_corrupt;
        za.OpenArchive(0);
        za.ExtractFiles("*.*", kAttrAllFiles, "");
        za.CloseArchive();
    }
    std::uint64_t written() const {
        std::uint64_t total = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
            if (e.is_regular_file()) total += e.file_size();
        return total;
    }
};

// The archive that wrote 4 GB from 31 KB, at a smaller scale: many directory entries all pointing
// at one deflated record of zeros.
TEST_F(Overlaps, EntriesSharingOneRecordWriteNothing) {
    const std::string zeros(1 << 20, '\0');
    const std::string packed = raw_deflate(zeros);
    std::vector<Item> items;
    for (int i = 0; i < 100; ++i) items.push_back({"z" + std::to_string(i) + ".bin", 0, zeros, packed.size(), 8});
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        refused.clear();
        fs::remove_all(dir / "out");
        extract(archive(local_record("z.bin", zeros, packed, 8), items), keep);
        EXPECT_EQ(refused.size(), 100u);
        EXPECT_EQ(refused.front(), "z0.bin:8");
        EXPECT_EQ(written(), 0u);
    }
    // Testing refuses them the same way.
    refused.clear();
    za.OpenArchive(0);
    za.TestFiles("*.*", kAttrAllFiles, "");
    EXPECT_EQ(refused.size(), 100u);
}

TEST_F(Overlaps, EachSharedRangeIsRefusedAndTheRestExtracts) {
    // Inside a.txt's data: b.txt's record, then c.txt's, which lies behind the short b.txt only.
    const std::string inner = local_record("b.txt", "inner", "inner", 0);
    const std::string deeper = local_record("c.txt", "deeper", "deeper", 0);
    const std::string outer_data = "head" + inner + "mid" + deeper + "tail";
    const std::string outer = local_record("a.txt", outer_data, outer_data, 0);
    const std::string good = local_record("g.txt", "bien", "bien", 0);
    const std::uint64_t inner_at = 30 + 5 + 4, deeper_at = inner_at + inner.size() + 3, good_at = outer.size();
    struct Case {
        const char* what;
        std::vector<Item> items;
        std::vector<std::string> refused;
        std::vector<std::string> extracted;
    } cases[] = {
        {"a header inside another item's data",
         {{"a.txt", 0, outer_data, outer_data.size()}, {"b.txt", inner_at, "inner", 5}, {"g.txt", good_at, "bien", 4}},
         {"a.txt:8", "b.txt:8"},
         {"g.txt"}},
        {"a header inside another item's data, behind a short item inside it too",
         {{"a.txt", 0, outer_data, outer_data.size()},
          {"b.txt", inner_at, "inner", 5},
          {"c.txt", deeper_at, "deeper", 6},
          {"g.txt", good_at, "bien", 4}},
         {"a.txt:8", "b.txt:8", "c.txt:8"},
         {"g.txt"}},
        {"data that runs into the next item (which of the two is right cannot be known)",
         {{"a.txt", 0, outer_data, outer_data.size() + 10}, {"g.txt", good_at, "bien", 4}},
         {"a.txt:8", "g.txt:8"},
         {}},
        {"data that runs into the directory",
         {{"a.txt", 0, outer_data, outer_data.size()}, {"g.txt", good_at, "bien", 20}},
         {"g.txt:8"},
         {"a.txt"}},
        {"adjacent items, in any order in the directory",
         {{"g.txt", good_at, "bien", 4}, {"a.txt", 0, outer_data, outer_data.size()}},
         {},
         {"g.txt", "a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        refused.clear();
        fs::remove_all(dir / "out");
        extract(archive(outer + good, c.items), true);
        EXPECT_EQ(refused, c.refused);
        for (const auto& name : c.extracted) EXPECT_TRUE(fs::exists(dir / "out" / name)) << name;
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir / "out")) files += e.is_regular_file();
        EXPECT_EQ(files, c.extracted.size());
    }
}

// A name longer than the file system allows fails that item as a file that cannot be created
// (code 19); it once escaped the item loop as a file system exception and ended the extraction.
TEST_F(Overlaps, ANameTheFileSystemRefusesFailsOnlyItsItem) {
    const std::string long_name(300, 'x');
    const std::string first = local_record(long_name, "x", "x", 0);
    const std::string second = local_record("ok.txt", "bien", "bien", 0);
    extract(archive(first + second, {{long_name, 0, "x", 1}, {"ok.txt", first.size(), "bien", 4}}), false);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0], long_name + ":19");
    EXPECT_EQ(fixtures::read_file(dir / "out" / "ok.txt"), "bien");
}

}  // namespace
