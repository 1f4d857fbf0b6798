/* Scheduling: critical regions, the lockout flag and thread queries.
 * (Clocks and the scheduler join this header.) */
#ifndef KIV_SCHED_H
#define KIV_SCHED_H

#include "kiv/base.h"

KIV_BEGIN_DECLS

/* A critical region: a recursive lock. Pass a region made by critical_new;
 * (t_critical)-1 for the global critical region; or 0 for the global region
 * only while the scheduler runs in its own thread (overdrive), nothing
 * otherwise. Pointers that are not regions are ignored. Any thread. */
typedef struct kiv_critical* t_critical;

/* Makes a region and stores it in *slot. */
KIV_API void critical_new(t_critical* slot);
/* Enters the region, waiting while another thread holds it. */
KIV_API void critical_enter(t_critical c);
/* Leaves the region. */
KIV_API void critical_exit(t_critical c);
/* Enters without waiting: 0 entered (or nothing to enter), 1 held elsewhere. */
KIV_API short critical_tryenter(t_critical c);
/* Destroys a region made by critical_new. */
KIV_API void critical_free(t_critical c);

/* Sets the lockout flag, raised by the kernel around its own critical
 * sections; returns the previous value. */
KIV_API short lockout_set(short n);

KIV_END_DECLS

#endif
