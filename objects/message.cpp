// Message boxes and comments as objects: their records in documents, their
// content and, for the message box, its evaluation. Drawing, clicking and
// the box text field belong to the user interface; it reaches these boxes
// through the hooks in objects.h (a redraw request when content or colour
// changes) and through message_content/comment_content. The text field
// slot of each record stays null until it exists.
//
// Message box invariants:
// - The content is an atom buffer that every change replaces as a whole
//   ("set", "append", "prepend"), under the global critical region (taken
//   only while the scheduler runs on its own thread, whose timed code holds
//   it), so evaluation on the scheduler thread never sees half a change.
// - The argument list is as long as the highest $n of the content (1 to 9).
//   Rebuilding it keeps the arguments already there and fills new places
//   with the int 0. "int", "float" and "symbol" set its first place (when
//   it has one), "list" as many places as fit; then the content is
//   evaluated with it.
// - Evaluation runs in the thread that sent the message. Content without
//   separators, $ atoms or "#" symbols (the common "1 2 3" or "set 5") is
//   flagged when it is set and sent straight through the outlet from a
//   copy on the stack; the copy matters because a receiver may replace the
//   content while the message is still going out. Everything else goes
//   through the atom-array evaluator over the content slot, which reads
//   the slot again after every message it sends.
// - The recent-messages list (16 texts, newest first) is kept for the
//   user interface; main thread.
//
// Comments keep their text as an atom buffer too, or, in raw-text mode, as
// 16-bit text units (two text bytes each, big-endian), loaded from a
// "user com" record and the "#K set" and "#K end" records after it.
#include "objects/objects_int.h"
#include "documents/documents.h"
#include "kiv/binbuf.h"
#include "kiv/memory.h"
#include "kiv/patcher.h"
#include "patcher/patcher.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kiv::objects {

TextBoxHooks g_textbox_hooks;

