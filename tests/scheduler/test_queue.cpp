// Queue elements, deferred and scheduled calls, dialog_poll, and the
// posting ring drained through the queue.
#include "tests/scheduler/sched_fixture.h"

#include "toolbox/fault.h"

#include <thread>

using namespace kiv;
using kiv::test::EventLog;
using kiv::test::SchedTest;

namespace {

// Each test has callbacks append short texts to one shared log, or posts lines to the captured
// console, and compares the result with the order expected. Work is queued either on the test's
// own thread, which acts as the main thread, or on a short-lived helper thread at interrupt level.
// What the helper queues has to wait until the test runs the queue service or the main tick. The
// log's take() hands over the entries and empties it, so each comparison covers only what ran
// since the last one.
EventLog g_log;

void elem_fire(const char* name) {
    g_log.add(name);
}

// Runs fn on another thread at interrupt level, as the scheduler thread's
// poll does, and waits for it.
template <class F> void at_interrupt_level_elsewhere(F fn) {
    std::thread t([&] {
        set_interrupt_level(true);
        fn();
        set_interrupt_level(false);
    });
    // Joining before returning keeps the locals that fn captured by reference alive, and lets the
    // caller read the log or console without a lock.
    t.join();
}

// An object to defer calls to.
t_method_entry* g_target_class;
// The class is defined on the first call and kept in a global, so later tests reuse it. The caller
// frees the object.
t_object* make_target() {
    if (!g_target_class) {
        g_target_class = class_define({
            .name = "zq_defer_target",
        });
    }
    return static_cast<t_object*>(newobject(g_target_class));
}

// Logs the symbol and then the arguments: "now" with 7, 2.5 and hi gives "now 7 2.500000 hi". A
// null symbol is logged as "-".
void deferred(t_object* x, t_symbol* s, long argc, t_atom* argv) {
    std::string t = s ? s->name : "-";
    for (long i = 0; i < argc; ++i)
        t += atom_text(argv[i]); // each begins with a blank
    g_log.add(t);
}

struct Queue : SchedTest {
    void TearDown() override {
        // The log outlives the fixture, so entries left by a failed test would otherwise turn up
        // in the next one's comparison.
        g_log.take();
        SchedTest::TearDown();
    }
    // One service runs a limited number of elements, so this repeats until a service returns 0. An
    // element that set itself on every run would keep it going forever.
    void service_all() {
        while (sched::queue_service()) {
        }
    }
};

} // namespace

TEST_F(Queue, ASetElementRunsOnceAndFrontMovesItToTheHead) {
    t_qelem* a = qelem_new((void*)"a", as_method(elem_fire));
    t_qelem* b = qelem_new((void*)"b", as_method(elem_fire));
    t_qelem* c = qelem_new((void*)"c", as_method(elem_fire));
    qelem_set(a);
    qelem_set(b);
    qelem_set(a);
    qelem_set(a); // stays where it is
    qelem_set(c);
    // The queue was a, b, c; moving c to the head gives c, a, b, and a single service runs all
    // three.
    qelem_front(c);
    EXPECT_EQ(sched::queue_service(), 1);
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"c", "a", "b"}));
    qelem_set(a);
    qelem_set(b);
    qelem_unset(a);
    qelem_free(b); // set: unset, then freed
    EXPECT_EQ(sched::queue_service(), 0);
    EXPECT_TRUE(g_log.take().empty());
    qelem_free(a);
    qelem_free(c);
}

TEST_F(Queue, TheThrottleLimitsOneService) {
    std::vector<t_qelem*> es;
    for (int i = 0; i < 25; ++i) {
        es.push_back(qelem_new((void*)"x", as_method(elem_fire)));
        qelem_set(es.back());
    }
    // A service runs at most 10 elements, so 25 need three: 10, 10 and 5. The return value tells
    // whether anything ran, so the short third one still gives 1.
    EXPECT_EQ(sched::queue_service(), 1);
    EXPECT_EQ(g_log.take().size(), 10u);
    EXPECT_EQ(sched::queue_service(), 1);
    EXPECT_EQ(sched::queue_service(), 1);
    EXPECT_EQ(g_log.take().size(), 15u);
    EXPECT_EQ(sched::queue_service(), 0); // empty
    for (t_qelem* e : es)
        qelem_free(e);
}

namespace {
t_qelem* g_self;
int g_self_runs;
void self_setting(void*) {
    g_log.add("self");
    // The set must count as a new one although the element is just running. With "other" already
    // waiting, the order is self, other, self, and the third run stops the chain.
    if (++g_self_runs < 3) qelem_set(g_self); // behind what is queued
}
void self_freeing(void*) {
    g_log.add("freer");
    // The element is gone before its own function returns, so the service must not touch it
    // afterwards, and the test must not free it again.
    qelem_free(g_self);
}
} // namespace

