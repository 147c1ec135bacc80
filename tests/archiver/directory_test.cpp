// Records and the directory manager: unit cases on memory streams, and interop with Info-ZIP,
// Python's zipfile, 7-Zip and bsdtar through the test driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "archiver/errors.h"
#include "archiver/records.h"
#include "fixtures.h"
#include "platform/text.h"
#include "zip_driver.h"

using namespace archiver;
using namespace platform::literals;
using fixtures::run;

namespace {
// One line per entry as Python's zipfile lists it.
const char* kPyList = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    d = i.date_time
    date = ((d[0] - 1980) << 9) | (d[1] << 5) | d[2]
    time = (d[3] << 11) | (d[4] << 5) | (d[5] // 2)
    print(i.filename, i.compress_type, i.CRC, i.compress_size, i.file_size, i.header_offset,
          i.flag_bits, i.external_attr, date, time, i.comment.hex() or '-', sep='|')
)";

// Builds one line per item in the same pipe-separated field order as kPyList, so a single string
// comparison checks every field against Python's view. FileDate and FileTime are compared as the
// raw packed values that the script rebuilds from date_time, and an empty comment prints "-" on
// both sides.
std::string our_listing(const driver::Reader& r) {
    std::ostringstream out;
    for (int i = 0; i < r.count(); ++i) {
        const auto& it = r.item(i);
        std::string comment_hex;
        // Each comment byte becomes two lowercase hex digits, matching Python's bytes.hex().
        // Iterating as unsigned char keeps bytes above 0x7F from printing as sign-extended values.
        for (unsigned char c : it.Comment) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", c);
            comment_hex += b;
        }
        out << it.StoredName << '|' << it.Method << '|' << it.Crc32 << '|' << it.compressed_size() << '|'
            << it.uncompressed_size() << '|' << it.local_header_offset() << '|' << it.Flags << '|'
            << it.ExternalAttributes << '|' << it.FileDate << '|' << it.FileTime << '|'
            << (comment_hex.empty() ? "-" : comment_hex) << '\n';
    }
    return out.str();
}

// Writes the listing script next to the archive and runs it there, with the archive path
// single-quoted for the shell. A failing run is reported with its output, but the output is still
// returned so the caller's comparison also shows the mismatch.
std::string python_listing(const std::filesystem::path& zip) {
    fixtures::write_file(zip.parent_path() / "list.py", kPyList);
    auto r = run(fixtures::python() + " list.py '" + zip.string() + "'", zip.parent_path());
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

// Builds a nested tree for the peer tools to archive: a 5000-byte file, a 70000-byte file one
// directory down, and a zero-length file.
void make_tree(const fixtures::TempDir& d) {
    fixtures::write_file(d / "src/a.txt", fixtures::sample_content(5000, 1));
    fixtures::write_file(d / "src/sub/b.dat", fixtures::sample_content(70000, 2));
    fixtures::write_file(d / "src/empty.txt", "");
}

// Writes an archive through the driver and returns its bytes, so the unit tests below can edit
// them in memory. Item i is named "f<i>.txt" and holds "x<i>". With directory_last set, a "dir/"
// entry follows the files. The temporary directory goes away on return, after the bytes have been
// read.
std::vector<std::uint8_t> memory_archive(int items, bool directory_last = false) {
    fixtures::TempDir d;
    std::vector<driver::Entry> entries;
    for (int i = 0; i < items; ++i) entries.push_back({"f" + std::to_string(i) + ".txt", "x" + std::to_string(i), 0});
    if (directory_last) entries.push_back({"dir/", "", 0});
    driver::write_archive(d / "m.zip", entries);
    return fixtures::read_bytes(d / "m.zip");
}

// Context handed to every TZADirManager in these unit tests. Its allow_missing flag is switched on
// and off within a test.
struct MemCtx : driver::Context {};
}  // namespace

TEST(Records, Zip64ExtraHoldsOnlySaturatedValues) {
    TZADirItem item;
    // A default item has no value at the saturated mark, so no field is produced.
    EXPECT_TRUE(CentralZip64Extra(item).empty());
    // Exactly 0xFFFFFFFF already counts as saturated, and the offset is beyond 32 bits; the
    // compressed size stays small and gets no slot.
    item.set_uncompressed_size(0xFFFFFFFFull);
    item.set_local_header_offset(0x1'0000'0000ull);
    auto extra = CentralZip64Extra(item);
    // A 4-byte id/size header plus one 8-byte value for each of the two saturated fields.
    ASSERT_EQ(extra.size(), 4u + 16u);
    EXPECT_EQ(load_le16(extra.data() + 2), 16);
    // The values appear in a fixed order: uncompressed size first, then the local header offset.
    EXPECT_EQ(load_le64(extra.data() + 4), 0xFFFFFFFFull);
    EXPECT_EQ(load_le64(extra.data() + 12), 0x1'0000'0000ull);

    // ParseExtraFields fills only fields whose 32-bit value is kSaturated32. Both are marked here,
    // so both 8-byte values are taken in order and the item is flagged Zip64.
    TZADirItem back;
    back.UncompressedSize = back.LocalHeaderOffset = kSaturated32;
    ParseExtraFields(extra, back);
    EXPECT_TRUE(back.Zip64);
    EXPECT_EQ(back.uncompressed_size(), 0xFFFFFFFFull);
    EXPECT_EQ(back.local_header_offset(), 0x1'0000'0000ull);


    // The local ZIP64 field is needed whenever either size needs 64 bits.
    EXPECT_TRUE(LocalNeedsZip64(10, 0xFFFFFFFFull, false));
    EXPECT_TRUE(LocalNeedsZip64(0xFFFFFFFFull, 10, false));
    // 0xFFFFFFFE in both sizes still fits in 32 bits, so no field is needed.
    EXPECT_FALSE(LocalNeedsZip64(0xFFFFFFFEull, 0xFFFFFFFEull, false));
    // The third argument asks for the field even when both sizes are small.
    EXPECT_TRUE(LocalNeedsZip64(1, 1, true));
    // 45 is the version that the -fz test below gives for ZIP64 local headers.
    EXPECT_EQ(VersionFor(true, true), 45);
    EXPECT_EQ(VersionFor(false, false), 0x4114);
}

