// Arithmetic, comparison and logic operators, and abs, random and accum.
//
// Each two-operand operator has an int form and, for + - * / % and the
// comparisons, a float form: two classes of the same name, all defined at
// registration. The left inlet is hot (a number replaces the left operand
// and the result goes out), the right inlet cold. The creation argument
// picks the form: a float argument the float form, anything else the int
// form.
//
// Every result is defined for every operand (no undefined behaviour):
// - int arithmetic wraps in 32 bits (two's complement);
// - int / and % store a right operand of 0 as 1; -2147483648 / -1 gives
//   -2147483648 (the wrapped quotient) and -2147483648 % -1 gives 0;
// - << and >> shift by the right operand modulo 32 (-1 shifts by 31); <<
//   drops the bits shifted out, >> fills with the sign;
// - float / multiplies by the stored reciprocal, so a right operand of 0
//   gives infinities (or NaN for 0 / 0) as floating point does; float % of
//   a right operand 0 gives NaN;
// - floats reaching an int operand are truncated toward zero, NaN as 0,
//   values beyond the 32-bit range saturating (as the inlets convert);
// - abs of -2147483648 is -2147483648 (the wrapped value).
//
// Threads: methods run on the thread that delivers the message; nothing
// here allocates or locks. random keeps its generator in the object.
#include "objects/int_arith.h"
#include "objects/objects_int.h"

#include "platform/platform.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kiv::objects {

