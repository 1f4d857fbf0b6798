// Pictures: the bitmap subset of the picture format, drawn scaled.
//
// The data is read through a bounds-checked big-endian reader: every read
// past the end of the handle stops drawing, so malformed pictures (they
// arrive inside patch documents) draw what came before the fault and never
// read outside their handle. Bitmap opcodes are decoded into a 32-bit (or
// 1-bit) map of the source bounds and handed to CopyBits with the
// destination rectangle mapped from the picture's frame onto the requested
// rectangle. Shape and text opcodes are skipped by their sizes (not drawn);
// an opcode whose size cannot be known ends the picture.
#include "toolbox/toolbox_int.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tb {

using namespace detail;

namespace {

struct Reader {
    const uint8_t* p;
    size_t n, pos = 0;
    bool bad = false;

    bool has(size_t k) {
        if (bad || k > n - pos) {
            bad = true;
            return false;
        }
        return true;
    }
    uint8_t u8() { return has(1) ? p[pos++] : 0; }
    uint16_t u16() {
        if (!has(2)) return 0;
        uint16_t v = (uint16_t)(p[pos] << 8 | p[pos + 1]);
        pos += 2;
        return v;
    }
    int16_t s16() { return (int16_t)u16(); }
    uint32_t u32() {
        uint32_t hi = u16();
        return hi << 16 | u16();
    }
    void skip(size_t k) {
        if (has(k)) pos += k;
    }
    Rect rect() {
        Rect r;
        r.top = s16();
        r.left = s16();
        r.bottom = s16();
        r.right = s16();
        return r;
    }
    const uint8_t* bytes(size_t k) {
        if (!has(k)) return nullptr;
        const uint8_t* q = p + pos;
        pos += k;
        return q;
    }
};

// Unpacks one PackBits row of `want` bytes (unit 1 or 2 bytes per item).
bool unpack_bits(const uint8_t* src, size_t n, uint8_t* dst, size_t want, int unit) {
    size_t i = 0, o = 0;
    while (i < n && o < want) {
        int c = (int8_t)src[i++];
        if (c >= 0) {
            size_t k = (size_t)(c + 1) * (size_t)unit;
            if (i + k > n || o + k > want) return false;
            std::memcpy(dst + o, src + i, k);
            i += k;
            o += k;
        } else if (c != -128) {
            size_t reps = (size_t)(1 - c);
            if (i + (size_t)unit > n || o + reps * (size_t)unit > want) return false;
            for (size_t r = 0; r < reps; ++r)
                for (int u = 0; u < unit; ++u)
                    dst[o++] = src[i + (size_t)u];
            i += (size_t)unit;
        }
    }
    return o == want;
}

// One row of pixel data as stored: packed or not.
bool read_row(Reader& rd, int rowBytes, bool packed, int unit, std::vector<uint8_t>& row) {
    row.assign((size_t)rowBytes, 0);
    if (!packed) {
        const uint8_t* b = rd.bytes((size_t)rowBytes);
        if (!b) return false;
        if (rowBytes > 0) std::memcpy(row.data(), b, (size_t)rowBytes);
        return true;
    }
    size_t count = rowBytes > 250 ? rd.u16() : rd.u8();
    const uint8_t* b = rd.bytes(count);
    return b && unpack_bits(b, count, row.data(), (size_t)rowBytes, unit);
}

struct PixMapHead {
    int rowBytes = 0;
    bool isPixMap = false;
    Rect bounds{};
    int packType = 0, pixelSize = 1, cmpCount = 1;
    std::vector<uint32_t> ctab; // colour table as pixels
};

bool read_pixmap_head(Reader& rd, PixMapHead& h, bool direct) {
    uint16_t rb = rd.u16();
    h.isPixMap = (rb & 0x8000) != 0;
    h.rowBytes = rb & 0x3FFF;
    h.bounds = rd.rect();
    if (h.isPixMap) {
        rd.u16(); // pmVersion
        h.packType = rd.u16();
        rd.u32(); // packSize
        rd.u32(); // hRes
        rd.u32(); // vRes
        rd.u16(); // pixelType
        h.pixelSize = rd.u16();
        h.cmpCount = rd.u16();
        rd.u16(); // cmpSize
        rd.u32(); // planeBytes
        rd.u32(); // pmTable
        rd.u32(); // pmReserved
        if (!direct) {
            rd.u32(); // ctSeed
            uint16_t flags = rd.u16();
            int size = rd.s16();
            if (size < -1 || size > 255) return false;
            h.ctab.assign(256, 0);
            for (int i = 0; i <= size && !rd.bad; ++i) {
                int value = rd.u16();
                uint16_t r = rd.u16(), g = rd.u16(), b = rd.u16();
                int idx = (flags & 0x8000) ? i : (value & 0xFF);
                h.ctab[(size_t)idx] = (uint32_t)(r >> 8) << 16 | (uint32_t)(g >> 8) << 8 | (b >> 8);
            }
        }
    } else {
        h.pixelSize = 1;
    }
    if (rd.bad || EmptyRect(&h.bounds)) return false;
    long width = h.bounds.right - h.bounds.left, height = h.bounds.bottom - h.bounds.top;
    if (width * height > 64L * 1024 * 1024) return false;
    switch (h.pixelSize) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
        break;
    default:
        return false;
    }
    // Direct pixels are 16 or 32 bits; indexed ones 1 to 8, which is what
    // the 256-entry colour table can hold.
    if (direct ? h.pixelSize < 16 : h.pixelSize > 8) return false;
    return true;
}

