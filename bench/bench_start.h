// What the benchmarks share: a console sink that drops every line (posting
// would otherwise be part of what is timed), starting the layers a
// benchmark over patches runs on, and loading a patch from its text.
#pragma once

#include "kernel/kernel.h"
#include "kiv/patcher.h"

#include <string>
#include <string_view>

namespace kiv::bench {

struct QuietSink final : console::Sink {
    void line_start() override {}
    void append(std::string_view) override {}
};

// Adds one quiet sink to the console; later calls do nothing. Main thread.
inline void quiet_console() {
    static QuietSink quiet;
    static bool added = (console::add_sink(&quiet), true);
    (void)added;
}

// The kernel with a quiet console (once per process; kernel_init itself may
// run again). Main thread.
inline void start_kernel() {
    kernel_init();
    quiet_console();
}

// The kernel, the scheduler, the patcher and the built-in objects, with a
// quiet console; the first call does the work. Defined in bench_start.cpp
// (the kiv_bench_start library). Main thread.
void start_patching();

// A patcher loaded from document text under the given name; null when the
// text was refused. The caller frees it. Main thread.
t_patcher* load_text(const std::string& text, const char* name = "bench.pat");

} // namespace kiv::bench
