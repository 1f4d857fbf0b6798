// Outlet objects, cords, and the send family.
//
// An outlet keeps its connections in a singly linked list, newest first
// (the patcher re-sorts them right to left); removing one walks the list,
// which is short. Each connection caches the receiver's bang, int and float
// methods and its list method entry when it is made, so a send is one
// indirect call per connection and never searches a method table.
//
// The outlet holds one connection record in itself (`own`): the first cord
// made uses it, and the pool gives records only to further cords. An outlet
// with one cord, the common case, thus costs one block, and while that cord
// is its only one (the `solo` mark) a send reads the outlet alone. When the
// last cord left is a pool record, it moves into `own` as soon as no send
// walks the list (the outermost send's sweep, or the removal itself), so a
// single cord is always in `own`. Nothing outside the outlet holds the
// address of a connection record.
//
// Removing a cord while a send through the same outlet is under way only
// marks the connection dead; the outermost send sweeps dead connections
// when it finishes, so the walk never touches freed memory.
//
// A cord into another outlet (which passes on what it receives: a
// receive's outlet hears its relay's) goes straight to that outlet's single
// cord when it has one whose receiver takes the message: the route is copied
// from the outlet's own record while it is solo, and resolved again whenever
// the solo mark or those routes change (every outlet knows the outlets whose
// cords reach it). A send then skips
// the middle outlet; nothing else differs, since the middle outlet would
// have made that very call.
//
// An outlet may be lent to another (outlet_lend, for grab): the `redirect`
// of its side record names the outlet that sends in its place. A lent outlet is never solo,
// so the single-cord fast path never looks at the redirection; the other
// paths test it once, before they look at the cords.
#include "kernel/kernel_int.h"

