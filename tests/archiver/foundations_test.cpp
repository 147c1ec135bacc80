// Masks, errors, names, checksums, the traditional cipher, options and the compression bindings.
#include <gtest/gtest.h>
#include <zlib.h>
#include <bzlib.h>
#include <iconv.h>

#include <cstring>
#include <ctime>
#include <filesystem>

#include "archiver/blockcoding.h"
#include "archiver/compression.h"
#include "archiver/crc.h"
#include "archiver/errors.h"
#include "archiver/masks.h"
#include "archiver/names.h"
#include "archiver/options.h"
#include "archiver/zipcrypto.h"
#include "platform/collate.h"
#include "platform/dostime.h"
#include "platform/oem.h"
#include "platform/text.h"

using namespace archiver;
using namespace platform::literals;

namespace {
// Line numbers come from i*7919 % 1000, so the digit strings repeat within a small set, which
// keeps the text compressible. Every line ends in CRLF.
std::string fixtures_text() {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "linea " + std::to_string(i * 7919 % 1000) + " tarifa\r\n";
    return s;
}
// Views the string's bytes without copying, so the span is only valid while the string lives.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> zlib_compress(std::string_view s) {
    // compressBound gives zlib's worst-case size. compress then lowers n to the real length, and
    // the resize keeps only that length.
    uLongf n = compressBound(static_cast<uLong>(s.size()));
    std::vector<std::uint8_t> out(n);
    compress(out.data(), &n, reinterpret_cast<const Bytef*>(s.data()), static_cast<uLong>(s.size()));
    out.resize(n);
    return out;
}

std::vector<std::uint8_t> bzip2_compress(std::string_view s) {
    // Sizes the buffer at the input plus 1% plus 600 bytes, the margin libbzip2 gives for
    // buffer-to-buffer output. Arguments 9, 0, 0 are block size 900k, no verbosity, and the
    // default work factor.
    unsigned n = static_cast<unsigned>(s.size() + s.size() / 100 + 600);
    std::vector<std::uint8_t> out(n);
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n, const_cast<char*>(s.data()),
                             static_cast<unsigned>(s.size()), 9, 0, 0);
    out.resize(n);
    return out;
}
}  // namespace

TEST(Masks, TableOfMatches) {
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "a.b", true},   {"*.*", "ab", false},   {"*", "", true},        {"*", "anything.txt", true},
        {"a*", "A", true},      {"a*", "abc", true},    {"a*", "ABC", true},    {"[ab]", "[AB]", true},
        {"[ab]", "[ab]", true}, {"[ab]", "a", false},   {"*?", "", true},       {"*?", "xyz", true},
        {"**a", "bba", true},   {"**a", "bb", false},   {"?", "", false},       {"a?", "a", false},
        {"*.txt", "x.TXT", true}, {"*b*c", "abxbyc", true}, {"a*b*c", "aXbYcZ", false},
    };
    // The table pins down these rules: case is ignored; brackets are literal characters, not sets;
    // "*.*" needs a dot; a trailing "*?" also matches the empty name; "?" needs one character; and
    // the whole name must be consumed, so "a*b*c" fails on "aXbYcZ".
    for (const auto& c : cases) EXPECT_EQ(MatchFileMask(c.name, c.mask), c.match) << c.mask << " vs " << c.name;
}

TEST(Masks, ThirtyStarGroupsCompileAndThirtyOneRaise) {
    std::string thirty, thirty_one;
    for (int i = 0; i < 30; ++i) thirty += "*a";
    thirty_one = thirty + "*b";
    // Thirty "*a" groups make a 60-character mask that compiles and matches 30 a's. One more group
    // brings the mask to 62 characters, and the error names position 62.
    EXPECT_NO_THROW(TMask{thirty});
    EXPECT_TRUE(TMask(thirty).Matches(std::string(30, 'a')));
    try {
        TMask m(thirty_one);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "'" + thirty_one + "' is an invalid mask at (62)");
    }
}

