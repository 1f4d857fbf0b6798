// Expressions: expr_eval called directly, an int or float into an expr
// box's hot inlet, and the same arithmetic done by five operator boxes in a
// chain, all in one run. Each benchmark reports evaluations per second and
// the allocations made while it ran.
//
//   expr A: $i1*3 + $i2%7 - ($i1>>2)            (five operators)
//   expr C: (($i1*3 + 5) % 7 - 1) >> 2           (five operators, a chain)
//   chain:  [* 3] -> [+ 5] -> [% 7] -> [- 1] -> [>> 2]
//   expr F: sin($f1)*$f2 + sqrt(abs($f1))
#include "bench/alloc_counter.h"
#include "bench/bench_start.h"
#include "kiv/expr.h"
#include "objects/objects.h"
#include "patcher/patcher.h"
#include "scheduler/scheduler.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// The last value that reached the sink.
struct Sink {
    t_object ob;
    long i;
    double f;
};
t_method_entry* g_sink = nullptr;
void* sink_int(Sink* x, long v) {
    x->i = v;
    return nullptr;
}
void* sink_float(Sink* x, double v) {
    x->f = v;
    return nullptr;
}

// A driver with one outlet, to send into a box as a cord does.
struct Driver {
    t_object ob;
    t_outlet* out;
};
t_method_entry* g_driver = nullptr;

void start() {
    static bool ready = [] {
        kiv::bench::start_patching();
        g_sink = kiv::class_define({
            .name = "benchsink",
            .size = sizeof(Sink),
            .methods = {{"int", kiv::as_method(sink_int), {A_LONG}},
                        {"float", kiv::as_method(sink_float), {A_FLOAT}}},
        });
        g_driver = kiv::class_define({.name = "benchdriver", .size = sizeof(Driver)});
        return true;
    }();
    (void)ready;
}

std::vector<t_atom> words(const std::string& text) {
    std::vector<t_atom> v;
    size_t p = 0;
    while (p < text.size()) {
        size_t q = text.find(' ', p);
        if (q == std::string::npos) q = text.size();
        if (q > p) {
            t_atom a;
            std::string w = text.substr(p, q - p);
            char* end = nullptr;
            long n = std::strtol(w.c_str(), &end, 10);
            if (*end == 0) {
                a.kind = A_LONG;
                a.value.i = static_cast<int32_t>(n);
            } else {
                a.kind = A_SYMBOL;
                a.value.sym = gensym(w.c_str());
            }
            v.push_back(a);
        }
        p = q + 1;
    }
    return v;
}

t_object* make(const std::string& box) {
    std::vector<t_atom> v = words(box);
    return static_cast<t_object*>(newinstance(v[0].value.sym, static_cast<long>(v.size() - 1), v.data() + 1));
}

// A chain of boxes from a driver into a sink; torn down with the object.
struct Chain {
    Driver* driver;
    std::vector<t_object*> boxes;
    Sink* sink;

    explicit Chain(const std::vector<std::string>& texts) {
        start();
        driver = static_cast<Driver*>(newobject(g_driver));
        driver->out = outlet_new(driver, nullptr);
        for (const std::string& t : texts)
            boxes.push_back(make(t));
        sink = static_cast<Sink*>(newobject(g_sink));
        void* prev = nullptr;
        for (t_object* b : boxes) {
            outlet_add(prev ? static_cast<t_object*>(prev)->outlets : driver->out, b);
            prev = b;
        }
        outlet_add(static_cast<t_object*>(prev)->outlets, sink);
    }
    ~Chain() {
        freeobject(&driver->ob);
        for (t_object* b : boxes)
            freeobject(b);
        freeobject(&sink->ob);
    }
};

void report(benchmark::State& st, long allocs_before) {
    st.SetItemsProcessed(st.iterations());
    st.counters["allocs_per_iter"] = static_cast<double>(kiv::bench::allocations() - allocs_before) /
                                     static_cast<double>(st.iterations());
}

void BM_expr_eval_A(benchmark::State& st) {
    start();
    std::vector<t_atom> text = words("$i1*3 + $i2%7 - ($i1>>2)");
    t_atom types[9];
    void* x = expr_new(static_cast<long>(text.size()), text.data(), types);
    t_atom args[2];
    args[0].kind = args[1].kind = A_LONG;
    args[1].value.i = 5;
    t_atom r;
    int32_t n = 0;
    long before = kiv::bench::allocations();
    for (auto _ : st) {
        args[0].value.i = n++;
        expr_eval(x, 2, args, &r);
        benchmark::DoNotOptimize(r.value.i);
    }
    report(st, before);
    freeobject(static_cast<t_object*>(x));
}
BENCHMARK(BM_expr_eval_A);

void BM_expr_eval_F(benchmark::State& st) {
    start();
    std::vector<t_atom> text = words("sin($f1)*$f2 + sqrt(abs($f1))");
    t_atom types[9];
    void* x = expr_new(static_cast<long>(text.size()), text.data(), types);
    t_atom args[2];
    args[0].kind = args[1].kind = A_FLOAT;
    args[1].value.f = 0.5f;
    t_atom r;
    float v = 0;
    long before = kiv::bench::allocations();
    for (auto _ : st) {
        args[0].value.f = v;
        v += 0.001f;
        expr_eval(x, 2, args, &r);
        benchmark::DoNotOptimize(r.value.f);
    }
    report(st, before);
    freeobject(static_cast<t_object*>(x));
}
BENCHMARK(BM_expr_eval_F);

// An int into the hot inlet of the box, result to the sink.
void box_int(benchmark::State& st, const std::vector<std::string>& boxes) {
    Chain c(boxes);
    long n = 0;
    long before = kiv::bench::allocations();
    for (auto _ : st) {
        outlet_int(c.driver->out, n++);
        benchmark::DoNotOptimize(c.sink->i);
    }
    report(st, before);
}

void BM_box_expr_A(benchmark::State& st) {
    box_int(st, {"expr $i1*3 + $i2%7 - ($i1>>2)"});
}
BENCHMARK(BM_box_expr_A);

void BM_box_expr_C(benchmark::State& st) {
    box_int(st, {"expr (($i1*3 + 5) % 7 - 1) >> 2"});
}
BENCHMARK(BM_box_expr_C);

void BM_box_chain5(benchmark::State& st) {
    box_int(st, {"* 3", "+ 5", "% 7", "- 1", ">> 2"});
}
BENCHMARK(BM_box_chain5);

void BM_box_expr_F(benchmark::State& st) {
    Chain c({"expr sin($f1)*$f2 + sqrt(abs($f1))"});
    double v = 0;
    long before = kiv::bench::allocations();
    for (auto _ : st) {
        outlet_float(c.driver->out, v);
        v += 0.001;
        benchmark::DoNotOptimize(c.sink->f);
    }
    report(st, before);
}
BENCHMARK(BM_box_expr_F);

} // namespace

BENCHMARK_MAIN();
