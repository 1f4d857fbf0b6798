// Clocks, their lists, alternate schedulers, time and settings.
//
// A clock is placed at an absolute time on its scheduler's list (the main
// list, or the alternate scheduler it was made under). The lists are
// pairing heaps ordered by (time, placement number), so the earliest clock
// is always at the head and clocks with equal times keep the order in which
// they were placed, as a sorted list would, without a linear walk. All list
// surgery happens under the clock-list lock (a recursive mutex, because a
// takeover poll holds it while clock functions place clocks) with the
// lockout flag raised. Nothing here allocates once the clock exists.
//
// Invariant: a clock is on a list exactly while its state is kOnScheduler;
// a halt takes every clock off the main list and marks it unset.
#include "scheduler/scheduler_int.h"

#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kiv::sched {

// ---------------------------------------------------------------------------
// The pairing heap

namespace {

// Keeps the waiting clocks of every scheduler in order and holds the settings the rest of the
// scheduler reads. The delay and set calls work out an absolute time and pass it to clock_place,
// which takes the clock off wherever it waits, stamps it with a new sequence number and inserts
// it; clock_unset is the way back. clock_new binds a clock to the scheduler that is current at
// that moment, and list_of follows that binding from then on. Everything hangs off the single
// State object, and init ties it to the calling thread as the main thread.
inline bool before(const kiv_clock* a, const kiv_clock* b) {
    return a->time < b->time || (a->time == b->time && a->seq < b->seq);
}

// Links two roots; returns the new root.
kiv_clock* meld(kiv_clock* a, kiv_clock* b) {
    if (!a) return b;
    if (!b) return a;
    // Swapping only when b is strictly earlier leaves the smaller root in a, which keeps every
    // parent ahead of its children.
    if (before(b, a)) std::swap(a, b);
    // b becomes a's first child.
    b->prev = a;
    // The prev link of a first child points to its parent, that of a later child to the sibling
    // before it. ClockList::remove relies on this to unlink a clock without a search.
    b->sibling = a->child;
    if (a->child) a->child->prev = b;
    a->child = b;
    a->sibling = nullptr;
    a->prev = nullptr;
    return a;
}

// Melds a chain of siblings into one tree (two passes, no recursion).
kiv_clock* merge_pairs(kiv_clock* first) {
    if (!first) return nullptr;
    // Left to right: meld pairs, keeping the results in a reversed chain.
    kiv_clock* reversed = nullptr;
    // Five children A B C D E become AB, CD and E, chained in reverse as E, CD, AB. The second
    // pass then melds E with CD, and that result with AB.
    while (first) {
        kiv_clock* a = first;
        kiv_clock* b = a->sibling;
        // The next pair must be read before the links are cleared below; with an odd count the
        // last clock has no partner and meld returns it unchanged.
        first = b ? b->sibling : nullptr;
        a->sibling = a->prev = nullptr;
        if (b) b->sibling = b->prev = nullptr;
        kiv_clock* m = meld(a, b);
        m->sibling = reversed;
        reversed = m;
    }
    // Right to left: meld every result into one.
    kiv_clock* root = nullptr;
    while (reversed) {
        kiv_clock* next = reversed->sibling;
        reversed->sibling = nullptr;
        root = meld(root, reversed);
        reversed = next;
    }
    return root;
}

} // namespace

void ClockList::insert(kiv_clock* c) {
    // Clearing the links means a clock that is still in a heap must not be inserted again: its
    // children would be lost. clock_place unsets it first for that reason.
    c->child = c->sibling = c->prev = nullptr;
    root = meld(root, c);
    ++count;
}

// The clock must be on this very list, since neither the links nor the count are checked. Its
// children are merged into one tree and melded back, so only the clock itself leaves.
void ClockList::remove(kiv_clock* c) {
    if (c == root) {
        root = merge_pairs(c->child);
    } else {
        // Unlink c (with its subtree) from its parent or previous sibling.
        if (c->prev->child == c)
            c->prev->child = c->sibling;
        else
            c->prev->sibling = c->sibling;
        // The following sibling inherits the removed clock's prev, whether that was the parent or
        // a sibling.
        if (c->sibling) c->sibling->prev = c->prev;
        root = meld(root, merge_pairs(c->child));
    }
    if (root) root->prev = nullptr;
    c->child = c->sibling = c->prev = nullptr;
    --count;
}