TEST(Records, NamesConvertOemAndBackslashes) {
    constexpr std::string_view text = "carpeta/Telesupervisión.txt"_w;  // two steps: clang 14 crashes on one
    std::string name(text);
    // With the second flag set, the stored bytes differ from the name, and decoding with the same
    // flags must give the name back exactly.
    auto stored = EncodeStoredName(name, true, false);
    EXPECT_NE(stored, name);
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size());
    EXPECT_EQ(DecodeStoredName(bytes, true, false), name);
    // A foreign name with a backslash and an embedded NUL. Decoding turns the backslash into a
    // slash and drops everything from the NUL on, so "junk" never reaches the name.
    std::string foreign = "dir\\f.txt";
    foreign.push_back('\0');
    foreign += "junk";
    EXPECT_EQ(DecodeStoredName({reinterpret_cast<const std::uint8_t*>(foreign.data()), foreign.size()}, false, false),
              "dir/f.txt");
    // The result depends on both the signature and the version. With sig::kEnd, 0x4114 gives true
    // and 20 gives false, while sig::kEndFamily gives true even at 20.
    EXPECT_TRUE(NameIsEncrypted(sig::kEnd, 0x4114, 1));
    EXPECT_TRUE(NameIsEncrypted(sig::kEndFamily, 20, 1));
    EXPECT_FALSE(NameIsEncrypted(sig::kEnd, 20, 1));
    // Encrypted names: the stored bytes differ, the name read back does not.
    auto hidden = EncodeStoredName(name, true, true);
    EXPECT_NE(hidden, stored);
    EXPECT_EQ(DecodeStoredName({reinterpret_cast<const std::uint8_t*>(hidden.data()), hidden.size()}, true, true), name);
}

TEST(DirArray, GrowthIndexesAndCopies) {
    TZADirArray a;
    // The first allocation reserves 1000 slots.
    a.SetCount(1);
    EXPECT_EQ(a.Capacity(), 1000);
    // Going one past capacity grows it by a step that doubles up to 10000 and then stays there.
    // Traced: 1000 → 3000 → 7000 → 15000 → 25000 → 35000.
    for (int step : {2000, 4000, 8000, 10000, 10000}) {
        int before = a.Capacity();
        a.SetCount(before + 1);
        EXPECT_EQ(a.GrowthStep(), step);
        EXPECT_EQ(a.Capacity(), before + step);
    }
    // A count of zero also releases the capacity.
    a.SetCount(0);
    EXPECT_EQ(a.Capacity(), 0);
    // On the now empty array, each out-of-range call must throw EZAException with its own native
    // error (1 to 4) and the common ErrorCode 1.
    struct { int code; std::function<void()> f; } bad[] = {
        {1, [&] { a.Put(0, {}); }}, {2, [&] { a.Get(-1); }}, {3, [&] { a.ItemRef(0); }}, {4, [&] { a.Delete(0); }}};
    for (auto& b : bad) {
        try {
            b.f();
            // Reached only when the call returned instead of throwing.
            ADD_FAILURE() << b.code;
        } catch (const EZAException& e) {
            EXPECT_EQ(e.NativeError(), b.code);
            EXPECT_EQ(e.ErrorCode(), 1);
        }
    }
    TZADirItem x;
    x.StoredName = "Dir/Árbol.txt"_w;
    x.ExtraFields.push_back({9, {1, 2}});
    // Three adds with a repeated name "b": duplicates are kept, so the count is 3 before the
    // delete below.
    a.Add(x);
    x.StoredName = "b";
    a.Add(x);
    a.Add(x);
    int idx = -1;
    // The lookup ignores case, including the accented letter, and the separator case differs too
    // ("Dir" against "dir"). It reports the first item's index.
    EXPECT_TRUE(a.FindByName("dir/ÁRBOL.TXT"_w, idx));
    EXPECT_EQ(idx, 0);
    // The marker set before Assign must survive in the copy after the original is changed, so
    // extra field data is copied rather than shared.
    a.ItemRef(0).ExtraFields[0].data[0] = 7;
    TZADirArray copy;
    copy.Assign(a);
    a.ItemRef(0).ExtraFields[0].data[0] = 8;
    EXPECT_EQ(copy.ItemRef(0).ExtraFields[0].data[0], 7);
    // Deleting index 0 shifts the later items down, leaving the first "b" at index 0.
    a.Delete(0);
    EXPECT_EQ(a.Count(), 2);
    EXPECT_EQ(a.Get(0).StoredName, "b");
}

