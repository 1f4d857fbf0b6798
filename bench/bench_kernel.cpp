// Kernel benchmarks: interning and typed dispatch.
#include "kernel/kernel.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// ob must stay first: typedmess is given &x->ob, while the methods receive the same address as a
// Target pointer.
struct Target {
    t_object ob;
    long sum;
};

t_method_entry* g_cls = nullptr;

void* t_zero(Target* x) { ++x->sum; return nullptr; }
void* t_one(Target* x, long a) { x->sum += a; return nullptr; }
// With the args3 atoms each call adds 5: 3, then 1.5 cut to 1, then 1 for a symbol that is not
// null.
void* t_three(Target* x, long a, double b, t_symbol* s) { x->sum += a + (long)b + (s ? 1 : 0); return nullptr; }

Target* make_target() {
    kiv::kernel_init();
    // The first caller defines the class and later ones share it.
    if (!g_cls) {
        // A few other methods first, as a real class would have.
        g_cls = kiv::class_define({
            .name = "bench_target",
            .size = sizeof(Target),
            .methods = {{"first", kiv::as_method(t_zero)},
                        {"second", kiv::as_method(t_zero)},
                        {"zero", kiv::as_method(t_zero)},
                        {"one", kiv::as_method(t_one), {A_LONG}},
                        {"three", kiv::as_method(t_three), {A_LONG, A_FLOAT, A_SYMBOL}}},
        });
    }
    return static_cast<Target*>(newobject(g_cls));
}

void BM_gensym_existing(benchmark::State& st) {
    kiv::kernel_init();
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) names.push_back("existing_" + std::to_string(i));
    // Interns each name beforehand, so the timed calls find existing symbols.
    for (auto& n : names) gensym(n.c_str());
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(gensym(names[i].c_str()));
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_gensym_existing);

void BM_gensym_static(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(gensym("metro"));
}
BENCHMARK(BM_gensym_static);

void BM_gensym_new(benchmark::State& st) {
    kiv::kernel_init();
    // Texts prepared outside the timing; each name is interned for the first time.
    static long serial = 0;
    // One name per iteration, so names[i++] stays in range. serial is static and keeps counting
    // across runs, so a later run does not meet names an earlier one interned.
    std::vector<std::string> names(st.max_iterations);
    for (auto& n : names) n = "fresh_" + std::to_string(serial++);
    size_t i = 0;
    for (auto _ : st) benchmark::DoNotOptimize(gensym(names[i++].c_str()));
}
// A fixed count bounds the names built in advance and the symbols each run adds.
BENCHMARK(BM_gensym_new)->Iterations(200000);

void BM_typedmess(benchmark::State& st, const char* sel, std::vector<t_atom> args) {
    // make_target also starts the kernel, so it comes before gensym. The selector is interned
    // outside the loop, which leaves the dispatch and the method call in the timing.
    Target* x = make_target();
    t_symbol* s = gensym(sel);
    for (auto _ : st) benchmark::DoNotOptimize(typedmess(&x->ob, s, (long)args.size(), args.data()));
    freeobject(&x->ob);
}
BENCHMARK_CAPTURE(BM_typedmess, args0, "zero", std::vector<t_atom>{});
BENCHMARK_CAPTURE(BM_typedmess, args1, "one", std::vector<t_atom>{kiv::atom_long(3)});
BENCHMARK_CAPTURE(BM_typedmess, args3, "three",
                  std::vector<t_atom>{kiv::atom_long(3), kiv::atom_float(1.5), kiv::atom_sym(gensym("x"))});

} // namespace

BENCHMARK_MAIN();
