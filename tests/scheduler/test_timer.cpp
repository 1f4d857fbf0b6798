// The scheduler thread, overdrive and takeover, driven by a fake clock so
// every step is deterministic; and the proof that batch time gives the
// order real time gives.
#include "tests/scheduler/fake_clock.h"
#include "tests/scheduler/workload.h"

#include "platform/platform.h"

#include <thread>

using namespace kiv;
using kiv::test::EventLog;
using kiv::test::FakeClock;
using kiv::test::SchedTest;
using kiv::test::Workload;

namespace {

// File scope, because the clock callbacks are captureless functions and can reach the log only
// this way; each take() empties it for the next check.
EventLog g_log;

struct Timer : SchedTest {
    void TearDown() override {
        // The timer stops before the log is emptied, so no late tick can add an entry that the
        // next test would see. This also covers a test that an ASSERT left early.
        sched::timer_stop();
        g_log.take();
        SchedTest::TearDown();
    }
};

// Real time, main-thread polling: the scheduler thread writes the system
// time every millisecond; the main loop's tick comes every event interval.
std::vector<std::string> run_real_time(FakeClock& fake, double until) {
    sched::timer_start({.realtime = false});
    fake.advance(0);
    const double t0 = fake.now();
    for (double t = 0; t <= until; t += 1) {
        fake.advance_to(t0 + t);
        // t holds whole milliseconds, so the cast is exact. The main tick follows the advance for
        // the same millisecond, and one comes at t = 0.
        if (static_cast<long>(t) % sched::event_interval() == 0) sched::main_tick();
    }
    sched::timer_stop();
    return g_log.take();
}

} // namespace

TEST_F(Timer, BatchTimeGivesTheOrderOfRealTime) {
    std::vector<std::string> real, batch;
    {
        FakeClock fake;
        Workload w(g_log, true);
        // from_queue finds its workload through this pointer, so it must be set before any
        // deferred call runs and again for the second workload.
        Workload::g_current = &w;
        // 400 ms outlasts the workload: the slowest metro ticks for the last time at 29 * 7.25 =
        // 210.25, and a pipe it starts waits at most 399 / 16 = 24.9375 more.
        real = run_real_time(fake, 400);
        EXPECT_EQ(sched::pending(), 0u);
        EXPECT_TRUE(sched::queue_empty());
    }
    sched::reset_for_tests();
    {
        Workload w(g_log, true);
        Workload::g_current = &w;
        EXPECT_EQ(sched::run_batch(), sched::BatchEnd::idle);
        batch = g_log.take();
    }
    // Two empty logs would also compare equal. The metros alone log 3 * 30 = 90 entries, so
    // passing 150 needs the pipes or the queue work as well.
    ASSERT_GT(real.size(), 150u);
    EXPECT_EQ(real, batch);
}

TEST_F(Timer, OverdriveFiresClocksOnTheSchedulerThreadInBatchOrder) {
    std::vector<std::string> batch;
    {
        Workload w(g_log, false);
        EXPECT_EQ(sched::run_batch(), sched::BatchEnd::idle);
        batch = g_log.take();
    }
    sched::reset_for_tests();
    FakeClock fake;
    Workload w(g_log, false);
    // main_tick is not called in this run, so the entries compared below come from clocks that
    // fired without it.
    sched::overdrive_begin();
    sched::timer_start({.realtime = false});
    fake.advance(0);
    const double t0 = fake.now();
    for (double t = 1; t <= 400; t += 1)
        fake.advance_to(t0 + t);
    sched::timer_stop();
    sched::overdrive_end();
    EXPECT_EQ(g_log.take(), batch);
}

namespace {
// The -1 values mean that the callback has not run yet; the fields it fills later read 0 or 1.
struct Probe {
    long thread = 0;
    int isr = -1, inpoll = -1, level = -1;
};
Probe g_probe;
// Only records what it sees on the firing thread; the test compares the values afterwards on its
// own thread.
void probe_fire(void*) {
    g_probe.thread = platform::thread_id();
    g_probe.isr = isr();
    g_probe.inpoll = sched_isinpoll();
    g_probe.level = at_interrupt_level();
    post("from the clock");
    // The unary plus turns the captureless lambda into a plain function pointer, which can then be
    // cast to a method.
    defer(nullptr, as_method(+[](void*, t_symbol* s, long, t_atom*) { g_log.add(s->name); }),
          gensym("deferred"), 0, nullptr);
}
} // namespace

