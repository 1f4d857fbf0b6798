// The menubar object: its record written back byte for byte, and in the
// frame (SDL's offscreen driver): its menus in place of the standard ones
// (golden menubar_bar.png, menubar_synth.png, menubar_file.png; the
// standard bar back is the window tests' menubar.png), items
// chosen by a click and by a shortcut giving the outlets' numbers, the
// standard items redirected, another menubar taking over, and the
// standard menus back when the object goes.
#include "menubar/menubar.h"

#include "tests/patcher/env.h"
#include "tests/windows/golden_frame.h"
#include "ui/ui.h"
#include "windows/menus.h"
#include "windows/windows_int.h"

#include <string>
#include <vector>

namespace kiv::test {
namespace {

tb::EventRecord ev(uint16_t what, int h, int v, uint32_t when, uint16_t mods = 0, uint32_t msg = 0) {
    return tb::EventRecord{what, msg, when, tb::Point{static_cast<int16_t>(v), static_cast<int16_t>(h)},
                           mods};
}

// The menubar of a patcher (the first one found).
t_object* find_menubar(t_patcher* p, int skip = 0) {
    for (t_box* b = patcher::first_box(p); b; b = b->b_next)
        if (b->b_object && class_name(b->b_object) == gensym("menubar") && skip-- == 0) return b->b_object;
    return nullptr;
}

int g_quits = 0, g_opens = 0;

// A menubar of its own in a document: About, File (New, Open, Close, Save,
// Save As, two file items), Edit (one item of its own), Synth, Effects.
const char* const kDefinition =
    "#N menubar 6 0;\r\n"
    "#X about About My Synth;\r\n"
    "#X open 0;\r\n"
    "#X newitem 8;\r\n"
    "#X saveas 3;\r\n"
    "#X closeitem;\r\n"
    "#X file 21 Export/E;\r\n"
    "#X file 22 Print;\r\n"
    "#X edit 31 Transpose;\r\n"
    "#X menutitle 5 Synth;\r\n"
    "#X item 5 1 Play/P;\r\n"
    "#X item 5 2 Stop;\r\n"
    "#X item 5 3 -;\r\n"
    "#X item 5 4 (Record;\r\n"
    "#X menutitle 6 Effects;\r\n"
    "#X item 6 11 Echo;\r\n"
    "#X end;\r\n"
    "#P newobj 300 10 62 196617 menubar 6;\r\n";

class MenubarTest : public PatcherTest {
  protected:
    void SetUp() override {
        PatcherTest::SetUp();
        static bool started = false;
        if (!started) {
            started = true;
            ASSERT_TRUE(kivtest::drawing_loaded());
            menubar::register_class();
        }
        ASSERT_TRUE(kivtest::open_frame(&why)) << why;
        g_quits = g_opens = 0;
        windows::MenuHooks h;
        h.quit = [] { ++g_quits; };
        h.open = [] { ++g_opens; };
        windows::g_menu_hooks = h;
        windows::menus_setup();
        when = 7000000u + static_cast<uint32_t>(++serial) * 1000u;
    }
    void TearDown() override {
        PatcherTest::TearDown();
        EXPECT_EQ(windows::menubar_owner(), nullptr); // freeing the object gave the bar back
        windows::frame_close();
        windows::g_menu_hooks = windows::MenuHooks{};
    }

