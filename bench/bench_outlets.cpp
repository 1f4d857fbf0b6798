// The cord path: outlet_int along a chain of 100 objects (typed and untyped
// outlets), outlet_list of 10 atoms spread over inlets, and the limit: a
// plain loop of indirect calls doing the same work. Each benchmark reports
// deliveries per second and the allocations made while it ran.
#include "bench/alloc_counter.h"
#include "kernel/kernel.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kChain = 100;

struct Adder {
    t_object ob;
    t_outlet* out;
    long value;
};

t_method_entry* g_adder = nullptr;

void* adder_int(Adder* x, long v) {
    x->value = v;
    outlet_int(x->out, v + 1);
    return nullptr;
}
void* adder_in(Adder* x, long v) {
    x->value += v;
    return nullptr;
}

Adder* make_adder(bool typed, int inlets = 0) {
    if (!g_adder) {
        kiv::kernel_init();
        const method in = kiv::as_method(adder_in);
        g_adder = kiv::class_define({
            .name = "adder",
            .size = sizeof(Adder),
            .methods = {{"int", kiv::as_method(adder_int), {A_LONG}},
                        {"in1", in, {A_LONG}},
                        {"in2", in, {A_LONG}},
                        {"in3", in, {A_LONG}},
                        {"in4", in, {A_LONG}},
                        {"in5", in, {A_LONG}},
                        {"in6", in, {A_LONG}},
                        {"in7", in, {A_LONG}},
                        {"in8", in, {A_LONG}},
                        {"in9", in, {A_LONG}}},
        });
    }
    auto* x = static_cast<Adder*>(newobject(g_adder));
    for (int i = inlets; i >= 1; --i) intin(x, static_cast<short>(i));
    x->out = typed ? intout(x) : outlet_new(x, nullptr);
    return x;
}

void report(benchmark::State& st, long deliveries_per_iteration, long allocs_before) {
    st.SetItemsProcessed(st.iterations() * deliveries_per_iteration);
    // Allocations per iteration: the benchmark library's own few, spread
    // over millions of iterations, show as ~0.
    st.counters["allocs_per_iter"] = static_cast<double>(kiv::bench::allocations() - allocs_before) /
                                     static_cast<double>(st.iterations());
}

void BM_outlet_int_chain(benchmark::State& st) {
    bool typed = st.range(0) != 0;
    std::vector<Adder*> chain;
    for (int i = 0; i < kChain; ++i) chain.push_back(make_adder(typed));
    for (int i = 0; i + 1 < kChain; ++i) outlet_add(chain[i]->out, chain[i + 1]);
    Adder* head = make_adder(typed);
    outlet_add(head->out, chain[0]);
    long before = kiv::bench::allocations();
    for (auto _ : st) {
        outlet_int(head->out, 0);
        benchmark::DoNotOptimize(chain.back()->value);
    }
    report(st, kChain, before);
    for (int i = 0; i + 1 < kChain; ++i) outlet_rm(chain[i]->out, chain[i + 1]);
    outlet_rm(head->out, chain[0]);
    freeobject(&head->ob);
    for (Adder* x : chain) freeobject(&x->ob);
}
BENCHMARK(BM_outlet_int_chain)->ArgName("typed")->Arg(1)->Arg(0);

void BM_outlet_list_spread(benchmark::State& st) {
    Adder* src = make_adder(false);
    Adder* dst = make_adder(true, 9);
    outlet_add(src->out, dst);
    t_atom list[10];
    for (int i = 0; i < 10; ++i) list[i] = kiv::atom_long(i);
    long before = kiv::bench::allocations();
    for (auto _ : st) {
        outlet_list(src->out, kiv::sym::list, 10, list);
        benchmark::DoNotOptimize(dst->value);
    }
    report(st, 10, before); // ten deliveries: nine inlets and the left inlet
    outlet_rm(src->out, dst);
    freeobject(&src->ob);
    freeobject(&dst->ob);
}
BENCHMARK(BM_outlet_list_spread);

// The limit: the same 100 deliveries as plain indirect calls.
struct PlainNode {
    long (*fn)(PlainNode*, long);
    long value;
};

[[gnu::noinline]] long plain_store(PlainNode* n, long v) {
    n->value = v;
    return v + 1;
}

void BM_plain_indirect_loop(benchmark::State& st) {
    std::vector<PlainNode> nodes(kChain, PlainNode{plain_store, 0});
    long before = kiv::bench::allocations();
    for (auto _ : st) {
        long v = 0;
        for (PlainNode& n : nodes) {
            auto fn = n.fn;
            benchmark::DoNotOptimize(fn);
            v = fn(&n, v);
        }
        benchmark::DoNotOptimize(nodes.back().value);
    }
    report(st, kChain, before);
}
BENCHMARK(BM_plain_indirect_loop);

// The same chain as nested indirect calls (each node calls the next, as a
// cord does): the loop's figure plus the cost of 100-deep nesting.
struct NestNode {
    void (*fn)(NestNode*, long);
    NestNode* next;
    long value;
};

[[gnu::noinline]] void nest_store(NestNode* n, long v) {
    n->value = v;
    if (NestNode* m = n->next) {
        auto fn = m->fn;
        benchmark::DoNotOptimize(fn);
        fn(m, v + 1);
    }
}

void BM_plain_indirect_nested(benchmark::State& st) {
    std::vector<NestNode> nodes(kChain, NestNode{nest_store, nullptr, 0});
    for (int i = 0; i + 1 < kChain; ++i) nodes[i].next = &nodes[i + 1];
    long before = kiv::bench::allocations();
    for (auto _ : st) {
        nodes[0].fn(&nodes[0], 0);
        benchmark::DoNotOptimize(nodes.back().value);
    }
    report(st, kChain, before);
}
BENCHMARK(BM_plain_indirect_nested);

} // namespace

BENCHMARK_MAIN();
