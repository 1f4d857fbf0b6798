// Scripting (`script`, `objectname`, naming), pvar, the window settings and
// thispatcher, the hit test and the box order, and boxes deleted while a
// message is travelling through them.
#include "tests/patcher/env.h"

#include "kiv/qelem.h"
#include "kiv/window.h"
#include "toolbox/resources.h"

#include <cstdio>
#include <cstring>
#include <sstream>

using namespace kiv;
using namespace kiv::test;

namespace {

// Atoms of a text of words: integers, floats (with a point), symbols.
std::vector<t_atom> atoms_of(const std::string& text) {
    // Each word must be consumed whole by a conversion to count as a number. For "10.5" strtol
    // stops at the point, so the word falls through to strtod and becomes a float; "-5" stays a
    // long; "a" fails both and is interned as a symbol. Empty text gives an empty vector, which is
    // how a message without arguments is sent.
    std::vector<t_atom> v;
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        char* end = nullptr;
        long n = std::strtol(w.c_str(), &end, 10);
        if (*end == 0) {
            v.push_back(atom_long(n));
            continue;
        }
        double f = std::strtod(w.c_str(), &end);
        if (*end == 0)
            v.push_back(atom_float(f));
        else
            v.push_back(atom_sym(gensym(w.c_str())));
    }
    return v;
}

// Sends "sel text..." to the patcher by typed dispatch.
void* send(t_patcher* p, const char* sel, const std::string& text) {
    // The vector owns the atoms and has to outlive the dispatch, so it is a local here and not a
    // temporary inside the call. The method's result is passed back for messages that answer with
    // a value, such as pname.
    std::vector<t_atom> a = atoms_of(text);
    return typedmess(&p->ob, gensym(sel), static_cast<long>(a.size()), a.data());
}

void script(t_patcher* p, const std::string& text) {
    send(p, "script", text);
}

t_box* var_box(t_patcher* p, const char* name) {
    // Null comes back both when the variable does not exist and when it exists but holds no box.
    // Tests that must tell the two apart call var_find themselves.
    patcher::Variable* v = patcher::var_find(p, gensym(name));
    return v ? v->box : nullptr;
}

// The fourth word of a box's text (a tnode's name), by value: the text's
// atoms are packed.
t_symbol* word3(t_box* b) {
    // For "tnode 1 1 a" the atoms are tnode, 1, 1 and a, so index 3 is the name. The symbol is
    // copied into a local because EXPECT_EQ binds its arguments by reference, and a reference into
    // packed atoms could be misaligned. The fourth atom is read as a symbol without looking at its
    // type.
    const t_atombuf* t = patcher::box_text(b);
    if (!t || t->count < 4) return nullptr;
    t_symbol* s = t->atoms[3].value.sym;
    return s;
}

// The tnode names of the boxes in drawing order (bottom first).
std::string order(t_patcher* p) {
    // Boxes whose text has fewer than four atoms are left out, so a box such as a bare thispatcher
    // would not appear in the result.
    std::string s;
    for (t_box* b : patcher::ordered(p)) {
        const t_atombuf* t = patcher::box_text(b);
        if (!t || t->count < 4) continue;
        if (!s.empty()) s += " ";
        s += t->atoms[3].value.sym->name;
    }
    return s;
}

// Runs the low-priority queue (deferred calls) until empty.
void drain() {
    // The limit of 100 passes keeps a call that queues itself again from hanging the test run. On
    // reaching it the function returns with the queue still filled, and the caller's next
    // expectation has to notice.
    for (int i = 0; i < 100 && !sched::queue_empty(); ++i)
        sched::queue_service();
}

// The smallest document the tests load: a header, a window rectangle of left 10, top 20, right
// 410, bottom 320, and the closing pop. The rectangle matters to tests that work in window
// coordinates.
const char* kEmpty[] = {"kiv v2", "#N vpatcher 10 20 410 320", "#P pop"};

class ScriptTest : public PatcherTest {
  protected:
    t_patcher* empty() {
        return load_text(doc({kEmpty[0], kEmpty[1], kEmpty[2]}));
    }
};

TEST_F(ScriptTest, NewMakesBoxesAndTheVariableNamesTheLatest) {
    t_patcher* p = empty();
    ASSERT_NE(p, nullptr);
    script(p, "new a newex 50 50 60 196617 tnode 1 1 a");
    t_box* first = var_box(p, "a");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(patcher::box_count(p), 1);
    // Reusing the name moves the variable to the new box but leaves the old one in the patcher,
    // now unnamed. Hence the count of 2 and a variable that differs from the saved pointer.
    script(p, "new a newex 50 80 60 196617 tnode 1 1 a");
    EXPECT_EQ(patcher::box_count(p), 2);
    EXPECT_NE(var_box(p, "a"), first);
    EXPECT_EQ(var_box(p, "a"), patcher::first_box(p));
    // send: int, list, a selector; sendbox to the box itself.
    script(p, "send a 5");
    // One number arrives as an int or a float, several numbers as a list, and a leading symbol
    // becomes the selector with the rest as its arguments.
    script(p, "send a 1 2");
    script(p, "send a foo 3");
    script(p, "send a 1.5");
    EXPECT_EQ(g_notes, (std::vector<std::string>{"a int 5", "a list 1 2", "a foo 3", "a float 1.500000"}));
    // Making boxes by script leaves no loading bindings behind.
    EXPECT_EQ(sym::hashP->thing, nullptr);
    EXPECT_EQ(sym::hashB->thing, nullptr);
}

