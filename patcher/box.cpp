// Boxes: the box record every box class begins with, the kernel operations
// on boxes, object boxes and the placeholder object of broken boxes.
//
// A box either is its object (interface boxes, placeholders, subpatcher
// inlet and outlet boxes) or holds one (object boxes). A box holding an
// object mirrors the object's inlet and outlet chains in its own header
// (box_ready); the mirror is cleared before the box is freed, so the kernel
// never frees the object's inlets twice.
//
// Inlet and outlet positions are not stored: with n inlets (counting the
// leftmost when the object receives there) inlet i sits at i * d from the
// left edge, d = (width - 10) / (n - 1); outlets likewise. They are computed
// when a cord end needs them.
//
// A broken box (its object could not be made) holds a `bogus` object that
// ignores every message, keeps its text, and grows inlets and outlets when a
// cord needs them, so the document's cords keep their places and the
// document is written back whole.
#include "patcher/patcher_int.h"

#include <algorithm>
#include <cstring>

namespace kiv::patcher {

t_method_entry* g_objectbox_class = nullptr;
t_method_entry* g_bogus_class = nullptr;
int16_t g_origin_x = 0, g_origin_y = 0;
bool g_hidden_next = false;
int g_box_text_depth = 0;

namespace {

struct ObjectBox {
    t_box box;
    t_atombuf* text;
};

t_box* g_target = nullptr; // the program's keyboard target box

void* bogus_nothing(t_object*) {
    return nullptr;
}
void* bogus_int(t_object*, long) {
    return nullptr;
}
void* bogus_float(t_object*, double) {
    return nullptr;
}
void* bogus_any(t_object*, t_symbol*, long, t_atom*) {
    return nullptr;
}

void objectbox_free(ObjectBox* x) {
    if (x->text) atombuf_free(x->text);
    x->text = nullptr;
}

void* objectbox_color(ObjectBox* x, long n) {
    x->box.b_flags = static_cast<uint16_t>((x->box.b_flags & ~BOX_COLORMASK) | ((n & 15) << 12));
    box_mark_redraw(&x->box);
    return nullptr;
}

// Sizes of the object box text field before the text layout exists: one
// line of the font's size.
short text_height(short fontsize) {
    return static_cast<short>(fontsize + 6);
}

bool all_longs(long argc, const t_atom* argv, long n) {
    if (argc < n) return false;
    for (long i = 0; i < n; ++i)
        if (argv[i].kind != A_LONG) return false;
    return true;
}

// The number of atoms of the text's first message (up to a separator).
long first_message(const t_atombuf* t) {
    long n = 0;
    if (t)
        while (n < t->count && t->atoms[n].kind != A_SEMICOLON && t->atoms[n].kind != A_COMMA)
            ++n;
    return n;
}

// Objects that are boxes themselves never become the object of another box.
std::vector<t_method_entry*>& box_classes() {
    static auto* v = new std::vector<t_method_entry*>;
    return *v;
}

} // namespace

void note_box_class(t_method_entry* cls) {
    auto& v = box_classes();
    if (cls && std::find(v.begin(), v.end(), cls) == v.end()) v.push_back(cls);
}

bool is_box_object(const void* x) {
    if (!is_live(x)) return false;
    auto& v = box_classes();
    return std::find(v.begin(), v.end(), static_cast<const t_object*>(x)->methods) != v.end();
}

void define_box_classes() {
    g_objectbox_class = class_define({
        .name = "newex",
        .freefn = as_method(objectbox_free),
        .size = sizeof(ObjectBox),
        .methods = {{"color", as_method(objectbox_color), {A_LONG}},
                    {"psave", as_method(objectbox_psave), {A_DIRECT_ONLY}}},
    });
    note_box_class(g_objectbox_class);

    g_bogus_class = class_define({
        .name = "bogus",
        .methods = {{"bang", as_method(bogus_nothing)},
                    {"int", as_method(bogus_int), {A_LONG}},
                    {"float", as_method(bogus_float), {A_FLOAT}},
                    {"list", as_method(bogus_any), {A_UNTYPED}},
                    {"anything", as_method(bogus_any), {A_UNTYPED}}},
    });
}

const t_atombuf* box_text(t_box* b) {
    return is_objectbox(b) ? reinterpret_cast<ObjectBox*>(b)->text : nullptr;
}

bool box_broken(t_box* b) {
    return b && (b->b_private & kBroken);
}

t_box* keyboard_target(t_patcher* p) {
    if (!p || !g_target) return nullptr;
    // The target itself, or the box of p that shows the patcher holding it
    // (a bpatcher, which passes keys in).
    t_box* b = g_target;
    for (int n = 0; b && n < kMaxNesting; ++n) {
        t_patcher* q = b->b_patcher;
        if (q == p) return b;
        if (!q || !q->box || !(q->box->b_moreflags & BOX_SHOWSPATCHER)) return nullptr;
        b = q->box;
    }
    return nullptr;
}

void box_mark_redraw(t_box* b) {
    if (b->b_flags & BOX_REDRAW) return;
    b->b_flags |= BOX_REDRAW;
    t_patcher* p = b->b_patcher;
    if (p && patcher_drawable(p) && box_visible(b)) patcher_request_redraw(p);
}

// ---------------------------------------------------------------------------
// Inlets and outlets of a box

static bool receives(t_box* b) {
    return b->b_flags & BOX_RECEIVES;
}

namespace {

// The number of inlets counting the leftmost when the object receives there.
int box_inlet_count(t_box* b) {
    return chains::inlet_count(b->b_object) + (receives(b) ? 1 : 0);
}

int box_outlet_count(t_box* b) {
    return chains::outlet_count(b->b_object);
}

} // namespace

t_outlet* box_outlet(t_box* b, long n, bool grow) {
    t_object* obj = b->b_object;
    if (!obj || n < 0) return nullptr;
    if (t_outlet* o = chains::outlet_nth(obj, n)) return o;
    if (!grow || !(b->b_moreflags & BOX_GROWS) || class_of(obj)->plain || n >= kMaxGrownPorts)
        return nullptr;
    while (chains::outlet_count(obj) <= n) {
        if (!outlet_new(obj, nullptr)) return nullptr;
        chains::outlet_first_to_end(obj);
    }
    box_ready(b);
    return chains::outlet_nth(obj, n);
}

void* box_inlet(t_box* b, long n, bool grow) {
    t_object* obj = b->b_object;
    if (!obj || n < 0) return nullptr;
    if (receives(b)) {
        if (n == 0) return obj;
        --n;
    }
    if (t_inlet* in = chains::inlet_nth(obj, n)) return in;
    if (!grow || !(b->b_moreflags & BOX_GROWS) || class_of(obj)->plain || n >= kMaxGrownPorts)
        return nullptr;
    while (chains::inlet_count(obj) <= n) {
        if (!inlet_new(obj, nullptr)) return nullptr;
        chains::inlet_first_to_end(obj);
    }
    box_ready(b);
    return chains::inlet_nth(obj, n);
}

long box_inlet_number(t_box* b, void* receiver) {
    t_object* obj = b->b_object;
    if (!obj) return -1;
    if (receives(b)) {
        if (receiver == obj) return 0;
        long i = chains::inlet_index(obj, receiver);
        return i < 0 ? -1 : i + 1;
    }
    return chains::inlet_index(obj, receiver);
}

long box_outlet_number(t_box* b, t_outlet* o) {
    return chains::outlet_index(b->b_object, o);
}

static short port_offset(t_box* b, long n, int count) {
    if (n < 0 || n >= count) return -1;
    if (count == 1) return 0;
    int width = b->b_rect.right - b->b_rect.left;
    return static_cast<short>(n * ((width - 10) / (count - 1)));
}

} // namespace kiv::patcher

