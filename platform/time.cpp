// Monotonic time, absolute sleeps and the tick count.
//
// Every time in the program comes from CLOCK_MONOTONIC, which never jumps
// when the wall clock is set. Sleeps take absolute deadlines on the same
// clock (clock_nanosleep with TIMER_ABSTIME), so a periodic loop that adds
// its period to the previous deadline keeps its phase however late a
// single wake-up is. The tick count (60 per second) and the exported
// systime_ticks and systime_ms derive from the same clock.
#include "platform/platform.h"
#include "kiv/systime.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kiv::platform {

double monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void sleep_until_ms(double deadline_ms) {
    if (!(deadline_ms > 0)) return;
    timespec ts;
    double secs = std::floor(deadline_ms / 1000.0);
    ts.tv_sec = static_cast<time_t>(secs);
    ts.tv_nsec = static_cast<long>((deadline_ms - secs * 1000.0) * 1e6);
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    if (ts.tv_nsec < 0) ts.tv_nsec = 0;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

namespace {
timespec to_timespec(double ms) {
    timespec ts;
    double secs = std::floor(ms / 1000.0);
    ts.tv_sec = static_cast<time_t>(secs);
    ts.tv_nsec = static_cast<long>((ms - secs * 1000.0) * 1e6);
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    if (ts.tv_nsec < 0) ts.tv_nsec = 0;
    return ts;
}
} // namespace

void Waker::wait_until(double deadline_ms) {
    uint32_t w = word_.load(std::memory_order_acquire);
    if (w != seen_) { // woken while nobody waited
        seen_ = w;
        return;
    }
    if (!(deadline_ms > 0)) return;
    const timespec ts = to_timespec(deadline_ms);
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time; it returns
    // at the deadline, at a wake, or at once when the word has changed.
    while (syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_BITSET_PRIVATE, w, &ts, nullptr,
                   FUTEX_BITSET_MATCH_ANY) != 0 &&
           errno == EINTR) {
    }
    seen_ = word_.load(std::memory_order_acquire);
}

void Waker::wake() {
    word_.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

uint32_t TickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ticks =
        static_cast<uint64_t>(ts.tv_sec) * 60u + static_cast<uint64_t>(ts.tv_nsec) / 16666667u;
    return static_cast<uint32_t>(ticks);
}

} // namespace kiv::platform

extern "C" {

KIV_API long systime_ticks(void) {
    return static_cast<long>(kiv::platform::TickCount());
}

KIV_API long systime_ms(void) {
    return systime_ticks() * 1000 / 60;
}

} // extern "C"

// The toolbox's dates count seconds of local wall-clock time from midnight,
// January 1 1904. The count is kept as wall-clock seconds (the local broken
// down time read back with timegm, which applies no zone), so dates and
// counts convert back and forth exactly, daylight saving changes included.
namespace {

// Midnight, January 1 1904, on the same wall-clock scale.
time_t origin_1904() {
    struct tm t = {};
    t.tm_year = 4;
    t.tm_mday = 1;
    return timegm(&t);
}

long long local_seconds_since_1904(time_t now) {
    // Local wall-clock seconds: the UTC value plus the zone's offset at that
    // moment, so the count follows the clock the user reads.
    struct tm lt;
    localtime_r(&now, &lt);
    struct tm copy = lt;
    long long local = static_cast<long long>(timegm(&copy));
    return local - static_cast<long long>(origin_1904());
}

} // namespace

extern "C" {

KIV_API unsigned long systime_seconds(void) {
    return static_cast<unsigned long>(local_seconds_since_1904(time(nullptr)));
}

KIV_API void systime_secondstodate(unsigned long secs, t_datetime* d) {
    if (!d) return;
    time_t t = static_cast<time_t>(static_cast<long long>(secs) + origin_1904());
    struct tm u;
    gmtime_r(&t, &u); // the count is already local wall-clock time
    d->year = u.tm_year + 1900;
    d->month = u.tm_mon + 1;
    d->day = u.tm_mday;
    d->hour = u.tm_hour;
    d->minute = u.tm_min;
    d->second = u.tm_sec;
    d->reserved = 0;
}

KIV_API void systime_datetime(t_datetime* d) {
    systime_secondstodate(systime_seconds(), d);
}

KIV_API unsigned long systime_datetoseconds(const t_datetime* d) {
    if (!d) return 0;
    struct tm u = {};
    u.tm_year = d->year - 1900;
    u.tm_mon = d->month - 1;
    u.tm_mday = d->day;
    u.tm_hour = d->hour;
    u.tm_min = d->minute;
    u.tm_sec = d->second;
    long long t = static_cast<long long>(timegm(&u)) - static_cast<long long>(origin_1904());
    return t < 0 ? 0 : static_cast<unsigned long>(t);
}

} // extern "C"
