// String drawing: plain, truncated with the ellipsis, centred. Texts are
// zero-terminated Mac Roman; at most 255 characters are drawn.
#include "ui/ui_int.h"

#include <cstring>

namespace kiv::ui {
namespace {

// Draws strings at the pen, shortening those too wide for their space. The truncating functions
// measure the whole text first and draw it unchanged if it fits; otherwise fitting finds how many
// characters leave room for the ellipsis.
constexpr unsigned char kEllipsis = 0xC9;

// Null counts as empty, and strnlen stops looking after 255 bytes.
short length_of(const char* text) {
    return text ? (short)strnlen(text, 255) : 0;
}

// The longest beginning of text whose width plus `reserve` fits width.
short fitting(const char* text, short n, int width, int reserve) {
    int acc = 0;
    short count = 0;
    while (count < n) {
        int w = tb::CharWidth((unsigned char)text[count]);
        // With characters 6 wide, width 30 and reserve 10, three are kept: 18 + 10 fits, 24 + 10
        // does not.
        if (acc + w + reserve > width) break;
        acc += w;
        ++count;
    }
    return count;
}

} // namespace

void draw_truncated(const char* text, int width) {
    short n = length_of(text);
    if (n == 0) return;
    if (tb::TextWidth(text, 0, n) <= width) {
        tb::DrawText(text, 0, n);
        return;
    }
    short count = fitting(text, n, width, tb::CharWidth(kEllipsis));
    tb::DrawText(text, 0, count);
    tb::DrawChar(kEllipsis);
}

void draw_truncated_small(const char* text, int width) {
    short n = length_of(text);
    if (n == 0) return;
    if (tb::TextWidth(text, 0, n) <= width) {
        tb::DrawText(text, 0, n);
        return;
    }
    tb::GrafPtr port = tb::CurrentPort();
    if (!port) return;
    short font = port->txFont, size = port->txSize;
    tb::Style face = port->txFace;
    tb::TextFont(4);
    tb::TextSize(9);
    tb::TextFace(tb::normal);
    // The ellipsis is measured in the font it will be drawn in; the port's own font is restored
    // before fitting measures the text.
    int ell = tb::CharWidth(kEllipsis);
    tb::TextFont(font);
    tb::TextSize(size);
    tb::TextFace(face);
    short count = fitting(text, n, width, ell);
    tb::DrawText(text, 0, count);
    tb::TextFont(4);
    tb::TextSize(9);
    tb::TextFace(tb::normal);
    tb::DrawChar(kEllipsis);
    tb::TextFont(font);
    tb::TextSize(size);
    tb::TextFace(face);
}

void draw_centred(const char* text, const tb::Rect& r) {
    short n = length_of(text);
    int w = tb::TextWidth(text, 0, n);
    // With left 10, right 110 and a text 40 wide, h is 40. A text wider than r starts left of it.
    int h = r.left + (r.right - r.left - w) / 2;
    // For top 0 and bottom 20 the baseline is 20 - 2 - 4 = 14.
    int v = r.bottom - (r.bottom - r.top - 16) / 2 - 4;
    tb::MoveTo((short)h, (short)v);
    tb::DrawText(text, 0, n);
}

} // namespace kiv::ui

void drawstr(const char* text) {
    if (text) tb::DrawText(text, 0, (short)strnlen(text, 255));
}
