// Text through FreeType: monochrome glyphs from the DejaVu fonts.
//
// A strike is one family at one size in one look (bold, italic, outline,
// shadow or a mix); it holds the font metrics and the 256 glyphs of the
// Mac Roman characters, each rendered the first time it is drawn or
// measured and kept (as one byte per pixel) until the program ends. Drawing
// and measuring read the same advances, so a text's width is exactly how far
// drawing it moves the pen. FreeType is started on first use; if it or a
// font file fails, text draws nothing and measures 0, and FontError() says
// why. Main thread.
#include "toolbox/text.h"
#include "toolbox/charset.h"
#include "toolbox/toolbox_int.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tb {

using namespace detail;

namespace {

enum Family { kSans, kMono, kSerif, kFamilies };
const char* const kFiles[kFamilies][2] = {
    {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"},
    {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"},
    {"DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"},
};

struct NamedFont {
    const char* name;
    short num;
};
// Names by number first (GetFontName gives the first entry of a number),
// then other names that mean the same faces.
const NamedFont kNames[] = {
    {"System", 0},      {"Application", 1},      {"DejaVu Serif", 2},
    {"DejaVu Sans", 3}, {"DejaVu Sans Mono", 4}, {"Serif", 20},
    {"Sans", 21},       {"Monospace", 22},       {"Arial", 3},
    {"Helvetica", 21},  {"Times", 20},           {"Times New Roman", 20},
    {"Courier", 22},    {"Courier New", 22},
};

Family family_of(short font) {
    switch (font) {
    case 4:
    case 22:
        return kMono;
    case 2:
    case 20:
        return kSerif;
    default:
        return kSans;
    }
}

struct Glyph {
    // Set on the first request, even if loading then fails; such a glyph stays empty with advance
    // 0 and is not tried again.
    bool ready = false;
    int16_t advance = 0;
    int16_t left = 0, top = 0; // bitmap offset from the pen (top: above baseline)
    int16_t width = 0, rows = 0;
    // Rows follow each other without padding, so pixel (x, y) is at y * width + x.
    std::vector<uint8_t> bits; // width x rows, 1 = ink
};

struct Strike {
    Family family;
    bool bold, italic, outlined, shadowed;
    int size;
    FontInfo info{};
    Glyph glyphs[256];
};

struct Engine {
    bool started = false;
    bool ok = false;
    std::string error;
    std::string folder = "/usr/share/fonts/truetype/dejavu";
    FT_Library lib = nullptr;
    // A null bold entry means that file did not load; face_for then uses the regular face.
    FT_Face faces[kFamilies][2] = {};
    // Strikes are held by pointer and never erased, so last and the pointers strike_for returns
    // stay valid as the map grows.
    std::unordered_map<uint32_t, std::unique_ptr<Strike>> strikes;
    Strike* last = nullptr;
    uint32_t last_key = 0;
};

Engine& engine() {
    static Engine e;
    return e;
}

bool start() {
    Engine& e = engine();
    if (e.started) return e.ok;
    // Set before the attempt, which makes a failure final: later calls return the stored ok
    // without trying again.
    e.started = true;
    if (FT_Init_FreeType(&e.lib) != 0) {
        e.error = "FreeType could not start";
        return false;
    }
    for (int f = 0; f < kFamilies; ++f) {
        for (int b = 0; b < 2; ++b) {
            std::string path = e.folder + "/" + kFiles[f][b];
            if (FT_New_Face(e.lib, path.c_str(), 0, &e.faces[f][b]) != 0) {
                e.faces[f][b] = nullptr;
                // Only a missing regular face stops the start, since a missing bold one has a
                // substitute.
                if (b == 0) {
                    e.error = "cannot load font " + path;
                    return false;
                }
            }
        }
    }
    e.ok = true;
    return true;
}

FT_Face face_for(const Strike& s) {
    Engine& e = engine();
    FT_Face f = e.faces[s.family][s.bold ? 1 : 0];
    return f ? f : e.faces[s.family][0];
}

// Size and slant are stored in the FT_Face, which strikes of several sizes and styles share. This
// must therefore run before metrics are read or a glyph is loaded for a strike.
void prepare(FT_Face f, const Strike& s) {
    FT_Set_Pixel_Sizes(f, 0, (FT_UInt)s.size);
    if (s.italic) {
        // The entries are 16.16 fixed point: 0x366A is about 0.21, so a point 10 pixels above the
        // baseline moves about 2 pixels right.
        FT_Matrix m{0x10000, 0x366A, 0, 0x10000}; // about 12 degrees of slant
        FT_Set_Transform(f, &m, nullptr);
    } else {
        // Clears the slant an italic strike may have left on the same face.
        FT_Set_Transform(f, nullptr, nullptr);
    }
}

Strike* strike_for(short font, short size, Style face) {
    if (!start()) return nullptr;
    Engine& e = engine();
    // The cap also keeps the size within the low 16 bits of the key below.
    int sz = size <= 0 ? 12 : std::min<int>(size, 512);
    Family fam = family_of(font);
    bool b = face & bold, i = face & italic, o = face & outline, sh = face & shadow;
    // Size fills bits 0 to 15, then italic, bold, outline and shadow take bits 16 to 19, and the
    // family starts at bit 24. Bold serif at size 12 gives 0x0202000C. Underline, condense and
    // extend are left out because they don't change the glyph bitmaps.
    uint32_t key = (uint32_t)fam << 24 | (uint32_t)(sh ? 1 : 0) << 19 | (uint32_t)(o ? 1 : 0) << 18 |
                   (uint32_t)(b ? 1 : 0) << 17 | (uint32_t)(i ? 1 : 0) << 16 | (uint32_t)sz;
    // Runs of text in one style skip the map lookup.
    if (e.last && e.last_key == key) return e.last;
    auto it = e.strikes.find(key);
    if (it == e.strikes.end()) {
        auto s = std::make_unique<Strike>();
        s->family = fam;
        s->bold = b;
        s->italic = i;
        s->outlined = o;
        s->shadowed = sh;
        s->size = sz;
        FT_Face f = face_for(*s);
        prepare(f, *s);
        const FT_Size_Metrics& m = f->size->metrics;
        // FreeType gives these in 1/64 pixel. Adding 63 before the shift rounds up: 705 (just over
        // 11 pixels) becomes 12. The descender is negative below the baseline, so it is negated
        // first.
        int asc = (int)((m.ascender + 63) >> 6), desc = (int)((-m.descender + 63) >> 6);
        int height = (int)((m.height + 63) >> 6);
        s->info.ascent = (int16_t)asc;
        s->info.descent = (int16_t)desc;
        // Ascent and descent are rounded up separately and may together exceed the height, hence
        // the floor of 0.
        s->info.leading = (int16_t)std::max(0, height - asc - desc);
        s->info.widMax = (int16_t)((m.max_advance + 63) >> 6);
        it = e.strikes.emplace(key, std::move(s)).first;
    }
    e.last = it->second.get();
    e.last_key = key;
    return e.last;
}

// Outline and shadow: the glyph's ink becomes the ring of pixels around it
// (the glyph grown by one pixel in every direction, less the glyph); a
// shadow adds that grown glyph once more one pixel right and down.
void hollow(Glyph& g, bool with_shadow) {
    if (g.width <= 0 || g.rows <= 0) return;
    // Growing needs one extra column and row on each side, and the shadow one more at the right
    // and bottom. A 5 by 7 glyph becomes 7 by 9 outlined, or 8 by 10 with shadow.
    int pad = with_shadow ? 3 : 2;
    int w = g.width + pad, h = g.rows + pad;
    // Takes coordinates in the enlarged grid, where the old glyph starts at (1, 1). Anything
    // outside it counts as blank, so grown may probe past the edges.
    auto orig = [&](int x, int y) {
        x -= 1;
        y -= 1;
        return x >= 0 && y >= 0 && x < g.width && y < g.rows &&
               g.bits[(size_t)y * (size_t)g.width + (size_t)x];
    };
    auto grown = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (orig(x + dx, y + dy)) return true;
        return false;
    };
    // A separate buffer is needed because orig keeps reading g.bits and the old width and rows
    // until the loop ends.
    std::vector<uint8_t> out((size_t)w * (size_t)h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool ring = grown(x, y) || (with_shadow && grown(x - 1, y - 1));
            // The glyph's own pixels are taken out last, so the shifted shadow cannot fill them in
            // either.
            out[(size_t)y * (size_t)w + (size_t)x] = ring && !orig(x, y);
        }
    g.bits.swap(out);
    g.width = (int16_t)w;
    g.rows = (int16_t)h;
    // The bitmap grew one pixel to the left and upward; top counts up from the baseline, so it
    // increases.
    g.left = (int16_t)(g.left - 1);
    g.top = (int16_t)(g.top + 1);
}

const Glyph& glyph(Strike& s, unsigned char ch) {
    Glyph& g = s.glyphs[ch];
    if (g.ready) return g;
    g.ready = true;
    FT_Face f = face_for(s);
    // Another strike may have used this face since, leaving its own size or slant on it.
    prepare(f, s);
    uint32_t cp = MacRomanToUnicode(ch);
    // Index 0 means the face lacks the character; loading it yields the missing-glyph box.
    FT_UInt gi = FT_Get_Char_Index(f, cp);
    if (FT_Load_Glyph(f, gi, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0)
        return g;
    FT_GlyphSlot slot = f->glyph;
    // Rounds 1/64 pixels to the nearest whole one: 461 (about 7.2) gives 7.
    g.advance = (int16_t)((slot->advance.x + 32) >> 6);
    const FT_Bitmap& bm = slot->bitmap;
    g.left = (int16_t)slot->bitmap_left;
    g.top = (int16_t)slot->bitmap_top;
    g.width = (int16_t)bm.width;
    g.rows = (int16_t)bm.rows;
    g.bits.assign((size_t)bm.width * bm.rows, 0);
    for (unsigned y = 0; y < bm.rows; ++y) {
        // Rows are stepped by pitch, not width, since bitmap rows may be padded.
        const unsigned char* row = bm.buffer + (long)y * bm.pitch;
        for (unsigned x = 0; x < bm.width; ++x) {
            // Mono bitmaps pack eight pixels to a byte, leftmost in the highest bit: x = 10 reads
            // bit 5 of byte 1. Other modes are read as one byte per pixel and cut at half
            // intensity.
            bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x >> 3] >> (7 - (x & 7))) & 1
                                                          : row[x] >= 128;
            g.bits[(size_t)y * bm.width + x] = on;
        }
    }
    // The advance is left alone here; style_extra supplies the added width when measuring and
    // drawing.
    if (s.outlined || s.shadowed) hollow(g, s.shadowed);
    return g;
}

// Pixels added to every advance. Shadow takes precedence over outline, so both together add 2, not
// 3; condense and extend cancel out.
int style_extra(Style face) {
    int extra = 0;
    if (face & shadow)
        extra += 2;
    else if (face & outline)
        extra += 1;
    if (face & condense) --extra;
    if (face & extend) ++extra;
    return extra;
}

// Sums the same advance plus extra that DrawText adds to the pen, so a change to one must be made
// in the other. The extra also applies to the last character.
int measure(GrafPort* p, const unsigned char* text, int count) {
    Strike* s = p ? strike_for(p->txFont, p->txSize, p->txFace) : nullptr;
    if (!s || count <= 0) return 0;
    int w = 0, extra = style_extra(p->txFace);
    for (int i = 0; i < count; ++i)
        w += glyph(*s, text[i]).advance + extra;
    return w;
}

inline void ink(int op, uint32_t& d, uint32_t fg, uint32_t bg) {
    switch (op) {
    case 1:
        d = fg;
        break;
    case 2:
        // Flips the 24 colour bits and keeps the top byte, so drawing the same text twice restores
        // the pixels.
        d ^= 0xFFFFFFu;
        break;
    case 3:
        d = bg;
        break;
    }
}

} // namespace

