// Setclocks: creation and its errors, every mode's time, client firing in
// whole ms, masters and secondaries, clock sources, listing, freeing, and
// the exported setclock_* entries against the scheduler's clocks.
#include "tests/scheduler/sched_fixture.h"

#include "kiv/setclock.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

using namespace kiv;
using kiv::test::Capture;
using kiv::test::err;
using kiv::test::EventLog;
using kiv::test::SchedTest;

namespace {

EventLog g_log;

// A clock that logs "name@time" with the time of its setclock (or of the
// scheduler) when it fires.
struct Client {
    const char* name;
    void* setclock;
    t_clock* clock;
    double again; // >= 0: place itself again this much later
};

void client_fire(Client* c) {
    double t;
    setclock_getftime(c->setclock, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s@%g", c->name, t);
    g_log.add(buf);
    if (c->again >= 0) setclock_fdelay(c->setclock, c->clock, c->again);
}

// Receives the float a setclock bangs out.
struct Listener {
    t_object ob;
};
void* listener_float(Listener*, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "out %g", v);
    g_log.add(buf);
    return nullptr;
}
t_method_entry* listener_class() {
    static t_method_entry* cls = [] {
        return class_define({
            .name = "sc_listener",
            .size = sizeof(Listener),
            .methods = {{"float", as_method(listener_float), {A_FLOAT}}},
        });
    }();
    return cls;
}

t_atom A(const char* s) {
    return atom_sym(gensym(s));
}
t_atom A(double f) {
    return atom_float(f);
}
t_atom A(int i) {
    return atom_long(i);
}

struct Setclocks : SchedTest {
    std::vector<Client*> clients;
    std::vector<t_object*> objects;

    void SetUp() override {
        SchedTest::SetUp();
        g_log.take();
    }
    void TearDown() override {
        for (Client* c : clients) {
            freeobject(reinterpret_cast<t_object*>(c->clock));
            delete c;
        }
        for (t_object* x : objects)
            if (x) freeobject(x);
        g_log.take();
        SchedTest::TearDown();
    }
    t_object* make(std::initializer_list<t_atom> args) {
        std::vector<t_atom> v(args);
        auto* x = static_cast<t_object*>(newinstance(sym::setclock, (long)v.size(), v.data()));
        objects.push_back(x);
        return x;
    }
    void drop(t_object* x) {
        for (auto& o : objects)
            if (o == x) o = nullptr;
        freeobject(x);
    }
    Client* client(const char* name, void* setclock, double again = -1) {
        auto* c = new Client{name, setclock, nullptr, again};
        c->clock = clock_new(c, as_method(client_fire));
        clients.push_back(c);
        return c;
    }
    void send(t_object* x, const char* sel, std::initializer_list<t_atom> args = {}) {
        std::vector<t_atom> v(args);
        typedmess(x, gensym(sel), (long)v.size(), v.data());
    }
    double now(void* x) {
        double t;
        setclock_getftime(x, &t);
        return t;
    }
};

} // namespace

TEST_F(Setclocks, CreationErrors) {
    EXPECT_EQ(make({}), nullptr);
    EXPECT_EQ(make({A(3)}), nullptr);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{err("setclock: bad arguments"),
                                                     err("setclock: bad arguments")}));
    cap.clear();

    // An unknown mode makes an inert setclock: no bang, no clock.
    t_object* x = make({A("sc_bad"), A("warp")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{err("setclock: no mode warp")}));
    EXPECT_EQ(gensym("sc_bad")->thing, x);
    cap.clear();
    send(x, "clock", {A("nowhere")});
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
    auto* ear = static_cast<t_object*>(newobject(listener_class()));
    ASSERT_EQ(outlet_add(x->outlets, ear), 0);
    send(x, "bang");
    EXPECT_TRUE(g_log.take().empty());
    outlet_rm(x->outlets, ear);
    freeobject(ear);

    // A name bound to another kind of object: made, but not bound.
    t_clock* other = clock_new(nullptr, nullptr);
    gensym("sc_taken")->thing = other;
    t_object* y = make({A("sc_taken")});
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{err("setclock: sc_taken in use")}));
    EXPECT_EQ(gensym("sc_taken")->thing, other);
    drop(y);
    EXPECT_EQ(gensym("sc_taken")->thing, other);
    gensym("sc_taken")->thing = nullptr;
    freeobject(reinterpret_cast<t_object*>(other));
}

