// Channel input objects: notein, ctlin, polyin, pgmin, bendin, touchin.
//
// Each connects its receiving record to a receiver entry of its kind: the
// entry of its global channel, or the all-channels entry (index 0) when it
// listens to every channel; then it has an extra rightmost outlet with the
// channel of each message (relative to its port when a port was named,
// else global), and with a named port it ignores messages from other ports.
// ctlin and polyin may select one controller or note; when they listen to
// all of them they have a middle outlet with the controller or note.
//
// Outlets are laid out at creation and stay; `port`, a port name as a
// message and `repo` re-resolve the port and the global channel and move
// the connection. Delivery runs on the poll's thread and allocates nothing.
#include "midiobj/midiobj_int.h"
#include "midiobj/midiobj.h"

namespace kiv::midiobj {

namespace {

enum Family { fNote, fPoly, fControl, fProgram, fPressure, fBend };

struct ChanIn {
    t_object ob;
    int family;
    const char* cls;
    Port port;
    long channel_arg; // as given (0: none)
    long channel;     // resolved global channel from 1; 0 = all channels
    long select;      // ctlin/polyin: the controller or note, -1 = all
    long enabled;
    Recv* recv;
    t_outlet* out_value;
    t_outlet* out_mid;  // notein's velocity, or the controller/note when listening to all
    t_outlet* out_chan; // only when created listening to all channels
};

t_method_entry* g_class[6] = {};
t_symbol* g_kind[6] = {};
const char* const kNames[6] = {"notein", "polyin", "ctlin", "pgmin", "touchin", "bendin"};

// Whether the arguments ask for all channels: with a port, any channel but
// 1-16; without, any but a global channel 1 .. input ports x 16.
bool listens_to_all(const ChanIn* x) {
    const long c = x->channel_arg;
    return x->port.given ? !(c >= 1 && c <= 16) : !(c >= 1 && c <= port_count(false) * 16);
}

// The global channel the arguments ask for (channel c of a named port is
// its offset + c); 0 for all channels; -1 when the named port does not
// exist (connected nowhere).
long global_channel(const ChanIn* x) {
    if (x->port.given && x->port.index < 0) return -1;
    if (listens_to_all(x)) return 0;
    return x->port.given ? port_offset(x->port.index, false) + x->channel_arg : x->channel_arg;
}

void reconnect(ChanIn* x) {
    x->channel = global_channel(x);
    recv_connect(x->recv, g_kind[x->family], x->channel);
}

// The channel outlet's value for the message being delivered; false when
// the message comes from a port the object does not listen to.
bool channel_of(const ChanIn* x, long* chan) {
    long cur = sysmidi_curchannel();
    if (x->port.given && x->channel == 0) {
        if (sysmidi_curport() != x->port.index) return false;
        cur -= port_offset(x->port.index, false);
    }
    *chan = cur;
    return true;
}

void deliver_pair(void* owner, long a, long b) {
    auto* x = static_cast<ChanIn*>(owner);
    long chan = 0;
    if (!x->enabled || !channel_of(x, &chan)) return;
    if (x->select >= 0 && a != x->select) return;
    if (x->out_chan) outlet_int(x->out_chan, chan);
    if (x->family == fNote) {
        outlet_int(x->out_mid, b);
        outlet_int(x->out_value, a);
        return;
    }
    if (x->out_mid) outlet_int(x->out_mid, a);
    outlet_int(x->out_value, b);
}

void deliver_int(void* owner, long n) {
    auto* x = static_cast<ChanIn*>(owner);
    long chan = 0;
    if (!x->enabled || !channel_of(x, &chan)) return;
    if (x->out_chan) outlet_int(x->out_chan, chan);
    outlet_int(x->out_value, x->family == fProgram ? n + 1 : n);
}

void* chanin_enable(ChanIn* x, long n) {
    x->enabled = n != 0;
    return nullptr;
}

void* chanin_port(ChanIn* x, t_symbol* s) {
    if (select_port(x->port, s, false, x->cls)) reconnect(x);
    return nullptr;
}

void* chanin_anything(ChanIn* x, t_symbol* s, long, t_atom*) { return chanin_port(x, s); }

// The renumbering broadcast: a port named by letter or name is looked up
// again (its letter may now belong to another port) and offsets re-read.
void* chanin_repo(ChanIn* x, long*, long*, long*) {
    resolve(x->port, false, x->cls, false);
    reconnect(x);
    return nullptr;
}

// ctlin `set n`: selects controller n (0-127) unless listening to all.
void* chanin_set(ChanIn* x, long n) {
    if (x->family == fControl && x->select >= 0 && n >= 0 && n <= 127) x->select = n;
    return nullptr;
}

void chanin_free(ChanIn* x) { recv_free(x->recv); }

void* chanin_new(t_symbol* s, long argc, t_atom* argv) {
    int family = -1;
    for (int f = 0; f < 6; ++f)
        if (s == gensym(kNames[f])) family = f;
    if (family < 0) return nullptr;
    Args a;
    if (!parse_args(kNames[family], argc, argv, false, &a)) return nullptr;
    auto* x = static_cast<ChanIn*>(newobject(g_class[family]));
    if (!x) return nullptr;
    x->family = family;
    x->cls = kNames[family];
    x->port = Port{};
    x->enabled = 1;
    x->select = -1;
    x->channel_arg = 0;
    bool selects = family == fControl || family == fPoly;
    if (selects) {
        // ctlin: no argument or above 128 listens to all controllers, 128
        // means 0. polyin: note 0 too listens to all.
        long v = a.count >= 1 ? a.n[0] : -1;
        if (v == 128) x->select = 0;
        else if (v >= 0 && v < 128 && !(family == fPoly && v == 0)) x->select = v;
        if (a.count >= 2) x->channel_arg = a.n[1];
    } else if (a.count >= 1) {
        x->channel_arg = a.n[0];
    }
    if (a.port) {
        x->port.name = a.port;
        x->port.given = true;
        resolve(x->port, false, x->cls, true);
    }
    x->recv = recv_new(x, deliver_int, deliver_pair);
    x->channel = global_channel(x);
    x->out_chan = listens_to_all(x) ? intout(x) : nullptr;
    x->out_mid = family == fNote || (selects && x->select < 0) ? intout(x) : nullptr;
    x->out_value = intout(x);
    reconnect(x);
    return x;
}

} // namespace

void register_channel_in() {
    if (g_class[0]) return;
    for (int f = 0; f < 6; ++f) {
        g_kind[f] = gensym(f == fNote      ? "note"
                           : f == fPoly    ? "poly"
                           : f == fControl ? "control"
                           : f == fProgram ? "program"
                           : f == fPressure ? "pressure"
                                            : "bend");
        g_class[f] = class_define({
            .name = kNames[f],
            .ctor = as_method(chanin_new),
            .ctor_kinds = {A_UNTYPED},
            .freefn = as_method(chanin_free),
            .size = sizeof(ChanIn),
            .methods = {{"enable", as_method(chanin_enable), {A_LONG}},
                        {"port", as_method(chanin_port), {A_SYMBOL}},
                        {"set", as_method(chanin_set), {A_LONG}},
                        {"repo", as_method(chanin_repo), {A_DIRECT_ONLY}},
                        {"assist", as_method(ignore), {A_UNTYPED}},
                        {"anything", as_method(chanin_anything), {A_UNTYPED}}},
        });
    }
}

} // namespace kiv::midiobj
