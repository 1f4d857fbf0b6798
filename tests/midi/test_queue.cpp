// The MIDI input queue: packets are kept whole and in order across the
// wrap, a full queue drops the newest packet and never an unread one, a
// packet larger than the queue is refused, and a writer thread racing the
// reader loses nothing that fits.
#include "midi/midi_int.h"

#include "kernel/kernel.h"
#include "scheduler/scheduler.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace kiv;
using namespace kiv::midi;

namespace {

class Queue : public ::testing::Test {
  protected:
    void SetUp() override {
        sched::init();
        driver_ = {};
        sys().driver = &driver_;
        sys().inports = 2;
        sys().inchannels = 32;
        sys().held_end = -1;
        sys().dropped = 0;
        sys().too_big = 0;
        sys().reported = sys().too_big_reported = 0;
    }
    void TearDown() override {
        queue_release(&driver_);
        sys().driver = nullptr;
        sys().inports = 1;
    }
    // Writes a packet of n bytes b, b+1, ... without a timestamp.
    short put(long port, int n, unsigned char b) {
        std::vector<unsigned char> d(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            d[static_cast<size_t>(i)] = static_cast<unsigned char>(b + i);
        return sysmidi_enqbigpacket(&driver_.d_queue, port, d.data(), 0, n, 1);
    }
    // Takes one packet: its port and bytes (port -1 when none waits).
    std::pair<int, std::vector<unsigned char>> take() {
        int port = fetch();
        if (port < 0) return {-1, {}};
        std::vector<unsigned char> bytes;
        if (port < kMaxPorts) bytes.assign(sys().in[port].data, sys().in[port].data + sys().in[port].count);
        dispatch(port);
        return {port, bytes};
    }
    t_mididriver driver_;
    test::Capture capture_;
};

TEST_F(Queue, PacketsStayWholeAndInOrderAcrossTheWrap) {
    queue_setup(&driver_, 64);
    // 9-byte packets (6 of header, 3 of data): the seventh ends past the
    // size, in the spare bytes, and the write position goes back to 0.
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(put(i % 2, 3, static_cast<unsigned char>(round * 5 + i)), 0) << round << " " << i;
        for (int i = 0; i < 5; ++i) {
            auto [port, bytes] = take();
            ASSERT_EQ(port, i % 2);
            unsigned char b = static_cast<unsigned char>(round * 5 + i);
            EXPECT_EQ(bytes, (std::vector<unsigned char>{b, static_cast<unsigned char>(b + 1),
                                                         static_cast<unsigned char>(b + 2)}));
        }
        EXPECT_EQ(take().first, -1);
    }
    EXPECT_LT(driver_.d_queue.q_write, 64);
}

TEST_F(Queue, FullQueueDropsTheNewestAndKeepsEveryUnreadPacket) {
    queue_setup(&driver_, 64);
    int written = 0, refused = 0;
    for (int i = 0; i < 30; ++i)
        (put(0, 3, static_cast<unsigned char>(i)) == 0 ? written : refused)++;
    EXPECT_GT(refused, 0);
    EXPECT_EQ(sys().dropped.load(), refused);
    for (int i = 0; i < written; ++i) {
        auto [port, bytes] = take();
        ASSERT_EQ(port, 0);
        EXPECT_EQ(bytes[0], i) << "packet " << i << " was overwritten";
    }
    EXPECT_EQ(take().first, -1);
    report_drops();
    EXPECT_TRUE(capture_.has(test::err("midi: input queue full: " + std::to_string(refused) +
                                       " packets dropped")))
        << capture_.text();
    // Reported once: nothing more to say.
    capture_.clear();
    report_drops();
    EXPECT_TRUE(capture_.lines().empty());
}

TEST_F(Queue, RefusesWhatCannotBeWrittenInsideTheBuffer) {
    queue_setup(&driver_, 64);
    struct Case {
        const char* what;
        long port;
        int count;
        short want;
    } cases[] = {
        {"larger than the queue", 0, 64, -1},
        {"a negative count", 0, -1, -1},
        {"as large as fits (the positions may not meet)", 0, 57, 0},
        {"one byte more", 0, 58, -1},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> d(c.count > 0 ? static_cast<size_t>(c.count) : 1, 0x90);
        EXPECT_EQ(sysmidi_enqbigpacket(&driver_.d_queue, c.port, d.data(), 0, c.count, 1), c.want) << c.what;
    }
    EXPECT_EQ(sysmidi_enqbigpacket(nullptr, 0, nullptr, 0, 0, 1), -1);
    EXPECT_EQ(sys().too_big.load(), 1);
    EXPECT_EQ(sys().dropped.load(), 1);
    auto [port, bytes] = take();
    EXPECT_EQ(port, 0);
    EXPECT_EQ(bytes.size(), 57u);
}

TEST_F(Queue, TimestampAndPortIndexTravelInTheHeader) {
    queue_setup(&driver_, 256);
    unsigned char note[3] = {0x90, 60, 100};
    ASSERT_EQ(sysmidi_enqpacket(&driver_.d_queue, 0x7fff + 0x10000 + 1, note, 1234.5, 3, 0), 0);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(driver_.d_queue.q_buffer);
    EXPECT_EQ(p[0], 0x00); // stamped; port bits 8-14 of 0 (the index keeps its low 15 bits)
    EXPECT_EQ(p[1], 0x00);
    int32_t count;
    double t;
    std::memcpy(&count, p + 2, 4);
    std::memcpy(&t, p + 6, 8);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(t, 1234.5);
    EXPECT_EQ(driver_.d_queue.q_write, 17);
    // A port beyond the input ports is reported at dispatch and dropped.
    ASSERT_EQ(sysmidi_enqpacket(&driver_.d_queue, 300, note, 0, 3, 1), 0);
    EXPECT_EQ(take().first, 0);
    EXPECT_EQ(take().first, 300);
    EXPECT_TRUE(capture_.has(test::err("bad port index 300"))) << capture_.text();
}

TEST_F(Queue, TheTimestampDoesNotDelayDispatch) {
    // A packet stamped far in the future is dispatched by the poll pass that
    // fetched it, like one without a stamp.
    queue_setup(&driver_, 256);
    static const sched::MidiInput input{fetch, dispatch};
    sched::set_midi_input(&input);
    unsigned char note[3] = {0x90, 60, 100};
    ASSERT_EQ(sysmidi_enqbigpacket(&driver_.d_queue, 0, note, 1e12, 3, 0), 0);
    ASSERT_EQ(sysmidi_enqbigpacket(&driver_.d_queue, 1, note, 0, 3, 1), 0);
    sched::poll();
    sched::set_midi_input(nullptr);
    EXPECT_EQ(driver_.d_queue.q_read, driver_.d_queue.q_write);
    EXPECT_EQ(sys().held_end, -1);
}

TEST_F(Queue, WriterThreadAgainstTheReaderLosesNothingThatFits) {
    queue_setup(&driver_, 512);
    constexpr int kPackets = 20000;
    std::atomic<int> accepted{0};
    std::thread writer([&] {
        for (int i = 0; i < kPackets; ++i) {
            unsigned char b[4];
            std::memcpy(b, &i, 4);
            if (sysmidi_enqbigpacket(&driver_.d_queue, i % 2, b, i, 4, 0) == 0) accepted++;
        }
    });
    int last = -1, got = 0;
    bool done = false;
    while (!done) {
        done = accepted.load() + sys().dropped.load() == kPackets;
        for (;;) {
            int port = fetch();
            if (port < 0) break;
            PortIn& in = sys().in[port];
            ASSERT_EQ(in.count, 4);
            int v;
            std::memcpy(&v, in.data, 4);
            ASSERT_GT(v, last);
            ASSERT_EQ(port, v % 2);
            last = v;
            ++got;
            dispatch(port);
        }
    }
    writer.join();
    for (int port; (port = fetch()) >= 0;) {
        ++got;
        dispatch(port);
    }
    EXPECT_EQ(got, accepted.load());
    EXPECT_EQ(got + sys().dropped.load(), kPackets);
}

} // namespace