TEST(Errors, MessagesAreComposedFromTheTable) {
    EXPECT_STREQ(EZAException(12, "Archiver1", {std::string("a.zip")}).what(),
                 "Archiver1: File \"a.zip\" not found - Native error: 00012");
    EZAException unknown(60);
    EXPECT_STREQ(unknown.what(), "Unknown error - Native error: 00060");
    // An unknown code keeps its native number but maps to error index 0.
    EXPECT_EQ(unknown.ErrorCode(), 0);
    EXPECT_EQ(unknown.NativeError(), 60);
    EXPECT_STREQ(EZAException(12).what(), "File \"%s\" not found - Native error: 00012");
    EXPECT_STREQ(EZAException(123456).what(), "Unknown error - Native error: 123456");
    EXPECT_STREQ(EZAException(0).what(), "Unknown error - Native error: 00000");
    // Several native codes share an index: 1 and 24 both give 1, and 43 and 41 both give 23.
    struct { int code, index; } map[] = {{1, 1}, {24, 1}, {5, 2}, {8, 4}, {29, 5}, {54, 6}, {14, 7}, {23, 9},
                                         {25, 11}, {36, 19}, {43, 23}, {45, 24}, {48, 27}, {52, 31}, {41, 23}};
    for (auto m : map) EXPECT_EQ(EZAException(m.code).ErrorCode(), m.index) << m.code;
    // Code 34 takes two integers, which fill its two placeholders in order.
    EXPECT_STREQ(EZAException(34, "", {std::int64_t{10}, std::int64_t{7}}).what(),
                 "Invalid compressed size, rfs.size = 10, count = 7 - Native error: 00034");
}

TEST(Names, MatchNameEdges) {
    struct { const char* name; const char* mask; bool match; } cases[] = {
        {"abc", "*.*", true},   {"a", "a*.*", false},   {"abc", "abc*", true}, {"a", "a**", false},
        {"dir/f.txt", "dir/*.txt", true}, {"DIR/F.TXT", "dir/f.txt", true}, {"f.txt", "f.tx", false},
        {"f.tx", "f.txt", false}, {"x", "?", true}, {"", "?", false}, {"ab", "*b", true},
    };
    // With the third argument true the comparison ignores case. Unlike MatchFileMask, "*.*"
    // matches "abc" here without a dot. Masks ending in "a*.*" or "a**" still reject a bare "a".
    for (auto& c : cases) EXPECT_EQ(MatchName(c.name, c.mask, true), c.match) << c.name << " / " << c.mask;
    // With the third argument false, case counts, so "ABC" does not match "abc".
    EXPECT_FALSE(MatchName("ABC", "abc", false));
    EXPECT_TRUE(MatchName("Árbol"_w, "á*"_w, true));
}

TEST(Names, CollationIgnoresCaseAndTurkishTablesAreUsable) {
    EXPECT_EQ(CompareCharsIgnoreCase("É"_w, "é"_w, 1), 0);  // É é
    EXPECT_LT(CompareChars("a", "b", 1), 0);
    EXPECT_LT(CompareChars("á"_w, "b", 1), 0);  // á sorts with a, before b
    auto tr = CollationTables::build(platform::kLocaleTurkish);
    EXPECT_TRUE(tr.usable);
    platform::set_user_default_lcid(platform::kLocaleTurkish);
    EXPECT_EQ(CompareCharsIgnoreCase("i", "\xDD", 1), 0);  // i and dotted capital I
    EXPECT_NE(CompareCharsIgnoreCase("i", "I", 1), 0);
    // The blank and the end share a rank without case: the match must still stop at the mask's end.
    EXPECT_FALSE(MatchName("a ", "a", true));
    platform::set_user_default_lcid(platform::kLocaleEnglishUS);
    EXPECT_EQ(CompareCharsIgnoreCase("i", "I", 1), 0);
}

