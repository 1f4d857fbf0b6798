// Expressions through expr_new and expr_eval, called as a plug-in calls
// them; the language's edges a transcript cannot reach (texts that box text
// cannot hold, sizes beyond any box); agreement with the operator objects;
// running without allocating; allocation failures while compiling; and the
// expr and if boxes at their inlets.
#include "tests/objects/rig.h"

#include "kiv/expr.h"
#include "kiv/table.h"
#include "objects/expr_lang_int.h"
#include "tests/support/alloc_sweep.h"
#include "toolbox/fault.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

using namespace kiv;
using namespace kiv::test;
namespace exprlang = kiv::objects::exprlang;

namespace {

t_atom A(int i) {
    return atom_long(i);
}
t_atom A(double f) {
    return atom_float(f);
}
t_atom A(const char* s) {
    return atom_sym(gensym(s));
}

class ExprTest : public ObjectTest {
  protected:
    void TearDown() override {
        for (void* x : made)
            freeobject(static_cast<t_object*>(x));
        made.clear();
        ObjectTest::TearDown();
    }
    // expr_new over the atoms of message text; types[] filled.
    void* compile(const std::string& text) {
        std::vector<t_atom> v = parse(text);
        void* x = expr_new(static_cast<long>(v.size()), v.data(), types);
        if (x) made.push_back(x);
        return x;
    }
    // The printed form of the value of text evaluated with args: "int 5",
    // "float 2.5", "symbol foo", or "fail".
    std::string eval(const std::string& text, std::vector<t_atom> args = {}) {
        void* x = compile(text);
        if (!x) return "no object";
        return eval_object(x, args);
    }
    static std::string eval_object(void* x, std::vector<t_atom> args = {}) {
        t_atom r{};
        if (!expr_eval(x, static_cast<long>(args.size()), args.data(), &r)) return "fail";
        char buf[64];
        switch (r.kind) {
        case A_LONG:
            std::snprintf(buf, sizeof buf, "int %d", r.value.i);
            return buf;
        case A_FLOAT:
            std::snprintf(buf, sizeof buf, "float %g", static_cast<double>(r.value.f));
            return buf;
        case A_SYMBOL:
            return std::string("symbol ") + r.value.sym->name;
        default:
            return "kind " + std::to_string(r.kind);
        }
    }
    // The errors posted (lines from the error form, without the bullet).
    std::vector<std::string> errors() const {
        std::vector<std::string> e;
        for (const std::string& l : cap.lines())
            if (l.rfind(err(""), 0) == 0) e.push_back(l.substr(err("").size()));
        return e;
    }
    t_atom types[9];
    std::vector<void*> made;
};

// The text of a raw expression (any characters, as expr_new cannot be given
// them through atoms): compiled directly, run with int slots 0.
std::string run_text(const std::string& text, exprlang::VarKind kinds[9] = nullptr) {
    exprlang::VarKind k[9];
    exprlang::Program* p = exprlang::compile(text.data(), text.size(), kinds ? kinds : k);
    if (!p) return "no program";
    exprlang::Value slots[9];
    for (auto& s : slots) {
        s.type = exprlang::kInt;
        s.i = 0;
    }
    exprlang::Value r;
    bool ok = exprlang::run(p, slots, &r);
    exprlang::free_program(p);
    if (!ok) return "fail";
    char buf[64];
    if (r.type == exprlang::kInt)
        std::snprintf(buf, sizeof buf, "int %d", r.i);
    else if (r.type == exprlang::kFloat)
        std::snprintf(buf, sizeof buf, "float %g", static_cast<double>(r.f));
    else
        std::snprintf(buf, sizeof buf, "type %d", r.type);
    return buf;
}

TEST_F(ExprTest, PluginCompilesAndEvaluates) {
    void* x = compile("$i1 * 3 + $f2 - size(\"$s4\")");
    ASSERT_NE(x, nullptr);
    // Kinds in the kind field: 1 $i, 2 $f, 3 $s, 0 unused.
    int kinds[9];
    for (int k = 0; k < 9; ++k)
        kinds[k] = types[k].kind;
    EXPECT_EQ(std::vector<int>(kinds, kinds + 9), (std::vector<int>{1, 2, 0, 3, 0, 0, 0, 0, 0}));
    // An atom of the slot's own kind is stored; a size of a symbol that is
    // no table is 0 (reported) and the evaluation goes on.
    EXPECT_EQ(eval_object(x, {A(2), A(0.5), A(0), A("nope")}), "float 6.5");
    EXPECT_EQ(errors(), (std::vector<std::string>{"no such table 'nope'"}));
    cap.clear();
    // Atoms of another kind are skipped (the slot keeps its value); slots
    // beyond the atoms are set to 0; a symbol slot then has no name.
    EXPECT_EQ(eval_object(x, {A(1.5), A(7)}), "float 6.5");
    EXPECT_EQ(errors(), (std::vector<std::string>{"expr: size: need a table name"}));
    EXPECT_EQ(eval_object(x, {}), "float 0");

    EXPECT_EQ(eval("$s1", {A("foo")}), "symbol foo");
    EXPECT_EQ(eval("$i1 + $i2", {A(2), A(3)}), "int 5");
    EXPECT_EQ(eval("$f1 + $i2", {A(2.5), A(3)}), "float 5.5");

    // Not an expression object.
    cap.clear();
    t_atom r;
    EXPECT_EQ(expr_eval(nullptr, 0, nullptr, &r), 0);
    Rig other("+ 1");
    EXPECT_EQ(expr_eval(other.obj, 0, nullptr, &r), 0);
    EXPECT_EQ(errors(), (std::vector<std::string>{"invalid object for expr_eval", "invalid object for expr_eval"}));

    // A text that does not compile: the reason, then the text.
    cap.clear();
    EXPECT_EQ(compile("1 +"), nullptr);
    EXPECT_EQ(errors(), (std::vector<std::string>{"expr: missing operand", "bad expression 1 +"}));
    cap.clear();
    EXPECT_EQ(expr_new(0, nullptr, types), nullptr);
    EXPECT_EQ(errors(), (std::vector<std::string>{"bad expression "}));
}

TEST_F(ExprTest, ErrorTexts) {
    // Every compile error, as posted; texts that box atoms cannot carry
    // (quotes with blanks, a semicolon) are given to the compiler directly.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"(1 + 2", "expr: an open parenthesis not matched"},
        {"t[(1]", "expr: prenthesis or brackets not matched"},
        {"t[1", "expr: an open bracket not matched"},
        {"1)", "expr: prenthesis or brackets not matched"},
        {"foo(1)", "expr: function foo not found"},
        {"Sin(1)", "expr: function Sin not found"},
        {"foo + 1", "expr: bad string 'foo'"},
        {"$i10", "expr: inlet out of range: $i10"},
        {"$f0", "expr: inlet out of range: $f0"},
        {"$i1 + $f1", "expr: inlets can only have one type: $f1"},
        {"$q1", "expr: syntax error $q1"},
        {"$i", "expr: syntax error $i"},
        {"a = 1", "expr: ="},
        {"1 ; 2", "expr: ';' not implemented"},
        {"size(\"\")", "expr: empty symbol: \"\")"},
        {"size(\"a b\")", "expr: bad symbol name: \"a b\")"},
        {"size(\"$i1\")", "expr: bad symbol name: \"$i1\")"},
        {"size(\"$s12\")", "expr: inlet out of range: \"$s12\")"},
        {"size(\"t)", "expr: missing '\"'"},
        {"sin(1, 2)", "expr: function 'sin' needs 1 arguments"},
        {"Sum(\"t\")", "expr: function 'Sum' needs 3 arguments"},
        {"sin()", "expr: missing argument"},
        {"min(1, )", "expr: missing argument"},
        {"()", "expr: empty '()'"},
        {"t[]", "expr: empty '[]'"},
        {"[1]", "expr: tables need a name before the left bracket"},
        {"1 2", "expr: missing operation"},
        {"1 ~ 2", "expr: missing operation"},
        {"1 +", "expr: missing operand"},
        {"* 2", "expr: missing operand"},
        {"", "expr: missing operand"},
        {"1, 2", "expr: illegal comma"},
        {"\"t\" + 1", "expr: symbols allowed for functions only"},
        {"1.2.3", "expr: syntax error 1.2.3"},
        {"12abc", "expr: syntax error 12abc"},
        {".", "expr: syntax error ."},
        {"0x", "expr: syntax error 0x"},
        {"1 @ 2", "expr: syntax error @ 2"},
    };
    for (const Case& c : cases) {
        cap.clear();
        exprlang::VarKind kinds[9];
        exprlang::Program* p = exprlang::compile(c.text, std::strlen(c.text), kinds);
        EXPECT_EQ(p, nullptr) << c.text;
        exprlang::free_program(p);
        std::vector<std::string> e = errors();
        ASSERT_FALSE(e.empty()) << c.text;
        EXPECT_EQ(e[0], c.error) << c.text;
    }
    // Errors of the structure show the tokens, to help find the place.
    cap.clear();
    EXPECT_EQ(run_text("sin(1, 2) + $i1 * 2.5"), "no program");
    EXPECT_TRUE(cap.has("expr: tokens: sin ( 1 , 2 ) + $i1 * 2.5")) << cap.text();
}