namespace kiv {
namespace {

t_method_entry* g_outlet_class = nullptr;

const t_method_entry* exact(void* x, t_symbol* s) {
    return is_live(x) ? find_method(static_cast<t_object*>(x), s) : nullptr;
}

void free_connection(kiv_outlet* o, Connection* c) {
    if (c == &o->own) o->h.own_linked = false;
    else freebytes(c, sizeof(Connection));
}

void refresh_upstream(kiv_outlet* o);

bool same(const Route& a, const Route& b) { return a.m == b.m && a.to == b.to; }
bool same_routes(const Connection& a, const Connection& b) {
    return same(a.bang, b.bang) && same(a.int_, b.int_) && same(a.float_, b.float_);
}

// Keeps the outlet's solo mark in step with its connection list, and the
// routes of the cords that pass through it in step with its single cord.
// When the one cord left is a pool record and no send is walking the list,
// it moves into the outlet's own record (nothing else holds a connection's
// address). own_changed: the caller changed the routes of `own`.
void refresh_solo(kiv_outlet* o, bool own_changed = false) {
    bool was = o->h.solo;
    Connection before = o->own;
    Connection* c = o->connections;
    if (c && !c->next && c->receiver && c != &o->own && !o->h.own_linked && o->h.sending == 0) {
        o->own = *c;
        o->h.own_linked = true;
        o->connections = &o->own;
        freebytes(c, sizeof(Connection));
        c = &o->own;
    }
    o->h.solo = c == &o->own && !c->next && c->receiver && !redirect_of(o);
    bool changed = own_changed || was != o->h.solo || (o->h.solo && !same_routes(before, o->own));
    if (sources_of(o) && changed) refresh_upstream(o);
}

void unlink(kiv_outlet* o, Connection* c) {
    for (Connection** link = &o->connections; *link; link = &(*link)->next) {
        if (*link == c) {
            *link = c->next;
            break;
        }
    }
    free_connection(o, c);
}

// Sweeps connections removed while sends were under way.
[[gnu::noinline]] void sweep(kiv_outlet* o) {
    GlobalLock lock;
    o->h.dead = false;
    for (Connection** link = &o->connections; *link;) {
        Connection* c = *link;
        if (c->receiver) {
            link = &c->next;
        } else {
            *link = c->next;
            free_connection(o, c);
        }
    }
    refresh_solo(o);
}

// Brackets one send; the outermost send of an outlet sweeps.
struct SendScope {
    kiv_outlet* o;
    explicit SendScope(kiv_outlet* out) : o(out) { ++o->h.sending; }
    ~SendScope() {
        if (--o->h.sending == 0 && __builtin_expect(o->h.dead, 0)) sweep(o);
    }
};

[[gnu::noinline, gnu::cold]] void not_understood(void* receiver, t_symbol* s) {
    if (!is_live(receiver)) error("bad receiver");
    else error("%s: doesn't understand \"%s\"", class_name(receiver)->name, s->name);
}

// A single-value send to several cords. The single-cord case is handled
// inline by the callers through the outlet's own record: it needs no
// bracket, because nothing of the outlet is read after the call. Dead
// connections have no methods.
template <Route Connection::*R, class... V>
[[gnu::noinline]] void* send_many(kiv_outlet* o, t_symbol* sel, V... v) {
    SendScope scope(o);
    bool typed = o->h.type == sel;
    for (Connection* c = o->connections; c; c = c->next) {
        const Route& r = c->*R;
        if (r.m) reinterpret_cast<void* (*)(void*, V...)>(r.m)(r.to, v...);
        else if (c->receiver && !typed) not_understood(c->receiver, sel);
    }
    return reinterpret_cast<void*>(1);
}

t_symbol* owner_class_name(void* receiver) {
    if (is_inlet(receiver)) receiver = static_cast<kiv_inlet*>(receiver)->h.owner;
    return is_live(receiver) ? class_name(receiver) : sym::empty;
}

void loans_forget(kiv_outlet* o);
void outlet_forget_source(kiv_outlet* to, kiv_outlet* from);

void outlet_free(kiv_outlet* o) {
    loans_forget(o);
    while (Connection* c = o->connections) {
        if (c->receiver) outlet_rm(o, c->receiver);
        else unlink(o, c);
    }
    // Cords still arriving here go, so no route points at a freed outlet.
    while (Source* s = sources_of(o)) {
        outlet_rm(s->outlet, o);
        if (sources_of(o) == s) outlet_forget_source(o, s->outlet); // the cord was not there
    }
    // No loan refers to it any more (loans_forget), and no source is left.
    if (o->side) freebytes(o->side, sizeof(OutletSide));
    o->side = nullptr;
    t_object* owner = o->h.owner;
    if (!owner) return;
    for (kiv_outlet** p = &owner->outlets; *p; p = &(*p)->next) {
        if (*p == o) {
            *p = o->next;
            return;
        }
    }
    check_failed("outlet: %s: didn't find it", is_live(owner) ? class_name(owner)->name : "?");
}

} // namespace

namespace {

// Methods that do nothing, for a typed inlet that has no method to call.
void* noop_bang(void*) { return nullptr; }
void* noop_int(void*, long) { return nullptr; }
void* noop_float(void*, double) { return nullptr; }

// The route of one message kind through an inlet: skip the inlet when it
// would call its method (same type) or its receiver's method fn[k]
// (general inlet) with the value unchanged.
Route through_inlet(kiv_inlet* in, t_symbol* kind, int k, method noop) {
    if (in->accepted == kind) return {in->fn[0] ? in->fn[0] : noop, in->h.receiver};
    if (!in->accepted && in->fn[k]) return {in->fn[k], in->h.receiver};
    const t_method_entry* own = find_method(&in->ob, kind);
    return {own ? own->fn : nullptr, in};
}

} // namespace

namespace {

// The route of one message kind into an outlet: its single cord's when that
// cord's receiver takes the message, otherwise the outlet's own send.
Route through_outlet(kiv_outlet* to, Route Connection::*kind, method own) {
    if (to->h.solo && (to->own.*kind).m) return to->own.*kind;
    return {own, to};
}

// Resolves again the routes of from's cords to receiver; true when the
// routes of from's own record changed.
bool recache(kiv_outlet* from, void* receiver) {
    bool changed = false;
    for (Connection* c = from->connections; c; c = c->next) {
        if (c->receiver != receiver) continue;
        Connection before = *c;
        cache_methods(c, receiver);
        if (c == &from->own && !same_routes(before, *c)) changed = true;
    }
    return changed;
}

// Bounds the passing on of route changes along chains of outlets (a ring of
// outlets would otherwise pass them round for ever).
thread_local int t_upstream_depth = 0;

// The outlets whose cords reach o: their routes into o are resolved again.
void refresh_upstream(kiv_outlet* o) {
    if (t_upstream_depth > 64) return;
    ++t_upstream_depth;
    for (Source* s = sources_of(o); s; s = s->next)
        refresh_solo(s->outlet, recache(s->outlet, o));
    --t_upstream_depth;
}

// The outlet's side record, made when first needed (null: out of memory).
OutletSide* side_of(kiv_outlet* o) {
    if (!o->side) {
        if (auto* sd = static_cast<OutletSide*>(getbytes(sizeof(OutletSide)))) {
            sd->redirect = nullptr;
            sd->sources = nullptr;
            o->side = sd;
        }
    }
    return o->side;
}

// Gives back the side record once it holds nothing.
void side_trim(kiv_outlet* o) {
    if (o->side && !o->side->redirect && !o->side->sources) {
        freebytes(o->side, sizeof(OutletSide));
        o->side = nullptr;
    }
}

// Remembers (or forgets) that the cords of from reach the outlet to.
void outlet_note_source(kiv_outlet* to, kiv_outlet* from) {
    OutletSide* sd = side_of(to);
    if (!sd) return;
    if (auto* s = static_cast<Source*>(getbytes(sizeof(Source)))) {
        s->outlet = from;
        s->next = sd->sources;
        sd->sources = s;
    } else {
        side_trim(to);
    }
}
void outlet_forget_source(kiv_outlet* to, kiv_outlet* from) {
    if (!to->side) return;
    for (Source** p = &to->side->sources; *p; p = &(*p)->next) {
        if ((*p)->outlet == from) {
            Source* s = *p;
            *p = s->next;
            freebytes(s, sizeof(Source));
            side_trim(to);
            return;
        }
    }
}

} // namespace

void cache_methods(Connection* c, void* r) {
    c->e_list = exact(r, sym::list);
    if (is_outlet(r)) {
        auto* to = static_cast<kiv_outlet*>(r);
        c->bang = through_outlet(to, &Connection::bang, reinterpret_cast<method>(outlet_bang));
        c->int_ = through_outlet(to, &Connection::int_, reinterpret_cast<method>(outlet_int));
        c->float_ = through_outlet(to, &Connection::float_, reinterpret_cast<method>(outlet_float));
        return;
    }
    if (is_inlet(r)) {
        auto* in = static_cast<kiv_inlet*>(r);
        c->bang = through_inlet(in, sym::bang, 0, as_method(noop_bang));
        c->int_ = through_inlet(in, sym::int_, 1, as_method(noop_int));
        c->float_ = through_inlet(in, sym::float_, 2, as_method(noop_float));
        return;
    }
    const t_method_entry* m;
    c->bang = {(m = exact(r, sym::bang)) ? m->fn : nullptr, r};
    c->int_ = {(m = exact(r, sym::int_)) ? m->fn : nullptr, r};
    c->float_ = {(m = exact(r, sym::float_)) ? m->fn : nullptr, r};
}

void inlet_receiver_changed(kiv_inlet* in) {
    GlobalLock lock;
    for (Source* s = in->sources; s; s = s->next)
        refresh_solo(s->outlet, recache(s->outlet, in));
}

namespace {

OutletLoan* g_loans = nullptr; // the loans in force, newest first (global region)
kiv_outlet g_nowhere{};        // has no cords: a loan whose lender was freed sends here

// o is being freed: the loans in force forget it, so none of them sends
// through it or restores it later.
void loans_forget(kiv_outlet* o) {
    GlobalLock lock;
    for (OutletLoan* l = g_loans; l; l = l->next) {
        if (l->target == o) l->target = nullptr;
        if (l->from == o) l->from = &g_nowhere;
        if (l->before == o) l->before = &g_nowhere;
        if (l->target && redirect_of(l->target) == o) l->target->side->redirect = &g_nowhere;
    }
}

} // namespace

void outlet_lend(OutletLoan* loan, t_outlet* target, t_outlet* from) {
    GlobalLock lock;
    // An outlet lent to itself would send to itself for ever: no loan (nor
    // when the target's side record cannot be had).
    OutletSide* sd = target && from && target != from ? side_of(target) : nullptr;
    bool ok = sd != nullptr;
    loan->target = ok ? target : nullptr;
    loan->from = from;
    loan->before = ok ? sd->redirect : nullptr;
    loan->next = g_loans;
    g_loans = loan;
    if (!ok) return;
    sd->redirect = from;
    refresh_solo(target);
}

void outlet_end_loan(OutletLoan* loan) {
    GlobalLock lock;
    for (OutletLoan** l = &g_loans; *l; l = &(*l)->next) {
        if (*l == loan) {
            *l = loan->next;
            break;
        }
    }
    if (kiv_outlet* t = loan->target) {
        // The side record is there: the loan put its redirection in it.
        if (t->side) t->side->redirect = loan->before;
        side_trim(t);
        refresh_solo(t);
    }
}

int lend_outlets(t_object* target, t_outlet* const* from, int n, OutletLoan* loans) {
    if (!is_live(target) || class_of(target)->plain) return 0;
    int k = 0;
    for (kiv_outlet* o = target->outlets; o && k < n; o = o->next, ++k)
        outlet_lend(&loans[k], o, from[k]);
    return k;
}

void end_loans(OutletLoan* loans, int count) {
    for (int k = count - 1; k >= 0; --k)
        outlet_end_loan(&loans[k]);
}

int outlet_cords(t_outlet* o, t_object** objects, bool* leftmost, int max) {
    if (!o) return 0;
    GlobalLock lock;
    int n = 0;
    for (Connection* c = o->connections; c; c = c->next) {
        if (!c->receiver) continue; // removed during a send
        if (n < max) {
            bool in = is_inlet(c->receiver);
            objects[n] = in ? static_cast<kiv_inlet*>(c->receiver)->h.owner
                            : static_cast<t_object*>(c->receiver);
            leftmost[n] = !in;
        }
        ++n;
    }
    return n;
}

t_method_entry* outlet_class() {
    if (!g_outlet_class) {
        g_outlet_class = class_define({
            .name = "outlet",
            .freefn = as_method(outlet_free),
            .size = sizeof(kiv_outlet),
            .methods = {{"int", as_method(outlet_int), {A_LONG}},
                        {"bang", as_method(outlet_bang)},
                        {"float", as_method(outlet_float), {A_FLOAT}},
                        {"list", as_method(outlet_list), {A_UNTYPED}},
                        {"anything", as_method(outlet_anything), {A_UNTYPED}}},
            .flags = kClassPlain,
        });
    }
    return g_outlet_class;
}

} // namespace kiv