TEST(DirManager, EndRecordSearchAndRebuild) {
    MemCtx ctx;
    // Fewer than 22 bytes: no end record; with no local header the rebuild fails with 35.
    TZAMemoryStream tiny(std::vector<std::uint8_t>{1, 2, 3, 'P', 'K'});
    TZADirManager m1(&tiny, ctx, false);
    EXPECT_FALSE(m1.CheckEndRecord());
    // 'P','K' at offset 3 is only half a signature, and nothing follows it, so the search from
    // offset 3 finds nothing.
    EXPECT_EQ(m1.FindLocalHeader(3), -1);
    try {
        m1.ReadDirectory();
        FAIL();
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 35);
    }
    // With allow_missing set, a missing end record is accepted. The flag is reset so the second
    // manager sees the strict behaviour.
    ctx.allow_missing = true;
    EXPECT_TRUE(m1.CheckEndRecord());
    ctx.allow_missing = false;

    // Three bytes after the end record hide it; the rebuild finds the items, an empty file is a file.
    fixtures::TempDir d;
    // A file with content, an empty file and a directory entry, so the rebuild has to tell an
    // empty file from a directory.
    driver::write_archive(d / "r.zip", {{"a.txt", "hola", 0}, {"empty.txt", "", 0}, {"dir/", "", 0}});
    auto bytes = fixtures::read_bytes(d / "r.zip");
    // Three bytes after the end record leave it not at the end of the stream, which CheckEndRecord
    // rejects.
    bytes.insert(bytes.end(), {0x1A, 0x1A, 0x1A});
    TZAMemoryStream padded(bytes);
    TZADirManager m2(&padded, ctx, false);
    EXPECT_FALSE(m2.CheckEndRecord());
    m2.ReadDirectory();
    ASSERT_EQ(m2.Items.Count(), 3);
    // Items come back in archive order. The zero-length file gets the file attribute 0x20, not the
    // directory's 0x10, so zero size alone does not make an item a directory.
    EXPECT_EQ(m2.Items.ItemRef(1).StoredName, "empty.txt");
    EXPECT_EQ(m2.Items.ItemRef(1).ExternalAttributes, 0x20u);
    EXPECT_EQ(m2.Items.ItemRef(2).ExternalAttributes, 0x10u);
    EXPECT_EQ(m2.Items.ItemRef(0).uncompressed_size(), 4u);
}

// The rebuild's scan for local headers reads the archive in pieces: a signature across the edge
// of a piece is found like any other.
TEST(DirManager, LocalHeaderScanFindsASignatureAcrossItsReadEdge) {
    MemCtx ctx;
    // The positions sit just below 65536 and 131072, so the four signature bytes end exactly at,
    // or straddle, those offsets. For example, at 65534 they occupy 65534 to 65537.
    for (std::int64_t at : {0, 65530, 65531, 65532, 65533, 65534, 65535, 131067, 131070}) {
        SCOPED_TRACE(at);
        // The rest of the buffer is zeros, which hold no 'P', so only the planted signature can
        // match, and 64 trailing bytes leave room for a full header read.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(at) + 64, 0);
        const std::uint8_t sig[] = {'P', 'K', 3, 4};
        std::copy(std::begin(sig), std::end(sig), bytes.begin() + at);
        TZAMemoryStream stream(bytes);
        TZADirManager m(&stream, ctx, false);
        EXPECT_EQ(m.FindLocalHeader(0), at);
    }
}

// 1000 'M' bytes go in front of an archive whose offsets still start at zero.
TEST(DirManager, StubWithUncountedOffsetsMovesEveryItem) {
    auto plain = memory_archive(2, true);
    std::vector<std::uint8_t> bytes(1000 + plain.size(), 'M');
    std::copy(plain.begin(), plain.end(), bytes.begin() + 1000);
    MemCtx ctx;
    TZAMemoryStream s(bytes);
    TZADirManager m(&s, ctx, false);
    m.ReadDirectory();
    // The displacement equals the stub length because the stored offsets were not adjusted for it.
    EXPECT_EQ(m.Displacement, 1000);
    ASSERT_EQ(m.Items.Count(), 3);
    // The same archive read without the stub gives the reference offsets, each of which must be
    // exactly 1000 lower.
    TZAMemoryStream orig(plain);
    TZADirManager o(&orig, ctx, false);
    o.ReadDirectory();
    for (int i = 0; i < 3; ++i)  // the directory item too
        EXPECT_EQ(m.Items.ItemRef(i).local_header_offset(), o.Items.ItemRef(i).local_header_offset() + 1000) << i;
}

// An archive appended to another: the header at the first item's stated offset is the other
// archive's, so the displacement comes from the header that matches the first item.
TEST(DirManager, ArchiveBehindAnotherArchiveFindsItsOwnFirstHeader) {
    fixtures::TempDir d;
    // The front archive's own local header sits at offset 0, which is also where the appended
    // archive's first stored offset points.
    driver::write_archive(d / "front.zip", {{"other.txt", "other content", 0}});
    auto front = fixtures::read_bytes(d / "front.zip");
    auto plain = memory_archive(2);
    std::vector<std::uint8_t> bytes(front);
    bytes.insert(bytes.end(), plain.begin(), plain.end());
    MemCtx ctx;
    TZAMemoryStream s(bytes);
    TZADirManager m(&s, ctx, false);
    m.ReadDirectory();
    // The displacement is the front archive's length. The first item's stored offset 0 plus that
    // length gives the header that actually belongs to it.
    EXPECT_EQ(m.Displacement, static_cast<std::int64_t>(front.size()));
    ASSERT_EQ(m.Items.Count(), 2);
    EXPECT_EQ(m.Items.ItemRef(0).local_header_offset(), front.size());
}