TEST_F(ScriptTest, KeywordsCheckTheirAtomsAndReportMissingVariables) {
    t_patcher* p = empty();
    script(p, "new a newex 50 50 60 196617 tnode 1 1 a");
    // A copy of the rectangle, taken before the malformed moves, so that the comparison after the
    // loop can show that neither of them shifted the box.
    t_rect r = var_box(p, "a")->b_rect;
    struct Case {
        const char* text;
        const char* error; // "" none
    };
    // The rows run in order on one patcher. The nth row fails to find a box yet leaves the
    // variable m behind, which the hide after the loop relies on. For a "tnode 1 1" box inlet 5 is
    // refused as an inlet, while inlet 1 passes that check and fails later because no cord is
    // there.
    const Case cases[] = {
        {"move a 10.5 20", ""},                 // a float for a long: ignored
        {"move a 10", ""},                      // too few atoms
        {"delete b", "script: delete: no variable b"},
        {"move b 1 2", "script: move: no variable b"},
        {"nth m metro 2", "script: instance 2 of metro not found"},
        {"frobnicate a", "patcher: unknown script keyword frobnicate"},
        {"comment anything at all", ""},
        {"disconnect a 0 a 5", "disconnect: no inlet 5"},
        {"disconnect a 0 a 1", "disconnect: unable to find connection"},
        {"connectcolor a 3 a 0", "connectcolor: no outlet 3"},
    };
    for (const Case& c : cases) {
        // The captured text is emptied for each row, since a row that expects silence compares
        // against the whole capture and would trip over the previous row's error.
        cap.clear();
        script(p, c.text);
        if (*c.error)
            EXPECT_TRUE(cap.has(err(c.error))) << c.text << "\n" << cap.text();
        else
            EXPECT_EQ(cap.text(), "") << c.text;
    }
    EXPECT_EQ(std::memcmp(&r, &var_box(p, "a")->b_rect, sizeof r), 0);
    // nth made an empty variable m.
    cap.clear();
    // A variable that exists without a box gets its own message, "variable m empty", distinct from
    // the "no variable" text seen for b.
    script(p, "hide m");
    EXPECT_TRUE(cap.has(err("script: hide: variable m empty"))) << cap.text();
}

TEST_F(ScriptTest, ConnectDisconnectAndColour) {
    t_patcher* p = empty();
    script(p, "new src newex 50 50 60 196617 tnode 1 2 src");
    script(p, "new dst newex 50 150 60 196617 tnode 2 1 dst");
    // The numbers are outlet 1 of src, inlet 2 of dst and, last, the cord's colour 5. Outlets and
    // inlets count from 0 here, so outlet 1 is the second of the two that "tnode 1 2" has.
    script(p, "connect src 1 dst 2 5");
    EXPECT_EQ(patcher::cord_count(p), 1);
    EXPECT_EQ(patcher::cords_of(p).back().color(), 5);
    script(p, "connectcolor src 1 dst 2 7");
    EXPECT_EQ(patcher::cords_of(p).back().color(), 7);
    g_notes.clear();
    // The first send is the script keyword; the second is the message handed to src, telling that
    // node to send 42 from its outlet 1. The note comes from dst, which proves the cord carries
    // messages.
    script(p, "send src send 1 42");
    EXPECT_EQ(g_notes, (std::vector<std::string>{"dst int 42"}));
    cap.clear();
    script(p, "connect src 0 dst 9");
    EXPECT_TRUE(cap.has(err("connect: inlet 9 of tnode out of range"))) << cap.text();
    // Outlet 1 is right but the cord ends at inlet 2, so nothing matches and the cord stays. Both
    // ends have to agree, as they do in the next disconnect.
    script(p, "disconnect src 1 dst 1");
    EXPECT_TRUE(cap.has(err("disconnect: unable to find connection"))) << cap.text();
    script(p, "disconnect src 1 dst 2");
    EXPECT_EQ(patcher::cord_count(p), 0);
    g_notes.clear();
    script(p, "send src send 1 42");
    EXPECT_TRUE(g_notes.empty());
}

TEST_F(ScriptTest, ClassNthSelectedFindBoxes) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 10 20 410 320",
                                  "#P newex 10 10 60 196617 tnode 1 1 one",
                                  "#P newex 10 40 60 196617 tnode 1 1 two",
                                  "#P newex 10 70 60 196617 tnode 1 1 three", "#P pop"}));
    // The number counts from 1 in document order among boxes of that class, so 2 picks the box
    // named two. The class keyword instead compares the arguments as well, which is how "tnode 1 1
    // three" finds the third box.
    script(p, "nth x tnode 2");
    script(p, "class y tnode 1 1 three");
    script(p, "class z tnode 1 1 nothing");
    EXPECT_EQ(word3(var_box(p, "x")), gensym("two"));
    EXPECT_EQ(word3(var_box(p, "y")), gensym("three"));
    EXPECT_EQ(var_box(p, "z"), nullptr);
    // A null box alone could mean that no variable was made. This check shows that a failed class
    // search still creates z, empty.
    ASSERT_NE(patcher::var_find(p, gensym("z")), nullptr);
    // The selection is set straight in the flags, without any editing commands, and taken off
    // again at the end by the same route.
    var_box(p, "x")->b_flags |= BOX_SELECTED;
    script(p, "selected s");
    EXPECT_TRUE(cap.has("made variable s")) << cap.text();
    EXPECT_EQ(var_box(p, "s"), var_box(p, "x"));
    var_box(p, "x")->b_flags &= static_cast<uint16_t>(~BOX_SELECTED);
}

