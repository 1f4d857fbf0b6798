// Rectangles and regions.
//
// Regions are band lists (see MacRegion in quickdraw.h). Every set operation
// walks the union of both operands' band edges from top to bottom; for each
// slice it combines the two span lists with one merge of their edges, and a
// slice whose spans equal the band above it extends that band. The result is
// therefore always in the canonical form (disjoint sorted bands, disjoint
// sorted non-touching spans, no two touching equal bands), so two equal
// regions have equal words and EqualRgn is a comparison of words.
#include "toolbox/toolbox_int.h"

#include <algorithm>
#include <cstring>

namespace tb {
namespace detail {

// Bands are sorted, so the first gives the top and the last one read gives the bottom. Left and
// right must be gathered over all bands, using only each band's first and last edge because spans
// are sorted too.
Rect bands_box(const int16_t* w, size_t n) {
    if (n == 0) return Rect{0, 0, 0, 0};
    int top = w[0], bottom = 0, left = 32767, right = -32767;
    const int16_t* end = w + n;
    while (w < end) {
        int cnt = w[2];
        bottom = w[1];
        if (cnt > 0) {
            left = std::min<int>(left, w[3]);
            right = std::max<int>(right, w[3 + 2 * cnt - 1]);
        }
        w += 3 + 2 * cnt;
    }
    return Rect{(int16_t)top, (int16_t)left, (int16_t)bottom, (int16_t)right};
}

// Every region change ends here, keeping rgnSize and rgnBBox in step with the words. The words
// must not lie in r's own handle, since resizing could move them; callers pass a separate list.
bool rgn_store(RgnHandle r, const int16_t* words, size_t n) {
    Size size = (Size)(sizeof(MacRegion) + n * sizeof(int16_t));
    SetHandleSize(reinterpret_cast<Handle>(r), size);
    if (MemError() != noErr) {
        // When the handle cannot grow, the region becomes a valid empty one instead of keeping a
        // size that disagrees with its words.
        SetHandleSize(reinterpret_cast<Handle>(r), sizeof(MacRegion));
        (*r)->rgnSize = sizeof(MacRegion);
        (*r)->rgnBBox = Rect{0, 0, 0, 0};
        return false;
    }
    if (n) std::memmove(reinterpret_cast<int16_t*>(*r + 1), words, n * sizeof(int16_t));
    (*r)->rgnSize = (int32_t)size;
    (*r)->rgnBBox = bands_box(words, n);
    return true;
}

// An empty or inverted rectangle gives no words at all, which is the only form an empty region
// has.
void rect_bands(int top, int left, int bottom, int right, Bands& out) {
    out.clear();
    if (rect_empty(top, left, bottom, right)) return;
    out = {(int16_t)top, (int16_t)bottom, 1, (int16_t)left, (int16_t)right};
}

namespace {

// All four operations give false when both inputs are false, so nothing outside both operands can
// enter a result and every span that opens is also closed.
bool apply(Op op, bool a, bool b) {
    switch (op) {
    case Op::Union:
        return a || b;
    case Op::Sect:
        return a && b;
    case Op::Diff:
        return a && !b;
    case Op::Xor:
        return a != b;
    }
    return false;
}

// Merges two span lists with op into out (pairs).
void combine_spans(const int16_t* a, int na, const int16_t* b, int nb, Op op,
                   std::vector<int16_t>& out) {
    // Sweeps left to right, flipping ina or inb at each edge and writing x when the combined state
    // changes. For spans 0-10 and 5-15, Sect turns on at 5 and off at 10, giving 5, 10; Union
    // gives 0, 15.
    out.clear();
    int ia = 0, ib = 0; // edge indexes into a (2*na edges) and b
    bool ina = false, inb = false, in = false;
    while (ia < 2 * na || ib < 2 * nb) {
        int x;
        if (ib >= 2 * nb || (ia < 2 * na && a[ia] <= b[ib]))
            x = a[ia];
        else
            x = b[ib];
        // Takes every edge at this x before deciding. Union of 0-5 and 5-10 sees no change at 5
        // and yields one span 0-10, and a span of zero width flips twice and vanishes.
        while (ia < 2 * na && a[ia] == x) {
            ina = !ina;
            ++ia;
        }
        while (ib < 2 * nb && b[ib] == x) {
            inb = !inb;
            ++ib;
        }
        bool now = apply(op, ina, inb);
        if (now != in) {
            // A span ending exactly where the next starts never happens:
            // edges at one x are taken together.
            out.push_back((int16_t)x);
            in = now;
        }
    }
}

// Cursor over a band list.
struct BandCursor {
    const int16_t* w;
    const int16_t* end;
    // Spans of the band covering y (null count when none). Bands are walked
    // in order; y only grows.
    int spans_at(int y, const int16_t** spans) {
        // Bottoms are exclusive, so a band ending at y is already past. The cursor never goes
        // back, so callers must ask for rising y.
        while (w < end && w[1] <= y)
            w += 3 + 2 * w[2];
        if (w < end && w[0] <= y) {
            *spans = w + 3;
            return w[2];
        }
        *spans = nullptr;
        return 0;
    }
};

} // namespace

// Computes a op b for two band lists. out must be a different object from the ones holding a and
// b, because it is cleared before they are read.
void combine(const int16_t* a, size_t na, const int16_t* b, size_t nb, Op op, Bands& out) {
    out.clear();
    // All band edges.
    std::vector<int16_t> ys;
    ys.reserve(na / 2 + nb / 2 + 4);
    for (const int16_t *w = a, *e = a + na; w < e; w += 3 + 2 * w[2]) {
        ys.push_back(w[0]);
        ys.push_back(w[1]);
    }
    for (const int16_t *w = b, *e = b + nb; w < e; w += 3 + 2 * w[2]) {
        ys.push_back(w[0]);
        ys.push_back(w[1]);
    }
    std::sort(ys.begin(), ys.end());
    // Between two neighbouring edges neither operand changes, so looking at the top row of each
    // slice is enough. Dropping duplicates avoids slices of zero height.
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    BandCursor ca{a, a + na}, cb{b, b + nb};
    std::vector<int16_t> spans;
    size_t last = (size_t)-1; // index of the last band emitted
    // Writing the bound as i + 1 keeps the loop from running when there are no edges, where size()
    // - 1 would wrap around.
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        int y0 = ys[i], y1 = ys[i + 1];
        const int16_t *sa, *sb;
        int nsa = ca.spans_at(y0, &sa), nsb = cb.spans_at(y0, &sb);
        combine_spans(sa, nsa, sb, nsb, op, spans);
        if (spans.empty()) continue;
        int n = (int)spans.size() / 2;
        // The band above must end exactly at y0, so a gap between bands is kept. Union of rows
        // 0-10 and 10-20 with equal spans first writes 0 to 10, then moves its bottom to 20.
        if (last != (size_t)-1 && out[last + 1] == y0 && out[last + 2] == n &&
            std::equal(spans.begin(), spans.end(), out.begin() + (long)last + 3)) {
            out[last + 1] = (int16_t)y1;
            continue;
        }
        last = out.size();
        out.push_back((int16_t)y0);
        out.push_back((int16_t)y1);
        out.push_back((int16_t)n);
        out.insert(out.end(), spans.begin(), spans.end());
    }
}

// rows[i] holds the left and right pairs of the single row top + i. They are copied as they are,
// so they must already be sorted, disjoint and not touching. Three equal rows from top 5 become
// one band from 5 to 8, and an empty row leaves a gap.
void rows_to_bands(int top, const std::vector<std::vector<int16_t>>& rows, Bands& out) {
    out.clear();
    size_t last = (size_t)-1;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& s = rows[i];
        int y = top + (int)i;
        if (s.empty()) continue;
        int n = (int)s.size() / 2;
        if (last != (size_t)-1 && out[last + 1] == y && out[last + 2] == n &&
            std::equal(s.begin(), s.end(), out.begin() + (long)last + 3)) {
            out[last + 1] = (int16_t)(y + 1);
            continue;
        }
        last = out.size();
        out.push_back((int16_t)y);
        out.push_back((int16_t)(y + 1));
        out.push_back((int16_t)n);
        out.insert(out.end(), s.begin(), s.end());
    }
}

} // namespace detail

