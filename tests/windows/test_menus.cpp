// The frame's drawn menus (windows/menus.cpp): the bar and an open menu
// (golden menubar.png, menu_file.png, menu_edit_keys.png), the Window
// menu's order and texts, commands chosen by mouse, by keyboard and by
// shortcut, item states, the Edit items the front window's owner offers
// (chkmenu, undoitem: patcher windows and their target box, the console,
// plug-in windows; golden menu_edit_states.png), the About box (golden
// about.png) and quitting with a dirty window.
#include "controls/controls.h"
#include "tests/patcher/env.h"
#include "tests/windows/golden_frame.h"
#include "ui/ui.h"
#include "windows/menus.h"
#include "windows/windows_int.h"

#include "display/display.h"
#include "kiv/sched.h"
#include "platform/platform.h"
#include "toolbox/scrap.h"

#include <cstdio>
#include <string>
#include <vector>

namespace kiv::test {
namespace {

using windows::Window;

tb::EventRecord ev(uint16_t what, int h, int v, uint32_t when, uint16_t mods = 0, uint32_t msg = 0) {
    return tb::EventRecord{what, msg, when, tb::Point{static_cast<int16_t>(v), static_cast<int16_t>(h)},
                           mods};
}

// An owner that notes the Edit commands it hears.
struct EditProbe final : windows::Owner {
    std::vector<std::string> heard;
    bool edit(Window*, const char* what) override {
        heard.push_back(what);
        return true;
    }
    void close_request(Window* w) override { windows::hide(w); }
};

// An owner object for wind_new records ("probe" class name in the menu).
struct MProbe {
    t_object ob;
};
t_method_entry* g_mprobe = nullptr;
int g_closes = 0;
void* mprobe_close(MProbe*) {
    ++g_closes;
    return nullptr;
}
t_object* new_mprobe() {
    if (!g_mprobe)
        g_mprobe = class_define({.name = "mprobe",
                                 .size = sizeof(MProbe),
                                 .methods = {{"close", as_method(mprobe_close), {A_DIRECT_ONLY}}}});
    return static_cast<t_object*>(newobject(g_mprobe));
}

int g_quits = 0;
int g_abouts = 0;
bool g_hide_console_item = false;
bool g_halted_state = false;

class MenusTest : public PatcherTest {
  protected:
    void SetUp() override {
        PatcherTest::SetUp();
        ASSERT_TRUE(kivtest::open_frame(&why)) << why;
        g_quits = g_abouts = 0;
        g_hide_console_item = false;
        g_halted_state = false;
        windows::MenuHooks h;
        h.quit = [] { ++g_quits; };
        h.about = [] {
            ++g_abouts;
            windows::about_show("Kiv/Tal Runtime", "0.1.0");
        };
        h.console_item_hidden = [] { return g_hide_console_item; };
        h.halted = [] { return g_halted_state; };
        windows::g_menu_hooks = h;
        windows::menus_setup();
        when = 9000000u + static_cast<uint32_t>(++serial) * 1000u;
    }
    void TearDown() override {
        // The owners were the test body's: gone by now.
        for (Window* w : made)
            if (windows::alive(w)) w->owner = nullptr;
        for (Window* w : made)
            if (windows::alive(w)) windows::dispose(w);
        made.clear();
        PatcherTest::TearDown();
        windows::frame_close();
        windows::g_menu_hooks = windows::MenuHooks{};
        set_default_advise_answer(2);
    }
    void post(const tb::EventRecord& e) { tb::PostEvent(e); }
    void run() { windows::run_events(); }
    void key(unsigned char ch, uint16_t mods, int code = 0) {
        post(ev(tb::keyDown, 0, 0, when++, mods, static_cast<uint32_t>(code) << 8 | ch));
        run();
    }
    Window* make(const char* title, EditProbe* owner, uint32_t flags = windows::kCloseBox) {
        Window* w = windows::create(owner, tb::Rect{60, 40, 200, 300}, flags | windows::kShowNow, title);
        made.push_back(w);
        return w;
    }
    // The texts of a menu's items ("-" for separators).
    static std::vector<std::string> items(short id) {
        std::vector<std::string> out;
        for (const windows::Menu& m : windows::menus())
            if (m.id == id)
                for (const windows::MenuItem& it : m.items)
                    out.push_back(it.text);
        return out;
    }
    static const windows::MenuItem& item(short id, int n) {
        for (const windows::Menu& m : windows::menus())
            if (m.id == id) return m.items.at(static_cast<size_t>(n - 1));
        throw std::runtime_error("no menu");
    }
    void golden(const char* name, const tb::Rect& r) {
        kivtest::expect_frame_matches(KIV_WINDOWS_GOLDEN, name, r);
    }

