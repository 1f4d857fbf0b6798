// The drawing services: box colours and their file, the palette, string
// drawing, cursor kinds, the pointer, drags, and pictures through worlds.
#include "tests/support/capture.h"
#include "tests/toolbox/pixels.h"
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace kiv;
using kiv::test::Capture;
using kiv::test::rect;
using kiv::test::World;

namespace {

// Every TEST_F below starts from a new drawing_init and the default box colours, because the
// colour table, the drag, the cursor and the display hooks are global and outlive a test. A
// typical test makes a World, which becomes the current port, calls one service, and reads the
// result back through the toolbox as pen position, port colours, pixels or recorded callbacks.
// Hooks and flags are not reset here, so a test that changes one puts it back itself.
class Services : public ::testing::Test {
  protected:
    void SetUp() override {
        kernel_init();
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to compare
        // colours with an empty palette.
        ASSERT_TRUE(ui::drawing_init(KIV_RESOURCE_FILE));
        ui::boxcolor_reset();
    }
    void TearDown() override { ui::boxcolor_reset(); }
};

// Binary mode keeps the \r\n endings that the checks look for. A file that does not exist gives an
// empty string, which is how BoxColourFile sees that nothing was written.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST_F(Services, BoxColourTable) {
    t_rgbcolor c{};
    box_getcolor(nullptr, 0, &c);
    EXPECT_EQ(ui::to_tb(c), (tb::RGBColor{43690, 43690, 43690}));
    box_getcolor(nullptr, 15, &c);
    EXPECT_EQ(ui::to_tb(c), (tb::RGBColor{65535, 35388, 55049}));
    // c must still hold entry 15 from the call above: the test is that an index past the end does
    // not write to it.
    box_getcolor(nullptr, 16, &c);
    EXPECT_EQ(ui::to_tb(c), (tb::RGBColor{65535, 35388, 55049}))
        << "index 16 leaves the colour alone";

    // Entry 0 cannot be set; components are 8-bit, stored shifted by 8.
    ui::boxcolor_set(0, 1, 2, 3, 0);
    ui::boxcolor_set(15, 1, 2, 3, 0);
    ui::boxcolor_set(16, 1, 2, 3, 0);
    long r, g, b;
    ASSERT_TRUE(ui::boxcolor_get(0, &r, &g, &b));
    // The default component 43690 shifted right by 8 is 170. Had the set on entry 0 worked, this
    // would be 1.
    EXPECT_EQ(r, 170);
    ASSERT_TRUE(ui::boxcolor_get(15, &r, &g, &b));
    // Packs the three components into one number, 1 * 10000 + 2 * 100 + 3 = 10203, which is
    // unambiguous while each is below 100.
    EXPECT_EQ(r * 10000 + g * 100 + b, 10203);
    EXPECT_EQ(ui::boxcolor(15), (tb::RGBColor{256, 512, 768}));
    EXPECT_FALSE(ui::boxcolor_get(-1, &r, &g, &b));
    EXPECT_FALSE(ui::boxcolor_get(16, &r, &g, &b));

    EXPECT_EQ(ui::boxcolor_find(tb::RGBColor{65535, 58326, 5898}), 5);
    // Entry 15 was set to 1, 2, 3 above but is stored as 256, 512, 768. The search compares the
    // stored 16-bit values, so it does not match.
    EXPECT_EQ(ui::boxcolor_find(tb::RGBColor{1, 2, 3}), -1);
}

TEST_F(Services, BoxColourForDrawing) {
    World w(2, 2);
    t_box box{};
    // The colour index sits in the flag word from bit 12 up, so 5 << 12 is 0x5000. BOX_FRAME is
    // set as well to show that other flags do not disturb the index.
    box.b_flags = 5 << 12 | BOX_FRAME;
    box_color(&box);
    tb::RGBColor fg;
    tb::GetForeColor(&fg);
    EXPECT_EQ(fg, ui::boxcolor(5));

    tb::ForeColor(tb::blackColor);
    // A value that is neither black nor a table colour, so that the refused calls can be seen to
    // leave it alone. The call that succeeds stores the previous foreground here, the black set
    // just above.
    tb::RGBColor saved{1, 1, 1};
    EXPECT_FALSE(ui::boxcolor_draw(0, true, &saved)) << "no colour of its own";
    EXPECT_FALSE(ui::boxcolor_draw(3, false, &saved)) << "patcher not in colour";
    EXPECT_EQ(saved, (tb::RGBColor{1, 1, 1}));
    EXPECT_TRUE(ui::boxcolor_draw(3, true, &saved));
    EXPECT_EQ(saved, (tb::RGBColor{0, 0, 0}));
    tb::GetForeColor(&fg);
    EXPECT_EQ(fg, ui::boxcolor(2)) << "the byte is 1-based";
}