TEST_F(ExprTest, EvaluationErrorsSendNothing) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"$s1 + 1", "ex_eval: inlet number not set"},
        {"$~1", "ex_eval: unexpected type 4"},
        {"$s1[0]", "expr: no string for inlet 1"},
        {"nt[0]", "no such table 'nt'"},
        {"sin(\"t\")", "expr: sin: argument 1 must be a number"},
    };
    for (const Case& c : cases) {
        cap.clear();
        void* x = compile(c.text);
        ASSERT_NE(x, nullptr) << c.text;
        std::vector<t_atom> none{A(0)};
        t_atom r;
        EXPECT_EQ(expr_eval(x, 1, none.data(), &r), 0) << c.text;
        std::vector<std::string> e = errors();
        ASSERT_FALSE(e.empty()) << c.text;
        EXPECT_EQ(e.back(), c.error) << c.text;
    }
    cap.clear();
    EXPECT_EQ(eval("$s1 * 2", {A("x")}), "fail");
    EXPECT_EQ(eval("1 + $s1", {A("x")}), "fail");
    EXPECT_EQ(eval("-$s1", {A("x")}), "fail");
    EXPECT_EQ(errors(), (std::vector<std::string>{"ex_eval(20): bad left type 3", "ex_eval(17): bad right type 3",
                                                  "ex_eval(21): bad left type 3"}));
}