void SetFontFolder(const char* folder) {
    Engine& e = engine();
    // Ignored once start() has run, because the faces are already loaded or the failure is
    // settled.
    if (!e.started && folder) e.folder = folder;
}
bool FontsAvailable() {
    return start();
}
const char* FontError() {
    // Doesn't start FreeType itself, so a reason appears only after a call that does, such as
    // FontsAvailable. The pointer belongs to the engine's string.
    return engine().error.c_str();
}

void TextFont(short font) {
    if (GrafPort* p = CurrentPort()) p->txFont = font;
}
void TextFace(Style face) {
    if (GrafPort* p = CurrentPort()) p->txFace = face;
}
void TextMode(short mode) {
    if (GrafPort* p = CurrentPort()) p->txMode = mode;
}
void TextSize(short size) {
    if (GrafPort* p = CurrentPort()) p->txSize = size;
}

short FontNumber(const char* name) {
    if (!name) return 0;
    // Case is ignored. The 0 returned for an unknown name is also the number of "System".
    for (const auto& n : kNames)
        if (strcasecmp(n.name, name) == 0) return n.num;
    return 0;
}
void GetFNum(ConstStr255Param name, short* num) {
    if (num) *num = name ? FontNumber(PascalToString(name).c_str()) : 0;
}
std::string FontName(short num) {
    for (const auto& n : kNames)
        if (n.num == num) return n.name;
    // Numbers outside the table get the name of the face they draw with: 7 gives "DejaVu Sans",
    // which FontNumber maps back to 3.
    switch (family_of(num)) {
    case kMono:
        return "DejaVu Sans Mono";
    case kSerif:
        return "DejaVu Serif";
    default:
        return "DejaVu Sans";
    }
}
void GetFontName(short num, Str255 name) {
    CopyCToPascal(FontName(num).c_str(), name);
}
bool RealFont(short num, short) {
    return (num >= 0 && num <= 4) || (num >= 20 && num <= 22);
}

