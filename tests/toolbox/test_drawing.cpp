// Drawing into offscreen worlds, pixel by pixel: shapes and pens, modes and
// patterns, clipping, scrolling and bit copies.
#include "tests/toolbox/pixels.h"
#include "toolbox/toolbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tb;
using kiv::test::rect;
using kiv::test::rows;
using kiv::test::World;

namespace {

// Fills the world with a colour per pixel (distinct, never black or white).
void fill_varied(World& w) {
    // The level runs from 0 to 199 and is added equally to all three channels, so the largest
    // value is 0x102030 + 0xC7C7C7 = 0xD7E7F7. No channel carries into its neighbour, and neither
    // 0x000000 nor 0xFFFFFF can come out. One step right moves the level by 7 and one step down by
    // 131 (modulo 200), so a shifted copy differs from the original.
    const Rect& b = w.pm().bounds;
    for (int v = b.top; v < b.bottom; ++v)
        for (int h = b.left; h < b.right; ++h)
            w.set(h, v, 0x102030u + (uint32_t)(h * 7 + v * 131) % 200 * 0x010101u);
}

// One drawing and the picture it must leave in a new world of width by height pixels.
struct ShapeCase {
    const char* name;
    int width, height;
    // Takes no world, because the drawing goes to the current port, and constructing a World makes
    // that world current.
    std::function<void()> draw;
    // One character per pixel, rows from the top: '#' is black and '.' is white. The size must
    // agree with width and height, since the whole text is compared.
    std::string expected;
};

} // namespace