TEST_F(ScriptTest, GeometryHideShowClicksAndLayers) {
    t_patcher* p = empty();
    script(p, "new a newex 50 50 60 196617 tnode 1 1 a");
    script(p, "new b newex 200 100 40 196617 tnode 1 1 b");
    t_box* a = var_box(p, "a");
    t_box* b = var_box(p, "b");
    int w = a->b_rect.right - a->b_rect.left, h = a->b_rect.bottom - a->b_rect.top;
    script(p, "move a 10 20");
    EXPECT_EQ(a->b_rect.left, 10);
    EXPECT_EQ(a->b_rect.top, 20);
    EXPECT_EQ(a->b_rect.right - a->b_rect.left, w);
    // Offset is relative to the present place: from (10, 20) a change of 5 and -5 gives (15, 15).
    script(p, "offset a 5 -5");
    EXPECT_EQ(a->b_rect.left, 15);
    EXPECT_EQ(a->b_rect.top, 15);
    // The first number picks the corner of b to measure from. With 1 it is the bottom right, so a
    // starts 2 right of b's right edge and 3 below its bottom; with 0, as in the next call, it is
    // the top left.
    script(p, "offsetfrom a b 1 2 3");
    EXPECT_EQ(a->b_rect.left, b->b_rect.right + 2);
    EXPECT_EQ(a->b_rect.top, b->b_rect.bottom + 3);
    script(p, "offsetfrom a b 0 0 0");
    EXPECT_EQ(a->b_rect.left, b->b_rect.left);
    // The later hit tests depend on this: a now shares b's top left corner and, at 100 by 40,
    // covers the point one pixel inside it.
    script(p, "size a 100 40");
    EXPECT_EQ(a->b_rect.right - a->b_rect.left, 100);
    EXPECT_EQ(a->b_rect.bottom - a->b_rect.top, 40);
    (void)h;
    script(p, "hide a");
    EXPECT_TRUE(a->b_moreflags & BOX_HIDDEN);
    EXPECT_FALSE(box_visible(a));
    script(p, "show a");
    EXPECT_FALSE(a->b_moreflags & BOX_HIDDEN);
    // A box that ignores clicks is passed over by the hit test, which goes on to the next box
    // below the point. After respondtoclick the same point gives b again.
    script(p, "ignoreclick b");
    EXPECT_TRUE(b->b_layer & BOX_LAYER_NOCLICK);
    EXPECT_EQ(patcher::hit_test(p, b->b_rect.left + 1, b->b_rect.top + 1), a); // a lies under b
    script(p, "respondtoclick b");
    EXPECT_EQ(patcher::hit_test(p, b->b_rect.left + 1, b->b_rect.top + 1), b);
    // The hidden prefix applies to the box that the rest of the line makes. It stands at (300,
    // 10), so the point (301, 11) lies inside it and would hit if it were visible.
    script(p, "hidden new c newex 300 10 40 196617 tnode 1 1 c");
    EXPECT_TRUE(var_box(p, "c")->b_moreflags & BOX_HIDDEN);
    EXPECT_EQ(patcher::hit_test(p, 301, 11), nullptr); // hidden in a locked patcher
    script(p, "background b 1");
    EXPECT_TRUE(b->b_layer & BOX_LAYER_BACKGROUND);
    EXPECT_EQ(patcher::hit_test(p, 1000, 1000), nullptr);
}

TEST_F(ScriptTest, FrontAndBackKeepBackgroundBoxesBelow) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 10 20 410 320",
                                  "#P newex 10 10 60 196617 tnode 1 1 g1",
                                  "#P newex 10 40 60 196617 tnode 1 1 g2",
                                  "#P newex 10 70 60 196617 tnode 1 1 f1",
                                  "#P newex 10 100 60 196617 tnode 1 1 f2",
                                  "#P newex 10 130 60 196617 tnode 1 1 f3", "#P pop"}));
    // Each variable gets the name of its tnode while the boxes still stand in document order, so
    // that the numbers 1 to 5 mean g1, g2, f1, f2 and f3. The later lines can then address boxes
    // by name whatever their place.
    script(p, "nth g1 tnode 1");
    script(p, "nth f2 tnode 4");
    script(p, "nth g2 tnode 2");
    script(p, "nth f1 tnode 3");
    script(p, "nth f3 tnode 5");
    script(p, "background g1 1");
    script(p, "background g2 1");
    EXPECT_EQ(order(p), "g1 g2 f1 f2 f3");
    script(p, "bringtofront f1");
    EXPECT_EQ(order(p), "g1 g2 f2 f3 f1");
    // Back means the bottom of the box's own layer. f3 drops below f2 and f1 but stays above g2,
    // and likewise bringing g1 to the front lifts it over g2 and no further.
    script(p, "sendtoback f3");
    EXPECT_EQ(order(p), "g1 g2 f3 f2 f1");
    script(p, "bringtofront g1");
    EXPECT_EQ(order(p), "g2 g1 f3 f2 f1");
    script(p, "sendtoback g1");
    EXPECT_EQ(order(p), "g1 g2 f3 f2 f1");
    // The box list (most recent first) follows: the top box is first.
    EXPECT_EQ(patcher::first_box(p), var_box(p, "f1"));
    // Restacking must not leave a selection behind: after four moves no box may carry the flag.
    for (t_box* b = patcher::first_box(p); b; b = b->b_next)
        EXPECT_FALSE(b->b_flags & BOX_SELECTED);
    // The hit test takes the top box where boxes overlap.
    script(p, "move f2 10 70");
    // f1 and f2 now share the corner (10, 70), so (12, 72) is inside both and the answer depends
    // on stacking alone. Bringing f2 to the front changes it without moving either box.
    EXPECT_EQ(patcher::hit_test(p, 12, 72), var_box(p, "f1"));
    script(p, "bringtofront f2");
    EXPECT_EQ(patcher::hit_test(p, 12, 72), var_box(p, "f2"));
}

