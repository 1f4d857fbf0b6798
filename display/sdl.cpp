// The SDL2 frame (see display.h).
//
// Presentation goes through the window's surface: each changed rectangle is
// blitted from a surface that wraps the frame's pixels (no copy of the
// whole frame) and only those rectangles are handed to
// SDL_UpdateWindowSurfaceRects. This path works with every video driver,
// the offscreen one of the GUI tests included.
#include "display/display.h"
#include "platform/platform.h"
#include "toolbox/charset.h"

#include <SDL.h>

#include <algorithm>
#include <vector>

namespace kiv::display {

namespace {

// Everything that outlives a call sits in this one record, reached through st(). The window
// pointer doubles as the open flag: open sets it, close clears it, and code that needs the frame
// gives up early when it is null. pump turns SDL events into toolbox records, key state and
// finished drops, while present goes the other way and copies pixels to the window's surface. The
// toolbox calls back through the two hooks that open installs.
struct State {
    SDL_Window* window = nullptr;
    // The cursor made last, owned here; it is freed when a new one replaces it or the frame
    // closes.
    SDL_Cursor* cursor = nullptr;
    // Mirrors SDL's visibility, so SDL_ShowCursor is called only on a change.
    bool cursor_shown = true;
    PresentStats stats{0, 0};
    // Scratch list for present, kept here so its storage is reused from call to call.
    std::vector<SDL_Rect> rects;
    std::vector<Drop> drops; // complete drops
    Drop open_drop;          // the drop in progress
    bool dropping = false;
    bool drop_begun = false; // it began with SDL_DROPBEGIN (else it ends with the pump)
    Placement normal{0, 0, 0, 0, false}; // the last placement while not maximised
};

// Built on first use and never deleted, so the record is still valid while other static objects
// are destroyed at exit.
State& st() {
    static auto* s = new State;
    return *s;
}

// Gives the keyboard bits only. Callers add btnState themselves, because the right source for the
// button differs by event.
uint16_t mod_bits(uint16_t m) {
    uint16_t r = 0;
    if (m & KMOD_SHIFT) r |= tb::shiftKey;
    // Ctrl is the command key of this keyboard and the control key at once:
    // shortcuts and Ctrl+period read either.
    if (m & KMOD_CTRL) r |= tb::cmdKey | tb::controlKey;
    if (m & KMOD_ALT) r |= tb::optionKey;
    if (m & KMOD_CAPS) r |= tb::alphaLock;
    return r;
}

uint16_t current_mods() {
    uint16_t r = mod_bits(static_cast<uint16_t>(SDL_GetModState()));
    // btnState is set while the button is up, not while it is down.
    if (!(SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK)) r |= tb::btnState;
    return r;
}

// The US layout's shifted characters of the printable ASCII keys.
unsigned char shifted(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    // Two parallel tables: the character at position i of the first becomes the one at i of the
    // second, so '2' at 1 gives '@'. They must keep the same length and order.
    static const char from[] = "1234567890-=[]\\;',./`";
    static const char to[] = "!@#$%^&*()_+{}|:\"<>?~";
    for (int i = 0; from[i]; ++i)
        if (from[i] == c) return static_cast<unsigned char>(to[i]);
    // Characters with no shifted form, such as the space, come back unchanged.
    return c;
}

// Stamps the record with the current tick count and queues it. The point takes the vertical
// coordinate first, hence y before x.
void post(uint16_t what, uint32_t message, int x, int y, uint16_t mods, int* count) {
    tb::EventRecord e{what, message, platform::TickCount(),
                      tb::Point{static_cast<int16_t>(y), static_cast<int16_t>(x)}, mods};
    // Counts only records the queue accepted, which is what pump reports.
    if (tb::PostEvent(e)) ++*count;
}

// Toolbox hook. A null cursor leaves the shape alone and changes only the visibility.
void show_cursor(const tb::Cursor* c, bool visible) {
    State& s = st();
    if (!s.window) return;
    if (c) {
        // 16x16, 1 bit each: SDL takes data and mask with the toolbox's
        // meaning (data 1 mask 1 black, data 0 mask 1 white, data 1 mask 0
        // inverted, 0 0 transparent), rows high bit first, big-endian.
        uint8_t data[32], mask[32];
        // Splits each 16-bit row into two bytes, high byte first: 0x8001 becomes 0x80, 0x01.
        for (int i = 0; i < 16; ++i) {
            data[2 * i] = static_cast<uint8_t>(c->data[i] >> 8);
            data[2 * i + 1] = static_cast<uint8_t>(c->data[i]);
            mask[2 * i] = static_cast<uint8_t>(c->mask[i] >> 8);
            mask[2 * i + 1] = static_cast<uint8_t>(c->mask[i]);
        }
        SDL_Cursor* n = SDL_CreateCursor(data, mask, 16, 16, c->hotSpot.h, c->hotSpot.v);
        if (n) {
            // The new cursor is made current before the old one is freed, so the one in use is
            // never destroyed. If creation failed, the old cursor stays.
            SDL_SetCursor(n);
            if (s.cursor) SDL_FreeCursor(s.cursor);
            s.cursor = n;
        }
    }
    if (visible != s.cursor_shown) {
        SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
        s.cursor_shown = visible;
    }
}

// Toolbox hook. Global coordinates go to SDL unchanged as window coordinates, so the frame's
// top-left corner is the global origin.
void warp_pointer(tb::Point global) {
    if (st().window) SDL_WarpMouseInWindow(st().window, global.h, global.v);
}

} // namespace

std::string utf8_from_macroman(const char* text) {
    std::string out;
    if (!text) return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        uint32_t u = tb::MacRomanToUnicode(*p);
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            // Two bytes: U+00E9 gives 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            // Three bytes: U+2022 gives 0xE2 0x80 0xA2. This form reaches U+FFFF, enough for Mac
            // Roman's characters.
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Tries named keys first, then printable ASCII, then the keypad digits and period. A key that
// matches none keeps character and code at 0 but still carries its modifier bits.
KeyTranslation translate_key(int32_t sym, uint16_t sdl_mod) {
    KeyTranslation k{0, 0, mod_bits(sdl_mod)};
    switch (sym) {
    case SDLK_RETURN: k.character = 13; k.code = platform::keys::kReturn; return k;
    // Shares Return's key code; only the character, 3 instead of 13, tells the two apart.
    case SDLK_KP_ENTER: k.character = 3; k.code = platform::keys::kReturn; return k;
    case SDLK_TAB: k.character = 9; k.code = platform::keys::kTab; return k;
    case SDLK_BACKSPACE: k.character = 8; k.code = platform::keys::kBackspace; return k;
    case SDLK_ESCAPE: k.character = 27; k.code = platform::keys::kEscape; return k;
    case SDLK_DELETE: k.character = 127; k.code = platform::keys::kDelete; return k;
    case SDLK_INSERT: k.character = 5; k.code = platform::keys::kInsert; return k;
    case SDLK_LEFT: k.character = 28; k.code = platform::keys::kLeft; return k;
    case SDLK_RIGHT: k.character = 29; k.code = platform::keys::kRight; return k;
    case SDLK_UP: k.character = 30; k.code = platform::keys::kUp; return k;
    case SDLK_DOWN: k.character = 31; k.code = platform::keys::kDown; return k;
    // Modifier keys get a code but no character, so pump records their state and posts no event.
    case SDLK_LSHIFT: case SDLK_RSHIFT: k.code = platform::keys::kShift; return k;
    case SDLK_LCTRL: case SDLK_RCTRL: k.code = platform::keys::kCtrl; return k;
    case SDLK_LALT: case SDLK_RALT: k.code = platform::keys::kAlt; return k;
    case SDLK_CAPSLOCK: k.code = platform::keys::kCapsLock; return k;
    default: break;
    }
    if (sym >= 32 && sym < 127) {
        auto c = static_cast<unsigned char>(sym);
        // The code is the unshifted symbol, so a key has the same code on press and release even
        // if Shift changed in between.
        k.code = c;
        bool shift = sdl_mod & KMOD_SHIFT;
        bool caps = (sdl_mod & KMOD_CAPS) && c >= 'a' && c <= 'z';
        // Caps Lock counts for letters only, and Shift cancels it: with both on, 'a' stays 'a';
        // with Caps Lock alone, '1' stays '1'.
        k.character = (shift != caps) ? shifted(c) : c;
        return k;
    }
    // SDL numbers keypad 1 to 9 in a row, so keypad 5 gives '5'. Its 0 comes after 9 and needs the
    // separate case below.
    if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9) {
        k.character = static_cast<unsigned char>('1' + (sym - SDLK_KP_1));
        k.code = k.character;
    } else if (sym == SDLK_KP_0 || sym == SDLK_KP_PERIOD) {
        k.character = sym == SDLK_KP_0 ? '0' : '.';
        k.code = k.character;
    }
    return k;
}

bool open(int width, int height, const char* title, std::string* why) {
    State& s = st();
    // An open frame is kept as it is; the new size and title are ignored.
    if (s.window) return true;
    // The surface is a plain memory framebuffer: no GL renderer behind it
    // (a software GL would cost threads and a copy of the whole frame for
    // each presentation).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (why) *why = SDL_GetError();
        return false;
    }
    s.window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                width, height, SDL_WINDOW_RESIZABLE);
    // The surface is requested now so that a driver unable to supply one fails here rather than at
    // the first present. The error text is copied before the cleanup, whose SDL calls could
    // replace it.
    if (!s.window || !SDL_GetWindowSurface(s.window)) {
        if (why) *why = SDL_GetError();
        if (s.window) SDL_DestroyWindow(s.window);
        s.window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    tb::DisplayHooks h;
    h.show_cursor = show_cursor;
    h.warp_pointer = warp_pointer;
    // Hooks go in only once the window exists; the failure paths above leave none behind.
    tb::SetDisplayHooks(h);
    s.stats = PresentStats{0, 0};
    return true;
}