TEST(Shapes, PixelsOfEachPrimitive) {
    const ShapeCase cases[] = {
        {"frame is one pixel inside", 8, 6,
         [] {
             // The arguments are left, top, right, bottom, with right and bottom exclusive: this
             // covers columns 1 to 5 and rows 1 to 4.
             Rect r = rect(1, 1, 6, 5);
             FrameRect(&r);
         },
         rows({"........", ".#####..", ".#...#..", ".#...#..", ".#####..", "........"})},
        {"paint covers right and bottom exclusive", 8, 6,
         [] {
             Rect r = rect(1, 1, 6, 5);
             PaintRect(&r);
         },
         rows({"........", ".#####..", ".#####..", ".#####..", ".#####..", "........"})},
        {"frame with a 2x2 pen", 8, 6,
         [] {
             // A thicker pen grows inwards from the rectangle's edges. Rows 1-2 and 4-5 are taken
             // by the top and bottom sides, which leaves only row 3 with an opening, at columns 3
             // and 4.
             PenSize(2, 2);
             Rect r = rect(1, 1, 7, 6);
             FrameRect(&r);
         },
         rows({"........", ".######.", ".######.", ".##..##.", ".######.", ".######."})},
        {"frame thicker than the rectangle paints it", 5, 4,
         [] {
             // The left and right sides need 3 + 3 columns but the rectangle has 5, so no interior
             // is left. The sides must not spill out either: rows 2 and 3 stay white.
             PenSize(3, 1);
             Rect r = rect(0, 0, 5, 2);
             FrameRect(&r);
         },
         rows({"#####", "#####", ".....", "....."})},
        {"empty rectangle draws nothing", 4, 3,
         [] {
             // Left equals right, so the width is zero although the height is 2. One zero
             // dimension is enough to make a rectangle empty.
             Rect r = rect(2, 1, 2, 3);
             PaintRect(&r);
             FrameRect(&r);
         },
         rows({"....", "....", "...."})},
        {"erase draws the background", 4, 3,
         [] {
             Rect a = rect(0, 0, 4, 3);
             PaintRect(&a);
             Rect r = rect(1, 1, 3, 2);
             EraseRect(&r);
         },
         rows({"####", "#..#", "####"})},
        {"1-pixel horizontal line covers both ends", 7, 3,
         [] {
             // A line includes its end point, unlike a rectangle's right edge: from 1 to 5 gives
             // five pixels.
             MoveTo(1, 1);
             LineTo(5, 1);
         },
         rows({".......", ".#####.", "......."})},
        {"1-pixel diagonal", 6, 6,
         [] {
             MoveTo(1, 1);
             LineTo(4, 4);
         },
         rows({"......", ".#....", "..#...", "...#..", "....#.", "......"})},
        {"line drawn backwards", 6, 4,
         [] {
             MoveTo(4, 2);
             LineTo(1, 2);
         },
         rows({"......", "......", ".####.", "......"})},
        {"3-pixel pen horizontal line hangs below and right", 8, 5,
         [] {
             // The pen's top-left corner sits on the line's coordinates. The line from column 1 to
             // 4 therefore reaches column 4 + 2 = 6, and fills rows 1 to 3.
             PenSize(3, 3);
             MoveTo(1, 1);
             LineTo(4, 1);
         },
         rows({"........", ".######.", ".######.", ".######.", "........"})},
        {"3-pixel pen diagonal sweeps its square", 7, 7,
         [] {
             // The result is the union of 3x3 squares at (1,1), (2,2) and (3,3). Row 3 is touched
             // by all three and so runs from column 1 to column 5.
             PenSize(3, 3);
             MoveTo(1, 1);
             LineTo(3, 3);
         },
         rows({".......", ".###...", ".####..", ".#####.", "..####.", "...###.", "......."})},
        {"hidden pen draws nothing but moves", 5, 3,
         [] {
             // The hidden line still has to move the pen to (4,1). The visible line then starts
             // there, which gives the two pixels in column 4; without the move it would start at
             // (0,1).
             HidePen();
             MoveTo(0, 1);
             LineTo(4, 1);
             ShowPen();
             LineTo(4, 2);
         },
         rows({".....", "....#", "....#"})},
        {"oval", 8, 6,
         [] {
             Rect r = rect(0, 0, 8, 6);
             PaintOval(&r);
         },
         rows({"..####..", ".######.", "########", "########", ".######.", "..####.."})},
        {"oval frame", 8, 6,
         [] {
             Rect r = rect(0, 0, 8, 6);
             FrameOval(&r);
         },
         rows({"..####..", ".#....#.", "#......#", "#......#", ".#....#.", "..####.."})},
        {"gray pattern is aligned to the pixel map", 6, 3,
         [] {
             // The gray pattern is black where column plus row is even. The rectangle starts at
             // column 1, and its first pixel in row 0 is white, so the pattern's phase comes from
             // the pixel map and not from the rectangle's corner.
             Rect r = rect(1, 0, 6, 3);
             FillRect(&r, &GrayPattern());
         },
         rows({"..#.#.", ".#.#.#", "..#.#."})},
        {"pen pattern and or mode leave 0 bits alone", 4, 2,
         [] {
             // Gray leaves "#.#." over ".#.#". Or-ing the light pattern adds only column 2 of row
             // 1; the black pixels already there survive where the light pattern has 0 bits.
             Rect a = rect(0, 0, 4, 2);
             FillRect(&a, &GrayPattern());
             PenPat(&LtGrayPattern());
             PenMode(patOr);
             PaintRect(&a);
         },
         rows({"#.#.", ".###"})},
        {"bic mode paints the background where the pattern is set", 4, 2,
         [] {
             // Starts from solid black, so the white pixels in the result are the ones where the
             // gray pattern is set (column plus row even).
             Rect a = rect(0, 0, 4, 2);
             PaintRect(&a);
             PenPat(&GrayPattern());
             PenMode(patBic);
             PaintRect(&a);
         },
         rows({".#.#", "#.#."})},
        {"not-copy inverts the pattern", 4, 1,
         [] {
             PenMode(notPatCopy);
             PenPat(&GrayPattern());
             Rect a = rect(0, 0, 4, 1);
             PaintRect(&a);
         },
         rows({".#.#"})},
        {"origin moved: local coordinates shift, pixels stay", 4, 3,
         [] {
             // The port's top-left pixel now has local coordinates (10, 20), so the rectangle from
             // (11, 21) lands one pixel in from the left and top, on columns 1 and 2 of row 1.
             SetOrigin(10, 20);
             Rect r = rect(11, 21, 13, 22);
             PaintRect(&r);
         },
         rows({"....", ".##.", "...."})},
        {"pen normal after changes", 5, 3,
         [] {
             // Size, mode and pattern are all changed, so a thick, xor-ed or dotted line would
             // show which of them PenNormal failed to reset.
             PenSize(3, 3);
             PenMode(patXor);
             PenPat(&GrayPattern());
             PenNormal();
             MoveTo(0, 1);
             LineTo(4, 1);
         },
         rows({".....", "#####", "....."})},
    };
    for (const auto& c : cases) {
        // Pen, pattern and origin belong to the port, so a new world for each case keeps one
        // case's settings out of the next. It must exist before draw runs, because draw uses the
        // current port.
        World w(c.width, c.height);
        c.draw();
        EXPECT_EQ(w.art(), c.expected) << c.name;
    }
}

