// Cursor and mouse state. Without a display this is all there is: the hooks
// of the window layer receive the changes when it is present.
#include "toolbox/cursor.h"

namespace tb {
namespace {

const Cursor kArrow = {{0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7C00, 0x7E00, 0x7F00, 0x7F80,
                        0x7C00, 0x6C00, 0x4600, 0x0600, 0x0300, 0x0300, 0x0000},
                       {0xC000, 0xE000, 0xF000, 0xF800, 0xFC00, 0xFE00, 0xFF00, 0xFF80, 0xFFC0,
                        0xFFE0, 0xFE00, 0xEF00, 0xCF00, 0x8780, 0x0780, 0x0380},
                       {1, 1}};

struct State {
    Cursor current = kArrow;
    // Zero or below: each HideCursor takes one off, so two hides need two shows.
    int hide_level = 0;
    bool obscured = false;
    Point mouse{0, 0};
    bool down = false;
    DisplayHooks hooks;
} g;

void tell() {
    if (g.hooks.show_cursor) g.hooks.show_cursor(&g.current, CursorVisible());
}

} // namespace

const Cursor& Arrow() {
    return kArrow;
}

void InitCursor() {
    g.current = kArrow;
    g.hide_level = 0;
    g.obscured = false;
    tell();
}

void SetCursor(const Cursor* crsr) {
    if (!crsr) return;
    g.current = *crsr;
    tell();
}

void HideCursor() {
    --g.hide_level;
    tell();
}

void ShowCursor() {
    // Stops at zero, so a surplus show cannot cancel a later hide.
    if (g.hide_level < 0) ++g.hide_level;
    tell();
}

void ObscureCursor() {
    g.obscured = true;
    tell();
}

const Cursor& CurrentCursor() {
    return g.current;
}
// Obscuring is separate from the hide level: ShowCursor does not lift it, but InitCursor or a
// mouse move does.
bool CursorVisible() {
    return g.hide_level >= 0 && !g.obscured;
}

void GetMouse(Point* pt) {
    if (!pt) return;
    *pt = g.mouse;
    // The stored point is global; callers get it in the current port's coordinates.
    GlobalToLocal(pt);
}
bool Button() {
    return g.down;
}
bool StillDown() {
    return g.down;
}
// Does not wait: returns the button state last given to SetMouseState.
bool WaitMouseUp() {
    return g.down;
}

// Does not call the new hooks; they first hear of the cursor at the next tell().
void SetDisplayHooks(const DisplayHooks& hooks) {
    g.hooks = hooks;
}
const DisplayHooks& GetDisplayHooks() {
    return g.hooks;
}

void SetMouseState(Point global, bool down) {
    bool moved = !(global == g.mouse);
    g.mouse = global;
    g.down = down;
    // A button change at the same point leaves the cursor obscured.
    if (moved && g.obscured) {
        g.obscured = false;
        tell();
    }
}

bool WarpPointer(Point global) {
    if (!g.hooks.warp_pointer) return false;
    g.hooks.warp_pointer(global);
    // Stored at once, so a later report of this same point does not count as a move.
    g.mouse = global;
    return true;
}

} // namespace tb
