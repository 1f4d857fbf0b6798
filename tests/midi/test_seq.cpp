// Sequences and their files: damaged and hostile MIDI files read what they
// can or are refused with a clear error (never a crash, a hang or unbounded
// memory); a written file has the documented layout and reads back with
// its times; the text form keeps what precedes a bad line; recording keeps
// whole-ms delays without drift.
#include "midi/seqdata.h"

#include "kernel/kernel.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kiv;
using namespace kiv::midi;

namespace {

using Bytes = std::vector<uint8_t>;

struct Ev {
    long time; // absolute ms
    Bytes bytes;
    bool operator==(const Ev& o) const { return time == o.time && bytes == o.bytes; }
};

// The events of a sequence as (absolute ms, bytes), null events left out and
// a system-exclusive message joined.
std::vector<Ev> events(Sequence& s) {
    std::vector<Ev> out;
    long t = 0;
    bool sysex = false;
    for (SeqCursor c = seq_begin(s); !seq_at_end(c); seq_next(s, c)) {
        const SeqEvent& e = seq_event(c);
        t += e.delay;
        uint8_t b[4];
        bool starts = !sysex && (e.b[0] == 0xF0 || e.b[0] < 0x80);
        int n = seq_record_bytes(e, sysex, b);
        if (n == 0) continue;
        if (!sysex) out.push_back({t, {}});
        out.back().bytes.insert(out.back().bytes.end(), b, b + n);
        if (starts || sysex) sysex = b[n - 1] != 0xF7;
    }
    return out;
}

Bytes header(int format, int ntracks, int division) {
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t>(format), static_cast<uint8_t>(ntracks >> 8),
            static_cast<uint8_t>(ntracks), static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)};
}