TEST(Names, MakeStoredNameByMode) {
    // Relative mode strips the base folder, no-path mode keeps only the file name, and full mode
    // drops just the drive. Backslashes become '/'.
    EXPECT_EQ(MakeStoredName("C:\\data\\sub\\f.txt", "C:\\data", TZAStorePathMode::spRelativePath), "sub/f.txt");
    EXPECT_EQ(MakeStoredName("C:\\data\\sub\\f.txt", "C:\\data", TZAStorePathMode::spNoPath), "f.txt");
    EXPECT_EQ(MakeStoredName("C:\\data\\sub\\f.txt", "C:\\data", TZAStorePathMode::spFullPath), "data/sub/f.txt");
    // A path outside the base in relative mode loses only its drive. A UNC path loses its server
    // part.
    EXPECT_EQ(MakeStoredName("C:\\other\\f.txt", "C:\\data", TZAStorePathMode::spRelativePath), "other/f.txt");
    EXPECT_EQ(MakeStoredName("sub\\f.txt", "C:\\data", TZAStorePathMode::spRelativePath), "sub/f.txt");
    EXPECT_EQ(MakeStoredName("\\\\server\\share\\f.txt", "C:\\data", TZAStorePathMode::spFullPath), "share/f.txt");
    // The base is compared without case, and a trailing backslash is dropped: "C:\DATA\Sub\" under
    // "c:\data" gives "Sub".
    EXPECT_EQ(MakeStoredName("C:\\DATA\\Sub\\", "c:\\data", TZAStorePathMode::spRelativePath), "Sub");
    // A colon inside a relative or bare name is no drive.
    EXPECT_EQ(MakeStoredName("C:\\data\\sub\\a:b", "C:\\data", TZAStorePathMode::spRelativePath), "sub/a:b");
    EXPECT_EQ(MakeStoredName("C:\\data\\x:y.txt", "C:\\data", TZAStorePathMode::spRelativePath), "x:y.txt");
    EXPECT_EQ(MakeStoredName("C:\\data\\d\\q:z.txt", "C:\\data", TZAStorePathMode::spNoPath), "q:z.txt");
    EXPECT_EQ(MakeStoredName("C:\\data\\x:y.txt", "C:\\data", TZAStorePathMode::spFullPath), "data/x:y.txt");
    EXPECT_EQ(MakeStoredName("\\\\server\\share\\x:y.txt", "C:\\data", TZAStorePathMode::spRelativePath), "share/x:y.txt");
}

TEST(Names, ExpandPathInLeavesTheCurrentDirectory) {
    auto before = std::filesystem::current_path();
    // ".." climbs above the base and "." is dropped. An absolute path is taken as given, and a
    // leading backslash roots the path at the base's drive.
    EXPECT_EQ(ExpandPathIn("C:\\data", "..\\x\\.\\y.txt"), "C:\\x\\y.txt");
    EXPECT_EQ(ExpandPathIn("C:\\data", "D:\\abs.txt"), "D:\\abs.txt");
    EXPECT_EQ(ExpandPathIn("C:\\data", "\\root.txt"), "C:\\root.txt");
    EXPECT_EQ(ExpandPathIn("C:\\data\\", ""), "C:\\data\\");  // a base with a drive comes back as it is
    EXPECT_EQ(ExpandPathIn("", ""), ExcludeTrailingBackslash(BaseDirOf("")));
    // ExpandPathIn must resolve paths textually, leaving the process's current folder as it was.
    EXPECT_EQ(std::filesystem::current_path(), before);
    // Drive letters A and B count as removable, with or without a path after them.
    EXPECT_TRUE(IsRemovableDrive("A:\\x.zip"));
    EXPECT_TRUE(IsRemovableDrive("B:"));
}