    // A patch with the menubar and a print per outlet ("mN"), in a window.
    t_patcher* open_patch(const std::string& more = "") {
        std::string s = "kiv v2;\r\n#N vpatcher 40 60 440 360;\r\n";
        s += kDefinition;
        for (int j = 0; j < 6; ++j)
            s += "#P newex " + std::to_string(20 + 50 * j) + " 40 40 196617 print m" + std::to_string(j + 1) +
                 ";\r\n";
        for (int j = 0; j < 6; ++j)
            s += "#P connect " + std::to_string(6) + " " + std::to_string(j) + " " + std::to_string(5 - j) +
                 " 0;\r\n";
        s += more;
        s += "#P pop 1;\r\n";
        t_patcher* p = load_text(s, "synth.pat");
        EXPECT_NE(p, nullptr);
        run();
        cap.clear();
        return p;
    }
    void install(t_object* mb, long on = 1) {
        t_atom a = atom_long(on);
        typedmess(mb, gensym("int"), 1, &a);
        run();
    }
    void run() {
        sched::run_batch(sched::logical_time());
        windows::run_events();
        windows::update_now();
    }
    void post(const tb::EventRecord& e) {
        tb::PostEvent(e);
        run();
    }
    void click(int h, int v) {
        post(ev(tb::mouseDown, h, v, when++));
        post(ev(tb::mouseUp, h, v, when++, tb::btnState));
        when += 100;
    }
    void key(unsigned char ch, uint16_t mods, int code = 0) {
        post(ev(tb::keyDown, 0, 0, when++, mods, static_cast<uint32_t>(code) << 8 | ch));
    }
    std::vector<short> ids() {
        std::vector<short> out;
        for (const windows::Menu& m : windows::menus())
            out.push_back(m.id);
        return out;
    }
    // The left edge of a menu's title on the bar: titles in bar order
    // (positions 1 to n - 1, then 0) from x = 6, each its text width + 20.
    int title_x(const char* title) {
        tb::GrafPtr saved = tb::CurrentPort();
        tb::SetPort(windows::frame_port());
        tb::TextFont(3);
        tb::TextSize(12);
        tb::TextFace(tb::normal);
        const auto& ms = windows::menus();
        std::vector<size_t> order;
        for (size_t p = 1; p < ms.size(); ++p)
            order.push_back(p);
        order.push_back(0);
        int x = 6, found = -1;
        for (size_t p : order) {
            if (ms[p].title == title) {
                found = x;
                break;
            }
            x += tb::TextWidth(ms[p].title.data(), 0, static_cast<short>(ms[p].title.size())) + 20;
        }
        tb::SetPort(saved);
        EXPECT_GE(found, 0) << title;
        return found + 5;
    }
    // The middle of item n (from 1) of the open menu: items 19 pixels high,
    // separators 8, from 2 pixels below the menu's top (the bar's last row).
    static int item_y(const windows::Menu& m, int n) {
        int y = windows::kMenuBarHeight - 1 + 2;
        for (int i = 1; i < n; ++i)
            y += m.items[static_cast<size_t>(i - 1)].separator ? 8 : 19;
        return y + (m.items[static_cast<size_t>(n - 1)].separator ? 4 : 9);
    }
    const windows::Menu& menu(const char* title) {
        for (const windows::Menu& m : windows::menus())
            if (m.title == title) return m;
        throw std::runtime_error("no menu");
    }
    void golden(const char* name, const tb::Rect& r) { kivtest::expect_frame_matches(KIV_MENUBAR_GOLDEN, name, r); }

