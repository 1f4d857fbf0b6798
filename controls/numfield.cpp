// The number field plug-ins use to show and drag a number in their own
// boxes (num_*). A field is an object of an internal class; it draws into
// the port that is current when it is drawn (normally its box's window).
#include "controls/controls_int.h"

#include <algorithm>
#include <cstdio>

namespace kiv::controls {
namespace {

// Shows a number in a rectangle and lets a vertical mouse drag change it. num_track stores the
// caller's action and the starting position, highlights the field and hands field_drag to
// wind_drag, which feeds it mouse points until the button is released. New values pass through
// clamp_field before they are stored, and drawing and hit testing use the same rectangle. The
// functions that take a field check is_live first, so they do nothing on a dead one.
t_method_entry* g_field = nullptr;

t_method_entry* field_class() {
    // The class is defined on first use, so no separate registration call has to come before
    // num_new.
    if (!g_field)
        g_field = class_define({.name = "numfield", .size = sizeof(t_numfield), .flags = kClassPlain});
    return g_field;
}

long clamp_field(const t_numfield* f, long v) {
    // A minimum above the maximum means no limits: with 0 and 127, 200 becomes 127; with 1 and 0
    // it stays 200.
    if (f->n_min <= f->n_max) return std::clamp<long>(v, f->n_min, f->n_max);
    return v;
}

void field_drag(void* data, t_point pt, short down) {
    auto* f = static_cast<t_numfield*>(data);
    if (!is_live(f)) return;
    if (down) {
        long delta = static_cast<long>(f->n_lastv) - pt.v;
        // A range of 35 or less moves one step per four pixels, so 10 pixels give 2.
        if (static_cast<long>(f->n_max) - f->n_min <= 35) delta /= 4;
        // Returning before n_lastv is updated lets slow movement add up until it makes a whole
        // step.
        if (!delta) return;
        f->n_lastv = pt.v;
        // The track callback returns the new value itself, not a change; its result is still
        // clamped below.
        long nv = f->n_track ? f->n_track(f, f->n_value, delta) : f->n_value + delta;
        nv = clamp_field(f, nv);
        if (nv != f->n_value) {
            f->n_value = static_cast<int32_t>(nv);
            if (!(f->n_options & NUM_NOACTION) && f->n_action) f->n_action(f->n_data, f, f->n_value);
            num_draw(f);
        }
        return;
    }
    // The release reports the final value even when NUM_NOACTION silenced the steps of the drag.
    if (f->n_action) f->n_action(f->n_data, f, f->n_value);
    f->n_hilite = 0;
    num_draw(f);
    tb::Point c{static_cast<int16_t>(f->n_rect.top + (f->n_rect.bottom - f->n_rect.top) / 2),
                static_cast<int16_t>(f->n_rect.left + (f->n_rect.right - f->n_rect.left) / 2)};
    tb::LocalToGlobal(&c);
    t_point p = ui::to_kiv(c);
    MoveMouseTo(&p);
    // Has to come last, since the steps above still read the field.
    if (f->n_options & NUM_FREE) freeobject(&f->n_ob);
}

} // namespace
} // namespace kiv::controls

using namespace kiv;
using namespace kiv::controls;

KIV_API t_numfield* num_new(short top, short left, short bottom, short right, t_numformat format,
                            t_numtrack track, long options, long minimum, long maximum, long value,
                            short font, short size) {
    auto* f = static_cast<t_numfield*>(newobject(field_class()));
    if (!f) return nullptr;
    f->n_max = static_cast<int32_t>(maximum);
    f->n_min = static_cast<int32_t>(minimum);
    f->n_format = format;
    f->n_track = track;
    f->n_rect = t_rect{top, left, bottom, right};
    f->n_font = font;
    f->n_size = size;
    f->n_options = static_cast<int32_t>(options);
    // Needs n_min and n_max to be set already, as clamp_field reads them.
    f->n_value = static_cast<int32_t>(clamp_field(f, value));
    f->n_port = tb::CurrentPort();
    return f;
}

KIV_API void num_draw(t_numfield* f) {
    if (!is_live(f) || !tb::CurrentPort()) return;
    char buffer[256];
    // The callback may fill the buffer or return other text; null selects plain decimal.
    const char* text = f->n_format ? f->n_format(f, f->n_value, buffer) : nullptr;
    if (!text) {
        std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(f->n_value));
        text = buffer;
    }
    tb::Rect r = ui::to_tb(f->n_rect);
    tb::PenNormal();
    tb::TextFont(f->n_font);
    tb::TextSize(f->n_size);
    tb::TextFace((f->n_options & NUM_BOLD) ? tb::bold : tb::normal);
    if (f->n_hilite) {
        tb::PaintRect(&r);
        tb::TextMode(tb::srcXor);
    } else {
        tb::EraseRect(&r);
        tb::TextMode(tb::srcOr);
    }
    std::string s(text);
    if (s.size() > 255) s.resize(255);
    short w = tb::TextWidth(s.data(), 0, static_cast<short>(s.size()));
    tb::FontInfo fi;
    tb::GetFontInfo(&fi);
    // Centres the line of text: top 10, bottom 30, ascent 9 and descent 3 give a baseline of 23,
    // so the text spans 14 to 26.
    int base = r.bottom - (r.bottom - r.top - (fi.ascent + fi.descent)) / 2 - fi.descent;
    int h;
    if (f->n_options & NUM_RIGHT)
        h = r.right - 2 - w;
    else if (f->n_options & NUM_LEFT)
        h = r.left + 3;
    else
        h = r.left + (r.right - r.left - w) / 2;
    tb::MoveTo(static_cast<short>(h), static_cast<short>(base));
    tb::DrawText(s.data(), 0, static_cast<short>(s.size()));
    tb::TextMode(tb::srcOr);
    tb::TextFace(tb::normal);
    if (f->n_options & NUM_FRAME) tb::FrameRect(&r);
}

KIV_API void num_hilite(t_numfield* f, short state) {
    // Inverting twice restores the pixels, so an unchanged state must not get as far as
    // InvertRect.
    if (!is_live(f) || (state != 0 && state != 1) || state == f->n_hilite) return;
    f->n_hilite = state;
    if (!tb::CurrentPort()) return;
    tb::Rect r = ui::to_tb(f->n_rect);
    tb::InvertRect(&r);
}

KIV_API short num_test(t_numfield* f, t_point pt) {
    if (!is_live(f)) return 0;
    tb::Point p = ui::to_tb(pt);
    tb::Rect r = ui::to_tb(f->n_rect);
    return tb::PtInRect(p, &r) ? 1 : 0;
}

KIV_API void num_setvalue(t_numfield* f, long value, short redraw) {
    if (!is_live(f)) return;
    long v = clamp_field(f, value);
    bool changed = v != f->n_value;
    f->n_value = static_cast<int32_t>(v);
    if (redraw && changed) num_draw(f);
}

KIV_API void num_track(t_numfield* f, t_point pt, t_numaction action, void* data) {
    if (!is_live(f)) return;
    // Set before wind_drag starts, because field_drag reads all three.
    f->n_action = action;
    f->n_data = data;
    f->n_lastv = pt.v;
    num_hilite(f, 1);
    wind_drag(field_drag, f, pt);
    ui::drag_hide_pointer(); // shown again when the drag ends
}
