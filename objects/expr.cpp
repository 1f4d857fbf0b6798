// expr: evaluates an expression over its inlets' values and outputs the
// result; and the exported expr_new and expr_eval, which give plug-ins (and
// `if`) the same objects without inlets and outlets.
//
// The expression is compiled when the object is made (expr_lang_int.h); a
// message to the left inlet runs the compiled code over the nine variable
// slots and sends the result, with no name lookup and no allocation.
// Variable 1 is the left inlet (hot); variables 2 up to the highest one
// used have an inlet each (cold): int variables and numbers no variable uses
// an int inlet (`in`N), float variables a float inlet (`ft`N), symbol
// variables a symbol inlet (`sm`N).
//
// Threads: made and freed on the main thread; messages on the thread that
// sends them (one at a time per object).
#include "objects/expr_lang_int.h"

#include "kiv/expr.h"
#include "objects/int_arith.h"

namespace kiv::objects {
namespace {

using exprlang::kSlots;
using exprlang::Value;
using exprlang::VarKind;

struct Expr {
    t_object ob;
    t_outlet* out; // null for objects made by expr_new
    exprlang::Program* program;
    VarKind kinds[kSlots];
    Value slots[kSlots];
};

t_method_entry* g_expr = nullptr;

bool is_expr(const void* x) {
    return is_live(x) && static_cast<const t_object*>(x)->methods == g_expr;
}

// Stores into slot k by the slot's kind; false when the slot does not take
// that kind of value.
bool store_int(Expr* x, int k, long n) {
    switch (x->kinds[k]) {
    case exprlang::kVarInt:
        x->slots[k].type = exprlang::kInt;
        x->slots[k].i = static_cast<int32_t>(n);
        return true;
    case exprlang::kVarFloat:
        x->slots[k].type = exprlang::kFloat;
        x->slots[k].f = static_cast<float>(static_cast<int32_t>(n));
        return true;
    default:
        return false;
    }
}
bool store_float(Expr* x, int k, double v) {
    switch (x->kinds[k]) {
    case exprlang::kVarInt:
        x->slots[k].type = exprlang::kInt;
        x->slots[k].i = float_to_int32(v);
        return true;
    case exprlang::kVarFloat:
        x->slots[k].type = exprlang::kFloat;
        x->slots[k].f = static_cast<float>(v);
        return true;
    default:
        return false;
    }
}
bool store_symbol(Expr* x, int k, t_symbol* s) {
    if (x->kinds[k] != exprlang::kVarSymbol) return false;
    x->slots[k].type = exprlang::kSymbol;
    x->slots[k].s = s;
    return true;
}

// Every variable's starting value: 0 of its kind; a symbol variable has
// none until one arrives.
void clear_slots(Expr* x) {
    for (int k = 0; k < kSlots; ++k) {
        x->slots[k].type = exprlang::kNone;
        x->slots[k].s = nullptr;
        if (!store_int(x, k, 0) && x->kinds[k] != exprlang::kVarSymbol) {
            x->slots[k].type = exprlang::kInt;
            x->slots[k].i = 0;
        }
    }
}

void* expr_bang(Expr* x) {
    Value r;
    if (!exprlang::run(x->program, x->slots, &r)) return nullptr;
    if (!x->out) return nullptr;
    if (r.type == exprlang::kInt)
        outlet_int(x->out, r.i);
    else if (r.type == exprlang::kFloat)
        outlet_float(x->out, r.f);
    else
        error("expr_bang: unrecognized result %ld", static_cast<long>(r.type));
    return nullptr;
}

void* expr_int(Expr* x, long n) {
    store_int(x, 0, n);
    return expr_bang(x);
}

void* expr_float(Expr* x, double v) {
    store_float(x, 0, v);
    return expr_bang(x);
}

void* expr_symbol(Expr* x, t_symbol*, long argc, t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_SYMBOL) {
        error("expr: list: inlet %d expects a symbol", 1);
        return nullptr;
    }
    store_symbol(x, 0, argv[0].value.sym);
    return expr_bang(x);
}

// set: variable 1 takes the value without an evaluation.
void* expr_set(Expr* x, t_symbol*, long argc, t_atom* argv) {
    if (argc < 1) return nullptr;
    if (argv[0].kind == A_SYMBOL)
        store_symbol(x, 0, argv[0].value.sym);
    else if (argv[0].kind == A_LONG)
        store_int(x, 0, argv[0].value.i);
    else if (argv[0].kind == A_FLOAT)
        store_float(x, 0, argv[0].value.f);
    return nullptr;
}

// The cold inlets: in, ft and sm K store variable K + 1.
template <int K> void* expr_in(Expr* x, long n) {
    if (!store_int(x, K, n)) error("expr_integer: bad type for inlet %d", K + 1);
    return nullptr;
}
template <int K> void* expr_ft(Expr* x, double v) {
    if (!store_float(x, K, v)) error("expr_flt: bad type for inlet %d", K + 1);
    return nullptr;
}
template <int K> void* expr_sm(Expr* x, t_symbol*, long argc, t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_SYMBOL)
        error("expr: list: inlet %d expects a symbol", K + 1);
    else if (!store_symbol(x, K, argv[0].value.sym))
        error("expr: list: bad type for inlet %d", K + 1);
    return nullptr;
}

void expr_free(Expr* x) {
    exprlang::free_program(x->program);
    x->program = nullptr;
}

