// DOS date and time (the 32-bit value of FileDateToDateTime / DateTimeToFileDate): date in the high
// half, time in the low half, local time, two-second resolution.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Local time of t as a DOS date-time; years before 1980 give 1 January 1980 00:00.
std::uint32_t to_dos_datetime(std::time_t t);
// The time_t of a DOS date-time read as local time; out-of-range fields are normalised by mktime.
std::time_t from_dos_datetime(std::uint32_t dos);
inline std::uint16_t dos_date(std::uint32_t dos) { return static_cast<std::uint16_t>(dos >> 16); }
inline std::uint16_t dos_time(std::uint32_t dos) { return static_cast<std::uint16_t>(dos & 0xFFFF); }

}  // namespace platform
