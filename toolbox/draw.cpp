// Shapes: lines, rectangles, ovals and regions, drawn through the painting
// core (toolbox_int.h).
//
// Every shape is made of disjoint pieces before it is painted, so that xor
// drawing inverts each pixel exactly once: a frame is four strips that do
// not overlap, a thick line one span per row (the union of the pen
// rectangles that sweep that row), an oval one span per row, an oval frame
// the oval less the oval inset by the pen.
#include "toolbox/toolbox_int.h"

#include <algorithm>
#include <cmath>

namespace tb {

using namespace detail;

namespace {

bool pen_hidden(GrafPort* p) {
    return p->pnVis < 0;
}

Paint pen_paint(GrafPort* p) {
    return make_paint(p, p->pnPat, p->pnMode);
}
Paint erase_paint(GrafPort* p) {
    return make_paint(p, p->bkPat, patCopy);
}
Paint invert_paint(GrafPort* p) {
    return make_paint(p, BlackPattern(), patXor);
}
Paint fill_paint(GrafPort* p, const Pattern* pat) {
    return make_paint(p, pat ? *pat : BlackPattern(), patCopy);
}

void shape_rect(const Rect* r, const Paint& paint) {
    if (r) paint_rect(CurrentPort(), paint, r->top, r->left, r->bottom, r->right);
}

// Rows of an oval inscribed in r (one span per row), as bands.
void oval_bands(int top, int left, int bottom, int right, Bands& out) {
    out.clear();
    int w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0) return;
    std::vector<std::vector<int16_t>> rows((size_t)h);
    double a = w / 2.0, b = h / 2.0;
    for (int y = 0; y < h; ++y) {
        // The row's centre, measured from the oval's centre, in units of b.
        double dy = (y + 0.5 - b) / b;
        double hw = a * std::sqrt(std::max(0.0, 1.0 - dy * dy));
        int inset = (int)std::lround(a - hw);
        int l = left + inset, r = right - inset;
        if (l < r) rows[(size_t)y] = {(int16_t)l, (int16_t)r};
    }
    rows_to_bands(top, rows, out);
}

void paint_shape(const Bands& b, const Paint& paint) {
    paint_bands(CurrentPort(), paint, b.data(), b.size());
}

// The frame of a band-list shape with the pen: the shape less the shape
// inset by the pen size.
void frame_bands(const Bands& shape, GrafPort* p, Bands& out) {
    RgnHandle inner = NewRgn();
    if (!inner) return;
    rgn_store(inner, shape);
    InsetRgn(inner, p->pnSize.h, p->pnSize.v);
    combine(shape.data(), shape.size(), rgn_words(inner), rgn_nwords(inner), Op::Diff, out);
    DisposeRgn(inner);
}

} // namespace

// ---------------------------------------------------------------------------
// Lines

