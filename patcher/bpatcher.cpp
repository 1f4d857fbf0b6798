// The bpatcher box: a box that shows a patcher inside itself and lets the
// user work its boxes there.
//
// The inner patcher comes from a document found by name (loaded with the
// box's arguments, $0 a new unique number) or from the block that follows
// the box's record in the outer document ("#N vpatcher" ... "#P pop", then
// "#BP pop 0"): while that block is read "#BP" is bound to the box and the
// loading origin offset is 0 0. The box's inlets and outlets are those of
// the inner patcher (one per inlet and outlet box, left to right).
//
// Coordinates: the inner boxes hold the outer window's coordinates while
// the box is shown. Before each drawing and click the box displaces every
// inner box (and the bend points of the inner cords) by the change of its
// own position since the last time; on its first drawing also by its
// offsets. So an inner box at (x, y) in its document is drawn at (box left
// + x offset + x, box top + y offset + y). `total` counts what was applied,
// so writing the inner patcher displaces it back exactly (nested bpatchers
// each undo their own part while their enclosing one has undone its own).
//
// Headless nothing is drawn and the inner boxes keep their document
// coordinates.
//
// The view: a click with the command and shift keys (and no other) drags
// the view unless the box has the no-scroll flag; the offsets follow the
// pointer, the inner boxes with them, and the box shows "X Offset %d, Y
// Offset %d" in its top-left corner until the button is released. One view
// drag at a time (the pointer's); a box freed or hidden meanwhile ends it.
//
// Threads: main thread only (documents, drawing, clicks).
#include "patcher/patcher_int.h"

#include "files/files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace kiv::patcher {

