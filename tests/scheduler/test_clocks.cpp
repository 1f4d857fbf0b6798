// Clocks and the poll: ordering, moving and unsetting, the slop rule, the
// throttle, halt and Resume, alternate schedulers, MIDI input between
// clocks, and the thread queries.
#include "tests/scheduler/sched_fixture.h"

#include "platform/platform.h"

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

using namespace kiv;
using kiv::test::EventLog;
using kiv::test::SchedTest;

namespace {

// Checks clocks by stepping logical time by hand: a test places clocks, calls poll_at, and
// compares the "name@time" entries the callbacks wrote to the shared log. Relative delays count
// from the logical time at placement, so several tests set that time first to make due times
// predictable. Taking the log also empties it, which lets one test check several polls in turn.
EventLog g_log;

// A named clock that logs "name@logical time" when it fires.
struct Named {
    const char* name;
    t_clock* clock;
};
void named_fire(Named* n) {
    g_log.clock(n->name);
}

// Owns the clocks built by make() until the test ends. The Named records are allocated one by one,
// so the pointer given to a clock stays valid while the vector grows.
struct Clocks : SchedTest {
    std::vector<Named*> made;
    t_clock* make(const char* name) {
        auto* n = new Named{name, nullptr};
        n->clock = clock_new(n, as_method(named_fire));
        made.push_back(n);
        return n->clock;
    }
    // The clock goes before its Named, because the clock holds that pointer as its callback
    // argument.
    void TearDown() override {
        for (Named* n : made) {
            freeobject(reinterpret_cast<t_object*>(n->clock));
            delete n;
        }
        g_log.take();
        SchedTest::TearDown();
    }
};

} // namespace

TEST_F(Clocks, EqualTimesFireInPlacementOrderAndAPlacedClockMoves) {
    t_clock* a = make("a");
    t_clock* b = make("b");
    t_clock* c = make("c");
    clock_delay(a, 10);
    clock_delay(b, 10);
    clock_delay(c, 5);
    clock_delay(a, 10); // moves a behind b
    poll_at(10);
    // The log has a single entry for a: setting a clock that is already placed moves it and adds
    // no second firing. Being placed last among equal times puts it behind b.
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"c@5", "b@10", "a@10"}));
    EXPECT_EQ(sched::pending(), 0u);
    EXPECT_EQ(sched::logical_time(), 10); // back to the poll's time
}

namespace {
// A callback gets only its own Named, so the clock to be unset is passed through this global.
t_clock* g_victim;
void unset_victim(Named* n) {
    g_log.clock(n->name);
    clock_unset(g_victim);
}
struct Repeater {
    t_clock* clock;
    int left;
};
// Sets its own clock again from inside the callback; the delay counts from the time this firing
// sees, giving 0, 3 and 6 when left starts at 3.
void repeat_fire(Repeater* r) {
    g_log.clock("rep");
    if (--r->left > 0) clock_delay(r->clock, 3);
}
} // namespace

TEST_F(Clocks, UnsetFromInsideACallbackAndReSetFromItsOwn) {
    auto* n = new Named{"killer", nullptr};
    n->clock = clock_new(n, as_method(unset_victim));
    made.push_back(n);
    g_victim = make("victim");
    // Placed before the victim at the same time, so it fires first and removes the victim within
    // the same poll.
    clock_delay(n->clock, 4);
    clock_delay(g_victim, 4);
    Repeater r{nullptr, 3};
    r.clock = clock_new(&r, as_method(repeat_fire));
    clock_delay(r.clock, 0);
    // Steps of 1 ms let every clock fire at its exact due time, and running on to 20 shows that no
    // fourth repeat follows.
    for (double t = 0; t <= 20; t += 1)
        poll_at(t);
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"rep@0", "rep@3", "killer@4", "rep@6"}));
    clock_unset(g_victim); // not set: nothing happens
    // The Repeater lives on the stack and is not in made, so its clock has to be freed here.
    freeobject(reinterpret_cast<t_object*>(r.clock));
}