    std::string why;
    uint32_t when = 0;
    std::vector<Window*> made;
    static inline int serial = 0;
};

TEST_F(MenusTest, BarAndOpenMenuLookAsTheyShould) {
    run();
    golden("menubar.png", tb::Rect{0, 0, windows::kMenuBarHeight, 640});
    // A click on "File" opens it; the press released on the title keeps it
    // open.
    post(ev(tb::mouseDown, 25, 10, when));
    post(ev(tb::mouseUp, 25, 10, when + 1, tb::btnState));
    run();
    ASSERT_TRUE(windows::menu_is_open());
    // The pointer over "Open..." highlights it.
    post(ev(tb::osEvt, 40, 50, when + 2, tb::btnState, tb::mouseMovedMessage << 24));
    run();
    golden("menu_file.png", tb::Rect{0, 0, 240, 260});
    // Escape closes it and the desk shows again where it was.
    key(27, 0);
    EXPECT_FALSE(windows::menu_is_open());
    run();
    golden("menubar.png", tb::Rect{0, 0, windows::kMenuBarHeight, 640});
}

TEST_F(MenusTest, MenuOpenedFromTheKeyboardUnderlinesAndChoosesByLetter) {
    EditProbe owner;
    make("w", &owner);
    key('e', tb::optionKey); // Alt+E: the Edit menu, its first enabled item (Cut) lit
    ASSERT_TRUE(windows::menu_is_open());
    key(31, 0); // down: Copy
    key(30, 0); // up: Cut again
    golden("menu_edit_keys.png", tb::Rect{0, 0, 240, 300});
    key(13, 0); // Return chooses Cut
    EXPECT_FALSE(windows::menu_is_open());
    key('e', tb::optionKey);
    key('p', 0); // P: Paste by its underlined letter
    EXPECT_EQ(owner.heard, (std::vector<std::string>{"cut", "paste"}));
    // Right arrow moves to the next menu (Window), Escape closes.
    key('e', tb::optionKey);
    key(29, 0);
    EXPECT_TRUE(windows::menu_is_open());
    key(27, 0);
    EXPECT_FALSE(windows::menu_is_open());
}

TEST_F(MenusTest, ItemChosenByPressDragRelease) {
    EditProbe owner;
    make("w", &owner);
    // Press on "Edit", drag down to "Copy" (item 4), release there.
    int edit_x = 70;
    post(ev(tb::mouseDown, edit_x, 10, when));
    post(ev(tb::osEvt, edit_x + 10, 20 + 2 + 19 + 8 + 19 + 9, when + 1, 0, tb::mouseMovedMessage << 24));
    post(ev(tb::mouseUp, edit_x + 10, 20 + 2 + 19 + 8 + 19 + 9, when + 2, tb::btnState));
    run();
    EXPECT_FALSE(windows::menu_is_open());
    EXPECT_EQ(owner.heard, (std::vector<std::string>{"copy"}));
    // A click outside an open menu only closes it.
    post(ev(tb::mouseDown, edit_x, 10, when + 10));
    post(ev(tb::mouseUp, edit_x, 10, when + 11, tb::btnState));
    post(ev(tb::mouseDown, 500, 400, when + 20));
    post(ev(tb::mouseUp, 500, 400, when + 21, tb::btnState));
    run();
    EXPECT_FALSE(windows::menu_is_open());
    EXPECT_EQ(owner.heard.size(), 1u);
}

TEST_F(MenusTest, ShortcutsAndAcceleratorsRunCommands) {
    EditProbe owner;
    Window* w = make("w", &owner);
    struct Case {
        unsigned char ch;
        uint16_t mods;
        int code;
        const char* heard;
    } cases[] = {
        {'c', tb::cmdKey, 'c', "copy"},
        {'X', tb::cmdKey | tb::shiftKey, 'x', "cut"},
        {'v', tb::cmdKey, 'v', "paste"},
        {'z', tb::cmdKey, 'z', nullptr}, // Undo is disabled: nothing
        {8, tb::optionKey, platform::keys::kBackspace, nullptr}, // Alt+Backspace: Undo (disabled here too)
        {127, tb::shiftKey, platform::keys::kDelete, "cut"},
        {5, tb::cmdKey, platform::keys::kInsert, "copy"},
        {5, tb::shiftKey, platform::keys::kInsert, "paste"},
    };
    std::vector<std::string> want;
    for (const Case& c : cases) {
        key(c.ch, c.mods, c.code);
        if (c.heard) want.push_back(c.heard);
        EXPECT_EQ(owner.heard, want) << int(c.ch);
    }
    // With an undo text set, Undo is enabled and named after it.
    wind_setundo("Undo Typing", 1);
    windows::menus_refresh();
    EXPECT_EQ(item(windows::kEditMenu, 1).text, "Undo Typing");
    key('z', tb::cmdKey);
    EXPECT_EQ(owner.heard.back(), "undo");
    wind_setundo("", 0);
    // Ctrl+Q: the quit command; Ctrl+W: Close (the front window goes).
    key('q', tb::cmdKey);
    EXPECT_EQ(g_quits, 1);
    key('w', tb::cmdKey);
    EXPECT_FALSE(windows::alive(w) && windows::visible(w));
}

TEST_F(MenusTest, WindowMenuListsWindowsInDescendingByteOrder) {
    EditProbe a, b, c, f;
    make("Alpha", &a);
    make("zeta", &b);
    make("Patch 2", &c);
    make("palette", &f, windows::kFloating); // floating: left out
    // A record whose owner is not a patcher shows its class name.
    t_object* o = new_mprobe();
    t_wind* rec = wind_new(o, 40, 60, 300, 200, WIND_SHOW);
    wind_settitle(rec, "Zed", 0);
    windows::menus_refresh();
    std::vector<std::string> want{"All Windows Active", "-", "Kiv", "-", "zeta", "Zed (mprobe)", "Patch 2", "Alpha"};
    EXPECT_EQ(items(windows::kWindowMenu), want);
    EXPECT_EQ(item(windows::kWindowMenu, 3).key, 'M');
    // Choosing an entry brings its window to the front: item 8 is "Alpha".
    windows::menu_command(windows::kWindowMenu, 8);
    ASSERT_NE(windows::front(), nullptr);
    EXPECT_EQ(windows::title(windows::front()), "Alpha");
    // Without the console item the first window is item 3.
    g_hide_console_item = true;
    windows::menus_refresh();
    EXPECT_EQ(items(windows::kWindowMenu)[2], "zeta");
    windows::menu_command(windows::kWindowMenu, 3);
    EXPECT_EQ(windows::title(windows::front()), "zeta");
    // A window that went away since the refresh is not acted on.
    freeobject(&rec->w_ob);
    windows::menu_command(windows::kWindowMenu, 4);
    EXPECT_EQ(windows::title(windows::front()), "zeta");
    freeobject(o);
}

TEST_F(MenusTest, ItemStatesFollowTheFrontWindowAndTheScheduler) {
    windows::menus_refresh();
    // No window: Open, Close, Save, Save As enabled; Resume only when halted.
    for (int i : {2, 3, 5, 6})
        EXPECT_TRUE(item(windows::kFileMenu, i).enabled) << i;
    EXPECT_FALSE(item(windows::kEditMenu, 9).enabled);
    EXPECT_FALSE(item(windows::kFileMenu, 8).enabled); // no MIDI driver
    g_halted_state = true;
    EditProbe owner;
    make("w", &owner, 0); // no close box
    windows::menus_refresh();
    EXPECT_TRUE(item(windows::kEditMenu, 9).enabled);
    EXPECT_FALSE(item(windows::kFileMenu, 3).enabled);
    EXPECT_FALSE(item(windows::kFileMenu, 5).enabled);
    EXPECT_FALSE(item(windows::kFileMenu, 6).enabled);
    EXPECT_FALSE(item(windows::kEditMenu, 1).enabled); // nothing to undo
    // Copy with no window open does nothing (and does not fail).
    for (Window* w : made)
        windows::dispose(w);
    made.clear();
    key('c', tb::cmdKey);
}

TEST_F(MenusTest, AboutBoxShowsAndAnyKeyClosesIt) {
    // Help, About (item 1), by the menu.
    post(ev(tb::mouseDown, 200, 10, when));
    post(ev(tb::mouseUp, 200, 10, when + 1, tb::btnState));
    run();
    ASSERT_TRUE(windows::menu_is_open());
    post(ev(tb::mouseDown, 230, 30, when + 2));
    post(ev(tb::mouseUp, 230, 30, when + 3, tb::btnState));
    run();
    ASSERT_EQ(g_abouts, 1);
    Window* about = windows::about_window();
    ASSERT_NE(about, nullptr);
    golden("about.png", windows::struct_rect(about));
    // A key closes it and goes no further (no shortcut runs).
    key('q', tb::cmdKey);
    EXPECT_EQ(windows::about_window(), nullptr);
    EXPECT_EQ(g_quits, 0);
}

TEST_F(MenusTest, QuitAsksDirtyWindowsAndStopsWhenOneCancels) {
    t_object* o = new_mprobe();
    t_wind* x = wind_new(o, 40, 60, 300, 200, WIND_SHOW | WIND_CLOSEBOX);
    wind_settitle(x, "doc", 0);
    wind_dirty(x);
    // The drawn question, answered by Escape: Cancel.
    post(ev(tb::keyDown, 0, 0, when, 0, 27));
    EXPECT_FALSE(windows::close_dirty_windows());
    EXPECT_TRUE(x->w_open);
    EXPECT_EQ(g_closes, 0);
    // Ctrl+D: don't save; the owner is told to close and the quit may go on.
    post(ev(tb::keyDown, 0, 0, when + 1, tb::cmdKey, 'd'));
    EXPECT_TRUE(windows::close_dirty_windows());
    EXPECT_EQ(g_closes, 1);
    freeobject(&x->w_ob); // the record before its owner
    freeobject(o);
}

// Target boxes of a patcher window: their own objects; a click makes one
// the patcher's target box (as a number box's click does). Each kind
// answers some of the edit messages and notes those it hears.
struct TargetBox {
    t_box box;
};
void* target_click(TargetBox* x, t_point, long, long) {
    hilite_settarget(x->box.b_patcher, &x->box);
    return nullptr;
}
void* target_bcut(TargetBox*) {
    g_notes.push_back("bcut");
    return nullptr;
}
void* target_bcopy(TargetBox*) {
    g_notes.push_back("bcopy");
    return nullptr;
}
void* target_bpaste(TargetBox*) {
    g_notes.push_back("bpaste");
    return nullptr;
}
void* target_bpastepic(TargetBox*) {
    g_notes.push_back("bpastepic");
    return nullptr;
}
void* target_bclr(TargetBox*) {
    g_notes.push_back("bclr");
    return nullptr;
}

// "edits": all four; "cutonly": no bpaste; "pictures": bpastepic alone.
t_method_entry* target_class(const std::string& kind) {
    static t_method_entry* edits = class_define({
        .name = "edits",
        .size = sizeof(TargetBox),
        .methods = {{"click", as_method(target_click), {A_DIRECT_ONLY}},
                    {"bcut", as_method(target_bcut), {A_DIRECT_ONLY}},
                    {"bcopy", as_method(target_bcopy), {A_DIRECT_ONLY}},
                    {"bpaste", as_method(target_bpaste), {A_DIRECT_ONLY}},
                    {"bclr", as_method(target_bclr), {A_DIRECT_ONLY}}},
    });
    static t_method_entry* cutonly = class_define({
        .name = "cutonly",
        .size = sizeof(TargetBox),
        .methods = {{"click", as_method(target_click), {A_DIRECT_ONLY}},
                    {"bcut", as_method(target_bcut), {A_DIRECT_ONLY}},
                    {"bcopy", as_method(target_bcopy), {A_DIRECT_ONLY}},
                    {"bclr", as_method(target_bclr), {A_DIRECT_ONLY}}},
    });
    static t_method_entry* pictures = class_define({
        .name = "pictures",
        .size = sizeof(TargetBox),
        .methods = {{"click", as_method(target_click), {A_DIRECT_ONLY}},
                    {"bpastepic", as_method(target_bpastepic), {A_DIRECT_ONLY}}},
    });
    return kind == "edits" ? edits : kind == "cutonly" ? cutonly : pictures;
}

// A plug-in window's owner that answers chkmenu and undoitem as the test
// sets, notes the state it was handed, and hears the Edit commands.
struct MenuOwner {
    t_object ob;
};
t_menustate g_handed{};
t_menustate g_answer{};
bool g_answer_nothing = false;
std::string g_undo_answer;
void* menuowner_chkmenu(MenuOwner*, t_menustate* state) {
    g_handed = *state;
    if (!g_answer_nothing) *state = g_answer;
    return nullptr;
}
void* menuowner_undoitem(MenuOwner*, char* text) {
    std::snprintf(text, 256, "%s", g_undo_answer.c_str());
    return nullptr;
}
void* menuowner_undo(MenuOwner*) {
    g_notes.push_back("undo");
    return nullptr;
}
t_object* new_menuowner() {
    static t_method_entry* cls = class_define({
        .name = "menuowner",
        .size = sizeof(MenuOwner),
        .methods = {{"chkmenu", as_method(menuowner_chkmenu), {A_DIRECT_ONLY}},
                    {"undoitem", as_method(menuowner_undoitem), {A_DIRECT_ONLY}},
                    {"undo", as_method(menuowner_undo), {A_DIRECT_ONLY}}},
    });
    return static_cast<t_object*>(newobject(cls));
}

class EditStatesTest : public MenusTest {
  protected:
    void SetUp() override {
        MenusTest::SetUp();
        controls::register_all();
        wind_setundo("", 0);
    }
    void TearDown() override {
        wind_setundo("", 0);
        tb::ZeroScrap();
        MenusTest::TearDown();
    }
    // A locked patcher window in front, with a number box at (20, 80).
    t_patcher* patcher_in_front() {
        t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 40 60 440 360",
                                      "#P number 20 80 50 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0",
                                      "#P pop 1"}),
                                 "edits.pat");
        pw = p ? windows::patcher_window(p) : nullptr;
        EXPECT_NE(pw, nullptr);
        run();
        return p;
    }
    // A target box of a kind at local (left, 20), 60 by 20.
    t_box* target_box(t_patcher* p, const std::string& kind, short left) {
        auto* x = static_cast<TargetBox*>(newobject(target_class(kind)));
        box_new(&x->box, p, 0, left, 20, static_cast<short>(left + 60), 40);
        x->box.b_object = &x->box.b_ob;
        return &x->box;
    }
    // A click at a local point of the patcher window.
    void click_local(int h, int v) {
        tb::Rect c = windows::content_rect(pw);
        tb::Point s = windows::scroll(pw);
        int gh = c.left + h - s.h, gv = c.top + v - s.v;
        post(ev(tb::mouseDown, gh, gv, when));
        post(ev(tb::mouseUp, gh, gv, when + 1, tb::btnState));
        when += 100;
        run();
    }
    // Edit > item by the mouse: press on the title, drag to the item,
    // release there.
    void choose_edit_item(int n) {
        int y = windows::kMenuBarHeight - 1 + 2;
        for (int i = 1; i < n; ++i)
            y += item(windows::kEditMenu, i).separator ? 8 : 19;
        post(ev(tb::mouseDown, 70, 10, when));
        post(ev(tb::osEvt, 80, y + 9, when + 1, 0, tb::mouseMovedMessage << 24));
        post(ev(tb::mouseUp, 80, y + 9, when + 2, tb::btnState));
        when += 100;
        run();
    }
    // Undo, Cut, Copy, Paste, Clear as the menu shows them after a refresh.
    std::vector<bool> edit_states() {
        windows::menus_refresh();
        std::vector<bool> out;
        for (int i : {1, 3, 4, 5, 6})
            out.push_back(item(windows::kEditMenu, i).enabled);
        return out;
    }
    Window* pw = nullptr;
};

