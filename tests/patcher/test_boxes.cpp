// Boxes, cords and subpatchers: flags, layout, freeing, delivery order.
#include "tests/patcher/env.h"

#include <limits>

using namespace kiv;
using namespace kiv::test;

namespace {

// Finds a box by the fourth atom of its text: "tnode 2 1 three" is found as "three". The count and
// kind are tested before value.sym is read, since a shorter text has no such atom and a number
// there is no symbol. The walk starts at the newest box, so with equal names the latest made wins;
// no match gives nullptr, which several callers below do not check for.
t_box* box_named(t_patcher* p, const char* name) {
    for (t_box* b = patcher::first_box(p); b; b = b->b_next) {
        const t_atombuf* t = patcher::box_text(b);
        if (t && t->count >= 4 && t->atoms[3].kind == A_SYMBOL &&
            std::string(t->atoms[3].value.sym->name) == name)
            return b;
    }
    return nullptr;
}

// One row of the table below: the creator word given to box_new, and the values expected in
// b_flags, b_moreflags and b_layer.
struct Creator {
    short word;
    uint16_t flags, more;
    uint8_t layer;
};

TEST_F(PatcherTest, CreatorWordSpreadsOverTheFlagFields) {
    // Most rows set a single bit, to show which field it lands in. Bit 4 works backwards: the
    // frame is on by default and the bit takes it away. The last two rows are combined words:
    // BOX_CREATOR_OBJECT gives what 0x200 and 0x800 give together, and BOX_CREATOR_INOUTLET adds
    // BOX_CREATOR1 to that, the flag word 2 sets.
    const Creator cases[] = {
        {0, BOX_FRAME, 0, 0},
        {1, BOX_RECEIVES | BOX_FRAME, 0, 0},
        {2, BOX_CREATOR1 | BOX_FRAME, 0, 0},
        {4, 0, 0, 0},
        {8, BOX_FRAME, 0x8000, 0},
        {0x20, BOX_FRAME, 0x0001, 0},
        {0x40, BOX_FRAME, 0x0002, 0},
        {0x80, BOX_FRAME, 0x0008, 0},
        {0x100, BOX_FRAME, 0x0040, 0},
        {0x200, BOX_FRAME, 0x4000, 0},
        {0x400, BOX_FRAME, 0, BOX_LAYER_TRANSPARENT},
        {0x800, BOX_FRAME, 0, BOX_LAYER_CLIPPED},
        {0x1000, BOX_FRAME, 0, BOX_LAYER_BACKGROUND},
        {0x2000, BOX_FRAME, 0x0080, 0},
        {BOX_CREATOR_OBJECT, BOX_FRAME, 0x4000, BOX_LAYER_CLIPPED},
        {BOX_CREATOR_INOUTLET, BOX_FRAME | BOX_CREATOR1, 0x4000, BOX_LAYER_CLIPPED},
    };
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 0 0 100 100", "#P pop"}));
    ASSERT_NE(p, nullptr);
    for (const Creator& c : cases) {
        auto* b = static_cast<t_box*>(newobject(patcher::g_objectbox_class));
        box_new(b, p, c.word, 10, 20, 50, 35);
        b->b_object = &b->b_ob;
        // BOX_REDRAW is masked out, so the comparison holds whether or not the new box is marked
        // for redrawing.
        EXPECT_EQ(b->b_flags & ~BOX_REDRAW, c.flags) << c.word;
        EXPECT_EQ(b->b_moreflags, c.more) << c.word;
        EXPECT_EQ(b->b_layer, c.layer) << c.word;
        // A new box goes in at the head of the patcher's list; index 0 meaning the newest box
        // rests on this.
        EXPECT_EQ(patcher::first_box(p), b);
    }
    // The loading origin offset moves new boxes; a pending hidden mark is
    // taken by the next box only.
    patcher::g_origin_x = 100;
    patcher::g_origin_y = -5;
    patcher::g_hidden_next = true;
    // The offset is added to both corners, so the size stays the same: left 10 + 100 = 110, top 20
    // - 5 = 15, right 50 + 100 = 150, bottom 35 - 5 = 30.
    auto* b = static_cast<t_box*>(newobject(patcher::g_objectbox_class));
    box_new(b, p, BOX_CREATOR_OBJECT, 10, 20, 50, 35);
    b->b_object = &b->b_ob;
    // The origin is global, so it goes back to zero before the checks; otherwise boxes made
    // afterwards would be shifted as well.
    patcher::g_origin_x = patcher::g_origin_y = 0;
    EXPECT_EQ(b->b_rect.left, 110);
    EXPECT_EQ(b->b_rect.top, 15);
    EXPECT_EQ(b->b_rect.right, 150);
    EXPECT_EQ(b->b_rect.bottom, 30);
    EXPECT_TRUE(b->b_moreflags & BOX_HIDDEN);
    EXPECT_FALSE(patcher::g_hidden_next);
}

TEST_F(PatcherTest, InletsAndOutletsAreSpreadOverTheBoxWidth) {
    // The first number after tnode counts the inlets beyond the leftmost one, so "tnode 2 1" has
    // three inlets and "tnode 0 4" has one. The second number is the count of outlets.
    t_patcher* p = load_text(
        doc({"kiv v2", "#N vpatcher 0 0 300 300", "#P newex 10 10 70 196617 tnode 2 1 three",
             "#P newex 10 50 70 196617 tnode 0 4 one", "#P pop"}));
    t_box* three = box_named(p, "three");
    t_box* one = box_named(p, "one");
    ASSERT_TRUE(three && one);
    // The last port starts 10 before the right edge and the others divide that span evenly. For
    // width 70 the span is 60: three inlets stand 60 / 2 = 30 apart, and four outlets 60 / 3 = 20
    // apart, which puts outlet 3 at 60. A single port sits at 0.
    EXPECT_EQ(box_inletoffset(three, 0), 0);
    EXPECT_EQ(box_inletoffset(three, 1), 30);
    EXPECT_EQ(box_inletoffset(three, 2), 60);
    // An index past the last inlet gives -1, which cannot be mistaken for an offset.
    EXPECT_EQ(box_inletoffset(three, 3), -1);
    EXPECT_EQ(box_inletoffset(one, 0), 0);
    EXPECT_EQ(box_outletoffset(one, 3), 60);
    EXPECT_EQ(box_outletoffset(three, 0), 0);
}

TEST_F(PatcherTest, CordEndsFollowTheBoxesAndTheirPorts) {
    t_patcher* p =
        load_text(doc({"kiv v2", "#N vpatcher 0 0 300 300", "#P newex 10 10 70 196617 tnode 0 2 a",
                       "#P newex 100 80 70 196617 tnode 2 0 b", "#P connect 1 1 0 2", "#P pop"}));
    ASSERT_NE(p, nullptr);
    std::vector<patcher::Cord> cords = patcher::cords_of(p);
    ASSERT_EQ(cords.size(), 1u);
    // The pointer looks into the local vector, so cords must stay alive and unchanged while c is
    // used.
    const patcher::Cord* c = &cords[0];
    patcher::CordEnds e = patcher::cord_ends(c);
    // An end is the box's left edge, plus the port's offset, plus 5 to reach the middle of a port
    // 10 wide. The cord leaves 15 below the top of the upper box and stops 1 above the top of the
    // lower one.
    EXPECT_EQ(e.x0, 10 + 60 + 5);
    EXPECT_EQ(e.y0, 10 + 15);
    EXPECT_EQ(e.x1, 100 + 60 + 5);
    EXPECT_EQ(e.y1, 80 - 1);
    box_size(box_named(p, "b"), 130, 20);
    // The ends are worked out from the boxes at each call, so the Cord fetched before the resize
    // follows it: the last inlet of a box 130 wide is at 130 - 10 = 120.
    EXPECT_EQ(patcher::cord_ends(c).x1, 100 + 120 + 5);
}

// Cords are written in the order they were made, whatever their outlets,
// with bend points, hidden flag and colour; the order holds when the
// patcher's creation numbers run out and are given again.
TEST_F(PatcherTest, CordsKeepTheirOrderAndMarksAcrossRenumbering) {
    // The cord from outlet 1 is made before the one from outlet 0, so writing them by outlet would
    // swap the lines. The four extra numbers of fasten are two bend points, and lcolor colours the
    // cord made just before it.
    std::string text = doc({"kiv v2", "#N vpatcher 0 0 300 300",
                            "#P newex 10 10 70 196617 tnode 0 2 a",
                            "#P newex 100 80 70 196617 tnode 2 0 b", "#P connect 1 1 0 1",
                            "#P hidden fasten 1 0 0 0 20 40 90 60", "#P lcolor 5", "#P pop"});
    t_patcher* p = load_text(text);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(save_text(p), text);
    // With the stamp at its maximum the next cord cannot get a higher number. The existing cords
    // must first be numbered again from 1 in their old order, which leaves 3 for the new one.
    p->st.cord_stamp = std::numeric_limits<uint32_t>::max();
    patcher::connect_boxes(p, 1, 1, 0, 0, 0, nullptr);
    // The list is fetched again after the renumbering, to see the new stamps and to check that the
    // hidden mark, colour and bends stayed with the second cord.
    std::vector<patcher::Cord> cords = patcher::cords_of(p);
    ASSERT_EQ(cords.size(), 3u);
    EXPECT_EQ(cords[0].stamp, 1u);
    EXPECT_EQ(cords[1].stamp, 2u);
    EXPECT_EQ(cords[2].stamp, 3u);
    EXPECT_TRUE(cords[1].hidden());
    EXPECT_EQ(cords[1].color(), 5);
    EXPECT_EQ(cords[1].nbends(), 2);
    EXPECT_EQ(save_text(p), doc({"kiv v2", "#N vpatcher 0 0 300 300",
                                 "#P newex 10 10 70 196617 tnode 0 2 a",
                                 "#P newex 100 80 70 196617 tnode 2 0 b", "#P connect 1 1 0 1",
                                 "#P hidden fasten 1 0 0 0 20 40 90 60", "#P lcolor 5",
                                 "#P connect 1 1 0 0", "#P pop"}));
    // All three cords end at b, so freeing that box must take every one of them along.
    box_free(box_named(p, "b"));
    EXPECT_EQ(patcher::cord_count(p), 0);
    EXPECT_TRUE(patcher::cords_of(p).empty());
}

TEST_F(PatcherTest, BoxIndexCountsFromTheNewestAndSurvivesFreeing) {
    t_patcher* p = load_text(
        doc({"kiv v2", "#N vpatcher 0 0 300 300", "#P newex 10 10 40 196617 tnode 0 1 a",
             "#P newex 10 40 40 196617 tnode 1 1 b", "#P newex 10 70 40 196617 tnode 1 0 c",
             "#P connect 2 0 1 0", "#P connect 1 0 0 0", "#P pop"}));
    ASSERT_EQ(patcher::box_count(p), 3);
    // Boxes a, b and c are made in that order, so c has index 0 and a has index 2; an index equal
    // to the count gives nullptr. Connect lines use the same numbering: "2 0 1 0" runs from a to
    // b.
    EXPECT_EQ(patcher::box_at(p, 0), box_named(p, "c"));
    EXPECT_EQ(patcher::box_at(p, 2), box_named(p, "a"));
    EXPECT_EQ(patcher::box_at(p, 3), nullptr);
    // Box b is the destination of one cord and the source of the other, so both go. The box made
    // before it moves up: a changes from index 2 to 1.
    box_free(box_named(p, "b"));
    EXPECT_EQ(patcher::cord_count(p), 0);
    EXPECT_EQ(patcher::box_at(p, 1), box_named(p, "a"));
    // Sends 5 out of outlet 0 of a, which was cut off from b; a note here would mean the outlet
    // still held the freed destination. The temporary vector lives to the end of the full
    // expression, so its data() is valid throughout the call.
    typedmess(box_named(p, "a")->b_object, gensym("send"), 2,
              std::vector<t_atom>{atom_long(0), atom_long(5)}.data());
    EXPECT_TRUE(g_notes.empty());
    EXPECT_EQ(save_text(p),
              doc({"kiv v2", "#N vpatcher 0 0 300 300", "#P newex 10 10 40 196617 tnode 0 1 a",
                   "#P newex 10 70 40 196617 tnode 1 0 c", "#P pop"}));
}

TEST_F(PatcherTest, HiddenBoxIsDrawnOnlyWhileUnlocked) {
    t_patcher* p = load_text(doc(
        {"kiv v2", "#N vpatcher 0 0 300 300", "#P hidden newex 10 10 40 196617 tnode", "#P pop"}));
    t_box* b = patcher::first_box(p);
    EXPECT_EQ(box_ownerlocked(b), 1);
    EXPECT_EQ(box_visible(b), 0);
    // The same hidden box becomes visible through the patcher's lock alone; its own hidden mark is
    // not touched.
    p->locked = false;
    EXPECT_EQ(box_visible(b), 1);
    EXPECT_NE(box_nodraw(b), 0); // no window: nothing is ever drawn
}

// Outlets send right to left by the cords' destinations; for equal x the
// lower end first.
TEST_F(PatcherTest, OutletSendsRightToLeftThenBottomToTop) {
    // The cords are made in the order left, right, mid, low, which differs from the expected
    // delivery, so creation order cannot pass for the right one. mid and low share x = 100, and
    // low, at y = 200, goes before mid, at y = 100.
    t_patcher* p = load_text(doc(
        {"kiv v2", "#N vpatcher 0 0 400 400", "#P newex 10 10 40 196617 tnode 0 1 src",
         "#P newex 10 100 40 196617 tnode 1 0 left", "#P newex 200 100 40 196617 tnode 1 0 right",
         "#P newex 100 100 40 196617 tnode 1 0 mid", "#P newex 100 200 40 196617 tnode 1 0 low",
         "#P connect 4 0 3 0", "#P connect 4 0 2 0", "#P connect 4 0 1 0", "#P connect 4 0 0 0",
         "#P pop"}));
    ASSERT_NE(p, nullptr);
    t_atom args[2] = {atom_long(0), atom_long(1)};
    typedmess(box_named(p, "src")->b_object, gensym("send"), 2, args);
    EXPECT_EQ(g_notes,
              (std::vector<std::string>{"right int 1", "low int 1", "mid int 1", "left int 1"}));
    // A cord made after loading is put in order at once.
    g_notes.clear();
    // The new box has no name in its text, so its note reads "node". At x = 300 it lies right of
    // all the other destinations and must be served first.
    typedmess(&p->ob, gensym("newex"), 6,
              std::vector<t_atom>{atom_long(300), atom_long(50), atom_long(40), atom_long(196617),
                                  atom_sym(gensym("tnode")), atom_long(1)}
                  .data());
    // The new box took index 0 and pushed the others up by one, so src is now 5 where the loaded
    // text called it 4.
    typedmess(&p->ob, sym::connect, 4,
              std::vector<t_atom>{atom_long(5), atom_long(0), atom_long(0), atom_long(0)}.data());
    typedmess(box_named(p, "src")->b_object, gensym("send"), 2, args);
    ASSERT_EQ(g_notes.size(), 5u);
    EXPECT_EQ(g_notes[0], "node int 1");
}

// A subpatcher's inlets run left to right by their boxes; freeing an inlet
// box takes its inlet and the cords to it out of the parent.
TEST_F(PatcherTest, SubpatcherInletsFollowTheirBoxesLeftToRight) {
    // The inlet boxes are made in the order 100, 20, 60, so inlet numbers taken from creation
    // order would give other results. Each one feeds the tnode below it, named after the shared x
    // position.
    t_patcher* p = load_text(
        doc({"kiv v2", "#N vpatcher 0 0 400 400", "#P newex 10 10 80 196617 tnode 0 3 src",
             "#N vpatcher 0 0 300 300", "#P inlet 100 10 15 0", "#P inlet 20 10 15 0",
             "#P inlet 60 10 15 0", "#P newex 100 100 40 196617 tnode 0 0 at100",
             "#P newex 20 100 40 196617 tnode 0 0 at20", "#P newex 60 100 40 196617 tnode 0 0 at60",
             "#P connect 5 0 2 0", "#P connect 4 0 1 0", "#P connect 3 0 0 0", "#P pop",
             "#P newobj 10 60 80 196617 p sub", "#P connect 1 0 0 0", "#P connect 1 1 0 1",
             "#P connect 1 2 0 2", "#P pop"}));
    ASSERT_NE(p, nullptr);
    t_object* src = box_named(p, "src")->b_object;
    for (long k = 0; k < 3; ++k) {
        // Outlet k sends k + 7, so each note shows both the outlet used and the inlet box reached:
        // outlet 0 sends 7, which comes out at x = 20.
        t_atom a[2] = {atom_long(k), atom_long(k + 7)};
        typedmess(src, gensym("send"), 2, a);
    }
    EXPECT_EQ(g_notes, (std::vector<std::string>{"at20 int 7", "at60 int 8", "at100 int 9"}));

    // The sub box is the newest in p, so it is the first box, and the object it holds is the
    // subpatcher itself.
    auto* sub = reinterpret_cast<t_patcher*>(patcher::first_box(p)->b_object);
    t_box* in20 = nullptr;
    for (t_box* b = patcher::first_box(sub); b; b = b->b_next)
        if (patcher::is_inletbox(b) && b->b_rect.left == 20) in20 = b;
    ASSERT_NE(in20, nullptr);
    // This was the leftmost inlet, number 0, so its cord goes and the other two inlets move down
    // by one. Their cords must follow: outlet 1 of src still reaches at60, and the saved lines
    // change from "1 1 0 1" and "1 2 0 2" to "1 1 0 0" and "1 2 0 1".
    box_free(in20);
    EXPECT_EQ(patcher::cord_count(p), 2);
    g_notes.clear();
    t_atom a[2] = {atom_long(1), atom_long(3)};
    typedmess(src, gensym("send"), 2, a);
    EXPECT_EQ(g_notes, (std::vector<std::string>{"at60 int 3"}));
    std::string text = save_text(p);
    EXPECT_NE(text.find("#P connect 1 1 0 0;\r\n#P connect 1 2 0 1;\r\n#P pop;"), std::string::npos)
        << text;
}

// Inlet and outlet boxes answer assist with their comment, info names
// their port on the console, and a double click brings the patcher around
// their subpatcher's box to the front.
TEST_F(PatcherTest, InletAndOutletBoxesAssistInfoAndDoubleClick) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 0 0 400 400", "#N vpatcher 0 0 300 300",
                                  "#P inlet 60 10 15 0", "#N comlet first input", "#P inlet 20 10 15 0",
                                  "#P outlet 20 100 15 0", "#P pop", "#P newobj 10 60 80 196617 p sub",
                                  "#P pop"}));
    ASSERT_NE(p, nullptr);
    auto* sub = reinterpret_cast<t_patcher*>(patcher::first_box(p)->b_object);
    // Index 0 is the newest box, here the outlet. The comlet line stands before the inlet at 20
    // and gives its comment to that one, not to the inlet made earlier. Info numbers the ports by
    // position, so in20 is inlet 1 although it was made second.
    t_box* out = patcher::box_at(sub, 0);
    t_box* in20 = patcher::box_at(sub, 1);
    t_box* in60 = patcher::box_at(sub, 2);
    using Assist = void* (*)(t_box*, void*, long, long, char*);
    using Plain = void* (*)(t_box*);
    struct Case {
        t_box* box;
        const char* assist;
        const char* info;
    };
    for (const Case& c : {Case{in20, "first input", "inlet 1: first input"},
                          Case{in60, "", "inlet 2: (no comment)"},
                          Case{out, "", "outlet 1: (no comment)"}}) {
        // The buffer starts filled, so an empty result proves that assist wrote an empty string
        // and did not just leave the buffer alone.
        char text[256] = "unchanged";
        // The method is looked up by name and cast before the call; the cast must match the
        // method's real signature, as the compiler cannot check it.
        reinterpret_cast<Assist>(zgetfn(&c.box->b_ob, gensym("assist")))(c.box, c.box, 1, 0, text);
        EXPECT_STREQ(text, c.assist);
        cap.clear();
        reinterpret_cast<Plain>(zgetfn(&c.box->b_ob, gensym("info")))(c.box);
        EXPECT_EQ(cap.text(), std::string(c.info) + "\n");
    }
    // Cleared first, so the flag seen afterwards can come only from the double click.
    p->vis_requested = false;
    reinterpret_cast<Plain>(zgetfn(&in20->b_ob, gensym("dblclick")))(in20);
    EXPECT_TRUE(p->vis_requested);
}

