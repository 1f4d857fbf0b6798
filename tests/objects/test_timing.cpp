// Timing objects where a transcript cannot show the fault: pipe events
// re-entered from their own output, clock sources (setclocks made, changed
// and freed under running objects), and the debug post of delay.
#include "objects/objects.h"
#include "tests/objects/probe.h"

#include "kiv/setclock.h"

using namespace kiv;
using namespace kiv::test;

namespace {

struct Timing : SchedTest {
    EventLog log;
    Bench bench{log};
    void SetUp() override {
        SchedTest::SetUp();
        objects::register_timing();
    }
    void TearDown() override {
        bench.clear();
        SchedTest::TearDown();
    }
    std::vector<std::string> take() { return log.take(); }
};

} // namespace

TEST_F(Timing, PipeEventsSurviveClearAndFlushFromTheirOwnOutput) {
    t_object* p = bench.make("pipe", {A(10)});
    // Three events 1, 2, 3 due at 10; the receiver reacts to their values.
    std::function<void(double)> react;
    bench.watch(p, 0, "out", [&](double v) {
        if (react) react(v);
    });
    auto fill = [&] {
        for (int v : {1, 2, 3})
            send(p, "int", {A(v)});
    };

    // flush, newest first; a value scheduled by the output stays pending.
    fill();
    react = [&](double v) {
        if (v == 3) send(p, "int", {A(9)});
    };
    send(p, "flush");
    EXPECT_EQ(take(), (std::vector<std::string>{"out int 3@0", "out int 2@0", "out int 1@0"}));
    react = nullptr;
    poll_at(10);
    EXPECT_EQ(take(), (std::vector<std::string>{"out int 9@10"}));

    // clear during a flush drops the rest.
    fill();
    react = [&](double v) {
        if (v == 3) send(p, "clear");
    };
    send(p, "flush");
    EXPECT_EQ(take(), (std::vector<std::string>{"out int 3@10"}));
    poll_at(30);
    EXPECT_TRUE(take().empty());

    // flush and clear from inside a firing event: the firing event is gone
    // already, the others come out once.
    fill();
    react = [&](double v) {
        if (v == 1) send(p, "flush");
    };
    poll_at(40);
    EXPECT_EQ(take(), (std::vector<std::string>{"out int 1@40", "out int 3@40", "out int 2@40"}));
    fill();
    react = [&](double v) {
        if (v == 1) send(p, "clear");
    };
    poll_at(50);
    EXPECT_EQ(take(), (std::vector<std::string>{"out int 1@50"}));
    EXPECT_EQ(sched::pending(), 0u);

    // Freeing a pipe with pending events drops them.
    fill();
    react = nullptr;
    bench.drop(p);
    EXPECT_EQ(sched::pending(), 0u);
}

TEST_F(Timing, ObjectsFollowTheirSetclock) {
    t_object* sc = bench.make("setclock", {A("tm_sc")});
    t_object* m = bench.make("metro", {A(10), A("tm_sc")});
    t_object* late = bench.make("metro", {A(10), A("tm_later")}); // unbound: scheduler
    t_object* t = bench.make("timer");
    bench.watch(m, 0, "m");
    bench.watch(late, 0, "late");
    bench.watch(t, 0, "t");
    send(m, "bang");
    send(late, "bang");
    poll_at(0);
    EXPECT_EQ(take(), (std::vector<std::string>{"late bang@0"}));
    send(late, "stop");

    // The metro ticks as the setclock's time passes: 0, 10, 20, 30.
    send(t, "clock", {A("tm_sc")});
    send(t, "bang");
    send(sc, "float", {A(35.0)});
    EXPECT_EQ(take().size(), 4u);
    send(t, "in1");
    EXPECT_EQ(take(), (std::vector<std::string>{"t float 35@0"}));

    // A name bound to something that is no clock source is ignored.
    gensym("tm_metro")->thing = late;
    send(m, "clock", {A("tm_metro")});
    gensym("tm_metro")->thing = nullptr;
    send(sc, "float", {A(45.0)});
    EXPECT_EQ(take().size(), 1u);

    // Back to the scheduler: the running metro ticks there at once.
    send(m, "clock", {A("")});
    poll_at(1);
    EXPECT_EQ(take(), (std::vector<std::string>{"m bang@0"})); // its due time
    send(m, "clock", {A("tm_sc")});
    EXPECT_EQ(sched::pending(), 0u);

    // The setclock goes: the metro's clock is dropped with it; a new
    // setclock of that name takes the next start.
    bench.drop(sc);
    send(sc = bench.make("setclock", {A("tm_sc")}), "set", {A(0.0)});
    send(sc, "float", {A(100.0)});
    EXPECT_TRUE(take().empty());
    send(m, "bang");
    send(sc, "float", {A(115.0)});
    EXPECT_EQ(take(), (std::vector<std::string>{"m bang@1", "m bang@1"}));
    send(m, "stop");

    // A line ramping on the scheduler resumes with its next step on the
    // setclock.
    t_object* l = bench.make("line", {A(0), A(10)});
    bench.watch(l, 0, "l");
    send(l, "ft1", {A(30.0)});
    send(l, "int", {A(30)});
    send(l, "clock", {A("tm_sc")});
    poll_at(50);
    EXPECT_EQ(take(), (std::vector<std::string>{"l int 10@1"}));
    send(sc, "float", {A(130.0)});
    EXPECT_EQ(take(), (std::vector<std::string>{"l int 20@50", "l int 30@50"}));
}

TEST_F(Timing, DelaySourceChangeLeavesAScheduledBangAndPostsUnderDebug) {
    t_object* sc = bench.make("setclock", {A("tm_d")});
    t_object* d = bench.make("delay", {A(5)});
    bench.watch(d, 0, "d");
    send(d, "bang");
    send(d, "clock", {A("tm_d")});
    poll_at(5);
    EXPECT_EQ(take(), (std::vector<std::string>{"d bang@5"}));

    g_debug = true;
    send(d, "bang");
    g_debug = false;
    char line[96];
    std::snprintf(line, sizeof line, "delay_bang tm_d %ld",
                  static_cast<long>(reinterpret_cast<intptr_t>(sc)));
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{line}));
    // Taken off the setclock by the change back; nothing fires there.
    send(d, "clock", {A("")});
    send(sc, "float", {A(10.0)});
    EXPECT_TRUE(take().empty());
}

TEST_F(Timing, StopOnAnIdleLineKeepsItsValue) {
    t_object* l = bench.make("line", {A(0)});
    bench.watch(l, 0, "l");
    send(l, "int", {A(50)}); // a jump: no ramp
    send(l, "stop");
    send(l, "ft1", {A(40.0)});
    send(l, "int", {A(70)}); // n = 2: one step from 50
    EXPECT_EQ(take(), (std::vector<std::string>{"l int 50@0", "l int 60@0"}));
    // Stopped mid-ramp, the next ramp starts where it stopped.
    send(l, "stop");
    send(l, "ft1", {A(40.0)});
    send(l, "int", {A(80)});
    EXPECT_EQ(take(), (std::vector<std::string>{"l int 70@0"}));
}