namespace {

constexpr int kMaxArgs = 9;
constexpr long kFastAtoms = 64; // simple content up to this length is sent from a stack copy
constexpr int kRecentMax = 16;
constexpr long kRawUnitsMax = 4000; // raw-text comment buffer limit (units)
constexpr int kRawUnitsPerLine = 100;

struct MessageBox {
    t_box box;
    t_atombuf* content;
    void* textfield; // the box text field, made by the user interface (null until then)
    t_outlet* out;
    int16_t nargs;
    bool pressed;
    bool simple; // see the invariants above
    t_atom args[kMaxArgs];
};

struct Comment {
    t_box box;
    t_atombuf* content;
    void* textfield;
    uint16_t* raw; // raw-text units, or null
    long nraw;
    bool rawmode;     // written as a raw-text record
    bool raw_loading; // between the "user com" record and "#K end"
    bool erase_first;
    uint16_t rgb[3]; // text colour
};

t_method_entry* g_message = nullptr;
t_method_entry* g_comment = nullptr;

std::vector<t_symbol*>& recent() {
    static auto* v = new std::vector<t_symbol*>;
    return *v;
}

void redraw(t_box* b) {
    if (g_textbox_hooks.redraw) g_textbox_hooks.redraw(b);
}

void set_color_index(t_box* b, long n) {
    b->b_flags = static_cast<uint16_t>((b->b_flags & ~BOX_COLORMASK) | ((n & 15) << 12));
}

long color_index(const t_box* b) {
    return (b->b_flags & BOX_COLORMASK) >> 12;
}

long font_value(const t_box* b) {
    return static_cast<long>(b->b_fontnum) * 65536L + b->b_fontsize;
}

t_atom semicolon() {
    t_atom a;
    a.kind = A_SEMICOLON;
    a.value.i = 0;
    return a;
}

// Reads the four leading ints of a text box record and sets up the box.
// false (reported) when they are not all ints.
bool text_box_init(t_box* b, t_patcher* p, short creator, long argc, const t_atom* argv,
                   short height) {
    if (argc < 4 || argv[0].kind != A_LONG || argv[1].kind != A_LONG || argv[2].kind != A_LONG ||
        argv[3].kind != A_LONG) {
        error("TETextBox: bad args");
        return false;
    }
    long left = argv[0].value.i, top = argv[1].value.i, width = argv[2].value.i;
    short fnum, fsize;
    patcher_decodefont(argv[3].value.i, &fnum, &fsize);
    patcher_getboxfont(p, &fnum, &fsize);
    if (fsize < 9) fsize = 9;
    box_new(b, p, creator, static_cast<short>(left), static_cast<short>(top),
            static_cast<short>(left + width), static_cast<short>(top + height));
    b->b_fontnum = fnum;
    b->b_fontsize = fsize;
    b->b_object = &b->b_ob;
    return true;
}

// Appends a text box record: "#P" [hidden] kind left top width font, then
// the content in stored form (at most 256 atoms, as the atom buffer's own
// save), then ";".
void save_text_box(t_binbuf* doc, t_symbol* kind, const t_box* b, const t_atombuf* content) {
    constexpr long kMaxSaved = 256;
    long n = content ? content->count : 0;
    if (n > kMaxSaved) {
        kiv::warning("atombuf_savebox: buffer truncated");
        n = kMaxSaved;
    }
    std::vector<t_atom> rec;
    rec.reserve(static_cast<size_t>(n + 8));
    rec.push_back(atom_sym(sym::hashP));
    if (b->b_moreflags & BOX_HIDDEN) rec.push_back(atom_sym(sym::hidden));
    rec.push_back(atom_sym(kind));
    rec.push_back(atom_long(b->b_rect.left));
    rec.push_back(atom_long(b->b_rect.top));
    rec.push_back(atom_long(b->b_rect.right - b->b_rect.left));
    rec.push_back(atom_long(font_value(b)));
    for (long i = 0; i < n; ++i) {
        // The stored form first, so a default argument turned back into its
        // reference keeps the escapes it was read with.
        t_atom a = atom_to_stored(content->atoms[i]), d;
        rec.push_back(stored_default_reference(a, d) ? d : a);
    }
    rec.push_back(semicolon());
    binbuf_append_atoms(doc, static_cast<long>(rec.size()), rec.data());
}

// Content set from stored atoms (a record, or a "set" message).
void content_set(t_atombuf** slot, long argc, const t_atom* argv) {
    if (argc < 0) argc = 0;
    if (argc > 32767) argc = 32767;
    atombuf_set(slot, argv, static_cast<short>(argc));
}

// ---------------------------------------------------------------------------
// Message box

void rebuild_args(MessageBox* x) {
    int highest = 0;
    bool simple = true;
    const t_atombuf* b = x->content;
    long n = b ? b->count : 0;
    for (long i = 0; i < n; ++i) {
        const t_atom a = b->atoms[i];
        switch (a.kind) {
        case A_LONG:
        case A_FLOAT:
            break;
        case A_SYMBOL:
            if (a.value.sym && a.value.sym->name[0] == '#') simple = false;
            break;
        case A_DOLLAR: {
            simple = false;
            int d = a.value.i; // by value: the packed atom's field is not aligned
            if (d >= 1 && d <= kMaxArgs) highest = std::max(highest, d);
            break;
        }
        case A_DOLLAR_SYMBOL: {
            simple = false;
            t_symbol* s = a.value.sym;
            const char* t = s ? s->name : "";
            if (t[0] >= '1' && t[0] <= '9') highest = std::max(highest, t[0] - '0');
            break;
        }
        default:
            simple = false;
            break;
        }
    }
    for (int i = x->nargs; i < highest; ++i)
        x->args[i] = atom_long(0);
    x->nargs = static_cast<int16_t>(highest);
    x->simple = simple && n <= kFastAtoms;
}

void message_evaluate(MessageBox* x) {
    if (!x->simple) {
        eval_atombuf(&x->content, x->out, x->nargs, x->args);
        return;
    }
    const t_atombuf* b = x->content;
    long n = b ? b->count : 0;
    if (n <= 0) return;
    t_atom m[kFastAtoms];
    std::memcpy(m, b->atoms, sizeof(t_atom) * static_cast<size_t>(n));
    // As the evaluator sends to the outlet: a selector with its arguments,
    // one number as int or float, several atoms starting with a number as
    // a list.
    if (m[0].kind == A_SYMBOL) {
        t_symbol* s = m[0].value.sym;
        typedmess(reinterpret_cast<t_object*>(x->out), s ? s : sym::empty, n - 1, m + 1);
    } else if (n > 1)
        outlet_list(x->out, sym::list, n, m);
    else if (m[0].kind == A_LONG)
        outlet_int(x->out, m[0].value.i);
    else
        outlet_float(x->out, m[0].value.f);
}

void* message_bang(MessageBox* x) {
    message_evaluate(x);
    return nullptr;
}

void* message_int(MessageBox* x, long n) {
    if (x->nargs > 0) x->args[0] = atom_long(n);
    message_evaluate(x);
    return nullptr;
}

void* message_float(MessageBox* x, double f) {
    if (x->nargs > 0) x->args[0] = atom_float(f);
    message_evaluate(x);
    return nullptr;
}

void* message_symbol(MessageBox* x, t_symbol* s) {
    if (x->nargs > 0) x->args[0] = atom_sym(s);
    message_evaluate(x);
    return nullptr;
}

void* message_list(MessageBox* x, t_symbol*, long argc, t_atom* argv) {
    for (long i = 0; i < argc && i < x->nargs; ++i)
        x->args[i] = argv[i];
    message_evaluate(x);
    return nullptr;
}

enum class Edit { set, append, prepend };

void message_edit(MessageBox* x, Edit e, long argc, t_atom* argv) {
    {
        GlobalLock lock;
        switch (e) {
        case Edit::set:
            content_set(&x->content, argc, argv);
            break;
        case Edit::append:
            atombuf_append(&x->content, argv, argc);
            break;
        case Edit::prepend:
            atombuf_prepend(&x->content, argv, argc);
            break;
        }
        rebuild_args(x);
    }
    redraw(&x->box);
}

void* message_set(MessageBox* x, t_symbol*, long argc, t_atom* argv) {
    message_edit(x, Edit::set, argc, argv);
    return nullptr;
}

void* message_append(MessageBox* x, t_symbol*, long argc, t_atom* argv) {
    message_edit(x, Edit::append, argc, argv);
    return nullptr;
}

void* message_prepend(MessageBox* x, t_symbol*, long argc, t_atom* argv) {
    message_edit(x, Edit::prepend, argc, argv);
    return nullptr;
}

// The content's text form, as one symbol.
t_symbol* content_symbol(const t_atombuf* b) {
    t_handle h = newhandle(0);
    if (!h) return nullptr;
    long len = atombuf_totext(b, h);
    t_symbol* s = len >= 0 ? gensym(std::string(*h, static_cast<size_t>(len)).c_str()) : nullptr;
    disposhandle(h);
    return s;
}

void* message_eval(MessageBox* x, long flag) {
    rebuild_args(x);
    if (!flag) return nullptr;
    t_symbol* s = content_symbol(x->content);
    if (!s) return nullptr;
    auto& r = recent();
    r.erase(std::remove(r.begin(), r.end(), s), r.end());
    r.insert(r.begin(), s);
    if (static_cast<int>(r.size()) > kRecentMax) r.resize(kRecentMax);
    return nullptr;
}

void* message_psave(MessageBox* x, t_binbuf* doc) {
    t_box* b = &x->box;
    box_savefont(b, doc);
    save_text_box(doc, sym::message, b, x->content);
    if (long c = color_index(b))
        binbuf_vinsert(doc, "ssl", sym::hashB, sym::color, static_cast<int>(c));
    return nullptr;
}

// "message" and the content in stored form, as one message.
void* message_pstate(MessageBox* x, t_binbuf* doc) {
    if (!doc) return nullptr;
    long n = x->content ? x->content->count : 0;
    std::vector<t_atom> rec(static_cast<size_t>(n + 2));
    rec[0] = atom_sym(sym::message);
    if (n > 0) atombuf_tostored(x->content, rec.data() + 1);
    rec[static_cast<size_t>(n + 1)] = semicolon();
    binbuf_append_atoms(doc, n + 2, rec.data());
    return nullptr;
}

void* message_color(MessageBox* x, long n) {
    set_color_index(&x->box, n);
    redraw(&x->box);
    return nullptr;
}

void message_free(MessageBox* x) {
    atombuf_free(x->content);
    x->content = nullptr;
}

t_box* message_make(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<MessageBox*>(newobject(g_message));
    if (!x) return nullptr;
    x->content = nullptr;
    x->textfield = nullptr;
    x->out = nullptr;
    x->nargs = 0;
    x->pressed = false;
    x->simple = false;
    if (!text_box_init(&x->box, p, BOX_CREATOR_OBJECT | 1, argc, argv, 15)) {
        freeobject(&x->box.b_ob);
        return nullptr;
    }
    x->content = atombuf_new(0, nullptr);
    content_set(&x->content, argc - 4, argv + 4);
    rebuild_args(x);
    x->out = outlet_new(x, nullptr);
    box_ready(&x->box);
    return &x->box;
}

// ---------------------------------------------------------------------------
// Comment

void comment_text_color(Comment* x, long index) {
    uint16_t rgb[3] = {0, 0, 0};
    if (index != 0 && g_textbox_hooks.boxcolor)
        g_textbox_hooks.boxcolor(static_cast<int>(index), rgb);
    std::memcpy(x->rgb, rgb, sizeof rgb);
}

void* comment_set(Comment* x, t_symbol*, long argc, t_atom* argv) {
    if (x->raw_loading) {
        // "#K set start units...": units from the start index on, never
        // past the end of the buffer.
        if (!x->raw || argc < 1 || argv[0].kind != A_LONG) return nullptr;
        long at = argv[0].value.i;
        for (long k = 1; k < argc && at >= 0 && at < x->nraw; ++k, ++at)
            if (argv[k].kind == A_LONG) x->raw[at] = static_cast<uint16_t>(argv[k].value.i);
        return nullptr;
    }
    content_set(&x->content, argc, argv);
    redraw(&x->box);
    return nullptr;
}

void* comment_seterase(Comment* x, t_symbol* s, long argc, t_atom* argv) {
    if (!x->raw_loading) x->erase_first = true;
    return comment_set(x, s, argc, argv);
}

void* comment_append(Comment* x, t_symbol*, long argc, t_atom* argv) {
    if (x->raw_loading) return nullptr;
    atombuf_append(&x->content, argv, argc);
    redraw(&x->box);
    return nullptr;
}

void* comment_color(Comment* x, long n) {
    if (n < 0) n = 0;
    if (n > 15) n = 15;
    set_color_index(&x->box, n);
    comment_text_color(x, n);
    redraw(&x->box);
    return nullptr;
}

void* comment_frgb(Comment* x, long r, long g, long b) {
    x->rgb[0] = static_cast<uint16_t>(r * 256);
    x->rgb[1] = static_cast<uint16_t>(g * 256);
    x->rgb[2] = static_cast<uint16_t>(b * 256);
    int index = g_textbox_hooks.boxcolor_find ? g_textbox_hooks.boxcolor_find(x->rgb) : 0;
    set_color_index(&x->box, index > 0 && index < 16 ? index : 0);
    redraw(&x->box);
    return nullptr;
}

void* comment_savemode(Comment* x, long n) {
    x->rawmode = n != 0;
    return nullptr;
}

void release_hashK(Comment* x) {
    if (sym::hashK->thing == x) sym::hashK->thing = nullptr;
}

void* comment_end(Comment* x) {
    x->raw_loading = false;
    release_hashK(x);
    if (!x->raw) {
        post("doedit called but no textbuf");
        return nullptr;
    }
    // The raw text becomes the content the text field shows.
    std::string text;
    for (long i = 0; i < x->nraw; ++i) {
        char hi = static_cast<char>(x->raw[i] >> 8), lo = static_cast<char>(x->raw[i] & 0xff);
        if (!hi) break;
        text += hi;
        if (!lo) break;
        text += lo;
    }
    char* t = text.data();
    atombuf_text(&x->content, &t, static_cast<long>(text.size()));
    redraw(&x->box);
    return nullptr;
}

void* comment_clipregion(Comment*, void*, short* answer) {
    if (answer) *answer = 3;
    return reinterpret_cast<void*>(3);
}

// The raw units of the comment: its raw buffer, or its text's bytes in
// pairs with a terminating zero.
std::vector<uint16_t> raw_units(Comment* x) {
    if (x->raw) return std::vector<uint16_t>(x->raw, x->raw + x->nraw);
    std::string text;
    t_handle h = newhandle(0);
    if (h) {
        long len = atombuf_totext(x->content, h);
        if (len > 0) text.assign(*h, static_cast<size_t>(len));
        disposhandle(h);
    }
    text.push_back('\0');
    if (text.size() % 2) text.push_back('\0');
    std::vector<uint16_t> u;
    for (size_t i = 0; i < text.size() && u.size() < static_cast<size_t>(kRawUnitsMax); i += 2)
        u.push_back(static_cast<uint16_t>((static_cast<uint8_t>(text[i]) << 8) |
                                          static_cast<uint8_t>(text[i + 1])));
    return u;
}

void* comment_psave(Comment* x, t_binbuf* doc) {
    t_box* b = &x->box;
    bool hidden = b->b_moreflags & BOX_HIDDEN;
    box_savefont(b, doc);
    if (x->rawmode) {
        std::vector<uint16_t> u = raw_units(x);
        std::vector<t_atom> rec;
        rec.push_back(atom_sym(sym::hashP));
        if (hidden) rec.push_back(atom_sym(sym::hidden));
        for (t_atom a :
             {atom_sym(sym::user), atom_sym(gensym("com")), atom_long(b->b_rect.left),
              atom_long(b->b_rect.top), atom_long(b->b_rect.right - b->b_rect.left),
              atom_long(font_value(b)), atom_long(static_cast<long>(u.size())), semicolon()})
            rec.push_back(a);
        binbuf_append_atoms(doc, static_cast<long>(rec.size()), rec.data());
        for (size_t start = 0; start < u.size(); start += kRawUnitsPerLine) {
            rec.clear();
            rec.push_back(atom_sym(sym::hashK));
            rec.push_back(atom_sym(sym::set));
            rec.push_back(atom_long(static_cast<long>(start)));
            for (size_t k = start; k < u.size() && k < start + kRawUnitsPerLine; ++k)
                rec.push_back(atom_long(static_cast<int16_t>(u[k])));
            rec.push_back(semicolon());
            binbuf_append_atoms(doc, static_cast<long>(rec.size()), rec.data());
        }
        binbuf_vinsert(doc, "ss", sym::hashK, gensym("end"));
        return nullptr;
    }
    save_text_box(doc, sym::comment, b, x->content);
    if (long c = color_index(b))
        binbuf_vinsert(doc, "ssl", sym::hashB, sym::color, static_cast<int>(c));
    else if (x->rgb[0] || x->rgb[1] || x->rgb[2])
        binbuf_vinsert(doc, "sslll", sym::hashB, gensym("frgb"), x->rgb[0] >> 8, x->rgb[1] >> 8,
                       x->rgb[2] >> 8);
    return nullptr;
}

void* comment_pstate(Comment* x, t_binbuf* doc) {
    binbuf_vinsert(doc, "sllll", sym::comment, x->rawmode ? 1 : 0, x->rgb[0] >> 8, x->rgb[1] >> 8,
                   x->rgb[2] >> 8);
    return nullptr;
}

void comment_free(Comment* x) {
    release_hashK(x);
    atombuf_free(x->content);
    std::free(x->raw);
    x->content = nullptr;
    x->raw = nullptr;
}

// Comments have no inlet, no outlet and no frame.
constexpr short kCommentCreator = BOX_CREATOR_OBJECT | 4;

// A comment box from its record's placement and font, with empty content;
// null when it cannot be made.
Comment* comment_alloc(t_patcher* p, long argc, t_atom* argv) {
    auto* x = static_cast<Comment*>(newobject(g_comment));
    if (!x) return nullptr;
    x->content = nullptr;
    x->textfield = nullptr;
    x->raw = nullptr;
    x->nraw = 0;
    x->rawmode = x->raw_loading = x->erase_first = false;
    x->rgb[0] = x->rgb[1] = x->rgb[2] = 0;
    if (!text_box_init(&x->box, p, kCommentCreator, argc, argv, 13)) {
        freeobject(&x->box.b_ob);
        return nullptr;
    }
    x->content = atombuf_new(0, nullptr);
    return x;
}

t_box* comment_make(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    Comment* x = comment_alloc(p, argc, argv);
    if (!x) return nullptr;
    content_set(&x->content, argc - 4, argv + 4);
    return &x->box;
}

// "#P user com left top width font count": a raw-text comment; its units
// follow in "#K" records.
t_box* rawcomment_make(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    Comment* x = comment_alloc(p, argc, argv);
    if (!x) return nullptr;
    x->rawmode = true;
    long count = argc >= 5 && argv[4].kind == A_LONG ? argv[4].value.i : 0;
    if (count > kRawUnitsMax) {
        post("comment: truncating text size to %ld", kRawUnitsMax * 2);
        count = kRawUnitsMax;
    }
    if (count > 0) {
        x->raw = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(count), sizeof(uint16_t)));
        x->nraw = x->raw ? count : 0;
    }
    x->raw_loading = true;
    sym::hashK->thing = x;
    return &x->box;
}

} // namespace