TEST(Checksums, CrcAgreesWithZlibAndKnownValues) {
    // An empty span leaves the running value unchanged. Starting from FFFFFFFF and inverting at
    // the end gives standard CRC-32, so "abc" gives 352441C2.
    EXPECT_EQ(CrcUpdate(0x12345678u, {}), 0x12345678u);
    EXPECT_EQ(~CrcUpdate(0xFFFFFFFFu, bytes_of("abc")), 0x352441C2u);
    std::string data = "The quick brown fox jumps over the lazy dog";
    std::uint32_t running = 0xFFFFFFFFu;
    // Splitting the data over two UpdateCrc calls must equal zlib's one-pass crc32. Feeding bytes
    // one at a time through CrcByteStep must reach the same un-inverted value.
    UpdateCrc(running, bytes_of(std::string_view(data).substr(0, 10)));
    UpdateCrc(running, bytes_of(std::string_view(data).substr(10)));
    EXPECT_EQ(~running, crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    std::uint32_t stepped = 0xFFFFFFFFu;
    for (char c : data) stepped = CrcByteStep(stepped, static_cast<std::uint8_t>(c));
    EXPECT_EQ(stepped, running);
}

TEST(Checksums, TraditionalCipherRoundTripAndCheckByte) {
    TZipCrypto empty;
    empty.InitKeys("");
    // An empty password leaves the three keys at the cipher's standard starting values.
    EXPECT_EQ(empty.keys(), (std::array<std::uint32_t, 3>{0x12345678, 0x23456789, 0x34567890}));

    const std::uint32_t crc = 0xA1B2C3D4;
    TZipCrypto enc;
    enc.InitKeys("secreto");
    auto header = enc.MakeHeader(crc);
    std::vector<std::uint8_t> data(bytes_of("datos de la central").begin(), bytes_of("datos de la central").end());
    auto plain = data;
    for (auto& b : data) b = enc.EncryptByte(b);
    EXPECT_NE(data, plain);

    TZipCrypto dec;
    auto h = header;
    dec.InitKeysAndDecryptHeader("secreto", h);
    // Decrypting the header with the right password restores the check byte. h[10] holds bits 16
    // to 23 of the CRC: 0xA1B2C3D4 gives 0xB2.
    EXPECT_EQ(h[11], TZipCrypto::CheckByte(0, crc, 0));
    EXPECT_EQ(h[10], 0xB2);
    dec.DecryptBuffer(data);
    EXPECT_EQ(data, plain);
    // With flag 0x08, the check byte comes from the high byte of the third argument: 0x7F12 gives
    // 0x7F.
    EXPECT_EQ(TZipCrypto::CheckByte(0x08, crc, 0x7F12), 0x7F);

    // Two headers for the same item differ: the random bytes come from the system.
    TZipCrypto other;
    other.InitKeys("secreto");
    EXPECT_NE(other.MakeHeader(crc), header);

    // Wrong passwords pass the one-byte check about once in 256 tries.
    int passes = 0;
    // Expected passes are about 4096 / 256 = 16. Each run's header holds different random bytes,
    // so the bounds 2 and 40 leave room for chance.
    for (int i = 0; i < 4096; ++i) {
        TZipCrypto t;
        auto hh = header;
        t.InitKeysAndDecryptHeader("clave" + std::to_string(i), hh);
        passes += hh[11] == TZipCrypto::CheckByte(0, crc, 0);
    }
    EXPECT_GT(passes, 2);
    EXPECT_LT(passes, 40);
}

TEST(Options, ConstructorValuesLimitsAndVolumeNumbers) {
    TZAOptions o;
    EXPECT_TRUE(o.Recurse);
    // Checks the defaults that TZAOptions sets in its constructor.
    EXPECT_EQ(o.SearchAttr, 10431);
    EXPECT_EQ(o.StorePath, TZAStorePathMode::spRelativePath);
    EXPECT_EQ(o.OverwriteMode, TZAOverwriteMode::omAlways);
    EXPECT_TRUE(o.OEMFileNames);

    TZASpanningOptions s;
    // Sizes below 65536 are raised to 65536, whether 1000 or negative.
    s.SetCustomVolumeSize(1000);
    EXPECT_EQ(s.CustomVolumeSize(), 65536);
    s.SetCustomVolumeSize(-5);
    EXPECT_EQ(s.CustomVolumeSize(), 65536);
    TZASpanningOptions fresh;
    fresh.VolumeSize = TZAVolumeSize::vsCustom;
    TZAVolumeNumberInfo second;
    second.SetNumber(1);
    // A custom size that was never set gives a limit of 0 for a volume that is not the first.
    EXPECT_EQ(fresh.VolumeSizeLimit(second), 0);
    TZAVolumeNumberInfo first;
    first.SetFirst(true);
    fresh.FirstVolumeSize = 500000;
    fresh.VolumeSize = TZAVolumeSize::vs1_44MB;
    // The first volume uses FirstVolumeSize. Later volumes use the named size, or -1 under
    // auto-detect.
    EXPECT_EQ(fresh.VolumeSizeLimit(first), 500000);
    EXPECT_EQ(fresh.VolumeSizeLimit(second), 1457664);
    fresh.VolumeSize = TZAVolumeSize::vsAutoDetect;
    EXPECT_EQ(fresh.VolumeSizeLimit(second), -1);

    TZAVolumeNumberInfo v;
    // A default-constructed volume is neither first nor last. Number 0 makes it first, and a
    // number equal to the last volume number makes it last.
    EXPECT_FALSE(v.IsFirst());
    EXPECT_FALSE(v.IsLast());
    v.SetNumber(0);
    EXPECT_TRUE(v.IsFirst());
    v.SetLastVolumeNumber(3);
    v.SetNumber(3);
    EXPECT_TRUE(v.IsLast());
    TZAVolumeNumberInfo last;
    last.SetLastVolumeNumber(3);
    last.SetLast(true);
    // A volume with number 3 and one flagged last with last number 3 count as the same volume.
    // Clearing the first flag leaves the last flag as it was.
    EXPECT_TRUE(v.SameVolume(last));
    last.SetFirst(false);
    EXPECT_TRUE(last.IsLast());
}

TEST(Compression, InflateBufferFailsCleanly) {
    std::string text = fixtures_text();
    auto z = zlib_compress(text);
    // InflateBuffer reports every failure by returning an empty result: empty input, flipped bytes
    // just past the header, or half the stream.
    auto out = InflateBuffer(z, 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
    EXPECT_TRUE(InflateBuffer({}, 0).empty());
    auto corrupt = z;
    corrupt[5] ^= 0xFF;
    corrupt[6] ^= 0xFF;
    EXPECT_TRUE(InflateBuffer(corrupt, 0).empty());
    auto truncated = std::vector<std::uint8_t>(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() / 2));
    EXPECT_TRUE(InflateBuffer(truncated, 0).empty());

    // A stream made with a preset dictionary cannot be inflated here: it must fail, not loop.
    z_stream s{};
    deflateInit(&s, 6);
    const char dict[] = "tarifa llamada central";
    // With a preset dictionary zlib marks the header and records the dictionary's id.
    // InflateBuffer has no dictionary to supply.
    deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dict), sizeof dict - 1);
    std::vector<std::uint8_t> dz(1 << 16);
    s.next_in = reinterpret_cast<Bytef*>(text.data());
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = dz.data();
    s.avail_out = static_cast<uInt>(dz.size());
    // If one deflate call does not finish in the 64 KiB buffer, dz becomes empty and the ASSERT
    // stops the test.
    dz.resize(deflate(&s, Z_FINISH) == Z_STREAM_END ? s.total_out : 0);
    deflateEnd(&s);
    ASSERT_FALSE(dz.empty());
    EXPECT_TRUE(InflateBuffer(dz, 0).empty());

    // Raw deflate data behind the header of mode 1 inflates as a zlib stream.
    auto raw = z;
    // Only the two header bytes change: the deflate data and the trailer stay as they were, and
    // the full text length comes back.
    auto hw = HeaderWord(1);
    raw[0] = hw[0];
    raw[1] = hw[1];
    EXPECT_EQ(InflateBuffer(raw, 0).size(), text.size());
}

