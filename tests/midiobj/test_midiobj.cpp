// The MIDI objects where a transcript cannot show the fault: makenote freed
// or stopped with pending note offs (its clocks must go with it), output
// that re-enters the object that sends it, sustain holding more pitches
// than its first array, and input objects freed while their receiving
// record is connected. The driver is a stand-in with two input and two
// output ports (offsets 0 and 16) that records what it is sent.
#include "midi/midi_int.h"
#include "midiobj/midiobj.h"
#include "tests/objects/probe.h"

#include <string>
#include <vector>

using namespace kiv;
using namespace kiv::test;

namespace {

struct FakeDriver {
    t_mididriver d;
};

std::vector<std::string> g_sent;
t_midiport g_in[2], g_out[2];

void* fake_portinfo(FakeDriver*, long* in, long* out) {
    *in = 2;
    *out = 2;
    return nullptr;
}

void* fake_sendbytes(FakeDriver*, long port, long count, long status, long d1, long d2) {
    std::string s = std::to_string(port) + ":";
    long b[3] = {status, d1, d2};
    for (long i = 0; i < count; ++i)
        s += " " + std::to_string(b[i]);
    g_sent.push_back(s);
    return nullptr;
}

t_method_entry* fake_class() {
    static t_method_entry* c = class_define({
        .name = "fake midi driver",
        .size = sizeof(FakeDriver),
        .methods = {{"portinfo", as_method(fake_portinfo), {A_DIRECT_ONLY}},
                    {"sendbytes", as_method(fake_sendbytes), {A_DIRECT_ONLY}}},
    });
    return c;
}

struct MidiObjects : SchedTest {
    EventLog log;
    Bench bench{log};
    FakeDriver* drv = nullptr;

    void SetUp() override {
        SchedTest::SetUp();
        midiobj::register_all();
        g_sent.clear();
        for (int i = 0; i < 2; ++i) {
            g_in[i] = {};
            g_out[i] = {};
            g_in[i].p_name = gensym(i ? "in b" : "in a");
            g_out[i].p_name = gensym(i ? "out b" : "out a");
            g_in[i].p_offset = g_out[i].p_offset = static_cast<int16_t>(16 * i);
            g_in[i].p_abbrev = g_out[i].p_abbrev = static_cast<int16_t>(i + 1);
        }
        drv = static_cast<FakeDriver*>(newobject(fake_class()));
        drv->d.d_inports = g_in;
        drv->d.d_outports = g_out;
        midi::System& s = midi::sys();
        s.sm = static_cast<t_object*>(newobject(fake_class())); // owns the receiver entries
        s.driver = &drv->d;
        s.sendbytes = reinterpret_cast<t_midisendbytes>(fake_sendbytes);
        s.held_end = -1;
        midi::queue_setup(&drv->d, 4096);
        midi::refresh_counts();
        midi::demux_reset();
    }
    void TearDown() override {
        bench.clear();
        midi::System& s = midi::sys();
        midi::queue_release(&drv->d);
        s.driver = nullptr;
        s.sendbytes = nullptr;
        freeobject(s.sm); // the receiver entries with it
        s.sm = nullptr;
        for (auto& f : s.chan)
            for (auto& o : f)
                o = nullptr;
        for (auto& f : s.port)
            for (auto& o : f)
                o = nullptr;
        s.inports = s.outports = 1;
        s.inchannels = s.outchannels = 16;
        freeobject(&drv->d.d_ob);
        SchedTest::TearDown();
    }
    // One packet through the queue and the demultiplexer, as the poll does.
    void input(long port, std::initializer_list<unsigned char> bytes) {
        std::vector<unsigned char> b(bytes);
        ASSERT_EQ(0, sysmidi_enqbigpacket(&drv->d.d_queue, port, b.data(), 0, static_cast<int32_t>(b.size()), 1));
        int p = midi::fetch();
        ASSERT_EQ(port, p);
        midi::dispatch(p);
    }
};

} // namespace

TEST_F(MidiObjects, NoteinIntoNoteoutKeepsNoteAndChannel) {
    // Made in this order so that notein, whose cords reach noteout, is
    // freed first.
    t_object* out = bench.make("noteout");
    t_object* in = bench.make("notein");
    ASSERT_TRUE(in && out);
    for (long i = 0; i < 3; ++i)
        outlet_add(chains::outlet_nth(in, i), i ? static_cast<void*>(chains::inlet_nth(out, i - 1)) : out);
    input(0, {0x90, 60, 100});
    input(1, {0x82, 61, 5});   // note off, channel 3 of the second port: global 19
    input(1, {62, 7});         // running status: another note off there
    input(0, {0x93, 63});      // too short: nothing
    EXPECT_EQ((std::vector<std::string>{"0: 144 60 100", "1: 146 61 0", "1: 146 62 0"}), g_sent);
}