TEST_F(Queue, AnElementMaySetOrFreeItselfWhileRunning) {
    g_self_runs = 0;
    g_self = qelem_new(nullptr, as_method(self_setting));
    t_qelem* other = qelem_new((void*)"other", as_method(elem_fire));
    qelem_set(g_self);
    qelem_set(other);
    service_all();
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"self", "other", "self", "self"}));
    qelem_free(g_self);
    g_self = qelem_new(nullptr, as_method(self_freeing));
    qelem_set(g_self);
    qelem_set(other);
    service_all();
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"freer", "other"}));
    qelem_free(other);
}

TEST_F(Queue, DeferRunsAtOnceOnTheMainThreadAndLaterFromInterruptLevel) {
    t_object* x = make_target();
    t_atom args[3] = {atom_long(7), atom_float(2.5), atom_sym(gensym("hi"))};
    // A null result here means the call has already run; from interrupt level the same function
    // returns the queued element instead.
    EXPECT_EQ(defer(x, as_method(deferred), gensym("now"), 3, args), nullptr);
    EXPECT_EQ(g_log.take(), std::vector<std::string>{"now 7 2.500000 hi"});
    EXPECT_EQ(defer_medium(x, as_method(deferred), gensym("medium"), 0, nullptr), nullptr);
    EXPECT_EQ(g_log.take(), std::vector<std::string>{"medium"});

    at_interrupt_level_elsewhere([&] {
        t_atom a[1] = {atom_long(1)};
        EXPECT_NE(defer(x, as_method(deferred), gensym("first"), 1, a), nullptr);
        a[0] = atom_long(2); // the queued call has its own copy
        EXPECT_NE(defer(x, as_method(deferred), gensym("second"), 1, a), nullptr);
        // Both of these go to the tail, in call order, behind the two calls that defer put at the
        // head.
        defer_low(x, as_method(deferred), gensym("low1"), 0, nullptr);
        defer_medium(x, as_method(deferred), gensym("low2"), 0, nullptr);
    });
    EXPECT_TRUE(g_log.take().empty());
    service_all();
    // defer queues at the head: two from the same poll replay in reverse.
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"second 2", "first 1", "low1", "low2"}));
    // Unlike defer, these two queue even on the main thread: one at the tail, the other at the
    // head, so b runs before a.
    defer_low(x, as_method(deferred), gensym("a"), 0, nullptr);
    defer_front(x, as_method(deferred), gensym("b"), 0, nullptr);
    service_all();
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"b", "a"}));
    freeobject(x);
}

TEST_F(Queue, ADeferredCallToAFreedObjectIsDropped) {
    t_object* x = make_target();
    t_atom a[2] = {atom_long(1), atom_long(2)};
    defer_low(x, as_method(deferred), gensym("never"), 2, a);
    defer_low(nullptr, as_method(deferred), gensym("no owner"), 0, nullptr);
    defer_low(x, nullptr, gensym("no function"), 0, nullptr);
    // Freeing x while its call is still queued is the point: that call must vanish, while the one
    // with no owner still runs.
    freeobject(x);
    service_all();
    EXPECT_EQ(g_log.take(), std::vector<std::string>{"no owner"});
}

TEST_F(Queue, DeferWithoutMemoryQueuesNothing) {
    t_object* x = make_target();
    // Armed only after the target exists, and disarmed before the checks, so that the failure hits
    // just the deferred call.
    fault::fail_after(0);
    EXPECT_EQ(defer_low(x, as_method(deferred), gensym("x"), 0, nullptr), nullptr);
    fault::disarm();
    EXPECT_TRUE(sched::queue_empty());
    freeobject(x);
}

TEST_F(Queue, ScheduledCalls) {
    t_object* x = make_target();
    t_atom a[1] = {atom_long(5)};
    sched::set_logical_time(200);
    schedule(x, as_method(deferred), 100, gensym("past"), 1, a); // 100 ms ago
    schedule(x, as_method(deferred), 250, gensym("abs"), 0, nullptr);
    // A negative delay makes the call due at once, so it fires in the first poll together with the
    // one already past.
    schedule_delay(x, as_method(deferred), -4, gensym("neg"), 0, nullptr);
    schedule_delay(x, as_method(deferred), 10, gensym("delay"), 0, nullptr);
    a[0] = atom_long(6);
    schedule_defer(x, as_method(deferred), 20, gensym("deferred"), 1, a);
    EXPECT_EQ(sched::pending(), 5u);
    sched::set_logical_time(200);
    sched::poll();
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"past 5", "neg"}));
    // Due by now are 210, 220 and 250. They fire by time, not in the order they were scheduled, so
    // "abs" comes last.
    sched::set_logical_time(260);
    sched::poll(); // main thread: schedule_defer's defer runs at once
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"delay", "deferred 6", "abs"}));
    // From the scheduler thread it is queued for the main thread.
    schedule_defer(x, as_method(deferred), 0, gensym("later"), 0, nullptr);
    at_interrupt_level_elsewhere([] {
        sched::set_logical_time(260);
        sched::poll();
    });
    EXPECT_TRUE(g_log.take().empty());
    service_all();
    EXPECT_EQ(g_log.take(), std::vector<std::string>{"later"});
    EXPECT_EQ(sched::pending(), 0u);
    freeobject(x);
}