// A second stub in front of an archive whose offsets count its first stub: the displacement equals
// the first stored offset, and every item still moves by it.
TEST(DirManager, DisplacementEqualToTheFirstOffsetStillMovesTheItems) {
    // First pass: a 500-byte stub before a plain archive, read with displacement 500.
    auto plain = memory_archive(2);
    std::vector<std::uint8_t> once(500 + plain.size(), 'M');
    std::copy(plain.begin(), plain.end(), once.begin() + 500);
    MemCtx ctx;
    TZAMemoryStream s1(once);
    TZADirManager m1(&s1, ctx, false);
    m1.ReadDirectory();
    ASSERT_EQ(m1.Displacement, 500);
    m1.WriteDirectory(false);  // the offsets now count the stub
    // After the rewrite, the stream holds the archive with offsets that count the first stub, so
    // the first stored offset is 500.
    const auto& rewritten = s1.Data();
    // A second 500-byte stub makes the displacement equal to that first stored offset. The items
    // must still move, ending 1000 bytes past their offsets in the plain archive.
    std::vector<std::uint8_t> twice(500 + rewritten.size(), 'N');
    std::copy(rewritten.begin(), rewritten.end(), twice.begin() + 500);
    TZAMemoryStream s2(twice);
    TZADirManager m2(&s2, ctx, false);
    m2.ReadDirectory();
    EXPECT_EQ(m2.Displacement, 500);
    ASSERT_EQ(m2.Items.Count(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(m2.Items.ItemRef(i).local_header_offset(), m1.Items.ItemRef(i).local_header_offset() + 500) << i;
}

TEST(DirManager, CentralEntriesThatDoNotHoldTogetherAreDamage) {
    MemCtx ctx;
    const auto plain = memory_archive(2);
    // No archive comment is written, so the end record fills the last kEndRecordSize bytes.
    const std::size_t end = plain.size() - kEndRecordSize;
    // The directory's start offset is stored at byte 16 of the end record.
    const std::size_t dir = load_le32(plain.data() + end + 16);
    // The second entry starts after the fixed header and the first name, whose length is at byte
    // 28 of the entry. This relies on the first entry having no extra field or comment.
    const std::size_t second = dir + kCentralHeaderSize + load_le16(plain.data() + dir + 28);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    // The three length cases set the high byte of the name (bytes 28–29), extra (30–31) and
    // comment (32–33) lengths, so each length points far past the directory's end.
    const Case cases[] = {
        {"first entry's signature", dir, 0x51},
        {"second entry's signature", second + 3, 0x00},
        {"first name length past the directory", dir + 29, 0x7F},
        {"second extra length past the directory", second + 31, 0x40},
        {"second comment length past the directory", second + 33, 0x10},
    };
    for (const auto& c : cases) {
        auto bytes = plain;
        bytes[c.at] = c.value;
        TZAMemoryStream s(bytes);
        TZADirManager m(&s, ctx, false);
        try {
            m.ReadDirectory();
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const EZAException& e) {
            EXPECT_EQ(e.NativeError(), err::kDamaged) << c.what << ": " << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": " << e.what();
        }
    }
}

namespace {
// The stated size is given apart from the data, so a field can claim more or fewer bytes than
// follow it. The tests below use this to build overlong and truncated fields.
std::vector<std::uint8_t> extra_field(std::uint16_t id, std::uint16_t size, std::vector<std::uint8_t> data) {
    std::vector<std::uint8_t> f{static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                                static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8)};
    f.insert(f.end(), data.begin(), data.end());
    return f;
}
// Eight little-endian bytes, the layout of a ZIP64 value.
std::vector<std::uint8_t> le64(std::uint64_t v) {
    std::vector<std::uint8_t> b;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}
// Concatenation, used to chain fields into one extra area. The left operand is taken by value and
// extended.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A one-item archive whose central entry carries `extra` as its extra area; `saturated` marks the
// entry's compressed size as kept in a ZIP64 field.
std::vector<std::uint8_t> with_central_extra(const std::vector<std::uint8_t>& plain, const std::vector<std::uint8_t>& extra,
                                             bool saturated) {
    // Locates the end record, the directory, and the end of the only entry's name; the old extra
    // length is at byte 30 of the entry.
    const std::size_t end = plain.size() - kEndRecordSize;
    const std::size_t dir = load_le32(plain.data() + end + 16);
    const std::size_t fixed = dir + kCentralHeaderSize + load_le16(plain.data() + dir + 28);
    const std::size_t old_extra = load_le16(plain.data() + dir + 30);
    // Keeps everything up to the name's end, then writes the new extra length in little-endian
    // order.
    std::vector<std::uint8_t> out(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(fixed));
    out[dir + 30] = static_cast<std::uint8_t>(extra.size());
    out[dir + 31] = static_cast<std::uint8_t>(extra.size() >> 8);
    // Bytes 20–23 of the central header hold the compressed size. Setting them to 0xFF marks it
    // saturated, so the reader must take it from a ZIP64 field.
    if (saturated) std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(dir + 20), 4, 0xFF);
    out.insert(out.end(), extra.begin(), extra.end());
    // Skips the old extra area and copies the rest: the comment, if any, and the end record.
    out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(fixed + old_extra), plain.end());
    // Adjusts the directory size by the change in extra length. When the new area is shorter, the
    // unsigned difference wraps, and the 32-bit addition still subtracts: 9 old bytes and 0 new
    // bytes lower the size by 9.
    const std::uint32_t dir_size = load_le32(plain.data() + end + 12) + static_cast<std::uint32_t>(extra.size() - old_extra);
    // Only the size in the end record changes. The directory still starts where it did, since the
    // edit lies inside it.
    for (int i = 0; i < 4; ++i) out[out.size() - kEndRecordSize + 12 + i] = static_cast<std::uint8_t>(dir_size >> (8 * i));
    return out;
}
}  // namespace