TEST_F(Services, BoxColourFile) {
    Capture cap;
    std::string path = ::testing::TempDir() + "kivboxcolors.txt";
    // A file left by an earlier run would make the check that nothing was written fail.
    std::remove(path.c_str());
    ui::set_boxcolor_file(path);
    ui::boxcolor_set(3, 10, 20, 30, 0);
    EXPECT_EQ(slurp(path), "") << "save 0 writes nothing";
    // The last argument asks for a save, and a save writes the whole table, one line for each of
    // the 16 entries. Entry 3, changed before without a save, therefore goes out too.
    ui::boxcolor_set(4, 255, 0, 128, 1);
    std::string text = slurp(path);
    EXPECT_EQ(text.substr(0, 30), "boxcolor 0 170 170 170 0;\r\nbox");
    EXPECT_NE(text.find("boxcolor 3 10 20 30 0;\r\nboxcolor 4 255 0 128 0;\r\n"),
              std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);

    // Back to the defaults first, so that the colours checked next can only have come from the
    // file.
    ui::boxcolor_reset();
    EXPECT_EQ(ui::boxcolor_read_file(path), 0);
    EXPECT_EQ(ui::boxcolor(3), (tb::RGBColor{10 << 8, 20 << 8, 30 << 8}));
    EXPECT_EQ(ui::boxcolor(4), (tb::RGBColor{255 << 8, 0, 128 << 8}));
    EXPECT_TRUE(cap.lines().empty());

    // Reading applies what it understands and reports the rest; other line
    // endings are accepted; it never writes back.
    {
        // The inner scope closes the stream, which flushes the text before it is read back.
        std::ofstream o(path, std::ios::binary);
        o << "boxcolor 1 1 2 3 1;\rboxcolor 2 x;\nfoo;\r\nboxcolor 0 9 9 9 0;boxcolor 5 7 7 7 0 "
             "0;\n";
    }
    ui::boxcolor_reset();
    EXPECT_EQ(ui::boxcolor_read_file(path), 0);
    EXPECT_EQ(ui::boxcolor(1), (tb::RGBColor{256, 512, 768}));
    EXPECT_EQ(ui::boxcolor(0), (tb::RGBColor{43690, 43690, 43690}));
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{test::err("kivboxcolors.txt: line 2 not understood"),
                                        test::err("kivboxcolors.txt: line 3 not understood"),
                                        test::err("kivboxcolors.txt: line 4 not understood")}));
    EXPECT_EQ(slurp(path).substr(0, 10), "boxcolor 1") << "not rewritten";
    // Lines that are not understood still gave 0 above; a file that cannot be opened gives -1.
    EXPECT_EQ(ui::boxcolor_read_file("/nonexistent/kivboxcolors.txt"), -1);
    std::remove(path.c_str());
}

TEST_F(Services, PaletteAndColourInfo) {
    ASSERT_GE(ui::palette_size(), 33);
    t_rgbcolor c;
    palette_getcolor(nullptr, 0, &c);
    EXPECT_EQ(ui::to_tb(c), (tb::RGBColor{65535, 65535, 65535}));
    palette_getcolor(nullptr, 1, &c);
    EXPECT_EQ(ui::to_tb(c), (tb::RGBColor{0, 0, 0}));
    palette_getcolor(nullptr, 5000, &c);
    EXPECT_EQ(ui::to_tb(c), (tb::RGBColor{0, 0, 0}))
        << "outside the palette: black, not a wild read";

    World w(1, 1);
    forecolor(21);
    backcolor(0);
    tb::RGBColor fg, bg;
    tb::GetForeColor(&fg);
    tb::GetBackColor(&bg);
    EXPECT_EQ(fg, ui::palette(21));
    EXPECT_EQ(bg, ui::palette(0));
    forecolor(-1);
    forecolor(5000);
    tb::GetForeColor(&fg);
    EXPECT_EQ(fg, ui::palette(21)) << "indexes outside the palette are ignored";

    short info[6] = {};
    EXPECT_EQ(colorinfo(info), info);
    EXPECT_EQ(std::vector<short>(info, info + 6), (std::vector<short>{1, 32, 1, 1, 480, 640}));

    EXPECT_EQ(ui::display_count(), 1);
    ui::set_color_flag(false);
    EXPECT_EQ(usecolor(nullptr), 0);
    ui::set_color_flag(true);
    EXPECT_EQ(usecolor(nullptr), 1);
    // TearDown resets only the box colours, so the flag is turned off again here.
    ui::set_color_flag(false);

    EXPECT_EQ(std::memcmp(&ui::pattern_gray(), &tb::GrayPattern(), 8), 0);
}

