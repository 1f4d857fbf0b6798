// Box fonts in documents: decoding the font value of text box records, the
// "window setfont" record, and writing it back.
//
// Font names: the window layer defines the names of the fonts it has
// (font_define); every other number has no name and writes no font record.
// A name read from a "window setfont" record that is neither defined nor
// learned yet is bound to the font number of the first text box that
// follows it, so a document comes back with the numbers it was written
// with. Names learned that way belong to the document they were read from
// (kept on its root patcher), so documents never change one another's
// writing.
//
// Numbers without a name: a box in such a font writes no font record. That
// reads back only while no font record of its block is in force (the reader
// imposes the recorded font on every box after it). When a write meets such
// a box after a font record of its block, it notes the number; the writer
// then writes the document again with a name made up for each number noted
// ("Font 3"; unique among the names the document uses), which the reader
// binds back to that number like any name it does not know. Every box in
// such a number then writes the record, so no box of the document uses the
// number unnamed before the name is read. The made-up names last for that
// write only.
#include "patcher/patcher_int.h"

#include <algorithm>
#include <cstdio>

namespace kiv::patcher {

namespace {

constexpr int16_t kSizes[8] = {9, 10, 12, 14, 14, 18, 20, 24};

FontTable& global_fonts() {
    static auto* t = new FontTable;
    return *t;
}

t_symbol* lookup_name(const FontTable& t, short num) {
    for (const auto& e : t)
        if (e.first == num) return e.second;
    return nullptr;
}

int lookup_number(const FontTable& t, t_symbol* name) {
    for (const auto& e : t)
        if (e.second == name) return e.first;
    return -1;
}

t_symbol* name_for(t_patcher* p, short num) {
    if (p)
        if (t_symbol* s = lookup_name(learned_fonts(p).names, num)) return s;
    return lookup_name(global_fonts(), num);
}

bool used_unnamed(t_patcher* p, short num) {
    const auto& u = learned_fonts(p).unnamed;
    return std::find(u.begin(), u.end(), num) != u.end();
}

// What a box record can hold: a size of 8 bits, and font 0 only with the
// sizes 8 to 12 (the values it is read from); with any other size a box in
// font 0 takes font 3, which every value can name.
void representable(short* fnum, short* fsize) {
    if (*fsize < 0) *fsize = 0;
    if (*fsize > 255) *fsize = 255;
    if (*fnum < 0) *fnum = 3;
    if (*fnum == 0 && (*fsize < 8 || *fsize > 12)) *fnum = 3;
}

// The number a name has in the document being read (or written), -1 none.
int number_for(t_patcher* p, t_symbol* name) {
    int n = lookup_number(learned_fonts(p).names, name);
    return n >= 0 ? n : lookup_number(global_fonts(), name);
}

// Binds the pending setfont name to num (or to a fresh number when num
// already has another name, cannot hold the size in force, or was used
// unnamed earlier in the document)
// and makes it the font in force. A name has one number in a document: when
// another block has bound it since this block's setfont was read (a block
// read inside this one, or a block left open, whose box comes first when
// the document is written), its boxes here take that number too. (Bound a
// second time, the name would be written with both numbers, and the reader
// would take one of them for both.)
void bind_pending(t_patcher* p, short num) {
    p->font_unbound = false;
    int known = number_for(p, p->font_name);
    if (known >= 0) {
        p->font_num = static_cast<int16_t>(known);
        return;
    }
    t_symbol* has = name_for(p, num);
    if (has == p->font_name) {
        p->font_num = num;
        return;
    }
    // Font 0 holds only the sizes 8 to 12: a name bound to it with another
    // size would not name the boxes that use it (they move to font 3).
    bool unfit = num == 0 && (p->font_size < 8 || p->font_size > 12);
    if (has || unfit || used_unnamed(p, num)) {
        int16_t fresh = 256;
        while (name_for(p, fresh) || used_unnamed(p, fresh))
            ++fresh;
        num = fresh;
    }
    learned_fonts(p).names.emplace_back(num, p->font_name);
    p->font_num = num;
}

FontWrite* g_write = nullptr; // the document write in progress, or null

bool name_in_use(t_patcher* root, const FontTable& made, t_symbol* name) {
    return lookup_number(global_fonts(), name) >= 0 ||
           (root && lookup_number(learned_fonts(root).names, name) >= 0) ||
           lookup_number(made, name) >= 0;
}

} // namespace

t_symbol* write_font_name(short fontnum) {
    return g_write ? lookup_name(g_write->names_, fontnum) : nullptr;
}

void write_font_needed(short fontnum) {
    if (!g_write) return;
    auto& n = g_write->needed_;
    if (std::find(n.begin(), n.end(), fontnum) == n.end()) n.push_back(fontnum);
}

FontWrite::FontWrite(t_patcher* root) : root_(root), outer_(g_write) {
    g_write = this;
}

FontWrite::~FontWrite() {
    g_write = outer_;
}

bool FontWrite::name_needed() {
    if (needed_.empty()) return false;
    for (int16_t num : needed_) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "Font %d", num);
        t_symbol* name = gensym(buf);
        for (int k = 2; name_in_use(root_, names_, name); ++k) {
            std::snprintf(buf, sizeof buf, "Font %d (%d)", num, k);
            name = gensym(buf);
        }
        names_.emplace_back(num, name);
    }
    needed_.clear();
    return true;
}

