// if: conditional messages. "if condition then [out2] message [else [out2]
// message]": the condition is an expression (compiled with expr_new, run
// with expr_eval); when its value is not zero the then-message is sent,
// otherwise the else-message (if any). A part beginning with out2 goes out
// of the right outlet; a part beginning with send goes to the receiver
// named next. In the parts, $iN, $fN and $sN stand for variable N, whose
// value is substituted when the message is sent.
//
// Variables: nine values shared by the condition and the parts, each
// declared int, float or symbol by the condition or, failing that, by the
// first part that names it. Variable 1 is the left inlet (hot); variables 2
// up to the highest one used have a cold inlet each: int (`in`N) for int
// variables and unused numbers, float (`ft`N), symbol (`sm`N).
//
// Threads: made and freed on the main thread; messages on the thread that
// sends them (one at a time per object). Evaluation allocates nothing.
#include "objects/objects_int.h"

#include "documents/documents.h"
#include "kiv/expr.h"

#include <cstring>

namespace kiv::objects {
namespace {

constexpr int kVars = 9;

enum Kind : uint8_t { kUndeclared = 0, kInt = 1, kFloat = 2, kSymbol = 3 };

struct If {
    t_object ob;
    t_outlet* out;      // left
    t_outlet* out2;     // right, or null
    void* condition;    // the expression object
    t_binbuf* part[2];  // then, else (null: no else)
    t_outlet* dest[2];  // where each part goes
    t_atom vars[kVars]; // $1 .. $9 of the parts, variables of the condition
    uint8_t kinds[kVars];
};

t_method_entry* g_if = nullptr;
t_symbol* g_then = nullptr;
t_symbol* g_else = nullptr;
t_symbol* g_out2 = nullptr;
t_symbol* g_send = nullptr;

// Stores atom a into variable k: an undeclared variable, or one of the
// atom's own kind, takes it as it is; an int variable truncates a float, a
// float variable converts an int; anything else is a type conflict.
void store(If* x, int k, const t_atom& a) {
    uint8_t kind = x->kinds[k];
    if (kind == kUndeclared || kind == a.kind) {
        x->vars[k] = a;
    } else if (kind == kInt && a.kind == A_FLOAT) {
        x->vars[k].kind = A_LONG;
        x->vars[k].value.i = static_cast<int32_t>(float_to_long(a.value.f));
    } else if (kind == kFloat && a.kind == A_LONG) {
        x->vars[k].kind = A_FLOAT;
        x->vars[k].value.f = static_cast<float>(a.value.i);
    } else {
        error("if: type conflict, %d, if %d, in %d", k, static_cast<int>(kind), static_cast<int>(a.kind));
    }
}

void store_atoms(If* x, long argc, const t_atom* argv) {
    for (long k = 0; k < argc && k < kVars; ++k)
        store(x, static_cast<int>(k), argv[k]);
}

void* if_bang(If* x) {
    t_atom r;
    if (!expr_eval(x->condition, kVars, x->vars, &r)) return nullptr;
    bool yes;
    switch (r.kind) {
    case A_LONG:
        yes = r.value.i != 0;
        break;
    case A_FLOAT: {
        uint32_t bits;
        std::memcpy(&bits, &r.value.f, sizeof bits);
        yes = bits != 0; // -0.0 counts as true: the word is not zero
        break;
    }
    default:
        yes = r.value.sym != nullptr;
        break;
    }
    int which = yes ? 0 : 1;
    if (x->part[which]) binbuf_eval(x->part[which], kVars, x->vars, x->dest[which]);
    return nullptr;
}

void* if_int(If* x, long n) {
    if (x->kinds[0] == kFloat) {
        x->vars[0].kind = A_FLOAT;
        x->vars[0].value.f = static_cast<float>(static_cast<int32_t>(n));
    } else if (x->kinds[0] != kSymbol) {
        x->vars[0].kind = A_LONG;
        x->vars[0].value.i = static_cast<int32_t>(n);
    }
    return if_bang(x);
}

void* if_float(If* x, double v) {
    if (x->kinds[0] == kInt) {
        x->vars[0].kind = A_LONG;
        x->vars[0].value.i = static_cast<int32_t>(float_to_long(v));
    } else if (x->kinds[0] != kSymbol) {
        x->vars[0].kind = A_FLOAT;
        x->vars[0].value.f = static_cast<float>(v);
    }
    return if_bang(x);
}

void* if_symbol(If* x, t_symbol*, long argc, t_atom* argv) {
    store_atoms(x, argc, argv);
    return if_bang(x);
}

void* if_set(If* x, t_symbol*, long argc, t_atom* argv) {
    store_atoms(x, argc, argv);
    return nullptr;
}

// The cold inlets: in, ft and sm K store variable K + 1; in9 and ft9 are
// accepted and do nothing (there is no variable 10).
template <int K> void* if_in(If* x, long n) {
    if constexpr (K < kVars) {
        t_atom a;
        a.kind = A_LONG;
        a.value.i = static_cast<int32_t>(n);
        store(x, K, a);
    }
    return nullptr;
}
template <int K> void* if_ft(If* x, double v) {
    if constexpr (K < kVars) {
        t_atom a;
        a.kind = A_FLOAT;
        a.value.f = static_cast<float>(v);
        store(x, K, a);
    }
    return nullptr;
}
template <int K> void* if_sm(If* x, t_symbol*, long argc, t_atom* argv) {
    if (argc > 0) store(x, K, argv[0]);
    return nullptr;
}

void if_free(If* x) {
    if (x->condition) freeobject(static_cast<t_object*>(x->condition));
    for (t_binbuf*& b : x->part) {
        if (b) freeobject(reinterpret_cast<t_object*>(b));
        b = nullptr;
    }
    x->condition = nullptr;
}

// "$iN", "$fN", "$sN" (N 1 to 9): the variable's kind and number, else 0.
int variable_symbol(const t_atom& a, Kind* kind) {
    if (a.kind != A_SYMBOL || !a.value.sym) return 0;
    const char* s = a.value.sym->name;
    if (s[0] != '$' || !s[1] || s[2] < '1' || s[2] > '9' || s[3]) return 0;
    switch (s[1]) {
    case 'i':
    case 'I':
        *kind = kInt;
        break;
    case 'f':
    case 'F':
        *kind = kFloat;
        break;
    case 's':
    case 'S':
        *kind = kSymbol;
        break;
    default:
        return 0;
    }
    return s[2] - '0';
}

// Builds one part from its atoms: out2 and send at its start, variables
// turned into $ arguments (declaring the variables not yet declared).
// Returns false when memory ran out. *right is set when the part uses out2;
// *highest is raised to the highest variable number the part names.
bool build_part(If* x, int which, long argc, const t_atom* argv, bool* right, int* highest) {
    long start = 0;
    if (argc > 0 && argv[0].kind == A_SYMBOL && argv[0].value.sym == g_out2) {
        *right = true;
        start = 1;
    }
    t_binbuf* b = binbuf_new();
    if (!b) return false;
    x->part[which] = b;
    for (long k = start; k < argc; ++k) {
        t_atom a = argv[k];
        Kind kind;
        if (k == start && a.kind == A_SYMBOL && a.value.sym == g_send) {
            a.kind = A_SEMICOLON;
            a.value.i = 0;
        } else if (int n = variable_symbol(a, &kind)) {
            if (x->kinds[n - 1] == kUndeclared) x->kinds[n - 1] = kind;
            a.kind = A_DOLLAR;
            a.value.i = n;
        }
        if (a.kind == A_DOLLAR && a.value.i > *highest) *highest = a.value.i;
        if (!binbuf_append_atoms(b, 1, &a)) return false;
    }
    return true;
}

void* if_new(t_symbol*, long argc, t_atom* argv) {
    long then = 0;
    while (then < argc && !(argv[then].kind == A_SYMBOL && argv[then].value.sym == g_then))
        ++then;
    if (then >= argc) {
        error("if: missing then");
        return nullptr;
    }
    t_atom types[kVars];
    void* condition = nullptr;
    if (then == 0)
        error("expr: missing an expression");
    else
        condition = expr_new(then, argv, types);
    if (!condition) return nullptr;
    auto* x = static_cast<If*>(newobject(g_if));
    if (!x) {
        freeobject(static_cast<t_object*>(condition));
        return nullptr;
    }
    x->condition = condition;
    int highest = 0;
    for (int k = 0; k < kVars; ++k) {
        int t = types[k].kind;
        x->kinds[k] = t == kInt || t == kFloat || t == kSymbol ? static_cast<uint8_t>(t) : uint8_t{kUndeclared};
        if (t != 0) highest = k + 1;
    }
    long els = then + 1;
    while (els < argc && !(argv[els].kind == A_SYMBOL && argv[els].value.sym == g_else))
        ++els;
    bool right[2] = {false, false};
    bool ok = build_part(x, 0, els - then - 1, argv + then + 1, &right[0], &highest);
    if (ok && els < argc) ok = build_part(x, 1, argc - els - 1, argv + els + 1, &right[1], &highest);
    if (!ok) {
        error("if: out of memory");
        freeobject(&x->ob);
        return nullptr;
    }
    for (int k = 0; k < kVars; ++k) {
        switch (x->kinds[k]) {
        case kFloat:
            x->vars[k].kind = A_FLOAT;
            x->vars[k].value.f = 0.0f;
            break;
        case kSymbol:
            x->vars[k].kind = A_SYMBOL;
            x->vars[k].value.sym = sym::empty;
            break;
        default:
            x->vars[k].kind = A_LONG;
            x->vars[k].value.i = 0;
            break;
        }
    }
    // Right to left: each new inlet and outlet goes in front of the others.
    for (int n = highest; n >= 2; --n) {
        short k = static_cast<short>(n - 1);
        switch (x->kinds[k]) {
        case kFloat:
            floatin(x, k);
            break;
        case kSymbol: {
            char sel[4] = {'s', 'm', static_cast<char>('0' + k), 0};
            inlet4(x, x, "symbol", sel);
            break;
        }
        default:
            intin(x, k);
            break;
        }
    }
    if (right[0] || right[1]) x->out2 = outlet_new(x, nullptr);
    x->out = outlet_new(x, nullptr);
    for (int k = 0; k < 2; ++k)
        x->dest[k] = right[k] ? x->out2 : x->out;
    return x;
}

} // namespace

void register_if() {
    g_then = gensym("then");
    g_else = gensym("else");
    g_out2 = gensym("out2");
    g_send = gensym("send");
#define KIV_IF_INLET(k)                                                                           \
    {"in" #k, as_method(if_in<k>), {A_LONG}}, {"ft" #k, as_method(if_ft<k>), {A_FLOAT}},          \
        {"sm" #k, as_method(if_sm<k>), {A_UNTYPED}}
    g_if = class_define({
        .name = "if",
        .ctor = as_method(if_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(if_free),
        .size = sizeof(If),
        .methods = {{"int", as_method(if_int), {A_LONG}},
                    {"float", as_method(if_float), {A_FLOAT}},
                    {"bang", as_method(if_bang)},
                    {"symbol", as_method(if_symbol), {A_UNTYPED}},
                    {"set", as_method(if_set), {A_UNTYPED}},
                    KIV_IF_INLET(1),
                    KIV_IF_INLET(2),
                    KIV_IF_INLET(3),
                    KIV_IF_INLET(4),
                    KIV_IF_INLET(5),
                    KIV_IF_INLET(6),
                    KIV_IF_INLET(7),
                    KIV_IF_INLET(8),
                    {"in9", as_method(if_in<9>), {A_LONG}},
                    {"ft9", as_method(if_ft<9>), {A_FLOAT}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });
#undef KIV_IF_INLET
}

} // namespace kiv::objects
