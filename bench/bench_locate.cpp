// File search: locating a file among 10,000 files in 100 folders of the
// search path. A hit in the first and in the last folder, a hit in the last
// folder found only without case (after the exact pass missed everywhere),
// a miss (both passes), and a miss of the extended search with its
// extension retry (three names tried, each in both passes).
#include "files/files_int.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Tree {
    std::string root;
    Tree() {
        char tmpl[] = "/tmp/kivbench-XXXXXX";
        root = kiv::files::sys_realpath(mkdtemp(tmpl));
        std::string app = root + "/app";
        mkdir(app.c_str(), 0755);
        char buf[64];
        for (int d = 0; d < 100; ++d) {
            std::snprintf(buf, sizeof buf, "/folder%03d", d);
            std::string dir = app + buf;
            mkdir(dir.c_str(), 0755);
            for (int f = 0; f < 100; ++f) {
                std::snprintf(buf, sizeof buf, "/f%03d_%03d.txt", d, f);
                int fd = ::open((dir + buf).c_str(), O_WRONLY | O_CREAT, 0644);
                if (fd >= 0) {
                    (void)!::write(fd, "text\n", 5);
                    ::close(fd);
                }
            }
        }
        kiv::kernel_init();
        kiv::files::InitOptions o;
        o.app_folder = app;
        o.has_common_files = true;
        kiv::files::init(o);
    }
    ~Tree() { kiv::files::sys_remove_tree(root); }
};

Tree& tree() {
    static Tree t;
    return t;
}

void locate(benchmark::State& state, const char* wanted, bool expect) {
    tree();
    char name[KIV_MAX_FILENAME_CHARS];
    t_path path = 0;
    short binary = 0;
    for (auto _ : state) {
        std::strcpy(name, wanted);
        short r = locatefile(name, &path, &binary);
        if ((r == 0) != expect) state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(path);
    }
}

void BM_LocateHitFirstFolder(benchmark::State& s) {
    locate(s, "f000_050.txt", true);
}
void BM_LocateHitLastFolder(benchmark::State& s) {
    locate(s, "f099_050.txt", true);
}
void BM_LocateHitWithoutCase(benchmark::State& s) {
    locate(s, "F099_050.TXT", true);
}
void BM_LocateMiss(benchmark::State& s) {
    locate(s, "missing.txt", false);
}

void BM_LocateExtendedMissWithRetry(benchmark::State& state) {
    tree();
    const t_fourcc text = KIV_FOURCC('T', 'E', 'X', 'T');
    char name[KIV_MAX_FILENAME_CHARS];
    t_path path = 0;
    t_fourcc type = 0;
    for (auto _ : state) {
        std::strcpy(name, "missing");
        if (locatefile_extended(name, &path, &type, &text, 1) == 0) state.SkipWithError("found");
    }
}

BENCHMARK(BM_LocateHitFirstFolder);
BENCHMARK(BM_LocateHitLastFolder);
BENCHMARK(BM_LocateHitWithoutCase);
BENCHMARK(BM_LocateMiss);
BENCHMARK(BM_LocateExtendedMissWithRetry);

} // namespace

BENCHMARK_MAIN();
