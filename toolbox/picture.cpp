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
//
// Two tables drive the decoder: kOpForms gives, for every range of opcodes,
// what follows the opcode and whether it is skipped, drawn or ends the
// picture; kPixelForms gives, for every kind of pixel data, the depth of
// the map it is drawn from and the conversion of one row. A bitmap's row
// layout is checked against its width before any row is read, so each
// conversion reads only inside its row.
#include "toolbox/toolbox_int.h"

#include <algorithm>
#include <cstring>
#include <iterator>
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

// ---------------------------------------------------------------------------
// Opcodes

// Opcodes by name. Version 1 pictures have one-byte opcodes with the same
// numbers as the version 2 opcodes below 0x100.
enum Op : uint16_t {
    opNop = 0x00,
    opClip = 0x01,
    opBkPat = 0x02,
    opTxFont = 0x03,
    opTxFace = 0x04,
    opTxMode = 0x05,
    opSpExtra = 0x06,
    opPnSize = 0x07,
    opPnMode = 0x08,
    opPnPat = 0x09,
    opFillPat = 0x0A,
    opOvSize = 0x0B,
    opOrigin = 0x0C,
    opTxSize = 0x0D,
    opFgColor = 0x0E,
    opBkColor = 0x0F,
    opTxRatio = 0x10,
    opVersion = 0x11,
    opPnLocHFrac = 0x15,
    opChExtra = 0x16,
    opRGBFgCol = 0x1A,
    opRGBBkCol = 0x1B,
    opHiliteMode = 0x1C,
    opHiliteColor = 0x1D,
    opDefHilite = 0x1E,
    opOpColor = 0x1F,
    opLine = 0x20,
    opLineFrom = 0x21,
    opShortLine = 0x22,
    opShortLineFrom = 0x23,
    opLongText = 0x28,
    opDHText = 0x29,
    opDVText = 0x2A,
    opDHDVText = 0x2B,
    opFontName = 0x2C,  // then line justification, glyph state, reserved
    opRect = 0x30,      // frame, paint, erase, invert, fill, 3 reserved
    opSameRect = 0x38,  // the same eight on the last rectangle
    opRRect = 0x40,     // rounded rectangles, then their "same" forms
    opSameRRect = 0x48,
    opOval = 0x50,
    opSameOval = 0x58,
    opArc = 0x60,       // a rectangle and two angles
    opSameArc = 0x68,   // two angles
    opPoly = 0x70,      // five polygon operations
    opSamePoly = 0x78,
    opRgn = 0x80,       // five region operations
    opSameRgn = 0x88,
    opBitsRect = 0x90,
    opBitsRgn = 0x91,
    opPackBitsRect = 0x98,
    opPackBitsRgn = 0x99,
    opDirectBitsRect = 0x9A,
    opDirectBitsRgn = 0x9B,
    opShortComment = 0xA0,
    opLongComment = 0xA1,
    opEndPic = 0xFF,
    opHeader = 0x0C00,
};

// What follows an opcode, and what drawing does with it. Everything but the
// clip, the version, the two colours and the bitmaps is read and skipped.
enum class Data : uint8_t {
    bytes,     // `size` bytes
    counted8,  // `size` bytes, then an 8-bit count of the bytes that follow
    counted16, // `size` bytes, then a 16-bit count
    counted32, // `size` bytes, then a 32-bit count
    shape,     // a region or polygon: its 16-bit size counts itself
    by_high,   // two bytes for each unit of the opcode's high byte
    clip,      // the clip region: its bounding box clips the bitmaps
    version,   // the version opcode's operand
    rgb_fore,  // the colours 1-bit maps are drawn in
    rgb_back,
    bits,      // a bitmap or pixel map: drawn
    end,       // the end of the picture
};

struct OpForm {
    uint16_t first, last;
    Data data;
    uint8_t size = 0;
};