TEST(ServicesStartUp, AMissingResourceFileIsReportedAndDrawingGoesOn) {
    Capture cap;
    EXPECT_FALSE(ui::drawing_init("/nonexistent/kivrt.rsr"));
    EXPECT_TRUE(cap.has(test::err("resource file: cannot open /nonexistent/kivrt.rsr")));
    EXPECT_EQ(ui::palette_size(), 0);
    // With no resource file the pattern still equals the toolbox's own, so pattern drawing does
    // not depend on the load.
    EXPECT_EQ(std::memcmp(&ui::pattern_ltgray(), &tb::LtGrayPattern(), 8), 0);
    World w(2, 2);
    forecolor(1); // nothing to set, nothing breaks
    wind_setcursor(2);
    // The resources are global: the real file is loaded again so that whatever runs next does not
    // find an empty palette.
    ui::drawing_init(KIV_RESOURCE_FILE);
}

// ---------------------------------------------------------------------------
// Strings

TEST_F(Services, DrawstrAdvancesAndStopsAt255) {
    World w(2000, 20);
    tb::TextFont(3);
    tb::TextSize(9);
    tb::MoveTo(0, 12);
    drawstr("abc");
    tb::Point pen;
    tb::GetPen(&pen);
    EXPECT_EQ(pen.h, tb::TextWidth("abc", 0, 3));
    std::string many(300, 'i');
    tb::MoveTo(0, 12);
    drawstr(many.c_str());
    tb::GetPen(&pen);
    // 300 letters went in and 255 were drawn. Starting at h 0 makes pen.h the drawn width, and
    // equal letters make that width a plain product.
    EXPECT_EQ(pen.h, 255 * tb::CharWidth('i'));
}

TEST_F(Services, TruncationAddsTheEllipsisOnlyWhenTheTextDoesNotFit) {
    struct Case {
        const char* text;
        int width;
        bool relative; // width is added to the text's own width
        bool small;
    };
    const Case cases[] = {
        {"fits exactly", 0, true, false},
        {"fits with room", 10, true, false},
        {"one pixel short", -1, true, false},
        {"much too long for the box", 40, false, false},
        {"tiny", 1, false, false},
        {"fits exactly", 0, true, true},
        {"much too long for the box", 40, false, true},
        {"one pixel short", -1, true, true},
    };
    for (const auto& c : cases) {
        World w(400, 20);
        tb::TextFont(3);
        tb::TextSize(12);
        tb::TextFace(tb::bold);
        short full = tb::TextWidth(c.text, 0, (short)std::strlen(c.text));
        // full is measured in the same font, size and face that will draw the text, so a relative
        // width of 0 is an exact fit and -1 the smallest possible miss.
        int width = c.relative ? full + c.width : c.width;
        tb::MoveTo(5, 15);
        if (c.small)
            ui::draw_truncated_small(c.text, width);
        else
            ui::draw_truncated(c.text, width);
        tb::Point pen;
        tb::GetPen(&pen);
        // Pen, pixels and port are all read before ref is made, because a new World becomes the
        // current port.
        auto drawn = w.pixels();
        tb::GrafPtr port = tb::CurrentPort();
        // The small ellipsis needs another font, size and face, so this checks that the caller's
        // settings are put back afterwards.
        EXPECT_EQ(port->txFont, 3) << c.text;
        EXPECT_EQ(port->txSize, 12) << c.text;
        EXPECT_EQ(port->txFace, tb::bold) << c.text;

        // What it must look like: the whole text, or the longest beginning
        // that leaves room for the ellipsis, then the ellipsis.
        World ref(400, 20);
        tb::TextFont(3);
        tb::TextSize(12);
        tb::TextFace(tb::bold);
        tb::MoveTo(5, 15);
        if (full <= width) {
            tb::DrawText(c.text, 0, (short)std::strlen(c.text));
        } else {
            if (c.small) {
                tb::TextFont(4);
                tb::TextSize(9);
                tb::TextFace(tb::normal);
            }
            // 0xC9 is the ellipsis in Mac Roman. It is measured in the font that will draw it,
            // while the text is measured in the caller's font.
            short ell = tb::CharWidth(0xC9);
            tb::TextFont(3);
            tb::TextSize(12);
            tb::TextFace(tb::bold);
            short n = (short)std::strlen(c.text);
            // The loop can reach 0. For "tiny" in a width of 1 no letter fits, and the ellipsis is
            // drawn alone although it is wider than the box, which is why the bound below is the
            // larger of width and ell.
            while (n > 0 && tb::TextWidth(c.text, 0, n) + ell > width)
                --n;
            EXPECT_LT(n, (short)std::strlen(c.text));
            tb::DrawText(c.text, 0, n);
            if (c.small) {
                tb::TextFont(4);
                tb::TextSize(9);
                tb::TextFace(tb::normal);
            }
            tb::DrawChar(0xC9);
            EXPECT_LE(pen.h - 5, std::max<int>(width, ell)) << c.text << ": stays within the width";
        }
        tb::Point ref_pen;
        tb::GetPen(&ref_pen);
        EXPECT_EQ(pen.h, ref_pen.h) << c.text;
        EXPECT_EQ(drawn, ref.pixels()) << c.text << (c.small ? " (small ellipsis)" : "");
    }
}

