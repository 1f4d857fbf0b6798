/* A plug-in whose entry point crashes half way through its class. */
#include "kiv/kiv.h"

static t_method_entry* g_class;
/* Zero, read at run time, so the compiler cannot see the fault coming. */
volatile uintptr_t kv_crash_address = 0;

static void* crash_new(void) {
    return newobject(g_class);
}

int main(void) {
    setup(&g_class, (method)crash_new, NULL, (short)sizeof(t_object), NULL, 0);
    volatile int* nowhere = (volatile int*)kv_crash_address;
    *nowhere = 1;
    return 0;
}