using namespace detail;

// ---------------------------------------------------------------------------
// Rectangles

void SetRect(Rect* r, short left, short top, short right, short bottom) {
    *r = Rect{top, left, bottom, right};
}
// Each edge is clamped separately, so a rectangle pushed against the coordinate limit gets smaller
// instead of wrapping round.
void OffsetRect(Rect* r, short dh, short dv) {
    r->left = clamp16(r->left + dh);
    r->right = clamp16(r->right + dh);
    r->top = clamp16(r->top + dv);
    r->bottom = clamp16(r->bottom + dv);
}
void InsetRect(Rect* r, short dh, short dv) {
    // Worked out in int so that the sums cannot overflow before they are tested and clamped.
    // Negative amounts grow the rectangle.
    int left = r->left + dh, right = r->right - dh, top = r->top + dv, bottom = r->bottom - dv;
    if (right <= left || bottom <= top) {
        *r = Rect{0, 0, 0, 0};
        return;
    }
    *r = Rect{clamp16(top), clamp16(left), clamp16(bottom), clamp16(right)};
}
bool SectRect(const Rect* a, const Rect* b, Rect* dst) {
    // Built in a local first, so dst may be the same rectangle as a or b.
    Rect r{std::max(a->top, b->top), std::max(a->left, b->left), std::min(a->bottom, b->bottom),
           std::min(a->right, b->right)};
    if (r.bottom <= r.top || r.right <= r.left) {
        *dst = Rect{0, 0, 0, 0};
        return false;
    }
    *dst = r;
    return true;
}
void UnionRect(const Rect* a, const Rect* b, Rect* dst) {
    // An empty operand is ignored; otherwise its coordinates, such as 0, 0, 0, 0, would stretch
    // the result towards the origin.
    if (EmptyRect(a)) {
        *dst = *b;
        return;
    }
    if (EmptyRect(b)) {
        *dst = *a;
        return;
    }
    *dst = Rect{std::min(a->top, b->top), std::min(a->left, b->left),
                std::max(a->bottom, b->bottom), std::max(a->right, b->right)};
}
bool PtInRect(Point pt, const Rect* r) {
    return pt.v >= r->top && pt.v < r->bottom && pt.h >= r->left && pt.h < r->right;
}
// An inverted rectangle counts as empty as well.
bool EmptyRect(const Rect* r) {
    return r->bottom <= r->top || r->right <= r->left;
}
// Compares the edges, so two empty rectangles with different coordinates are not equal.
bool EqualRect(const Rect* a, const Rect* b) {
    return *a == *b;
}
void SetPt(Point* pt, short h, short v) {
    *pt = Point{v, h};
}
void AddPt(Point src, Point* dst) {
    dst->h = clamp16(dst->h + src.h);
    dst->v = clamp16(dst->v + src.v);
}
void SubPt(Point src, Point* dst) {
    dst->h = clamp16(dst->h - src.h);
    dst->v = clamp16(dst->v - src.v);
}