namespace {

constexpr int kMaxArgs = 10;
constexpr t_fourcc kText = KIV_FOURCC('T', 'E', 'X', 'T');
constexpr t_fourcc kBinary = KIV_FOURCC('k', 'i', 'v', 'b');

// How the record was written: the shape is kept so that a document is
// written back as it was read.
enum class Shape : uint8_t { numbers, flags_first, named };

struct BPatcher {
    t_box box;
    t_patcher* sub;
    int16_t xoff, yoff;
    int16_t applied_x, applied_y; // the box position the inner boxes were last displaced for
    int16_t pend_x, pend_y;       // an `offset` received before the first drawing
    bool pending;
    bool shown;          // drawn once and the offsets applied
    int32_t total_x, total_y; // displacement applied to the inner boxes
    t_symbol* name;      // the document's name, or the empty symbol
    t_path path;
    short from_file;
    t_atom args[kMaxArgs];
    long nargs;
    long flag_rest; // flag bits the box does not use, written back
    bool embed, noscroll;
    Shape shape;
    bool embedding; // "#BP" is bound to it while its block is read
    void* saved_BP;
    int16_t saved_ox, saved_oy;
};

t_method_entry* g_class = nullptr;

// The view drag in progress: its box (null when none), the pointer where it
// began and the offsets then.
struct ViewDrag {
    BPatcher* box = nullptr;
    t_point start{0, 0};
    int16_t xoff = 0, yoff = 0;
};
ViewDrag g_drag;

BPatcher* bp(t_box* b) {
    return reinterpret_cast<BPatcher*>(b);
}

// Moves every inner box and the bend points of the inner cords.
void displace(t_patcher* p, int dx, int dy) {
    if (!p || (dx == 0 && dy == 0)) return;
    for (t_box* b = p->boxes; b; b = b->b_next) {
        b->b_rect.left = static_cast<int16_t>(b->b_rect.left + dx);
        b->b_rect.right = static_cast<int16_t>(b->b_rect.right + dx);
        b->b_rect.top = static_cast<int16_t>(b->b_rect.top + dy);
        b->b_rect.bottom = static_cast<int16_t>(b->b_rect.bottom + dy);
    }
    for (const Cord& c : cords_of(p)) {
        int16_t* v = c.bends();
        for (int i = 0; i < c.nbends(); ++i) {
            v[2 * i] = static_cast<int16_t>(v[2 * i] + dx);
            v[2 * i + 1] = static_cast<int16_t>(v[2 * i + 1] + dy);
        }
    }
}

void move_inner(BPatcher* x, int dx, int dy) {
    displace(x->sub, dx, dy);
    x->total_x += dx;
    x->total_y += dy;
}

// Before a drawing or a click: the inner boxes follow the box.
void place(BPatcher* x) {
    if (!x->sub) return;
    if (!x->shown) {
        if (x->pending) {
            x->xoff = x->pend_x;
            x->yoff = x->pend_y;
            x->pending = false;
        }
        move_inner(x, x->xoff, x->yoff);
        x->shown = true;
    }
    int dx = x->box.b_rect.left - x->applied_x, dy = x->box.b_rect.top - x->applied_y;
    move_inner(x, dx, dy);
    x->applied_x = x->box.b_rect.left;
    x->applied_y = x->box.b_rect.top;
}

void take_inner(BPatcher* x, t_patcher* inner) {
    x->sub = inner;
    // Shown in the box, not in a window of its own (its document may have
    // asked for one).
    if (patcher_showing(inner)) window_service()->hide(inner->wind);
    imbed_into(inner, &x->box);
    inner->held = true;
    x->applied_x = x->applied_y = 0;
    x->total_x = x->total_y = 0;
    x->shown = false;
}

void drop_inner(BPatcher* x) {
    t_patcher* inner = x->sub;
    if (!inner) return;
    x->sub = nullptr;
    // The box's inlets and outlets are the inner patcher's: they go with it.
    x->box.b_ob.inlets = nullptr;
    x->box.b_ob.outlets = nullptr;
    inner->box = nullptr;
    inner->held = false;
    freeobject(&inner->ob);
}

// Loads the document (name, path) with the stored arguments; the loading
// origin offset is 0 0 meanwhile. The patcher, or null (reported).
t_patcher* load_sub(BPatcher* x) {
    int16_t ox = g_origin_x, oy = g_origin_y;
    g_origin_x = g_origin_y = 0;
    auto* r = static_cast<t_patcher*>(
        intload(x->name->name, x->path, nullptr, x->nargs, x->args, 0));
    g_origin_x = ox;
    g_origin_y = oy;
    x->from_file = r ? 1 : 0;
    return r && is_patcher(r) ? r : nullptr;
}

// Finds a patch document by name: first in the folder given, then where
// abstractions are found. True with *path set when found.
bool find_document(const char* name, t_path start, t_path* path) {
    char buf[KIV_MAX_FILENAME_CHARS];
    if (!name || !*name || std::strlen(name) >= sizeof buf || !abstractions_enabled()) return false;
    const t_fourcc types[2] = {kBinary, kText};
    if (start != 0 && files::type_of(start, name, types, 2, true) != 0) {
        *path = start;
        return true;
    }
    std::snprintf(buf, sizeof buf, "%s", name);
    t_fourcc type = 0;
    t_path found = 0;
    if (locatefile_extended(buf, &found, &type, types, 2) != 0 || std::strcmp(buf, name) != 0)
        return false;
    *path = found;
    return true;
}

struct SavedCord {
    t_box* src;
    long outlet;
    t_box* dst;
    long inlet;
    std::vector<long> bends;
};

long box_index(t_patcher* p, t_box* b) {
    long i = 0;
    for (t_box* o = p->boxes; o; o = o->b_next, ++i)
        if (o == b) return i;
    return -1;
}

// eval: the inner patcher is loaded again; the cords to and from the box
// are made again where its new inlets and outlets allow.
void* bp_eval(BPatcher* x) {
    t_patcher* outer = x->box.b_patcher;
    if (!outer) return nullptr;
    void* saved_P = sym::hashP->thing;
    void* saved_B = sym::hashB->thing;
    sym::hashP->thing = outer;
    sym::hashB->thing = x;
    std::vector<SavedCord> cords;
    if (x->sub) {
        std::vector<Cord> all = cords_of(outer);
        for (auto c = all.rbegin(); c != all.rend(); ++c) { // newest first
            if (!c->dst || (c->src != &x->box && c->dst != &x->box)) continue;
            SavedCord s{c->src, box_outlet_number(c->src, c->outlet), c->dst,
                        box_inlet_number(c->dst, c->inlet), {}};
            for (int i = 0; i < 2 * c->nbends(); ++i)
                s.bends.push_back(c->bends()[i]);
            cords.push_back(std::move(s));
        }
        cords_free_box(outer, &x->box);
        box_erase(&x->box);
        drop_inner(x);
    }
    if (x->name && x->name->name[0]) {
        if (t_patcher* r = load_sub(x)) take_inner(x, r);
    }
    // Oldest first, as the document made them.
    for (auto it = cords.rbegin(); it != cords.rend(); ++it) {
        long a = box_index(outer, it->src), c = box_index(outer, it->dst);
        if (a < 0 || c < 0 || it->outlet < 0 || it->inlet < 0) continue;
        connect_boxes(outer, a, it->outlet, c, it->inlet, static_cast<int>(it->bends.size() / 2),
                      it->bends.data());
    }
    sym::hashP->thing = saved_P;
    sym::hashB->thing = saved_B;
    x->applied_x = x->applied_y = 0;
    x->pending = false;
    x->shown = false;
    box_erase(&x->box);
    return nullptr;
}

void* bp_eval_deferred(BPatcher* x, t_symbol*, short, t_atom*) {
    return bp_eval(x);
}

void reload_soon(BPatcher* x) {
    defer(x, as_method(bp_eval_deferred), nullptr, 0, nullptr);
}

// Always from the queue (the caller may be walking the patchers).
void reload_later(BPatcher* x) {
    defer_low(x, as_method(bp_eval_deferred), nullptr, 0, nullptr);
}

bool same_atom(const t_atom& a, const t_atom& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case A_LONG: return a.value.i == b.value.i;
    case A_FLOAT: return a.value.f == b.value.f || (a.value.f != a.value.f && b.value.f != b.value.f);
    case A_SYMBOL: return a.value.sym == b.value.sym;
    default: return a.value.obj == b.value.obj;
    }
}

