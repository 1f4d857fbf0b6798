// Inlet objects.
//
// An inlet is a plain data object in its owner's inlet chain. It accepts
// one message type (or every message, when general) and passes what it
// receives to a method of its receiver, converting between int and float
// where the types allow. It also keeps the outlets connected to it, so
// that connection checks and disconnection can find them.
#include "kernel/kernel_int.h"

#include <cstdio>

namespace kiv {
namespace {

t_method_entry* g_inlet_class = nullptr;
t_method_entry* g_general_inlet_class = nullptr;

} // namespace

// The stored method (fn[0] of a typed inlet) and the cached receiver methods
// (fn[0..2] of a general inlet) are null when there is none, so each
// delivery is one test and a tail call. A typed inlet's block holds fn[0]
// only: fn[1] and fn[2] are read only when accepted is null.
void* inlet_bang(kiv_inlet* in) {
    t_symbol* a = in->accepted;
    t_object* r = static_cast<t_object*>(in->h.receiver);
    if (a == sym::bang) return in->fn[0] ? reinterpret_cast<BangFn>(in->fn[0])(r) : nullptr;
    if (!a) {
        method m = in->fn[0] ? in->fn[0] : getfn(r, sym::bang);
        return real_method(m) ? reinterpret_cast<BangFn>(m)(r) : nullptr;
    }
    error("inlet: bang: wrong message %s", a->name);
    return nullptr;
}

void* inlet_int(kiv_inlet* in, long v) {
    t_symbol* a = in->accepted;
    t_object* r = static_cast<t_object*>(in->h.receiver);
    if (a == sym::int_) return in->fn[0] ? reinterpret_cast<IntFn>(in->fn[0])(r, v) : nullptr;
    if (!a) {
        method m = in->fn[1] ? in->fn[1] : getfn(r, sym::int_);
        return real_method(m) ? reinterpret_cast<IntFn>(m)(r, v) : nullptr;
    }
    if (a == sym::float_) return in->fn[0] ? reinterpret_cast<FloatFn>(in->fn[0])(r, static_cast<double>(v)) : nullptr;
    error("inlet: int: wrong message or type %s", a->name);
    return nullptr;
}

void* inlet_float(kiv_inlet* in, double v) {
    t_symbol* a = in->accepted;
    t_object* r = static_cast<t_object*>(in->h.receiver);
    if (a == sym::float_) return in->fn[0] ? reinterpret_cast<FloatFn>(in->fn[0])(r, v) : nullptr;
    if (!a) {
        method m = in->fn[2] ? in->fn[2] : getfn(r, sym::float_);
        return real_method(m) ? reinterpret_cast<FloatFn>(m)(r, v) : nullptr;
    }
    if (a == sym::int_) {
        return in->fn[0] ? reinterpret_cast<IntFn>(in->fn[0])(r, float_to_long(v)) : nullptr;
    }
    error("inlet: float: wrong message or type %s", a->name);
    return nullptr;
}

void* inlet_fixfix(kiv_inlet* in, long a, long b) {
    t_object* r = static_cast<t_object*>(in->h.receiver);
    if (!in->accepted) {
        method m = getfn(r, sym::fixfix);
        if (real_method(m)) reinterpret_cast<FixFixFn>(m)(r, a, b);
    } else if (in->accepted == sym::fixfix) {
        if (in->fn[0]) reinterpret_cast<FixFixFn>(in->fn[0])(r, a, b);
    } else {
        error("inlet: fixfix: wrong message or type %s", in->accepted->name);
    }
    return nullptr;
}

void* inlet_list(kiv_inlet* in, t_symbol* s, long argc, t_atom* argv) {
    t_object* r = static_cast<t_object*>(in->h.receiver);
    if (!in->accepted) typedmess(r, sym::list, argc, argv);
    else if (in->accepted == sym::list) {
        if (in->fn[0]) reinterpret_cast<AnyFn>(in->fn[0])(r, sym::list, argc, argv);
    } else error("inlet: list: wrong message or type");
    return nullptr;
}

void* inlet_anything(kiv_inlet* in, t_symbol* s, long argc, t_atom* argv) {
    t_object* r = static_cast<t_object*>(in->h.receiver);
    if (!in->accepted) typedmess(r, s, argc, argv);
    else if (in->accepted == s) {
        if (in->fn[0]) reinterpret_cast<AnyFn>(in->fn[0])(r, s, argc, argv);
    } else error("inlet: wrong message or type");
    return nullptr;
}

namespace {

// Connection type check: 0 accepts an outlet of type t, 1 refuses.
void* inlet_checkin(kiv_inlet* in, t_symbol* t) {
    t_symbol* a = in->accepted;
    bool ok = !a || a == t || (a == sym::int_ && t == sym::float_) || (a == sym::float_ && t == sym::int_) ||
              (t == sym::list && (a == sym::int_ || a == sym::float_));
    return reinterpret_cast<void*>(static_cast<intptr_t>(ok ? 0 : 1));
}

void inlet_free(kiv_inlet* in) {
    // Cords still arriving here would dangle: take them away first.
    while (Source* s = in->sources) outlet_rm(s->outlet, in);
    t_object* owner = in->h.owner;
    if (!owner) return;
    for (kiv_inlet** p = &owner->inlets; *p; p = &(*p)->next) {
        if (*p == in) {
            *p = in->next;
            return;
        }
    }
    check_failed("inlet: %s: didn't find it", is_live(owner) ? class_name(owner)->name : "?");
}

} // namespace

namespace {

t_method_entry* define_inlet_class(short size) {
    return class_define({
        .name = "inlet",
        .freefn = as_method(inlet_free),
        .size = size,
        .methods = {{"int", as_method(inlet_int), {A_LONG}},
                    {"bang", as_method(inlet_bang)},
                    {"float", as_method(inlet_float), {A_FLOAT}},
                    {"list", as_method(inlet_list), {A_UNTYPED}},
                    {"fixfix", as_method(inlet_fixfix), {A_LONG, A_LONG}},
                    {"checkin", as_method(inlet_checkin), {A_SYMBOL}},
                    {"anything", as_method(inlet_anything), {A_UNTYPED}}},
        .flags = kClassPlain,
    });
}

} // namespace

t_method_entry* inlet_class() {
    if (!g_inlet_class) g_inlet_class = define_inlet_class(kTypedInletSize);
    return g_inlet_class;
}

t_method_entry* general_inlet_class() {
    if (!g_general_inlet_class) g_general_inlet_class = define_inlet_class(sizeof(kiv_inlet));
    return g_general_inlet_class;
}

namespace {

// A general inlet's receiver methods; getfn still reports a missing one at
// delivery, exactly as without the cache. Nothing for a typed inlet.
void cache_receiver(kiv_inlet* in) {
    if (in->accepted) return;
    const t_method_entry* m;
    auto* r = static_cast<t_object*>(in->h.receiver);
    bool ok = is_live(r);
    in->fn[0] = ok && (m = find_method(r, sym::bang)) ? m->fn : nullptr;
    in->fn[1] = ok && (m = find_method(r, sym::int_)) ? m->fn : nullptr;
    in->fn[2] = ok && (m = find_method(r, sym::float_)) ? m->fn : nullptr;
}

} // namespace

bool inlet_forget_source(kiv_inlet* in, kiv_outlet* o) {
    for (Source** p = &in->sources; *p; p = &(*p)->next) {
        if ((*p)->outlet == o) {
            Source* s = *p;
            *p = s->next;
            freebytes(s, sizeof(Source));
            return true;
        }
    }
    return false;
}

} // namespace kiv