TEST_F(ScriptTest, ReplaceKeepsCordsThatFitAndThePlace) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 10 20 410 320",
                                  "#P newex 10 10 60 196617 tnode 1 2 src",
                                  "#P newex 10 40 60 196617 tnode 2 2 mid",
                                  "#P newex 10 70 60 196617 tnode 1 1 dst",
                                  "#P newex 10 100 60 196617 tnode 1 1 top",
                                  "#P connect 3 0 2 0", "#P connect 3 1 2 2",
                                  "#P connect 2 0 1 0", "#P connect 2 1 1 0", "#P pop"}));
    // Boxes in connect lines are numbered from the last one in the document: top is 0, dst 1, mid
    // 2, src 3. So mid has two cords coming in, at inlets 0 and 2, and two going out, from outlets
    // 0 and 1.
    script(p, "nth m tnode 2");
    EXPECT_EQ(patcher::cord_count(p), 4);
    cap.clear();
    // The replacement has one outlet and no inlet 2, so of the four cords src 0 to inlet 0 and
    // outlet 0 to dst survive. Each cord that cannot be remade is reported as an ordinary connect
    // error.
    script(p, "replace m newex 10 40 60 196617 tnode 1 1 new");
    // The cord to inlet 2 and the one from outlet 1 do not fit.
    EXPECT_EQ(patcher::cord_count(p), 2) << cap.text();
    EXPECT_TRUE(cap.has(err("connect: inlet 2 of tnode out of range"))) << cap.text();
    EXPECT_TRUE(cap.has(err("connect: outlet 1 of tnode out of range"))) << cap.text();
    EXPECT_EQ(order(p), "src new dst top");
    g_notes.clear();
    script(p, "nth s tnode 1");
    // One message through each surviving cord: 9 enters the new box from src, and 8 leaves it for
    // dst. The second line also shows that m now names the new box.
    script(p, "send s send 0 9");
    script(p, "send m send 0 8");
    EXPECT_EQ(g_notes, (std::vector<std::string>{"new int 9", "dst int 8"}));
    // A missing variable: reported, then made as by new.
    cap.clear();
    script(p, "replace q newex 10 130 60 196617 tnode 1 1 q");
    EXPECT_TRUE(cap.has(err("script: replace: no variable q"))) << cap.text();
    EXPECT_NE(var_box(p, "q"), nullptr);
    // A class that fails leaves a broken box, still named.
    script(p, "replace q newex 10 130 60 196617 no_such_class");
    ASSERT_NE(var_box(p, "q"), nullptr);
    EXPECT_TRUE(patcher::box_broken(var_box(p, "q")));
    // Replaced boxes are freed from the low-priority queue, so it is run here before the test
    // ends.
    drain();
}

TEST_F(ScriptTest, ObjectnameAndNamingOperations) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 10 20 410 320",
                                  "#P newex 10 10 60 196617 tnode 1 1 one", "#P objectname x",
                                  "#P newex 10 40 60 196617 tnode 1 1 two", "#P objectname x",
                                  "#P pop"}));
    t_box* one = var_box(p, "x");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(word3(one), gensym("one")); // taken: unchanged
    // The list starts with the most recent box, which is the second one in the document. Its
    // objectname was refused, so it has no name at this point.
    t_box* two = patcher::first_box(p);
    EXPECT_FALSE(patcher::name_box(two, gensym("x")));
    EXPECT_TRUE(cap.has(err("x: name already in use")));
    EXPECT_TRUE(patcher::name_box(two, gensym("y")));
    // A box holds one name at a time: taking z gives up y, as the next check shows, and y could
    // then be used by another box.
    EXPECT_TRUE(patcher::name_box(two, gensym("z"))); // renamed
    EXPECT_EQ(patcher::var_find(p, gensym("y")), nullptr);
    EXPECT_EQ(var_box(p, "z"), two);
    patcher::unname_box(two);
    EXPECT_EQ(patcher::var_find(p, gensym("z")), nullptr);
    // Documents write objectname after the box.
    patcher::name_box(two, gensym("w"));
    // Only the box with a name at the time of saving writes an objectname line, directly after its
    // own line, so loading the text attaches it to the right box.
    std::string s = save_text(p);
    EXPECT_NE(s.find("tnode 1 1 two;\r\n#P objectname w;"), std::string::npos) << s;
}