TEST_F(ExprTest, AgreesWithTheOperatorObjects) {
    // `expr $i1 OP $i2` and the int operator object give the same result
    // for every operand pair, including 0, -1 and the 32-bit extremes.
    const char* ops[] = {"+", "-", "*", "/", "%", ">", ">=", "<", "<=", "==", "!=", "&", "|", "&&", "||", "<<", ">>"};
    const int values[] = {0, 1, -1, 2, -7, 31, 33, INT_MAX, INT_MIN};
    for (const char* op : ops) {
        void* x = compile(std::string("$i1 ") + op + " $i2");
        ASSERT_NE(x, nullptr) << op;
        for (int r : values) {
            Rig obj(std::string(op) + " " + std::to_string(r));
            ASSERT_NE(obj.obj, nullptr);
            obj.send(1, std::to_string(r)); // through the inlet as well
            for (int l : values) {
                g_out.clear();
                obj.send(0, std::to_string(l));
                ASSERT_EQ(g_out.size(), 1u);
                EXPECT_EQ("0 " + eval_object(x, {A(l), A(r)}), g_out[0]) << l << " " << op << " " << r;
            }
        }
    }
    // Float to int conversions: toward zero, NaN 0, saturating.
    EXPECT_EQ(eval("int($f1)", {A(-2.9)}), "int -2");
    EXPECT_EQ(eval("int(sqrt(-1))"), "int 0");
    EXPECT_EQ(eval("int($f1)", {A(3e9)}), "int 2147483647");
    EXPECT_EQ(eval("int($f1)", {A(-3e9)}), "int -2147483648");
    EXPECT_EQ(eval("$f1 & 7", {A(1e30)}), "int 7");
    EXPECT_EQ(eval("~$f1", {A(-1e30)}), "int 2147483647");
}

TEST_F(ExprTest, DivisionByZeroIsReportedAndDividesByOne) {
    struct Case {
        const char* text;
        std::vector<t_atom> args;
        const char* value;
        bool reported;
    } cases[] = {
        {"$i1 / 0", {A(7)}, "int 7", true},
        {"$i1 % 0", {A(5)}, "int 0", true},
        {"$i1 / 0.", {A(7)}, "float 7", true},
        {"$f1 / 0", {A(5.0)}, "float 5", false},
        {"$f1 / 0.", {A(-5.0)}, "float -5", false},
        {"$f1 % 0.5", {A(7.5)}, "int 0", true},
        {"$i1 / -1", {A(INT_MIN)}, "int -2147483648", false},
        {"$i1 % -1", {A(INT_MIN)}, "int 0", false},
    };
    for (const Case& c : cases) {
        cap.clear();
        EXPECT_EQ(eval(c.text, c.args), c.value) << c.text;
        EXPECT_EQ(cap.has("divide by zero detected"), c.reported) << c.text;
        EXPECT_TRUE(errors().empty()) << c.text;
    }
}

