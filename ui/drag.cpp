// Mouse-drag tracking as state: the window layer reports movements and the
// release; the drag function gets points in the coordinates of the port
// that was current when the drag began.
//
// With a start threshold, movements inside the square of +-threshold around
// the anchor are ignored and a release inside it is reported at the anchor;
// the first movement outside clears the threshold. Unless the no-worry flag
// is set, a movement to the point last passed on is not passed on again.
#include "ui/ui_int.h"

namespace kiv::ui {
namespace {

struct Drag {
    t_dragfn fn = nullptr;
    void* data = nullptr;
    tb::Point last{0, 0};
    tb::GrafPtr port = nullptr;
    short threshold = 0;
    bool have_anchor = false;
    tb::Point anchor{0, 0};
    tb::Rect square{};
    bool noworry = false;
    bool hides_pointer = false; // HideCursor was called for this drag
} g;

void clear() {
    bool shown_again = g.hides_pointer;
    g = Drag{};
    if (shown_again) tb::ShowCursor();
}

// The point in the drag's port coordinates, with that port current for the
// time of the call.
struct InDragPort {
    tb::GrafPtr saved;
    explicit InDragPort() {
        tb::GetPort(&saved);
        if (g.port) tb::SetPort(g.port);
    }
    ~InDragPort() { tb::SetPort(saved); }
};

} // namespace

void drag_set_threshold(short threshold) {
    g.threshold = threshold < 0 ? 0 : threshold;
}
void drag_set_anchor(tb::Point anchor) {
    g.anchor = anchor;
    g.have_anchor = true;
}
bool drag_active() {
    return g.fn != nullptr;
}
tb::GrafPtr drag_port() {
    return g.port;
}

void drag_motion(tb::Point global) {
    if (!g.fn) return;
    InDragPort in;
    tb::Point pt = global;
    if (g.port) tb::GlobalToLocal(&pt);
    if (g.threshold) {
        if (tb::PtInRect(pt, &g.square)) return;
        g.threshold = 0;
    }
    if (!g.noworry && pt == g.last) return;
    g.last = pt;
    g.fn(g.data, to_kiv(pt), 1);
}

void drag_release(tb::Point global) {
    if (!g.fn) return;
    InDragPort in;
    tb::Point pt = global;
    if (g.port) tb::GlobalToLocal(&pt);
    if (g.threshold && tb::PtInRect(pt, &g.square)) pt = g.anchor;
    t_dragfn fn = g.fn;
    void* data = g.data;
    clear();
    fn(data, to_kiv(pt), 0);
}

void drag_hide_pointer() {
    if (!g.fn || g.hides_pointer) return;
    g.hides_pointer = true;
    tb::HideCursor();
}

bool drag_hides_pointer() {
    return g.hides_pointer;
}

void drag_forget_port(tb::GrafPtr port) {
    if (g.fn && g.port == port) clear();
}

} // namespace kiv::ui

using namespace kiv::ui;

void wind_drag(t_dragfn fn, void* data, t_point pt) {
    if (g.fn && g.fn != fn) {
        t_dragfn old = g.fn;
        void* old_data = g.data;
        tb::Point at = g.last;
        short threshold = g.threshold;
        bool have_anchor = g.have_anchor;
        tb::Point anchor = g.anchor;
        {
            InDragPort in;
            g.fn = nullptr;
            old(old_data, to_kiv(at), 0);
        }
        clear();
        // A threshold set for the new drag survives the old one's end.
        g.threshold = threshold;
        g.have_anchor = have_anchor;
        g.anchor = anchor;
    }
    tb::Point start = to_tb(pt);
    if (g.threshold) {
        if (!g.have_anchor) g.anchor = start;
        g.square = tb::Rect{
            (int16_t)(g.anchor.v - g.threshold), (int16_t)(g.anchor.h - g.threshold),
            (int16_t)(g.anchor.v + g.threshold + 1), (int16_t)(g.anchor.h + g.threshold + 1)};
        start = g.anchor;
    }
    g.fn = fn;
    g.data = data;
    g.last = start;
    tb::GetPort(&g.port);
}

void wind_noworrymove(void) {
    g.noworry = true;
}