TEST_F(Setclocks, PassModeFiresClientsDueInWholeMs) {
    t_object* x = make({A("sc_pass")});
    Client* a = client("a", x);
    Client* b = client("b", x);
    Client* c = client("c", x);
    Client* d = client("d", x);
    Client* e = client("e", x);
    setclock_fdelay(x, a->clock, 100);
    setclock_fdelay(x, b->clock, 50);
    setclock_fdelay(x, c->clock, 100.7); // 100 in whole ms
    setclock_fdelay(x, d->clock, 150);
    setclock_fdelay(x, e->clock, 100); // same time as a: after it
    send(x, "float", {A(100.0)});
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"b@50", "a@100", "e@100", "c@100.7"}));
    EXPECT_EQ(now(x), 100);
    EXPECT_EQ(d->clock->state, reinterpret_cast<intptr_t>(x));

    // A fractional input leaves the time in whole ms; 12.7 fires at 12.
    Client* f = client("f", x);
    send(x, "set", {A(0.0)});
    setclock_fdelay(x, f->clock, 12.7);
    send(x, "float", {A(12.9)});
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"f@12.7"}));
    EXPECT_EQ(now(x), 12);
    EXPECT_EQ(setclock_gettime(x), 12);

    // int works as float; the scheduler's polls never move a pass setclock.
    poll_at(1000);
    EXPECT_EQ(now(x), 12);
    send(x, "int", {A(150)});
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"d@150"}));
}

TEST_F(Setclocks, AddModeAndSet) {
    t_object* x = make({A("sc_add"), A("add")});
    Client* a = client("a", x);
    setclock_delay(x, a->clock, 25);
    send(x, "int", {A(10)});
    send(x, "float", {A(10.0)});
    EXPECT_TRUE(g_log.take().empty());
    send(x, "int", {A(10)});
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"a@25"}));
    EXPECT_EQ(now(x), 30);
    send(x, "set", {A(5.0)}); // add: set replaces the time
    EXPECT_EQ(now(x), 5);
}

TEST_F(Setclocks, MulModeRunsIntervalOverMultiplierPerTick) {
    // Interval 5, multiplier 2: 2.5 ms of setclock time per 5 ms tick, the
    // half ms carried every other tick. The first tick comes at once.
    t_object* x = make({A("sc_mul"), A("mul"), A(2)});
    Client* a = client("a", x);
    setclock_fdelay(x, a->clock, 10);
    std::vector<double> times;
    for (int t = 0; t <= 20; t += 5) {
        poll_at(t);
        times.push_back(now(x));
    }
    EXPECT_EQ(times, (std::vector<double>{2, 5, 7, 10, 12}));
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"a@10"}));

    // A new multiplier restarts the tick at once; 0 keeps the multiplier.
    send(x, "int", {A(1)});
    poll_at(21);
    EXPECT_EQ(now(x), 17);
    send(x, "int", {A(0)});
    poll_at(22);
    EXPECT_EQ(now(x), 22);
    // The interval counts in mul mode.
    send(x, "ft1", {A(10.0)});
    poll_at(27);
    EXPECT_EQ(now(x), 32);
    poll_at(32);
    EXPECT_EQ(now(x), 32);
    poll_at(37);
    EXPECT_EQ(now(x), 42);

    // A multiplier of 0.5 doubles the speed; 3 leaves a third carried.
    t_object* y = make({A("sc_mul2"), A("mul"), A(0.5)});
    poll_at(37);
    EXPECT_EQ(now(y), 47); // starts at the scheduler's time
    t_object* z = make({A("sc_mul3"), A("mul"), A(3)});
    std::vector<double> zt;
    for (int t = 37; t <= 57; t += 5) {
        poll_at(t);
        zt.push_back(now(z));
    }
    // 5/3 ms a tick, the fraction carried exactly.
    EXPECT_EQ(zt, (std::vector<double>{38, 40, 42, 43, 45}));
}

