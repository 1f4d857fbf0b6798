// Scripting: the variable table (scripting names of boxes), `objectname`,
// the naming operations, `script` with its keywords, the box-list order
// operations, the click hit test, and deleting boxes while messages may
// still travel through them.
//
// The variable table is a vector, most recent first; a name occurs once per
// patcher. A variable may be empty (its box null).
//
// Box-list order: the box list is most recent first (b_next); boxes are
// drawn oldest first, so the most recent box is on top. "Start of the list"
// below means the bottom of the drawing (the oldest box), "end" the top.
// Background boxes always stand at the start.
//
// Deleting: `script delete` and `replace` may remove the very box whose
// message is being handled (a message box sending "script delete me" to a
// thispatcher) or a box whose outlet is still sending. Such a box leaves the
// patch at once (cords, box list, name, pvars), so nothing reaches it any
// more, and is freed from the low-priority queue once the message has
// finished; the code still running in it reads live memory. Freeing its
// patcher, or the program's end, frees the waiting boxes first.
#include "patcher/patcher_int.h"

#include "kiv/qelem.h"

#include <algorithm>
#include <cstring>

namespace kiv::patcher {

namespace {

std::vector<t_box*>& deleted() {
    static auto* v = new std::vector<t_box*>;
    return *v;
}
bool g_flush_queued = false;

void* flush_queued(t_object*, t_symbol*, short, t_atom*) {
    g_flush_queued = false;
    flush_deleted(nullptr);
    return nullptr;
}

// The object a box's messages go to: its object, or the box itself.
t_object* target_of(t_box* b) {
    return b->b_object && is_live(b->b_object) ? b->b_object : &b->b_ob;
}

t_symbol* box_class(t_box* b) {
    return class_name(target_of(b));
}

Variable* var_make(t_patcher* p, t_symbol* name) {
    if (Variable* v = var_find(p, name)) return v;
    p->st.vars.insert(p->st.vars.begin(), Variable{name, nullptr});
    return &p->st.vars.front();
}

// The variable's box := b; pvars follow (outside a load: the loadbang pass
// connects those of a document).
void var_set(t_patcher* p, t_symbol* name, t_box* b) {
    Variable* v = var_make(p, name);
    if (v->box == b) return;
    bool had = v->box != nullptr;
    v->box = b;
    if (had) pvars_disconnect(p, name);
    if (b && !p->loading) pvars_connect(p, name, b);
}

void var_remove(t_patcher* p, t_symbol* name) {
    auto& v = p->st.vars;
    auto it = std::find_if(v.begin(), v.end(), [name](const Variable& x) { return x.name == name; });
    if (it == v.end()) return;
    v.erase(it);
    pvars_clear(p, name);
}

bool is_sym(const t_atom& a) {
    return a.kind == A_SYMBOL && a.value.sym;
}
bool is_long(const t_atom& a) {
    return a.kind == A_LONG;
}

// Checks the atoms against a pattern: 's' a symbol, 'l' a long.
bool shape(long argc, const t_atom* argv, const char* pat) {
    long n = static_cast<long>(std::strlen(pat));
    if (argc < n) return false;
    for (long i = 0; i < n; ++i)
        if ((pat[i] == 's' && !is_sym(argv[i])) || (pat[i] == 'l' && !is_long(argv[i])))
            return false;
    return true;
}

// The box of an existing variable, or null (reported).
t_box* lookup(t_patcher* p, t_symbol* keyword, t_symbol* name) {
    Variable* v = var_find(p, name);
    if (!v) {
        error("script: %s: no variable %s", keyword->name, name->name);
        return nullptr;
    }
    if (!v->box) {
        error("script: %s: variable %s empty", keyword->name, name->name);
        return nullptr;
    }
    return v->box;
}

// Sends selector rest... to the patcher as a box-making message outside
// any load: the bindings a box maker sets are put back. The new box of p,
// or null.
t_box* make_box(t_patcher* p, t_symbol* sel, long argc, t_atom* argv) {
    void* saved_P = sym::hashP->thing;
    void* saved_B = sym::hashB->thing;
    void* saved_newest = g_newest;
    int16_t ox = g_origin_x, oy = g_origin_y;
    if (!p->loading) g_origin_x = g_origin_y = 0;
    t_box* before = p->boxes;
    void* r = typedmess(&p->ob, sel, argc, argv);
    sym::hashP->thing = saved_P;
    sym::hashB->thing = saved_B;
    g_newest = saved_newest;
    g_origin_x = ox;
    g_origin_y = oy;
    if (!r || !is_live(r) || p->boxes == before || r != p->boxes) return nullptr;
    return static_cast<t_box*>(r);
}

bool same_atom(const t_atom& a, const t_atom& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case A_LONG: return a.value.i == b.value.i;
    case A_FLOAT: return a.value.f == b.value.f;
    case A_SYMBOL: return a.value.sym == b.value.sym;
    default: return std::memcmp(&a.value, &b.value, sizeof a.value) == 0;
    }
}

// The box's stored text is exactly cls rest...
bool text_matches(t_box* b, t_symbol* cls, long argc, const t_atom* argv) {
    const t_atombuf* t = box_text(b);
    if (!t) return argc == 0; // boxes without a text: the class alone
    if (t->count != argc + 1 || !is_sym(t->atoms[0]) || t->atoms[0].value.sym != cls) return false;
    for (long i = 0; i < argc; ++i)
        if (!same_atom(t->atoms[i + 1], argv[i])) return false;
    return true;
}

void notify_userconnect(t_box* b, long outlet) {
    static t_symbol* s_userconnect = gensym("userconnect");
    t_object* obj = b->b_object;
    if (!obj || obj == &b->b_ob || !is_live(obj) || !zgetfn(obj, s_userconnect)) return;
    t_atom a = atom_long(outlet);
    typedmess(obj, s_userconnect, 1, &a);
}

// The cord from outlet a of src to inlet c of dst (numbered as connect
// does), with the keyword's errors.
Cord find_cord(t_patcher* p, const char* kw, t_box* src, long a, t_box* dst, long c) {
    t_outlet* o = box_outlet(src, a, false);
    if (!o) {
        error("%s: no outlet %ld", kw, a);
        return Cord{};
    }
    void* in = box_inlet(dst, c, false);
    if (!in) {
        error("%s: no inlet %ld", kw, c);
        return Cord{};
    }
    std::vector<Cord> all = cords_of(p);
    for (auto cd = all.rbegin(); cd != all.rend(); ++cd) // the newest first
        if (cd->src == src && cd->outlet == o && cd->dst == dst && cd->inlet == in) return *cd;
    error("%s: unable to find connection", kw);
    return Cord{};
}

void box_move_to(t_box* b, long left, long top) {
    t_rect old = b->b_rect;
    long w = old.right - old.left, h = old.bottom - old.top;
    box_erase(b);
    b->b_rect.left = static_cast<int16_t>(left);
    b->b_rect.top = static_cast<int16_t>(top);
    b->b_rect.right = static_cast<int16_t>(left + w);
    b->b_rect.bottom = static_cast<int16_t>(top + h);
    if (b->b_patcher) cords_box_moved(b->b_patcher, b, old);
    b->b_flags &= static_cast<uint16_t>(~BOX_REDRAW);
    box_mark_redraw(b);
}

void redraw_box(t_box* b) {
    box_erase(b);
    b->b_flags &= static_cast<uint16_t>(~BOX_REDRAW);
    box_mark_redraw(b);
}

void send_to(t_object* x, long argc, t_atom* argv) {
    if (argc < 1) return;
    if (argv[0].kind == A_LONG) {
        if (argc == 1)
            typedmess(x, sym::int_, 1, argv);
        else
            typedmess(x, sym::list, argc, argv);
    } else if (argv[0].kind == A_FLOAT) {
        if (argc == 1)
            typedmess(x, sym::float_, 1, argv);
        else
            typedmess(x, sym::list, argc, argv);
    } else if (is_sym(argv[0])) {
        typedmess(x, argv[0].value.sym, argc - 1, argv + 1);
    }
}

struct SavedCord {
    t_box* src;
    long outlet;
    t_box* dst;
    long inlet;
    int color;
    std::vector<long> bends;
};

void replace_keyword(t_patcher* p, t_symbol* kw, long argc, t_atom* argv) {
    t_symbol* name = argv[0].value.sym;
    t_symbol* sel = argv[1].value.sym;
    Variable* v = var_find(p, name);
    t_box* old = v ? v->box : nullptr;
    if (!old) {
        lookup(p, kw, name); // the lookup's error
        if (t_box* b = make_box(p, sel, argc - 2, argv + 2)) var_set(p, name, b);
        return;
    }
    // Where the old box stands (oldest first), and its cords.
    std::vector<t_box*> order = ordered(p);
    auto pos = std::find(order.begin(), order.end(), old) - order.begin();
    std::vector<SavedCord> cords;
    std::vector<Cord> all = cords_of(p);
    for (auto c = all.rbegin(); c != all.rend(); ++c) { // newest first
        if (!c->dst || (c->src != old && c->dst != old)) continue;
        SavedCord s{c->src, box_outlet_number(c->src, c->outlet), c->dst,
                    box_inlet_number(c->dst, c->inlet), c->color(), {}};
        for (int i = 0; i < 2 * c->nbends(); ++i)
            s.bends.push_back(c->bends()[i]);
        cords.push_back(std::move(s));
    }
    std::reverse(cords.begin(), cords.end()); // oldest first, as they were made
    var_remove(p, name);
    box_delete_later(old);
    t_box* nb = make_box(p, sel, argc - 2, argv + 2);
    var_make(p, name);
    if (!nb) return;
    var_set(p, name, nb);
    // From the front of the list to the old box's place.
    std::vector<t_box*>& now = ordered(p); // oldest first, nb last
    now.pop_back();
    long at = std::min<long>(static_cast<long>(pos), static_cast<long>(now.size()));
    now.insert(now.begin() + at, nb);
    t_box* next = nullptr;
    for (t_box* b : now) {
        b->b_next = next;
        next = b;
    }
    p->boxes = next;
    for (SavedCord& s : cords) {
        t_box* src = s.src == old ? nb : s.src;
        t_box* dst = s.dst == old ? nb : s.dst;
        if (s.outlet < 0 || s.inlet < 0) continue;
        int16_t ox = g_origin_x, oy = g_origin_y;
        g_origin_x = g_origin_y = 0;
        Cord c = connect_pair(p, src, s.outlet, dst, s.inlet, static_cast<int>(s.bends.size() / 2),
                              s.bends.data());
        g_origin_x = ox;
        g_origin_y = oy;
        if (!c) continue;
        if (s.color) cord_set_color(c, s.color);
        notify_userconnect(src, s.outlet);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Variables

Variable* var_find(t_patcher* p, t_symbol* name) {
    for (Variable& v : p->st.vars)
        if (v.name == name) return &v;
    return nullptr;
}

Variable* var_of_box(t_patcher* p, t_box* b) {
    if (!b) return nullptr;
    for (Variable& v : p->st.vars)
        if (v.box == b) return &v;
    return nullptr;
}

void var_remove_box(t_patcher* p, t_box* b) {
    std::vector<t_symbol*> names;
    for (const Variable& v : p->st.vars)
        if (v.box == b) names.push_back(v.name);
    for (t_symbol* n : names)
        var_remove(p, n);
}

void* objectname_message(t_patcher* p, t_symbol* name) {
    if (!p->boxes || !name || var_find(p, name)) return nullptr;
    var_set(p, name, p->boxes);
    return nullptr;
}

bool name_box(t_box* b, t_symbol* name) {
    t_patcher* p = b ? b->b_patcher : nullptr;
    if (!p || !is_patcher(p) || !name) return false;
    Variable* v = var_find(p, name);
    if (v && v->box == b) return true;
    if (v) {
        error("%s: name already in use", name->name);
        return false;
    }
    if (Variable* mine = var_of_box(p, b)) {
        t_symbol* old = mine->name;
        pvars_disconnect(p, old);
        mine->name = name;
        pvars_connect(p, name, b);
        return true;
    }
    var_set(p, name, b);
    return true;
}

void unname_box(t_box* b) {
    t_patcher* p = b ? b->b_patcher : nullptr;
    if (!p || !is_patcher(p)) return;
    if (Variable* v = var_of_box(p, b)) var_remove(p, v->name);
}

// ---------------------------------------------------------------------------
// Deleting

void box_delete_later(t_box* b) {
    if (!b || !is_live(b) || (b->b_private & kDetached)) return;
    box_detach(b);
    b->b_private |= kDetached;
    deleted().push_back(b);
    if (!g_flush_queued) {
        g_flush_queued = true;
        defer_low(registry(), as_method(flush_queued), nullptr, 0, nullptr);
    }
}

void flush_deleted(t_patcher* p) {
    auto& v = deleted();
    std::vector<t_box*> mine;
    if (!p) {
        mine.swap(v);
    } else {
        for (t_box* b : v)
            if (b->b_patcher == p) mine.push_back(b);
        std::erase_if(v, [p](t_box* b) { return b->b_patcher == p; });
    }
    // A box's object may be a patcher holding more such boxes: each release
    // may add to the list, which is taken again afterwards.
    for (t_box* b : mine)
        box_release(b);
}

size_t deleted_pending() {
    return deleted().size();
}

// ---------------------------------------------------------------------------
// Order and the hit test

void box_reorder(t_box* b, bool front) {
    t_patcher* p = b->b_patcher;
    if (!p) return;
    for (t_box* x = p->boxes; x; x = x->b_next)
        x->b_flags &= static_cast<uint16_t>(~BOX_SELECTED);
    b->b_flags |= BOX_SELECTED;
    std::vector<t_box*> v = ordered(p); // bottom (start) to top (end)
    v.erase(std::find(v.begin(), v.end(), b));
    auto first_fg = std::find_if(v.begin(), v.end(), [](t_box* x) {
        return !(x->b_layer & BOX_LAYER_BACKGROUND);
    });
    bool bg = b->b_layer & BOX_LAYER_BACKGROUND;
    if (front)
        v.insert(bg ? first_fg : v.end(), b);
    else
        v.insert(bg ? v.begin() : first_fg, b);
    t_box* next = nullptr;
    for (t_box* x : v) {
        x->b_next = next;
        next = x;
    }
    p->boxes = next;
    p->st.order = std::move(v);
    p->st.order_valid = true;
    b->b_flags &= static_cast<uint16_t>(~BOX_SELECTED);
    redraw_box(b);
    patcher_request_redraw(p);
}

t_box* hit_test(t_patcher* p, int h, int v) {
    t_box* found = nullptr;
    const std::vector<t_box*>& order = ordered(p);
    for (t_box* b : order) {
        t_rect r = b->b_rect;
        if (!p->locked) ++r.bottom;
        if (h < r.left || h >= r.right || v < r.top || v >= r.bottom) continue;
        bool bg = b->b_layer & BOX_LAYER_BACKGROUND;
        if (p->locked && ((b->b_moreflags & (0x0002 | BOX_HIDDEN)) ||
                          (b->b_layer & BOX_LAYER_NOCLICK)))
            continue;
        if ((p->st.layer_view & 0x08) && bg) continue;
        if ((p->st.layer_view & 0x40) && !bg) continue;
        if (!p->locked && p->bglock && bg) continue;
        found = b;
    }
    return found;
}

// ---------------------------------------------------------------------------
// script

void* script_message(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    if (argc < 2 || !is_sym(argv[0])) return nullptr;
    t_symbol* kw = argv[0].value.sym;
    const char* k = kw->name;
    long n = argc - 1;
    t_atom* a = argv + 1;
    auto is = [k](const char* w) { return std::strcmp(k, w) == 0; };

    if (is("hidden")) {
        if (!is_sym(a[0])) return nullptr;
        bool saved = g_hidden_next;
        g_hidden_next = true;
        script_message(p, nullptr, n, a);
        g_hidden_next = saved;
        return nullptr;
    }
    if (is("comment")) return nullptr;
    if (is("new")) {
        if (!shape(n, a, "ss")) return nullptr;
        t_symbol* name = a[0].value.sym;
        var_make(p, name);
        t_box* b = make_box(p, a[1].value.sym, n - 2, a + 2);
        if (b) var_set(p, name, b);
        return nullptr;
    }
    if (is("class")) {
        if (!shape(n, a, "ss")) return nullptr;
        t_symbol* cls = a[1].value.sym;
        var_make(p, a[0].value.sym);
        for (t_box* b : std::vector<t_box*>(ordered(p)))
            if (box_class(b) == cls && text_matches(b, cls, n - 2, a + 2)) {
                var_set(p, a[0].value.sym, b);
                break;
            }
        return nullptr;
    }
    if (is("nth")) {
        if (!shape(n, a, "ssl")) return nullptr;
        t_symbol* cls = a[1].value.sym;
        long want = a[2].value.i, seen = 0;
        var_make(p, a[0].value.sym);
        for (t_box* b : std::vector<t_box*>(ordered(p)))
            if (box_class(b) == cls && ++seen == want) {
                var_set(p, a[0].value.sym, b);
                return nullptr;
            }
        error("script: instance %ld of %s not found", want, cls->name);
        return nullptr;
    }
    if (is("selected")) {
        if (!shape(n, a, "s")) return nullptr;
        post("made variable %s", a[0].value.sym->name);
        var_make(p, a[0].value.sym);
        for (t_box* b : std::vector<t_box*>(ordered(p)))
            if (b->b_flags & BOX_SELECTED) {
                var_set(p, a[0].value.sym, b);
                break;
            }
        return nullptr;
    }
    if (is("replace")) {
        if (!shape(n, a, "ss")) return nullptr;
        replace_keyword(p, kw, n, a);
        return nullptr;
    }
    if (is("connect") || is("disconnect") || is("connectcolor")) {
        if (!shape(n, a, "slsl")) return nullptr;
        if (n >= 5 && !is_long(a[4]) && !is("disconnect")) return nullptr;
        t_box* src = lookup(p, kw, a[0].value.sym);
        if (!src) return nullptr;
        t_box* dst = lookup(p, kw, a[2].value.sym);
        if (!dst) return nullptr;
        long outno = a[1].value.i, inno = a[3].value.i;
        int color = n >= 5 && is_long(a[4]) ? static_cast<int>(a[4].value.i) : 0;
        if (is("connect")) {
            int16_t ox = g_origin_x, oy = g_origin_y;
            g_origin_x = g_origin_y = 0;
            Cord c = src == dst ? Cord{} : connect_pair(p, src, outno, dst, inno, 0, nullptr);
            g_origin_x = ox;
            g_origin_y = oy;
            if (!c) return nullptr;
            if (color) cord_set_color(c, color);
        } else {
            Cord c = find_cord(p, k, src, outno, dst, inno);
            if (!c) return nullptr;
            if (is("disconnect"))
                cord_free(p, c);
            else
                cord_set_color(c, color);
            patcher_request_redraw(p);
        }
        notify_userconnect(src, outno);
        return nullptr;
    }

    // The keywords below work on one existing variable.
    if (!is_sym(a[0])) return nullptr;
    t_symbol* name = a[0].value.sym;
    struct Need {
        const char* kw;
        const char* pat;
    };
    static const Need needs[] = {{"move", "sll"},         {"offset", "sll"},
                                 {"offsetfrom", "sslll"}, {"size", "sll"},
                                 {"hide", "s"},           {"show", "s"},
                                 {"delete", "s"},         {"send", "s"},
                                 {"sendbox", "s"},        {"ignoreclick", "s"},
                                 {"respondtoclick", "s"}, {"bringtofront", "s"},
                                 {"sendtoback", "s"},     {"background", "sl"}};
    const Need* need = nullptr;
    for (const Need& x : needs)
        if (is(x.kw)) need = &x;
    if (!need) {
        error("patcher: unknown script keyword %s", k);
        return nullptr;
    }
    if (!shape(n, a, need->pat)) return nullptr;
    t_box* b = lookup(p, kw, name);
    if (!b) return nullptr;

    if (is("move")) {
        box_move_to(b, a[1].value.i, a[2].value.i);
    } else if (is("offset")) {
        box_move_to(b, b->b_rect.left + a[1].value.i, b->b_rect.top + a[2].value.i);
    } else if (is("offsetfrom")) {
        t_box* o = lookup(p, kw, a[1].value.sym);
        if (!o) return nullptr;
        bool corner = a[2].value.i != 0;
        long x = corner ? o->b_rect.right : o->b_rect.left;
        long y = corner ? o->b_rect.bottom : o->b_rect.top;
        box_move_to(b, x + a[3].value.i, y + a[4].value.i);
    } else if (is("size")) {
        box_size(b, static_cast<short>(a[1].value.i), static_cast<short>(a[2].value.i));
    } else if (is("hide") || is("show")) {
        if (is("hide"))
            b->b_moreflags |= BOX_HIDDEN;
        else
            b->b_moreflags &= static_cast<uint16_t>(~BOX_HIDDEN);
        b->b_flags &= static_cast<uint16_t>(~BOX_REDRAW);
        box_erase(b);
        patcher_request_redraw(p);
    } else if (is("delete")) {
        var_remove(p, name);
        box_delete_later(b);
    } else if (is("send")) {
        send_to(target_of(b), n - 1, a + 1);
    } else if (is("sendbox")) {
        send_to(&b->b_ob, n - 1, a + 1);
    } else if (is("ignoreclick")) {
        b->b_layer |= BOX_LAYER_NOCLICK;
    } else if (is("respondtoclick")) {
        b->b_layer &= static_cast<uint8_t>(~BOX_LAYER_NOCLICK);
    } else if (is("bringtofront") || is("sendtoback")) {
        box_reorder(b, is("bringtofront"));
    } else if (is("background")) {
        if (a[1].value.i)
            b->b_layer |= BOX_LAYER_BACKGROUND;
        else
            b->b_layer &= static_cast<uint8_t>(~BOX_LAYER_BACKGROUND);
        redraw_box(b);
    }
    return nullptr;
}

} // namespace kiv::patcher