TEST_F(Clocks, TheSlopRuleDecidesTheTimeACallbackSees) {
    struct Case {
        double due, poll, seen;
    } cases[] = {
        {100, 110, 100},   // 10 ms late: its own time
        {100, 124.9, 100}, // just inside the slop
        {100, 125, 125},   // at the slop: the poll's time
        {100, 130, 130},   // 30 ms late
    };
    for (const Case& k : cases) {
        t_clock* c = make("c");
        // Back to 0 for each case, so that the delay equals the absolute due time.
        sched::set_logical_time(0);
        clock_fdelay(c, k.due);
        poll_at(k.poll);
        char want[64];
        std::snprintf(want, sizeof want, "c@%g", k.seen);
        EXPECT_EQ(g_log.take(), std::vector<std::string>{want})
            << "due " << k.due << " polled " << k.poll;
    }
    // With a slop of 5, a clock 6 ms late sees the poll's time, 106; under the 25 ms limit the
    // cases above show, it would have seen 100. A slop of 0.5 is refused.
    sched::set_slop(5);
    EXPECT_FALSE(sched::set_slop(0.5));
    t_clock* c = make("c");
    sched::set_logical_time(0);
    clock_fdelay(c, 100);
    poll_at(106);
    EXPECT_EQ(g_log.take(), std::vector<std::string>{"c@106"});
}

TEST_F(Clocks, ThePollThrottleSpreadsDueClocksOverPolls) {
    for (int i = 0; i < 40; ++i)
        clock_delay(make("x"), 1);
    poll_at(5);
    EXPECT_EQ(g_log.take().size(), 30u);
    EXPECT_EQ(sched::pending(), 10u);
    // Polling again at the same time fires the remaining 10: the throttle postpones due clocks and
    // drops none.
    poll_at(5);
    EXPECT_EQ(g_log.take().size(), 10u);
    EXPECT_FALSE(sched::set_poll_throttle(0));
    ASSERT_TRUE(sched::set_poll_throttle(3));
    for (int i = 0; i < 5; ++i)
        clock_delay(make("y"), 0);
    poll_at(5);
    EXPECT_EQ(g_log.take().size(), 3u);
}

TEST_F(Clocks, NegativeAndOddDelays) {
    sched::set_logical_time(50);
    t_clock* d = make("delay");
    t_clock* f = make("fdelay");
    t_clock* n = make("nan");
    // The two calls treat negative delays differently: clock_delay raises -5 to 0, while
    // clock_fdelay keeps it and gives 50 - 5 = 45, so f fires first although it was placed second.
    clock_delay(d, -5);   // counts as 0: at 50
    clock_fdelay(f, -5);  // 45: already due
    clock_fdelay(n, NAN); // counts as 0
    poll_at(50);
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"fdelay@45", "delay@50", "nan@50"}));
    t_clock* s = make("set");
    clock_set(s, 60); // absolute
    poll_at(59);
    EXPECT_TRUE(g_log.take().empty());
    poll_at(61);
    EXPECT_EQ(g_log.take(), std::vector<std::string>{"set@60"});
}

TEST_F(Clocks, GettimeTruncatesAndTheExternalTimeIsZero) {
    // Conversion cuts toward zero, so -3.7 gives -3, not -4. A time beyond 32 bits keeps its low
    // 32 bits as a signed value: 1e12 becomes -727379968.
    struct Case {
        double t;
        long want;
    } cases[] = {{12.9, 12},
                 {0.5, 0},
                 {-0.5, 0},
                 {-3.7, -3},
                 {1e12, static_cast<long>(static_cast<int32_t>(1000000000000LL))}};
    for (const Case& k : cases) {
        sched::set_logical_time(k.t);
        EXPECT_EQ(gettime(), k.want) << k.t;
        EXPECT_EQ(getschedtime(), k.want);
    }
    double t = 0;
    sched::set_logical_time(7.25);
    clock_getftime(&t);
    EXPECT_EQ(t, 7.25);
    EXPECT_EQ(getexttime(), 0);
    EXPECT_EQ(clock_getextfmt(), 0);
}

TEST_F(Clocks, FreeingASetClockTakesItOff) {
    // Built by hand instead of with make(), since TearDown would free the clock and its Named a
    // second time.
    auto* n = new Named{"gone", nullptr};
    n->clock = clock_new(n, as_method(named_fire));
    clock_delay(n->clock, 1);
    EXPECT_EQ(sched::pending(), 1u);
    freeobject(reinterpret_cast<t_object*>(n->clock));
    delete n;
    poll_at(10);
    EXPECT_TRUE(g_log.take().empty());
    EXPECT_EQ(sched::pending(), 0u);
}