using namespace kiv;
using namespace kiv::patcher;

extern "C" {

KIV_API short box_inletoffset(t_box* b, short n) {
    if (!b) return -1;
    return port_offset(b, n, box_inlet_count(b));
}

KIV_API short box_outletoffset(t_box* b, short n) {
    if (!b) return -1;
    return port_offset(b, n, box_outlet_count(b));
}

KIV_API void box_new(t_box* b, t_patcher* p, short creator, short left, short top, short right,
                     short bottom) {
    if (!b || !is_patcher(p)) return;
    // Clear the box part (everything after the object header).
    std::memset(reinterpret_cast<char*>(b) + sizeof(t_object), 0, sizeof(t_box) - sizeof(t_object));
    b->b_rect.left = static_cast<int16_t>(left + g_origin_x);
    b->b_rect.top = static_cast<int16_t>(top + g_origin_y);
    b->b_rect.right = static_cast<int16_t>(right + g_origin_x);
    b->b_rect.bottom = static_cast<int16_t>(bottom + g_origin_y);
    unsigned c = static_cast<uint16_t>(creator);
    uint16_t flags = 0, more = 0;
    uint8_t layer = 0;
    if (c & (1u << 0)) flags |= BOX_RECEIVES;
    if (c & (1u << 1)) flags |= BOX_CREATOR1;
    if (!(c & (1u << 2))) flags |= BOX_FRAME;
    if (c & (1u << 3)) more |= 0x8000;
    if (c & (1u << 5)) more |= 0x0001;
    if (c & (1u << 6)) more |= 0x0002;
    if (c & (1u << 7)) more |= 0x0008;
    if (c & (1u << 8)) more |= 0x0040;
    if (c & (1u << 9)) more |= 0x4000;
    if (c & (1u << 10)) layer |= BOX_LAYER_TRANSPARENT;
    if (c & (1u << 11)) layer |= BOX_LAYER_CLIPPED;
    if (c & (1u << 12)) layer |= BOX_LAYER_BACKGROUND;
    if (c & (1u << 13)) more |= 0x0080;
    if (g_hidden_next) {
        more |= BOX_HIDDEN;
        g_hidden_next = false;
    }
    b->b_flags = flags;
    b->b_moreflags = more;
    b->b_layer = layer;
    b->b_fontnum = default_font(p);
    b->b_fontsize = 9;
    b->b_saveindex = -1;
    b->b_patcher = p;
    list_add_front(p, b);
    box_mark_redraw(b);
}

KIV_API void box_ready(t_box* b) {
    if (!b) return;
    t_object* obj = b->b_object;
    if (obj == &b->b_ob && (b->b_moreflags & BOX_SHOWSPATCHER)) {
        bpatcher_ready(b);
        return;
    }
    if (obj && obj != &b->b_ob && !class_of(obj)->plain) {
        b->b_ob.inlets = obj->inlets;
        b->b_ob.outlets = obj->outlets;
    }
}

KIV_API short box_visible(t_box* b) {
    if (!b) return 0;
    t_patcher* p = b->b_patcher;
    if (!p || p->nodraw || p->freeing) return 0;
    if (p->box && (p->box->b_moreflags & BOX_SHOWSPATCHER) &&
        !(p->box->b_moreflags & BOX_OUTERSHOWN))
        return 0;
    if ((b->b_moreflags & BOX_HIDDEN) && p->locked) return 0;
    return 1;
}

KIV_API short box_nodraw(t_box* b) {
    if (!box_visible(b)) return 1;
    t_patcher* p = b->b_patcher;
    if (!patcher_drawable(p)) return 1;
    // Hidden behind a non-transparent box further along the list.
    for (t_box* o = b->b_next; o; o = o->b_next) {
        if (o->b_layer & BOX_LAYER_TRANSPARENT) continue;
        const t_rect& r = o->b_rect;
        auto inside = [&](int h, int v) {
            return h >= r.left && h < r.right && v >= r.top && v < r.bottom;
        };
        if (inside(b->b_rect.left, b->b_rect.top) &&
            inside(b->b_rect.right - 1, b->b_rect.bottom - 1))
            return 1;
    }
    return window_begin_draw(p) ? 0 : 1;
}

KIV_API void box_enddraw(t_box* b) {
    if (!b || !b->b_patcher) return;
    if (b->b_region) {
        disposhandle(b->b_region);
        b->b_region = nullptr;
    }
    window_end_draw(b->b_patcher);
}

KIV_API void box_erase(t_box* b) {
    if (!b || !b->b_patcher || !patcher_drawable(b->b_patcher)) return;
    t_rect r = b->b_rect;
    if (!b->b_patcher->locked) ++r.bottom;
    window_erase(b->b_patcher, r);
    patcher_request_redraw(b->b_patcher);
}

KIV_API void box_invalnow(t_box* b) {
    if (!b || box_nodraw(b)) return;
    if (method m = zgetfn(&b->b_ob, gensym("update"))) reinterpret_cast<void* (*)(t_box*)>(m)(b);
    box_enddraw(b);
}

KIV_API void box_size(t_box* b, short width, short height) {
    if (!b) return;
    box_erase(b);
    t_rect old = b->b_rect;
    b->b_rect.right = static_cast<int16_t>(b->b_rect.left + width);
    b->b_rect.bottom = static_cast<int16_t>(b->b_rect.top + height);
    t_patcher* p = b->b_patcher;
    static t_symbol* s_bsize = gensym("bsize");
    if (p && patcher_showing(p))
        if (method m = zgetfn(&b->b_ob, s_bsize)) reinterpret_cast<void* (*)(t_box*)>(m)(b);
    box_ready(b);
    if (p) cords_box_moved(p, b, old);
    if (p) patcher_request_redraw(p);
}

KIV_API short box_ownerlocked(t_box* b) {
    return b && b->b_patcher && b->b_patcher->locked ? 1 : 0;
}

KIV_API void hilite_settarget(t_patcher* p, t_box* b) {
    if (b == g_target) return;
    static t_symbol* s_bhilite = gensym("bhilite");
    auto mark = [](t_box* x, bool on) {
        if (on)
            x->b_moreflags |= BOX_TARGET;
        else
            x->b_moreflags &= static_cast<uint16_t>(~BOX_TARGET);
        if (x->b_patcher) x->b_patcher->target = on ? x : nullptr;
        if (!box_nodraw(x)) {
            if (method m = zgetfn(&x->b_ob, s_bhilite))
                reinterpret_cast<void* (*)(t_box*, long)>(m)(x, on ? 1 : 0);
            box_enddraw(x);
        }
        if (on)
            box_invalnow(x);
        else
            box_erase(x);
    };
    if (g_target) mark(g_target, false);
    g_target = b;
    if (b) mark(b, true);
}

KIV_API void box_free(t_box* b) {
    if (!b || !is_live(b)) return;
    if (b->b_private & kDetached) return; // already on its way (box_delete_later)
    box_detach(b);
    box_release(b);
}

KIV_API void patchbox(long argc, const t_atom* argv, short default_width, long* values) {
    if (!values) return;
    for (int i = 0; i < 8; ++i)
        values[i] = 0;
    if (argc < 0 || !argv) argc = 0;
    bool pos = argc >= 2 && argv[0].kind == A_LONG && argv[1].kind == A_LONG;
    values[0] = pos ? argv[0].value.i : 50;
    values[1] = pos ? argv[1].value.i : 50;
    values[2] = argc >= 3 && argv[2].kind == A_LONG ? argv[2].value.i : default_width;
    for (int i = 0; i < 5; ++i) {
        long k = 3 + i;
        values[3 + i] = k < argc && argv[k].kind == A_LONG ? argv[k].value.i : 0;
    }
}

} // extern "C"