void skip_region(Reader& rd) {
    uint16_t size = rd.u16();
    if (size >= 2) rd.skip(size - 2u);
}

struct Mapper {
    Rect frame, dst;
    int16_t mh(int x) const {
        int fw = frame.right - frame.left, dw = dst.right - dst.left;
        return clamp16(dst.left + (fw ? (long)(x - frame.left) * dw / fw : 0));
    }
    int16_t mv(int y) const {
        int fh = frame.bottom - frame.top, dh = dst.bottom - dst.top;
        return clamp16(dst.top + (fh ? (long)(y - frame.top) * dh / fh : 0));
    }
    Rect map(const Rect& r) const { return Rect{mv(r.top), mh(r.left), mv(r.bottom), mh(r.right)}; }
};

struct PicState {
    RGBColor fg{0, 0, 0}, bg{0xFFFF, 0xFFFF, 0xFFFF};
    bool clip_set = false;
    Rect clip{};
};

// Decodes a bitmap opcode and draws it. False on malformed data.
bool draw_bits(Reader& rd, uint16_t op, const Mapper& m, const PicState& st) {
    bool direct = op == 0x9A || op == 0x9B;
    bool packedOp = op == 0x98 || op == 0x99 || direct;
    bool withRgn = op == 0x91 || op == 0x99 || op == 0x9B;
    if (direct) rd.u32(); // base address, unused
    PixMapHead h;
    if (!read_pixmap_head(rd, h, direct)) return false;
    Rect srcRect = rd.rect(), dstRect = rd.rect();
    int16_t mode = rd.s16();
    if (withRgn) skip_region(rd);
    if (rd.bad) return false;
    int width = h.bounds.right - h.bounds.left, height = h.bounds.bottom - h.bounds.top;
    int rowBytes = h.rowBytes;
    bool packed = packedOp && rowBytes >= 8;
    int unit = 1;
    if (direct) {
        int pt = h.packType;
        if (pt == 0) pt = h.pixelSize == 32 ? 4 : 3;
        if (rowBytes < 8) pt = 1;
        if (pt == 1) packed = false;
        if (pt == 2) {
            packed = false;
            rowBytes = width * 3;
        }
        if (pt == 3) unit = 2;
        h.packType = pt;
    }
    // Every row must hold the pixels the conversion below reads from it.
    if (h.pixelSize < 16 && rowBytes * 8L < (long)width * h.pixelSize) return false;
    if (direct && h.packType != 2 && h.packType != 4 && rowBytes < width * (h.pixelSize / 8))
        return false;
    if (direct && (h.packType == 2 || h.packType == 4) && h.pixelSize != 32) return false;
    if (direct && h.packType == 4 &&
        (h.cmpCount < 3 || h.cmpCount > 4 || rowBytes < width * h.cmpCount))
        return false;

    bool one = h.pixelSize == 1;
    PixMap pm{};
    pm.bounds = h.bounds;
    pm.pixelSize = one ? 1 : 32;
    pm.rowBytes = one ? (width + 7) / 8 : width * 4;
    std::vector<uint8_t> pixels((size_t)pm.rowBytes * (size_t)height);
    pm.baseAddr = reinterpret_cast<char*>(pixels.data());
    std::vector<uint8_t> row;
    // Packed direct rows of type 4 unpack to cmpCount planes of width bytes.
    int rowLen = rowBytes;
    if (direct && h.packType == 4) rowLen = width * h.cmpCount;
    for (int y = 0; y < height; ++y) {
        bool ok = (direct && h.packType == 4)
                      ? [&] {
                            row.assign((size_t)rowLen, 0);
                            size_t count = rowBytes > 250 ? rd.u16() : rd.u8();
                            const uint8_t* b = rd.bytes(count);
                            return b && unpack_bits(b, count, row.data(), (size_t)rowLen, 1);
                        }()
                      : read_row(rd, rowLen, packed, unit, row);
        if (!ok) return false;
        uint8_t* out = pixels.data() + (size_t)y * (size_t)pm.rowBytes;
        auto* out32 = reinterpret_cast<uint32_t*>(out);
        if (one) {
            std::memcpy(out, row.data(), (size_t)pm.rowBytes);
        } else if (!direct) {
            int bits = h.pixelSize, mask = (1 << bits) - 1;
            for (int x = 0; x < width; ++x) {
                long bit = (long)x * bits;
                int idx = (row[(size_t)(bit >> 3)] >> (8 - bits - (bit & 7))) & mask;
                out32[x] = h.ctab[(size_t)idx];
            }
        } else if (h.pixelSize == 16) {
            for (int x = 0; x < width; ++x) {
                uint16_t v = (uint16_t)(row[(size_t)x * 2] << 8 | row[(size_t)x * 2 + 1]);
                auto c5 = [](int c) { return (uint32_t)((c << 3) | (c >> 2)); };
                out32[x] = c5(v >> 10 & 31) << 16 | c5(v >> 5 & 31) << 8 | c5(v & 31);
            }
        } else if (h.packType == 4) {
            int skip = h.cmpCount >= 4 ? 1 : 0; // alpha plane first
            for (int x = 0; x < width; ++x) {
                uint32_t r = row[(size_t)(skip * width + x)],
                         g = row[(size_t)((skip + 1) * width + x)],
                         b = row[(size_t)((skip + 2) * width + x)];
                out32[x] = r << 16 | g << 8 | b;
            }
        } else if (h.packType == 2) {
            for (int x = 0; x < width; ++x)
                out32[x] = (uint32_t)row[(size_t)x * 3] << 16 |
                           (uint32_t)row[(size_t)x * 3 + 1] << 8 | row[(size_t)x * 3 + 2];
        } else {
            for (int x = 0; x < width; ++x)
                out32[x] = (uint32_t)row[(size_t)x * 4 + 1] << 16 |
                           (uint32_t)row[(size_t)x * 4 + 2] << 8 | row[(size_t)x * 4 + 3];
        }
    }
    GrafPort* port = CurrentPort();
    if (!port) return true;
    Rect target = m.map(dstRect);
    RgnHandle clip = nullptr;
    if (st.clip_set) {
        clip = NewRgn();
        Rect c = m.map(st.clip);
        RectRgn(clip, &c);
    }
    RGBColor fg = port->rgbFgColor, bg = port->rgbBkColor;
    port->rgbFgColor = st.fg;
    port->rgbBkColor = st.bg;
    CopyBits(&pm, &port->portPixMap, &srcRect, &target, (short)(mode & 0x7F), clip);
    port->rgbFgColor = fg;
    port->rgbBkColor = bg;
    DisposeRgn(clip);
    return true;
}

