// Private to the kernel's own files.
#pragma once

#include "kernel/cords.h"
#include "kernel/kernel.h"

namespace kiv {

// ---------------------------------------------------------------------------
// Typed dispatch

// Converts and calls one method entry (the second and third steps of
// typedmess); null when the message was dropped.
void* dispatch_entry(const t_method_entry* m, void* self, bool ctor, t_symbol* cname, t_symbol* sel,
                     long argc, t_atom* argv);

// The registry's typed dispatch (constructor calls without the object).
void* registry_dispatch(t_symbol* sel, long argc, t_atom* argv);
bool is_registry(const void* x);

// ---------------------------------------------------------------------------
// Inlets, outlets, connections

// Where one message kind goes along a cord: the method to call and the
// object to call it on. For an ordinary receiver, its own method (exact
// selector, no fallback) and itself. For an inlet object that would only
// pass the value on unchanged (same type, or a general inlet whose receiver
// has the method), the inlet's method and its receiver, so the inlet is
// skipped; otherwise the inlet's own class method and the inlet. m is null
// when the receiver has no such method.
struct Route {
    method m;
    void* to;
};

// One cord. Its routes are resolved when the cord is made (and again when
// an inlet's receiver changes), so a send is one indirect call.
struct Connection {
    Connection* next; // singly linked: removal walks the (short) list anyway
    void* receiver; // an object or an inlet object
    Route bang, int_, float_;
    const t_method_entry* e_list; // the receiver's list method, or null
    // A patcher's mark when the connection is one of its cords (zero
    // otherwise): a cord costs this record alone.
    chains::CordMark mark;
};

// An outlet connected to an inlet (the inlet's list of sources).
struct Source {
    Source* next;
    kiv_outlet* outlet;
};
struct OutletSide;

} // namespace kiv

namespace kiv {
// Inlets and outlets are plain records (no inlet and outlet chains of their
// own), so the two chain words of the object header are free: each record
// keeps fields of its own there. The header is a union of the object header
// and the record's own head, whose first two members (method table, magic
// number) are the object header's, so generic code reads them as before.
// freeobject leaves the words after the magic number of a plain record
// alone.
struct InletHead {
    t_method_entry* methods;
    int32_t magic;
    int32_t unused;
    void* receiver;
    t_object* owner;
};
} // namespace kiv

struct kiv_inlet {
    union {
        t_object ob;
        kiv::InletHead h; // h.receiver, h.owner
    };
    t_symbol* accepted; // null: general inlet
    kiv_inlet* next;
    kiv::Source* sources;
    // A typed inlet: fn[0] only, its receiver's method for the inlet's
    // method selector (null: none); the block ends there (kTypedInletSize).
    // A general inlet: its receiver's bang, int and float methods (exact
    // selector, null when missing), looked up when the receiver is set.
    method fn[3];
};

namespace kiv {
struct OutletHead {
    t_method_entry* methods;
    int32_t magic;
    // Sends in progress through this outlet (nested). A send nests inside
    // another only on the same thread's stack, which the depth guard stops
    // long before 2^24 levels.
    uint32_t sending : 24;
    // solo: the outlet has exactly one live cord, held in `own`, and is not
    // lent; a send then reads the outlet alone.
    uint32_t solo : 1;
    uint32_t own_linked : 1; // `own` is in the connection list (live or dead)
    uint32_t dead : 1;       // a cord was removed during a send: sweep when it ends
    t_object* owner;
    t_symbol* type; // bang, int, float, list, or null (untyped)
};
} // namespace kiv

struct kiv_outlet {
    union {
        t_object ob;
        kiv::OutletHead h; // h.sending, h.solo, h.own_linked, h.dead, h.owner, h.type
    };
    // The outlet's own connection record: its first cord uses it, so an
    // outlet with one cord needs no other block. Further cords get records
    // from the pool; when one of them is the last left, it moves here.
    kiv::Connection own;
    kiv::Connection* connections; // newest first (the patcher re-sorts them)
    kiv_outlet* next;
    // The loan and the outlets reaching this one (kiv::OutletSide), or null
    // when it has neither, as almost every outlet: they are kept aside so
    // the record every box pays for stays small.
    kiv::OutletSide* side;
};
namespace kiv {
struct OutletSide {
    // While lent (kiv::outlet_lend), what is sent to the outlet leaves
    // through this outlet instead, and solo is false so every send looks
    // here.
    kiv_outlet* redirect;
    // The outlets whose cords reach this outlet (an outlet passes on what it
    // receives): their routes go straight to this outlet's single cord while
    // it has one, and are resolved again when that changes.
    Source* sources;
};
inline kiv_outlet* redirect_of(const kiv_outlet* o) { return o->side ? o->side->redirect : nullptr; }
inline Source* sources_of(const kiv_outlet* o) { return o->side ? o->side->sources : nullptr; }
} // namespace kiv