void* bp_args(BPatcher* x, t_symbol*, long argc, t_atom* argv) {
    long n = std::min<long>(std::max<long>(argc, 0), kMaxArgs);
    bool same = n == x->nargs;
    for (long i = 0; same && i < n; ++i)
        same = same_atom(argv[i], x->args[i]);
    if (same) return nullptr;
    for (long i = 0; i < n; ++i)
        x->args[i] = argv[i];
    x->nargs = n;
    if (x->sub) reload_soon(x);
    return nullptr;
}

void* bp_replace(BPatcher* x, t_symbol* name) {
    t_path path = 0;
    if (!name || !find_document(name->name, x->path, &path)) {
        error("%s: file not found", name ? name->name : "");
        return nullptr;
    }
    x->name = name;
    x->path = path;
    x->nargs = 0;
    if (x->shape == Shape::numbers || x->shape == Shape::flags_first) x->shape = Shape::named;
    return bp_eval(x);
}

void redraw_soon(BPatcher* x) {
    box_erase(&x->box);
}

void* bp_border_deferred(BPatcher* x, t_symbol*, short, t_atom*) {
    redraw_soon(x);
    return nullptr;
}

void* bp_boxborder(BPatcher* x, long n) {
    if (n)
        x->box.b_flags |= BOX_FRAME;
    else
        x->box.b_flags &= static_cast<uint16_t>(~BOX_FRAME);
    defer(x, as_method(bp_border_deferred), nullptr, 0, nullptr);
    return nullptr;
}

void* bp_xoffset(BPatcher* x, long n) {
    if (x->shown) move_inner(x, static_cast<int>(n - x->xoff), 0);
    x->xoff = static_cast<int16_t>(n);
    redraw_soon(x);
    return nullptr;
}