// Data size of the opcodes that are read and skipped; -1 when the size is
// not fixed (handled in the loop), -2 when unknown.
long fixed_size(uint16_t op) {
    switch (op) {
    case 0x00:
    case 0x1C:
    case 0x1E:
        return 0;
    case 0x02:
    case 0x09:
    case 0x0A:
    case 0x10:
        return 8;
    case 0x03:
    case 0x05:
    case 0x08:
    case 0x0D:
    case 0x0F:
    case 0x15:
    case 0x16:
        return 2;
    case 0x04:
        return 1;
    case 0x06:
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x0E:
        return 4;
    case 0x1A:
    case 0x1B:
    case 0x1D:
    case 0x1F:
        return 6;
    case 0x20:
        return 8;
    case 0x21:
        return 4;
    case 0x22:
        return 6;
    case 0x23:
        return 2;
    case 0xA0:
        return 2;
    case 0x0C00:
        return 24;
    default:
        break;
    }
    if (op >= 0x30 && op <= 0x57) return (op & 0x08) ? 0 : 8; // rect, rrect, oval
    if (op >= 0x60 && op <= 0x67) return 12;                  // arc
    if (op >= 0x68 && op <= 0x6F) return 4;                   // same arc
    if ((op >= 0x78 && op <= 0x7F) || (op >= 0x88 && op <= 0x8F)) return 0;
    if (op >= 0xB0 && op <= 0xCF) return 0;
    if (op >= 0x0100 && op <= 0x7FFF) return (long)(op >> 8) * 2;
    if (op >= 0x8000 && op <= 0x80FF) return 0;
    return -2;
}

} // namespace