namespace kiv::patcher {

void box_attach(t_box* b, t_object* obj) {
    static t_symbol* s_imbed = gensym("imbed");
    box_erase(b);
    b->b_flags &= static_cast<uint16_t>(~BOX_RECEIVES);
    b->b_object = obj;
    if (method m = zgetfn(obj, s_imbed)) {
        reinterpret_cast<void* (*)(t_object*, t_box*)>(m)(obj, b);
        return;
    }
    if (!class_of(obj)->noinlet) b->b_flags |= BOX_RECEIVES;
    box_ready(b);
}

t_box* objectbox_make(t_patcher* p, t_symbol* kind, long argc, t_atom* argv, bool newobj,
                      bool broken) {
    if (!all_longs(argc, argv, 4)) {
        error("TETextBox: bad args");
        return nullptr;
    }
    void* newest = g_newest;
    g_newest = nullptr;
    // Without a box, the object a newobj record was to hold goes (a
    // subpatcher waits for its box as an orphan): nothing else takes it.
    auto drop_newest = [&] {
        if (newobj && newest && is_live(newest) && !is_patcher(newest) && !is_box_object(newest) &&
            !is_placeholder_patcher(newest)) {
            load_adopted(newest); // no longer the load's to free
            freeobject(static_cast<t_object*>(newest));
        }
        return nullptr;
    };
    if (memory_low()) return drop_newest();
    auto* x = static_cast<ObjectBox*>(newobject(g_objectbox_class));
    if (!x) return drop_newest();
    t_box* b = &x->box;
    short fnum, fsize;
    font_for_box(p, argv[3].value.i, &fnum, &fsize);
    long left = argv[0].value.i, top = argv[1].value.i, width = argv[2].value.i;
    box_new(b, p, BOX_CREATOR_OBJECT, static_cast<short>(left), static_cast<short>(top),
            static_cast<short>(left + width), static_cast<short>(top + text_height(fsize)));
    b->b_fontnum = fnum;
    b->b_fontsize = fsize;
    b->b_private |= kObjectBox;
    x->text = atombuf_new(0, nullptr);
    if (argc > 4)
        atombuf_set(&x->text, argv + 4, static_cast<short>(std::min<long>(argc - 4, 32767)));
    sym::hashB->thing = b;
    sym::hashP->thing = p;

    t_object* obj = nullptr;
    if (broken) {
        // Nothing is made from a text that is not whole.
    } else if (!newobj) {
        // Only the first message of the text makes the object: a separator in
        // an object box's text must not send the rest anywhere while the
        // document is read (the text is kept whole and written back).
        long n = first_message(x->text);
        if (n > 0) {
            Lockout lock;
            ++g_box_text_depth;
            obj = static_cast<t_object*>(eval_atoms(n, x->text->atoms, registry(), 0, nullptr));
            --g_box_text_depth;
        }
        // Content that opened a patcher block of its own (a stray vpatcher)
        // is closed again; the object box never holds a patcher still being
        // built.
        unwind_strays(p);
        sym::hashB->thing = b;
        sym::hashP->thing = p;
    } else {
        obj = static_cast<t_object*>(newest);
    }
    bool ok = obj && is_live(obj) && obj != &b->b_ob && !is_box_object(obj) &&
              !is_placeholder_patcher(obj) &&
              !(is_patcher(obj) &&
                (reinterpret_cast<t_patcher*>(obj)->loading ||
                 reinterpret_cast<t_patcher*>(obj)->box || reinterpret_cast<t_patcher*>(obj) == p));
    if (ok) {
        if (is_patcher(obj)) patcher_forget_orphan(p, reinterpret_cast<t_patcher*>(obj));
        if (newobj) load_adopted(obj);
        box_attach(b, obj);
        if (newobj && is_patcher(obj) && first_message(x->text) > 0) {
            // "p name" names the subpatcher's window.
            eval_atoms(first_message(x->text), x->text->atoms, obj, 0, nullptr);
        }
    } else {
        b->b_private |= kBroken;
        if (newobj) b->b_private |= kWasNewobj;
        b->b_moreflags |= BOX_GROWS;
        t_object* bogus = static_cast<t_object*>(newobject(g_bogus_class));
        if (bogus) box_attach(b, bogus);
    }
    g_newest = nullptr;
    (void)kind;
    return b;
}

// The box leaves its patcher: target, cords, the box list, its name.
void box_detach(t_box* b) {
    t_patcher* p = b->b_patcher;
    if (b == g_target) g_target = nullptr;
    if (p && p->target == b) p->target = nullptr;
    b->b_flags |= BOX_DRAWN | BOX_REDRAW;
    box_erase(b);
    if (p) {
        cords_free_box(p, b);
        if (is_inletbox(b) || is_outletbox(b)) inoutlet_detach(b);
        if (!list_remove(p, b)) check_failed("unlink");
        if (!p->freeing) var_remove_box(p, b);
    }
    if (sym::hashB->thing == b) sym::hashB->thing = nullptr;
}

// Frees a detached box and its object; reads nothing of its patcher.
void box_release(t_box* b) {
    t_object* obj = b->b_object;
    b->b_object = nullptr;
    if (obj && obj != &b->b_ob) {
        b->b_ob.inlets = nullptr;
        b->b_ob.outlets = nullptr;
        if (g_newest == obj) g_newest = nullptr;
        if (is_patcher(obj)) {
            auto* sub = reinterpret_cast<t_patcher*>(obj);
            sub->box = nullptr;
            sub->held = false;
        }
        freeobject(obj);
    }
    if (g_newest == b) g_newest = nullptr;
    freeobject(&b->b_ob);
}

} // namespace kiv::patcher