void* bp_yoffset(BPatcher* x, long n) {
    if (x->shown) move_inner(x, 0, static_cast<int>(n - x->yoff));
    x->yoff = static_cast<int16_t>(n);
    redraw_soon(x);
    return nullptr;
}

// The offsets of a box that has been shown: the inner boxes move by the
// change, and the box is drawn again.
void set_offsets(BPatcher* x, long h, long v) {
    move_inner(x, static_cast<int>(h - x->xoff), static_cast<int>(v - x->yoff));
    x->xoff = static_cast<int16_t>(h);
    x->yoff = static_cast<int16_t>(v);
    redraw_soon(x);
}

void* bp_offset(BPatcher* x, long h, long v) {
    if (!x->shown) {
        x->pend_x = static_cast<int16_t>(h);
        x->pend_y = static_cast<int16_t>(v);
        x->pending = true;
        return nullptr;
    }
    set_offsets(x, h, v);
    return nullptr;
}

void* bp_embed(BPatcher* x, long n) {
    x->embed = n != 0;
    return nullptr;
}

void* bp_noscroll(BPatcher* x, long n) {
    x->noscroll = n != 0;
    return nullptr;
}

// "#BP pop": the embedded block has ended; its patcher is the newest object.
void* bp_pop(BPatcher* x, long) {
    if (!x->embedding) return nullptr;
    x->embedding = false;
    if (sym::hashBP->thing == x) sym::hashBP->thing = x->saved_BP;
    g_origin_x = x->saved_ox;
    g_origin_y = x->saved_oy;
    void* newest = g_newest;
    g_newest = nullptr;
    if (!x->sub && is_patcher(newest)) {
        // Only a block that began inside this box's patcher and ended
        // without a box of its own: never that patcher or one around it.
        auto* inner = static_cast<t_patcher*>(newest);
        if (!inner->loading && !inner->box && patcher_forget_orphan(x->box.b_patcher, inner)) {
            take_inner(x, inner);
            if (x->name && x->name->name[0])
                patcher_set_filename(inner, x->name, x->path, inner->format);
        }
    }
    return nullptr;
}

void end_embedding(BPatcher* x) {
    if (!x->embedding) return;
    x->embedding = false;
    if (sym::hashBP->thing == x) sym::hashBP->thing = x->saved_BP;
    g_origin_x = x->saved_ox;
    g_origin_y = x->saved_oy;
}

void bp_free(BPatcher* x) {
    if (g_drag.box == x) g_drag = ViewDrag{};
    end_embedding(x);
    drop_inner(x);
}

long flags_of(const BPatcher* x) {
    return ((x->box.b_flags & BOX_FRAME) ? 1 : 0) + (x->embed ? 2 : 0) + (x->noscroll ? 4 : 0) +
           x->flag_rest;
}

void write_record(BPatcher* x, t_binbuf* doc, t_symbol* name) {
    t_box* b = &x->box;
    std::vector<t_atom> rec;
    rec.push_back(atom_sym(sym::hashP));
    if (b->b_moreflags & BOX_HIDDEN) rec.push_back(atom_sym(sym::hidden));
    rec.push_back(atom_sym(sym::bpatcher));
    rec.push_back(atom_long(b->b_rect.left));
    rec.push_back(atom_long(b->b_rect.top));
    rec.push_back(atom_long(b->b_rect.right - b->b_rect.left));
    rec.push_back(atom_long(b->b_rect.bottom - b->b_rect.top));
    rec.push_back(atom_long(x->xoff));
    rec.push_back(atom_long(x->yoff));
    long flags = flags_of(x);
    bool bare = name == gensym("") && x->nargs == 0 && flags == 0 && x->shape == Shape::numbers;
    // Without a name the flags word comes first: an empty name written as
    // text is no atom at all, so arguments behind it would be read back as
    // the flags. A record read with an empty name (binary documents can
    // hold one) keeps it.
    bool flags_first = name == gensym("") && x->shape != Shape::named;
    if (!bare) {
        if (!flags_first) rec.push_back(atom_sym(name));
        rec.push_back(atom_long(flags));
    }
    append_record(doc, rec.data(), static_cast<long>(rec.size()), x->args, x->nargs, false);
}