// Compiles the atoms into a new object without inlets and outlets; null
// when the text does not compile (reported).
Expr* make(long argc, t_atom* argv) {
    size_t length = 0;
    char* text = exprlang::atoms_text(argc, argv, &length);
    if (!text) {
        error("expr: out of memory");
        return nullptr;
    }
    VarKind kinds[kSlots];
    exprlang::Program* program = exprlang::compile(text, length, kinds);
    freeptr(text);
    if (!program) return nullptr;
    auto* x = static_cast<Expr*>(newobject(g_expr));
    if (!x) {
        exprlang::free_program(program);
        return nullptr;
    }
    x->out = nullptr;
    x->program = program;
    for (int k = 0; k < kSlots; ++k)
        x->kinds[k] = kinds[k];
    clear_slots(x);
    return x;
}

void* expr_box_new(t_symbol*, long argc, t_atom* argv) {
    if (argc < 1) {
        error("expr: missing an expression");
        return nullptr;
    }
    Expr* x = make(argc, argv);
    if (!x) return nullptr;
    int highest = 0;
    for (int k = 0; k < kSlots; ++k) {
        if (x->kinds[k] != exprlang::kUnused) highest = k + 1;
        if (x->kinds[k] == exprlang::kVarSignal)
            error("expr: bad type (%lx) inlet = %d", static_cast<unsigned long>(x->kinds[k]), k + 1);
    }
    // Right to left: each new inlet goes in front of the others.
    for (int n = highest; n >= 2; --n) {
        short k = static_cast<short>(n - 1);
        switch (x->kinds[k]) {
        case exprlang::kVarFloat:
            floatin(x, k);
            break;
        case exprlang::kVarSymbol: {
            char sel[4] = {'s', 'm', static_cast<char>('0' + k), 0};
            inlet4(x, x, "symbol", sel);
            break;
        }
        default:
            intin(x, k);
            break;
        }
    }
    x->out = outlet_new(x, nullptr);
    return x;
}

} // namespace

void register_expr() {
#define KIV_EXPR_INLET(k)                                                                         \
    {"in" #k, as_method(expr_in<k>), {A_LONG}}, {"ft" #k, as_method(expr_ft<k>), {A_FLOAT}},      \
        {"sm" #k, as_method(expr_sm<k>), {A_UNTYPED}}
    g_expr = class_define({
        .name = "expr",
        .ctor = as_method(expr_box_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(expr_free),
        .size = sizeof(Expr),
        .methods = {{"int", as_method(expr_int), {A_LONG}},
                    {"float", as_method(expr_float), {A_FLOAT}},
                    {"bang", as_method(expr_bang)},
                    {"symbol", as_method(expr_symbol), {A_UNTYPED}},
                    {"set", as_method(expr_set), {A_UNTYPED}},
                    KIV_EXPR_INLET(1),
                    KIV_EXPR_INLET(2),
                    KIV_EXPR_INLET(3),
                    KIV_EXPR_INLET(4),
                    KIV_EXPR_INLET(5),
                    KIV_EXPR_INLET(6),
                    KIV_EXPR_INLET(7),
                    KIV_EXPR_INLET(8),
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });
#undef KIV_EXPR_INLET
}

} // namespace kiv::objects

using namespace kiv;
using namespace kiv::objects;

extern "C" {

KIV_API void* expr_new(long argc, t_atom* argv, t_atom* types) {
    Expr* x = argc > 0 && argv ? make(argc, argv) : nullptr;
    if (!x) {
        size_t length = 0;
        char* text = argc > 0 && argv ? exprlang::atoms_text(argc, argv, &length) : nullptr;
        while (text && length > 0 && text[length - 1] == ' ')
            text[--length] = 0;
        error("bad expression %s", text ? text : "");
        freeptr(text);
        return nullptr;
    }
    if (types) {
        for (int k = 0; k < kSlots; ++k) {
            types[k].kind = static_cast<int16_t>(x->kinds[k]);
            types[k].value.sym = nullptr;
            types[k].value.i = 0;
        }
    }
    return x;
}

KIV_API short expr_eval(void* ob, long argc, t_atom* argv, t_atom* result) {
    if (!is_expr(ob)) {
        error("invalid object for expr_eval");
        return 0;
    }
    auto* x = static_cast<Expr*>(ob);
    if (!argv) argc = 0;
    for (int k = 0; k < kSlots; ++k) {
        if (k >= argc) {
            if (!store_int(x, k, 0) && x->kinds[k] == exprlang::kVarSymbol) x->slots[k].type = exprlang::kNone;
            continue;
        }
        const t_atom& a = argv[k];
        switch (x->kinds[k]) {
        case exprlang::kVarInt:
            if (a.kind == A_LONG) store_int(x, k, a.value.i);
            break;
        case exprlang::kVarFloat:
            if (a.kind == A_FLOAT) store_float(x, k, a.value.f);
            break;
        case exprlang::kVarSymbol:
            if (a.kind == A_SYMBOL) store_symbol(x, k, a.value.sym);
            break;
        default:
            break;
        }
    }
    Value r;
    if (!exprlang::run(x->program, x->slots, &r)) return 0;
    if (!result) return 1;
    switch (r.type) {
    case exprlang::kInt:
        result->kind = A_LONG;
        result->value.i = r.i;
        break;
    case exprlang::kFloat:
        result->kind = A_FLOAT;
        result->value.f = r.f;
        break;
    case exprlang::kSymbol:
        result->kind = A_SYMBOL;
        result->value.sym = r.s;
        break;
    default:
        error("extoa: unknown expr type %ld", static_cast<long>(r.type));
        result->kind = A_LONG;
        result->value.i = 0;
        break;
    }
    return 1;
}

} // extern "C"
