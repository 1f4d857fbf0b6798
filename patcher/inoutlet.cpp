// Subpatchers: the `inlet` and `outlet` boxes, a patcher taking over its
// box (`imbed`), `comlet`, and the registry's box entries (vnewex, vinlet,
// ...).
//
// An inlet box gives its patcher P a general inlet whose receiver is the
// box's own outlet: whatever reaches that inlet of P's box outside comes out
// of the inlet box inside. An outlet box is the mirror image: P gets an
// outlet, the box an inlet whose receiver is that outlet. P's inlets (and
// outlets) run left to right by their boxes' left edges; the older of two
// boxes at the same edge comes first. They are put in order when P takes
// over its box and whenever one is added while P is in a box.
#include "patcher/patcher_int.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace kiv::patcher {

namespace {

struct InOutletBox {
    t_box box;
    void* port;         // the inlet (inlet box) or outlet (outlet box) made on the patcher
    void* own;          // the box's own outlet (inlet box) or inlet (outlet box)
    t_atombuf* comment; // assistance text, or null
};

t_method_entry* g_inlet_box_class = nullptr;
t_method_entry* g_outlet_box_class = nullptr;
t_atombuf* g_comlet = nullptr; // kept by `comlet` for the next inlet or outlet box

InOutletBox* io(t_box* b) {
    return reinterpret_cast<InOutletBox*>(b);
}

void inoutlet_free(InOutletBox* x) {
    if (x->comment) atombuf_free(x->comment);
    x->comment = nullptr;
}

void* inoutlet_psave(InOutletBox* x, t_binbuf* doc) {
    t_box* b = &x->box;
    if (x->comment && x->comment->count > 0) {
        t_atom head[2] = {atom_sym(sym::hashN), atom_sym(sym::comlet)};
        append_record(doc, head, 2, x->comment->atoms, x->comment->count, false);
    }
    t_atom rec[8];
    int n = 0;
    rec[n++] = atom_sym(sym::hashP);
    if (b->b_moreflags & BOX_HIDDEN) rec[n++] = atom_sym(sym::hidden);
    rec[n++] = atom_sym((b->b_flags & BOX_INLETBOX) ? sym::inlet : sym::outlet);
    rec[n++] = atom_long(b->b_rect.left);
    rec[n++] = atom_long(b->b_rect.top);
    rec[n++] = atom_long(b->b_rect.right - b->b_rect.left);
    rec[n++] = atom_long(0);
    append_record(doc, rec, n, nullptr, 0, false);
    return nullptr;
}

void* inoutlet_comment(InOutletBox* x, t_symbol*, long argc, t_atom* argv) {
    if (x->comment) atombuf_free(x->comment);
    x->comment = argc > 0 ? atombuf_new(argc, argv) : nullptr;
    return nullptr;
}

std::string comment_text(const InOutletBox* x) {
    std::string s;
    if (!x->comment) return s;
    for (int32_t i = 0; i < x->comment->count; ++i) {
        const t_atom& a = x->comment->atoms[i];
        if (!s.empty() && a.kind != A_SEMICOLON && a.kind != A_COMMA) s += ' ';
        atom_message_text(a, s);
    }
    return s;
}

// assist (box, message, argument, text): the comment, the assistance text
// of the patcher's inlet or outlet that the box made (at most 255
// characters; empty without a comment).
void* inoutlet_assist(InOutletBox* x, void*, long, long, char* dst) {
    if (!dst) return nullptr;
    std::snprintf(dst, 256, "%s", comment_text(x).c_str());
    return nullptr;
}

// The number (from 1) of the patcher's inlet or outlet that the box made,
// or 0.
long port_number(InOutletBox* x) {
    t_patcher* p = x->box.b_patcher;
    if (!p || !x->port) return 0;
    long i = (x->box.b_flags & BOX_INLETBOX)
                 ? chains::inlet_index(&p->ob, x->port)
                 : chains::outlet_index(&p->ob, static_cast<t_outlet*>(x->port));
    return i < 0 ? 0 : i + 1;
}

// info: no inspector here; the console names the port and its comment.
void* inoutlet_info(InOutletBox* x) {
    std::string c = comment_text(x);
    post("%s %ld: %s", (x->box.b_flags & BOX_INLETBOX) ? "inlet" : "outlet", port_number(x),
         c.empty() ? "(no comment)" : c.c_str());
    return nullptr;
}

// dblclick: the way out of a subpatcher. The patcher around the box that
// holds this one comes to the front, where the cords of this inlet or
// outlet arrive (a double click on a subpatcher's box is the way in).
void* inoutlet_dblclick(InOutletBox* x) {
    static t_symbol* s_front = gensym("front");
    t_patcher* p = x->box.b_patcher;
    t_box* holder = p ? p->box : nullptr;
    if (holder && holder->b_patcher) typedmess(&drawing_patcher(holder->b_patcher)->ob, s_front, 0, nullptr);
    return nullptr;
}

t_box* make_inoutlet(t_patcher* p, t_symbol* kind, long argc, t_atom* argv) {
    if (memory_low()) return nullptr;
    bool is_in = kind == sym::inlet;
    long v[8];
    patchbox(argc, argv, 15, v);
    auto* x = static_cast<InOutletBox*>(newobject(is_in ? g_inlet_box_class : g_outlet_box_class));
    if (!x) return nullptr;
    t_box* b = &x->box;
    box_new(b, p, BOX_CREATOR_INOUTLET, static_cast<short>(v[0]), static_cast<short>(v[1]),
            static_cast<short>(v[0] + v[2]), static_cast<short>(v[1] + v[2]));
    b->b_flags |= is_in ? BOX_INLETBOX : BOX_OUTLETBOX;
    b->b_object = &b->b_ob;
    if (is_in) {
        auto* own = outlet_new(b, nullptr);
        x->own = own;
        x->port = own ? inlet4(p, own, nullptr, nullptr) : nullptr;
        if (x->port) chains::inlet_first_to_end(&p->ob);
    } else {
        auto* port = outlet_new(p, nullptr);
        x->port = port;
        if (port) chains::outlet_first_to_end(&p->ob);
        x->own = port ? inlet4(b, port, nullptr, nullptr) : nullptr;
    }
    x->comment = g_comlet;
    g_comlet = nullptr;
    if (p->box) {
        order_ports(p);
        box_ready(p->box);
    }
    return b;
}

void* comlet_new(t_symbol*, long argc, t_atom* argv) {
    if (g_comlet) atombuf_free(g_comlet);
    g_comlet = argc > 0 ? atombuf_new(argc, argv) : nullptr;
    return nullptr;
}

// vnewex, vinlet, ...: the first atom names the patcher.
void* vbox_new(t_symbol* s, long argc, t_atom* argv) {
    if (g_box_text_depth > 0) {
        // Named in an object box's text: the box cannot hold a box, and the
        // document being read must not grow one more box at each reading.
        error("%s: not an object", s->name);
        return nullptr;
    }
    t_patcher* p = nullptr;
    if (argc >= 1) {
        if (argv[0].kind == A_SYMBOL && argv[0].value.sym &&
            known_patcher(argv[0].value.sym->thing))
            p = static_cast<t_patcher*>(argv[0].value.sym->thing);
        else if (argv[0].kind == A_OBJECT && known_patcher(argv[0].value.obj))
            p = reinterpret_cast<t_patcher*>(argv[0].value.obj);
    }
    if (!p) {
        error("getpatbox: bad patcher");
        return nullptr;
    }
    t_symbol* kind = gensym(s->name + 1); // "vinlet" -> "inlet"
    return typedmess(&p->ob, kind, argc - 1, argv + 1);
}

} // namespace