TEST(Shapes, XorDrawnTwiceRestoresTheOriginal) {
    // The loop sets the xor mode and the pattern, so an entry may change the pen size and position
    // but must leave mode and pattern alone.
    const std::pair<const char*, std::function<void()>> ops[] = {
        {"rect",
         [] {
             Rect r = rect(2, 3, 15, 12);
             PaintRect(&r);
         }},
        {"thick frame",
         [] {
             PenSize(3, 2);
             Rect r = rect(1, 1, 18, 14);
             FrameRect(&r);
         }},
        {"oval",
         [] {
             Rect r = rect(0, 2, 17, 15);
             PaintOval(&r);
         }},
        {"oval frame",
         [] {
             PenSize(2, 2);
             Rect r = rect(0, 2, 17, 15);
             FrameOval(&r);
         }},
        {"thick diagonal line",
         [] {
             PenSize(3, 2);
             MoveTo(1, 1);
             LineTo(15, 9);
         }},
        {"steep thick line",
         [] {
             PenSize(2, 3);
             MoveTo(12, 0);
             LineTo(3, 14);
         }},
        {"region and its frame",
         [] {
             // Two overlapping squares make a region that is not a rectangle. The frame lies
             // within the painted area, so in xor mode it cancels the paint along the border; the
             // interior still differs, which the "changed nothing" check needs.
             RgnHandle a = NewRgn(), b = NewRgn();
             SetRectRgn(a, 0, 0, 10, 10);
             SetRectRgn(b, 5, 5, 16, 16);
             UnionRgn(a, b, a);
             PaintRgn(a);
             PenSize(2, 2);
             FrameRgn(a);
             DisposeRgn(a);
             DisposeRgn(b);
         }},
    };
    for (const auto& [name, op] : ops) {
        World w(20, 16);
        fill_varied(w);
        auto before = w.pixels();
        PenMode(patXor);
        PenPat(&GrayPattern());
        PenState ps;
        // The saved state includes the mode and pattern set above. Putting it back before the
        // second run undoes the size and position changes made by op, so both runs start alike.
        GetPenState(&ps);
        op();
        // Without this check an operation that draws nothing would pass the restore check below.
        EXPECT_NE(w.pixels(), before) << name << " changed nothing";
        SetPenState(&ps);
        op();
        EXPECT_EQ(w.pixels(), before) << name;
    }
}

TEST(Shapes, InvertTwiceRestoresTheOriginal) {
    World w(12, 10);
    fill_varied(w);
    auto before = w.pixels();
    Rect r = rect(1, 2, 9, 9);
    InvertRect(&r);
    // pixels() is ordered row by row, so column 1 of row 2 is at index 2 * 12 + 1. Inverting flips
    // the 24 colour bits, hence the xor with 0xFFFFFF.
    EXPECT_EQ(w.px(1, 2), before[2 * 12 + 1] ^ 0xFFFFFFu);
    EXPECT_EQ(w.px(9, 2), before[2 * 12 + 9]) << "right edge is exclusive";
    InvertRect(&r);
    // The rectangle has already been restored here; the two oval calls must cancel each other in
    // the same way.
    InvertOval(&r);
    InvertOval(&r);
    EXPECT_EQ(w.pixels(), before);
}

TEST(Shapes, ColoursComeFromThePort) {
    World w(3, 1);
    // RGBColor has 16 bits per channel and the world's pixels have 8, so 0xFFFF is read back as
    // 0xFF.
    RGBColor red{0xFFFF, 0, 0}, blue{0, 0, 0xFFFF};
    RGBForeColor(&red);
    RGBBackColor(&blue);
    Rect a = rect(0, 0, 1, 1), b = rect(1, 0, 2, 1), c = rect(2, 0, 3, 1);
    PaintRect(&a);
    EraseRect(&b);
    // The classic colour constant and RGBForeColor set the same port state, so GetForeColor below
    // must report white in 16-bit channels.
    ForeColor(whiteColor);
    PaintRect(&c);
    EXPECT_EQ(w.px(0, 0), 0xFF0000u);
    EXPECT_EQ(w.px(1, 0), 0x0000FFu);
    EXPECT_EQ(w.px(2, 0), 0xFFFFFFu);
    RGBColor got;
    GetForeColor(&got);
    EXPECT_EQ(got, (RGBColor{0xFFFF, 0xFFFF, 0xFFFF}));
}