int recent_message_count() {
    return static_cast<int>(recent().size());
}

t_symbol* recent_message(int i) {
    auto& r = recent();
    return i >= 0 && i < static_cast<int>(r.size()) ? r[static_cast<size_t>(i)] : nullptr;
}

const t_atombuf* message_content(const t_box* b) {
    if (!is_live(b) || b->b_ob.methods != g_message) return nullptr;
    return reinterpret_cast<const MessageBox*>(b)->content;
}

const t_atombuf* comment_content(const t_box* b) {
    if (!is_live(b) || b->b_ob.methods != g_comment) return nullptr;
    return reinterpret_cast<const Comment*>(b)->content;
}

void register_message() {
    g_message = class_define({
        .name = "message",
        .freefn = as_method(message_free),
        .size = sizeof(MessageBox),
        .methods = {{"bang", as_method(message_bang)},
                    {"int", as_method(message_int), {A_LONG}},
                    {"list", as_method(message_list), {A_UNTYPED}},
                    {"float", as_method(message_float), {A_FLOAT}},
                    {"symbol", as_method(message_symbol), {A_DEFAULT_SYMBOL}},
                    {"set", as_method(message_set), {A_UNTYPED}},
                    {"append", as_method(message_append), {A_UNTYPED}},
                    {"prepend", as_method(message_prepend), {A_UNTYPED}},
                    {"eval", as_method(message_eval), {A_DEFAULT_LONG}},
                    {"color", as_method(message_color), {A_LONG}},
                    {"psave", as_method(message_psave), {A_DIRECT_ONLY}},
                    {"pstate", as_method(message_pstate), {A_DIRECT_ONLY}}},
    });

    g_comment = class_define({
        .name = "comment",
        .freefn = as_method(comment_free),
        .size = sizeof(Comment),
        .methods = {{"set", as_method(comment_set), {A_UNTYPED}},
                    {"seterase", as_method(comment_seterase), {A_UNTYPED}},
                    {"append", as_method(comment_append), {A_UNTYPED}},
                    {"color", as_method(comment_color), {A_LONG}},
                    {"frgb", as_method(comment_frgb), {A_LONG, A_LONG, A_LONG}},
                    {"savemode", as_method(comment_savemode), {A_LONG}},
                    {"end", as_method(comment_end)},
                    {"clipregion", as_method(comment_clipregion), {A_DIRECT_ONLY}},
                    {"psave", as_method(comment_psave), {A_DIRECT_ONLY}},
                    {"pstate", as_method(comment_pstate), {A_DIRECT_ONLY}}},
        .flags = kClassNoInlet,
    });

    patcher::register_box_kind(sym::message, message_make);
    patcher::register_box_kind(sym::comment, comment_make);
    patcher::register_box_kind(gensym("com"), rawcomment_make);
}

} // namespace kiv::objects