void* bp_psave(BPatcher* x, t_binbuf* doc) {
    // The name is written whether or not its document was found, so a
    // document saved while a file is missing still names it.
    write_record(x, doc, x->name ? x->name : gensym(""));
    if (x->embed && x->sub) {
        int dx = x->total_x, dy = x->total_y;
        if (g_debug) {
            if (!x->shown) post("bpatcher_psave %s: doing visible/offset", x->name->name);
            post("%s dx %d dy %d", x->name->name, dx, dy);
        }
        displace(x->sub, -dx, -dy);
        psave_message(x->sub, doc);
        displace(x->sub, dx, dy);
        t_atom rec[3] = {atom_sym(sym::hashBP), atom_sym(sym::pop), atom_long(0)};
        append_record(doc, rec, 3, nullptr, 0, false);
    }
    return nullptr;
}

void* bp_pstate(BPatcher* x, t_binbuf* doc) {
    write_record(x, doc, x->sub ? x->name : gensym("none"));
    return nullptr;
}

void* bp_pname(BPatcher* x) {
    return x->name && x->name->name[0] ? x->name : sym::bpatcher;
}

void* bp_subpatcher(BPatcher* x, long index, void*) {
    return index == 0 ? x->sub : nullptr;
}

void* bp_vis(BPatcher* x) {
    if (!x->sub) return nullptr;
    x->box.b_moreflags |= BOX_OUTERSHOWN;
    return typedmess(&x->sub->ob, gensym("front"), 0, nullptr);
}

void* bp_update(BPatcher* x) {
    x->box.b_flags &= static_cast<uint16_t>(~BOX_REDRAW);
    x->box.b_moreflags |= BOX_OUTERSHOWN;
    place(x);
    char note[48];
    const char* shown_note = nullptr;
    WindowService* w = window_service();
    if (g_drag.box == x && !(w && w->dragging())) g_drag = ViewDrag{}; // ended without its release
    if (g_drag.box == x) {
        std::snprintf(note, sizeof note, "X Offset %d, Y Offset %d", x->xoff, x->yoff);
        shown_note = note;
    }
    if (w)
        w->draw_inside(&x->box, x->sub, (x->box.b_flags & BOX_FRAME) != 0, shown_note);
    return nullptr;
}

// The modifier word of a click that drags the view: exactly the command and
// shift keys (768). Ctrl on this keyboard sets the command bit and the
// control bit (0x1000) together, so the control bit beside the command bit
// is the same key; the button and Caps Lock bits are no keys.
bool view_drag_keys(long mods) {
    long keys = mods & (0x0100 | 0x0200 | 0x0800 | 0x1000);
    if (keys & 0x0100) keys &= ~0x1000L;
    return keys == 768;
}

// The pointer moved during a view drag (down 1) or the button was released
// (down 0): the offsets follow it.
void view_drag_to(void*, t_point pt, short down) {
    BPatcher* x = g_drag.box;
    if (!x) return;
    long h = g_drag.xoff + (pt.h - g_drag.start.h);
    long v = g_drag.yoff + (pt.v - g_drag.start.v);
    h = std::clamp(h, -32768L, 32767L);
    v = std::clamp(v, -32768L, 32767L);
    if (!down) g_drag = ViewDrag{};
    if (h != x->xoff || v != x->yoff)
        set_offsets(x, h, v);
    else if (!down)
        redraw_soon(x); // the offset text goes
}

void* bp_click(BPatcher* x, t_point pt, long dbl, long mods) {
    place(x);
    WindowService* w = window_service();
    if (!w) return nullptr;
    if (!dbl && !x->noscroll && view_drag_keys(mods)) {
        g_drag = ViewDrag{x, pt, x->xoff, x->yoff};
        if (!w->drag(pt, view_drag_to, nullptr)) g_drag = ViewDrag{};
        redraw_soon(x);
        return nullptr;
    }
    if (!x->sub) return nullptr;
    w->click_inside(&x->box, x->sub, pt, dbl != 0, mods);
    return nullptr;
}

