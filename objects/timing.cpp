// Timing objects: metro, delay (del), pipe, line and timer.
//
// Each owns scheduler clocks and keeps time as doubles in ms. Intervals are
// added to the logical time of the clock that is firing (the scheduler runs
// a clock with its own due time), never measured against the wall clock,
// so repeating objects do not drift.
//
// Clock source: a symbol, the empty symbol meaning the scheduler. A
// non-empty name is looked up at every use: its thing receives the clock
// through setclock_fdelay / setclock_unset, and an unbound name (or a thing
// that is no clock source) means the scheduler, so a setclock freed or made
// later is followed without pointers into it. `clock` accepts only the
// empty symbol or a name bound to an object with an `unset` method.
//
// Invariants: a pipe's pending events are each on its list until they fire
// or are dropped; an event is unlinked and its clock freed before its values
// go out, so whatever the output causes (clear, flush, more events) never
// sees it. Nothing here allocates on the message path except pipe events
// (block pool records).
//
// Threads: methods run on the thread that delivers the message; clock
// functions in the scheduler poll (main thread, or the scheduler thread in
// overdrive). No locks of our own.
#include "objects/objects_int.h"

#include "kiv/setclock.h"
#include "platform/platform.h"
#include "scheduler/scheduler.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kiv::objects {

namespace {

// ---------------------------------------------------------------------------
// Shared helpers

// The object a clock source names, or null for the scheduler.
void* source_thing(t_symbol* source) {
    return source && source != sym::empty ? bound_object(source) : nullptr;
}

double now_on(t_symbol* source) {
    double t;
    setclock_getftime(source_thing(source), &t);
    return t;
}

void place(t_symbol* source, t_clock* c, double delay) {
    setclock_fdelay(source_thing(source), c, delay);
}

// Accepts a new clock source: the empty symbol, or a name bound to an
// object that has an `unset` method. Silent either way.
bool source_ok(t_symbol* s) {
    static t_symbol* const unset = gensym("unset");
    if (!s || s == sym::empty) return true;
    t_object* o = bound_object(s);
    return o && find_method(o, unset);
}

// Takes c off the old source when that names something.
void leave_source(t_symbol* old, t_clock* c) {
    if (old && old != sym::empty) setclock_unset(bound_object(old), c);
}

double number(const t_atom& a) {
    if (a.kind == A_LONG) return a.value.i;
    if (a.kind == A_FLOAT) return a.value.f;
    return 0.0;
}

// ---------------------------------------------------------------------------
// Tick log (a measurement aid): with KIV_METRO_LOG=FILE in the environment,
// every metro tick records its logical time and the monotonic time it ran
// into a buffer reserved at start-up (nothing is allocated or written while
// ticking); a quit task writes "logical_ms monotonic_ms_since_timer_start"
// lines to FILE. Lateness against the wall clock is the difference.

struct TickLog {
    const char* path;
    std::vector<double> samples; // pairs; capacity fixed at start-up
    std::atomic<size_t> used{0};
};
TickLog* g_tick_log = nullptr;

void tick_log_write(TickLog* log) {
    std::FILE* f = std::fopen(log->path, "w");
    if (!f) {
        error("metro log: can't write %s", log->path);
        return;
    }
    const double start = sched::timer_start_time();
    const size_t n = log->used.load();
    for (size_t i = 0; i + 1 < n; i += 2)
        std::fprintf(f, "%.4f %.4f\n", log->samples[i], log->samples[i + 1] - start);
    std::fclose(f);
}

void tick_log_init() {
    const char* path = std::getenv("KIV_METRO_LOG");
    if (!path || !*path) return;
    g_tick_log = new TickLog;
    g_tick_log->path = path;
    g_tick_log->samples.resize(size_t{1} << 21); // a million ticks
    quittask_install(as_method(tick_log_write), g_tick_log);
}

inline void tick_log_add(double logical) {
    TickLog* log = g_tick_log;
    if (!log) return;
    size_t i = log->used.fetch_add(2);
    if (i + 1 < log->samples.size()) {
        log->samples[i] = logical;
        log->samples[i + 1] = platform::monotonic_ms();
    } else {
        log->used.store(log->samples.size());
    }
}

// ---------------------------------------------------------------------------
// metro

struct Metro {
    t_object ob;
    t_outlet* out;
    t_clock* clock;
    double interval;
    long running;
    long ext;
    t_symbol* source;
};

t_method_entry* g_metro = nullptr;

void metro_tick(Metro* x) {
    if (g_tick_log) tick_log_add(now_on(x->source));
    outlet_bang(x->out);
    if (x->running) place(x->source, x->clock, x->interval);
}

void* metro_bang(Metro* x) {
    x->running = 1;
    place(x->source, x->clock, 0.0);
    return nullptr;
}

void* metro_stop(Metro* x) {
    x->running = 0;
    clock_unset(x->clock);
    return nullptr;
}

void* metro_int(Metro* x, long n) {
    return n ? metro_bang(x) : metro_stop(x);
}
void* metro_float(Metro* x, double v) {
    return metro_int(x, float_to_long(v));
}

void* metro_ft1(Metro* x, double v) {
    x->interval = v > 0.02 ? v : 0.02; // NaN too
    return nullptr;
}

void* metro_ext(Metro* x, long n) {
    x->ext = n;
    return nullptr;
}

void* metro_clock(Metro* x, t_symbol* s) {
    if (!source_ok(s)) return nullptr;
    leave_source(x->source, x->clock);
    x->source = s;
    if (x->running) place(x->source, x->clock, 0.0);
    return nullptr;
}

void metro_free(Metro* x) {
    freeobject(reinterpret_cast<t_object*>(x->clock));
}

void* metro_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<Metro*>(newobject(g_metro));
    if (!x) return nullptr;
    double interval = argc > 0 && is_number(argv[0]) ? number(argv[0]) : 5.0;
    x->interval = interval >= 0.001 ? interval : 0.001;
    x->running = 0;
    x->ext = 0;
    x->source = sym::empty;
    floatin(x, 1);
    x->out = bangout(x);
    x->clock = clock_new(x, as_method(metro_tick));
    t_symbol* source = nullptr;
    if (argc > 1 && argv[1].kind == A_SYMBOL) source = argv[1].value.sym;
    if (argc > 2 && argv[2].kind == A_SYMBOL) source = argv[2].value.sym;
    if (source) metro_clock(x, source);
    return x;
}

