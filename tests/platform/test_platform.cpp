// The platform layer: time, threads and the key-state queries.
#include "platform/platform.h"
#include "kiv/keys.h"
#include "kiv/systime.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kiv::platform;

TEST(KeyState, NothingIsDownWithoutADisplay) {
    keys::clear();
    EXPECT_EQ(AnyKeyDown(), 0);
    EXPECT_EQ(CurrentOptionKeysDown(), 0);
    for (short code = 0; code < 0x80; ++code)
        EXPECT_EQ(IsKeyDown(code), 0) << code;
}

TEST(KeyState, ModifiersByQueryMaskAndToolboxCode) {
    struct Case {
        int key;        // held (or -1: Caps Lock toggled on)
        short mask;     // CurrentOptionKeysDown
        short codes[2]; // IsKeyDown codes that report it
    } cases[] = {
        {keys::kCtrl, 0x1100, {0x37, 0x3B}},
        {keys::kShift, 0x0200, {0x38, 0x38}},
        {keys::kAlt, 0x0800, {0x3A, 0x3A}},
        {-1, 0x0400, {0x39, 0x39}},
    };
    for (const Case& k : cases) {
        keys::clear();
        if (k.key < 0)
            keys::set_caps_lock(true);
        else
            keys::set_down(k.key, true);
        EXPECT_EQ(CurrentOptionKeysDown(), k.mask);
        for (short code : k.codes)
            EXPECT_EQ(IsKeyDown(code), 1) << code;
        EXPECT_EQ(IsKeyDown(0x36), 0);
        EXPECT_EQ(AnyKeyDown(), k.key < 0 ? 0 : 1); // Caps Lock toggled is not a held key
    }
    keys::clear();
    keys::set_down(keys::kCtrl, true);
    EXPECT_NE(CtrlKeyDown(), 0);
    EXPECT_NE(CmdKeyDown(), 0);
    EXPECT_EQ(ShiftKeyDown(), 0);
    EXPECT_EQ(OptionKeyDown(), 0);
    keys::set_down(keys::kCtrl, false);
    keys::set_down('a', true);
    EXPECT_EQ(AnyKeyDown(), 1);
    EXPECT_EQ(CtrlKeyDown(), 0);
    keys::set_down(300, true); // out of range: ignored
    keys::clear();
    EXPECT_EQ(AnyKeyDown(), 0);
}

TEST(Time, TicksAndMillisecondsComeFromTheMonotonicClock) {
    long ticks = systime_ticks();
    long ms = systime_ms();
    EXPECT_GE(ms, ticks * 1000 / 60);
    EXPECT_LE(ms, (ticks + 1) * 1000 / 60 + 1000); // the same clock, read a moment later
    double a = monotonic_ms();
    sleep_until_ms(a + 2);
    EXPECT_GE(monotonic_ms(), a + 2);
    double b = monotonic_ms();
    sleep_until_ms(b - 1000); // a past deadline returns at once
    sleep_until_ms(0);
    EXPECT_GE(TickCount(), static_cast<uint32_t>(ticks));
}

TEST(Threads, IdsDifferAndPriorityIsOptional) {
    long mine = thread_id();
    long other = 0;
    std::thread([&] {
        other = thread_id();
        set_thread_name("a rather long thread name");
        (void)set_realtime_priority(1); // granted as root, refused elsewhere
    }).join();
    EXPECT_NE(other, 0);
    EXPECT_NE(other, mine);
    EXPECT_EQ(thread_id(), mine);
}