void close() {
    State& s = st();
    if (!s.window) return;
    // Hooks are removed first, so the toolbox no longer calls in while the cursor and window are
    // torn down.
    tb::SetDisplayHooks(tb::DisplayHooks{});
    if (s.cursor) SDL_FreeCursor(s.cursor);
    s.cursor = nullptr;
    SDL_DestroyWindow(s.window);
    s.window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // pump does nothing without a window, so releases of keys still held would never be seen.
    platform::keys::clear();
}

void* native_window() {
    return st().window;
}

bool is_open() {
    return st().window != nullptr;
}

namespace {
// Notes the normal placement (not while maximised or minimised).
void note_normal() {
    State& s = st();
    if (!s.window) return;
    Uint32 f = SDL_GetWindowFlags(s.window);
    // Keeps the last normal rectangle, so that placement can still report it while the frame is
    // maximised.
    if (f & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED)) return;
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(s.window, &x, &y);
    SDL_GetWindowSize(s.window, &w, &h);
    // Right and bottom are exclusive: a window at 100, 50 of 800 x 600 is stored as 100, 50, 900,
    // 650.
    s.normal = Placement{x, y, x + w, y + h, false};
}
} // namespace

bool placement(Placement* p) {
    State& s = st();
    if (!s.window || !p) return false;
    // Refreshes the stored rectangle if the frame is normal now. The maximised flag is then read
    // fresh, since the stored one is always false.
    note_normal();
    *p = s.normal;
    p->maximized = (SDL_GetWindowFlags(s.window) & SDL_WINDOW_MAXIMIZED) != 0;
    return true;
}