bool is_inletbox(t_box* b) {
    return b && is_live(b) && b->b_ob.methods == g_inlet_box_class;
}
bool is_outletbox(t_box* b) {
    return b && is_live(b) && b->b_ob.methods == g_outlet_box_class;
}

void define_inoutlet_classes() {
    for (int k = 0; k < 2; ++k) {
        t_method_entry* cls = class_define({
            .name = k == 0 ? "inlet" : "outlet",
            .freefn = as_method(inoutlet_free),
            .size = sizeof(InOutletBox),
            .methods = {{"psave", as_method(inoutlet_psave), {A_DIRECT_ONLY}},
                        {"comment", as_method(inoutlet_comment), {A_UNTYPED}},
                        {"assist", as_method(inoutlet_assist), {A_DIRECT_ONLY}},
                        {"dblclick", as_method(inoutlet_dblclick), {A_DIRECT_ONLY}},
                        {"info", as_method(inoutlet_info), {A_DIRECT_ONLY}}},
        });
        (k == 0 ? g_inlet_box_class : g_outlet_box_class) = cls;
        note_box_class(cls);
    }
    register_box_kind(sym::inlet, make_inoutlet);
    register_box_kind(sym::outlet, make_inoutlet);
}

void install_box_registry_entries() {
    registry_set_builtin(sym::comlet, as_method(comlet_new), {A_UNTYPED});
    for (t_symbol* s :
         {sym::vnewex, sym::vnewobj, sym::vinlet, sym::voutlet, sym::vbutton, sym::vtoggle,
          sym::vslider, sym::vmessage, sym::vcomment, sym::vnumber, sym::vflonum})
        registry_set_builtin(s, as_method(vbox_new), {A_UNTYPED});
}