// Every primitive stays inside the clip, for a rectangular clip and for a
// clip with a hole (which takes the band path).
TEST(Clip, EveryPrimitiveHonoursTheClip) {
    // An entry tests something only if it reaches both inside and outside the clip, which spans 4
    // to 15 on each axis. The world is passed in for operations such as CopyBits that name their
    // destination.
    const std::pair<const char*, std::function<void(World&)>> ops[] = {
        {"PaintRect",
         [](World&) {
             Rect r = rect(0, 0, 20, 20);
             PaintRect(&r);
         }},
        {"FrameRect",
         [](World&) {
             // The sides cover 3 to 6 and 13 to 16 on each axis, so they straddle the clip's
             // edges, with 3 and 16 just outside it.
             PenSize(4, 4);
             Rect r = rect(3, 3, 17, 17);
             FrameRect(&r);
         }},
        {"EraseRect",
         [](World&) {
             Rect r = rect(0, 0, 20, 20);
             EraseRect(&r);
         }},
        {"InvertRect",
         [](World&) {
             Rect r = rect(0, 0, 20, 20);
             InvertRect(&r);
         }},
        {"FillRect",
         [](World&) {
             Rect r = rect(0, 0, 20, 20);
             FillRect(&r, &GrayPattern());
         }},
        {"PaintOval",
         [](World&) {
             Rect r = rect(0, 0, 20, 20);
             PaintOval(&r);
         }},
        {"FrameOval",
         [](World&) {
             PenSize(5, 5);
             Rect r = rect(0, 0, 20, 20);
             FrameOval(&r);
         }},
        {"FillOval",
         [](World&) {
             Rect r = rect(0, 0, 20, 20);
             FillOval(&r, &BlackPattern());
         }},
        {"EraseOval",
         [](World&) {
             Rect r = rect(0, 0, 20, 20);
             EraseOval(&r);
         }},
        {"InvertOval",
         [](World&) {
             Rect r = rect(0, 0, 20, 20);
             InvertOval(&r);
         }},
        {"PaintRgn",
         [](World&) {
             RgnHandle g = NewRgn();
             SetRectRgn(g, 0, 0, 20, 20);
             PaintRgn(g);
             DisposeRgn(g);
         }},
        {"InvertRgn",
         [](World&) {
             RgnHandle g = NewRgn();
             SetRectRgn(g, 0, 0, 20, 20);
             InvertRgn(g);
             DisposeRgn(g);
         }},
        {"LineTo",
         [](World&) {
             // With this pen the second line fills rows 9 to 11, which crosses the hole at 8 to 11
             // as well as the left and right edges of the clip.
             PenSize(3, 3);
             MoveTo(0, 0);
             LineTo(17, 17);
             MoveTo(0, 9);
             LineTo(19, 9);
         }},
        {"DrawText",
         [](World&) {
             TextFont(3);
             TextSize(18);
             // The position is the text's baseline and the letters stand above it, so row 15 puts
             // them across the clip.
             MoveTo(0, 15);
             DrawText("WWWW", 0, 4);
         }},
        {"CopyBits",
         [](World& w) {
             GWorldPtr src;
             Rect r = rect(0, 0, 20, 20);
             NewGWorld(&src, 32, &r, nullptr, nullptr, 0);
             CGrafPtr saved;
             GDHandle gd;
             GetGWorld(&saved, &gd);
             SetGWorld(src, nullptr);
             // The source is solid black, a colour fill_varied never produces, so each pixel that
             // is copied counts as a change.
             PaintRect(&r);
             // The clip under test belongs to w's port, so that port has to be current again
             // before the copy. It also has to be switched away from src before src is disposed,
             // since disposing the current world leaves no port.
             SetGWorld(saved, gd);
             CopyBits(GetPortBitMapForCopyBits(src), GetPortBitMapForCopyBits(w.gw()), &r, &r,
                      srcCopy, nullptr);
             DisposeGWorld(src);
         }},
        {"ScrollRect",
         [](World&) {
             Rect r = rect(0, 0, 20, 20);
             // Two pixels 3 columns and 2 rows apart differ by 3 * 7 + 2 * 131 = 283, or 83 levels
             // modulo 200, so moved pixels show up as changed.
             ScrollRect(&r, 3, 2, nullptr);
         }},
    };
    for (bool holed : {false, true}) {
        for (const auto& [name, op] : ops) {
            World w(20, 20);
            // Must come before SetClip and the snapshot, so that the colours cover the whole
            // world. Having no black or white in them means that painting and erasing both show as
            // changes.
            fill_varied(w);
            auto before = w.pixels();
            RgnHandle clip = NewRgn(), hole = NewRgn();
            SetRectRgn(clip, 4, 4, 16, 16);
            if (holed) {
                SetRectRgn(hole, 8, 8, 12, 12);
                // The result replaces the first operand. The 12x12 square loses a 4x4 hole in its
                // middle, leaving 144 - 16 = 128 pixels.
                DiffRgn(clip, hole, clip);
            }
            SetClip(clip);
            op(w);
            bool inside_changed = false;
            for (int v = 0; v < 20; ++v)
                for (int h = 0; h < 20; ++h) {
                    // Point takes the vertical coordinate first, while px takes the horizontal one
                    // first.
                    bool in = PtInRgn(Point{(int16_t)v, (int16_t)h}, clip);
                    bool changed = w.px(h, v) != before[(size_t)(v * 20 + h)];
                    if (!in) {
                        ASSERT_FALSE(changed)
                            << name << (holed ? " (holed clip)" : "") << " at " << h << "," << v;
                    }
                    inside_changed |= changed;
                }
            // A primitive that draws nothing would never break the outside check, so some change
            // inside is required too.
            EXPECT_TRUE(inside_changed) << name << " drew nothing";
            DisposeRgn(clip);
            DisposeRgn(hole);
        }
    }
}

