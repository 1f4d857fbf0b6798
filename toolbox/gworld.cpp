// Offscreen worlds, bit copies and scrolling.
//
// A world is a port that owns its pixel buffer (32-bit pixels, rows packed,
// white when made). Its PixMapHandle is the address of the port's own
// master pointer to its pixel map, so it stays valid for the world's life;
// pixels never move, so locking is a formality.
//
// CopyBits works out the destination area first (the destination rectangle
// cut by the current port's effective clip when the destination is that
// port's map, by the destination's bounds otherwise, and by the mask region)
// and then walks it run by run, mapping each destination pixel back to its
// source pixel (nearest pixel when the sizes differ). When source and
// destination share a buffer the source rectangle is first copied aside, so
// overlapping copies (scrolling) read the original pixels.
#include "toolbox/toolbox_int.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tb {

using namespace detail;

namespace {

// Finds a row by its coordinate in the map, not by a zero-based index: with bounds.top at -10, row
// -10 starts at baseAddr. The result points at the column bounds.left, so callers subtract
// bounds.left from h. There is no range check; v must lie within the bounds.
uint32_t* row32(const PixMap& pm, int v) {
    return reinterpret_cast<uint32_t*>(pm.baseAddr +
                                       (size_t)(v - pm.bounds.top) * (size_t)pm.rowBytes);
}

// The depth is only checked against this list. Worlds are stored with 32-bit pixels whichever
// accepted value is asked for.
bool valid_depth(short depth) {
    switch (depth) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
        return true;
    default:
        return false;
    }
}

// Expects a non-empty rectangle. The caller owns the buffer and releases it with std::free, not
// delete. A width of 10 gives rowBytes 40. On failure the result is null, though rowBytes has
// already been set.
char* alloc_pixels(const Rect& b, int32_t* rowBytes) {
    size_t w = (size_t)(b.right - b.left), h = (size_t)(b.bottom - b.top);
    *rowBytes = (int32_t)(w * 4);
    auto* px = static_cast<uint32_t*>(std::malloc(w * h * 4));
    if (px) std::fill_n(px, w * h, 0xFFFFFFu);
    return reinterpret_cast<char*>(px);
}

// Source pixel reader.
struct Source {
    PixMap pm{};
    const uint32_t* copy = nullptr; // the source rectangle copied aside
    Rect copy_rect{};
    // Counted in pixels, unlike rowBytes, which counts bytes.
    int copy_stride = 0;

