// Setclocks: named time bases with clock lists of their own.
//
// A setclock is a box object whose name is bound to it. Clocks placed on it
// (its clients) wait in a list sorted by time, clocks with equal times in the
// order they were placed, linked through the clock's `next` field; a client's
// `state` holds the setclock, so clock_unset finds it through the
// scheduler's g_setclock_unset seam and clock_place takes it off first. The
// setclock's time moves by input (pass, add, interp) or by its tick clock,
// an ordinary clock placed every interval on its source (the scheduler, or
// another setclock) in the ext, interp, mul and smpte modes; each tick fires
// the clients whose due time, in whole ms, has been reached.
//
// Invariants:
// - A clock is on a setclock's list exactly while its state is that
//   setclock (a master). Freeing a setclock marks its clients unset.
// - Only a master is bound, ticks and holds clients; a secondary (made while
//   the name was already bound to a setclock) forwards everything to its
//   master, and the first secondary takes over when the master is freed.
// - A setclock never runs on itself, directly or through other setclocks
//   (the tick would recurse without end), and no setclock keeps a pointer to
//   a freed source.
//
// Threads: setclock operations run on the thread that delivers the message
// or fires the tick clock. List surgery takes the scheduler's clock-list
// lock (a recursive mutex, also held by clock_unset when it calls the
// seam); no client function runs under it.
#include "scheduler/scheduler_int.h"

#include "kiv/setclock.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace kiv::sched {

namespace {

enum Mode : long { kNone = 0, kPass = 1, kAdd = 2, kExt = 4, kInterp = 5, kMul = 6, kSmpte = 7 };

// More clients than this due in one tick wait for the next tick: a client
// that keeps placing itself at delay 0 would otherwise never let the tick
// end (the scheduler's poll has its throttle for the same reason).
constexpr long kFireLimit = 100000;

struct Setclock {
    t_object ob;
    t_outlet* out;
    t_clock* tick_clock; // null until started
    kiv_clock* clients;  // sorted by time, then placement
    t_symbol* name;
    long mode;
    double time;
    double previous;
    double multiplier;
    double interval;
    double increment;
    double remainder;
    double accumulator;
    double last_input;
    double base;
    Setclock* source; // the setclock the tick clock runs on; null: the scheduler
    Setclock* master; // non-null for a secondary
    t_symbol* mode_name;
    // mul: the divisor of the increment (|multiplier| x 1000) and the
    // direction of time.
    double divisor;
    double sign;
    Setclock* list_next; // every setclock, newest first
};

t_method_entry* g_class = nullptr;
Setclock* g_all = nullptr;

bool is_setclock(const void* x) {
    return g_class && is_live(x) && static_cast<const t_object*>(x)->methods == g_class;
}

Setclock* master_of(Setclock* x) {
    for (int i = 0; x->master && i < 1000; ++i)
        x = x->master;
    return x;
}

// A double as a 64-bit integer, truncated toward zero and kept in range
// (NaN counts as 0).
int64_t to_int64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.0e18) return INT64_C(9000000000000000000);
    if (v <= -9.0e18) return -INT64_C(9000000000000000000);
    return static_cast<int64_t>(v);
}

double scheduler_now(const Setclock* x) {
    return x->tick_clock ? clock_now(x->tick_clock) : logical_time();
}

double source_time(const Setclock* x) {
    switch (x->mode) {
    case kInterp:
        return scheduler_now(x);
    case kExt:
    case kSmpte:
        return 0.0; // nothing supplies an external time
    default:
        return x->time;
    }
}

// Places c on the setclock src (the scheduler when null).
void place_on(Setclock* src, t_clock* c, double delay) {
    if (src)
        setclock_fdelay(src, c, delay);
    else
        clock_fdelay(c, delay);
}

void take_off(Setclock* src, t_clock* c) {
    if (src)
        setclock_unset(src, c);
    else
        clock_unset(c);
}