using namespace kiv;

extern "C" {

KIV_API t_inlet* inlet4(void* owner, void* receiver, const char* accepted, const char* methodname) {
    if (!is_live(owner)) return nullptr;
    // The method is looked up (and a missing one reported) for a general
    // inlet too, although only a typed inlet calls it.
    method fn = methodname ? getfn(static_cast<t_object*>(receiver), gensym(methodname)) : nullptr;
    t_symbol* acc = accepted ? gensym(accepted) : nullptr;
    auto* in = static_cast<kiv_inlet*>(newobject(acc ? inlet_class() : general_inlet_class()));
    if (!in) return nullptr;
    in->h.receiver = receiver;
    in->h.owner = static_cast<t_object*>(owner);
    in->accepted = acc;
    if (acc) in->fn[0] = real_method(fn) ? fn : nullptr; // none (getfn reported it)
    in->sources = nullptr;
    cache_receiver(in);
    in->next = in->h.owner->inlets;
    in->h.owner->inlets = in;
    return in;
}

KIV_API t_inlet* inlet_new(void* owner, const char* selector) {
    return inlet4(owner, owner, selector, selector);
}

KIV_API t_inlet* intin(void* owner, short n) {
    if (n < 1 || n > 9) {
        post("%c external object error:", 0xA5);
        post("inlet %ld out of range", static_cast<long>(n));
        return nullptr;
    }
    char m[4] = {'i', 'n', static_cast<char>('0' + n), 0};
    return inlet4(owner, owner, "int", m);
}

KIV_API t_inlet* floatin(void* owner, short n) {
    if (n < 1 || n > 9) {
        post("%c external object error:", 0xA5);
        post("inlet %ld out of range", static_cast<long>(n));
        return nullptr;
    }
    char m[4] = {'f', 't', static_cast<char>('0' + n), 0};
    return inlet4(owner, owner, "float", m);
}

KIV_API void inlet_to(t_inlet* in, void* receiver) {
    if (is_inlet(in)) {
        in->h.receiver = receiver;
        cache_receiver(in);
        inlet_receiver_changed(in);
    }
}

} // extern "C"