// ---------------------------------------------------------------------------
// Regions

RgnHandle NewRgn() {
    Handle h = NewHandle(sizeof(MacRegion));
    if (!h) return nullptr;
    auto r = reinterpret_cast<RgnHandle>(h);
    (*r)->rgnSize = sizeof(MacRegion);
    (*r)->rgnBBox = Rect{0, 0, 0, 0};
    return r;
}

void DisposeRgn(RgnHandle rgn) {
    if (rgn) DisposeHandle(reinterpret_cast<Handle>(rgn));
}

void CopyRgn(RgnHandle src, RgnHandle dst) {
    if (!src || !dst || src == dst) return;
    // Copied out first, so that resizing dst never happens while the words are being read from a
    // handle.
    Bands b(rgn_words(src), rgn_words(src) + rgn_nwords(src));
    rgn_store(dst, b);
}

void SetEmptyRgn(RgnHandle rgn) {
    if (rgn) rgn_store(rgn, nullptr, 0);
}

void SetRectRgn(RgnHandle rgn, short left, short top, short right, short bottom) {
    if (!rgn) return;
    Bands b;
    rect_bands(top, left, bottom, right, b);
    rgn_store(rgn, b);
}

// A null rectangle leaves the region as it was and does not empty it.
void RectRgn(RgnHandle rgn, const Rect* r) {
    if (r) SetRectRgn(rgn, r->left, r->top, r->right, r->bottom);
}