// The patcher's idle reaches the box under the pointer (bidle), and a
// bpatcher passes it to its patcher's idle: here the inner bpatcher under
// the point is placed for showing (its boxes take the outer coordinates).
TEST_F(PatcherTest, IdleReachesTheBoxesInsideBpatchers) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 0 0 400 400", "#P bpatcher 10 20 300 200 5 5 2",
                                  "#N vpatcher 0 0 300 200", "#P bpatcher 30 40 100 80 0 0 2",
                                  "#N vpatcher 0 0 100 80", "#P newex 7 8 40 196617 print deep", "#P pop",
                                  "#BP pop 0", "#P pop", "#BP pop 0", "#P pop"}));
    ASSERT_NE(p, nullptr);
    auto sub = [](t_box* b) {
        long i = 0;
        return static_cast<t_patcher*>(object_subpatcher(&b->b_ob, &i, nullptr));
    };
    t_patcher* a = sub(patcher::first_box(p));
    ASSERT_NE(a, nullptr);
    t_patcher* b = sub(patcher::first_box(a));
    ASSERT_NE(b, nullptr);
    t_box* deep = patcher::first_box(b);
    // Before idle the box still has the coordinates of its own patcher, so the change checked
    // below is due to the idle call.
    EXPECT_EQ(deep->b_rect.left, 7);
    auto idle = reinterpret_cast<void* (*)(t_patcher*, long, long)>(zgetfn(&p->ob, gensym("idle")));
    ASSERT_NE(idle, nullptr);
    // The inner bpatcher comes to lie at 30 + 15 = 45 and 40 + 25 = 65 in outer coordinates and is
    // 100 by 80, so the point 60, 80 falls inside it.
    idle(p, 60, 80);
    // 7 + 30 + (10 + 5), 8 + 40 + (20 + 5).
    EXPECT_EQ(deep->b_rect.left, 52);
    EXPECT_EQ(deep->b_rect.top, 73);
    EXPECT_EQ(cap.text(), "");
}

