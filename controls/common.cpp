// What the controls share: registration, the redraw queue task, record
// writing, atom conversions and font measuring.
#include "controls/controls_int.h"

#include <cmath>
#include <limits>

namespace kiv::controls {

// Sets up the control classes once and holds the helpers they share. A control asks for a redraw
// by setting its queue element, whose task then invalidates the box in its window. Records are
// wrapped here in their opening and closing atoms before they go to the document. The two
// measuring functions work inside a guard that swaps in a private one-pixel port and puts the
// caller's port back.
void register_all() {
    static bool done = false;
    if (done) return;
    done = true;
    register_number();
    register_buttons();
    register_preset();
    register_picture();
    register_uibogus();
}

void redraw_task(t_box* b) {
    // Marks the box's area invalid in its window; the window's next update
    // sends it "update" with the clip set. Without a window nothing happens.
    if (b && b->b_patcher && box_visible(b)) box_erase(b);
}

t_qelem* redraw_qelem(t_box* b) {
    return qelem_new(b, as_method(redraw_task));
}

t_atom semicolon() {
    t_atom a;
    a.kind = A_SEMICOLON;
    a.value.i = 0;
    return a;
}

void save_record(t_binbuf* doc, const t_box* b, std::vector<t_atom> atoms) {
    std::vector<t_atom> rec;
    // Three extra places: the opening symbol, the optional hidden mark and the closing semicolon.
    rec.reserve(atoms.size() + 3);
    rec.push_back(atom_sym(sym::hashP));
    if (b->b_moreflags & BOX_HIDDEN) rec.push_back(atom_sym(sym::hidden));
    rec.insert(rec.end(), atoms.begin(), atoms.end());
    rec.push_back(semicolon());
    binbuf_append_atoms(doc, static_cast<long>(rec.size()), rec.data());
}

long saturate(double x) {
    // NaN passes neither range test below, and casting it to an integer is undefined, so it is
    // caught first.
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return 2147483647L;
    if (x <= -2147483648.0) return -2147483648L;
    return static_cast<long>(x); // toward zero
}

long atom_long_value(const t_atom& a) {
    if (a.kind == A_LONG) return a.value.i;
    if (a.kind == A_FLOAT) return saturate(a.value.f);
    return 0;
}

double atom_double_value(const t_atom& a) {
    if (a.kind == A_LONG) return a.value.i;
    if (a.kind == A_FLOAT) return a.value.f;
    return 0;
}

namespace {

// A one-pixel world whose port measures text.
tb::GrafPtr measure_port() {
    static tb::GWorldPtr world = nullptr;
    if (!world) {
        tb::Rect r{0, 0, 1, 1};
        // A failed creation leaves world null, so the next measurement tries again.
        if (tb::NewGWorld(&world, 32, &r, nullptr, nullptr, 0) != 0) world = nullptr;
    }
    return reinterpret_cast<tb::GrafPtr>(world);
}

struct InMeasurePort {
    tb::GrafPtr saved = nullptr;
    bool ok = false;
    InMeasurePort(short font, short size, tb::Style face) {
        tb::GetPort(&saved);
        tb::GrafPtr p = measure_port();
        if (!p) return;
        tb::SetPort(p);
        tb::TextFont(font);
        tb::TextSize(size);
        tb::TextFace(face);
        ok = true;
    }
    // Runs even when no measuring port was made; saved was read before that test.
    ~InMeasurePort() { tb::SetPort(saved); }
};

} // namespace

Metrics measure_font(short font, short size) {
    InMeasurePort in(font, size, tb::normal);
    tb::FontInfo fi{0, 0, 0, 0};
    if (in.ok) tb::GetFontInfo(&fi);
    return Metrics{fi.ascent, fi.descent, fi.leading};
}

int text_width(short font, short size, tb::Style face, const std::string& text) {
    InMeasurePort in(font, size, face);
    if (!in.ok || text.empty()) return 0;
    // The count is passed as a short, so text beyond 255 bytes is left out of the width.
    return tb::TextWidth(text.data(), 0, static_cast<short>(std::min<size_t>(text.size(), 255)));
}

} // namespace kiv::controls