void OffsetRgn(RgnHandle rgn, short dh, short dv) {
    if (!rgn || (dh == 0 && dv == 0)) return;
    Bands b(rgn_words(rgn), rgn_words(rgn) + rgn_nwords(rgn));
    for (size_t i = 0; i < b.size();) {
        int n = b[i + 2];
        b[i] = clamp16(b[i] + dv);
        b[i + 1] = clamp16(b[i + 1] + dv);
        for (int k = 0; k < 2 * n; ++k)
            b[i + 3 + k] = clamp16(b[i + 3 + k] + dh);
        i += 3 + 2 * n;
    }
    // Clamping at the coordinate limits may have collapsed bands or spans:
    // renormalise through a union with nothing.
    Bands out;
    // A band squeezed to zero height is skipped by the cursor, and a span squeezed to zero width
    // cancels in combine_spans, so both disappear here.
    combine(b.data(), b.size(), nullptr, 0, Op::Union, out);
    rgn_store(rgn, out);
}

void InsetRgn(RgnHandle rgn, short dh, short dv) {
    if (!rgn || (dh == 0 && dv == 0)) return;
    // One pixel at a time along each axis: shrinking keeps a pixel when both
    // neighbours on that axis are inside (intersection of the region moved
    // by -1 and +1); growing takes the union.
    Bands cur(rgn_words(rgn), rgn_words(rgn) + rgn_nwords(rgn)), moved, tmp, acc;
    auto shift = [](const Bands& in, int sh, int sv, Bands& out) {
        out = in;
        for (size_t i = 0; i < out.size();) {
            int n = out[i + 2];
            out[i] = clamp16(out[i] + sv);
            out[i + 1] = clamp16(out[i + 1] + sv);
            for (int k = 0; k < 2 * n; ++k)
                out[i + 3 + k] = clamp16(out[i + 3 + k] + sh);
            i += 3 + 2 * n;
        }
    };
    // Combines the region with copies of itself moved one pixel each way. Both copies come from
    // the untouched cur, while acc gathers the result. Sect turns a span 0-10 into 1-9, and Union
    // turns it into -1 to 11.
    auto step = [&](int sh, int sv, Op op) {
        acc = cur;
        for (int s : {-1, 1}) {
            shift(cur, s * sh, s * sv, moved);
            combine(acc.data(), acc.size(), moved.data(), moved.size(), op, tmp);
            acc.swap(tmp);
        }
        cur.swap(acc);
    };
    // Single steps matter: one jump of 3 would only test the pixels 3 away and miss a narrow hole
    // in between. The loop stops early once nothing is left, since an empty region can neither
    // shrink nor grow.
    for (int i = 0; i < (dh < 0 ? -dh : dh) && !cur.empty(); ++i)
        step(1, 0, dh > 0 ? Op::Sect : Op::Union);
    for (int i = 0; i < (dv < 0 ? -dv : dv) && !cur.empty(); ++i)
        step(0, 1, dv > 0 ? Op::Sect : Op::Union);
    rgn_store(rgn, cur);
}

// The result is built in a separate list before it is stored, so dst may be a or b. With any
// handle null, dst is left unchanged.
static void set_op(RgnHandle a, RgnHandle b, RgnHandle dst, Op op) {
    if (!a || !b || !dst) return;
    Bands out;
    combine(rgn_words(a), rgn_nwords(a), rgn_words(b), rgn_nwords(b), op, out);
    rgn_store(dst, out);
}