void* bp_dblclick(BPatcher* x, t_point pt) {
    return bp_click(x, pt, 1, 0);
}

// The pointer rests over the box (outer window coordinates): the inner
// patcher's idle, so the box under it inside hears of it in turn.
void* bp_bidle(BPatcher* x, long h, long v) {
    static t_symbol* s_idle = gensym("idle");
    if (!x->sub) return nullptr;
    place(x);
    if (method m = zgetfn(&x->sub->ob, s_idle))
        reinterpret_cast<void* (*)(t_patcher*, long, long)>(m)(x->sub, h, v);
    return nullptr;
}

// A key while a box inside holds the keyboard focus (keyboard_target of
// the outer patcher is then this box): that box's key, through the boxes
// that show it. Non-null when it used the key.
void* bp_key(BPatcher* x, long key, long mods) {
    static t_symbol* s_key = gensym("key");
    t_box* b = x->sub ? keyboard_target(x->sub) : nullptr;
    if (!b || !is_live(b)) return nullptr;
    if (method m = zgetfn(&b->b_ob, s_key))
        return reinterpret_cast<void* (*)(t_box*, long, long)>(m)(b, key, mods);
    return nullptr;
}

// The outer window is hidden: the box no longer shows, a view drag ends,
// and the inner patcher hears invis as its own window would.
void* bp_invis(BPatcher* x) {
    static t_symbol* s_invis = gensym("invis");
    x->box.b_moreflags &= static_cast<uint16_t>(~BOX_OUTERSHOWN);
    if (g_drag.box == x) g_drag = ViewDrag{};
    if (x->sub)
        if (method m = zgetfn(&x->sub->ob, s_invis)) reinterpret_cast<void* (*)(t_patcher*)>(m)(x->sub);
    return nullptr;
}

// pwrite: the inner patcher is written back to its document (name, path)
// at its own coordinates: the inner boxes are displaced back by exactly
// what was applied to them, written, and displaced again. A failed write
// is reported by the writer and changes nothing.
void* bp_pwrite(BPatcher* x) {
    if (!x->sub || !x->name || !x->name->name[0]) {
        error("bpatcher: no document to write");
        return nullptr;
    }
    int dx = x->total_x, dy = x->total_y;
    if (g_debug) post("pwrite %s %d %d", x->name->name, dx, dy);
    displace(x->sub, -dx, -dy);
    int r = write_to(x->sub, x->name->name, x->path);
    displace(x->sub, dx, dy);
    if (r == 0) document_saved(x->name, x->path, &x->box);
    return nullptr;
}

// info: no inspector here; the console gets what one would show.
void* bp_info(BPatcher* x) {
    const char* name = x->name && x->name->name[0] ? x->name->name : "(no document)";
    const char* from = x->embed ? ", embedded" : x->from_file ? ", from its file" : "";
    post("bpatcher %s: x offset %d, y offset %d%s%s%s", name, x->xoff, x->yoff, from,
         x->box.b_flags & BOX_FRAME ? ", framed" : "", x->noscroll ? ", no scrolling" : "");
    return nullptr;
}

// contextmenu: "Open Original" for a patcher loaded from its file.
void* bp_contextmenu(BPatcher* x) {
    if (!x->sub || !x->from_file || x->embed || !x->name || !x->name->name[0]) return nullptr;
    return offer_original(x->name->name, x->name, x->path);
}

void* bp_patcher(BPatcher* x) {
    return x->sub;
}

// The port messages: the inner patcher draws through the port of the
// window the box shows in (patcher_setport and patcher_gethwnd ask the box
// when the inner patcher has no window of its own showing).
void* bp_setport(BPatcher* x) {
    WindowService* w = window_service();
    return w && x->box.b_patcher ? w->setport(x->box.b_patcher) : nullptr;
}