TEST_F(Setclocks, InterpModeInterpolatesBetweenInputs) {
    t_object* x = make({A("sc_interp"), A("interp")});
    // Nothing ticks until the first input.
    poll_at(100);
    EXPECT_EQ(now(x), 100); // interp reports the scheduler's time
    Client* a = client("a", x);
    setclock_fdelay(x, a->clock, 30);
    send(x, "int", {A(40)}); // 40 ms of setclock time over the next 100 ms
    // One input at 100 after time 0: increment 40 x 5 x 1024 / 100 per tick.
    // Clients report the scheduler's time: 2 ms of setclock time a tick
    // reaches 30 at the 15th tick.
    for (int t = 100; t <= 200; t += 5)
        poll_at(t);
    // The setclock time stopped at base + input - 1 = 39 (clamped).
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"a@170"}));
    // The next input fires what is due at the clamp and moves on by one.
    Client* b = client("b", x);
    setclock_fdelay(x, b->clock, 5); // placed at the clamped time 39 + 5
    send(x, "int", {A(40)});
    for (int t = 200; t <= 300; t += 5)
        poll_at(t);
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"b@205"}));

    // reset puts time and base at the value.
    send(x, "reset", {A(7.0)});
    send(x, "int", {A(10)});
    Client* c = client("c", x);
    setclock_fdelay(x, c->clock, 0);
    poll_at(305);
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"c@300"}));
}

TEST_F(Setclocks, ExtAndSmpteStayAtZero) {
    for (const char* mode : {"ext", "smpte"}) {
        t_object* x = make({A(mode == std::string("ext") ? "sc_ext" : "sc_smpte"), A(mode)});
        Client* now_ = client("now", x);
        Client* later = client("later", x);
        setclock_fdelay(x, now_->clock, -3);
        setclock_fdelay(x, later->clock, 1);
        send(x, "int", {A(500)}); // ignored
        poll_at(sched::logical_time());
        poll_at(sched::logical_time() + 50);
        EXPECT_EQ(g_log.take(), (std::vector<std::string>{"now@0"})) << mode;
        EXPECT_EQ(now(x), 0);
        drop(x);
        EXPECT_EQ(later->clock->state, sched::kUnset);
    }
}

TEST_F(Setclocks, ClientsMoveBetweenListsAndUnset) {
    t_object* x = make({A("sc_one")});
    t_object* y = make({A("sc_two")});
    Client* a = client("a", x);

    // Null setclock: exactly the scheduler's clock_fdelay.
    setclock_fdelay(nullptr, a->clock, 10);
    EXPECT_EQ(a->clock->state, sched::kOnScheduler);
    EXPECT_EQ(sched::pending(), 1u);
    // Onto a setclock: off the scheduler first.
    setclock_fdelay(x, a->clock, 10);
    EXPECT_EQ(sched::pending(), 0u);
    EXPECT_EQ(a->clock->state, reinterpret_cast<intptr_t>(x));
    // Unsetting through another setclock leaves it alone.
    setclock_unset(y, a->clock);
    EXPECT_EQ(a->clock->state, reinterpret_cast<intptr_t>(x));
    // Onto the other setclock, then clock_unset takes it off there.
    setclock_fdelay(y, a->clock, 10);
    send(x, "float", {A(50.0)});
    EXPECT_TRUE(g_log.take().empty());
    clock_unset(a->clock);
    send(y, "float", {A(50.0)});
    EXPECT_TRUE(g_log.take().empty());
    // A setclock unsets a scheduler clock as clock_unset does.
    clock_delay(a->clock, 5);
    setclock_unset(x, a->clock);
    EXPECT_EQ(sched::pending(), 0u);
    // clock_fdelay moves a client back to the scheduler.
    setclock_fdelay(x, a->clock, 1);
    clock_fdelay(a->clock, 1);
    send(x, "float", {A(100.0)});
    EXPECT_TRUE(g_log.take().empty());
    poll_at(sched::logical_time() + 1);
    EXPECT_EQ(g_log.take().size(), 1u);
    // NaN counts as 0.
    setclock_fdelay(x, a->clock, NAN);
    send(x, "float", {A(100.0)});
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"a@100"}));
}

TEST_F(Setclocks, SecondariesForwardAndTakeOverWhenTheMasterGoes) {
    t_object* m = make({A("sc_dup"), A("add")});
    t_object* s1 = make({A("sc_dup"), A("mul"), A(1)});
    t_object* s2 = make({A("sc_dup")});
    EXPECT_EQ(gensym("sc_dup")->thing, m);
    EXPECT_TRUE(cap.lines().empty()) << cap.text();

    // Inputs to a secondary go to the master; the secondary bangs the
    // master's time through its own outlet.
    send(s2, "int", {A(30)});
    EXPECT_EQ(now(m), 30);
    EXPECT_EQ(now(s2), 30);
    auto* ear = static_cast<t_object*>(newobject(listener_class()));
    ASSERT_EQ(outlet_add(s2->outlets, ear), 0);
    send(s2, "bang");
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"out 30"}));
    outlet_rm(s2->outlets, ear);
    freeobject(ear);
    Client* a = client("a", s1); // placed on the master
    setclock_fdelay(s1, a->clock, 5);
    EXPECT_EQ(a->clock->state, reinterpret_cast<intptr_t>(m));

    // Freeing the master drops its clients; the newest secondary (s2, first
    // in the list) becomes the master with its own mode (pass).
    drop(m);
    EXPECT_EQ(a->clock->state, sched::kUnset);
    EXPECT_EQ(gensym("sc_dup")->thing, s2);
    send(s1, "float", {A(7.0)});
    EXPECT_EQ(now(s2), 7);
    drop(s2);
    EXPECT_EQ(gensym("sc_dup")->thing, s1); // mul now: it ticks on its own
    poll_at(sched::logical_time());
    drop(s1);
    EXPECT_EQ(gensym("sc_dup")->thing, nullptr);
    EXPECT_TRUE(g_log.take().empty());
}