TEST_F(PatcherTest, PatcherTakesOverOnlyOneBox) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 0 0 400 400", "#N vpatcher 0 0 300 300",
                                  "#P pop", "#P newobj 10 60 80 196617 p sub", "#P pop"}));
    t_box* b = patcher::first_box(p);
    auto* sub = reinterpret_cast<t_patcher*>(b->b_object);
    EXPECT_EQ(patcher::containing_box(sub), b);
    EXPECT_EQ(patcher::title(sub), gensym("sub"));
    // The subpatcher already belongs to this very box, and imbed is refused even so, with an error
    // on the console.
    t_atom a = atom_obj(b);
    typedmess(&sub->ob, gensym("imbed"), 1, &a);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{err("patcher: already in a box")});
}

// The registry's box entries name their patcher first; `p` makes an empty
// subpatcher without disturbing the document around it.
TEST_F(PatcherTest, RegistryBoxEntriesAndEmptySubpatchers) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 0 0 300 300", "#P newex 10 10 40 196617 p fresh",
                                  "#P newex 10 40 40 196617 tnode 0 0 after", "#P pop"}));
    // Both boxes must be in p: had the empty subpatcher stayed open as the current one, the box
    // after it would have landed there.
    ASSERT_EQ(patcher::box_count(p), 2);
    auto* sub = reinterpret_cast<t_patcher*>(patcher::box_at(p, 1)->b_object);
    ASSERT_TRUE(ispatcher(sub));
    EXPECT_EQ(patcher::box_count(sub), 0);
    EXPECT_EQ(cap.text(), "");

    t_symbol* name = gensym("the-patcher");
    // The patcher is passed as a symbol whose thing points to it. The second call uses a symbol
    // bound to nothing, and gets nullptr and an error.
    name->thing = p;
    std::vector<t_atom> args = {atom_sym(name), atom_long(50), atom_long(60), atom_long(15)};
    void* b = newinstance(sym::vinlet, 4, args.data());
    EXPECT_EQ(b, patcher::first_box(p));
    EXPECT_TRUE(patcher::is_inletbox(patcher::first_box(p)));
    args[0] = atom_sym(gensym("nobody"));
    EXPECT_EQ(newinstance(sym::vnewex, 4, args.data()), nullptr);
    EXPECT_TRUE(cap.has(err("getpatbox: bad patcher")));
    // Unbound again, so the symbol does not go on pointing to the patcher after the test.
    name->thing = nullptr;
}

} // namespace
