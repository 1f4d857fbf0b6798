// Patcher windows: a full redraw of a window holding 1,000 object boxes and
// 1,000 cords; the redraw of one changed box; and opening the w3_load_10k
// document into a window up to its first complete frame. The frame is on
// SDL's offscreen driver (set here), so presentation is counted too.
#include "bench/bench_start.h"
#include "bench/w3_document.h"
#include "display/display.h"
#include "documents/documents.h"
#include "kernel/kernel.h"
#include "objects/objects.h"
#include "patcher/patcher.h"
#include "scheduler/scheduler.h"
#include "ui/ui.h"
#include "windows/windows.h"
#include "kiv/window.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void start() {
    static bool done = false;
    if (done) return;
    done = true;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    kiv::bench::start_patching();
    kiv::ui::drawing_init(KIV_RESOURCE_FILE);
    std::string why;
    bool on_display = !std::getenv("KIV_BENCH_MEMORY_FRAME");
    if (!kiv::windows::frame_open(1920, 1200, on_display, &why)) {
        std::fprintf(stderr, "bench_windows: no frame (%s)\n", why.c_str());
        std::exit(1);
    }
}

t_patcher* load(const std::string& text, const char* name) {
    return kiv::bench::load_text(text, name);
}

// 1,000 "+ 1" boxes in 25 rows of 40, each row a chain, and the rows linked
// end to start: 1,000 cords (the last box feeds the first).
std::string thousand() {
    std::string s = "kiv v2;\r\n#N vpatcher 10 40 1910 1190;\r\n";
    char line[128];
    for (int k = 0; k < 1000; ++k) {
        std::snprintf(line, sizeof line, "#P newex %d %d 34 196617 + 1;\r\n", 5 + (k % 40) * 46,
                      5 + (k / 40) * 44);
        s += line;
    }
    // Box k (creation order) has document index 999 - k.
    for (int k = 0; k < 1000; ++k) {
        int next = (k + 1) % 1000;
        std::snprintf(line, sizeof line, "#P connect %d 0 %d %d;\r\n", 999 - k, 999 - next,
                      k % 2);
        s += line;
    }
    s += "#P pop 1;\r\n";
    return s;
}

void BM_FullRedraw1000Boxes1000Cords(benchmark::State& st) {
    start();
    t_patcher* p = load(thousand(), "thousand.pat");
    kiv::windows::Window* w = kiv::windows::patcher_window(p);
    kiv::windows::run_events();
    for (auto _ : st) {
        kiv::windows::inval_all(w);
        kiv::windows::update_now();
    }
    st.counters["boxes"] = static_cast<double>(kiv::patcher::box_count(p));
    st.counters["cords"] = static_cast<double>(kiv::patcher::cord_count(p));
    kiv::patcher::free_patcher(p);
    kiv::windows::run_events();
}
BENCHMARK(BM_FullRedraw1000Boxes1000Cords)->Unit(benchmark::kMillisecond);

void BM_OneBoxUpdate(benchmark::State& st) {
    start();
    std::string text = thousand();
    text.insert(text.find("#P connect"), "#P message 900 1100 60 196617 0;\r\n");
    t_patcher* p = load(text, "thousand.pat");
    kiv::windows::run_events();
    t_box* msg = kiv::patcher::first_box(p); // the message box, newest
    long n = 0;
    for (auto _ : st) {
        t_atom a = kiv::atom_long(++n);
        typedmess(&msg->b_ob, gensym("set"), 1, &a);
        kiv::windows::run_events();
    }
    kiv::patcher::free_patcher(p);
    kiv::windows::run_events();
}
BENCHMARK(BM_OneBoxUpdate)->Unit(benchmark::kMicrosecond);

// Load, open the window in front, draw and present the first frame.
void BM_FirstFrame10k(benchmark::State& st) {
    start();
    std::string path = kiv::bench::w3_path(10000);
    for (auto _ : st) {
        t_patcher* p = kiv::patcher::load_document(path);
        typedmess(reinterpret_cast<t_object*>(p), gensym("front"), 0, nullptr);
        kiv::windows::run_events();
        st.PauseTiming();
        kiv::patcher::free_patcher(p);
        kiv::windows::run_events();
        st.ResumeTiming();
    }
}
BENCHMARK(BM_FirstFrame10k)->Unit(benchmark::kMillisecond);

// n window records made and shown (placed automatically), up to the first
// complete frame, then freed.
void BM_OpenWindows(benchmark::State& st) {
    start();
    static t_method_entry* cls = kiv::class_define({.name = "bench_owner", .size = sizeof(t_object)});
    t_object* owner = static_cast<t_object*>(newobject(cls));
    std::vector<t_wind*> all(static_cast<size_t>(st.range(0)));
    for (auto _ : st) {
        for (t_wind*& w : all)
            w = wind_new(owner, 0, 0, 300, 200, WIND_SHOW | WIND_CLOSEBOX | WIND_GROWBOX);
        kiv::windows::run_events();
        st.PauseTiming();
        for (t_wind* w : all)
            freeobject(&w->w_ob);
        kiv::windows::run_events();
        st.ResumeTiming();
    }
    freeobject(owner);
}
BENCHMARK(BM_OpenWindows)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
