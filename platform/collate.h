// Locale collation of Windows-1252 texts (GetUserDefaultLCID, CompareString of the ANSI code page).
// The locale id is a setting of this service; Turkish (1055) is served by its callers' own tables.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

constexpr std::uint32_t kLocaleEnglishUS = 1033;
constexpr std::uint32_t kLocaleTurkish = 1055;

std::uint32_t user_default_lcid();
void set_user_default_lcid(std::uint32_t lcid);

// Collation rank (0..255, a permutation of the code page) of a character under the locale:
// controls, then punctuation and symbols, then digits, then letters by their base letter, the
// unaccented form first, lower case before upper case.
unsigned char collation_rank(unsigned char c);

// Locale comparison of at most max_len characters of two texts (AnsiStrLComp / AnsiStrLIComp);
// negative, 0 or positive. A text ends at its end or at a zero byte.
int compare_locale(std::string_view a, std::string_view b, std::size_t max_len, bool ignore_case);
// Whole-text comparison without regard to case (AnsiCompareText).
int compare_text_locale(std::string_view a, std::string_view b);

}  // namespace platform