TEST_F(ScriptTest, PvarFollowsTheNamedBox) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 10 20 410 320",
                                  "#P newex 10 10 60 196617 pvar x 3",
                                  "#P newex 10 40 60 196617 tnode 1 1 pout0",
                                  "#P newex 80 40 60 196617 tnode 1 1 pout1",
                                  "#P newex 10 70 60 196617 tnode 1 2 x", "#P objectname x",
                                  "#P newex 10 100 60 196617 tnode 1 1 y", "#P objectname y",
                                  "#P connect 4 0 3 0", "#P connect 4 1 2 0", "#P pop"}));
    // Connected at the loadbang pass: x's two outlets come out of the pvar.
    script(p, "send x send 0 1");
    // Box numbers count back from the end of the document: the pvar is 4, pout0 3, pout1 2. The
    // cords start at the pvar, yet a message sent by x arrives, because x's outlets feed the
    // pvar's outlets of the same index.
    script(p, "send x send 1 2");
    EXPECT_EQ(g_notes, (std::vector<std::string>{"pout0 int 1", "pout1 int 2"}));
    // Messages to the pvar reach x.
    t_box* pv = patcher::box_at(p, 4);
    g_notes.clear();
    t_atom a = atom_long(7);
    // The int goes to the object inside the pvar box, not through a cord, and is noted by x. The
    // pvar forwards in both directions.
    typedmess(pv->b_object, sym::int_, 1, &a);
    EXPECT_EQ(g_notes, (std::vector<std::string>{"x int 7"}));
    // Renamed: x's outlets no longer reach it; a box given the name does.
    t_box* xb = var_box(p, "x");
    patcher::name_box(xb, gensym("other"));
    g_notes.clear();
    script(p, "send other send 0 1");
    EXPECT_EQ(g_notes, (std::vector<std::string>{}));
    // The pvar keeps looking for its name, so giving the name back restores the link without any
    // message to the pvar. Outlet 0 of x then reaches pout0 again.
    patcher::name_box(xb, gensym("x"));
    script(p, "send x send 0 3");
    EXPECT_EQ(g_notes, (std::vector<std::string>{"pout0 int 3"}));
    // setname y.
    t_symbol* y = gensym("y");
    // The comma expression stores the symbol y in the atom first and then yields its address. From
    // here on the pvar follows y: x's 4 goes nowhere and y's 5 comes out at pout0.
    typedmess(pv->b_object, gensym("setname"), 1, (a = atom_sym(y), &a));
    g_notes.clear();
    script(p, "send x send 0 4");
    script(p, "send y send 0 5");
    EXPECT_EQ(g_notes, (std::vector<std::string>{"pout0 int 5"}));
    // Deleted: unconnected, messages dropped.
    script(p, "delete y");
    g_notes.clear();
    a = atom_long(1);
    // The pvar outlives the box it followed. With y gone the int has no receiver and is dropped
    // without a note.
    typedmess(pv->b_object, sym::int_, 1, &a);
    EXPECT_TRUE(g_notes.empty());
    drain();
}

TEST_F(ScriptTest, PvarBadCountAndAssistance) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 10 20 410 320",
                                  "#P newex 10 10 60 196617 pvar x -1", "#P pop"}));
    // The bad count is reported but the box is still made, with no outlets at all.
    EXPECT_TRUE(cap.has(err("pvar: bad outlet count argument"))) << cap.text();
    t_box* b = patcher::first_box(p);
    EXPECT_EQ(chains::outlet_count(b->b_object), 0);
    script(p, "new x newex 10 40 60 196617 tnode 1 2 x");
    t_patcher* q = load_text(doc({"kiv v2", "#N vpatcher 10 20 410 320",
                                  "#P newex 10 70 60 196617 tnode 1 2 x", "#P objectname x",
                                  "#P newex 10 10 60 196617 pvar x 3", "#P pop"}));
    t_box* pv = patcher::first_box(q);
    char text[256];
    // The lookup returns an untyped method pointer, so it is cast back to the signature of assist
    // before the call. The method writes into the caller's buffer, which has to be large enough
    // for the text.
    auto assist = reinterpret_cast<void* (*)(t_object*, void*, long, long, char*)>(
        zgetfn(pv->b_object, gensym("assist")));
    // The index counts from 0 and the text from 1, so index 1 reads "output 2". The box x has two
    // outlets and the pvar three, which leaves the pvar's third without a source and marked as not
    // in use.
    assist(pv->b_object, nullptr, 2, 1, text);
    EXPECT_STREQ(text, "Object x (Connected) output 2 (In Use)");
    assist(pv->b_object, nullptr, 2, 2, text);
    EXPECT_STREQ(text, "Object x (Connected) output 3 (Not In Use)");
    assist(pv->b_object, nullptr, 1, 0, text);
    EXPECT_STREQ(text, "Messages for Object x (Connected)");
}

// A node that asks its patcher to delete it by script while handling a
// message, then writes to its own memory.
struct Deleter {
    // The object header comes first because the same pointer is used both as a Deleter and as a
    // plain object by the outlet and dispatch calls.
    t_object ob;
    t_outlet* out;
    long after;
};
// Kept across tests so that the class is defined once per process, even when the test is run
// repeatedly.
t_method_entry* g_deleter = nullptr;
void* deleter_bang(Deleter* x) {
    // Outlets call their receivers directly, so by the time this returns the script has already
    // deleted the box. The object's memory must stay valid until the queue runs, and the int sent
    // afterwards finds no cords.
    outlet_bang(x->out);
    x->after = 1; // its memory is still its own
    outlet_int(x->out, 5);
    return nullptr;
}
void* deleter_new(t_symbol*, long, t_atom*) {
    // The allocation takes its size from the class definition, which therefore has to exist first.
    // The constructor's own arguments are ignored.
    auto* x = static_cast<Deleter*>(newobject(g_deleter));
    x->out = outlet_new(x, nullptr);
    x->after = 0;
    return x;
}

