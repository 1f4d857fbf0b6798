// The picture box (vpicture) and its data object (picture).
//
// A document holds the picture as "#N picture", "#K replace count", "#K set
// index words..." (big-endian 32-bit words of the picture format) and then
// the box record "#P vpicture left-1 top-1 right+1 bottom+1". The data
// object keeps the words as read, so the box writes them back unchanged
// whatever they hold; once the last word is stored they are handed to the
// toolbox as a picture, which the box draws at its natural size from its
// top-left corner, clipped to the box.
//
// Refused clearly: a word count above kMaxWords ("picture: %ld words is too
// large"), and data that is not a picture the toolbox can draw ("picture:
// damaged picture data"); the box then shows an empty gray frame and the
// words are still written back.
//
// Picture files: "read name" (and a file name after the four numbers of a
// "vpicture" record or box message) finds the file through the search path
// and takes its picture: a picture file is a 512-byte header followed by
// the picture data. The data becomes the box's words, so the document
// holds the picture itself and needs the file no longer. A file whose data
// is more than kMaxWords words is refused before it is read ("vpicture:
// %s: %lld bytes is too large"), one the toolbox cannot draw is refused
// ("vpicture: %s: damaged picture file"); either way the box keeps what it
// showed.
#include "controls/controls_int.h"

#include "files/files.h"
#include "kiv/path.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace kiv::controls {

namespace {

constexpr long kMaxWords = 1L << 22; // 16 MB of picture data
constexpr long kWordsPerLine = 128;

struct PictureData {
    t_object ob;
    std::vector<int32_t>* words;
    long stored; // words received so far (the highest index + 1)
    tb::PicHandle pic;
    bool damaged;
    bool boxed; // a box holds it
};

struct PictureBox {
    t_box box;
    PictureData* data;
};

t_method_entry* g_data = nullptr;
t_method_entry* g_box = nullptr;
PictureData* g_pending = nullptr;

void release_pic(PictureData* x) {
    if (x->pic) tb::KillPicture(x->pic);
    x->pic = nullptr;
}

void* data_replace(PictureData* x, long n) {
    release_pic(x);
    x->words->clear();
    x->stored = 0;
    x->damaged = false;
    if (n < 0 || n > kMaxWords) {
        error("picture: %ld words is too large", n);
        x->damaged = true;
        return nullptr;
    }
    x->words->assign(static_cast<size_t>(n), 0);
    return nullptr;
}

// The words as a picture the toolbox draws (big-endian bytes in a
// handle), or null: no memory (*no_memory set) or damaged data.
tb::PicHandle make_picture(const std::vector<int32_t>& words, bool* no_memory) {
    *no_memory = false;
    size_t n = words.size();
    tb::Handle h = tb::NewHandle(static_cast<tb::Size>(n * 4));
    if (!h) {
        *no_memory = true;
        return nullptr;
    }
    auto* p = reinterpret_cast<unsigned char*>(*h);
    for (size_t i = 0; i < n; ++i) {
        auto w = static_cast<uint32_t>(words[i]);
        p[4 * i] = static_cast<unsigned char>(w >> 24);
        p[4 * i + 1] = static_cast<unsigned char>(w >> 16);
        p[4 * i + 2] = static_cast<unsigned char>(w >> 8);
        p[4 * i + 3] = static_cast<unsigned char>(w);
    }
    auto pic = reinterpret_cast<tb::PicHandle>(h);
    tb::Rect f = tb::PictureFrame(pic);
    bool ok = n >= 3 && f.right > f.left && f.bottom > f.top;
    if (ok) {
        // A trial drawing into a one-pixel world: data the decoder refuses
        // is damaged.
        tb::GWorldPtr world = nullptr;
        tb::Rect one{0, 0, 1, 1};
        if (tb::NewGWorld(&world, 32, &one, nullptr, nullptr, 0) == 0 && world) {
            tb::GrafPtr saved;
            tb::GetPort(&saved);
            tb::SetPort(world);
            ok = tb::DrawPicture(pic, &one) >= 0;
            tb::SetPort(saved);
            tb::DisposeGWorld(world);
        }
    }
    if (!ok) {
        tb::KillPicture(pic);
        return nullptr;
    }
    return pic;
}

void complete(PictureData* x) {
    release_pic(x);
    bool no_memory = false;
    x->pic = make_picture(*x->words, &no_memory);
    if (x->pic) return;
    if (no_memory) {
        error("picture: not enough memory");
        return;
    }
    error("picture: damaged picture data");
    x->damaged = true;
}

void* data_set(PictureData* x, t_symbol*, long argc, t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_LONG) return nullptr;
    long index = argv[0].value.i;
    long count = static_cast<long>(x->words->size());
    if (index < 0) return nullptr;
    bool was_complete = x->stored >= count && count > 0;
    for (long i = 1; i < argc && index < count; ++i, ++index) {
        (*x->words)[static_cast<size_t>(index)] = static_cast<int32_t>(atom_long_value(argv[i]));
        x->stored = std::max(x->stored, index + 1);
    }
    if (!was_complete && count > 0 && x->stored >= count) complete(x);
    return nullptr;
}

