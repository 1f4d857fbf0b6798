// Measures how late the scheduler thread runs: for a number of seconds at
// a timer period, the lateness of every tick (when the thread woke minus
// its deadline) and of a clock that places itself one period ahead at
// every firing in overdrive (when its function ran minus its due time).
// Reports median, p99 and max in ms, with SCHED_FIFO and without, beside a
// bare clock_nanosleep loop for comparison. Not a test: a measurement.
//
//   timer_lateness [--seconds N] [--period MS] [--only fifo|normal|bare] [--no-main-ticks]
//
// --no-main-ticks leaves the main thread idle (no main-thread ticks, so it
// never holds the global critical region that the scheduler thread's poll
// needs).
#include "platform/platform.h"
#include "scheduler/scheduler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

using namespace kiv;

namespace {

struct Samples {
    std::vector<double> v;
    void reserve(size_t n) { v.reserve(n); }
    void add(double x) {
        if (v.size() < v.capacity()) v.push_back(x); // never allocates while measuring
    }
    void report(const char* what) {
        if (v.empty()) {
            std::printf("  %-28s no samples\n", what);
            return;
        }
        std::sort(v.begin(), v.end());
        auto at = [&](double q) {
            return v[std::min(v.size() - 1,
                              static_cast<size_t>(q * static_cast<double>(v.size())))];
        };
        std::printf("  %-28s n=%-6zu median %.3f  p99 %.3f  max %.3f ms\n", what, v.size(), at(0.5),
                    at(0.99), v.back());
    }
};

Samples g_ticks, g_clocks;
t_clock* g_clock;
double g_period;
bool g_main_ticks = true;

void on_tick(double deadline, double woke, void*) {
    g_ticks.add(woke - deadline);
}

void clock_fire(void*) {
    double due = sched::logical_time(); // its own due time (slop rule)
    double ran = platform::monotonic_ms() - sched::timer_start_time();
    g_clocks.add(ran - due);
    clock_fdelay(g_clock, g_period);
}

void run_scheduler(bool fifo, double seconds) {
    size_t n = static_cast<size_t>(seconds * 1000.0 / g_period) + 1000;
    g_ticks = {};
    g_clocks = {};
    g_ticks.reserve(n);
    g_clocks.reserve(n);
    sched::set_timer_period(g_period);
    sched::set_tick_observer(on_tick, nullptr);
    sched::overdrive_begin();
    sched::timer_start({.realtime = fifo, .priority = 20});
    // Place the clock from the scheduler thread's own time base.
    while (sched::system_time() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    critical_enter(reinterpret_cast<t_critical>(-1));
    // On the tick grid (whole periods of system time), as a clock placed
    // from timed code would be.
    sched::set_logical_time(std::floor(sched::system_time() / g_period) * g_period);
    clock_fdelay(g_clock, g_period);
    critical_exit(reinterpret_cast<t_critical>(-1));
    bool rt = sched::timer_realtime();
    // The main thread keeps doing its share, as the main loop would.
    double end = platform::monotonic_ms() + seconds * 1000.0;
    while (platform::monotonic_ms() < end) {
        if (g_main_ticks) sched::main_tick();
        platform::sleep_until_ms(platform::monotonic_ms() + 2.0);
    }
    sched::timer_stop();
    sched::overdrive_end();
    clock_unset(g_clock);
    sched::set_tick_observer(nullptr, nullptr);
    std::printf("scheduler thread, %s%s, %.0f s at %.3g ms:\n", fifo ? "SCHED_FIFO" : "SCHED_OTHER",
                fifo && !rt ? " (refused: ran as SCHED_OTHER)" : "", seconds, g_period);
    g_ticks.report("tick lateness");
    g_clocks.report("clock lateness");
}

void run_bare(bool fifo, double seconds) {
    Samples s;
    s.reserve(static_cast<size_t>(seconds * 1000.0 / g_period) + 1000);
    bool rt = false;
    std::thread t([&] {
        rt = fifo && platform::set_realtime_priority(20);
        double deadline = platform::monotonic_ms();
        double end = deadline + seconds * 1000.0;
        while (deadline < end) {
            deadline += g_period;
            platform::sleep_until_ms(deadline);
            s.add(platform::monotonic_ms() - deadline);
        }
    });
    t.join();
    std::printf("bare clock_nanosleep loop, %s%s, %.0f s at %.3g ms:\n",
                fifo ? "SCHED_FIFO" : "SCHED_OTHER", fifo && !rt ? " (refused)" : "", seconds,
                g_period);
    s.report("wake lateness");
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    g_period = 1.0;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--period" && i + 1 < argc)
            g_period = std::atof(argv[++i]);
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--no-main-ticks")
            g_main_ticks = false;
        else {
            std::fprintf(stderr, "usage: timer_lateness [--seconds N] [--period MS] [--only "
                                 "fifo|normal|bare] [--no-main-ticks]\n");
            return 2;
        }
    }
    if (!(seconds > 0) || !(g_period >= 1.0)) {
        std::fprintf(stderr,
                     "timer_lateness: seconds must be positive and the period at least 1 ms\n");
        return 2;
    }
    sched::init();
    g_clock = clock_new(nullptr, as_method(clock_fire));
    if (only.empty() || only == "bare") {
        run_bare(true, seconds);
        run_bare(false, seconds);
    }
    if (only.empty() || only == "fifo") run_scheduler(true, seconds);
    if (only.empty() || only == "normal") run_scheduler(false, seconds);
    while (drain_interrupt_ring()) {
    }
    freeobject(reinterpret_cast<t_object*>(g_clock));
    return 0;
}
