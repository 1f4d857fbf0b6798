// Text: fonts by number and name, widths equal to the pen's advance, modes,
// styles and metrics.
#include "tests/toolbox/pixels.h"
#include "toolbox/toolbox.h"

#include <gtest/gtest.h>

#include <string>

using namespace tb;
using kiv::test::rect;
using kiv::test::World;

namespace {

// The columns that carry ink, as [first, last] (-1, -1 when none).
std::pair<int, int> ink_columns(const World& w) {
    const Rect& b = w.pm().bounds;
    int first = -1, last = -1;
    // Columns are scanned from left to right and each is left at its first inked pixel, so first
    // keeps the leftmost column and last ends on the rightmost. Anything other than white counts
    // as ink.
    for (int h = b.left; h < b.right; ++h)
        for (int v = b.top; v < b.bottom; ++v)
            if (w.px(h, v) != 0xFFFFFF) {
                if (first < 0) first = h;
                last = h;
                break;
            }
    return {first, last};
}

} // namespace

TEST(Text, FontsAreAvailable) {
    ASSERT_TRUE(FontsAvailable()) << FontError();
}

TEST(Text, WidthIsThePensAdvance) {
    struct Case {
        short font, size;
        Style face;
        const char* text;
    };
    // The table mixes faces with less usual input: size 0, bytes above 0x7F and a font number like
    // 99. Each must still give a positive width that agrees with the pen.
    const Case cases[] = {
        {3, 9, normal, "hello, world"},        {3, 12, bold, "Bold 123"},
        {4, 10, normal, "mono spaced"},        {2, 14, italic, "serif italic"},
        {3, 9, condense, "condensed"},         {3, 9, extend | underline, "wide"},
        {3, 12, outline, "outlined"},          {3, 12, shadow | bold, "shadowed"},
        {0, 0, normal, "size 0 is 12"},        {3, 9, normal, "\xC9\xA5\x80\xFF"},
        {99, 11, bold | italic, "any number"},
    };
    for (const auto& c : cases) {
        // A new canvas for each case keeps the ink of earlier texts out of the column check.
        World w(300, 30);
        TextFont(c.font);
        TextSize(c.size);
        TextFace(c.face);
        Str255 s;
        CopyCToPascal(c.text, s);
        short width = StringWidth(s);
        EXPECT_GT(width, 0) << c.text;
        // StringWidth takes a length-prefixed string, TextWidth a buffer with offset and count;
        // both must measure the same.
        EXPECT_EQ(width, TextWidth(c.text, 0, (short)std::string(c.text).size())) << c.text;
        MoveTo(10, 20);
        DrawString(s);
        Point pen;
        GetPen(&pen);
        EXPECT_EQ(pen.h, 10 + width) << c.text;
        EXPECT_EQ(pen.v, 20) << c.text;
        int sum = 0;
        // The characters go through unsigned char so that bytes such as 0xC9 don't turn negative.
        // Equal sums mean that each character advances by whole pixels and that neighbours don't
        // affect each other.
        for (unsigned char ch : std::string(c.text))
            sum += CharWidth(ch);
        EXPECT_EQ(sum, width) << c.text;
        auto [first, last] = ink_columns(w);
        // With no ink at all first is -1, so this check also fails when nothing was drawn.
        EXPECT_GE(first, 10 - 2) << c.text;
        EXPECT_LE(last, 10 + width + 3) << c.text << " (italic may overhang a little)";
    }
}

TEST(Text, StylesAndFamiliesChangeWidths) {
    World w(10, 10);
    TextFont(3);
    TextSize(12);
    short plain = TextWidth("mmmm", 0, 4);
    // Each TextFace call replaces the face before it. If they added up, extend would only cancel
    // condense and the width would be back at plain.
    TextFace(bold);
    EXPECT_GT(TextWidth("mmmm", 0, 4), plain);
    TextFace(condense);
    // Condense takes one pixel from each character, four for "mmmm". Extend and outline add one
    // each, and shadow adds two, hence plain + 8.
    EXPECT_EQ(TextWidth("mmmm", 0, 4), plain - 4);
    TextFace(extend);
    EXPECT_EQ(TextWidth("mmmm", 0, 4), plain + 4);
    TextFace(outline);
    EXPECT_EQ(TextWidth("mmmm", 0, 4), plain + 4);
    TextFace(shadow);
    EXPECT_EQ(TextWidth("mmmm", 0, 4), plain + 8);
    // The face is reset so that the family comparisons below measure plain characters.
    TextFace(normal);
    TextFont(4);
    EXPECT_EQ(CharWidth('i'), CharWidth('W')) << "font 4 is monospaced";
    TextFont(3);
    EXPECT_LT(CharWidth('i'), CharWidth('W'));
    TextSize(24);
    EXPECT_GT(CharWidth('W'), 18);
}

TEST(Text, FontNumbersAndNames) {
    EXPECT_EQ(FontNumber("DejaVu Sans"), 3);
    // Names are matched without regard to case, other known names such as Arial map to a font on
    // hand, and an unknown name gives 0.
    EXPECT_EQ(FontNumber("dejavu sans mono"), 4);
    EXPECT_EQ(FontNumber("Arial"), 3);
    EXPECT_EQ(FontNumber("No Such Font"), 0);
    Str255 name;
    CopyCToPascal("Courier", name);
    // Starts at a value other than the expected one, so that GetFNum has to write it.
    short n = -1;
    GetFNum(name, &n);
    EXPECT_EQ(n, 22);
    EXPECT_EQ(FontName(3), "DejaVu Sans");
    EXPECT_EQ(FontName(4), "DejaVu Sans Mono");
    // An unknown number still gets a name, the same as font 3's; RealFont is what tells such
    // numbers apart.
    EXPECT_EQ(FontName(1234), "DejaVu Sans");
    GetFontName(2, name);
    EXPECT_EQ(PascalToString(name), "DejaVu Serif");
    EXPECT_TRUE(RealFont(4, 9));
    EXPECT_FALSE(RealFont(1234, 9));
}