void ClockList::clear() {
    // Depth-first over the tree, reusing the sibling links as the stack.
    kiv_clock* stack = root;
    while (stack) {
        kiv_clock* n = stack;
        // The sibling is saved first because the links are wiped further down. The children's
        // chain is then put in front of what remains, so the walk needs no extra memory.
        stack = n->sibling;
        if (kiv_clock* c = n->child) {
            kiv_clock* tail = c;
            while (tail->sibling)
                tail = tail->sibling;
            tail->sibling = stack;
            stack = c;
        }
        n->child = n->sibling = n->prev = nullptr;
        // Marking each clock unset makes a later clock_unset return early instead of trying to
        // remove it from an emptied heap.
        n->state = kUnset;
    }
    root = nullptr;
    count = 0;
}

template <class F> void ClockList::for_each_sorted(F fn) const {
    // Only the head of a heap is in a known position, so the clocks are gathered and sorted to get
    // firing order. The heap itself is left as it was, but the two vectors allocate.
    std::vector<kiv_clock*> all;
    std::vector<kiv_clock*> stack;
    if (root) stack.push_back(root);
    while (!stack.empty()) {
        kiv_clock* n = stack.back();
        stack.pop_back();
        all.push_back(n);
        for (kiv_clock* c = n->child; c; c = c->sibling)
            stack.push_back(c);
    }
    std::sort(all.begin(), all.end(), before);
    for (kiv_clock* c : all)
        fn(c);
}

// ---------------------------------------------------------------------------
// State

State& state() {
    // Built on first use and never deleted, so it is still there for code that runs during static
    // destruction.
    static State* s = [] {
        auto* st = new State;
        st->takeover.poll = takeover_poll;
        st->takeover.toggle = takeover_toggle;
        st->takeover.rate = st->takeover.rate2 = 44.1;
        // The period is the reciprocal of the rate, about 0.0227 for 44.1, and the two must be
        // changed together.
        st->takeover.period = st->takeover.period2 = 1.0 / 44.1;
        static int32_t no_midi[3] = {0, 0, 0};
        st->takeover.midiconfig = no_midi;
        // The takeover record exposes these atomics through plain byte pointers, which only works
        // if each takes exactly one byte; the build stops otherwise.
        static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free);
        static_assert(sizeof(std::atomic<unsigned char>) == 1);
        st->takeover.interrupt_level = reinterpret_cast<const unsigned char*>(&st->interrupt_byte);
        st->takeover.overdrive_active = reinterpret_cast<const unsigned char*>(&g_overdrive_active);
        return st;
    }();
    return *s;
}

// Called by clock_unset, with the clock-list lock held, for a clock whose state is a setclock
// pointer and not one of the two plain states. While it is null, the clock is simply marked unset.
void (*g_setclock_unset)(void* setclock, t_clock* c) = nullptr;

namespace {

// The answer depends on c->sched, so a waiting clock must leave its list before unbind clears that
// field.
ClockList& list_of(kiv_clock* c) {
    return c->sched ? c->sched->list : state().main_list;
}

void clock_free_method(t_clock* c);

t_method_entry* make_clock_class() {
    return class_define({
        .name = "clock",
        .freefn = as_method(clock_free_method),
        .size = sizeof(kiv_clock),
        .flags = kClassPlain,
    });
}

t_method_entry* g_clock_class = nullptr;
t_method_entry* g_scheduler_class = nullptr;

// Takes the clock out of its scheduler's doubly linked chain of bound clocks and does nothing for
// a main-list clock. Both callers hold the clock-list lock.
void unbind(kiv_clock* c) {
    kiv_scheduler* s = c->sched;
    if (!s) return;
    if (c->bound_prev)
        c->bound_prev->bound_next = c->bound_next;
    else
        s->bound = c->bound_next;
    if (c->bound_next) c->bound_next->bound_prev = c->bound_prev;
    c->bound_next = c->bound_prev = nullptr;
    c->sched = nullptr;
}

void clock_free_method(t_clock* c) {
    // Unset before unbinding: list_of needs the binding to find the right heap.
    clock_unset(c);
    std::lock_guard<std::recursive_mutex> g(state().clock_lock);
    unbind(c);
}

void scheduler_free_method(kiv_scheduler* s) {
    State& st = state();
    // A failed compare-exchange overwrites its expected value, so a copy is passed and s stays
    // intact. The current scheduler is reset only if it is this one.
    kiv_scheduler* self = s;
    st.current.compare_exchange_strong(self, nullptr);
    Lockout lockout;
    std::lock_guard<std::recursive_mutex> g(st.clock_lock);
    // Clocks waiting here are cancelled, not moved: they become unset and must be placed again to
    // fire on the main list.
    s->list.clear();
    // Its clocks live on: they belong to the main scheduler from now on.
    while (s->bound)
        unbind(s->bound);
}

} // namespace