// Opcodes missing here (the pixel patterns 0x12 to 0x14, and the reserved
// 0x17 to 0x19, 0x75 to 0x77 and 0x85 to 0x87) end the picture: this
// decoder does not read their data.
constexpr OpForm kOpForms[] = {
    {opNop, opNop, Data::bytes, 0},
    {opClip, opClip, Data::clip},
    {opBkPat, opBkPat, Data::bytes, 8},
    {opTxFont, opTxFont, Data::bytes, 2},
    {opTxFace, opTxFace, Data::bytes, 1},
    {opTxMode, opTxMode, Data::bytes, 2},
    {opSpExtra, opPnSize, Data::bytes, 4},
    {opPnMode, opPnMode, Data::bytes, 2},
    {opPnPat, opFillPat, Data::bytes, 8},
    {opOvSize, opOrigin, Data::bytes, 4},
    {opTxSize, opTxSize, Data::bytes, 2},
    {opFgColor, opFgColor, Data::bytes, 4},
    {opBkColor, opBkColor, Data::bytes, 4},
    {opTxRatio, opTxRatio, Data::bytes, 8},
    {opVersion, opVersion, Data::version},
    {opPnLocHFrac, opChExtra, Data::bytes, 2},
    {opRGBFgCol, opRGBFgCol, Data::rgb_fore},
    {opRGBBkCol, opRGBBkCol, Data::rgb_back},
    {opHiliteMode, opHiliteMode, Data::bytes, 0},
    {opHiliteColor, opHiliteColor, Data::bytes, 6},
    {opDefHilite, opDefHilite, Data::bytes, 0},
    {opOpColor, opOpColor, Data::bytes, 6},
    {opLine, opLine, Data::bytes, 8},
    {opLineFrom, opLineFrom, Data::bytes, 4},
    {opShortLine, opShortLine, Data::bytes, 6},
    {opShortLineFrom, opShortLineFrom, Data::bytes, 2},
    {0x24, 0x27, Data::counted16, 0},
    {opLongText, opLongText, Data::counted8, 4},
    {opDHText, opDVText, Data::counted8, 1},
    {opDHDVText, opDHDVText, Data::counted8, 2},
    {opFontName, 0x2F, Data::counted16, 0},
    {opRect, opSameRect - 1, Data::bytes, 8},
    {opSameRect, opRRect - 1, Data::bytes, 0},
    {opRRect, opSameRRect - 1, Data::bytes, 8},
    {opSameRRect, opOval - 1, Data::bytes, 0},
    {opOval, opSameOval - 1, Data::bytes, 8},
    {opSameOval, opArc - 1, Data::bytes, 0},
    {opArc, opSameArc - 1, Data::bytes, 12},
    {opSameArc, opPoly - 1, Data::bytes, 4},
    {opPoly, opPoly + 4, Data::shape},
    {opSamePoly, opRgn - 1, Data::bytes, 0},
    {opRgn, opRgn + 4, Data::shape},
    {opSameRgn, opBitsRect - 1, Data::bytes, 0},
    {opBitsRect, opBitsRgn, Data::bits},
    {0x92, 0x97, Data::counted16, 0},
    {opPackBitsRect, opDirectBitsRgn, Data::bits},
    {0x9C, 0x9F, Data::counted16, 0},
    {opShortComment, opShortComment, Data::bytes, 2},
    {opLongComment, opLongComment, Data::counted16, 2},
    {0xA2, 0xAF, Data::counted16, 0},
    {0xB0, 0xCF, Data::bytes, 0},
    {0xD0, 0xFE, Data::counted32, 0},
    {opEndPic, opEndPic, Data::end},
    {0x0100, opHeader - 1, Data::by_high},
    {opHeader, opHeader, Data::bytes, 24},
    {opHeader + 1, 0x7FFF, Data::by_high},
    {0x8000, 0x80FF, Data::bytes, 0},
    {0x8100, 0xFFFF, Data::counted32, 0},
};