namespace kiv {

// Bytes of a typed inlet's block: the record up to its one method.
constexpr short kTypedInletSize = static_cast<short>(offsetof(kiv_inlet, fn) + sizeof(method));
// Every loaded box has these records; their sizes on 64-bit machines are
// measured by bench/box_memory.sh and kept from growing by accident.
static_assert(sizeof(void*) != 8 || (kTypedInletSize == 64 && sizeof(kiv_inlet) == 80),
              "inlet records: 64 bytes typed, 80 general");
static_assert(sizeof(void*) != 8 || sizeof(kiv_outlet) == 136, "outlet record with its own cord");
static_assert(sizeof(InletHead) == sizeof(t_object) && sizeof(OutletHead) == sizeof(t_object) &&
                  offsetof(InletHead, magic) == offsetof(t_object, magic) &&
                  offsetof(OutletHead, magic) == offsetof(t_object, magic),
              "inlet and outlet heads overlay the object header");
static_assert(sizeof(void*) != 8 || sizeof(Connection) == 80, "connection record with a cord's mark");

// Typed and general inlets are two classes with the same methods and name,
// differing only in their block size.
t_method_entry* inlet_class();
t_method_entry* general_inlet_class();
t_method_entry* outlet_class();
t_method_entry* proxy_class();
inline bool is_inlet(const void* x) {
    if (!is_live(x)) return false;
    const t_method_entry* m = static_cast<const t_object*>(x)->methods;
    return m == inlet_class() || m == general_inlet_class();
}
inline bool is_outlet(const void* x) {
    return is_live(x) && static_cast<const t_object*>(x)->methods == outlet_class();
}
inline bool is_proxy(const void* x) {
    return is_live(x) && static_cast<const t_object*>(x)->methods == proxy_class();
}

// Method prototypes of the kernel's own calls.
using BangFn = void* (*)(void*);
using IntFn = void* (*)(void*, long);
using FloatFn = void* (*)(void*, double);
using FixFixFn = void* (*)(void*, long, long);
using AnyFn = void* (*)(void*, t_symbol*, long, t_atom*);
inline bool real_method(method m) {
    return m && m != nullfn;
}

// What an inlet does with each message (its class's methods).
void* inlet_bang(kiv_inlet* in);
void* inlet_int(kiv_inlet* in, long v);
void* inlet_float(kiv_inlet* in, double v);
void* inlet_fixfix(kiv_inlet* in, long a, long b);
void* inlet_list(kiv_inlet* in, t_symbol* s, long argc, t_atom* argv);
void* inlet_anything(kiv_inlet* in, t_symbol* s, long argc, t_atom* argv);

// Resolves the routes of a connection to receiver.
void cache_methods(Connection* c, void* receiver);
// An inlet's receiver changed: the cords arriving at it are resolved again.
void inlet_receiver_changed(kiv_inlet* in);
// Delivers a list to x through its list method entry m (found by
// find_method): an untyped method is called directly, a typed one through
// typed dispatch.
inline void* call_list(const t_method_entry* m, t_object* x, long argc, t_atom* argv) {
    if (m->types[0] == A_UNTYPED) return reinterpret_cast<AnyFn>(m->fn)(x, sym::list, argc, argv);
    return dispatch_entry(m, x, false, class_name(x), sym::list, argc, argv);
}
// Removes outlet o from inlet in's sources (false when it was not there).
bool inlet_forget_source(kiv_inlet* in, kiv_outlet* o);

// ---------------------------------------------------------------------------
// Console

// The one formatting step of posting and alerts: fmt (null: empty) with ap
// into buf, cut to size bytes.
void format_text(char* buf, size_t size, const char* fmt, va_list ap);

namespace console {
// Line store operations used by posting (main thread).
void start_line();
void append(const char* text, size_t len);
bool fresh();
} // namespace console

// The general-allocator fallback for pool requests, in the rounded size
// that freebytes will later hand to the pool.
void* pool_fallback_alloc(int size);
// The size class (rounded size / 8) a request falls in; -1 for large blocks.
int pool_size_class(int size);

} // namespace kiv