// Removes c from x's list (nothing when it is not there). Clock lock held.
void list_remove(Setclock* x, kiv_clock* c) {
    for (kiv_clock** p = &x->clients; *p; p = &(*p)->next) {
        if (*p == c) {
            *p = c->next;
            c->next = nullptr;
            return;
        }
    }
}

void set_multiplier(Setclock* x, double multiplier) {
    x->multiplier = multiplier;
    int64_t i = to_int64(x->interval * 1000.0);
    int64_t m = to_int64(multiplier * 1000.0);
    if (m == 0) m = 1; // a multiplier smaller than 0.001 in size
    x->sign = m < 0 ? -1.0 : 1.0;
    int64_t am = m < 0 ? -m : m;
    x->divisor = static_cast<double>(am);
    x->increment = static_cast<double>(i / am);
    x->remainder = static_cast<double>(i % am);
}

// Fires the clients due at the current time, compared in whole ms; each
// runs with the setclock's time at its own due time. Afterwards the time is
// the whole-ms value.
void fire(Setclock* x) {
    const double whole = std::trunc(x->time);
    State& st = state();
    for (long n = 0; n < kFireLimit; ++n) {
        st.clock_lock.lock();
        kiv_clock* c = x->clients;
        if (!c || !(std::trunc(c->time) <= whole)) {
            st.clock_lock.unlock();
            break;
        }
        x->clients = c->next;
        c->next = nullptr;
        c->state = kUnset;
        auto fn = reinterpret_cast<void (*)(void*)>(c->fn);
        void* owner = c->owner;
        x->time = c->time;
        st.clock_lock.unlock();
        if (fn) fn(owner);
    }
    x->time = whole;
}

// The tick clock's function; also "one tick" after an input.
void tick(Setclock* x) {
    const double src = source_time(x);
    switch (x->mode) {
    case kPass:
        x->time = src;
        break;
    case kExt:
    case kSmpte: {
        // A jump of the external time by more than half a second sets every
        // waiting client's time to the size of the jump: the clients are
        // then timed from the jump, not from the source's old time.
        double d = src - x->time;
        if (d > 500.0 || d < -500.0) {
            std::lock_guard<std::recursive_mutex> g(state().clock_lock);
            for (kiv_clock* c = x->clients; c; c = c->next)
                c->time = d;
        }
        x->time = src;
        break;
    }
    case kInterp: {
        x->accumulator += x->increment;
        double t = x->accumulator / 1024.0;
        double limit = x->base + x->last_input - 1.0;
        x->time = t > limit ? limit : t;
        break;
    }
    case kMul: {
        // Bresenham over the fractional part: remainder/divisor ms a tick.
        x->accumulator += x->remainder;
        double carry = 0.0;
        if (x->accumulator >= x->divisor) {
            x->accumulator -= x->divisor;
            carry = 1.0;
        }
        x->time += x->sign * (x->increment + carry);
        x->previous = src;
        break;
    }
    default:
        break;
    }
    fire(x);
    if (x->mode >= 3 && x->tick_clock) place_on(x->source, x->tick_clock, std::trunc(x->interval));
}

long parse_mode(t_symbol* s) {
    static t_symbol* const pass = gensym("pass");
    static t_symbol* const add = gensym("add");
    static t_symbol* const ext = gensym("ext");
    static t_symbol* const interp = gensym("interp");
    static t_symbol* const mul = gensym("mul");
    static t_symbol* const smpte = gensym("smpte");
    if (s == sym::empty || s == pass) return kPass;
    if (s == add) return kAdd;
    if (s == ext) return kExt;
    if (s == interp) return kInterp;
    if (s == mul) return kMul;
    if (s == smpte) return kSmpte;
    error("setclock: no mode %s", s->name);
    return kNone;
}

