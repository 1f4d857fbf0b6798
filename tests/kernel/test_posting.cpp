// The console: lines, the 79-character store, the ring of 400 lines, error
// listeners, interrupt-level posting, and alerts.
#include "tests/support/alloc_sweep.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using namespace kiv;
using kiv::test::Capture;

// Every test gets its own Capture, built before SetUp runs. The store is reached through free
// functions and outlives a test, so without the clear, indexes such as line(0) would depend on
// what earlier tests posted.
class Posting : public ::testing::Test {
  protected:
    void SetUp() override { console::clear(); }
    Capture cap;
};

TEST_F(Posting, LinesStartOnlyWhenTheNewestIsNotFresh) {
    post("one");
    post("two");
    EXPECT_EQ(console::line_count(), 2);
    post_append(" more");
    post("three");
    EXPECT_EQ(console::line(1), "two more");
    EXPECT_EQ(console::line(2), "three");
    // The first call opens an empty fourth line. The second finds it still empty and adds nothing,
    // and post("four") then fills it, so the count ends at 4.
    post_newline();
    post_newline(); // still fresh: no second line
    post("four");
    EXPECT_EQ(console::line_count(), 4);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"one", "two more", "three", "four"}));
}

TEST_F(Posting, PrefixesAndTheStoreCutAt79) {
    error("bad %d", 1);
    warning("careful");
    check_failed("oops");
    std::string hundred(100, 'h');
    post("%s", hundred.c_str());
    EXPECT_EQ(console::line(0), "\xA5 error: bad 1");
    EXPECT_EQ(console::line(1), "\xA5 warning: careful");
    EXPECT_EQ(console::line(2), "\xA5 check failed: oops");
    EXPECT_EQ(console::line(3), hundred.substr(0, 79));
    EXPECT_EQ(cap.lines().back(), hundred); // sinks see the whole line
    // The limit holds for the joined line, not for each piece: 1 + 100 characters are offered and
    // 79 are kept.
    post("x");
    post_append(hundred.c_str());
    EXPECT_EQ(console::line(4).size(), 79u);
}

TEST_F(Posting, TheStoreKeepsTheLast400LinesOldestFirst) {
    for (int i = 0; i < 401; ++i) post("line %d", i);
    EXPECT_EQ(console::line_count(), 400);
    EXPECT_EQ(console::line(0), "line 1");
    EXPECT_EQ(console::line(399), "line 400");
    // The argument is written after every line, the last one included, which is why 400 of them
    // are counted and not 399.
    std::string copy = console::text("\r");
    EXPECT_EQ(copy.substr(0, 7), "line 1\r");
    EXPECT_EQ(std::count(copy.begin(), copy.end(), '\r'), 400);
    console::clear();
    EXPECT_EQ(console::line_count(), 0);
}

TEST_F(Posting, SaveTo) {
    char path[] = "/tmp/kivconsoleXXXXXX";
    // mkstemp creates the file and opens it. Only the unique name is wanted, so the descriptor is
    // closed and save_to opens the path itself.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_NE(console::save_to(path), 0);
    EXPECT_TRUE(cap.has(kiv::test::err("post window is empty.")));
    // The refusal above was itself posted as an error and is now a line of the store. Without this
    // clear it would be saved ahead of "a".
    console::clear();
    post("a");
    post("b");
    EXPECT_EQ(console::save_to(path), 0);
    // Binary mode keeps the stream from translating line ends, so the \r\n after each line is
    // compared as written.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "a\r\nb\r\n");
    std::remove(path);
    cap.clear();
    EXPECT_NE(console::save_to("/nonexistent-dir/x.txt"), 0);
    ASSERT_EQ(cap.lines().size(), 1u);
    // rfind with position 0 tests for a prefix. What follows "error " is left open, so the test
    // does not depend on how the failure is described.
    EXPECT_EQ(cap.lines()[0].rfind("\xA5 error: /nonexistent-dir/x.txt: error ", 0), 0u);
}

namespace {
std::vector<std::string> g_heard;
// Records one string per call, the selector and then the atoms. No separator is added here: the
// spaces in the expected text come from atom_text.
void* listener_error(t_object*, t_symbol* s, long argc, t_atom* argv) {
    std::string t = s->name;
    for (long i = 0; i < argc; ++i) t += atom_text(argv[i]);
    g_heard.push_back(t);
    return nullptr;
}
} // namespace

TEST_F(Posting, ErrorListenersHearEveryErrorNewestFirst) {
    // The class is made once per process and kept in a static, so running the test again does not
    // register the name twice.
    static t_method_entry* cls = nullptr;
    if (!cls) {
        class_begin(gensym("zq_listener"));
        class_add(reinterpret_cast<method>(listener_error), sym::error, {A_UNTYPED});
        cls = class_end();
    }
    auto* a = static_cast<t_object*>(newobject(cls));
    auto* b = static_cast<t_object*>(newobject(cls));
    error_listener_add(a);
    error_listener_add(b);
    g_heard.clear();
    // The text is formatted first and then split into atoms: "foo 3 2.5" arrives as a symbol, a
    // long and a float. That is why the 2.5 typed in the format comes back as 2.500000.
    error("foo %d 2.5", 3);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"error foo 3 2.500000", "error foo 3 2.500000"}));
    // Both leave the listener list before they are freed, so no later error can be sent to a freed
    // object.
    error_listener_remove(a);
    error_listener_remove(b);
    g_heard.clear();
    error("quiet");
    EXPECT_TRUE(g_heard.empty());
    freeobject(a);
    freeobject(b);
}

