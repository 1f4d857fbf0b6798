// Runtime flags, critical regions and the lockout flag.
//
// Critical regions are recursive mutexes. The plug-in interface passes them
// as pointers that may be stale or foreign; instead of probing memory, every
// region made by critical_new is recorded in a set, and a pointer that is
// not in the set is ignored. The set has its own small lock.
#include "kernel/kernel_int.h"

#include <mutex>
#include <unordered_set>

namespace kiv {

std::atomic<bool> g_overdrive_active{false};
std::atomic<bool> g_debug{false};
std::atomic<bool> g_memislow{false};
Hooks g_hooks;

namespace {

thread_local bool t_interrupt = false;
std::atomic<short> g_lockout{0};

std::recursive_mutex& global_region() {
    static std::recursive_mutex m;
    return m;
}

} // namespace

bool at_interrupt_level() { return t_interrupt; }
void set_interrupt_level(bool on) { t_interrupt = on; }

// Conditional holds (taken only because overdrive was active) are counted
// per thread, so that an exit matches its enter even if overdrive changes
// in between.
thread_local int t_conditional_holds = 0;

void global_enter(bool always) {
    if (always) {
        global_region().lock();
    } else if (g_overdrive_active.load(std::memory_order_relaxed)) {
        global_region().lock();
        ++t_conditional_holds;
    }
}
void global_exit(bool always) {
    if (always) {
        global_region().unlock();
    } else if (t_conditional_holds > 0) {
        --t_conditional_holds;
        global_region().unlock();
    }
}
bool global_tryenter(bool always) {
    if (always) return global_region().try_lock();
    if (!g_overdrive_active.load(std::memory_order_relaxed)) return true;
    if (!global_region().try_lock()) return false;
    ++t_conditional_holds;
    return true;
}

} // namespace kiv

struct kiv_critical {
    std::recursive_mutex m;
};

namespace {

std::mutex g_regions_lock;
std::unordered_set<kiv_critical*>& regions() {
    static auto* s = new std::unordered_set<kiv_critical*>;
    return *s;
}

// The region to act on: the global one for -1 (always) and for 0 (only while
// overdrive is active), a registered region, or null for nothing.
enum class Which { none, global_always, global_overdrive, region };
Which classify(t_critical c) {
    if (c == reinterpret_cast<t_critical>(-1)) return Which::global_always;
    if (c == nullptr) return Which::global_overdrive;
    std::lock_guard<std::mutex> g(g_regions_lock);
    return regions().count(c) ? Which::region : Which::none;
}

} // namespace

extern "C" {

KIV_API void critical_new(t_critical* slot) {
    if (!slot) return;
    auto* c = new kiv_critical;
    {
        std::lock_guard<std::mutex> g(g_regions_lock);
        regions().insert(c);
    }
    *slot = c;
}

KIV_API void critical_enter(t_critical c) {
    switch (classify(c)) {
    case Which::global_always: kiv::global_enter(true); break;
    case Which::global_overdrive: kiv::global_enter(false); break;
    case Which::region: c->m.lock(); break;
    case Which::none: break;
    }
}

KIV_API void critical_exit(t_critical c) {
    switch (classify(c)) {
    case Which::global_always: kiv::global_exit(true); break;
    case Which::global_overdrive: kiv::global_exit(false); break;
    case Which::region: c->m.unlock(); break;
    case Which::none: break;
    }
}

KIV_API short critical_tryenter(t_critical c) {
    switch (classify(c)) {
    case Which::global_always: return kiv::global_tryenter(true) ? 0 : 1;
    case Which::global_overdrive: return kiv::global_tryenter(false) ? 0 : 1;
    case Which::region: return c->m.try_lock() ? 0 : 1;
    case Which::none: return 0;
    }
    return 0;
}

KIV_API void critical_free(t_critical c) {
    {
        std::lock_guard<std::mutex> g(g_regions_lock);
        if (!regions().erase(c)) return;
    }
    delete c;
}

KIV_API short lockout_set(short n) { return kiv::g_lockout.exchange(n, std::memory_order_relaxed); }

} // extern "C"