// Makes x the master of its name: tick clock, binding, mode.
void start(Setclock* x) {
    x->master = nullptr;
    if (!x->tick_clock) x->tick_clock = clock_new(x, as_method(tick));
    x->name->thing = x;
    x->mode = parse_mode(x->mode_name);
    switch (x->mode) {
    case kExt:
    case kSmpte:
        x->time = x->previous = 0.0;
        break;
    case kMul:
        x->time = x->previous = scheduler_now(x);
        x->accumulator = 0.0;
        set_multiplier(x, x->multiplier);
        break;
    default:
        break;
    }
    if (x->mode == kExt || x->mode == kSmpte || x->mode == kMul)
        place_on(x->source, x->tick_clock, 0.0);
}

// ---------------------------------------------------------------------------
// Methods

void* setclock_input(Setclock* x, double v) {
    Setclock* m = master_of(x);
    switch (m->mode) {
    case kPass:
        m->time = v;
        tick(m);
        break;
    case kAdd:
        m->time += v;
        tick(m);
        break;
    case kInterp: {
        m->time = m->base + m->last_input - 1.0;
        fire(m);
        m->time += 1.0;
        m->last_input = v;
        double now = scheduler_now(m);
        double d = now - m->previous;
        if (!(d > 0.0)) d = 1.0;
        m->increment = v * m->interval * 1024.0 / d;
        m->accumulator = m->time * 1024.0;
        m->previous = now;
        m->base = m->time;
        if (m->tick_clock) place_on(m->source, m->tick_clock, 0.0);
        break;
    }
    case kMul:
        if (v != 0.0 && !std::isnan(v)) {
            set_multiplier(m, v);
            m->accumulator = 0.0;
        }
        if (m->tick_clock) place_on(m->source, m->tick_clock, 0.0);
        break;
    default:
        break; // ext, smpte: their time comes from outside
    }
    return nullptr;
}

void* setclock_int(Setclock* x, long v) {
    return setclock_input(x, static_cast<double>(v));
}

void* setclock_set(Setclock* x, double v) {
    Setclock* m = master_of(x);
    if (m->mode == kNone) return nullptr;
    if (m->mode == kPass || m->mode == kAdd)
        m->time = v;
    else
        m->time += v;
    tick(m);
    return nullptr;
}

void* setclock_ft1(Setclock* x, double v) {
    Setclock* m = master_of(x);
    if (std::isnan(v)) return nullptr;
    m->interval = v < 0.001 ? 0.001 : v > 50000.0 ? 50000.0 : v;
    if (m->mode == kMul) set_multiplier(m, m->multiplier);
    return nullptr;
}

void* setclock_reset(Setclock* x, double v) {
    Setclock* m = master_of(x);
    if (m->mode != kInterp) return nullptr;
    // The accumulator takes the plain value, not the value x 1024 its ticks
    // count in: the next tick computes its time from it (v / 1024 plus one
    // increment), clamped as usual.
    m->time = m->base = m->previous = m->accumulator = v;
    return nullptr;
}

void* setclock_bang(Setclock* x) {
    Setclock* m = master_of(x);
    if (m->mode != kNone) outlet_float(x->out, m->time);
    return nullptr;
}

void* setclock_clock(Setclock* x, t_symbol* s) {
    Setclock* m = master_of(x);
    if (m->mode == kNone) return nullptr;
    Setclock* src = nullptr;
    if (s && s != sym::empty) {
        t_object* bound = bound_object(s);
        if (!is_setclock(bound)) {
            error("setclock: %s not a setclock", s->name);
            return nullptr;
        }
        src = master_of(reinterpret_cast<Setclock*>(bound));
        for (Setclock* p = src; p; p = p->source) {
            if (p == m) {
                error("setclock: %s runs on this setclock", s->name);
                return nullptr;
            }
        }
    }
    Setclock* old = m->source;
    m->source = src;
    if (m->mode >= 3 && m->tick_clock) {
        take_off(old, m->tick_clock);
        place_on(src, m->tick_clock, 0.0);
    }
    return nullptr;
}