TEST(Text, MetricsGrowWithSize) {
    World w(10, 10);
    TextFont(3);
    FontInfo small, big;
    TextSize(9);
    GetFontInfo(&small);
    TextSize(18);
    GetFontInfo(&big);
    EXPECT_GT(small.ascent, 0);
    EXPECT_GT(small.descent, 0);
    EXPECT_GE(small.leading, 0);
    EXPECT_GT(big.ascent, small.ascent);
    EXPECT_GE(big.widMax, big.ascent / 2);
    // Glyphs stay within ascent and descent of the baseline.
    World t(60, 40);
    // Font and size are set again for the new canvas, to match the settings under which big was
    // measured.
    TextFont(3);
    TextSize(18);
    MoveTo(2, 25);
    DrawText("Hgjy", 0, 4);
    for (int v = 0; v < 40; ++v)
        for (int h = 0; h < 60; ++h)
            if (t.px(h, v) != 0xFFFFFF) {
                // With the baseline at 25, ascent covers the rows from 25 - ascent to 24, and
                // descent the rows from 25 to 24 + descent.
                EXPECT_GE(v, 25 - big.ascent);
                EXPECT_LT(v, 25 + big.descent);
            }
}

TEST(Text, ModesColoursAndUnderline) {
    World w(80, 20);
    RGBColor red{0xFFFF, 0, 0};
    TextFont(3);
    TextSize(12);
    RGBForeColor(&red);
    MoveTo(2, 14);
    DrawText("Ab", 0, 2);
    // Both flags are needed: red_ink shows that something was drawn, and other catches blended
    // edge pixels.
    bool red_ink = false, other = false;
    for (uint32_t p : w.pixels()) {
        red_ink |= p == 0xFF0000;
        other |= p != 0xFF0000 && p != 0xFFFFFF;
    }
    EXPECT_TRUE(red_ink);
    EXPECT_FALSE(other) << "monochrome glyphs: only foreground and untouched pixels";

    // Xor twice restores; copy fills the character cells with the background.
    World x(80, 20);
    Rect all = rect(0, 0, 80, 20);
    FillRect(&all, &GrayPattern());
    // The patterned background gives xor both black and white pixels to restore.
    auto before = x.pixels();
    TextFont(3);
    TextSize(12);
    TextMode(srcXor);
    MoveTo(2, 14);
    DrawText("Xor", 0, 3);
    EXPECT_NE(x.pixels(), before);
    // Drawing advanced the pen, so it must go back to the same spot or the second xor would land
    // beside the first.
    MoveTo(2, 14);
    DrawText("Xor", 0, 3);
    EXPECT_EQ(x.pixels(), before);
    TextMode(srcCopy);
    MoveTo(2, 14);
    DrawText("i", 0, 1);
    FontInfo fi;
    GetFontInfo(&fi);
    EXPECT_EQ(x.px(2, 14 - fi.ascent), 0xFFFFFFu) << "the cell's top-left is background";

    World u(40, 20);
    TextFont(3);
    TextSize(12);
    TextFace(underline);
    MoveTo(3, 10);
    DrawText("ab", 0, 2);
    short wdt = TextWidth("ab", 0, 2);
    // The underline lies one row below the baseline at 10 and covers the full advance, columns 3
    // to 2 + wdt; the pixel after it stays white.
    for (int h = 3; h < 3 + wdt; ++h)
        EXPECT_EQ(u.px(h, 11), 0u) << h;
    EXPECT_EQ(u.px(3 + wdt, 11), 0xFFFFFFu);
}

TEST(Text, OutlineIsTheRingAroundTheGlyph) {
    World plain(40, 40);
    TextFont(3);
    TextSize(30);
    MoveTo(10, 32);
    DrawChar('l');
    // Same size, font and pen position as plain, so that pixels of the two canvases can be
    // compared one to one.
    World ring(40, 40);
    TextFont(3);
    TextSize(30);
    TextFace(outline);
    MoveTo(10, 32);
    DrawChar('l');
    int ink = 0;
    for (int v = 0; v < 40; ++v)
        for (int h = 0; h < 40; ++h) {
            bool in_glyph = plain.px(h, v) == 0;
            if (in_glyph) {
                EXPECT_EQ(ring.px(h, v), 0xFFFFFFu)
                    << "the glyph itself stays clear at " << h << "," << v;
            }
            if (ring.px(h, v) == 0) {
                ++ink;
                bool touches = false;
                // Looks at the pixel and its eight neighbours in the plain drawing, so a ring
                // pixel may touch the glyph diagonally but not lie two pixels away.
                for (int dv = -1; dv <= 1; ++dv)
                    for (int dh = -1; dh <= 1; ++dh)
                        touches |= plain.px(h + dh, v + dv) == 0;
                EXPECT_TRUE(touches) << "ring pixel away from the glyph at " << h << "," << v;
            }
        }
    // An empty ring would pass the checks in the loop, so a minimum of ink is required.
    EXPECT_GT(ink, 20);
}

TEST(Text, PascalStringsAreCutAt255) {
    std::string longer(300, 'a');
    Str255 s;
    CopyCToPascal(longer.c_str(), s);
    // The length is held in a single byte, so 255 is the most it can state and the last 45 of the
    // 300 characters are dropped.
    EXPECT_EQ(s[0], 255);
    EXPECT_EQ(PascalToString(s), std::string(255, 'a'));
}