constexpr bool sorted_and_disjoint(const OpForm* f, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (f[i].first > f[i].last || (i > 0 && f[i].first <= f[i - 1].last)) return false;
    return true;
}
static_assert(sorted_and_disjoint(kOpForms, std::size(kOpForms)));

const OpForm* form_of(uint16_t op) {
    auto it = std::upper_bound(std::begin(kOpForms), std::end(kOpForms), op,
                               [](uint16_t o, const OpForm& f) { return o < f.first; });
    if (it == std::begin(kOpForms)) return nullptr;
    --it;
    return op <= it->last ? &*it : nullptr;
}

// ---------------------------------------------------------------------------
// Bitmap opcodes

struct PixMapHead {
    int rowBytes = 0;
    bool isPixMap = false;
    Rect bounds{};
    int packType = 0, pixelSize = 1, cmpCount = 1;
    std::vector<uint32_t> ctab; // colour table as pixels
};

// Reads the bitmap or pixel map record (and an indexed map's colour table).
// False unless the bounds are usable and the pixel size is one this decoder
// knows for the kind of map.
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
    // Direct pixels are 16 or 32 bits; indexed ones 1 to 8, which is what
    // the 256-entry colour table can hold.
    int ps = h.pixelSize;
    return direct ? ps == 16 || ps == 32 : ps == 1 || ps == 2 || ps == 4 || ps == 8;
}

// The kinds of pixel data in bitmap opcodes.
enum class Pixels : uint8_t {
    bits1,   // bitmaps and 1-bit pixel maps, drawn in the picture's colours
    indexed, // 2, 4 and 8-bit pixel maps, through their colour table
    rgb555,  // 16-bit direct pixels: a pad bit, then 5 bits each of red, green, blue
    rgb24,   // 32-bit direct, packing type 2: red, green, blue bytes
    xrgb32,  // 32-bit direct: a pad byte, then red, green, blue
    planes,  // 32-bit direct, packing type 4: a plane of each component per
             // row (alpha first when there are 4)
};

// Converts one unpacked row of `width` pixels into a row of the drawn map.
using ConvertRow = void (*)(const uint8_t* row, int width, const PixMapHead& h, uint8_t* out);

void convert_bits1(const uint8_t* row, int width, const PixMapHead&, uint8_t* out) {
    std::memcpy(out, row, (size_t)(width + 7) / 8);
}