namespace {
int g_idles, g_events;
void pump_idle() {
    ++g_idles;
}
void pump_event(short mask, long) {
    // Summing the masks checks value and count together: one call with mask 4 gives 4, a second
    // would give 8.
    g_events += mask;
}
const sched::EventPump kPump{pump_idle, pump_event};
} // namespace

TEST_F(Queue, DialogPollKeepsEverythingGoing) {
    t_object* x = make_target();
    sched::set_event_pump(&kPump);
    g_idles = g_events = 0;
    schedule_delay(x, as_method(deferred), 5, gensym("clock"), 0, nullptr);
    defer_low(x, as_method(deferred), gensym("queued"), 0, nullptr);
    long s = serialno();
    // Moves the time past the clock's 5 ms, so that dialog_poll finds it due.
    sched::set_system_time(10);
    dialog_poll(1, 1, 4);
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"clock", "queued"}));
    EXPECT_EQ(serialno(), s + 1);
    EXPECT_EQ(g_idles, 1);
    EXPECT_EQ(g_events, 4);
    schedule_delay(x, as_method(deferred), 0, gensym("waits"), 0, nullptr);
    // The clock with delay 0 is already due, but stays pending until the explicit poll below.
    dialog_poll(0, 0, 0); // no scheduler, no events
    EXPECT_TRUE(g_log.take().empty());
    EXPECT_EQ(g_idles, 1);
    sched::poll();
    EXPECT_EQ(g_log.take(), std::vector<std::string>{"waits"});
    freeobject(x);
}

TEST_F(Queue, PostsFromTheSchedulerThreadReachTheConsoleInOrder) {
    post("before");
    at_interrupt_level_elsewhere([] {
        post("tick %d", 1);
        // Errors travel through the same ring as posts, which keeps this line between the two
        // ticks.
        error("late");
        post("tick %d", 2);
    });
    post("main"); // the main thread's own text is not held back
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"before", "main"}));
    sched::main_tick(); // the drain element runs in the queue service
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{"before", "main", "tick 1", "\xA5 error: late", "tick 2"}));
}

TEST_F(Queue, AFullRingSpillsInOrderAndReportsOnlyWhatNoSpaceWasLeftFor) {
    // 1500 posts of 40 characters: far beyond the 511-byte ring.
    at_interrupt_level_elsewhere([] {
        // About 60 KB in all, which fits the 64 KB spill even though nothing is drained until the
        // thread has ended; so no line may be missing.
        for (int i = 0; i < 1500; ++i)
            post("line %04d .............................", i);
    });
    // The bound turns a queue that never empties into a failed check instead of a hang.
    for (int i = 0; i < 1000 && !sched::queue_empty(); ++i)
        sched::main_tick();
    ASSERT_EQ(cap.lines().size(), 1500u);
    for (int i = 0; i < 1500; ++i) {
        char want[64];
        std::snprintf(want, sizeof want, "line %04d .............................", i);
        ASSERT_EQ(cap.lines()[i], want);
    }
    cap.clear();
    // Beyond the 64 KB spill the rest is dropped and the loss reported.
    std::string big(1000, 'z');
    at_interrupt_level_elsewhere([&] {
        for (int i = 0; i < 70; ++i)
            post("%s", big.c_str());
    });
    for (int i = 0; i < 5000 && !sched::queue_empty(); ++i)
        sched::main_tick();
    long kept = 0;
    for (const auto& l : cap.lines())
        if (!l.empty() && l[0] == 'z') kept += static_cast<long>(l.size());
    // Each post is a newline and 1000 characters; the ring holds 509 and
    // the spill 65536, so 65 posts and the start of the 66th are kept.
    const long room = 509 + 65536;
    ASSERT_FALSE(cap.lines().empty());
    char want[128];
    // 70 posts make 70070 characters and 66045 fit, so the warning must report 4025. It comes
    // after the text that was kept.
    std::snprintf(want, sizeof want,
                  "\xA5 warning: %ld characters posted from other threads were lost",
                  70 * 1001 - room);
    EXPECT_EQ(cap.lines().back(), want);
    // 66 of the stored characters are newlines, which the count of z leaves out: 65 full lines and
    // 979 characters of the next make 65979.
    EXPECT_EQ(kept, room - 66);
}

namespace {
void alert_from_timer(void*) {
    ouchstring("Something %s", "late");
}
} // namespace

TEST_F(Queue, AlertsFromInterruptLevelAreShownOnTheMainThread) {
    at_interrupt_level_elsewhere([] { alert_from_timer(nullptr); });
    // Checked before the tick, this shows that the alert was only queued and not shown from the
    // helper thread.
    EXPECT_FALSE(cap.has("\xA5 alert: Something late"));
    sched::main_tick();
    EXPECT_TRUE(cap.has("\xA5 alert: Something late"));
}
