/* Inlets, outlets, cords and proxies.
 *
 * An object's leftmost inlet is the object itself; every further inlet is a
 * small inlet object in the object's inlet chain. Outlets hold their cords
 * (connections) and send to them first to last. Creation order: inlets and
 * outlets are pushed on the front of their chains, so an object creates
 * them right to left. Inlets and outlets belong to their owner and are
 * freed with it. */
#ifndef KIV_OUTLETS_H
#define KIV_OUTLETS_H

#include "kiv/classes.h"

KIV_BEGIN_DECLS

typedef struct kiv_inlet t_inlet;
typedef struct kiv_outlet t_outlet;

/* Creation: main thread (box creation). */

/* An inlet accepting messages of selector (any message when NULL) and calling
 * the owner's method of the same name. */
KIV_API t_inlet* inlet_new(void* owner, const char* selector);
/* An inlet on owner accepting accepted (any when NULL) and calling receiver's
 * method for methodname. */
KIV_API t_inlet* inlet4(void* owner, void* receiver, const char* accepted, const char* methodname);
/* An int inlet calling the owner's in<n> method, n 1 to 9. */
KIV_API t_inlet* intin(void* owner, short n);
/* A float inlet calling the owner's ft<n> method, n 1 to 9. */
KIV_API t_inlet* floatin(void* owner, short n);
/* Replaces the inlet's receiver. */
KIV_API void inlet_to(t_inlet* in, void* receiver);

/* An outlet typed by the selector text (bang, int, float, list) or untyped
 * when NULL. */
KIV_API t_outlet* outlet_new(void* owner, const char* type);
KIV_API t_outlet* bangout(void* owner);
KIV_API t_outlet* intout(void* owner);
KIV_API t_outlet* floatout(void* owner);
KIV_API t_outlet* listout(void* owner);

/* A proxy inlet on owner: messages arriving through it reach the owner's own
 * methods while *current (when not NULL) holds inlet_number. Sets *current
 * to 0. Free it with freeobject. */
KIV_API void* proxy_new(void* owner, long inlet_number, long* current);
/* The number of the proxy inlet through which the message the calling thread
 * is handling arrived; 0 for the leftmost inlet. Any thread. */
KIV_API long proxy_getinlet(t_object* owner);

/* Cords. Take the global critical region; main thread. */

/* Connects outlet to receiver (an object's leftmost inlet or one of its inlet
 * objects). 0 when connected, 1 when refused (reported). */
KIV_API short outlet_add(t_outlet* o, void* receiver);
/* Removes the connection from outlet to receiver. */
KIV_API void outlet_rm(t_outlet* o, void* receiver);

/* Sending: each returns 1 when the message went to every connection (also
 * when there are none) and 0 when the message depth guard stopped it. Runs
 * on the calling thread without locks; allocates nothing. */
KIV_API void* outlet_bang(t_outlet* o);
KIV_API void* outlet_int(t_outlet* o, long n);
KIV_API void* outlet_float(t_outlet* o, double f);
/* Sends list (whatever sel is) with the atoms. */
KIV_API void* outlet_list(t_outlet* o, t_symbol* sel, long argc, t_atom* argv);
KIV_API void* outlet_anything(t_outlet* o, t_symbol* sel, long argc, t_atom* argv);
/* Sends atoms as the message they form: one number as int or float, one
 * symbol as that selector, a list when the first is a number, otherwise the
 * first atom as selector. argc must be at least 1. */
KIV_API void* outlet_atoms(t_outlet* o, long argc, t_atom* argv);

/* The default handling of list at an object's leftmost inlet: its list method,
 * or the atoms spread over its inlets right to left and the first to its own
 * int or float method. */
KIV_API void* stdlist(t_object* x, t_symbol* sel, long argc, t_atom* argv);

KIV_END_DECLS

#endif
