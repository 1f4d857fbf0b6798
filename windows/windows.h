// The window layer: the main frame's window manager, event dispatch, and
// the patcher windows. The program's own interface (C++); the exported
// window functions (include/kiv/window.h, windows/wind.cpp) work on the same
// windows: every window has a window record (t_wind) holding its title,
// flags, scroll state, dirty flag and file, and a toolbox window (Window)
// holding its geometry, port and regions.
//
// Shape:
// - display/ owns SDL (the frame, presentation, SDL events -> toolbox
//   events); nothing here includes SDL.
// - The frame is one 32-bit offscreen world (toolbox pixels) the size of
//   the SDL window: a drawn menu bar at the top, the client area below it.
// - Windows live in the client area in z-order (floating windows above the
//   others). Each has a structure (border, title bar with close and zoom
//   boxes) and a content area (scroll bars and grow box at its right and
//   bottom edges when its flags ask for them). Each window's port draws
//   straight into the frame's pixels, through its visible region (its
//   content less every window in front of it), so nothing is drawn twice
//   and no composition pass is needed.
// - Drawing is invalidated by area: inval adds to a window's update region
//   (frame coordinates, clipped to what is visible); update_now redraws the
//   structure parts and asks the owner to redraw its content with the clip
//   set to exactly the invalid area, then hands only the changed
//   rectangles to the display. Moving, showing, hiding or reordering a
//   window invalidates the areas uncovered and covered.
// - Events: display::pump puts SDL's events into the toolbox queue; tests
//   post records to the same queue. run_events takes them and dispatch
//   routes each: clicks by the part of the window under the point, keys to
//   the front window's owner and then to the key objects, motion to the
//   window under the pointer (idle) or to the tracked click; a press of the
//   secondary (right) button to the owner's context (its context menu).
//
// Main thread only.
#pragma once

#include "patcher/patcher.h"
#include "toolbox/toolbox.h"

#include "kiv/midi.h"
#include "kiv/window.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::windows {

// Creation flags (bits of the window flags word).
enum : uint32_t {
    kShowNow = 0x1,
    kGrowBox = 0x2,
    kHScroll = 0x4,
    kVScroll = 0x8,
    kCloseBox = 0x10,
    kCornerGrow = 0x40,
    kNoTitle = 0x200, // no title text, no close box
    kZoomBox = 0x800,
    kClickFront = 0x1000,
    kFloating = 0x4000,
};

// Sizes of the window furniture (pixels).
constexpr int kTitleHeight = 19;
constexpr int kBarWidth = 15;
constexpr int kMenuBarHeight = 20;

struct Window;

// Parts of a window under a point.
enum class Part { none, content, title, close_box, zoom_box, grow, hscroll, vscroll, border };

