// Reading and writing patch documents: round trips of the documents under
// tests/patches/documents, the writer's rules, and damaged documents.
#include "tests/patcher/env.h"

#include "tests/support/alloc_sweep.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace kiv;
using namespace kiv::test;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each document loads with exactly these console lines and is written back
// byte for byte.
struct RoundTrip {
    const char* file;
    std::vector<std::string> console;
};

const RoundTrip kRoundTrips[] = {
    {"example_metro.pat", {}},
    {"cords.pat", {err("nosuchclass: No such object")}},
    {"nested.pat", {}},
    {"fonts.pat", {}},
    {"kinds.pat",
     {err("number: class not available"), err("button: class not available"),
      err("toggle: class not available"), err("slider: class not available"),
      err("fancyknob: No such object"), err("bpatcher: can't find sub")}},
    {"dollars.pat", {}},
    {"bpatcher.pat", {err("bpatcher: can't find other")}},
    {"bpatchers_embedded.pat", {}},
};

void PrintTo(const RoundTrip& r, std::ostream* os) {
    *os << r.file;
}

class RoundTripTest : public PatcherTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, LoadsAndSavesBackByteIdentical) {
    const RoundTrip& rt = GetParam();
    std::string path = std::string(KIV_TEST_PATCHES) + "/documents/" + rt.file;
    std::string text = read_file(path);
    ASSERT_FALSE(text.empty()) << path;
    t_patcher* p = patcher::load_document(path);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cap.lines(), rt.console);
    EXPECT_EQ(save_text(p), text);
}

INSTANTIATE_TEST_SUITE_P(Documents, RoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             return n.substr(0, n.find('.'));
                         });

// The writer's rules.

TEST_F(PatcherTest, CordFromOlderBoxToSecondInletOfNewerIsConnect1001) {
    t_patcher* p =
        load_text(doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P newex 10 10 40 196617 tnode 0 1 a",
                       "#P newex 10 50 40 196617 tnode 1 0 b", "#P connect 1 0 0 1", "#P pop"}));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(save_text(p).find("#P connect 1 0 0 1;\r\n"), std::string::npos);
    EXPECT_EQ(patcher::cord_count(p), 1);
}

// A bpatcher without a name writes its flags word before its arguments: an
// empty name is no atom in text, so the arguments were read back as the flags
// (a fuzz finding). Arguments from the record and from the args message.
TEST_F(PatcherTest, BpatcherWithoutANameWritesItsFlagsBeforeItsArguments) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 0 0 400 300", "#P bpatcher 10 10 100 60 0 0 1.5 x",
                                  "#P bpatcher 120 10 100 60 0 0", "#P pop"}));
    ASSERT_NE(p, nullptr);
    t_box* newest = p->boxes; // the box list starts with the newest
    t_atom a[2] = {atom_sym(gensym("kiv")), atom_sym(gensym("v2"))};
    typedmess(&newest->b_ob, gensym("args"), 2, a);
    std::string once = save_text(p);
    EXPECT_NE(once.find("#P bpatcher 10 10 100 60 0 0 0 1.5 x;"), std::string::npos) << once;
    EXPECT_NE(once.find("#P bpatcher 120 10 100 60 0 0 0 kiv v2;"), std::string::npos) << once;
    t_patcher* q = load_text(once);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(save_text(q), once);
}

TEST_F(PatcherTest, SubpatcherWindowOpenWritesPop1OnlyInside) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 0 0 200 200", "#N vpatcher 0 0 100 100",
                                  "#P pop 1", "#P newobj 10 10 30 196617 p", "#P pop 1"}));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(save_text(p), doc({"kiv v2", "#N vpatcher 0 0 200 200", "#N vpatcher 0 0 100 100",
                                 "#P pop 1", "#P newobj 10 10 30 196617 p", "#P pop"}));
}

