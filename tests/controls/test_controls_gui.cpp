// The controls in a patcher window: golden images of each control in its
// states, and the mouse and the keyboard driving them through the window
// layer's event queue (events posted as the display would post them).
#include "controls/controls.h"
#include "platform/platform.h"
#include "tests/patcher/env.h"
#include "ui/ui.h"
#include "tests/windows/golden_frame.h"
#include "windows/windows_int.h"
#include "tests/controls/picture_words.h"

#include "files/files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace kiv::test {
namespace {

using windows::Window;

tb::EventRecord ev(uint16_t what, int h, int v, uint32_t when, uint16_t mods = 0, uint32_t msg = 0) {
    return tb::EventRecord{what, msg, when, tb::Point{static_cast<int16_t>(v), static_cast<int16_t>(h)}, mods};
}

class ControlsGui : public PatcherTest {
  protected:
    void SetUp() override {
        PatcherTest::SetUp();
        static bool started = false;
        if (!started) {
            started = true;
            ASSERT_TRUE(kivtest::drawing_loaded());
            controls::register_all();
        }
        ASSERT_TRUE(kivtest::open_frame(&why)) << why;
        when = 2000000u + static_cast<uint32_t>(++serial) * 1000u;
    }
    void TearDown() override {
        PatcherTest::TearDown();
        windows::frame_close();
    }

    t_patcher* open(std::initializer_list<const char*> records, const std::string& more = "") {
        std::string s = "kiv v2;\r\n#N vpatcher 40 60 440 360;\r\n";
        for (const char* r : records)
            s += std::string(r) + ";\r\n";
        s += more;
        s += "#P pop 1;\r\n";
        t_patcher* p = load_text(s, "controls.pat");
        EXPECT_NE(p, nullptr);
        w = p ? windows::patcher_window(p) : nullptr;
        EXPECT_NE(w, nullptr);
        settle();
        cap.clear();
        return p;
    }
    // Queued redraws and deferred calls, then the window's updates.
    void settle() {
        sched::run_batch(sched::logical_time());
        windows::run_events();
        windows::update_now();
    }
    tb::Point global(int h, int v) {
        tb::Rect c = windows::content_rect(w);
        tb::Point s = windows::scroll(w);
        return tb::Point{static_cast<int16_t>(c.top + v - s.v), static_cast<int16_t>(c.left + h - s.h)};
    }
    void post(const tb::EventRecord& e) {
        tb::PostEvent(e);
        windows::run_events();
        settle();
    }
    void down(int h, int v, uint16_t mods = 0) {
        tb::Point g = global(h, v);
        post(ev(tb::mouseDown, g.h, g.v, when++, mods));
    }
    void move(int h, int v) {
        tb::Point g = global(h, v);
        post(ev(tb::osEvt, g.h, g.v, when++, 0, tb::mouseMovedMessage << 24));
    }
    void up(int h, int v) {
        tb::Point g = global(h, v);
        post(ev(tb::mouseUp, g.h, g.v, when++, tb::btnState));
        when += 100; // the next click is never a double click
    }
    void key(unsigned char ch) {
        tb::Point g = global(0, 0);
        post(ev(tb::keyDown, g.h, g.v, when++, tb::btnState, ch));
    }

    // Compares the window with a golden PNG (or writes it).
    void golden(const char* name) {
        kivtest::expect_frame_matches(KIV_CONTROLS_GOLDEN, name, windows::struct_rect(w));
    }

