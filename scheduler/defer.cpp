// Deferred calls, scheduled calls, dialog_poll, and the queue services the
// kernel asks for (the posting ring's drain, alerts from interrupt level).
//
// A deferred call copies the caller's atoms into a record with its own
// queue element; the main thread replays it from the queue service and
// then frees the record, whether the call ran or was dropped. A call is
// dropped when its owner is no longer a live object: the owner's memory is
// first checked to be readable (in AddressSanitizer builds, not poisoned),
// then its magic number. Pool memory stays mapped after freeobject, so the
// check reads nothing foreign; memory that was reused by a new object of any
// class passes it (the magic number cannot tell the two apart).
//
// A scheduled call is the same record with a clock instead of an element;
// the clock fires it in the poll's thread and the record frees itself
// (and its clock) after the call.
#include "scheduler/scheduler_int.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KIV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define KIV_ASAN 1
#endif
#endif

namespace kiv::sched {

namespace {

using AnyFn = void (*)(void*, t_symbol*, long, t_atom*);

// A copy of a call, for the queue or for a clock.
struct Call {
    void* owner;
    t_symbol* sel;
    method fn;
    short argc;
    t_atom* argv;   // private copy; null when argc is 0
    t_qelem* elem;  // deferred calls
    t_clock* clock; // scheduled calls
    bool to_defer;  // schedule_defer: hand the call to defer when it fires
};

constexpr int kPoolAtoms = 16000 / static_cast<int>(sizeof(t_atom));

t_atom* copy_atoms(short argc, const t_atom* argv) {
    if (argc <= 0 || !argv) return nullptr;
    size_t bytes = static_cast<size_t>(argc) * sizeof(t_atom);
    t_atom* p = argc <= kPoolAtoms ? static_cast<t_atom*>(getbytes(static_cast<short>(bytes)))
                                   : static_cast<t_atom*>(newptr(bytes));
    if (p) std::memcpy(p, argv, bytes);
    return p;
}

void free_atoms(t_atom* p, short argc) {
    if (!p) return;
    if (argc <= kPoolAtoms)
        freebytes(p, static_cast<short>(argc * sizeof(t_atom)));
    else
        freeptr(p);
}

Call* new_call(void* owner, method fn, t_symbol* s, short argc, t_atom* argv) {
    auto* c = static_cast<Call*>(getbytes(sizeof(Call)));
    if (!c) return nullptr;
    c->owner = owner;
    c->sel = s;
    c->fn = fn;
    c->argv = copy_atoms(argc, argv);
    c->argc = c->argv ? argc : 0;
    if (argc > 0 && argv && !c->argv) { // no memory for the copy: no call
        freebytes(c, sizeof(Call));
        return nullptr;
    }
    c->elem = nullptr;
    c->clock = nullptr;
    c->to_defer = false;
    return c;
}

void free_call(Call* c) {
    free_atoms(c->argv, c->argc);
    if (c->elem) qelem_free(c->elem);
    if (c->clock) freeobject(reinterpret_cast<t_object*>(c->clock));
    freebytes(c, sizeof(Call));
}

// A probe of memory that may have been freed: not instrumented by
// ThreadSanitizer, which would report the read itself (in sanitizer builds
// the pool hands freed objects back to the C allocator).
__attribute__((no_sanitize("thread"))) bool owner_alive(void* owner) {
    if (!owner) return true;
#ifdef KIV_ASAN
    if (__asan_region_is_poisoned(owner, sizeof(t_object))) return false;
#endif
    const volatile int32_t* magic = &static_cast<const t_object*>(owner)->magic;
    return *magic == static_cast<int32_t>(KIV_MAGIC);
}

void replay(Call* c) {
    if (c->fn && owner_alive(c->owner))
        reinterpret_cast<AnyFn>(c->fn)(c->owner, c->sel, c->argc, c->argv);
    free_call(c);
}

enum class Where { head, tail };

void* queue_call(void* owner, method fn, t_symbol* s, short argc, t_atom* argv, Where where) {
    Call* c = new_call(owner, fn, s, argc, argv);
    if (!c) return nullptr;
    c->elem = qelem_new(c, as_method(replay));
    if (!c->elem) {
        free_call(c);
        return nullptr;
    }
    if (where == Where::head)
        qelem_front(c->elem);
    else
        qelem_set(c->elem);
    return c;
}

bool runs_at_once() {
    return !at_interrupt_level() && is_main_thread();
}

void fire_scheduled(Call* c) {
    if (c->to_defer) {
        if (c->fn) defer(c->owner, c->fn, c->sel, c->argc, c->argv);
    } else if (c->fn) {
        reinterpret_cast<AnyFn>(c->fn)(c->owner, c->sel, c->argc, c->argv);
    }
    free_call(c);
}

// Places the call at now + delay (negative counting as 0), or at the
// absolute time `at` when it is not NaN (in the past: at once).
void schedule_call(void* owner, method fn, double at, long delay, t_symbol* s, short argc,
                   t_atom* argv, bool to_defer) {
    Call* c = new_call(owner, fn, s, argc, argv);
    if (!c) return;
    c->to_defer = to_defer;
    c->clock = clock_new(c, as_method(fire_scheduled));
    if (!c->clock) {
        free_call(c);
        return;
    }
    double now = clock_now(c->clock);
    double d = std::isnan(at) ? static_cast<double>(delay) : at - now;
    clock_place(c->clock, now + (d < 0 ? 0 : d));
}

// ---------------------------------------------------------------------------
// For the kernel

struct MainCall {
    void (*fn)(void*);
    void* arg;
    t_qelem* elem;
};

void run_main_call(MainCall* m) {
    m->fn(m->arg);
    qelem_free(m->elem);
    freebytes(m, sizeof(MainCall));
}

t_qelem* g_drain = nullptr;

void drain_task(void*) {
    if (drain_interrupt_ring()) qelem_set(g_drain);
}

void wake_drain() {
    qelem_set(g_drain);
}

} // namespace

void defer_to_main(void (*fn)(void*), void* arg) {
    auto* m = static_cast<MainCall*>(getbytes(sizeof(MainCall)));
    if (!m) return;
    m->fn = fn;
    m->arg = arg;
    m->elem = qelem_new(m, as_method(run_main_call));
    if (!m->elem) {
        freebytes(m, sizeof(MainCall));
        return;
    }
    qelem_front(m->elem);
}

void install_ring_drain() {
    if (!g_drain) g_drain = qelem_new(nullptr, as_method(drain_task));
    g_hooks.wake_ring_drain = wake_drain;
}

} // namespace kiv::sched

