// Tables: storage, queries, sharing by name, the exported functions and
// table documents.
#include "tests/objects/rig.h"

#include "kiv/table.h"
#include "tests/support/alloc_sweep.h"

using namespace kiv;
using namespace kiv::test;

namespace {

using Lines = std::vector<std::string>;

class TableTest : public ObjectTest {
  protected:
    void TearDown() override {
        objects::table_close_documents();
        ObjectTest::TearDown();
    }
    // Table data opened as a document lives until its window closes.
    void close_window(const char* name) {
        if (void* d = gensym(name)->thing) typedmess(static_cast<t_object*>(d), sym::wclose, 0, nullptr);
    }
    // The values of the table named name, or {} when there is none.
    static std::vector<int32_t> values(const char* name) {
        int32_t** h = nullptr;
        long n = 0;
        if (table_get(gensym(name), &h, &n) != 0) return {};
        return std::vector<int32_t>(*h, *h + n);
    }
};

TEST_F(TableTest, StoresAndLooksUp) {
    run({
        // Indices are limited to the table; a float index is truncated.
        {"table", {{0, "set 0 10 20 30"}, {0, "1"}, {0, "500"}, {0, "-5"}, {0, "2.9"}},
         {"0 int 20", "0 int 0", "0 int 10", "0 int 30"}},
        // The right inlet's value is stored by the next index, then gone.
        {"table", {{1, "7"}, {0, "3"}, {0, "3"}}, {"0 int 7"}},
        {"table", {{1, "7"}, {0, "cancel"}, {0, "3"}}, {"0 int 0"}},
        {"table", {{0, "list 2 9"}, {0, "list 3.5 4.5"}, {0, "2"}, {0, "3"}}, {"0 int 9", "0 int 4"}},
        {"table", {{0, "set -3 1 2"}, {0, "0"}, {0, "1"}}, {"0 int 1", "0 int 2"}},
        {"table", {{0, "set 126 1 2 3 4"}, {0, "127"}}, {"0 int 2"}},
        {"table", {{0, "const 4"}, {0, "100"}, {0, "clear"}, {0, "100"}}, {"0 int 4", "0 int 0"}},
        // Load mode fills from 0 while there is room; the right inlet ends it.
        {"table", {{0, "size 3"}, {0, "load"}, {0, "5"}, {0, "6"}, {0, "7"}, {0, "8"}, {0, "normal"},
                   {0, "dump"}},
         {"0 int 5", "0 int 6", "0 int 7"}},
        {"table", {{0, "size 3"}, {0, "load"}, {0, "5"}, {1, "9"}, {0, "2"}, {0, "dump"}},
         {"0 int 5", "0 int 0", "0 int 9"}},
    });
}

TEST_F(TableTest, Reports) {
    run({
        {"table", {{0, "size 4"}, {0, "set 0 -2 5 1 0"}, {0, "length"}, {0, "sum"}, {0, "min"}, {0, "max"}},
         {"0 int 4", "0 int 4", "0 int -2", "0 int 5"}},
        {"table", {{0, "size 4"}, {0, "set 0 1 2 3 4"}, {0, "dump"}, {0, "dump 2"}, {0, "dump 1 2"},
                   {0, "dump -3 0"}, {0, "dump 3 99"}},
         {"0 int 1", "0 int 2", "0 int 3", "0 int 4", "0 int 3", "0 int 4", "0 int 2", "0 int 3",
          "0 int 1", "0 int 4"}},
        // The first step after goto outputs the goto position itself.
        {"table", {{0, "set 0 10 11 12"}, {0, "goto 1"}, {0, "next"}, {0, "next"}, {0, "goto 0"},
                   {0, "prev"}, {0, "prev"}, {0, "next"}, {0, "goto 999"}, {0, "next"}, {0, "next"}},
         {"0 int 11", "0 int 12", "0 int 10", "0 int 0", "0 int 10", "0 int 0", "0 int 10"}},
        {"table", {{0, "setbits 0 7 4 15"}, {0, "0"}, {0, "getbits 0 7 4"}, {0, "setbits 0 31 1 1"},
                   {0, "0"}, {0, "getbits 0 31 32"}},
         {"0 int 240", "0 int 15", "0 int -2147483408", "0 int -2147483408"}},
    });
    // Random picks follow the weights.
    Rig w("table");
    w.send(0, "size 3");
    w.send(0, "set 0 1 0 3");
    g_out.clear();
    for (int i = 0; i < 4000; ++i)
        w.send(0, "bang");
    long counts[3] = {};
    for (const std::string& o : g_out)
        ++counts[std::stoi(o.substr(6))];
    EXPECT_EQ(counts[1], 0);
    EXPECT_NEAR(counts[0], 1000, 150);
    EXPECT_NEAR(counts[2], 3000, 150);
    cap.clear();
    Rig bad("table");
    bad.send(0, "dump 3 1");
    bad.send(0, "getbits 0 3 5");
    bad.send(0, "setbits 0 32 1 1");
    EXPECT_EQ(cap.lines(), (Lines{err("table: dump: bad arguments"), err("table: bits -1 to 3 are not in 0 to 31"),
                                  err("table: bits 32 to 32 are not in 0 to 31")}));
}

TEST_F(TableTest, InverseAndWeightedPicks) {
    objects::shared_random_seed(12345);
    run({
        // inv: the first index of the largest element not above v when it
        // equals v, else the last index scanned.
        {"table", {{0, "size 5"}, {0, "set 0 1 3 3 7 2"}, {0, "inv 3"}, {0, "inv 5"}, {0, "inv 0"},
                   {0, "inv 7"}, {0, "inv 100"}},
         {"0 int 1", "0 int 2", "0 int 0", "0 int 3", "0 int 4"}},
        // Half the total is reached at the first element; a little more at
        // the second.
        {"table", {{0, "size 2"}, {0, "set 0 1 1"}, {0, "quantile 16384"}, {0, "quantile 16385"},
                   {0, "quantile 0"}, {0, "fquantile 0.75"}, {0, "fquantile 1."}},
         {"0 int 0", "0 int 1", "0 int 0", "0 int 1", "0 int 1"}},
        // An empty total picks 0; a pick that never reaches its share takes
        // the last index.
        {"table", {{0, "size 3"}, {0, "quantile 20000"}, {0, "set 0 -1 -1 -1"}, {0, "fquantile -5."}},
         {"0 int 0", "0 int 2"}},
        // A random pick reaches only elements with weight.
        {"table", {{0, "size 10"}, {0, "set 7 5"}, {0, "bang"}, {0, "bang"}, {0, "bang"}},
         {"0 int 7", "0 int 7", "0 int 7"}},
    });
}

TEST_F(TableTest, SendsToNamedObjects) {
    objects::shared_random_seed(12345);
    Rec* dest = rec_new(9);
    gensym("tab-dest")->thing = dest;
    run({
        {"table", {{0, "size 5"}, {0, "set 3 8"}, {0, "send tab-dest"}, {0, "send tab-dest 3"},
                   {0, "send tab-dest 1 6"}, {0, "send tab-dest 1"}, {0, "send tab-dest length"},
                   {0, "send nobody-here 2"}},
         {"9 int 3", "9 int 8", "9 int 6", "9 int 5"}},
    });
    gensym("tab-dest")->thing = nullptr;
    freeobject(&dest->ob);
    Rig rig("table");
    cap.clear();
    rig.send(0, "send 3");
    EXPECT_EQ(cap.lines(), Lines{err("table: missing or incorrect arguments to send")});
}

TEST_F(TableTest, TablesOfOneNameShareTheirData) {
    Rig a("table tab-s");
    Rig b("table tab-s");
    EXPECT_TRUE(cap.has(warn("tab-s: can't open"))); // no document of that name
    a.send(0, "set 0 4 5");
    b.send(0, "1");
    b.send(0, "size 3");
    a.send(0, "length");
    EXPECT_EQ(g_out, (Lines{"0 int 5", "0 int 3"}));
    EXPECT_EQ(values("tab-s"), (std::vector<int32_t>{4, 5, 0}));
    // refer switches to another table's data.
    Rig c("table tab-r");
    c.send(0, "set 0 9");
    g_out.clear();
    a.send(0, "refer tab-r");
    a.send(0, "0");
    a.send(0, "refer tab-unbound");
    a.send(0, "0");
    b.send(0, "0");
    EXPECT_EQ(g_out, (Lines{"0 int 9", "0 int 9", "0 int 4"}));
}

TEST_F(TableTest, SizesAreLimited) {
    Rig t("table tab-z");
    cap.clear();
    t.send(0, "size 100000000");
    t.send(0, "length");
    t.send(0, "size -5");
    t.send(0, "length");
    t.send(0, "0");
    EXPECT_EQ(g_out, (Lines{"0 int 128", "0 int 1", "0 int 0"}));
    EXPECT_EQ(cap.lines(), Lines{err("table: 100000000 elements is more than the limit of 16777216")});
    // A document asking for too many takes the default size.
    cap.clear();
    t_patcher* p = load_text(doc({"#N vpatcher 10 10 400 400", "#N vtable 999999999 0 0 210 167 0 128 tab-y",
                                  "#P newobj 10 10 60 196617 table tab-y", "#P pop"}));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(values("tab-y").size(), 128u);
    EXPECT_EQ(cap.lines(), Lines{err("table: 999999999 elements is more than the limit of 16777216")});
}

TEST_F(TableTest, ExportedFunctions) {
    Rig t("table tab-e");
    t.send(0, "set 0 3 4");
    int32_t** h = nullptr;
    long n = 0;
    ASSERT_EQ(table_get(gensym("tab-e"), &h, &n), 0);
    EXPECT_EQ(n, 128);
    EXPECT_EQ((*h)[1], 4);
    (*h)[1] = 6;
    EXPECT_EQ(table_dirty(gensym("tab-e")), 0);
    t.send(0, "1");
    EXPECT_EQ(g_out, Lines{"0 int 6"});
    EXPECT_EQ(table_get(gensym("tab-none"), &h, &n), 1);
    EXPECT_EQ(table_dirty(gensym("tab-none")), 1);
    // A name bound to something else is no table.
    Rig r("r tab-recv");
    EXPECT_EQ(table_get(gensym("tab-recv"), &h, &n), 1);

    t_handle v = newhandle(10 * sizeof(int32_t));
    reinterpret_cast<int32_t*>(*v)[9] = 5;
    auto* d = static_cast<t_object*>(tabfromhandle(reinterpret_cast<int32_t**>(v), 10));
    ASSERT_NE(d, nullptr);
    freeobject(d); // the handle goes with it
    cap.clear();
    t_handle small = newhandle(4);
    EXPECT_EQ(tabfromhandle(reinterpret_cast<int32_t**>(small), 2), nullptr);
    EXPECT_EQ(tabfromhandle(reinterpret_cast<int32_t**>(small), 0), nullptr);
    EXPECT_EQ(cap.lines().size(), 2u);
    disposhandle(small);
    // The element setter for other code (the expression evaluator).
    EXPECT_TRUE(objects::table_store(gensym("tab-e"), 500, 7));
    EXPECT_EQ(values("tab-e")[127], 7);
    EXPECT_FALSE(objects::table_store(gensym("tab-none"), 0, 1));
}

TEST_F(TableTest, EditsByTheWindowAreAnnounced) {
    Rig a("table tab-w");
    Rig b("table tab-w");
    objects::table_edited(static_cast<t_object*>(gensym("tab-w")->thing));
    EXPECT_EQ(g_out, (Lines{"1 bang", "1 bang"}));
}

// Documents keep tables byte for byte: the vtable record (window
// rectangle, zooms, flags, range, name) and, with the save flag, the values.
TEST_F(TableTest, DocumentsRoundTrip) {
    std::string values_rec = "#T set 0";
    for (int i = 0; i < 128; ++i)
        values_rec += " " + std::to_string(i * 3 - 100);
    std::string values_rec2 = "#T set 128 1 2";
    const std::string text =
        doc({"kiv v2", "#N vpatcher 20 74 620 474", "#N vtable 130 5 6 300 260 980316 64 tab-d", values_rec.c_str(),
             values_rec2.c_str(), "#P newobj 10 10 68 196617 table tab-d", "#N vtable 128 0 0 210 167 1 128",
             "#P newobj 10 40 40 196617 table", "#N vtable 128 0 0 32000 32000 8 128 tab-ns",
             "#P newobj 10 70 70 196617 table tab-ns", "#P pop"});
    t_patcher* p = load_text(text);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
    std::vector<int32_t> v = values("tab-d");
    ASSERT_EQ(v.size(), 130u);
    EXPECT_EQ(v[0], -100);
    EXPECT_EQ(v[127], 281);
    EXPECT_EQ(v[129], 2);
    EXPECT_EQ(save_text(p), text);
    // Read back again: the same.
    patcher::free_patcher(p);
    EXPECT_EQ(gensym("tab-d")->thing, nullptr);
    t_patcher* q = load_text(save_text(load_text(text)));
    EXPECT_EQ(save_text(q), text);
}

TEST_F(TableTest, DocumentRecordsAreNormalised) {
    const std::pair<const char*, const char*> cases[] = {
        // A window too small or with a negative corner: placed
        // automatically at the largest size; zooms limited to -3..6.
        {"#N vtable 4 10 10 20 20 0 128", "#N vtable 4 0 0 32000 32000 0 128"},
        {"#N vtable 4 -1 0 300 300 0 128", "#N vtable 4 0 0 32000 32000 0 128"},
        {"#N vtable 4 0 0 100 100 909000 128", "#N vtable 4 0 0 100 100 979700 128"},
        {"#N vtable 0 0 0 100 100 0", "#N vtable 1 0 0 100 100 0 128"},
        {"#N vtable 4 0 0 100 100 99", "#N vtable 4 0 0 100 100 3 128"},
    };
    for (auto& [in, out] : cases) {
        t_patcher* p = load_text(doc({"#N vpatcher 10 10 400 400", in, "#P newobj 10 10 40 196617 table", "#P pop"}));
        ASSERT_NE(p, nullptr);
        std::string want = doc({"kiv v2", "#N vpatcher 10 10 400 400", out, "#P newobj 10 10 40 196617 table", "#P pop"});
        EXPECT_EQ(save_text(p), want) << in;
        patcher::free_patcher(p);
    }
    // Values that are not numbers, and a truncated document: what could be
    // read is kept, the rest stays 0, and the patch loads on.
    cap.clear();
    t_patcher* p = load_text(doc({"#N vpatcher 10 10 400 400", "#N vtable 4 0 0 100 100 16 128 tab-n",
                                  "#T set 0 5 x 7", "#T set foo", "#P newobj 10 10 60 196617 table tab-n",
                                  "#P pop"}));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(values("tab-n"), (std::vector<int32_t>{5, 0, 0, 0}));
    EXPECT_EQ(cap.lines(), (Lines{err("tabwind: bad input"), err("tabwind_set: bad onset")}));
    cap.clear();
    load_text(doc({"#N vtable 4 0 0 100 100 16 128 tab-t", "#T set 1 9 1"}).substr(0, 50));
    EXPECT_EQ(values("tab-t"), (std::vector<int32_t>{0, 9, 0, 0}));
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST_F(TableTest, TableDocumentsOpenAsTables) {
    t_patcher* p = load_text(doc({"#N vtable 3 0 0 210 167 0 128 tab-doc", "#T set 0 5 6 7"}));
    EXPECT_EQ(p, nullptr); // a table, not a patcher
    EXPECT_EQ(values("tab-doc"), (std::vector<int32_t>{5, 6, 7}));
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
    // A table of that name takes the document's data.
    Rig t("table tab-doc");
    t.send(0, "2");
    EXPECT_EQ(g_out, Lines{"0 int 7"});
    close_window("tab-doc");
    EXPECT_NE(gensym("tab-doc")->thing, nullptr); // still used
    // The short form: `table` and the values; anything after them is extra.
    cap.clear();
    load_text("table 1 2 3 x 4");
    EXPECT_EQ(cap.lines(), Lines{warn("extra baggage after table")});
    // A document giving a name already used by table data: its values go there.
    load_text(doc({"#N vtable 2 0 0 210 167 0 128 tab-doc", "#T set 0 8 9"}));
    EXPECT_EQ(values("tab-doc"), (std::vector<int32_t>{8, 9}));
}

// Memory running out anywhere while a patch with tables and names loads,
// or while a table document opens: each run leaves nothing bound or held.
TEST_F(TableTest, AllocationFailuresLeaveNothingBehind) {
    const std::string patch = doc({"#N vpatcher 10 10 400 400", "#N vtable 3 0 0 210 167 16 128 tab-m",
                                   "#T set 0 1 2 3", "#P newobj 10 10 60 196617 table tab-m",
                                   "#P newex 10 40 60 196617 table tab-m", "#P newex 10 70 60 196617 s tab-n",
                                   "#P newex 10 100 60 196617 r tab-n", "#P newex 10 130 60 196617 v tab-v 1 2",
                                   "#P pop"});
    const std::string table = doc({"#N vtable 4 0 0 210 167 0 128 tab-o", "#T set 0 4 5 6 7"});
    for (const std::string* text : {&patch, &table}) {
        // Once whole first: the classes the kernel defines on first use are
        // there before allocations fail.
        load_text(*text);
        patcher::free_all();
        objects::table_close_documents();
        int allocations = sweep_allocation_failures([&](int k) {
            bool reached = with_allocation_failing(k, [&] { load_text(*text); });
            patcher::free_all();
            objects::table_close_documents();
            for (const char* n : {"tab-m", "tab-n", "tab-v", "tab-o"})
                EXPECT_EQ(gensym(n)->thing, nullptr) << n << " after allocation " << k;
            EXPECT_EQ(patcher::leftover_state(), "") << "after allocation " << k;
            cap.clear();
            return reached;
        });
        EXPECT_GT(allocations, 5);
    }
    // Growing a table without memory: the alert, and the table unchanged.
    Rig t("table");
    t.send(0, "set 0 9");
    cap.clear();
    t_atom n = atom_long(1000);
    EXPECT_TRUE(with_allocation_failing(0, [&] { typedmess(t.obj, sym::size, 1, &n); }));
    t.send(0, "length");
    t.send(0, "0");
    EXPECT_EQ(g_out, (Lines{"0 int 128", "0 int 9"}));
    EXPECT_EQ(cap.lines(), Lines{"\xA5 alert: Out of memory"});
}

} // namespace
