// The expression language: tokenizer, group matching, parser, postfix code
// and the code's evaluator, with the function table. See expr_lang_int.h.
#include "objects/expr_lang_int.h"

#include "kiv/table.h"
#include "objects/int_arith.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace kiv::objects::exprlang {
namespace {

// ---------------------------------------------------------------------------
// Operators: the numbers and priorities of the language (low binds last).

enum Op : uint8_t {
    // The numbers serve three purposes: they index kPriority and kOpText, they are the instruction
    // codes of the operators, and is_binary tests them as a range. Renumbering one means changing
    // both tables to match.
    kOpSemicolon = 1,
    kOpComma = 2,
    kOpLor = 3,
    kOpLand = 4,
    kOpBor = 5,
    kOpXor = 6,
    kOpBand = 7,
    kOpNe = 8,
    kOpEq = 9,
    kOpGe = 10,
    kOpGt = 11,
    kOpLe = 12,
    kOpLt = 13,
    kOpShr = 14,
    kOpShl = 15,
    kOpSub = 16,
    kOpAdd = 17,
    kOpMod = 18,
    kOpDiv = 19,
    kOpMul = 20,
    kOpNeg = 21,
    kOpBnot = 22,
    kOpLnot = 23,
    kOpRbracket = 24,
    kOpLbracket = 25,
    kOpRparen = 26,
    kOpLparen = 27,
    kOpCount
};

// A higher number binds tighter. sequence compares these values to decide whether a waiting
// operator is emitted before the next one is stored, so `1 + 2 * 3` (11 against 12) becomes 1 2 3
// * +.
constexpr uint8_t kPriority[kOpCount] = {
    0,                  // unused
    1,  2,              // ; ,
    3,  4,  5,  6,  7,  // || && | ^ &
    8,  8,              // != ==
    9,  9,  9,  9,      // >= > <= <
    10, 10,             // >> <<
    11, 11,             // - +
    12, 12, 12,         // % / *
    13, 13, 13,         // unary - ~ !
    14, 14, 14, 14,     // ] [ ) (
};

// Used when tokens are printed. The minus appears twice, once for subtraction and once for
// negation.
constexpr const char* kOpText[kOpCount] = {
    "?", ";", ",", "||", "&&", "|", "^", "&", "!=", "==", ">=", ">", "<=", "<",
    ">>", "<<", "-", "+", "%", "/", "*", "-", "~", "!", "]", "[", ")", "(",
};

bool is_unary(int op) {
    return op == kOpNeg || op == kOpBnot || op == kOpLnot;
}
// The comma is inside the range so that sequence can report a stray one as an illegal comma
// instead of a missing operation.
bool is_binary(int op) {
    return op >= kOpComma && op <= kOpMul;
}

// ---------------------------------------------------------------------------
// Code

enum Code : uint8_t {
    // 3 to 23: the operator of that number
    kPushInt = 32,
    kPushFloat,
    kPushSymbol,
    kLoadInt,     // a: slot
    kLoadFloat,   // a: slot
    kLoadSymbol,  // a: slot; b: 1 when an unset slot gives no value instead of failing
    kLoadSignal,  // a: slot; always fails
    kCall,        // a: function
    kTable,       // v.s: the table's name; index on the stack
    kTableVar,    // a: slot holding the table's name; index on the stack
};

// One step of the postfix code. The code byte decides which member of v, if any, is valid.
// Instructions are copied with memcpy, both when the array grows and into the finished program, so
// the struct must stay trivially copyable. A new code needs its own case in run, whose default
// case takes the rest for binary operators.
struct Insn {
    uint8_t code;
    uint8_t a;
    uint8_t b;
    union {
        int32_t i;
        float f;
        t_symbol* s;
    } v;
};

// ---------------------------------------------------------------------------
// Values

Value int_value(int32_t i) {
    Value v;
    v.type = kInt;
    v.i = i;
    return v;
}
Value float_value(float f) {
    Value v;
    v.type = kFloat;
    v.f = f;
    return v;
}

bool is_num(const Value& v) {
    return v.type == kInt || v.type == kFloat;
}
// Whatever is not an int is read through v.f here and in the two functions below, so callers check
// is_num first.
float as_float(const Value& v) {
    return v.type == kInt ? static_cast<float>(v.i) : v.f;
}
// A double holds each 32-bit int exactly, which a float does not, so comparisons go through this
// one.
double as_double(const Value& v) {
    return v.type == kInt ? static_cast<double>(v.i) : static_cast<double>(v.f);
}
int32_t as_int(const Value& v) {
    return v.type == kInt ? v.i : float_to_int32(v.f);
}

// ---------------------------------------------------------------------------
// Functions

using FuncImpl = bool (*)(Value* args);

// fn finds its arguments in args[0] to args[nargs - 1] and leaves its result in args[0]. Returning
// false stops the whole evaluation. The compiler checks nargs, so fn need not count its arguments.
struct Func {
    const char* name;
    int nargs;
    FuncImpl fn;
};

// Numeric arguments: reports and fails on a symbol.
bool numbers(const char* name, const Value* args, int n) {
    for (int k = 0; k < n; ++k) {
        if (!is_num(args[k])) {
            error("expr: %s: argument %d must be a number", name, k + 1);
            return false;
        }
    }
    return true;
}

// The math function is a template argument because a FuncImpl receives nothing but the arguments.
// The result is a float even for an int argument: sqrt(9) gives 3.0.
template <float (*F)(float)> bool float_fn1(Value* a, const char* name) {
    if (!numbers(name, a, 1)) return false;
    a[0] = float_value(F(as_float(a[0])));
    return true;
}

// Each use makes two functions: the plain calculation, cname_f, and the wrapper fn_cname that
// kFuncs lists.
#define KIV_FLOAT_FN(cname, expr_name, call)                                                    \
    float cname##_f(float x) { return call; }                                                   \
    bool fn_##cname(Value* a) { return float_fn1<cname##_f>(a, expr_name); }

// ln and log are both the natural logarithm; log10 is the one to base 10. Arguments outside a
// function's domain are not reported: sqrt(-1) gives a NaN.
KIV_FLOAT_FN(sqrt, "sqrt", std::sqrt(x))
KIV_FLOAT_FN(exp, "exp", std::exp(x))
KIV_FLOAT_FN(log10, "log10", std::log10(x))
KIV_FLOAT_FN(ln, "ln", std::log(x))
KIV_FLOAT_FN(log, "log", std::log(x))
KIV_FLOAT_FN(sin, "sin", std::sin(x))
KIV_FLOAT_FN(cos, "cos", std::cos(x))
KIV_FLOAT_FN(tan, "tan", std::tan(x))
KIV_FLOAT_FN(asin, "asin", std::asin(x))
KIV_FLOAT_FN(acos, "acos", std::acos(x))
KIV_FLOAT_FN(atan, "atan", std::atan(x))
KIV_FLOAT_FN(sinh, "sinh", std::sinh(x))
KIV_FLOAT_FN(cosh, "cosh", std::cosh(x))
KIV_FLOAT_FN(tanh, "tanh", std::tanh(x))
#undef KIV_FLOAT_FN

// min and max keep the chosen argument's type; a tie chooses the second.
bool fn_min(Value* a) {
    if (!numbers("min", a, 2)) return false;
    // The test is written as "not less", so a tie or a NaN on either side takes the second
    // argument: min(3, 3.0) gives the float 3.0.
    if (!(as_double(a[0]) < as_double(a[1]))) a[0] = a[1];
    return true;
}
bool fn_max(Value* a) {
    if (!numbers("max", a, 2)) return false;
    if (!(as_double(a[0]) > as_double(a[1]))) a[0] = a[1];
    return true;
}
bool fn_int(Value* a) {
    if (!numbers("int", a, 1)) return false;
    a[0] = int_value(as_int(a[0]));
    return true;
}
bool fn_float(Value* a) {
    if (!numbers("float", a, 1)) return false;
    a[0] = float_value(as_float(a[0]));
    return true;
}
bool fn_pow(Value* a) {
    if (!numbers("pow", a, 2)) return false;
    // Two ints give an int, worked out in double because a float cannot hold every 32-bit result
    // exactly. pow(2, 3) gives the int 8, while pow(2., 3) gives the float 8.0.
    if (a[0].type == kInt && a[1].type == kInt)
        a[0] = int_value(float_to_int32(std::pow(static_cast<double>(a[0].i), static_cast<double>(a[1].i))));
    else
        a[0] = float_value(std::pow(as_float(a[0]), as_float(a[1])));
    return true;
}
bool fn_atan2(Value* a) {
    if (!numbers("atan2", a, 2)) return false;
    a[0] = float_value(std::atan2(as_float(a[0]), as_float(a[1])));
    return true;
}
// n! wrapped to 32 bits; 0 for n <= 0. From 34! on the product holds 2^32
// as a factor, so the wrapped value is 0.
bool fn_fact(Value* a) {
    if (!numbers("fact", a, 1)) return false;
    int32_t n = as_int(a[0]);
    // The product is unsigned because signed overflow is undefined. 13! is 6227020800, which is
    // 4294967296 too large for 32 bits, so the result is 1932053504.
    uint32_t r = 0;
    if (n > 0 && n < 34) {
        r = 1;
        for (int32_t k = 2; k <= n; ++k)
            r *= static_cast<uint32_t>(k);
    }
    a[0] = int_value(wrap32(r));
    return true;
}
// lo + ((hi - lo) * e) >> 15, e a 15-bit draw of the shared generator, lo
// and hi taken as 16-bit ints.
bool fn_random(Value* a) {
    if (!numbers("random", a, 2)) return false;
    // The narrowing wraps: 40000 becomes -25536.
    int32_t lo = static_cast<int16_t>(as_int(a[0]));
    int32_t hi = static_cast<int16_t>(as_int(a[1]));
    int64_t e = (shared_random() >> 16) & 0x7fff;
    // With lo below hi, hi itself is never drawn: for random(0, 10) the largest draw, 32767, gives
    // 327670 >> 15, which is 9.
    a[0] = int_value(lo + static_cast<int32_t>((static_cast<int64_t>(hi - lo) * e) >> 15));
    return true;
}
bool fn_abs(Value* a) {
    if (!numbers("abs", a, 1)) return false;
    // The argument keeps its type, so abs of an int stays an int.
    if (a[0].type == kInt)
        a[0].i = a[0].i < 0 ? int_neg(a[0].i) : a[0].i;
    else
        a[0].f = std::fabs(a[0].f);
    return true;
}
bool fn_bitfill(Value* a) {
    if (!numbers("bitfill", a, 1)) return false;
    // Only the lowest bit counts: bitfill(3) gives 127 and bitfill(4) gives 0.
    a[0] = int_value((as_int(a[0]) & 1) ? 127 : 0);
    return true;
}

// The table named by a table function's first argument, or null after
// posting why (the function then yields 0 and the evaluation goes on).
struct TableRef {
    // Points straight at the table's elements. Each function call fetches a fresh one and none is
    // kept between calls.
    int32_t* values;
    long size;
};
bool table_arg(const char* fname, const Value& arg, TableRef* t) {
    if (arg.type != kSymbol || !arg.s) {
        error("expr: %s: need a table name", fname);
        return false;
    }
    int32_t** h = nullptr;
    if (table_get(arg.s, &h, &t->size) != 0 || !h) {
        error("no such table '%s'", arg.s->name);
        return false;
    }
    t->values = *h;
    // A negative size is treated as an empty table, which the loops and the size tests of the
    // callers already handle.
    if (t->size < 0) t->size = 0;
    return true;
}

// Adds the elements from `from` up to but not including `to`. The sum is unsigned so that a large
// total wraps instead of overflowing a signed int. The caller must keep the range inside the
// table.
int32_t sum_range(const TableRef& t, long from, long to) {
    uint32_t s = 0;
    for (long k = from; k < to; ++k)
        s += static_cast<uint32_t>(t.values[k]);
    return wrap32(s);
}

// The range [from, to) of Sum and Avg: from the second argument (negative:
// 0) to before the third (capped at the size; -1: the end).
bool sum_bounds(const char* fname, const Value* a, const TableRef& t, long* from, long* to) {
    if (a[1].type != kInt || a[2].type != kInt) {
        error("expr: %s: boundries have to be int values", fname);
        return false;
    }
    // For a table of 10, bounds 2 and 5 cover elements 2, 3 and 4, and bounds 2 and -1 cover 2 to
    // 9. An end below -1 becomes 0.
    long f = a[1].i < 0 ? 0 : a[1].i;
    long e = a[2].i == -1 || a[2].i > t.size ? t.size : a[2].i < 0 ? 0 : a[2].i;
    // A start past the end becomes an empty range: bounds 8 and 3 give from = to = 3, which sums
    // to 0.
    if (f > e) f = e;
    *from = f;
    *to = e;
    return true;
}

bool fn_size(Value* a) {
    TableRef t;
    a[0] = int_value(table_arg("size", a[0], &t) ? static_cast<int32_t>(t.size) : 0);
    return true;
}
bool fn_sum(Value* a) {
    TableRef t;
    a[0] = int_value(table_arg("sum", a[0], &t) ? sum_range(t, 0, t.size) : 0);
    return true;
}
bool fn_Sum(Value* a) {
    TableRef t;
    long from, to;
    int32_t r = 0;
    if (table_arg("Sum", a[0], &t) && sum_bounds("Sum", a, t, &from, &to)) r = sum_range(t, from, to);
    a[0] = int_value(r);
    return true;
}
bool fn_avg(Value* a) {
    TableRef t;
    int32_t r = 0;
    // The sum is wrapped to 32 bits before the division, and the int division drops the fraction:
    // elements 1, 2 and 4 average to 7 / 3 = 2. The size test keeps an empty table from dividing
    // by zero.
    if (table_arg("avg", a[0], &t) && t.size > 0) r = sum_range(t, 0, t.size) / static_cast<int32_t>(t.size);
    a[0] = int_value(r);
    return true;
}
bool fn_Avg(Value* a) {
    TableRef t;
    long from, to;
    int32_t r = 0;
    // The last condition guards the division: an empty range yields 0.
    if (table_arg("Avg", a[0], &t) && sum_bounds("Avg", a, t, &from, &to) && to > from)
        r = sum_range(t, from, to) / static_cast<int32_t>(to - from);
    a[0] = int_value(r);
    return true;
}
// store(table, index, value): through the table's own setter; a negative
// index stores at 0, another one modulo the size. Yields the value.
bool fn_store(Value* a) {
    TableRef t;
    int32_t r = 0;
    if (table_arg("store", a[0], &t)) {
        if (a[1].type != kInt || a[2].type != kInt) {
            error("expr: store: arguments have to be integer");
        } else {
            // The value is taken before the size is tested, so storing into an empty table still
            // yields it.
            r = a[2].i;
            if (t.size > 0) {
                // With a size of 8, index 10 stores at 2 and index -3 at 0. a[0] must still hold
                // the table's name here; it is overwritten with the result only at the end.
                long index = a[1].i < 0 ? 0 : a[1].i % t.size;
                table_store(a[0].s, index, r);
            }
        }
    }
    a[0] = int_value(r);
    return true;
}

// checksum(a, b, c): the low byte of the answer of the object bound to
// __sxformat__ to `checksum a b c`.
t_symbol* g_sxformat = nullptr;
// compile fills in both symbols before it builds a program, so they are set whenever fn_checksum
// runs.
t_symbol* g_checksum = nullptr;

bool fn_checksum(Value* a) {
    if (!numbers("checksum", a, 3)) return false;
    t_object* o = object_bound_to(g_sxformat);
    // A missing object and an object without a checksum method are handled alike: the error is
    // posted, the result is 0 and the evaluation goes on.
    method m = o ? zgetfn(o, g_checksum) : nullptr;
    if (!m) {
        error("checksum: no current object");
        a[0] = int_value(0);
        return true;
    }
    using Fn = void* (*)(t_object*, long, long, long);
    void* answer = reinterpret_cast<Fn>(m)(o, as_int(a[0]), as_int(a[1]), as_int(a[2]));
    // The method's pointer-sized answer is read as a number and cut to 8 bits: 0x1F7 gives 0xF7,
    // which is 247.
    a[0] = int_value(static_cast<int32_t>(reinterpret_cast<uintptr_t>(answer) & 0xff));
    return true;
}

// A function is known by its index here, both in its token and in the `a` byte of a kCall
// instruction, so the table must not exceed 256 entries. nargs is the exact number of arguments a
// call must have.
const Func kFuncs[] = {
    {"min", 2, fn_min},       {"max", 2, fn_max},       {"int", 1, fn_int},
    {"float", 1, fn_float},   {"pow", 2, fn_pow},       {"sqrt", 1, fn_sqrt},
    {"exp", 1, fn_exp},       {"log10", 1, fn_log10},   {"ln", 1, fn_ln},
    {"log", 1, fn_log},       {"sin", 1, fn_sin},       {"cos", 1, fn_cos},
    {"tan", 1, fn_tan},       {"asin", 1, fn_asin},     {"acos", 1, fn_acos},
    {"atan", 1, fn_atan},     {"sinh", 1, fn_sinh},     {"cosh", 1, fn_cosh},
    {"tanh", 1, fn_tanh},     {"atan2", 2, fn_atan2},   {"fact", 1, fn_fact},
    {"random", 2, fn_random}, {"abs", 1, fn_abs},       {"size", 1, fn_size},
    {"sum", 1, fn_sum},       {"Sum", 3, fn_Sum},       {"avg", 1, fn_avg},
    {"Avg", 3, fn_Avg},       {"store", 3, fn_store},   {"checksum", 3, fn_checksum},
    {"bitfill", 1, fn_bitfill},
};
constexpr int kFuncCount = sizeof(kFuncs) / sizeof(kFuncs[0]);

// Lengths are compared as well as bytes, so sin does not match sinh. Case matters, which keeps sum
// and Sum apart.
int find_func(const char* name, size_t n) {
    for (int k = 0; k < kFuncCount; ++k)
        if (std::strlen(kFuncs[k].name) == n && std::memcmp(kFuncs[k].name, name, n) == 0) return k;
    return -1;
}

// ---------------------------------------------------------------------------
// Growable arrays from the kernel's allocator (failures are reported as the
// expression running out of memory, never thrown).

template <class T> struct Array {
    T* data = nullptr;
    long count = 0;
    long room = 0;

    // An Array owns its block and has no copy operations of its own, so it must not be copied:
    // both copies would free the same memory.
    ~Array() { freeptr(data); }
    bool push(const T& v) {
        if (count == room) {
            // Room starts at 200 elements and doubles from there: 400, 800 and so on. When the
            // allocation fails, the old block and its contents stay as they were.
            long more = room ? room * 2 : 200;
            auto* bigger = static_cast<T*>(newptr(static_cast<size_t>(more) * sizeof(T)));
            if (!bigger) return false;
            // Elements are moved as raw bytes, so T must be trivially copyable. Pointers into data
            // are stale after a push that grows the array, and v must not refer to an element of
            // the same array, because the old block is freed before v is stored.
            if (count) std::memcpy(static_cast<void*>(bigger), data, static_cast<size_t>(count) * sizeof(T));
            freeptr(data);
            data = bigger;
            room = more;
        }
        data[count++] = v;
        return true;
    }
};

// ---------------------------------------------------------------------------
// Tokens

enum TokKind : uint8_t {
    kTokInt,
    kTokFloat,
    kTokOp,        // op
    // A passing state: match turns each name into kTokTable or kTokFunc, or fails, so the parser
    // does not meet this kind.
    kTokName,      // text at pos, len
    kTokTable,     // a name followed by [: v.s
    kTokFunc,      // a name followed by (: func
    kTokSymbol,    // "name": v.s
    kTokSymbolVar, // "$sN": slot
    kTokVar,       // $iN $fN $sN $~N: kind, slot
};

// pos and len mark the token's place in the source text and include the quotes of a quoted symbol.
// Which member of v is valid follows from kind.
struct Token {
    TokKind kind;
    uint8_t op;
    uint8_t var_kind;
    uint8_t slot;
    int32_t pos; // in the text
    int32_t len;
    int32_t match; // groups: the index of the other parenthesis or bracket
    union {
        int32_t i;
        float f;
        t_symbol* s;
        int32_t func;
    } v;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Digits can continue a name but not begin one, since tokenize sends a leading digit to number.
bool is_name_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '_' || c == '#';
}
int hex_digit(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

t_symbol* gensym_n(const char* s, size_t n) {
    char small[256];
    // The copy exists because text inside the expression has no terminator of its own. Up to 255
    // characters fit the local buffer with their terminator; longer names are allocated. Null
    // means that the allocation failed, and the caller reports it.
    char* buf = n < sizeof small ? small : static_cast<char*>(newptr(n + 1));
    if (!buf) return nullptr;
    std::memcpy(buf, s, n);
    buf[n] = 0;
    t_symbol* sym = gensym(buf);
    if (buf != small) freeptr(buf);
    return sym;
}

// The state of one compilation. The stages must run in order: tokenize fills toks and kinds, match
// pairs the groups and settles names and minus signs, and sequence writes code. Each stage returns
// false once it has reported an error, so callers just pass the false on. The arrays are freed
// with the struct; kinds belongs to the caller.
struct Compiler {
    const char* text;
    size_t length;
    VarKind* kinds;
    Array<Token> toks;
    Array<Insn> code;
    // The number of values on the stack after the code emitted so far. Its highest value,
    // max_height, decides how large a stack run needs.
    long height = 0;
    long max_height = 0;
    bool out_of_memory = false;

    // Diagnostics ---------------------------------------------------------

    // The text from position pos on (a NUL-terminated copy for printing).
    std::string rest(size_t pos) const {
        // Trailing blanks are dropped because atoms_text leaves one after each atom.
        size_t end = length;
        while (end > pos && is_blank(text[end - 1]))
            --end;
        return pos < end ? std::string(text + pos, end - pos) : std::string();
    }
    std::string token_text(const Token& t) const {
        char buf[64];
        switch (t.kind) {
        case kTokInt:
            std::snprintf(buf, sizeof buf, "%d", static_cast<int>(t.v.i));
            return buf;
        case kTokFloat:
            std::snprintf(buf, sizeof buf, "%g", static_cast<double>(t.v.f));
            return buf;
        case kTokOp:
            return kOpText[t.op];
        default:
            return std::string(text + t.pos, static_cast<size_t>(t.len));
        }
    }
    // After an error in the expression's structure: its tokens, to help
    // find the place (at most the first 64).
    void post_tokens() const {
        std::string line = "expr: tokens:";
        long n = toks.count < 64 ? toks.count : 64;
        for (long k = 0; k < n; ++k)
            line += " " + token_text(toks.data[k]);
        if (toks.count > n) line += " ...";
        post("%s", line.c_str());
    }
    // Reports once, however often it is called, and returns false so that it can end a failing
    // expression. compile reads the flag to leave out the token list.
    bool nomem() {
        if (!out_of_memory) error("expr out of memory");
        out_of_memory = true;
        return false;
    }

    // Tokenizing ----------------------------------------------------------

    bool syntax_error(size_t pos) {
        error("expr: syntax error %s", rest(pos).c_str());
        return false;
    }

    bool add(Token t) {
        return toks.push(t) || nomem();
    }

    Token make(TokKind kind, size_t pos, size_t end) const {
        Token t{};
        t.kind = kind;
        t.pos = static_cast<int32_t>(pos);
        t.len = static_cast<int32_t>(end - pos);
        t.match = -1;
        return t;
    }

    // The first use of a variable fixes its kind, and later uses must agree: `$i1 + $i1` passes,
    // `$i1 + $f1` does not.
    bool declare(int slot, VarKind kind, size_t pos) {
        if (kinds[slot] != kUnused && kinds[slot] != kind) {
            error("expr: inlets can only have one type: %s", rest(pos).c_str());
            return false;
        }
        kinds[slot] = kind;
        return true;
    }

    // The variable number after $i, $f, $s or $~ at p: 1 to 9, or 0 when
    // out of range (reported); -1 when no digits follow.
    int var_number(size_t start, size_t* p) {
        size_t q = *p;
        if (q >= length || !is_digit(text[q])) return -1;
        long n = 0;
        while (q < length && is_digit(text[q])) {
            // The number stops growing once it reaches 1000, so a long run of digits cannot
            // overflow. The remaining digits are still consumed: $i12345 ends with n = 1234, which
            // is out of range.
            if (n < 1000) n = n * 10 + (text[q] - '0');
            ++q;
        }
        *p = q;
        if (n < 1 || n > kSlots) {
            error("expr: inlet out of range: %s", rest(start).c_str());
            return 0;
        }
        return static_cast<int>(n);
    }

    // p is at a digit or a dot; a sign is not part of a number but an operator token before it.
    // Ints build up in 32 unsigned bits and wrap, so 0xFFFFFFFF and 4294967295 both become -1.
    bool number(size_t& p) {
        size_t start = p;
        uint32_t v = 0;
        bool is_float = false;
        if (text[p] == '0' && p + 1 < length && (text[p + 1] == 'x' || text[p + 1] == 'X')) {
            p += 2;
            size_t digits = p;
            while (p < length && hex_digit(text[p]) >= 0)
                v = v * 16 + static_cast<uint32_t>(hex_digit(text[p++]));
            // 0x needs at least one hex digit after it.
            if (p == digits) return syntax_error(start);
        } else {
            // Set by a digit on either side of the dot, so `5.` and `.5` are floats while a lone
            // `.` is an error.
            bool digits = false;
            while (p < length && is_digit(text[p])) {
                v = v * 10 + static_cast<uint32_t>(text[p++] - '0');
                digits = true;
            }
            if (p < length && text[p] == '.') {
                is_float = true;
                ++p;
                while (p < length && is_digit(text[p])) {
                    ++p;
                    digits = true;
                }
            }
            if (!digits) return syntax_error(start);
        }
        // A number must not run into a name or a second dot. This rejects 2x and 1.2.3, and also
        // 1e5, since the language has no exponents.
        if (p < length && (is_name_char(text[p]) || text[p] == '.')) return syntax_error(start);
        Token t = make(is_float ? kTokFloat : kTokInt, start, p);
        if (is_float) {
            std::string s(text + start, p - start);
            t.v.f = std::strtof(s.c_str(), nullptr);
        } else {
            t.v.i = wrap32(v);
        }
        return add(t);
    }

    bool variable(size_t& p) {
        size_t start = p++;
        if (p >= length) return syntax_error(start);
        VarKind kind;
        switch (text[p]) {
        case 'i':
        case 'I':
            kind = kVarInt;
            break;
        case 'f':
        case 'F':
            kind = kVarFloat;
            break;
        case 's':
        case 'S':
            kind = kVarSymbol;
            break;
        case '~':
            // A signal variable passes the compiler and is recorded in kinds, but the instruction
            // made for it fails when the program runs.
            kind = kVarSignal;
            break;
        default:
            return syntax_error(start);
        }
        ++p;
        int n = var_number(start, &p);
        // var_number has reported nothing when it returns -1, but has already posted the error
        // when it returns 0. The slot is the number less one: $i1 uses slot 0.
        if (n < 0) return syntax_error(start);
        if (n == 0) return false;
        if (!declare(n - 1, kind, start)) return false;
        Token t = make(kTokVar, start, p);
        t.var_kind = kind;
        t.slot = static_cast<uint8_t>(n - 1);
        return add(t);
    }

    // "name" or "$sN".
    bool quoted(size_t& p) {
        size_t start = p++;
        size_t end = p;
        while (end < length && text[end] != '"')
            ++end;
        if (end >= length) {
            error("expr: missing '\"'");
            return false;
        }
        if (end == p) {
            error("expr: empty symbol: %s", rest(start).c_str());
            return false;
        }
        for (size_t q = p; q < end; ++q) {
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and fail the test for blanks and control characters.
            unsigned char c = static_cast<unsigned char>(text[q]);
            if (c <= ' ' || c == 0x7f) {
                error("expr: bad symbol name: %s", rest(start).c_str());
                return false;
            }
        }
        if (text[p] == '$') {
            size_t q = p + 1;
            if (q >= end || (text[q] != 's' && text[q] != 'S')) {
                error("expr: bad symbol name: %s", rest(start).c_str());
                return false;
            }
            ++q;
            int n = var_number(start, &q);
            if (n == 0) return false;
            // The variable must fill the quotes completely: "$s2" is slot 1, while "$s2x" is
            // refused.
            if (n < 0 || q != end) {
                error("expr: bad symbol name: %s", rest(start).c_str());
                return false;
            }
            if (!declare(n - 1, kVarSymbol, start)) return false;
            Token t = make(kTokSymbolVar, start, end + 1);
            t.slot = static_cast<uint8_t>(n - 1);
            p = end + 1;
            return add(t);
        }
        Token t = make(kTokSymbol, start, end + 1);
        t.v.s = gensym_n(text + p, end - p);
        if (!t.v.s) return nomem();
        p = end + 1;
        return add(t);
    }

    bool op(size_t& p) {
        size_t start = p;
        char c = text[p];
        // The character after c, or 0 at the end of the text. Pairs are tried before single
        // characters, so `<<` is one shift and not two comparisons.
        char d = p + 1 < length ? text[p + 1] : 0;
        int o = 0;
        int len = 1;
        auto two = [&](int op2) {
            o = op2;
            len = 2;
        };
        switch (c) {
        case ',': o = kOpComma; break;
        case '|': if (d == '|') two(kOpLor); else o = kOpBor; break;
        case '&': if (d == '&') two(kOpLand); else o = kOpBand; break;
        case '^': o = kOpXor; break;
        case '!': if (d == '=') two(kOpNe); else o = kOpLnot; break;
        case '=':
            if (d != '=') {
                error("expr: =");
                return false;
            }
            two(kOpEq);
            break;
        case '<':
            if (d == '=') two(kOpLe);
            else if (d == '<') two(kOpShl);
            else o = kOpLt;
            break;
        case '>':
            if (d == '=') two(kOpGe);
            else if (d == '>') two(kOpShr);
            else o = kOpGt;
            break;
        // A minus always starts as subtraction; match makes it a negation where no left operand
        // stands before it.
        case '-': o = kOpSub; break;
        case '+': o = kOpAdd; break;
        case '%': o = kOpMod; break;
        case '/': o = kOpDiv; break;
        case '*': o = kOpMul; break;
        case '~': o = kOpBnot; break;
        case '(': o = kOpLparen; break;
        case ')': o = kOpRparen; break;
        case '[': o = kOpLbracket; break;
        case ']': o = kOpRbracket; break;
        case ';':
            error("expr: ';' not implemented");
            return false;
        default:
            return syntax_error(start);
        }
        p += static_cast<size_t>(len);
        Token t = make(kTokOp, start, p);
        t.op = static_cast<uint8_t>(o);
        return add(t);
    }

    // Each branch moves p forward or fails, so the loop ends. A ~ after $ is consumed by variable
    // and only reaches op when it stands alone.
    bool tokenize() {
        size_t p = 0;
        while (p < length) {
            char c = text[p];
            if (is_blank(c)) {
                ++p;
                continue;
            }
            bool ok;
            if (is_digit(c) || c == '.') {
                ok = number(p);
            } else if (c == '$') {
                ok = variable(p);
            } else if (c == '"') {
                ok = quoted(p);
            } else if (is_alpha(c) || c == '_' || c == '#') {
                size_t start = p;
                while (p < length && is_name_char(text[p]))
                    ++p;
                // The name is not looked up yet, because its meaning depends on the token that
                // follows it.
                ok = add(make(kTokName, start, p));
            } else {
                ok = op(p);
            }
            if (!ok) return false;
        }
        return true;
    }

    // Matching ------------------------------------------------------------

    bool is_op(long k, int o) const {
        // The bounds test lets callers ask about the token after the last one.
        return k >= 0 && k < toks.count && toks.data[k].kind == kTokOp && toks.data[k].op == o;
    }

    // The first pass pairs the groups through a stack of open positions. For `abs(t[2])` the
    // tokens are abs 0, ( 1, t 2, [ 3, 2 4, ] 5 and ) 6, so 1 pairs with 6 and 3 with 5. The
    // second pass, which runs only when all groups match, settles each minus and each name from
    // its neighbours.
    bool match() {
        Array<int32_t> open;
        for (long k = 0; k < toks.count; ++k) {
            Token& t = toks.data[k];
            if (t.kind != kTokOp) continue;
            if (t.op == kOpLparen || t.op == kOpLbracket) {
                if (!open.push(static_cast<int32_t>(k))) return nomem();
            } else if (t.op == kOpRparen || t.op == kOpRbracket) {
                int want = t.op == kOpRparen ? kOpLparen : kOpLbracket;
                // A closing token must fit the innermost open group, so `([)]` fails at the
                // parenthesis.
                if (open.count == 0 || toks.data[open.data[open.count - 1]].op != want) {
                    error("expr: prenthesis or brackets not matched");
                    return false;
                }
                int32_t o = open.data[--open.count];
                toks.data[o].match = static_cast<int32_t>(k);
                t.match = o;
            }
        }
        if (open.count > 0) {
            bool paren = toks.data[open.data[open.count - 1]].op == kOpLparen;
            error("expr: an open %s not matched", paren ? "parenthesis" : "bracket");
            return false;
        }
        for (long k = 0; k < toks.count; ++k) {
            Token& t = toks.data[k];
            if (t.kind == kTokOp && t.op == kOpSub) {
                // Unary at the start of a sequence or group, or after an
                // operator other than a closing one.
                const Token* prev = k > 0 ? &toks.data[k - 1] : nullptr;
                // In `3 - -2` the first minus follows a number and stays a subtraction; the second
                // follows an operator and becomes a negation.
                if (!prev || (prev->kind == kTokOp && prev->op != kOpRparen && prev->op != kOpRbracket))
                    t.op = kOpNeg;
            } else if (t.kind == kTokName) {
                std::string name(text + t.pos, static_cast<size_t>(t.len));
                if (is_op(k + 1, kOpLbracket)) {
                    t.kind = kTokTable;
                    t.v.s = gensym(name.c_str());
                    if (!t.v.s) return nomem();
                } else if (is_op(k + 1, kOpLparen)) {
                    int f = find_func(name.c_str(), name.size());
                    if (f < 0) {
                        error("expr: function %s not found", name.c_str());
                        return false;
                    }
                    t.kind = kTokFunc;
                    t.v.func = f;
                } else {
                    // A name by itself has no value: it must be followed by [ as a table or by (
                    // as a function.
                    error("expr: bad string '%s'", name.c_str());
                    return false;
                }
            }
        }
        return true;
    }

    // Parsing into postfix code ------------------------------------------

    bool emit(uint8_t c, uint8_t a = 0, int pushed = 0, uint8_t b = 0) {
        Insn in{};
        in.code = c;
        in.a = a;
        in.b = b;
        if (!code.push(in)) return nomem();
        // `pushed` is the net change in stack height: 1 for a load, 0 for an instruction that
        // replaces the top value, -1 for a binary operator. `1 + 2 * 3` goes through heights 1, 2,
        // 3, 2, 1, so max_height is 3.
        height += pushed;
        if (height > max_height) max_height = height;
        return true;
    }
    // The reference holds only until the next emit, which may move the array, so operands are
    // filled in right after their instruction. The code must not be empty.
    Insn& last() { return code.data[code.count - 1]; }

    bool emit_op(int o) {
        if (is_unary(o)) {
            // A minus on a constant folds into it.
            if (o == kOpNeg && code.count > 0 && last().code == kPushInt) {
                // A unary operator is emitted directly after its operand, so a constant at the end
                // of the code is the entire operand. `-5` becomes a single push of -5, while `-(2
                // + 3)` ends in an addition and gets its own negation.
                last().v.i = int_neg(last().v.i);
                return true;
            }
            if (o == kOpNeg && code.count > 0 && last().code == kPushFloat) {
                last().v.f = -last().v.f;
                return true;
            }
            return emit(static_cast<uint8_t>(o));
        }
        // Two operands are taken and one result is left, hence -1.
        return emit(static_cast<uint8_t>(o), 0, -1);
    }

    // The end of the group opened at k (its matching token).
    long group_end(long k) const { return toks.data[k].match; }

    // A table lookup: the index in brackets at k (an opening bracket).
    bool table_index(long k, int depth) {
        long end = group_end(k);
        if (end == k + 1) {
            error("expr: empty '[]'");
            return false;
        }
        // The index is compiled as an expression of its own and leaves one value, which the lookup
        // then replaces with the element.
        return sequence(k + 1, end, depth + 1);
    }

    // A function call: the function at k, its arguments in the parentheses
    // after it.
    bool call(long k, int depth) {
        const Func& f = kFuncs[toks.data[k].v.func];
        long open = k + 1, end = group_end(open);
        if (end == open + 1) {
            error("expr: missing argument");
            return false;
        }
        // Counts the commas at the call's own level by jumping over nested groups: `max(pow(2, 3),
        // 4)` has one such comma and so two arguments.
        int count = 1;
        for (long j = open + 1; j < end; ++j) {
            if (is_op(j, kOpLparen) || is_op(j, kOpLbracket))
                j = group_end(j);
            else if (is_op(j, kOpComma))
                ++count;
        }
        if (count != f.nargs) {
            error("expr: function '%s' needs %ld arguments", f.name, static_cast<long>(f.nargs));
            return false;
        }
        long from = open + 1;
        // from marks the start of the current argument. j runs up to and including the closing
        // parenthesis, which ends the last argument just as a comma ends the others.
        for (long j = open + 1; j <= end; ++j) {
            if (j < end && (is_op(j, kOpLparen) || is_op(j, kOpLbracket))) {
                j = group_end(j);
                continue;
            }
            if (j < end && !is_op(j, kOpComma)) continue;
            if (j == from) {
                error("expr: missing argument");
                return false;
            }
            const Token& t = toks.data[from];
            // A quoted symbol is accepted only when it is the whole argument, so it is handled
            // here and not in operand, which refuses it. Longer arguments go through sequence.
            if (j == from + 1 && t.kind == kTokSymbol) {
                if (!emit(kPushSymbol, 0, 1)) return false;
                last().v.s = t.v.s;
            } else if (j == from + 1 && t.kind == kTokSymbolVar) {
                // A table function's argument: an unset slot reaches the
                // function, which says it needs a table name.
                if (!emit(kLoadSymbol, t.slot, 1, 1)) return false;
            } else if (!sequence(from, j, depth + 1)) {
                return false;
            }
            from = j + 1;
        }
        // The call replaces nargs values with one result: three arguments lower the height by 2.
        // The peak reached while the arguments were loaded is already in max_height.
        height -= f.nargs - 1;
        return emit(kCall, static_cast<uint8_t>(toks.data[k].v.func));
    }

    // One operand at k (not an operator); k moves past it.
    bool operand(long& k, int depth) {
        // This reference stays valid through the nested calls because no tokens are added once
        // parsing has begun.
        const Token& t = toks.data[k];
        switch (t.kind) {
        case kTokInt:
            if (!emit(kPushInt, 0, 1)) return false;
            last().v.i = t.v.i;
            ++k;
            return true;
        case kTokFloat:
            if (!emit(kPushFloat, 0, 1)) return false;
            last().v.f = t.v.f;
            ++k;
            return true;
        case kTokVar:
        case kTokSymbolVar: {
            bool symbol = t.kind == kTokSymbolVar || t.var_kind == kVarSymbol;
            if (symbol && is_op(k + 1, kOpLbracket)) {
                // The index code comes first, so that its value is on the stack when kTableVar
                // runs. The table's name is read from the slot at each evaluation, so a new symbol
                // selects another table without recompiling.
                if (!table_index(k + 1, depth)) return false;
                if (!emit(kTableVar, t.slot)) return false;
                k = group_end(k + 1) + 1;
                return true;
            }
            // kLoadSymbol is emitted here with b at 0, so an unset symbol slot ends the evaluation
            // with an error.
            uint8_t c = symbol                     ? kLoadSymbol
                        : t.var_kind == kVarInt    ? kLoadInt
                        : t.var_kind == kVarFloat  ? kLoadFloat
                                                   : kLoadSignal;
            ++k;
            return emit(c, t.slot, 1);
        }
        case kTokSymbol:
            error("expr: symbols allowed for functions only");
            return false;
        case kTokFunc:
            if (!call(k, depth)) return false;
            // k + 1 is the opening parenthesis, so this lands on the token after the closing one.
            k = group_end(k + 1) + 1;
            return true;
        case kTokTable: {
            if (!table_index(k + 1, depth)) return false;
            if (!emit(kTable)) return false;
            last().v.s = t.v.s;
            k = group_end(k + 1) + 1;
            return true;
        }
        case kTokOp:
            if (t.op == kOpLparen) {
                long end = group_end(k);
                if (end == k + 1) {
                    error("expr: empty '()'");
                    return false;
                }
                if (!sequence(k + 1, end, depth + 1)) return false;
                k = end + 1;
                return true;
            }
            if (t.op == kOpLbracket) {
                error("expr: tables need a name before the left bracket");
                return false;
            }
            if (t.op == kOpComma) {
                error("expr: illegal comma");
                return false;
            }
            // A binary operator where a value belongs ends up here, such as the * in `3 + * 4`.
            // Unary operators do not, as sequence takes them first.
            error("expr: missing operand");
            return false;
        default:
            error("ex_parse: type = 0x%lx", static_cast<unsigned long>(t.kind));
            return false;
        }
    }

    // The tokens [from, to): operands joined by binary operators, each
    // operand with its unary operators before it. Binary operators of equal
    // priority group to the left; unary operators bind tighter than any
    // binary one.
    bool sequence(long from, long to, int depth) {
        // Each nested group or argument is a further recursion, so this limit also bounds the C
        // stack that parsing uses.
        if (depth > kMaxDepth) {
            error("expr: expression nested too deeply (more than %d levels)", kMaxDepth);
            return false;
        }
        constexpr int kPending = 48;
        // Operators that are waiting for their right operand, the most recent on top.
        uint8_t pending[kPending];
        int n = 0;
        bool want_operand = true;
        long k = from;
        while (k < to) {
            const Token& t = toks.data[k];
            if (want_operand) {
                if (t.kind == kTokOp && is_unary(t.op)) {
                    if (n == kPending) {
                        error("expr: too many unary operators in a row");
                        return false;
                    }
                    pending[n++] = t.op;
                    ++k;
                    continue;
                }
                if (!operand(k, depth)) return false;
                // The operator nearest the operand is applied first: `-~x` stores - and then ~,
                // and emits x, ~, -.
                while (n > 0 && is_unary(pending[n - 1]))
                    if (!emit_op(pending[--n])) return false;
                want_operand = false;
                continue;
            }
            if (t.kind != kTokOp || !is_binary(t.op)) {
                error("expr: missing operation");
                return false;
            }
            if (t.op == kOpComma) {
                error("expr: illegal comma");
                return false;
            }
            // The >= makes equal priorities group to the left. In `10 - 4 - 3` the second minus
            // finds the first one waiting, 11 against 11, and emits it, which gives (10 - 4) - 3 =
            // 3. With > the result would be 10 - (4 - 3) = 9.
            while (n > 0 && kPriority[pending[n - 1]] >= kPriority[t.op])
                if (!emit_op(pending[--n])) return false;
            // Binary operators pending have rising priorities: at most one
            // per level, so the array never fills here.
            pending[n++] = t.op;
            want_operand = true;
            ++k;
        }
        // Still true after a trailing operator, as in `3 +`.
        if (want_operand) {
            error("expr: missing operand");
            return false;
        }
        // The operators left over have rising priority towards the top, so taking them from the
        // top emits the tightest first.
        while (n > 0)
            if (!emit_op(pending[--n])) return false;
        return true;
    }
};

// Programs whose stack is at most this tall run on an array of run's own
// (on the C stack); taller ones on a stack allocated with the program.
constexpr long kLocalStack = 64;

} // namespace

// Allocated as one block with its instructions behind the header; code is declared with one
// element but holds count of them. busy is mutable because run takes the program as const.
struct Program {
    long count;
    long height;
    Value* scratch;    // the stack of a program too tall for run's own array
    mutable bool busy; // scratch in use (a function re-entered the program)
    Insn code[1];
};

// Returns a program that the caller releases with free_program, or null once the error is
// reported. kinds is written either way and after a failure may hold the variables met before it.
Program* compile(const char* text, size_t length, VarKind kinds[kSlots]) {
    if (!g_sxformat) {
        g_sxformat = gensym("__sxformat__");
        g_checksum = gensym("checksum");
    }
    // declare compares against these entries, so they must be reset before tokenizing starts.
    for (int k = 0; k < kSlots; ++k)
        kinds[k] = kUnused;
    if (!text) {
        error("getoken: expression string not set");
        return nullptr;
    }
    Compiler c{text, length, kinds};
    if (!c.tokenize()) return nullptr;
    // Text made only of blanks gives no tokens and is reported here, without a token list.
    if (c.toks.count == 0) {
        error("expr: missing operand");
        return nullptr;
    }
    if (!c.match() || !c.sequence(0, c.toks.count, 0)) {
        // The token list helps with errors of structure; it is left out when memory ran out, since
        // printing it needs more.
        if (!c.out_of_memory) c.post_tokens();
        return nullptr;
    }
    size_t bytes = offsetof(Program, code) + static_cast<size_t>(c.code.count) * sizeof(Insn);
    auto* p = static_cast<Program*>(newptr(bytes));
    if (!p) {
        c.nomem();
        return nullptr;
    }
    p->count = c.code.count;
    p->height = c.max_height;
    p->scratch = nullptr;
    p->busy = false;
    // run makes the same comparison, so scratch exists exactly when run will use it. A height of
    // 64 still fits the local array.
    if (p->height > kLocalStack) {
        p->scratch = static_cast<Value*>(newptr(static_cast<size_t>(p->height) * sizeof(Value)));
        if (!p->scratch) {
            freeptr(p);
            c.nomem();
            return nullptr;
        }
    }
    std::memcpy(static_cast<void*>(p->code), c.code.data, static_cast<size_t>(c.code.count) * sizeof(Insn));
    return p;
}

void free_program(Program* p) {
    if (!p) return;
    freeptr(p->scratch);
    freeptr(p);
}

namespace {

// The left operand is checked first, so when both are wrong only the left one is named. Always
// returns false, for the caller to pass on.
bool bad_types(int op, const Value& l, const Value& r) {
    if (!is_num(l))
        error("ex_eval(%d): bad left type %ld", op, static_cast<long>(l.type));
    else
        error("ex_eval(%d): bad right type %ld", op, static_cast<long>(r.type));
    return false;
}

void divide_by_zero() {
    post("divide by zero detected");
}

// l := l op r.
bool binary(int op, Value& l, const Value& r) {
    // Two ints stay ints throughout, comparisons included, which give the int 0 or 1. The result
    // is written into l, its place on the stack.
    if (l.type == kInt && r.type == kInt) {
        int32_t a = l.i, b = r.i, v;
        switch (op) {
        case kOpAdd: v = int_add(a, b); break;
        case kOpSub: v = int_sub(a, b); break;
        case kOpMul: v = int_mul(a, b); break;
        case kOpDiv:
        case kOpMod:
            if (b == 0) {
                divide_by_zero();
                // The zero is replaced with 1 and the evaluation continues: 7 / 0 gives 7 and 7 %
                // 0 gives 0.
                b = 1;
            }
            v = op == kOpDiv ? int_div(a, b) : int_mod(a, b);
            break;
        case kOpEq: v = a == b; break;
        case kOpNe: v = a != b; break;
        case kOpLt: v = a < b; break;
        case kOpLe: v = a <= b; break;
        case kOpGt: v = a > b; break;
        case kOpGe: v = a >= b; break;
        case kOpBand: v = a & b; break;
        case kOpBor: v = a | b; break;
        case kOpXor: v = a ^ b; break;
        case kOpShl: v = int_shl(a, b); break;
        case kOpShr: v = int_shr(a, b); break;
        // Both sides have been evaluated by the time the operator runs, so && and || do not skip
        // the right side: a store() there takes place whatever the left side is.
        case kOpLand: v = a && b; break;
        case kOpLor: v = a || b; break;
        default:
            error("ex_print: bad op 0x%x", static_cast<unsigned>(op));
            return false;
        }
        l.i = v;
        return true;
    }
    if (!is_num(l) || !is_num(r)) return bad_types(op, l, r);
    switch (op) {
    case kOpAdd: l = float_value(as_float(l) + as_float(r)); return true;
    case kOpSub: l = float_value(as_float(l) - as_float(r)); return true;
    case kOpMul: l = float_value(as_float(l) * as_float(r)); return true;
    case kOpDiv: {
        float d = as_float(r);
        // A zero divisor counts as 1 here too: 5.0 / 0 gives 5.0 without a message, and 5 / 0.0
        // gives 5.0 with one.
        if (d == 0.0f) {
            // An int dividend is reported, as for int division.
            if (l.type == kInt) divide_by_zero();
            d = 1.0f;
        }
        l = float_value(as_float(l) / d);
        return true;
    }
    case kOpMod: {
        // The zero test follows the conversion, because a divisor such as 0.25 is not zero as a
        // float but can be as an int.
        int32_t d = as_int(r);
        if (d == 0) {
            divide_by_zero();
            d = 1;
        }
        l = int_value(int_mod(as_int(l), d));
        return true;
    }
    // With a float involved, a comparison gives the float 1.0 or 0.0. Comparing as doubles keeps
    // the int 16777217 apart from the float 16777216.0; as floats they would be equal.
    case kOpEq: l = float_value(as_double(l) == as_double(r) ? 1.0f : 0.0f); return true;
    case kOpNe: l = float_value(as_double(l) != as_double(r) ? 1.0f : 0.0f); return true;
    case kOpLt: l = float_value(as_double(l) < as_double(r) ? 1.0f : 0.0f); return true;
    case kOpLe: l = float_value(as_double(l) <= as_double(r) ? 1.0f : 0.0f); return true;
    case kOpGt: l = float_value(as_double(l) > as_double(r) ? 1.0f : 0.0f); return true;
    case kOpGe: l = float_value(as_double(l) >= as_double(r) ? 1.0f : 0.0f); return true;
    // Operators on bits, and the logical ones below, convert both sides to ints and give an int.
    case kOpBand: l = int_value(as_int(l) & as_int(r)); return true;
    case kOpBor: l = int_value(as_int(l) | as_int(r)); return true;
    case kOpXor: l = int_value(as_int(l) ^ as_int(r)); return true;
    case kOpShl: l = int_value(int_shl(as_int(l), as_int(r))); return true;
    case kOpShr: l = int_value(int_shr(as_int(l), as_int(r))); return true;
    case kOpLand: l = int_value(as_int(l) != 0 && as_int(r) != 0); return true;
    case kOpLor: l = int_value(as_int(l) != 0 || as_int(r) != 0); return true;
    default:
        error("ex_print: bad op 0x%x", static_cast<unsigned>(op));
        return false;
    }
}

bool unary(int op, Value& v) {
    if (!is_num(v)) {
        error("ex_eval(%d): bad left type %ld", op, static_cast<long>(v.type));
        return false;
    }
    switch (op) {
    case kOpNeg:
        if (v.type == kInt)
            v.i = int_neg(v.i);
        else
            v.f = -v.f;
        return true;
    case kOpBnot:
        v = int_value(~as_int(v));
        return true;
    case kOpLnot:
        // A float is compared as it stands, so !0.25 gives 0. The result is an int for either
        // type.
        v = int_value(v.type == kInt ? v.i == 0 : v.f == 0.0f);
        return true;
    default:
        error("ex_print: bad op 0x%x", static_cast<unsigned>(op));
        return false;
    }
}

// table[index]: the element as an int; an int index -1 gives the table's
// name; a float index reads between two elements.
bool lookup(t_symbol* name, Value& index) {
    int32_t** h = nullptr;
    long size = 0;
    if (!name || table_get(name, &h, &size) != 0 || !h) {
        error("no such table '%s'", name ? name->name : "");
        return false;
    }
    if (!is_num(index)) {
        error("bad argument for table '%s'", name->name);
        return false;
    }
    // The table is fetched by name at each lookup, so the code holds no pointer that a resized or
    // replaced table could leave stale.
    const int32_t* values = *h;
    if (size <= 0) {
        index = int_value(0);
        return true;
    }
    // Infinities and NaNs take the int path because floor and fmod give no usable position for
    // them.
    if (index.type == kInt || !std::isfinite(index.f)) {
        int32_t i = as_int(index);
        // The name lets an expression such as `size(t[-1])` pass the table on to a function.
        if (index.type == kInt && i == -1) {
            index.type = kSymbol;
            index.s = name;
            return true;
        }
        // With a size of 8, index 10 reads element 2 and index -5 reads element 0.
        index = int_value(values[i < 0 ? 0 : i % size]);
        return true;
    }
    double x = index.f;
    double whole = std::floor(x);
    // A float below 0 reads the first element. This includes -1.0, which unlike the int -1 does
    // not give the name.
    if (whole < 0) {
        index = int_value(values[0]);
        return true;
    }
    // The remainder is taken before the cast, since a very large float does not fit a long.
    long i = static_cast<long>(std::fmod(whole, static_cast<double>(size)));
    int32_t e = values[i];
    // The last element has no neighbour to blend with and is returned as it is.
    if (i == size - 1) {
        index = int_value(e);
        return true;
    }
    // As a double, the difference of two far-apart elements cannot overflow. With 10 and 20 at
    // positions 3 and 4, index 3.5 gives 10 + 10 * 0.5 = 15.
    double next = values[i + 1];
    index = int_value(float_to_int32(e + (next - e) * (x - whole)));
    return true;
}

} // namespace

// Runs the instructions over a stack that compile measured in advance, so no push checks for room.
// The slots are only read. The result is written only on success; on failure the error has been
// posted and false is returned.
bool run(const Program* p, const Value slots[kSlots], Value* result) {
    Value local[kLocalStack];
    Value* stack = local;
    bool uses_scratch = false;
    if (p->height > kLocalStack) {
        // A program has a single scratch stack, and store and checksum call out to other objects
        // that may send a message back to this one. A second run would overwrite the first one's
        // values, so it is refused. Programs on the local array have no such limit.
        if (p->busy) {
            error("expr: evaluation re-entered");
            return false;
        }
        p->busy = true;
        uses_scratch = true;
        stack = p->scratch;
    }
    Value* sp = stack;
    bool ok = true;
    for (long k = 0; ok && k < p->count; ++k) {
        const Insn& in = p->code[k];
        switch (in.code) {
        case kPushInt:
            *sp++ = int_value(in.v.i);
            break;
        case kPushFloat:
            *sp++ = float_value(in.v.f);
            break;
        case kPushSymbol:
            sp->type = kSymbol;
            sp->s = in.v.s;
            ++sp;
            break;
        // The value's stored type decides which member is read, so an int variable still works
        // when its slot holds a float; kLoadFloat does the reverse.
        case kLoadInt:
            *sp++ = int_value(slots[in.a].type == kFloat ? float_to_int32(slots[in.a].f) : slots[in.a].i);
            break;
        case kLoadFloat:
            *sp++ = float_value(slots[in.a].type == kInt ? static_cast<float>(slots[in.a].i) : slots[in.a].f);
            break;
        case kLoadSymbol:
            if (slots[in.a].type == kSymbol) {
                *sp++ = slots[in.a];
            } else if (in.b) {
                (sp++)->type = kNone;
            } else {
                error("ex_eval: inlet number not set");
                ok = false;
            }
            break;
        case kLoadSignal:
            error("ex_eval: unexpected type %d", static_cast<int>(kVarSignal));
            ok = false;
            break;
        case kCall: {
            const Func& f = kFuncs[in.a];
            // Stepping back puts sp at the first argument, where the function also leaves its
            // result. For pow(2, 3) the 8 replaces the 2, and the step forward makes it the top of
            // the stack.
            sp -= f.nargs;
            ok = f.fn(sp);
            ++sp;
            break;
        }
        case kTable:
            // The index on top of the stack is replaced with the element, so the height does not
            // change.
            ok = lookup(in.v.s, sp[-1]);
            break;
        case kTableVar:
            if (slots[in.a].type != kSymbol) {
                error("expr: no string for inlet %ld", static_cast<long>(in.a + 1));
                ok = false;
            } else {
                ok = lookup(slots[in.a].s, sp[-1]);
            }
            break;
        case kOpNeg:
        case kOpBnot:
        case kOpLnot:
            ok = unary(in.code, sp[-1]);
            break;
        default:
            // The right operand is on top and the left one below it: for `10 - 4`, *sp is 4 and
            // sp[-1] is 10, which becomes 6.
            --sp;
            ok = binary(in.code, sp[-1], *sp);
            break;
        }
    }
    if (ok) *result = stack[0];
    // Errors end the loop instead of returning from inside it, so that this line is reached after
    // a failure too. Otherwise a tall program would be refused as re-entered from then on.
    if (uses_scratch) p->busy = false;
    return ok;
}

// Writes the atoms back as text with a blank after each: the atoms $i1, + and 2 give "$i1 + 2 ".
// The caller frees the buffer with freeptr. length leaves out the terminator and is not set when
// the allocation fails.
char* atoms_text(long argc, const t_atom* argv, size_t* length) {
    std::string s;
    char buf[64];
    for (long k = 0; k < argc; ++k) {
        const t_atom& a = argv[k];
        switch (a.kind) {
        case A_LONG:
            std::snprintf(buf, sizeof buf, "%ld ", static_cast<long>(a.value.i));
            s += buf;
            break;
        case A_FLOAT:
            // %f never writes an exponent, which number would reject, and its decimal point makes
            // the value read back as a float: 2.0 is written as 2.000000.
            std::snprintf(buf, sizeof buf, "%f ", static_cast<double>(a.value.f));
            s += buf;
            break;
        case A_SYMBOL:
            if (a.value.sym) s += a.value.sym->name;
            s += ' ';
            break;
        case A_SEMICOLON:
            s += "; ";
            break;
        case A_COMMA:
            s += ", ";
            break;
        case A_DOLLAR:
            s += "$ ";
            break;
        case A_DOLLAR_SYMBOL:
            // The atom's symbol is written straight after the dollar, so a symbol i1 gives $i1
            // with no blank between them, as variable needs.
            s += '$';
            if (a.value.sym) s += a.value.sym->name;
            s += ' ';
            break;
        default:
            break;
        }
    }
    auto* out = static_cast<char*>(newptr(s.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, s.c_str(), s.size() + 1);
    *length = s.size();
    return out;
}

} // namespace kiv::objects::exprlang
