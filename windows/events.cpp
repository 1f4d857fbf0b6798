// Event dispatch: each toolbox event record goes to the window part under
// the point, to the front window's owner, or to the frame.
//
// A mouse-down starts a tracking state (moving a window by its title bar,
// growing it, a close or zoom box held down, a scroll thumb, or a click in
// the content whose motion goes to the owner's drag and to the drawing
// services' drag); motion and the mouse-up end it. Events for a window
// that was disposed of meanwhile find no window and are dropped: the
// tracking state forgets a window when it goes (forget).
#include "windows/windows_int.h"
#include "windows/menus.h"

#include "display/display.h"
#include "kiv/sched.h"
#include "platform/platform.h"
#include "ui/ui.h"

#include <algorithm>
#include <cstdlib>
#include <deque>

namespace kiv::windows {

namespace {

enum class Track { none, content, move, grow, close_box, zoom_box, thumb_h, thumb_v };

struct Tracking {
    Track what = Track::none;
    Window* w = nullptr;
    tb::Point start{0, 0};
    tb::Rect start_content{0, 0, 0, 0};
    int start_value = 0;
};

Tracking g_track;

struct LastClick {
    uint32_t when = 0;
    tb::Point where{0, 0};
    bool valid = false;
};
LastClick g_last;

tb::Point to_local(Window* w, tb::Point global) {
    tb::Rect c = content_rect(w);
    tb::Point s = scroll(w);
    return tb::Point{static_cast<int16_t>(global.v - c.top + s.v),
                     static_cast<int16_t>(global.h - c.left + s.h)};
}

template <class F> void with_port(Window* w, F f) {
    tb::GrafPtr saved = tb::CurrentPort();
    tb::SetPort(port(w));
    f();
    tb::SetPort(saved);
}

void scroll_click(Window* w, bool vertical, tb::Point pt) {
    int part = bar_part(w, vertical, pt);
    tb::Point s = scroll(w);
    int val = vertical ? s.v : s.h;
    tb::Rect v = view_rect(w);
    int page = (vertical ? v.bottom - v.top : v.right - v.left) - 10;
    int step = 10;
    switch (part) {
    case 1: val -= step; break;
    case 2: val -= page; break;
    case 4: val += page; break;
    case 5: val += step; break;
    case 3:
        g_track.what = vertical ? Track::thumb_v : Track::thumb_h;
        g_track.w = w;
        g_track.start = pt;
        g_track.start_value = val;
        return;
    default: return;
    }
    if (vertical) set_scroll(w, s.h, val);
    else set_scroll(w, val, s.v);
}

// The secondary button in a window's content: the window comes to the front
// (a floating one stays where it is) and its owner shows its context menu.
// No tracking starts and the double-click rule does not count it.
void context_down(const tb::EventRecord& e) {
    Part part;
    Window* w = find(e.where, &part);
    if (!w || part != Part::content || g_track.what != Track::none) return;
    if (!(flags(w) & kFloating) && w != front()) select(w);
    tb::Point local = to_local(w, e.where);
    if (Owner* o = owner(w)) with_port(w, [&] { o->context(w, local, e.modifiers); });
}

void mouse_down(const tb::EventRecord& e) {
    if (e.message & tb::secondaryButton) {
        context_down(e);
        return;
    }
    Part part;
    Window* w = find(e.where, &part);
    // The double-click rule: time and distance from the previous click.
    bool dbl = g_last.valid && e.when - g_last.when <= kDoubleClickTicks &&
               std::abs(e.where.h - g_last.where.h) <= kDoubleClickDistance &&
               std::abs(e.where.v - g_last.where.v) <= kDoubleClickDistance;
    g_last = dbl ? LastClick{} : LastClick{e.when, e.where, true};
    if (!w) return;
    bool floating = flags(w) & kFloating;
    if (!floating && w != front() && part != Part::close_box) {
        // A click on a window behind brings it to the front; the click
        // itself only activates unless it is on the title bar (to drag) or
        // the window's flags let a click act at once (kClickFront).
        select(w);
        if (part != Part::title && !(flags(w) & kClickFront)) return;
    }
    g_track = Tracking{};
    g_track.w = w;
    g_track.start = e.where;
    g_track.start_content = content_rect(w);
    switch (part) {
    case Part::content: {
        g_track.what = Track::content;
        tb::Point local = to_local(w, e.where);
        if (Owner* o = owner(w)) with_port(w, [&] { o->click(w, local, dbl, e.modifiers); });
        break;
    }
    case Part::title:
        // Alt-click: the owner's otclick instead of a drag, when it has one.
        if ((e.modifiers & tb::optionKey) && owner(w) && owner(w)->otclick(w, e.where)) {
            g_track = Tracking{};
            break;
        }
        g_track.what = Track::move;
        break;
    case Part::grow: g_track.what = Track::grow; break;
    case Part::close_box: g_track.what = Track::close_box; break;
    case Part::zoom_box: g_track.what = Track::zoom_box; break;
    case Part::vscroll: scroll_click(w, true, e.where); break;
    case Part::hscroll: scroll_click(w, false, e.where); break;
    default: break;
    }
}

void mouse_moved(const tb::EventRecord& e) {
    Window* w = g_track.w;
    bool down = !(e.modifiers & tb::btnState);
    if (g_track.what != Track::none && w && down) {
        int dh = e.where.h - g_track.start.h, dv = e.where.v - g_track.start.v;
        const tb::Rect& c0 = g_track.start_content;
        switch (g_track.what) {
        case Track::content: {
            ui::drag_motion(e.where);
            tb::Point local = to_local(w, e.where);
            if (Owner* o = owner(w)) with_port(w, [&] { o->drag(w, local, e.modifiers); });
            break;
        }
        case Track::move:
            move_to(w, c0.left + dh, c0.top + dv);
            record_dragged(w);
            break;
        case Track::grow: {
            auto width = static_cast<short>(c0.right - c0.left + dh);
            auto height = static_cast<short>(c0.bottom - c0.top + dv);
            if (Owner* o = owner(w)) o->oksize(w, &width, &height);
            resize(w, width, height);
            break;
        }
        case Track::thumb_v:
        case Track::thumb_h: {
            bool vert = g_track.what == Track::thumb_v;
            tb::Rect b = bar_rect(w, vert);
            int track = (vert ? b.bottom - b.top : b.right - b.left) - 3 * kBarWidth + 2;
            tb::Point s = scroll(w);
            // The value moves by the thumb's share of its track.
            if (track > 0) {
                int delta = vert ? dv : dh;
                int nv = g_track.start_value + delta * std::max<int>(1, vert ? w->rec->w_vsmax : w->rec->w_hsmax) / track;
                if (vert) set_scroll(w, s.h, nv);
                else set_scroll(w, nv, s.v);
            }
            break;
        }
        default: break;
        }
        return;
    }
    // The pointer over a window: its owner's idle (the cursor).
    Part part;
    Window* over = find(e.where, &part);
    if (over && part == Part::content) {
        tb::Point local = to_local(over, e.where);
        if (Owner* o = owner(over)) with_port(over, [&] { o->idle(over, local, e.modifiers); });
    } else {
        tb::SetCursor(&tb::Arrow());
    }
}

void mouse_up(const tb::EventRecord& e) {
    if (e.message & tb::secondaryButton) return; // ends no tracking
    Tracking t = g_track;
    g_track = Tracking{};
    Window* w = t.w;
    if (!w) {
        ui::drag_release(e.where);
        return;
    }
    switch (t.what) {
    case Track::content: {
        ui::drag_release(e.where);
        tb::Point local = to_local(w, e.where);
        if (Owner* o = owner(w)) with_port(w, [&] { o->mouseup(w, local, e.modifiers); });
        break;
    }
    case Track::close_box: {
        Part part;
        if (find(e.where, &part) == w && part == Part::close_box) {
            // With Alt every window closes (without questions).
            if (e.modifiers & tb::optionKey) close_all_windows();
            else close_window(w);
        }
        break;
    }
    case Track::zoom_box: {
        Part part;
        if (find(e.where, &part) == w && part == Part::zoom_box) zoom(w);
        break;
    }
    default: break;
    }
}

void key(const tb::EventRecord& e) {
    unsigned char ch = static_cast<unsigned char>(e.message & tb::charCodeMask);
    int code = static_cast<int>((e.message & tb::keyCodeMask) >> 8);
    bool ctrl = e.modifiers & tb::cmdKey;
    if (e.what == tb::keyUp) {
        if (Window* w = front())
            if (Owner* o = owner(w)) with_port(w, [&] { o->keyup(w, ch, e.modifiers, code); });
        keys_to_objects(e);
        return;
    }
    // Menu shortcuts, then the frame's own keys (when no menu has them).
    if (e.what == tb::keyDown && menu_shortcut(ch, code, e.modifiers)) return;
    if (ctrl && (ch == 'w' || ch == 'W')) {
        close_front();
        return;
    }
    if (ctrl && (ch == 'q' || ch == 'Q')) {
        if (g_hooks.quit) g_hooks.quit();
        return;
    }
    if (ctrl && ch == '.') return; // the scheduler's poll reads the key state
    bool used = false;
    if (Window* w = front())
        if (Owner* o = owner(w)) with_port(w, [&] { used = o->key(w, ch, e.modifiers, code); });
    if (!used) keys_to_objects(e);
}

} // namespace

void forget_window_events(Window* w) {
    if (g_track.w == w) g_track = Tracking{};
}

void dispatch(const tb::EventRecord& e) {
    if (!frame_is_open()) return;
    // A tracked window that went away takes its tracking with it.
    if (g_track.w && !alive(g_track.w)) g_track = Tracking{};
    // The menu bar and an open menu see events first.
    if (menus_take_event(e)) return;
    switch (e.what) {
    case tb::mouseDown: mouse_down(e); break;
    case tb::mouseUp: mouse_up(e); break;
    case tb::keyDown:
    case tb::autoKey:
    case tb::keyUp: key(e); break;
    case tb::updateEvt: inval_global(frame_rect()); break;
    case tb::app1Evt: frame_resize(static_cast<int>(e.message >> 16), static_cast<int>(e.message & 0xFFFF)); break;
    case tb::app2Evt: {
        Part part;
        Window* w = find(e.where, &part);
        if (!w) break;
        // Each notch scrolls by the wheel lines times the window's scroll
        // step, along the bars the window has; a window without scroll bars
        // does not scroll.
        auto dh = static_cast<int16_t>(e.message >> 16);
        auto dv = static_cast<int16_t>(e.message & 0xFFFF);
        uint32_t f = flags(w);
        if (!(f & kVScroll)) dv = 0;
        if (!(f & kHScroll)) dh = 0;
        if (!dh && !dv) break;
        int step = std::max<int>(1, record(w)->w_scrollstep) * wheel_lines();
        tb::Point s = scroll(w);
        set_scroll(w, s.h + dh * step, s.v + dv * step);
        break;
    }
    case tb::app3Evt:
        if (g_hooks.quit) g_hooks.quit();
        break;
    case tb::osEvt:
        if ((e.message >> 24) == tb::mouseMovedMessage) {
            mouse_moved(e);
        } else if ((e.message >> 24) == tb::suspendResumeMessage) {
            // Another program has the keyboard: the scheduler is told (no
            // Ctrl+period check meanwhile); any tracking ends.
            if (e.message & tb::resumeFlag) {
                sched_resume();
                clipboard_take_over();
            } else {
                g_track = Tracking{};
                menus_close();
                sched_suspend();
                clipboard_arm();
            }
        }
        break;
    default: break;
    }
}

namespace {
std::deque<std::string> g_drop_queue;

void open_dropped() {
    for (int i = 0; i < kDropsPerPass && !g_drop_queue.empty(); ++i) {
        std::string name = std::move(g_drop_queue.front());
        g_drop_queue.pop_front();
        if (g_hooks.open_document) g_hooks.open_document(name.c_str());
    }
}
} // namespace

void drop(const std::vector<std::string>& names, tb::Point where) {
    if (names.empty()) return;
    Part part;
    Window* w = find(where, &part);
    if (w && part == Part::content) {
        bool taken = false;
        tb::Point local = to_local(w, where);
        if (Owner* o = owner(w)) with_port(w, [&] { taken = o->wdrop(w, local, names); });
        if (taken) return;
    }
    g_drop_queue.insert(g_drop_queue.end(), names.begin(), names.end());
}

size_t drops_pending() {
    return g_drop_queue.size();
}

namespace {

// Idle housekeeping, every kIdleTicks: the owner of the window under the
// pointer sets the cursor (its idle), the arrow over the desktop, the menu
// bar and window frames. Not while the button is down (a drag is tracked).
void idle_housekeeping() {
    static uint32_t next = 0;
    uint32_t now = platform::TickCount();
    if (static_cast<int32_t>(now - next) < 0) return;
    next = now + kIdleTicks;
    if (g_track.what != Track::none || tb::Button()) return;
    tb::GrafPtr saved = tb::CurrentPort();
    tb::SetPort(frame_port());
    tb::Point global;
    tb::GetMouse(&global);
    tb::SetPort(saved);
    Part part;
    Window* w = find(global, &part);
    if (w && part == Part::content) {
        tb::Point local = to_local(w, global);
        if (Owner* o = owner(w)) with_port(w, [&] { o->idle(w, local, tb::btnState); });
    } else {
        tb::SetCursor(&tb::Arrow());
    }
}

} // namespace

void run_events() {
    if (!frame_is_open()) return;
    display::pump();
    idle_housekeeping();
    for (display::Drop& d : display::take_drops())
        drop(d.names, tb::Point{static_cast<int16_t>(d.y), static_cast<int16_t>(d.x)});
    open_dropped();
    tb::EventRecord e;
    // Only what was queued when the pass began: a handler that posts more
    // events does not hold the loop.
    size_t n = tb::EventCount();
    for (size_t i = 0; i < n && tb::GetNextEvent(tb::everyEvent, &e); ++i)
        dispatch(e);
    patcher_views_tick();
    console_tick();
    update_now();
}

} // namespace kiv::windows
