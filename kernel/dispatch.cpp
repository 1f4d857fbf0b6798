// Typed dispatch: method lookup, argument conversion, and the call.
//
// Arguments are converted into a fixed area (no allocation): words for
// integers, symbols and objects, doubles for floats. The method is then
// called through the prototype of its argument classes: a table of 255
// small callers, one per (count, which-are-doubles) pair up to seven
// arguments, generated at compile time.
//
// The calling rule the plug-in interface relies on: a method declares its
// first parameter with its own object type (Gate*, or a plug-in's t_foo*)
// and its symbols and objects as pointers, while the callers pass the
// object as void* and every other word as intptr_t. Doubles always meet
// doubles and words meet words; only pointer types differ. On every ABI we
// build for (x86-64 System V, AArch64) all object pointers share one
// representation, and pointers, long and intptr_t are passed alike, so the
// method receives exactly what it declares. The C++ language leaves such a
// call undefined, and clang's function sanitizer reports every one of them;
// that single check is therefore off in the sanitizer and fuzz builds.
#include "kernel/kernel_int.h"

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

namespace kiv {
namespace {

// A converted argument list: up to seven words, floats held as doubles.
struct Args {
    intptr_t w[7];
    double d[7];
    unsigned fmask; // bit i: argument i is a double
    int n;
};

template <unsigned IsDouble>
auto pick(const Args& a, size_t i) {
    if constexpr (IsDouble) return a.d[i];
    else return a.w[i];
}

template <bool Self, unsigned M, size_t... I>
void* call_exact(method fn, void* self, const Args& a, std::index_sequence<I...>) {
    if constexpr (Self) {
        using F = void* (*)(void*, std::conditional_t<((M >> I) & 1u) != 0, double, intptr_t>...);
        return reinterpret_cast<F>(fn)(self, pick<((M >> I) & 1u)>(a, I)...);
    } else {
        using F = void* (*)(std::conditional_t<((M >> I) & 1u) != 0, double, intptr_t>...);
        return reinterpret_cast<F>(fn)(pick<((M >> I) & 1u)>(a, I)...);
    }
}

// Entry Idx of the table holds n = floor(log2(Idx + 1)) arguments with the
// double mask Idx + 1 - 2^n.
template <size_t Idx>
constexpr unsigned count_of() {
    size_t v = Idx + 1;
    unsigned n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

using Caller = void* (*)(method, void*, const Args&);

template <bool Self, size_t Idx>
void* call_entry(method fn, void* self, const Args& a) {
    constexpr unsigned n = count_of<Idx>();
    constexpr unsigned mask = static_cast<unsigned>(Idx + 1 - (size_t{1} << n));
    return call_exact<Self, mask>(fn, self, a, std::make_index_sequence<n>{});
}

template <bool Self, size_t... Idx>
constexpr std::array<Caller, sizeof...(Idx)> make_callers(std::index_sequence<Idx...>) {
    return {&call_entry<Self, Idx>...};
}

constexpr auto kMethodCallers = make_callers<true>(std::make_index_sequence<255>{});
constexpr auto kCtorCallers = make_callers<false>(std::make_index_sequence<255>{});

bool hash_symbol(const t_atom& a) {
    return a.kind == A_SYMBOL && a.value.sym && a.value.sym->name[0] == '#';
}

// An atom of the wrong kind drops the message with "bad arguments". Where an
// integer or an object was wanted it is an error (the error prefix, and the
// text reaches error listeners); where a float or a symbol was wanted it is
// a plain line. The difference is kept on purpose: it is what the console
// has always shown for these cases, and patches that listen for errors
// react to the first kind only; making them one would change both.
enum class Bad { error, plain };
void bad_arguments(Bad how, const char* cn, const char* sn) {
    if (how == Bad::error)
        error("%s: bad arguments for message \"%s\"", cn, sn);
    else
        post("%s: bad arguments for message \"%s\"", cn, sn);
}

using Untyped = void* (*)(void*, t_symbol*, long, t_atom*);
using UntypedCtor = void* (*)(t_symbol*, long, t_atom*);

// Calls fn through the prototype of the argument list; self is the first
// argument unless it is a constructor call (ctor: no object argument).
void* call_typed(method fn, void* self, bool ctor, const Args& a) {
    size_t idx = (size_t{1} << a.n) - 1 + a.fmask;
    return ctor ? kCtorCallers[idx](fn, nullptr, a) : kMethodCallers[idx](fn, self, a);
}

void* call_untyped(method fn, void* self, bool ctor, t_symbol* sel, long argc, t_atom* argv) {
    if (ctor) return reinterpret_cast<UntypedCtor>(fn)(sel, argc, argv);
    return reinterpret_cast<Untyped>(fn)(self, sel, argc, argv);
}

enum class Convert { call, untyped, drop };

// Converts argc/argv against the kinds of `types` for selector `sel` of an
// object of class `cname` (for messages). untyped: call the method with the
// raw atoms; drop: reported, do not call.
Convert convert_args(const unsigned char* types, t_symbol* cname, t_symbol* sel, long argc,
                     const t_atom* argv, Args& out) {
    out.n = 0;
    out.fmask = 0;
    const char* cn = cname ? cname->name : "";
    const char* sn = sel ? sel->name : "";
    long i = 0;
    for (int k = 0;; ++k) {
        int kind = k < 8 ? static_cast<int>(types[k]) : static_cast<int>(A_NOTHING);
        if (i < argc) {
            const t_atom& at = argv[i];
            switch (kind) {
            case A_NOTHING:
                warning("%s: extra arguments for message \"%s\"", cn, sn);
                return Convert::call;
            case A_LONG:
            case A_DEFAULT_LONG:
                if (at.kind == A_LONG) out.w[out.n] = at.value.i;
                else if (at.kind == A_FLOAT) out.w[out.n] = float_to_long(at.value.f);
                else if (hash_symbol(at)) out.w[out.n] = 0;
                else {
                    bad_arguments(Bad::error, cn, sn);
                    return Convert::drop;
                }
                break;
            case A_FLOAT:
            case A_DEFAULT_FLOAT:
                if (at.kind == A_FLOAT) out.d[out.n] = at.value.f;
                else if (at.kind == A_LONG) out.d[out.n] = static_cast<double>(at.value.i);
                else if (hash_symbol(at)) out.d[out.n] = 0.0;
                else {
                    bad_arguments(Bad::plain, cn, sn);
                    return Convert::drop;
                }
                out.fmask |= 1u << out.n;
                break;
            case A_SYMBOL:
            case A_DEFAULT_SYMBOL:
                if (at.kind != A_SYMBOL) {
                    bad_arguments(Bad::plain, cn, sn);
                    return Convert::drop;
                }
                out.w[out.n] = reinterpret_cast<intptr_t>(at.value.sym);
                break;
            case A_OBJECT:
                if (at.kind == A_OBJECT) {
                    out.w[out.n] = reinterpret_cast<intptr_t>(at.value.obj);
                } else if (at.kind == A_SYMBOL && at.value.sym) {
                    void* o = binds_value(at.value.sym) ? nullptr : at.value.sym->thing;
                    if (!o) {
                        error("%s: no such object", at.value.sym->name);
                        return Convert::drop;
                    }
                    if (!is_live(o)) {
                        check_failed("%s: garbage object", at.value.sym->name);
                        return Convert::drop;
                    }
                    out.w[out.n] = reinterpret_cast<intptr_t>(o);
                } else {
                    bad_arguments(Bad::error, cn, sn);
                    return Convert::drop;
                }
                break;
            case A_UNTYPED:
                return Convert::untyped;
            default:
                check_failed("unknown message argument type");
                return Convert::drop;
            }
            ++out.n;
            ++i;
        } else {
            switch (kind) {
            case A_NOTHING: return Convert::call;
            case A_DEFAULT_LONG: out.w[out.n] = 0; break;
            case A_DEFAULT_FLOAT:
                out.d[out.n] = 0.0;
                out.fmask |= 1u << out.n;
                break;
            case A_DEFAULT_SYMBOL: out.w[out.n] = reinterpret_cast<intptr_t>(sym::empty); break;
            case A_UNTYPED: return Convert::untyped;
            default:
                error("%s: missing arguments for message \"%s\"", cn, sn);
                return Convert::drop;
            }
            ++out.n;
        }
    }
}

// Lookup with typedmess's fallbacks: the selector, then anything, then int
// for fix.
const t_method_entry* lookup(const t_object* x, t_symbol* sel) {
    const t_method_entry* anything = nullptr;
    const t_method_entry* intm = nullptr;
    for (const t_method_entry* m = x->methods; m->sel; ++m) {
        if (m->sel == sel) return m;
        if (m->sel == sym::anything) anything = m;
        else if (m->sel == sym::int_) intm = m;
    }
    if (anything) return anything;
    if (sel == sym::fix && intm) return intm;
    return nullptr;
}

} // namespace

void* dispatch_entry(const t_method_entry* m, void* self, bool ctor, t_symbol* cname, t_symbol* sel,
                     long argc, t_atom* argv) {
    Args a;
    switch (convert_args(m->types, cname, sel, argc, argv, a)) {
    case Convert::call: return call_typed(m->fn, self, ctor, a);
    case Convert::untyped: return call_untyped(m->fn, self, ctor, sel, argc, argv);
    case Convert::drop: break;
    }
    return nullptr;
}

} // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void* typedmess(t_object* x, t_symbol* sel, long argc, t_atom* argv) {
    if (!x || !sel) return nullptr;
    if (x->magic != (int32_t)KIV_MAGIC) {
        check_failed("typedmess: %s: corrupt object", sel->name);
        return nullptr;
    }
    if (is_registry(x)) return registry_dispatch(sel, argc, argv);
    const t_method_entry* m = lookup(x, sel);
    if (!m) {
        error("%s: doesn't understand \"%s\"", class_name(x)->name, sel->name);
        return nullptr;
    }
    return dispatch_entry(m, x, false, class_name(x), sel, argc, argv);
}

KIV_API method getfn(t_object* x, t_symbol* sel) {
    if (!x || !sel) return nullptr;
    if (x->magic != (int32_t)KIV_MAGIC) {
        check_failed("getfn (%s): corrupt object", sel->name);
        return nullfn;
    }
    if (const t_method_entry* m = find_method(x, sel)) return m->fn;
    error("%s: doesn't understand \"%s\"", class_name(x)->name, sel->name);
    return nullfn;
}

KIV_API method egetfn(t_object* x, t_symbol* sel) {
    if (!x || !sel) return nullptr;
    if (x->magic != (int32_t)KIV_MAGIC) {
        check_failed("egetfn (%s): corrupt object", sel->name);
        return nullfn;
    }
    if (const t_method_entry* m = find_method(x, sel)) return m->fn;
    return nullfn;
}

KIV_API method zgetfn(t_object* x, t_symbol* sel) {
    if (!x || !sel) return nullptr;
    if (x->magic != (int32_t)KIV_MAGIC) {
        check_failed("zgetfn (%s): corrupt object", sel->name);
        return nullfn;
    }
    if (const t_method_entry* m = find_method(x, sel)) return m->fn;
    return nullptr;
}

KIV_API void* nullfn(void) { return nullptr; }

} // extern "C"
