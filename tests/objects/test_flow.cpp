// Flow and routing objects: tables of cases fed through cords.
#include "tests/objects/rig.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// Feeds rows of messages to the boxes that gate, select, route, filter and fan out messages, and
// compares everything that comes out. A row gives the box text, the inlet and text of each
// message, and the expected lines, each an outlet number from 0 on the left and then the message.
// One box gets all the messages of its row in turn, so a control value sent early decides what
// happens to later data. The expected lines are in order of output, which pins the right-to-left
// firing as well as the values. Limits on inlets and outlets are checked on single boxes instead.
TEST_F(ObjectTest, GateOpensClosesAndPassesEveryKind) {
    // Control numbers count from 1 and 0 closes. For four outlets -3 opens the first, 9 the
    // fourth, and 2.9 is cut to 2. As an argument -1 leaves the gate closed, though as a message a
    // negative number opens it.
    run({
        {"gate 0", {{0, "bang"}, {1, "5"}}, {"0 int 0"}},
        {"gate 4",
         {{0, "-3"},
          {1, "list 1 2"},
          {0, "9"},
          {1, "foo 3"},
          {0, "bang"},
          {0, "0"},
          {1, "5"},
          {0, "2.9"},
          {1, "7"},
          {1, "bang"},
          {1, "1.5"}},
         {"0 list 1 2", "3 foo 3", "0 int 4", "1 int 7", "1 bang", "1 float 1.5"}},
        {"gate 2 5", {{1, "bang"}, {0, "bang"}}, {"1 bang", "0 int 2"}},
        {"gate 2 -1", {{1, "bang"}, {0, "bang"}}, {"0 int 0"}},
        {"gate 150 150", {{0, "bang"}}, {"0 int 100"}},
    });
}

TEST_F(ObjectTest, SwitchPassesOnlyItsOpenInlet) {
    // Here -2 opens inlet 2 and reads back as 2, unlike the gate, where -3 opened the first
    // outlet. 7 is limited to 3. Without a second argument the switch starts closed, so foo is
    // lost.
    run({
        {"switch 3",
         {{0, "-2"},
          {2, "5"},
          {1, "6"},
          {0, "bang"},
          {0, "7"},
          {3, "list 1 2"},
          {0, "0"},
          {3, "1"},
          {0, "bang"}},
         {"0 int 5", "0 int 2", "0 list 1 2", "0 int 0"}},
        {"switch 1", {{2, "foo"}, {0, "bang"}}, {"0 int 0"}},
        {"switch 2 1", {{1, "foo bar"}, {2, "x"}, {0, "1.9"}, {1, "3"}}, {"0 foo bar", "0 int 3"}},
        // A list at the control inlet is spread: its second atom reaches
        // data inlet 1 (open) before the first opens inlet 2.
        {"switch 3 1", {{0, "list 2 9"}, {2, "4"}}, {"0 int 9", "0 int 4"}},
    });
    // The 101 inlets are one for control and 100 for data, the upper limit.
    Rig big("switch 500");
    EXPECT_EQ(big.inlets(), 101);
}

TEST_F(ObjectTest, SelectMatchesFirstArgumentOrRejects) {
    // A float is cut to an int before it meets an int argument, so 1.7 matches 1, but it must
    // equal a float argument. With several arguments an unmatched bang leaves as symbol bang; the
    // single form passes it as a plain bang.
    run({
        {"sel 1 1.", {{0, "1."}, {0, "1"}}, {"0 bang", "0 bang"}},
        {"sel 1 foo 2.5",
         {{0, "2"},
          {0, "2.5"},
          {0, "1.7"},
          {0, "symbol foo"},
          {0, "symbol bar"},
          {0, "bang"},
          {0, "foo 1 2"},
          {0, "baz 1 2"}},
         {"3 int 2", "2 bang", "0 bang", "1 bang", "3 symbol bar", "3 symbol bang", "1 bang",
          "3 baz 1 2"}},
        {"sel bang 3", {{0, "bang"}, {0, "3."}}, {"0 bang", "1 bang"}},
        // Single form: one int, a right inlet for the match value.
        {"sel 3",
         {{0, "3"},
          {0, "4"},
          {0, "3.5"},
          {0, "4.5"},
          {1, "4"},
          {0, "4"},
          {0, "bang"},
          {0, "symbol x"},
          {0, "foo 1"}},
         {"0 bang", "1 int 4", "0 bang", "1 float 4.5", "0 bang", "1 bang", "1 symbol x",
          "1 foo 1"}},
        {"sel", {{0, "0"}, {0, "1"}}, {"0 bang", "1 int 1"}},
        {"sel #1", {{0, "0"}}, {"0 bang"}},
        // A list is spread: 9 becomes the match value before 4 is tested.
        {"sel 3", {{0, "list 4 9"}, {0, "9"}}, {"1 int 4", "0 bang"}},
    });
}

