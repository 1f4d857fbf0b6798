// Named communication against cords: an int sent through a cord to 1 and
// 100 receivers, the same int sent into a `send` reaching 1 and 100
// `receive` objects (each with a cord to its receiver), and `value`
// storing an int and outputting it on bang. Every benchmark reports
// deliveries per second (items) and the allocations made while it ran.
#include "bench/alloc_counter.h"
#include "kernel/kernel.h"
#include "objects/objects.h"

#include <benchmark/benchmark.h>

#include <vector>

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

void* sink_int(Sink* x, long v) {
    x->sum += v;
    return nullptr;
}

void start() {
    if (g_source) return;
    kiv::objects::register_all();
    g_source = kiv::class_define({.name = "bench source", .size = sizeof(Source)});
    g_sink = kiv::class_define({.name = "bench sink",
                                .size = sizeof(Sink),
                                .methods = {{"int", kiv::as_method(sink_int), {A_LONG}}}});
}

Source* source() {
    auto* x = static_cast<Source*>(newobject(g_source));
    x->out = outlet_new(x, nullptr);
    return x;
}

Sink* sink() {
    auto* x = static_cast<Sink*>(newobject(g_sink));
    x->sum = 0;
    return x;
}

t_object* make(const char* cls, const char* name) {
    t_atom a = kiv::atom_sym(gensym(name));
    return static_cast<t_object*>(newinstance(gensym(cls), 1, &a));
}

void report(benchmark::State& st, long deliveries_per_iteration, long allocs_before) {
    st.SetItemsProcessed(st.iterations() * deliveries_per_iteration);
    st.counters["allocs_per_iter"] = static_cast<double>(kiv::bench::allocations() - allocs_before) /
                                     static_cast<double>(st.iterations());
}

// An int along cords from one outlet to n receivers.
void BM_cord(benchmark::State& st) {
    start();
    long n = st.range(0);
    Source* src = source();
    std::vector<Sink*> sinks;
    for (long i = 0; i < n; ++i) {
        sinks.push_back(sink());
        outlet_add(src->out, sinks.back());
    }
    long v = 0;
    long before = kiv::bench::allocations();
    for (auto _ : st) {
        outlet_int(src->out, ++v);
        benchmark::DoNotOptimize(sinks.back()->sum);
    }
    report(st, n, before);
    freeobject(&src->ob);
    for (Sink* s : sinks) freeobject(&s->ob);
}
BENCHMARK(BM_cord)->Arg(1)->Arg(100);

// The same int along a cord into a send, reaching n receives, each with a
// cord to its receiver.
void BM_send_receive(benchmark::State& st) {
    start();
    long n = st.range(0);
    Source* src = source();
    t_object* snd = make("send", "bench-name");
    outlet_add(src->out, snd);
    std::vector<t_object*> receives;
    std::vector<Sink*> sinks;
    for (long i = 0; i < n; ++i) {
        receives.push_back(make("receive", "bench-name"));
        sinks.push_back(sink());
        outlet_add(receives.back()->outlets, sinks.back());
    }
    long v = 0;
    long before = kiv::bench::allocations();
    for (auto _ : st) {
        outlet_int(src->out, ++v);
        benchmark::DoNotOptimize(sinks.back()->sum);
    }
    report(st, n, before);
    freeobject(&src->ob);
    freeobject(snd);
    for (t_object* r : receives) freeobject(r);
    for (Sink* s : sinks) freeobject(&s->ob);
}
BENCHMARK(BM_send_receive)->Arg(1)->Arg(100);

// value: an int stored through one cord, then bang through another outputs
// it to the receiver (one delivery per iteration, two messages in).
void BM_value_set_and_bang(benchmark::State& st) {
    start();
    Source* set = source();
    Source* bang = source();
    t_object* val = make("value", "bench-value");
    outlet_add(set->out, val);
    outlet_add(bang->out, val);
    Sink* s = sink();
    outlet_add(val->outlets, s);
    long v = 0;
    long before = kiv::bench::allocations();
    for (auto _ : st) {
        outlet_int(set->out, ++v);
        outlet_bang(bang->out);
        benchmark::DoNotOptimize(s->sum);
    }
    report(st, 1, before);
    freeobject(&set->ob);
    freeobject(&bang->ob);
    freeobject(val);
    freeobject(&s->ob);
}
BENCHMARK(BM_value_set_and_bang);

} // namespace
BENCHMARK_MAIN();