// The lists against a model: random placements, moves and unsets fire in
// the order (time, placement), as a sorted list walked from its head would.
TEST_F(Clocks, RandomPlacementsFireInTimeThenPlacementOrder) {
    // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    constexpr int kClocks = 300;
    static std::vector<int> fired;
    fired.clear();
    struct Tagged {
        int id;
        t_clock* c;
    };
    static auto fire = +[](Tagged* t) { fired.push_back(t->id); };
    // Sized once up front: the clocks keep pointers to these elements, which a reallocation would
    // break.
    std::vector<Tagged> tags(kClocks);
    std::map<int, std::tuple<double, long>> model; // id -> (time, placement)
    long placement = 0;
    for (int i = 0; i < kClocks; ++i)
        tags[i] = {i, clock_new(&tags[i], as_method(fire))};
    for (int step = 0; step < 2000; ++step) {
        int i = static_cast<int>(rng() % kClocks);
        if (rng() % 5 == 0) {
            clock_unset(tags[i].c);
            model.erase(i);
        } else {
            double t = static_cast<double>(rng() % 50); // many equal times
            clock_fdelay(tags[i].c, t);
            // A clock placed again gets a new number, even at an unchanged time, so the model also
            // moves it behind its equals.
            model[i] = {t, ++placement};
        }
    }
    std::vector<std::tuple<double, long, int>> want;
    for (auto& [id, tp] : model)
        want.emplace_back(std::get<0>(tp), std::get<1>(tp), id);
    // Tuples compare by time, then placement; placement numbers are unique, so the id never
    // decides.
    std::sort(want.begin(), want.end());
    // Above the 300 clocks, so one poll can fire them all; polling at 100 is past the latest due
    // time, 49.
    sched::set_poll_throttle(1000);
    poll_at(100);
    ASSERT_EQ(fired.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(fired[k], std::get<2>(want[k])) << k;
    for (auto& t : tags)
        freeobject(reinterpret_cast<t_object*>(t.c));
}

TEST_F(Clocks, TakedumpListsTheMainListInOrder) {
    sched::set_logical_time(3);
    clock_fdelay(make("a"), 20.5);
    clock_fdelay(make("b"), 7);
    sched::takedump();
    // Rows follow due time, not placement: b is due at 3 + 7 = 10 and a at 3 + 20.5 = 23.5.
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"time 3.0000", "  1: t    10.00     0",
                                                     "  2: t    23.50     0"}));
}