TEST(Clip, ChangingThePortsClipRegionDirectlyIsSeen) {
    World w(6, 1);
    Rect all = rect(0, 0, 6, 1);
    // Drawing once under the full clip first means that a clip remembered from this call would be
    // noticed: the later erase would then clear all six pixels instead of columns 2 and 3.
    PaintRect(&all);
    Rect part = rect(2, 0, 4, 1);
    RectRgn(w.gw()->clipRgn, &part); // not through SetClip
    EraseRect(&all);
    EXPECT_EQ(w.art(), rows({"##..##"}));
}

TEST(Clip, GetClipAndClipRect) {
    World w(4, 4);
    Rect r = rect(1, 1, 3, 3);
    ClipRect(&r);
    // GetClip fills a region that the caller has created and must dispose of.
    RgnHandle got = NewRgn();
    GetClip(got);
    EXPECT_EQ(GetRegionBounds(got), r);
    DisposeRgn(got);
}

TEST(Scroll, ShiftsPixelsAndErasesTheUncoveredArea) {
    struct Case {
        int dh, dv;
        // In the order RegionRects returns them: by bands from the top. The comparison is by
        // index, so a new case must list its rectangles in that order.
        std::vector<Rect> uncovered;
    };
    // The scrolled square spans 2 to 7 on both axes. Moving it right by 2 and down by 1 uncovers
    // row 2 in full and columns 2-3 of rows 3 to 7, hence two rectangles for the first case.
    const Case cases[] = {
        {2, 1, {rect(2, 2, 8, 3), rect(2, 3, 4, 8)}},
        {-3, 0, {rect(5, 2, 8, 8)}},
        {0, -2, {rect(2, 6, 8, 8)}},
        {6, 0, {rect(2, 2, 8, 8)}}, // everything leaves the rectangle
    };
    for (const auto& c : cases) {
        World w(10, 10);
        fill_varied(w);
        auto before = w.pixels();
        Rect r = rect(2, 2, 8, 8);
        RgnHandle upd = NewRgn();
        ScrollRect(&r, (short)c.dh, (short)c.dv, upd);
        Rect got[8];
        int n = RegionRects(upd, got, 8);
        // Fatal on a mismatch, because the loop below indexes the expected list by the returned
        // count.
        ASSERT_EQ(n, (int)c.uncovered.size()) << c.dh << "," << c.dv;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(got[i], c.uncovered[(size_t)i]) << i;
        for (int v = 0; v < 10; ++v)
            for (int h = 0; h < 10; ++h) {
                // There are three outcomes: outside the rectangle nothing changes, the update
                // region is white, and the rest comes from (h - dh, v - dv). For the first case,
                // pixel (5, 4) must hold the old pixel (3, 3), at index 3 * 10 + 3.
                uint32_t want;
                if (!PtInRect(Point{(int16_t)v, (int16_t)h}, &r))
                    want = before[(size_t)(v * 10 + h)];
                else if (PtInRgn(Point{(int16_t)v, (int16_t)h}, upd))
                    want = 0xFFFFFF;
                else
                    want = before[(size_t)((v - c.dv) * 10 + (h - c.dh))];
                ASSERT_EQ(w.px(h, v), want) << c.dh << "," << c.dv << " at " << h << "," << v;
            }
        DisposeRgn(upd);
    }
}

