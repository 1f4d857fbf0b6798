// The patcher object: creation from a document's "#N vpatcher" record, the
// records that build it ("#P ..."), its pop, its box list and index, and
// freeing.
//
// Bindings: while a patcher block is read, "#P" is bound to the patcher and
// "#B" to its newest box; each patcher saves the bindings it found and its
// pop puts them back, so nested blocks unwind exactly.
//
// Ownership: a patcher owns its boxes and cords. A patcher without a
// containing box is top-level and is kept in the top-level list until it is
// freed; a subpatcher is freed with its box. A subpatcher block that ends
// without the box that should hold it (a damaged or truncated document) is
// kept in a "p" box of its parent at the parent's pop, so nothing read is
// lost and nothing leaks.
#include "patcher/patcher_int.h"

#include "files/collective.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/window.h"
#include "toolbox/scrap.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <new>
#include <unordered_set>

namespace kiv::patcher {

t_method_entry* g_patcher_class = nullptr;
Hooks g_hooks;

namespace {

void patcher_show(t_patcher* p);

t_method_entry* g_placeholder_patcher_class = nullptr;
WindowService* g_windows = nullptr;

std::unordered_set<const void*>& all_patchers() {
    static auto* s = new std::unordered_set<const void*>;
    return *s;
}

std::vector<t_patcher*>& toplevel() {
    static auto* v = new std::vector<t_patcher*>;
    return *v;
}

// Subpatchers waiting for their box, with the patcher they ended in.
std::vector<std::pair<t_patcher*, t_patcher*>>& orphans() {
    static auto* v = new std::vector<std::pair<t_patcher*, t_patcher*>>;
    return *v;
}

std::map<t_symbol*, BoxMaker>& box_kinds() {
    static auto* m = new std::map<t_symbol*, BoxMaker>;
    return *m;
}

t_symbol* s_sub_patch() {
    static t_symbol* s = gensym("sub patch");
    return s;
}

// ---------------------------------------------------------------------------
// Messages

void* p_hidden(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_SYMBOL || !argv[0].value.sym) return nullptr;
    bool saved = g_hidden_next;
    g_hidden_next = true;
    void* r = typedmess(&p->ob, argv[0].value.sym, argc - 1, argv + 1);
    g_hidden_next = saved;
    return r;
}

void* make_kind(t_patcher* p, t_symbol* kind, long argc, t_atom* argv) {
    if (memory_low()) return nullptr;
    auto& kinds = box_kinds();
    auto it = kinds.find(kind);
    t_box* b = nullptr;
    if (it != kinds.end()) {
        b = it->second(p, kind, argc, argv);
        if (b && is_live(b)) note_box_class(b->b_ob.methods);
    } else {
        // The box's class arrives later: reported, and its record kept.
        error("%s: class not available", kind->name);
        b = placeholder_make(p, kind, argc, argv);
    }
    if (b) {
        sym::hashB->thing = b;
        sym::hashP->thing = p;
    }
    g_newest = nullptr;
    return b;
}

void* p_boxkind(t_patcher* p, t_symbol* s, long argc, t_atom* argv) {
    return make_kind(p, s, argc, argv);
}

void* p_newex(t_patcher* p, t_symbol* s, long argc, t_atom* argv) {
    return objectbox_make(p, s, argc, argv, false);
}

void* p_newobj(t_patcher* p, t_symbol* s, long argc, t_atom* argv) {
    return objectbox_make(p, s, argc, argv, true);
}

void* p_user(t_patcher* p, t_symbol* s, long argc, t_atom* argv) {
    if (memory_low()) return nullptr;
    static t_symbol* s_com = gensym("com");
    if (argc >= 1 && argv[0].kind == A_SYMBOL && argv[0].value.sym) {
        t_symbol* cls = argv[0].value.sym;
        auto& kinds = box_kinds();
        auto it = kinds.find(cls);
        if (it != kinds.end()) {
            t_box* b = it->second(p, cls, argc - 1, argv + 1);
            if (b) {
                note_box_class(b->b_ob.methods);
                sym::hashB->thing = b;
            }
            g_newest = nullptr;
            return b;
        }
        if (cls != s_com) {
            std::vector<t_atom> args(argv, argv + argc);
            args[0] = atom_obj(p);
            long before = p->nboxes;
            void* x = typedmess(registry(), cls, argc, args.data());
            sym::hashP->thing = p;
            g_newest = nullptr;
            if (x && is_live(x) && p->nboxes > before && p->boxes == x) {
                note_box_class(static_cast<t_object*>(x)->methods);
                sym::hashB->thing = x;
                return x;
            }
            if (x && is_live(x) && !is_box_object(x)) freeobject(static_cast<t_object*>(x));
        }
    }
    if (argc >= 1 && argv[0].kind == A_SYMBOL && argv[0].value.sym == s_com)
        error("comment: class not available");
    if (argc >= 1 && argv[0].kind == A_SYMBOL && argv[0].value.sym != s_com) {
        auto& kinds = box_kinds();
        auto it = kinds.find(user_fallback_kind());
        if (it != kinds.end()) {
            t_box* b = it->second(p, s, argc, argv);
            if (b) {
                note_box_class(b->b_ob.methods);
                sym::hashB->thing = b;
            }
            sym::hashP->thing = p;
            g_newest = nullptr;
            return b;
        }
    }
    t_box* b = placeholder_make(p, s, argc, argv);
    if (b) sym::hashB->thing = b;
    return b;
}

void* p_pop(t_patcher* p, long show) {
    return patcher_pop(p, show);
}

void* p_noclick(t_patcher* p) {
    if (p->boxes) p->boxes->b_layer |= BOX_LAYER_NOCLICK;
    return nullptr;
}

void* p_background(t_patcher* p) {
    if (p->boxes) p->boxes->b_layer |= BOX_LAYER_BACKGROUND;
    return nullptr;
}

void* p_origin(t_patcher* p, long x, long y) {
    p->origin_x = static_cast<int32_t>(x);
    p->origin_y = static_cast<int32_t>(y);
    return nullptr;
}

void* p_setbglock(t_patcher* p, long n) {
    p->bglock = n & 1;
    return nullptr;
}

void* p_title(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    t_symbol* t = argc >= 1 && argv[0].kind == A_SYMBOL && argv[0].value.sym ? argv[0].value.sym
                                                                             : s_sub_patch();
    p->title = t;
    if (p->wind && g_windows) g_windows->set_title(p->wind, t->name);
    return nullptr;
}

void* p_front(t_patcher* p) {
    patcher_show(p);
    return p;
}

// frontcoll (collective, flag), a window-system message sent by a starting
// collective to each patcher it opens: the patcher holds the collective
// (its use count goes up by one and comes down when the patcher is freed,
// so the collective lives as long as one of its patchers), keeps its window
// without a close box when flag is 1, and comes to the front.
void* p_frontcoll(t_patcher* p, void* coll, long flag) {
    if (coll != p->st.collective && files::collective_hold(coll)) {
        if (p->st.collective) files::collective_release(p->st.collective);
        p->st.collective = coll;
    }
    if (flag) {
        p->st.no_close_box = true;
        p->st.ws.flags &= ~static_cast<uint32_t>(WIND_CLOSEBOX);
        window_state_push(p);
    }
    return p_front(p);
}

void* p_nothing(t_patcher*) {
    return nullptr;
}

// dirty / clean: the window's dirty flag (the close question asks about a
// dirty patcher).
void* p_dirty(t_patcher* p) {
    if (p->wind && g_windows) g_windows->set_dirty(p->wind, true);
    return nullptr;
}
void* p_clean(t_patcher* p) {
    if (p->wind && g_windows) g_windows->set_dirty(p->wind, false);
    return nullptr;
}

// setrock (state, recursive), a window-system message (pcontrol's enable):
// the object of every box that understands `enable` gets it with the state;
// with recursive, the boxes of the subpatchers as well.
void* p_setrock(t_patcher* p, long state, long recursive) {
    static int depth = 0;
    if (depth > kMaxNesting) return nullptr;
    ++depth;
    t_atom a = atom_long(state);
    for (t_box* b = p->boxes; b; b = b->b_next) {
        t_object* obj = b->b_object;
        if (!obj || obj == &b->b_ob || !is_live(obj)) continue;
        if (zgetfn(obj, sym::enable)) typedmess(obj, sym::enable, 1, &a);
        if (recursive && is_patcher(obj)) p_setrock(reinterpret_cast<t_patcher*>(obj), state, 1);
    }
    --depth;
    return nullptr;
}

void* p_loadbang(t_patcher* p) {
    loadbang_message(p);
    return nullptr;
}

void* p_filename(t_patcher* p, t_symbol* name, long path, long format) {
    patcher_set_filename(p, name, static_cast<t_path>(path), static_cast<short>(format));
    return nullptr;
}


// wclose: the window closes later (low-priority queue).
void* wclose_now(t_patcher* p, t_symbol*, short, t_atom*) {
    if (known_patcher(p) && p->wind && g_windows) g_windows->hide(p->wind);
    p->vis_requested = false;
    return nullptr;
}
void* p_wclose(t_patcher* p) {
    if (p->wind && g_windows && g_windows->showing(p->wind))
        defer_low(p, as_method(wclose_now), nullptr, 0, nullptr);
    return nullptr;
}

// dispose: the patcher is freed later, outside the message that asked.
void* dispose_now(t_patcher* p, t_symbol*, short, t_atom*) {
    if (known_patcher(p)) free_patcher(p);
    return nullptr;
}
void* p_dispose(t_patcher* p) {
    hilite_settarget(p, nullptr);
    defer_low(p, as_method(dispose_now), nullptr, 0, nullptr);
    return nullptr;
}

void* redraw_now(t_patcher* p, t_symbol*, short, t_atom*) {
    if (known_patcher(p) && p->wind && g_windows) {
        for (t_box* b = p->boxes; b; b = b->b_next)
            b->b_flags |= BOX_REDRAW;
        g_windows->redraw_soon(p->wind);
    }
    return nullptr;
}
void* p_refresh(t_patcher* p) {
    defer(p, as_method(redraw_now), nullptr, 0, nullptr);
    return nullptr;
}

void* p_brgb(t_patcher* p, long r, long g, long b) {
    p->st.bg_rgb[0] = static_cast<uint16_t>(r * 256);
    p->st.bg_rgb[1] = static_cast<uint16_t>(g * 256);
    p->st.bg_rgb[2] = static_cast<uint16_t>(b * 256);
    p->st.has_bg = true;
    if (p->locked) defer(p, as_method(redraw_now), nullptr, 0, nullptr);
    return nullptr;
}

// pname: the window title; a title in square brackets gives the text
// between them.
void* p_pname(t_patcher* p) {
    std::string t = p->title ? p->title->name : "";
    while (!t.empty() && t[0] == '[') {
        t.erase(0, 1);
        if (!t.empty()) t.pop_back();
    }
    return gensym(t.c_str());
}

// path: the folder of the patcher's document ("/" form) through the right
// query outlet.
void* p_path(t_patcher* p) {
    t_patcher* root = p;
    for (int i = 0; root->box && root->box->b_patcher && i < kMaxNesting; ++i) {
        if (root->filename) break;
        root = root->box->b_patcher;
    }
    if (!g_query_right || !root->filename) return nullptr;
    char folder[KIV_MAX_PATH_CHARS];
    if (path_topathname(root->path, "", folder) != 0) return nullptr;
    outlet_anything(g_query_right, gensym(folder), 0, nullptr);
    return nullptr;
}

// offset, border: for the box that shows this patcher inside itself.
void* p_offset(t_patcher* p, long x, long y) {
    if (p->box && (p->box->b_moreflags & BOX_SHOWSPATCHER)) {
        t_atom a[2] = {atom_long(x), atom_long(y)};
        typedmess(&p->box->b_ob, gensym("offset"), 2, a);
    }
    return nullptr;
}
void* p_border(t_patcher* p, long n) {
    if (p->box && (p->box->b_moreflags & BOX_SHOWSPATCHER)) {
        t_atom a = atom_long(n);
        typedmess(&p->box->b_ob, gensym("border"), 1, &a);
    }
    return nullptr;
}

void* p_setrock(t_patcher* p, long state, long recursive);

// rock: toggles the enable flag and tells every box's object.
void* p_rock(t_patcher* p) {
    p->st.enabled = !p->st.enabled;
    return p_setrock(p, p->st.enabled ? 1 : 0, 0);
}

// okclose: forwarded to the object registered with patcher_okclose.
void* p_okclose(t_patcher* p, char* prompt, short* answer) {
    static t_symbol* s_okclose = gensym("okclose");
    t_object* o = p->st.okclose_to;
    if (o && is_live(o))
        if (method m = zgetfn(o, s_okclose))
            reinterpret_cast<void* (*)(t_object*, char*, short*)>(m)(o, prompt, answer);
    return nullptr;
}

// The drawing bracket around a box's click.
void* p_click(t_patcher* p, long h, long v, long dbl, long modifiers) {
    static t_symbol* s_click = gensym("click");
    static t_symbol* s_dblclick = gensym("dblclick");
    t_box* b = hit_test(p, static_cast<int>(h), static_cast<int>(v));
    if (!b) {
        hilite_settarget(p, nullptr);
        return nullptr;
    }
    if (!p->locked && !(modifiers & 0x100)) return nullptr;
    if ((b->b_moreflags & 0x0002) || (b->b_layer & BOX_LAYER_NOCLICK)) return nullptr;
    t_point pt{static_cast<int16_t>(v), static_cast<int16_t>(h)};
    if (dbl) {
        // A box's dblclick: (box, point); boxes that ignore the point take
        // (box).
        if (method m = zgetfn(&b->b_ob, s_dblclick)) {
            reinterpret_cast<void* (*)(t_box*, t_point)>(m)(b, pt);
            return nullptr;
        }
    }
    if (b->b_moreflags & 0x0040) hilite_settarget(p, b);
    if (method m = zgetfn(&b->b_ob, s_click)) {
        // A box's click: (box, point, double click, modifiers).
        bool draw = !box_nodraw(b);
        reinterpret_cast<void* (*)(t_box*, t_point, long, long)>(m)(b, pt, dbl ? 1 : 0, modifiers);
        if (draw) box_enddraw(b);
    }
    return nullptr;
}

// idle (the pointer at h, v): the box under it hears bidle with the point.
void* p_idle(t_patcher* p, long h, long v) {
    static t_symbol* s_bidle = gensym("bidle");
    t_box* b = hit_test(p, static_cast<int>(h), static_cast<int>(v));
    if (b)
        if (method m = zgetfn(&b->b_ob, s_bidle))
            reinterpret_cast<void* (*)(t_box*, long, long)>(m)(b, h, v);
    return nullptr;
}

// key: to the target box's key (a direct method); its answer (non-null: the
// key was used).
void* p_key(t_patcher* p, long key, long modifiers) {
    static t_symbol* s_key = gensym("key");
    if (t_box* b = p->target)
        if (is_live(b))
            if (method m = zgetfn(&b->b_ob, s_key))
                return reinterpret_cast<void* (*)(t_box*, long, long)>(m)(b, key, modifiers);
    return nullptr;
}

// saveto (name, path): the document written there; null when written.
void* p_saveto(t_patcher* p, const char* name, long path) {
    return save_to(p, name, static_cast<t_path>(path)) == 0 ? nullptr : p;
}

// contextmenu: a subpatcher loaded from its own document offers to open
// that document; a patcher shown in a bpatcher box leaves it to the box.
void* p_contextmenu(t_patcher* p) {
    static t_symbol* s_contextmenu = gensym("contextmenu");
    if (t_box* b = p->box) {
        if (is_bpatcher(b)) {
            method m = zgetfn(&b->b_ob, s_contextmenu);
            return m ? reinterpret_cast<void* (*)(t_box*)>(m)(b) : nullptr;
        }
        if (p->filename && p->filename->name[0]) {
            const char* t = p->title && p->title->name[0] ? p->title->name : p->filename->name;
            return offer_original(t, p->filename, p->path);
        }
    }
    return nullptr;
}

void* p_invis(t_patcher* p) {
    static t_symbol* s_invis = gensym("invis");
    if (p->target) hilite_settarget(p, nullptr);
    for (t_box* b = p->boxes; b; b = b->b_next)
        if (zgetfn(&b->b_ob, s_invis)) typedmess(&b->b_ob, s_invis, 0, nullptr);
    return nullptr;
}

// activate: deactivating the window ends the current target box of this
// patcher (keyboard input no longer goes to it).
void* p_activate(t_patcher* p, long on) {
    if (!on && p->target) hilite_settarget(p, nullptr);
    return nullptr;
}

// The Edit menu's commands in a locked patcher go to the current target box
// as sel, when it answers it.
void* edit_to_target(t_patcher* p, t_symbol* sel) {
    t_box* b = p->target;
    if (!p->locked || !b || !is_live(b)) return nullptr;
    if (method m = zgetfn(&b->b_ob, sel)) reinterpret_cast<void* (*)(t_box*)>(m)(b);
    return nullptr;
}
void* p_clr(t_patcher* p) {
    static t_symbol* s = gensym("bclr");
    return edit_to_target(p, s);
}
void* p_cut(t_patcher* p) {
    static t_symbol* s = gensym("bcut");
    return edit_to_target(p, s);
}
void* p_copy(t_patcher* p) {
    static t_symbol* s = gensym("bcopy");
    return edit_to_target(p, s);
}
// A picture on the scrap goes to a target box that takes pictures
// (bpastepic); anything else is bpaste.
bool scrap_holds_picture() {
    return tb::GetScrap(nullptr, tb::FourCC("PICT"), nullptr) >= 0;
}
void* p_paste(t_patcher* p) {
    static t_symbol* s = gensym("bpaste");
    static t_symbol* s_pic = gensym("bpastepic");
    t_box* b = p->target;
    if (p->locked && b && is_live(b) && scrap_holds_picture() && zgetfn(&b->b_ob, s_pic))
        return edit_to_target(p, s_pic);
    return edit_to_target(p, s);
}

// chkmenu: what the Edit commands would reach. In a locked patcher with a
// target box, Cut, Copy and Clear when the box answers bcut, Paste when it
// answers bpaste (or bpastepic while the scrap holds a picture); nothing
// otherwise. Undo is left alone.
void* p_chkmenu(t_patcher* p, t_menustate* state) {
    static t_symbol* s_bcut = gensym("bcut");
    static t_symbol* s_bpaste = gensym("bpaste");
    static t_symbol* s_bpastepic = gensym("bpastepic");
    if (!state) return nullptr;
    t_box* b = p->target;
    bool target = p->locked && b && is_live(b);
    state->m_edit = target && zgetfn(&b->b_ob, s_bcut) ? 1 : 0;
    state->m_paste = target && (zgetfn(&b->b_ob, s_bpaste) ||
                                (zgetfn(&b->b_ob, s_bpastepic) && scrap_holds_picture()))
                         ? 1
                         : 0;
    return nullptr;
}

// undoitem: a patcher has no undo text.
void* p_undoitem(t_patcher*, char*) {
    return nullptr;
}

// close: closing a patcher's window disposes of the patch (later).
void* p_close(t_patcher* p) {
    return p_dispose(p);
}

void* p_subpatcher_nothing(t_patcher*, long, void*) {
    return nullptr;
}

// The patcher's free function (freeobject calls it).
void patcher_free(t_patcher* p) {
    // Boxes it deleted while a message was travelling go first.
    flush_deleted(p);
    p->freeing = true;
    all_patchers().erase(p);
    if (p->wind && g_windows) g_windows->hide(p->wind);
    loadbang_forget(p);
    load_forget_patcher(p);
    toplevel_remove(p);
    auto& o = orphans();
    o.erase(std::remove_if(o.begin(), o.end(),
                           [p](const auto& e) { return e.first == p || e.second == p; }),
            o.end());
    // The patch hears that it closes while its cords still exist.
    static t_symbol* s_closebang = gensym("closebang");
    for (t_box* b = p->boxes; b; b = b->b_next)
        if (b->b_object && b->b_object != &b->b_ob && is_live(b->b_object) &&
            class_name(b->b_object) == s_closebang)
            typedmess(b->b_object, sym::bang, 0, nullptr);
    cords_free_all(p);
    for (t_box* b = p->boxes; b;) {
        t_box* next = b->b_next;
        box_free(b);
        b = next;
    }
    if (p->wind && g_windows) g_windows->close(p->wind);
    p->wind = nullptr;
    if (sym::hashP->thing == p) sym::hashP->thing = nullptr;
    if (g_newest == p) g_newest = nullptr;
    // The collective it held may go with it (its last holder).
    if (void* coll = p->st.collective) {
        p->st.collective = nullptr;
        files::collective_release(coll);
    }
    p->st.~State();
}

// The placeholder patcher made while memory is low: it absorbs its block.
struct PlaceholderPatcher {
    t_object ob;
    void* saved_P;
};

std::vector<PlaceholderPatcher*>& placeholders() {
    static auto* v = new std::vector<PlaceholderPatcher*>;
    return *v;
}

void* placeholder_pop(PlaceholderPatcher* x, long) {
    sym::hashP->thing = x->saved_P;
    g_newest = nullptr; // no box may hold it: it goes at the end of the load
    return nullptr;
}

void* placeholder_any(PlaceholderPatcher*, t_symbol*, long, t_atom*) {
    return nullptr;
}

// Registry constructors.
// How many patcher blocks are open around a new one.
int nesting() {
    int n = 0;
    for (void* t = sym::hashP->thing;
         is_patcher(t) && static_cast<t_patcher*>(t)->loading && n <= kMaxNesting;
         t = static_cast<t_patcher*>(t)->saved_P)
        ++n;
    return n;
}

void* vpatcher_new(long left, long top, long right, long bottom, long) {
    bool inside_dropped = is_placeholder_patcher(sym::hashP->thing);
    bool too_deep = inside_dropped || nesting() >= kMaxNesting;
    if (too_deep && !inside_dropped)
        error("patcher: subpatchers nested more than %d deep; the inner ones are dropped",
              kMaxNesting);
    return patcher_make(left, top, right, bottom, memory_low() || too_deep);
}

void* subpatcher_new(t_symbol* s, long argc, t_atom* argv) {
    void* saved_P = sym::hashP->thing;
    void* saved_B = sym::hashB->thing;
    int16_t ox = g_origin_x, oy = g_origin_y;
    t_patcher* p = patcher_make(0, 0, 400, 300, false);
    if (!p || !is_patcher(p)) return p;
    // A new empty subpatcher is complete at once: the bindings of the
    // document around it stay as they were.
    p->loading = false;
    sym::hashP->thing = saved_P;
    sym::hashB->thing = saved_B;
    g_origin_x = ox;
    g_origin_y = oy;
    p_title(p, s, argc, argv);
    patcher_show(p);
    return p;
}

} // namespace