    bool inside(int h, int v) const { return PtInRect(Point{(int16_t)v, (int16_t)h}, &pm.bounds); }
    // Callers test inside() first. That also guards the copy, because do_copy narrows pm.bounds to
    // copy_rect whenever it sets one.
    uint32_t px32(int h, int v) const {
        if (copy)
            return copy[(size_t)(v - copy_rect.top) * (size_t)copy_stride +
                        (size_t)(h - copy_rect.left)];
        return row32(pm, v)[h - pm.bounds.left];
    }
    // The leftmost pixel is the high bit of its byte: for x = 10 this reads byte 1 and shifts
    // right by 5.
    bool bit(int h, int v) const {
        const auto* row = reinterpret_cast<const uint8_t*>(
            pm.baseAddr + (size_t)(v - pm.bounds.top) * (size_t)pm.rowBytes);
        int x = h - pm.bounds.left;
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
};

struct Blit {
    int op = 0; // 0 copy, 1 or, 2 xor, 3 bic
    bool inv = false;
    bool transparent_mode = false;
    uint32_t fg = 0, bg = 0xFFFFFF;
};

// Takes the colours from the current port, or black on white when there is none. The low two bits
// of the mode select the operation and bit 2 inverts the source, so mode 6 is xor with an inverted
// source. A mode outside 0 to 15, other than transparent, falls back to a plain copy.
Blit make_blit(short mode) {
    Blit b;
    GrafPort* p = CurrentPort();
    if (p) {
        b.fg = pixel_of(p->rgbFgColor);
        b.bg = pixel_of(p->rgbBkColor);
    }
    if (mode == transparent) {
        b.transparent_mode = true;
    } else if (mode >= 0 && mode < 16) {
        b.op = mode & 3;
        b.inv = (mode & 4) != 0;
    }
    return b;
}

// Black is 0 and white 0xFFFFFF, so the logic runs opposite to that of one-bit images: "or"
// becomes a bitwise and, which lets black win. A white source pixel leaves the destination alone
// in modes 1, 2 and 3, while a black one blackens, inverts or whitens it. Masking with 0xFFFFFF
// after each complement keeps the unused high byte from being set.
inline void put32(const Blit& b, uint32_t& d, uint32_t s) {
    if (b.transparent_mode) {
        if (s != b.bg) d = s;
        return;
    }
    if (b.inv) s = ~s & 0xFFFFFFu;
    switch (b.op) {
    case 0:
        d = s;
        break;
    case 1:
        d &= s;
        break;
    case 2:
        d ^= ~s & 0xFFFFFFu;
        break;
    case 3:
        d |= ~s & 0xFFFFFFu;
        break;
    }
}

// A one-bit source has no colours of its own: a set bit stands for the foreground and a clear one
// for the background. Only plain copy writes something for both; the other operations leave the
// destination alone where the bit, after any inversion, is clear.
inline void put1(const Blit& b, uint32_t& d, bool on) {
    if (b.transparent_mode) {
        if (on) d = b.fg;
        return;
    }
    if (b.inv) on = !on;
    switch (b.op) {
    case 0:
        d = on ? b.fg : b.bg;
        break;
    case 1:
        if (on) d = b.fg;
        break;
    case 2:
        if (on) d ^= 0xFFFFFFu;
        break;
    case 3:
        if (on) d = b.bg;
        break;
    }
}

// The destination area of a copy as bands.
void dest_area(const PixMap* dst, const Rect* dstRect, RgnHandle mask, Bands& out) {
    Bands a, b;
    rect_bands(dstRect->top, dstRect->left, dstRect->bottom, dstRect->right, a);
    GrafPort* p = CurrentPort();
    // The port is recognised by its pixel buffer, not by the address of the map, so a copied
    // PixMap record is clipped like the port's own.
    if (p && p->portPixMap.baseAddr == dst->baseAddr) {
        const PortCache& c = effective_clip(p);
        combine(a.data(), a.size(), c.eff.data(), c.eff.size(), Op::Sect, b);
    } else {
        Bands bb;
        rect_bands(dst->bounds.top, dst->bounds.left, dst->bounds.bottom, dst->bounds.right, bb);
        combine(a.data(), a.size(), bb.data(), bb.size(), Op::Sect, b);
    }
    // The region is intersected as it stands, so it must be given in the destination's
    // coordinates, not the source's.
    if (mask) {
        combine(b.data(), b.size(), rgn_words(mask), rgn_nwords(mask), Op::Sect, out);
    } else {
        out.swap(b);
    }
}

// Maps destination coordinate x of [d0, d0+dn) to the source [s0, s0+sn).
inline int map_coord(int x, int d0, int dn, int s0, int sn) {
    if (dn == sn) return x - d0 + s0;
    // Doubling 4 pixels from 2 maps offsets 0, 1, 2, 3 to 0, 0, 1, 1. Because x stays within the
    // destination rectangle, the offset is never negative, so the division rounds down and the
    // result stays below s0 + sn.
    return s0 + (int)((long)(x - d0) * sn / dn);
}

// The area must lie inside both dstRect and the destination's bounds, as dest_area makes it,
// because destination writes are not checked again here. Source and mask reads are checked, since
// their rectangles may reach past their maps.
void copy_area(const Source& src, const PixMap* dst, const Rect* srcRect, const Rect* dstRect,
               const Bands& area, const Blit& blit, const Source* mask, const Rect* maskRect) {
    int sw = srcRect->right - srcRect->left, sh = srcRect->bottom - srcRect->top;
    int dw = dstRect->right - dstRect->left, dh = dstRect->bottom - dstRect->top;
    int mw = maskRect ? maskRect->right - maskRect->left : 0,
        mh = maskRect ? maskRect->bottom - maskRect->top : 0;
    bool one = src.pm.pixelSize == 1;
    const int16_t* w = area.data();
    const int16_t* end = w + area.size();
    // A band is top, bottom, number of spans, then a left and right for each span. With two spans
    // it takes 3 + 2 * 2 = 7 words, which is the step to the next band.
    for (; w < end; w += 3 + 2 * w[2]) {
        for (int v = w[0]; v < w[1]; ++v) {
            int sv = map_coord(v, dstRect->top, dh, srcRect->top, sh);
            int mv = maskRect ? map_coord(v, dstRect->top, dh, maskRect->top, mh) : 0;
            // Shifted back by bounds.left so that it can be indexed directly with the coordinate
            // h.
            uint32_t* drow = row32(*dst, v) - dst->bounds.left;
            for (int i = 0; i < w[2]; ++i) {
                int h0 = w[3 + 2 * i], h1 = w[4 + 2 * i];
                // Only the widths have to match, since sv is already mapped for each row and
                // vertical scaling still works. A source copied aside must take the slow path,
                // because this one reads the map's buffer directly.
                if (!one && !mask && blit.op == 0 && !blit.inv && !blit.transparent_mode &&
                    sw == dw && !src.copy) {
                    // Plain copy of a run: clip it to the source bounds.
                    int s0 = h0 - dstRect->left + srcRect->left;
                    if (sv < src.pm.bounds.top || sv >= src.pm.bounds.bottom) continue;
                    // If s0 is -2 and the source starts at 0, lo becomes 0 and writing starts two
                    // pixels after h0. The two skipped pixels keep their old contents.
                    int lo = std::max<int>(s0, src.pm.bounds.left),
                        hi = std::min<int>(s0 + (h1 - h0), src.pm.bounds.right);
                    if (lo < hi)
                        std::memcpy(drow + (h0 + (lo - s0)),
                                    row32(src.pm, sv) + (lo - src.pm.bounds.left),
                                    (size_t)(hi - lo) * 4);
                    continue;
                }
                for (int h = h0; h < h1; ++h) {
                    int sh_ = map_coord(h, dstRect->left, dw, srcRect->left, sw);
                    if (!src.inside(sh_, sv)) continue;
                    if (mask) {
                        int mh_ = map_coord(h, dstRect->left, dw, maskRect->left, mw);
                        if (!mask->inside(mh_, mv)) continue;
                        // In a deep mask each pixel that is not pure white lets the source
                        // through.
                        bool on = mask->pm.pixelSize == 1 ? mask->bit(mh_, mv)
                                                          : mask->px32(mh_, mv) != 0xFFFFFFu;
                        if (!on) continue;
                    }
                    if (one)
                        put1(blit, drow[h], src.bit(sh_, sv));
                    else
                        put32(blit, drow[h], src.px32(sh_, sv));
                }
            }
        }
    }
}

void do_copy(const BitMap* src, const BitMap* mask, const BitMap* dst, const Rect* srcRect,
             const Rect* maskRect, const Rect* dstRect, short mode, RgnHandle maskRgn) {
    if (!src || !dst || !srcRect || !dstRect || !src->baseAddr || !dst->baseAddr) return;
    // The destination must have 32-bit pixels and the source 32 or 1. Other combinations return
    // without drawing or reporting an error.
    if (dst->pixelSize != 32 || (src->pixelSize != 32 && src->pixelSize != 1)) return;
    if (EmptyRect(srcRect) || EmptyRect(dstRect)) return;
    if (mask && (!maskRect || EmptyRect(maskRect) || !mask->baseAddr)) return;
    Bands area;
    dest_area(dst, dstRect, maskRgn, area);
    if (area.empty()) return;
    Source s;
    s.pm = *src;
    std::vector<uint32_t> aside;
    // The test is on the buffer alone, so the source is set aside even when the two rectangles do
    // not overlap. Only the part within the source's bounds is saved.
    if (src->baseAddr == dst->baseAddr && src->pixelSize == 32) {
        Rect r;
        if (!SectRect(srcRect, &src->bounds, &r)) return;
        s.copy_rect = r;
        s.copy_stride = r.right - r.left;
        aside.resize((size_t)s.copy_stride * (size_t)(r.bottom - r.top));
        for (int v = r.top; v < r.bottom; ++v)
            std::memcpy(&aside[(size_t)(v - r.top) * (size_t)s.copy_stride],
                        row32(*src, v) + (r.left - src->bounds.left), (size_t)s.copy_stride * 4);
        // Source only borrows this pointer, so aside must not be resized and must outlive the call
        // to copy_area.
        s.copy = aside.data();
        s.pm.bounds = r; // only the copied pixels can be read
    }
    Source m;
    if (mask) m.pm = *mask;
    copy_area(s, dst, srcRect, dstRect, area, make_blit(mode), mask ? &m : nullptr, maskRect);
}

} // namespace