TEST_F(Clocks, HaltDropsPendingClocksAndResumeRestarts) {
    static std::vector<bool> told;
    told.clear();
    sched::set_halt_listener([](bool h) { told.push_back(h); });
    clock_delay(make("dropped"), 5);
    t_clock* later = make("later");
    g_hooks.halt_scheduler(); // what the depth guard calls
    EXPECT_TRUE(sched::halted());
    EXPECT_EQ(sched::pending(), 0u);
    // Halting removes clocks already pending, but one set afterwards is kept and fires in the
    // first poll after the resume, still with its own time, 5.
    clock_delay(later, 5); // waits while halted
    poll_at(10);
    EXPECT_TRUE(g_log.take().empty());
    sched::resume();
    poll_at(10);
    EXPECT_EQ(g_log.take(), std::vector<std::string>{"later@5"});
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

TEST_F(Clocks, CtrlPeriodHaltsUnlessSuspended) {
    using namespace kiv::platform;
    clock_delay(make("a"), 1);
    keys::set_down(keys::kCtrl, true);
    keys::set_down(keys::kPeriod, true);
    // The keys stay down through both polls, so only the suspension explains why a fires and b
    // does not.
    sched_suspend();
    poll_at(5);
    EXPECT_EQ(g_log.take(), std::vector<std::string>{"a@1"});
    sched_resume();
    clock_delay(make("b"), 1);
    poll_at(10);
    // Key state is global; left down, these keys would halt the polls of later tests.
    keys::clear();
    EXPECT_TRUE(sched::halted());
    EXPECT_TRUE(g_log.take().empty());
    EXPECT_EQ(sched::pending(), 0u);
    EXPECT_TRUE(cap.has("\xA5 alert: Choose Resume to restart the scheduler."));
    sched::resume();
}

TEST_F(Clocks, AlternateSchedulersKeepTheirClocks) {
    t_scheduler* s = scheduler_new();
    EXPECT_EQ(scheduler_set(s), nullptr);
    // A new clock belongs to the scheduler that is current when it is made, here s.
    t_clock* own = make("own");
    EXPECT_EQ(scheduler_set(nullptr), s);
    s->time = 100; // nothing in the system advances it
    // The main scheduler is current again, yet the delay counts from the clock's own scheduler:
    // 100 + 5 = 105, as checked below.
    clock_delay(own, 5);
    double t = 0;
    scheduler_set(s);
    clock_getftime(&t);
    EXPECT_EQ(t, 100);
    scheduler_set(nullptr);
    scheduler_run(s, 1, 2);
    poll_at(1000);
    EXPECT_TRUE(g_log.take().empty());
    EXPECT_EQ(own->time, 105);
    // Freeing it drops its clocks; they then belong to the main scheduler.
    scheduler_set(s);
    freeobject(reinterpret_cast<t_object*>(s));
    double now = 0;
    clock_getftime(&now);
    EXPECT_EQ(now, sched::logical_time()); // the main scheduler is current again
    EXPECT_EQ(own->state, sched::kUnset);
    clock_delay(own, 1);
    poll_at(1001);
    EXPECT_EQ(g_log.take(), std::vector<std::string>{"own@1001"});
}

namespace {
// A fake MIDI system: packets by port, taken in order.
std::vector<int> g_packets;
size_t g_next_packet;
// Returns -1 once the packets run out. The index has to go back to 0 whenever g_packets is
// refilled, or the new packets would be skipped.
int midi_fetch() {
    return g_next_packet < g_packets.size() ? g_packets[g_next_packet++] : -1;
}
void midi_dispatch(int port) {
    g_log.add("midi" + std::to_string(port));
}
const sched::MidiInput kMidi{midi_fetch, midi_dispatch};
} // namespace

TEST_F(Clocks, MidiInputIsDispatchedBetweenClocks) {
    g_packets = {1, 2, 3};
    g_next_packet = 0;
    sched::set_midi_input(&kMidi);
    clock_delay(make("a"), 10);
    clock_delay(make("b"), 10);
    poll_at(10);
    // Each iteration fires one clock, then dispatches the packet it holds.
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"a@10", "midi1", "b@10", "midi2", "midi3"}));
    // A clock fired with its own, earlier time holds the packet back.
    g_packets = {4};
    g_next_packet = 0;
    sched::set_logical_time(0);
    clock_fdelay(make("late"), 15);
    poll_at(20);
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"late@15", "midi4"}));
    // Detaches the fake input so that polls in later tests do not fetch from it.
    sched::set_midi_input(nullptr);
}

namespace {
// The answers are recorded inside the callback because sched_isinpoll gives 1 only while the poll
// runs; the test checks that it is 0 again afterwards.
int g_isr, g_inpoll;
void query_fire(void*) {
    g_isr = isr();
    g_inpoll = sched_isinpoll();
}
} // namespace

TEST_F(Clocks, ThreadQueriesAndCounters) {
    t_clock* c = clock_new(nullptr, as_method(query_fire));
    clock_delay(c, 0);
    poll_at(0);
    EXPECT_EQ(g_isr, 0); // no overdrive
    EXPECT_EQ(g_inpoll, 1);
    EXPECT_EQ(sched_isinpoll(), 0);
    freeobject(reinterpret_cast<t_object*>(c));
    long e = evnum_get();
    EXPECT_EQ(evnum_incr(), e + 1);
    long s = serialno();
    // One main tick raises the serial number by exactly one, while the event number is only
    // required to grow.
    sched::main_tick();
    EXPECT_EQ(serialno(), s + 1);
    EXPECT_GT(evnum_get(), e + 1);
    EXPECT_EQ(sym::hook_takeover->thing, sched::takeover());
}