namespace {

// ---------------------------------------------------------------------------
// Two-operand operators

enum Op {
    kAdd,
    kSub,
    kMul,
    kDiv,
    kMod,
    kGt,
    kGe,
    kLt,
    kLe,
    kEq,
    kNe,
    kAnd,
    kOr,
    kLogAnd,
    kLogOr,
    kShl,
    kShr,
    kOps
};

struct OpInfo {
    t_symbol* name;
    bool has_float;
};

const OpInfo kInfo[kOps] = {
    {sym::plus, true}, {sym::minus, true},   {sym::times, true},   {sym::div, true},
    {sym::mod, true},  {sym::gt, true},      {sym::ge, true},      {sym::lt, true},
    {sym::le, true},   {sym::eq, true},      {sym::ne, true},      {sym::amp, false},
    {sym::bar, false}, {sym::ampamp, false}, {sym::barbar, false}, {sym::shl, false},
    {sym::shr, false},
};

bool is_comparison(int op) {
    return op >= kGt && op <= kNe;
}

struct IntOp {
    t_object ob;
    t_outlet* out;
    int op;
    int32_t left;
    int32_t right;
};

struct FloatOp {
    t_object ob;
    t_outlet* out;
    int op;
    double left;
    double right; // for /: the reciprocal of the right operand
};

t_method_entry* g_int_class[kOps];
t_method_entry* g_float_class[kOps];

int32_t wrap(uint32_t v) {
    return wrap32(v);
}

// The same rules as expressions (objects/int_arith.h).
int32_t int_result(int op, int32_t l, int32_t r) {
    switch (op) {
    case kAdd:
        return int_add(l, r);
    case kSub:
        return int_sub(l, r);
    case kMul:
        return int_mul(l, r);
    case kDiv:
        return int_div(l, r == 0 ? 1 : r); // 0 is never stored, but kept defined
    case kMod:
        return int_mod(l, r == 0 ? 1 : r);
    case kGt:
        return l > r;
    case kGe:
        return l >= r;
    case kLt:
        return l < r;
    case kLe:
        return l <= r;
    case kEq:
        return l == r;
    case kNe:
        return l != r;
    case kAnd:
        return l & r;
    case kOr:
        return l | r;
    case kLogAnd:
        return l && r;
    case kLogOr:
        return l || r;
    case kShl:
        return int_shl(l, r);
    case kShr:
        return int_shr(l, r);
    default:
        return 0;
    }
}

void* intop_bang(IntOp* x) {
    outlet_int(x->out, int_result(x->op, x->left, x->right));
    return nullptr;
}
void* intop_int(IntOp* x, long n) {
    x->left = static_cast<int32_t>(n);
    return intop_bang(x);
}
void* intop_float(IntOp* x, double v) {
    return intop_int(x, float_to_long(v));
}
void* intop_set(IntOp* x, double v) {
    x->left = static_cast<int32_t>(float_to_long(v));
    return nullptr;
}
void store_right(IntOp* x, long n) {
    x->right = static_cast<int32_t>(n);
    if (x->right == 0 && (x->op == kDiv || x->op == kMod)) x->right = 1;
}
void* intop_in1(IntOp* x, long n) {
    store_right(x, n);
    return nullptr;
}

void* floatop_bang(FloatOp* x) {
    const double l = x->left, r = x->right;
    switch (x->op) {
    case kAdd:
        outlet_float(x->out, l + r);
        break;
    case kSub:
        outlet_float(x->out, l - r);
        break;
    case kMul:
        outlet_float(x->out, l * r);
        break;
    case kDiv:
        outlet_float(x->out, l * r);
        break;
    case kMod:
        outlet_float(x->out, std::fmod(l, r));
        break;
    case kGt:
        outlet_int(x->out, l > r);
        break;
    case kGe:
        outlet_int(x->out, l >= r);
        break;
    case kLt:
        outlet_int(x->out, l < r);
        break;
    case kLe:
        outlet_int(x->out, l <= r);
        break;
    case kEq:
        outlet_int(x->out, l == r);
        break;
    case kNe:
        outlet_int(x->out, l != r);
        break;
    default:
        break;
    }
    return nullptr;
}
void* floatop_float(FloatOp* x, double v) {
    x->left = v;
    return floatop_bang(x);
}
void* floatop_int(FloatOp* x, long n) {
    return floatop_float(x, static_cast<double>(n));
}
void* floatop_set(FloatOp* x, double v) {
    x->left = v;
    return nullptr;
}
void store_right(FloatOp* x, double v) {
    x->right = x->op == kDiv ? 1.0 / v : v;
}
void* floatop_ft1(FloatOp* x, double v) {
    store_right(x, v);
    return nullptr;
}

int op_of(t_symbol* s) {
    for (int i = 0; i < kOps; ++i)
        if (kInfo[i].name == s) return i;
    return -1;
}

void* op_new(t_symbol* s, long argc, t_atom* argv) {
    const int op = op_of(s);
    if (op < 0) return nullptr;
    if (argc > 0 && argv[0].kind == A_FLOAT) {
        if (!kInfo[op].has_float) {
            error("%s: int only", s->name);
            return nullptr;
        }
        auto* x = static_cast<FloatOp*>(newobject(g_float_class[op]));
        if (!x) return nullptr;
        x->op = op;
        x->left = 0.0;
        store_right(x, argv[0].value.f);
        floatin(x, 1);
        x->out = is_comparison(op) ? intout(x) : floatout(x);
        return x;
    }
    auto* x = static_cast<IntOp*>(newobject(g_int_class[op]));
    if (!x) return nullptr;
    x->op = op;
    x->left = 0;
    store_right(x, argc > 0 && argv[0].kind == A_LONG ? static_cast<long>(argv[0].value.i) : 0L);
    intin(x, 1);
    x->out = intout(x);
    return x;
}

// ---------------------------------------------------------------------------
// abs

struct Abs {
    t_object ob;
    t_outlet* out;
    bool float_mode;
};

t_method_entry* g_abs = nullptr;

void* abs_int(Abs* x, long n) {
    if (x->float_mode) {
        outlet_float(x->out, std::fabs(static_cast<double>(n)));
    } else {
        int32_t v = static_cast<int32_t>(n);
        outlet_int(x->out, v < 0 ? wrap(0u - static_cast<uint32_t>(v)) : v);
    }
    return nullptr;
}

void* abs_float(Abs* x, double v) {
    if (x->float_mode)
        outlet_float(x->out, std::fabs(v));
    else
        abs_int(x, float_to_long(v));
    return nullptr;
}

void* abs_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<Abs*>(newobject(g_abs));
    if (!x) return nullptr;
    x->float_mode = argc > 0 && argv[0].kind == A_FLOAT;
    x->out = x->float_mode ? floatout(x) : intout(x);
    return x;
}

// ---------------------------------------------------------------------------
// random: the minimal standard generator (16807, modulus 2^31 - 1, Schrage's
// decomposition) with a 32-entry Bays-Durham shuffle.