TEST(CopyBits, ModesOnBlackAndWhite) {
    // Source columns: black, white. Destination rows: black, white.
    struct Case {
        short mode;
        // Reads as a truth table with black as 1. srcBic clears the destination where the source
        // is black: the black row becomes ".#" and the white row stays "..". notSrcBic clears it
        // where the source is white, giving "#." and "..".
        std::string expected;
    };
    const Case cases[] = {
        {srcCopy, rows({"#.", "#."})},    {srcOr, rows({"##", "#."})},
        {srcXor, rows({".#", "#."})},     {srcBic, rows({".#", ".."})},
        {notSrcCopy, rows({".#", ".#"})}, {notSrcOr, rows({"##", ".#"})},
        {notSrcXor, rows({"#.", ".#"})},  {notSrcBic, rows({"#.", ".."})},
    };
    for (const auto& c : cases) {
        World src(2, 2);
        Rect col = rect(0, 0, 1, 2);
        PaintRect(&col);
        // Created only after the source column is painted: from here on dst is the current port,
        // so the next PaintRect goes to it.
        World dst(2, 2);
        Rect row = rect(0, 0, 2, 1);
        PaintRect(&row);
        Rect all = rect(0, 0, 2, 2);
        CopyBits(&src.pm(), &dst.pm(), &all, &all, c.mode, nullptr);
        EXPECT_EQ(dst.art(), c.expected) << "mode " << c.mode;
    }
}

TEST(CopyBits, MaskRegionLimitsTheCopy) {
    World src(4, 4);
    RGBColor red{0xFFFF, 0, 0};
    RGBForeColor(&red);
    Rect all = rect(0, 0, 4, 4);
    PaintRect(&all);
    World dst(6, 6);
    RgnHandle mask = NewRgn(), b = NewRgn();
    // The mask is in destination coordinates. The copy starts at (1, 1), so a mask read in source
    // coordinates would put the first red square at columns 2-3 instead of 1-2.
    SetRectRgn(mask, 1, 1, 3, 3);
    SetRectRgn(b, 3, 3, 5, 5);
    UnionRgn(mask, b, mask);
    Rect to = rect(1, 1, 5, 5);
    CopyBits(&src.pm(), &dst.pm(), &all, &to, srcCopy, mask);
    EXPECT_EQ(dst.art({{0xFF0000, 'r'}}),
              rows({"......", ".rr...", ".rr...", "...rr.", "...rr.", "......"}));
    DisposeRgn(mask);
    DisposeRgn(b);
}

TEST(CopyBits, CopyMaskTakesPixelsWhereTheMaskIsSet) {
    World src(3, 1);
    World mask(3, 1);
    World dst(3, 1);
    // dst was created last and is the current port, so each of the other worlds has to be selected
    // before it is painted.
    SetPort(src.gw());
    RGBColor green{0, 0xFFFF, 0};
    RGBForeColor(&green);
    Rect all = rect(0, 0, 3, 1);
    PaintRect(&all);
    SetPort(mask.gw());
    Rect mid = rect(1, 0, 2, 1);
    PaintRect(&mid); // black: copy
    SetPort(dst.gw());
    CopyMask(&src.pm(), &mask.pm(), &dst.pm(), &all, &all, &all);
    EXPECT_EQ(dst.art({{0x00FF00, 'g'}}), rows({".g."}));

    // A 1-bit mask.
    uint8_t bits[1] = {0xA0}; // 1 0 1
    // Describes memory owned by the array above: one byte per row, one bit per pixel, highest bit
    // first. Only the top three bits are inside the bounds.
    PixMap m1{reinterpret_cast<char*>(bits), 1, rect(0, 0, 3, 1), 1};
    // Clears the green pixel left by the first copy; otherwise column 1 would stay green and the
    // result would read "ggg".
    EraseRect(&all);
    CopyMask(&src.pm(), &m1, &dst.pm(), &all, &all, &all);
    EXPECT_EQ(dst.art({{0x00FF00, 'g'}}), rows({"g.g"}));
}

