// The loadbang pass and the environment notification objects.
#include "tests/patcher/env.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// A `preset` box (its class arrives later): answers loadbang with a note.
struct PresetBox {
    // Kept as the first member, so the pointer newobject returns and the one preset_loadbang
    // receives also address the box.
    t_box box;
};
// Filled by the first make_preset call and reused by later ones, so the class is defined once.
t_method_entry* g_preset_class = nullptr;

// The note is a fixed text without a label, enough to find this box's place among the tnode notes.
void* preset_loadbang(PresetBox*) {
    g_notes.push_back("preset loadbang");
    return nullptr;
}

t_box* make_preset(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    if (!g_preset_class) {
        g_preset_class = class_define({
            .name = "preset",
            .size = sizeof(PresetBox),
            .methods = {{"loadbang", as_method(preset_loadbang)}},
        });
    }
    long v[8];
    // The fields used are v[0] and v[1] for left and top and v[2] for the width; the height is
    // fixed at 20. The record "10 40 40" gives the rectangle 10, 40, 50, 60.
    patchbox(argc, argv, 40, v);
    auto* x = static_cast<PresetBox*>(newobject(g_preset_class));
    box_new(&x->box, p, 0, static_cast<short>(v[0]), static_cast<short>(v[1]),
            static_cast<short>(v[0] + v[2]), static_cast<short>(v[1] + 20));
    // The box is its own object, unlike a p box, whose b_object is the patcher inside it. Messages
    // sent through b_object therefore reach preset_loadbang.
    x->box.b_object = &x->box.b_ob;
    return &x->box;
}

// Three levels deep: a block is closed by its pop, and the p record that follows puts it in a box
// of the enclosing block. Each level has a tnode made before its p box or inner block, and the
// outer two also have one made after, so both the depth order and the box order show in the notes.
const std::string kNested =
    doc({"kiv v2", "#N vpatcher 0 0 400 400", "#P newex 10 10 40 196617 tnode 0 0 top1",
         "#N vpatcher 0 0 300 300", "#P newex 10 10 40 196617 tnode 0 0 mid1",
         "#N vpatcher 0 0 200 200", "#P newex 10 10 40 196617 tnode 0 0 inner", "#P pop",
         "#P newobj 10 40 40 196617 p in", "#P newex 10 70 40 196617 tnode 0 0 mid2", "#P pop",
         "#P newobj 10 40 40 196617 p mid", "#P newex 10 70 40 196617 tnode 0 0 top2", "#P pop"});

TEST_F(PatcherTest, LoadbangReachesTheInnermostFirstAndTheNewestBoxFirst) {
    t_patcher* p = load_text(kNested, "test.pat", true);
    ASSERT_NE(p, nullptr);
    // Subpatchers finish before any box of their parent: inner, then mid2 and mid1, then top2 and
    // top1. Within one patcher the box made last comes first.
    EXPECT_EQ(g_notes, (std::vector<std::string>{"inner loadbang", "mid2 loadbang", "mid1 loadbang",
                                                 "top2 loadbang", "top1 loadbang"}));
    // The patcher's own loadbang message runs a pass of its own, in the same
    // order.
    g_notes.clear();
    typedmess(&p->ob, sym::loadbang, 0, nullptr);
    EXPECT_EQ(g_notes.size(), 5u);
    EXPECT_EQ(g_notes.front(), "inner loadbang");
}

// Pass numbers go on past any small width: after hundreds of passes each
// patcher still takes part in a pass once.
TEST_F(PatcherTest, LoadbangOncePerPassAfterManyPasses) {
    t_patcher* p = load_text(kNested, "test.pat", true);
    ASSERT_NE(p, nullptr);
    // With the pass made by loading, these make 301 passes, more than an 8-bit counter can tell
    // apart. The notes are cleared afterwards so that only the next pass is compared.
    for (int i = 0; i < 300; ++i)
        typedmess(&p->ob, sym::loadbang, 0, nullptr);
    g_notes.clear();
    typedmess(&p->ob, sym::loadbang, 0, nullptr);
    EXPECT_EQ(g_notes, (std::vector<std::string>{"inner loadbang", "mid2 loadbang", "mid1 loadbang",
                                                 "top2 loadbang", "top1 loadbang"}));
}