// The Edit commands chosen through the real menus (mouse, shortcut,
// accelerator, mnemonic) reach a locked patcher's target box as bcut,
// bcopy, bpaste and bclr; with no target box nothing is offered and
// nothing reaches a box.
TEST_F(EditStatesTest, EditCommandsReachThePatchersTargetBox) {
    t_patcher* p = patcher_in_front();
    ASSERT_NE(p, nullptr);
    target_box(p, "edits", 20);
    run();
    const std::vector<bool> none{false, false, false, false, false};
    EXPECT_EQ(edit_states(), none);
    key('c', tb::cmdKey, 'c');
    choose_edit_item(3);
    EXPECT_TRUE(g_notes.empty());
    click_local(40, 30);
    ASSERT_NE(patcher::keyboard_target(p), nullptr);
    EXPECT_EQ(edit_states(), (std::vector<bool>{false, true, true, true, true}));
    choose_edit_item(3);                                // Cut by the mouse
    key('c', tb::cmdKey, 'c');                           // Copy by its shortcut
    key(5, tb::shiftKey, platform::keys::kInsert);       // Paste by its accelerator
    key('e', tb::optionKey);                             // Clear by its letter
    key('l', 0);
    EXPECT_EQ(g_notes, (std::vector<std::string>{"bcut", "bcopy", "bpaste", "bclr"}));
    // Unlocked, the commands are not the box's: nothing is offered.
    p->locked = false;
    EXPECT_EQ(edit_states(), none);
    p->locked = true;
    // A click on no box ends the target box.
    click_local(300, 200);
    EXPECT_EQ(patcher::keyboard_target(p), nullptr);
    EXPECT_EQ(edit_states(), none);
    g_notes.clear();
    key('x', tb::cmdKey, 'x');
    EXPECT_TRUE(g_notes.empty());
}