TEST_F(Setclocks, ClockSourceChanges) {
    t_object* driver = make({A("sc_drv")});
    t_object* x = make({A("sc_fol"), A("mul"), A(1)});
    poll_at(0); // first tick on the scheduler: 0 -> 5
    EXPECT_EQ(now(x), 5);
    cap.clear();

    // A name bound to something else, or to nothing: refused, source kept.
    t_clock* other = clock_new(nullptr, nullptr);
    gensym("sc_notone")->thing = other;
    send(x, "clock", {A("sc_notone")});
    send(x, "clock", {A("sc_nobody")});
    send(x, "clock", {A("sc_fol")});
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{err("setclock: sc_notone not a setclock"),
                                        err("setclock: sc_nobody not a setclock"),
                                        err("setclock: sc_fol runs on this setclock")}));
    gensym("sc_notone")->thing = nullptr;
    freeobject(reinterpret_cast<t_object*>(other));
    poll_at(5);
    EXPECT_EQ(now(x), 10);

    // On the pass setclock, x ticks only as the driver's time passes.
    send(x, "clock", {A("sc_drv")});
    EXPECT_EQ(sched::pending(), 0u);
    poll_at(100);
    EXPECT_EQ(now(x), 10);
    send(driver, "float", {A(12.0)}); // ticks at 0 (the delay-0 placement), 5, 10
    EXPECT_EQ(now(x), 25);
    // The driver cannot run on its follower.
    cap.clear();
    send(driver, "clock", {A("sc_fol")});
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{err("setclock: sc_fol runs on this setclock")}));

    // Back to the scheduler with the empty symbol.
    send(x, "clock", {A("")});
    EXPECT_EQ(sched::pending(), 1u);

    // Freeing the driver while x runs on it: x forgets it.
    send(x, "clock", {A("sc_drv")});
    drop(driver);
    send(x, "int", {A(1)}); // restarts the tick: on the scheduler now
    EXPECT_EQ(sched::pending(), 1u);
}

TEST_F(Setclocks, BangAndListing) {
    t_object* x = make({A("sc_list")});
    send(x, "float", {A(3.0)});
    Client* a = client("a", x);
    setclock_fdelay(x, a->clock, 4.5);
    cap.clear();
    send(x, "dblclick");
    char line[128];
    std::snprintf(line, sizeof line, " 0 time 7.5000 fun %lx owner ?",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(a->clock->fn)));
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"setclock sc_list at 3.0000:", line}));

    // go and assist are accepted silently.
    cap.clear();
    send(x, "go");
    send(x, "assist", {A(1), A(2)});
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST_F(Setclocks, ATickEndsEvenWhenAClientKeepsPlacingItselfAtDelayZero) {
    t_object* x = make({A("sc_loop")});
    Client* a = client("a", x, 0.0);
    setclock_fdelay(x, a->clock, 0);
    send(x, "float", {A(1.0)});
    EXPECT_EQ(g_log.take().size(), 100000u);
    EXPECT_EQ(a->clock->state, reinterpret_cast<intptr_t>(x));
    a->again = -1;
    send(x, "float", {A(1.0)});
    EXPECT_EQ(g_log.take().size(), 1u);
}

TEST_F(Setclocks, GettimeTruncatesTo32Bits) {
    t_object* x = make({A("sc_big")});
    struct Case {
        double t;
        long want;
    } cases[] = {{-2.7, -2}, {1e10, 1410065408L}, {0.5, 0}};
    for (const auto& c : cases) {
        send(x, "float", {A(c.t)});
        EXPECT_EQ(setclock_gettime(x), c.want) << c.t;
    }
    EXPECT_EQ(setclock_gettime(nullptr), gettime());
}