constexpr int64_t kIA = 16807, kIM = 2147483647, kIQ = 127773, kIR = 2836;
constexpr int kTable = 32;
constexpr int64_t kNDiv = 1 + (kIM - 1) / kTable; // 2^26

struct Random {
    t_object ob;
    t_outlet* out;
    long range;
    int64_t state; // the seed word (64 bits so that negating any seed is defined)
    int32_t table[kTable];
    int32_t last; // last shuffled output; 0: the table must be filled
};

t_method_entry* g_random = nullptr;

void step(Random* x) {
    int64_t k = x->state / kIQ;
    x->state = kIA * (x->state - k * kIQ) - kIR * k;
    if (x->state < 0) x->state += kIM;
}

int32_t draw(Random* x) {
    if (x->state <= 0 || x->last == 0) {
        x->state = -x->state < 1 ? 1 : -x->state;
        for (int j = kTable + 7; j >= 0; --j) {
            step(x);
            if (j < kTable) x->table[j] = static_cast<int32_t>(x->state);
        }
        x->last = x->table[0];
    }
    step(x);
    int j = static_cast<int>(x->last / kNDiv);
    x->last = x->table[j];
    x->table[j] = static_cast<int32_t>(x->state);
    return x->last;
}

void seed_with(Random* x, int64_t n) {
    x->state = -n;
    x->last = 0;
}

int64_t time_seed() {
    static int64_t last = 0;
    int64_t t = platform::TickCount();
    if (t <= last) t = last + 1;
    last = t;
    return static_cast<int32_t>(static_cast<uint32_t>(t));
}

void* random_bang(Random* x) {
    int64_t r = draw(x);
    long n = x->range;
    outlet_int(x->out,
               n < 32767 ? static_cast<long>((n * (r % 32767)) >> 15) : static_cast<long>(r % n));
    return nullptr;
}

void* random_in1(Random* x, long n) {
    x->range = n < 1 ? 1 : n;
    return nullptr;
}

void* random_seed(Random* x, long n) {
    seed_with(x, n ? n : time_seed());
    return nullptr;
}

void* random_new(long range, long seed) {
    auto* x = static_cast<Random*>(newobject(g_random));
    if (!x) return nullptr;
    x->range = range < 1 ? 1 : range;
    std::memset(x->table, 0, sizeof x->table);
    seed_with(x, seed ? seed : time_seed());
    intin(x, 1);
    x->out = intout(x);
    return x;
}

// ---------------------------------------------------------------------------
// accum

struct Accum {
    t_object ob;
    t_outlet* out;
    float acc;
};

t_method_entry* g_accum_int = nullptr;
t_method_entry* g_accum_float = nullptr;

void* accum_int_bang(Accum* x) {
    outlet_int(x->out, float_to_long(std::round(static_cast<double>(x->acc))));
    return nullptr;
}
void* accum_float_bang(Accum* x) {
    outlet_float(x->out, x->acc);
    return nullptr;
}
void* accum_int_int(Accum* x, long n) {
    x->acc = static_cast<float>(n);
    return accum_int_bang(x);
}
void* accum_int_float(Accum* x, double v) {
    x->acc = static_cast<float>(v);
    return accum_int_bang(x);
}
void* accum_float_int(Accum* x, long n) {
    x->acc = static_cast<float>(n);
    return accum_float_bang(x);
}
void* accum_float_float(Accum* x, double v) {
    x->acc = static_cast<float>(v);
    outlet_float(x->out, v);
    return nullptr;
}
void* accum_int_set(Accum* x, double v) {
    x->acc = static_cast<float>(float_to_long(v));
    return nullptr;
}
void* accum_float_set(Accum* x, double v) {
    x->acc = static_cast<float>(v);
    return nullptr;
}
void* accum_int_in1(Accum* x, long n) {
    x->acc += static_cast<float>(n);
    return nullptr;
}
void* accum_float_in1(Accum* x, double v) {
    x->acc += static_cast<float>(v);
    return nullptr;
}
void* accum_in2(Accum* x, double v) {
    x->acc = static_cast<float>(static_cast<double>(x->acc) * v);
    return nullptr;
}

