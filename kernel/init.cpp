// Kernel start-up: the bindings that must exist before anything else runs.
#include "kernel/kernel_int.h"

namespace kiv {

void kernel_init() {
    static bool done = false;
    if (done) return;
    done = true;
    set_console_thread();
    registry(); // binds "#N"
    sym::hook_proxy_getinlet->thing = reinterpret_cast<void*>(&proxy_getinlet);
    memory_init();
}

} // namespace kiv