// ---------------------------------------------------------------------------
// delay, del

struct Delay {
    t_object ob;
    t_outlet* out;
    t_clock* clock;
    double time;
    t_symbol* source;
};

t_method_entry* g_delay = nullptr;

double non_negative(double v) {
    return v > 0.0 ? v : 0.0;
} // NaN is 0

void delay_tick(Delay* x) {
    outlet_bang(x->out);
}

void* delay_bang(Delay* x) {
    if (g_debug.load(std::memory_order_relaxed))
        post("delay_bang %s %ld", x->source->name,
             static_cast<long>(reinterpret_cast<intptr_t>(source_thing(x->source))));
    place(x->source, x->clock, x->time);
    return nullptr;
}

void* delay_float(Delay* x, double v) {
    x->time = non_negative(v);
    return delay_bang(x);
}
void* delay_int(Delay* x, long n) {
    return delay_float(x, static_cast<double>(n));
}

void* delay_ft1(Delay* x, double v) {
    x->time = non_negative(v);
    return nullptr;
}

void* delay_stop(Delay* x) {
    clock_unset(x->clock);
    return nullptr;
}

void* delay_clock(Delay* x, t_symbol* s) {
    if (!source_ok(s)) return nullptr;
    leave_source(x->source, x->clock);
    x->source = s;
    return nullptr;
}

void delay_free(Delay* x) {
    freeobject(reinterpret_cast<t_object*>(x->clock));
}

void* delay_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<Delay*>(newobject(g_delay));
    if (!x) return nullptr;
    x->time = argc > 0 ? non_negative(number(argv[0])) : 0.0;
    x->source = sym::empty;
    floatin(x, 1);
    x->out = bangout(x);
    x->clock = clock_new(x, as_method(delay_tick));
    return x;
}

// ---------------------------------------------------------------------------
// line

struct Line {
    t_object ob;
    t_outlet* value_out;
    t_outlet* end_out;
    t_clock* clock;
    double current;
    double grain;
    double running;
    long steps;
    double increment;
    double ramp_time;
    long end_mark;
    t_symbol* source;
    bool float_mode;
};

t_method_entry* g_line = nullptr;

double grain_of(double g) {
    if (g == 0.0 || std::isnan(g)) return 20.0;
    return g < 1.0 ? 1.0 : g;
}

void line_out(Line* x, double v) {
    if (x->float_mode)
        outlet_float(x->value_out, v);
    else
        outlet_int(x->value_out, float_to_long(v));
}

void line_tick(Line* x) {
    if (x->steps) --x->steps;
    if (x->steps) {
        x->running += x->increment;
        place(x->source, x->clock, x->grain);
        line_out(x, x->running);
        x->end_mark = 1;
    } else {
        line_out(x, x->current);
        if (x->end_mark) {
            x->end_mark = 0;
            outlet_bang(x->end_out);
        }
    }
}

