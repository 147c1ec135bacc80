/*
 * Builds, once, a 256-entry rank table for Windows-1252 by sorting every byte on a five-part key,
 * and compares texts byte by byte through those ranks. The stored locale id is only read and
 * written atomically; the comparisons here do not consult it.
 */
#include "platform/collate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <tuple>

#include "platform/text.h"

namespace platform {
namespace {
std::atomic<std::uint32_t> g_lcid{kLocaleEnglishUS};

// Base letter of a Windows-1252 letter ('a'..'z', or 'z' + 1 for thorn), 0 for a non-letter.
int base_letter(unsigned char c) {
    // The byte is lowered first, so each case below only needs the lower-case code.
    unsigned char l = lower_1252(c);
    if (l >= 'a' && l <= 'z') return l;
    switch (l) {
        case 0x9A: return 's';  // š
        case 0x9E: return 'z';  // ž
        case 0xFF: return 'y';  // ÿ
        case 0x9C: return 'o';  // œ
        case 0x83: return 'f';  // ƒ
        case 0xAA: return 'a';  // ª
        case 0xBA: return 'o';  // º
        case 0xB5: return 'm';  // µ
        case 0xDF: return 's';  // ß
        case 0xE6: return 'a';  // æ
        case 0xF0: return 'd';  // ð
        case 0xF8: return 'o';  // ø
        // Thorn gets a base just past 'z', so it sorts after every z.
        case 0xFE: return 'z' + 1;  // þ
        case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE4: case 0xE5: return 'a';
        case 0xE7: return 'c';
        case 0xE8: case 0xE9: case 0xEA: case 0xEB: return 'e';
        case 0xEC: case 0xED: case 0xEE: case 0xEF: return 'i';
        case 0xF1: return 'n';
        case 0xF2: case 0xF3: case 0xF4: case 0xF5: case 0xF6: return 'o';
        case 0xF9: case 0xFA: case 0xFB: case 0xFC: return 'u';
        case 0xFD: return 'y';
        default: return 0;
    }
}

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

struct Ranks {
    std::array<unsigned char, 256> rank{};
    Ranks() {
        using Key = std::tuple<int, int, int, int, int>;
        std::array<std::pair<Key, int>, 256> keys;
        for (int c = 0; c < 256; ++c) {
            auto b = static_cast<unsigned char>(c);
            int group = 1, primary = 0, secondary = 0, tertiary = 0;
            if (is_control(b)) {
                group = 0;
            } else if (b >= '0' && b <= '9') {
                group = 2;
                primary = b;
            } else if (int base = base_letter(b)) {
                group = 3;
                primary = base;
                unsigned char l = lower_1252(b);
                secondary = (l == base) ? 0 : l;
                tertiary = (l == b) ? 0 : 1;
            }
            // The byte itself is the last key part, so no two keys tie and the ranks form a
            // permutation.
            keys[c] = {Key{group, primary, secondary, tertiary, c}, c};
        }
        std::sort(keys.begin(), keys.end());
        for (int r = 0; r < 256; ++r) rank[keys[r].second] = static_cast<unsigned char>(r);
    }
};

const Ranks& ranks() {
    // This is built on first use; C++ makes that initialisation thread-safe.
    static const Ranks r;
    return r;
}
}  // namespace

std::uint32_t user_default_lcid() { return g_lcid.load(); }
void set_user_default_lcid(std::uint32_t lcid) { g_lcid.store(lcid); }

unsigned char collation_rank(unsigned char c) { return ranks().rank[c]; }

int compare_locale(std::string_view a, std::string_view b, std::size_t max_len, bool ignore_case) {
    for (std::size_t i = 0; i < max_len; ++i) {
        // Positions past a text's end read as 0, which is also where a zero byte ends it.
        unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        if (ignore_case) {
            ca = upper_1252(ca);
            cb = upper_1252(cb);
        }
        // The result is the difference of the ranks, not just -1 or 1.
        if (ca != cb) return int(collation_rank(ca)) - int(collation_rank(cb));
        if (ca == 0) return 0;
    }
    return 0;
}

int compare_text_locale(std::string_view a, std::string_view b) {
    // One position past the longer text makes the ending 0 take part: "ab" against "abc" compares
    // 0 with 'c' at index 2 and comes out negative.
    return compare_locale(a, b, std::max(a.size(), b.size()) + 1, true);
}

}  // namespace platform
