/* Setclocks: named time bases that clocks can be placed on instead of the
 * scheduler.
 *
 * A setclock is a box object (class "setclock") whose name is bound to it
 * (the symbol's thing). Its time follows the scheduler, numbers arriving at
 * its inlet, a multiple of the scheduler's speed or an external source, and
 * it fires the clocks placed on it as that time passes. A clock is on one
 * list at a time: the scheduler's or one setclock's.
 *
 * The first argument of each entry is the object bound to a clock source's
 * name (usually a setclock; NULL means the scheduler). Another kind of object
 * may act as a clock source by giving its class direct-only `fdelay` and
 * `unset` methods of the same prototypes; anything else counts as the
 * scheduler. Call from the thread that delivers messages to the setclock
 * (the main thread, or the scheduler thread at interrupt level); nothing
 * here allocates. */
#ifndef KIV_SETCLOCK_H
#define KIV_SETCLOCK_H

#include "kiv/sched.h"

KIV_BEGIN_DECLS

/* Places the clock at the setclock's time + delay (negative delays kept, NaN
 * counts as 0), taking it off whatever list held it first. NULL setclock:
 * exactly clock_fdelay. The caller keeps owning the clock. */
KIV_API void setclock_fdelay(void* setclock, t_clock* c, double delay);
/* The same with a whole number of ms. */
KIV_API void setclock_delay(void* setclock, t_clock* c, long delay);
/* Takes the clock off the setclock. A clock on the scheduler or not set is
 * unset as clock_unset does; a clock on another setclock is left alone. */
KIV_API void setclock_unset(void* setclock, t_clock* c);
/* Stores the setclock's source time in *time (NULL setclock: the scheduler's
 * current time, as clock_getftime). */
KIV_API void setclock_getftime(void* setclock, double* time);
/* The same time truncated toward zero to a 32-bit integer. */
KIV_API long setclock_gettime(void* setclock);

KIV_END_DECLS

#endif
