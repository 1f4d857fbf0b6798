// Loading patch documents: the w3 workloads (a loadbang head and N chained
// "+ 1" boxes with N - 1 cords) loaded through the document loader and
// freed. Before the timings, a memory report: the heap a loaded patch keeps
// per box and cord beyond its objects, and the heap when a load ends.
//
// The documents are written by the same rules as the shared workload
// generator (w3_load_10k and w3_load_50k), into a temporary folder; set
// KIV_WORKLOADS to a folder holding w3_load_10k.pat and w3_load_50k.pat to
// load those files instead. Classes the document names that do not exist
// yet get a stand-in: "+" (two inlets, one outlet, like the real one) when
// the registry cannot make one; "t" and message boxes stay broken boxes and
// placeholders, as they would load today.
#include "bench/bench_start.h"
#include "bench/w3_document.h"
#include "kernel/kernel.h"
#include "patcher/patcher.h"
#include "documents/documents.h"
#include "objects/objects.h"
#include "scheduler/scheduler.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Plus {
    t_object ob;
    t_outlet* out;
    long left, right;
};
t_method_entry* g_plus = nullptr;

void* plus_int(Plus* x, long v) {
    x->left = v;
    outlet_int(x->out, x->left + x->right);
    return nullptr;
}
void* plus_in1(Plus* x, long v) {
    x->right = v;
    return nullptr;
}
void* plus_new(long n) {
    auto* x = static_cast<Plus*>(newobject(g_plus));
    intin(x, 1);
    x->out = intout(x);
    x->right = n;
    return x;
}

void start() {
    static bool done = false;
    if (done) return;
    done = true;
    kiv::bench::start_patching();
    t_atom one = kiv::atom_long(1);
    if (void* x = newinstance(gensym("+"), 1, &one)) {
        freeobject(static_cast<t_object*>(x));
    } else {
        g_plus = kiv::class_define({
            .name = "+",
            .ctor = kiv::as_method(plus_new),
            .ctor_kinds = {A_DEFAULT_LONG},
            .size = sizeof(Plus),
            .methods = {{"int", kiv::as_method(plus_int), {A_LONG}},
                        {"in1", kiv::as_method(plus_in1), {A_LONG}}},
        });
    }
}

size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// What one pool chunk costs the C allocator. The first block this large is
// mapped on its own; once it is freed the allocator raises its mapping
// threshold and serves later chunks from the heap, so the second probe gives
// what the pool's chunks cost from then on.
size_t chunk_cost() {
    static size_t cost = [] {
        size_t v = 0;
        for (int i = 0; i < 2; ++i) {
            size_t before = heap_in_use();
            void* volatile c = std::aligned_alloc(8, kiv::kPoolChunkBytes);
            v = heap_in_use() - before;
            std::free(c);
        }
        return v;
    }();
    return cost;
}

// Bytes in use: the C heap without the pool's chunks, plus the blocks the
// pool has handed out and not taken back. Exact to the pool's 8-byte
// rounding: neither the unused tail of a chunk nor the spare chunk counts.
double bytes_in_use() {
    kiv::PoolCounts c = kiv::pool_counts();
    return double(heap_in_use()) - double(c.chunks) * double(chunk_cost()) +
           double(c.small_got - c.small_freed);
}

// Heap kept per box and cord, beyond the objects themselves, and the heap
// when a load has finished (document still held), in bytes per box. Each
// measurement runs in a fresh child process, so that nothing an earlier
// measurement freed is reused.
template <class F> double in_child(F f) {
    int fd[2];
    std::fflush(stdout);
    if (pipe(fd) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        double v = f();
        (void)!write(fd[1], &v, sizeof v);
        _exit(0);
    }
    close(fd[1]);
    double v = -1;
    (void)!read(fd[0], &v, sizeof v);
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return v;
}

void memory_report(int n) {
    start();
    std::string path = kiv::bench::w3_path(n);
    // One small load first in each child: what the first load of a process
    // sets up once (classes, their symbols, the loader's own tables) is not
    // a cost of any box.
    std::string small = kiv::bench::w3_path(8);
    auto warm_up = [&] {
        chunk_cost();
        kiv::patcher::free_patcher(kiv::patcher::load_document(small));
    };
    double per_object = in_child([&] {
        t_atom one = kiv::atom_long(1);
        std::vector<void*> objs;
        objs.reserve(static_cast<size_t>(n));
        warm_up();
        double h0 = bytes_in_use();
        for (int i = 0; i < n; ++i)
            objs.push_back(newinstance(gensym("+"), 1, &one));
        return (bytes_in_use() - h0) / n;
    });
    double read = 0, peak = 0, kept = 0;
    double* out[3] = {&read, &peak, &kept};
    for (int which = 0; which < 3; ++which) {
        *out[which] = in_child([&] {
            warm_up();
            double before = bytes_in_use();
            t_binbuf* doc = binbuf_new();
            kiv::binbuf_read_path(doc, path.c_str(), false, "w3");
            double r = bytes_in_use();
            t_patcher* p = kiv::patcher::load_binbuf(doc, "w3", 0, nullptr);
            double pk = bytes_in_use();
            freeobject(reinterpret_cast<t_object*>(doc));
            double k = bytes_in_use();
            long b = kiv::patcher::box_count(p);
            double v = which == 0 ? r : which == 1 ? pk : k;
            return (v - before) / double(b);
        });
    }
    in_child([&] {
        t_patcher* p = kiv::patcher::load_document(path);
        std::printf("w3 %d: %ld boxes, %ld cords\n", n, kiv::patcher::box_count(p),
                    kiv::patcher::cord_count(p));
        std::fflush(stdout);
        return 0.0;
    });
    std::printf("  document binbuf %.0f B/box; loaded, document held %.0f B/box; kept after loading "
                "%.0f B/box\n"
                "  a \"+ 1\" object alone %.0f B, so %.0f B per box and cord beyond the object\n",
                read, peak, kept, per_object, kept - per_object);
}

void BM_LoadAndFree(benchmark::State& st) {
    start();
    std::string path = kiv::bench::w3_path(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        t_patcher* p = kiv::patcher::load_document(path);
        if (!p) st.SkipWithError("load failed");
        kiv::patcher::free_patcher(p);
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_LoadAndFree)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_LoadOnly(benchmark::State& st) {
    start();
    std::string path = kiv::bench::w3_path(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        t_patcher* p = kiv::patcher::load_document(path);
        st.PauseTiming();
        kiv::patcher::free_patcher(p);
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_LoadOnly)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    memory_report(10000);
    memory_report(50000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