void convert_indexed(const uint8_t* row, int width, const PixMapHead& h, uint8_t* out) {
    auto* px = reinterpret_cast<uint32_t*>(out);
    int bits = h.pixelSize, mask = (1 << bits) - 1;
    for (int x = 0; x < width; ++x) {
        long bit = (long)x * bits;
        int idx = (row[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
        px[x] = h.ctab[(size_t)idx];
    }
}

void convert_rgb555(const uint8_t* row, int width, const PixMapHead&, uint8_t* out) {
    auto* px = reinterpret_cast<uint32_t*>(out);
    auto c5 = [](int c) { return (uint32_t)((c << 3) | (c >> 2)); };
    for (int x = 0; x < width; ++x) {
        uint16_t v = (uint16_t)(row[(size_t)x * 2] << 8 | row[(size_t)x * 2 + 1]);
        px[x] = c5(v >> 10 & 31) << 16 | c5(v >> 5 & 31) << 8 | c5(v & 31);
    }
}

void convert_rgb24(const uint8_t* row, int width, const PixMapHead&, uint8_t* out) {
    auto* px = reinterpret_cast<uint32_t*>(out);
    for (int x = 0; x < width; ++x)
        px[x] = (uint32_t)row[(size_t)x * 3] << 16 | (uint32_t)row[(size_t)x * 3 + 1] << 8 |
                row[(size_t)x * 3 + 2];
}

void convert_xrgb32(const uint8_t* row, int width, const PixMapHead&, uint8_t* out) {
    auto* px = reinterpret_cast<uint32_t*>(out);
    for (int x = 0; x < width; ++x)
        px[x] = (uint32_t)row[(size_t)x * 4 + 1] << 16 | (uint32_t)row[(size_t)x * 4 + 2] << 8 |
                row[(size_t)x * 4 + 3];
}

void convert_planes(const uint8_t* row, int width, const PixMapHead& h, uint8_t* out) {
    auto* px = reinterpret_cast<uint32_t*>(out);
    const uint8_t* r = row + (h.cmpCount >= 4 ? width : 0); // past the alpha plane
    const uint8_t *g = r + width, *b = g + width;
    for (int x = 0; x < width; ++x)
        px[x] = (uint32_t)r[x] << 16 | (uint32_t)g[x] << 8 | b[x];
}

// Per kind of pixels: the drawn map's depth and the row conversion.
struct PixelForm {
    int depth;
    ConvertRow convert;
};
constexpr PixelForm kPixelForms[] = {
    {1, convert_bits1},   {32, convert_indexed}, {32, convert_rgb555},
    {32, convert_rgb24},  {32, convert_xrgb32},  {32, convert_planes},
};
static_assert(std::size(kPixelForms) == (size_t)Pixels::planes + 1);

// How a bitmap opcode stores its rows.
struct RowLayout {
    Pixels pixels = Pixels::bits1;
    size_t bytes = 0;        // one row, unpacked; never 0
    bool packed = false;     // PackBits runs behind a byte count
    bool wide_count = false; // the count is 16-bit (row bytes above 250)
    int unit = 1;            // bytes per PackBits item (2 for packing type 3)
};

// The row layout of a bitmap opcode with head h. False when the head's
// packing, components or row bytes cannot describe rows of its width: every
// row then holds at least the pixels converted from it.
bool row_layout(uint16_t op, const PixMapHead& h, RowLayout& lay) {
    bool direct = op == opDirectBitsRect || op == opDirectBitsRgn;
    bool packed_op = direct || op == opPackBitsRect || op == opPackBitsRgn;
    lay.packed = packed_op && h.rowBytes >= 8; // shorter rows are never packed
    lay.wide_count = h.rowBytes > 250;
    if (!direct) {
        lay.pixels = h.pixelSize == 1 ? Pixels::bits1 : Pixels::indexed;
    } else {
        // Packing types: 1 none, 2 without the pad byte, 3 PackBits on
        // 16-bit words, 4 PackBits on component planes; 0 means the
        // depth's usual one.
        int pt = h.packType ? h.packType : h.pixelSize == 32 ? 4 : 3;
        if (h.rowBytes < 8) pt = 1;
        if ((pt == 2 || pt == 4) && h.pixelSize != 32) return false;
        if (pt == 4 && (h.cmpCount < 3 || h.cmpCount > 4)) return false;
        if (pt == 1 || pt == 2) lay.packed = false;
        if (pt == 3) lay.unit = 2;
        lay.pixels = pt == 2            ? Pixels::rgb24
                     : pt == 4          ? Pixels::planes
                     : h.pixelSize == 16 ? Pixels::rgb555
                                         : Pixels::xrgb32;
    }
    long width = h.bounds.right - h.bounds.left;
    long bits = lay.pixels == Pixels::rgb24    ? 24
                : lay.pixels == Pixels::planes ? 8L * h.cmpCount
                                               : h.pixelSize;
    auto need = (size_t)((width * bits + 7) / 8);
    // Packing type 2 stores rows of exactly the pixels, whatever the row
    // bytes say; planes unpack to exactly the pixels.
    if (lay.pixels != Pixels::rgb24 && (size_t)h.rowBytes < need) return false;
    lay.bytes = lay.pixels == Pixels::rgb24 || lay.pixels == Pixels::planes ? need : (size_t)h.rowBytes;
    return true;
}

// One row as stored, unpacked into `row`.
bool read_row(Reader& rd, const RowLayout& lay, std::vector<uint8_t>& row) {
    row.assign(lay.bytes, 0);
    if (!lay.packed) {
        const uint8_t* b = rd.bytes(lay.bytes);
        if (!b) return false;
        std::memcpy(row.data(), b, lay.bytes);
        return true;
    }
    size_t count = lay.wide_count ? rd.u16() : rd.u8();
    const uint8_t* b = rd.bytes(count);
    return b && unpack_bits(b, count, row.data(), lay.bytes, lay.unit);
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
    bool direct = op == opDirectBitsRect || op == opDirectBitsRgn;
    bool with_mask = op == opBitsRgn || op == opPackBitsRgn || op == opDirectBitsRgn;
    if (direct) rd.u32(); // base address, unused
    PixMapHead h;
    if (!read_pixmap_head(rd, h, direct)) return false;
    Rect srcRect = rd.rect(), dstRect = rd.rect();
    int16_t mode = rd.s16();
    if (with_mask) skip_region(rd);
    RowLayout lay;
    if (rd.bad || !row_layout(op, h, lay)) return false;

    const PixelForm& form = kPixelForms[(size_t)lay.pixels];
    int width = h.bounds.right - h.bounds.left, height = h.bounds.bottom - h.bounds.top;
    PixMap pm{};
    pm.bounds = h.bounds;
    pm.pixelSize = (int16_t)form.depth;
    pm.rowBytes = form.depth == 1 ? (width + 7) / 8 : width * 4;
    std::vector<uint8_t> pixels((size_t)pm.rowBytes * (size_t)height);
    pm.baseAddr = reinterpret_cast<char*>(pixels.data());
    std::vector<uint8_t> row;
    for (int y = 0; y < height; ++y) {
        if (!read_row(rd, lay, row)) return false;
        form.convert(row.data(), width, h, pixels.data() + (size_t)y * (size_t)pm.rowBytes);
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
    if (rd.has(2) && rd.p[rd.pos] == opVersion && rd.p[rd.pos + 1] == 0x01) {
        rd.pos += 2;
    } else if (rd.has(4) && rd.p[rd.pos] == 0 && rd.p[rd.pos + 1] == opVersion) {
        rd.pos += 4; // 0x0011 0x02FF
        v2 = true;
    } else {
        return -1;
    }
    int drawn = 0;
    while (!rd.bad) {
        if (v2 && (rd.pos & 1)) rd.u8();
        uint16_t op = v2 ? rd.u16() : rd.u8();
        const OpForm* f = rd.bad ? nullptr : form_of(op);
        if (!f) break;
        switch (f->data) {
        case Data::bytes:
            rd.skip(f->size);
            break;
        case Data::counted8:
            rd.skip(f->size);
            rd.skip(rd.u8());
            break;
        case Data::counted16:
            rd.skip(f->size);
            rd.skip(rd.u16());
            break;
        case Data::counted32:
            rd.skip(f->size);
            rd.skip(rd.u32());
            break;
        case Data::shape:
            skip_region(rd);
            break;
        case Data::by_high:
            rd.skip((size_t)(op >> 8) * 2);
            break;
        case Data::clip: { // only the region's box is used
            size_t at = rd.pos;
            uint16_t rsize = rd.u16();
            Rect box = rd.rect();
            if (rsize < 10 || rd.bad) return drawn;
            rd.pos = at;
            rd.skip(rsize);
            st.clip_set = true;
            st.clip = box;
            break;
        }
        case Data::version:
            rd.skip(v2 ? 2 : 1);
            break;
        case Data::rgb_fore:
            st.fg = RGBColor{rd.u16(), rd.u16(), rd.u16()};
            break;
        case Data::rgb_back:
            st.bg = RGBColor{rd.u16(), rd.u16(), rd.u16()};
            break;
        case Data::bits:
            if (!draw_bits(rd, op, m, st)) return drawn;
            ++drawn;
            break;
        case Data::end:
            return drawn;
        }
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