TEST_F(ScriptTest, DeletingTheSenderWhileItSendsIsSafe) {
    if (!g_deleter)
        g_deleter = class_define({
            .name = "tdeleter",
            .ctor = as_method(deleter_new),
            .ctor_kinds = {A_UNTYPED},
            .size = sizeof(Deleter),
            .methods = {{"bang", as_method(deleter_bang)}},
        });
    // tdeleter -> message box "script delete me" -> thispatcher; and
    // tdeleter -> a tnode.
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 10 20 410 320",
                                  "#P newex 10 10 60 196617 tdeleter", "#P objectname me",
                                  "#P message 10 40 100 196617 script delete me \\, script send me bang",
                                  "#P newex 10 70 60 196617 thispatcher",
                                  "#P newex 120 40 60 196617 tnode 1 1 seen",
                                  "#P connect 3 0 2 0", "#P connect 2 0 1 0", "#P connect 3 0 0 0",
                                  "#P pop"}));
    // In the connect lines tdeleter is 3, the message box 2, thispatcher 1 and the tnode 0. The
    // escaped comma splits the message box into two messages, so after the deletion a second
    // script line still runs and looks for the same name.
    t_box* me = var_box(p, "me");
    ASSERT_NE(me, nullptr);
    long before = patcher::box_count(p);
    typedmess(me->b_object, sym::bang, 0, nullptr);
    // The box left at once; the second line found no variable.
    EXPECT_EQ(patcher::box_count(p), before - 1);
    EXPECT_EQ(patcher::var_find(p, gensym("me")), nullptr);
    EXPECT_TRUE(cap.has(err("script: send: no variable me"))) << cap.text();
    // What it sent after its cords went reached nobody.
    EXPECT_EQ(g_notes, (std::vector<std::string>{"seen bang"}));
    // The box is out of the patcher but its memory is held back while its method is on the stack.
    // Draining after the call has returned is what releases it.
    EXPECT_EQ(patcher::deleted_pending(), 1u);
    drain();
    EXPECT_EQ(patcher::deleted_pending(), 0u);
}

TEST_F(ScriptTest, ManyBoxesMadeAndDeletedLeaveNothing) {
    t_patcher* p = empty();
    for (int i = 0; i < 10000; ++i) {
        script(p, "new a newex 50 50 60 196617 tnode 1 1 a");
        script(p, "delete a");
        // Up to 1000 deleted boxes pile up between drains. As drain makes at most 100 passes, a
        // single pass has to release many boxes for the count to reach 0.
        if (i % 1000 == 999) drain();
    }
    drain();
    EXPECT_EQ(patcher::box_count(p), 0);
    EXPECT_TRUE(p->st.vars.empty());
    EXPECT_EQ(patcher::deleted_pending(), 0u);
    // Waiting boxes go with their patcher.
    script(p, "new a newex 50 50 60 196617 tnode 1 1 a");
    script(p, "delete a");
    EXPECT_EQ(patcher::deleted_pending(), 1u);
    // No drain comes first: freeing the patcher must itself release the box still waiting, or a
    // later queue pass would touch a box whose patcher is gone. The pointer p must not be used
    // after this.
    patcher::free_patcher(p);
    EXPECT_EQ(patcher::deleted_pending(), 0u);
}

// ---------------------------------------------------------------------------
// Window settings and thispatcher

TEST_F(ScriptTest, WindowSettingsWithoutAWindow) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 10 20 410 320",
                                  "#P newex 10 10 60 196617 thispatcher",
                                  "#P newex 10 40 60 196617 tnode 1 1 left",
                                  "#P newex 80 40 60 196617 tnode 1 1 right",
                                  "#P connect 2 0 1 0", "#P connect 2 1 0 0", "#P pop"}));
    // Box 2 is the thispatcher, the first in the document. Its outlet 0 feeds the node left and
    // its outlet 1 the node right; the answers below all come from the left one.
    t_object* tp = patcher::box_at(p, 2)->b_object;
    // Splits the text into a selector and its arguments and sends them to the thispatcher. The
    // first word must be a symbol, since it is read as one unchecked. The queue is run after each
    // message so that deferred work is finished before the next one.
    auto tell = [&](const std::string& text) {
        std::vector<t_atom> a = atoms_of(text);
        typedmess(tp, a[0].value.sym, static_cast<long>(a.size()) - 1, a.data() + 1);
        drain();
    };
    tell("window getsize");
    tell("window getflags");
    tell("window gettitle");
    EXPECT_EQ(g_notes, (std::vector<std::string>{"left window size 10 20 410 320",
                                                 "left window flags grow close zoom nofloat",
                                                 "left window title"}));
    g_notes.clear();
    // Size, flags and title are collected and take effect together at exec. That is why the
    // getsize before the exec still answers 10 20 410 320, and the one after it 10 40 300 400.
    tell("window size 10 40 300 400");
    tell("window flags nogrow noclose");
    tell("window getsize"); // pending: not yet
    tell("window exec");
    tell("window getsize");
    tell("window getflags");
    tell("window notitle");
    tell("window exec");
    tell("window gettitle");
    tell("window title");
    tell("window exec");
    tell("window gettitle");
    EXPECT_EQ(g_notes, (std::vector<std::string>{
                           "left window size 10 20 410 320", "left window size 10 40 300 400",
                           "left window flags nogrow noclose zoom nofloat", "left window notitle",
                           "left window title"}));
    EXPECT_FALSE(p->st.ws.flags & WIND_TOPLEVEL); // free-standing untouched
    // Sent to the patcher directly the queries answer nothing.
    g_notes.clear();
    // The answers to queries leave through the outlets of the thispatcher. A query sent to the
    // patcher has no such outlet, so nothing is noted.
    send(p, "window", "getsize");
    EXPECT_TRUE(g_notes.empty());
    cap.clear();
    send(p, "window", "");
    EXPECT_TRUE(cap.has(err("patcher: window: bad arguments"))) << cap.text();
    // Full-screen mode: settings ignored, queries answered.
    send(p, "fullscreen", "1");
    // The switch to full screen is deferred, so the flag can be checked once the queue has run.
    drain();
    EXPECT_TRUE(p->st.ws.fullscreen);
    // In full-screen mode even flags followed by exec are dropped: the query still says nogrow.
    // After leaving the mode the size set earlier is answered unchanged.
    tell("window flags grow");
    tell("window exec");
    g_notes.clear();
    tell("window getflags");
    EXPECT_EQ(g_notes, (std::vector<std::string>{"left window flags nogrow noclose zoom nofloat"}));
    send(p, "fullscreen", "0");
    drain();
    EXPECT_FALSE(p->st.ws.fullscreen);
    g_notes.clear();
    tell("window getsize");
    EXPECT_EQ(g_notes, (std::vector<std::string>{"left window size 10 40 300 400"}));
}