TEST_F(Timer, OverdriveRunsThePollAtInterruptLevel) {
    FakeClock fake;
    g_probe = {};
    t_clock* c = clock_new(nullptr, as_method(probe_fire));
    sched::overdrive_begin();
    sched::timer_start({.realtime = false});
    fake.advance(0);
    clock_delay(c, 3);
    // The clock is due at 3, so at 2 the probe must still hold -1; the next millisecond fires it.
    fake.advance(2);
    EXPECT_EQ(g_probe.isr, -1);
    fake.advance(1);
    EXPECT_NE(g_probe.thread, platform::thread_id());
    EXPECT_EQ(g_probe.isr, 1);
    EXPECT_EQ(g_probe.inpoll, 1);
    EXPECT_EQ(g_probe.level, 1);
    EXPECT_EQ(isr(), 0);
    EXPECT_EQ(sched_isinpoll(), 0);
    // What the clock posted and deferred waits for the main thread.
    EXPECT_FALSE(cap.has("from the clock"));
    EXPECT_TRUE(g_log.take().empty());
    sched::main_tick();
    EXPECT_TRUE(cap.has("from the clock"));
    EXPECT_EQ(g_log.take(), std::vector<std::string>{"deferred"});
    // The timer stops before the clock is freed, so the scheduler thread cannot fire a freed
    // clock.
    sched::timer_stop();
    sched::overdrive_end();
    freeobject(reinterpret_cast<t_object*>(c));
}

TEST_F(Timer, ATickThatFindsTheGlobalRegionBusySkipsItsPoll) {
    FakeClock fake;
    t_clock* c = clock_new(nullptr, as_method(+[](void*) { g_log.clock("c"); }));
    sched::overdrive_begin();
    sched::timer_start({.realtime = false});
    fake.advance(0);
    clock_delay(c, 1);
    // Held across three ticks, the region keeps the clock due at 1 from firing. The tick at 4 then
    // fires it, yet the log says c@1: a late clock still sees the logical time it was set for.
    critical_enter(reinterpret_cast<t_critical>(-1));
    fake.advance(3);
    EXPECT_TRUE(g_log.take().empty());
    critical_exit(reinterpret_cast<t_critical>(-1));
    fake.advance(1);
    EXPECT_EQ(g_log.take(), std::vector<std::string>{"c@1"});
    sched::timer_stop();
    sched::overdrive_end();
    freeobject(reinterpret_cast<t_object*>(c));
}

TEST_F(Timer, AnIntervalTakesEffectAtTheNextTick) {
    FakeClock fake;
    // Static so that the captureless observer can reach it, and therefore cleared by hand at the
    // start of each run.
    static std::vector<double> deadlines;
    deadlines.clear();
    sched::set_tick_observer([](double deadline, double, void*) { deadlines.push_back(deadline); },
                             nullptr);
    sched::timer_start({.realtime = false});
    fake.advance(0);
    const double t0 = fake.now();
    fake.advance_to(t0 + 2);
    EXPECT_FALSE(sched::set_interval(25));
    EXPECT_FALSE(sched::set_interval(0.5));
    EXPECT_TRUE(sched::set_interval(5));
    for (double t = 3; t <= 20; t += 1)
        fake.advance_to(t0 + t);
    sched::timer_stop();
    // The tick at 3 was already waited for; the interval applies after it.
    EXPECT_EQ(deadlines, (std::vector<double>{t0 + 1, t0 + 2, t0 + 3, t0 + 8, t0 + 13, t0 + 18}));
    EXPECT_EQ(sched::system_time(), 18);
    sched::set_tick_observer(nullptr, nullptr);
}

