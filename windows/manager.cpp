// The window manager: the frame, the windows in z-order, visible and update
// regions, the window furniture, and presentation of changed areas.
//
// Invariants:
// - g.order holds the shown and hidden windows front to back; floating
//   windows are always ahead of the others.
// - vis_struct/vis_content of a shown window are its structure/content less
//   every shown window ahead of it, within the client area; they are
//   recomputed (recompute_vis) after any change of order, geometry or
//   visibility, before anything is drawn.
// - update (per window) and g.desk_update are frame-coordinate regions,
//   always within the owner's visible part; update_now empties them.
// - g.changed collects what was drawn into the frame since the last
//   presentation; only those rectangles reach the display.
#include "windows/windows_int.h"
#include "windows/menus.h"

#include "display/display.h"
#include "ui/ui.h"

#include <algorithm>
#include <cstring>

namespace kiv::windows {

Hooks g_hooks;

namespace {

// The region handles and the world exist between frame_open and frame_close. frame_close frees
// them and assigns a fresh Frame, so the defaults here are also the closed state.
struct Frame {
    bool open = false;
    // False for a frame with no display: drawing works the same, but update_now then skips
    // presentation.
    bool on_display = false;
    tb::GWorldPtr world = nullptr;
    int width = 0, height = 0;
    std::vector<Window*> order; // front to back
    tb::RgnHandle desk_vis = nullptr;
    tb::RgnHandle desk_update = nullptr;
    tb::RgnHandle changed = nullptr;
    // Shared working region of damage and inval. Its content means nothing once either returns, so
    // code that holds it must not call them in between.
    tb::RgnHandle scratch = nullptr;
    // Set by whoever changes order, geometry or visibility. It keeps recompute_vis cheap, since a
    // series of changes costs one walk at the next use.
    bool vis_stale = true;
    // The front shown window that does not float, as of the last activate_front; null when there
    // is none.
    Window* active = nullptr;
};

Frame g;

const tb::RGBColor kDesk{0x9C00, 0xA400, 0xB000};
const tb::RGBColor kBarGray{0xD800, 0xD800, 0xD800};
const tb::RGBColor kTitleActive{0xC800, 0xD400, 0xE400};
const tb::RGBColor kTitleInactive{0xEE00, 0xEE00, 0xEE00};



// Walks the windows front to back while covered grows by what each one shows, so a window gets its
// structure less everything ahead of it. The desktop gets what is left at the end. Returns at once
// when nothing has changed.
void recompute_vis() {
    if (!g.vis_stale || !g.open) return;
    g.vis_stale = false;
    tb::RgnHandle covered = tb::NewRgn();
    tb::RgnHandle tmp = tb::NewRgn();
    tb::Rect client = client_rect();
    // The structure rectangles of the windows that show so far: a window
    // inside one of them shows nothing, found without region work (with
    // thousands of stacked windows almost all of them are such).
    static std::vector<tb::Rect> opaque;
    // The vector is static only to keep its capacity between calls; its content must start empty
    // each time.
    opaque.clear();
    for (Window* w : g.order) {
        if (!w->shown) {
            // vis_empty remembers that the regions are already empty, which spares the region
            // calls for windows that stay hidden from one walk to the next.
            if (!w->vis_empty) {
                tb::SetEmptyRgn(w->vis_struct);
                tb::SetEmptyRgn(w->vis_content);
                w->vis_empty = true;
            }
            continue;
        }
        tb::Rect s = struct_rect(w);
        tb::Rect si;
        if (!tb::SectRect(&s, &client, &si)) si = tb::Rect{0, 0, 0, 0};
        bool hidden = false;
        // Only containment in a single rectangle is tested. A window spanning 50 to 150 behind two
        // others at 0 to 100 and 100 to 200 lies in neither, so it takes the region path and comes
        // out empty there.
        for (const tb::Rect& o : opaque)
            if (si.left >= o.left && si.right <= o.right && si.top >= o.top && si.bottom <= o.bottom) {
                hidden = true;
                break;
            }
        // Such a window adds nothing to opaque or covered, because its rectangle already lies
        // within one that is there. Its pending update goes too, as none of it can show.
        if (hidden) {
            if (!w->vis_empty) {
                tb::SetEmptyRgn(w->vis_struct);
                tb::SetEmptyRgn(w->vis_content);
                tb::SetEmptyRgn(w->update);
                w->vis_empty = true;
            }
            continue;
        }
        opaque.push_back(si);
        tb::RectRgn(w->vis_struct, &si);
        // covered must not yet include this window here; with the union below done first, the
        // window would hide itself.
        tb::DiffRgn(w->vis_struct, covered, w->vis_struct);
        tb::RectRgn(tmp, &w->content);
        tb::SectRgn(tmp, w->vis_struct, w->vis_content);
        tb::UnionRgn(covered, w->vis_struct, covered);
        w->vis_empty = tb::EmptyRgn(w->vis_struct);
        // Whatever is pending stays within what shows.
        tb::SectRgn(w->update, w->vis_struct, w->update);
    }
    // The menu bar strip is joined to the desktop after the subtraction. Windows are cut to the
    // client area and so never claim it, and an invalid menu bar is recorded in desk_update.
    tb::RectRgn(g.desk_vis, &client);
    tb::DiffRgn(g.desk_vis, covered, g.desk_vis);
    tb::Rect mb = rect(0, 0, g.width, kMenuBarHeight);
    tb::RectRgn(tmp, &mb);
    tb::UnionRgn(g.desk_vis, tmp, g.desk_vis);
    tb::SectRgn(g.desk_update, g.desk_vis, g.desk_update);
    tb::DisposeRgn(tmp);
    tb::DisposeRgn(covered);
}

// The window's port over the frame's pixels, for its current geometry,
// scroll values and visible region.
void prepare_port(Window* w) {
    recompute_vis();
    tb::GrafPort& p = w->port;
    const tb::PixMap* fm = &g.world->portPixMap;
    int dh = w->rec->w_hsval - w->content.left, dv = w->rec->w_vsval - w->content.top;
    p.portPixMap.baseAddr = fm->baseAddr;
    p.portPixMap.rowBytes = fm->rowBytes;
    p.portPixMap.pixelSize = 32;
    p.portPixMap.bounds = rect(dh, dv, g.width + dh, g.height + dv);
    p.portRect = rect(w->rec->w_hsval, w->rec->w_vsval, w->rec->w_hsval + (w->content.right - w->content.left),
                      w->rec->w_vsval + (w->content.bottom - w->content.top));
    // The port gets its own copy to shift into local coordinates; vis_content itself has to stay
    // in frame coordinates.
    tb::CopyRgn(w->vis_content, p.visRgn);
    tb::OffsetRgn(p.visRgn, s16(dh), s16(dv));
    // The amount that turns local into frame coordinates, vertical first. In the example above the
    // horizontal part is 70, and 30 + 70 gives 100.
    p.screenOrigin = tb::Point{s16(-dv), s16(-dh)};
}

// Invalidates the whole structure because title colour, boxes and bars all depend on the
// highlight. The owner is called with the window's port current, and the earlier port is put back
// afterwards. A repeated state does nothing, so the owner hears only real changes.
void set_hilite(Window* w, bool on) {
    if (!w || w->hilited == on) return;
    w->hilited = on;
    inval_global(struct_rect(w));
    if (w->owner) {
        tb::GrafPtr saved = tb::CurrentPort();
        prepare_port(w);
        tb::SetPort(&w->port);
        w->owner->activate(w, on);
        tb::SetPort(saved);
    }
}

// Brings g.active into line with the order. Call it after any change that may put another window
// in front.
void activate_front() {
    Window* want = nullptr;
    for (Window* w : g.order)
        if (w->shown && !(wflags(w) & kFloating)) {
            want = w;
            break;
        }
    if (want == g.active) return;
    Window* old = g.active;
    // Stored before the owners are called, so a callback that asks active() already gets the new
    // window. The old one is switched off before the new one is switched on.
    g.active = want;
    if (old) set_hilite(old, false);
    if (want) set_hilite(want, true);
}

// Moves w to the front of its own class. With floating F1, F2 and ordinary A, B, raising B gives
// F1 F2 B A, while raising F2 puts it ahead of F1. A window not in the order is left alone.
void bring_front(Window* w) {
    auto it = std::find(g.order.begin(), g.order.end(), w);
    if (it == g.order.end()) return;
    g.order.erase(it);
    auto pos = g.order.begin();
    if (!(wflags(w) & kFloating))
        while (pos != g.order.end() && (wflags(*pos) & kFloating))
            ++pos;
    g.order.insert(pos, w);
    g.vis_stale = true;
}

void draw_menu_bar(tb::RgnHandle clip) {
    menus_draw_bar(clip);
}

} // namespace

// y is the text baseline, where the pen is set. Bytes beyond the first 255 are not drawn.
void draw_at(const std::string& s, int x, int y) {
    tb::MoveTo(s16(x), s16(y));
    tb::DrawText(s.data(), 0, static_cast<short>(std::min<size_t>(s.size(), 255)));
}

void Owner::idle(Window*, tb::Point, uint16_t) {
    tb::SetCursor(&tb::Arrow());
}

tb::GrafPtr frame_port() {
    return g.world;
}

// The content plus a one-pixel border, with the title bar in place of the top border. Content with
// left 50 and top 100 and no title gives a structure starting at 49, 99. Visibility, invalidation
// and hit testing all rest on this rectangle.
tb::Rect struct_rect(const Window* w) {
    int top = w->content.top - ((wflags(w) & kNoTitle) ? 1 : kTitleHeight);
    return rect(w->content.left - 1, top, w->content.right + 1, w->content.bottom + 1);
}

// In frame coordinates, one pixel over the content on the outer sides so that the bar's frame
// coincides with the window's border. Any bar or grow box makes it stop short of the corner,
// overlapping grow_rect by one pixel so that the two frames share a line.
tb::Rect bar_rect(const Window* w, bool vertical) {
    const tb::Rect& c = w->content;
    bool grow = wflags(w) & (kGrowBox | kHScroll | kVScroll);
    if (vertical)
        return rect(c.right - kBarWidth, c.top - 1, c.right + 1,
                    c.bottom - (grow ? kBarWidth - 1 : 0));
    return rect(c.left - 1, c.bottom - kBarWidth, c.right - (grow ? kBarWidth - 1 : 0),
                c.bottom + 1);
}

// The maximum is a count of positions, so the highest value is max - 1. If kBarWidth were 16, a
// bar 200 long would have a track of 154; with max 11 and value 5 the thumb starts at 5 * 154 / 10
// + 15 = 92. At value 10 it ends at 185, one pixel into the last arrow square.
tb::Rect thumb_rect(const Window* w, bool vertical) {
    tb::Rect b = bar_rect(w, vertical);
    int max = vertical ? w->rec->w_vsmax : w->rec->w_hsmax;
    int val = vertical ? w->rec->w_vsval : w->rec->w_hsval;
    // An empty rectangle means no thumb, either because there is nothing to scroll or, below,
    // because the bar is too short; bar_part tests for it.
    if (max <= 0) return tb::Rect{0, 0, 0, 0};
    int len = vertical ? b.bottom - b.top : b.right - b.left;
    int track = len - 3 * kBarWidth + 2;
    if (track <= 0) return tb::Rect{0, 0, 0, 0};
    int pos = (max > 1 ? static_cast<int>(static_cast<long>(val) * track / (max - 1)) : 0) + kBarWidth - 1;
    if (vertical) return rect(b.left, b.top + pos, b.right, b.top + pos + kBarWidth);
    return rect(b.left + pos, b.top, b.left + pos + kBarWidth, b.bottom);
}

tb::Rect grow_rect(const Window* w) {
    const tb::Rect& c = w->content;
    return rect(c.right - kBarWidth, c.bottom - kBarWidth, c.right + 1, c.bottom + 1);
}

// An 11 by 11 square, mirrored by zoom_box_rect on the right. It is computed whether or not the
// window has the box, so callers check the flags first.
tb::Rect close_box_rect(const Window* w) {
    tb::Rect s = struct_rect(w);
    return rect(s.left + 8, s.top + 4, s.left + 19, s.top + 15);
}

tb::Rect zoom_box_rect(const Window* w) {
    tb::Rect s = struct_rect(w);
    return rect(s.right - 19, s.top + 4, s.right - 8, s.top + 15);
}

// Returns 1 for the first arrow, 2 before the thumb, 3 on it, 4 after it, 5 for the last arrow and
// 0 for none of these. Between the arrows of a bar without a thumb the result is also 0, so find
// does not report a scroll bar there.
int bar_part(const Window* w, bool vertical, tb::Point pt) {
    tb::Rect b = bar_rect(w, vertical);
    if (!tb::PtInRect(pt, &b)) return 0;
    int pos = vertical ? pt.v - b.top : pt.h - b.left;
    int len = vertical ? b.bottom - b.top : b.right - b.left;
    // The arrows are tested before the thumb, since at either end of its travel the thumb overlaps
    // an arrow square by one pixel.
    if (pos < kBarWidth) return 1;
    if (pos >= len - kBarWidth) return 5;
    tb::Rect t = thumb_rect(w, vertical);
    if (tb::EmptyRect(&t)) return 0;
    int ts = vertical ? t.top - b.top : t.left - b.left;
    if (pos < ts) return 2;
    if (pos < ts + kBarWidth) return 3;
    return 4;
}

namespace {

// Drawn active: the active window, and floating windows always.
bool lit(const Window* w) {
    return w->hilited || (wflags(w) & kFloating);
}

// Draws in whatever port and clip draw_furniture has set. An unlit window gets only the empty
// frame; one with nothing to scroll gets arrows but no track or thumb.
void draw_bar(Window* w, bool vertical) {
    tb::Rect b = bar_rect(w, vertical);
    tb::RGBForeColor(&kWhite);
    tb::PaintRect(&b);
    tb::RGBForeColor(&kBlack);
    tb::FrameRect(&b);
    if (!lit(w)) return;
    int max = vertical ? w->rec->w_vsmax : w->rec->w_hsmax;
    // Arrows: a small triangle in each end square.
    for (int end = 0; end < 2; ++end) {
        tb::Rect a = vertical ? (end == 0 ? rect(b.left, b.top, b.right, b.top + kBarWidth)
                                          : rect(b.left, b.bottom - kBarWidth, b.right, b.bottom))
                              : (end == 0 ? rect(b.left, b.top, b.left + kBarWidth, b.bottom)
                                          : rect(b.right - kBarWidth, b.top, b.right, b.bottom));
        tb::FrameRect(&a);
        int cx = (a.left + a.right) / 2, cy = (a.top + a.bottom) / 2;
        // Four lines of 1, 3, 5 and 7 pixels form the triangle. For the first end d runs from -2
        // to 1, so the tip points up or left; for the other end it runs from 2 to -1, which turns
        // the shape round.
        for (int i = 0; i < 4; ++i) {
            int d = end == 0 ? i - 2 : 2 - i;
            if (vertical) {
                tb::MoveTo(s16(cx - i), s16(cy + d));
                tb::LineTo(s16(cx + i), s16(cy + d));
            } else {
                tb::MoveTo(s16(cx + d), s16(cy - i));
                tb::LineTo(s16(cx + d), s16(cy + i));
            }
        }
    }
    if (max <= 0) return;
    tb::Rect track = vertical ? rect(b.left + 1, b.top + kBarWidth, b.right - 1, b.bottom - kBarWidth)
                              : rect(b.left + kBarWidth, b.top + 1, b.right - kBarWidth, b.bottom - 1);
    tb::RGBForeColor(&kBarGray);
    tb::PaintRect(&track);
    // Painted after the track and the arrows because its outline may lie over the edge of an arrow
    // square.
    tb::Rect t = thumb_rect(w, vertical);
    tb::RGBForeColor(&kWhite);
    tb::PaintRect(&t);
    tb::RGBForeColor(&kBlack);
    tb::FrameRect(&t);
}

} // namespace

// Works in the frame's own port and in frame coordinates. All the furniture is drawn each time and
// the clip alone limits what changes, so clip must lie within the window's visible part. The frame
// port stays current afterwards; update_now restores the caller's.
void draw_furniture(Window* w, tb::RgnHandle clip) {
    tb::SetPort(g.world);
    tb::SetClip(clip);
    tb::PenNormal();
    tb::Rect s = struct_rect(w);
    tb::RGBForeColor(&kBlack);
    tb::FrameRect(&s);
    if (!(wflags(w) & kNoTitle)) {
        tb::Rect t = rect(s.left + 1, s.top + 1, s.right - 1, w->content.top);
        tb::RGBForeColor(lit(w) ? &kTitleActive : &kTitleInactive);
        tb::PaintRect(&t);
        tb::RGBForeColor(&kBlack);
        // A line on the last row above the content separates the title from it.
        tb::MoveTo(t.left, s16(t.bottom - 1));
        tb::LineTo(s16(t.right - 1), s16(t.bottom - 1));
        if (lit(w)) {
            if (wflags(w) & kCloseBox) {
                tb::Rect cb = close_box_rect(w);
                tb::RGBForeColor(&kWhite);
                tb::PaintRect(&cb);
                tb::RGBForeColor(&kBlack);
                tb::FrameRect(&cb);
            }
            if (wflags(w) & kZoomBox) {
                tb::Rect zb = zoom_box_rect(w);
                tb::RGBForeColor(&kWhite);
                tb::PaintRect(&zb);
                tb::RGBForeColor(&kBlack);
                tb::FrameRect(&zb);
                tb::Rect in = rect(zb.left, zb.top, zb.left + 7, zb.top + 7);
                tb::FrameRect(&in);
            }
        }
        // The title, centred, cut to what fits between the boxes.
        tb::TextFont(3);
        tb::TextSize(12);
        tb::TextFace(lit(w) ? tb::bold : tb::normal);
        // Leaves 30 pixels free on each side. A box ends 18 pixels inside t, so at least 12 remain
        // between it and the title.
        int room = (t.right - t.left) - 60;
        std::string text = shown_title(w->rec);
        if (room > 0 && !text.empty()) {
            int width = tb::TextWidth(text.data(), 0, static_cast<short>(text.size()));
            // Bytes are dropped from the end and the rest measured again until it fits. One byte
            // is kept even if it is too wide.
            while (width > room && text.size() > 1) {
                text.pop_back();
                width = tb::TextWidth(text.data(), 0, static_cast<short>(text.size()));
            }
            tb::MoveTo(s16((t.left + t.right - width) / 2), s16(t.top + 14));
            tb::DrawText(text.data(), 0, static_cast<short>(text.size()));
        }
        tb::TextFace(tb::normal);
    }
    if (wflags(w) & kVScroll) draw_bar(w, true);
    if (wflags(w) & kHScroll) draw_bar(w, false);
    // Any of the three flags gets the white corner square, which closes the gap the bars leave;
    // the grow symbol needs kGrowBox and a lit window.
    if (wflags(w) & (kGrowBox | kHScroll | kVScroll)) {
        tb::Rect gr = grow_rect(w);
        tb::RGBForeColor(&kWhite);
        tb::PaintRect(&gr);
        tb::RGBForeColor(&kBlack);
        tb::FrameRect(&gr);
        if (lit(w) && (wflags(w) & kGrowBox)) {
            tb::Rect a = rect(gr.left + 3, gr.top + 3, gr.left + 10, gr.top + 10);
            tb::Rect b = rect(gr.left + 5, gr.top + 5, gr.left + 13, gr.top + 13);
            // The larger square goes first, then the smaller is filled and framed over it so that
            // it appears to lie in front.
            tb::FrameRect(&b);
            tb::RGBForeColor(&kWhite);
            tb::PaintRect(&a);
            tb::RGBForeColor(&kBlack);
            tb::FrameRect(&a);
        }
    }
}

// For pixels already drawn into the frame: they are only marked for presentation. To have
// something drawn again, use inval_global or inval instead.
void damage(const tb::Rect& r) {
    if (!g.open) return;
    tb::RgnHandle t = g.scratch;
    tb::RectRgn(t, &r);
    tb::UnionRgn(g.changed, t, g.changed);
}

void damage_rgn(tb::RgnHandle r) {
    if (g.open) tb::UnionRgn(g.changed, r, g.changed);
}

// Shares out a frame rectangle among the windows and the desktop, each taking the part that it
// shows. Nothing is drawn until update_now.
void inval_global(const tb::Rect& r) {
    if (!g.open) return;
    // The rectangle has to be divided by the present visible regions; with stale ones the redraw
    // would be charged to the wrong window.
    recompute_vis();
    tb::RgnHandle t = tb::NewRgn();
    tb::RgnHandle a = tb::NewRgn();
    tb::RectRgn(t, &r);
    for (Window* w : g.order) {
        if (!w->shown || w->vis_empty) continue;
        tb::Rect b = tb::GetRegionBounds(w->vis_struct);
        // A cheap test on bounds that spares the region work. Rectangles that merely touch do not
        // overlap, hence the equal signs.
        if (b.right <= r.left || b.left >= r.right || b.bottom <= r.top || b.top >= r.bottom) continue;
        tb::SectRgn(t, w->vis_struct, a);
        tb::UnionRgn(w->update, a, w->update);
    }
    tb::SectRgn(t, g.desk_vis, a);
    tb::UnionRgn(g.desk_update, a, g.desk_update);
    tb::DisposeRgn(a);
    tb::DisposeRgn(t);
}

// ---------------------------------------------------------------------------
// The frame

bool frame_open(int width, int height, bool on_display, std::string* why) {
    if (g.open) return true;
    width = std::clamp(width, 200, 8192);
    height = std::clamp(height, 150, 8192);
    if (on_display && !display::open(width, height, "Kiv", why)) return false;
    tb::Rect b = rect(0, 0, width, height);
    if (tb::NewGWorld(&g.world, 32, &b, nullptr, nullptr, 0) != 0 || !g.world) {
        if (why) *why = "out of memory for the frame";
        if (on_display) display::close();
        return false;
    }
    // Set before inval_global, which does nothing on a closed frame; the size and regions must be
    // in place by then too, as recompute_vis reads them.
    g.open = true;
    g.on_display = on_display;
    g.width = width;
    g.height = height;
    g.desk_vis = tb::NewRgn();
    g.desk_update = tb::NewRgn();
    g.changed = tb::NewRgn();
    g.scratch = tb::NewRgn();
    g.vis_stale = true;
    // The device rectangle given to the toolbox leaves out the menu bar.
    tb::Rect screen = rect(0, kMenuBarHeight, width, height);
    tb::SetDevices(&screen, 1);
    inval_global(b);
    patcher_views_install();
    dialogs_install();
    file_dialogs_install();
    clipboard_install();
    return true;
}

// Takes things down in order of dependence: first the menus and the other modules, then the
// windows, and last the regions and pixels that disposing a window still needs.
void frame_close() {
    if (!g.open) return;
    menus_reset();
    clipboard_remove();
    dialogs_remove();
    file_dialogs_remove();
    console_close();
    patcher_views_remove();
    while (!g.order.empty()) {
        Window* w = g.order.front();
        // The owner may dispose the window itself in this call. The test below therefore compares
        // the pointer with the front of the order before disposing it here.
        if (w->owner) w->owner->disposed(w);
        if (!g.order.empty() && g.order.front() == w) dispose(w);
    }
    tb::DisposeRgn(g.desk_vis);
    tb::DisposeRgn(g.desk_update);
    tb::DisposeRgn(g.changed);
    tb::DisposeRgn(g.scratch);
    // The current port must not be left pointing at the world about to be freed.
    if (tb::CurrentPort() == g.world) tb::SetPort(nullptr);
    tb::DisposeGWorld(g.world);
    g.world = nullptr;
    if (g.on_display) display::close();
    g = Frame{};
}

bool frame_is_open() {
    return g.open;
}

// Replaces the pixels and has everything drawn again; nothing is copied from the old frame.
void frame_resize(int width, int height) {
    if (!g.open) return;
    width = std::clamp(width, 200, 8192);
    height = std::clamp(height, 150, 8192);
    if (width == g.width && height == g.height) return;
    tb::Rect b = rect(0, 0, width, height);
    tb::GWorldPtr n = nullptr;
    // The new world is made before the old one goes, so a failed allocation leaves the frame as it
    // was.
    if (tb::NewGWorld(&n, 32, &b, nullptr, nullptr, 0) != 0 || !n) return;
    if (tb::CurrentPort() == g.world) tb::SetPort(n);
    tb::DisposeGWorld(g.world);
    // Window ports still hold the old pixel address at this point; prepare_port gives each the new
    // one before its next drawing.
    g.world = n;
    g.width = width;
    g.height = height;
    tb::Rect screen = rect(0, kMenuBarHeight, width, height);
    tb::SetDevices(&screen, 1);
    // Windows keep their place; one left outside the client area comes back in.
    tb::Rect c = client_rect();
    for (Window* w : g.order) {
        // Only the right and bottom limits matter, as the client area's top left does not move.
        // With a client right edge of 800, a window at 790 goes to 740. Its size is kept.
        int left = std::min<int>(w->content.left, c.right - 60);
        int top = std::min<int>(w->content.top, c.bottom - 30);
        if (left != w->content.left || top != w->content.top) {
            tb::OffsetRect(&w->content, s16(left - w->content.left), s16(top - w->content.top));
            record_sync_rect(w);
        }
    }
    g.vis_stale = true;
    inval_global(b);
}

tb::Rect frame_rect() {
    return rect(0, 0, g.width, g.height);
}

tb::Rect client_rect() {
    return rect(0, kMenuBarHeight, g.width, g.height);
}

void* client_handle() {
    return g.open ? g.world : nullptr;
}

// Valid until the frame is resized or closed, as both free the world.
const tb::PixMap* frame_pixels() {
    return g.world ? &g.world->portPixMap : nullptr;
}

// Brings pending drawing into the picture first, which also presents it on an open display.
// Returns -1 for a closed frame, otherwise the result of WritePNG.
int write_png(const char* path, const tb::Rect& r) {
    if (!g.open) return -1;
    update_now();
    return tb::WritePNG(path, &g.world->portPixMap, &r);
}

// Draws all that is pending: the desktop and menu bar, then the windows, then an open menu, and
// finally hands the changed rectangles to the display. Cheap when nothing is pending; the caller's
// port is kept.
void update_now() {
    if (!g.open) return;
    recompute_vis();
    tb::GrafPtr saved = tb::CurrentPort();
    if (!tb::EmptyRgn(g.desk_update)) {
        tb::SetPort(g.world);
        // The clip confines the fill of the whole frame below to the pending part.
        tb::SetClip(g.desk_update);
        tb::RGBForeColor(&kDesk);
        tb::Rect all = frame_rect();
        tb::PaintRect(&all);
        tb::Rect mb = rect(0, 0, g.width, kMenuBarHeight);
        tb::RgnHandle m = tb::NewRgn();
        tb::RectRgn(m, &mb);
        tb::SectRgn(m, g.desk_update, m);
        if (!tb::EmptyRgn(m)) draw_menu_bar(m);
        tb::DisposeRgn(m);
        damage_rgn(g.desk_update);
        tb::SetEmptyRgn(g.desk_update);
    }
    // Back to front, so an owner that draws outside its clip by mistake is
    // painted over by the windows in front at once.
    std::vector<Window*> list(g.order.rbegin(), g.order.rend());
    tb::RgnHandle area = tb::NewRgn();
    tb::RgnHandle tmp = tb::NewRgn();
    for (Window* w : list) {
        if (!w->shown || w->vis_empty || tb::EmptyRgn(w->update)) continue;
        tb::CopyRgn(w->update, area);
        // Emptied before any drawing, so that what an owner invalidates from within its update
        // stays pending for the next call.
        tb::SetEmptyRgn(w->update);
        // Furniture where the area leaves the drawing area.
        tb::Rect v = view_rect(w);
        // Turns the view from local into frame coordinates: with content.left 100 and w_hsval 30,
        // its left edge goes from 30 to 100.
        tb::OffsetRect(&v, s16(w->content.left - w->rec->w_hsval), s16(w->content.top - w->rec->w_vsval));
        tb::RectRgn(tmp, &v);
        tb::DiffRgn(area, tmp, tmp);
        if (!tb::EmptyRgn(tmp)) draw_furniture(w, tmp);
        // The owner's part.
        tb::RectRgn(tmp, &v);
        tb::SectRgn(tmp, area, tmp);
        if (!tb::EmptyRgn(tmp)) {
            prepare_port(w);
            tb::SetPort(&w->port);
            tb::PenNormal();
            // The clip has to be in the port's local coordinates, the reverse of the shift above.
            tb::OffsetRgn(tmp, s16(w->rec->w_hsval - w->content.left), s16(w->rec->w_vsval - w->content.top));
            tb::SetClip(tmp);
            tb::RGBForeColor(&kBlack);
            tb::RGBBackColor(&kWhite);
            tb::Rect all = w->port.portRect;
            // The owner starts on white, with a normal pen and black on white; only the clipped
            // part is erased.
            tb::EraseRect(&all);
            if (w->owner) w->owner->update(w);
        }
        damage_rgn(area);
    }
    tb::DisposeRgn(tmp);
    tb::DisposeRgn(area);
    tb::SetPort(saved);
    // An open menu lies over everything.
    menus_draw_open(g.changed);
    if (!tb::EmptyRgn(g.changed)) {
        if (g.on_display) {
            static std::vector<tb::Rect> rects;
            // The first call only counts, so that the vector can be sized before the second fills
            // it.
            int n = tb::RegionRects(g.changed, nullptr, 0);
            rects.resize(static_cast<size_t>(n > 0 ? n : 0));
            if (n > 0) tb::RegionRects(g.changed, rects.data(), n);
            // Many thin bands cost more than one bounding copy.
            if (n > 64) {
                rects.assign(1, tb::GetRegionBounds(g.changed));
                n = 1;
            }
            const tb::PixMap& pm = g.world->portPixMap;
            display::present(reinterpret_cast<const uint32_t*>(pm.baseAddr), g.width, g.height,
                             pm.rowBytes, rects.data(), n);
        }
        // Done without a display as well, or the region would gather areas for as long as the
        // frame is open.
        tb::SetEmptyRgn(g.changed);
    }
}

// ---------------------------------------------------------------------------
// Windows

namespace {

// The rectangle r brought inside the client area: at least 100 by 60, at
// most the client area less the title bar.
tb::Rect keep_inside(const tb::Rect& r) {
    tb::Rect c = client_rect();
    // The size is settled first because the limits of the position depend on it. The inner max
    // calls keep each lower bound at or below its upper one, which std::clamp requires. In a
    // client area 640 wide, a width of 900 becomes 638, leaving a column for each border.
    int width = std::clamp(r.right - r.left, 100, std::max(100, c.right - c.left - 2));
    int height = std::clamp(r.bottom - r.top, 60, std::max(60, c.bottom - c.top - kTitleHeight - 1));
    int left = std::clamp<int>(r.left, c.left + 1, std::max<int>(c.left + 1, c.right - 1 - width));
    int top = std::clamp<int>(r.top, c.top + kTitleHeight,
                              std::max<int>(c.top + kTitleHeight, c.bottom - 1 - height));
    return rect(left, top, left + width, top + height);
}

} // namespace

// The new window is hidden and at the back of the order; show puts it in its place. The record
// stays the caller's unless keep is set, as create does. Returns null when the frame is closed or
// there is no record.
Window* toolbox_window_new(t_wind* rec, Owner* owner) {
    if (!g.open || !rec) return nullptr;
    auto* w = new Window;
    w->owner = owner;
    w->rec = rec;
    w->content = keep_inside(rect(rec->w_left, rec->w_top, rec->w_right, rec->w_bottom));
    w->vis_struct = tb::NewRgn();
    w->vis_content = tb::NewRgn();
    w->update = tb::NewRgn();
    tb::GrafPtr saved = tb::CurrentPort();
    // Opening a port makes it current, so the earlier port is read before and put back after.
    tb::OpenPort(&w->port, &g.world->portPixMap);
    w->port.refCon = w;
    tb::SetPort(saved == &w->port ? nullptr : saved);
    g.order.push_back(w);
    g.vis_stale = true;
    rec->w_syswind = reinterpret_cast<t_syswind*>(w);
    rec->w_createonshow = 0;
    record_sync_rect(w);
    return w;
}

// Makes the record as well as the window. The rectangle is a wish: toolbox_window_new reads it
// from the record and brings it inside the client area.
Window* create(Owner* owner, const tb::Rect& r, uint32_t flags, const char* title) {
    if (!g.open) return nullptr;
    // kShowNow is a request to this function, not a property of the window, so it is kept out of
    // the record and acted on at the end.
    t_wind* rec = record_new(nullptr, flags & ~static_cast<uint32_t>(kShowNow));
    if (!rec) return nullptr;
    rec->w_left = r.left;
    rec->w_top = r.top;
    rec->w_right = r.right;
    rec->w_bottom = r.bottom;
    rec->w_slot = 127;
    wind_settitle(rec, title ? title : "Untitled", 0);
    Window* w = toolbox_window_new(rec, owner);
    if (!w) {
        // No window took the record over, so it is freed here.
        record_free(rec);
        return nullptr;
    }
    // From here on dispose frees the record too.
    w->keep = true;
    if (flags & kShowNow) show(w);
    return w;
}

// Compares pointers only and never looks into w, so it may be asked about a window already
// deleted. An address reused by a newer window counts as alive.
bool alive(const Window* w) {
    return w && std::find(g.order.begin(), g.order.end(), w) != g.order.end();
}

// Does nothing for a window already gone. The owner's disposed is not called here; frame_close
// does that itself before coming here.
void dispose(Window* w) {
    if (!w || !alive(w)) return;
    forget_window_events(w);
    // Needs the window whole: it may call the owner and activates the next window.
    hide(w);
    // Looked up only now because hide can call owners, and these may change the order.
    auto it = std::find(g.order.begin(), g.order.end(), w);
    if (it != g.order.end()) g.order.erase(it);
    if (g.active == w) g.active = nullptr;
    ui::drag_forget_port(&w->port);
    if (tb::CurrentPort() == &w->port) tb::SetPort(g.world);
    tb::ClosePort(&w->port);
    tb::DisposeRgn(w->vis_struct);
    tb::DisposeRgn(w->vis_content);
    tb::DisposeRgn(w->update);
    g.vis_stale = true;
    // The record and the keep flag are read out before the window is deleted, and the record's
    // link to the window is cut.
    t_wind* rec = w->rec;
    rec->w_syswind = nullptr;
    rec->w_open = 0;
    bool keep = w->keep;
    delete w;
    // A window the program made for itself goes with its record.
    if (keep) record_free(rec);
}

// Also raises a window that is already shown, which is all that select needs. The order is changed
// before the invalidation, so the window is charged with its whole visible part.
void show(Window* w) {
    if (!w) return;
    bool was = w->shown;
    w->shown = true;
    w->rec->w_open = 1;
    bring_front(w);
    g.vis_stale = true;
    // Newly shown, or shown again: all of it is drawn (what was behind
    // other windows shows now).
    inval_global(struct_rect(w));
    if (!was) list_add(w);
    activate_front();
}

// The record and the window remain, and show brings the window back.
void hide(Window* w) {
    if (!w || !w->shown) return;
    tb::Rect s = struct_rect(w);
    w->shown = false;
    w->rec->w_open = 0;
    list_remove(w);
    tb::SetEmptyRgn(w->update);
    ui::drag_forget_port(&w->port);
    g.vis_stale = true;
    // With the window marked hidden and the regions stale, its area now falls to the windows
    // behind it and the desktop.
    inval_global(s);
    if (g.active == w) {
        // Not done through set_hilite, as a hidden window needs no redraw. Clearing g.active keeps
        // activate_front from switching this window off a second time.
        w->hilited = false;
        if (w->owner) w->owner->activate(w, false);
        g.active = nullptr;
    }
    activate_front();
}

bool visible(const Window* w) {
    return w && w->shown;
}

void select(Window* w) {
    show(w);
}

void set_title(Window* w, const char* t) {
    if (w) wind_settitle(w->rec, t ? t : "", 0);
}

// Only the strip above the content is drawn again; the owner's part is left alone.
void title_changed(Window* w) {
    if (w && w->shown) {
        tb::Rect s = struct_rect(w);
        inval_global(rect(s.left, s.top, s.right, w->content.top));
    }
}

std::string title(const Window* w) {
    return w ? shown_title(w->rec) : std::string();
}

Owner* owner(const Window* w) {
    return w ? w->owner : nullptr;
}

uint32_t flags(const Window* w) {
    return w ? wflags(w) : 0;
}

tb::Rect content_rect(const Window* w) {
    return w->content;
}

// The part the owner draws in, in local coordinates. Any bar or grow box takes kBarWidth off both
// width and height. If that were 16, content of 300 by 200 scrolled to 30, 10 would give 30, 10,
// 314, 194. Never negative in size.
tb::Rect view_rect(const Window* w) {
    int width = w->content.right - w->content.left;
    int height = w->content.bottom - w->content.top;
    bool any = wflags(w) & (kGrowBox | kHScroll | kVScroll);
    if ((wflags(w) & kVScroll) || any) width -= kBarWidth;
    if ((wflags(w) & kHScroll) || any) height -= kBarWidth;
    return rect(w->rec->w_hsval, w->rec->w_vsval, w->rec->w_hsval + std::max(0, width), w->rec->w_vsval + std::max(0, height));
}

void move_to(Window* w, int left, int top) {
    if (!w) return;
    tb::Rect c = client_rect();
    int width = w->content.right - w->content.left;
    // Keeps some of the window within reach: a window 300 wide may go left to -259, which leaves
    // columns 0 to 40, or right until 40 columns remain. The top limits keep the title bar below
    // the menu bar and 10 rows of content above the bottom.
    left = std::clamp(left, c.left + 1 - width + 40, c.right - 40);
    top = std::clamp(top, c.top + kTitleHeight, c.bottom - 10);
    if (left == w->content.left && top == w->content.top) return;
    tb::Rect old = struct_rect(w);
    tb::OffsetRect(&w->content, s16(left - w->content.left), s16(top - w->content.top));
    record_sync_rect(w);
    g.vis_stale = true;
    if (w->shown) {
        // Both places are drawn again from scratch. The old one must be invalidated after
        // vis_stale is set, so that it goes to what shows there now.
        inval_global(old);
        inval_global(struct_rect(w));
    }
}

// The top left stays where it is. The owner's resized is called even if the window is hidden or
// the size comes out the same.
void resize(Window* w, int width, int height) {
    if (!w) return;
    tb::Rect c = client_rect();
    width = std::clamp(width, 100, std::max(100, c.right - c.left));
    height = std::clamp(height, 60, std::max(60, c.bottom - c.top));
    tb::Rect old = struct_rect(w);
    w->content.right = s16(w->content.left + width);
    w->content.bottom = s16(w->content.top + height);
    record_sync_rect(w);
    g.vis_stale = true;
    if (w->shown) {
        inval_global(old);
        inval_global(struct_rect(w));
    }
    if (w->owner) w->owner->resized(w);
}

// Switches between the saved rectangle and the full client area. Moving or resizing a zoomed
// window does not clear zoomed, so the next call still returns to the saved place.
void zoom(Window* w) {
    if (!w) return;
    if (w->zoomed) {
        tb::Rect r = w->zoom_saved;
        w->zoomed = false;
        move_to(w, r.left, r.top);
        resize(w, r.right - r.left, r.bottom - r.top);
    } else {
        w->zoom_saved = w->content;
        // The flag changes before resize calls the owner, so the owner already sees the new state.
        w->zoomed = true;
        tb::Rect c = client_rect();
        move_to(w, c.left + 1, c.top + kTitleHeight);
        // With the one-pixel borders and the title bar added, the structure fills the client area
        // exactly.
        resize(w, c.right - c.left - 2, c.bottom - c.top - kTitleHeight - 1);
    }
}

// Out-of-range values are clamped: with a maximum of 10, a request for 15 gives 9. An unchanged
// position returns early, so the owner's scroll is called only for real movement, though also for
// a hidden window.
void set_scroll(Window* w, int h, int v) {
    if (!w) return;
    h = w->rec->w_hsmax > 0 ? std::clamp(h, 0, w->rec->w_hsmax - 1) : 0;
    v = w->rec->w_vsmax > 0 ? std::clamp(v, 0, w->rec->w_vsmax - 1) : 0;
    if (h == w->rec->w_hsval && v == w->rec->w_vsval) return;
    w->rec->w_hsval = h;
    w->rec->w_vsval = v;
    if (w->shown) inval_global(struct_rect(w));
    if (w->owner) w->owner->scroll(w);
}

// Lowering a maximum can pull the value with it: at value 50, a new maximum of 20 gives 19. The
// content is then invalidated, but the owner's scroll is not called, so an owner that follows the
// position must read it again.
void set_scroll_max(Window* w, int hmax, int vmax) {
    if (!w) return;
    w->rec->w_hsmax = std::max(0, hmax);
    w->rec->w_vsmax = std::max(0, vmax);
    int h = w->rec->w_hsval, v = w->rec->w_vsval;
    w->rec->w_hsval = w->rec->w_vsval = -1; // forces the clamp below to store
    int nh = w->rec->w_hsmax > 0 ? std::clamp(h, 0, w->rec->w_hsmax - 1) : 0;
    int nv = w->rec->w_vsmax > 0 ? std::clamp(v, 0, w->rec->w_vsmax - 1) : 0;
    w->rec->w_hsval = nh;
    w->rec->w_vsval = nv;
    if (w->shown) {
        if (wflags(w) & kVScroll) inval_global(bar_rect(w, true));
        if (wflags(w) & kHScroll) inval_global(bar_rect(w, false));
        if (nh != h || nv != v) inval_global(w->content);
    }
}

tb::Point scroll(const Window* w) {
    return tb::Point{s16(w->rec->w_vsval), s16(w->rec->w_hsval)};
}

// Takes local coordinates and cuts the rectangle to the view and to what shows, so the bars and
// title are never touched. With content.left 100 and w_hsval 30, local 40 becomes frame column
// 110. A hidden window needs nothing, as show invalidates it all.
void inval(Window* w, const tb::Rect& local) {
    if (!w || !w->shown) return;
    tb::Rect r = local;
    tb::OffsetRect(&r, s16(w->content.left - w->rec->w_hsval), s16(w->content.top - w->rec->w_vsval));
    tb::Rect v = view_rect(w);
    tb::OffsetRect(&v, s16(w->content.left - w->rec->w_hsval), s16(w->content.top - w->rec->w_vsval));
    tb::Rect s;
    if (!tb::SectRect(&r, &v, &s)) return;
    recompute_vis();
    tb::RgnHandle t = g.scratch;
    tb::RectRgn(t, &s);
    tb::SectRgn(t, w->vis_content, t);
    tb::UnionRgn(w->update, t, w->update);
}

void inval_all(Window* w) {
    if (w && w->shown) inval(w, view_rect(w));
}

// For drawing at once, outside update_now. On true the window's port is current and clipped to the
// view, with covered parts kept out by its visible region; end_draw must follow.
bool begin_draw(Window* w) {
    if (!w || !w->shown || !g.open) return false;
    prepare_port(w);
    tb::SetPort(&w->port);
    tb::Rect v = view_rect(w);
    tb::ClipRect(&v);
    return true;
}

// changed is in local coordinates; null stands for the whole view, and a rectangle outside the
// view adds nothing. The frame's port is current afterwards, not the one from before begin_draw.
void end_draw(Window* w, const tb::Rect* changed) {
    if (!w || !g.open) return;
    tb::Rect v = view_rect(w);
    tb::Rect r = v;
    if (changed && !tb::SectRect(changed, &v, &r)) r = tb::Rect{0, 0, 0, 0};
    tb::OffsetRect(&r, s16(w->content.left - w->rec->w_hsval), s16(w->content.top - w->rec->w_vsval));
    damage(r);
    if (tb::CurrentPort() == &w->port) tb::SetPort(g.world);
}

// The pointer stays the same while the window lives, but the port matches its geometry, scroll and
// visible region only as of this call; ask again after any of them changes.
tb::GrafPtr port(Window* w) {
    if (!w) return nullptr;
    prepare_port(w);
    return &w->port;
}

Window* front() {
    for (Window* w : g.order)
        if (w->shown && !(wflags(w) & kFloating)) return w;
    return nullptr;
}

Window* active() {
    return g.active;
}

// The first shown window whose structure rectangle holds the point wins, which is the front one
// there. part may be null.
Window* find(tb::Point pt, Part* part) {
    recompute_vis();
    for (Window* w : g.order) {
        if (!w->shown) continue;
        tb::Rect s = struct_rect(w);
        if (!tb::PtInRect(pt, &s)) continue;
        Part p = Part::border;
        tb::Rect cb = close_box_rect(w), zb = zoom_box_rect(w), gr = grow_rect(w);
        // The boxes count only where draw_furniture paints them, so a click on an unlit window's
        // title is a plain title click.
        bool boxes = lit(w) && !(wflags(w) & kNoTitle);
        if (tb::PtInRect(pt, &w->content)) {
            p = Part::content;
            // Bars are tested before the corner, which they overlap by a pixel. kCornerGrow makes
            // the corner draggable although no box is drawn and view_rect leaves that space to the
            // owner.
            if ((wflags(w) & kVScroll) && bar_part(w, true, pt)) p = Part::vscroll;
            else if ((wflags(w) & kHScroll) && bar_part(w, false, pt)) p = Part::hscroll;
            else if ((wflags(w) & (kGrowBox | kCornerGrow)) && tb::PtInRect(pt, &gr)) p = Part::grow;
        } else if (pt.v < w->content.top) {
            p = Part::title;
            if (boxes && (wflags(w) & kCloseBox) && tb::PtInRect(pt, &cb)) p = Part::close_box;
            if (boxes && (wflags(w) & kZoomBox) && tb::PtInRect(pt, &zb)) p = Part::zoom_box;
        }
        if (part) *part = p;
        return w;
    }
    if (part) *part = Part::none;
    return nullptr;
}

int count() {
    return static_cast<int>(g.order.size());
}

// Counts floating windows too, and those wholly covered by others.
int shown_count() {
    int n = 0;
    for (Window* w : g.order)
        n += w->shown ? 1 : 0;
    return n;
}

void each(void (*fn)(Window*, void*), void* arg) {
    // fn may open, raise or dispose windows, so the walk uses a copy and skips those that are gone
    // by their turn. Windows opened meanwhile are not visited.
    std::vector<Window*> copy = g.order;
    for (Window* w : copy)
        if (alive(w)) fn(w, arg);
}

std::string title_utf8(const char* macroman) {
    return display::utf8_from_macroman(macroman);
}

} // namespace kiv::windows