Bytes track(const Bytes& body, long len = -1) {
    if (len < 0) len = static_cast<long>(body.size());
    Bytes t = {'M', 'T', 'r', 'k', static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
               static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kEnd = {0, 0xFF, 0x2F, 0};
// Two notes 96 ticks apart (500 ms at 96 ticks per quarter note, 120 bpm).
const Bytes kNotes = {0, 0x90, 60, 100, 0x60, 0x80, 60, 0};

class SeqFiles : public ::testing::Test {
  protected:
    void SetUp() override { seq_init(s); }
    void TearDown() override { seq_clear(s); }
    bool read(const Bytes& b, bool headerless = false) {
        return smf_read(b.data(), b.size(), headerless, s, "f.mid");
    }
    Sequence s;
    test::Capture cap;
};

TEST_F(SeqFiles, BadInputTable) {
    const std::vector<Ev> two = {{0, {0x90, 60, 100}}, {500, {0x80, 60, 0}}};
    struct Case {
        const char* what;
        Bytes file;
        bool accepted;
        std::vector<Ev> want;
        std::string message; // a line the reading must post ("" none but the reading line)
    };
    const std::vector<Case> cases = {
        {"0-byte file", {}, false, {}, test::err("f.mid: bad midi file")},
        {"header only", header(0, 1, 96), false, {}, test::err("f.mid: no track")},
        {"header length 7", cat({{'M', 'T', 'h', 'd', 0, 0, 0, 7, 0, 0, 0, 1, 0, 96, 0}, track(cat({kNotes, kEnd}))}),
         false, {}, test::err("f.mid: bad midi file")},
        {"format 2", cat({header(2, 1, 96), track(cat({kNotes, kEnd}))}), false, {},
         test::err("f.mid: sorry, I take single-track files only")},
        {"zero tracks in format 1", cat({header(1, 0, 96)}), false, {}, test::err("f.mid: no track")},
        {"division 0", cat({header(0, 1, 0), track(cat({kNotes, kEnd}))}), false, {}, test::err("f.mid: bad midi file")},
        {"plain", cat({header(0, 1, 96), track(cat({kNotes, kEnd}))}), true, two, ""},
        {"no end-of-track event", cat({header(0, 1, 96), track(kNotes)}), true, two, ""},
        {"chunk length past the end", cat({header(0, 1, 96), track(kNotes, 100000)}), true, two,
         test::err("seq: f.mid: chunk past the end of the file")},
        {"unknown chunks skipped", cat({header(0, 1, 96), {'X', 'Y', 'Z', 'W', 0, 0, 0, 3, 1, 2, 3},
                                        track(cat({kNotes, kEnd}))}),
         true, two, ""},
        {"variable-length number of five bytes", cat({header(0, 1, 96), track(cat({kNotes, {0x81, 0x81, 0x81, 0x81, 0, 0x90, 1, 1}}))}),
         true, two, test::err("seq: f.mid: variable-length number longer than four bytes at byte 30")},
        {"running status at the start of a track", cat({header(0, 1, 96), track({0, 60, 100, 0x60, 0x80, 60, 0})}),
         true, {}, test::err("seq: f.mid: data byte without a running status at byte 23")},
        {"message cut by the end of the track", cat({header(0, 1, 96), track(cat({kNotes, {0, 0x90, 60}}))}), true,
         two, test::err("seq: f.mid: event cut by the end of its track at byte 31")},
        {"meta length past the track", cat({header(0, 1, 96), track(cat({kNotes, {0, 0xFF, 1, 100, 'a'}}))}), true,
         two, test::err("seq: f.mid: event cut by the end of its track at byte 31")},
        {"sysex length past the track", cat({header(0, 1, 96), track(cat({kNotes, {0, 0xF0, 0x7F, 1}}))}), true,
         two, test::err("seq: f.mid: event cut by the end of its track at byte 31")},
        {"system message in a track", cat({header(0, 1, 96), track(cat({kNotes, {0, 0xF2, 1, 2}}))}), true, two,
         test::err("seq: f.mid: system message in a track at byte 31")},
        // 25 frames x 40 ticks: 1000 ticks per second; 0x83 0x74 = 500 ticks.
        {"SMPTE division", cat({header(0, 1, 0xE728), track({0, 0x90, 60, 100, 0x83, 0x74, 0x80, 60, 0})}), true,
         two, ""},
        {"running status and a tempo change", cat({header(0, 1, 96), track({0, 0x90, 60, 100, 0, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40,
                                                                          0x60, 62, 100})}),
         true, {{0, {0x90, 60, 100}}, {1000, {0x90, 62, 100}}}, ""},
        {"sysex split over a 247 continuation", cat({header(0, 1, 96), track({0, 0xF0, 2, 1, 2, 0x60, 0xF7, 3, 3, 4, 0xF7})}),
         true, {{0, {0xF0, 1, 2, 3, 4, 0xF7}}}, ""},
        {"escaped system message", cat({header(0, 1, 96), track({0, 0xF7, 3, 0xF2, 1, 2, 0, 0xF7, 1, 0xF8})}), true,
         {{0, {0xF2, 1, 2}}, {0, {0xF8}}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seq_clear(s);
        cap.clear();
        EXPECT_EQ(read(c.file), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(cap.has("seq: reading: f.mid")) << cap.text();
        }
        EXPECT_EQ(events(s), c.want) << cap.text();
        if (!c.message.empty()) {
            EXPECT_TRUE(cap.has(c.message)) << cap.text();
        }
        size_t expected_lines = (c.accepted ? 1 : 0) + (c.message.empty() ? 0 : 1);
        EXPECT_EQ(cap.lines().size(), expected_lines) << cap.text();
    }
}

// A refused file leaves the sequence as it was.
TEST_F(SeqFiles, RefusedFileKeepsTheSequence) {
    ASSERT_TRUE(read(cat({header(0, 1, 96), track(cat({kNotes, kEnd}))})));
    EXPECT_FALSE(read(cat({header(2, 1, 96), track(kEnd)})));
    EXPECT_EQ(events(s).size(), 2u);
}

// Format 1: tracks merged in time order (equal ticks in track order), a
// tempo change in the first track applies to the others from its tick on.
TEST_F(SeqFiles, FormatOneMergesTracks) {
    Bytes t0 = {0x60, 0xFF, 0x51, 3, 0x03, 0xD0, 0x90, 0, 0xFF, 0x2F, 0}; // 250000 us from tick 96
    Bytes t1 = {0, 0x90, 60, 1, 0x60, 0x90, 61, 1, 0x60, 0x90, 62, 1, 0, 0xFF, 0x2F, 0};
    Bytes t2 = {0x30, 0x91, 40, 1, 0x30, 0x91, 41, 1, 0x60, 0x91, 42, 1};
    ASSERT_TRUE(read(cat({header(1, 3, 96), track(t0), track(t1), track(t2)})));
    std::vector<Ev> want = {{0, {0x90, 60, 1}},   {250, {0x91, 40, 1}}, {500, {0x90, 61, 1}},
                            {500, {0x91, 41, 1}}, {750, {0x90, 62, 1}}, {750, {0x91, 42, 1}}};
    EXPECT_EQ(events(s), want);
}

// 10 million events: the sequence stops at its limit, with an error, and
// the reading ends (bounded memory, no hang).
TEST_F(SeqFiles, TenMillionEvents) {
    const long n = 10'000'000;
    Bytes body = {0, 0x90, 60, 100};
    body.reserve(static_cast<size_t>(n) * 3 + 8);
    for (long i = 1; i < n; ++i) {
        body.push_back(1);
        body.push_back(static_cast<uint8_t>(i & 0x7F));
        body.push_back(1);
    }
    ASSERT_TRUE(read(cat({header(0, 1, 96), track(body)})));
    EXPECT_EQ(s.count, kSeqMaxEvents);
    EXPECT_TRUE(cap.has(test::err("seq: more than 4194304 events; the rest is dropped"))) << cap.text();
    EXPECT_EQ(cap.lines().size(), 2u) << cap.text();
}

TEST_F(SeqFiles, HeaderlessTrack) {
    ASSERT_TRUE(read(kNotes, true));
    EXPECT_EQ(events(s), (std::vector<Ev>{{0, {0x90, 60, 100}}, {500, {0x80, 60, 0}}}));
}

// The written file: the documented header, complete messages (no running
// status), deltas of ms x 0.192 taken from absolute times, null events only
// adding time, system messages as 247 escapes, sysex as 240 length bytes.
TEST_F(SeqFiles, WrittenLayout) {
    const uint8_t on[3] = {0x90, 60, 100}, off[3] = {0x90, 60, 0}, sx1[4] = {0xF0, 1, 2, 3}, sx2[2] = {4, 0xF7},
                  song[3] = {0xF2, 5, 6};
    seq_append_after(s, 0, on, 3);
    seq_append_after(s, 70000, off, 3); // a null event of 65535, then 4465
    seq_append_after(s, 5, sx1, 4);
    seq_append_after(s, 0, sx2, 2);
    seq_append_after(s, 1, song, 3);
    std::vector<uint8_t> out;
    smf_write(s, out);
    // 70000 ms = 13440 ticks (0x80+0x69, 0x00); 70005 ms = 13440.96 -> +1;
    // 70006 ms = 13441.15 -> +0.
    Bytes body = {0, 0x90, 60, 100, 0xE9, 0x00, 0x90, 60, 0, 1, 0xF0, 5, 1, 2, 3, 4, 0xF7,
                  0, 0xF7, 3, 0xF2, 5, 6, 0, 0xFF, 0x2F, 0};
    EXPECT_EQ(out, cat({header(0, 1, 96), track(body)}));
    seq_clear(s);
    ASSERT_TRUE(read(Bytes(out.begin(), out.end())));
    EXPECT_EQ(events(s), (std::vector<Ev>{{0, {0x90, 60, 100}},
                                           {70000, {0x90, 60, 0}},
                                           {70005, {0xF0, 1, 2, 3, 4, 0xF7}},
                                           {70005, {0xF2, 5, 6}}}));
}

// Writing and reading back keeps every time within one tick (1/0.192 ms):
// half a tick of rounding, less than 1 ms of reading.
TEST_F(SeqFiles, RoundTripTimes) {
    std::vector<long> times;
    long t = 0;
    for (int i = 0; i < 500; ++i) {
        long d = (i * 7919) % 997;
        t += d;
        uint8_t b[3] = {0x90, static_cast<uint8_t>(i & 0x7F), 1};
        seq_append_after(s, d, b, 3);
        times.push_back(t);
    }
    std::vector<uint8_t> out;
    smf_write(s, out);
    seq_clear(s);
    ASSERT_TRUE(read(Bytes(out.begin(), out.end())));
    std::vector<Ev> got = events(s);
    ASSERT_EQ(got.size(), times.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_LE(std::abs(got[i].time - times[i]), 5) << i;
}

t_atom L(long v) {
    return atom_long(v);
}
t_atom semi() {
    t_atom a;
    a.kind = A_SEMICOLON;
    a.value.i = 0;
    return a;
}

// The text form: written and read back; a bad message stops the reading
// with the alert and keeps what came before it.
TEST_F(SeqFiles, TextForm) {
    const uint8_t on[3] = {0x90, 60, 100}, pc[2] = {0xC0, 5}, sx1[4] = {0xF0, 1, 2, 3}, sx2[2] = {4, 0xF7};
    const uint8_t null = kNullStatus;
    seq_append_after(s, 10, on, 3);
    seq_append_after(s, 70000, pc, 2);
    seq_append_after(s, 5, sx1, 4);
    seq_append_after(s, 0, sx2, 2);
    seq_append_after(s, 7, &null, 1);
    std::vector<t_atom> atoms;
    seq_text_write(s, atoms);
    std::vector<long> want = {10, 144, 60, 100, -1, 70010, 192, 5, -1, 70015, 240, 1, 2, 3, -1, 70015, 4, 247, -1};
    ASSERT_EQ(atoms.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] < 0)
            EXPECT_EQ(atoms[i].kind, A_SEMICOLON) << i;
        else
            EXPECT_EQ(long{atoms[i].value.i}, want[i]) << i; // a copy: atoms are packed
    }
    std::vector<Ev> before = events(s);
    seq_clear(s);
    ASSERT_TRUE(seq_text_read(atoms.data(), static_cast<long>(atoms.size()), s));
    EXPECT_EQ(events(s), before);

    struct Case {
        const char* what;
        std::vector<t_atom> text;
        size_t kept;
    };
    std::vector<Case> cases = {
        {"two data bytes for a program change", {L(0), L(144), L(1), L(2), semi(), L(5), L(192), L(1), L(2), semi(), L(9), L(144), L(1), L(1), semi()}, 1},
        {"a symbol", {L(0), L(144), L(1), L(2), semi(), L(5), atom_sym(gensym("x")), semi()}, 1},
        {"a byte above 255", {L(0), L(400), L(1), L(2), semi()}, 0},
        {"no semicolon at the end", {L(0), L(144), L(1), L(2), semi(), L(5), L(144), L(1), L(2)}, 1},
        {"a data byte as status", {L(0), L(60), L(1), semi()}, 0},
        {"a status inside a sysex", {L(0), L(240), L(1), semi(), L(0), L(144), L(1), L(2), semi()}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seq_clear(s);
        cap.clear();
        EXPECT_FALSE(seq_text_read(c.text.data(), static_cast<long>(c.text.size()), s));
        EXPECT_EQ(events(s).size(), c.kept);
        EXPECT_EQ(cap.lines().size(), 1u) << cap.text();
        EXPECT_NE(cap.text().find("bad MIDI file (truncated)"), std::string::npos) << cap.text();
    }
}

// A system-exclusive transfer paused for more than 65535 ms: the
// continuation comes after null records, which carry only time inside the
// transfer too (no 254 among the bytes played), and the text form and the
// MIDI file both keep the whole message.
TEST_F(SeqFiles, SysexPausedLongerThanOneRecord) {
    const uint8_t sx1[4] = {0xF0, 1, 2, 3}, sx2[2] = {4, 0xF7}, on[3] = {0x90, 60, 100};
    seq_append_after(s, 0, sx1, 4);
    seq_append_after(s, 70000, sx2, 2); // a null record of 65535, then 4465
    seq_append_after(s, 10, on, 3);
    const std::vector<Ev> want = {{0, {0xF0, 1, 2, 3, 4, 0xF7}}, {70010, {0x90, 60, 100}}};
    ASSERT_EQ(events(s), want);

    std::vector<t_atom> atoms;
    seq_text_write(s, atoms);
    seq_clear(s);
    cap.clear();
    ASSERT_TRUE(seq_text_read(atoms.data(), static_cast<long>(atoms.size()), s)) << cap.text();
    EXPECT_EQ(events(s), want);

    std::vector<uint8_t> out;
    smf_write(s, out);
    seq_clear(s);
    ASSERT_TRUE(read(Bytes(out.begin(), out.end())));
    std::vector<Ev> got = events(s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], want[0]);
    EXPECT_EQ(got[1].bytes, want[1].bytes);
    EXPECT_LE(std::abs(got[1].time - want[1].time), 5);
}

// Recording: delays in whole ms that never drift, running status, real-time
// bytes between the bytes of a message, a sysex stored four bytes a record.
TEST_F(SeqFiles, Recording) {
    SeqRecorder r;
    recorder_reset(r, 100.0);
    double t = 100.0;
    for (int i = 0; i < 10; ++i) {
        t += 0.75;
        recorder_byte(r, s, 0x90, t);
        recorder_byte(r, s, 60, t);
        recorder_byte(r, s, 0xF8, t); // clock byte inside the message
        recorder_byte(r, s, 1, t);
    }
    recorder_byte(r, s, 61, t); // running status
    recorder_byte(r, s, 2, t);
    recorder_byte(r, s, 0xF0, t);
    for (int k = 1; k <= 5; ++k)
        recorder_byte(r, s, k, t);
    recorder_close(r, s);
    std::vector<Ev> ev = events(s);
    ASSERT_EQ(ev.size(), 22u);
    EXPECT_EQ(ev[18].bytes, (Bytes{0xF8}));
    EXPECT_EQ(ev[19].time, 7); // 10 x 0.75 ms: 7 ms, not 0
    EXPECT_EQ(ev[19].bytes, (Bytes{0x90, 60, 1}));
    EXPECT_EQ(ev[20].bytes, (Bytes{0x90, 61, 2}));
    EXPECT_EQ(ev[21].bytes, (Bytes{0xF0, 1, 2, 3, 4, 5, 0xF7}));
    EXPECT_TRUE(cap.has(test::err("seq: incomplete sysex")));
}

} // namespace