// Extra areas as the directory reads them: no field is read past its area. A last field that runs
// past it, or padding too short for a field header, is passed over (such archives open elsewhere
// too); a ZIP64 field that cannot give a saturated value is damage.
TEST(DirManager, ExtraAreasAreSplitWithinTheirBounds) {
    MemCtx ctx;
    const auto plain = memory_archive(1);
    // The real compressed size, read from the unedited archive, is the value the ZIP64 fields
    // carry below.
    const std::uint64_t packed = [&] {
        TZAMemoryStream s(plain);
        TZADirManager m(&s, ctx, false);
        m.ReadDirectory();
        return m.Items.ItemRef(0).compressed_size();
    }();
    // A 5-byte field whose data bytes must come back unchanged whenever it is kept.
    const auto stamp = extra_field(0x5455, 5, {1, 0x10, 0x20, 0x30, 0x40});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> area;
        bool saturated;
        bool damaged;
        std::vector<std::uint16_t> ids;  // the fields kept, in order
        std::uint64_t size = 0;          // the compressed size read, when not the item's own
    };
    // The same overlong ZIP64 field is passed over when the size is not saturated, but is damage
    // when it is. With 16 bytes but only the compressed size saturated, just the first value is
    // taken.
    const Case cases[] = {
        {"an empty area", {}, false, false, {}},
        {"a time stamp and a ZIP64 field", stamp + extra_field(1, 8, le64(packed)), true, false, {0x5455, 1}},
        {"a ZIP64 field that gives more values than needed", extra_field(1, 16, le64(packed) + le64(7)), true, false, {1}},
        {"padding shorter than a field header", stamp + std::vector<std::uint8_t>{0, 0, 0}, false, false, {0x5455}},
        {"a last field running past the area", stamp + extra_field(0x000A, 0x40, {1, 2, 3}), false, false, {0x5455}},
        {"an unneeded ZIP64 field running past the area", stamp + extra_field(1, 16, le64(packed)), false, false, {0x5455}},
        {"a needed ZIP64 field running past the area", stamp + extra_field(1, 16, le64(packed)), true, true, {}},
        {"a ZIP64 field too short for the saturated size", extra_field(1, 4, {1, 2, 3, 4}), true, true, {}},
        {"a ZIP64 field cut by the end of the area", extra_field(1, 8, {1, 2, 3, 4}), true, true, {}},
        {"no ZIP64 field for a saturated size: the mark is the size", stamp, true, false, {0x5455}, kSaturated32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = with_central_extra(plain, c.area, c.saturated);
        TZAMemoryStream s(bytes);
        TZADirManager m(&s, ctx, false);
        if (c.damaged) {
            try {
                m.ReadDirectory();
                ADD_FAILURE() << "accepted";
            } catch (const EZAException& e) {
                EXPECT_EQ(e.NativeError(), err::kDamaged) << e.what();
            }
            continue;
        }
        ASSERT_NO_THROW(m.ReadDirectory());
        ASSERT_EQ(m.Items.Count(), 1);
        const auto& item = m.Items.ItemRef(0);
        std::vector<std::uint16_t> ids;
        for (const auto& f : item.ExtraFields) ids.push_back(f.id);
        EXPECT_EQ(ids, c.ids);
        // A size of 0 in a case means the item's real compressed size is expected.
        EXPECT_EQ(item.compressed_size(), c.size ? c.size : packed);
        if (!ids.empty() && ids[0] == 0x5455) {
            // The kept field's data excludes its 4-byte id/size header.
            EXPECT_EQ(item.ExtraFields[0].data, std::vector<std::uint8_t>(stamp.begin() + 4, stamp.end()));
        }
    }
}

TEST(DirManager, DamagedCountsAndZip64Records) {
    MemCtx ctx;
    auto plain = memory_archive(2);
    // An entry count far beyond what the directory can hold is damage, not an allocation.
    auto big = plain;
    std::size_t end = big.size() - kEndRecordSize;
    // Bytes 8–11 of the end record hold the two entry counts. Setting both to 0xFFFF claims tens
    // of thousands of entries in a two-entry directory.
    big[end + 8] = big[end + 9] = big[end + 10] = big[end + 11] = 0xFF;
    TZAMemoryStream s1(big);
    TZADirManager m1(&s1, ctx, false);
    try {
        m1.ReadDirectory();
        FAIL();
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 48);
    }
    // A ZIP64 locator whose record is missing raises 40.
    auto loc = plain;
    // The locator points at offset 5, where no ZIP64 end record lies. It is inserted just before
    // the end record, so the directory's stated offset and size stay valid.
    TZAZip64Locator l;
    l.Zip64EndOffset = 5;
    auto lb = l.Serialize();
    loc.insert(loc.end() - static_cast<std::ptrdiff_t>(kEndRecordSize), lb.begin(), lb.end());
    TZAMemoryStream s2(loc);
    TZADirManager m2(&s2, ctx, false);
    try {
        m2.ReadDirectory();
        FAIL();
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 40);
    }
}

TEST(DirManager, CountsAbove0xFFFEGetZip64RecordsAndRewriteInPlace) {
    // 65534 still fits the end record's 16-bit counts. 65535 is stored as 0xFFFF with a ZIP64
    // record holding the real count.
    for (int items : {65534, 65535}) {
        auto bytes = memory_archive(items);
        MemCtx ctx;
        TZAMemoryStream s(bytes);
        TZADirManager m(&s, ctx, false);
        m.ReadDirectory();
        ASSERT_EQ(m.Items.Count(), items);
        EXPECT_EQ(m.Zip64Present, items == 65535);
        EXPECT_EQ(m.EndRecord.TotalEntries, items == 65535 ? 0xFFFF : 65534);
        EXPECT_EQ(m.EndRecord.EntriesOnDisk, m.EndRecord.TotalEntries);
        // Writing the same directory over the old one gives the same bytes: it starts where the
        // old directory started, ZIP64 records or not.
        m.WriteDirectory(false);
        EXPECT_EQ(s.Data(), bytes) << items;
    }
}