TEST(Compression, BZDecompressBufferFailsOnTruncatedInput) {
    std::string text = fixtures_text();
    auto bz = bzip2_compress(text);
    auto out = BZDecompressBuffer(bz, 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
    // A cut stream may either come back empty or throw, so both outcomes count as failure. Data
    // without a bzip2 signature, such as 100 bytes of 0x41, must throw.
    auto fails = [](const std::vector<std::uint8_t>& in) {
        try {
            return BZDecompressBuffer(in, 0).empty();
        } catch (const EBZDecompressionError&) {
            return true;
        }
    };
    std::vector<std::uint8_t> cut(bz.begin(), bz.end() - 20);
    EXPECT_TRUE(fails(cut));
    EXPECT_THROW(BZDecompressBuffer(std::vector<std::uint8_t>(100, 0x41), 0), EBZDecompressionError);
    // Cut inside the second of several blocks: output exists, then the input runs out.
    std::string big;
    // Block size 1 (100k) spreads this text over several blocks. The unsigned products wrap, which
    // only varies the digits.
    for (int i = 0; i < 40000; ++i) big += std::to_string(i * 2654435761u) + "\n";
    unsigned n = static_cast<unsigned>(big.size() * 2);
    std::vector<std::uint8_t> multi(n);
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(multi.data()), &n, big.data(), static_cast<unsigned>(big.size()), 1, 0, 0);
    // Keeping three quarters of the stream cuts it inside a later block, after earlier blocks have
    // already produced output.
    multi.resize(n * 3 / 4);
    EXPECT_THROW(BZDecompressBuffer(multi, 0), EBZDecompressionError);

    std::size_t size = text.size();
    std::vector<std::uint8_t> block;
    // Method 1 decodes the bzip2 stream and leaves size equal to the text length. The cut stream,
    // empty input, and method 7 all fail.
    EXPECT_TRUE(DecompressBlock(1, bz, size, block));
    EXPECT_EQ(size, text.size());
    EXPECT_FALSE(DecompressBlock(1, cut, size, block));
    EXPECT_FALSE(DecompressBlock(0, {}, size, block));
    EXPECT_FALSE(DecompressBlock(7, bz, size, block));
    auto empty_z = zlib_compress("");
    size = 0;
    // Method 0 reports false even for a valid zlib stream of empty text with size 0.
    EXPECT_FALSE(DecompressBlock(0, empty_z, size, block));
    std::vector<std::uint8_t> name{1, 2, 3};
    EXPECT_FALSE(DecryptBlock(8, name, "x"));  // no such pair: a clean failure
}

