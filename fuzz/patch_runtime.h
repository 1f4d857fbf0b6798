// The run-time the patch fuzz targets load into: kernel, scheduler, the
// patcher and every built-in class (the controls too), console output dropped. Document
// targets also turn abstractions off (no file search per input) and
// suspend loadbang (inputs are loaded, not run). Started once per process.
#pragma once

#include "controls/controls.h"
#include "objects/objects.h"
#include "patcher/patcher.h"
#include "scheduler/scheduler.h"

#include <string_view>

namespace kiv::fuzz {

struct Quiet final : console::Sink {
    void line_start() override {}
    void append(std::string_view) override {}
};

inline void start_patch_runtime(bool documents) {
    static bool started = false;
    if (started) return;
    started = true;
    kernel_init();
    sched::init();
    patcher::init();
    objects::register_all();
    controls::register_all();
    if (documents) {
        patcher::set_abstractions_enabled(false);
        loadbang_suspend();
    }
    static Quiet quiet;
    console::add_sink(&quiet);
}

} // namespace kiv::fuzz