// What each target box is offered: Cut, Copy and Clear when it answers
// bcut, Paste when it answers bpaste, or bpastepic while the scrap holds a
// picture (and Paste then hands the picture over as bpastepic). Undo is
// left as wind_setundo set it.
TEST_F(EditStatesTest, OfferedItemsFollowWhatTheTargetBoxAnswers) {
    t_patcher* p = patcher_in_front();
    ASSERT_NE(p, nullptr);
    target_box(p, "edits", 20);
    target_box(p, "cutonly", 100);
    target_box(p, "pictures", 180);
    run();
    struct Case {
        const char* what;
        int h, v;        // where the click makes the box the target
        bool picture;    // a picture on the scrap
        bool edit, paste;
        const char* pasted; // what Ctrl+V hands the box, or null
    } cases[] = {
        {"all four", 40, 30, false, true, true, "bpaste"},
        {"no bpaste", 120, 30, false, true, false, nullptr},
        {"pictures, none on the scrap", 200, 30, false, false, false, nullptr},
        {"pictures, one on the scrap", 200, 30, true, false, true, "bpastepic"},
        {"number box", 30, 88, false, false, false, nullptr},
    };
    for (const Case& c : cases) {
        tb::ZeroScrap();
        if (c.picture) tb::PutScrap(4, tb::FourCC("PICT"), "pict");
        click_local(300, 200);
        click_local(c.h, c.v);
        ASSERT_NE(patcher::keyboard_target(p), nullptr) << c.what;
        EXPECT_EQ(edit_states(), (std::vector<bool>{false, c.edit, c.edit, c.paste, c.edit})) << c.what;
        g_notes.clear();
        key('v', tb::cmdKey, 'v');
        EXPECT_EQ(g_notes, c.pasted ? std::vector<std::string>{c.pasted} : std::vector<std::string>{}) << c.what;
    }
    // Undo follows wind_setundo: the patcher leaves it alone.
    wind_setundo("Undo Typing", 1);
    EXPECT_TRUE(edit_states()[0]);
    EXPECT_EQ(item(windows::kEditMenu, 1).text, "Undo Typing");
}

