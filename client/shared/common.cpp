/*
 * Text helpers for the client. StrToInt parses a signed decimal and throws EConvertError on
 * anything else, and ExtraerNumero parses the first run of digits with it. SelloHora gives a
 * local-time prefix for log lines, and Copy takes a 1-based substring.
 */
#include "client/shared/common.h"

#include <cstdio>
#include <limits>

#include "platform/clock.h"

std::int32_t StrToInt(std::string_view text) {
    auto fail = [&] { return EConvertError("'" + std::string(text) + "' is not a valid integer value"); };
    std::string_view t = text;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) throw fail();
    long long value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') throw fail();
        value = value * 10 + (c - '0');
        // The limit is max+1 so "-2147483648" gets through the loop, and the sign check decides.
        // "2147483648" without a minus then throws.
        if (value > static_cast<long long>(std::numeric_limits<std::int32_t>::max()) + 1) throw fail();
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
        throw fail();
    return static_cast<std::int32_t>(value);
}

std::int32_t ExtraerNumero(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] < '0' || text[i] > '9')) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    // No digits gives 0. A sign is never read, so "-5" gives 5.
    if (i == j) return 0;
    return StrToInt(text.substr(i, j - i));
}

std::string SelloHora() {
    auto t = platform::local_now();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d ->", t.day, t.month, t.year, t.hour, t.minute,
                  t.second);
    return buf;
}

// Positions are 1-based and pos 0 counts as 1. A start past the end gives empty, and substr clips
// len.
std::string Copy(std::string_view s, std::size_t pos, std::size_t len) {
    if (pos < 1) pos = 1;
    if (pos > s.size()) return {};
    return std::string(s.substr(pos - 1, len));
}