TEST_F(ObjectTest, RouteMatchesRightToLeftAndStripsTheMatch) {
    // Unlike sel, every matching argument fires, so 1 leaves twice from route 1 1. A lone int 2
    // does not match 2., yet the first atom of list 2 5 does. What remains after the strip takes
    // its natural form: nothing becomes bang, one number an int or float, and a leading symbol the
    // selector.
    run({
        {"route 1 1", {{0, "1"}, {0, "2"}}, {"1 bang", "0 bang", "2 int 2"}},
        {"route 2.",
         {{0, "2"}, {0, "2."}, {0, "list 2 5"}, {0, "list 2. x y"}},
         {"1 int 2", "0 bang", "0 int 5", "0 x y"}},
        {"route list 3",
         {{0, "list 3 4"}, {0, "list 5 6"}, {0, "list x 6"}},
         {"1 int 4", "0 list 3 4", "0 list 5 6", "2 list x 6"}},
        {"route foo bar",
         {{0, "bar 1 2"},
          {0, "foo"},
          {0, "foo x y"},
          {0, "bar 5"},
          {0, "bar 2.5"},
          {0, "baz 1"},
          {0, "bang"},
          {0, "list 1 2"}},
         {"1 list 1 2", "0 bang", "0 x y", "1 int 5", "1 float 2.5", "2 baz 1", "2 bang",
          "2 list 1 2"}},
        {"route int float symbol",
         {{0, "5"}, {0, "2.5"}, {0, "symbol x"}},
         {"0 int 5", "1 float 2.5", "2 x"}},
        {"route",
         {{0, "0"}, {0, "1"}, {0, "list 0 foo 1"}, {0, "list 0 1 2 3"}},
         {"0 bang", "1 int 1", "0 foo 1", "0 list 1 2 3"}},
        {"route 7 bang", {{0, "list 7"}, {0, "bang"}}, {"0 bang", "1 bang"}},
    });
}

TEST_F(ObjectTest, MessfiltSortsBySelector) {
    // The duplicate foo arguments both fire. A message matched by a custom name loses that name,
    // so foo 1 gives int 1, while int, float and list come out whole.
    run({
        {"messfilt int foo foo",
         {{0, "5"},
          {0, "foo 1"},
          {0, "bar 1"},
          {0, "bang"},
          {0, "list 1 2"},
          {0, "2.5"},
          {0, "foo"}},
         {"0 int 5", "2 int 1", "1 int 1", "3 bar 1", "3 bang", "3 list 1 2", "3 float 2.5",
          "2 bang", "1 bang"}},
        {"messfilt list bang float",
         {{0, "list 1 2"}, {0, "bang"}, {0, "1.5"}, {0, "3"}},
         {"0 list 1 2", "1 bang", "2 float 1.5", "3 int 3"}},
    });
    // Twelve names give 11 outlets: ten for names and the last one for unmatched messages.
    Rig many("messfilt a b c d e f g h i j k l");
    EXPECT_EQ(many.outlets(), 11);
}

TEST_F(ObjectTest, TriggerEveryArgumentKindWithEveryMessage) {
    // Without arguments there are two int outlets. i and f convert the first atom and fall back to
    // 0 for a symbol or a bang; foo 1 2 also gives 0, because its number is not looked at.
    // Constants come out unchanged whatever arrives.
    run({
        {"t b i f", {{0, "2.7"}}, {"2 float 2.7", "1 int 2", "0 bang"}},
        {"t", {{0, "5"}}, {"1 int 5", "0 int 5"}},
        // l s 5 2.5 foo #1: list, message, constant int, float, symbol, pass-through.
        {"t l s 5 2.5 foo #1",
         {{0, "3"}},
         {"5 int 3", "4 foo", "3 float 2.5", "2 int 5", "1 \"\"", "0 list 3"}},
        {"t l s #1", {{0, "2.5"}}, {"2 float 2.5", "1 \"\"", "0 list 2.5"}},
        {"t l s i f #1", {{0, "bang"}}, {"4 int 0", "3 float 0.", "2 int 0", "1 \"\"", "0 list 0"}},
        {"t l s i f #1",
         {{0, "list 1.5 x"}},
         {"4 float 1.5", "3 float 1.5", "2 int 1", "1 \"\" 1.5 x", "0 list 1.5 x"}},
        {"t s i #1", {{0, "list x 2"}}, {"2 \"\" x 2", "1 int 0", "0 \"\" x 2"}},
        {"t l s i f b #1 7",
         {{0, "foo 1 2"}},
         {"6 int 7", "5 foo 1 2", "4 bang", "3 float 0.", "2 int 0", "1 foo 1 2", "0 foo 1 2"}},
        {"t b b", {{0, "list"}, {0, "x"}}, {"1 bang", "0 bang"}},
    });
}

TEST_F(ObjectTest, BangbangBangsEveryOutletRightToLeft) {
    // An argument of 0 gives the default of two outlets.
    run({
        {"b 3",
         {{0, "5"}, {0, "foo"}},
         {"2 bang", "1 bang", "0 bang", "2 bang", "1 bang", "0 bang"}},
        {"bangbang 0", {{0, "list 1 2"}}, {"1 bang", "0 bang"}},
    });
    // Forty outlets is the limit, whatever larger number is asked for.
    Rig big("b 100");
    EXPECT_EQ(big.outlets(), 40);
}

// Classes' typed outlets accept only matching inlets; untyped ones take anything.
TEST_F(ObjectTest, TriggerOutletsAreTypedByKind) {
    Rig t("t b i f l foo");
    // The loop below reads through t.obj, so a box that failed to build must end the test here.
    ASSERT_NE(t.obj, nullptr);
    std::vector<t_symbol*> types;
    for (kiv_outlet* o = t.obj->outlets; o; o = o->next)
        types.push_back(o->h.type);
    // The outlet list runs from left to right. The l outlet has a null type because it can carry
    // any message, and a constant symbol's outlet is typed by that symbol itself.
    EXPECT_EQ(types,
              (std::vector<t_symbol*>{sym::bang, sym::int_, sym::float_, nullptr, gensym("foo")}));
}

} // namespace
