// Button, toggle and slider: small square or narrow boxes that send bang,
// hold 0 or non-zero, or map a vertical position to an int.
//
// Each redraws through its queue element, so values may arrive from timed
// code; outputs caused by the mouse raise the lockout flag. The button's
// flash clock runs on the scheduler (150 ms after the last bang).
#include "controls/controls_int.h"

#include <algorithm>

namespace kiv::controls {

namespace {

// Three box classes share one pattern. A make function reads the saved numbers through place(),
// allocates the object, sets up its box and then adds the queue element and the outlet. Messages
// change the stored state, and the update method later paints from that state without sending
// anything. Clicks on the button and the slider continue in wind_drag callbacks, which check
// is_live before touching the object. The psave methods write their numbers in the order the make
// functions read them, so the two must change together.
constexpr long kFlashMs = 150;

void fill(const tb::Rect& r, int palette_index) {
    tb::RGBColor c = ui::palette(palette_index);
    tb::RGBForeColor(&c);
    tb::PaintRect(&r);
}

// Resets the pen so that the frame is one pixel wide, which is the border inset1 leaves out of the
// background fill. Changing one means changing the other.
void frame_black(const tb::Rect& r) {
    tb::RGBColor black{0, 0, 0};
    tb::RGBForeColor(&black);
    tb::PenNormal();
    tb::FrameRect(&r);
}

tb::Rect inset1(const t_box* b) {
    tb::Rect r = ui::to_tb(b->b_rect);
    tb::InsetRect(&r, 1, 1);
    return r;
}

// Left, top, size (default) and the further numbers of a record.
struct Place {
    long left, top, width;
    long more[5];
    // Tells a number that was left out from one given as 0, which the slider needs for its
    // defaults.
    long count; // numbers given after the width
};

Place place(long argc, t_atom* argv, short default_width) {
    long v[8] = {};
    patchbox(argc, argv, default_width, v);
    Place p{v[0], v[1], v[2], {v[3], v[4], v[5], v[6], v[7]}, 0};
    // Counts up to five integers after the width and stops at the first atom of another kind. A
    // record of left, top, width, 128, 10 gives argc 5, so the loop ends with i at 4 and a count
    // of 2.
    for (long i = 3; i < argc && i < 8 && argv[i].kind == A_LONG; ++i)
        p.count = i - 2;
    return p;
}

// Makes `b` a square box of the record's width (15 when none is given) at
// the record's place, holding itself as its object: button and toggle.
void square_box_new(t_box* b, t_patcher* p, const Place& pl) {
    // A zero or negative width also becomes 15. The height is taken from the same number, so a
    // record needs only the width.
    long size = pl.width > 0 ? pl.width : 15;
    box_new(b, p, BOX_CREATOR_OBJECT | 1, static_cast<short>(pl.left), static_cast<short>(pl.top),
            static_cast<short>(pl.left + size), static_cast<short>(pl.top + size));
    b->b_object = &b->b_ob;
}

// ---------------------------------------------------------------------------
// Button

struct Button {
    // Must stay the first member: button_make hands out the address of this box, while the methods
    // take the same object as a Button pointer.
    t_box box;
    t_clock* flash;
    t_qelem* q;
    int16_t diameter;
    // The box width that diameter was worked out for, so that it is recomputed only after a
    // resize.
    int16_t for_width;
    bool lit;
    // True from a click until the mouse-up. Meanwhile the flash clock may fire but must not turn
    // the light off.
    bool held;
    t_outlet* out;
};

t_method_entry* g_button = nullptr;

void button_diameter(Button* x) {
    int w = x->box.b_rect.right - x->box.b_rect.left;
    if (w == x->for_width) return;
    x->for_width = static_cast<int16_t>(w);
    // Width 15 has its own diameter of 10, where the general rule would give 8. Otherwise six
    // pixels come off and the result is rounded down to even: 20 and 21 both give 14. Very small
    // boxes come out negative, and the next line turns that into 0, which draws no circle.
    int d = w == 15 ? 10 : (w - 6) & ~1;
    x->diameter = static_cast<int16_t>(std::max(d, 0));
}

void* button_update(Button* x) {
    t_box* b = &x->box;
    button_diameter(x);
    tb::PenNormal();
    fill(inset1(b), 21);
    int w = b->b_rect.right - b->b_rect.left;
    // Odd widths lose a pixel to the rounding in button_diameter, so their circle starts one pixel
    // further in. Width 21 runs from 4 to 18 and width 20 from 3 to 17, both leaving 3 pixels at
    // the far side.
    int off = (w % 2 == 1 && w != 15) ? 4 : 3;
    auto circle = [&](int dx) {
        return tb::Rect{static_cast<int16_t>(b->b_rect.top + off + dx),
                        static_cast<int16_t>(b->b_rect.left + off + dx),
                        static_cast<int16_t>(b->b_rect.top + off + dx + x->diameter),
                        static_cast<int16_t>(b->b_rect.left + off + dx + x->diameter)};
    };
    if (x->diameter > 0) {
        // Three equal circles along the diagonal, and the painting order makes the relief: the one
        // in the middle goes last and leaves a thin crescent of entry 0 at the lower right and of
        // entry 27 at the upper left. When lit, the lower right circle is painted again over them.
        tb::Rect c0 = circle(0), c2 = circle(-2), c1 = circle(-1);
        tb::RGBColor c = ui::palette(0);
        tb::RGBForeColor(&c);
        tb::PaintOval(&c0);
        c = ui::palette(27);
        tb::RGBForeColor(&c);
        tb::PaintOval(&c2);
        box_color(b);
        tb::PaintOval(&c1);
        if (x->lit) {
            c = ui::palette(32);
            tb::RGBForeColor(&c);
            tb::PaintOval(&c0);
        }
    }
    frame_black(ui::to_tb(b->b_rect));
    forecolor(1);
    return nullptr;
}

void button_redraw(Button* x) {
    if (x->q) qelem_set(x->q);
}

// Shared by all the messages that trigger the button; their arguments are dropped. A redraw is
// requested only when the light goes on, but the clock is set again each time. The bang goes out
// last, so a patch that feeds back into this button finds the light and the clock already set.
void flash(Button* x) {
    if (!x->lit) {
        x->lit = true;
        button_redraw(x);
    }
    clock_delay(x->flash, kFlashMs);
    outlet_bang(x->out);
}

void button_tick(Button* x) {
    if (x->held) return; // the mouse-up unlights it
    x->lit = false;
    button_redraw(x);
}

void* button_bang(Button* x) {
    flash(x);
    return nullptr;
}
void* button_int(Button* x, long) {
    flash(x);
    return nullptr;
}
void* button_float(Button* x, double) {
    flash(x);
    return nullptr;
}
void* button_any(Button* x, t_symbol*, long, t_atom*) {
    flash(x);
    return nullptr;
}

void button_release(void* data, t_point, short down) {
    auto* x = static_cast<Button*>(data);
    // Only the mouse-up matters here. The liveness test comes before any access, because the
    // button may be gone by the time the drag ends.
    if (down || !is_live(x)) return;
    x->held = false;
    x->lit = false;
    button_redraw(x);
}

// Sends the bang at mouse-down and then keeps the light on until button_release, without using the
// flash clock. The inner block ends the lockout before the drag starts, so it covers the output
// alone.
void* button_click(Button* x, t_point pt, long, long) {
    {
        Lockout lock;
        outlet_bang(x->out);
    }
    x->lit = x->held = true;
    button_redraw(x);
    wind_drag(button_release, x, pt);
    return nullptr;
}

void* button_docolor(Button* x, t_symbol*, short argc, t_atom* argv) {
    long n = argc > 0 ? atom_long_value(argv[0]) : 0;
    n = std::clamp(n, 0L, 15L);
    // The colour index sits in the flag word from bit 12 up, so index 3 is stored as 0x3000. The
    // other flags are kept, and button_psave shifts the index back down.
    x->box.b_flags = static_cast<uint16_t>((x->box.b_flags & ~BOX_COLORMASK) | (n << 12));
    button_redraw(x);
    return nullptr;
}

// Passes the number on unchecked; button_docolor limits it to 0 to 15 and changes the flags when
// the deferred call runs.
void* button_color(Button* x, long n) {
    t_atom a = atom_long(n);
    defer(x, as_method(button_docolor), gensym("color"), 1, &a);
    return nullptr;
}

void* button_psave(Button* x, t_binbuf* doc) {
    const t_box* b = &x->box;
    save_record(doc, b,
                {atom_sym(sym::button), atom_long(b->b_rect.left), atom_long(b->b_rect.top),
                 atom_long(b->b_rect.right - b->b_rect.left),
                 atom_long((b->b_flags & BOX_COLORMASK) >> 12)});
    return nullptr;
}

// The clock goes before the queue element because its tick function sets that element. The
// pointers are cleared so that button_redraw does nothing afterwards.
void button_free(Button* x) {
    if (x->flash) freeobject(reinterpret_cast<t_object*>(x->flash));
    if (x->q) qelem_free(x->q);
    x->flash = nullptr;
    x->q = nullptr;
}

t_box* button_make(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    Place pl = place(argc, argv, 15);
    auto* x = static_cast<Button*>(newobject(g_button));
    if (!x) return nullptr;
    t_box* b = &x->box;
    square_box_new(b, p, pl);
    // The first number after the width is the colour, as button_psave writes it. It is put into
    // the flags after box_new, which is given the box's flags without a colour.
    long colour = std::clamp(pl.more[0], 0L, 15L);
    b->b_flags = static_cast<uint16_t>((b->b_flags & ~BOX_COLORMASK) | (colour << 12));
    x->flash = clock_new(x, as_method(button_tick));
    x->q = redraw_qelem(b);
    x->out = bangout(x);
    button_diameter(x);
    return b;
}

// ---------------------------------------------------------------------------
// Toggle

struct Toggle {
    t_box box;
    int16_t state;
    t_qelem* q;
    t_outlet* out;
};

t_method_entry* g_toggle = nullptr;

void* toggle_update(Toggle* x) {
    t_box* b = &x->box;
    tb::Rect in = inset1(b);
    tb::PenNormal();
    fill(in, 21);
    if (x->state) {
        const t_rect& r = b->b_rect;
        auto line = [](int pal, int h0, int v0, int h1, int v1) {
            tb::RGBColor c = ui::palette(pal);
            tb::RGBForeColor(&c);
            tb::MoveTo(static_cast<short>(h0), static_cast<short>(v0));
            tb::LineTo(static_cast<short>(h1), static_cast<short>(v1));
        };
        // The far edges take one pixel more because a rectangle's right and bottom lie just past
        // its last pixel. In a 15 pixel box at 0 the cross runs from 3 to 11, leaving three pixels
        // free on both sides, and the shade lines use one of them.
        int l = r.left + 3, t = r.top + 3, rr = r.right - 4, bb = r.bottom - 4;
        // The shade: two lines below and right in entry 0, two above and
        // left in entry 26, then the cross itself in entry 1.
        line(0, l + 1, t, rr + 1, bb);
        line(0, l + 1, bb, rr + 1, t);
        line(26, l - 1, t, rr - 1, bb);
        line(26, l - 1, bb, rr - 1, t);
        line(1, l, t, rr, bb);
        line(1, l, bb, rr, t);
    }
    frame_black(ui::to_tb(b->b_rect));
    return nullptr;
}

void toggle_redraw(Toggle* x) {
    if (x->q) qelem_set(x->q);
}

// The common path for input that produces output. The state is stored before sending, so a message
// that comes back through the patch sees the new value.
void toggle_take(Toggle* x, long n) {
    x->state = static_cast<int16_t>(n);
    outlet_int(x->out, n);
    toggle_redraw(x);
}

void* toggle_bang(Toggle* x) {
    // Any non-zero state counts as on. After an int 5, a bang sends 0 and the next one sends 1;
    // the 5 is not remembered.
    toggle_take(x, x->state ? 0 : 1);
    return nullptr;
}
void* toggle_click(Toggle* x, t_point, long, long) {
    Lockout lock;
    toggle_take(x, x->state ? 0 : 1);
    return nullptr;
}
void* toggle_int(Toggle* x, long n) {
    toggle_take(x, n);
    return nullptr;
}
void* toggle_float(Toggle* x, double f) {
    toggle_take(x, saturate(f));
    return nullptr;
}
// Changes the state and the picture without sending, so it can be used where an output would loop
// back.
void* toggle_set(Toggle* x, long n) {
    x->state = static_cast<int16_t>(n);
    toggle_redraw(x);
    return nullptr;
}
void* toggle_preset(Toggle* x) {
    preset_int(x, x->state);
    return nullptr;
}
void* toggle_psave(Toggle* x, t_binbuf* doc) {
    const t_box* b = &x->box;
    save_record(doc, b,
                {atom_sym(sym::toggle), atom_long(b->b_rect.left), atom_long(b->b_rect.top),
                 atom_long(b->b_rect.right - b->b_rect.left), atom_long(0)});
    return nullptr;
}
void toggle_free(Toggle* x) {
    if (x->q) qelem_free(x->q);
    x->q = nullptr;
}

t_box* toggle_make(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    Place pl = place(argc, argv, 15);
    auto* x = static_cast<Toggle*>(newobject(g_toggle));
    if (!x) return nullptr;
    t_box* b = &x->box;
    square_box_new(b, p, pl);
    x->q = redraw_qelem(b);
    x->out = intout(x);
    return b;
}

// ---------------------------------------------------------------------------
// Slider

constexpr long kMaxRange = 1024;

struct Slider {
    t_box box;
    // The raw position before mult and offset are applied. Messages may put it outside 0 to range
    // - 1; drawing and dragging apply the limits.
    int32_t value;
    int32_t drawn;
    // The number of positions, from 1 to kMaxRange. With one pixel per position, the box is range
    // + 7 pixels high.
    int32_t range;
    int32_t offset;
    int32_t mult;
    t_qelem* q;
    t_outlet* out;
    // Value plus vertical mouse position at the click, the fixed sum from which a drag works out
    // each new value.
    int32_t anchor;
};

t_method_entry* g_slider = nullptr;

void* slider_update(Slider* x) {
    t_box* b = &x->box;
    tb::PenNormal();
    fill(inset1(b), 21);
    long v = std::clamp<long>(x->value, 0, x->range - 1);
    // Screen coordinates grow downwards, so a larger value gives a smaller y. With range 128 the
    // box is 135 high: value 0 puts the two-pixel bar at 130 and value 127 puts it at 3, which
    // leaves three pixels at either end.
    int y = b->b_rect.top + x->range - static_cast<int>(v) + 2;
    tb::Rect bar{static_cast<int16_t>(y), static_cast<int16_t>(b->b_rect.left + 2),
                 static_cast<int16_t>(y + 2), static_cast<int16_t>(b->b_rect.right - 2)};
    tb::RGBColor black{0, 0, 0};
    tb::RGBForeColor(&black);
    tb::PaintRect(&bar);
    x->drawn = static_cast<int32_t>(v);
    frame_black(ui::to_tb(b->b_rect));
    return nullptr;
}

void slider_redraw(Slider* x) {
    if (x->q) qelem_set(x->q);
}

void slider_send(Slider* x) {
    // Worked out in 64 bits, since a 32-bit value times a multiplier of up to 1024 may not fit in
    // 32. Value 100 with mult 3 and offset 10 sends 310.
    long long out = static_cast<long long>(x->value) * x->mult + x->offset;
    outlet_int(x->out, saturate(static_cast<double>(out)));
}

// Keeps and sends the number without limiting it to the range. With range 128, mult 1 and offset
// 0, an int 500 sends 500 while the bar is drawn at 127.
void* slider_int(Slider* x, long n) {
    x->value = static_cast<int32_t>(n);
    slider_send(x);
    slider_redraw(x);
    return nullptr;
}
void* slider_float(Slider* x, double f) {
    return slider_int(x, saturate(f));
}
void* slider_bang(Slider* x) {
    slider_send(x);
    return nullptr;
}
void* slider_set(Slider* x, long n) {
    x->value = static_cast<int32_t>(n);
    slider_redraw(x);
    return nullptr;
}
// Range and box height change together, or the bar would no longer fit the box. Size 64 makes the
// box 71 high and brings a value of 100 down to 63. Nothing is sent.
void* slider_size(Slider* x, long n) {
    x->range = static_cast<int32_t>(std::clamp(n, 1L, kMaxRange));
    if (x->value >= x->range) x->value = x->range - 1;
    t_box* b = &x->box;
    box_size(b, static_cast<short>(b->b_rect.right - b->b_rect.left), static_cast<short>(x->range + 7));
    slider_redraw(x);
    return nullptr;
}
// Takes effect at the next output. No redraw is needed, because the bar shows the raw value.
void* slider_min(Slider* x, long n) {
    x->offset = static_cast<int32_t>(n);
    return nullptr;
}
void* slider_mult(Slider* x, long n) {
    x->mult = static_cast<int32_t>(std::clamp(n, -1024L, 1024L));
    return nullptr;
}
void* slider_preset(Slider* x) {
    preset_int(x, x->value);
    return nullptr;
}

void slider_drag(void* data, t_point pt, short down) {
    auto* x = static_cast<Slider*>(data);
    if (!down || !is_live(x)) return;
    // Moving up lowers pt.v and so raises the value. A click at 200 with value 50 gives an anchor
    // of 250, and dragging to 190 gives 60. The limits keep the value in range when the mouse
    // leaves the box.
    long nv = std::clamp<long>(static_cast<long>(x->anchor) - pt.v, 0, x->range - 1);
    // Without this, sideways movement or dragging past an end would send the same value again and
    // again.
    if (nv == x->value) return;
    x->value = static_cast<int32_t>(nv);
    {
        Lockout lock;
        slider_send(x);
    }
    slider_redraw(x);
}

// Only records the anchor, so a click without movement neither moves the bar nor sends anything,
// wherever in the box it lands.
void* slider_click(Slider* x, t_point pt, long, long) {
    x->anchor = x->value + pt.v;
    wind_drag(slider_drag, x, pt);
    return nullptr;
}

void* slider_psave(Slider* x, t_binbuf* doc) {
    const t_box* b = &x->box;
    save_record(doc, b,
                {atom_sym(sym::slider), atom_long(b->b_rect.left), atom_long(b->b_rect.top),
                 atom_long(b->b_rect.right - b->b_rect.left), atom_long(x->range),
                 atom_long(x->offset), atom_long(x->mult)});
    return nullptr;
}
void slider_free(Slider* x) {
    if (x->q) qelem_free(x->q);
    x->q = nullptr;
}

t_box* slider_make(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    Place pl = place(argc, argv, 15);
    auto* x = static_cast<Slider*>(newobject(g_slider));
    if (!x) return nullptr;
    // The count decides between a default and a recorded number: a record that ends at the width
    // gets 128 positions, while a recorded 0 is raised to 1.
    long range = pl.count >= 1 ? pl.more[0] : 128;
    if (range <= 0) range = 1;
    if (range > kMaxRange) range = kMaxRange; // the box's height must stay a 16-bit coordinate
    x->range = static_cast<int32_t>(range);
    x->offset = static_cast<int32_t>(pl.count >= 2 ? pl.more[1] : 0);
    long mult = pl.count >= 3 ? pl.more[2] : 1;
    // A recorded 0 is read as 1, since multiplying by 0 would make every output equal to the
    // offset.
    x->mult = static_cast<int32_t>(mult == 0 ? 1 : std::clamp(mult, -1024L, 1024L));
    t_box* b = &x->box;
    box_new(b, p, BOX_CREATOR_OBJECT | 1, static_cast<short>(pl.left), static_cast<short>(pl.top),
            static_cast<short>(pl.left + pl.width), static_cast<short>(pl.top + range + 7));
    b->b_object = &b->b_ob;
    x->q = redraw_qelem(b);
    x->out = intout(x);
    return b;
}

} // namespace

// Defines the classes before registering the box kinds, because the make functions pass these
// class pointers to newobject.
void register_buttons() {
    g_button = class_define({
        .name = "button",
        .freefn = as_method(button_free),
        .size = sizeof(Button),
        .methods = {{"bang", as_method(button_bang)},
                    {"int", as_method(button_int), {A_LONG}},
                    {"float", as_method(button_float), {A_FLOAT}},
                    {"click", as_method(button_click), {A_DIRECT_ONLY}},
                    {"color", as_method(button_color), {A_LONG}},
                    {"update", as_method(button_update), {A_DIRECT_ONLY}},
                    {"psave", as_method(button_psave), {A_DIRECT_ONLY}},
                    {"anything", as_method(button_any), {A_UNTYPED}}},
    });
    g_toggle = class_define({
        .name = "toggle",
        .freefn = as_method(toggle_free),
        .size = sizeof(Toggle),
        .methods = {{"bang", as_method(toggle_bang)},
                    {"int", as_method(toggle_int), {A_LONG}},
                    {"float", as_method(toggle_float), {A_FLOAT}},
                    {"set", as_method(toggle_set), {A_LONG}},
                    {"click", as_method(toggle_click), {A_DIRECT_ONLY}},
                    {"preset", as_method(toggle_preset)},
                    {"update", as_method(toggle_update), {A_DIRECT_ONLY}},
                    {"psave", as_method(toggle_psave), {A_DIRECT_ONLY}}},
    });
    g_slider = class_define({
        .name = "slider",
        .freefn = as_method(slider_free),
        .size = sizeof(Slider),
        .methods = {{"int", as_method(slider_int), {A_LONG}},
                    {"float", as_method(slider_float), {A_FLOAT}},
                    {"bang", as_method(slider_bang)},
                    {"set", as_method(slider_set), {A_LONG}},
                    {"size", as_method(slider_size), {A_LONG}},
                    {"min", as_method(slider_min), {A_LONG}},
                    {"mult", as_method(slider_mult), {A_LONG}},
                    {"click", as_method(slider_click), {A_DIRECT_ONLY}},
                    {"preset", as_method(slider_preset)},
                    {"update", as_method(slider_update), {A_DIRECT_ONLY}},
                    {"psave", as_method(slider_psave), {A_DIRECT_ONLY}}},
    });
    patcher::register_box_kind(sym::button, button_make);
    patcher::register_box_kind(sym::toggle, toggle_make);
    patcher::register_box_kind(sym::slider, slider_make);
}

} // namespace kiv::controls
