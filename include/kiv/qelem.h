/* Queue elements and deferred calls: work handed to the main thread.
 *
 * One queue, serviced by the main thread at every main-thread tick (about
 * every 2 ms), at most ten elements per service. A queue element pairs an
 * owner with a function; setting it queues it once however often it is set
 * before the service reaches it, so many changes merge into one call (a
 * redraw). Deferred calls copy a method call (owner, selector, atoms) and
 * replay it on the main thread. Element functions and replayed calls always
 * run on the main thread, with no lock held.
 *
 * Deferred functions are called as
 *     void fn(void* owner, t_symbol* selector, long argc, t_atom* argv)
 * (the untyped method prototype of kiv/classes.h). */
#ifndef KIV_QELEM_H
#define KIV_QELEM_H

#include "kiv/atoms.h"

KIV_BEGIN_DECLS

typedef struct kiv_qelem t_qelem;

/* Makes an element, not set; fn is called as void fn(void* owner). The
 * caller owns it and frees it with qelem_free. Any thread. */
KIV_API t_qelem* qelem_new(void* owner, method fn);
/* Queues the element at the tail unless it is already queued (then it keeps
 * its place). Any thread. */
KIV_API void qelem_set(t_qelem* q);
/* Queues the element at the head (moving it there if already queued). Any
 * thread. */
KIV_API void qelem_front(t_qelem* q);
/* Takes the element out of the queue if it is there. Any thread. */
KIV_API void qelem_unset(t_qelem* q);
/* Unsets and frees the element. Not from inside its own function's caller
 * on another thread while the service may run it: free it on the main
 * thread, or from the owner's free function. */
KIV_API void qelem_free(t_qelem* q);

/* On the main thread (not at interrupt level) with fn not NULL: calls
 * fn(owner, s, argc, argv) at once and returns NULL. Otherwise copies the
 * call, queues it at the head and returns the queued record (owned by the
 * queue: it is freed after the replay). A call whose owner is no longer a
 * live object when it is replayed is dropped. Any thread. */
KIV_API void* defer(void* owner, method fn, t_symbol* s, short argc, t_atom* argv);
/* Always queues the call at the tail (keeps the order of calls). */
KIV_API void* defer_low(void* owner, method fn, t_symbol* s, short argc, t_atom* argv);
/* Always queues the call at the head. */
KIV_API void* defer_front(void* owner, method fn, t_symbol* s, short argc, t_atom* argv);
/* At interrupt level as defer_low; otherwise as defer. */
KIV_API void* defer_medium(void* owner, method fn, t_symbol* s, short argc, t_atom* argv);

/* Calls fn(owner, s, argc, argv) from the scheduler at the absolute time
 * (in the poll's thread), or in the next poll if that time has passed. The
 * atoms are copied. The call cannot be cancelled. Any thread. */
KIV_API void schedule(void* owner, method fn, long time, t_symbol* s, short argc, t_atom* argv);
/* The same at now + delay (negative delays count as 0). */
KIV_API void schedule_delay(void* owner, method fn, long delay, t_symbol* s, short argc,
                            t_atom* argv);
/* At now + delay (negative as 0) the scheduler hands the call to defer, so
 * it runs on the main thread. */
KIV_API void schedule_defer(void* owner, method fn, long delay, t_symbol* s, short argc,
                            t_atom* argv);

/* Keeps the program alive from a modal loop: with run_scheduler, one
 * scheduler poll (unless overdrive runs it); then the queue service; with
 * do_events, the event loop's idle work and, with a nonzero mask, one event
 * of that mask. Main thread. */
KIV_API void dialog_poll(short run_scheduler, short do_events, short mask);

KIV_END_DECLS

#endif
