// Lists and storage objects: tables of cases fed through cords.
#include "tests/objects/rig.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// Checks the boxes that hold values between messages, with rows of a box text, the messages sent
// and the exact output. Every message of a row reaches the same box, so a line of output shows
// what the earlier ones stored, converted or dropped. Tests of the send message bind a recorder to
// the symbol rig-dest, and its lines start with 9, which tells direct delivery from output through
// an outlet. That binding is global, so it must be cleared before the recorder is freed.
TEST_F(ObjectTest, PackStoresByInletAndOutputsFromTheLeft) {
    // Only the left inlet causes output. A list fills slots from its own inlet on and the excess
    // is dropped: 1 2 3 4 at inlet 1 of three leaves 0 1 2. Each slot keeps its kind, so 3 into a
    // symbol slot gives the empty symbol and z into a float slot gives 0. An nth index past the
    // end gives nothing.
    run({
        {"pack 0 foo", {{0, "bang"}}, {"0 list 0 foo"}},
        {"pack foo 0", {{0, "bang"}}, {"0 foo 0"}},
        {"pack 0 0 0", {{1, "5"}, {1, "bang"}, {0, "1"}}, {"0 list 1 5 0"}},
        {"pack 0 0 0", {{1, "list 1 2 3 4"}, {0, "bang"}}, {"0 list 0 1 2"}},
        {"pack 0 foo", {{0, "2.9"}, {1, "3"}, {0, "bang"}}, {"0 list 2 foo", "0 list 2 \"\""}},
        {"list i f x",
         {{0, "list 1.7 2 y"}, {1, "symbol z"}, {2, "symbol w"}, {0, "bang"}},
         {"0 list 1 2. y", "0 list 1 0. w"}},
        {"pack", {{0, "set 4 5"}, {1, "set 6"}, {0, "bang"}}, {"0 list 4 6"}},
        // anything: the selector goes into the slot of the inlet, the
        // arguments into the slots after it.
        {"pack 0 0 x",
         {{0, "foo 3 bar"}, {2, "foo 1"}, {0, "bang"}},
         {"0 list 0 3 bar", "0 list 0 3 foo"}},
        {"pack 1 2.5 foo",
         {{0, "nth 0"}, {0, "nth 1"}, {0, "nth 2"}, {0, "nth 3"}, {0, "nth 4"}},
         {"0 int 1", "0 float 2.5", "0 foo"}},
    });
}

TEST_F(ObjectTest, UnpackSplitsRightToLeftAndConverts) {
    // Only the outlets that received an atom fire, so 5 into unpack i x leaves the right one
    // silent, while bang repeats all the stored values. An x slot keeps the kind it receives, as
    // with 2.5; an int slot turns bar into 0.
    run({
        {"unpack", {{0, "list 1 2 3"}, {0, "foo 7"}}, {"1 int 2", "0 int 1", "1 int 7", "0 int 0"}},
        {"unpack f x 3",
         {{0, "list 1 2.5 bar"}, {0, "bang"}},
         {"2 int 0", "1 float 2.5", "0 float 1.", "2 int 0", "1 float 2.5", "0 float 1."}},
        {"unpack i x", {{0, "5"}, {0, "2.5"}, {0, "foo"}}, {"0 int 5", "0 int 2", "0 int 0"}},
        {"unpack x i", {{0, "foo 3 4"}, {0, "bang"}}, {"1 int 3", "0 foo", "1 int 3", "0 foo"}},
        {"unpack 1 2.5 x", {{0, "bang"}}, {"2 x", "1 float 2.5", "0 int 1"}},
    });
}

TEST_F(ObjectTest, SwapCrossesItsValues) {
    // Each side has its own kind: swap 1.5 cuts the left input 2.7 to 2 but keeps the right value
    // as a float, and fswap does the reverse when given no argument.
    run({
        {"swap", {{1, "9"}, {0, "3"}}, {"1 int 3", "0 int 9"}},
        {"swap 1.5",
         {{0, "2.7"}, {1, "4"}, {0, "bang"}},
         {"1 int 2", "0 float 1.5", "1 int 2", "0 float 4."}},
        {"fswap", {{0, "2.5"}, {0, "3"}}, {"1 float 2.5", "0 int 0", "1 float 3.", "0 int 0"}},
    });
    cap.clear();
    Rig two("swap 1 2");
    EXPECT_TRUE(cap.has(warn("swap: too many arguments")));
}

