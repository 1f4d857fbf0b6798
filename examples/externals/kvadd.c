/* kvadd: adds the right inlet's number to the left one's.
 *
 * Shows typed methods and typed arguments: the constructor takes an
 * optional integer (A_DEFAULT_LONG, 0 when the box gives none); the int
 * method takes a long, the float method a double; the right inlet is an
 * integer inlet (intin) whose numbers reach the method "in1". */
#include "kiv/kiv.h"

typedef struct {
    t_object ob;
    t_outlet* out;
    long right;
    long last;
} t_kvadd;

static t_method_entry* kvadd_class;

static void* kvadd_new(long right) {
    t_kvadd* x = (t_kvadd*)newobject(kvadd_class);
    if (!x) return NULL;
    intin(x, 1);
    x->out = intout(x);
    x->right = right;
    x->last = 0;
    return x;
}

static void* kvadd_int(t_kvadd* x, long n) {
    x->last = n;
    outlet_int(x->out, n + x->right);
    return NULL;
}

/* Floats are cut to integers. */
static void* kvadd_float(t_kvadd* x, double f) {
    return kvadd_int(x, (long)f);
}

static void* kvadd_in1(t_kvadd* x, long n) {
    x->right = n;
    return NULL;
}

static void* kvadd_bang(t_kvadd* x) {
    return kvadd_int(x, x->last);
}

/* The entry point: the loader has opened the class definition. */
int main(void) {
    setup(&kvadd_class, (method)kvadd_new, NULL, (short)sizeof(t_kvadd), NULL, A_DEFAULT_LONG, 0);
    addint((method)kvadd_int);
    addfloat((method)kvadd_float);
    addinx((method)kvadd_in1, 1);
    addbang((method)kvadd_bang);
    post("kvadd: loaded");
    return 0;
}