// A comment for an inlet box that never came stays with its own document.
TEST_F(PatcherTest, StrayComletGoesWithItsDocument) {
    const std::string sub = doc({"kiv v2", "#N vpatcher 0 0 200 200", "#N vpatcher 0 0 100 100",
                                 "#P inlet 10 10 15 0", "#P pop", "#P newobj 10 10 30 196617 p",
                                 "#P pop"});
    for (const char* stray : {"#N comlet stray", "#N vpatcher 0 0 9 9;\r\n#N comlet stray"}) {
        SCOPED_TRACE(stray);
        load_text(doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P pop", stray}));
        t_patcher* p = load_text(sub);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(save_text(p), sub);
    }
}

// The font (number/size) of every box, depth first through subpatchers.
std::string box_fonts(t_patcher* p) {
    std::string s;
    for (t_box* b : patcher::ordered(p)) {
        s += std::to_string(b->b_fontnum) + "/" + std::to_string(b->b_fontsize) + " ";
        if (patcher::is_patcher(b->b_object))
            s += "[" + box_fonts(reinterpret_cast<t_patcher*>(b->b_object)) + "] ";
    }
    return s;
}

// Every box reads back in the font it was written in, also a box whose font
// number has no name after a font record of its block (the reader imposes
// the record's font on it): such numbers are written under a name made for
// the write ("Font 3"), which reads back to the same number.
TEST_F(PatcherTest, EveryBoxReadsBackInItsFont) {
    struct Case {
        const char* name;
        std::string text;
        const char* script; // sent after loading: makes a box in font 3, which has no name
        const char* font_record; // a record the write must hold
    };
    const Case cases[] = {
        // Blocks left open are kept in p boxes made in font 3 (the fuzz finding).
        {"blocks_kept_in_p_boxes",
         "#N vpatcher 20 74 620 474; #P window setfont \"Sans Serif\" 9.; #P newex 10 40 50 10 40 50 "
         "196617 tnode; #N vpatcher 50 50 450 350; #P newex 10 40 50 10 40 50 196617 tnode; "
         "#N vpatcher 50 50 450 350;",
         nullptr, "#P window setfont \"Font 3\" 9.;"},
        {"box_made_after_loading",
         doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P window setfont \"Sans Serif\" 10.",
              "#P newex 10 10 40 10 tnode", "#P pop"}),
         "new a newex 50 50 60 196617 tnode", "#P window setfont \"Font 3\" 9.;"},
        // Font 3 used without a name in an earlier block: the name made for it
        // must not come after a box that used it unnamed.
        {"number_used_unnamed_earlier",
         doc({"kiv v2", "#N vpatcher 0 0 200 200", "#N vpatcher 0 0 100 100",
              "#P newex 10 10 40 196617 tnode", "#P pop", "#P newobj 10 40 30 10 p",
              "#P window setfont \"Sans Serif\" 10.", "#P newex 10 10 40 10 tnode", "#P pop"}),
         "new a newex 50 50 60 196617 tnode", "#P window setfont \"Font 3\" 9.;"},
        // The top block's setfont is read first, but a block read later (left
        // open, kept in a p box) binds the name first, to a fresh number (3
        // was used unnamed): the top block's boxes take that number too. (They
        // took the next fresh number, the name had two, and the document read
        // back with one of them for both; a fuzz finding.)
        {"name_bound_by_a_block_read_later",
         "#N vpatcher 20 74 620 474; #P newex 10 10 40 196617 tnode; #P window setfont Mona 0.; "
         "#N vpatcher 50 50 450 350; #P pop; #N vpatcher 50 50 450 350; #P window setfont Mona 0.; "
         "#N vpatcher 50 50 450 350;",
         nullptr, "#P newobj 10 10 30 16777216 p;"},
        // Font 2 has no name and needs one (after the font record of the last
        // block); the box in font 2 inside a bpatcher embedded under a name
        // writes it too, also once the name was read back (the bpatcher's
        // file name made it look like a document of its own, which had not
        // learned the name; a fuzz finding).
        {"embedded_named_bpatcher",
         doc({"kiv v2", "#N vpatcher 10 10 510 410", "#P window setfont \"Sans Serif\" 9.",
              "#P newex 10 130 50 196617 tnode", "#P bpatcher 20 40 200 150 0 0 panel 3",
              "#N vpatcher 0 0 200 100", "#P newex 20 40 35 131086 tnode", "#P pop", "#BP pop 0",
              "#N vpatcher 0 0 200 100", "#P newex 20 20 35 196617 tnode",
              "#P newex 20 40 35 131086 tnode", "#P pop", "#P newobj 10 10 30 196617 p", "#P pop"}),
         nullptr, "#P window setfont \"Font 2\" 14.;"},
        // The document already names another font "Font 3".
        {"made_up_name_taken",
         doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P window setfont \"Font 3\" 10.",
              "#P newex 10 10 40 10 tnode", "#P pop"}),
         "new a newex 50 50 60 196617 tnode", "#P window setfont \"Font 3 (2)\" 9.;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t_patcher* p = load_text(c.text);
        ASSERT_NE(p, nullptr);
        if (c.script) {
            t_atom a[16];
            long n = 0;
            std::istringstream in(c.script);
            std::string w;
            while (in >> w && n < 16)
                a[n++] = std::isdigit(static_cast<unsigned char>(w[0])) ? atom_long(std::stol(w))
                                                                         : atom_sym(gensym(w.c_str()));
            typedmess(&p->ob, gensym("script"), n, a);
        }
        std::string fonts = box_fonts(p);
        std::string once = save_text(p);
        EXPECT_NE(once.find(c.font_record), std::string::npos) << once;
        t_patcher* q = load_text(once);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(box_fonts(q), fonts) << once;
        EXPECT_EQ(save_text(q), once);
        patcher::free_all();
    }
}