TEST_F(ScriptTest, ThispatcherSavesTheWindowAndTheDocumentRestoresIt) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 10 20 410 320",
                                  "#P newex 10 10 60 196617 thispatcher", "#P pop"}));
    t_object* tp = patcher::first_box(p)->b_object;
    auto tell = [&](const std::string& text) {
        std::vector<t_atom> a = atoms_of(text);
        typedmess(tp, a[0].value.sym, static_cast<long>(a.size()) - 1, a.data() + 1);
        drain();
    };
    tell("window size 30 50 330 250");
    tell("window flags nogrow nozoom");
    tell("window notitle");
    tell("window exec");
    // Turns on writing the window settings into the document; they appear as #Q lines between the
    // #N thispatcher line and the box itself.
    tell("savewindow 1");
    std::string s = save_text(p);
    EXPECT_NE(s.find("#N thispatcher;\r\n#Q window flags nogrow close nozoom nofloat;\r\n"
                     "#Q window size 30 50 330 250;\r\n#Q window notitle;\r\n#Q window exec;\r\n"
                     "#Q savewindow 1;\r\n#Q end;\r\n#P newobj"),
              std::string::npos)
        << s;
    patcher::free_patcher(p);
    t_patcher* q = load_text(s);
    ASSERT_NE(q, nullptr);
    // The size is given as left, top, right, bottom, so 30 50 330 250 makes the left edge 30 and
    // the bottom 250.
    EXPECT_EQ(q->wl, 30);
    EXPECT_EQ(q->wb, 250);
    EXPECT_FALSE(q->st.ws.title);
    EXPECT_FALSE(q->st.ws.flags & WIND_ZOOMBOX);
    // Saving the reloaded patcher must give the same text to the byte, so repeated saving and
    // loading does not drift.
    EXPECT_EQ(save_text(q), s);
}

TEST_F(ScriptTest, PatcherMessages) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 10 20 410 320", "#P pop"}));
    struct Case {
        const char* title;
        const char* pname;
    };
    // Brackets are stripped from both ends of the title, nested ones too, and a title of nothing
    // but a bracket gives the empty symbol rather than null.
    const Case cases[] = {{"[synth]", "synth"}, {"plain", "plain"}, {"[[a]]", "a"}, {"[", ""}};
    for (const Case& c : cases) {
        p->title = gensym(c.title);
        auto* r = static_cast<t_symbol*>(send(p, "pname", ""));
        EXPECT_EQ(r, gensym(c.pname)) << c.title;
    }
    send(p, "brgb", "1 2 3");
    // Components are given in 8 bits and stored in 16, scaled by 256: the third one, 3, becomes
    // 768.
    EXPECT_EQ(p->st.bg_rgb[2], 768);
    send(p, "setbglock", "3");
    EXPECT_TRUE(p->bglock);
    // A window-system message through typed dispatch fails its check.
    cap.clear();
    // The message is refused with an error before its method runs, so the patcher stays enabled.
    send(p, "rock", "");
    EXPECT_NE(cap.text(), "");
    EXPECT_TRUE(p->st.enabled);
}

// A box that is its own object and answers the target box's edit messages.
struct EditBox {
    // The box is the first member, so a pointer to an EditBox is also a pointer to its box and to
    // the object header inside it.
    t_box box;
};
t_method_entry* g_editbox_class = nullptr;

// Records which edit message arrived, in the list the tests compare, so both the choice and the
// order of the calls can be checked.
void* editbox_note(EditBox*, const char* what) {
    g_notes.push_back(what);
    return nullptr;
}
void* editbox_bcut(EditBox* x) { return editbox_note(x, "bcut"); }
void* editbox_bcopy(EditBox* x) { return editbox_note(x, "bcopy"); }
void* editbox_bpaste(EditBox* x) { return editbox_note(x, "bpaste"); }
void* editbox_bclr(EditBox* x) { return editbox_note(x, "bclr"); }

t_box* make_editbox(t_patcher* p, short left) {
    if (!g_editbox_class)
        g_editbox_class = class_define({
            .name = "editbox",
            .size = sizeof(EditBox),
            .methods = {{"bcut", as_method(editbox_bcut), {A_DIRECT_ONLY}},
                        {"bcopy", as_method(editbox_bcopy), {A_DIRECT_ONLY}},
                        {"bpaste", as_method(editbox_bpaste), {A_DIRECT_ONLY}},
                        {"bclr", as_method(editbox_bclr), {A_DIRECT_ONLY}}},
        });
    auto* x = static_cast<EditBox*>(newobject(g_editbox_class));
    box_new(&x->box, p, 0, left, 10, static_cast<short>(left + 40), 30);
    // For a box that is its own object the object pointer must lead back to the box's own header.
    // It is set by hand here because the class has no constructor to do it.
    x->box.b_object = &x->box.b_ob;
    return &x->box;
}