TEST_F(MidiObjects, FreedInputObjectsLeaveTheirEntries) {
    t_object* a = bench.make("notein", {A(1)});
    t_object* b = bench.make("notein", {A(1)});
    t_object* all = bench.make("ctlin");
    bench.watch(b, 0, "b");
    bench.watch(all, 0, "ctl");
    bench.drop(a);
    bench.drop(all);
    input(0, {0x90, 60, 100});
    input(0, {0xB0, 7, 1});
    EXPECT_EQ((std::vector<std::string>{"b int 60@0"}), log.take());
}

TEST_F(MidiObjects, MakenoteFreedWithPendingNotesSendsTheirNoteOffsOnce) {
    t_object* mn = bench.make("makenote", {A(90), A(100)});
    bench.watch(mn, 1, "vel");
    bench.watch(mn, 0, "pitch");
    send(mn, "int", {A(60)});
    poll_at(10);
    send(mn, "int", {A(61)});
    log.take();
    bench.drop(mn);
    EXPECT_EQ((std::vector<std::string>{"vel int 0@10", "pitch int 60@10", "vel int 0@10", "pitch int 61@10"}),
              log.take());
    poll_at(500); // their clocks went with the object
    EXPECT_TRUE(log.take().empty());
}

TEST_F(MidiObjects, MakenoteOutputMayStopAndPlayAgain) {
    t_object* mn = bench.make("makenote", {A(90), A(100)});
    bench.watch(mn, 1, "vel");
    // The first two note offs each stop what is pending and play a new
    // note (the second from inside the first's stop): the records being
    // fired and flushed are never read again, and the new notes get records
    // of their own.
    int played = 0;
    bench.watch(mn, 0, "pitch", [&](double v) {
        if (sched::logical_time() > 0 && played < 2 && v < 70) {
            const int n = ++played;
            send(mn, "stop");
            send(mn, "int", {A(70 + n)});
        }
    });
    send(mn, "int", {A(60)});
    send(mn, "int", {A(61)});
    log.take();
    poll_at(100);
    EXPECT_EQ((std::vector<std::string>{"vel int 0@100", "pitch int 60@100", "vel int 0@100",
                                        "pitch int 61@100", "vel int 90@100", "pitch int 72@100",
                                        "vel int 90@100", "pitch int 71@100"}),
              log.take());
    poll_at(200);
    EXPECT_EQ((std::vector<std::string>{"vel int 0@200", "pitch int 72@200", "vel int 0@200", "pitch int 71@200"}),
              log.take());
}

TEST_F(MidiObjects, SustainHoldsManyAndReleasesNewestFirst) {
    t_object* su = bench.make("sustain");
    bench.watch(su, 0, "pitch");
    send(su, "in2", {A(1)});
    for (int p = 0; p < 100; ++p)
        send(su, "int", {A(p)});
    EXPECT_TRUE(log.take().empty());
    send(su, "in2", {A(0)});
    std::vector<std::string> got = log.take();
    ASSERT_EQ(100u, got.size());
    EXPECT_EQ("pitch int 99@0", got.front());
    EXPECT_EQ("pitch int 0@0", got.back());
}

TEST_F(MidiObjects, OutputChannelPicksThePortWithThatOffset) {
    t_object* out = bench.make("ctlout", {A(7), A(18)});
    t_object* named = bench.make("ctlout", {A("a"), A(7), A(18)});
    send(out, "int", {A(5)});
    send(named, "int", {A(6)});
    EXPECT_EQ((std::vector<std::string>{"1: 177 7 5", "0: 177 7 6"}), g_sent);
}

TEST_F(MidiObjects, RepoFindsThePortThatNowHasTheLetter) {
    t_object* n = bench.make("notein", {A("b"), A(2)});
    t_object* out = bench.make("noteout", {A("b"), A(1)});
    bench.watch(n, 0, "n");
    input(1, {0x91, 60, 1});
    EXPECT_EQ((std::vector<std::string>{"n int 60@0"}), log.take());
    // The letters change places (as the setup window does); the broadcast
    // calls every object's repo directly.
    g_in[0].p_abbrev = g_out[0].p_abbrev = 2;
    g_in[1].p_abbrev = g_out[1].p_abbrev = 1;
    using Repo = void* (*)(t_object*, long*, long*, long*);
    for (t_object* x : {n, out})
        reinterpret_cast<Repo>(zgetfn(x, gensym("repo")))(x, nullptr, nullptr, nullptr);
    input(1, {0x91, 61, 1});
    input(0, {0x91, 62, 1});
    EXPECT_EQ((std::vector<std::string>{"n int 62@0"}), log.take());
    send(out, "int", {A(64)});
    EXPECT_EQ((std::vector<std::string>{"0: 144 64 0"}), g_sent);
}