namespace {
int g_symbol_atoms, g_symbol_atoms_without_symbol;
// Both kinds tested here carry a pointer in value.sym. Counting them all, as well as those with a
// null pointer, lets the test tell "none was bad" from "none was heard".
void* listener_check(t_object*, t_symbol*, long argc, t_atom* argv) {
    for (long i = 0; i < argc; ++i) {
        if (argv[i].kind == A_SYMBOL || argv[i].kind == A_DOLLAR_SYMBOL) {
            ++g_symbol_atoms;
            if (!argv[i].value.sym) ++g_symbol_atoms_without_symbol;
        }
    }
    return nullptr;
}
} // namespace

// Error text names what came from outside (file names, box text); its
// words are new symbols for the listeners. When making one fails (here the
// first allocation of an error fails, until that has happened three times:
// the symbol table takes a new block every few errors), the listeners hear
// the words before it, never a symbol atom without its symbol.
TEST_F(Posting, ErrorListenersNeverHearASymbolThatCouldNotBeMade) {
    static t_method_entry* cls = nullptr;
    if (!cls) {
        class_begin(gensym("zq_checking_listener"));
        class_add(reinterpret_cast<method>(listener_check), sym::error, {A_UNTYPED});
        cls = class_end();
    }
    auto* x = static_cast<t_object*>(newobject(cls));
    error_listener_add(x);
    g_symbol_atoms = g_symbol_atoms_without_symbol = 0;
    int failures = 0;
    // The run number makes all 30 words new each time; a word already interned would need no new
    // symbol. The limit of 100 ends the loop if the failure seldom occurs, and the check for 3
    // failures then reports it.
    for (int run = 0; run < 100 && failures < 3; ++run) {
        std::string words;
        for (int i = 0; i < 30; ++i)
            words += " zqe" + std::to_string(run) + "_" + std::to_string(i) + "_a_long_file_name";
        failures += test::with_allocation_failing(0, [&] { error("can't open%s", words.c_str()); });
    }
    error_listener_remove(x);
    freeobject(x);
    EXPECT_EQ(failures, 3);
    // Without this the zero below would also pass if the listener had never received a symbol.
    EXPECT_GT(g_symbol_atoms, 0);
    EXPECT_EQ(g_symbol_atoms_without_symbol, 0);
}

TEST_F(Posting, InterruptLevelTextWaitsInTheRingAndKeepsItsOrder) {
    post("before");
    set_interrupt_level(true);
    post("from the timer %d", 1);
    error("late");
    // Appending at interrupt level must extend the waiting error line, giving "late and more", and
    // not the console's newest line, "before".
    post_append(" and more");
    set_interrupt_level(false);
    EXPECT_EQ(console::line_count(), 1); // nothing reached the console yet
    // Each call may move only part of the ring, so it is repeated until it returns zero. Only then
    // is "after" posted, which puts it behind the waiting text.
    while (drain_interrupt_ring()) {
    }
    post("after");
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"before", "from the timer 1", "\xA5 error: late and more", "after"}));
}

TEST_F(Posting, AFullRingSpillsWithoutOverrunOrLoss) {
    set_interrupt_level(true);
    std::string big(300, 'r');
    post("%s", big.c_str());
    post("%s", big.c_str()); // past the ring's 509 characters: waits behind it
    // This short text would fit in the space left after the first 300 characters, but it must
    // still queue behind the second big line or the order would be lost.
    post("last");
    set_interrupt_level(false);
    while (drain_interrupt_ring()) {
    }
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{big, big, "last"}));
}

// The answers are 1 for Yes, 2 for No and 3 for Cancel. The default answer stays set between
// calls, while wind_nocancel affects one call only: the next advise turns 3 into 2, and the one
// after it gives 3 again.
TEST_F(Posting, AdviseOffersCancelUnlessRefusedOnce) {
    set_default_advise_answer(3);
    EXPECT_EQ(advise("Save %s?", "it"), 3);
    EXPECT_TRUE(cap.has("\xA5 advise: Save it? [Yes/No/Cancel]: Cancel"));
    wind_nocancel();
    EXPECT_EQ(advise("Really?"), 2); // no Cancel to give
    EXPECT_TRUE(cap.has("\xA5 advise: Really? [Yes/No]: No"));
    EXPECT_EQ(advise("Again"), 3);
    set_default_advise_answer(1);
    // The prompt loses its angle brackets, braces, colon, hyphen and underscore, while the spaces
    // and the exclamation mark stay.
    EXPECT_EQ(advise("Keep <only> {these}: a-b_c!"), 1);
    EXPECT_TRUE(cap.has("\xA5 advise: Keep only these abc! [Yes/No/Cancel]: Yes"));
    set_default_advise_answer(2);
    ouchstring("Something %s", "bad");
    EXPECT_TRUE(cap.has("\xA5 alert: Something bad"));
}

// The three high bytes are a bullet, an ellipsis and a capital A with diaeresis, which take three,
// three and two bytes in UTF-8.
TEST(MacRoman, ToUtf8AndBack) {
    std::string mr = "a\xA5 b\xC9 \x80";
    std::string u = macroman_to_utf8(mr);
    EXPECT_EQ(u, "a\xE2\x80\xA2 b\xE2\x80\xA6 \xC3\x84");
    EXPECT_EQ(utf8_to_macroman(u), mr);
    // One character of three bytes with no MacRoman code becomes a single question mark, not one
    // per byte.
    EXPECT_EQ(utf8_to_macroman("\xE4\xB8\xAD"), "?");
}
