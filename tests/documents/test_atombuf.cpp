// Atom buffers: box content, its stored form in documents, the 256-atom
// limits and the small operations the box classes use.
#include "documents/documents.h"
#include "tests/support/alloc_sweep.h"
#include "tests/support/capture.h"
#include "toolbox/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kiv;
using kiv::test::Capture;

namespace {

// Owns one buffer for the length of a test. Functions that may replace the buffer take &b, so the
// destructor frees whichever buffer is there last, also when an ASSERT ends the test early. Don't
// copy a filled Buf: both copies would free the same buffer.
struct Buf {
    t_atombuf* b = nullptr;
    ~Buf() { atombuf_free(b); }
};

// A failed ASSERT here returns only from this helper; the calling test goes on with whatever the
// buffer then holds.
void set_text(t_atombuf** b, const std::string& text) {
    std::string t = text;
    char* p = t.data();
    ASSERT_EQ(atombuf_text(b, &p, (long)t.size()), 0);
}

// A negative count means failure and becomes length 0, as the cast to size_t would otherwise ask
// for a huge string. The handle starts empty, so *h is read only after the call has filled it.
std::string text_of(const t_atombuf* b) {
    char** h = newhandle(0);
    long n = atombuf_totext(b, h);
    EXPECT_GE(n, 0);
    std::string s(*h, n < 0 ? 0 : (size_t)n);
    disposhandle(h);
    return s;
}

// Unlike atombuf_totext, binbuf_totext returns an error code and gives the length through its last
// argument.
std::string doc_text(t_binbuf* b) {
    char** h = newhandle(0);
    long n = 0;
    EXPECT_EQ(binbuf_totext(b, h, &n), 0);
    std::string s(*h, (size_t)n);
    disposhandle(h);
    return s;
}

// Stands in for the patcher being built: a "#P" newex record rebuilds the
// box content from the stored atoms after the four numbers.
struct Builder {
    // Must stay first: the object pointer from newobject is cast to Builder, and &ob is what goes
    // back to freeobject.
    t_object ob;
    t_atombuf* content;
};
// For "#P newex 100 100 45 196617 metro 500" argc is 6, so the content becomes the two atoms from
// argv + 4. A record with nothing after its numbers sets an empty content.
void* builder_newex(Builder* x, t_symbol*, long argc, t_atom* argv) {
    atombuf_set(&x->content, argc > 4 ? argv + 4 : nullptr, (short)(argc > 4 ? argc - 4 : 0));
    return x;
}
t_method_entry* builder_class() {
    // The static runs the lambda on the first call only, so later calls get the same class instead
    // of defining it again.
    static t_method_entry* cls = [] {
        return class_define({
            .name = "builder",
            .size = sizeof(Builder),
            .methods = {{"newex", as_method(builder_newex), {A_UNTYPED}}},
        });
    }();
    return cls;
}

} // namespace

TEST(Atombuf, StoredFormConversions) {
    // Each row is converted from stored form to atom and back. The way back need not give the
    // input: "$12" is read as a plain symbol and written as \$12, with the backslash that keeps it
    // one.
    struct Case {
        const char* stored;
        int kind;
        const char* text; // symbol text of the result, or "" for other kinds
        const char* back; // its stored form again
    } cases[] = {
        {";", A_SEMICOLON, "", ";"},
        {",", A_COMMA, "", ","},
        {"$1", A_DOLLAR, "", "$1"},
        {"$1st", A_DOLLAR_SYMBOL, "1st", "$1st"},
        {"$10", A_DOLLAR_SYMBOL, "10", "$10"},
        {"$12", A_SYMBOL, "$12", "\\$12"},
        {"$0", A_SYMBOL, "$0", "\\$0"}, // escaped so the document keeps it a symbol
        {"a\\,b", A_SYMBOL, "a,b", "a\\,b"},
        {"\\$1", A_SYMBOL, "$1", "\\$1"},
        {"a\\\\b", A_SYMBOL, "a\\b", "a\\\\b"},
        {"\\", A_SYMBOL, "\\", "\\\\"}, // a lone backslash escapes nothing and stays
        {"plain", A_SYMBOL, "plain", "plain"},
        {"$1\\;x", A_DOLLAR_SYMBOL, "1;x", "$1\\;x"},
    };
    for (const Case& c : cases) {
        t_atom a = atom_from_stored(atom_sym(gensym(c.stored)));
        EXPECT_EQ(a.kind, c.kind) << c.stored;
        // Only these two kinds are checked by name; a dollar symbol's name leaves out the "$", so
        // "$1st" holds "1st".
        if (a.kind == A_SYMBOL || a.kind == A_DOLLAR_SYMBOL) {
            EXPECT_STREQ(a.value.sym->name, c.text);
        }
        // The only A_DOLLAR row is "$1", hence the fixed 1; a row for another argument number
        // would need its own expected value.
        if (a.kind == A_DOLLAR) {
            EXPECT_EQ((int32_t)a.value.i, 1);
        }
        t_atom back = atom_to_stored(a);
        EXPECT_EQ(back.kind, A_SYMBOL);
        EXPECT_STREQ(back.value.sym->name, c.back) << c.stored;
    }
    // Other kinds are stored as they are.
    t_atom n = atom_long(3);
    EXPECT_EQ((int32_t)atom_to_stored(n).value.i, 3);
    EXPECT_EQ(atom_from_stored(n).kind, A_LONG);
}