TEST(CopyBits, OneBitSourcesTakeThePortColours) {
    World dst(4, 1);
    uint8_t bits[1] = {0x90}; // 1 0 0 1
    PixMap bm{reinterpret_cast<char*>(bits), 1, rect(0, 0, 4, 1), 1};
    RGBColor red{0xFFFF, 0, 0}, blue{0, 0, 0xFFFF};
    RGBForeColor(&red);
    RGBBackColor(&blue);
    Rect all = rect(0, 0, 4, 1);
    // Set bits take the port's foreground and clear bits its background, so 1 0 0 1 becomes red,
    // blue, blue, red.
    CopyBits(&bm, &dst.pm(), &all, &all, srcCopy, nullptr);
    EXPECT_EQ(dst.art({{0xFF0000, 'r'}, {0x0000FF, 'b'}}), rows({"rbbr"}));
    // In srcOr clear bits must leave the destination alone. With red as the background, a wrongly
    // drawn clear bit would turn a blue middle pixel red.
    RGBBackColor(&red);
    Rect white = rect(0, 0, 4, 1);
    ForeColor(blackColor);
    CopyBits(&bm, &dst.pm(), &white, &all, srcOr, nullptr);
    EXPECT_EQ(dst.art({{0xFF0000, 'r'}, {0x0000FF, 'b'}}), rows({"#bb#"}));
}

TEST(CopyBits, ScalesAndCopiesWithinOneWorld) {
    World w(8, 4);
    // Four distinct values, so each result below names the source pixel it came from.
    w.set(0, 0, 0x000001);
    w.set(1, 0, 0x000002);
    w.set(0, 1, 0x000003);
    w.set(1, 1, 0x000004);
    // Twice the size in both directions, so each source pixel becomes a 2x2 block. Destination (6,
    // 1) maps to ((6 - 4) / 2, 1 / 2) = (1, 0), which holds 2.
    Rect from = rect(0, 0, 2, 2), to = rect(4, 0, 8, 4);
    CopyBits(&w.pm(), &w.pm(), &from, &to, srcCopy, nullptr);
    EXPECT_EQ(w.px(4, 0), 1u);
    EXPECT_EQ(w.px(5, 1), 1u);
    EXPECT_EQ(w.px(6, 1), 2u);
    EXPECT_EQ(w.px(7, 3), 4u);
    EXPECT_EQ(w.px(4, 2), 3u);
    // Overlapping copy one pixel to the right reads the original pixels.
    Rect a = rect(0, 0, 3, 1), b = rect(1, 0, 4, 1);
    // Row 0 starts as 1, 2, white. A plain left-to-right copy in place would overwrite column 1
    // before reading it and spread the 1 over columns 1 to 3.
    CopyBits(&w.pm(), &w.pm(), &a, &b, srcCopy, nullptr);
    EXPECT_EQ(w.px(1, 0), 1u);
    EXPECT_EQ(w.px(2, 0), 2u);
    EXPECT_EQ(w.px(3, 0), 0xFFFFFFu);
}

TEST(CopyBits, TransparentSkipsTheBackgroundColour) {
    World src(3, 1);
    Rect mid = rect(1, 0, 2, 1);
    PaintRect(&mid);
    World dst(3, 1);
    RGBColor red{0xFFFF, 0, 0};
    RGBForeColor(&red);
    Rect all = rect(0, 0, 3, 1);
    PaintRect(&all);
    // Replaces the red used for the fill, so the copy runs with a black foreground and the default
    // white background. The white source pixels match that background and are skipped, which
    // leaves red at both ends.
    ForeColor(blackColor);
    CopyBits(&src.pm(), &dst.pm(), &all, &all, transparent, nullptr);
    EXPECT_EQ(dst.art({{0xFF0000, 'r'}}), rows({"r#r"}));
}