TEST_F(PatcherTest, PresetBoxesGetLoadbangBeforeTheOthers) {
    patcher::register_box_kind(sym::preset, make_preset);
    load_text(doc({"kiv v2", "#N vpatcher 0 0 400 400", "#P newex 10 10 40 196617 tnode 0 0 a",
                   "#P preset 10 40 40", "#P newex 10 70 40 196617 tnode 0 0 b", "#P pop"}),
              "test.pat", true);
    // The registration belongs to no patcher and would outlast this test, so it is taken back.
    patcher::register_box_kind(sym::preset, nullptr);
    // The preset box was made between a and b; newest first alone would give b, preset, a.
    EXPECT_EQ(g_notes, (std::vector<std::string>{"preset loadbang", "b loadbang", "a loadbang"}));
}

TEST_F(PatcherTest, SuspendedLoadbangsWaitForResume) {
    loadbang_suspend();
    t_patcher* p = load_text(kNested, "test.pat", true);
    EXPECT_TRUE(g_notes.empty());
    loadbang_resume();
    EXPECT_EQ(g_notes.size(), 5u);
    EXPECT_EQ(g_notes.front(), "inner loadbang");
    // A patcher freed while its loadbang waits is simply dropped.
    loadbang_suspend();
    p = load_text(kNested, "test.pat", true);
    // The waiting pass must forget this patcher, or the resume below would send to freed memory.
    patcher::free_patcher(p);
    g_notes.clear();
    loadbang_resume();
    EXPECT_TRUE(g_notes.empty());
}

TEST_F(PatcherTest, LoadbangAndClosebangObjects) {
    t_patcher* p = load_text(
        doc({"kiv v2", "#N vpatcher 0 0 400 400", "#P newex 10 10 40 196617 loadbang",
             "#P newex 10 40 40 196617 closebang", "#P newex 10 70 40 196617 tnode 1 0 heard",
             "#P connect 2 0 0 0", "#P connect 1 0 0 1", "#P pop"}),
        "test.pat", true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cap.text(), "");
    // Boxes in connect records are numbered from the newest, so 0 is the tnode, 1 closebang and 2
    // loadbang. The tnode, being newest, notes its own loadbang before the loadbang object's bang
    // arrives.
    EXPECT_EQ(g_notes, (std::vector<std::string>{"heard loadbang", "heard bang"}));
    g_notes.clear();
    patcher::free_patcher(p);
    // The bang comes from closebang while the patcher is being freed, so the cord and the tnode
    // must still work at that point.
    EXPECT_EQ(g_notes, (std::vector<std::string>{"heard bang"}));
}

TEST_F(PatcherTest, KeyObjectsInEveryPatcherHearOneEvent) {
    // Connect numbers count from the newest box at that moment: the first "connect 1 0 0 0" joins
    // key to k, the last one joins keyup to up.
    std::string text =
        doc({"kiv v2", "#N vpatcher 0 0 400 400", "#P newex 10 10 60 196617 key",
             "#P newex 10 70 60 196617 tnode 2 0 k", "#P connect 1 0 0 0", "#P connect 1 1 0 1",
             "#P connect 1 2 0 2", "#P newex 100 10 60 196617 keyup",
             "#P newex 100 70 60 196617 tnode 0 0 up", "#P connect 1 0 0 0", "#P pop"});
    load_text(text);
    load_text(text);
    objects::key_event('a', 12, 0x0800);
    // Outlets fire from right to left, and both key objects send from one outlet before either
    // goes on to the next: 0x0800 is 2048, then 12, then 97 for 'a'.
    EXPECT_EQ(g_notes, (std::vector<std::string>{"k int 2048", "k int 2048", "k int 12", "k int 12",
                                                 "k int 97", "k int 97"}));
    g_notes.clear();
    objects::key_event(13, 36, 0x0200); // Shift with Return
    EXPECT_EQ(g_notes.back(), "k int 3");
    g_notes.clear();
    objects::keyup_event('a', 12, 0);
    EXPECT_EQ(g_notes, (std::vector<std::string>{"up int 97", "up int 97"}));
    // Freed key objects no longer hear anything.
    patcher::free_all();
    g_notes.clear();
    objects::key_event('a', 12, 0);
    EXPECT_TRUE(g_notes.empty());
}