    Window* w = nullptr;
    std::string why;
    uint32_t when = 0;
    static inline int serial = 0;
};

const char* kNumber = "#P number 20 20 50 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0";

// Each control in its states: number boxes plain, with limits and the
// focus, typed (ellipsis), note names, bank-program, hexadecimal, binary,
// without triangle, transparent and bold; float boxes; toggles off and on;
// buttons unlit and lit; sliders; a preset with stored and recalled slots;
// a picture; a plug-in's box whose class is missing.
TEST_F(ControlsGui, EachControlInItsStates) {
    t_patcher* p = open({
        "#P number 20 20 50 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0",    // 21
        "#P number 80 20 50 9 0 0 256 3 0 0 0 221 221 221 222 222 222 0 0 0",  // 20 notes C3
        "#P number 140 20 50 9 0 0 1024 3 0 0 0 221 221 221 222 222 222 0 0 0", // 19 bank-program
        "#P number 200 20 50 9 0 0 16 3 0 0 0 221 221 221 222 222 222 0 0 0",  // 18 hex
        "#P number 260 20 50 9 0 0 2048 3 0 0 0 221 221 221 222 222 222 0 0 0", // 17 binary
        "#P number 20 50 50 9 0 0 32 3 0 0 0 221 221 221 222 222 222 0 0 0",   // 16 no triangle
        "#P number 80 50 50 9 0 0 8196 3 0 0 0 221 221 221 222 222 222 0 0 0", // 15 transparent bold
        "#P number 140 50 50 12 0 0 0 3 0 0 0 255 255 200 222 222 222 0 0 0",   // 14 size 12, colour
        "#P flonum 200 50 50 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0",   // 13
        "#P flonum 260 50 40 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0",   // 12 narrow
        "#P toggle 20 90 15 0",                                                 // 11
        "#P toggle 40 90 20 0",                                                 // 10
        "#P button 70 90 15 0",                                                 // 9
        "#P button 90 90 20 5",                                                 // 8
        "#P slider 130 90 15 40 0 1",                                           // 7
        "#P slider 150 90 20 40 0 1",                                           // 6
        "#P preset 190 90 47 27",                                               // 5
        "#P user fancyknob 250 90 40 40 1 2 3",                                 // 4
        "#P number 20 160 50 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0",   // 3 typed
        "#P newex 300 160 40 196617 print x",                                   // 2
        "#P toggle 80 160 15 0",                                                // 1
        "#P number 120 160 50 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0",  // 0 dragged
    }, picture_records(picture_words(30, 20), 200, 160, 30, 20) +                 // pictures, after the indexed boxes
       picture_records(picture_words(60, 40), 250, 200, 30, 20));               // a larger one, clipped
    auto box = [&](long i) { return &patcher::box_at(p, i + 2)->b_ob; };
    auto send = [&](long i, long v) { typedmess(box(i), sym::int_, 1, std::vector<t_atom>{atom_long(v)}.data()); };
    auto sendf = [&](long i, double v) {
        typedmess(box(i), sym::float_, 1, std::vector<t_atom>{atom_float(static_cast<float>(v))}.data());
    };
    send(21, 42);
    send(20, 61);
    send(19, 9);
    send(18, 255);
    send(17, 5);
    send(16, -17);
    send(15, 123);
    send(14, 7);
    sendf(13, 3.25);
    sendf(12, 12345.678);
    send(10, 1);
    typedmess(box(8), sym::bang, 0, nullptr); // lit until its clock runs
    send(7, 0);
    send(6, 30);
    // The preset: slot 1 stored, slot 2 stored and recalled last.
    typedmess(box(5), gensym("store"), 1, std::vector<t_atom>{atom_long(1)}.data());
    settle();
    typedmess(box(5), gensym("store"), 1, std::vector<t_atom>{atom_long(2)}.data());
    settle();
    send(5, 2);
    settle();
    // A number typed and not yet sent: the value and the ellipsis.
    down(30, 165);
    up(30, 165);
    key('-');
    key('4');
    key('7');
    // A number being dragged: the active colours.
    down(130, 165);
    move(130, 160);
    golden("controls.png");
    up(130, 160);
}

TEST_F(ControlsGui, DraggingAnIntegerBoxGivesOneUnitPerPixel) {
    open({kNumber, "#P newex 20 60 40 196617 print n", "#P connect 1 0 0 0"});
    ASSERT_TRUE(tb::CursorVisible());
    down(30, 25);
    EXPECT_FALSE(tb::CursorVisible()); // hidden while dragging
    move(30, 24);
    move(30, 22);
    move(30, 22); // no movement: nothing
    move(30, 27);
    EXPECT_FALSE(tb::CursorVisible());
    up(30, 27);
    EXPECT_TRUE(tb::CursorVisible()); // shown again at mouse-up
    EXPECT_EQ(cap.text(), "n: 1\nn: 3\nn: -2\n");
}

// However a number drag ends, the pointer is shown again exactly once:
// a drag of a second box taking over, the window closing mid-drag.
TEST_F(ControlsGui, ThePointerComesBackHoweverADragEnds) {
    t_patcher* p = open({kNumber, "#P number 20 60 50 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0"});
    down(30, 25);
    EXPECT_FALSE(tb::CursorVisible());
    down(30, 65); // no mouse-up in between: the second drag takes over
    EXPECT_FALSE(tb::CursorVisible());
    up(30, 65);
    EXPECT_TRUE(tb::CursorVisible());
    down(30, 25);
    EXPECT_FALSE(tb::CursorVisible());
    windows::hide(w); // the window goes while the button is down
    EXPECT_TRUE(tb::CursorVisible());
    up(30, 25);
    EXPECT_TRUE(tb::CursorVisible()); // and not shown twice (the level stays balanced)
    tb::HideCursor();
    EXPECT_FALSE(tb::CursorVisible());
    tb::ShowCursor();
    (void)p;
}

TEST_F(ControlsGui, DraggingWithOutputAtMouseUpSendsOnceWhenChanged) {
    open({"#P number 20 20 50 9 0 0 64 3 0 0 0 221 221 221 222 222 222 0 0 0",
          "#P newex 20 60 40 196617 print n", "#P connect 1 0 0 0"});
    down(30, 25);
    move(30, 24);
    move(30, 22);
    EXPECT_EQ(cap.text(), "");
    up(30, 22);
    EXPECT_EQ(cap.text(), "n: 3\n");
    // Back where it started: nothing at mouse-up.
    cap.clear();
    down(30, 25);
    move(30, 20);
    move(30, 25);
    up(30, 25);
    EXPECT_EQ(cap.text(), "");
}

TEST_F(ControlsGui, DraggingAFloatBoxInHundredthsOrUnits) {
    t_patcher* p = open({"#P flonum 20 20 60 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0",
                         "#P newex 20 60 40 196617 print f", "#P connect 1 0 0 0"});
    t_atom v = atom_float(3.25f);
    typedmess(&patcher::box_at(p, 1)->b_ob, gensym("set"), 1, &v);
    settle();
    // Text "3.25" from left + 8: the boundary lies one digit width after
    // that (one integer digit), so a click just right of it is on the "2".
    short w5 = 0;
    {
        tb::GrafPtr saved;
        tb::GetPort(&saved);
        tb::SetPort(windows::port(w));
        tb::TextFont(3);
        tb::TextSize(9);
        w5 = tb::CharWidth('5');
        tb::SetPort(saved);
    }
    int on_two = 20 + 8 + w5 + 2;
    down(on_two, 25);
    for (int d = 1; d <= 5; ++d)
        move(on_two, 25 - d);
    up(on_two, 20);
    EXPECT_EQ(cap.lines().back(), "f: 3.300000");
    // On the "3": whole units from the value truncated.
    cap.clear();
    down(22, 25);
    move(22, 24);
    move(22, 23);
    up(22, 23);
    EXPECT_EQ(cap.text(), "f: 4.000000\nf: 5.000000\n");
}

TEST_F(ControlsGui, TypingANumberAndReturn) {
    open({kNumber, "#P newex 20 60 40 196617 print n", "#P connect 1 0 0 0"});
    down(30, 25);
    up(30, 25);
    key('-');
    key('1');
    key('2');
    EXPECT_EQ(cap.text(), ""); // stored and shown, not sent
    key(13);
    EXPECT_EQ(cap.text(), "n: -12\n");
    cap.clear();
    key(30); // up arrow
    key(31);
    key(31);
    EXPECT_EQ(cap.text(), "n: -11\nn: -12\nn: -13\n");
}

TEST_F(ControlsGui, ClicksOnButtonToggleAndSlider) {
    open({"#P button 20 20 15 0", "#P toggle 50 20 15 0", "#P slider 80 20 15 128 0 1",
          "#P newex 20 200 40 196617 print b", "#P newex 50 200 40 196617 print t",
          "#P newex 80 200 40 196617 print s", "#P connect 5 0 2 0", "#P connect 4 0 1 0",
          "#P connect 3 0 0 0"});
    down(25, 25);
    up(25, 25);
    down(55, 25);
    up(55, 25);
    down(55, 25);
    up(55, 25);
    // The slider: the value follows the pointer upward from the click
    // (the pointer stays shown).
    down(85, 100);
    EXPECT_TRUE(tb::CursorVisible());
    move(85, 90);
    move(85, 95);
    move(85, 200); // clamped at 0
    up(85, 200);
    EXPECT_EQ(cap.text(), "b: bang\nt: 1\nt: 0\ns: 10\ns: 5\ns: 0\n");
}

TEST_F(ControlsGui, TypingNoteNamesAndFloats) {
    // Note names with middle C as C3: "d" the natural note in the current
    // octave, a digit the octave, "-" then 1 and 2 the octaves below 0.
    open({"#P number 20 20 50 9 0 0 256 3 0 0 0 221 221 221 222 222 222 0 0 0",
          "#P flonum 20 100 50 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0",
          "#P newex 20 60 40 196617 print n", "#P newex 20 140 40 196617 print f",
          "#P connect 3 0 1 0", "#P connect 2 0 0 0"});
    down(30, 25);
    up(30, 25);
    for (unsigned char c : {'d', '3', 'F', '-', '1', '9'})
        key(c);
    EXPECT_EQ(cap.text(), "n: 2\nn: 62\nn: 66\nn: 18\nn: 18\nn: 138\n");
    // The float box: "-", ".", "5", "2", Return; Tab bangs the right outlet.
    cap.clear();
    down(30, 105);
    up(30, 105);
    for (unsigned char c : {'-', '.', '5', '2'})
        key(c);
    EXPECT_EQ(cap.text(), "");
    key(13);
    EXPECT_EQ(cap.text(), "f: -0.520000\n");
}

TEST_F(ControlsGui, PresetCellsStoreWithShiftAndRecall) {
    t_patcher* p = open({"#P preset 20 20 47 27", "#P toggle 100 20 15 0", "#P newex 100 60 40 196617 print t",
                         "#P newex 20 60 40 196617 print slot", "#P connect 3 1 0 0", "#P connect 2 0 1 0"});
    t_object* tog = &patcher::box_at(p, 2)->b_ob;
    typedmess(tog, sym::set, 1, std::vector<t_atom>{atom_long(1)}.data());
    // Shift-click on cell 2 (second column, first row) stores into slot 2.
    down(35, 25, tb::shiftKey);
    up(35, 25);
    typedmess(tog, sym::set, 1, std::vector<t_atom>{atom_long(0)}.data());
    cap.clear();
    down(25, 25); // cell 1: empty, nothing
    up(25, 25);
    down(35, 25);
    up(35, 25);
    EXPECT_EQ(cap.text(), "slot: 2\nt: 1\n");
}

TEST_F(ControlsGui, AButtonStaysLitUntil150MsAfterTheLastBang) {
    t_patcher* p = open({"#P button 20 20 15 0"});
    t_object* b = &patcher::box_at(p, 0)->b_ob;
    const tb::PixMap* fm = windows::frame_pixels();
    tb::Point c = global(28, 28); // inside the circle
    auto lit = [&] {
        windows::update_now();
        uint32_t px = reinterpret_cast<const uint32_t*>(fm->baseAddr + c.v * fm->rowBytes)[c.h] & 0xFFFFFF;
        return px == (tb::PixelOf(ui::palette(32)) & 0xFFFFFF);
    };
    EXPECT_FALSE(lit());
    double t0 = sched::logical_time();
    typedmess(b, sym::bang, 0, nullptr);
    sched::run_batch(t0 + 100);
    windows::run_events();
    EXPECT_TRUE(lit());
    typedmess(b, sym::bang, 0, nullptr);
    sched::run_batch(t0 + 200); // 100 ms after the second bang
    windows::run_events();
    EXPECT_TRUE(lit());
    sched::run_batch(t0 + 260);
    windows::run_events();
    EXPECT_FALSE(lit());
}

// bpatcher boxes: the inner patcher drawn inside the box, displaced by the
// box's position and offsets and clipped to it; framed or not; a click
// passed in reaches the toggle inside; the document is written back with the
// inner boxes at their own positions.
const char* const kBpatcherDoc[] = {
    "#P bpatcher 20 40 160 100 -10 5 3",
    "#N vpatcher 0 0 160 100",
    "#P toggle 20 10 15 0",
    "#P newex 50 10 40 196617 print t",
    "#P message 20 40 80 196617 hello there",
    "#P newex 90 70 160 196617 t b b b b b b b b b b b b",
    "#P connect 3 0 2 0",
    "#P pop",
    "#BP pop 0",
    "#P bpatcher 220 40 120 80 15 20 2",
    "#N vpatcher 0 0 100 60",
    "#P newex 0 0 60 196617 print corner",
    "#P newex 70 40 60 196617 print clipped",
    "#P pop",
    "#BP pop 0",
};

TEST_F(ControlsGui, BpatcherDrawsItsPatcherOffsetClippedAndFramed) {
    std::string more;
    for (const char* r : kBpatcherDoc)
        more += std::string(r) + ";\r\n";
    t_patcher* p = open({}, more);
    ASSERT_NE(p, nullptr);
    golden("bpatcher.png");
    // The toggle at (20, 10) inside shows at (20 - 10 + 20, 40 + 5 + 10).
    down(37, 62);
    up(37, 62);
    EXPECT_EQ(cap.text(), "t: 1\n");
    golden("bpatcher_click.png");
    // A click on the empty part of the box reaches nothing.
    down(150, 130);
    up(150, 130);
    EXPECT_EQ(cap.text(), "t: 1\n");
    // Written back with the inner boxes where the document had them.
    std::string want = "kiv v2;\r\n#N vpatcher 40 60 440 360;\r\n" + more + "#P pop;\r\n";
    EXPECT_EQ(save_text(p), want);
}

// An offset given before the box is first drawn applies at that drawing;
// xoffset moves the inner boxes by the change.
TEST_F(ControlsGui, BpatcherOffsetBeforeTheFirstDrawingAndXoffset) {
    t_patcher* p = open({"#P bpatcher 20 40 160 100 0 0 2", "#N vpatcher 0 0 160 100",
                         "#P toggle 40 10 15 0", "#P newex 70 10 40 196617 print t",
                         "#P connect 1 0 0 0", "#P pop", "#BP pop 0"},
                        "");
    ASSERT_NE(p, nullptr);
    t_box* bp = patcher::box_at(p, 0);
    t_patcher* inner = nullptr;
    long i = 0;
    inner = static_cast<t_patcher*>(object_subpatcher(&bp->b_ob, &i, nullptr));
    ASSERT_NE(inner, nullptr);
    t_box* tog = patcher::box_at(inner, 1);
    // Already drawn once: the toggle sits at (20 + 40, 40 + 10).
    EXPECT_EQ(tog->b_rect.left, 60);
    EXPECT_EQ(tog->b_rect.top, 50);
    typedmess(&bp->b_ob, gensym("xoffset"), 1, std::vector<t_atom>{atom_long(-20)}.data());
    EXPECT_EQ(tog->b_rect.left, 40);
    settle();
    down(45, 55);
    up(45, 55);
    EXPECT_EQ(cap.text(), "t: 1\n");

    // A second document, not shown yet: the pending offset waits for the
    // first drawing.
    t_patcher* q = load_text("kiv v2;\r\n#N vpatcher 40 60 440 360;\r\n#P bpatcher 20 40 160 100 0 0 2;\r\n"
                             "#N vpatcher 0 0 160 100;\r\n#P toggle 40 10 15 0;\r\n#P pop;\r\n#BP pop 0;\r\n#P pop;\r\n",
                             "pending.pat");
    ASSERT_NE(q, nullptr);
    t_box* qb = patcher::box_at(q, 0);
    i = 0;
    t_patcher* qin = static_cast<t_patcher*>(object_subpatcher(&qb->b_ob, &i, nullptr));
    ASSERT_NE(qin, nullptr);
    auto offset = reinterpret_cast<void* (*)(t_box*, long, long)>(zgetfn(&qb->b_ob, gensym("offset")));
    ASSERT_NE(offset, nullptr);
    offset(qb, -20, 7);
    t_box* qt = patcher::box_at(qin, 0);
    EXPECT_EQ(qt->b_rect.left, 40); // nothing moves before the drawing
    typedmess(&q->ob, gensym("front"), 0, nullptr);
    settle();
    EXPECT_EQ(qt->b_rect.left, 20 - 20 + 40);
    EXPECT_EQ(qt->b_rect.top, 40 + 7 + 10);
    patcher::free_patcher(q);
}

// Ctrl+Shift held (the command and shift keys, 768; Ctrl sets the control
// bit as well) drags a bpatcher's view: the offsets follow the pointer, the
// inner boxes with them, the box shows the offsets while the button is down,
// and the document is written with the new offsets. With the no-scroll
// flag, or with Alt as well, the press is an ordinary click inside.
TEST_F(ControlsGui, BpatcherViewFollowsACommandShiftDrag) {
    std::string more;
    for (const char* r : {"#P bpatcher 20 40 160 100 0 0 3", "#N vpatcher 0 0 160 100",
                          "#P inlet 5 5 15 0", "#P toggle 30 10 15 0", "#P newex 60 10 40 196617 print t",
                          "#P outlet 5 75 15 0", "#P connect 2 0 1 0", "#P connect 2 0 0 0", "#P pop",
                          "#BP pop 0", "#P bpatcher 220 40 120 80 0 0 7", "#N vpatcher 0 0 100 60",
                          "#P toggle 10 10 15 0", "#P newex 40 10 40 196617 print u",
                          "#P connect 1 0 0 0", "#P pop", "#BP pop 0"})
        more += std::string(r) + ";\r\n";
    t_patcher* p = open({}, more);
    ASSERT_NE(p, nullptr);
    t_box* first = patcher::box_at(p, 1);
    long i = 0;
    auto* inner = static_cast<t_patcher*>(object_subpatcher(&first->b_ob, &i, nullptr));
    ASSERT_NE(inner, nullptr);
    t_box* tog = patcher::box_at(inner, 2);
    constexpr uint16_t kCtrlShift = tb::cmdKey | tb::controlKey | tb::shiftKey;
    down(150, 120, kCtrlShift);
    move(158, 125);
    move(165, 130);
    golden("bpatcher_drag.png");
    up(165, 130);
    EXPECT_EQ(tog->b_rect.left, 20 + 15 + 30);
    EXPECT_EQ(tog->b_rect.top, 40 + 10 + 10);
    EXPECT_EQ(cap.text(), "");
    EXPECT_NE(save_text(p).find("#P bpatcher 20 40 160 100 15 10 3;"), std::string::npos);
    // The toggle takes clicks where it shows now.
    down(70, 65);
    up(70, 65);
    EXPECT_EQ(cap.text(), "t: 1\n");
    // Alt as well: an ordinary click; the no-scroll box: an ordinary click.
    down(70, 65, kCtrlShift | tb::optionKey);
    up(70, 65);
    down(235, 55, kCtrlShift);
    up(235, 55);
    EXPECT_EQ(cap.text(), "t: 1\nt: 0\nu: 1\n");
    std::string text = save_text(p);
    EXPECT_NE(text.find("#P bpatcher 20 40 160 100 15 10 3;"), std::string::npos) << text;
    EXPECT_NE(text.find("#P bpatcher 220 40 120 80 0 0 7;"), std::string::npos) << text;
}

// A number box inside a bpatcher takes the keys typed in the outer window
// once clicked: the bpatcher passes them in (its key).
TEST_F(ControlsGui, BpatcherPassesKeysToTheBoxInside) {
    std::string more;
    for (const char* r : {"#P bpatcher 20 40 160 100 0 0 2", "#N vpatcher 0 0 160 100", kNumber,
                          "#P newex 20 60 40 196617 print n", "#P connect 1 0 0 0", "#P pop", "#BP pop 0"})
        more += std::string(r) + ";\r\n";
    t_patcher* p = open({}, more);
    ASSERT_NE(p, nullptr);
    down(50, 65);
    up(50, 65);
    key('4');
    key('2');
    key(13);
    EXPECT_EQ(cap.text(), "n: 42\n");
    // Its patcher draws through the outer window (the box's setport and
    // realwind).
    t_box* bp = patcher::first_box(p);
    long i = 0;
    auto* inner = static_cast<t_patcher*>(object_subpatcher(&bp->b_ob, &i, nullptr));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(patcher_gethwnd(inner), patcher_gethwnd(p));
    tb::GrafPtr saved = tb::CurrentPort();
    tb::SetPort(windows::frame_port());
    t_grafport* previous = patcher_setport(inner);
    EXPECT_EQ(static_cast<void*>(tb::CurrentPort()), static_cast<void*>(windows::port(w)));
    patcher_restoreport(previous);
    EXPECT_EQ(static_cast<void*>(tb::CurrentPort()), static_cast<void*>(windows::frame_port()));
    tb::SetPort(saved);
}

// The context menu (the right button) of a bpatcher that shows a document
// from its file offers "Open Original"; choosing it opens the document in a
// window of its own, in front. The patcher's window opened from the box
// offers the same; Escape dismisses the menu; an embedded bpatcher offers
// nothing.
TEST_F(ControlsGui, BpatcherContextMenuOpensTheOriginal) {
    files::InitOptions o;
    o.app_folder = ::testing::TempDir();
    o.has_common_files = true;
    o.common_files = ::testing::TempDir();
    files::init(o);
    std::string dir = ::testing::TempDir() + "bp-original-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, const std::string& text) {
        std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    };
    write("bporig.pat", "kiv v2;\r\n#N vpatcher 60 80 300 240;\r\n#P toggle 10 10 15 0;\r\n"
                        "#P message 40 10 60 196617 original;\r\n#P pop;\r\n");
    write("holder.pat", "kiv v2;\r\n#N vpatcher 40 60 440 360;\r\n#P bpatcher 20 40 160 100 0 0 bporig.pat 1;\r\n"
                        "#P bpatcher 220 40 120 80 0 0 2;\r\n#N vpatcher 0 0 100 60;\r\n#P pop;\r\n#BP pop 0;\r\n"
                        "#P pop 1;\r\n");
    t_path path = files::path_of_folder(dir);
    auto* p = static_cast<t_patcher*>(fileload("holder.pat", path));
    ASSERT_NE(p, nullptr);
    w = windows::patcher_window(p);
    ASSERT_NE(w, nullptr);
    settle();
    auto originals = [] {
        std::vector<t_patcher*> v;
        patcher::each_toplevel(
            [](t_patcher* q, void* a) {
                if (patcher::file_name(q) == gensym("bporig.pat"))
                    static_cast<std::vector<t_patcher*>*>(a)->push_back(q);
            },
            &v);
        return v;
    };
    static int shown = 0;
    static tb::Rect picture{};
    shown = 0;
    picture = windows::struct_rect(w);
    windows::g_hooks.dialog_shown = [] {
        if (++shown == 1) kivtest::expect_frame_matches(KIV_CONTROLS_GOLDEN, "bpatcher_context_menu.png", picture);
    };
    // Right button on the box, then Return (chooses the highlighted entry).
    auto right_click = [&](Window* in, int h, int v, unsigned char then) {
        tb::Rect c = windows::content_rect(in);
        tb::Point g{static_cast<int16_t>(c.top + v), static_cast<int16_t>(c.left + h)};
        tb::PostEvent(ev(tb::mouseDown, g.h, g.v, when++, tb::btnState, tb::secondaryButton));
        tb::PostEvent(ev(tb::mouseUp, g.h, g.v, when++, tb::btnState, tb::secondaryButton));
        tb::PostEvent(ev(tb::keyDown, g.h, g.v, when++, tb::btnState, then));
        windows::run_events();
        settle();
    };
    right_click(w, 100, 100, 27); // Escape
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(originals().empty());
    right_click(w, 100, 100, 13);
    EXPECT_EQ(shown, 2);
    std::vector<t_patcher*> opened = originals();
    ASSERT_EQ(opened.size(), 1u);
    Window* ow = windows::patcher_window(opened[0]);
    ASSERT_NE(ow, nullptr);
    EXPECT_TRUE(windows::visible(ow));
    EXPECT_EQ(windows::front(), ow);
    // The embedded box: no menu.
    right_click(w, 260, 60, 27);
    EXPECT_EQ(shown, 2);
    // The box's patcher in its own window: its context menu is the box's.
    t_box* bp = patcher::box_at(p, 1);
    auto vis = reinterpret_cast<void* (*)(t_box*)>(zgetfn(&bp->b_ob, gensym("vis")));
    ASSERT_NE(vis, nullptr);
    vis(bp);
    settle();
    long i = 0;
    auto* inner = static_cast<t_patcher*>(object_subpatcher(&bp->b_ob, &i, nullptr));
    Window* iw = windows::patcher_window(inner);
    ASSERT_NE(iw, nullptr);
    right_click(iw, 150, 100, 13);
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(originals().size(), 2u);
    windows::g_hooks.dialog_shown = nullptr;
    EXPECT_EQ(cap.text(), "");
    std::filesystem::remove_all(dir);
}

