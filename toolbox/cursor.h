// Cursors and the mouse, as the toolbox gives them to the program.
//
// A cursor record is 68 bytes: 16 rows of image bits, 16 rows of mask bits
// (the high bit of each row is the leftmost pixel) and the hot spot. Where
// the mask is set the image bit gives black (1) or white (0); where it is
// clear a set image bit inverts the screen and a clear one is transparent.
//
// Without a display nothing is shown: the toolbox keeps the state (current
// cursor, hide level, mouse position and button) and hands changes to the
// display hooks that the window layer installs. The mouse state is fed by
// the window layer (or by tests). Main thread.
#pragma once

#include "toolbox/quickdraw.h"

namespace tb {

struct Cursor {
    uint16_t data[16];
    uint16_t mask[16];
    Point hotSpot;
};
static_assert(sizeof(Cursor) == 68, "cursor record is 68 bytes");
using CursPtr = Cursor*;
using CursHandle = Cursor**;

// The standard arrow.
const Cursor& Arrow();
void InitCursor();                  // arrow, shown
void SetCursor(const Cursor* crsr); // null is ignored
void HideCursor();                  // nests
void ShowCursor();
void ObscureCursor(); // hidden until the mouse moves
// The cursor in force and whether it is visible now.
const Cursor& CurrentCursor();
bool CursorVisible();

// Mouse position in the current port's local coordinates.
void GetMouse(Point* pt);
bool Button();
bool StillDown();
bool WaitMouseUp();

// What the window layer installs; each may stay null.
struct DisplayHooks {
    void (*show_cursor)(const Cursor* crsr, bool visible) = nullptr;
    // Moves the pointer to a global point; null: there is no display.
    void (*warp_pointer)(Point global) = nullptr;
};
void SetDisplayHooks(const DisplayHooks& hooks);
const DisplayHooks& GetDisplayHooks();

// Fed by the window layer (or tests): the pointer's global position and the
// button. A movement ends ObscureCursor's hiding.
void SetMouseState(Point global, bool down);
// Moves the pointer (through the hook; without a display nothing happens).
// Returns true when a display moved it.
bool WarpPointer(Point global);

} // namespace tb