TEST_F(PatcherTest, ActiveObjectsHearTheirOwnPatcherOnly) {
    std::string text =
        doc({"kiv v2", "#N vpatcher 0 0 400 400", "#P newex 10 10 40 196617 active",
             "#P newex 10 70 40 196617 tnode 0 0 act", "#P connect 1 0 0 0", "#P pop"});
    t_patcher* p = load_text(text);
    load_text(text);
    objects::active_notify(p, 5);
    objects::active_notify(p, 0);
    // One note per call shows that the second copy stayed silent. Any nonzero state comes out as
    // 1, as the 5 does here.
    EXPECT_EQ(g_notes, (std::vector<std::string>{"act int 1", "act int 0"}));
}

TEST_F(PatcherTest, OpenedObjectsTakeDocumentsOfTheirType) {
    // Counting from the newest, 3 is the opened object limited to TEXT, 2 the one without a type,
    // 1 the text tnode and 0 the any tnode.
    load_text(doc({"kiv v2", "#N vpatcher 0 0 400 400", "#P newex 10 10 40 196617 opened TEXT",
                   "#P newex 10 40 40 196617 opened", "#P newex 10 70 40 196617 tnode 0 0 text",
                   "#P newex 100 70 40 196617 tnode 0 0 any", "#P connect 3 0 1 0",
                   "#P connect 3 2 1 0", "#P connect 2 1 0 0", "#P pop"}));
    // Four characters packed into one number, the first in the highest byte: 0x4D696469.
    const uint32_t kMidi = 'M' << 24 | 'i' << 16 | 'd' << 8 | 'i';
    const uint32_t kText = 'T' << 24 | 'E' << 16 | 'X' << 8 | 'T';
    EXPECT_TRUE(objects::offer_document("song.mid", "/music/song.mid", kMidi));
    EXPECT_TRUE(g_notes.empty()); // output waits for the queue
    sched::queue_service();
    EXPECT_EQ(g_notes, (std::vector<std::string>{"any symbol /music/song.mid"}));
    g_notes.clear();
    EXPECT_TRUE(objects::offer_document("notes.txt", "/t/notes.txt", kText));
    sched::queue_service();
    // The typed object sends the type from outlet 2 before the name from outlet 0; the other
    // object's cord carries the path from outlet 1.
    EXPECT_EQ(g_notes, (std::vector<std::string>{"text symbol TEXT", "text symbol notes.txt",
                                                 "any symbol /t/notes.txt"}));
    patcher::free_all();
    // Once the opened objects are freed, nobody takes the document, and the offer returns false.
    EXPECT_FALSE(objects::offer_document("x", "/x", kText));
}

TEST_F(PatcherTest, OpenedReportsAPatchItCannotFind) {
    load_text(doc({"kiv v2", "#N vpatcher 0 0 400 400",
                   "#P newex 10 10 40 196617 opened TEXT nosuchpatch", "#P pop"}));
    // The offer counts as taken because the type matches, even though the patch is not found. The
    // error is already there before the queue runs.
    EXPECT_TRUE(objects::offer_document("a.txt", "/a.txt", 'T' << 24 | 'E' << 16 | 'X' << 8 | 'T'));
    EXPECT_TRUE(cap.has(err("opened: can't open nosuchpatch")));
    // Runs output still waiting, so that it does not carry over into a later test.
    sched::queue_service();
}

} // namespace
