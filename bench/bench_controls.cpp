// Controls: an int sent through a cord into a number box (clamped, stored,
// redraw queued, sent on to a sink) and into a slider, and one full drawing
// of a number box and of a float box into an offscreen port. The message
// benchmarks report the allocations made while they ran.
#include "bench/alloc_counter.h"
#include "bench/bench_start.h"
#include "controls/controls.h"
#include "kernel/kernel.h"
#include "objects/objects.h"
#include "patcher/patcher.h"
#include "scheduler/scheduler.h"
#include "toolbox/toolbox.h"
#include "ui/ui.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

struct Source {
    t_object ob;
    t_outlet* out;
};
struct Sink {
    t_object ob;
    long sum;
};
t_method_entry* g_source = nullptr;
t_method_entry* g_sink = nullptr;
t_patcher* g_patch = nullptr;

void* sink_int(Sink* x, long v) {
    x->sum += v;
    return nullptr;
}

// Boxes, oldest first: number (limits 0..1000000), slider, flonum.
const char* kDoc = "kiv v2;\r\n#N vpatcher 40 60 440 360;\r\n"
                   "#P number 20 20 50 9 0 1000000 3 3 0 0 0 221 221 221 222 222 222 0 0 0;\r\n"
                   "#P slider 80 20 15 128 0 1;\r\n"
                   "#P flonum 120 20 60 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0;\r\n"
                   "#P pop;\r\n";

void start() {
    if (g_patch) return;
    kiv::bench::start_patching();
    kiv::controls::register_all();
    kiv::ui::drawing_init(KIV_RESOURCE_FILE);
    g_source = kiv::class_define({.name = "bench source", .size = sizeof(Source)});
    g_sink = kiv::class_define({.name = "bench sink",
                                .size = sizeof(Sink),
                                .methods = {{"int", kiv::as_method(sink_int), {A_LONG}}}});
    t_binbuf* b = binbuf_new();
    std::string text = kDoc;
    char* t = text.data();
    binbuf_text(b, &t, static_cast<long>(text.size()));
    g_patch = kiv::patcher::load_binbuf(b, "bench.pat", 0, nullptr);
    freeobject(reinterpret_cast<t_object*>(b));
}

t_box* box(long index) {
    return kiv::patcher::box_at(g_patch, index);
}

void through(benchmark::State& st, t_box* target) {
    auto* src = static_cast<Source*>(newobject(g_source));
    src->out = outlet_new(src, nullptr);
    auto* sink = static_cast<Sink*>(newobject(g_sink));
    outlet_add(src->out, &target->b_ob);
    t_outlet* out = kiv::chains::outlet_nth(&target->b_ob, 0);
    outlet_add(out, sink);
    long v = 0;
    long before = kiv::bench::allocations();
    for (auto _ : st) {
        outlet_int(src->out, ++v & 1023);
        benchmark::DoNotOptimize(sink->sum);
    }
    st.SetItemsProcessed(st.iterations());
    st.counters["allocs_per_iter"] =
        static_cast<double>(kiv::bench::allocations() - before) / static_cast<double>(st.iterations());
    outlet_rm(out, sink);
    freeobject(&src->ob);
    freeobject(&sink->ob);
}

void BM_int_into_number_box(benchmark::State& st) {
    start();
    through(st, box(2));
}
BENCHMARK(BM_int_into_number_box);

void BM_int_into_slider(benchmark::State& st) {
    start();
    through(st, box(1));
}
BENCHMARK(BM_int_into_slider);

// One "update" of a box into an offscreen port (erase, text, triangle,
// frame).
void draw(benchmark::State& st, t_box* b) {
    tb::GWorldPtr w = nullptr;
    tb::Rect r{0, 0, 100, 300};
    tb::NewGWorld(&w, 32, &r, nullptr, nullptr, 0);
    tb::GrafPtr saved;
    tb::GetPort(&saved);
    tb::SetPort(w);
    auto update = reinterpret_cast<kiv::controls::UpdateFn>(zgetfn(&b->b_ob, gensym("update")));
    for (auto _ : st)
        update(b);
    tb::SetPort(saved);
    tb::DisposeGWorld(w);
}

void BM_draw_number_box(benchmark::State& st) {
    start();
    t_atom a = kiv::atom_long(123456);
    typedmess(&box(2)->b_ob, gensym("set"), 1, &a);
    draw(st, box(2));
}
BENCHMARK(BM_draw_number_box);

void BM_draw_float_box(benchmark::State& st) {
    start();
    t_atom a = kiv::atom_float(3.14159f);
    typedmess(&box(0)->b_ob, gensym("set"), 1, &a);
    draw(st, box(0));
}
BENCHMARK(BM_draw_float_box);

} // namespace
BENCHMARK_MAIN();