TEST_F(Services, CentredLabel) {
    World w(100, 40);
    tb::TextFont(3);
    tb::TextSize(9);
    tb::Rect r = rect(10, 5, 90, 35); // 30 high: baseline 35 - 7 - 4 = 24
    ui::draw_centred("mid", r);
    tb::Point pen;
    tb::GetPen(&pen);
    short tw = tb::TextWidth("mid", 0, 3);
    EXPECT_EQ(pen.v, 24);
    // The pen ends after the text: with tw 17 the label would start at 10 + 63 / 2 = 41 and leave
    // the pen at 58.
    EXPECT_EQ(pen.h, 10 + (80 - tw) / 2 + tw);
}

// ---------------------------------------------------------------------------
// Cursors and the pointer

namespace {
// The hooks take no context argument, so they record into globals, which each test clears before
// use. The cursor is copied, so it can be compared after the call has returned.
int g_shown = 0;
tb::Cursor g_last{};
std::vector<tb::Point> g_warps;
void on_show(const tb::Cursor* c, bool) {
    ++g_shown;
    g_last = *c;
}
void on_warp(tb::Point p) {
    g_warps.push_back(p);
}
} // namespace

TEST_F(Services, CursorKinds) {
    tb::SetDisplayHooks(tb::DisplayHooks{on_show, nullptr});
    g_shown = 0;
    int loads = ui::cursor_loads();
    EXPECT_EQ(loads, 4) << "777, 1000, 1001 and 1002 at start-up";
    wind_setcursor(2);
    wind_setcursor(2);
    EXPECT_EQ(ui::cursor_loads(), loads + 1) << "the watch is read once";
    EXPECT_EQ(g_shown, 1) << "and shown once";
    EXPECT_EQ(std::memcmp(&g_last, *tb::GetCursor(4), sizeof g_last), 0);
    wind_setcursor(1);
    EXPECT_EQ(std::memcmp(&g_last, &tb::Arrow(), sizeof g_last), 0);
    wind_setcursor(7);
    EXPECT_EQ(g_last.mask[0] | g_last.data[0] | g_last.mask[15], 0) << "kind 7 shows nothing";
    wind_setcursor(8);
    EXPECT_EQ(ui::cursor_loads(), loads + 1) << "kind 8 was loaded at start-up";
    EXPECT_EQ(std::memcmp(&g_last, *tb::GetCursor(1000), sizeof g_last), 0);
    int shown = g_shown;
    wind_setcursor(42);
    EXPECT_EQ(ui::cursor_kind(), 42);
    EXPECT_EQ(g_shown, shown) << "an unknown kind is only remembered";
    // Kind 42 replaced 8 as the remembered kind, so asking for 8 again is a change and is shown.
    // Asking twice for the same kind, as with 2 above, shows it once.
    wind_setcursor(8);
    EXPECT_EQ(g_shown, shown + 1);
    tb::SetDisplayHooks(tb::DisplayHooks{});
}