void* bp_realwind(BPatcher* x) {
    WindowService* w = window_service();
    return w && x->box.b_patcher ? w->native_window(x->box.b_patcher) : nullptr;
}

// boxvis: non-null while the box shows in a window.
void* bp_boxvis(BPatcher* x) {
    bool shows = (x->box.b_moreflags & BOX_OUTERSHOWN) && x->box.b_patcher &&
                 patcher_drawable(x->box.b_patcher) && box_visible(&x->box);
    return shows ? &x->box : nullptr;
}

// boxclip: drawing in the current port is limited to the box.
void* bp_boxclip(BPatcher* x) {
    if (WindowService* w = window_service()) w->clip_to(x->box.b_rect);
    return nullptr;
}

// The record: left top width height x-offset y-offset [name [flags
// [arguments...]]], or the flags word at once, or only arguments.
t_box* make_bpatcher(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    if (argc < 6) {
        error("patcher: bpatcher: missing arguments");
        return nullptr;
    }
    if (memory_low()) return nullptr;
    auto* x = static_cast<BPatcher*>(newobject(g_class));
    if (!x) return nullptr;
    long v[6];
    for (int i = 0; i < 6; ++i)
        v[i] = argv[i].kind == A_LONG    ? argv[i].value.i
               : argv[i].kind == A_FLOAT ? float_to_long(argv[i].value.f)
                                         : 0;
    t_box* b = &x->box;
    box_new(b, p, 10276, static_cast<short>(v[0]), static_cast<short>(v[1]),
            static_cast<short>(v[0] + v[2]), static_cast<short>(v[1] + v[3]));
    b->b_object = &b->b_ob;
    b->b_moreflags |= BOX_SHOWSPATCHER;
    char* zero = reinterpret_cast<char*>(x) + sizeof(t_box);
    std::memset(zero, 0, sizeof(BPatcher) - sizeof(t_box));
    x->xoff = static_cast<int16_t>(v[4]);
    x->yoff = static_cast<int16_t>(v[5]);
    x->path = p->path;
    x->name = gensym("");
    x->shape = Shape::numbers;
    long flags = 0;
    long at = 6;
    if (argc > at && argv[at].kind == A_SYMBOL) {
        x->name = argv[at].value.sym ? argv[at].value.sym : gensym("");
        x->shape = Shape::named;
        ++at;
        if (argc > at && argv[at].kind == A_LONG) {
            flags = argv[at].value.i;
            x->embed = (flags & 2) && !(flags & 8);
            ++at;
        }
    } else if (argc > at && argv[at].kind == A_LONG) {
        flags = argv[at].value.i;
        x->embed = flags & 2;
        x->shape = Shape::flags_first;
        ++at;
    }
    if (flags & 1) b->b_flags |= BOX_FRAME;
    x->noscroll = flags & 4;
    x->flag_rest = flags & ~7L;
    for (; at < argc && x->nargs < kMaxArgs; ++at)
        x->args[x->nargs++] = argv[at];
    if (patcher_showing(p) || (p->box && (p->box->b_moreflags & BOX_OUTERSHOWN)))
        b->b_moreflags |= BOX_OUTERSHOWN;
    if (x->embed) {
        x->saved_BP = sym::hashBP->thing;
        sym::hashBP->thing = x;
        x->embedding = true;
        x->saved_ox = g_origin_x;
        x->saved_oy = g_origin_y;
        g_origin_x = g_origin_y = 0;
    } else if (x->name->name[0]) {
        t_path found = 0;
        if (!find_document(x->name->name, x->path, &found)) {
            error("bpatcher: can't find %s", x->name->name);
        } else {
            x->path = found;
            if (t_patcher* r = load_sub(x)) take_inner(x, r);
        }
    }
    return b;
}

} // namespace

bool is_bpatcher(const t_box* b) {
    return b && is_live(b) && b->b_ob.methods == g_class;
}

void bpatcher_ready(t_box* b) {
    if (!is_bpatcher(b)) return;
    BPatcher* x = bp(b);
    b->b_ob.inlets = x->sub ? x->sub->ob.inlets : nullptr;
    b->b_ob.outlets = x->sub ? x->sub->ob.outlets : nullptr;
}