// The console offers Cut, Copy and Clear while it holds a line, never
// Paste or Undo; its Cut empties it, and the items go off.
TEST_F(EditStatesTest, ConsoleOffersItsCommandsWhileItHoldsLines) {
    console::clear();
    Window* w = windows::console_open(tb::Rect{60, 40, 200, 300}, true);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(windows::front(), w);
    wind_setundo("Undo Typing", 1);
    EXPECT_EQ(edit_states(), (std::vector<bool>{false, false, false, false, false}));
    EXPECT_EQ(item(windows::kEditMenu, 1).text, "Undo");
    ::post("a line to cut");
    EXPECT_EQ(edit_states(), (std::vector<bool>{false, true, true, false, true}));
    choose_edit_item(3);
    EXPECT_EQ(console::line_count(), 0);
    EXPECT_EQ(edit_states(), (std::vector<bool>{false, false, false, false, false}));
    windows::hide(w);
}

// A plug-in window's owner answers chkmenu (handed Undo -1, the others 0)
// and undoitem; an answer left at -1 keeps wind_setundo's state and text.
// An owner without chkmenu keeps the items as before (all offered, Undo as
// wind_setundo set it).
TEST_F(EditStatesTest, PluginOwnersAnswersCombineWithSetundo) {
    t_object* probe = new_mprobe();
    t_object* o = new_menuowner();
    struct Case {
        const char* what;
        t_object* owner;
        t_menustate answer;
        bool nothing; // chkmenu sets nothing
        const char* undo_answer;
        const char* setundo_text;
        short setundo_on;
        std::vector<bool> want; // Undo, Cut, Copy, Paste, Clear
        const char* undo_text;
    } cases[] = {
        {"no chkmenu", probe, {}, false, "", "Undo Typing", 1, {true, true, true, true, true}, "Undo Typing"},
        {"no chkmenu, no undo", probe, {}, false, "", "", 0, {false, true, true, true, true}, "Undo"},
        {"undo left alone", o, {-1, 1, 0}, false, "", "Undo Typing", 1, {true, true, true, false, true},
         "Undo Typing"},
        {"undo left alone, own text", o, {-1, 0, 1}, false, "Redo Drag", "Undo Typing", 0,
         {false, false, false, true, false}, "Redo Drag"},
        {"undo answered", o, {1, 0, 0}, false, "", "Undo Typing", 0, {true, false, false, false, false}, "Undo"},
        {"undo refused", o, {0, 1, 1}, false, "Undo Cut", "Undo Typing", 1, {false, true, true, true, true},
         "Undo Cut"},
        {"nothing answered", o, {}, true, "", "Undo Typing", 1, {true, false, false, false, false}, "Undo Typing"},
    };
    for (const Case& c : cases) {
        t_wind* x = wind_new(c.owner, 40, 60, 300, 200, WIND_SHOW);
        ASSERT_NE(x, nullptr);
        g_answer = c.answer;
        g_answer_nothing = c.nothing;
        g_undo_answer = c.undo_answer;
        g_handed = t_menustate{7, 7, 7};
        wind_setundo(c.setundo_text, c.setundo_on);
        EXPECT_EQ(edit_states(), c.want) << c.what;
        EXPECT_EQ(item(windows::kEditMenu, 1).text, c.undo_text) << c.what;
        if (c.owner == o) {
            EXPECT_EQ(g_handed.m_undo, -1) << c.what;
            EXPECT_EQ(g_handed.m_edit, 0) << c.what;
            EXPECT_EQ(g_handed.m_paste, 0) << c.what;
            // Ctrl+Z reaches the owner exactly when Undo is offered.
            g_notes.clear();
            key('z', tb::cmdKey, 'z');
            EXPECT_EQ(g_notes.size(), c.want[0] ? 1u : 0u) << c.what;
        }
        freeobject(&x->w_ob);
    }
    // No front window: everything offered, the item reads "Undo".
    EXPECT_EQ(edit_states(), (std::vector<bool>{true, true, true, true, true}));
    EXPECT_EQ(item(windows::kEditMenu, 1).text, "Undo");
    freeobject(o);
    freeobject(probe);
}

