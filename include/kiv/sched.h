/* Scheduling: logical time, clocks, alternate schedulers, critical
 * regions, the lockout flag and thread queries.
 *
 * Time is a double count of milliseconds. A clock pairs an owner with a
 * function; placed at a time, it waits in the scheduler's time-ordered list
 * and the scheduler poll calls function(owner) once that time is reached.
 * Clocks placed at the same time fire in the order they were placed. The
 * poll runs on the main thread, or on the scheduler thread while overdrive
 * is on ("interrupt level"): clock functions must then not draw, open files
 * or wait; they hand such work to the main thread (kiv/qelem.h). */
#ifndef KIV_SCHED_H
#define KIV_SCHED_H

#include "kiv/base.h"

KIV_BEGIN_DECLS

/* Clocks. A clock is a kernel object owned by whoever made it; free it with
 * freeobject (which unsets it). Placing, unsetting and firing allocate
 * nothing. Any thread may place or unset a clock. "Now" is the time of the
 * clock's scheduler: an alternate scheduler's time if the clock was made
 * while one was current, else the logical time. */
typedef struct kiv_clock t_clock;
/* An alternate scheduler: a clock list and time of its own that nothing
 * advances or fires (kernel object; free with freeobject). */
typedef struct kiv_scheduler t_scheduler;

/* Makes a clock, not set; fn is called as void fn(void* owner). Bound to the
 * scheduler current at the time. */
KIV_API t_clock* clock_new(void* owner, method fn);
/* Places the clock at now + ms; negative ms count as 0. A set clock moves. */
KIV_API void clock_delay(t_clock* c, long ms);
/* The same as clock_delay. */
KIV_API void clock_xdelay(t_clock* c, long ms);
/* Places the clock at now + ms; negative values are kept (the clock is then
 * already due). A NaN delay counts as 0. */
KIV_API void clock_fdelay(t_clock* c, double ms);
/* Places the clock at the absolute time ms. */
KIV_API void clock_set(t_clock* c, long ms);
/* The same as clock_set. */
KIV_API void clock_xset(t_clock* c, long ms);
/* Takes the clock off whatever list holds it; nothing when not set. */
KIV_API void clock_unset(t_clock* c);
/* The same as clock_unset. */
KIV_API void clock_xunset(t_clock* c);
/* Stores the current time: the current alternate scheduler's, else the
 * logical time. Inside a clock function it is the clock's due time (when the
 * poll is less than the slop, 25 ms, late). */
KIV_API void clock_getftime(double* time);
/* The same time in whole ms, truncated toward zero. */
KIV_API long gettime(void);
/* The same as gettime. */
KIV_API long getschedtime(void);
/* The external time: nothing sets it, so 0. */
KIV_API long getexttime(void);
/* The external time format: always 0. */
KIV_API short clock_getextfmt(void);

/* Makes an alternate scheduler (time 0, no clocks). Main thread. */
KIV_API t_scheduler* scheduler_new(void);
/* Makes s current (NULL: the main scheduler); returns the previous one.
 * Clocks made while s is current belong to it for life. Main thread. */
KIV_API t_scheduler* scheduler_set(t_scheduler* s);
/* Accepted and does nothing. */
KIV_API void scheduler_run(t_scheduler* s, long a, long b);

/* 1 when overdrive is active, a poll is running and the caller is the
 * scheduler thread; else 0. Any thread. */
KIV_API int isr(void);
/* 0 outside a poll; inside one: 1 without overdrive, else 1 only on the
 * scheduler thread. Any thread. */
KIV_API short sched_isinpoll(void);
/* The application was sent to the background / brought back: tells the
 * MIDI driver, and switches the Ctrl+period check off meanwhile. Main
 * thread. */
KIV_API void sched_suspend(void);
KIV_API void sched_resume(void);
/* Advances / reads the event number. Any thread. */
KIV_API long evnum_incr(void);
KIV_API long evnum_get(void);
/* The tick counter: advanced by each main-thread tick and dialog_poll. */
KIV_API long serialno(void);

/* The takeover record, bound to the symbol "__takeover" (its thing) from
 * start-up on. A component that drives the scheduler from its own thread
 * (an audio engine) calls toggle(1), then poll() from its thread as often
 * as it likes, optionally writing time first, and toggle(0) at the end.
 * Polls run only while overdrive is active. */
typedef struct kiv_takeover {
    void (*poll)(void);          /* one scheduler poll at interrupt level */
    void (*toggle)(int on);      /* starts (nonzero) or ends (0) a takeover */
    double time;                 /* the logical time itself (what gettime reads) */
    double rate;                 /* 44.1 */
    double period;               /* 1 / 44.1 */
    double rate2;                /* 44.1 */
    double period2;              /* 1 / 44.1 */
    void* midiconfig;            /* the MIDI configuration: three int32 (0, channels, ports) */
    const unsigned char* interrupt_level;  /* nonzero while a poll runs at interrupt level */
    const unsigned char* overdrive_active; /* nonzero while overdrive is active */
} t_takeover;

KIV_STATIC_ASSERT(offsetof(t_takeover, time) == 2 * sizeof(void*), "takeover: poll, toggle, time");
KIV_STATIC_ASSERT(offsetof(t_takeover, midiconfig) == 2 * sizeof(void*) + 5 * sizeof(double),
                  "takeover: five doubles, then the MIDI configuration");
KIV_STATIC_ASSERT(offsetof(t_takeover, overdrive_active) == 4 * sizeof(void*) + 5 * sizeof(double),
                  "takeover: the two flag pointers last");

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