// Each test gets a fresh temporary directory with the make_tree files under "src". If any of the
// four tools is missing, the test is skipped before its body runs.
class PeerArchives : public ::testing::Test {
protected:
    void SetUp() override {
        make_tree(dir);
        for (auto t : {"zip", "unzip", "7zz", "bsdtar"})
            if (!fixtures::have_tool(t)) GTEST_SKIP() << t << " missing";
    }
    // Compares this reader's listing with Python's for the same archive. allow_missing is passed
    // on to the Reader for archives without a valid end record.
    void expect_same_as_python(const std::filesystem::path& zip, bool allow_missing = false) {
        driver::Reader r(zip, allow_missing);
        EXPECT_EQ(our_listing(r), python_listing(zip)) << zip;
    }
    fixtures::TempDir dir;
};

TEST_F(PeerArchives, InfoZipArchivesReadFieldByField) {
    auto src = dir.path() / "src";
    // The Info-ZIP options give stored, maximum and fastest compression, the traditional cipher,
    // forced ZIP64 (-fz), and no directory entries (-D).
    struct { const char* name; const char* args; } cases[] = {
        {"stored.zip", "-0 -r"}, {"deflate.zip", "-9 -r"}, {"enc.zip", "-r -e -P clave"},
        {"fz.zip", "-r -fz"}, {"fast.zip", "-1 -r -D"},
    };
    for (auto& c : cases) {
        // Runs inside src and writes to its parent, so stored names are relative to src, which
        // lets the later reads map them back to source files.
        ASSERT_EQ(run(std::string("zip -q ") + c.args + " ../" + c.name + " .", src).status, 0);
        expect_same_as_python(dir / c.name);
    }
    // Archive comment and item comments.
    ASSERT_EQ(run("echo 'comentario del archivo' | zip -q -z ../deflate.zip", src).status, 0);
    driver::Reader commented(dir / "deflate.zip");
    EXPECT_EQ(commented.manager->ArchiveComment, "comentario del archivo");
    expect_same_as_python(dir / "deflate.zip");
    // Written to standard output: data descriptors.
    ASSERT_EQ(run("zip -q -r - . | cat > ../pipe.zip", src).status, 0);
    expect_same_as_python(dir / "pipe.zip");
    driver::Reader piped(dir / "pipe.zip");
    bool descriptors = false;
    for (int i = 0; i < piped.count(); ++i) descriptors |= (piped.item(i).Flags & 0x08) != 0;
    EXPECT_TRUE(descriptors);
    // The traditional cipher decrypts zip -P items.
    driver::Reader enc(dir / "enc.zip");
    for (int i = 0; i < enc.count(); ++i) {
        // Directory entries carry no data to decrypt. Every file must be encrypted and decrypt to
        // its source content.
        if (enc.item(i).is_directory()) continue;
        std::string out;
        EXPECT_TRUE(enc.item(i).encrypted());
        EXPECT_TRUE(enc.extract(i, out, "clave")) << enc.item(i).StoredName;
        EXPECT_EQ(out, fixtures::read_file(src / enc.item(i).StoredName));
    }
}

TEST_F(PeerArchives, StubsInFrontAndBytesBehind) {
    auto src = dir.path() / "src";
    ASSERT_EQ(run("zip -q -r ../plain.zip .", src).status, 0);
    fixtures::write_file(dir / "stub.bin", std::string(3000, 'S'));
    // sfx.zip is a plain concatenation. adjusted.zip is the same bytes after zip -A rewrites the
    // offsets to count the stub.
    ASSERT_EQ(run("cat stub.bin plain.zip > sfx.zip && cp sfx.zip adjusted.zip && zip -q -A adjusted.zip", dir.path()).status, 0);
    expect_same_as_python(dir / "sfx.zip");       // offsets do not count the stub
    expect_same_as_python(dir / "adjusted.zip");  // zip -A made them count it
    driver::Reader sfx(dir / "sfx.zip");
    EXPECT_EQ(sfx.manager->Displacement, 3000);
    std::string out;
    // Extracting succeeds only if the displacement is applied when the local header is looked up.
    EXPECT_TRUE(sfx.extract(0, out));

    // Bytes behind the end record: not a valid end record; the rebuild still finds the items.
    ASSERT_EQ(run("cp plain.zip padded.zip && printf '\\032\\032\\000' >> padded.zip", dir.path()).status, 0);
    driver::Reader padded(dir / "padded.zip", true);
    EXPECT_FALSE(padded.manager->EndRecordFound);
    driver::Reader plain(dir / "plain.zip");
    // The rebuild must find the same items in the same order as the intact archive.
    ASSERT_EQ(padded.count(), plain.count());
    for (int i = 0; i < plain.count(); ++i) EXPECT_EQ(padded.item(i).StoredName, plain.item(i).StoredName);
}

