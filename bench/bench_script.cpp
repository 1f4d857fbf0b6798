// Scripting: making an object box with `script new` and deleting it with
// `script delete` (the freeing waits for the low-priority queue, which the
// benchmark services every 64 pairs, as the main thread would), and an int
// sent through a chain of cords in a patcher that scripting has changed
// (boxes made and deleted before the timing), against one never scripted.
#include "bench/bench_start.h"
#include "kernel/kernel.h"
#include "patcher/patcher_int.h"
#include "objects/objects.h"
#include "scheduler/scheduler.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void start() {
    kiv::bench::start_patching();
}

t_patcher* load(const std::string& text) {
    return kiv::bench::load_text(text);
}

std::vector<t_atom> atoms(std::initializer_list<t_atom> a) {
    return std::vector<t_atom>(a);
}

void drain() {
    while (!kiv::sched::queue_empty())
        kiv::sched::queue_service();
}

t_symbol* S(const char* s) {
    return gensym(s);
}

void BM_ScriptNewDelete(benchmark::State& state) {
    start();
    t_patcher* p = load("kiv v2;\r\n#N vpatcher 0 0 400 300;\r\n#P pop;\r\n");
    auto mk = atoms({kiv::atom_sym(S("new")), kiv::atom_sym(S("a")), kiv::atom_sym(S("newex")),
                     kiv::atom_long(50), kiv::atom_long(50), kiv::atom_long(60),
                     kiv::atom_long(196617), kiv::atom_sym(S("+")), kiv::atom_long(1)});
    auto del = atoms({kiv::atom_sym(S("delete")), kiv::atom_sym(S("a"))});
    t_symbol* script = S("script");
    long n = 0;
    for (auto _ : state) {
        typedmess(&p->ob, script, static_cast<long>(mk.size()), mk.data());
        typedmess(&p->ob, script, static_cast<long>(del.size()), del.data());
        if (++n % 64 == 0) drain();
    }
    drain();
    state.SetItemsProcessed(state.iterations());
    state.counters["boxes_left"] = static_cast<double>(kiv::patcher::box_count(p));
    kiv::patcher::free_patcher(p);
}
BENCHMARK(BM_ScriptNewDelete)->Unit(benchmark::kMicrosecond);

// A chain of 100 "+ 1" boxes; with scripted = 1, 1,000 boxes were made and
// deleted by script in the patcher first.
void BM_SendThroughCords(benchmark::State& state) {
    start();
    std::string doc = "kiv v2;\r\n#N vpatcher 0 0 400 300;\r\n";
    const int N = 100;
    for (int i = 0; i < N; ++i)
        doc += "#P newex 10 " + std::to_string(10 + i) + " 40 196617 + 1;\r\n";
    for (int i = 0; i + 1 < N; ++i)
        doc += "#P connect " + std::to_string(N - 1 - i) + " 0 " + std::to_string(N - 2 - i) +
               " 0;\r\n";
    doc += "#P pop;\r\n";
    t_patcher* p = load(doc);
    if (state.range(0)) {
        auto mk = atoms({kiv::atom_sym(S("new")), kiv::atom_sym(S("a")), kiv::atom_sym(S("newex")),
                         kiv::atom_long(50), kiv::atom_long(50), kiv::atom_long(60),
                         kiv::atom_long(196617), kiv::atom_sym(S("+")), kiv::atom_long(1)});
        auto del = atoms({kiv::atom_sym(S("delete")), kiv::atom_sym(S("a"))});
        for (int i = 0; i < 1000; ++i) {
            typedmess(&p->ob, S("script"), static_cast<long>(mk.size()), mk.data());
            typedmess(&p->ob, S("script"), static_cast<long>(del.size()), del.data());
        }
        drain();
    }
    t_box* first = kiv::patcher::box_at(p, N - 1);
    t_object* head = first->b_object;
    t_atom one = kiv::atom_long(1);
    for (auto _ : state)
        typedmess(head, kiv::sym::int_, 1, &one);
    state.SetItemsProcessed(state.iterations() * N);
    kiv::patcher::free_patcher(p);
}
BENCHMARK(BM_SendThroughCords)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
