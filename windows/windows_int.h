// Private to the window layer.
#pragma once

#include "windows/windows.h"

#include "kiv/window.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::windows {

// The toolbox window of a window record: its geometry, port and regions.
// The record (t_wind, include/kiv/window.h) keeps the rest: title, flags,
// scroll values and maxima, dirty state, file. Windows the program makes for
// itself (create) keep their toolbox window while hidden; windows of
// wind_new records lose it when hidden (wind_invis) and get a new one when
// shown again.
struct Window {
    Owner* owner;
    t_wind* rec;
    bool keep = false; // made by create: hidden, not disposed of, by wind_invis
    tb::Rect content; // frame coordinates (mirrored in the record's rectangle)
    tb::Rect zoom_saved;
    bool zoomed = false;
    bool shown = false;
    bool hilited = false; // active look
    bool vis_empty = true; // vis_struct is empty (kept by recompute_vis)
    tb::GrafPort port{};
    tb::RgnHandle vis_struct = nullptr;  // frame coordinates
    tb::RgnHandle vis_content = nullptr; // frame coordinates
    tb::RgnHandle update = nullptr;      // frame coordinates
};

// Drawing helpers of the layer's own drawn parts (frame, menus, boxes and
// dialogs): coordinates held to the toolbox's 16 bits, a rectangle from
// left, top, right, bottom, the colours they share.
inline short s16(int v) {
    return static_cast<short>(std::clamp(v, -32768, 32767));
}
inline tb::Rect rect(int l, int t, int r, int b) {
    return tb::Rect{s16(t), s16(l), s16(b), s16(r)};
}
inline constexpr tb::RGBColor kBlack{0, 0, 0};
inline constexpr tb::RGBColor kWhite{0xFFFF, 0xFFFF, 0xFFFF};
inline constexpr tb::RGBColor kFace{0xEE00, 0xEE00, 0xEE00};
// The highlighted item of a menu or list.
inline constexpr tb::RGBColor kHilite{0x2A00, 0x4C00, 0x8C00};
// Draws up to 255 characters of s with the pen at x, y (the baseline).
void draw_at(const std::string& s, int x, int y);
// A press or release of the secondary (right) button: the drawn dialogs'
// buttons and lists answer the main button only.
inline bool secondary_button(const tb::EventRecord& e) {
    return (e.what == tb::mouseDown || e.what == tb::mouseUp) && (e.message & tb::secondaryButton);
}

inline uint32_t wflags(const Window* w) {
    return static_cast<uint32_t>(w->rec->w_flags);
}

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

// Window records (wind.cpp).
// A record for a window the program makes for itself (owner: a C++ owner,
// owner_object: the object named in the record, may be null).
t_wind* record_new(t_object* owner_object, uint32_t flags);
// Makes the toolbox window of a record from its rectangle (brought inside
// the client area), not shown.
Window* toolbox_window_new(t_wind* rec, Owner* owner);
// The title bar is drawn again.
void title_changed(Window* w);
void record_free(t_wind* x);
// The record's rectangle follows the toolbox window's content.
void record_sync_rect(Window* w);
// The user dragged the window: it gives its placement slot back.
void record_dragged(Window* w);
// The title as the title bar shows it: a patcher's without enclosing
// brackets and without a patch document's extension.
std::string shown_title(const t_wind* x);
// Closes as wind_close does (the save question for a dirty window). 0, or
// -1 when cancelled.
int close_window(Window* w);
// File Save (ask false) and Save As (ask true): a window without a file,
// or asked for a new name, gets the save dialog first (its title, folder
// and save format follow the answer); then its owner writes it (saveto).
// 0 saved (dirty cleared), -1 cancelled, failed or not savable.
int save_window(Window* w, bool ask);
// Whether the window's owner writes documents (saveto).
bool can_save(const Window* w);
// Alt on the close box: every window closes, without questions.
void close_all_windows();
// The owner that turns a wind_new record's events into named messages.
Owner* object_owner();
// The window list (syswindow_*): a window is added when shown, dropped when
// hidden.
void list_add(Window* w);
void list_remove(Window* w);
// The clipboard bridge (clipboard.cpp): the scrap's text exported to the
// system clipboard, the system's text taken over on resume.
void clipboard_install();
void clipboard_remove();
void clipboard_arm();       // the program lost the keyboard
void clipboard_take_over(); // it has it again: reload the scrap when armed
// Scrap text (Mac Roman, CR line ends) as system text (UTF-8, CR LF), and
// back (CR LF and LF to CR; characters Mac Roman lacks to "?").
std::string scrap_text_to_utf8(std::string_view macroman);
std::string utf8_to_scrap_text(std::string_view utf8);
// The Undo item's text and state as wind_setundo last set them.
const std::string& undo_text();
bool undo_enabled();
// The drawn question and alert boxes (dialog.cpp), installed as the
// kernel's alert service while the frame is open.
void dialogs_install();
// The modal loop of the drawn boxes and dialogs, with the box shown: each
// event goes to take() and the frame is drawn after it, until answered()
// holds. With no event and no display (a frame in memory only, nothing left
// queued) nobody can answer: give_up() is called and the loop ends.
void run_modal(const std::function<bool()>& answered, const std::function<void(const tb::EventRecord&)>& take,
               const std::function<void()>& give_up);
// Nobody can answer a box in a frame kept in memory with nothing queued.
bool modal_unanswerable();
void dialogs_remove();
// A pop-up menu (popup_menu.cpp) of items (Mac Roman) just below and right
// of a frame point, answered in a modal loop as the drawn boxes are (the
// dialog_shown hook is called once it is drawn): the index of the item
// chosen, or -1 when dismissed, when nobody can answer or when a pop-up
// menu is already open.
int popup_menu(tb::Point where, const std::vector<std::string>& items);
// The drawn open, save and folder dialogs (filedialog.cpp), installed as
// the files layer's dialog service while the frame is open.
void file_dialogs_install();
void file_dialogs_remove();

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