TEST_F(ExprTest, LongAndDeepExpressions) {
    // 100,000 terms: parsed without recursion, run on a small stack.
    std::string sum = "1";
    for (int k = 1; k < 100000; ++k)
        sum += "+1";
    EXPECT_EQ(run_text(sum), "int 100000");
    std::string chain = "$i1";
    for (int k = 0; k < 1000; ++k)
        chain += k % 2 ? " * 1" : " - -1";
    exprlang::VarKind kinds[9];
    EXPECT_EQ(run_text(chain, kinds), "int 500");

    // Nesting: 200 levels (a stack taller than the run's own array) work;
    // 10,000 are refused with a clear error, not a stack overflow.
    auto nested = [](int n) {
        std::string s;
        for (int k = 0; k < n; ++k)
            s += "1+(";
        s += "1";
        s += std::string(static_cast<size_t>(n), ')');
        return s;
    };
    EXPECT_EQ(run_text(nested(200)), "int 201");
    cap.clear();
    EXPECT_EQ(run_text(nested(10000)), "no program");
    EXPECT_EQ(errors().at(0), "expr: expression nested too deeply (more than 256 levels)");
    EXPECT_EQ(run_text(std::string(10000, '(') + "1" + std::string(10000, ')')), "no program");
    EXPECT_EQ(run_text("sin(" + nested(300) + ")"), "no program");

    // Unary operators stack; a run longer than 48 is refused.
    EXPECT_EQ(run_text("- - 3"), "int 3");
    EXPECT_EQ(run_text("!!5 + -~0"), "int 2");
    EXPECT_EQ(run_text(std::string(48, '-') + "3"), "int 3");
    cap.clear();
    EXPECT_EQ(run_text(std::string(49, '!') + "3"), "no program");
    EXPECT_EQ(errors().at(0), "expr: too many unary operators in a row");
}

TEST_F(ExprTest, RunsWithoutAllocating) {
    // Tables, functions, symbols, floats and a stack taller than the run's
    // own array: nothing goes through the program's allocators.
    Rig t("table ea");
    t.send(0, "list 3 30");
    std::string deep;
    for (int k = 0; k < 80; ++k)
        deep += "$i1+(";
    deep += "1" + std::string(80, ')');
    void* x = compile("ea[$i1] + sin($f2) * pow(2, 3) + size(\"ea\") + store(\"ea\", 4, 2) + (" + deep + ")");
    ASSERT_NE(x, nullptr);
    std::vector<t_atom> args{A(3), A(0.0)};
    t_atom r;
    fault::fail_after(0); // the next allocation would fail
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ(expr_eval(x, 2, args.data(), &r), 1);
    EXPECT_EQ(fault::countdown, 0) << "an evaluation allocated";
    fault::disarm();
    EXPECT_EQ(r.kind, A_FLOAT);
    float got = r.value.f; // atoms are packed: read the value out first
    EXPECT_EQ(got, 30.0f + 128 + 2 + 3 * 80 + 1);
}

TEST_F(ExprTest, CompilingSurvivesEveryAllocationFailure) {
    const std::string text = "$i1 * 3 + $i2 % 7 - ($i1 >> 2) + t[sin($f3) * 2] + size(\"t\") + Sum(\"$s4\", 0, -1)";
    int made_count = 0;
    int n = sweep_allocation_failures([&](int k) {
        exprlang::VarKind kinds[9];
        exprlang::Program* p = nullptr;
        bool reached = with_allocation_failing(k, [&] { p = exprlang::compile(text.data(), text.size(), kinds); });
        if (p) {
            made_count += reached;
            exprlang::free_program(p);
        } else {
            EXPECT_TRUE(cap.has(err("expr out of memory"))) << k;
        }
        cap.clear();
        return reached;
    });
    EXPECT_GT(n, 0);
    EXPECT_EQ(made_count, 0); // every allocation matters
    // And the box: a failure leaves no object, nothing leaks (sanitizers).
    sweep_allocation_failures([&](int k) {
        void* x = nullptr;
        std::vector<t_atom> v = parse("$i1 + t[$i2] * 2");
        bool reached = with_allocation_failing(k, [&] { x = expr_new(2, v.data(), types); });
        if (x) freeobject(static_cast<t_object*>(x));
        cap.clear();
        return reached;
    });
}

