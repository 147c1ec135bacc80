/*
 * Keeps the clock, the time setter and the sleep behind three replaceable hooks guarded by one
 * mutex. Each public call copies its hook under the lock and calls it after releasing the lock, so
 * a hook may call back into these functions without deadlocking. When no hook is installed, the
 * calls fall back to the system clock, clock_settime or a real sleep. Local time is converted with
 * localtime_r one way and mktime the other.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>
#include <mutex>
#include <thread>

namespace platform {
namespace {
std::mutex g_mutex;
std::function<TimePoint()> g_source;
std::function<bool(const LocalTime&)> g_setter;
std::function<void(long long)> g_sleep;
}  // namespace

TimePoint now() {
    std::function<TimePoint()> source;
    {
        std::lock_guard lock(g_mutex);
        source = g_source;
    }
    // An empty copy means no test source is installed, so the real wall clock answers.
    return source ? source() : std::chrono::system_clock::now();
}

void set_clock_source(std::function<TimePoint()> source) {
    std::lock_guard lock(g_mutex);
    g_source = std::move(source);
}

LocalTime to_local(TimePoint t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    // The remainder is moved into 0..999 so that instants before 1970 floor correctly: -1500 ms
    // gives secs -1 and rest -500, which becomes secs -2 and rest 500.
    long long rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --secs;
    }
    std::tm tm{};
    localtime_r(&secs, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     static_cast<int>(rest), tm.tm_wday};
}

LocalTime local_now() { return to_local(now()); }

namespace {
// The calendar fields of a local time, daylight saving left for mktime to decide.
std::tm calendar_of(const LocalTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // A value of -1 lets mktime decide whether daylight saving applies at that calendar time.
    tm.tm_isdst = -1;
    return tm;
}
}  // namespace

TimePoint from_local(const LocalTime& t) {
    std::tm tm = calendar_of(t);
    std::time_t secs = mktime(&tm);
    return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(t.millisecond);
}

std::optional<std::int64_t> local_seconds(const LocalTime& t) {
    std::tm tm = calendar_of(t);
    tm.tm_wday = -1;  // set by a conversion that succeeds (-1 is also a valid result)
    const std::time_t secs = mktime(&tm);
    // A -1 with tm_wday filled in is the real instant one second before 1970 UTC; only a -1 with
    // tm_wday untouched is a failure.
    if (secs == static_cast<std::time_t>(-1) && tm.tm_wday == -1) return std::nullopt;
    return static_cast<std::int64_t>(secs);
}

bool set_local_time(const LocalTime& t) {
    std::function<bool(const LocalTime&)> setter;
    {
        std::lock_guard lock(g_mutex);
        setter = g_setter;
    }
    if (setter) return setter(t);
    // Seconds straight from the calendar: a time point in nanoseconds holds only the years
    // 1678 to 2262. A second the system cannot take is refused by it (EINVAL).
    const auto secs = local_seconds(t);
    // Milliseconds outside 0..999 would give an invalid tv_nsec, so they are refused with the same
    // EINVAL as an unrepresentable second.
    if (!secs || t.millisecond < 0 || t.millisecond > 999) {
        errno = EINVAL;
        return false;
    }
    // A millisecond of 250 becomes a tv_nsec of 250000000.
    const timespec ts{static_cast<time_t>(*secs), static_cast<long>(t.millisecond) * 1000000L};
    return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

void set_local_time_setter(std::function<bool(const LocalTime&)> setter) {
    std::lock_guard lock(g_mutex);
    g_setter = std::move(setter);
}

long long tick_ms() {
    bool injected = false;
    {
        std::lock_guard lock(g_mutex);
        injected = static_cast<bool>(g_source);
    }
    // With a test source, the ticks are that source's wall milliseconds, so advancing the test
    // clock advances waits too; now() takes the lock again, which is why it was released first.
    if (injected)
        return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleep_ms(long long ms) {
    std::function<void(long long)> hook;
    {
        std::lock_guard lock(g_mutex);
        hook = g_sleep;
    }
    if (hook) {
        hook(ms);
        return;
    }
    // A hook receives every value, even zero or a negative one; without a hook, such values return
    // at once.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void set_sleep_hook(std::function<void(long long)> hook) {
    std::lock_guard lock(g_mutex);
    g_sleep = std::move(hook);
}

}  // namespace platform