void GetFontInfo(FontInfo* info) {
    if (!info) return;
    GrafPort* p = CurrentPort();
    Strike* s = p ? strike_for(p->txFont, p->txSize, p->txFace) : nullptr;
    *info = s ? s->info : FontInfo{0, 0, 0, 0};
}

short CharWidth(unsigned char ch) {
    return (short)measure(CurrentPort(), &ch, 1);
}
short TextWidth(const void* text, short first, short count) {
    if (!text || count <= 0) return 0;
    // first is a byte offset; StringWidth passes 1 to step over the length byte.
    return (short)measure(CurrentPort(), static_cast<const unsigned char*>(text) + first, count);
}
short StringWidth(ConstStr255Param s) {
    return s ? TextWidth(s, 1, s[0]) : 0;
}

void DrawText(const void* text, short first, short count) {
    GrafPort* p = CurrentPort();
    if (!p || !text || count <= 0) return;
    Strike* s = strike_for(p->txFont, p->txSize, p->txFace);
    if (!s) return;
    const auto* t = static_cast<const unsigned char*>(text) + first;
    int mode = p->txMode;
    int op = 1; // or
    bool cell = false;
    switch (mode) {
    case srcCopy:
    case patCopy:
        // Copy modes keep op at 1: the cell is filled with background first, then the glyph is
        // inked over it.
        cell = true;
        break;
    case srcXor:
    case patXor:
        op = 2;
        break;
    case srcBic:
    case patBic:
        op = 3;
        break;
    default:
        break;
    }
    uint32_t fg = pixel_of(p->rgbFgColor), bg = pixel_of(p->rgbBkColor);
    const PixMap& pm = p->portPixMap;
    auto* base = reinterpret_cast<uint32_t*>(pm.baseAddr);
    // rowBytes counts bytes, while base points to 32-bit pixels.
    int stride = pm.rowBytes / 4;
    int extra = style_extra(p->txFace);
    // start keeps the pen's original position for the underline, as x moves on with each
    // character.
    int x = p->pnLoc.h, base_v = p->pnLoc.v, start = x;
    Paint erase = make_paint(p, WhitePattern(), patCopy); // background
    for (int i = 0; i < count; ++i) {
        const Glyph& g = glyph(*s, t[i]);
        int adv = g.advance + extra;
        if (cell && adv > 0)
            paint_rect(p, erase, base_v - s->info.ascent, x, base_v + s->info.descent, x + adv);
        if (g.width > 0 && g.rows > 0 && base) {
            // top counts upward, so it is subtracted: with the baseline at 100 and top 9, the
            // first row is 91.
            int gl = x + g.left, gt = base_v - g.top;
            for_clipped(p, gt, gl, gt + g.rows, gl + g.width, [&](int v0, int v1, int h0, int h1) {
                for (int v = v0; v < v1; ++v) {
                    // src is indexed from the glyph's corner, while row is shifted by bounds.left
                    // so that port coordinate h indexes it directly.
                    const uint8_t* src = &g.bits[(size_t)(v - gt) * (size_t)g.width];
                    uint32_t* row =
                        base + (size_t)(v - pm.bounds.top) * (size_t)stride - pm.bounds.left;
                    for (int h = h0; h < h1; ++h)
                        if (src[h - gl]) ink(op, row[h], fg, bg);
                }
            });
        }
        // Advances even when nothing was inked, as for a space or a glyph wholly clipped away.
        x += adv;
    }
    // Drawn after the loop because its right end is the final pen position, so it also runs under
    // spaces. The pattern mode matches op.
    if (p->txFace & underline) {
        Paint line = make_paint(p, BlackPattern(), op == 1 ? patOr : op == 2 ? patXor : patBic);
        paint_rect(p, line, base_v + 1, start, base_v + 2, x);
    }
    p->pnLoc.h = clamp16(x);
}

void DrawChar(unsigned char ch) {
    DrawText(&ch, 0, 1);
}
void DrawString(ConstStr255Param s) {
    if (s) DrawText(s, 1, s[0]);
}

void CopyCToPascal(const char* src, Str255 dst) {
    // The length must fit in one byte, so longer text is cut at 255. A null src gives an empty
    // string.
    size_t n = src ? std::min<size_t>(std::strlen(src), 255) : 0;
    dst[0] = (unsigned char)n;
    if (n) std::memcpy(dst + 1, src, n);
}
std::string PascalToString(ConstStr255Param s) {
    // Built from the length byte, so zero bytes inside the text are kept.
    return s ? std::string(reinterpret_cast<const char*>(s + 1), s[0]) : std::string();
}

} // namespace tb
