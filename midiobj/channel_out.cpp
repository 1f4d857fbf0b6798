// Channel output objects: noteout, ctlout, polyout, pgmout, bendout,
// touchout.
//
// The left inlet's int (a float truncated) is limited to 0-127 and sent at
// once through the driver's sendbytes, on the sender's thread, allocating
// nothing. The channel (argument or channel inlet) is limited to 1 to
// output ports x 16; without a named port it also picks the port whose
// channel offset is 16 x ((channel - 1) / 16), port 0 when none has it.
// The status byte is the kind + (channel - 1) mod 16.
#include "midiobj/midiobj_int.h"
#include "midiobj/midiobj.h"

namespace kiv::midiobj {

namespace {

enum Family { fNote, fControl, fPoly, fProgram, fBend, fTouch };

struct Layout {
    const char* name;
    long kind;   // status nibble
    bool second; // takes a second data byte at in1 (channel at in2)
    long second_default;
};

const Layout kLayouts[6] = {
    {"noteout", 0x90, true, 0},  {"ctlout", 0xB0, true, 1}, {"polyout", 0xA0, true, 0},
    {"pgmout", 0xC0, false, 0}, {"bendout", 0xE0, false, 0}, {"touchout", 0xD0, false, 0},
};

struct ChanOut {
    t_object ob;
    int family;
    Port port;
    long channel; // 1-based global output channel
    long port_index; // where the bytes go: the named port, or the channel's port
    long status;
    long second; // velocity, controller or note
    long enabled;
};

t_method_entry* g_class[6] = {};

void place(ChanOut* x) {
    x->port_index = x->port.given ? x->port.index : port_with_offset(16 * ((x->channel - 1) / 16), true);
    x->status = kLayouts[x->family].kind + (x->channel - 1) % 16;
}

void set_channel(ChanOut* x, long c) {
    const long most = port_count(true) * 16;
    x->channel = c < 1 ? 1 : c > most ? most : c;
    place(x);
}

void* chanout_int(ChanOut* x, long v) {
    if (!x->enabled || x->port_index < 0) return nullptr;
    const long raw = v;
    v = clamp7(v);
    switch (x->family) {
    case fNote: sysmidi_sendbytes(x->port_index, 3, x->status, v, x->second); break;
    case fControl:
    case fPoly: sysmidi_sendbytes(x->port_index, 3, x->status, x->second, v); break;
    case fProgram: sysmidi_sendbytes(x->port_index, 2, x->status, clamp7(raw - 1), 0); break;
    case fBend: sysmidi_sendbytes(x->port_index, 3, x->status, 0, v); break;
    default: sysmidi_sendbytes(x->port_index, 2, x->status, v, 0); break;
    }
    return nullptr;
}

void* chanout_float(ChanOut* x, double f) { return chanout_int(x, static_cast<long>(f)); }

// in1: the second data byte of the three-byte classes, the channel of the
// others; in2: the channel of the three-byte classes.
void* chanout_in1(ChanOut* x, long n) {
    if (kLayouts[x->family].second) x->second = clamp7(n);
    else set_channel(x, n);
    return nullptr;
}

void* chanout_in2(ChanOut* x, long n) {
    set_channel(x, n);
    return nullptr;
}

void* chanout_enable(ChanOut* x, long n) {
    x->enabled = n != 0;
    return nullptr;
}

void* chanout_port(ChanOut* x, t_symbol* s) {
    if (select_port(x->port, s, true, kLayouts[x->family].name)) place(x);
    return nullptr;
}

void* chanout_anything(ChanOut* x, t_symbol* s, long, t_atom*) { return chanout_port(x, s); }

void* chanout_repo(ChanOut* x, long*, long*, long*) {
    resolve(x->port, true, kLayouts[x->family].name, false);
    place(x);
    return nullptr;
}

void* chanout_new(t_symbol* s, long argc, t_atom* argv) {
    int family = -1;
    for (int f = 0; f < 6; ++f)
        if (s == gensym(kLayouts[f].name)) family = f;
    if (family < 0) return nullptr;
    const Layout& l = kLayouts[family];
    Args a;
    if (!parse_args(l.name, argc, argv, false, &a)) return nullptr;
    auto* x = static_cast<ChanOut*>(newobject(g_class[family]));
    if (!x) return nullptr;
    x->family = family;
    x->port = Port{};
    x->enabled = 1;
    x->second = l.second_default;
    long channel = 1;
    // noteout [channel]; ctlout and polyout [controller or note] [channel].
    if (family == fControl || family == fPoly) {
        if (a.count >= 1) x->second = clamp7(a.n[0]);
        if (a.count >= 2) channel = a.n[1];
    } else if (a.count >= 1) {
        channel = a.n[0];
    }
    if (a.port) {
        x->port.name = a.port;
        x->port.given = true;
        resolve(x->port, true, l.name, true);
    }
    sysmidi_openports();
    if (l.second) {
        intin(x, 2);
        intin(x, 1);
    } else {
        intin(x, 1);
    }
    set_channel(x, channel);
    return x;
}

} // namespace

void register_channel_out() {
    if (g_class[0]) return;
    for (int f = 0; f < 6; ++f)
        g_class[f] = class_define({
            .name = kLayouts[f].name,
            .ctor = as_method(chanout_new),
            .ctor_kinds = {A_UNTYPED},
            .size = sizeof(ChanOut),
            .methods = {{"int", as_method(chanout_int), {A_LONG}},
                        {"float", as_method(chanout_float), {A_FLOAT}},
                        {"in1", as_method(chanout_in1), {A_LONG}},
                        {"in2", as_method(chanout_in2), {A_LONG}},
                        {"enable", as_method(chanout_enable), {A_LONG}},
                        {"port", as_method(chanout_port), {A_SYMBOL}},
                        {"repo", as_method(chanout_repo), {A_DIRECT_ONLY}},
                        {"assist", as_method(ignore), {A_UNTYPED}},
                        {"anything", as_method(chanout_anything), {A_UNTYPED}}},
        });
}

} // namespace kiv::midiobj
