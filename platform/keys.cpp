// The keyboard state and the key-state queries.
//
// The key state is the program's own, not a query of the operating system
// (a headless run has no keyboard to ask): 256 flags that the windowed program sets
// from its key events (and clears when it loses the keyboard), plus the
// Caps Lock toggle. Without a display nothing ever sets them, so every
// query answers "no key down". The flags are relaxed atomics because the
// scheduler thread reads Ctrl and the period key in each poll.
#include "platform/platform.h"
#include "kiv/keys.h"

#include <atomic>

namespace kiv::platform::keys {
namespace {

std::atomic<bool> g_down[256];
std::atomic<bool> g_caps{false};

} // namespace

void set_down(int code, bool d) {
    if (code < 0 || code > 255) return;
    g_down[code].store(d, std::memory_order_relaxed);
}

void set_caps_lock(bool on) {
    g_caps.store(on, std::memory_order_relaxed);
}

void clear() {
    for (auto& k : g_down)
        k.store(false, std::memory_order_relaxed);
    g_caps.store(false, std::memory_order_relaxed);
}

bool down(int code) {
    if (code < 0 || code > 255) return false;
    return g_down[code].load(std::memory_order_relaxed);
}

bool any_down() {
    for (auto& k : g_down)
        if (k.load(std::memory_order_relaxed)) return true;
    return false;
}

bool caps_lock() {
    return g_caps.load(std::memory_order_relaxed);
}

} // namespace kiv::platform::keys

using namespace kiv::platform;

extern "C" {

KIV_API short AnyKeyDown(void) {
    return keys::any_down() ? 1 : 0;
}
KIV_API short CtrlKeyDown(void) {
    return keys::down(keys::kCtrl) ? 1 : 0;
}
KIV_API short CmdKeyDown(void) {
    return CtrlKeyDown();
}
KIV_API short OptionKeyDown(void) {
    return keys::down(keys::kAlt) ? 1 : 0;
}
KIV_API short ShiftKeyDown(void) {
    return keys::down(keys::kShift) ? 1 : 0;
}

KIV_API short CurrentOptionKeysDown(void) {
    short mask = 0;
    if (keys::down(keys::kCtrl)) mask |= 0x0100 | 0x1000;
    if (keys::down(keys::kShift)) mask |= 0x0200;
    if (keys::caps_lock()) mask |= 0x0400;
    if (keys::down(keys::kAlt)) mask |= 0x0800;
    return mask;
}

KIV_API short IsKeyDown(short code) {
    switch (code) {
    case 0x37:
    case 0x3B:
        return CtrlKeyDown();
    case 0x38:
        return ShiftKeyDown();
    case 0x39:
        return keys::caps_lock() ? 1 : 0;
    case 0x3A:
        return OptionKeyDown();
    default:
        return 0;
    }
}

} // extern "C"
