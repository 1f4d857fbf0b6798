/* A plug-in that crashes on purpose, for the crash handler's tests.
 *   bang      faults at once, in kv_fault_now (on the thread that sent it)
 *   sched     faults in a clock's tick (the scheduler thread in real time)
 *   quittask  installs a quit task that faults (a fault inside the crash
 *             handler, which runs the quit tasks) and then faults
 *   abort     calls abort()
 * kv_fault_now is exported so the dump's backtrace names it. */
#include "kiv/kiv.h"

#include <stdlib.h>
#include <unistd.h>

typedef struct {
    t_object ob;
    t_clock* clock;
} t_kv_fault;

static t_method_entry* g_class;
/* Zero, read at run time, so the compiler cannot see the fault coming. */
volatile uintptr_t kv_fault_address = 0;

__attribute__((visibility("default"), noinline)) void kv_fault_now(void) {
    volatile int* nowhere = (volatile int*)kv_fault_address;
    *nowhere = 1;
}

static void* kv_fault_bang(t_kv_fault* x) {
    (void)x;
    kv_fault_now();
    return NULL;
}

static void* kv_fault_tick(t_kv_fault* x) {
    (void)x;
    kv_fault_now();
    return NULL;
}

static void* kv_fault_sched(t_kv_fault* x) {
    clock_delay(x->clock, 200); /* after overdrive is on */
    return NULL;
}

static void* kv_fault_in_quittask(void* arg) {
    (void)arg;
    /* Straight to standard error: the console may not take lines now. */
    static const char said[] = "kv_fault: quit task runs\n";
    if (write(2, said, sizeof said - 1) < 0) return NULL;
    kv_fault_now();
    return NULL;
}

static void* kv_fault_quittask(t_kv_fault* x) {
    quittask_install((method)kv_fault_in_quittask, x);
    kv_fault_now();
    return NULL;
}

static void* kv_fault_abort(t_kv_fault* x) {
    (void)x;
    abort();
    return NULL;
}

static void* kv_fault_new(void) {
    t_kv_fault* x = (t_kv_fault*)newobject(g_class);
    if (x) x->clock = clock_new(x, (method)kv_fault_tick);
    return x;
}

int main(void) {
    setup(&g_class, (method)kv_fault_new, NULL, (short)sizeof(t_kv_fault), NULL, 0);
    addbang((method)kv_fault_bang);
    addmess((method)kv_fault_sched, "sched", 0);
    addmess((method)kv_fault_quittask, "quittask", 0);
    addmess((method)kv_fault_abort, "abort", 0);
    return 0;
}