TEST_F(Timer, TakeoverDrivesThePollFromItsOwnThread) {
    FakeClock fake;
    auto* tk = static_cast<t_takeover*>(sym::hook_takeover->thing);
    ASSERT_NE(tk, nullptr);
    EXPECT_DOUBLE_EQ(tk->rate, 44.1);
    EXPECT_EQ(*tk->overdrive_active, 0);
    t_clock* c =
        clock_new(nullptr, as_method(+[](void*) {
                      g_log.add("c@" + std::to_string(gettime()) + " isr" + std::to_string(isr()) +
                                " level" + std::to_string(at_interrupt_level()));
                  }));
    sched::timer_start({.realtime = false});
    sched::overdrive_begin();
    fake.advance(0);
    // overdrive_active is a pointer to live state: the same tk read 0 before overdrive_begin and
    // reads 1 now.
    EXPECT_EQ(*tk->overdrive_active, 1);
    tk->toggle(1); // overdrive active: the timer stops
    EXPECT_FALSE(sched::timer_running());
    EXPECT_TRUE(sched::taken_over());
    clock_delay(c, 10);
    std::thread audio([&] {
        // The poll at 5 finds nothing due. The poll at 12 fires the clock set for 10, and the
        // callback sees 10, not 12.
        tk->time = 5;
        tk->poll();
        tk->time = 12;
        tk->poll();
    });
    audio.join();
    EXPECT_EQ(g_log.take(), std::vector<std::string>{"c@10 isr1 level1"});
    EXPECT_EQ(*tk->interrupt_level, 0);
    tk->toggle(0); // the timer restarts at the takeover's time
    EXPECT_TRUE(sched::timer_running());
    EXPECT_FALSE(sched::taken_over());
    // Logical time is the last time the takeover polled at, not the 10 of the clock that fired.
    EXPECT_EQ(sched::logical_time(), 12);
    // Without overdrive a takeover poll does nothing.
    sched::overdrive_end();
    clock_delay(c, 0);
    std::thread([&] { tk->poll(); }).join();
    EXPECT_TRUE(g_log.take().empty());
    // The ignored poll left this clock pending, so it is unset before it is freed.
    clock_unset(c);
    freeobject(reinterpret_cast<t_object*>(c));
}

TEST_F(Timer, RealTimePriorityIsAskedForAndOptional) {
    // As root SCHED_FIFO is granted; elsewhere the thread runs without it.
    sched::timer_start({.realtime = true, .priority = 5});
    // This test runs on the real clock: it waits up to about two seconds and leaves the loop at
    // the first tick.
    for (int i = 0; i < 2000 && sched::system_time() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read while the thread runs, since the flag is false again after timer_stop.
    bool rt = sched::timer_realtime();
    sched::timer_stop();
    EXPECT_FALSE(sched::timer_realtime());
    EXPECT_GT(sched::system_time(), 0);
    if (!rt) GTEST_SKIP() << "SCHED_FIFO refused here";
}

namespace {
t_clock* g_second;
void reentering(void*) {
    g_log.add("first");
    clock_delay(g_second, 0);
    sched::takeover()->poll(); // a poll is running: asks it to go round again
}
} // namespace

TEST_F(Timer, APollArrivingDuringATakeoverPollMakesItGoRoundAgain) {
    t_takeover* tk = sched::takeover();
    t_clock* first = clock_new(nullptr, as_method(reentering));
    g_second = clock_new(nullptr, as_method(+[](void*) { g_log.add("second"); }));
    // With one clock per pass, "second" stays queued after the first pass. It can appear in the
    // log only because the nested poll asked the single outer poll for another pass.
    sched::set_poll_throttle(1); // one clock per poll
    sched::overdrive_begin();
    tk->toggle(1);
    clock_delay(first, 0);
    std::thread([&] { tk->poll(); }).join();
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"first", "second"}));
    tk->toggle(0);
    sched::overdrive_end();
    freeobject(reinterpret_cast<t_object*>(first));
    freeobject(reinterpret_cast<t_object*>(g_second));
}
