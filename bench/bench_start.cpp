// The start-up and patch loading of bench_start.h.
#include "bench/bench_start.h"
#include "objects/objects.h"
#include "patcher/patcher.h"
#include "scheduler/scheduler.h"

namespace kiv::bench {

// Brings the layers up in a fixed order, once per process, through a function-local static whose
// initialiser does the work. Patch text goes through a temporary binbuf, which is freed after the
// load even when no patcher came back.
void start_patching() {
    static bool done = [] {
        kernel_init();
        sched::init();
        patcher::init();
        objects::register_all();
        quiet_console();
        return true;
    }();
    (void)done;
}

t_patcher* load_text(const std::string& text, const char* name) {
    t_binbuf* b = binbuf_new();
    char* t = const_cast<char*>(text.data());
    binbuf_text(b, &t, static_cast<long>(text.size()));
    t_patcher* p = patcher::load_binbuf(b, name, 0, nullptr);
    freeobject(reinterpret_cast<t_object*>(b));
    return p;
}

} // namespace kiv::bench
