// The scheduler thread: the periodic timer that drives timed work.
//
// One std::thread sleeps to absolute deadlines on the time source (by
// default clock_nanosleep on CLOCK_MONOTONIC), one timer period apart, so a
// late wake-up does not shift the ticks after it. When it falls more than
// a period behind (the machine was busy), the missed ticks are skipped, not
// delivered in a burst; the deadlines keep their phase, which is that of
// the first start (system time 0). Each tick writes
// the system time and, while overdrive is active, runs the poll at
// interrupt level holding the global critical region; a tick that finds
// the region busy skips its poll rather than wait. A new timer period takes
// effect at the next tick.
//
// The thread asks for SCHED_FIFO and carries on quietly without it. Ticks
// carry the generation they were started with; stopping the timer bumps
// the generation, so a tick of a stopped timer does nothing.
#include "scheduler/scheduler_int.h"

#include "platform/platform.h"

#include <cmath>
#include <thread>

namespace kiv::sched {

namespace {

double platform_now(void*) {
    return platform::monotonic_ms();
}
platform::Waker g_waker;
void platform_sleep(void*, double deadline) {
    g_waker.wait_until(deadline);
}
void platform_wake(void*) {
    g_waker.wake();
}

const TimeSource kPlatformSource{platform_now, platform_sleep, platform_wake, nullptr};

struct Timer {
    std::mutex control; // start and stop
    std::atomic<bool> input{false}; // input waits: poll before the next tick
    std::thread thread;
    std::atomic<unsigned> generation{1};
    std::atomic<bool> running{false};
    std::atomic<bool> realtime{false};
    std::atomic<double> start_time{-1.0}; // source ms at the first start, once per process
    std::atomic<const TimeSource*> source{&kPlatformSource};
    std::atomic<void (*)(double, double, void*)> observer{nullptr};
    std::atomic<void*> observer_ctx{nullptr};
};
Timer& timer() {
    static Timer* t = new Timer;
    return *t;
}

// The timer-thread poll.
void timer_thread_poll() {
    State& st = state();
    if (!global_tryenter(true)) return;
    set_interrupt_level(true);
    st.interrupt_byte.store(1);
    store_logical(system_time());
    evnum_incr();
    poll();
    st.interrupt_byte.store(0);
    set_interrupt_level(false);
    global_exit(true);
}

void tick(unsigned generation) {
    Timer& tm = timer();
    if (generation != tm.generation.load()) return;
    const TimeSource* src = tm.source.load();
    set_system_time(src->now(src->ctx) - tm.start_time.load());
    if (g_overdrive_active.load(std::memory_order_relaxed) && !at_interrupt_level())
        timer_thread_poll();
}

void thread_main(unsigned generation, TimerOptions options) {
    Timer& tm = timer();
    platform::set_thread_name("kiv scheduler");
    tm.realtime.store(options.realtime && platform::set_realtime_priority(options.priority));
    const TimeSource* src = tm.source.load();
    // Deadlines keep the phase of the first start, so that a clock due at a
    // whole number of periods of system time is polled at its own tick.
    const double origin = tm.start_time.load();
    double deadline = src->now(src->ctx);
    if (origin >= 0 && deadline > origin) {
        double period = timer_period();
        deadline = origin + std::floor((deadline - origin) / period) * period;
    }
    for (;;) {
        double period = timer_period();
        deadline += period;
        double now = src->now(src->ctx);
        if (now > deadline + period) deadline += std::floor((now - deadline) / period) * period;
        bool stopped = false;
        for (;;) {
            src->sleep_until(src->ctx, deadline);
            if (generation != tm.generation.load()) {
                stopped = true;
                break;
            }
            // Woken by input (wake_for_input) before the tick: poll now.
            if (!tm.input.exchange(false) || src->now(src->ctx) >= deadline) break;
            tick(generation);
        }
        if (stopped) break;
        if (auto obs = tm.observer.load())
            obs(deadline, src->now(src->ctx), tm.observer_ctx.load());
        tick(generation);
    }
}

} // namespace

void wake_for_input() {
    Timer& tm = timer();
    if (!tm.running.load(std::memory_order_relaxed) || !g_overdrive_active.load(std::memory_order_relaxed)) return;
    tm.input.store(true, std::memory_order_release);
    const TimeSource* src = tm.source.load();
    src->wake(src->ctx);
}

void set_time_source(const TimeSource* source) {
    timer().source.store(source ? source : &kPlatformSource);
}

namespace {
double source_now() {
    const TimeSource* src = timer().source.load();
    return src->now(src->ctx);
}
} // namespace

void timer_start(const TimerOptions& options) {
    Timer& tm = timer();
    std::lock_guard<std::mutex> g(tm.control);
    if (tm.running.load()) return;
    set_system_time(0.0);
    if (!(timer_period() > 0)) set_timer_period(1.0);
    double unset = -1.0;
    tm.start_time.compare_exchange_strong(unset, source_now());
    if (tm.thread.joinable()) tm.thread.join(); // a thread that stopped itself
    tm.running.store(true);
    tm.thread = std::thread(thread_main, tm.generation.load(), options);
}

void timer_stop() {
    Timer& tm = timer();
    std::lock_guard<std::mutex> g(tm.control);
    if (!tm.running.load()) return;
    tm.generation.fetch_add(1);
    tm.running.store(false);
    tm.realtime.store(false);
    const TimeSource* src = tm.source.load();
    src->wake(src->ctx);
    if (tm.thread.get_id() == std::this_thread::get_id()) {
        // Stopped from its own tick (a clock function): it ends after it.
        tm.thread.detach();
    } else if (tm.thread.joinable()) {
        tm.thread.join();
    }
}

bool timer_running() {
    return timer().running.load();
}
bool timer_realtime() {
    return timer().realtime.load();
}
double timer_start_time() {
    return timer().start_time.load();
}

void set_tick_observer(void (*fn)(double, double, void*), void* ctx) {
    timer().observer_ctx.store(ctx);
    timer().observer.store(fn);
}

void timer_reset_for_tests() {
    timer_stop();
    timer().start_time.store(-1.0);
    timer().source.store(&kPlatformSource);
    set_tick_observer(nullptr, nullptr);
}

} // namespace kiv::sched