void set_placement(const Placement& p) {
    State& s = st();
    if (!s.window) return;
    SDL_SetWindowSize(s.window, p.right - p.left, p.bottom - p.top);
    SDL_SetWindowPosition(s.window, p.left, p.top);
    // Recorded before maximising, because note_normal ignores a maximised frame and could not
    // capture this rectangle afterwards.
    s.normal = Placement{p.left, p.top, p.right, p.bottom, false};
    if (p.maximized) SDL_MaximizeWindow(s.window);
}

// Gives 0 x 0 without a frame; either pointer may be null.
void size(int* w, int* h) {
    int a = 0, b = 0;
    if (st().window) SDL_GetWindowSize(st().window, &a, &b);
    if (w) *w = a;
    if (h) *h = b;
}

void set_title(const char* utf8) {
    if (st().window) SDL_SetWindowTitle(st().window, utf8 ? utf8 : "");
}

void present(const uint32_t* pixels, int width, int height, int rowbytes, const tb::Rect* rects,
             int count) {
    State& s = st();
    if (!s.window || !pixels || count <= 0) return;
    // Fetched anew on each call, since a resize makes SDL's earlier window surface invalid.
    SDL_Surface* screen = SDL_GetWindowSurface(s.window);
    if (!screen) return;
    // Wraps the caller's memory without copying. The const_cast only satisfies SDL's signature:
    // the surface serves purely as a blit source.
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height,
                                                          32, rowbytes, SDL_PIXELFORMAT_RGB888);
    if (!src) return;
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
    s.rects.clear();
    // Clip limits: the smaller of the pixel map and the window surface, which can differ just
    // after a resize.
    int maxw = std::min(width, screen->w), maxh = std::min(height, screen->h);
    for (int i = 0; i < count; ++i) {
        int l = std::max<int>(rects[i].left, 0), t = std::max<int>(rects[i].top, 0);
        int r = std::min<int>(rects[i].right, maxw), b = std::min<int>(rects[i].bottom, maxh);
        // Nothing is left after clipping, as for an empty rectangle or one wholly outside.
        if (l >= r || t >= b) continue;
        SDL_Rect sr{l, t, r - l, b - t};
        // A separate copy, because SDL_BlitSurface writes its final clipped rectangle into the
        // destination argument.
        SDL_Rect dr = sr;
        SDL_BlitSurface(src, &sr, screen, &dr);
        s.rects.push_back(sr);
        // Counts clipped areas: left -10, right 50, top 0, bottom 20 adds 50 x 20 = 1000.
        // Overlapping rectangles count twice.
        s.stats.pixels += static_cast<uint64_t>(sr.w) * static_cast<uint64_t>(sr.h);
    }
    // Frees the wrapper only; the pixels remain the caller's.
    SDL_FreeSurface(src);
    if (!s.rects.empty()) {
        // One update covers the whole batch, so the call counter rises by one at most, and not at
        // all if everything was clipped away.
        SDL_UpdateWindowSurfaceRects(s.window, s.rects.data(), static_cast<int>(s.rects.size()));
        ++s.stats.calls;
    }
}