using namespace kiv;

extern "C" {

KIV_API t_outlet* outlet_new(void* owner, const char* type) {
    if (!is_live(owner)) return nullptr;
    auto* o = static_cast<kiv_outlet*>(newobject(outlet_class()));
    if (!o) return nullptr;
    o->h.solo = o->h.own_linked = o->h.dead = false;
    o->h.sending = 0;
    o->own = Connection{};
    o->connections = nullptr;
    o->h.owner = static_cast<t_object*>(owner);
    o->h.type = type ? gensym(type) : nullptr;
    o->side = nullptr;
    o->next = o->h.owner->outlets;
    o->h.owner->outlets = o;
    return o;
}

KIV_API t_outlet* bangout(void* owner) { return outlet_new(owner, "bang"); }
KIV_API t_outlet* intout(void* owner) { return outlet_new(owner, "int"); }
KIV_API t_outlet* floatout(void* owner) { return outlet_new(owner, "float"); }
KIV_API t_outlet* listout(void* owner) { return outlet_new(owner, "list"); }

} // extern "C"

namespace kiv {
namespace {

// outlet_add with a mark for the new connection.
short add_connection(t_outlet* o, void* receiver, const chains::CordMark& mark) {
    if (!o || !receiver) return 1;
    GlobalLock lock;
    // grab's target outlet reaches the object it sends into, never an inlet.
    if (o->h.type == sym::grab && is_inlet(receiver)) {
        error("grab: can only connect to leftmost inlet");
        return 1;
    }
    for (Connection* c = o->connections; c; c = c->next)
        if (c->receiver == receiver) {
            warning("outlet_add: already in table");
            break;
        }
    if (o->h.type && is_live(receiver)) {
        if (const t_method_entry* m = exact(receiver, sym::checkin)) {
            using CheckFn = void* (*)(void*, t_symbol*);
            if (reinterpret_cast<CheckFn>(m->fn)(receiver, o->h.type)) {
                error("can't connect (%s) to (%s)", owner_class_name(o->h.owner)->name,
                      owner_class_name(receiver)->name);
                post("(doesn't match '%s)", o->h.type->name);
                return 1;
            }
        }
    }
    // The outlet's own record when it is free, otherwise one from the pool.
    Connection* c = o->h.own_linked ? static_cast<Connection*>(getbytes(sizeof(Connection))) : &o->own;
    if (!c) {
        g_memislow = true; // a document being loaded is refused whole, not kept short of a cord
        error("outlet_add: out of memory");
        return 1;
    }
    if (c == &o->own) o->h.own_linked = true;
    c->receiver = receiver;
    c->mark = mark;
    cache_methods(c, receiver);
    c->next = o->connections;
    o->connections = c;
    refresh_solo(o, c == &o->own);
    if (is_inlet(receiver)) {
        auto* in = static_cast<kiv_inlet*>(receiver);
        bool present = false;
        for (Source* s = in->sources; s; s = s->next)
            if (s->outlet == o) present = true;
        if (present) check_failed("inlet_notify: already in table");
        if (auto* s = static_cast<Source*>(getbytes(sizeof(Source)))) {
            s->outlet = o;
            s->next = in->sources;
            in->sources = s;
        }
    } else if (is_outlet(receiver)) {
        outlet_note_source(static_cast<kiv_outlet*>(receiver), o);
    }
    return 0;
}

// Removes the connection c of o (live, to receiver).
void remove_connection(t_outlet* o, Connection* c) {
    void* receiver = c->receiver;
    if (is_inlet(receiver)) {
        auto* in = static_cast<kiv_inlet*>(receiver);
        if (!inlet_forget_source(in, o)) {
            check_failed("disconnect: not in inlet");
            std::string names = "inlet:";
            for (Source* s = in->sources; s; s = s->next) names += " " + std::string(owner_class_name(s->outlet)->name);
            post("%s", names.c_str());
        }
    } else if (is_outlet(receiver)) {
        outlet_forget_source(static_cast<kiv_outlet*>(receiver), o);
    }
    if (o->h.sending > 0) {
        c->receiver = nullptr; // swept when the send ends
        c->bang = c->int_ = c->float_ = Route{};
        c->e_list = nullptr;
        c->mark = chains::CordMark{};
        o->h.dead = true;
    } else {
        unlink(o, c);
    }
    refresh_solo(o);
}

} // namespace

namespace chains {

short connect_cord(t_outlet* o, void* receiver, uint32_t stamp, bool hidden) {
    CordMark m{};
    m.stamp = stamp;
    m.hidden = hidden ? 1 : 0;
    return add_connection(o, receiver, m);
}

CordMark* cord_mark(t_outlet* o, uint32_t stamp) {
    if (!o || !stamp) return nullptr;
    for (Connection* c = o->connections; c; c = c->next)
        if (c->receiver && c->mark.stamp == stamp) return &c->mark;
    return nullptr;
}

bool disconnect_cord(t_outlet* o, uint32_t stamp) {
    if (!o || !stamp) return false;
    GlobalLock lock;
    for (Connection* c = o->connections; c; c = c->next) {
        if (c->receiver && c->mark.stamp == stamp) {
            remove_connection(o, c);
            return true;
        }
    }
    return false;
}

void each_cord_mark(t_outlet* o, void (*fn)(void* receiver, CordMark* mark, void* arg), void* arg) {
    if (!o) return;
    for (Connection* c = o->connections; c; c = c->next)
        if (c->receiver && c->mark.stamp) fn(c->receiver, &c->mark, arg);
}

} // namespace chains
} // namespace kiv