void CopyBits(const BitMap* src, const BitMap* dst, const Rect* srcRect, const Rect* dstRect,
              short mode, RgnHandle maskRgn) {
    do_copy(src, nullptr, dst, srcRect, nullptr, dstRect, mode, maskRgn);
}

void CopyMask(const BitMap* src, const BitMap* mask, const BitMap* dst, const Rect* srcRect,
              const Rect* maskRect, const Rect* dstRect) {
    if (!mask) {
        do_copy(src, nullptr, dst, srcRect, nullptr, dstRect, srcCopy, nullptr);
        return;
    }
    do_copy(src, mask, dst, srcRect, maskRect, dstRect, srcCopy, nullptr);
}

void ScrollRect(const Rect* r, short dh, short dv, RgnHandle updateRgn) {
    GrafPort* p = CurrentPort();
    if (!p || !r) return;
    // Scrolling is confined to the visible part of r. With an area from 0 to 100 across and dh =
    // 10, dest is 10 to 100 and uncovered is 0 to 10. A shift larger than the area leaves dest
    // empty, so the whole area is erased; a zero shift leaves nothing uncovered.
    const PortCache& c = effective_clip(p);
    Bands rb, area, moved, dest, uncovered;
    rect_bands(r->top, r->left, r->bottom, r->right, rb);
    combine(rb.data(), rb.size(), c.eff.data(), c.eff.size(), Op::Sect, area);
    // Where the area's pixels land, within the area.
    RgnHandle tmp = NewRgn();
    if (!tmp) return;
    rgn_store(tmp, area);
    OffsetRgn(tmp, dh, dv);
    combine(rgn_words(tmp), rgn_nwords(tmp), area.data(), area.size(), Op::Sect, dest);
    combine(area.data(), area.size(), dest.data(), dest.size(), Op::Diff, uncovered);
    if (!dest.empty() && (dh || dv)) {
        Rect src = *r, dst = *r;
        OffsetRect(&dst, dh, dv);
        // The temporary region is reused: it held the shifted area and now holds the mask for the
        // copy. Since dest is part of the shifted area, each pixel copied comes from inside the
        // clip.
        rgn_store(tmp, dest);
        // Copy through the destination area only, ignoring the pen colours.
        RGBColor fg = p->rgbFgColor, bg = p->rgbBkColor;
        p->rgbFgColor = RGBColor{0, 0, 0};
        p->rgbBkColor = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
        CopyBits(&p->portPixMap, &p->portPixMap, &src, &dst, srcCopy, tmp);
        p->rgbFgColor = fg;
        p->rgbBkColor = bg;
    }
    // The erasing must follow the copy, because the uncovered strip still holds pixels that the
    // copy reads.
    paint_bands(p, make_paint(p, p->bkPat, patCopy), uncovered.data(), uncovered.size());
    // The caller gets the strip that needs redrawing, in local coordinates. The early returns
    // above leave updateRgn unchanged.
    if (updateRgn) rgn_store(updateRgn, uncovered);
    DisposeRgn(tmp);
}