TEST_F(ExprTest, TableLookupAndFunctions) {
    Rig t("table ez");
    t.send(0, "size 4");
    t.send(0, "set 0 10 20 -30 40");
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"ez[1]", "int 20"},        {"ez[1.5]", "int -5"},       {"ez[0.25]", "int 12"},
        {"ez[3.9]", "int 40"},      {"ez[5]", "int 20"},         {"ez[5.5]", "int -5"},
        {"ez[-2]", "int 10"},       {"ez[-0.5]", "int 10"},      {"ez[-1]", "symbol ez"},
        {"ez[sqrt(-1)]", "int 10"}, {"size(\"ez\")", "int 4"},
        {"sum(\"ez\")", "int 40"},  {"avg(\"ez\")", "int 10"},   {"Sum(\"ez\", 1, 3)", "int -10"},
        {"Avg(\"ez\", 1, 3)", "int -5"}, {"Avg(\"ez\", 3, 1)", "int 0"}, {"Sum(\"ez\", 2, 99)", "int 10"},
        {"store(\"ez\", 6, 7) + ez[2]", "int 14"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.text), c.value) << c.text;
    // An infinite index reads like the largest int index (2147483647 % 4).
    EXPECT_EQ(eval("ez[$f1]", {A(static_cast<double>(INFINITY))}), "int 40");
    // The table's own setter limits the index: a store modulo the size.
    int32_t** h = nullptr;
    long size = 0;
    ASSERT_EQ(table_get(gensym("ez"), &h, &size), 0);
    EXPECT_EQ((*h)[2], 7);
}

TEST_F(ExprTest, RandomStaysInItsRange) {
    void* x = compile("random($i1, $i2)");
    ASSERT_NE(x, nullptr);
    // [lo, hi) for lo < hi, every value drawn in a small range; within
    // [hi, lo] the other way round.
    struct Range {
        int lo, hi;
    } ranges[] = {{0, 10}, {-5, 5}, {100, 101}, {7, 7}, {10, 0}, {-32768, 32767}};
    for (Range r : ranges) {
        int low = r.lo < r.hi ? r.lo : r.hi + (r.lo > r.hi);
        int high = r.lo < r.hi ? r.hi - 1 : r.lo;
        std::vector<bool> seen(static_cast<size_t>(high - low + 1));
        for (int k = 0; k < 4000; ++k) {
            t_atom args[2] = {A(r.lo), A(r.hi)};
            t_atom v;
            ASSERT_EQ(expr_eval(x, 2, args, &v), 1);
            ASSERT_EQ(v.kind, A_LONG);
            int got = v.value.i; // atoms are packed: read the value out first
            ASSERT_GE(got, r.lo > r.hi ? r.hi : low) << r.lo << " " << r.hi;
            ASSERT_LE(got, high) << r.lo << " " << r.hi;
            if (got >= low) seen[static_cast<size_t>(got - low)] = true;
        }
        if (r.lo <= r.hi && high - low <= 20) {
            for (int v = low; v <= high; ++v)
                EXPECT_TRUE(seen[static_cast<size_t>(v - low)]) << v << " in " << r.lo << " " << r.hi;
        }
    }
    // The bounds are 16-bit: 65536 + 3 is 3.
    EXPECT_EQ(eval("random(65539, 65540)"), "int 3");
}

struct Sx {
    t_object ob;
    long a, b, c;
};
void* sx_checksum(Sx* x, long a, long b, long c) {
    x->a = a;
    x->b = b;
    x->c = c;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234 + a + b + c));
}

TEST_F(ExprTest, ChecksumAsksTheFormattingObject) {
    EXPECT_EQ(eval("checksum(1, 2, 3)"), "int 0");
    EXPECT_EQ(errors(), (std::vector<std::string>{"checksum: no current object"}));
    static t_method_entry* cls = class_define({
        .name = "sxtest",
        .size = sizeof(Sx),
        .methods = {{"checksum", as_method(sx_checksum), {A_LONG, A_LONG, A_LONG}}},
    });
    auto* sx = static_cast<Sx*>(newobject(cls));
    gensym("__sxformat__")->thing = sx;
    EXPECT_EQ(eval("checksum(1, 2.9, -3)"), "int 52"); // 0x1234 + 0 = 0x1234, low byte 0x34
    EXPECT_EQ(sx->b, 2);
    EXPECT_EQ(sx->c, -3);
    gensym("__sxformat__")->thing = nullptr;
    freeobject(&sx->ob);
}