// zip -fz keeps the sizes of every local header in its ZIP64 field (0xFFFFFFFF in the header
// itself, version 45): behind a stub the first item's header is still found, and a rebuild from
// the local headers takes the real sizes from that field.
TEST_F(PeerArchives, Zip64LocalHeadersBehindAStubAndWithBytesBehind) {
    auto src = dir.path() / "src";
    // The plain archive of the same tree supplies the real sizes and names to compare against.
    ASSERT_EQ(run("zip -q -r -fz ../fz.zip . && zip -q -r ../plain.zip .", src).status, 0);
    fixtures::write_file(dir / "stub.bin", std::string(4096, 'S'));
    ASSERT_EQ(run("cat stub.bin fz.zip > sfx.zip && cp fz.zip padded.zip && printf 'trailing bytes' >> padded.zip",
                  dir.path()).status,
              0);
    const driver::Reader plain(dir / "plain.zip");
    // Checks names, both sizes and the extracted contents against the plain archive, so values
    // read from the ZIP64 fields are checked against independent ones.
    auto expect_items_of_plain = [&](const driver::Reader& r) {
        ASSERT_EQ(r.count(), plain.count());
        for (int i = 0; i < r.count(); ++i) {
            const auto& a = r.item(i);
            EXPECT_EQ(a.StoredName, plain.item(i).StoredName);
            EXPECT_EQ(a.compressed_size(), plain.item(i).compressed_size()) << a.StoredName;
            EXPECT_EQ(a.uncompressed_size(), plain.item(i).uncompressed_size()) << a.StoredName;
            if (a.is_directory()) continue;
            std::string out;
            EXPECT_TRUE(r.extract(i, out)) << a.StoredName;
            EXPECT_EQ(out, fixtures::read_file(src / a.StoredName)) << a.StoredName;
        }
    };
    const driver::Reader sfx(dir / "sfx.zip");
    EXPECT_EQ(sfx.manager->Displacement, 4096);
    expect_items_of_plain(sfx);
    EXPECT_EQ(run("unzip -tq sfx.zip", dir.path()).status, 1);  // unzip warns of the stub, and passes
    // allow_missing lets the Reader accept an archive whose end record is no longer last.
    const driver::Reader padded(dir / "padded.zip", true);
    EXPECT_FALSE(padded.manager->EndRecordFound);
    expect_items_of_plain(padded);
}

TEST_F(PeerArchives, PythonAnd7ZipArchivesReadFieldByField) {
    fixtures::write_file(dir / "mk.py", R"(
import zipfile, sys
with zipfile.ZipFile('py64.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a.txt', 'hola' * 100)
    with z.open('big.txt', 'w', force_zip64=True) as f:
        f.write(b'x' * 5000)
    i = zipfile.ZipInfo('commented.txt'); i.comment = b'nota'
    z.writestr(i, 'c')
with zipfile.ZipFile('many.zip', 'w') as z:
    for n in range(70000):
        z.writestr('d%d/f%d' % (n % 7, n), '')
)");
    ASSERT_EQ(run(fixtures::python() + " mk.py", dir.path()).status, 0);
    expect_same_as_python(dir / "py64.zip");
    driver::Reader py(dir / "py64.zip");
    std::string out;
    // Index 1 is big.txt, the item written with force_zip64.
    EXPECT_TRUE(py.extract(1, out));
    EXPECT_EQ(out, std::string(5000, 'x'));
    driver::Reader many(dir / "many.zip");
    EXPECT_EQ(many.count(), 70000);
    // 70000 entries exceed what the 16-bit end record counts hold, so a ZIP64 record is expected.
    EXPECT_TRUE(many.manager->Zip64Present);
    // The last item is n = 69999, and 69999 % 7 = 6, giving "d6/f69999".
    EXPECT_EQ(many.item(69999).StoredName, "d6/f69999");

    // Two 7-Zip archives of the same tree: one plain, one with the traditional cipher
    // (-mem=ZipCrypto).
    ASSERT_EQ(run("7zz a -bd -tzip ../7z.zip . >/dev/null && 7zz a -bd -tzip -mem=ZipCrypto -pclave ../7zc.zip . >/dev/null", dir.path() / "src").status, 0);
    expect_same_as_python(dir / "7z.zip");
    expect_same_as_python(dir / "7zc.zip");
    driver::Reader z7(dir / "7zc.zip");
    for (int i = 0; i < z7.count(); ++i) {
        if (z7.item(i).is_directory()) continue;
        std::string data;
        EXPECT_TRUE(z7.extract(i, data, "clave")) << z7.item(i).StoredName;
        EXPECT_EQ(data, fixtures::read_file(dir / "src" / z7.item(i).StoredName));
    }
}

// Python's zipfile writes extra areas as given: one ending in padding, one whose last field runs
// past the area. 7-Zip and unzip extract both; so does this reader, with the whole fields only.
TEST_F(PeerArchives, ExtraAreasWithPaddingOrAnOverlongLastFieldStillOpen) {
    fixtures::write_file(dir / "mk.py", R"(
import struct, zipfile
stamp = struct.pack('<HHB', 0x5455, 5, 1) + b'abcd'
for name, tail in (('pad.zip', b'\0\0\0'), ('past.zip', struct.pack('<HH', 0x000A, 0x40) + b'xyz')):
    with zipfile.ZipFile(name, 'w') as z:
        i = zipfile.ZipInfo('a.txt')
        i.extra = stamp + tail
        z.writestr(i, 'hola')
        z.writestr('b.txt', 'adios')
)");
    ASSERT_EQ(run(fixtures::python() + " mk.py", dir.path()).status, 0);
    expect_same_as_python(dir / "pad.zip");
    for (const char* name : {"pad.zip", "past.zip"}) {
        SCOPED_TRACE(name);
        // Both peer tools must accept the odd extra areas: 7-Zip's test exits with 0, and unzip
        // prints the first item's content.
        EXPECT_EQ(run(std::string("7zz t ") + name, dir.path()).status, 0);
        EXPECT_EQ(run(std::string("unzip -p ") + name + " a.txt 2>/dev/null", dir.path()).output, "hola");
        driver::Reader r(dir / name);
        ASSERT_EQ(r.count(), 2);
        // Only the whole time stamp field is kept; the padding or overlong field after it is
        // dropped.
        ASSERT_EQ(r.item(0).ExtraFields.size(), 1u);
        EXPECT_EQ(r.item(0).ExtraFields[0].id, 0x5455);
        std::string out;
        EXPECT_TRUE(r.extract(0, out));
        EXPECT_EQ(out, "hola");
        // The second item, with an ordinary extra area, reads normally after the odd first one.
        EXPECT_TRUE(r.extract(1, out));
        EXPECT_EQ(out, "adios");
    }
}

