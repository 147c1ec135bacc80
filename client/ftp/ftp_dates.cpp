/*
 * Turns a local time into the file stamp "ddmmyyyyhhmmss", and converts calendar dates to and from
 * day numbers counted from kDiaCero, giving a day number back as "ddmmyyyy".
 */
#include "client/ftp/ftp_dates.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr std::chrono::sys_days kDiaCero = std::chrono::sys_days(std::chrono::year{1899} / 12 / 30);  // day 0

}  // namespace

std::string SelloArchivo(const platform::LocalTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%04d%02d%02d%02d", t.day, t.month, t.year, t.hour, t.minute, t.second);
    return buf;
}

std::int64_t NumeroDia(const platform::LocalTime& t) {
    const std::chrono::year_month_day ymd{std::chrono::year{t.year}, std::chrono::month{static_cast<unsigned>(t.month)},
                                          std::chrono::day{static_cast<unsigned>(t.day)}};
    // Subtracting the epoch as sys_days gives whole days: 1 January 1900 is two days past 30
    // December 1899, so it returns 2, and FechaDia(2) gives "01011900".
    return (std::chrono::sys_days(ymd) - kDiaCero).count();
}

std::string FechaDia(std::int64_t dia) {
    const std::chrono::year_month_day ymd{kDiaCero + std::chrono::days{dia}};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u%02u%04d", static_cast<unsigned>(ymd.day()),
                  static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
    return buf;
}