// Box text -> box content -> document record -> document text -> evaluated
// document -> box content -> box text: the same text, and nothing in the box
// acted while the document was evaluated.
TEST(Atombuf, DocumentRoundTrip) {
    Capture cap;
    auto* builder = static_cast<Builder*>(newobject(builder_class()));
    builder->content = nullptr;
    t_symbol* hashP = sym::hashP;
    // Evaluating a "#P" record reaches the object bound to this symbol. The binding outlives the
    // test, so it is saved here and put back at the end.
    void* saved = hashP->thing;
    hashP->thing = builder;
    const char* cases[] = {
        "metro 500",      "; foo $1 bar", "set $1, bang", "$1-x 2 $9", "a\\,b a\\;b", "\\$1 $12",
        "1.5 2. -3 0.25", "\"a b\" c",    "\"quoted\" x", "p sub",     "a\\\\b",      "\\$0 \\$0-x",
    };
    for (const char* text : cases) {
        Buf box;
        set_text(&box.b, text);
        // The comparison uses the box's own text, not the literal, because printing normalizes it:
        // a semicolon, for one, comes out followed by \r\n.
        std::string shown = text_of(box.b);
        t_binbuf* doc = binbuf_new();
        atombuf_savebox(box.b, doc, sym::newex, 100, 100, 45, 196617, 0, 0);
        std::string file = doc_text(doc);
        t_binbuf* read = binbuf_new();
        char* p = file.data();
        ASSERT_EQ(binbuf_text(read, &p, (long)file.size()), 0);
        // These values would show up if evaluation replaced the box's own arguments: "set $1,
        // bang" would come back with 11 in place of $1.
        t_atom args[] = {atom_long(11), atom_long(22)};
        binbuf_eval(read, 2, args, nullptr);
        EXPECT_EQ(text_of(builder->content), shown) << text << " stored as " << file;
        // Equal text can hide different atom kinds, so the atoms are compared as well.
        EXPECT_TRUE(atombuf_equal(builder->content, box.b->count, box.b->atoms)) << text;
        freeobject(reinterpret_cast<t_object*>(read));
        freeobject(reinterpret_cast<t_object*>(doc));
    }
    EXPECT_TRUE(cap.lines().empty()) << cap.text();

    // The record layout, and $1 written so that the document's own
    // arguments do not replace it.
    Buf box;
    set_text(&box.b, "metro $1");
    t_binbuf* doc = binbuf_new();
    atombuf_savebox(box.b, doc, sym::newex, 100, 100, 45, 196617, 0, 0);
    // Added to the same document, so the text below holds both records. With the last two
    // arguments set to 1, the record gains "hidden user" after #P.
    atombuf_savebox(box.b, doc, sym::message, 1, 2, 3, 4, 1, 1);
    EXPECT_EQ(doc_text(doc), "#P newex 100 100 45 196617 metro \\$1;\r\n"
                             "#P hidden user message 1 2 3 4 metro \\$1;\r\n");
    freeobject(reinterpret_cast<t_object*>(doc));

    // $0-x in a box does take the load's unique number.
    set_text(&box.b, "r $0-x");
    doc = binbuf_new();
    atombuf_savebox(box.b, doc, sym::newex, 0, 0, 0, 0, 0, 0);
    std::string file = doc_text(doc);
    // No backslash before $0 here, unlike $1 above; that is what lets evaluation put the number
    // in.
    EXPECT_EQ(file, "#P newex 0 0 0 0 r $0-x;\r\n");
    t_binbuf* read = binbuf_new();
    char* p = file.data();
    binbuf_text(read, &p, (long)file.size());
    binbuf_eval(read, 0, nullptr, nullptr);
    std::string loaded = text_of(builder->content);
    EXPECT_EQ(loaded.substr(0, 2), "r ");
    // stol stops at the "-": from "r 1000-x" it would read 1000, the lowest number accepted.
    EXPECT_GE(std::stol(loaded.substr(2)), 1000);
    EXPECT_EQ(loaded.substr(loaded.size() - 2), "-x");
    freeobject(reinterpret_cast<t_object*>(read));
    freeobject(reinterpret_cast<t_object*>(doc));

    // The symbol is restored before the builder is freed, so it never points to a dead object. The
    // content is freed by hand, since the builder class defines nothing that would do it.
    hashP->thing = saved;
    atombuf_free(builder->content);
    freeobject(&builder->ob);
}

