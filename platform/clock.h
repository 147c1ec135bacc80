// Local time: reading it (replaceable by tests) and setting it (SetLocalTime).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

using TimePoint = std::chrono::system_clock::time_point;

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    int day_of_week = 0;  // 0 = Sunday
};

// The current time. Tests install their own source with set_clock_source (nullptr restores the
// real clock); every time-dependent rule of the program reads the time here.
TimePoint now();
void set_clock_source(std::function<TimePoint()> source);

LocalTime to_local(TimePoint t);
LocalTime local_now();
TimePoint from_local(const LocalTime& t);

// The instant of a local time, in seconds since 1970-01-01 UTC (mktime, so a day or hour out of
// range carries over); empty when it has none. Every year from 1601 to 30827 has one.
std::optional<std::int64_t> local_seconds(const LocalTime& t);

// Sets the machine's local time. Returns false with errno set when it cannot (no CAP_SYS_TIME).
// Tests install a setter so that the machine's clock is never touched.
bool set_local_time(const LocalTime& t);
void set_local_time_setter(std::function<bool(const LocalTime&)> setter);

// Monotonic milliseconds since an arbitrary start (GetTickCount); follows the test clock when one
// is installed, so that waits measured with it can be driven from a test.
long long tick_ms();

// Holds the thread for a while without pumping messages (Sleep). Tests may install a hook that
// only records the wait or advances their clock.
void sleep_ms(long long ms);
void set_sleep_hook(std::function<void(long long)> hook);

}  // namespace platform
