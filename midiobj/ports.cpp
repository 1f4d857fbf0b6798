// Creation arguments, port lookup and the receiving record shared by the
// MIDI objects (midiobj_int.h).
#include "midiobj/midiobj_int.h"

namespace kiv::midiobj {

namespace {

t_method_entry* g_recv = nullptr;

// A record made without this callback drops the message; recv_fixfix treats on_pair in the same
// way.
void* recv_int(Recv* r, long n) {
    if (r->on_int) r->on_int(r->owner, n);
    return nullptr;
}

void* recv_fixfix(Recv* r, long a, long b) {
    if (r->on_pair) r->on_pair(r->owner, a, b);
    return nullptr;
}

// Matches names such as #1. An empty name stops at its terminator, so name[1] is read only after a
// #.
bool unreplaced(const t_symbol* s) {
    return s->name[0] == '#' && s->name[1] >= '0' && s->name[1] <= '9';
}

} // namespace

// Only the first atom can set the port. With `a 3 #2`, port becomes a, n becomes {3, 1} and count
// 2, as an unreplaced argument counts as 1.
bool parse_args(const char* cls, long argc, const t_atom* argv, bool numeric, Args* a) {
    long i = 0;
    if (argc > 0 && argv[0].kind == A_SYMBOL && !unreplaced(argv[0].value.sym)) {
        a->port = argv[0].value.sym;
        i = 1;
    } else if (numeric && argc > 0 && argv[0].kind == A_LONG) {
        a->port_number = argv[0].value.i;
        i = 1;
    }
    // The loop ends at two numbers, so atoms after them are neither read nor reported.
    for (; i < argc && a->count < 2; ++i) {
        const t_atom& at = argv[i];
        if (at.kind == A_LONG) a->n[a->count++] = at.value.i;
        else if (at.kind == A_SYMBOL && unreplaced(at.value.sym)) a->n[a->count++] = 1;
        else {
            error("%s: bad argument", cls);
            return false;
        }
    }
    return true;
}

long port_count(bool output) {
    long in = 0, out = 0;
    sysmidi_info(nullptr, &in, nullptr, &out);
    long n = output ? out : in;
    // The result is at least 1, even with no ports present.
    return n > 0 ? n : 1;
}

long port_offset(long index, bool output) {
    t_midiport *in = nullptr, *out = nullptr;
    long nin = 0, nout = 0;
    sysmidi_info(&in, &nin, &out, &nout);
    t_midiport* p = output ? out : in;
    long n = output ? nout : nin;
    if (!p || index < 0 || index >= n) return 0;
    return p[index].p_offset;
}

long port_with_offset(long offset, bool output) {
    t_midiport *in = nullptr, *out = nullptr;
    long nin = 0, nout = 0;
    sysmidi_info(&in, &nin, &out, &nout);
    t_midiport* p = output ? out : in;
    long n = output ? nout : nin;
    for (long i = 0; p && i < n; ++i)
        if (p[i].p_offset == offset) return i;
    return 0;
}

void resolve(Port& p, bool output, const char* cls, bool report) {
    if (!p.given || !p.name) return;
    long index = -1;
    short letter = 0;
    if (sysmidi_portfind(p.name, output ? 1 : 0, &index, &letter)) {
        p.index = index;
        return;
    }
    // An index of -1 marks a named port that was not found; the error is held back while the
    // system has no ports at all.
    p.index = -1;
    long in = 0, out = 0;
    sysmidi_info(nullptr, &in, nullptr, &out);
    if (report && (in > 0 || out > 0)) error("%s: no %s port %s", cls, output ? "output" : "input", p.name->name);
}

// The port is changed only after the lookup succeeds, so a bad name leaves the previous selection
// in force.
bool select_port(Port& p, t_symbol* s, bool output, const char* cls) {
    long index = -1;
    short letter = 0;
    if (!s || !sysmidi_portfind(s, output ? 1 : 0, &index, &letter)) {
        error("%s: no %s port %s", cls, output ? "output" : "input", s ? s->name : "");
        return false;
    }
    p.name = s;
    p.given = true;
    p.index = index;
    return true;
}

Recv* recv_new(void* owner, void (*on_int)(void*, long), void (*on_pair)(void*, long, long)) {
    if (!g_recv)
        g_recv = class_define({
            .name = "midireceive",
            .size = sizeof(Recv),
            .methods = {{"int", as_method(recv_int), {A_LONG}},
                        {"fixfix", as_method(recv_fixfix), {A_LONG, A_LONG}}},
            .flags = kClassPlain,
        });
    auto* r = static_cast<Recv*>(newobject(g_recv));
    if (!r) return nullptr;
    r->owner = owner;
    r->on_int = on_int;
    r->on_pair = on_pair;
    r->entry = nullptr;
    return r;
}

void recv_connect(Recv* r, t_symbol* kind, long index) {
    if (!r) return;
    sysmidi_openports();
    // The old connection goes first, because entry remembers one outlet only. A negative index
    // therefore just disconnects.
    if (r->entry) {
        outlet_rm(r->entry, r);
        r->entry = nullptr;
    }
    if (index < 0) return;
    if (t_outlet* o = sysmidi_receiver(kind, index)) {
        // entry is set only when outlet_add returns 0, so outlet_rm is later called only for a
        // connection that was made.
        if (outlet_add(o, r) == 0) r->entry = o;
    }
}

void recv_free(Recv* r) {
    if (!r) return;
    // The record leaves the outlet before it is freed, or the outlet would keep a pointer to freed
    // memory.
    if (r->entry) outlet_rm(r->entry, r);
    r->entry = nullptr;
    freeobject(&r->ob);
}

long atom_int(const t_atom& a) {
    if (a.kind == A_LONG) return a.value.i;
    // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    if (a.kind == A_FLOAT) return static_cast<long>(a.value.f);
    return 0;
}

} // namespace kiv::midiobj
