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