t_method_entry* clock_class() {
    if (!g_clock_class) g_clock_class = make_clock_class();
    return g_clock_class;
}

void clear_main_list() {
    Lockout lockout;
    std::lock_guard<std::recursive_mutex> g(state().clock_lock);
    state().main_list.clear();
}

// Gives the time that delays count from: the clock's own scheduler's time if it is bound to one,
// else the main logical time, also for a null clock.
double clock_now(const t_clock* c) {
    if (c && c->sched) return c->sched->time;
    return load_logical();
}

void clock_place(t_clock* c, double t) {
    if (!c) return;
    // NaN compares false both ways and would break the heap order, so it is taken as "now". Times
    // already past are accepted and simply sort first.
    if (std::isnan(t)) t = clock_now(c);
    State& st = state();
    // Declared before the lock guard and so destroyed after it: the lockout covers the whole time
    // the mutex is held.
    Lockout lockout;
    std::lock_guard<std::recursive_mutex> g(st.clock_lock);
    // This takes the same mutex a second time, which works because it is recursive.
    if (c->state != kUnset) clock_unset(c);
    c->time = t;
    // A fresh number on every placement puts a re-placed clock behind others due at the same time:
    // with two clocks at 100, number 8 fires after number 7.
    c->seq = ++st.seq;
    c->state = kOnScheduler;
    list_of(c).insert(c);
}

size_t pending() {
    std::lock_guard<std::recursive_mutex> g(state().clock_lock);
    return state().main_list.count;
}

// Looks at the main list only. On false, *t is left untouched and must not be read.
bool next_due(double* t) {
    std::lock_guard<std::recursive_mutex> g(state().clock_lock);
    kiv_clock* h = state().main_list.head();
    if (!h) return false;
    *t = h->time;
    return true;
}

void takedump() {
    post("time %.4f", load_logical());
    std::lock_guard<std::recursive_mutex> g(state().clock_lock);
    long n = 0;
    state().main_list.for_each_sorted(
        [&](kiv_clock* c) { post("%3ld: t %8.2f %5ld", ++n, c->time, (long)c->reserved); });
}

// ---------------------------------------------------------------------------
// Time and settings

double logical_time() {
    return load_logical();
}
void set_logical_time(double ms) {
    store_logical(ms);
}
double system_time() {
    return state().system_time.load(std::memory_order_relaxed);
}
void set_system_time(double ms) {
    state().system_time.store(ms, std::memory_order_relaxed);
}