TEST(Compression, ModeLevelAndHeaderTables) {
    // Level and mode are not a one-to-one pair: normal gives mode 6, and mode 5 also maps back to
    // normal.
    EXPECT_EQ(ModeOfLevel(TZACompressionLevel::clNormal), 6);
    EXPECT_EQ(LevelOfMode(5), TZACompressionLevel::clNormal);
    EXPECT_EQ(LevelOfMode(0), TZACompressionLevel::clNone);
    EXPECT_EQ(LevelOfMode(9), TZACompressionLevel::clMax);
    // The header words are zlib's two-byte headers for the modes, and their second bytes differ.
    EXPECT_EQ(HeaderWord(0), (std::array<std::uint8_t, 2>{0x78, 0xDA}));
    EXPECT_EQ(HeaderWord(4), (std::array<std::uint8_t, 2>{0x78, 0x5E}));
    EXPECT_EQ(HeaderWord(6), (std::array<std::uint8_t, 2>{0x78, 0x9C}));
    // Buffer sizes are 512 KiB for mode 2, 1 MiB for mode 5 and 1.5 MiB for mode 8.
    EXPECT_EQ(BufferSizeOfMode(2), 524288u);
    EXPECT_EQ(BufferSizeOfMode(8), 1572864u);
    EXPECT_EQ(BufferSizeOfMode(5), 1048576u);
}