// The Edit menu open over a patcher whose target box answers bcut but not
// bpaste: Undo and Paste grey, Cut, Copy and Clear black.
TEST_F(EditStatesTest, EditMenuShowsItsDisabledItems) {
    t_patcher* p = patcher_in_front();
    ASSERT_NE(p, nullptr);
    target_box(p, "cutonly", 220);
    run();
    click_local(240, 30);
    post(ev(tb::mouseDown, 70, 10, when));
    post(ev(tb::mouseUp, 70, 10, when + 1, tb::btnState));
    run();
    ASSERT_TRUE(windows::menu_is_open());
    golden("menu_edit_states.png", tb::Rect{0, 0, 230, 360});
    key(27, 0);
}

// The clipboard bridge on SDL's offscreen driver (SDL keeps the text).
class ClipboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tb::FlushEvents(tb::everyEvent);
        ASSERT_TRUE(windows::frame_open(320, 240, true, &why)) << why;
    }
    void TearDown() override { windows::frame_close(); }
    // The program loses the keyboard and gets it back.
    void away_and_back() {
        tb::PostEvent(ev(tb::osEvt, 0, 0, 1, 0, tb::suspendResumeMessage << 24));
        tb::PostEvent(ev(tb::osEvt, 0, 0, 2, 0, (tb::suspendResumeMessage << 24) | tb::resumeFlag));
        windows::run_events();
    }
    static std::string scrap_text() {
        tb::Handle h = tb::NewHandle(0);
        long n = tb::GetScrap(h, tb::FourCC("TEXT"), nullptr);
        std::string s = n >= 0 ? std::string(*h, static_cast<size_t>(n)) : "<none>";
        tb::DisposeHandle(h);
        return s;
    }
    std::string why;
};