using namespace kiv;
using namespace kiv::sched;

extern "C" {

KIV_API void* defer(void* owner, method fn, t_symbol* s, short argc, t_atom* argv) {
    if (fn && runs_at_once()) {
        reinterpret_cast<AnyFn>(fn)(owner, s, argv ? argc : 0, argv);
        return nullptr;
    }
    return queue_call(owner, fn, s, argc, argv, Where::head);
}

KIV_API void* defer_low(void* owner, method fn, t_symbol* s, short argc, t_atom* argv) {
    return queue_call(owner, fn, s, argc, argv, Where::tail);
}

KIV_API void* defer_front(void* owner, method fn, t_symbol* s, short argc, t_atom* argv) {
    return queue_call(owner, fn, s, argc, argv, Where::head);
}

KIV_API void* defer_medium(void* owner, method fn, t_symbol* s, short argc, t_atom* argv) {
    if (at_interrupt_level()) return defer_low(owner, fn, s, argc, argv);
    return defer(owner, fn, s, argc, argv);
}

KIV_API void schedule(void* owner, method fn, long time, t_symbol* s, short argc, t_atom* argv) {
    schedule_call(owner, fn, static_cast<double>(time), 0, s, argc, argv, false);
}

KIV_API void schedule_delay(void* owner, method fn, long delay, t_symbol* s, short argc,
                            t_atom* argv) {
    schedule_call(owner, fn, NAN, delay, s, argc, argv, false);
}

KIV_API void schedule_defer(void* owner, method fn, long delay, t_symbol* s, short argc,
                            t_atom* argv) {
    schedule_call(owner, fn, NAN, delay, s, argc, argv, true);
}

KIV_API void dialog_poll(short run_scheduler, short do_events, short mask) {
    State& st = state();
    if (run_scheduler && !g_overdrive_active.load(std::memory_order_relaxed)) {
        store_logical(system_time());
        poll();
    }
    st.serial.fetch_add(1, std::memory_order_relaxed);
    queue_service();
    if (!at_interrupt_level()) memory_idle();
    if (do_events && st.pump) {
        if (st.pump->idle) st.pump->idle();
        if (mask && st.pump->one_event) st.pump->one_event(mask, sleep_ticks());
    }
}

} // extern "C"