void* accum_new(t_symbol*, long argc, t_atom* argv) {
    if (argc > 0 && argv[0].kind != A_LONG && argv[0].kind != A_FLOAT) {
        error("accum: bad input arg");
        return nullptr;
    }
    const bool float_form = argc > 0 && argv[0].kind == A_FLOAT;
    auto* x = static_cast<Accum*>(newobject(float_form ? g_accum_float : g_accum_int));
    if (!x) return nullptr;
    x->acc = argc == 0 ? 0.0f : float_form ? argv[0].value.f : static_cast<float>(argv[0].value.i);
    inlet4(x, x, "float", "in2");
    if (float_form)
        inlet4(x, x, "float", "in1");
    else
        intin(x, 1);
    x->out = float_form ? floatout(x) : intout(x);
    return x;
}

} // namespace

void register_operators() {
    if (g_abs) return;
    // Each operator has an int table, which carries the constructor, and
    // (for the operators that have one) a float table that op_new picks when
    // an argument is a float.
    for (int op = 0; op < kOps; ++op) {
        const char* name = kInfo[op].name->name;
        g_int_class[op] = class_define({
            .name = name,
            .ctor = as_method(op_new),
            .ctor_kinds = {A_UNTYPED},
            .size = sizeof(IntOp),
            .methods = {{"bang", as_method(intop_bang)},
                        {"int", as_method(intop_int), {A_LONG}},
                        {"float", as_method(intop_float), {A_FLOAT}},
                        {"set", as_method(intop_set), {A_FLOAT}},
                        {"in1", as_method(intop_in1), {A_LONG}},
                        {"assist", as_method(ignore), {A_UNTYPED}}},
        });
        if (kInfo[op].has_float) {
            g_float_class[op] = class_define({
                .name = name,
                .size = sizeof(FloatOp),
                .methods = {{"bang", as_method(floatop_bang)},
                            {"int", as_method(floatop_int), {A_LONG}},
                            {"float", as_method(floatop_float), {A_FLOAT}},
                            {"set", as_method(floatop_set), {A_FLOAT}},
                            {"ft1", as_method(floatop_ft1), {A_FLOAT}},
                            {"assist", as_method(ignore), {A_UNTYPED}}},
            });
        }
    }

    g_abs = class_define({
        .name = "abs",
        .ctor = as_method(abs_new),
        .ctor_kinds = {A_UNTYPED},
        .size = sizeof(Abs),
        .methods = {{"int", as_method(abs_int), {A_LONG}},
                    {"float", as_method(abs_float), {A_FLOAT}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });

    g_random = class_define({
        .name = "random",
        .ctor = as_method(random_new),
        .ctor_kinds = {A_DEFAULT_LONG, A_DEFAULT_LONG},
        .size = sizeof(Random),
        .methods = {{"bang", as_method(random_bang)},
                    {"in1", as_method(random_in1), {A_LONG}},
                    {"seed", as_method(random_seed), {A_DEFAULT_LONG}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });

    // accum: the int form carries the constructor; accum_new picks the float
    // form for a float argument.
    g_accum_int = class_define({
        .name = "accum",
        .ctor = as_method(accum_new),
        .ctor_kinds = {A_UNTYPED},
        .size = sizeof(Accum),
        .methods = {{"bang", as_method(accum_int_bang)},
                    {"int", as_method(accum_int_int), {A_LONG}},
                    {"float", as_method(accum_int_float), {A_FLOAT}},
                    {"set", as_method(accum_int_set), {A_FLOAT}},
                    {"in1", as_method(accum_int_in1), {A_LONG}},
                    {"in2", as_method(accum_in2), {A_FLOAT}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });
    g_accum_float = class_define({
        .name = "accum",
        .size = sizeof(Accum),
        .methods = {{"bang", as_method(accum_float_bang)},
                    {"int", as_method(accum_float_int), {A_LONG}},
                    {"float", as_method(accum_float_float), {A_FLOAT}},
                    {"set", as_method(accum_float_set), {A_FLOAT}},
                    {"in1", as_method(accum_float_in1), {A_FLOAT}},
                    {"in2", as_method(accum_in2), {A_FLOAT}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });
}

} // namespace kiv::objects