TEST_F(ClipboardTest, TextRoundTripsWithMacRomanAndLineEnds) {
    // Out: Mac Roman "Café", CR, "naïve • 3×" (no ×: not Mac Roman).
    const std::string mac = "Caf\x8E\rna\x95ve \xA5";
    tb::ZeroScrap();
    ASSERT_EQ(tb::PutScrap(static_cast<long>(mac.size()), tb::FourCC("TEXT"), mac.data()), 0);
    EXPECT_EQ(display::clipboard(), "Caf\xC3\xA9\r\nna\xC3\xAFve \xE2\x80\xA2");
    // The program's own text comes back unchanged after a switch away.
    away_and_back();
    EXPECT_EQ(scrap_text(), mac);
    // Another program's text: LF and CR LF become CR; characters Mac Roman
    // lacks and bytes that are not UTF-8 become "?", nothing after them is lost.
    display::set_clipboard("Gr\xC3\xBC\xC3\x9F" "e\nx\r\ny \xE2\x82\xAC \xE4\xB8\xAD \xC3\nz");
    away_and_back();
    EXPECT_EQ(scrap_text(), "Gr\x9F\xA7" "e\rx\ry \xDB ? ?\rz");
    // Only after the keyboard came back: the clipboard changing meanwhile
    // does nothing until then.
    display::set_clipboard("later");
    EXPECT_NE(scrap_text(), "later");
}

