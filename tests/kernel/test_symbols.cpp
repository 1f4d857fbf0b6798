// Symbols: interning, identity, the context prefix, long names.
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kiv;

// Symbols are compared by pointer, so equal text must give the same record, and texts differing
// only in case must give different ones. The compiled-in symbols take part in the same lookup.
TEST(Symbols, InterningGivesOneRecordPerText) {
    t_symbol* a = gensym("zq_interned");
    EXPECT_EQ(a, gensym("zq_interned"));
    EXPECT_STREQ(a->name, "zq_interned");
    EXPECT_EQ(a->thing, nullptr);
    EXPECT_NE(gensym("Int"), gensym("int"));
    EXPECT_EQ(gensym("int"), sym::int_);
    EXPECT_EQ(gensym(""), sym::empty);
    EXPECT_EQ(gensym("kiv"), sym::kiv);
    EXPECT_EQ(gensym("#N"), sym::hashN);
}

TEST(Symbols, EveryCompiledInSymbolIsFoundByText) {
    for (int k = 0; k < sym::k_count; ++k) EXPECT_EQ(gensym(sym::all[k].name), &sym::all[k]) << k;
}

TEST(Symbols, ManyRunTimeSymbolsStayDistinctAndStable) {
    std::vector<t_symbol*> made;
    for (int i = 0; i < 5000; ++i) made.push_back(gensym(("zq_many_" + std::to_string(i)).c_str()));
    // The second pass starts only when all 5000 exist, so it shows that growth of the table moved
    // no record and changed no name that callers still point to.
    for (int i = 0; i < 5000; ++i) {
        std::string t = "zq_many_" + std::to_string(i);
        EXPECT_EQ(gensym(t.c_str()), made[i]);
        EXPECT_STREQ(made[i]->name, t.c_str());
    }
}

TEST(Symbols, TextsLongerThanANameBlockAreKeptWhole) {
    std::string big(5000, 'q');
    big[0] = 'Z';
    t_symbol* s = gensym(big.c_str());
    EXPECT_EQ(std::strlen(s->name), big.size());
    EXPECT_EQ(s, gensym(big.c_str()));
    // A name that fills the rest of a block exactly, then small ones.
    std::string fill(1999, 'f');
    EXPECT_EQ(gensym(fill.c_str()), gensym(fill.c_str()));
    EXPECT_STREQ(gensym("zq_after_fill")->name, "zq_after_fill");
}

// Exactly three leading dashes are replaced by the number as three digits; two or four leave the
// text alone. 1007 is reduced to 7 and written 007.
TEST(Symbols, ContextPrefix) {
    set_context_number(12);
    set_context_switch(true);
    EXPECT_STREQ(gensym("---x")->name, "012x");
    EXPECT_STREQ(gensym("---")->name, "012");
    EXPECT_STREQ(gensym("----x")->name, "----x");
    EXPECT_STREQ(gensym("--x")->name, "--x");
    set_context_number(1007); // mod 1000
    EXPECT_STREQ(gensym("---foo")->name, "007foo");
    std::string longer = "---" + std::string(3000, 'y');
    // The digits take the place of the dashes, so the length stays 3 + 3000.
    EXPECT_EQ(std::strlen(gensym(longer.c_str())->name), 3003u);
    // The switch is global state. Left on, it would rewrite such names in later tests.
    set_context_switch(false);
    EXPECT_STREQ(gensym("---x")->name, "---x");
}

TEST(Symbols, CensusCountsStaticSlotsAndRunTimeSymbols) {
    test::Capture cap;
    long before = symbol_census();
    gensym("zq_census_new_symbol");
    long after = symbol_census();
    EXPECT_EQ(after, before + 1);
    // dynamic_symbol_count is read after the new symbol was made, so 1 is taken off to match the
    // earlier census.
    EXPECT_EQ(before, kStaticSlots + dynamic_symbol_count() - 1);
    EXPECT_TRUE(cap.has("959 static symbols"));
}