TEST_F(ObjectTest, ChangeReportsChangesAndCrossings) {
    // Outlet 1 reports leaving zero and outlet 2 reaching it, both before the left outlet. In +
    // mode 5, 3, 4 gives 1 for the first and last only; the silent 3 is still remembered, or 4
    // would not count as a rise. 65536 must count as nonzero although its low 16 bits are 0.
    run({
        {"change",
         {{0, "0"}, {0, "5"}, {0, "5"}, {0, "0"}},
         {"1 int 1", "0 int 5", "2 int 1", "0 int 0"}},
        {"change 0 +", {{0, "5"}, {0, "3"}, {0, "4"}}, {"1 int 1", "0 int 1", "0 int 1"}},
        {"change 0 -", {{0, "5"}, {0, "3"}}, {"1 int 1", "0 int -1"}},
        {"change", {{0, "65536"}}, {"1 int 1", "0 int 65536"}},
        {"change 0.5",
         {{0, "0.5"},
          {0, "1.5"},
          {0, "0"},
          {0, "2"},
          {0, "set 7"},
          {0, "7"},
          {0, "mode -"},
          {0, "3"}},
         {"0 float 1.5", "2 int 1", "0 float 0.", "1 int 1", "0 float 2.", "0 int -1"}},
        {"change -", {{0, "2.9"}, {0, "-1"}}, {"1 int 1", "0 int -1"}},
        // set keeps the remembered zero state: the next nonzero value
        // still reports the crossing.
        {"change", {{0, "set 4"}, {0, "6"}}, {"1 int 1", "0 int 6"}},
    });
}

TEST_F(ObjectTest, IntAndFloatStoreAndSend) {
    Rec* dest = rec_new(9);
    gensym("rig-dest")->thing = dest;
    // The right inlet and set store without output. A value given after the name in send is stored
    // too, so the bang after send rig-dest 6 gives 6. A name bound to nothing produces no output.
    run({
        {"i",
         {{0, "-2.5"}, {0, "bang"}, {1, "7"}, {0, "bang"}, {0, "set 9"}, {0, "bang"}},
         {"0 int -2", "0 int -2", "0 int 7", "0 int 9"}},
        {"int 4",
         {{0, "send rig-dest"}, {0, "send rig-dest 6"}, {0, "bang"}},
         {"9 int 4", "9 int 6", "0 int 6"}},
        {"f",
         {{0, "3"}, {1, "2.5"}, {0, "bang"}, {0, "set 1"}, {0, "bang"}},
         {"0 float 3.", "0 float 2.5", "0 float 1."}},
        {"float 1.5",
         {{0, "send rig-dest"}, {0, "send rig-dest 2"}, {0, "send nobody-here"}},
         {"9 float 1.5", "9 float 2."}},
    });
    gensym("rig-dest")->thing = nullptr;
    freeobject(&dest->ob);
}

TEST_F(ObjectTest, BagKeepsNewestFirst) {
    Rec* dest = rec_new(9);
    gensym("rig-dest")->thing = dest;
    // The right inlet starts at 0, which means remove, so the first 5 is not kept. In the dup row
    // cut takes the oldest, 1, and adding 2 leaves 2 3 2. Removing 2 then drops the newest copy,
    // and bang gives 3 before 2. cut on an empty bag is silent.
    run({
        {"bag",
         {{0, "5"}, {1, "1"}, {0, "5"}, {0, "5"}, {0, "3"}, {0, "bang"}, {0, "length"}},
         {"0 int 3", "0 int 5", "0 int 2"}},
        {"bag",
         {{1, "1"}, {0, "5"}, {0, "3"}, {1, "0"}, {0, "5"}, {0, "9"}, {0, "bang"}},
         {"0 int 3"}},
        {"bag dup",
         {{1, "1"},
          {0, "1"},
          {0, "2"},
          {0, "3"},
          {0, "cut"},
          {0, "2"},
          {0, "bang"},
          {1, "0"},
          {0, "2"},
          {0, "bang"}},
         {"0 int 1", "0 int 2", "0 int 3", "0 int 2", "0 int 3", "0 int 2"}},
        {"bag",
         {{1, "1"},
          {0, "4"},
          {0, "2.7"},
          {0, "send rig-dest"},
          {0, "send rig-dest length"},
          {0, "clear"},
          {0, "length"},
          {0, "cut"}},
         {"9 int 2", "9 int 4", "9 int 2", "0 int 0"}},
    });
    gensym("rig-dest")->thing = nullptr;
    freeobject(&dest->ob);
}

TEST_F(ObjectTest, SendWithoutANameIsReported) {
    const std::pair<const char*, const char*> cases[] = {
        {"pack 1 2", "pack: missing or incorrect arguments to send"},
        {"i", "short: missing or incorrect arguments to send"},
        {"f", "float: missing or incorrect arguments to send"},
        {"bag", "bag: missing or incorrect arguments to send"},
    };
    for (auto& [box, text] : cases) {
        Rig rig(box);
        // Clearing here leaves only what send itself posts, since the whole log is compared.
        cap.clear();
        rig.send(0, "send 3");
        EXPECT_EQ(cap.lines(), std::vector<std::string>{err(text)}) << box;
    }
}

TEST_F(ObjectTest, PackSendsStraightToANamedObject) {
    Rec* dest = rec_new(9);
    gensym("rig-dest")->thing = dest;
    // The send at the right inlet gives nothing, hence one line for two messages.
    run({
        {"pack 1 2", {{0, "send rig-dest"}, {1, "send rig-dest"}}, {"9 list 1 2"}},
        {"pack foo 2", {{0, "send rig-dest"}}, {"9 foo 2"}},
    });
    gensym("rig-dest")->thing = nullptr;
    freeobject(&dest->ob);
}

} // namespace