extern "C" {

KIV_API short outlet_add(t_outlet* o, void* receiver) {
    return add_connection(o, receiver, chains::CordMark{});
}

KIV_API void outlet_rm(t_outlet* o, void* receiver) {
    if (!o) return;
    GlobalLock lock;
    Connection* c = o->connections;
    while (c && c->receiver != receiver) c = c->next;
    if (!c || !receiver) {
        check_failed("outlet_rm: wasn't in table");
        return;
    }
    remove_connection(o, c);
}

KIV_API void* outlet_bang(t_outlet* o) {
    if (depth_exceeded()) return nullptr;
    if (o->h.solo) {
        if (method m = o->own.bang.m) reinterpret_cast<BangFn>(m)(o->own.bang.to);
        else if (o->h.type != sym::bang) not_understood(o->own.receiver, sym::bang);
        return reinterpret_cast<void*>(1);
    }
    if (__builtin_expect(o->side != nullptr, 0) && o->side->redirect) return outlet_bang(o->side->redirect);
    if (!o->connections) return reinterpret_cast<void*>(1);
    return send_many<&Connection::bang>(o, sym::bang);
}

KIV_API void* outlet_int(t_outlet* o, long n) {
    if (depth_exceeded()) return nullptr;
    if (o->h.solo) {
        if (method m = o->own.int_.m) reinterpret_cast<IntFn>(m)(o->own.int_.to, n);
        else if (o->h.type != sym::int_) not_understood(o->own.receiver, sym::int_);
        return reinterpret_cast<void*>(1);
    }
    if (__builtin_expect(o->side != nullptr, 0) && o->side->redirect) return outlet_int(o->side->redirect, n);
    if (!o->connections) return reinterpret_cast<void*>(1);
    return send_many<&Connection::int_>(o, sym::int_, n);
}

KIV_API void* outlet_float(t_outlet* o, double f) {
    if (depth_exceeded()) return nullptr;
    if (o->h.solo) {
        if (method m = o->own.float_.m) reinterpret_cast<FloatFn>(m)(o->own.float_.to, f);
        else if (o->h.type != sym::float_) not_understood(o->own.receiver, sym::float_);
        return reinterpret_cast<void*>(1);
    }
    if (__builtin_expect(o->side != nullptr, 0) && o->side->redirect) return outlet_float(o->side->redirect, f);
    if (!o->connections) return reinterpret_cast<void*>(1);
    return send_many<&Connection::float_>(o, sym::float_, f);
}

KIV_API void* outlet_list(t_outlet* o, t_symbol*, long argc, t_atom* argv) {
    if (depth_exceeded()) return nullptr;
    // A receiver with a list method gets the list through it; one without
    // spreads it over its inlets (stdlist). An empty list delivers nothing.
    if (o->h.solo) {
        if (argc <= 0) return reinterpret_cast<void*>(1);
        auto* r = static_cast<t_object*>(o->own.receiver);
        if (const t_method_entry* m = o->own.e_list) call_list(m, r, argc, argv);
        else stdlist(r, sym::list, argc, argv);
        return reinterpret_cast<void*>(1);
    }
    if (__builtin_expect(o->side != nullptr, 0) && o->side->redirect) return outlet_list(o->side->redirect, sym::list, argc, argv);
    if (!o->connections) return reinterpret_cast<void*>(1);
    SendScope scope(o);
    for (Connection* c = o->connections; c; c = c->next) {
        if (!c->receiver || argc <= 0) continue;
        if (c->e_list) call_list(c->e_list, static_cast<t_object*>(c->receiver), argc, argv);
        else stdlist(static_cast<t_object*>(c->receiver), sym::list, argc, argv);
    }
    return reinterpret_cast<void*>(1);
}

KIV_API void* outlet_anything(t_outlet* o, t_symbol* s, long argc, t_atom* argv) {
    if (depth_exceeded()) return nullptr;
    if (__builtin_expect(o->side != nullptr, 0) && o->side->redirect) return outlet_anything(o->side->redirect, s, argc, argv);
    if (!o->connections) return reinterpret_cast<void*>(1);
    SendScope scope(o);
    for (Connection* c = o->connections; c; c = c->next)
        if (c->receiver) typedmess(static_cast<t_object*>(c->receiver), s, argc, argv);
    return reinterpret_cast<void*>(1);
}

KIV_API void* outlet_atoms(t_outlet* o, long argc, t_atom* argv) {
    if (argc < 1 || !argv) return reinterpret_cast<void*>(1);
    const t_atom& a = argv[0];
    if (argc == 1) {
        switch (a.kind) {
        case A_LONG: return outlet_int(o, a.value.i);
        case A_FLOAT: return outlet_float(o, a.value.f);
        case A_SYMBOL: return outlet_anything(o, a.value.sym, 0, nullptr);
        default: return reinterpret_cast<void*>(1);
        }
    }
    if (a.kind == A_LONG || a.kind == A_FLOAT) return outlet_list(o, sym::list, argc, argv);
    if (a.kind == A_SYMBOL) return outlet_anything(o, a.value.sym, argc - 1, argv + 1);
    return reinterpret_cast<void*>(1);
}

} // extern "C"

