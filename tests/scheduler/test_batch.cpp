// Batch time: jumps to the next due clock, services the queue between
// clocks, and stops when nothing is left, on quit, when halted, or at a
// time limit.
#include "tests/scheduler/sched_fixture.h"

#include <cmath>

using namespace kiv;
using kiv::test::EventLog;
using kiv::test::SchedTest;

namespace {

// Runs the scheduler in batch time and checks three things: how the run ended, what fired, and
// where time stopped. Clocks and scheduled calls write "name@time" entries to one shared log
// through metro_tick and logged, and the tests compare that log after run_batch returns. Several
// runs may follow one another in a test, so clocks left pending by one run carry on in the next.
EventLog g_log;

struct Batch : SchedTest {
    // The log outlives the fixture object, so entries left here would turn up in the next test's
    // first take().
    void TearDown() override {
        g_log.take();
        SchedTest::TearDown();
    }
};

struct Metro {
    t_clock* clock;
    double period;
    int left;
    bool quit_at_end;
};
// The count includes the current tick: with left at 4 and a period of 250, a first tick at 1000
// sets the clock three more times, up to 1750.
void metro_tick(Metro* m) {
    g_log.clock("tick");
    if (--m->left > 0)
        clock_fdelay(m->clock, m->period);
    else if (m->quit_at_end)
        sched::request_quit();
}
void logged(void*, t_symbol* s, long, t_atom*) {
    g_log.clock(s->name);
}

} // namespace

TEST_F(Batch, JumpsFromClockToClockAndStopsWhenIdle) {
    Metro m{nullptr, 250, 4, false};
    m.clock = clock_new(&m, as_method(metro_tick));
    clock_delay(m.clock, 1000);
    schedule_delay(nullptr, as_method(logged), 100000, gensym("far"), 0, nullptr);
    EXPECT_EQ(sched::run_batch(), sched::BatchEnd::idle);
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"tick@1000", "tick@1250", "tick@1500",
                                                      "tick@1750", "far@100000"}));
    EXPECT_EQ(sched::system_time(), 100000);
    freeobject(reinterpret_cast<t_object*>(m.clock));
}

TEST_F(Batch, ServicesTheQueueBetweenClocks) {
    schedule_defer(nullptr, as_method(logged), 10, gensym("deferred"), 0, nullptr);
    schedule_delay(nullptr, as_method(logged), 11, gensym("eleven"), 0, nullptr);
    schedule_delay(nullptr, as_method(logged), 30, gensym("thirty"), 0, nullptr);
    // From the main thread schedule_defer runs at once in the poll; make it
    // queued work by deferring from a clock with defer_low.
    static auto queue_it = +[](void*) {
        // The deferred call is logged at 22, not 20 or 30: the batch services the queue shortly
        // after the clock instead of jumping straight to the next one.
        g_log.clock("clock");
        defer_low(nullptr, as_method(logged), gensym("queued"), 0, nullptr);
    };
    t_clock* c = clock_new(nullptr, as_method(queue_it));
    clock_delay(c, 20);
    EXPECT_EQ(sched::run_batch(), sched::BatchEnd::idle);
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"deferred@10", "eleven@11", "clock@20",
                                                      "queued@22", "thirty@30"}));
    freeobject(reinterpret_cast<t_object*>(c));
}

TEST_F(Batch, QuitHaltAndTimeLimit) {
    Metro m{nullptr, 10, 1000000, false};
    m.clock = clock_new(&m, as_method(metro_tick));
    clock_delay(m.clock, 0);
    EXPECT_EQ(sched::run_batch(45), sched::BatchEnd::limit);
    EXPECT_EQ(g_log.take().size(), 5u); // 0, 10, 20, 30, 40
    // Time rests at the limit, not at the last tick (40); the tick due at 50 stays pending for the
    // next run.
    EXPECT_EQ(sched::logical_time(), 45);
    // The limit is inclusive: the clock due exactly at 60 still fires.
    EXPECT_EQ(sched::run_batch(60), sched::BatchEnd::limit);
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"tick@50", "tick@60"}));

    // The clock is still set for 70, so the three ticks come at 70, 80 and 90, and the last one
    // requests the quit.
    m.left = 3;
    m.quit_at_end = true;
    EXPECT_EQ(sched::run_batch(), sched::BatchEnd::quit);
    EXPECT_EQ(g_log.take().size(), 3u);
    EXPECT_FALSE(sched::quit_requested()); // used up

    clock_delay(m.clock, 5);
    // Halting drops the clock just set, so the one entry logged below comes from the queued call.
    sched::halt();
    defer_low(nullptr, as_method(logged), gensym("still runs"), 0, nullptr);
    EXPECT_EQ(sched::run_batch(), sched::BatchEnd::halted);
    EXPECT_EQ(g_log.take().size(), 1u);
    sched::resume();

    clock_fdelay(m.clock, INFINITY); // never due: nothing to wait for
    EXPECT_EQ(sched::run_batch(), sched::BatchEnd::idle);
    freeobject(reinterpret_cast<t_object*>(m.clock));
}

TEST_F(Batch, ThrottledClocksFireInTheNextTick) {
    static int fired = 0;
    fired = 0;
    static auto count = +[](void*) { ++fired; };
    std::vector<t_clock*> cs;
    for (int i = 0; i < 40; ++i) {
        cs.push_back(clock_new(nullptr, as_method(count)));
        clock_delay(cs.back(), 4);
    }
    EXPECT_EQ(sched::run_batch(4), sched::BatchEnd::limit);
    // One poll fires at most 30 clocks, so 10 of the 40 stay due when the limit ends the run.
    EXPECT_EQ(fired, 30);
    EXPECT_EQ(sched::run_batch(), sched::BatchEnd::idle);
    EXPECT_EQ(fired, 40);
    EXPECT_EQ(sched::system_time(), 4); // the rest fired in the tick that resumed at the limit
    for (t_clock* c : cs)
        freeobject(reinterpret_cast<t_object*>(c));
}