Rect PictureFrame(PicHandle pic) {
    if (!pic || !*pic || GetHandleSize(reinterpret_cast<Handle>(pic)) < 10) return Rect{0, 0, 0, 0};
    Reader rd{reinterpret_cast<const uint8_t*>(*pic), 10};
    rd.u16();
    return rd.rect();
}

int DrawPicture(PicHandle pic, const Rect* dst) {
    if (!pic || !*pic || !dst) return -1;
    Size size = GetHandleSize(reinterpret_cast<Handle>(pic));
    if (size < 10) return -1;
    Reader rd{reinterpret_cast<const uint8_t*>(*pic), (size_t)size};
    rd.u16(); // size (unreliable beyond 32K)
    Mapper m{rd.rect(), *dst};
    if (EmptyRect(&m.frame)) return -1;
    PicState st;
    // Version: v1 has one-byte opcodes; v2 two-byte, data word-aligned.
    bool v2 = false;
    if (rd.has(2) && rd.p[rd.pos] == 0x11 && rd.p[rd.pos + 1] == 0x01) {
        rd.pos += 2;
    } else if (rd.has(4) && rd.p[rd.pos] == 0 && rd.p[rd.pos + 1] == 0x11) {
        rd.pos += 4; // 0x0011 0x02FF
        v2 = true;
    } else {
        return -1;
    }
    int drawn = 0;
    while (!rd.bad) {
        if (v2 && (rd.pos & 1)) rd.u8();
        uint16_t op = v2 ? rd.u16() : rd.u8();
        if (rd.bad || op == 0xFF) break;
        switch (op) {
        case 0x01: { // clip region: only its box is used
            size_t at = rd.pos;
            uint16_t rsize = rd.u16();
            Rect box = rd.rect();
            if (rsize < 10 || rd.bad) return drawn;
            rd.pos = at;
            rd.skip(rsize);
            st.clip_set = true;
            st.clip = box;
            continue;
        }
        case 0x11:
            rd.skip(v2 ? 2 : 1);
            continue;
        case 0x1A:
            st.fg = RGBColor{rd.u16(), rd.u16(), rd.u16()};
            continue;
        case 0x1B:
            st.bg = RGBColor{rd.u16(), rd.u16(), rd.u16()};
            continue;
        case 0x90:
        case 0x91:
        case 0x98:
        case 0x99:
        case 0x9A:
        case 0x9B:
            if (!draw_bits(rd, op, m, st)) return drawn;
            ++drawn;
            continue;
        case 0x28:
            rd.skip(4);
            rd.skip(rd.u8());
            continue; // long text
        case 0x29:
        case 0x2A:
            rd.skip(1);
            rd.skip(rd.u8());
            continue; // dh/dv text
        case 0x2B:
            rd.skip(2);
            rd.skip(rd.u8());
            continue; // dhdv text
        case 0x2C:
        case 0x2D:
        case 0x2E:
        case 0x2F:
            rd.skip(rd.u16());
            continue;
        case 0x70:
        case 0x71:
        case 0x72:
        case 0x73:
        case 0x74: // polygon
        case 0x80:
        case 0x81:
        case 0x82:
        case 0x83:
        case 0x84: // region
            skip_region(rd);
            continue;
        case 0xA1:
            rd.u16();
            rd.skip(rd.u16());
            continue;
        default:
            break;
        }
        if ((op >= 0x24 && op <= 0x27) || (op >= 0x92 && op <= 0x97) ||
            (op >= 0x9C && op <= 0x9F) || (op >= 0xA2 && op <= 0xAF)) {
            rd.skip(rd.u16());
            continue;
        }
        if ((op >= 0xD0 && op <= 0xFE) || op >= 0x8100) {
            rd.skip(rd.u32());
            continue;
        }
        long k = fixed_size(op);
        if (k < 0) break;
        rd.skip((size_t)k);
    }
    return drawn;
}

