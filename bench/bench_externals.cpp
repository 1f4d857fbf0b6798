// Loading external objects: 100 distinct small externals (copies of
// kv_small.kve under 100 names, each a library of its own), loaded
//   - directly: the loader's dlopen, "main" found and run inside a class
//     definition, the class entered in the registry (LoadDirect);
//   - as a patch meets them: 100 boxes naming 100 unknown classes, each
//     found along the search path, loaded and instantiated (FirstBoxes).
// Every iteration uses new copies (a library already open would be found
// by the system loader and not loaded again) and closes them afterwards.
// The program's interface is exported from this executable as from kivrt.
#include "app/app_int.h"
#include "documents/documents.h"
#include "files/files.h"
#include "objects/objects.h"
#include "patcher/patcher.h"
#include "scheduler/scheduler.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string g_folder;
int g_round = 0;

void init_once() {
    static bool done = false;
    if (done) return;
    done = true;
    kiv::kernel_init();
    kiv::sched::init();
    kiv::documents_init();
    kiv::app::receiver_init();
    kiv::objects::register_all();
    kiv::patcher::init();
    kiv::app::host_init();
    kiv::app::install_external_resolver();
    g_folder = (fs::temp_directory_path() / ("kiv-bench-externals-" + std::to_string(getpid()))).string();
    fs::create_directories(g_folder);
    kiv::files::InitOptions o;
    o.has_common_files = true;
    o.common_files = g_folder + "/common";
    fs::create_directories(o.common_files);
    o.extra_search.push_back(g_folder);
    kiv::files::init(o);
}

// 100 new copies; their class names.
std::vector<std::string> make_copies(int n) {
    std::vector<std::string> names;
    ++g_round;
    for (int i = 0; i < n; ++i) {
        std::string name = "kvsmall" + std::to_string(g_round) + "x" + std::to_string(i);
        fs::copy_file(KV_SMALL_PATH, g_folder + "/" + name + ".kve", fs::copy_options::overwrite_existing);
        names.push_back(name);
    }
    return names;
}

void remove_copies(const std::vector<std::string>& names) {
    kiv::app::unload_externals();
    for (const std::string& n : names) fs::remove(g_folder + "/" + n + ".kve");
}

void LoadDirect(benchmark::State& state) {
    init_once();
    int n = static_cast<int>(state.range(0));
    t_path path = kiv::files::path_of_folder(g_folder);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> names = make_copies(n);
        state.ResumeTiming();
        for (const std::string& c : names) {
            std::string file = c + ".kve";
            if (kiv::app::load_external(g_folder + "/" + file, path, file.c_str(), c.c_str()) != 0)
                state.SkipWithError("load failed");
        }
        state.PauseTiming();
        remove_copies(names);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(LoadDirect)->Arg(100)->Unit(benchmark::kMillisecond);

void FirstBoxes(benchmark::State& state) {
    init_once();
    int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> names = make_copies(n);
        std::vector<void*> made;
        state.ResumeTiming();
        for (const std::string& c : names) {
            t_atom a;
            a.kind = A_LONG;
            a.value.i = 1;
            void* x = newinstance(gensym(c.c_str()), 1, &a);
            if (!x) state.SkipWithError("no object");
            made.push_back(x);
        }
        state.PauseTiming();
        for (void* x : made)
            if (x) freeobject(static_cast<t_object*>(x));
        remove_copies(names);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(FirstBoxes)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
