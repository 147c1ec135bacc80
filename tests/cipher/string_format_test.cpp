// The text encodings: the cases the formats describe, round trips, and MIME64 against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "reference.h"

using namespace quillamo::cipher;
using namespace cipher_test;

namespace {
// Format ids used by the tests; the registry test ties each one to its display name.
constexpr int HEX = 16, HEXL = 1016, MIME64 = 4196, UU = 21845, XX = 22616;
// Builds the string from byte values so zero and high bytes are kept, which a literal would cut at
// the first zero.
std::string raw(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}
}  // namespace

TEST(StringFormat, Registry) {
    struct Entry {
        int id;
        const char* name;
    };
    for (auto e : {Entry{1, "copy Input to Output"}, Entry{HEX, "Hexadecimal"}, Entry{HEXL, "Hexadecimal lowercase"},
                   Entry{MIME64, "MIME Base 64"}, Entry{UU, "UU Coding"}, Entry{XX, "XX Coding"}}) {
        auto* f = FindStringFormat(e.id);
        ASSERT_NE(f, nullptr) << e.id;
        EXPECT_EQ(f->DisplayName(), e.name);
        EXPECT_EQ(f->FormatId(), e.id);
    }
    // Id -1 selects the same format object as MIME64.
    EXPECT_EQ(FindStringFormat(-1), FindStringFormat(MIME64));
    // An unknown id is null on lookup and an EStringFormat naming the id on conversion.
    EXPECT_EQ(FindStringFormat(77), nullptr);
    try {
        FormatToRaw("00", 77);
        FAIL();
    } catch (const EStringFormat& e) {
        EXPECT_STREQ(e.what(), "String Format \"77\" not exists.");
    }
    // The list is null-terminated; afterwards HEX must still resolve to its singleton.
    AddStringFormats({&TStringFormat_HEX::Instance(), nullptr});  // replaces, does not append
    EXPECT_EQ(FindStringFormat(HEX), &TStringFormat_HEX::Instance());
    EXPECT_EQ(FormatToRaw("", HEX), "");
    // Id 0 gives empty output rather than an error.
    EXPECT_EQ(RawToFormat("abc", 0), "");
}

TEST(StringFormat, Hexadecimal) {
    EXPECT_EQ(RawToFormat(raw({0x00, 0xAB, 0xFF}), HEX), "00ABFF");
    EXPECT_EQ(RawToFormat(raw({0x00, 0xAB, 0xFF}), HEXL), "00abff");
    struct Case {
        const char* text;
        std::string bytes;
    };
    // The cases show "0x" and "$" prefixes accepted, an odd trailing digit dropped, blanks, line
    // breaks and parentheses ignored, and for "ab$cd" only the digits after the "$" kept.
    for (const auto& c : {Case{"0x1F", raw({0x1F})}, Case{"$1f", raw({0x1F})}, Case{"ABC", raw({0xAB})},
                          Case{"12 34\r\n(56)", raw({0x12, 0x34, 0x56})},
                          Case{"ab$cd", raw({0xCD})}})
        EXPECT_EQ(FormatToRaw(c.text, HEX), c.bytes) << c.text;
    EXPECT_EQ(FormatToRaw("00abff", HEXL), raw({0x00, 0xAB, 0xFF}));
    try {
        // A letter outside the hex range is an error, unlike the ignored separators.
        FormatToRaw("12G4", HEX);
        FAIL();
    } catch (const EStringFormat& e) {
        EXPECT_STREQ(e.what(), "Input is not an valid Hexadecimal Format.");
    }
}

TEST(StringFormat, Mime64AgreesWithOpenSsl) {
    EXPECT_EQ(RawToFormat("abc", MIME64), "YWJj");
    // Unpadded input decodes: two characters give one byte, three give two.
    EXPECT_EQ(FormatToRaw("YW", MIME64), "a");
    EXPECT_EQ(FormatToRaw("YWJ", MIME64), "ab");
    EXPECT_EQ(FormatToRaw("YW Jj\r\nZA==", MIME64), "abcd");
    Random rnd(51);
    for (int i = 0; i < 100; ++i) {
        // Lengths 1 to 300 cover every remainder modulo 3, so every padding case meets OpenSSL.
        Bytes data = rnd.bytes(1 + rnd.below(300));
        std::string ours = RawToFormat(std::string(data.begin(), data.end()), MIME64);
        // Four characters per started 3-byte group plus one for the terminating zero
        // EVP_EncodeBlock writes; 4 bytes need 8 + 1. The resize then drops that zero.
        std::string theirs(4 * ((data.size() + 2) / 3) + 1, '\0');
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(theirs.data()), data.data(), static_cast<int>(data.size()));
        theirs.resize(static_cast<std::size_t>(n));
        ASSERT_EQ(ours, theirs);
        ASSERT_EQ(FormatToRaw(ours, MIME64), std::string(data.begin(), data.end()));
    }
    EXPECT_THROW(FormatToRaw("YW#j", MIME64), EStringFormat);
}

TEST(StringFormat, UuAndXxLines) {
    EXPECT_EQ(RawToFormat("", UU), "");
    // One length character followed by four data characters for the three bytes.
    EXPECT_EQ(RawToFormat("Cat", UU), "#0V%T");
    // Lines as uuencode writes them (with line breaks) are read as well as the unbroken form.
    std::string bytes46;
    // 46 bytes are one past a full 45-byte line, so the encoding holds two lines.
    for (int i = 0; i < 46; ++i) bytes46.push_back(static_cast<char>(i));
    std::string encoded = RawToFormat(bytes46, UU);
    EXPECT_EQ(encoded.substr(0, 1), "M");
    // A full line is one length character and 60 data characters, so the second line begins at
    // offset 61 with no break between.
    EXPECT_EQ(encoded.substr(61), "!+0``");  // the second line: one byte
    EXPECT_EQ(FormatToRaw(encoded, UU), bytes46);
    // The same bytes with line breaks and a closing line decode to the same result.
    EXPECT_EQ(FormatToRaw("M``$\"`P0%!@<(\"0H+#`T.#Q`1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL\n!+0``\n`\n", UU), bytes46);
    EXPECT_EQ(FormatToRaw(".2&5L;&\\L('=O<FQD(0H`\n", UU), "Hello, world!\n");

    // XX: the same layout over "+-0-9A-Za-z".
    EXPECT_EQ(RawToFormat("Cat", XX), "1Eq3o");
    Random rnd(52);
    for (int i = 0; i < 50; ++i) {
        Bytes data = rnd.bytes(rnd.below(200) + 1);
        std::string s(data.begin(), data.end());
        ASSERT_EQ(FormatToRaw(RawToFormat(s, UU), UU), s);
        ASSERT_EQ(FormatToRaw(RawToFormat(s, XX), XX), s);
    }
    // A length character beyond 45 and a line cut short are not valid.
    EXPECT_THROW(FormatToRaw("N", UU), EStringFormat);
    EXPECT_THROW(FormatToRaw("#0V", UU), EStringFormat);
    // A character after the line's data is rejected as well.
    EXPECT_THROW(FormatToRaw("#0V%T{", UU), EStringFormat);
}

TEST(StringFormat, CopyFormat) {
    std::string bytes = raw({0, 1, 0xFF});
    // Id 1 copies bytes unchanged both ways, zero and 0xFF included.
    EXPECT_EQ(RawToFormat(bytes, 1), bytes);
    EXPECT_EQ(FormatToRaw(bytes, 1), bytes);
}