void patcher_set_filename(t_patcher* p, t_symbol* name, t_path path, short format) {
    p->filename = name;
    p->path = path;
    p->format = format;
    p->binary = format != 0;
    if (name && !p->box) {
        p->title = name;
        if (p->wind && g_windows) g_windows->set_title(p->wind, name->name);
    }
}

void set_file(t_patcher* p, const std::string& name, t_path path, bool binary) {
    if (is_patcher(p) && !p->box) patcher_set_filename(p, gensym(name.c_str()), path, binary ? 1 : 0);
}

bool file_binary(t_patcher* p) {
    return is_patcher(p) && p->binary;
}

bool known_patcher(const void* x) {
    return x && all_patchers().count(x) && is_patcher(x);
}

void register_box_kind(t_symbol* kind, BoxMaker maker) {
    if (!kind) return;
    if (maker)
        box_kinds()[kind] = maker;
    else
        box_kinds().erase(kind);
}

bool memory_low() {
    return g_memislow.load(std::memory_order_relaxed);
}

void define_patcher_class() {
    // A box's text "patcher" or "p" makes a subpatcher; the document record
    // "#N vpatcher" makes a patcher too, through its own registry entry.
    g_patcher_class = class_define({
        .name = "patcher",
        .ctor = as_method(subpatcher_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(patcher_free),
        .size = sizeof(t_patcher),
        .aliases = {"p"},
        .methods = {{"connect", as_method(connect_message), {A_LONG, A_LONG, A_LONG, A_LONG}},
                    {"fasten", as_method(fasten_message), {A_UNTYPED}},
                    {"hook", as_method(hook_message), {A_OBJECT, A_LONG, A_OBJECT, A_LONG}},
                    {"newex", as_method(p_newex), {A_UNTYPED}},
                    {"newobj", as_method(p_newobj), {A_UNTYPED}},
                    {"message", as_method(p_boxkind), {A_UNTYPED}},
                    {"comment", as_method(p_boxkind), {A_UNTYPED}},
                    {"button", as_method(p_boxkind), {A_UNTYPED}},
                    {"toggle", as_method(p_boxkind), {A_UNTYPED}},
                    {"slider", as_method(p_boxkind), {A_UNTYPED}},
                    {"number", as_method(p_boxkind), {A_UNTYPED}},
                    {"flonum", as_method(p_boxkind), {A_UNTYPED}},
                    {"inlet", as_method(p_boxkind), {A_UNTYPED}},
                    {"outlet", as_method(p_boxkind), {A_UNTYPED}},
                    {"preset", as_method(p_boxkind), {A_UNTYPED}},
                    {"vpicture", as_method(p_boxkind), {A_UNTYPED}},
                    {"bpatcher", as_method(p_boxkind), {A_UNTYPED}},
                    {"user", as_method(p_user), {A_UNTYPED}},
                    {"hidden", as_method(p_hidden), {A_UNTYPED}},
                    {"patcher", as_method(p_title), {A_UNTYPED}},
                    {"p", as_method(p_title), {A_UNTYPED}},
                    {"pop", as_method(p_pop), {A_DEFAULT_LONG}},
                    {"loadbang", as_method(p_loadbang)},
                    {"front", as_method(p_front)},
                    {"origin", as_method(p_origin), {A_LONG, A_LONG}},
                    {"lcolor", as_method(lcolor_message), {A_LONG}},
                    {"noclick", as_method(p_noclick)},
                    {"background", as_method(p_background)},
                    {"setbglock", as_method(p_setbglock), {A_LONG}},
                    {"objectname", as_method(objectname_message), {A_SYMBOL}},
                    {"script", as_method(script_message), {A_UNTYPED}},
                    {"window", as_method(window_message), {A_UNTYPED}},
                    {"fullscreen", as_method(fullscreen_message), {A_LONG}},
                    {"wclose", as_method(p_wclose)},
                    {"dispose", as_method(p_dispose)},
                    {"refresh", as_method(p_refresh)},
                    {"brgb", as_method(p_brgb), {A_LONG, A_LONG, A_LONG}},
                    {"pname", as_method(p_pname)},
                    {"path", as_method(p_path)},
                    {"offset", as_method(p_offset), {A_LONG, A_LONG}},
                    {"border", as_method(p_border), {A_LONG}},
                    {"imbed", as_method(imbed_message), {A_OBJECT}},
                    {"write", as_method(p_nothing)},
                    {"writeas", as_method(p_nothing)},
                    {"clean", as_method(p_clean)},
                    {"dirty", as_method(p_dirty)},
                    {"save", as_method(save_message), {A_DIRECT_ONLY}},
                    {"psave", as_method(psave_message), {A_DIRECT_ONLY}},
                    {"filename", as_method(p_filename), {A_DIRECT_ONLY}},
                    {"setrock", as_method(p_setrock), {A_DIRECT_ONLY}},
                    {"frontcoll", as_method(p_frontcoll), {A_DIRECT_ONLY}},
                    {"rock", as_method(p_rock), {A_DIRECT_ONLY}},
                    {"okclose", as_method(p_okclose), {A_DIRECT_ONLY}},
                    {"click", as_method(p_click), {A_DIRECT_ONLY}},
                    {"idle", as_method(p_idle), {A_DIRECT_ONLY}},
                    {"key", as_method(p_key), {A_DIRECT_ONLY}},
                    {"saveto", as_method(p_saveto), {A_DIRECT_ONLY}},
                    {"contextmenu", as_method(p_contextmenu), {A_DIRECT_ONLY}},
                    {"wvis", as_method(p_front), {A_DIRECT_ONLY}},
                    {"dblclick", as_method(p_front), {A_DIRECT_ONLY}},
                    {"invis", as_method(p_invis), {A_DIRECT_ONLY}},
                    {"activate", as_method(p_activate), {A_DIRECT_ONLY}},
                    {"clr", as_method(p_clr), {A_DIRECT_ONLY}},
                    {"cut", as_method(p_cut), {A_DIRECT_ONLY}},
                    {"copy", as_method(p_copy), {A_DIRECT_ONLY}},
                    {"paste", as_method(p_paste), {A_DIRECT_ONLY}},
                    {"chkmenu", as_method(p_chkmenu), {A_DIRECT_ONLY}},
                    {"undoitem", as_method(p_undoitem), {A_DIRECT_ONLY}},
                    {"close", as_method(p_close), {A_DIRECT_ONLY}},
                    {"subpatcher", as_method(p_subpatcher_nothing), {A_DIRECT_ONLY}}},
    });

    // The patcher that absorbs blocks nested too deeply (see patcher_make).
    g_placeholder_patcher_class = class_define({
        .name = "patcher",
        .size = sizeof(PlaceholderPatcher),
        .methods = {{"pop", as_method(placeholder_pop), {A_DEFAULT_LONG}},
                    {"anything", as_method(placeholder_any), {A_UNTYPED}}},
    });
}

void install_registry_entries() {
    registry_set_builtin(sym::vpatcher, as_method(vpatcher_new),
                         {A_LONG, A_LONG, A_LONG, A_LONG, A_DEFAULT_LONG});
    install_box_registry_entries();
}

t_patcher* patcher_make(long left, long top, long right, long bottom, bool placeholder) {
    if (placeholder) {
        auto* x = static_cast<PlaceholderPatcher*>(newobject(g_placeholder_patcher_class));
        if (!x) return nullptr;
        x->saved_P = sym::hashP->thing;
        sym::hashP->thing = x;
        placeholders().push_back(x);
        return reinterpret_cast<t_patcher*>(x);
    }
    auto* p = static_cast<t_patcher*>(newobject(g_patcher_class));
    if (!p) return nullptr;
    new (&p->st) State();
    all_patchers().insert(p);
    p->wl = static_cast<int32_t>(left);
    p->wt = static_cast<int32_t>(top);
    p->wr = static_cast<int32_t>(right);
    p->wb = static_cast<int32_t>(bottom);
    p->title = sym::empty;
    p->saved_P = sym::hashP->thing;
    p->saved_B = sym::hashB->thing;
    p->saved_ox = g_origin_x;
    p->saved_oy = g_origin_y;
    g_origin_x = g_origin_y = 0;
    p->font_num = -1;
    p->font_name = nullptr;
    p->save_fnum = -1;
    p->save_font_written = false;
    p->locked = true; // the run time does not edit patches
    p->loading = true;
    p->filename = nullptr;
    sym::hashP->thing = p;
    toplevel_add(p);
    load_note_patcher(p);
    window_open(p);
    return p;
}

bool is_placeholder_patcher(const void* x) {
    return is_live(x) && static_cast<const t_object*>(x)->methods == g_placeholder_patcher_class;
}

void free_placeholders() {
    for (PlaceholderPatcher* x : placeholders()) {
        if (sym::hashP->thing == x) sym::hashP->thing = x->saved_P;
        freeobject(&x->ob);
    }
    placeholders().clear();
}

void patcher_add_orphan(t_patcher* parent, t_patcher* child) {
    orphans().emplace_back(parent, child);
}

bool patcher_forget_orphan(t_patcher* parent, t_patcher* child) {
    auto& o = orphans();
    bool found = false;
    for (const auto& e : o)
        if (e.first == parent && e.second == child) found = true;
    o.erase(
        std::remove_if(o.begin(), o.end(), [child](const auto& e) { return e.second == child; }),
        o.end());
    return found;
}

void unwind_strays(t_patcher* p) {
    while (sym::hashP->thing != p) {
        void* t = sym::hashP->thing;
        if (!is_patcher(t) || !static_cast<t_patcher*>(t)->loading) {
            sym::hashP->thing = p;
            return;
        }
        patcher_pop(static_cast<t_patcher*>(t), 0);
    }
}

// Keeps the subpatchers that ended inside p without a box, each in a "p"
// box, so the document is written back with them.
static void adopt_orphans(t_patcher* p) {
    auto& o = orphans();
    std::vector<t_patcher*> mine;
    for (const auto& e : o)
        if (e.first == p) mine.push_back(e.second);
    for (t_patcher* child : mine) {
        patcher_forget_orphan(p, child);
        if (child->box || child->freeing) continue;
        if (!g_closing_document) error("patcher: subpatcher without its box; kept in a p box");
        t_atom rec[5] = {atom_long(10), atom_long(10), atom_long(30), atom_long(3 * 65536 + 9),
                         atom_sym(sym::p)};
        g_newest = child;
        void* savedB = sym::hashB->thing;
        if (!objectbox_make(p, sym::newobj, 5, rec, true)) toplevel_add(child);
        sym::hashB->thing = savedB;
    }
}

void* patcher_pop(t_patcher* p, long show) {
    if (!p->loading) {
        // A second pop of a finished block changes nothing but the result.
        g_newest = p;
        return p;
    }
    // Blocks still open inside this one end here too.
    unwind_strays(p);
    adopt_orphans(p);
    placeholders_block_ended(p);
    drop_pending_comlet();
    p->loading = false;
    sym::hashP->thing = p->saved_P;
    sym::hashB->thing = p->saved_B;
    if (show && !memory_low()) patcher_show(p);
    g_origin_x = p->saved_ox;
    g_origin_y = p->saved_oy;
    p->font_num = -1;
    p->font_name = nullptr;
    p->font_unbound = false;
    resort(p);
    // The index by age serves the records of the load; afterwards it is
    // rebuilt only if something asks for a box by index.
    p->st.order = std::vector<t_box*>();
    p->st.order_valid = false;
    if (is_patcher(p->saved_P) && static_cast<t_patcher*>(p->saved_P)->loading)
        patcher_add_orphan(static_cast<t_patcher*>(p->saved_P), p);
    loadbang_enqueue(p);
    g_newest = p;
    return p;
}

void free_patcher(t_patcher* p) {
    if (!is_patcher(p)) return;
    if (p->box) {
        box_free(p->box);
        return;
    }
    freeobject(&p->ob);
}

void toplevel_add(t_patcher* p) {
    auto& v = toplevel();
    if (std::find(v.begin(), v.end(), p) == v.end()) v.push_back(p);
}

void toplevel_remove(t_patcher* p) {
    auto& v = toplevel();
    v.erase(std::remove(v.begin(), v.end(), p), v.end());
}

bool any_toplevel() { return !toplevel().empty(); }

void each_toplevel(void (*fn)(t_patcher*, void*), void* arg) {
    std::vector<t_patcher*> v = toplevel();
    for (t_patcher* p : v)
        fn(p, arg);
}

void free_all() {
    flush_deleted(nullptr);
    while (!toplevel().empty())
        free_patcher(toplevel().back());
    free_placeholders();
}

std::string leftover_state() {
    std::string out;
    auto note = [&](bool bad, const char* what) {
        if (!bad) return;
        if (!out.empty()) out += ", ";
        out += what;
    };
    note(!toplevel().empty(), "top-level patchers");
    note(!placeholders().empty(), "placeholder patchers");
    note(!orphans().empty(), "orphaned subpatchers");
    note(loads_in_progress() != 0, "loads in progress");
    note(loadbang_queued() != 0, "loadbang queue");
    note(comlet_pending(), "comlet text");
    note(g_hidden_next, "hidden mark");
    note(g_origin_x || g_origin_y, "box origin");
    note(g_box_text_depth != 0, "box text depth");
    note(deleted_pending() != 0, "deleted boxes");
    for (t_symbol* s : {sym::hashN, sym::hashP, sym::hashT, sym::hashK, sym::hashL, sym::hashX,
                        sym::hashB, sym::hashC, sym::hashI, sym::hashBP}) {
        // "#N" is the registry's own binding, always there.
        if (s != sym::hashN && s->thing) note(true, s->name);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Box list

void list_add_front(t_patcher* p, t_box* b) {
    b->b_next = p->boxes;
    p->boxes = b;
    ++p->nboxes;
    if (p->st.order_valid) p->st.order.push_back(b);
}

bool list_remove(t_patcher* p, t_box* b) {
    for (t_box** link = &p->boxes; *link; link = &(*link)->b_next) {
        if (*link == b) {
            *link = b->b_next;
            b->b_next = nullptr;
            --p->nboxes;
            if (p->st.order_valid) {
                if (!p->st.order.empty() && p->st.order.back() == b)
                    p->st.order.pop_back();
                else
                    p->st.order_valid = false;
            }
            return true;
        }
    }
    return false;
}

std::vector<t_box*>& ordered(t_patcher* p) {
    State& st = p->st;
    if (!st.order_valid) {
        st.order.clear();
        st.order.reserve(static_cast<size_t>(p->nboxes));
        for (t_box* b = p->boxes; b; b = b->b_next)
            st.order.push_back(b);
        std::reverse(st.order.begin(), st.order.end());
        st.order_valid = true;
    }
    return st.order;
}

t_box* first_box(t_patcher* p) {
    return is_patcher(p) ? p->boxes : nullptr;
}
long box_count(t_patcher* p) {
    return is_patcher(p) ? p->nboxes : 0;
}
long cord_count(t_patcher* p) {
    return is_patcher(p) ? p->ncords : 0;
}
t_box* containing_box(t_patcher* p) {
    return is_patcher(p) ? p->box : nullptr;
}
t_symbol* title(t_patcher* p) {
    return is_patcher(p) ? p->title : nullptr;
}
t_symbol* file_name(t_patcher* p) {
    return is_patcher(p) ? p->filename : nullptr;
}
t_path file_path(t_patcher* p) {
    return is_patcher(p) ? p->path : 0;
}

t_box* box_at(t_patcher* p, long index) {
    if (!is_patcher(p) || index < 0 || index >= p->nboxes) return nullptr;
    std::vector<t_box*>& v = ordered(p);
    return v[v.size() - 1 - static_cast<size_t>(index)];
}

short default_font(t_patcher*) {
    return 3;
}

// ---------------------------------------------------------------------------
// Variables

// ---------------------------------------------------------------------------
// Windows

void set_window_service(WindowService* s) {
    g_windows = s;
}

void detach_windows() {
    for (const void* x : all_patchers())
        if (is_patcher(x)) static_cast<t_patcher*>(const_cast<void*>(x))->wind = nullptr;
}

void window_open(t_patcher* p) {
    if (!g_windows) return;
    t_rect r{static_cast<int16_t>(p->wt), static_cast<int16_t>(p->wl), static_cast<int16_t>(p->wb),
             static_cast<int16_t>(p->wr)};
    p->wind = g_windows->open(p, r);
}

namespace {
void patcher_show(t_patcher* p) {
    p->vis_requested = true;
    if (p->wind && g_windows) g_windows->show(p->wind);
}
} // namespace

void window_state_push(t_patcher* p) {
    if (!p->wind || !g_windows) return;
    const WindowState& w = p->st.ws;
    g_windows->set_look(p->wind, w.flags, w.kind, w.title, w.grow, w.scroll);
    t_rect r{static_cast<int16_t>(p->wt), static_cast<int16_t>(p->wl), static_cast<int16_t>(p->wb),
             static_cast<int16_t>(p->wr)};
    t_rect now{};
    if (!g_windows->get_rect(p->wind, &now) || std::memcmp(&now, &r, sizeof r) != 0)
        g_windows->set_rect(p->wind, r);
}

void window_state_pull(t_patcher* p) {
    t_rect r{};
    if (!p->wind || !g_windows || !g_windows->get_rect(p->wind, &r)) return;
    p->wl = r.left;
    p->wt = r.top;
    p->wr = r.right;
    p->wb = r.bottom;
}

void window_hide(t_patcher* p) {
    if (p->wind && g_windows) g_windows->hide(p->wind);
}

void window_show(t_patcher* p) {
    if (p->wind && g_windows) g_windows->show(p->wind);
}

void window_scroll(t_patcher* p, int h, int v) {
    if (patcher_showing(p)) g_windows->set_scroll(p->wind, h, v);
}

t_rect window_screen_bounds(t_patcher* p) {
    t_rect r{0, 0, 768, 1024};
    if (p->wind && g_windows) g_windows->screen_bounds(p->wind, &r);
    return r;
}

bool patcher_showing(t_patcher* p) {
    return p && p->wind && g_windows && g_windows->showing(p->wind);
}

WindowService* window_service() {
    return g_windows;
}

// A patcher shown inside a box (a bpatcher) draws in the window of the
// patcher around that box unless its own window is showing.
t_patcher* drawing_patcher(t_patcher* p) {
    for (int n = 0; p && !patcher_showing(p) && p->box && n < kMaxNesting; ++n) {
        if (!(p->box->b_moreflags & BOX_SHOWSPATCHER) || !p->box->b_patcher) break;
        p = p->box->b_patcher;
    }
    return p;
}

bool patcher_drawable(t_patcher* p) {
    return patcher_showing(drawing_patcher(p));
}

void patcher_request_redraw(t_patcher* p) {
    if (t_patcher* q = drawing_patcher(p); q != p) {
        // The box showing p is drawn again, and p's boxes with it.
        if (q && patcher_showing(q)) g_windows->redraw_soon(q->wind);
        for (t_patcher* r = p; r != q && r->box; r = r->box->b_patcher)
            r->box->b_flags |= BOX_REDRAW;
        return;
    }
    if (p->wind && g_windows) g_windows->redraw_soon(p->wind);
}

bool window_begin_draw(t_patcher* p) {
    p = drawing_patcher(p);
    return p->wind && g_windows && g_windows->begin_draw(p->wind);
}

void window_end_draw(t_patcher* p) {
    p = drawing_patcher(p);
    if (p->wind && g_windows) g_windows->end_draw(p->wind);
}

void window_erase(t_patcher* p, const t_rect& r) {
    t_rect a = r;
    t_patcher* q = drawing_patcher(p);
    // Inside a box: only what shows through that box (and the boxes around it).
    for (t_patcher* in = p; in != q && in->box; in = in->box->b_patcher) {
        const t_rect& b = in->box->b_rect;
        a.left = std::max(a.left, b.left);
        a.top = std::max(a.top, b.top);
        a.right = std::min(a.right, b.right);
        a.bottom = std::min(a.bottom, b.bottom);
    }
    if (a.right <= a.left || a.bottom <= a.top) return;
    if (q->wind && g_windows) g_windows->erase(q->wind, a);
}

} // namespace kiv::patcher

using namespace kiv;
using namespace kiv::patcher;

extern "C" KIV_API short ispatcher(const void* x) {
    return x && is_patcher(x) ? 1 : 0;
}

extern "C" KIV_API void* object_subpatcher(t_object* x, long* index, void* arg) {
    if (!x || !index || !kiv::is_live(x)) return nullptr;
    void* result = nullptr;
    if (method m = zgetfn(x, gensym("subpatcher"))) {
        auto fn = reinterpret_cast<void* (*)(t_object*, long, void*)>(reinterpret_cast<void (*)(void)>(m));
        result = fn(x, *index, arg);
    }
    *index += 1;
    return result;
}

namespace {
// One patcher and, depth first, what its boxes hold; true when fn stopped
// the walk. A box is its patcher for subpatchers and abstractions; any
// other box's object is asked for its `subpatcher` answers.
bool eachdo(t_patcher* p, t_patcher_eachdo_fn fn, void* arg, int depth) {
    if (!kiv::patcher::is_patcher(p) || depth > kiv::patcher::kMaxNesting) return false;
    if (fn(p, arg)) return true;
    for (t_box* b = p->boxes; b; b = b->b_next) {
        t_object* obj = b->b_object;
        if (!obj || !kiv::is_live(obj)) continue;
        if (kiv::patcher::is_patcher(obj)) {
            if (obj != &p->ob && eachdo(reinterpret_cast<t_patcher*>(obj), fn, arg, depth + 1))
                return true;
            continue;
        }
        if (!zgetfn(obj, gensym("subpatcher"))) continue;
        for (long i = 0; i < 10000;) {
            void* sub = object_subpatcher(obj, &i, nullptr);
            if (!sub) break;
            if (eachdo(static_cast<t_patcher*>(sub), fn, arg, depth + 1)) return true;
        }
    }
    return false;
}
} // namespace

extern "C" KIV_API void patcher_eachdo(t_patcher_eachdo_fn fn, void* arg) {
    if (!fn) return;
    // each_toplevel walks a copy: fn may open patchers (not free them).
    struct Walk {
        t_patcher_eachdo_fn fn;
        void* arg;
        bool stopped;
    } w{fn, arg, false};
    each_toplevel(
        [](t_patcher* p, void* a) {
            auto* w = static_cast<Walk*>(a);
            if (!w->stopped) w->stopped = eachdo(p, w->fn, w->arg, 0);
        },
        &w);
}
