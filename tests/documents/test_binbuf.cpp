// Binbufs: parsing, text form, walking, inserting, deleting, running out of
// memory.
#include "documents/documents.h"
#include "tests/support/capture.h"
#include "tests/support/alloc_sweep.h"
#include "toolbox/fault.h"
#include "toolbox/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kiv;
using kiv::test::Capture;

namespace {

struct Binbuf {
    t_binbuf* b = binbuf_new();
    ~Binbuf() { freeobject(reinterpret_cast<t_object*>(b)); }
    operator t_binbuf*() const { return b; }
};

short parse(t_binbuf* b, const std::string& text) {
    char* p = const_cast<char*>(text.data());
    return binbuf_text(b, &p, static_cast<long>(text.size()));
}

std::string totext(t_binbuf* b) {
    char** h = newhandle(0);
    long len = -1;
    EXPECT_EQ(binbuf_totext(b, h, &len), 0);
    std::string s(*h, static_cast<size_t>(len));
    disposhandle(h);
    return s;
}

std::vector<t_atom> atoms(t_binbuf* b) {
    std::vector<t_atom> v;
    long i = 0, p = 0;
    t_atom a;
    while (binbuf_getatom(b, &i, &p, &a) == 0)
        v.push_back(a);
    return v;
}

} // namespace

// Text -> binbuf -> text: the form written, and that the written form reads
// back to itself.
TEST(BinbufText, RoundTripOfTrickyTokens) {
    Capture cap;
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"foo bar 1 2; baz 3", "foo bar 1 2;\r\nbaz 3"},
        {"foo 1, 2 3;", "foo 1, 2 3;\r\n"},
        {"a;b,c", "a;\r\nb, c"},
        {";;", ";\r\n;\r\n"},
        {"  \r\n\t foo \r bar\n", "foo bar"},
        {"\"a b\"", "\"a b\""},                 // quoted stretch with a blank
        {"a\\ b", "\"a b\""},                   // escaped blank, same symbol
        {"\"abc\"", "\\\"abc\\\""},             // keeps its quotes; they are escaped
        {"a\\;b a\\,b", "a\\;b a\\,b"},         // separators inside symbols
        {"a\\\\b", "a\\\\b"},                   // a backslash
        {"\"x;y\"", "x;\r\ny"},                 // ";" ends a quoted stretch
        {"$1 $9 $0", "$1 $9 $0"},               // dollars
        {"$1-foo $0-x $10", "$1-foo $0-x $10"}, // dollar symbols
        {"\\$1 $12", "\\$1 \\$12"},             // symbols that begin like a dollar
        {"42 -7 0x1F 1.5 -0.25 2.0", "42 -7 31 1.5 -0.25 2."},
        {"1e5 1.2.3 - . -0x10 0x", "1e5 1.2.3 - . -0x10 0x"}, // numbers that are symbols
        {"a\\\tb", "\"a\tb\""},                               // a tab is quoted as well
    };
    for (const Case& c : cases) {
        Binbuf b;
        ASSERT_EQ(parse(b, c.in), 0) << c.in;
        std::string once = totext(b);
        EXPECT_EQ(once, c.out) << c.in;
        Binbuf again;
        ASSERT_EQ(parse(again, once), 0);
        EXPECT_EQ(totext(again), once) << c.in;
    }
    // No characters: an empty binbuf, whatever the length says.
    Binbuf none;
    char* nothing = nullptr;
    EXPECT_EQ(binbuf_text(none, &nothing, 10), 0);
    EXPECT_EQ(binbuf_count(none), 0);
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST(BinbufText, FloatTextForm) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {0.5, "0.5"},         {2.0, "2."},
        {-2.0, "-2."},        {(double)1000.1f, "1000.1"}, // 1000.099976
        {12.999999, "13."},   {-12.999999, "-13."},
        {12.399999, "12.4"},  {12.349999, "12.35"},
        {12.340012, "12.34"}, {12.000012, "12."},
        {12.300012, "12.3"},  {12.050001, "12.05"},
        {3.14159, "3.14159"}, {1.999999, "1.999999"}, // integer part below 2: left alone
        {0.0, "0."},
    };
    for (const Case& c : cases) {
        std::string s;
        float_text(c.v, s);
        EXPECT_EQ(s, c.text) << c.v;
    }
}

