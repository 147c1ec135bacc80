// Windows-1252 text: every text of the program is a byte string in this code page.
// Conversion to and from UTF-8 happens only at the edges (file names on disk, the GUI).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Unicode code point of a Windows-1252 byte. The five unassigned bytes (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to the C1 control of the same value, as Windows does.
char32_t cp1252_to_unicode(unsigned char c);
// Windows-1252 byte of a code point; false when the code page has none.
bool unicode_to_cp1252(char32_t u, unsigned char& out);

std::string cp1252_to_utf8(std::string_view s);
// Characters without a Windows-1252 byte become '?'; malformed UTF-8 bytes are taken as Latin-1.
std::string utf8_to_cp1252(std::string_view s);
// The same; `stand_ins` gets one byte per character of the result, not 0 where the character only
// stands in for what the code page cannot spell (a '?', or a byte that was not UTF-8).
std::string utf8_to_cp1252(std::string_view s, std::string& stand_ins);

// Case mapping of the code page (CharUpperBuffA / CharLowerBuffA).
unsigned char upper_1252(unsigned char c);
unsigned char lower_1252(unsigned char c);
std::string upper_1252(std::string_view s);
std::string lower_1252(std::string_view s);
bool equal_nocase_1252(std::string_view a, std::string_view b);

// ASCII-only case mapping (UpperCase / LowerCase of the run-time library).
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

// Trimming of characters of code 32 and below (Trim, TrimLeft, TrimRight).
std::string_view trim(std::string_view s);
std::string_view trim_left(std::string_view s);
std::string_view trim_right(std::string_view s);

namespace detail {
template <std::size_t N>
struct Cp1252Literal {
    char bytes[N]{};
    std::size_t size = 0;
    consteval Cp1252Literal(const char (&utf8)[N]) {
        std::size_t i = 0;
        while (i + 1 < N) {
            auto b = static_cast<unsigned char>(utf8[i]);
            char32_t u = 0;
            if (b < 0x80) { u = b; i += 1; }
            else if ((b & 0xE0) == 0xC0) {
                u = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
                i += 2;
            } else {
                u = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                    (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
                i += 3;
            }
            bytes[size++] = static_cast<char>(encode(u));
        }
    }
    static consteval unsigned char encode(char32_t u) {
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<unsigned char>(u);
        constexpr char32_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
        for (unsigned i = 0; i < 32; ++i)
            if (high[i] == u) return static_cast<unsigned char>(0x80 + i);
        throw "character has no Windows-1252 byte";  // fails the constant evaluation
    }
};
}  // namespace detail

inline namespace literals {
// "Telesupervisión"_w: a UTF-8 source literal turned into Windows-1252 bytes at compile time.
template <detail::Cp1252Literal L>
consteval std::string_view operator""_w() {
    return std::string_view(L.bytes, L.size);
}
}  // namespace literals

}  // namespace platform
