// The display: the program's one SDL2 window (the main frame), the only
// code that talks to SDL. It opens the frame, presents rectangles of the
// window layer's frame pixels (0x00RRGGBB, the toolbox's pixel form), turns
// SDL's events into toolbox event records (toolbox/events.h) and the
// platform's key state, and shows the toolbox's cursor.
//
// With SDL_VIDEODRIVER=offscreen the frame exists only in memory; GUI tests
// use that. Main thread only.
#pragma once

#include "toolbox/toolbox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::display {

// Opens the frame (width x height pixels, a UTF-8 title). False, with the
// reason in *why, when there is no display or SDL cannot open one; nothing
// is left initialised then.
bool open(int width, int height, const char* title_utf8, std::string* why);
void close();
bool is_open();
// The SDL window (SDL_Window*), null when the frame is not open.
void* native_window();
// The frame's size now.
void size(int* width, int* height);
void set_title(const char* title_utf8);
// The frame's placement: its normal rectangle in screen coordinates (the
// last one it had while neither maximised nor minimised; right and bottom
// exclusive) and whether it is maximised now. False without a frame.
struct Placement {
    int left, top, right, bottom;
    bool maximized;
};
bool placement(Placement* p);
// Moves and sizes the frame to a normal rectangle, then maximises it when
// asked.
void set_placement(const Placement& p);

// Copies rectangles of the frame pixels to the screen (pixels: the top-left
// pixel of a width x height map with rowbytes bytes per row). Rectangles
// are clipped to the map and to the frame.
void present(const uint32_t* pixels, int width, int height, int rowbytes, const tb::Rect* rects,
             int count);
// How many present calls and pixels reached the screen (tests and
// benchmarks check that only changed areas are copied).
struct PresentStats {
    uint64_t calls;
    uint64_t pixels;
};
PresentStats present_stats();

// Moves SDL's pending events into the toolbox's event queue and the
// platform's key state. Returns the number of records posted.
int pump();

// The key translation (exposed for tests): an SDL key symbol and SDL
// modifier state give the Mac Roman character (0 for none), the platform
// key code (0 for none) and the toolbox modifier bits.
struct KeyTranslation {
    unsigned char character;
    int code;
    uint16_t modifiers;
};
KeyTranslation translate_key(int32_t sdl_keysym, uint16_t sdl_mod);

// Files and folders dropped on the frame since the last call, one batch per
// drop (in order), each with the pointer's position in the frame. Names are
// the full names SDL gives (UTF-8 bytes, used as POSIX paths unchanged).
struct Drop {
    std::vector<std::string> names;
    int x = 0, y = 0;
};
std::vector<Drop> take_drops();

// Puts UTF-8 text on the system clipboard (nothing without a frame).
void set_clipboard(const std::string& utf8);
std::string clipboard();

// Mac Roman text as UTF-8 (titles, the system clipboard); invalid input
// never fails: every byte has a character.
std::string utf8_from_macroman(const char* text);

} // namespace kiv::display