void data_free(PictureData* x) {
    if (g_pending == x) g_pending = nullptr;
    if (sym::hashK->thing == x) sym::hashK->thing = nullptr;
    release_pic(x);
    delete x->words;
    x->words = nullptr;
}

PictureData* data_alloc() {
    auto* x = static_cast<PictureData*>(newobject(g_data));
    if (!x) return nullptr;
    x->words = new std::vector<int32_t>;
    return x;
}

void* data_new() {
    PictureData* x = data_alloc();
    if (!x) return nullptr;
    g_pending = x;
    sym::hashK->thing = x;
    return x;
}

// A picture file's words (the data after the 512-byte header, zero-padded
// to whole words); false with the error reported.
bool read_picture_file(const char* display, const std::string& full, std::vector<int32_t>& words) {
    constexpr long long kHeader = 512;
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error("vpicture: %s: can't open", display);
        return false;
    }
    long long size = static_cast<long long>(st.st_size);
    if (size - kHeader > static_cast<long long>(kMaxWords) * 4) {
        error("vpicture: %s: %lld bytes is too large", display, size);
        return false;
    }
    if (size <= kHeader + 10) {
        error("vpicture: %s: damaged picture file", display);
        return false;
    }
    std::FILE* f = std::fopen(full.c_str(), "rb");
    if (!f) {
        error("vpicture: %s: can't open", display);
        return false;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(size - kHeader));
    bool ok = std::fseek(f, kHeader, SEEK_SET) == 0 && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!ok) {
        error("vpicture: %s: can't read", display);
        return false;
    }
    words.assign((bytes.size() + 3) / 4, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        words[i / 4] |= static_cast<int32_t>(static_cast<uint32_t>(bytes[i]) << (24 - 8 * (i % 4)));
    return true;
}

// ---------------------------------------------------------------------------
// The box

void* box_update(PictureBox* x) {
    t_box* b = &x->box;
    tb::Rect r = ui::to_tb(b->b_rect);
    PictureData* d = x->data;
    if (d && d->pic) {
        tb::Rect f = tb::PictureFrame(d->pic);
        tb::Rect dst{r.top, r.left, static_cast<int16_t>(r.top + (f.bottom - f.top)),
                     static_cast<int16_t>(r.left + (f.right - f.left))};
        tb::RgnHandle saved = tb::NewRgn(), clip = tb::NewRgn(), box = tb::NewRgn();
        tb::GetClip(saved);
        tb::RectRgn(box, &r);
        tb::SectRgn(saved, box, clip);
        tb::SetClip(clip);
        tb::DrawPicture(d->pic, &dst);
        tb::SetClip(saved);
        tb::DisposeRgn(saved);
        tb::DisposeRgn(clip);
        tb::DisposeRgn(box);
    }
    if (!d || !d->pic || !usecolor(b->b_patcher)) {
        tb::PenNormal();
        tb::RGBColor black{0, 0, 0};
        tb::RGBForeColor(&black);
        tb::PenPat(&tb::GrayPattern());
        tb::FrameRect(&r);
        tb::PenNormal();
    }
    return nullptr;
}

void* box_psave(PictureBox* x, t_binbuf* doc) {
    auto line = [&](std::vector<t_atom> atoms) {
        atoms.push_back(semicolon());
        binbuf_append_atoms(doc, static_cast<long>(atoms.size()), atoms.data());
    };
    const t_box* b = &x->box;
    if (PictureData* d = x->data) {
        line({atom_sym(sym::hashN), atom_sym(sym::picture)});
        long count = static_cast<long>(d->words->size());
        line({atom_sym(sym::hashK), atom_sym(gensym("replace")), atom_long(count)});
        for (long i = 0; i < count; i += kWordsPerLine) {
            std::vector<t_atom> l = {atom_sym(sym::hashK), atom_sym(sym::set), atom_long(i)};
            for (long j = i; j < count && j < i + kWordsPerLine; ++j)
                l.push_back(atom_long((*d->words)[static_cast<size_t>(j)]));
            line(l);
        }
    }
    save_record(doc, b,
                {atom_sym(sym::vpicture), atom_long(b->b_rect.left - 1), atom_long(b->b_rect.top - 1),
                 atom_long(b->b_rect.right + 1), atom_long(b->b_rect.bottom + 1)});
    return nullptr;
}