TEST_F(ExprTest, ExprBoxInlets) {
    run({
        {"expr $i1 + $i2", {{1, "5"}, {0, "3"}, {0, "2.9"}, {1, "1.9"}, {0, "bang"}}, {"0 int 8", "0 int 7", "0 int 3"}},
        {"expr $f1 * $f2", {{1, "3"}, {0, "0.5"}, {0, "2"}}, {"0 float 1.5", "0 float 6."}},
        {"expr $s1", {{0, "symbol foo"}}, {}},
        {"expr $i1 + $i3", {{1, "5"}, {2, "2"}, {0, "1"}}, {"0 int 3"}},
        {"expr $i1 * 2", {{0, "set 4"}, {0, "bang"}, {0, "set 1.5"}, {0, "bang"}}, {"0 int 8", "0 int 2"}},
        {"expr $i1 - $i2", {{0, "9 4"}}, {"0 int 5"}},
        {"expr $s1[1]", {{0, "symbol foo"}}, {}},
    });
    // The inlets a box gets: variables 2 up to the highest one.
    struct Count {
        const char* box;
        int inlets;
    } counts[] = {{"expr 1", 1}, {"expr $i1", 1}, {"expr $f2", 2}, {"expr $s1 + $i5", 5}, {"expr $i9", 9}};
    for (Count c : counts) {
        Rig r(c.box);
        ASSERT_NE(r.obj, nullptr) << c.box;
        EXPECT_EQ(r.inlets(), c.inlets) << c.box;
        EXPECT_EQ(r.outlets(), 1) << c.box;
    }
    // Stores into a slot of another kind are refused with the slot's number.
    cap.clear();
    Rig r("expr $i1 + $i3");
    typedmess(r.obj, gensym("in1"), 1, std::vector<t_atom>{A(1)}.data());
    typedmess(r.obj, gensym("ft1"), 1, std::vector<t_atom>{A(1.5)}.data());
    typedmess(r.obj, gensym("sm1"), 1, std::vector<t_atom>{A("x")}.data());
    typedmess(r.obj, gensym("sm2"), 1, std::vector<t_atom>{A(3)}.data());
    EXPECT_EQ(errors(), (std::vector<std::string>{"expr_integer: bad type for inlet 2",
                                                  "expr_flt: bad type for inlet 2",
                                                  "expr: list: bad type for inlet 2",
                                                  "expr: list: inlet 3 expects a symbol"}));
}

TEST_F(ExprTest, IfBox) {
    Rig fx("r ifx");
    run({
        {"if $i1 > 5 then bang else out2 bang", {{0, "7"}, {0, "3"}}, {"0 bang", "1 bang"}},
        {"if $i1 > 5 then bang", {{0, "3"}}, {}},
        {"if $i1 == 3 then $i1", {{0, "set 3"}, {0, "bang"}}, {"0 int 3"}},
        {"if $i1 then $i1 $f2 $s3", {{1, "2"}, {2, "symbol x"}, {0, "4"}}, {"0 list 4 2. x"}},
        {"if $f1 then t else f", {{0, "-0."}, {0, "0."}}, {"0 t", "0 f"}},
        {"if $i1 then send ifx $i1", {{0, "6"}}, {"0 int 6"}},
        {"if nt[0] then x else y", {{0, "1"}}, {}},
        {"if $i1 then x $i2 else out2 y", {{1, "8"}, {0, "1"}, {0, "0"}}, {"0 x 8", "1 y"}},
    });
    // Conversions into declared variables, and conflicts.
    cap.clear();
    Rig r("if $i1 then $i1 $s2");
    ASSERT_NE(r.obj, nullptr);
    EXPECT_EQ(r.inlets(), 2);
    r.send(0, "set 1 2");
    EXPECT_EQ(errors(), (std::vector<std::string>{"if: type conflict, 1, if 3, in 1"}));
    g_out.clear();
    r.send(1, "symbol q");
    r.send(0, "2.7");
    EXPECT_EQ(g_out, (std::vector<std::string>{"0 list 2 q"}));
    // Creation errors leave no object.
    cap.clear();
    EXPECT_EQ(Rig("if 1 bang").obj, nullptr);
    EXPECT_EQ(Rig("if ( then bang").obj, nullptr);
    EXPECT_EQ(errors().at(0), "if: missing then");
}

} // namespace
