// MIDI helpers that need no port: midiformat, midiparse, makenote,
// stripnote, sustain.
//
// makenote keeps one record per pending note off, each with its own clock,
// on a list in the order the notes were played; a fired or flushed record
// goes to the object's free list and is used again, so once a patch has
// played as many overlapping notes as it ever will, notes allocate
// nothing. Output happens after a record is off the pending list, so what
// the output causes (stop, clear, more notes) never sees it.
//
// sustain keeps held pitches in an array that grows only past its largest
// size so far.
#include "midiobj/midiobj_int.h"
#include "midiobj/midiobj.h"

#include "kiv/setclock.h"

#include <cstdlib>

namespace kiv::midiobj {

namespace {

// ---------------------------------------------------------------------------
// midiformat: seven inlets (note list, poly list, control list, program,
// pressure, bend, channel); each input goes out byte by byte.

struct MidiFormat {
    t_object ob;
    t_outlet* out;
    long channel; // 0-15
};

t_method_entry* g_midiformat = nullptr;

void out3(MidiFormat* x, long kind, long argc, const t_atom* argv) {
    if (argc < 2) return; // a message needs both data bytes
    outlet_int(x->out, kind + x->channel);
    outlet_int(x->out, atom_int(argv[0]));
    outlet_int(x->out, atom_int(argv[1]));
}

void* mf_note(MidiFormat* x, t_symbol*, long argc, t_atom* argv) {
    out3(x, 0x90, argc, argv);
    return nullptr;
}
void* mf_poly(MidiFormat* x, t_symbol*, long argc, t_atom* argv) {
    out3(x, 0xA0, argc, argv);
    return nullptr;
}
void* mf_control(MidiFormat* x, t_symbol*, long argc, t_atom* argv) {
    out3(x, 0xB0, argc, argv);
    return nullptr;
}
void* mf_program(MidiFormat* x, long n) {
    outlet_int(x->out, 0xC0 + x->channel);
    outlet_int(x->out, n);
    return nullptr;
}
void* mf_pressure(MidiFormat* x, long n) {
    outlet_int(x->out, 0xD0 + x->channel);
    outlet_int(x->out, n);
    return nullptr;
}
// The bend's least significant byte is 2v - 128 above 65 and 0 otherwise.
void* mf_bend(MidiFormat* x, long v) {
    outlet_int(x->out, 0xE0 + x->channel);
    outlet_int(x->out, v > 65 ? 2 * v - 128 : 0);
    outlet_int(x->out, v);
    return nullptr;
}
void* mf_channel(MidiFormat* x, long n) {
    x->channel = ((n - 1) % 16 + 16) % 16;
    return nullptr;
}

void* midiformat_new(long channel) {
    auto* x = static_cast<MidiFormat*>(newobject(g_midiformat));
    if (!x) return nullptr;
    mf_channel(x, channel >= 1 && channel <= 16 ? channel : 1);
    intin(x, 6);
    intin(x, 5);
    intin(x, 4);
    intin(x, 3);
    inlet4(x, x, "list", "control");
    inlet4(x, x, "list", "poly");
    x->out = intout(x);
    return x;
}

// ---------------------------------------------------------------------------
// midiparse: bytes in, messages out (running status kept).

struct MidiParse {
    t_object ob;
    t_outlet* out[7]; // note, poly, control, program, pressure, bend, channel
    long status;      // 0: none (data bytes ignored)
    long have;
    long data[2];
};

t_method_entry* g_midiparse = nullptr;

void* mp_int(MidiParse* x, long b) {
    b &= 0xff;
    if (b >= 0x80) {
        x->status = b < 0xF0 ? b : 0;
        x->have = 0;
        return nullptr;
    }
    if (!x->status) return nullptr;
    x->data[x->have++] = b;
    const int kind = static_cast<int>((x->status >> 4) & 7);
    const long need = kind == 4 || kind == 5 ? 1 : 2;
    if (x->have < need) return nullptr;
    x->have = 0;
    outlet_int(x->out[6], (x->status & 15) + 1);
    t_atom pair[2] = {atom_long(x->data[0]), atom_long(kind == 0 ? 0 : x->data[1])};
    switch (kind) {
    case 0:
    case 1: outlet_list(x->out[0], nullptr, 2, pair); break;
    case 2: outlet_list(x->out[1], nullptr, 2, pair); break;
    case 3: outlet_list(x->out[2], nullptr, 2, pair); break;
    case 4: outlet_int(x->out[3], x->data[0]); break;
    case 5: outlet_int(x->out[4], x->data[0]); break;
    default: outlet_int(x->out[5], x->data[1]); break;
    }
    return nullptr;
}

void* mp_float(MidiParse* x, double f) { return mp_int(x, static_cast<long>(f)); }

void* mp_bang(MidiParse* x) {
    x->status = 0;
    x->have = 0;
    return nullptr;
}

void* midiparse_new() {
    auto* x = static_cast<MidiParse*>(newobject(g_midiparse));
    if (!x) return nullptr;
    x->out[6] = intout(x);
    x->out[5] = intout(x);
    x->out[4] = intout(x);
    x->out[3] = intout(x);
    x->out[2] = listout(x);
    x->out[1] = listout(x);
    x->out[0] = listout(x);
    mp_bang(x);
    return x;
}

// ---------------------------------------------------------------------------
// makenote

struct MakeNote;

struct Pending {
    Pending* next;
    MakeNote* owner;
    t_clock* clock;
    t_symbol* source; // the clock source it was placed on
    long pitch;
};

struct MakeNote {
    t_object ob;
    t_outlet* pitch_out;
    t_outlet* velocity_out;
    long velocity;
    long duration;
    t_symbol* source; // clock source; the empty symbol: the scheduler
    Pending* head;    // pending note offs, oldest first
    Pending* tail;
    Pending* spare;   // records to use again
};

t_method_entry* g_makenote = nullptr;

void* source_thing(t_symbol* source) {
    return source && source != gensym("") ? bound_object(source) : nullptr;
}

// Moves p from the pending list to the spare list; false when it is not
// pending.
bool unlink_pending(MakeNote* x, Pending* p) {
    Pending** q = &x->head;
    Pending* prev = nullptr;
    while (*q && *q != p) {
        prev = *q;
        q = &(*q)->next;
    }
    if (!*q) return false;
    *q = p->next;
    if (x->tail == p) x->tail = prev;
    p->next = x->spare;
    x->spare = p;
    return true;
}

void* mn_fire(Pending* p) {
    MakeNote* x = p->owner;
    const long pitch = p->pitch;
    if (!unlink_pending(x, p)) return nullptr;
    outlet_int(x->velocity_out, 0);
    outlet_int(x->pitch_out, pitch);
    return nullptr;
}

void* mn_int(MakeNote* x, long pitch) {
    Pending* p = x->spare;
    if (p) {
        x->spare = p->next;
    } else {
        p = static_cast<Pending*>(getbytes(sizeof(Pending)));
        if (!p) return nullptr;
        p->owner = x;
        p->clock = clock_new(p, as_method(mn_fire));
    }
    p->pitch = pitch;
    p->source = x->source;
    p->next = nullptr;
    if (x->tail) x->tail->next = p;
    else x->head = p;
    x->tail = p;
    setclock_fdelay(source_thing(p->source), p->clock, x->duration < 0 ? 0.0 : static_cast<double>(x->duration));
    outlet_int(x->velocity_out, x->velocity);
    outlet_int(x->pitch_out, pitch);
    return nullptr;
}

void* mn_float(MakeNote* x, double f) { return mn_int(x, static_cast<long>(f)); }

void* mn_in1(MakeNote* x, long v) {
    x->velocity = v;
    return nullptr;
}

void* mn_in2(MakeNote* x, long d) {
    x->duration = d;
    return nullptr;
}

// Takes every pending record off its clock and the list (oldest first)
// and, with output, sends their note offs.
void flush(MakeNote* x, bool output) {
    const short lockout = lockout_set(1);
    critical_enter(nullptr);
    Pending* list = x->head;
    x->head = x->tail = nullptr;
    for (Pending* p = list; p; p = p->next)
        setclock_unset(source_thing(p->source), p->clock);
    critical_exit(nullptr);
    lockout_set(lockout);
    while (list) {
        Pending* p = list;
        list = p->next;
        const long pitch = p->pitch;
        p->next = x->spare;
        x->spare = p;
        if (output) {
            outlet_int(x->velocity_out, 0);
            outlet_int(x->pitch_out, pitch);
        }
    }
}

void* mn_stop(MakeNote* x) {
    flush(x, true);
    return nullptr;
}

void* mn_clear(MakeNote* x) {
    flush(x, false);
    return nullptr;
}

void* mn_clock(MakeNote* x, t_symbol* s) {
    static t_symbol* const unset = gensym("unset");
    if (s && s != gensym("")) {
        t_object* o = bound_object(s);
        if (!o || !find_method(o, unset)) return nullptr;
    }
    // Pending notes stay on the source they were placed on (each record
    // keeps its name) until they fire or are flushed.
    x->source = s ? s : gensym("");
    return nullptr;
}

void makenote_free(MakeNote* x) {
    flush(x, true);
    while (Pending* p = x->spare) {
        x->spare = p->next;
        freeobject(reinterpret_cast<t_object*>(p->clock));
        freebytes(p, sizeof(Pending));
    }
}

void* makenote_new(long velocity, long duration) {
    auto* x = static_cast<MakeNote*>(newobject(g_makenote));
    if (!x) return nullptr;
    x->velocity = velocity;
    x->duration = duration;
    x->source = gensym("");
    x->head = x->tail = x->spare = nullptr;
    intin(x, 2);
    intin(x, 1);
    x->velocity_out = intout(x);
    x->pitch_out = intout(x);
    return x;
}

// ---------------------------------------------------------------------------
// stripnote

struct StripNote {
    t_object ob;
    t_outlet* pitch_out;
    t_outlet* velocity_out;
    long velocity;
};

t_method_entry* g_stripnote = nullptr;

void* sn_int(StripNote* x, long pitch) {
    if (!x->velocity) return nullptr;
    outlet_int(x->velocity_out, x->velocity);
    outlet_int(x->pitch_out, pitch);
    return nullptr;
}

void* sn_float(StripNote* x, double f) {
    if (x->velocity) outlet_int(x->pitch_out, static_cast<long>(f));
    return nullptr;
}

void* sn_in1(StripNote* x, long v) {
    x->velocity = v;
    return nullptr;
}

void* stripnote_new() {
    auto* x = static_cast<StripNote*>(newobject(g_stripnote));
    if (!x) return nullptr;
    x->velocity = 0;
    intin(x, 1);
    x->velocity_out = intout(x);
    x->pitch_out = intout(x);
    return x;
}

// ---------------------------------------------------------------------------
// sustain

struct Sustain {
    t_object ob;
    t_outlet* pitch_out;
    t_outlet* velocity_out;
    long velocity;
    long on;
    long* held; // held pitches, oldest first
    long count;
    long capacity;
};

t_method_entry* g_sustain = nullptr;

void* su_int(Sustain* x, long pitch) {
    if (x->velocity == 0 && x->on) {
        if (x->count == x->capacity) {
            const long cap = x->capacity ? 2 * x->capacity : 32;
            auto* grown = static_cast<long*>(std::realloc(x->held, static_cast<size_t>(cap) * sizeof(long)));
            if (!grown) {
                error("sustain: out of memory");
                return nullptr;
            }
            x->held = grown;
            x->capacity = cap;
        }
        x->held[x->count++] = pitch;
        return nullptr;
    }
    outlet_int(x->velocity_out, x->velocity);
    outlet_int(x->pitch_out, pitch);
    return nullptr;
}

void* su_float(Sustain* x, double f) { return su_int(x, static_cast<long>(f)); }

void* su_in1(Sustain* x, long v) {
    x->velocity = v;
    return nullptr;
}

// Sustain off releases the held pitches, most recently held first; each
// leaves the list before it goes out.
void* su_in2(Sustain* x, long on) {
    x->on = on;
    if (on) return nullptr;
    while (x->count > 0) {
        const long pitch = x->held[--x->count];
        outlet_int(x->velocity_out, 0);
        outlet_int(x->pitch_out, pitch);
    }
    return nullptr;
}

void* su_clear(Sustain* x) {
    x->count = 0;
    return nullptr;
}

void sustain_free(Sustain* x) { std::free(x->held); }

void* sustain_new() {
    auto* x = static_cast<Sustain*>(newobject(g_sustain));
    if (!x) return nullptr;
    x->velocity = x->on = 0;
    x->held = nullptr;
    x->count = x->capacity = 0;
    intin(x, 2);
    intin(x, 1);
    x->velocity_out = intout(x);
    x->pitch_out = intout(x);
    return x;
}

} // namespace

void register_helpers() {
    if (g_midiformat) return;
    g_midiformat = class_define({
        .name = "midiformat",
        .ctor = as_method(midiformat_new),
        .ctor_kinds = {A_DEFAULT_LONG},
        .size = sizeof(MidiFormat),
        .methods = {{"list", as_method(mf_note), {A_UNTYPED}},
                    {"poly", as_method(mf_poly), {A_UNTYPED}},
                    {"control", as_method(mf_control), {A_UNTYPED}},
                    {"in3", as_method(mf_program), {A_LONG}},
                    {"in4", as_method(mf_pressure), {A_LONG}},
                    {"in5", as_method(mf_bend), {A_LONG}},
                    {"in6", as_method(mf_channel), {A_LONG}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });
    g_midiparse = class_define({
        .name = "midiparse",
        .ctor = as_method(midiparse_new),
        .size = sizeof(MidiParse),
        .methods = {{"int", as_method(mp_int), {A_LONG}},
                    {"float", as_method(mp_float), {A_FLOAT}},
                    {"bang", as_method(mp_bang)},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });
    g_makenote = class_define({
        .name = "makenote",
        .ctor = as_method(makenote_new),
        .ctor_kinds = {A_DEFAULT_LONG, A_DEFAULT_LONG},
        .freefn = as_method(makenote_free),
        .size = sizeof(MakeNote),
        .methods = {{"int", as_method(mn_int), {A_LONG}},
                    {"float", as_method(mn_float), {A_FLOAT}},
                    {"in1", as_method(mn_in1), {A_LONG}},
                    {"in2", as_method(mn_in2), {A_LONG}},
                    {"stop", as_method(mn_stop)},
                    {"clear", as_method(mn_clear)},
                    {"clock", as_method(mn_clock), {A_DEFAULT_SYMBOL}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });
    g_stripnote = class_define({
        .name = "stripnote",
        .ctor = as_method(stripnote_new),
        .size = sizeof(StripNote),
        .methods = {{"int", as_method(sn_int), {A_LONG}},
                    {"float", as_method(sn_float), {A_FLOAT}},
                    {"in1", as_method(sn_in1), {A_LONG}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });
    g_sustain = class_define({
        .name = "sustain",
        .ctor = as_method(sustain_new),
        .freefn = as_method(sustain_free),
        .size = sizeof(Sustain),
        .methods = {{"int", as_method(su_int), {A_LONG}},
                    {"float", as_method(su_float), {A_FLOAT}},
                    {"in1", as_method(su_in1), {A_LONG}},
                    {"in2", as_method(su_in2), {A_LONG}},
                    {"clear", as_method(su_clear)},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });
}

} // namespace kiv::midiobj