// A picture file: the 512-byte header, then the picture data.
std::string write_picture_file(const std::string& name, const std::vector<int32_t>& words, size_t extra = 0) {
    std::string path = ::testing::TempDir() + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::vector<unsigned char> bytes(512, 0);
    for (int32_t w : words)
        for (int k = 3; k >= 0; --k)
            bytes.push_back(static_cast<unsigned char>(static_cast<uint32_t>(w) >> (8 * k)));
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (extra) {
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() + extra)), 0);
    }
    return path;
}

// Pictures read from files by name: drawn (golden picture_file.png) and
// written into the document as its words; a damaged file and an enormous
// one are refused and the box keeps its picture.
TEST_F(ControlsGui, PicturesFromFiles) {
    std::vector<int32_t> words = picture_words(40, 30);
    std::string good = write_picture_file("kiv_picture.pct", words);
    std::vector<int32_t> junk(40, 0x7FFF1234);
    std::string damaged = write_picture_file("kiv_damaged.pct", junk);
    std::string huge = write_picture_file("kiv_huge.pct", words, size_t{17} << 20);
    std::string rec = "#P vpicture 19 19 81 61 " + good;
    t_patcher* p = open({rec.c_str(), "#P vpicture 99 19 161 61"});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cap.text(), "");
    // The second box reads the same file by script; the first then refuses
    // the damaged and the enormous file and keeps its picture.
    t_box* second = patcher::box_at(p, 0);
    t_box* first = patcher::box_at(p, 1);
    t_atom name = atom_sym(gensym(good.c_str()));
    typedmess(&second->b_ob, gensym("read"), 1, &name);
    name = atom_sym(gensym(damaged.c_str()));
    typedmess(&first->b_ob, gensym("read"), 1, &name);
    name = atom_sym(gensym(huge.c_str()));
    typedmess(&first->b_ob, gensym("read"), 1, &name);
    name = atom_sym(gensym("no_such_picture.pct"));
    typedmess(&first->b_ob, gensym("read"), 1, &name);
    typedmess(&first->b_ob, gensym("read"), 0, nullptr);
    settle();
    EXPECT_EQ(cap.text(), "\xA5 error: vpicture: " + damaged + ": damaged picture file\n" +
                              "\xA5 error: vpicture: " + huge + ": " + std::to_string(512 + words.size() * 4 + (size_t{17} << 20)) +
                              " bytes is too large\n" +
                              "\xA5 error: vpicture: no_such_picture.pct: can't find file\n"
                              "\xA5 error: vpicture: read: no file name\n");
    golden("picture_file.png");
    // The document holds the pictures themselves, not the file's name.
    std::string want = "kiv v2;\r\n#N vpatcher 40 60 440 360;\r\n" + picture_records(words, 20, 20, 60, 40) +
                       picture_records(words, 100, 20, 60, 40) + "#P pop;\r\n";
    EXPECT_EQ(save_text(p), want);
}

} // namespace
} // namespace kiv::test
