/* kv_midirecv KIND INDEX: a stand-in MIDI input object for the tests. It
 * connects to the MIDI system's receiver entry of KIND ("note", "control",
 * ..., "midiin", "sysexin", "rtin", "tcin") and INDEX (a global channel
 * from 1, 0 for all channels; or an input port from 0) and outputs what
 * arrives: ints as ints, pairs (fixfix) as a list, with the global channel
 * of the message at the right outlet. */
#include "kiv/kiv.h"

typedef struct {
    t_object ob;
    t_outlet* out;
    t_outlet* chan;
    t_outlet* from;
} t_kv_midirecv;

static t_method_entry* kv_midirecv_class;

static void* kv_midirecv_int(t_kv_midirecv* x, long n) {
    outlet_int(x->chan, sysmidi_curchannel());
    return outlet_int(x->out, n);
}

static void* kv_midirecv_fixfix(t_kv_midirecv* x, long a, long b) {
    t_atom av[2];
    av[0].kind = A_LONG;
    av[0].value.i = (int32_t)a;
    av[1].kind = A_LONG;
    av[1].value.i = (int32_t)b;
    outlet_int(x->chan, sysmidi_curchannel());
    return outlet_list(x->out, NULL, 2, av);
}

static void* kv_midirecv_free(t_kv_midirecv* x) {
    if (x->from) outlet_rm(x->from, x);
    return NULL;
}

static void* kv_midirecv_new(t_symbol* kind, long index) {
    t_kv_midirecv* x = (t_kv_midirecv*)newobject(kv_midirecv_class);
    if (!x) return NULL;
    x->chan = intout(x);
    x->out = outlet_new(x, NULL);
    sysmidi_openports();
    x->from = sysmidi_receiver(kind, index);
    if (x->from) outlet_add(x->from, x);
    else error("kv_midirecv: no receiver %s %ld", kind->name, index);
    return x;
}

int main(void) {
    setup(&kv_midirecv_class, (method)kv_midirecv_new, (method)kv_midirecv_free, (short)sizeof(t_kv_midirecv),
          NULL, A_SYMBOL, A_DEFAULT_LONG, 0);
    addint((method)kv_midirecv_int);
    addmess((method)kv_midirecv_fixfix, "fixfix", A_LONG, A_LONG, 0);
    return 0;
}