TEST(Atombuf, LimitsOf256Atoms) {
    Capture cap;
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += std::to_string(i) + " ";
    Buf box;
    set_text(&box.b, text);
    EXPECT_TRUE(cap.has(test::check("atombuf_text")));
    ASSERT_EQ(box.b->count, 256);
    const t_atom* p = box.b->atoms;
    EXPECT_EQ((int32_t)p[255].value.i, 255); // the first 256 are kept

    // 300 atoms saved: 256 written, with the warning.
    std::vector<t_atom> many(300, atom_sym(gensym("x")));
    Buf big;
    // atombuf_new itself has no 256 limit: all 300 atoms are held, and the cut comes only on
    // saving.
    big.b = atombuf_new(300, many.data());
    t_binbuf* doc = binbuf_new();
    // The warning from the long text above is still captured and would break the exact comparison
    // below.
    cap.clear();
    atombuf_savebox(big.b, doc, sym::newex, 1, 2, 3, 4, 0, 0);
    EXPECT_EQ(cap.lines(),
              std::vector<std::string>{test::warn("atombuf_savebox: buffer truncated")});
    // Six atoms lead the record (#P, newex and four numbers), then 256 of content and the closing
    // semicolon: 263.
    EXPECT_EQ(binbuf_count(doc), 6 + 256 + 1);

    // The same from a box text held in a binbuf.
    t_binbuf* boxtext = binbuf_new();
    binbuf_append_atoms(boxtext, 300, many.data());
    binbuf_clear(doc);
    cap.clear();
    binbuf_savebox(boxtext, doc, sym::message, 1, 2, 3, 4, 0, 0);
    EXPECT_EQ(cap.lines(),
              std::vector<std::string>{test::warn("binbuf_savebox: buffer truncated")});
    EXPECT_EQ(binbuf_count(doc), 6 + 256 + 1);
    freeobject(reinterpret_cast<t_object*>(boxtext));
    freeobject(reinterpret_cast<t_object*>(doc));
}