void* line_float(Line* x, double target) {
    if (x->ramp_time == 0.0) {
        x->current = target;
        x->steps = 0;
        x->end_mark = 0;
        clock_unset(x->clock);
        line_out(x, target);
        return nullptr;
    }
    double start = x->steps ? x->running : x->current;
    double t = x->ramp_time < 1.0 ? 1.0 : x->ramp_time;
    double n = std::trunc((t - 1.0) / x->grain + 1.0);
    // At least one step; at most what a 32-bit count holds.
    long steps = n >= 2147483647.0 ? 2147483647L : n >= 1.0 ? static_cast<long>(n) : 1L;
    x->steps = steps;
    x->ramp_time = 0.0;
    x->increment = (target - start) / static_cast<double>(steps);
    x->running = start;
    x->current = target;
    line_tick(x);
    return nullptr;
}

void* line_int(Line* x, long n) {
    return line_float(x, static_cast<double>(n));
}

void* line_ft1(Line* x, double t) {
    x->ramp_time = non_negative(t);
    return nullptr;
}

void* line_ft2(Line* x, double g) {
    x->grain = grain_of(g);
    return nullptr;
}

void* line_set(Line* x, double v) {
    x->current = v;
    x->steps = 0;
    x->end_mark = 0;
    clock_unset(x->clock);
    return nullptr;
}

void* line_stop(Line* x) {
    // Only a ramp under way has a running value to stop at; an idle line
    // keeps its value.
    if (x->steps) x->current = x->running;
    x->steps = 0;
    clock_unset(x->clock);
    return nullptr;
}

void* line_clock(Line* x, t_symbol* s) {
    if (!source_ok(s)) return nullptr;
    leave_source(x->source, x->clock);
    x->source = s;
    if (x->steps) place(x->source, x->clock, 0.0);
    return nullptr;
}

void line_free(Line* x) {
    freeobject(reinterpret_cast<t_object*>(x->clock));
}

void* line_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<Line*>(newobject(g_line));
    if (!x) return nullptr;
    x->float_mode = argc > 0 && argv[0].kind == A_FLOAT;
    x->current = x->running = argc > 0 ? number(argv[0]) : 0.0;
    x->grain = grain_of(argc > 1 ? number(argv[1]) : 0.0);
    x->steps = 0;
    x->increment = 0.0;
    x->ramp_time = 0.0;
    x->end_mark = 0;
    x->source = sym::empty;
    floatin(x, 2);
    floatin(x, 1);
    x->end_out = bangout(x);
    x->value_out = x->float_mode ? floatout(x) : intout(x);
    x->clock = clock_new(x, as_method(line_tick));
    return x;
}

// ---------------------------------------------------------------------------
// pipe

constexpr int kPipeAtoms = 10;

union Word {
    int32_t i;
    float f;
};

struct Pipe;

struct Event {
    t_clock* clock;
    Pipe* owner;
    Event* next;
    Event* prev;
    bool flushing;
    Word values[1]; // count - 1 of them
};

struct Pipe {
    t_object ob;
    long count;              // stored atoms, 2 to 10: the values, then the delay
    short kinds[kPipeAtoms]; // A_LONG or A_FLOAT
    Word words[kPipeAtoms];
    t_outlet* outs[kPipeAtoms - 1];
    Event* pending; // newest first
    short event_size;
    t_symbol* source;
};

t_method_entry* g_pipe = nullptr;

void event_unlink(Event* e) {
    Pipe* x = e->owner;
    if (e->prev)
        e->prev->next = e->next;
    else
        x->pending = e->next;
    if (e->next) e->next->prev = e->prev;
    e->next = e->prev = nullptr;
}

// Takes the event off the list, frees it, and then (when out) sends its
// values right to left.
void event_fire(Event* e, bool out) {
    Pipe* x = e->owner;
    event_unlink(e);
    Word values[kPipeAtoms - 1];
    const long n = x->count - 1;
    std::memcpy(values, e->values, sizeof(Word) * static_cast<size_t>(n));
    freeobject(reinterpret_cast<t_object*>(e->clock));
    freebytes(e, x->event_size);
    if (!out) return;
    for (long i = n - 1; i >= 0; --i) {
        if (x->kinds[i] == A_FLOAT)
            outlet_float(x->outs[i], values[i].f);
        else
            outlet_int(x->outs[i], values[i].i);
    }
}

