// The scheduler poll, the main-thread tick, halt and Resume, takeover, and
// the thread queries.
//
// A poll fires the due clocks at the head of the main list, at most the
// poll throttle of them, and dispatches MIDI input between them. A clock
// that the poll reaches less than the slop (25 ms) late runs with logical
// time set to its own due time, so timing code computes from where it
// should be rather than from where the poll happened to be; afterwards
// logical time returns to the poll's time. The clock-list lock is held only
// to take the head, never while a clock function runs (a takeover poll
// holds it throughout, as its driver asked; the lock is recursive).
//
// Flags shared between threads are relaxed atomics: single values that
// need no ordering with other memory, read and written without data races.
#include "scheduler/scheduler_int.h"

#include "platform/platform.h"

namespace kiv::sched {

namespace {

using ClockFn = void (*)(void*);

bool g_in_main_tick = false; // main thread only

void note_scheduler_thread() {
    if (g_overdrive_active.load(std::memory_order_relaxed))
        state().scheduler_thread.store(platform::thread_id(), std::memory_order_relaxed);
}

void halt_listener_call(void* arg) {
    if (auto fn = state().halt_listener) fn(arg != nullptr);
}

} // namespace

void notify_halt_changed(bool halted) {
    if (!state().halt_listener) return;
    void* arg = halted ? reinterpret_cast<void*>(1) : nullptr;
    if (is_main_thread() && !at_interrupt_level())
        halt_listener_call(arg);
    else
        defer_to_main(halt_listener_call, arg);
}

void poll() {
    State& st = state();
    if (st.halted.load(std::memory_order_relaxed)) return;
    if (!st.suspended.load(std::memory_order_relaxed) &&
        platform::keys::down(platform::keys::kPeriod) &&
        platform::keys::down(platform::keys::kCtrl)) {
        ouchstring("Choose Resume to restart the scheduler.");
        halt();
        return;
    }
    note_scheduler_thread();
    Lockout lockout;
    bool was_in_poll = st.in_poll.exchange(true, std::memory_order_relaxed);
    const MidiInput* midi = st.midi.load(std::memory_order_relaxed);
    int held = -1;
    const double now = load_logical();
    const double slop_ms = slop();
    const long throttle = poll_throttle();
    for (long i = 0; i < throttle; ++i) {
        store_logical(now);
        if (midi && held < 0) held = midi->fetch();
        bool fired = false;
        double logical = now;
        st.clock_lock.lock();
        kiv_clock* c = st.main_list.head();
        if (c && c->time <= now) {
            if (now - c->time < slop_ms) logical = c->time;
            st.main_list.remove(c);
            c->state = kUnset;
            ClockFn fn = reinterpret_cast<ClockFn>(c->fn);
            void* owner = c->owner;
            st.clock_lock.unlock();
            store_logical(logical);
            if (fn) fn(owner);
            fired = true;
        } else {
            st.clock_lock.unlock();
        }
        if (held >= 0 && now <= logical) {
            midi->dispatch(held);
            held = -1;
        } else if (!fired) {
            break;
        }
    }
    store_logical(now);
    if (held >= 0) midi->dispatch(held);
    st.in_poll.store(was_in_poll, std::memory_order_relaxed);
}

void main_tick() {
    if (g_in_main_tick) return;
    g_in_main_tick = true;
    State& st = state();
    bool overdrive = g_overdrive_active.load(std::memory_order_relaxed);
    evnum_incr();
    st.serial.fetch_add(1, std::memory_order_relaxed);
    if (!overdrive) store_logical(system_time());
    queue_service();
    if (!at_interrupt_level()) {
        memory_idle();
        memory_check();
    }
    if (!overdrive) {
        bool saved = st.in_queue_service.exchange(false, std::memory_order_relaxed);
        store_logical(system_time());
        evnum_incr();
        poll();
        st.in_queue_service.store(saved, std::memory_order_relaxed);
    }
    g_in_main_tick = false;
}

// ---------------------------------------------------------------------------
// Halt and Resume

void halt() {
    state().halted.store(true);
    clear_main_list();
    notify_halt_changed(true);
}

void resume() {
    if (!state().halted.exchange(false)) return;
    notify_halt_changed(false);
}

bool halted() {
    return state().halted.load();
}

void set_halt_listener(void (*fn)(bool)) {
    state().halt_listener = fn;
}

// ---------------------------------------------------------------------------
// Overdrive and takeover

void overdrive_begin() {
    if (state().taken_over.load()) timer_stop();
    g_overdrive_active.store(true);
}

void overdrive_end() {
    if (state().taken_over.load()) {
        double t = load_logical();
        timer_start();
        set_system_time(t);
    }
    g_overdrive_active.store(false);
}

// The takeover poll: runs on the driving component's thread. A poll that
// arrives while one runs at interrupt level asks the running one to go
// round again instead of waiting.
void takeover_poll() {
    State& st = state();
    if (st.interrupt_byte.exchange(1) != 0) {
        st.repoll.store(true);
        return;
    }
    bool was = at_interrupt_level();
    set_interrupt_level(true);
    do {
        st.repoll.store(false);
        if (!g_overdrive_active.load()) break;
        if (global_tryenter(true)) {
            if (st.clock_lock.try_lock()) {
                poll();
                st.clock_lock.unlock();
            }
            global_exit(true);
        }
    } while (st.repoll.load());
    set_interrupt_level(was);
    st.interrupt_byte.store(0);
}

void takeover_toggle(int on) {
    State& st = state();
    Lockout lockout;
    if (on) {
        if (st.taken_over.load()) return;
        if (g_overdrive_active.load()) timer_stop();
        st.taken_over.store(true);
    } else {
        if (!st.taken_over.load()) return;
        double t = load_logical();
        if (g_overdrive_active.load()) {
            timer_start();
            set_system_time(t);
        }
        st.taken_over.store(false);
    }
}

} // namespace kiv::sched

using namespace kiv;
using namespace kiv::sched;

extern "C" {

KIV_API int isr(void) {
    State& st = state();
    return g_overdrive_active.load(std::memory_order_relaxed) &&
                   st.in_poll.load(std::memory_order_relaxed) &&
                   st.scheduler_thread.load(std::memory_order_relaxed) == platform::thread_id()
               ? 1
               : 0;
}

KIV_API short sched_isinpoll(void) {
    State& st = state();
    if (!st.in_poll.load(std::memory_order_relaxed)) return 0;
    if (!g_overdrive_active.load(std::memory_order_relaxed)) return 1;
    return st.scheduler_thread.load(std::memory_order_relaxed) == platform::thread_id() ? 1 : 0;
}

KIV_API void sched_suspend(void) {
    if (g_debug) post("sched_suspend");
    state().suspended.store(true);
    if (t_object* d = state().midi_driver.load(); d && is_live(d))
        typedmess(d, sym::suspend, 0, nullptr);
}

KIV_API void sched_resume(void) {
    if (g_debug) post("sched_resume");
    if (t_object* d = state().midi_driver.load(); d && is_live(d))
        typedmess(d, sym::resume, 0, nullptr);
    state().suspended.store(false);
}

KIV_API long evnum_incr(void) {
    return state().evnum.fetch_add(1, std::memory_order_relaxed) + 1;
}
KIV_API long evnum_get(void) {
    return state().evnum.load(std::memory_order_relaxed);
}
KIV_API long serialno(void) {
    return state().serial.load(std::memory_order_relaxed);
}

} // extern "C"