// What a window tells its owner. Every call runs with the window's port
// current (local coordinates: the content's top-left is the scroll origin).
struct Owner {
    virtual ~Owner() = default;
    // Redraw; the clip is the area to draw (already erased to white).
    virtual void update(Window*) {}
    virtual void click(Window*, tb::Point local, bool double_click, uint16_t modifiers) {}
    // The button moved while down after a click in the content.
    virtual void drag(Window*, tb::Point local, uint16_t modifiers) {}
    // The secondary (right) button pressed in the content: the owner's
    // context menu, if it has one.
    virtual void context(Window*, tb::Point local, uint16_t modifiers) {}
    virtual void mouseup(Window*, tb::Point local, uint16_t modifiers) {}
    // A key while the window is in front; true when used.
    virtual bool key(Window*, unsigned char character, uint16_t modifiers, int code) { return false; }
    virtual void keyup(Window*, unsigned char character, uint16_t modifiers, int code) {}
    virtual void activate(Window*, bool active) {}
    // The pointer moved over the content (the owner sets the cursor; the
    // default sets the arrow).
    virtual void idle(Window*, tb::Point local, uint16_t modifiers);
    // A scroll value changed.
    virtual void scroll(Window*) {}
    // The content changed size.
    virtual void resized(Window*) {}
    // Before a resize by the grow box: may change the new size.
    virtual void oksize(Window*, short* width, short* height) {}
    // Alt-click on the title bar; true when used (no drag then).
    virtual bool otclick(Window*, tb::Point global) { return false; }
    // Files dropped on the window (full POSIX names); true when taken.
    virtual bool wdrop(Window*, tb::Point local, const std::vector<std::string>& names) { return false; }
    // An Edit menu command ("undo", "cut", "copy", "paste", "clr"); true
    // when the owner has it.
    virtual bool edit(Window*, const char* what) { return false; }
    // Before the menus show, while the window is in front: the Edit items
    // it offers, in a record holding the initial answers (include/kiv/
    // window.h). False when the owner has no such answer: Cut, Copy, Paste
    // and Clear then stay enabled and Undo is as wind_setundo set it.
    virtual bool chkmenu(Window*, t_menustate*) { return false; }
    // Then the Undo item's text: into text (256 bytes, zeroed), at most 255
    // characters; left empty, the item reads "Undo".
    virtual void undoitem(Window*, char* text) {}
    // Closing (close_window, the close box, Ctrl+W), in this order:
    // closes() false: invis, and the window is hidden; otherwise, for a
    // dirty window, okclose (0 asks the user; 2 don't save, 3 close without
    // asking, 4 cancel) and saveto when the answer is to save (0 saved);
    // then close_request, where the owner closes or hides the window.
    virtual bool closes() const { return true; }
    virtual void invis(Window*) {}
    virtual short okclose(Window*, const char* prompt) { return 0; }
    virtual int saveto(Window*, const char* name, short path) { return -1; }
    // Whether saveto writes documents (File Save and Save As are offered).
    virtual bool saves() const { return false; }
    // The save dialog named the window's document anew (before saveto):
    // name, folder and the save format (2 binary, 0 text).
    virtual void renamed(Window*, const char* name, short path, short format) {}
    virtual void close_request(Window*) {}
    // The window is being disposed of by the manager (the frame closes).
    virtual void disposed(Window*) {}
};

// ---------------------------------------------------------------------------
// The frame

// Opens the frame: on the display (SDL; false with the reason in *why when
// there is none) or, with on_display false, in memory only (tests,
// benchmarks). Installs the patcher window service.
bool frame_open(int width, int height, bool on_display, std::string* why);
void frame_close();
bool frame_is_open();
void frame_resize(int width, int height);
tb::Rect frame_rect();
tb::Rect client_rect();
// The frame's pixels (for golden images and the benchmarks).
const tb::PixMap* frame_pixels();
// The client area's handle for plug-ins (main_get_client): the port over the
// frame's pixels; null when the frame is closed.
void* client_handle();
// Writes a rectangle of the frame (frame coordinates) as a PNG. 0, or
// nonzero on failure.
int write_png(const char* path, const tb::Rect& r);

// Redraws every invalid area and presents what changed.
void update_now();
// Takes every event the display has (pump) and every queued record,
// dispatches them, runs the timed housekeeping (flashes, idle), then
// update_now. The main loop calls it once per tick.
void run_events();
// Dispatches one event record.
void dispatch(const tb::EventRecord& e);
// Files dropped at a frame point: offered to the owner of the window under
// it (wdrop); when none takes them, each is opened through
// g_hooks.open_document, at most kDropsPerPass names per run_events pass,
// so a drop of thousands of files neither blocks the frame nor loses one.
void drop(const std::vector<std::string>& names, tb::Point where);
constexpr int kDropsPerPass = 16;
// Names waiting to be opened.
size_t drops_pending();
// The double-click rule: a click counts as double when it comes within
// kDoubleClickTicks of the previous one and within kDoubleClickDistance
// pixels of it (in both directions).
constexpr uint32_t kDoubleClickTicks = 30; // half a second
// Idle housekeeping (the cursor by the window under the pointer) runs every
// kIdleTicks.
constexpr uint32_t kIdleTicks = 6;
constexpr int kDoubleClickDistance = 3;

// Hooks of the program (each may stay null).
struct Hooks {
    void (*quit)() = nullptr; // the frame's close box, Ctrl+Q
    // Files dropped on the frame outside any window that takes them: each
    // full name is opened as a command-line document would be.
    void (*open_document)(const char* posix_name) = nullptr;
    // The application's default font for new windows (font 3 size 9 when
    // unset).
    void (*default_font)(short* num, short* size) = nullptr;
    // A question or alert box, or a pop-up menu, has just been drawn (tests
    // take its picture).
    void (*dialog_shown)() = nullptr;
};
extern Hooks g_hooks;