TEST_F(PatcherTest, DocumentNotStartingLikeAPatchIsNotEvaluated) {
    t_patcher* p = load_text(doc({"hello #N vpatcher 0 0 10 10", "#P pop"}));
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{err("test.pat: not a patch document")});
    EXPECT_EQ(sym::hashP->thing, nullptr);
}

// Damaged documents: what loads, what is reported, and what is written
// back. Nothing that could be kept is lost.
struct Damaged {
    const char* name;
    std::string in;
    std::vector<std::string> console;
    std::string out; // empty: nothing loads
};

const std::string kHead =
    doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P newex 10 10 40 196617 tnode 0 1 a",
         "#P newex 10 50 40 196617 tnode 1 0 b"});

std::vector<Damaged> damaged_cases() {
    return {
        {"truncated_before_pop",
         kHead + doc({"#P connect 1 0 0 0"}),
         {err("test.pat: document ends inside a patcher")},
         kHead + doc({"#P connect 1 0 0 0", "#P pop"})},
        {"truncated_in_a_record",
         kHead + "#P newex 10 90 40 196617 tno",
         {err("tno: No such object"), err("test.pat: document ends inside a patcher")},
         kHead + doc({"#P newex 10 90 40 196617 tno", "#P pop"})},
        {"connect_to_missing_box",
         kHead + doc({"#P connect 5 0 0 0", "#P connect 1 0 0 0", "#P pop"}),
         {err("connection out of range")},
         kHead + doc({"#P connect 1 0 0 0", "#P pop"})},
        {"outlet_number_too_high",
         kHead + doc({"#P connect 1 3 0 0", "#P pop"}),
         {err("connect: outlet 3 of tnode out of range")},
         kHead + doc({"#P pop"})},
        {"inlet_number_too_high",
         kHead + doc({"#P connect 1 0 0 4", "#P pop"}),
         {err("connect: inlet 4 of tnode out of range")},
         kHead + doc({"#P pop"})},
        {"box_connected_to_itself_or_negative",
         kHead + doc({"#P connect 0 0 0 0", "#P connect -1 0 0 0", "#P pop"}),
         {},
         kHead + doc({"#P pop"})},
        {"pop_too_many",
         kHead + doc({"#P pop", "#P pop"}),
         {err("'#P: no such object")},
         kHead + doc({"#P pop"})},
        {"pop_too_few_inside_a_subpatcher",
         kHead + doc({"#N vpatcher 0 0 50 50", "#P newex 5 5 30 196617 tnode 0 0 in",
                      "#P newobj 10 90 30 196617 p", "#P pop"}),
         {err("test.pat: document ends inside a patcher")}, // the p box goes without saying
         kHead + doc({"#N vpatcher 0 0 50 50", "#P newex 5 5 30 196617 tnode 0 0 in",
                      "#P newobj 10 90 30 196617 p", "#P pop", "#P newobj 10 10 30 196617 p",
                      "#P pop"})},
        {"box_record_with_missing_fields",
         kHead + doc({"#P newex 10 10", "#P connect 1 0", "#P fasten 1 0", "#P connect 1 0 0 0",
                      "#P pop"}),
         {err("TETextBox: bad args"), err("patcher: missing arguments for message \"connect\""),
          err("patcher_fasten: not enough arguments")},
         kHead + doc({"#P connect 1 0 0 0", "#P pop"})},
        {"unknown_record",
         kHead + doc({"#P frobnicate 1 2", "#P pop"}),
         {err("patcher: doesn't understand \"frobnicate\"")},
         kHead + doc({"#P pop"})},
        {"newobj_without_an_object",
         kHead + doc({"#P newobj 10 90 40 196617 tnode", "#P connect 0 0 1 0", "#P pop"}),
         {},
         kHead + doc({"#P newobj 10 90 40 196617 tnode", "#P connect 0 0 1 0", "#P pop"})},
        // A subpatcher's box whose text is not "p": the block is written, not
        // a newex that would make a table of the text and lose the boxes
        // inside (a fuzz finding).
        {"subpatcher_box_with_another_text",
         kHead + doc({"#N vpatcher 0 0 50 50", "#P newex 5 5 30 196617 tnode 0 0 in", "#P pop",
                      "#P newobj 10 90 30 196617 table td-a", "#P pop"}),
         {err("patcher: doesn't understand \"table\"")},
         kHead + doc({"#N vpatcher 0 0 50 50", "#P newex 5 5 30 196617 tnode 0 0 in", "#P pop",
                      "#P newobj 10 90 30 196617 table td-a", "#P pop"})},
        // "#1" is the default argument a $1 became and goes back to $1; a lone
        // "#0" is the text itself ($0 alone reads back as the symbol "$0"; a
        // fuzz finding).
        {"lone_default_argument_0_is_text",
         kHead + doc({"#P newex 10 90 40 196617 tnode 0 0 #0", "#P message 10 120 40 196617 #0 #1",
                      "#P pop"}),
         {},
         kHead + doc({"#P newex 10 90 40 196617 tnode 0 0 #0", "#P message 10 120 40 196617 #0 $1",
                      "#P pop"})},
        {"object_box_text_with_a_semicolon_does_not_act",
         kHead + doc({"#P newex 10 90 40 196617 tnode 0 0 x \\; #P connect 2 0 1 0", "#P pop"}), {},
         kHead + doc({"#P newex 10 90 40 196617 tnode 0 0 x \\; #P connect 2 0 1 0", "#P pop"})},
        {"broken_box_asked_for_too_many_outlets",
         kHead + doc({"#P newex 10 90 40 196617 nosuch", "#P connect 0 300 1 0", "#P connect 0 2 1 0", "#P pop"}),
         {err("nosuch: No such object"), err("connect: outlet 300 of bogus out of range")},
         kHead + doc({"#P newex 10 90 40 196617 nosuch", "#P connect 0 2 1 0", "#P pop"})},
        {"text_glued_to_a_separator_is_kept",
         kHead + doc({"#P message 10 90 40 196617 x \\;abc \\,", "#P pop"}),
         {},
         kHead + doc({"#P message 10 90 40 196617 x \\\\\\;abc \\,", "#P pop"})},
        {"embedded_block_never_opened",
         kHead + doc({"#P bpatcher 20 40 120 80 0 0 sub 2", "#P pop", "#BP pop 0"}),
         {err("'#BP: no such object")},
         kHead + doc({"#P bpatcher 20 40 120 80 0 0 sub 2", "#P pop"})},
        {"font_size_that_font_0_cannot_hold",
         kHead + doc({"#P window setfont Mona 300.", "#P newex 10 90 40 9 tnode 0 0 c", "#P pop"}),
         {},
         kHead + doc({"#P window setfont Mona 255.", "#P newex 10 90 40 16777471 tnode 0 0 c", "#P pop"})},
        {"binary_garbage",
         std::string("\x00\x01\xff\xfe;;\\\x7f,\x80 $9 #P pop;\r\n", 21),
         {err("test.pat: not a patch document")},
         ""},
    };
}

