// Batch time: the main-thread tick without waiting.
//
// Real time calls the main-thread tick every event interval. Batch time
// runs the very same tick, with system time stepped through the same grid
// of tick times (multiples of the event interval), but skips the ticks in
// which nothing can happen: when nothing is queued it jumps straight to the
// first tick time at or after the next due clock. Every clock therefore
// fires in the same tick, in the same order and with the same logical time
// as on an ideal real-time machine (its own due time: the lateness is below
// one event interval, far below the slop), and deferred work runs between
// the same clocks. The timer thread is not used.
#include "scheduler/scheduler_int.h"

#include <cmath>

namespace kiv::sched {

BatchEnd run_batch(double until) {
    if (timer_running()) {
        check_failed("run_batch: the timer is running");
        return BatchEnd::idle;
    }
    State& st = state();
    for (;;) {
        if (st.quit.exchange(false)) return BatchEnd::quit;
        main_tick();
        if (st.quit.exchange(false)) return BatchEnd::quit;
        const double step = static_cast<double>(event_interval());
        const double now = system_time();
        double next;
        if (!queue_empty()) {
            next = now + step;
        } else {
            double due;
            if (halted() || !next_due(&due) || std::isinf(due))
                return halted() ? BatchEnd::halted : BatchEnd::idle;
            next = std::ceil(due / step) * step;
            if (next <= now) next = now + step; // still due: the throttle left it for the next tick
        }
        if (next > until) {
            set_system_time(until);
            set_logical_time(until);
            return BatchEnd::limit;
        }
        set_system_time(next);
    }
}

} // namespace kiv::sched
