/*
 * Converts between Windows-1252 bytes and Unicode, maps case and trims. Only bytes 0x80 to 0x9F
 * need the kHigh table, because every other byte is its own code point. Conversion in both
 * directions therefore checks that range first and searches kHigh only for the rest. UTF-8
 * decoding and encoding are written out by hand around it.
 */
#include "platform/text.h"

namespace platform {
namespace {
// The table is indexed by the byte minus 0x80, so byte 0x85 is kHigh[5]; unicode_to_cp1252 returns
// 0x80 plus the index it finds.
constexpr char32_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// Only up to three bytes are needed, because every code point that cp1252_to_unicode yields is
// below 0x10000. For example, 0xE9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t u) {
    if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

// Every byte up to 32 counts, control bytes and NUL included.
bool is_space(char c) { return static_cast<unsigned char>(c) <= 32; }
}  // namespace

char32_t cp1252_to_unicode(unsigned char c) {
    if (c >= 0x80 && c < 0xA0) return kHigh[c - 0x80];
    return c;
}

bool unicode_to_cp1252(char32_t u, unsigned char& out) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
        out = static_cast<unsigned char>(u);
        return true;
    }
    for (unsigned i = 0; i < 32; ++i) {
        if (kHigh[i] == u) {
            out = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

std::string cp1252_to_utf8(std::string_view s) {
    // Names are mostly ASCII, which both share byte for byte.
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (char c : s) append_utf8(out, cp1252_to_unicode(static_cast<unsigned char>(c)));
    return out;
}

std::string utf8_to_cp1252(std::string_view s) {
    std::string stand_ins;
    return utf8_to_cp1252(s, stand_ins);
}

std::string utf8_to_cp1252(std::string_view s, std::string& stand_ins) {
    std::string out;
    out.reserve(s.size());
    stand_ins.clear();
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        // The length comes from the lead byte. A stray continuation byte, or any byte from 0xF8
        // up, gives 0 and is handled as malformed. Four-byte sequences decode but have no
        // code-page byte, so they become '?'.
        std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        // A sequence cut off by the end of the string counts as malformed.
        bool ok = len != 0 && i + len <= s.size();
        char32_t u = 0;
        if (ok) {
            u = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
            for (std::size_t k = 1; k < len; ++k) {
                auto c = static_cast<unsigned char>(s[i + k]);
                if ((c & 0xC0) != 0x80) { ok = false; break; }
                // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which unicode_to_cp1252 keeps as byte
                // 0xE9.
                u = (u << 6) | (c & 0x3Fu);
            }
        }
        if (!ok) {  // not UTF-8: keep the byte as Latin-1
            out.push_back(static_cast<char>(b));
            stand_ins.push_back(1);
            // Only the lead byte is consumed, so each byte after it is judged on its own.
            ++i;
            continue;
        }
        unsigned char c = 0;
        const bool spelt = unicode_to_cp1252(u, c);
        out.push_back(spelt ? static_cast<char>(c) : '?');
        stand_ins.push_back(spelt ? 0 : 1);
        i += len;
    }
    return out;
}

unsigned char upper_1252(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    switch (c) {
        case 0x9A: return 0x8A;  // š
        case 0x9C: return 0x8C;  // œ
        case 0x9E: return 0x8E;  // ž
        case 0xFF: return 0x9F;  // ÿ
        default: break;
    }
    // 0xFF was already mapped above. The rest of 0xE0..0xFE, except 0xF7, moves down by 32, so
    // 0xE9 becomes 0xC9.
    if (c >= 0xE0 && c != 0xF7) return static_cast<unsigned char>(c - 32);
    return c;
}

unsigned char lower_1252(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    switch (c) {
        case 0x8A: return 0x9A;
        case 0x8C: return 0x9C;
        case 0x8E: return 0x9E;
        case 0x9F: return 0xFF;
        default: break;
    }
    // This mirrors upper_1252: bytes 0xC0..0xDE, except 0xD7, move up by 32.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    return c;
}

std::string upper_1252(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(upper_1252(static_cast<unsigned char>(c)));
    return out;
}

std::string lower_1252(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(lower_1252(static_cast<unsigned char>(c)));
    return out;
}

bool equal_nocase_1252(std::string_view a, std::string_view b) {
    // Each byte maps to exactly one byte, so strings of unequal length never match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper_1252(static_cast<unsigned char>(a[i])) != upper_1252(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// Returns a view into s, so the caller's string must outlive the result.
std::string_view trim_left(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    return s.substr(i);
}

std::string_view trim_right(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && is_space(s[n - 1])) --n;
    return s.substr(0, n);
}

// The left side is trimmed first; either order gives the same view.
std::string_view trim(std::string_view s) { return trim_right(trim_left(s)); }

}  // namespace platform
