/* kvpulse: after a bang, outputs 1, 2, ... n at an interval, then reports
 * "kvpulse: done" from the main thread.
 *
 * Shows a clock (clock_new, clock_delay: the tick runs at interrupt level in
 * real time and in logical time order in batch runs) and a queue element
 * (qelem_new, qelem_set: work a tick hands to the main thread, such as
 * posting or drawing). "kvpulse 100 3": every 100 ms, three pulses. */
#include "kiv/kiv.h"

typedef struct {
    t_object ob;
    t_outlet* out;
    t_clock* clock;
    t_qelem* done;
    long interval;
    long count;
    long sent;
} t_kvpulse;

static t_method_entry* kvpulse_class;

static void* kvpulse_tick(t_kvpulse* x) {
    outlet_int(x->out, ++x->sent);
    if (x->sent < x->count)
        clock_delay(x->clock, x->interval);
    else
        qelem_set(x->done); /* tell the main thread */
    return NULL;
}

static void* kvpulse_done(t_kvpulse* x) {
    post("kvpulse: done after %ld", x->sent);
    return NULL;
}

static void* kvpulse_bang(t_kvpulse* x) {
    x->sent = 0;
    if (x->count > 0) clock_delay(x->clock, x->interval);
    return NULL;
}

static void* kvpulse_stop(t_kvpulse* x) {
    clock_unset(x->clock);
    return NULL;
}

static void* kvpulse_free(t_kvpulse* x) {
    /* The clock and the queue element belong to the object. */
    freeobject((t_object*)x->clock);
    qelem_free(x->done);
    return NULL;
}

static void* kvpulse_new(long interval, long count) {
    t_kvpulse* x = (t_kvpulse*)newobject(kvpulse_class);
    if (!x) return NULL;
    x->out = intout(x);
    x->clock = clock_new(x, (method)kvpulse_tick);
    x->done = qelem_new(x, (method)kvpulse_done);
    x->interval = interval > 0 ? interval : 100;
    x->count = count > 0 ? count : 1;
    x->sent = 0;
    return x;
}

int main(void) {
    setup(&kvpulse_class, (method)kvpulse_new, (method)kvpulse_free, (short)sizeof(t_kvpulse), NULL,
          A_DEFAULT_LONG, A_DEFAULT_LONG, 0);
    addbang((method)kvpulse_bang);
    addmess((method)kvpulse_stop, "stop", 0);
    return 0;
}
