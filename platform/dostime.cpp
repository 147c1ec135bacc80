/*
 * Packs local time into DOS fields and back: the date is (year-1980)<<9 | month<<5 | day, and the
 * time is hour<<11 | minute<<5 | second/2.
 */
#include "platform/dostime.h"

namespace platform {

std::uint32_t to_dos_datetime(std::time_t t) {
    std::tm tm{};
    // The fallback (1<<5|1)<<16 is month 1, day 1 of 1980, at 00:00.
    if (!::localtime_r(&t, &tm) || tm.tm_year < 80) return (1u << 5 | 1u) << 16;
    // Year offset 127 (2107) is the most that seven bits hold.
    if (tm.tm_year > 207) tm.tm_year = 207;
    std::uint32_t date = static_cast<std::uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    std::uint32_t time = static_cast<std::uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return date << 16 | time;
}

std::time_t from_dos_datetime(std::uint32_t dos) {
    std::tm tm{};
    std::uint32_t date = dos >> 16, time = dos & 0xFFFF;
    tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
    tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>(date & 0x1F);
    tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
    // Seconds come back even: 37 was stored as 18 and returns as 36.
    tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace platform
