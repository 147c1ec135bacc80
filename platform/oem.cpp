/*
 * Converts bytes between Windows-1252 and code page 850 by way of Unicode. Two 256-entry tables
 * are built once, on first use: each byte of one page becomes a code point, which is looked up in
 * the other page and, when that page lacks it, replaced by the close character best_fit picks. The
 * byte and string converters then only index these tables.
 */
#include "platform/oem.h"

#include <array>

#include "platform/text.h"

namespace platform {
namespace {
// Code points of bytes 0x80 to 0xFF, indexed by the byte minus 0x80; cp850_to_unicode reads it.
constexpr char32_t kCp850High[128] = {
    0xc7,   0xfc,   0xe9,   0xe2,   0xe4,   0xe0,   0xe5,   0xe7,   0xea,   0xeb,   0xe8,   0xef,   0xee,
    0xec,   0xc4,   0xc5,   0xc9,   0xe6,   0xc6,   0xf4,   0xf6,   0xf2,   0xfb,   0xf9,   0xff,   0xd6,
    0xdc,   0xf8,   0xa3,   0xd8,   0xd7,   0x192,  0xe1,   0xed,   0xf3,   0xfa,   0xf1,   0xd1,   0xaa,
    0xba,   0xbf,   0xae,   0xac,   0xbd,   0xbc,   0xa1,   0xab,   0xbb,   0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0xc1,   0xc2,   0xc0,   0xa9,   0x2563, 0x2551, 0x2557, 0x255d, 0xa2,   0xa5,   0x2510, 0x2514,
    0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0xe3,   0xc3,   0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256c, 0xa4,   0xf0,   0xd0,   0xca,   0xcb,   0xc8,   0x131,  0xcd,   0xce,   0xcf,   0x2518, 0x250c,
    0x2588, 0x2584, 0xa6,   0xcc,   0x2580, 0xd3,   0xdf,   0xd4,   0xd2,   0xf5,   0xd5,   0xb5,   0xfe,
    0xde,   0xda,   0xdb,   0xd9,   0xfd,   0xdd,   0xaf,   0xb4,   0xad,   0xb1,   0x2017, 0xbe,   0xb6,
    0xa7,   0xf7,   0xb8,   0xb0,   0xa8,   0xb7,   0xb9,   0xb3,   0xb2,   0x25a0, 0xa0};

// Close characters for code points that the other code page lacks.
char32_t best_fit(char32_t u) {
    switch (u) {
        case 0x160: return U'S';
        case 0x161: return U's';
        case 0x17D: return U'Z';
        case 0x17E: return U'z';
        case 0x178: return U'Y';
        case 0x152: return U'O';
        case 0x153: return U'o';
        case 0x2018: case 0x2019: case 0x201A: return U'\'';
        case 0x201C: case 0x201D: case 0x201E: return U'"';
        case 0x2013: case 0x2014: return U'-';
        case 0x2039: return U'<';
        case 0x203A: return U'>';
        case 0x2C6: return U'^';
        case 0x2DC: return U'~';
        case 0x131: return U'i';
        case 0x2017: return U'_';
        case 0x2502: case 0x2551: return U'|';
        case 0x2500: case 0x2550: return U'-';
        default: break;
    }
    // Code points from 0x2500 to 0x256C that no case above matched become '+'; anything else left
    // becomes '?'.
    if (u >= 0x2500 && u <= 0x256C) return U'+';
    return U'?';
}

struct Tables {
    std::array<unsigned char, 256> to_oem{};
    std::array<unsigned char, 256> to_ansi{};
    Tables() {
        // Reverse map indexed by code point, -1 where no OEM byte has that code point; with 0x2600
        // entries, a code point at or above that size counts as missing.
        std::array<int, 0x2600> oem_of{};
        oem_of.fill(-1);
        for (int i = 0; i < 256; ++i) oem_of[cp850_to_unicode(static_cast<unsigned char>(i))] = i;
        for (int c = 0; c < 256; ++c) {
            char32_t u = cp1252_to_unicode(static_cast<unsigned char>(c));
            int o = u < oem_of.size() ? oem_of[u] : -1;
            // Every best_fit result is an ASCII character, and bytes below 0x80 map to themselves,
            // so this never reads -1: for example a code point 0x2013 becomes '-' and so OEM byte
            // 0x2D.
            if (o < 0) o = oem_of[best_fit(u)];
            to_oem[c] = static_cast<unsigned char>(o);
        }
        for (int o = 0; o < 256; ++o) {
            char32_t u = cp850_to_unicode(static_cast<unsigned char>(o));
            unsigned char a = 0;
            // When the fallback is missing as well, the result of the second call is ignored; a
            // starts at 0.
            if (!unicode_to_cp1252(u, a)) unicode_to_cp1252(best_fit(u), a);
            to_ansi[o] = a;
        }
    }
};

const Tables& tables() {
    // Built on the first call; C++ runs this initialization once even when threads reach it
    // together.
    static const Tables t;
    return t;
}
}  // namespace

char32_t cp850_to_unicode(unsigned char c) { return c < 0x80 ? c : kCp850High[c - 0x80]; }

unsigned char ansi_to_oem(unsigned char c) { return tables().to_oem[c]; }
unsigned char oem_to_ansi(unsigned char c) { return tables().to_ansi[c]; }

std::string ansi_to_oem(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(ansi_to_oem(static_cast<unsigned char>(c)));
    return out;
}

std::string oem_to_ansi(std::string_view s) {
    std::string out(s);
    const auto& to_ansi = tables().to_ansi;
    for (char& c : out) c = static_cast<char>(to_ansi[static_cast<unsigned char>(c)]);
    return out;
}

}  // namespace platform
