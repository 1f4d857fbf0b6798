// The placeholder user box (uibogus): keeps the record of a "user" box
// whose plug-in class makes no object, so a document loads and is written
// back unchanged. It ignores every message and click, and draws a gray
// frame with the class name in brackets.
#include "controls/controls_int.h"

namespace kiv::controls {

namespace {

struct Bogus {
    t_box box;
    t_symbol* cls;
    t_atombuf* atoms; // the record's atoms after the class name
};

t_method_entry* g_bogus = nullptr;

void* bogus_nothing(Bogus*) {
    return nullptr;
}
void* bogus_int(Bogus*, long) {
    return nullptr;
}
void* bogus_float(Bogus*, double) {
    return nullptr;
}
void* bogus_any(Bogus*, t_symbol*, long, t_atom*) {
    return nullptr;
}

void* bogus_update(Bogus* x) {
    t_box* b = &x->box;
    tb::Rect r = ui::to_tb(b->b_rect);
    tb::PenNormal();
    tb::RGBColor black{0, 0, 0};
    tb::RGBForeColor(&black);
    tb::PenPat(&tb::GrayPattern());
    tb::FrameRect(&r);
    tb::PenNormal();
    tb::TextFont(3);
    tb::TextSize(9);
    tb::TextFace(tb::normal);
    tb::MoveTo(static_cast<short>(r.left + 4), static_cast<short>(r.top + 12));
    std::string label = std::string("(") + x->cls->name + ")";
    ui::draw_truncated(label.c_str(), (r.right - r.left) - 7);
    return nullptr;
}

void* bogus_psave(Bogus* x, t_binbuf* doc) {
    std::vector<t_atom> rec = {atom_sym(sym::user), atom_sym(x->cls)};
    if (x->atoms) rec.insert(rec.end(), x->atoms->atoms, x->atoms->atoms + x->atoms->count);
    save_record(doc, &x->box, std::move(rec));
    return nullptr;
}

void bogus_free(Bogus* x) {
    if (x->atoms) atombuf_free(x->atoms);
    x->atoms = nullptr;
}

// A "user" record (kind user; atoms: class name, then the plug-in's atoms).
t_box* bogus_make(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_SYMBOL) return nullptr;
    auto* x = static_cast<Bogus*>(newobject(g_bogus));
    if (!x) return nullptr;
    x->cls = argv[0].value.sym;
    x->atoms = atombuf_new(argc - 1, argv + 1);
    auto at = [&](long i) { return i < argc ? atom_long_value(argv[i]) : 0L; };
    long left = at(1), top = at(2);
    t_box* b = &x->box;
    box_new(b, p, BOX_CREATOR_OBJECT | 1, static_cast<short>(left), static_cast<short>(top),
            static_cast<short>(left + 100), static_cast<short>(top + 17));
    b->b_object = &b->b_ob;
    // Cords written for the plug-in's box are kept.
    b->b_moreflags |= BOX_GROWS;
    return b;
}

} // namespace

void register_uibogus() {
    g_bogus = class_define({
        .name = "uibogus",
        .freefn = as_method(bogus_free),
        .size = sizeof(Bogus),
        .methods = {{"bang", as_method(bogus_nothing)},
                    {"int", as_method(bogus_int), {A_LONG}},
                    {"float", as_method(bogus_float), {A_FLOAT}},
                    {"update", as_method(bogus_update), {A_DIRECT_ONLY}},
                    {"psave", as_method(bogus_psave), {A_DIRECT_ONLY}},
                    {"anything", as_method(bogus_any), {A_UNTYPED}}},
    });
    patcher::register_box_kind(patcher::user_fallback_kind(), bogus_make);
}

} // namespace kiv::controls