// ---------------------------------------------------------------------------
// Windows

// A window with its content at r (frame coordinates), not shown unless
// kShowNow. The owner is not owned. A rectangle partly outside the client
// area is brought inside it (kept at most the client area's size).
Window* create(Owner* owner, const tb::Rect& content, uint32_t flags, const char* title);
void dispose(Window* w);
void show(Window* w); // shows, brings to front (behind floating windows) and activates
void hide(Window* w);
bool visible(const Window* w);
void select(Window* w); // to front and active
void set_title(Window* w, const char* title);
// The title as shown (see shown_title in windows_int.h).
std::string title(const Window* w);
// The window record.
t_wind* record(const Window* w);
// Sets or clears the dirty flag.
void set_dirty(Window* w, bool dirty);
bool dirty(const Window* w);
Owner* owner(const Window* w);
uint32_t flags(const Window* w);
// The content rectangle in frame coordinates (scroll bars included).
tb::Rect content_rect(const Window* w);
// The owner's drawing area in local coordinates (scroll bars and grow box
// left out).
tb::Rect view_rect(const Window* w);
void move_to(Window* w, int left, int top);
void resize(Window* w, int width, int height);
void zoom(Window* w);
// Scroll values (clamped to 0 .. max - 1) and maxima.
void set_scroll(Window* w, int h, int v);
void set_scroll_max(Window* w, int hmax, int vmax);
tb::Point scroll(const Window* w); // h, v
// Invalidates a local rectangle of the content (or all of it).
void inval(Window* w, const tb::Rect& local);
void inval_all(Window* w);
// Makes the window's port current for drawing outside an update (clip: the
// drawing area); end_draw restores the port and marks the area changed.
// begin_draw is false (and changes nothing) when the window is not shown.
bool begin_draw(Window* w);
void end_draw(Window* w, const tb::Rect* changed_local = nullptr);
tb::GrafPtr port(Window* w);

Window* front();  // the frontmost shown non-floating window, or null
Window* active(); // the active window, or null
Window* find(tb::Point global, Part* part);
int count(); // windows made and not disposed
int shown_count();
// Calls fn on every window, front to back (a copy of the list: fn may
// dispose of windows).
void each(void (*fn)(Window*, void*), void* arg);

// ---------------------------------------------------------------------------
// Patcher windows

// The window showing a patcher, or null.
Window* patcher_window(t_patcher* p);
t_patcher* window_patcher(Window* w);
// Closes the front window as its close box would.
void close_front();

// ---------------------------------------------------------------------------
// The console window

// Makes the console window ("Kiv") at r once (later calls only show it when
// asked); shown when show is true. Null without a frame.
Window* console_open(const tb::Rect& r, bool show);
Window* console_window(); // null until made
// The text Ctrl+C in the console window copies (Mac Roman, lines ended by
// newlines): the selected lines, or all kept lines.
std::string console_copy_text();

// The mouse wheel: scroll steps per notch (3 unless the program sets it;
// kept between 1 and 100). A notch scrolls a window with scroll bars by this
// many times its scroll step, a dialog's list by this many rows.
void set_wheel_lines(int lines);
int wheel_lines();
// True while a drawn file dialog is up.
bool file_dialog_open();

// ---------------------------------------------------------------------------
// The MIDI setup window (midisetup.cpp)

// Where the window's ports come from and where its changes go (the MIDI
// system, wired by the program).
struct MidiSetupSource {
    const char* driver_name = nullptr; // the open driver's display name (kept)
    // The open driver's port records and counts (counts 0 when none).
    void (*ports)(t_midiport** in, long* nin, t_midiport** out, long* nout) = nullptr;
    // Sends a message to the MIDI system ("#SM").
    void (*send)(t_symbol* selector, long argc, t_atom* argv) = nullptr;
};
// Makes the window "<driver> MIDI Setup" once (later calls size it for the
// ports and bring it to the front) and shows it.
void midi_setup_open(const MidiSetupSource& source);
Window* midi_setup_window(); // null until made
// The window shows both its input and its output pane (open, shown, ports
// in both directions).
bool midi_setup_shows_both();
// The ports' settings changed: the window draws them again.
void midi_setup_changed();

// Mac Roman title text shown in the SDL frame's title (UTF-8).
std::string title_utf8(const char* macroman);

} // namespace kiv::windows