void event_tick(Event* e) {
    event_fire(e, true);
}

void* pipe_bang(Pipe* x) {
    auto* e = static_cast<Event*>(getbytes(x->event_size));
    if (!e) return nullptr;
    e->owner = x;
    e->flushing = false;
    e->prev = nullptr;
    e->next = x->pending;
    if (x->pending) x->pending->prev = e;
    x->pending = e;
    std::memcpy(e->values, x->words, sizeof(Word) * static_cast<size_t>(x->count - 1));
    Word& delay = x->words[x->count - 1];
    if (!(delay.f >= 0.0f)) delay.f = 0.0f; // negative (or NaN) becomes 0
    e->clock = clock_new(e, as_method(event_tick));
    if (!e->clock) {
        event_unlink(e);
        freebytes(e, x->event_size);
        return nullptr;
    }
    place(x->source, e->clock, delay.f);
    return nullptr;
}

void store(Pipe* x, long i, double v) {
    if (i < 0 || i >= x->count) return;
    if (x->kinds[i] == A_FLOAT)
        x->words[i].f = static_cast<float>(v);
    else
        x->words[i].i = static_cast<int32_t>(float_to_long(v));
}

void* pipe_int(Pipe* x, long n) {
    store(x, 0, static_cast<double>(n));
    return pipe_bang(x);
}

void* pipe_float(Pipe* x, double v) {
    store(x, 0, v);
    return pipe_bang(x);
}

// in1..in9 and ft1..ft9: store value I, converted to its stored type.
template <int I> void* pipe_in(Pipe* x, long n) {
    store(x, I, static_cast<double>(n));
    return nullptr;
}
template <int I> void* pipe_ft(Pipe* x, double v) {
    store(x, I, v);
    return nullptr;
}

void* pipe_clear(Pipe* x) {
    while (x->pending)
        event_fire(x->pending, false);
    return nullptr;
}

void* pipe_flush(Pipe* x) {
    // The events pending now, newest first; whatever their output schedules
    // waits, and a `clear` caused by the output drops the rest.
    for (Event* e = x->pending; e; e = e->next)
        e->flushing = true;
    for (;;) {
        Event* e = x->pending;
        while (e && !e->flushing)
            e = e->next;
        if (!e) break;
        event_fire(e, true);
    }
    return nullptr;
}

void* pipe_clock(Pipe* x, t_symbol* s) {
    if (source_ok(s)) x->source = s;
    return nullptr;
}

void pipe_free(Pipe* x) {
    pipe_clear(x);
}

void* pipe_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<Pipe*>(newobject(g_pipe));
    if (!x) return nullptr;
    long used = argc > kPipeAtoms ? kPipeAtoms : argc;
    x->count = used < 2 ? 2 : used;
    for (long i = 0; i < x->count; ++i) {
        x->kinds[i] = A_LONG;
        x->words[i].i = 0;
    }
    // Values: ints and floats keep their type, anything else is int 0.
    for (long i = 0; i + 1 < used; ++i) {
        if (argv[i].kind == A_FLOAT) {
            x->kinds[i] = A_FLOAT;
            x->words[i].f = argv[i].value.f;
        } else if (argv[i].kind == A_LONG) {
            x->words[i].i = argv[i].value.i;
        }
    }
    const long d = x->count - 1;
    x->kinds[d] = A_FLOAT;
    x->words[d].f = used >= 1 ? static_cast<float>(number(argv[used - 1])) : 0.0f;
    x->pending = nullptr;
    x->event_size =
        static_cast<short>(offsetof(Event, values) + sizeof(Word) * static_cast<size_t>(d));
    x->source = sym::empty;
    for (long i = x->count - 1; i >= 1; --i) {
        if (x->kinds[i] == A_FLOAT)
            floatin(x, static_cast<short>(i));
        else
            intin(x, static_cast<short>(i));
    }
    for (long i = d - 1; i >= 0; --i)
        x->outs[i] = x->kinds[i] == A_FLOAT ? floatout(x) : intout(x);
    return x;
}

// ---------------------------------------------------------------------------
// timer

struct Timer {
    t_object ob;
    t_outlet* out;
    double start;
    t_symbol* source;
};

t_method_entry* g_timer = nullptr;

void* timer_bang(Timer* x) {
    x->start = now_on(x->source);
    return nullptr;
}

void* timer_in1(Timer* x) {
    outlet_float(x->out, now_on(x->source) - x->start);
    return nullptr;
}

void* timer_clock(Timer* x, t_symbol* s) {
    if (source_ok(s)) x->source = s;
    return nullptr;
}

