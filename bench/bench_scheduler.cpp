// Scheduler benchmarks: clocks set and fired with many pending, clock
// moves, queue elements, deferred calls, and batch time.
//
// The headline figure: 100,000 clocks set at random times and fired while
// 10,000 are pending (each fired clock places itself again at a random
// time up to 10 s ahead, as metros and pipes do), in clocks per second.
// The allocation counter shows that setting and firing allocate nothing.
#include "bench/alloc_counter.h"
#include "scheduler/scheduler.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace kiv;

struct Rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    double uniform(double hi) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0) * hi;
    }
};
Rng g_rng;
long g_fired = 0;

void refire(t_clock** self) {
    ++g_fired;
    clock_fdelay(*self, g_rng.uniform(10000.0));
}

struct Pending {
    std::vector<t_clock*> clocks;
    explicit Pending(int n) : clocks(n) {
        sched::init();
        sched::reset_for_tests();
        for (auto& c : clocks) {
            c = clock_new(&c, as_method(refire));
            clock_fdelay(c, g_rng.uniform(10000.0));
        }
    }
    ~Pending() {
        for (t_clock* c : clocks)
            freeobject(reinterpret_cast<t_object*>(c));
        sched::reset_for_tests();
    }
};

void BM_clock_set_and_fire(benchmark::State& st) {
    Pending p(static_cast<int>(st.range(0)));
    constexpr long kPerIteration = 100000;
    long allocs = 0;
    for (auto _ : st) {
        long target = g_fired + kPerIteration;
        long before = bench::allocations();
        while (g_fired < target) {
            double t;
            sched::next_due(&t);
            sched::set_logical_time(t);
            sched::poll();
        }
        allocs += bench::allocations() - before;
    }
    st.SetItemsProcessed(st.iterations() * kPerIteration);
    st.counters["pending"] = static_cast<double>(sched::pending());
    st.counters["allocations"] = static_cast<double>(allocs);
}
BENCHMARK(BM_clock_set_and_fire)->Arg(10000)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_clock_move(benchmark::State& st) {
    Pending p(10000);
    size_t i = 0;
    for (auto _ : st) {
        clock_fdelay(p.clocks[i], g_rng.uniform(10000.0));
        if (++i == p.clocks.size()) i = 0;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_clock_move);

void noop(void*) {}

void BM_qelem_set_and_service(benchmark::State& st) {
    sched::init();
    std::vector<t_qelem*> es(10);
    for (auto& e : es)
        e = qelem_new(nullptr, as_method(noop));
    for (auto _ : st) {
        for (t_qelem* e : es) {
            qelem_set(e);
            qelem_set(e); // merged
        }
        sched::queue_service();
    }
    st.SetItemsProcessed(st.iterations() * static_cast<long>(es.size()));
    for (t_qelem* e : es)
        qelem_free(e);
}
BENCHMARK(BM_qelem_set_and_service);

void deferred(void*, t_symbol*, long, t_atom*) {}

void BM_defer_low_and_replay(benchmark::State& st) {
    sched::init();
    t_atom a[3] = {atom_long(1), atom_long(2), atom_float(3)};
    t_symbol* s = gensym("list");
    for (auto _ : st) {
        for (int i = 0; i < 10; ++i)
            defer_low(nullptr, as_method(deferred), s, 3, a);
        sched::queue_service();
    }
    st.SetItemsProcessed(st.iterations() * 10);
}
BENCHMARK(BM_defer_low_and_replay);

struct Metro {
    t_clock* clock;
};
void metro_tick(Metro* m) {
    clock_fdelay(m->clock, 1.0);
}

// 100 metros at 1 ms for 10 s of logical time in batch time.
void BM_batch_metros(benchmark::State& st) {
    sched::init();
    std::vector<Metro> ms(100);
    for (auto _ : st) {
        sched::reset_for_tests();
        sched::set_poll_throttle(1000); // 200 clocks per 2 ms tick
        for (auto& m : ms) {
            m.clock = clock_new(&m, as_method(metro_tick));
            clock_delay(m.clock, 0);
        }
        sched::run_batch(10000);
        for (auto& m : ms)
            freeobject(reinterpret_cast<t_object*>(m.clock));
    }
    st.SetItemsProcessed(st.iterations() * 100 * 10001);
}
BENCHMARK(BM_batch_metros)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