void SectRgn(RgnHandle a, RgnHandle b, RgnHandle dst) {
    set_op(a, b, dst, Op::Sect);
}
void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle dst) {
    set_op(a, b, dst, Op::Union);
}
void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle dst) {
    set_op(a, b, dst, Op::Diff);
}
void XorRgn(RgnHandle a, RgnHandle b, RgnHandle dst) {
    set_op(a, b, dst, Op::Xor);
}

// A null handle counts as empty.
bool EmptyRgn(RgnHandle rgn) {
    return !rgn || rgn_nwords(rgn) == 0;
}

bool EqualRgn(RgnHandle a, RgnHandle b) {
    // Two null handles are equal, while a null handle and an empty region are not.
    if (!a || !b) return a == b;
    size_t n = rgn_nwords(a);
    return n == rgn_nwords(b) && std::memcmp(rgn_words(a), rgn_words(b), n * 2) == 0;
}

bool PtInRgn(Point pt, RgnHandle rgn) {
    // The bounding box rejects most far-off points without walking the bands.
    if (!rgn || !PtInRect(pt, &(*rgn)->rgnBBox)) return false;
    const int16_t* w = rgn_words(rgn);
    const int16_t* end = w + rgn_nwords(rgn);
    for (; w < end; w += 3 + 2 * w[2]) {
        // Bands are sorted, so a point above this one lies in a gap and no later band can hold it.
        if (pt.v < w[0]) return false;
        if (pt.v >= w[1]) continue;
        for (int i = 0; i < w[2]; ++i)
            if (pt.h >= w[3 + 2 * i] && pt.h < w[4 + 2 * i]) return true;
        // Bands do not overlap, so once the row's band has no span for the point, the answer is
        // final.
        return false;
    }
    return false;
}

// True when at least one pixel is shared; the rectangle need not lie wholly inside the region.
bool RectInRgn(const Rect* r, RgnHandle rgn) {
    if (!rgn || !r || EmptyRect(r)) return false;
    Bands rb, out;
    rect_bands(r->top, r->left, r->bottom, r->right, rb);
    combine(rb.data(), rb.size(), rgn_words(rgn), rgn_nwords(rgn), Op::Sect, out);
    return !out.empty();
}

Rect GetRegionBounds(RgnHandle rgn) {
    return rgn ? (*rgn)->rgnBBox : Rect{0, 0, 0, 0};
}

int RegionRects(RgnHandle rgn, Rect* out, int max) {
    if (!rgn) return 0;
    int count = 0;
    const int16_t* w = rgn_words(rgn);
    const int16_t* end = w + rgn_nwords(rgn);
    for (; w < end; w += 3 + 2 * w[2]) {
        for (int i = 0; i < w[2]; ++i) {
            if (out && count < max) out[count] = Rect{w[0], w[3 + 2 * i], w[1], w[4 + 2 * i]};
            // Counting goes on after out is full, but the return value is then cut to max, so a
            // caller who needs the full number asks first with a null out.
            ++count;
        }
    }
    return out ? std::min(count, max) : count;
}

// ---------------------------------------------------------------------------
// Recording

namespace detail {
GrafPort* g_recording_port = nullptr;
// Holds the area gathered so far as one band list for all ports, so only one recording can be
// under way.
static Bands g_recorded;

// Adds one shape's band list by Xor, so overlaps cancel: recording columns 0-10 and then 5-15 over
// the same rows leaves 0-5 and 10-15.
void record_frame(const int16_t* w, size_t n) {
    Bands out;
    combine(g_recorded.data(), g_recorded.size(), w, n, Op::Xor, out);
    g_recorded.swap(out);
}
} // namespace detail

// Discards whatever an unfinished recording had gathered. With no current port the recording port
// is null.
void OpenRgn() {
    g_recording_port = CurrentPort();
    g_recorded.clear();
}

void CloseRgn(RgnHandle rgn) {
    // Must be stored before the list is cleared. With a null rgn the recorded area is dropped, but
    // recording still stops.
    if (rgn) rgn_store(rgn, g_recorded);
    g_recorded.clear();
    g_recording_port = nullptr;
}

} // namespace tb