double timer_period() {
    return state().timer_period.load(std::memory_order_relaxed);
}
void set_timer_period(double ms) {
    // Values below 1 and NaN become 1, so 0.25 is stored as 1. There is no upper limit here,
    // whereas set_interval refuses anything outside 1 to 20 and keeps the old value.
    state().timer_period.store(ms >= 1.0 ? ms : 1.0, std::memory_order_relaxed);
}
bool set_interval(double ms) {
    if (!(ms >= 1.0 && ms <= 20.0)) return false;
    state().timer_period.store(ms, std::memory_order_relaxed);
    return true;
}
double slop() {
    return state().slop.load(std::memory_order_relaxed);
}
bool set_slop(double ms) {
    // Written as a negated test so that NaN is refused too.
    if (!(ms >= 1.0)) return false;
    state().slop.store(ms, std::memory_order_relaxed);
    return true;
}
long poll_throttle() {
    return state().poll_throttle.load(std::memory_order_relaxed);
}
bool set_poll_throttle(long n) {
    if (n <= 0) return false;
    state().poll_throttle.store(n, std::memory_order_relaxed);
    return true;
}
long queue_throttle() {
    return state().queue_throttle.load(std::memory_order_relaxed);
}
bool set_queue_throttle(long n) {
    if (n <= 0) return false;
    state().queue_throttle.store(n, std::memory_order_relaxed);
    return true;
}
long event_interval() {
    return state().event_interval.load(std::memory_order_relaxed);
}
bool set_event_interval(long ms) {
    // Zero must stay out: run_batch divides by this interval to find the next tick.
    if (ms <= 0) return false;
    state().event_interval.store(ms, std::memory_order_relaxed);
    return true;
}
long sleep_ticks() {
    return state().sleep_ticks.load(std::memory_order_relaxed);
}
bool set_sleep_ticks(long ticks) {
    // Unlike the throttles and the event interval, zero is allowed here.
    if (ticks < 0) return false;
    state().sleep_ticks.store(ticks, std::memory_order_relaxed);
    return true;
}
bool overdrive_setting() {
    return state().overdrive_setting.load(std::memory_order_relaxed);
}
void set_overdrive_setting(bool on) {
    state().overdrive_setting.store(on, std::memory_order_relaxed);
}

void set_midi_input(const MidiInput* input) {
    state().midi.store(input);
}
void set_midi_driver(t_object* driver) {
    state().midi_driver.store(driver);
}
void set_midi_config(void* config) {
    static int32_t no_midi[3] = {0, 0, 0};
    // A null config is replaced by three zeros, so the takeover record never gets a null pointer
    // from here.
    state().takeover.midiconfig = config ? config : no_midi;
}
void set_event_pump(const EventPump* pump) {
    state().pump = pump;
}
t_takeover* takeover() {
    return &state().takeover;
}
bool taken_over() {
    return state().taken_over.load();
}

void request_quit() {
    state().quit.store(true);
}
bool quit_requested() {
    // Only looks at the flag; run_batch clears it when it acts on it.
    return state().quit.load();
}

// ---------------------------------------------------------------------------
// Start-up

void init() {
    static bool done = false;
    if (done) return;
    // Set before the work starts, so a nested call returns at once instead of starting over.
    done = true;
    kernel_init();
    State& st = state();
    // The thread that makes the first call counts as the main thread from here on.
    st.main_thread = platform::thread_id();
    clock_class();
    sym::hook_takeover->thing = &st.takeover;
    g_hooks.halt_scheduler = halt;
    g_hooks.defer_to_main = defer_to_main;
    install_ring_drain();
    setclock_init();
}

bool is_main_thread() {
    // Before init no scheduler thread exists: every caller counts as main.
    long main = state().main_thread;
    return main == 0 || platform::thread_id() == main;
}

void reset_for_tests() {
    State& st = state();
    // Only main-list clocks are unset; those waiting on an alternate scheduler keep their place,
    // and the scheduler itself is not freed.
    clear_main_list();
    queue_reset_for_tests();
    timer_reset_for_tests();
    st.current.store(nullptr);
    st.halted = st.suspended = st.taken_over = st.in_poll = st.in_queue_service = st.repoll = false;
    st.quit = false;
    st.interrupt_byte = 0;
    g_overdrive_active = false;
    set_interrupt_level(false);
    store_logical(0.0);
    st.system_time = 0.0;
    st.timer_period = 1.0;
    st.slop = 25.0;
    st.poll_throttle = 30;
    st.queue_throttle = 10;
    st.event_interval = 2;
    st.sleep_ticks = 2;
    st.overdrive_setting = false;
    st.midi = nullptr;
    st.midi_driver = nullptr;
    st.halt_listener = nullptr;
    st.pump = nullptr;
    set_midi_config(nullptr);
}

} // namespace kiv::sched