void order_ports(t_patcher* p) {
    std::vector<t_box*> ins, outs;
    for (t_box* b = p->boxes; b; b = b->b_next) {
        if (is_inletbox(b) && io(b)->port)
            ins.push_back(b);
        else if (is_outletbox(b) && io(b)->port)
            outs.push_back(b);
    }
    // The list is newest first; oldest first makes ties keep the older box first.
    std::reverse(ins.begin(), ins.end());
    std::reverse(outs.begin(), outs.end());
    auto by_left = [](const t_box* a, const t_box* b) { return a->b_rect.left < b->b_rect.left; };
    std::stable_sort(ins.begin(), ins.end(), by_left);
    std::stable_sort(outs.begin(), outs.end(), by_left);
    std::vector<t_inlet*> in_order;
    for (t_box* b : ins)
        in_order.push_back(static_cast<t_inlet*>(io(b)->port));
    std::vector<t_outlet*> out_order;
    for (t_box* b : outs)
        out_order.push_back(static_cast<t_outlet*>(io(b)->port));
    if (static_cast<int>(in_order.size()) == chains::inlet_count(&p->ob))
        chains::set_inlet_order(&p->ob, in_order);
    if (static_cast<int>(out_order.size()) == chains::outlet_count(&p->ob))
        chains::set_outlet_order(&p->ob, out_order);
}

void inoutlet_detach(t_box* b) {
    InOutletBox* x = io(b);
    t_patcher* p = b->b_patcher;
    void* port = x->port;
    x->port = nullptr;
    if (!port || !p) return;
    t_box* outer = p->box;
    if (outer && outer->b_patcher) {
        t_patcher* parent = outer->b_patcher;
        for (const Cord& c : cords_of(parent)) {
            bool hit = is_inletbox(b) ? (c.dst == outer && c.inlet == port)
                                      : (c.src == outer && c.outlet == port);
            if (hit) cord_free(parent, c);
        }
    }
    // P's inlet must not outlive the box's outlet it sends to; P's outlet
    // goes with the box that feeds it.
    freeobject(static_cast<t_object*>(port));
    if (outer) {
        box_ready(outer);
    }
}

void* imbed_message(t_patcher* p, t_box* b) {
    // Only the box that holds this patcher can contain it (a document may
    // send imbed with any object).
    if (!is_box_object(b) || b->b_object != &p->ob) {
        error("patcher: imbed: not its box");
        return nullptr;
    }
    return imbed_into(p, b);
}

void* imbed_into(t_patcher* p, t_box* b) {
    if (p->box) {
        error("patcher: already in a box");
        return nullptr;
    }
    p->box = b;
    toplevel_remove(p);
    order_ports(p);
    box_erase(b);
    box_ready(b);
    p->held = true;
    return nullptr;
}

bool comlet_pending() {
    return g_comlet != nullptr;
}

void drop_pending_comlet() {
    if (g_comlet) atombuf_free(g_comlet);
    g_comlet = nullptr;
}

} // namespace kiv::patcher