t_symbol* font_name(short fontnum) {
    return lookup_name(global_fonts(), fontnum);
}

short font_number(t_symbol* name) {
    int n = lookup_number(global_fonts(), name);
    return static_cast<short>(n);
}

void font_define(short fontnum, t_symbol* name) {
    FontTable& t = global_fonts();
    for (auto& e : t)
        if (e.first == fontnum) {
            e.second = name;
            return;
        }
    t.emplace_back(fontnum, name);
}

void font_setfont(t_patcher* p, t_symbol* name, long size) {
    if (!name) return;
    p->font_name = name;
    p->font_size = static_cast<int16_t>(size < 0 ? 0 : size > 255 ? 255 : size);
    int n = number_for(p, name);
    p->font_num = static_cast<int16_t>(n);
    p->font_unbound = n < 0;
}

void font_for_box(t_patcher* p, long value, short* fnum, short* fsize) {
    patcher_decodefont(value, fnum, fsize);
    patcher_getboxfont(p, fnum, fsize);
}

} // namespace kiv::patcher

using namespace kiv;
using namespace kiv::patcher;

extern "C" {

KIV_API void patcher_decodefont(long value, short* fontnum, short* fontsize) {
    short f, s;
    if (value >= 0 && value <= 7) {
        f = 3;
        s = kSizes[value];
    } else if (value >= 8 && value <= 12) {
        f = 0;
        s = static_cast<short>(value);
    } else if (value >= 13 && value <= 65535) {
        f = static_cast<short>(value / 8);
        s = kSizes[value & 7];
    } else {
        f = static_cast<short>((static_cast<unsigned long>(value) >> 16) & 0x7fff);
        s = static_cast<short>(value & 0xff);
    }
    if (fontnum) *fontnum = f;
    if (fontsize) *fontsize = s;
}

KIV_API void patcher_getboxfont(t_patcher* p, short* fontnum, short* fontsize) {
    if (!is_patcher(p) || !fontnum || !fontsize) return;
    representable(fontnum, fontsize);
    if (!p->font_name) {
        if (p->loading && !name_for(p, *fontnum) && !used_unnamed(p, *fontnum))
            learned_fonts(p).unnamed.push_back(*fontnum);
        return;
    }
    if (p->font_unbound) bind_pending(p, *fontnum);
    *fontnum = p->font_num;
    *fontsize = p->font_size;
    representable(fontnum, fontsize);
}

KIV_API void patcher_clearsetfont(t_patcher* p) {
    if (!is_patcher(p)) return;
    p->font_name = nullptr;
    p->font_num = -1;
    p->font_unbound = false;
}

KIV_API void patcher_saveboxfont(t_patcher* p, t_binbuf* doc, short fontnum, short fontsize) {
    if (!is_patcher(p) || !doc) return;
    if (fontnum == p->save_fnum && fontsize == p->save_fsize) return;
    t_symbol* name = name_for(p, fontnum);
    if (!name) name = write_font_name(fontnum);
    if (!name) {
        // The reader would impose the font record in force on this box.
        if (p->save_font_written) write_font_needed(fontnum);
        p->save_fnum = -1; // forget the last font written
        return;
    }
    static t_symbol* s_window = gensym("window");
    static t_symbol* s_setfont = gensym("setfont");
    t_atom rec[5] = {atom_sym(sym::hashP), atom_sym(s_window), atom_sym(s_setfont), atom_sym(name),
                     atom_float(fontsize)};
    append_record(doc, rec, 5, nullptr, 0, false);
    p->save_fnum = fontnum;
    p->save_fsize = fontsize;
    p->save_font_written = true;
}

KIV_API void box_savefont(t_box* b, t_binbuf* doc) {
    if (b) patcher_saveboxfont(b->b_patcher, doc, b->b_fontnum, b->b_fontsize);
}

} // extern "C"