// "read name": the box's picture from a picture file found through the
// search path (see the top of this file).
void* box_read(PictureBox* x, t_symbol* name) {
    if (!name || !name->name[0]) {
        error("vpicture: read: no file name");
        return nullptr;
    }
    char found[KIV_MAX_FILENAME_CHARS];
    std::snprintf(found, sizeof found, "%s", name->name);
    t_path path = 0;
    t_fourcc type = 0;
    std::string full;
    if (locatefile_extended(found, &path, &type, nullptr, 0) != 0 || files::full_path(path, found, full) != 0) {
        error("vpicture: %s: can't find file", name->name);
        return nullptr;
    }
    std::vector<int32_t> words;
    if (!read_picture_file(name->name, full, words)) return nullptr;
    bool no_memory = false;
    tb::PicHandle pic = make_picture(words, &no_memory);
    if (!pic) {
        error(no_memory ? "vpicture: %s: not enough memory" : "vpicture: %s: damaged picture file", name->name);
        return nullptr;
    }
    PictureData* d = x->data;
    if (!d) {
        d = data_alloc();
        if (!d) {
            tb::KillPicture(pic);
            return nullptr;
        }
        d->boxed = true;
        x->data = d;
    }
    release_pic(d);
    *d->words = std::move(words);
    d->stored = static_cast<long>(d->words->size());
    d->damaged = false;
    d->pic = pic;
    redraw_task(&x->box);
    return nullptr;
}

void* box_clipregion(PictureBox*, void*, short* answer) {
    if (answer) *answer = 3;
    return reinterpret_cast<void*>(3);
}

void box_free(PictureBox* x) {
    if (x->data) freeobject(&x->data->ob);
    x->data = nullptr;
}

t_box* picture_make(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    auto at = [&](long i) { return i < argc ? atom_long_value(argv[i]) : 0L; };
    PictureData* d = g_pending && is_live(g_pending) && !g_pending->boxed ? g_pending : nullptr;
    g_pending = nullptr;
    if (d) {
        patcher::adopt_record_object(d);
        d->boxed = true;
        if (sym::hashK->thing == d) sym::hashK->thing = nullptr;
    }
    auto* x = static_cast<PictureBox*>(newobject(g_box));
    if (!x) {
        if (d) freeobject(&d->ob);
        return nullptr;
    }
    x->data = d;
    t_box* b = &x->box;
    long l = at(0) + 1, t = at(1) + 1, r = at(2) - 1, bt = at(3) - 1;
    if (r < l) r = l;
    if (bt < t) bt = t;
    box_new(b, p, BOX_CREATOR_OBJECT | (1 << 10), static_cast<short>(l), static_cast<short>(t),
            static_cast<short>(r), static_cast<short>(bt));
    b->b_object = &b->b_ob;
    // A file name after the rectangle: the picture from that file.
    if (argc > 4 && argv[4].kind == A_SYMBOL) box_read(x, argv[4].value.sym);
    return b;
}

} // namespace

void register_picture() {
    g_data = class_define({
        .name = "picture",
        .ctor = as_method(data_new),
        .freefn = as_method(data_free),
        .size = sizeof(PictureData),
        .methods = {{"replace", as_method(data_replace), {A_LONG}},
                    {"set", as_method(data_set), {A_UNTYPED}}},
    });
    g_box = class_define({
        .name = "vpicture",
        .freefn = as_method(box_free),
        .size = sizeof(PictureBox),
        .methods = {{"update", as_method(box_update), {A_DIRECT_ONLY}},
                    {"psave", as_method(box_psave), {A_DIRECT_ONLY}},
                    {"clipregion", as_method(box_clipregion), {A_DIRECT_ONLY}},
                    {"read", as_method(box_read), {A_DEFAULT_SYMBOL}}},
        .flags = kClassNoInlet,
    });
    patcher::register_box_kind(sym::vpicture, picture_make);
}

} // namespace kiv::controls
