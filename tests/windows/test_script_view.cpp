// What scripting and window settings change on screen: hidden and shown
// boxes, front and back order (golden PNGs in golden/), and `window` settings
// applied to an open patcher window.
#include "tests/patcher/env.h"
#include "tests/windows/golden_frame.h"
#include "ui/ui.h"
#include "windows/windows_int.h"

#include "kiv/window.h"

#include <sstream>

namespace kiv::test {
namespace {

using windows::Window;

// Each test loads a patcher from text, changes it with messages sent through tell, and then
// compares a rectangle of the frame with a golden picture or reads the window's state back.
// windows::run_events comes before each picture, so that pending window events are handled before
// the pixels are compared. The settings test also calls drain after each `window exec`, before it
// reads the window. The frame is opened anew for each test and closed after the base class has
// torn down.
class ScriptViewTest : public PatcherTest {
  protected:
    void SetUp() override {
        PatcherTest::SetUp();
        ASSERT_TRUE(kivtest::open_frame(&why)) << why;
    }
    void TearDown() override {
        PatcherTest::TearDown();
        windows::frame_close();
    }
    std::string why;
};

// Sends "sel words..." to the object (integers as longs, others symbols).
void tell(void* x, const std::string& text) {
    // The first word becomes the selector and the rest its arguments: "script hide b" sends
    // `script` with the symbols hide and b. The text needs at least one word, and the first must
    // not be a number, since v[0] is read as a symbol.
    std::vector<t_atom> v;
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        char* end = nullptr;
        long n = std::strtol(w.c_str(), &end, 10);
        // strtol leaves end on the terminator only if the whole word was a number, so "60" becomes
        // a long while "12x" stays a symbol.
        v.push_back(*end == 0 ? atom_long(n) : atom_sym(gensym(w.c_str())));
    }
    typedmess(static_cast<t_object*>(x), v[0].value.sym, static_cast<long>(v.size()) - 1,
              v.data() + 1);
}

// The limit of 100 passes keeps a queue that refills itself from hanging the test.
void drain() {
    for (int i = 0; i < 100 && !sched::queue_empty(); ++i)
        sched::queue_service();
}

// Three overlapping message boxes a, b, c (c made last: on top).
const char* kOverlap = "kiv v2;\r\n#N vpatcher 40 60 340 260;\r\n"
                       "#P message 20 20 120 196617 aaaaaaaaaaaaaaaa;\r\n#P objectname a;\r\n"
                       "#P message 50 30 120 196617 bbbbbbbbbbbbbbbb;\r\n#P objectname b;\r\n"
                       "#P message 80 40 120 196617 cccccccccccccccc;\r\n#P objectname c;\r\n"
                       "#P pop 1;\r\n";

TEST_F(ScriptViewTest, HiddenShownAndOrderedBoxesDraw) {
    t_patcher* p = load_text(kOverlap, "overlap.pat");
    ASSERT_NE(p, nullptr);
    Window* w = windows::patcher_window(p);
    ASSERT_NE(w, nullptr);
    windows::run_events();
    tb::Rect r = windows::content_rect(w);
    kivtest::expect_frame_matches(KIV_WINDOWS_GOLDEN, "script_start.png", r);
    tell(p, "script hide b");
    windows::run_events();
    kivtest::expect_frame_matches(KIV_WINDOWS_GOLDEN, "script_hidden.png", r);
    tell(p, "script show b");
    windows::run_events();
    // The same picture as at the start: b must come back between a and c, not on top.
    kivtest::expect_frame_matches(KIV_WINDOWS_GOLDEN, "script_start.png", r);
    tell(p, "script bringtofront a");
    windows::run_events();
    kivtest::expect_frame_matches(KIV_WINDOWS_GOLDEN, "script_front.png", r);
    // From back to front the order went from a, b, c to b, c, a, and is now c, b, a.
    tell(p, "script sendtoback c");
    windows::run_events();
    kivtest::expect_frame_matches(KIV_WINDOWS_GOLDEN, "script_back.png", r);
}

TEST_F(ScriptViewTest, WindowSettingsReachTheOpenWindow) {
    t_patcher* p = load_text("kiv v2;\r\n#N vpatcher 40 60 340 260;\r\n"
                             "#P newex 10 10 60 196617 thispatcher;\r\n#P pop 1;\r\n",
                             "settings.pat");
    ASSERT_NE(p, nullptr);
    Window* w = windows::patcher_window(p);
    ASSERT_NE(w, nullptr);
    t_object* tp = patcher::first_box(p)->b_object;
    tell(tp, "window size 60 80 360 300");
    tell(tp, "window flags nogrow nozoom");
    tell(tp, "window exec");
    drain();
    tb::Rect c = windows::content_rect(w);
    // The four numbers after size are left, top, right and bottom, not a width and height: the
    // content becomes 300 by 220.
    EXPECT_EQ(c.left, 60);
    EXPECT_EQ(c.top, 80);
    EXPECT_EQ(c.right, 360);
    EXPECT_EQ(c.bottom, 300);
    uint32_t f = windows::flags(w);
    EXPECT_FALSE(f & WIND_GROWBOX);
    // nogrow takes the scroll bars away along with the grow box.
    EXPECT_FALSE(f & (WIND_HSCROLL | WIND_VSCROLL));
    EXPECT_FALSE(f & WIND_ZOOMBOX);
    EXPECT_TRUE(f & WIND_CLOSEBOX);
    EXPECT_TRUE(windows::visible(w));
    tell(tp, "window notitle");
    tell(tp, "window exec");
    drain();
    EXPECT_TRUE(windows::flags(w) & WIND_NOTITLE);
    EXPECT_TRUE(windows::visible(w));
    tell(tp, "window title");
    tell(tp, "window exec");
    drain();
    EXPECT_FALSE(windows::flags(w) & WIND_NOTITLE);
    windows::run_events();
    kivtest::expect_frame_matches(KIV_WINDOWS_GOLDEN, "script_window_settings.png",
                                  windows::struct_rect(w));
}

} // namespace
} // namespace kiv::test