using namespace kiv;
using namespace kiv::sched;

extern "C" {

KIV_API t_clock* clock_new(void* owner, method fn) {
    auto* c = static_cast<kiv_clock*>(newobject(clock_class()));
    if (!c) return nullptr;
    c->owner = owner;
    c->fn = fn;
    c->reserved = 0;
    c->state = kUnset;
    c->time = 0;
    // The binding is decided once, here: a later scheduler_set does not move existing clocks. New
    // ones go to the front of the scheduler's chain.
    if (kiv_scheduler* s = state().current.load()) {
        std::lock_guard<std::recursive_mutex> g(state().clock_lock);
        c->sched = s;
        c->bound_next = s->bound;
        if (s->bound) s->bound->bound_prev = c;
        s->bound = c;
    }
    return c;
}

KIV_API void clock_delay(t_clock* c, long ms) {
    if (!c) return;
    // Negative delays count as zero. At time 250 a delay of 20 places the clock at 270, and a
    // delay of -5 at 250.
    clock_place(c, clock_now(c) + static_cast<double>(ms < 0 ? 0 : ms));
}

KIV_API void clock_xdelay(t_clock* c, long ms) {
    clock_delay(c, ms);
}

KIV_API void clock_fdelay(t_clock* c, double ms) {
    if (!c) return;
    // NaN counts as zero, but a negative delay is kept: -5 at time 100 gives 95, ahead of clocks
    // due at 100.
    clock_place(c, clock_now(c) + (std::isnan(ms) ? 0.0 : ms));
}

KIV_API void clock_set(t_clock* c, long ms) {
    clock_place(c, static_cast<double>(ms));
}
KIV_API void clock_xset(t_clock* c, long ms) {
    clock_set(c, ms);
}

KIV_API void clock_unset(t_clock* c) {
    if (!c) return;
    State& st = state();
    Lockout lockout;
    std::lock_guard<std::recursive_mutex> g(st.clock_lock);
    // Tested under the lock, since another thread may be placing or firing the clock. Unsetting an
    // idle clock is harmless.
    if (c->state == kUnset) return;
    if (c->state != kOnScheduler) {
        if (g_setclock_unset) g_setclock_unset(reinterpret_cast<void*>(c->state), c);
        c->state = kUnset;
        return;
    }
    list_of(c).remove(c);
    c->state = kUnset;
}

KIV_API void clock_xunset(t_clock* c) {
    clock_unset(c);
}

KIV_API void clock_getftime(double* time) {
    if (!time) return;
    // Follows the current scheduler, unlike clock_now, which follows the one a given clock is
    // bound to.
    kiv_scheduler* s = state().current.load();
    *time = s ? s->time : load_logical();
}

KIV_API long gettime(void) {
    double t;
    clock_getftime(&t);
    // Drops the fraction, so 1234.9 gives 1234, and keeps the low 32 bits as a signed value:
    // 2147483648 ms, almost 25 days, wraps to -2147483648.
    return static_cast<long>(static_cast<int32_t>(static_cast<long long>(std::trunc(t))));
}

KIV_API long getschedtime(void) {
    return gettime();
}
KIV_API long getexttime(void) {
    return 0;
}
KIV_API short clock_getextfmt(void) {
    return 0;
}

KIV_API t_scheduler* scheduler_new(void) {
    if (!g_scheduler_class) {
        g_scheduler_class = class_define({
            .name = "scheduler",
            .freefn = as_method(scheduler_free_method),
            .size = sizeof(kiv_scheduler),
            .flags = kClassPlain,
        });
    }
    auto* s = static_cast<kiv_scheduler*>(newobject(g_scheduler_class));
    if (!s) return nullptr;
    // Constructs the list in place, inside the storage that newobject returned.
    new (&s->list) ClockList();
    s->time = 0;
    s->word = 0;
    s->bound = nullptr;
    return s;
}

KIV_API t_scheduler* scheduler_set(t_scheduler* s) {
    // Returns the previous scheduler so that a caller can put it back afterwards; null selects the
    // main one.
    return state().current.exchange(s);
}

KIV_API void scheduler_run(t_scheduler*, long, long) {}

} // extern "C"
