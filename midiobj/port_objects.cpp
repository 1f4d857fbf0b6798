// Port objects: midiin, sysexin, rtin and tcin (on their input port's
// raw-byte, system-exclusive, real-time and time-code entries) and midiout
// (bytes to an output port).
//
// The port is an optional first argument: a name or letter, or a number n
// (the port whose channel offset is 16 x n, port 0 when none has it);
// without one, port 0.
//
// tcin reads time code from quarter frames (a 241 byte, then the frame
// byte: piece index in bits 4-6, nibble in bits 0-3). Unlocked, it locks
// at the first piece 7 after the first piece index it saw has come round
// again; then the position, in 1/80 frame, is ((h x 3600 + m x 60 + s) x
// rate + frames) x 80 + 160 (two frames of transmission delay), the rate
// from bits 1-2 of piece 7 (24, 25, 30, 30). Locked, each quarter frame
// adds 20 and piece 7 recomputes the position; every res-th quarter frame
// outputs position - offset when the position exceeds the offset (compared
// unsigned). Each byte while locked sets a 100 ms timeout, which unlocks
// and outputs 0 on the status outlet.
#include "midiobj/midiobj_int.h"
#include "midiobj/midiobj.h"

#include "midi/midi.h"

#include <cstring>

namespace kiv::midiobj {

namespace {

enum Family { fMidiin, fSysexin, fRtin, fTcin, fMidiout };
const char* const kNames[5] = {"midiin", "sysexin", "rtin", "tcin", "midiout"};

struct PortObj {
    t_object ob;
    int family;
    Port port;
    long enabled;
    Recv* recv;
    t_outlet* out; // bytes; tcin: position
    // tcin
    t_outlet* status;
    t_clock* timeout;
    uint32_t position;
    uint32_t offset;
    long res;
    long count;
    int first_seen; // -1: none yet
    bool came_round;
    bool locked;
    bool next_is_frame;
    unsigned char pieces[8];
};

t_method_entry* g_class[5] = {};
t_symbol* g_kind[4] = {};

void reconnect(PortObj* x) {
    if (x->family != fMidiout) recv_connect(x->recv, g_kind[x->family], x->port.index);
}

void deliver_byte(void* owner, long b) {
    auto* x = static_cast<PortObj*>(owner);
    if (x->enabled) outlet_int(x->out, b);
}

uint32_t tc_position(const PortObj* x) {
    const unsigned char* p = x->pieces;
    static const long kRates[4] = {24, 25, 30, 30};
    const long rate = kRates[(p[7] >> 1) & 3];
    const long frames = p[0] | (p[1] & 1) << 4;
    const long seconds = p[2] | (p[3] & 3) << 4;
    const long minutes = p[4] | (p[5] & 3) << 4;
    const long hours = p[6] | (p[7] & 1) << 4;
    return static_cast<uint32_t>(((hours * 3600 + minutes * 60 + seconds) * rate + frames) * 80 + 160);
}

void tc_reset(PortObj* x) {
    x->first_seen = -1;
    x->came_round = x->locked = x->next_is_frame = false;
    std::memset(x->pieces, 0, sizeof x->pieces);
    x->count = 0;
}

void* tc_timeout(PortObj* x) {
    tc_reset(x);
    outlet_int(x->status, 0);
    return nullptr;
}

void deliver_timecode(void* owner, long b) {
    auto* x = static_cast<PortObj*>(owner);
    if (!x->enabled) return;
    if (x->locked) clock_delay(x->timeout, 100);
    if (b == 241) {
        x->next_is_frame = true;
        return;
    }
    if (!x->next_is_frame) return;
    x->next_is_frame = false;
    const int piece = static_cast<int>((b >> 4) & 7);
    x->pieces[piece] = static_cast<unsigned char>(b & 15);
    if (!x->locked) {
        if (x->first_seen < 0) x->first_seen = piece;
        else if (piece == x->first_seen) x->came_round = true;
        if (!x->came_round || piece != 7) return;
        x->locked = true;
        x->position = tc_position(x);
        x->count = 0;
        clock_delay(x->timeout, 100);
        outlet_int(x->status, 1);
    } else {
        ++x->count;
        x->position = piece == 7 ? tc_position(x) : x->position + 20;
    }
    if (x->count % x->res == 0 && x->position > x->offset)
        outlet_int(x->out, static_cast<long>(x->position - x->offset));
}

void* port_enable(PortObj* x, long n) {
    x->enabled = n != 0;
    return nullptr;
}

void* port_port(PortObj* x, t_symbol* s) {
    if (select_port(x->port, s, x->family == fMidiout, kNames[x->family])) reconnect(x);
    return nullptr;
}

void* port_anything(PortObj* x, t_symbol* s, long, t_atom*) { return port_port(x, s); }

void* port_repo(PortObj* x, long*, long*, long*) {
    resolve(x->port, x->family == fMidiout, kNames[x->family], false);
    reconnect(x);
    return nullptr;
}

void* tc_offset(PortObj* x, long n) {
    x->offset = static_cast<uint32_t>(n);
    return nullptr;
}

void* tc_res(PortObj* x, long n) {
    x->res = n < 1 ? 1 : n;
    return nullptr;
}

// midiout: an int is one byte, a list one byte per int element.
void* midiout_int(PortObj* x, long b) {
    if (x->enabled && x->port.index >= 0) sysmidi_sendbytes(x->port.index, 1, b & 0xff, 0, 0);
    return nullptr;
}

void* midiout_list(PortObj* x, t_symbol*, long argc, t_atom* argv) {
    for (long i = 0; i < argc; ++i)
        if (argv[i].kind == A_LONG) midiout_int(x, argv[i].value.i);
    return nullptr;
}

void* midiout_info(PortObj*) {
    midi::list_ports();
    return nullptr;
}

void port_free(PortObj* x) {
    recv_free(x->recv);
    if (x->timeout) freeobject(reinterpret_cast<t_object*>(x->timeout));
}

void* port_new(t_symbol* s, long argc, t_atom* argv) {
    int family = -1;
    for (int f = 0; f < 5; ++f)
        if (s == gensym(kNames[f])) family = f;
    if (family < 0) return nullptr;
    const bool output = family == fMidiout;
    Args a;
    if (!parse_args(kNames[family], argc, argv, true, &a)) return nullptr;
    auto* x = static_cast<PortObj*>(newobject(g_class[family]));
    if (!x) return nullptr;
    x->family = family;
    x->port = Port{};
    x->enabled = 1;
    x->recv = nullptr;
    x->status = nullptr;
    x->timeout = nullptr;
    if (a.port) {
        x->port.name = a.port;
        x->port.given = true;
        resolve(x->port, output, kNames[family], true);
    } else if (a.port_number >= 0) {
        x->port.index = port_with_offset(16 * a.port_number, output);
    }
    if (family == fTcin) {
        tc_reset(x);
        x->position = x->offset = 0;
        x->res = a.count >= 1 && a.n[0] > 1 ? a.n[0] : 1;
        x->timeout = clock_new(x, as_method(tc_timeout));
        outlet_new(x, nullptr);
        outlet_new(x, nullptr);
        x->status = intout(x);
    }
    if (!output) {
        x->out = intout(x);
        x->recv = recv_new(x, family == fTcin ? deliver_timecode : deliver_byte, nullptr);
        reconnect(x);
    } else {
        x->out = nullptr;
        sysmidi_openports();
    }
    return x;
}

} // namespace

void register_port_objects() {
    if (g_class[0]) return;
    for (int f = 0; f < 4; ++f)
        g_kind[f] = gensym(kNames[f]);
    for (int f = 0; f < 3; ++f)
        g_class[f] = class_define({
            .name = kNames[f],
            .ctor = as_method(port_new),
            .ctor_kinds = {A_UNTYPED},
            .freefn = as_method(port_free),
            .size = sizeof(PortObj),
            .methods = {{"enable", as_method(port_enable), {A_LONG}},
                        {"port", as_method(port_port), {A_SYMBOL}},
                        {"repo", as_method(port_repo), {A_DIRECT_ONLY}},
                        {"assist", as_method(ignore), {A_UNTYPED}},
                        {"anything", as_method(port_anything), {A_UNTYPED}}},
        });
    g_class[fTcin] = class_define({
        .name = kNames[fTcin],
        .ctor = as_method(port_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(port_free),
        .size = sizeof(PortObj),
        .methods = {{"enable", as_method(port_enable), {A_LONG}},
                    {"offset", as_method(tc_offset), {A_LONG}},
                    {"res", as_method(tc_res), {A_LONG}},
                    {"port", as_method(port_port), {A_SYMBOL}},
                    {"repo", as_method(port_repo), {A_DIRECT_ONLY}},
                    {"assist", as_method(ignore), {A_UNTYPED}},
                    {"anything", as_method(port_anything), {A_UNTYPED}}},
    });
    g_class[fMidiout] = class_define({
        .name = kNames[fMidiout],
        .ctor = as_method(port_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(port_free),
        .size = sizeof(PortObj),
        .methods = {{"int", as_method(midiout_int), {A_LONG}},
                    {"list", as_method(midiout_list), {A_UNTYPED}},
                    {"enable", as_method(port_enable), {A_LONG}},
                    {"info", as_method(midiout_info)},
                    {"port", as_method(port_port), {A_SYMBOL}},
                    {"repo", as_method(port_repo), {A_DIRECT_ONLY}},
                    {"assist", as_method(ignore), {A_UNTYPED}},
                    {"anything", as_method(port_anything), {A_UNTYPED}}},
    });
}

} // namespace kiv::midiobj
