// Cursor kinds and moving the pointer.
//
// Each kind's record is read from the resource file the first time the kind
// is shown and kept; showing the current kind again does nothing. Kind 7 is
// an all-clear record, kind 1 the toolbox's arrow. The pointer moves only
// when a display is present (the toolbox's display hook).
#include "ui/ui_int.h"

#include <optional>

namespace kiv::ui {
namespace {

struct CursorState {
    short kind = 0;
    std::optional<tb::Cursor> cache[9];
    int loads = 0;
} g;

// The resource behind a kind, 0 for the built-in ones, -1 for none.
short resource_of(short kind) {
    switch (kind) {
    case 2:
        return 4;
    case 3:
        return 1;
    case 4:
        return 400;
    case 5:
        return 2;
    case 6:
        return 401;
    case 8:
        return 1000;
    default:
        return -1;
    }
}

const tb::Cursor* record_of(short kind) {
    if (kind < 1 || kind > 8) return nullptr;
    auto& slot = g.cache[kind];
    if (!slot) {
        if (kind == 1) {
            slot = tb::Arrow();
        } else if (kind == 7) {
            slot = tb::Cursor{};
        } else if (tb::CursHandle h = tb::GetCursor(resource_of(kind))) {
            ++g.loads;
            slot = **h;
        } else {
            return nullptr;
        }
    }
    return &*slot;
}

} // namespace

void cursor_preload() {
    // Start-up loads these; kind 8 keeps its record.
    for (short id : {777, 1000, 1001, 1002}) {
        tb::CursHandle h = tb::GetCursor(id);
        if (h) ++g.loads;
        if (h && id == 1000) g.cache[8] = **h;
    }
}

short cursor_kind() {
    return g.kind;
}
int cursor_loads() {
    return g.loads;
}
void cursor_reset() {
    g = CursorState{};
}

} // namespace kiv::ui

using namespace kiv::ui;

void wind_setcursor(short kind) {
    if (kind == g.kind) return;
    g.kind = kind;
    if (const tb::Cursor* c = record_of(kind)) tb::SetCursor(c);
}

void movecursor(t_point pt) {
    tb::WarpPointer(to_tb(pt));
}

void MoveMouseTo(t_point* pt) {
    if (pt) tb::WarpPointer(to_tb(*pt));
}

void MoveToCenter(t_rect* r) {
    if (!r) return;
    tb::Point c{(int16_t)(r->top + (r->bottom - r->top) / 2),
                (int16_t)(r->left + (r->right - r->left) / 2)};
    tb::WarpPointer(c);
}
