/* The small external the loading benchmark loads a hundred copies of: one
 * class with a constructor argument, an inlet and an outlet, three methods. */
#include "kiv/kiv.h"

typedef struct {
    t_object ob;
    t_outlet* out;
    long n;
} t_small;

static t_method_entry* small_class;

static void* small_new(long n) {
    t_small* x = (t_small*)newobject(small_class);
    if (!x) return NULL;
    intin(x, 1);
    x->out = intout(x);
    x->n = n;
    return x;
}

static void* small_int(t_small* x, long v) {
    outlet_int(x->out, v + x->n);
    return NULL;
}

static void* small_in1(t_small* x, long v) {
    x->n = v;
    return NULL;
}

static void* small_bang(t_small* x) {
    outlet_int(x->out, x->n);
    return NULL;
}

int main(void) {
    setup(&small_class, (method)small_new, NULL, (short)sizeof(t_small), NULL, A_DEFAULT_LONG, 0);
    addint((method)small_int);
    addinx((method)small_in1, 1);
    addbang((method)small_bang);
    return 0;
}