// ---------------------------------------------------------------------------
// Worlds

QDErr NewGWorld(GWorldPtr* world, short depth, const Rect* bounds, void*, GDHandle, GWorldFlags) {
    if (!world) return paramErr;
    *world = nullptr;
    if (!bounds || EmptyRect(bounds)) return paramErr;
    if (!valid_depth(depth)) return cDepthErr;
    PixMap pm{};
    pm.bounds = *bounds;
    pm.pixelSize = 32;
    pm.baseAddr = alloc_pixels(*bounds, &pm.rowBytes);
    if (!pm.baseAddr) return memFullErr;
    auto* port = new (std::nothrow) GrafPort{};
    if (!port) {
        std::free(pm.baseAddr);
        return memFullErr;
    }
    // Putting the saved port back keeps the making of a world from changing where the program
    // draws.
    GrafPtr saved = CurrentPort();
    OpenPort(port, &pm);
    SetPort(saved);
    // The port's regions can be missing after OpenPort, so this is checked before the world is
    // handed out. The pixels are freed by hand here because ownsPixels is not yet set.
    if (!port->visRgn || !port->clipRgn) {
        ClosePort(port);
        std::free(pm.baseAddr);
        delete port;
        return memFullErr;
    }
    // DisposeGWorld and UpdateGWorld free the pixel buffer only when this flag is set.
    port->ownsPixels = true;
    *world = port;
    return noErr;
}