TEST_F(ClipboardTest, PicturesStayPrivateAndMegabytesPass) {
    // A picture is not put on the system clipboard; it survives a switch
    // away while the system clipboard still holds the program's text.
    const std::string text = "caption";
    const std::string pict(4096, '\x11');
    tb::ZeroScrap();
    tb::PutScrap(static_cast<long>(text.size()), tb::FourCC("TEXT"), text.data());
    tb::PutScrap(static_cast<long>(pict.size()), tb::FourCC("PICT"), pict.data());
    EXPECT_EQ(display::clipboard(), "caption");
    away_and_back();
    EXPECT_EQ(tb::GetScrap(nullptr, tb::FourCC("PICT"), nullptr), 4096);
    EXPECT_EQ(tb::GetScrap(nullptr, tb::FourCC("snd "), nullptr), tb::noTypeErr);
    // Eight megabytes of lines with accents, both ways.
    std::string big;
    while (big.size() < 8u << 20)
        big += "ligne \x8E\x88 \xA5 0123456789\r";
    tb::ZeroScrap();
    tb::PutScrap(static_cast<long>(big.size()), tb::FourCC("TEXT"), big.data());
    std::string sys = display::clipboard();
    EXPECT_EQ(sys.size(), big.size() + big.size() / 22 * 5); // per 22-byte line: two 2-byte and one 3-byte character, CR LF
    display::set_clipboard(sys + "!");
    away_and_back();
    EXPECT_EQ(scrap_text(), big + "!");
    // Binary data (every byte but NUL) on the system clipboard.
    std::string bin;
    for (int i = 0; i < (1 << 20); ++i)
        bin += static_cast<char>(1 + i % 255);
    display::set_clipboard(bin);
    away_and_back();
    std::string got = scrap_text();
    EXPECT_GT(got.size(), 0u);
    EXPECT_LE(got.size(), bin.size());
}

} // namespace
} // namespace kiv::test