TEST(BinbufText, GetatomWalksKindsAndValues) {
    Binbuf b;
    ASSERT_EQ(parse(b, "1 2.5 foo;"), 0);
    long i = 0, p = 0;
    t_atom a;
    ASSERT_EQ(binbuf_getatom(b, &i, &p, &a), 0);
    EXPECT_EQ(a.kind, A_LONG);
    EXPECT_EQ((int32_t)a.value.i, 1);
    ASSERT_EQ(binbuf_getatom(b, &i, &p, &a), 0);
    EXPECT_EQ(a.kind, A_FLOAT);
    EXPECT_EQ((float)a.value.f, 2.5f);
    ASSERT_EQ(binbuf_getatom(b, &i, &p, &a), 0);
    EXPECT_EQ(a.kind, A_SYMBOL);
    EXPECT_EQ((t_symbol*)a.value.sym, gensym("foo"));
    ASSERT_EQ(binbuf_getatom(b, &i, &p, &a), 0);
    EXPECT_EQ(a.kind, A_SEMICOLON);
    EXPECT_EQ(binbuf_getatom(b, &i, &p, &a), 1);
    EXPECT_EQ(i, 4);
    // Cursors out of range end the walk instead of reading outside.
    long bad_i = 99, bad_p = 0;
    EXPECT_EQ(binbuf_getatom(b, &bad_i, &bad_p, &a), 1);
    bad_i = 0;
    bad_p = 1000;
    EXPECT_EQ(binbuf_getatom(b, &bad_i, &bad_p, &a), 1);
}

// Many atoms: the kind area grows past the value area several times and
// every atom keeps its value.
TEST(BinbufText, LargeTextKeepsEveryAtom) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += std::to_string(i) + (i % 7 == 6 ? ";" : " s" + std::to_string(i % 13) + " ");
    Binbuf b;
    ASSERT_EQ(parse(b, text), 0);
    Binbuf again;
    ASSERT_EQ(parse(again, totext(b)), 0);
    std::vector<t_atom> x = atoms(b), y = atoms(again);
    ASSERT_EQ(x.size(), y.size());
    EXPECT_EQ(binbuf_count(b), (long)x.size());
    for (size_t k = 0; k < x.size(); ++k) {
        ASSERT_EQ(x[k].kind, y[k].kind) << k;
        if (x[k].kind == A_LONG) {
            EXPECT_EQ((int32_t)x[k].value.i, (int32_t)y[k].value.i);
        }
        if (x[k].kind == A_SYMBOL) {
            EXPECT_EQ((t_symbol*)x[k].value.sym, (t_symbol*)y[k].value.sym);
        }
    }
}