namespace kiv {
namespace {

// Spreads atoms[i..] over the inlet chain from `in`, rightmost first.
void spread(kiv_inlet* in, long i, long argc, t_atom* argv) {
    if (!in || i >= argc) return;
    spread(in->next, i + 1, argc, argv);
    // The chain holds only inlet objects: deliver to them directly.
    const t_atom& a = argv[i];
    if (a.kind == A_LONG) inlet_int(in, a.value.i);
    else if (a.kind == A_FLOAT) inlet_float(in, a.value.f);
}

} // namespace
} // namespace kiv

extern "C" KIV_API void* stdlist(t_object* x, t_symbol* s, long argc, t_atom* argv) {
    if (argc <= 0 || !is_live(x)) return nullptr;
    if (class_of(x)->plain) {
        method m = getfn(x, sym::list);
        if (real_method(m)) return reinterpret_cast<AnyFn>(m)(x, s, argc, argv);
        return nullptr;
    }
    if (const t_method_entry* m = find_method(x, sym::list)) return call_list(m, x, argc, argv);
    spread(x->inlets, 1, argc, argv);
    if (argv[0].kind == A_LONG) {
        method m = getfn(x, sym::int_);
        if (real_method(m)) reinterpret_cast<IntFn>(m)(x, argv[0].value.i);
    } else if (argv[0].kind == A_FLOAT) {
        method m = getfn(x, sym::float_);
        if (real_method(m)) reinterpret_cast<FloatFn>(m)(x, argv[0].value.f);
    }
    return nullptr;
}