TEST_F(Services, PointerMovesOnlyWithADisplay) {
    g_warps.clear();
    tb::SetMouseState(tb::Point{1, 2}, false);
    t_point p{100, 200};
    MoveMouseTo(&p);
    // The order is top, left, bottom, right. The odd sizes show the rounding: 10 + 21 / 2 = 20 and
    // 20 + 41 / 2 = 40.
    t_rect r{10, 20, 31, 61};
    MoveToCenter(&r);
    movecursor(p);
    World w(1, 1);
    tb::Point m;
    tb::GetMouse(&m);
    EXPECT_EQ(m, (tb::Point{1, 2})) << "no display: nothing moves";

    tb::SetDisplayHooks(tb::DisplayHooks{nullptr, on_warp});
    MoveMouseTo(&p);
    MoveToCenter(&r);
    movecursor(t_point{5, 6});
    ASSERT_EQ(g_warps.size(), 3u);
    EXPECT_EQ(g_warps[0], (tb::Point{100, 200}));
    EXPECT_EQ(g_warps[1], (tb::Point{20, 40}))
        << "left + (right - left) / 2, top + (bottom - top) / 2";
    EXPECT_EQ(g_warps[2], (tb::Point{5, 6}));
    tb::SetDisplayHooks(tb::DisplayHooks{});
}

// ---------------------------------------------------------------------------
// Drags

namespace {
struct Call {
    void* data;
    int h, v, flag;
    tb::GrafPtr port;
};
std::vector<Call> g_calls;
void drag_a(void* data, t_point pt, short flag) {
    g_calls.push_back({data, pt.h, pt.v, flag, tb::CurrentPort()});
}
// Adds 1000 to h so that its calls cannot be taken for those of drag_a.
void drag_b(void* data, t_point pt, short flag) {
    g_calls.push_back({data, pt.h + 1000, pt.v, flag, tb::CurrentPort()});
}
// Takes h first, while tb::Point stores v first: global(210, 120) is Point{120, 210}.
tb::Point global(int h, int v) {
    return tb::Point{(int16_t)v, (int16_t)h};
}
} // namespace

TEST_F(Services, DragCallsInThePortsCoordinates) {
    g_calls.clear();
    World win(50, 50);
    win.gw()->screenOrigin = tb::Point{100, 200}; // local (0,0) at screen (200, 100)
    int data = 0;
    // The drag keeps the port that is current now and makes no call yet; the first call comes with
    // the first movement.
    wind_drag(drag_a, &data, t_point{5, 5});
    World other(5, 5); // another port is current when the events come
    ui::drag_motion(global(210, 120));
    ui::drag_motion(global(210, 120)); // same point: not passed on
    ui::drag_motion(global(211, 120));
    ui::drag_release(global(212, 121));
    ui::drag_motion(global(230, 130)); // over: nothing
    ASSERT_EQ(g_calls.size(), 3u);
    // Screen (210, 120) less the origin (200, 100) is local (10, 20), packed as h * 1000 + v. The
    // release at (212, 121) gives 12021 in the same way.
    EXPECT_EQ(g_calls[0].h * 1000 + g_calls[0].v, 10020);
    EXPECT_EQ(g_calls[0].flag, 1);
    EXPECT_EQ(g_calls[0].data, &data);
    EXPECT_EQ(g_calls[0].port, win.gw()) << "called with the drag's port current";
    EXPECT_EQ(g_calls[1].h, 11);
    EXPECT_EQ(g_calls[2].h * 1000 + g_calls[2].v, 12021);
    EXPECT_EQ(g_calls[2].flag, 0);
    EXPECT_EQ(tb::CurrentPort(), other.gw()) << "the port is restored";
    EXPECT_FALSE(ui::drag_active());

    // With the no-worry flag every movement is passed on.
    g_calls.clear();
    // wind_drag takes the current port, which is still that of other.
    tb::SetPort(win.gw());
    wind_drag(drag_a, nullptr, t_point{0, 0});
    wind_noworrymove();
    ui::drag_motion(global(201, 101));
    ui::drag_motion(global(201, 101));
    ui::drag_release(global(201, 101));
    EXPECT_EQ(g_calls.size(), 3u);
    tb::SetPort(other.gw());
}

