// The drawn open dialog on a folder of 100,000 files: opening it (the folder
// read, sorted and filtered, the first page drawn, then Escape) and
// scrolling it (the same plus 1,000 wheel notches, each drawn). The frame
// is on SDL's offscreen driver unless KIV_BENCH_MEMORY_FRAME is set.
#include "display/display.h"
#include "files/files.h"
#include "kernel/kernel.h"
#include "objects/objects.h"
#include "patcher/patcher.h"
#include "scheduler/scheduler.h"
#include "toolbox/events.h"
#include "ui/ui.h"
#include "windows/windows.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

struct Quiet final : kiv::console::Sink {
    void line_start() override {}
    void append(std::string_view) override {}
};

std::string g_folder;

void remove_folder() {
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
}

void start() {
    static bool done = false;
    if (done) return;
    done = true;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    kiv::kernel_init();
    kiv::sched::init();
    kiv::patcher::init();
    kiv::objects::register_all();
    static Quiet quiet;
    kiv::console::add_sink(&quiet);
    kiv::ui::drawing_init(KIV_RESOURCE_FILE);
    std::string why;
    bool on_display = !std::getenv("KIV_BENCH_MEMORY_FRAME");
    if (!kiv::windows::frame_open(1024, 768, on_display, &why)) {
        std::fprintf(stderr, "bench_filedialog: no frame (%s)\n", why.c_str());
        std::exit(1);
    }
    // 100,000 patch documents (empty files: the list reads names only; the
    // visible rows' types are looked up by extension and first bytes).
    const char* tmp = std::getenv("TMPDIR");
    char templ[512];
    std::snprintf(templ, sizeof templ, "%s/kiv-bench-dialog-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!::mkdtemp(templ)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_folder = templ;
    std::atexit(remove_folder);
    for (int i = 0; i < 100000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/patch%06d.pat", i);
        int fd = ::open((g_folder + name).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) ::close(fd);
    }
    path_setdefault(kiv::files::path_of_folder(g_folder), 0);
}

void post_key(unsigned char ch) {
    tb::PostEvent(tb::EventRecord{tb::keyDown, ch, 0, tb::Point{0, 0}, 0});
}

void post_wheel(int16_t notches) {
    tb::PostEvent(tb::EventRecord{tb::app2Evt, static_cast<uint16_t>(notches), 0, tb::Point{300, 500}, 0});
}

short run_open() {
    t_fourcc types[2] = {KIV_FOURCC('k', 'i', 'v', 'b'), KIV_FOURCC('T', 'E', 'X', 'T')};
    char name[256] = "";
    t_path path = 0;
    t_fourcc type = 0;
    return open_dialog(name, &path, &type, types, 2);
}

void BM_OpenDialog100k(benchmark::State& state) {
    start();
    for (auto _ : state) {
        post_key(27);
        benchmark::DoNotOptimize(run_open());
    }
}
BENCHMARK(BM_OpenDialog100k)->Unit(benchmark::kMillisecond);

void BM_OpenDialog100kScroll1000(benchmark::State& state) {
    start();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            post_wheel(1);
        post_key(27);
        benchmark::DoNotOptimize(run_open());
    }
}
BENCHMARK(BM_OpenDialog100kScroll1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