void DisposeGWorld(GWorldPtr world) {
    if (!world) return;
    GrafPtr cur = CurrentPort();
    if (world->ownsPixels) std::free(world->portPixMap.baseAddr);
    ClosePort(world);
    // If the world was the current port, there is no current port afterwards, rather than a
    // pointer to deleted memory.
    if (cur == world) SetPort(nullptr);
    delete world;
}

// Replaces the pixel buffer but keeps the port record, so the GWorldPtr and its PixMapHandle stay
// valid, while a base address or rowBytes fetched earlier does not. Errors return before the world
// is touched, as the error code cast to the flags type.
GWorldFlags UpdateGWorld(GWorldPtr* world, short depth, const Rect* bounds, void*, GDHandle,
                         GWorldFlags flags) {
    if (!world || !*world || !bounds || EmptyRect(bounds)) return (GWorldFlags)(int32_t)paramErr;
    if (!valid_depth(depth)) return (GWorldFlags)(int32_t)cDepthErr;
    GrafPort* p = *world;
    PixMap old = p->portPixMap;
    PixMap pm = old;
    pm.bounds = *bounds;
    pm.baseAddr = alloc_pixels(*bounds, &pm.rowBytes);
    if (!pm.baseAddr) return (GWorldFlags)(int32_t)memFullErr;
    if (flags & stretchPix) {
        Rect sr = old.bounds, dr = *bounds;
        GrafPtr saved = CurrentPort();
        SetPort(nullptr); // no clip: the new map's bounds only
        CopyBits(&old, &pm, &sr, &dr, srcCopy, nullptr);
        SetPort(saved);
    } else {
        // Without stretchPix pixels keep their coordinates and only the overlap is carried over.
        // Growing the right edge from 100 to 150 leaves columns 100 to 149 white, as alloc_pixels
        // filled them.
        Rect both;
        if (SectRect(&old.bounds, bounds, &both))
            for (int v = both.top; v < both.bottom; ++v)
                std::memcpy(row32(pm, v) + (both.left - bounds->left),
                            row32(old, v) + (both.left - old.bounds.left),
                            (size_t)(both.right - both.left) * 4);
    }
    // The old buffer is released only now, since both ways of carrying pixels over read from it.
    if (p->ownsPixels) std::free(old.baseAddr);
    p->portPixMap = pm;
    p->ownsPixels = true;
    p->portRect = *bounds;
    RectRgn(p->visRgn, bounds);
    // The origin is the negated top left corner, so local (top, left) maps to (0, 0): a top of 20
    // gives -20.
    p->screenOrigin = Point{(int16_t)-bounds->top, (int16_t)-bounds->left};
    return flags;
}

