// Drawing benchmarks in a 1024x768 offscreen world: filling and framing
// small rectangles, and drawing short strings, under a rectangular clip and
// under a clip with a hole (the band path).
#include "toolbox/toolbox.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Owns the offscreen world and makes it the current port. It must be built before holed_clip or
// any drawing call, since those act on the current port and take no port argument.
struct Screen {
    tb::GWorldPtr gw = nullptr;
    Screen() {
        // Rect fields run top, left, bottom, right, so this is 1024 wide and 768 high.
        tb::Rect r{0, 0, 768, 1024};
        tb::NewGWorld(&gw, 32, &r, nullptr, nullptr, 0);
        tb::SetPort(gw);
    }
    ~Screen() { tb::DisposeGWorld(gw); }
};

void holed_clip(bool on) {
    tb::RgnHandle clip = tb::NewRgn(), hole = tb::NewRgn();
    tb::SetRectRgn(clip, -32767, -32767, 32767, 32767);
    if (on) {
        tb::SetRectRgn(hole, 300, 200, 700, 500);
        // Cuts a 400 by 300 hole from the clip, leaving a region that is no longer one rectangle.
        tb::DiffRgn(clip, hole, clip);
    }
    tb::SetClip(clip);
    tb::DisposeRgn(clip);
    tb::DisposeRgn(hole);
}

// A small rectangle (about 12x8) at a position that walks the screen.
tb::Rect small(int i) {
    // i = 100 gives h = 700 and v = 550. The moduli keep the far edges at 1011 and 757 at most,
    // inside the screen; positions repeat after 3000 values of i, so later rectangles overdraw
    // earlier ones.
    int h = (i * 37) % 1000, v = (i * 13) % 750;
    return tb::Rect{(int16_t)v, (int16_t)h, (int16_t)(v + 8), (int16_t)(h + 12)};
}

void BM_FillRects(benchmark::State& st) {
    Screen s;
    holed_clip(st.range(0));
    for (auto _ : st) {
        for (int i = 0; i < 100000; ++i) {
            tb::Rect r = small(i);
            tb::PaintRect(&r);
        }
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * 100000);
}
BENCHMARK(BM_FillRects)->Arg(0)->Arg(1)->ArgName("holed_clip")->Unit(benchmark::kMillisecond);

void BM_FrameRects(benchmark::State& st) {
    Screen s;
    holed_clip(st.range(0));
    for (auto _ : st) {
        for (int i = 0; i < 100000; ++i) {
            tb::Rect r = small(i);
            tb::FrameRect(&r);
        }
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * 100000);
}
BENCHMARK(BM_FrameRects)->Arg(0)->Arg(1)->ArgName("holed_clip")->Unit(benchmark::kMillisecond);

void BM_DrawStrings(benchmark::State& st) {
    Screen s;
    holed_clip(st.range(0));
    tb::TextFont(3);
    tb::TextSize(9);
    char text[16];
    for (auto _ : st) {
        for (int i = 0; i < 10000; ++i) {
            // The longest text, metro 9999, is 10 characters plus the terminator, so 16 bytes hold
            // it. Formatting is part of the timed work.
            std::snprintf(text, sizeof text, "metro %d", i);
            tb::MoveTo((short)((i * 37) % 960), (short)(12 + (i * 13) % 750));
            tb::DrawText(text, 0, (short)__builtin_strlen(text));
        }
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * 10000);
}
BENCHMARK(BM_DrawStrings)->Arg(0)->Arg(1)->ArgName("holed_clip")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
