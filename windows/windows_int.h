// Private to the window layer.
#pragma once

#include "windows/windows.h"

#include <vector>

namespace kiv::windows {

struct Window {
    Owner* owner;
    uint32_t flags;
    std::string title;
    tb::Rect content; // frame coordinates
    tb::Rect zoom_saved;
    bool zoomed = false;
    bool shown = false;
    bool hilited = false; // active look
    int sh = 0, sv = 0;   // scroll values
    int hmax = 0, vmax = 0;
    tb::GrafPort port{};
    tb::RgnHandle vis_struct = nullptr;  // frame coordinates
    tb::RgnHandle vis_content = nullptr; // frame coordinates
    tb::RgnHandle update = nullptr;      // frame coordinates
};

tb::Rect struct_rect(const Window* w);
// True while w is a window of the manager (made and not disposed of).
bool alive(const Window* w);
// The event tracking forgets a window being disposed of.
void forget_window_events(Window* w);
// Draws the window's border, title bar, scroll bars and grow box into the
// frame (current port: the frame), clipped to clip (frame coordinates).
void draw_furniture(Window* w, tb::RgnHandle clip);
// Which scroll bar part is under a local point of the bar: 1 up/left
// arrow, 2 page up/left, 3 thumb, 4 page down/right, 5 down/right arrow.
int bar_part(const Window* w, bool vertical, tb::Point global);
tb::Rect bar_rect(const Window* w, bool vertical);
tb::Rect thumb_rect(const Window* w, bool vertical);
tb::Rect grow_rect(const Window* w);
tb::Rect close_box_rect(const Window* w);
tb::Rect zoom_box_rect(const Window* w);
// The frame's port (global coordinates).
tb::GrafPtr frame_port();
// Adds frame-coordinate area to be handed to the display.
void damage(const tb::Rect& global);
void damage_rgn(tb::RgnHandle global);
// Invalidates a frame-coordinate area of whatever shows there.
void inval_global(const tb::Rect& r);

// The console window (console_view.cpp): new lines drawn; closed with the
// frame.
void console_tick();
void console_close();

// The patcher views (patcher_view.cpp).
void patcher_views_install();
void patcher_views_remove();
void patcher_views_tick(); // flashes that end
// The key objects and active objects (patcher_view.cpp, through objects/).
void keys_to_objects(const tb::EventRecord& e);

} // namespace kiv::windows