void set_clipboard(const std::string& utf8) {
    if (st().window) SDL_SetClipboardText(utf8.c_str());
}

std::string clipboard() {
    if (!st().window || !SDL_HasClipboardText()) return "";
    char* t = SDL_GetClipboardText();
    std::string s = t ? t : "";
    // SDL hands over ownership of the text, so it is freed once copied.
    SDL_free(t);
    return s;
}

std::vector<Drop> take_drops() {
    std::vector<Drop> out;
    // The swap hands over the finished drops and leaves the stored list empty; a drop still in
    // progress is not touched.
    out.swap(st().drops);
    return out;
}

PresentStats present_stats() {
    return st().stats;
}

// Drains SDL's queue in order. Key and mouse state are updated before the matching record is
// posted. Drops are not counted in the result; they wait for take_drops.
int pump() {
    State& s = st();
    int n = 0;
    if (!s.window) return 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            post(tb::app3Evt, 0, 0, 0, current_mods(), &n);
            break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
            case SDL_WINDOWEVENT_MOVED:
                note_normal();
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                note_normal();
                // Width in the high half, height in the low: 800 x 600 gives 0x03200258.
                post(tb::app1Evt,
                     (static_cast<uint32_t>(e.window.data1) << 16) |
                         (static_cast<uint32_t>(e.window.data2) & 0xFFFF),
                     0, 0, current_mods(), &n);
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                // Keys released while another program has the focus never
                // reach us: forget them all.
                platform::keys::clear();
                post(tb::osEvt, tb::suspendResumeMessage << 24, 0, 0, current_mods(), &n);
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                // Same message kind as losing the focus; resumeFlag alone marks the return.
                post(tb::osEvt, (tb::suspendResumeMessage << 24) | tb::resumeFlag, 0, 0,
                     current_mods(), &n);
                break;
            case SDL_WINDOWEVENT_CLOSE:
                post(tb::app3Evt, 0, 0, 0, current_mods(), &n);
                break;
            case SDL_WINDOWEVENT_EXPOSED:
                post(tb::updateEvt, 0, 0, 0, current_mods(), &n);
                break;
            default:
                break;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // The left button is the button; the right one is posted with
            // the secondary mark (context menus) and is no button state.
            bool right = e.button.button == SDL_BUTTON_RIGHT;
            if (e.button.button != SDL_BUTTON_LEFT && !right) break;
            bool down = e.type == SDL_MOUSEBUTTONDOWN;
            tb::Point where{static_cast<int16_t>(e.button.y), static_cast<int16_t>(e.button.x)};
            // Only the left button changes the toolbox's mouse state.
            if (!right) tb::SetMouseState(where, down);
            uint16_t mods = mod_bits(static_cast<uint16_t>(SDL_GetModState()));
            // For the left button the event itself says whether it is down. For the right one SDL
            // is asked about the left, so a plain right press still carries btnState.
            if (right ? !(SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) : !down)
                mods |= tb::btnState;
            post(down ? tb::mouseDown : tb::mouseUp, right ? tb::secondaryButton : 0, e.button.x,
                 e.button.y, mods, &n);
            break;
        }
        case SDL_MOUSEMOTION: {
            tb::Point where{static_cast<int16_t>(e.motion.y), static_cast<int16_t>(e.motion.x)};
            bool down = e.motion.state & SDL_BUTTON_LMASK;
            tb::SetMouseState(where, down);
            uint16_t mods = mod_bits(static_cast<uint16_t>(SDL_GetModState()));
            if (!down) mods |= tb::btnState;
            post(tb::osEvt, tb::mouseMovedMessage << 24, e.motion.x, e.motion.y, mods, &n);
            break;
        }
        case SDL_MOUSEWHEEL: {
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            // Whole notches; a finer movement (a touchpad) that rounds to
            // none still counts as one notch its way.
            int wx = e.wheel.x, wy = e.wheel.y;
#if SDL_VERSION_ATLEAST(2, 0, 18)
            if (wx == 0 && e.wheel.preciseX != 0.0f) wx = e.wheel.preciseX > 0 ? 1 : -1;
            if (wy == 0 && e.wheel.preciseY != 0.0f) wy = e.wheel.preciseY > 0 ? 1 : -1;
#endif
            // Both directions change sign. Each is narrowed to 16 bits first, so a negative one
            // cannot spill into the other half: wy = 1 with wx = 0 gives 0x0000FFFF.
            uint32_t msg = (static_cast<uint32_t>(static_cast<uint16_t>(-wx)) << 16) |
                           static_cast<uint16_t>(-wy);
            post(tb::app2Evt, msg, x, y, current_mods(), &n);
            break;
        }
        case SDL_DROPBEGIN:
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
        case SDL_DROPCOMPLETE: {
            // A drop: its names between begin and complete (a file without
            // a begin is a drop of its own).
            if (!s.dropping && e.type != SDL_DROPCOMPLETE) {
                s.open_drop = Drop{};
                // The pointer's position is taken once, when the drop starts, and serves all its
                // names.
                SDL_GetMouseState(&s.open_drop.x, &s.open_drop.y);
                s.dropping = true;
                s.drop_begun = e.type == SDL_DROPBEGIN;
            }
            if (e.type == SDL_DROPFILE && e.drop.file) s.open_drop.names.emplace_back(e.drop.file);
            // The receiver owns this string in SDL 2. Dropped text is freed here too, though only
            // file names are kept.
            if (e.drop.file) SDL_free(e.drop.file);
            if (e.type == SDL_DROPCOMPLETE) {
                // A drop that brought no file names is discarded.
                if (s.dropping && !s.open_drop.names.empty()) s.drops.push_back(std::move(s.open_drop));
                s.open_drop = Drop{};
                s.dropping = false;
            }
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            KeyTranslation k = translate_key(e.key.keysym.sym, e.key.keysym.mod);
            bool down = e.type == SDL_KEYDOWN;
            // Done before the character test below, so keys without a character are tracked as
            // well.
            if (k.code) platform::keys::set_down(k.code, down);
            // Caps Lock follows the modifier state sent with each key event, since it is a toggle
            // and not a held key.
            platform::keys::set_caps_lock(e.key.keysym.mod & KMOD_CAPS);
            if (!k.character) break; // modifier keys alone are state only
            uint16_t what = !down ? tb::keyUp : e.key.repeat ? tb::autoKey : tb::keyDown;
            int x = 0, y = 0;
            uint32_t b = SDL_GetMouseState(&x, &y);
            uint16_t mods = k.modifiers;
            if (!(b & SDL_BUTTON_LMASK)) mods |= tb::btnState;
            // Character in the low byte, key code in the next: Shift+a gives 0x6141.
            post(what, k.character | (static_cast<uint32_t>(k.code & 0xFF) << 8), x, y, mods, &n);
            break;
        }
        default:
            break;
        }
    }
    // Names that came without a drop's beginning form a drop of their own.
    if (s.dropping && !s.drop_begun) {
        if (!s.open_drop.names.empty()) s.drops.push_back(std::move(s.open_drop));
        s.open_drop = Drop{};
        s.dropping = false;
    }
    return n;
}

} // namespace kiv::display