void* setclock_dblclick(Setclock* x) {
    Setclock* m = master_of(x);
    post("setclock %s at %.4f:", m->name->name, m->time);
    std::lock_guard<std::recursive_mutex> g(state().clock_lock);
    long n = 0;
    for (kiv_clock* c = m->clients; c; c = c->next) {
        const char* owner = is_live(c->owner) ? class_name(c->owner)->name : "?";
        post(" %ld time %.4f fun %lx owner %s", n++, c->time,
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c->fn)), owner);
    }
    return nullptr;
}

void* setclock_ignore(Setclock*, t_symbol*, long, t_atom*) {
    return nullptr;
}

void setclock_free(Setclock* x) {
    State& st = state();
    {
        std::lock_guard<std::recursive_mutex> g(st.clock_lock);
        while (kiv_clock* c = x->clients) {
            x->clients = c->next;
            c->next = nullptr;
            c->state = kUnset;
        }
    }
    if (x->tick_clock) {
        // Off its source first: freeing unsets it through that source.
        take_off(x->source, x->tick_clock);
        freeobject(reinterpret_cast<t_object*>(x->tick_clock));
        x->tick_clock = nullptr;
    }
    for (Setclock** p = &g_all; *p; p = &(*p)->list_next) {
        if (*p == x) {
            *p = x->list_next;
            break;
        }
    }
    // Setclocks that ran on this one lost their tick clock with the other
    // clients; they forget the source and stand still until their next
    // input or `clock` message.
    Setclock* heir = nullptr;
    for (Setclock* y = g_all; y; y = y->list_next) {
        if (y->source == x) y->source = nullptr;
        if (y->master == x && !heir) heir = y;
    }
    if (heir) {
        for (Setclock* y = g_all; y; y = y->list_next)
            if (y->master == x && y != heir) y->master = heir;
        start(heir);
    } else if (x->name && x->name->thing == x) {
        x->name->thing = nullptr;
    }
}

void* setclock_new(t_symbol*, long argc, t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_SYMBOL) {
        error("setclock: bad arguments");
        return nullptr;
    }
    auto* x = static_cast<Setclock*>(newobject(g_class));
    if (!x) return nullptr;
    floatin(x, 1);
    x->out = floatout(x);
    x->tick_clock = nullptr;
    x->clients = nullptr;
    x->name = argv[0].value.sym;
    x->mode = kNone;
    x->time = x->previous = 0.0;
    // The multiplier may be written as an int too ("mul 2").
    double mult = 1.0;
    if (argc > 2 && argv[2].kind == A_FLOAT) mult = argv[2].value.f;
    if (argc > 2 && argv[2].kind == A_LONG) mult = argv[2].value.i;
    x->multiplier = (mult == 0.0 || std::isnan(mult)) ? 1.0 : mult;
    x->interval = 5.0;
    x->increment = x->remainder = x->accumulator = 0.0;
    x->last_input = x->base = 0.0;
    x->divisor = 1.0;
    x->sign = 1.0;
    x->source = nullptr;
    x->master = nullptr;
    // Atoms are packed: their values are read by value, never bound to a
    // reference.
    t_symbol* mode_name = sym::empty;
    if (argc > 1 && argv[1].kind == A_SYMBOL) mode_name = argv[1].value.sym;
    x->mode_name = mode_name;
    x->list_next = g_all;
    g_all = x;

    // A name bound to anything but a setclock (an object, a hook name's
    // value) is in use.
    void* bound = x->name->thing;
    if (!binds_value(x->name) && is_setclock(bound)) {
        x->master = static_cast<Setclock*>(bound);
        return x;
    }
    if (bound || binds_value(x->name)) {
        error("setclock: %s in use", x->name->name);
        return x;
    }
    start(x);
    return x;
}

// Called by clock_unset (under the clock-list lock) for a clock whose state
// is a setclock.
void unset_from(void* setclock, t_clock* c) {
    list_remove(static_cast<Setclock*>(setclock), c);
}

} // namespace