TEST(GWorld, UpdateKeepsPixelsAndRefusesBadArguments) {
    GWorldPtr gw = nullptr;
    Rect bad = rect(0, 0, 0, 5), r = rect(0, 0, 4, 4);
    EXPECT_EQ(NewGWorld(&gw, 32, &bad, nullptr, nullptr, 0), paramErr);
    // A failed call leaves the caller's pointer null.
    EXPECT_EQ(gw, nullptr);
    EXPECT_EQ(NewGWorld(&gw, 3, &r, nullptr, nullptr, 0), cDepthErr);
    // Depth 0 is accepted and gives 32 bits per pixel here, so a row of 4 pixels takes 4 * 4 = 16
    // bytes, as checked below.
    ASSERT_EQ(NewGWorld(&gw, 0, &r, nullptr, nullptr, 0), noErr);
    PixMapHandle pm = GetGWorldPixMap(gw);
    EXPECT_TRUE(LockPixels(pm));
    EXPECT_EQ(GetPixRowBytes(pm), 16);
    EXPECT_EQ((*pm)->pixelSize, 32);
    GrafPtr saved;
    GetPort(&saved);
    SetPort(gw);
    Rect dot = rect(1, 1, 2, 2);
    PaintRect(&dot);
    Rect bigger = rect(0, 0, 8, 6);
    // Takes the address of gw, so the pointer is used again only after the call. The port is not
    // set again, so the reads below also need the enlarged world to be current still.
    UpdateGWorld(&gw, 32, &bigger, nullptr, nullptr, 0);
    EXPECT_EQ(GetPixel32(1, 1), 0u);
    // The area added by growing is white, as in a new world.
    EXPECT_EQ(GetPixel32(7, 5), 0xFFFFFFu);
    EXPECT_EQ(gw->portRect, bigger);
    PaintRect(&bigger); // drawing reaches the new area
    EXPECT_EQ(GetPixel32(7, 5), 0u);
    DisposeGWorld(gw);
    EXPECT_EQ(CurrentPort(), nullptr) << "disposing the current world leaves no port";
    SetPort(saved);
}

TEST(GWorld, NoPortNoDrawing) {
    GrafPtr saved;
    GetPort(&saved);
    SetPort(nullptr);
    Rect r = rect(0, 0, 5, 5);
    PaintRect(&r); // must not crash
    FrameOval(&r);
    LineTo(5, 5);
    DrawText("x", 0, 1);
    // Without a port the answer is 0, which is also the value of a black pixel, so the result
    // alone does not tell the two apart.
    EXPECT_EQ(GetPixel32(0, 0), 0u);
    SetPort(saved);
}

TEST(GWorld, LocalAndGlobalCoordinates) {
    World w(10, 10);
    // The vertical coordinate comes first: 100 down and 200 across. Local (5, 6) therefore becomes
    // (105, 206).
    w.gw()->screenOrigin = Point{100, 200};
    Point p{5, 6};
    LocalToGlobal(&p);
    EXPECT_EQ(p, (Point{105, 206}));
    GlobalToLocal(&p);
    EXPECT_EQ(p, (Point{5, 6}));
    // Renumbers the local coordinates without moving the port on screen. The top-left is now local
    // (10, 10), and 100 + 10 - 10 and 200 + 10 - 10 give the same global point as before.
    SetOrigin(10, 10);
    p = Point{10, 10};
    LocalToGlobal(&p);
    EXPECT_EQ(p, (Point{100, 200})) << "the port's top-left stays where it is on screen";
}

TEST(Png, WritesAndReadsBack) {
    World w(5, 3);
    // Three different channel values, so channels swapped while writing or reading would show.
    RGBColor c{0x1234, 0x5678, 0x9ABC};
    RGBForeColor(&c);
    Rect r = rect(1, 1, 4, 2);
    PaintRect(&r);
    std::string path = ::testing::TempDir() + "kiv_png_test.png";
    Rect all = rect(0, 0, 5, 3);
    ASSERT_EQ(WritePNG(path.c_str(), &w.pm(), &all), 0);
    // ReadPNG creates the world on success, and the caller disposes of it.
    GWorldPtr back;
    ASSERT_EQ(ReadPNG(path.c_str(), &back), 0);
    const PixMap& m = back->portPixMap;
    // Fatal on a mismatch, because the loop below reads 5x3 pixels by address without checking the
    // size. Rows are stepped by rowBytes rather than by the width.
    ASSERT_EQ(m.bounds, all);
    for (int v = 0; v < 3; ++v)
        for (int h = 0; h < 5; ++h)
            EXPECT_EQ(reinterpret_cast<uint32_t*>(m.baseAddr + v * m.rowBytes)[h], w.px(h, v));
    DisposeGWorld(back);
    std::remove(path.c_str());
    EXPECT_EQ(ReadPNG("/nonexistent/x.png", &back), -1);
}