void GetGWorld(CGrafPtr* port, GDHandle* gd) {
    if (port) *port = CurrentPort();
    if (gd) *gd = GetGDevice();
}
void SetGWorld(CGrafPtr port, GDHandle gd) {
    SetPort(port);
    // A null device keeps the present one, whereas a null port is passed on to SetPort.
    if (gd) SetGDevice(gd);
}
PixMapHandle GetGWorldPixMap(GWorldPtr world) {
    return world ? &world->portPixMapPtr : nullptr;
}
PixMapHandle GetPortPixMap(CGrafPtr port) {
    return port ? &port->portPixMapPtr : nullptr;
}
bool LockPixels(PixMapHandle pm) {
    return pm && *pm;
}
void UnlockPixels(PixMapHandle) {}
char* GetPixBaseAddr(PixMapHandle pm) {
    return pm && *pm ? (*pm)->baseAddr : nullptr;
}
int32_t GetPixRowBytes(PixMapHandle pm) {
    return pm && *pm ? (*pm)->rowBytes : 0;
}

// ---------------------------------------------------------------------------
// PNG files

int WritePNG(const char* path, const PixMap* pm, const Rect* r) {
    if (!path || !pm || !r || pm->pixelSize != 32) return -1;
    Rect a;
    // The picture has the size of the part of r inside the map, which may be smaller than r. No
    // overlap counts as failure.
    if (!SectRect(r, &pm->bounds, &a)) return -1;
    int w = a.right - a.left, h = a.bottom - a.top;
    std::vector<uint8_t> rgb((size_t)w * (size_t)h * 3);
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = row32(*pm, a.top + y) + (a.left - pm->bounds.left);
        for (int x = 0; x < w; ++x) {
            uint8_t* o = &rgb[((size_t)y * (size_t)w + (size_t)x) * 3];
            // Pixels hold red in bits 16 to 23, green in 8 to 15 and blue in the low byte; PNG
            // wants them as bytes in that order.
            o[0] = (uint8_t)(row[x] >> 16);
            o[1] = (uint8_t)(row[x] >> 8);
            o[2] = (uint8_t)row[x];
        }
    }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = (png_uint_32)w;
    img.height = (png_uint_32)h;
    img.format = PNG_FORMAT_RGB;
    int ok = png_image_write_to_file(&img, path, 0, rgb.data(), w * 3, nullptr);
    png_image_free(&img);
    return ok ? 0 : -1;
}

int ReadPNG(const char* path, GWorldPtr* world) {
    if (!world) return -1;
    *world = nullptr;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path)) return -1;
    // Rect coordinates are 16-bit signed, so a larger side would not survive the casts used for
    // the bounds below.
    if (img.width == 0 || img.height == 0 || img.width > 32767 || img.height > 32767) {
        png_image_free(&img);
        return -1;
    }
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb((size_t)img.width * img.height * 3);
    // Transparent pixels are composed over white.
    png_color white{255, 255, 255};
    // A row stride of 0 tells libpng that the rows are packed, which matches the indexing by
    // img.width * 3 below.
    if (!png_image_finish_read(&img, &white, rgb.data(), 0, nullptr)) {
        png_image_free(&img);
        return -1;
    }
    Rect b{0, 0, (int16_t)img.height, (int16_t)img.width};
    GWorldPtr gw;
    // The bounds start at (0, 0), so x indexes a row directly in the loop below. On success the
    // caller owns the world and releases it with DisposeGWorld; on each failure *world stays null.
    if (NewGWorld(&gw, 32, &b, nullptr, nullptr, 0) != noErr) return -1;
    for (int y = 0; y < b.bottom; ++y) {
        uint32_t* row = row32(gw->portPixMap, y);
        for (int x = 0; x < b.right; ++x) {
            const uint8_t* i = &rgb[((size_t)y * img.width + (size_t)x) * 3];
            row[x] = (uint32_t)i[0] << 16 | (uint32_t)i[1] << 8 | i[2];
        }
    }
    *world = gw;
    return 0;
}

} // namespace tb