void LineTo(short h, short v) {
    GrafPort* p = CurrentPort();
    if (!p) return;
    Point from = p->pnLoc;
    p->pnLoc = Point{v, h};
    if (pen_hidden(p) || g_recording_port == p) return;
    int pw = p->pnSize.h, ph = p->pnSize.v;
    if (pw <= 0 || ph <= 0) return;
    Paint paint = pen_paint(p);
    int h0 = from.h, v0 = from.v, h1 = h, v1 = v;
    if (h0 == h1 || v0 == v1) {
        // Straight: one rectangle.
        paint_rect(p, paint, std::min(v0, v1), std::min(h0, h1), std::max(v0, v1) + ph,
                   std::max(h0, h1) + pw);
        return;
    }
    // Bresenham points; each row gets the span of the pen rectangles that
    // cover it (contiguous, since the line is monotone).
    int top = std::min(v0, v1), bottom = std::max(v0, v1) + ph;
    std::vector<int> lo((size_t)(bottom - top), 1 << 30), hi((size_t)(bottom - top), -(1 << 30));
    int dx = std::abs(h1 - h0), sx = h0 < h1 ? 1 : -1;
    int dy = -std::abs(v1 - v0), sy = v0 < v1 ? 1 : -1;
    int err = dx + dy, x = h0, y = v0;
    for (;;) {
        for (int k = 0; k < ph; ++k) {
            size_t row = (size_t)(y + k - top);
            lo[row] = std::min(lo[row], x);
            hi[row] = std::max(hi[row], x + pw);
        }
        if (x == h1 && y == v1) break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    for (size_t r = 0; r < lo.size(); ++r)
        if (lo[r] < hi[r]) paint_rect(p, paint, top + (int)r, lo[r], top + (int)r + 1, hi[r]);
}

void Line(short dh, short dv) {
    GrafPort* p = CurrentPort();
    if (p) LineTo(clamp16(p->pnLoc.h + dh), clamp16(p->pnLoc.v + dv));
}

// ---------------------------------------------------------------------------
// Rectangles

void FrameRect(const Rect* r) {
    GrafPort* p = CurrentPort();
    if (!p || !r || EmptyRect(r)) return;
    if (g_recording_port == p) {
        Bands b;
        rect_bands(r->top, r->left, r->bottom, r->right, b);
        record_frame(b.data(), b.size());
        return;
    }
    if (pen_hidden(p)) return;
    int pw = p->pnSize.h, ph = p->pnSize.v;
    if (pw <= 0 || ph <= 0) return;
    Paint paint = pen_paint(p);
    if (2 * pw >= r->right - r->left || 2 * ph >= r->bottom - r->top) {
        paint_rect(p, paint, r->top, r->left, r->bottom, r->right);
        return;
    }
    paint_rect(p, paint, r->top, r->left, r->top + ph, r->right);
    paint_rect(p, paint, r->bottom - ph, r->left, r->bottom, r->right);
    paint_rect(p, paint, r->top + ph, r->left, r->bottom - ph, r->left + pw);
    paint_rect(p, paint, r->top + ph, r->right - pw, r->bottom - ph, r->right);
}

void PaintRect(const Rect* r) {
    GrafPort* p = CurrentPort();
    if (p && !pen_hidden(p)) shape_rect(r, pen_paint(p));
}
void EraseRect(const Rect* r) {
    if (GrafPort* p = CurrentPort()) shape_rect(r, erase_paint(p));
}
void InvertRect(const Rect* r) {
    if (GrafPort* p = CurrentPort()) shape_rect(r, invert_paint(p));
}
void FillRect(const Rect* r, const Pattern* pat) {
    if (GrafPort* p = CurrentPort()) shape_rect(r, fill_paint(p, pat));
}

// ---------------------------------------------------------------------------
// Ovals

void FrameOval(const Rect* r) {
    GrafPort* p = CurrentPort();
    if (!p || !r) return;
    Bands shape, frame;
    oval_bands(r->top, r->left, r->bottom, r->right, shape);
    if (g_recording_port == p) {
        record_frame(shape.data(), shape.size());
        return;
    }
    if (pen_hidden(p)) return;
    // The oval less the oval of the rectangle inset by the pen: a frame of
    // even width that follows the curve.
    Rect in = *r;
    InsetRect(&in, p->pnSize.h, p->pnSize.v);
    Bands inner;
    oval_bands(in.top, in.left, in.bottom, in.right, inner);
    combine(shape.data(), shape.size(), inner.data(), inner.size(), Op::Diff, frame);
    paint_shape(frame, pen_paint(p));
}

static void oval(const Rect* r, const Paint& paint) {
    if (!r) return;
    Bands shape;
    oval_bands(r->top, r->left, r->bottom, r->right, shape);
    paint_shape(shape, paint);
}
void PaintOval(const Rect* r) {
    GrafPort* p = CurrentPort();
    if (p && !pen_hidden(p)) oval(r, pen_paint(p));
}
void EraseOval(const Rect* r) {
    if (GrafPort* p = CurrentPort()) oval(r, erase_paint(p));
}
void InvertOval(const Rect* r) {
    if (GrafPort* p = CurrentPort()) oval(r, invert_paint(p));
}
void FillOval(const Rect* r, const Pattern* pat) {
    if (GrafPort* p = CurrentPort()) oval(r, fill_paint(p, pat));
}

// ---------------------------------------------------------------------------
// Regions

void FrameRgn(RgnHandle rgn) {
    GrafPort* p = CurrentPort();
    if (!p || !rgn) return;
    Bands shape(rgn_words(rgn), rgn_words(rgn) + rgn_nwords(rgn)), frame;
    if (g_recording_port == p) {
        record_frame(shape.data(), shape.size());
        return;
    }
    if (pen_hidden(p)) return;
    frame_bands(shape, p, frame);
    paint_shape(frame, pen_paint(p));
}

void PaintRgn(RgnHandle rgn) {
    GrafPort* p = CurrentPort();
    if (p && rgn && !pen_hidden(p)) paint_bands(p, pen_paint(p), rgn_words(rgn), rgn_nwords(rgn));
}
void EraseRgn(RgnHandle rgn) {
    GrafPort* p = CurrentPort();
    if (p && rgn) paint_bands(p, erase_paint(p), rgn_words(rgn), rgn_nwords(rgn));
}
void InvertRgn(RgnHandle rgn) {
    GrafPort* p = CurrentPort();
    if (p && rgn) paint_bands(p, invert_paint(p), rgn_words(rgn), rgn_nwords(rgn));
}
void FillRgn(RgnHandle rgn, const Pattern* pat) {
    GrafPort* p = CurrentPort();
    if (p && rgn) paint_bands(p, fill_paint(p, pat), rgn_words(rgn), rgn_nwords(rgn));
}

} // namespace tb