class DamagedTest : public PatcherTest, public ::testing::WithParamInterface<Damaged> {};

void PrintTo(const Damaged& d, std::ostream* os) {
    *os << d.name;
}

TEST_P(DamagedTest, LoadsWhatItCanAndReportsTheRest) {
    const Damaged& d = GetParam();
    t_patcher* p = load_text(d.in);
    EXPECT_EQ(cap.lines(), d.console);
    if (d.out.empty()) {
        EXPECT_EQ(p, nullptr);
    } else {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(save_text(p), d.out);
        // What was written reads back to the same text.
        t_patcher* again = load_text(d.out);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(save_text(again), d.out);
    }
    // Every binding the document made is undone.
    EXPECT_EQ(sym::hashP->thing, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Documents, DamagedTest, ::testing::ValuesIn(damaged_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// An allocation that fails anywhere in a load leaves no binding behind and
// no half-built patcher: the load either completes, or (memory ran low)
// discards its result with "can't load, out of memory". Every allocation of
// the load fails once.
TEST_F(PatcherTest, AllocationFailureAnywhereInALoadIsSurvived) {
    std::string text = doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P newex 10 10 40 196617 tnode 0 2 a",
                            "#N vpatcher 0 0 100 100", "#P inlet 10 10 15 0", "#P pop",
                            "#P newobj 10 40 40 196617 p sub", "#P message 10 70 40 196617 hello",
                            "#P fasten 2 0 1 0 50 50", "#P lcolor 3", "#P connect 2 1 0 0", "#P pop"});
    int completed = 0, discarded = 0;
    int allocations = test::sweep_allocation_failures([&](int k) {
        t_binbuf* b = binbuf_new();
        char* t = text.data();
        binbuf_text(b, &t, static_cast<long>(text.size()));
        cap.clear();
        t_patcher* p = nullptr;
        bool reached = test::with_allocation_failing(
            k, [&] { p = patcher::load_binbuf(b, "test.pat", 0, nullptr); });
        freeobject(reinterpret_cast<t_object*>(b));
        EXPECT_EQ(sym::hashP->thing, nullptr) << k;
        if (!p) {
            EXPECT_TRUE(cap.has(err("test.pat: can't load, out of memory"))) << k << "\n" << cap.text();
            ++discarded;
        } else {
            ++completed;
            save_text(p);
        }
        g_memislow = false;
        patcher::free_all();
        return reached;
    });
    EXPECT_GT(allocations, 0);
    EXPECT_GT(discarded, 0);
    EXPECT_GT(completed, 0);
}

// A document file is read and evaluated a part at a time (whole messages of
// some 4,096 atoms): one spanning many parts loads as the same text loaded
// whole and writes back byte for byte; an allocation failing anywhere in the
// reading of a two-part file leaves nothing behind.
TEST_F(PatcherTest, DocumentFileReadInPartsLoadsAsAWhole) {
    char tmpl[] = "/tmp/kiv-parts-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
        return dir + "/" + name;
    };
    std::string big = "kiv v2;\r\n#N vpatcher 0 0 600 600;\r\n";
    const int kBoxes = 3000;
    for (int i = 0; i < kBoxes; ++i)
        big += "#P newex 10 " + std::to_string(i % 500) + " 40 196617 tnode 1 1 n" +
               std::to_string(i) + ";\r\n";
    for (int i = 1; i < kBoxes; ++i)
        big += "#P connect " + std::to_string(i) + " 0 " + std::to_string(i - 1) + " 0;\r\n";
    big += "#P pop;\r\n";
    t_patcher* p = patcher::load_document(write("big.pat", big));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(patcher::cord_count(p), kBoxes - 1);
    EXPECT_EQ(save_text(p), big);
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
    patcher::free_all();

    std::string two = "kiv v2;\r\n#N vpatcher 0 0 200 200;\r\n";
    for (int m = 0; m < 20; ++m) {
        two += "#P message 10 " + std::to_string(m) + " 40 196617";
        for (int i = 0; i < 220; ++i)
            two += " " + std::to_string(i);
        two += ";\r\n";
    }
    two += "#P newex 10 40 40 196617 tnode 0 1 a;\r\n#P connect 0 0 1 0;\r\n#P pop;\r\n";
    std::string two_path = write("two.pat", two);
    int completed = 0, discarded = 0;
    int allocations = test::sweep_allocation_failures([&](int k) {
        cap.clear();
        t_patcher* q = nullptr;
        bool reached =
            test::with_allocation_failing(k, [&] { q = patcher::load_document(two_path); });
        EXPECT_EQ(sym::hashP->thing, nullptr) << k;
        if (!q) {
            EXPECT_TRUE(cap.has(err("two.pat: can't load, out of memory"))) << k << "\n"
                                                                           << cap.text();
            ++discarded;
        } else {
            ++completed;
            EXPECT_EQ(save_text(q), two) << k << cap.text();
        }
        g_memislow = false;
        patcher::free_all();
        return reached;
    });
    EXPECT_GT(allocations, 0);
    EXPECT_GT(discarded, 0);
    EXPECT_GT(completed, 0);
    std::filesystem::remove_all(dir);
}