TEST(Atombuf, ReplacingContent) {
    Capture cap;
    Buf box;
    // atombuf_set takes atoms in stored form, so these symbols become a dollar and a semicolon
    // atom, as the printed text shows.
    t_atom stored[] = {atom_sym(gensym("$1")), atom_sym(gensym(";"))};
    ASSERT_EQ(atombuf_set(&box.b, stored, 2), 0);
    EXPECT_EQ(text_of(box.b), "$1;\r\n");
    t_atom front[] = {atom_sym(gensym("set"))};
    ASSERT_EQ(atombuf_prepend(&box.b, front, 1), 0);
    t_atom back[] = {atom_sym(gensym("a\\,b")), atom_long(2)};
    ASSERT_EQ(atombuf_append(&box.b, back, 2), 0);
    EXPECT_EQ(text_of(box.b), "set $1;\r\na\\,b 2");
    // An empty text gives an empty buffer; a negative count is 0.
    set_text(&box.b, "");
    EXPECT_EQ(box.b->count, 0);
    ASSERT_EQ(atombuf_set(&box.b, stored, -3), 0);
    EXPECT_EQ(box.b->count, 0);
    EXPECT_EQ(text_of(box.b), "");
    Buf zero;
    // A negative count still yields a real, empty buffer, not null.
    zero.b = atombuf_new(-5, nullptr);
    ASSERT_NE(zero.b, nullptr);
    EXPECT_EQ(zero.b->count, 0);

    // Large contents come from the general allocator and back.
    std::vector<t_atom> many(5000, atom_long(1));
    Buf big;
    big.b = atombuf_new(5000, many.data());
    ASSERT_EQ(atombuf_append(&big.b, many.data(), 10), 0);
    EXPECT_EQ(big.b->count, 5010);

    // Four slots for exactly four atoms: a, the semicolon, $2 and "b c", which the escaped space
    // keeps whole. atombuf_tostored is given no size, so the array must be large enough.
    t_atom dst[4];
    set_text(&box.b, "a; $2 b\\ c");
    atombuf_tostored(box.b, dst);
    EXPECT_STREQ(dst[1].value.sym->name, ";");
    EXPECT_STREQ(dst[2].value.sym->name, "$2");
    EXPECT_STREQ(dst[3].value.sym->name, "b c");
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST(Atombuf, EqualityCheckNumbersAndDisplay) {
    Capture cap;
    Buf box;
    // Equality looks at the kind too: long 1 and float 1.0 differ although their values match.
    t_atom one_long[] = {atom_long(1)};
    t_atom one_float[] = {atom_float(1.0f)};
    box.b = atombuf_new(1, one_long);
    EXPECT_TRUE(atombuf_equal(box.b, 1, one_long));
    EXPECT_FALSE(atombuf_equal(box.b, 1, one_float));
    EXPECT_FALSE(atombuf_equal(box.b, 0, nullptr));

    // Bit 1 is set when the first word is p or patcher, but not for "pp". Bit 2 is set for a
    // comma, or a semicolon with more after it; the final one in "a b;" doesn't count. "patcher a;
    // b" has both, giving 3.
    struct Check {
        const char* text;
        long bits;
    } checks[] = {{"p foo", 1},        {"patcher", 1}, {"a, b", 2}, {"a b;", 0},
                  {"patcher a; b", 3}, {"", 0},        {"pp x", 0}};
    for (const Check& c : checks) {
        set_text(&box.b, c.text);
        EXPECT_EQ(atombuf_check(box.b), c.bits) << c.text;
    }

    t_atom list[] = {atom_sym(gensym("table")), atom_long(4), atom_long(-2), atom_long(7),
                     atom_sym(gensym("x"))};
    long n = -1;
    // A count of 4 leaves out the trailing "x", so the three numbers after the matching first
    // symbol are returned without a warning.
    char** h = atombuf_numbers(list, 4, gensym("table"), &n);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(n, 3);
    int32_t v[3];
    std::memcpy(v, *h, sizeof v);
    EXPECT_EQ(v[0], 4);
    EXPECT_EQ(v[1], -2);
    EXPECT_EQ(v[2], 7);
    disposhandle(h);
    EXPECT_TRUE(cap.lines().empty());
    // With "x" included, the numbers before it are still returned, and the warning carries the
    // name of the first symbol.
    h = atombuf_numbers(list, 5, gensym("table"), &n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{test::warn("extra baggage after table")});
    disposhandle(h);
    // A first symbol other than the one asked for gives no handle and resets n to 0, so there is
    // nothing to dispose of.
    EXPECT_EQ(atombuf_numbers(list, 5, gensym("other"), &n), nullptr);
    EXPECT_EQ(n, 0);

    char buf[32];
    t_atom shown[] = {atom_long(-3), atom_float(1.5f), atom_sym(gensym("foo"))};
    t_atom none;
    none.kind = A_NOTHING;
    none.value.i = 0;
    atombuf_atomstring(&none, buf, sizeof buf);
    EXPECT_STREQ(buf, "None");
    atombuf_atomstring(&shown[0], buf, sizeof buf);
    EXPECT_STREQ(buf, "-3");
    atombuf_atomstring(&shown[1], buf, sizeof buf);
    EXPECT_STREQ(buf, "1.500000");
    atombuf_atomstring(&shown[2], buf, sizeof buf);
    EXPECT_STREQ(buf, "foo");
}

// Box text with every allocation failing once in turn (its symbols are new
// on each run): the text is taken whole, or refused with the old content
// kept; never a symbol atom without its symbol.
TEST(Atombuf, AllocationFailureAnywhereInBoxText) {
    Capture cap;
    int refused = 0;
    int allocations = test::sweep_allocation_failures([&](int k) {
        Buf b;
        set_text(&b.b, "old content");
        std::string text;
        // 200 names stay below the 256-atom limit, so a successful run must keep every one of
        // them.
        for (int i = 0; i < 200; ++i)
            text += "zqa" + std::to_string(k) + "_" + std::to_string(i) + "_a_rather_long_name_for_a_symbol ";
        char* p = text.data();
        short r = 0;
        // Only the parse runs under the failing allocation; the old content and the test's own
        // strings are built beforehand.
        bool reached = test::with_allocation_failing(k, [&] { r = atombuf_text(&b.b, &p, (long)text.size()); });
        if (r == 0) {
            EXPECT_EQ(b.b->count, 200) << k;
            for (long i = 0; i < b.b->count; ++i) {
                t_symbol* s = b.b->atoms[i].value.sym; // atoms are packed: copied, not bound
                EXPECT_NE(s, nullptr) << k;
            }
        } else {
            ++refused;
            EXPECT_EQ(text_of(b.b), "old content") << k;
        }
        return reached;
    });
    // Without these two checks the test could pass without ever meeting an allocation or taking
    // the refusal branch.
    EXPECT_GT(allocations, 0);
    EXPECT_GT(refused, 0);
}