    std::string why;
    uint32_t when = 0;
    static inline int serial = 0;
};

TEST_F(MenubarTest, TheRecordIsWrittenBackByteForByte) {
    // A defined menubar, one not defined, one with options and texts of
    // several atoms; each written back as it was read.
    std::string text = std::string("kiv v2;\r\n#N vpatcher 20 74 620 474;\r\n") + kDefinition +
                       "#N menubar 4 0;\r\n#X end;\r\n#P newobj 10 10 50 196617 menubar;\r\n"
                       "#N menubar 7 7;\r\n#X apple About 2 3.5 things;\r\n#X menutitle 7 Seven;\r\n"
                       "#X item 7 255 Item 1/Z;\r\n#X end;\r\n#P newobj 10 40 62 196617 menubar 7 7;\r\n"
                       "#P pop;\r\n";
    t_patcher* p = load_text(text, "menubars.pat");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(save_text(p), text);
    t_patcher* q = load_text(save_text(p), "again.pat");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(save_text(q), text);
    EXPECT_EQ(cap.text(), "");
}

TEST_F(MenubarTest, ItsMenusReplaceTheStandardOnesUntilItGoes) {
    t_patcher* p = open_patch();
    t_object* mb = find_menubar(p);
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(ids(), (std::vector<short>{328, 329, 330, 331}));
    install(mb);
    // About, File, Edit, the patch's menus, Window last.
    EXPECT_EQ(windows::menubar_owner(), mb);
    // u, the menubar's number, counts the menubars made in the program.
    ASSERT_FALSE(ids().empty());
    short u = static_cast<short>(ids()[0] - 5000);
    EXPECT_TRUE(u >= 0 && u < 100);
    EXPECT_EQ(ids(), (std::vector<short>{static_cast<short>(u + 5000), static_cast<short>(u + 5100),
                                         static_cast<short>(u + 5200), static_cast<short>(u + 5800),
                                         static_cast<short>(u + 5900), static_cast<short>(u + 5300)}));
    std::vector<std::string> file;
    for (const windows::MenuItem& it : menu("File").items)
        file.push_back(it.text + (it.key ? std::string("/") + static_cast<char>(it.key) : ""));
    EXPECT_EQ(file, (std::vector<std::string>{"New/N", "Open/O", "Close/W", "-", "Save/S", "Save As...",
                                              "Export/E", "Print", "-", "Kiv Menus", "Quit/Q"}));
    std::vector<std::string> edit;
    for (const windows::MenuItem& it : menu("Edit").items)
        edit.push_back(it.text);
    EXPECT_EQ(edit, (std::vector<std::string>{"Undo", "-", "Cut", "Copy", "Paste", "Clear", "-", "Transpose",
                                              "-", "Overdrive", "Resume"}));
    EXPECT_FALSE(menu("Edit").items.back().enabled); // Resume while not halted
    golden("menubar_bar.png", tb::Rect{0, 0, windows::kMenuBarHeight, 640});

    // The Synth menu opened by a click on its title: "(Record" disabled,
    // the separator, Play's shortcut.
    click(title_x("Synth"), 10);
    ASSERT_TRUE(windows::menu_is_open());
    golden("menubar_synth.png", tb::Rect{0, 0, 120, 320});
    // A click on Stop: 2 out of the Synth menu's outlet (5).
    int x = title_x("Synth") + 10;
    click(x, item_y(menu("Synth"), 2));
    EXPECT_FALSE(windows::menu_is_open());
    EXPECT_EQ(cap.text(), "m5: 2\n");
    // A separator sends nothing (the menu stays open), nor does a disabled
    // item (the menu closes).
    click(title_x("Synth"), 10);
    click(x, item_y(menu("Synth"), 3));
    EXPECT_TRUE(windows::menu_is_open());
    click(x, item_y(menu("Synth"), 4));
    EXPECT_FALSE(windows::menu_is_open());
    EXPECT_EQ(cap.text(), "m5: 2\n");

    // Shortcuts: Play (Ctrl+P), Export (Ctrl+E), New (Ctrl+N) sending 8;
    // Open (Ctrl+O) set to 0: the open dialog; Ctrl+Q quits.
    cap.clear();
    key('p', tb::cmdKey);
    key('e', tb::cmdKey);
    key('n', tb::cmdKey);
    EXPECT_EQ(cap.text(), "m5: 1\nm2: 21\nm2: 8\n");
    key('o', tb::cmdKey);
    EXPECT_EQ(g_opens, 1);
    key('q', tb::cmdKey);
    EXPECT_EQ(g_quits, 1);

    // The File menu drawn; Save (Ctrl+S) sends 3 - 1, Save As 3.
    cap.clear();
    click(title_x("File"), 10);
    ASSERT_TRUE(windows::menu_is_open());
    golden("menubar_file.png", tb::Rect{0, 0, 260, 260});
    click(title_x("File") + 10, item_y(menu("File"), 6));
    key('s', tb::cmdKey);
    EXPECT_EQ(cap.text(), "m2: 3\nm2: 2\n");
    // The Window menu lists the patch's window; choosing it sends 1.
    cap.clear();
    click(title_x("Window"), 10);
    ASSERT_EQ(menu("Window").items.size(), 1u);
    EXPECT_EQ(menu("Window").items[0].text, "synth");
    click(title_x("Window") + 10, item_y(menu("Window"), 1));
    EXPECT_EQ(cap.text(), "m4: 1\n");

    // File's "Kiv Menus" brings the standard menus back; "int 1" again
    // installs them; freeing the object (the patcher goes) gives the bar
    // back.
    click(title_x("File"), 10);
    click(title_x("File") + 10, item_y(menu("File"), 10));
    EXPECT_EQ(windows::menubar_owner(), nullptr);
    EXPECT_EQ(ids(), (std::vector<short>{328, 329, 330, 331}));
    run();
    kivtest::expect_frame_matches(KIV_WINDOWS_GOLDEN, "menubar.png", tb::Rect{0, 0, windows::kMenuBarHeight, 640});
    install(mb);
    EXPECT_EQ(windows::menubar_owner(), mb);
    freeobject(reinterpret_cast<t_object*>(p));
    EXPECT_EQ(windows::menubar_owner(), nullptr);
    EXPECT_EQ(ids(), (std::vector<short>{328, 329, 330, 331}));
    // The standard commands work again.
    key('q', tb::cmdKey);
    EXPECT_EQ(g_quits, 2);
}

TEST_F(MenubarTest, AnotherMenubarTakesOverAndIntZeroRestores) {
    std::string second = "#N menubar 5 3;\r\n#X about Second;\r\n#X menutitle 5 Other;\r\n"
                         "#X item 5 1 Thing/T;\r\n#X end;\r\n#P newobj 300 100 62 196617 menubar 5 3;\r\n"
                         "#P newex 300 130 40 196617 print two;\r\n#P connect 1 4 0 0;\r\n";
    t_patcher* p = open_patch(second);
    t_object* first = find_menubar(p, 1); // boxes from the newest: the second one comes first
    t_object* other = find_menubar(p, 0);
    ASSERT_TRUE(first && other && first != other);
    install(first);
    install(other);
    EXPECT_EQ(windows::menubar_owner(), other);
    // "switch" sent by hand to the bar on show changes nothing.
    typedmess(other, gensym("switch"), 0, nullptr);
    EXPECT_EQ(windows::menubar_owner(), other);
    // Options 3: no Overdrive, no Resume, so no separator for them either.
    EXPECT_EQ(menu("Edit").items.size(), 6u);
    key('t', tb::cmdKey);
    key('p', tb::cmdKey); // the first one's shortcut is gone
    EXPECT_EQ(cap.text(), "two: 1\n");
    // The first one was told: its "int 0" leaves the bar alone.
    install(first, 0);
    EXPECT_EQ(windows::menubar_owner(), other);
    install(other, 0);
    EXPECT_EQ(windows::menubar_owner(), nullptr);
    EXPECT_EQ(ids(), (std::vector<short>{328, 329, 330, 331}));
    // Not defined: "int 1" is refused and the standard menus stay.
    cap.clear();
    t_object* bare = static_cast<t_object*>(newinstance(gensym("menubar"), 0, nullptr));
    ASSERT_NE(bare, nullptr);
    install(bare);
    EXPECT_EQ(windows::menubar_owner(), nullptr);
    EXPECT_EQ(cap.text(), "\xA5 error: menubar: no menus defined yet; the standard menus stay\n");
    freeobject(bare);
}

} // namespace
} // namespace kiv::test
