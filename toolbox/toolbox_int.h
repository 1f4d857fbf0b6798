// Private to the toolbox's drawing files: band lists, the port's effective
// clip, and the one painting core that every shape goes through.
//
// A shape is painted as rectangles (band x span); each rectangle is cut by
// the port's effective clip (clip region ∩ visible region ∩ pixel map
// bounds, kept as a band list and rebuilt only when one of those changed)
// and each resulting run of pixels is painted with the pattern and mode.
// Shapes whose pieces could overlap (thick lines) are first reduced to
// disjoint rows, so that xor modes touch every pixel once.
#pragma once

#include "toolbox/quickdraw.h"

#include <cstddef>
#include <vector>

namespace tb {

// Region words after the header: see MacRegion.
using Bands = std::vector<int16_t>;

struct PortCache {
    Bands clip_copy; // the clip region's words when the cache was built
    Bands vis_copy;  // the visible region's words
    Rect bounds{};   // the pixel map's bounds
    Rect clip_box{}, vis_box{};
    bool valid = false;
    Bands eff; // effective clip
    Rect eff_box{};
    bool eff_is_rect = false;
};

namespace detail {

inline const int16_t* rgn_words(RgnHandle r) {
    return reinterpret_cast<const int16_t*>(*r + 1);
}
inline size_t rgn_nwords(RgnHandle r) {
    return ((size_t)(*r)->rgnSize - sizeof(MacRegion)) / sizeof(int16_t);
}
// Replaces a region's contents with bands (bounding box computed). False
// when the handle could not grow (the region is then left empty).
bool rgn_store(RgnHandle r, const int16_t* words, size_t n);
inline bool rgn_store(RgnHandle r, const Bands& b) {
    return rgn_store(r, b.data(), b.size());
}

enum class Op { Union, Sect, Diff, Xor };
void combine(const int16_t* a, size_t na, const int16_t* b, size_t nb, Op op, Bands& out);
void rect_bands(int top, int left, int bottom, int right, Bands& out);
Rect bands_box(const int16_t* w, size_t n);
// Builds bands from rows: rows[i] is the span list of row top + i (pairs of
// left, right; sorted and disjoint). Touching equal rows are merged.
void rows_to_bands(int top, const std::vector<std::vector<int16_t>>& rows, Bands& out);

// The effective clip of a port, rebuilt when needed.
const PortCache& effective_clip(GrafPort* port);

// How pixels are written.
struct Paint {
    uint32_t* base = nullptr; // pixel (bounds.left, bounds.top)
    int32_t stride = 0;       // in pixels
    Rect bounds{};
    uint32_t fg = 0, bg = 0xFFFFFF;
    Pattern pat{};
    int mode = 0; // 0 copy, 1 or, 2 xor, 3 bic; +4 inverts the pattern bits
};
// A Paint for the current port with its colours, the given pattern and mode
// (pattern or source mode numbers; anything else is copy).
Paint make_paint(GrafPort* port, const Pattern& pat, int mode);
// Paints the rectangle [top, bottom) x [left, right), cut by the clip.
void paint_rect(GrafPort* port, const Paint& p, int top, int left, int bottom, int right);
// Paints a band list (already disjoint), cut by the clip.
void paint_bands(GrafPort* port, const Paint& p, const int16_t* w, size_t n);
// Paints one run of one row, already clipped.
void paint_run(const Paint& p, int v, int h0, int h1);
// Calls fn(v, h0, h1) for every run of [top, bottom) x [left, right) inside
// the clip, row band by row band (fn gets runs covering many rows through
// v0/v1: fn(v0, v1, h0, h1)).
template <class Fn>
void for_clipped(GrafPort* port, int top, int left, int bottom, int right, Fn&& fn);

// Region recording (OpenRgn): the port that records, or null.
extern GrafPort* g_recording_port;
void record_frame(const int16_t* w, size_t n);

inline uint32_t pixel_of(const RGBColor& c) {
    return (uint32_t)(c.red >> 8) << 16 | (uint32_t)(c.green >> 8) << 8 | (uint32_t)(c.blue >> 8);
}
inline bool rect_empty(int top, int left, int bottom, int right) {
    return bottom <= top || right <= left;
}
inline int16_t clamp16(long v) {
    return (int16_t)(v < -32767 ? -32767 : v > 32767 ? 32767 : v);
}

template <class Fn>
void for_clipped(GrafPort* port, int top, int left, int bottom, int right, Fn&& fn) {
    const PortCache& c = effective_clip(port);
    if (c.eff_is_rect) {
        const Rect& e = c.eff_box;
        int t = top > e.top ? top : e.top, b = bottom < e.bottom ? bottom : e.bottom;
        int l = left > e.left ? left : e.left, r = right < e.right ? right : e.right;
        if (t < b && l < r) fn(t, b, l, r);
        return;
    }
    const int16_t* w = c.eff.data();
    const int16_t* end = w + c.eff.size();
    while (w < end) {
        int bt = w[0], bb = w[1], n = w[2];
        const int16_t* s = w + 3;
        w = s + 2 * n;
        if (bb <= top) continue;
        if (bt >= bottom) break;
        int t = top > bt ? top : bt, b = bottom < bb ? bottom : bb;
        for (int i = 0; i < n; ++i) {
            int l = left > s[2 * i] ? left : s[2 * i];
            int r = right < s[2 * i + 1] ? right : s[2 * i + 1];
            if (l < r) fn(t, b, l, r);
            if (s[2 * i + 1] >= right) break;
        }
    }
}

} // namespace detail
} // namespace tb