TEST(Platform, OemTablesAgreeWithIconv) {
    iconv_t to_u = iconv_open("UTF-32LE", "CP850");
    ASSERT_NE(to_u, reinterpret_cast<iconv_t>(-1));
    // Converts each byte of the upper half of code page 850 on its own with iconv and compares it
    // with the built-in table.
    for (int c = 128; c < 256; ++c) {
        char in = static_cast<char>(c);
        char32_t out = 0;
        char* ip = &in;
        char* op = reinterpret_cast<char*>(&out);
        std::size_t il = 1, ol = 4;
        ASSERT_NE(iconv(to_u, &ip, &il, &op, &ol), static_cast<std::size_t>(-1));
        EXPECT_EQ(platform::cp850_to_unicode(static_cast<unsigned char>(c)), out) << c;
    }
    iconv_close(to_u);
    // Windows-1252 to OEM agrees with iconv for every character that both code pages have.
    iconv_t to_oem = iconv_open("CP850", "CP1252");
    ASSERT_NE(to_oem, reinterpret_cast<iconv_t>(-1));
    int compared = 0;
    for (int c = 128; c < 256; ++c) {
        char in = static_cast<char>(c), out = 0;
        char* ip = &in;
        char* op = &out;
        std::size_t il = 1, ol = 1;
        // A character with no code page 850 counterpart makes iconv fail. The null call resets its
        // shift state, and the character is skipped.
        if (iconv(to_oem, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) {
            iconv(to_oem, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        ++compared;
        EXPECT_EQ(platform::ansi_to_oem(static_cast<unsigned char>(c)), static_cast<unsigned char>(out)) << c;
        EXPECT_EQ(platform::oem_to_ansi(static_cast<unsigned char>(out)), c) << c;
    }
    // At least 91 characters must actually have been compared, so the loop cannot pass by skipping
    // nearly everything.
    EXPECT_GT(compared, 90);
    iconv_close(to_oem);
    // Every Windows-1252 letter that code page 850 has survives the round trip.
    constexpr std::string_view text = " Telesupervisión Ñandú Çàüß"_w;  // two steps: clang 14 crashes on one
    std::string names(text);
    auto oem = platform::ansi_to_oem(names);
    // The non-ASCII letters must change on the way to OEM and come back unchanged.
    EXPECT_NE(oem, names);
    EXPECT_EQ(platform::oem_to_ansi(oem), names);
    EXPECT_EQ(static_cast<unsigned char>(platform::ansi_to_oem("ó"_w)[0]), 0xA2);  // ó
}

TEST(Platform, DosTimeRoundTrip) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 12;
    tm.tm_hour = 14;
    tm.tm_min = 35;
    tm.tm_sec = 41;
    tm.tm_isdst = -1;
    // mktime reads tm as local time, and tm_isdst -1 lets it work out daylight saving. tm_mon 11
    // is the twelfth month, since it counts from 0.
    std::time_t t = std::mktime(&tm);
    auto dos = platform::to_dos_datetime(t);
    // The DOS date puts the year offset from 1980 in bits 9 and up, the month counted from 1 in
    // bits 5 to 8, and the day in the low bits.
    EXPECT_EQ(platform::dos_date(dos), ((2026 - 1980) << 9) | (12 << 5) | 12);
    // DOS time keeps seconds halved, so 41 seconds is stored as 20, and converting back gives 40
    // seconds, one less than t.
    EXPECT_EQ(platform::dos_time(dos), (14 << 11) | (35 << 5) | 20);
    EXPECT_EQ(platform::from_dos_datetime(dos), t - 1);
}