// Blocks nested beyond the limit are read and dropped with one report; the
// rest loads, is written and freed without deep recursion trouble.
TEST_F(PatcherTest, OneCopyRecordsThePatcherBeingLoaded) {
    t_patcher* p = load_text(kHead + doc({"#P newex 10 10 50 196617 onecopy", "#N vpatcher 0 0 50 50",
                                          "#P newex 5 5 30 196617 onecopy", "#P pop",
                                          "#P newobj 10 40 30 196617 p", "#P pop"}),
                             "single.pat");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cap.text(), "");
    const auto& list = patcher::onecopy_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].patcher, p);
    EXPECT_EQ(list[0].name, gensym("single.pat"));
    t_patcher* sub = reinterpret_cast<t_patcher*>(patcher::box_at(p, 0)->b_object);
    EXPECT_EQ(list[1].patcher, sub);
    EXPECT_EQ(list[1].name, gensym("single.pat"));
    patcher::free_patcher(p);
    EXPECT_TRUE(patcher::onecopy_list().empty()) << "freed objects leave the list";
}

TEST_F(PatcherTest, BlocksNestedTooDeepAreDropped) {
    const int depth = patcher::kMaxNesting + 5;
    std::vector<std::string> recs = {"kiv v2"};
    for (int i = 0; i < depth; ++i) recs.push_back("#N vpatcher 0 0 10 10");
    for (int i = 1; i < depth; ++i) {
        recs.push_back("#P pop");
        recs.push_back("#P newobj 0 0 10 196617 p");
    }
    recs.push_back("#P pop");
    std::string text;
    for (const auto& r : recs) text += r + ";\r\n";
    t_patcher* p = load_text(text);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{err("patcher: subpatchers nested more than 200 deep; the inner "
                                                        "ones are dropped")});
    int levels = 1;
    for (t_patcher* q = p; patcher::first_box(q) && ispatcher(patcher::first_box(q)->b_object); ++levels)
        q = reinterpret_cast<t_patcher*>(patcher::first_box(q)->b_object);
    EXPECT_EQ(levels, patcher::kMaxNesting);
    EXPECT_FALSE(save_text(p).empty());
}

} // namespace
