// The drawing services' interface to the rest of the program: box colours
// and the palette, string drawing, cursor kinds, the pointer, mouse-drag
// tracking, and start-up of all of it. The exported names are in
// include/kiv/drawing.h; what is here is for the program's own layers (the
// application receiver, windows, boxes). Main thread only.
#pragma once

#include "kiv/drawing.h"
#include "toolbox/toolbox.h"

#include <string>

namespace kiv::ui {

// ---------------------------------------------------------------------------
// Start-up

// Opens the program's resource file (path, or "kivrt.rsr" beside the
// program, or the source tree's copy), counts the displays, reads the
// palette (colour table 9997), takes the system patterns (entries 1, 4 and
// 20 of pattern list 0) and loads cursors 777, 1000, 1001 and 1002. A
// missing or malformed resource file is reported on the console; drawing
// then goes on with built-in patterns, an empty palette and no cursors.
// The box colour file is read by the application receiver ("boxcolor"
// lines), or with boxcolor_read_file. Returns true when the resource file
// was opened. Calling it again re-reads everything.
bool drawing_init(const char* resource_file = nullptr);
// The resource file's reference number (0 when none is open).
short resource_file();

// Display count (graphics devices, counted at start-up) and the colour flag
// (set when a window is activated while exactly one device exists).
int display_count();
void set_color_flag(bool on);
bool color_flag();
// usecolor asks this for a patcher's own colour byte when there are several
// displays (the window layer installs it); null: the colour flag.
void set_patcher_color_hook(short (*hook)(void* patcher));

// ---------------------------------------------------------------------------
// Box colours (16 entries) and the palette

constexpr int kBoxColors = 16;
tb::RGBColor boxcolor(int index); // 0 to 15; black otherwise
// The first entry equal to c in all three components, or -1.
int boxcolor_find(const tb::RGBColor& c);
// A box's own colour byte (1-based, 0 none): when set and the patcher draws
// in colour, the foreground colour is saved into *saved and set to that
// entry, and the result is true; otherwise nothing changes.
bool boxcolor_draw(int colour_byte, bool in_colour, tb::RGBColor* saved);
// The "boxcolor" message: entries 1 to 15 from 8-bit components (stored
// shifted left by 8); other indexes are ignored. A nonzero save rewrites the
// box colour file.
void boxcolor_set(long index, long red, long green, long blue, long save);
// The "getboxcolor" answer: entry 0 to 15 as 8-bit components; false (and
// nothing written) for other indexes.
bool boxcolor_get(long index, long* red, long* green, long* blue);
// Back to the defaults (start-up and tests).
void boxcolor_reset();
// The box colour file ("kivboxcolors.txt" in the preferences folder; the
// default follows $XDG_CONFIG_HOME, the files layer may set another).
void set_boxcolor_file(const std::string& path);
const std::string& boxcolor_file();
// Writes all 16 entries ("boxcolor i r g b 0;" lines). 0, or -1 (reported).
int boxcolor_write_file();
// Reads a box colour file as the application receiver would (each line
// sets an entry without writing back). A line that is not "boxcolor" and
// five integers is reported and skipped. 0, or -1 when the file cannot be
// read (not reported: a missing file keeps the defaults).
int boxcolor_read_file(const std::string& path);

int palette_size();
tb::RGBColor palette(int index); // black outside the palette

// The system patterns taken at start-up.
const tb::Pattern& pattern_black();
const tb::Pattern& pattern_gray();
const tb::Pattern& pattern_ltgray();

// ---------------------------------------------------------------------------
// Strings (zero-terminated, at most 255 characters, drawn at the pen)

// Drawn whole when it fits width; otherwise the longest beginning whose
// width plus the ellipsis' fits, then the ellipsis (Mac Roman 0xC9).
void draw_truncated(const char* text, int width);
// The same with the ellipsis drawn (and measured) in font 4, size 9, plain;
// the port's font, size and style are restored after.
void draw_truncated_small(const char* text, int width);
// Centred horizontally in r, baseline at bottom - (bottom - top - 16) / 2 - 4.
void draw_centred(const char* text, const tb::Rect& r);

// ---------------------------------------------------------------------------
// Cursors and the pointer

short cursor_kind();
// Cursor records read from the resource file since start-up (each kind's
// record is read once).
int cursor_loads();
// Back to no kind and no cached records (start-up and tests).
void cursor_reset();

// ---------------------------------------------------------------------------
// Mouse drags (the window layer feeds the events)

// The start threshold (0 none) and its anchor for the next drag; the
// timeline sets 2 before its drags.
void drag_set_threshold(short threshold);
void drag_set_anchor(tb::Point anchor);
// A movement to a global point while the button is down.
void drag_motion(tb::Point global);
// The button's release at a global point: the final call, then the drag
// state is cleared.
void drag_release(tb::Point global);
// A window whose port owns the drag was hidden or closed: the drag state is
// cleared without a final call.
void drag_forget_port(tb::GrafPtr port);
bool drag_active();
tb::GrafPtr drag_port();
// Hides the pointer for the rest of the drag in progress (number boxes and
// number fields while they are dragged). However the drag ends (release,
// a new drag taking over, its window gone) the pointer is shown again, once.
void drag_hide_pointer();
bool drag_hides_pointer();

// Conversions between the public and the toolbox layouts.
inline tb::Point to_tb(t_point p) {
    return tb::Point{p.v, p.h};
}
inline t_point to_kiv(tb::Point p) {
    return t_point{p.v, p.h};
}
inline tb::Rect to_tb(const t_rect& r) {
    return tb::Rect{r.top, r.left, r.bottom, r.right};
}
inline tb::RGBColor to_tb(const t_rgbcolor& c) {
    return tb::RGBColor{c.red, c.green, c.blue};
}
inline t_rgbcolor to_kiv(const tb::RGBColor& c) {
    return t_rgbcolor{c.red, c.green, c.blue};
}

} // namespace kiv::ui
