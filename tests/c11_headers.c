/* Compiles the plug-in interface as strict C11: every public header must be
 * usable from a C external. */
#include "kiv/kiv.h"

static t_method_entry* example_class;

typedef struct {
    t_object ob;
    t_outlet* out;
} t_example;

static void* example_new(long n) {
    t_example* x = (t_example*)newobject(example_class);
    x->out = intout(x);
    (void)n;
    return x;
}

static void example_int(t_example* x, long n) { outlet_int(x->out, n + 1); }

int main(void) {
    setup(&example_class, (method)example_new, 0, (short)sizeof(t_example), 0, A_DEFAULT_LONG, 0);
    addint((method)example_int);
    return 0;
}
