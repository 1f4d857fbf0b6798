/* kv_midisend PORT: a stand-in MIDI output object for the tests. Ints are
 * MIDI bytes: a status byte starts a message, which goes to output port
 * PORT through the driver's sendbytes once its data bytes are complete
 * (running status continues the last status); a list sends its 1 to 3
 * bytes as one message at once. */
#include "kiv/kiv.h"

typedef struct {
    t_object ob;
    long port;
    long status;
    long need;
    long have;
    long data[2];
} t_kv_midisend;

static t_method_entry* kv_midisend_class;

static long data_bytes(long status) {
    if (status >= 0xf4) return 0;
    if (status == 0xf1 || status == 0xf3) return 1;
    if (status == 0xf2) return 2;
    if (status >= 0xf0) return 0;
    switch ((status >> 4) & 7) {
    case 4:
    case 5: return 1;
    default: return 2;
    }
}

static void* kv_midisend_int(t_kv_midisend* x, long b) {
    b &= 0xff;
    if (b >= 0x80) {
        x->status = b;
        x->need = data_bytes(b);
        x->have = 0;
        if (x->need == 0) sysmidi_sendbytes(x->port, 1, b, 0, 0);
        return NULL;
    }
    if (!x->status || x->need == 0) return NULL;
    x->data[x->have++] = b;
    if (x->have == x->need) {
        sysmidi_sendbytes(x->port, x->need + 1, x->status, x->data[0], x->need > 1 ? x->data[1] : 0);
        x->have = 0;
    }
    return NULL;
}

static void* kv_midisend_list(t_kv_midisend* x, t_symbol* s, long argc, t_atom* argv) {
    long b[3] = {0, 0, 0};
    long i;
    (void)s;
    if (argc < 1 || argc > 3) return NULL;
    for (i = 0; i < argc; ++i)
        b[i] = argv[i].kind == A_LONG ? argv[i].value.i : 0;
    sysmidi_sendbytes(x->port, argc, b[0], b[1], b[2]);
    return NULL;
}

static void* kv_midisend_new(long port) {
    t_kv_midisend* x = (t_kv_midisend*)newobject(kv_midisend_class);
    if (!x) return NULL;
    x->port = port;
    x->status = x->need = x->have = 0;
    sysmidi_openports();
    return x;
}

int main(void) {
    setup(&kv_midisend_class, (method)kv_midisend_new, NULL, (short)sizeof(t_kv_midisend), NULL, A_DEFAULT_LONG, 0);
    addint((method)kv_midisend_int);
    addmess((method)kv_midisend_list, "list", A_UNTYPED, 0);
    return 0;
}