void* timer_new(t_symbol*, long, t_atom*) {
    auto* x = static_cast<Timer*>(newobject(g_timer));
    if (!x) return nullptr;
    x->source = sym::empty;
    x->start = now_on(x->source);
    inlet4(x, x, "bang", "in1");
    x->out = outlet_new(x, nullptr);
    return x;
}

} // namespace

void register_timing() {
    if (g_metro) return;
    tick_log_init();

    g_metro = class_define({
        .name = "metro",
        .ctor = as_method(metro_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(metro_free),
        .size = sizeof(Metro),
        .methods = {{"bang", as_method(metro_bang)},
                    {"int", as_method(metro_int), {A_LONG}},
                    {"float", as_method(metro_float), {A_FLOAT}},
                    {"stop", as_method(metro_stop)},
                    {"ft1", as_method(metro_ft1), {A_FLOAT}},
                    {"ext", as_method(metro_ext), {A_LONG}},
                    {"clock", as_method(metro_clock), {A_DEFAULT_SYMBOL}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });

    g_delay = class_define({
        .name = "delay",
        .ctor = as_method(delay_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(delay_free),
        .size = sizeof(Delay),
        .aliases = {"del"},
        .methods = {{"bang", as_method(delay_bang)},
                    {"int", as_method(delay_int), {A_LONG}},
                    {"float", as_method(delay_float), {A_FLOAT}},
                    {"ft1", as_method(delay_ft1), {A_FLOAT}},
                    {"stop", as_method(delay_stop)},
                    {"clock", as_method(delay_clock), {A_DEFAULT_SYMBOL}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });

    g_line = class_define({
        .name = "line",
        .ctor = as_method(line_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(line_free),
        .size = sizeof(Line),
        .methods = {{"float", as_method(line_float), {A_FLOAT}},
                    {"int", as_method(line_int), {A_LONG}},
                    {"ft1", as_method(line_ft1), {A_FLOAT}},
                    {"ft2", as_method(line_ft2), {A_FLOAT}},
                    {"set", as_method(line_set), {A_FLOAT}},
                    {"stop", as_method(line_stop)},
                    {"clock", as_method(line_clock), {A_DEFAULT_SYMBOL}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });

    g_pipe = class_define({
        .name = "pipe",
        .ctor = as_method(pipe_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(pipe_free),
        .size = sizeof(Pipe),
        .methods = {{"bang", as_method(pipe_bang)},
                    {"int", as_method(pipe_int), {A_LONG}},
                    {"float", as_method(pipe_float), {A_FLOAT}},
                    {"in1", as_method(pipe_in<1>), {A_LONG}},
                    {"in2", as_method(pipe_in<2>), {A_LONG}},
                    {"in3", as_method(pipe_in<3>), {A_LONG}},
                    {"in4", as_method(pipe_in<4>), {A_LONG}},
                    {"in5", as_method(pipe_in<5>), {A_LONG}},
                    {"in6", as_method(pipe_in<6>), {A_LONG}},
                    {"in7", as_method(pipe_in<7>), {A_LONG}},
                    {"in8", as_method(pipe_in<8>), {A_LONG}},
                    {"in9", as_method(pipe_in<9>), {A_LONG}},
                    {"ft1", as_method(pipe_ft<1>), {A_FLOAT}},
                    {"ft2", as_method(pipe_ft<2>), {A_FLOAT}},
                    {"ft3", as_method(pipe_ft<3>), {A_FLOAT}},
                    {"ft4", as_method(pipe_ft<4>), {A_FLOAT}},
                    {"ft5", as_method(pipe_ft<5>), {A_FLOAT}},
                    {"ft6", as_method(pipe_ft<6>), {A_FLOAT}},
                    {"ft7", as_method(pipe_ft<7>), {A_FLOAT}},
                    {"ft8", as_method(pipe_ft<8>), {A_FLOAT}},
                    {"ft9", as_method(pipe_ft<9>), {A_FLOAT}},
                    {"clear", as_method(pipe_clear)},
                    {"flush", as_method(pipe_flush)},
                    {"clock", as_method(pipe_clock), {A_DEFAULT_SYMBOL}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });

    g_timer = class_define({
        .name = "timer",
        .ctor = as_method(timer_new),
        .ctor_kinds = {A_UNTYPED},
        .size = sizeof(Timer),
        .methods = {{"bang", as_method(timer_bang)},
                    {"in1", as_method(timer_in1)},
                    {"clock", as_method(timer_clock), {A_DEFAULT_SYMBOL}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });
}

} // namespace kiv::objects