TEST_F(PeerArchives, ArchivesWrittenHereAreAcceptedByEveryPeer) {
    // Covers a directory, deflated and stored data, an empty item, an item comment and the flag at
    // the end. The fourth string is a password, as the secret entries below show.
    std::vector<driver::Entry> entries = {
        {"docs/", "", 0},
        {"docs/a.txt", fixtures::sample_content(20000, 3), 8, "", "nota del item"},
        {"stored.bin", fixtures::sample_content(3000, 4), 0},
        {"empty.txt", "", 8},
        {"big64.txt", fixtures::sample_content(9000, 5), 8, "", "", true},
    };
    driver::write_archive(dir / "ours.zip", entries, {"comentario", ""});
    auto t = run("unzip -t ours.zip", dir.path());
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_EQ(run("zipinfo -v ours.zip", dir.path()).status, 0);
    // testzip returns None only when every item's CRC checks, which makes the exit status 0.
    EXPECT_EQ(run(fixtures::python() + " -c \"import zipfile,sys; z=zipfile.ZipFile('ours.zip'); sys.exit(z.testzip() is not None)\"", dir.path()).status, 0);
    // Expected tree for bsdtar: each file's data under "orig", plus the docs directory, which diff
    // -r then compares against the extraction.
    for (const auto& e : entries)
        if (e.name.back() != '/') fixtures::write_file(dir / "orig" / e.name, e.data);
    std::filesystem::create_directories(dir / "orig/docs");
    auto bt = run("mkdir bx && bsdtar -xf ours.zip -C bx && diff -r orig bx", dir.path());
    EXPECT_EQ(bt.status, 0) << bt.output;
    EXPECT_EQ(run("7zz t ours.zip", dir.path()).status, 0);
    expect_same_as_python(dir / "ours.zip");

    // Encrypted items: unzip -P and Python's pwd= decrypt them.
    std::vector<driver::Entry> secret = {{"s.txt", fixtures::sample_content(10000, 6), 8, "clave"},
                                         {"s0.txt", "abc", 0, "clave"}};
    driver::write_archive(dir / "secret.zip", secret);
    // Extracts into ux so the decrypted files can be compared with the written data.
    auto u = run("unzip -P clave -o -d ux secret.zip", dir.path());
    EXPECT_EQ(fixtures::read_file(dir / "ux/s0.txt"), "abc");
    EXPECT_EQ(run("unzip -t -P clave secret.zip", dir.path()).status, 0) << u.output;
    EXPECT_EQ(fixtures::read_file(dir / "ux/s.txt"), secret[0].data);
    EXPECT_EQ(run(fixtures::python() + " -c \"import zipfile,sys; z=zipfile.ZipFile('secret.zip'); sys.exit(z.read('s.txt', pwd=b'clave') != open('ux/s.txt','rb').read())\"", dir.path()).status, 0);
    // A wrong password must make unzip's test fail.
    EXPECT_NE(run("unzip -t -P otra secret.zip", dir.path()).status, 0);

    // An OEM name reads back unchanged, and Python sees it in code page 850.
    constexpr std::string_view text = "Telesupervisión.txt"_w;  // two steps: clang 14 crashes on one
    // The stored name must read back byte for byte. Python, decoding with cp850, must print the
    // same characters that the name's cp1252 bytes stand for.
    std::string oem_name(text);
    driver::write_archive(dir / "oem.zip", {{oem_name, "x", 0}});
    driver::Reader oem(dir / "oem.zip");
    EXPECT_EQ(oem.item(0).StoredName, oem_name);
    auto p = run(fixtures::python() + " -c \"import zipfile; print(zipfile.ZipFile('oem.zip', metadata_encoding='cp850').namelist()[0])\"", dir.path());
    EXPECT_EQ(p.output, platform::cp1252_to_utf8(oem_name) + "\n");
}

TEST_F(PeerArchives, SeventyThousandItemsPassUnzip) {
    std::vector<driver::Entry> entries;
    // 70000 empty items, more than the 16-bit end record counts can hold, so the written archive
    // needs ZIP64 counts that unzip and Python accept.
    for (int i = 0; i < 70000; ++i) entries.push_back({"f" + std::to_string(i), "", 0});
    driver::write_archive(dir / "many.zip", entries);
    auto t = run("unzip -tq many.zip", dir.path());
    // On failure, only the first 500 characters of unzip's output go into the message.
    EXPECT_EQ(t.status, 0) << t.output.substr(0, 500);
    auto p = run(fixtures::python() + " -c \"import zipfile; print(len(zipfile.ZipFile('many.zip').infolist()))\"", dir.path());
    EXPECT_EQ(p.output, "70000\n");
}