void KillPicture(PicHandle pic) {
    if (pic) DisposeHandle(reinterpret_cast<Handle>(pic));
}

PicHandle PictureFromPixels(const PixMap* pm, const Rect* srcRect) {
    if (!pm || !srcRect || pm->pixelSize != 32) return nullptr;
    Rect r;
    if (!SectRect(srcRect, &pm->bounds, &r)) return nullptr;
    int w = r.right - r.left, h = r.bottom - r.top;
    if ((long)w * 4 > 0x3FFF) return nullptr; // row bytes must fit 14 bits
    std::vector<uint8_t> out;
    auto w16 = [&](int v) {
        out.push_back((uint8_t)(v >> 8));
        out.push_back((uint8_t)v);
    };
    auto w32 = [&](uint32_t v) {
        w16((int)(v >> 16));
        w16((int)(v & 0xFFFF));
    };
    auto wrect = [&](int t, int l, int b, int rr) {
        w16(t);
        w16(l);
        w16(b);
        w16(rr);
    };
    w16(0); // size, set below
    wrect(0, 0, h, w);
    w16(0x0011);
    w16(0x02FF);
    w16(0x0C00);
    w16(0xFFFE);
    w16(0);
    w32(0x00480000);
    w32(0x00480000);
    wrect(0, 0, h, w);
    w32(0);
    w16(0x001E);
    w16(0x0001);
    w16(10);
    wrect(0, 0, h, w);
    w16(0x009A);
    w32(0x000000FF);
    w16(0x8000 | (w * 4));
    wrect(0, 0, h, w);
    w16(0);          // pmVersion
    w16(1);          // packType: unpacked
    w32(0);          // packSize
    w32(0x00480000); // hRes
    w32(0x00480000); // vRes
    w16(16);         // pixelType: direct
    w16(32);         // pixelSize
    w16(3);          // cmpCount
    w16(8);          // cmpSize
    w32(0);
    w32(0);
    w32(0);
    wrect(0, 0, h, w); // srcRect
    wrect(0, 0, h, w); // dstRect
    w16(srcCopy);
    for (int y = 0; y < h; ++y) {
        auto* row =
            reinterpret_cast<const uint32_t*>(pm->baseAddr + (size_t)(r.top + y - pm->bounds.top) *
                                                                 (size_t)pm->rowBytes) +
            (r.left - pm->bounds.left);
        for (int x = 0; x < w; ++x) {
            out.push_back(0);
            out.push_back((uint8_t)(row[x] >> 16));
            out.push_back((uint8_t)(row[x] >> 8));
            out.push_back((uint8_t)row[x]);
        }
    }
    if (out.size() & 1) out.push_back(0);
    w16(0x00FF);
    out[0] = (uint8_t)(out.size() >> 8);
    out[1] = (uint8_t)out.size();
    Handle hd = NewHandle((Size)out.size());
    if (!hd) return nullptr;
    std::memcpy(*hd, out.data(), out.size());
    return reinterpret_cast<PicHandle>(hd);
}

} // namespace tb