void direct(t_patcher* p, const char* sel) {
    // Looks the method up and calls it with the patcher as its sole argument, as a window would,
    // without the checks of typed dispatch. A failed assertion in here ends this helper, not the
    // test that called it.
    method m = zgetfn(&p->ob, gensym(sel));
    ASSERT_NE(m, nullptr) << sel;
    reinterpret_cast<void* (*)(t_patcher*)>(m)(p);
}

// The window's Edit commands reach the target box of a locked patcher as
// bcut, bcopy, bpaste and bclr; deactivating the window ends the target.
TEST_F(ScriptTest, EditCommandsGoToTheTargetBoxAndDeactivatingEndsIt) {
    t_patcher* p = empty();
    ASSERT_NE(p, nullptr);
    t_box* b = make_editbox(p, 10);
    const char* edits[] = {"cut", "copy", "paste", "clr"};
    for (const char* e : edits)
        direct(p, e); // no target: nothing
    EXPECT_TRUE(g_notes.empty());
    hilite_settarget(p, b);
    for (const char* e : edits)
        direct(p, e);
    EXPECT_EQ(g_notes, (std::vector<std::string>{"bcut", "bcopy", "bpaste", "bclr"}));
    // Unlocked (editing), the commands are the editor's, not the box's.
    g_notes.clear();
    // The target stays set while the patcher is unlocked; the lock alone decides whether the box
    // gets the command. Locking it again lets the activation steps start from the same target.
    p->locked = false;
    direct(p, "cut");
    EXPECT_TRUE(g_notes.empty());
    p->locked = true;
    method activate = zgetfn(&p->ob, gensym("activate"));
    ASSERT_NE(activate, nullptr);
    // Activating keeps the target and deactivating clears it, so both values are tried in this
    // order. The paste at the end confirms that no stale target is used.
    reinterpret_cast<void* (*)(t_patcher*, long)>(activate)(p, 1);
    EXPECT_EQ(p->target, b);
    reinterpret_cast<void* (*)(t_patcher*, long)>(activate)(p, 0);
    EXPECT_EQ(p->target, nullptr);
    EXPECT_EQ(patcher::keyboard_target(p), nullptr);
    direct(p, "paste");
    EXPECT_TRUE(g_notes.empty());
}

// patcher_avoidrect moves a dialog resource's bounds off a rectangle of the
// patcher's window: below it, above it when there is no room below, to its
// right when there is room for neither; a dialog that does not meet the
// rectangle stays. The window rectangle is the document's (10 20 410 320).
TEST_F(ScriptTest, AvoidrectMovesTheDialogOffTheRectangle) {
    t_patcher* p = empty();
    ASSERT_NE(p, nullptr);
    struct Case {
        const char* name;
        t_rect avoid;       // local: top, left, bottom, right
        int dialog[4];      // top, left, bottom, right before
        int expected[4];    // after
    };
    // The window's corner (10, 20) is added first. In "below" the rectangle's bottom 120 becomes
    // 140 and the dialog starts 4 lower, at 144. In "above" 32724 plus the height of 100 exceeds
    // 32767, so the dialog ends at 32620 - 4 = 32616. In "right" neither place is taken, and the
    // left edge is 100 + 10 + 4 = 114.
    const Case cases[] = {
        {"below", {90, 100, 120, 200}, {100, 100, 200, 300}, {144, 100, 244, 300}},
        {"apart", {0, 0, 10, 10}, {100, 100, 200, 300}, {100, 100, 200, 300}},
        {"above", {32600, 0, 32700, 100}, {32600, 0, 32700, 100}, {32516, 0, 32616, 100}},
        {"right", {-32000, 0, 32700, 100}, {0, 0, 100, 100}, {0, 114, 100, 214}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char hex[64];
        // The bounds are written as four 16-bit values, high byte first, in the order top, left,
        // bottom, right; 100 becomes "00 64". Masking with 255 keeps a negative value to two
        // digits per byte. The two extra bytes 01 02 bring the resource to 10 bytes.
        std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X %02X %02X %02X %02X",
                      (c.dialog[0] >> 8) & 255, c.dialog[0] & 255, (c.dialog[1] >> 8) & 255,
                      c.dialog[1] & 255, (c.dialog[2] >> 8) & 255, c.dialog[2] & 255,
                      (c.dialog[3] >> 8) & 255, c.dialog[3] & 255);
        short ref = tb::OpenResText(std::string("resource DLOG 300\nhex ") + hex + " 01 02\nend\n",
                                    "dialogs.rsr");
        ASSERT_GT(ref, 0);
        patcher_avoidrect(&c.avoid, 300, p);
        tb::Handle h = tb::GetResource(tb::FourCC("DLOG"), 300);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(tb::GetHandleSize(h), 10);
        auto* d = reinterpret_cast<unsigned char*>(*h);
        // Rebuilt from single bytes, so the result does not depend on the machine's byte order.
        // The cast to 16 bits restores the sign of a negative coordinate.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(static_cast<int16_t>(d[2 * i] << 8 | d[2 * i + 1]), c.expected[i]) << i;
        EXPECT_EQ(d[8], 1); // the rest of the resource is kept
        EXPECT_EQ(d[9], 2);
        // Closed in every round because the next one opens another DLOG 300, and a lookup must
        // find that one and not the dialog already moved.
        tb::CloseResFile(ref);
    }
    // No such dialog, no patcher, no rectangle: nothing happens.
    t_rect r{0, 0, 10, 10};
    patcher_avoidrect(&r, 301, p);
    patcher_avoidrect(&r, 300, nullptr);
    patcher_avoidrect(nullptr, 300, p);
}

} // namespace