void bpatcher_document_saved(t_box* b, t_symbol* name, t_path path) {
    if (!is_bpatcher(b)) return;
    BPatcher* x = bp(b);
    if (x->sub && x->from_file && !x->embed && x->name == name && x->path == path) reload_later(x);
}

void* offer_original(const char* title, t_symbol* name, t_path path) {
    static t_symbol* s_front = gensym("front");
    WindowService* w = window_service();
    if (!w || !name || !name->name[0]) return nullptr;
    std::string item = std::string("Open Original '") + (title ? title : name->name) + "'";
    if (w->popup({item}) == 0) {
        void* r = fileload(name->name, path);
        if (r && is_patcher(r)) typedmess(static_cast<t_object*>(r), s_front, 0, nullptr);
    }
    return name;
}

void bpatchers_block_ended(t_patcher* p) {
    for (t_box* b = p->boxes; b; b = b->b_next)
        if (is_bpatcher(b)) end_embedding(bp(b));
}

void define_bpatcher_class() {
    g_class = class_define({
        .name = "bpatcher",
        .freefn = as_method(bp_free),
        .size = sizeof(BPatcher),
        .methods = {{"boxborder", as_method(bp_boxborder), {A_LONG}},
                    {"border", as_method(bp_boxborder), {A_DIRECT_ONLY}},
                    {"xoffset", as_method(bp_xoffset), {A_LONG}},
                    {"yoffset", as_method(bp_yoffset), {A_LONG}},
                    {"args", as_method(bp_args), {A_UNTYPED}},
                    {"embed", as_method(bp_embed), {A_LONG}},
                    {"noscroll", as_method(bp_noscroll), {A_LONG}},
                    {"replace", as_method(bp_replace), {A_SYMBOL}},
                    {"pop", as_method(bp_pop), {A_DEFAULT_LONG}},
                    {"offset", as_method(bp_offset), {A_DIRECT_ONLY}},
                    {"eval", as_method(bp_eval), {A_DIRECT_ONLY}},
                    {"vis", as_method(bp_vis), {A_DIRECT_ONLY}},
                    {"pname", as_method(bp_pname), {A_DIRECT_ONLY}},
                    {"psave", as_method(bp_psave), {A_DIRECT_ONLY}},
                    {"pstate", as_method(bp_pstate), {A_DIRECT_ONLY}},
                    {"update", as_method(bp_update), {A_DIRECT_ONLY}},
                    {"click", as_method(bp_click), {A_DIRECT_ONLY}},
                    {"dblclick", as_method(bp_dblclick), {A_DIRECT_ONLY}},
                    {"key", as_method(bp_key), {A_DIRECT_ONLY}},
                    {"bidle", as_method(bp_bidle), {A_DIRECT_ONLY}},
                    {"invis", as_method(bp_invis), {A_DIRECT_ONLY}},
                    {"pwrite", as_method(bp_pwrite), {A_DIRECT_ONLY}},
                    {"contextmenu", as_method(bp_contextmenu), {A_DIRECT_ONLY}},
                    {"subpatcher", as_method(bp_subpatcher), {A_DIRECT_ONLY}},
                    {"patcher", as_method(bp_patcher), {A_DIRECT_ONLY}},
                    {"setport", as_method(bp_setport), {A_DIRECT_ONLY}},
                    {"textport", as_method(bp_setport), {A_DIRECT_ONLY}},
                    {"realwind", as_method(bp_realwind), {A_DIRECT_ONLY}},
                    {"boxvis", as_method(bp_boxvis), {A_DIRECT_ONLY}},
                    {"boxclip", as_method(bp_boxclip), {A_DIRECT_ONLY}},
                    {"info", as_method(bp_info), {A_DIRECT_ONLY}}},
    });
    note_box_class(g_class);
    register_box_kind(sym::bpatcher, make_bpatcher);
}

} // namespace kiv::patcher