TEST_F(Services, DragThreshold) {
    g_calls.clear();
    World win(50, 50);
    ui::drag_set_threshold(2);
    wind_drag(drag_a, nullptr, t_point{20, 20}); // anchor: the given point
    // The points are (21, 19), (22, 18) and (18, 22), each at most 2 from the anchor (20, 20) on
    // both axes.
    for (int d : {1, 2, -2})
        ui::drag_motion(global(20 + d, 20 - d));
    EXPECT_TRUE(g_calls.empty()) << "inside the square of +-2 nothing is passed on";
    ui::drag_motion(global(23, 20));
    ASSERT_EQ(g_calls.size(), 1u) << "3 pixels away it starts";
    EXPECT_EQ(g_calls[0].h, 23);
    ui::drag_motion(global(21, 20)); // the threshold is gone now
    EXPECT_EQ(g_calls.size(), 2u);
    ui::drag_release(global(21, 21));
    EXPECT_EQ(g_calls.back().flag, 0);

    // A release inside the square is reported at the anchor.
    g_calls.clear();
    // The threshold serves one drag and is used up once that drag starts moving, so it is set
    // again, before wind_drag.
    ui::drag_set_threshold(2);
    ui::drag_set_anchor(tb::Point{30, 30});
    wind_drag(drag_a, nullptr, t_point{31, 31});
    ui::drag_motion(global(32, 31));
    ui::drag_release(global(31, 32));
    ASSERT_EQ(g_calls.size(), 1u);
    // The anchor set above wins over the drag's own point (31, 31) and over the release point. The
    // sum includes the flag, so 30030 also proves that the flag is 0.
    EXPECT_EQ(g_calls[0].h * 1000 + g_calls[0].v + g_calls[0].flag, 30030);
}

TEST_F(Services, ANewDragEndsTheOldOneAndClosingForgetsIt) {
    g_calls.clear();
    World win(50, 50);
    int a = 1, b = 2;
    wind_drag(drag_a, &a, t_point{1, 1});
    ui::drag_motion(global(4, 3));
    wind_drag(drag_b, &b, t_point{7, 7});
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].data, &a);
    EXPECT_EQ(g_calls[1].flag, 0) << "the old drag's final call, at its last point";
    // 4003 also shows that drag_a made the call, since drag_b would have added 1000 to h.
    EXPECT_EQ(g_calls[1].h * 1000 + g_calls[1].v, 4003);
    ui::drag_motion(global(8, 8));
    EXPECT_EQ(g_calls.back().data, &b);
    ui::drag_forget_port(win.gw());
    EXPECT_FALSE(ui::drag_active());
    size_t n = g_calls.size();
    ui::drag_release(global(9, 9));
    EXPECT_EQ(g_calls.size(), n) << "no final call for a forgotten drag";
}

// ---------------------------------------------------------------------------
// Pictures through worlds

TEST_F(Services, GWorldFromPictAndCopyFromGWorld) {
    t_gworld world = nullptr;
    GWorldFromPict(&world, 12345);
    EXPECT_EQ(world, nullptr);
    World win(12, 13);
    GWorldFromPict(&world, 8901);
    ASSERT_NE(world, nullptr);
    auto* gw = reinterpret_cast<tb::GWorldPtr>(world);
    EXPECT_EQ(gw->portRect, rect(0, 0, 10, 11));
    EXPECT_EQ(tb::CurrentPort(), win.gw()) << "the previous world is current again";
    tb::RGBColor red{0xFFFF, 0, 0};
    // CopyBits tints its source with the port's foreground and background colours, so the copy
    // must set black on white first or the picture would come out red.
    tb::RGBForeColor(&red);
    tb::RGBBackColor(&red);
    // Both are top, left, bottom, right and of equal size, so nothing is scaled: the left 5 of the
    // picture's 10 columns land one pixel right and one down.
    t_rect src{0, 0, 11, 5}, dst{1, 1, 12, 6};
    CopyFromGWorld(world, reinterpret_cast<const t_bitmap*>(&win.pm()), &src, &dst);
    EXPECT_EQ(
        win.art({{0xCC2222, 'r'}}),
        test::rows({"............", "............", ".#..........", ".##.........", ".###........",
                    ".####.......", ".#####......", ".####.......", ".###........", ".##.........",
                    ".#..........", "............", "............"}));
    tb::RGBColor fg, bg;
    tb::GetForeColor(&fg);
    tb::GetBackColor(&bg);
    EXPECT_EQ(fg, (tb::RGBColor{0, 0, 0})) << "the copy resets the colours";
    EXPECT_EQ(bg, (tb::RGBColor{0xFFFF, 0xFFFF, 0xFFFF}));
    // GWorldFromPict hands the world over to its caller, who must dispose of it.
    tb::DisposeGWorld(gw);
}
