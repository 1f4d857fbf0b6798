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

struct Quiet final : kiv::console::Sink {
    void line_start() override {}
    void append(std::string_view) override {}
};

void start() {
    static bool done = false;
    if (done) return;
    done = true;
    kiv::kernel_init();
    kiv::sched::init();
    kiv::patcher::init();
    kiv::objects::register_all();
    static Quiet quiet;
    kiv::console::add_sink(&quiet);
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

// The w3 document with n chained boxes, as the shared generator writes it.
std::string w3_text(int n) {
    std::string s = "kiv v2;\r\n#N vpatcher 20 74 820 674;\r\n";
    s += "#P newex 10 10 56 196617 loadbang;\r\n#P newex 10 40 38 196617 t b b;\r\n";
    s += "#P message 10 130 68 196617 \\; kiv quit;\r\n";
    char line[128];
    for (int k = 0; k < n; ++k) {
        std::snprintf(line, sizeof line, "#P newex %d %d 26 196617 + 1;\r\n", 100 + (k / 200) * 120,
                      100 + (k % 200) * 25);
        s += line;
    }
    int total = n + 3;
    auto idx = [&](int creation) { return total - 1 - creation; };
    std::snprintf(line, sizeof line, "#P connect %d 0 %d 0;\r\n#P connect %d 0 %d 0;\r\n", idx(0),
                  idx(1), idx(1), idx(2));
    s += line;
    for (int k = 1; k < n; ++k) {
        std::snprintf(line, sizeof line, "#P connect %d 0 %d 0;\r\n", idx(2 + k), idx(3 + k));
        s += line;
    }
    s += "#P pop;\r\n";
    return s;
}

std::string workload(int n) {
    std::string name = n == 10000   ? "w3_load_10k.pat"
                       : n == 50000 ? "w3_load_50k.pat"
                                    : "w3_load_" + std::to_string(n) + ".pat";
    const char* dir = std::getenv("KIV_WORKLOADS");
    if (dir && (n == 10000 || n == 50000)) return std::string(dir) + "/" + name;
    static std::string tmp = [] {
        char t[] = "/tmp/kiv-bench-load-XXXXXX";
        return std::string(mkdtemp(t) ? t : "/tmp");
    }();
    std::string path = tmp + "/" + name;
    std::ifstream probe(path);
    if (!probe) {
        std::ofstream out(path, std::ios::binary);
        out << w3_text(n);
    }
    return path;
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
    std::string path = workload(n);
    // One small load first in each child: what the first load of a process
    // sets up once (classes, their symbols, the loader's own tables) is not
    // a cost of any box.
    std::string small = workload(8);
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
    std::string path = workload(static_cast<int>(st.range(0)));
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
    std::string path = workload(static_cast<int>(st.range(0)));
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