void setclock_init() {
    if (g_class) return;
    g_class = class_define({
        .name = "setclock",
        .ctor = as_method(setclock_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(setclock_free),
        .size = sizeof(Setclock),
        .methods = {{"bang", as_method(setclock_bang)},
                    {"int", as_method(setclock_int), {A_LONG}},
                    {"float", as_method(setclock_input), {A_FLOAT}},
                    {"set", as_method(setclock_set), {A_FLOAT}},
                    {"ft1", as_method(setclock_ft1), {A_FLOAT}},
                    {"reset", as_method(setclock_reset), {A_DEFAULT_FLOAT}},
                    {"clock", as_method(setclock_clock), {A_DEFAULT_SYMBOL}},
                    {"dblclick", as_method(setclock_dblclick)},
                    {"go", as_method(setclock_ignore), {A_UNTYPED}},
                    {"assist", as_method(setclock_ignore), {A_UNTYPED}},
                    {"delay", as_method(setclock_delay), {A_DIRECT_ONLY}},
                    {"fdelay", as_method(setclock_fdelay), {A_DIRECT_ONLY}},
                    {"unset", as_method(setclock_unset), {A_DIRECT_ONLY}}},
    });
    g_setclock_unset = unset_from;
}

} // namespace kiv::sched

using namespace kiv;
using namespace kiv::sched;

namespace {

// A clock-source object that is not a setclock but offers the protocol's
// direct-only method; null otherwise.
method protocol_method(void* x, t_symbol* sel) {
    if (!is_live(x)) return nullptr;
    const t_method_entry* e = find_method(static_cast<t_object*>(x), sel);
    return e && e->types[0] == A_DIRECT_ONLY ? e->fn : nullptr;
}

} // namespace

extern "C" {

KIV_API void setclock_fdelay(void* setclock, t_clock* c, double delay) {
    if (!c) return;
    if (!setclock) {
        clock_fdelay(c, delay);
        return;
    }
    if (!is_setclock(setclock)) {
        static t_symbol* const fdelay = gensym("fdelay");
        if (method m = protocol_method(setclock, fdelay))
            reinterpret_cast<void (*)(void*, t_clock*, double)>(m)(setclock, c, delay);
        else
            clock_fdelay(c, delay);
        return;
    }
    Setclock* x = master_of(static_cast<Setclock*>(setclock));
    if (std::isnan(delay)) delay = 0.0;
    std::lock_guard<std::recursive_mutex> g(state().clock_lock);
    clock_unset(c);
    c->time = x->time + delay;
    kiv_clock** p = &x->clients;
    while (*p && !(c->time < (*p)->time))
        p = &(*p)->next;
    c->next = *p;
    *p = c;
    c->state = reinterpret_cast<intptr_t>(x);
}

KIV_API void setclock_delay(void* setclock, t_clock* c, long delay) {
    setclock_fdelay(setclock, c, static_cast<double>(delay));
}

KIV_API void setclock_unset(void* setclock, t_clock* c) {
    if (!c) return;
    if (!setclock) {
        clock_unset(c);
        return;
    }
    if (!is_setclock(setclock)) {
        static t_symbol* const unset = gensym("unset");
        if (method m = protocol_method(setclock, unset))
            reinterpret_cast<void (*)(void*, t_clock*)>(m)(setclock, c);
        else
            clock_unset(c);
        return;
    }
    Setclock* x = master_of(static_cast<Setclock*>(setclock));
    std::lock_guard<std::recursive_mutex> g(state().clock_lock);
    if (c->state == reinterpret_cast<intptr_t>(x)) {
        list_remove(x, c);
        c->state = kUnset;
    } else if (c->state == kOnScheduler || c->state == kUnset) {
        clock_unset(c);
    }
}

KIV_API void setclock_getftime(void* setclock, double* time) {
    if (!time) return;
    if (!is_setclock(setclock)) {
        clock_getftime(time);
        return;
    }
    *time = source_time(master_of(static_cast<Setclock*>(setclock)));
}

KIV_API long setclock_gettime(void* setclock) {
    double t = 0;
    setclock_getftime(setclock, &t);
    return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(to_int64(std::trunc(t)))));
}

} // extern "C"