TEST(BinbufAtoms, AppendAndSetConvertTheCallersAtoms) {
    Capture cap;
    Binbuf b;
    t_atom in[] = {atom_sym(gensym(";")),   atom_sym(gensym(",")),
                   atom_sym(gensym("$3")),  atom_sym(gensym("$1-x")),
                   atom_sym(gensym("$12")), atom_sym(gensym("a\\,b")),
                   atom_sym(gensym("$0")),  atom_long(4),
                   atom_float(1.5f)};
    binbuf_append(b, nullptr, 9, in);
    EXPECT_EQ(in[0].kind, A_SEMICOLON);
    EXPECT_EQ(in[1].kind, A_COMMA);
    EXPECT_EQ(in[2].kind, A_DOLLAR);
    EXPECT_EQ((int32_t)in[2].value.i, 3);
    EXPECT_EQ(in[3].kind, A_DOLLAR_SYMBOL);
    EXPECT_EQ((t_symbol*)in[3].value.sym, gensym("1-x"));
    EXPECT_EQ((t_symbol*)in[4].value.sym, gensym("$12"));
    EXPECT_EQ((t_symbol*)in[5].value.sym, gensym("a,b"));
    EXPECT_EQ((t_symbol*)in[6].value.sym, gensym("$0"));
    EXPECT_EQ(totext(b), ";\r\n, $3 $1-x \\$12 a\\,b $0 4 1.5");

    t_atom two[] = {atom_sym(gensym("x")), atom_sym(gensym(";"))};
    binbuf_set(b, nullptr, 2, two);
    EXPECT_EQ(totext(b), "x;\r\n");
    // The class's own messages do the same.
    t_atom three[] = {atom_sym(gensym("y")), atom_long(1)};
    typedmess(reinterpret_cast<t_object*>(b.b), sym::append, 2, three);
    EXPECT_EQ(totext(b), "x;\r\ny 1");
    typedmess(reinterpret_cast<t_object*>(b.b), sym::set, 1, three);
    EXPECT_EQ(totext(b), "y");
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST(BinbufAtoms, InsertMakesOneMessage) {
    Capture cap;
    Binbuf b;
    t_atom in[] = {atom_sym(gensym("#1")), atom_sym(gensym("#2-x")), atom_sym(gensym("#N")),
                   atom_sym(gensym("#12"))};
    binbuf_insert(b, nullptr, 4, in);
    EXPECT_EQ(in[0].kind, A_DOLLAR);
    EXPECT_EQ(in[1].kind, A_DOLLAR_SYMBOL);
    EXPECT_EQ((t_symbol*)in[1].value.sym, gensym("2-x"));
    EXPECT_EQ(totext(b), "$1 $2-x #N #12;\r\n");
    binbuf_insert(b, nullptr, 0, in); // nothing
    EXPECT_EQ(binbuf_count(b), 5);

    std::vector<t_atom> many(300, atom_long(7));
    binbuf_clear(b);
    binbuf_insert(b, nullptr, 300, many.data());
    EXPECT_TRUE(cap.has(test::warn("message too long")));
    std::vector<t_atom> got = atoms(b);
    ASSERT_EQ(got.size(), 257u);
    EXPECT_EQ(got[255].kind, A_LONG);
    EXPECT_EQ(got[256].kind, A_SEMICOLON);

    binbuf_clear(b);
    binbuf_vinsert(b, "lfsoxs", 5, 2.5, gensym("foo"), b.b, gensym("bar"));
    EXPECT_EQ(totext(b), "5 2.5 foo (binbuf) bar;\r\n");
}

TEST(BinbufAtoms, DeleteRemovesARange) {
    Capture cap;
    Binbuf b;
    ASSERT_EQ(parse(b, "a 1 2.5 b; c"), 0);
    // The cursors of atoms 1 and 4 (1 2.5 b).
    long i = 0, v = 0, first_v = 0;
    t_atom a;
    binbuf_getatom(b, &i, &v, &a);
    first_v = v;
    for (int k = 0; k < 3; ++k)
        binbuf_getatom(b, &i, &v, &a);
    binbuf_delete(b, 1, 4, first_v, v);
    EXPECT_EQ(totext(b), "a;\r\nc");
    // Cursors that do not match the atoms are refused.
    binbuf_delete(b, 0, 1, 0, 3);
    EXPECT_TRUE(cap.has(test::check("binbuf_delete: bad range")));
    EXPECT_EQ(totext(b), "a;\r\nc");
    binbuf_delete(b, 0, 9, 0, 0);
    EXPECT_EQ(totext(b), "a;\r\nc");
}

// Every allocation of a parse fails once in turn (the symbols are new on
// each run and fill several of the symbol table's blocks, so making them
// fails too): the parse gives the whole text, or returns 1 with the binbuf
// empty.
TEST(BinbufAtoms, AllocationFailureAnywhereInAParse) {
    Capture cap;
    int failed = 0;
    int allocations = test::sweep_allocation_failures([&](int k) {
        std::string run = "zqp" + std::to_string(k) + "_";
        std::string text;
        for (int i = 0; i < 700; ++i)
            text += run + std::to_string(i) + "_a_rather_long_name " + std::to_string(i) + " 1.5 $1 $2-" + run +
                    (i % 7 ? " ," : " ;") + "\n";
        Binbuf b;
        cap.clear();
        short r = 0;
        bool reached = test::with_allocation_failing(k, [&] { r = parse(b, text); });
        if (r == 0) {
            EXPECT_EQ(binbuf_count(b), 700 * 6) << k;
            for (const t_atom& a : atoms(b)) {
                t_symbol* s = a.value.sym; // atoms are packed: copied, not bound
                if (a.kind == A_SYMBOL || a.kind == A_DOLLAR_SYMBOL) {
                    EXPECT_NE(s, nullptr) << k;
                }
            }
        } else {
            ++failed;
            EXPECT_EQ(r, 1) << k;
            EXPECT_EQ(binbuf_count(b), 0) << k;
        }
        return reached;
    });
    EXPECT_GT(allocations, 0);
    EXPECT_GT(failed, 0);
}

// Allocation failures: the parse empties the binbuf and returns 1; the text
// form leaves a 1-byte handle and length 0.
TEST(BinbufAtoms, RunningOutOfMemory) {
    Capture cap;
    Binbuf b;
    std::string text;
    for (int k = 0; k < 600; ++k)
        text += std::to_string(k) + " ";
    fault::fail_after(0);
    EXPECT_EQ(parse(b, text), 1);
    fault::disarm();
    EXPECT_EQ(binbuf_count(b), 0);
    ASSERT_FALSE(cap.lines().empty());
    EXPECT_EQ(cap.lines().back().rfind(test::warn("couldn't grow binbuf to "), 0), 0u)
        << cap.text();
    EXPECT_TRUE(binbuf_grow_failed());

    // An append that fails leaves the binbuf as it was.
    ASSERT_EQ(parse(b, "a b c"), 0);
    std::vector<t_atom> many(400, atom_long(1));
    fault::fail_after(0);
    EXPECT_FALSE(binbuf_append_atoms(b, 400, many.data()));
    fault::disarm();
    EXPECT_EQ(totext(b), "a b c");

    char** h = newhandle(0);
    long len = 5;
    fault::fail_after(0);
    EXPECT_NE(binbuf_totext(b, h, &len), 0);
    fault::disarm();
    EXPECT_EQ(len, 0);
    EXPECT_EQ(tb::GetHandleSize(h), 1);
    disposhandle(h);
}
