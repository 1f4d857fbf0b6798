// The window layer: the window manager, event dispatch and patcher windows,
// in a frame kept in memory or on SDL's offscreen driver, with events posted
// to the program's own queue (or pushed into SDL's). Golden images are in
// golden/ (KIV_UPDATE_GOLDEN=1 rewrites them).
#include "display/display.h"
#include "platform/platform.h"
#include "tests/patcher/env.h"
#include "ui/ui.h"
#include "tests/windows/golden_frame.h"
#include "windows/windows_int.h"

#include <SDL.h>

#include <cstdlib>
#include <fstream>

namespace kiv::test {
namespace {

using windows::Window;

tb::EventRecord ev(uint16_t what, int h, int v, uint32_t when, uint16_t mods = 0, uint32_t msg = 0) {
    return tb::EventRecord{what, msg, when, tb::Point{static_cast<int16_t>(v), static_cast<int16_t>(h)},
                           mods};
}

class WindowsTest : public PatcherTest {
  protected:
    void SetUp() override {
        PatcherTest::SetUp();
        ASSERT_TRUE(kivtest::open_frame(&why, on_display())) << why;
        // Many clicks in a row in the tests: each test starts far (in
        // time) from the last click.
        when = 1000000u + static_cast<uint32_t>(++serial) * 1000u;
    }
    void TearDown() override {
        PatcherTest::TearDown();
        windows::frame_close();
    }
    virtual bool on_display() { return false; }

    void post(const tb::EventRecord& e) { tb::PostEvent(e); }
    void click(int h, int v, uint16_t mods = 0) {
        post(ev(tb::mouseDown, h, v, when, mods));
        post(ev(tb::mouseUp, h, v, when + 1, mods | tb::btnState));
        when += 100; // never a double click
        windows::run_events();
    }
    // A global point of a window's local point.
    static tb::Point global(Window* w, int h, int v) {
        tb::Rect c = windows::content_rect(w);
        tb::Point s = windows::scroll(w);
        return tb::Point{static_cast<int16_t>(c.top + v - s.v), static_cast<int16_t>(c.left + h - s.h)};
    }

    // Compares a rectangle of the frame with a golden PNG (or writes it).
    void golden(const char* name, const tb::Rect& r) {
        kivtest::expect_frame_matches(KIV_WINDOWS_GOLDEN, name, r);
    }
    tb::Rect window_area(Window* w) {
        tb::Rect s = windows::struct_rect(w);
        return s;
    }

    std::string why;
    uint32_t when = 0;
    static inline int serial = 0;
};

// A patch with each kind of box: object boxes with inlets and outlets, a
// broken box, message boxes (one coloured), a comment that wraps, cords
// with a bend and a colour, and a hidden box with its hidden cord.
const char* kShowcase[] = {
    "kiv v2",
    "#N vpatcher 40 60 440 360",
    "#P newex 20 20 56 196617 loadbang",              // 9
    "#P message 20 60 60 196617 hello 1 2",             // 8
    "#P newex 20 100 70 196617 print clicked",          // 7
    "#P newex 150 20 90 196617 nosuchthing 3",          // 6 broken
    "#P comment 150 60 120 196617 a comment long enough to wrap twice",  // 5
    "#P newex 150 140 40 196617 + 1",                   // 4
    "#P hidden newex 250 140 40 196617 * 2",            // 3 hidden
    "#P message 20 160 80 196617 set blue",             // 2
    "#P newex 20 220 40 196617 key",                    // 1
    "#P newex 20 250 70 196617 print k",                // 0
    "#P connect 9 0 8 0",
    "#P connect 8 0 7 0",
    "#P fasten 9 0 4 0 110 30 110 120",
    "#P hidden connect 4 0 3 0",
    "#P connect 1 0 0 0",
    "#P pop 1",
};

std::string showcase() {
    std::string s;
    for (const char* r : kShowcase)
        s += std::string(r) + ";\r\n";
    return s;
}

TEST_F(WindowsTest, PatcherWindowDrawsItsBoxesAndCords) {
    t_patcher* p = load_text(showcase(), "showcase.pat");
    ASSERT_NE(p, nullptr);
    Window* w = windows::patcher_window(p);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(windows::visible(w));
    EXPECT_EQ(windows::title(w), "showcase");
    windows::run_events();
    golden("patcher_locked.png", window_area(w));
    // Unlocked: the hidden box and its cord show.
    p->locked = false;
    windows::inval_all(w);
    golden("patcher_unlocked.png", window_area(w));
    p->locked = true;
}

TEST_F(WindowsTest, ClickOnMessageBoxSendsItsContentAndFlashes) {
    t_patcher* p = load_text(showcase(), "showcase.pat");
    Window* w = windows::patcher_window(p);
    windows::run_events();
    tb::Point g = global(w, 40, 68);
    cap.clear();
    post(ev(tb::mouseDown, g.h, g.v, when));
    windows::run_events();
    EXPECT_TRUE(cap.has("clicked: hello 1 2 ")) << cap.text();
    // Flashed: the inside of the box is inverted while the button is down.
    const tb::PixMap* fm = windows::frame_pixels();
    tb::Point in = global(w, 22, 62);
    auto px = [&](tb::Point q) {
        return reinterpret_cast<const uint32_t*>(fm->baseAddr + q.v * fm->rowBytes)[q.h] & 0xFFFFFF;
    };
    tb::RGBColor fill = ui::palette(21);
    uint32_t normal = tb::PixelOf(fill) & 0xFFFFFF;
    EXPECT_EQ(px(in), ~normal & 0xFFFFFF);
    post(ev(tb::mouseUp, g.h, g.v, when + 1, tb::btnState));
    windows::run_events();
    // After the flash time the box is drawn plainly again.
    uint32_t t0 = platform::TickCount();
    while (platform::TickCount() - t0 < 10)
        platform::sleep_until_ms(platform::monotonic_ms() + 20);
    windows::run_events();
    EXPECT_EQ(px(in), normal);
    // A click on empty space or on a comment sends nothing.
    cap.clear();
    tb::Point empty = global(w, 300, 250);
    click(empty.h, empty.v);
    tb::Point comment = global(w, 160, 65);
    click(comment.h, comment.v);
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST_F(WindowsTest, KeysReachKeyObjects) {
    t_patcher* p = load_text(showcase(), "showcase.pat");
    ASSERT_NE(windows::patcher_window(p), nullptr);
    cap.clear();
    post(ev(tb::keyDown, 10, 30, when, tb::btnState, 'a' | ('a' << 8)));
    post(ev(tb::keyUp, 10, 30, when, tb::btnState, 'a' | ('a' << 8)));
    post(ev(tb::keyDown, 10, 30, when, tb::btnState | tb::shiftKey, 'A' | ('a' << 8)));
    windows::run_events();
    EXPECT_EQ(cap.text(), "k: 97\nk: 65\n");
}

// An owner that notes what it is told.
struct NoteOwner : windows::Owner {
    std::vector<std::string> notes;
    void click(Window*, tb::Point pt, bool dbl, uint16_t) override {
        notes.push_back(std::string(dbl ? "double " : "click ") + std::to_string(pt.h) + " " +
                        std::to_string(pt.v));
    }
    void activate(Window*, bool on) override { notes.push_back(on ? "active" : "inactive"); }
    void close_request(Window* w) override {
        notes.push_back("close");
        windows::hide(w);
    }
    void update(Window*) override { ++updates; }
    int updates = 0;
};

TEST_F(WindowsTest, DoubleClickNeedsTimeAndDistance) {
    NoteOwner o;
    Window* w = windows::create(&o, tb::Rect{100, 100, 300, 300}, windows::kShowNow, "t");
    o.notes.clear();
    struct Case {
        int dt, dh;
        const char* second;
    } cases[] = {
        {10, 0, "double"},                              // quick and still
        {10, 3, "double"},                              // 3 pixels away
        {10, 4, "click"},                               // 4 pixels away
        {static_cast<int>(windows::kDoubleClickTicks) + 1, 0, "click"}, // too late
    };
    for (const Case& c : cases) {
        o.notes.clear();
        when += 1000;
        post(ev(tb::mouseDown, 150, 150, when));
        post(ev(tb::mouseUp, 150, 150, when + 1, tb::btnState));
        post(ev(tb::mouseDown, 150 + c.dh, 150, when + static_cast<uint32_t>(c.dt)));
        post(ev(tb::mouseUp, 150 + c.dh, 150, when + static_cast<uint32_t>(c.dt) + 1, tb::btnState));
        windows::run_events();
        ASSERT_EQ(o.notes.size(), 2u);
        EXPECT_EQ(o.notes[0], "click 50 50");
        EXPECT_EQ(o.notes[1].substr(0, o.notes[1].find(' ')), c.second) << c.dt << " " << c.dh;
    }
    // A third click right after a double click starts again.
    o.notes.clear();
    when += 1000;
    for (int i = 0; i < 3; ++i) {
        post(ev(tb::mouseDown, 150, 150, when + i * 5));
        post(ev(tb::mouseUp, 150, 150, when + i * 5 + 1, tb::btnState));
    }
    windows::run_events();
    EXPECT_EQ(o.notes, (std::vector<std::string>{"click 50 50", "double 50 50", "click 50 50"}));
    windows::dispose(w);
}

TEST_F(WindowsTest, ManagerOrdersMovesGrowsAndCloses) {
    NoteOwner a, b;
    Window* wa = windows::create(&a, tb::Rect{100, 100, 300, 300}, windows::kShowNow | windows::kCloseBox | windows::kGrowBox, "a");
    Window* wb = windows::create(&b, tb::Rect{150, 150, 350, 350}, windows::kShowNow | windows::kCloseBox | windows::kGrowBox, "b");
    EXPECT_EQ(windows::front(), wb);
    EXPECT_EQ(a.notes, (std::vector<std::string>{"active", "inactive"}));
    EXPECT_EQ(b.notes, (std::vector<std::string>{"active"}));
    // A click on the window behind brings it forward; the click itself is
    // not given to its owner.
    a.notes.clear();
    b.notes.clear();
    click(110, 110);
    EXPECT_EQ(windows::front(), wa);
    EXPECT_EQ(a.notes, (std::vector<std::string>{"active"}));
    EXPECT_EQ(b.notes, (std::vector<std::string>{"inactive"}));
    // Dragging the title bar moves the window (by 30, 20).
    tb::Rect before = windows::content_rect(wa);
    post(ev(tb::mouseDown, 150, 90, when));
    post(ev(tb::osEvt, 180, 110, when + 1, 0, tb::mouseMovedMessage << 24));
    post(ev(tb::mouseUp, 180, 110, when + 2, tb::btnState));
    when += 100;
    windows::run_events();
    tb::Rect after = windows::content_rect(wa);
    EXPECT_EQ(after.left - before.left, 30);
    EXPECT_EQ(after.top - before.top, 20);
    // The grow corner makes it 40 wider and 10 shorter.
    post(ev(tb::mouseDown, after.right - 5, after.bottom - 5, when));
    post(ev(tb::osEvt, after.right + 35, after.bottom - 15, when + 1, 0, tb::mouseMovedMessage << 24));
    post(ev(tb::mouseUp, after.right + 35, after.bottom - 15, when + 2, tb::btnState));
    when += 100;
    windows::run_events();
    tb::Rect grown = windows::content_rect(wa);
    EXPECT_EQ(grown.right - grown.left, after.right - after.left + 40);
    EXPECT_EQ(grown.bottom - grown.top, after.bottom - after.top - 10);
    // The close box, pressed and released inside it, asks the owner.
    a.notes.clear();
    tb::Rect cb = windows::close_box_rect(wa);
    click(cb.left + 3, cb.top + 3);
    EXPECT_EQ(a.notes, (std::vector<std::string>{"close", "inactive"}));
    EXPECT_FALSE(windows::visible(wa));
    EXPECT_EQ(windows::front(), wb);
    // Released outside it: nothing.
    b.notes.clear();
    tb::Rect cbb = windows::close_box_rect(wb);
    post(ev(tb::mouseDown, cbb.left + 3, cbb.top + 3, when));
    post(ev(tb::mouseUp, cbb.left + 60, cbb.top + 60, when + 1, tb::btnState));
    when += 100;
    windows::run_events();
    EXPECT_EQ(b.notes, std::vector<std::string>{});
    // Events for a window disposed of between its click and the release
    // are dropped.
    post(ev(tb::mouseDown, cbb.left + 3, cbb.top + 3, when));
    windows::run_events();
    windows::dispose(wb);
    post(ev(tb::mouseUp, cbb.left + 3, cbb.top + 3, when + 1, tb::btnState));
    windows::run_events();
    EXPECT_EQ(b.notes, std::vector<std::string>{"inactive"}); // from the disposal, not a close
    windows::dispose(wa);
    EXPECT_EQ(windows::count(), 0);
}

TEST_F(WindowsTest, WindowsAreKeptInsideTheClientArea) {
    NoteOwner o;
    tb::Rect client = windows::client_rect();
    struct Case {
        tb::Rect asked;
    } cases[] = {
        {tb::Rect{-500, -500, 5000, 5000}},   // larger than the screen
        {tb::Rect{2000, 3000, 2100, 3100}},   // far off to the bottom right
        {tb::Rect{100, 100, 101, 101}},       // too small
        {tb::Rect{0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Window* w = windows::create(&o, c.asked, windows::kShowNow, "x");
        tb::Rect s = windows::struct_rect(w);
        tb::Rect r = windows::content_rect(w);
        EXPECT_GE(s.left, client.left);
        EXPECT_GE(s.top, client.top);
        EXPECT_LE(s.right, client.right);
        EXPECT_LE(s.bottom, client.bottom);
        EXPECT_GE(r.right - r.left, 100);
        EXPECT_GE(r.bottom - r.top, 60);
        windows::dispose(w);
    }
}

TEST_F(WindowsTest, OnlyInvalidAreasAreRedrawn) {
    NoteOwner a, b;
    Window* wa = windows::create(&a, tb::Rect{100, 100, 300, 300}, windows::kShowNow, "a");
    Window* wb = windows::create(&b, tb::Rect{120, 350, 300, 500}, windows::kShowNow, "b");
    windows::update_now();
    a.updates = b.updates = 0;
    windows::inval(wa, tb::Rect{10, 10, 20, 20});
    windows::update_now();
    EXPECT_EQ(a.updates, 1);
    EXPECT_EQ(b.updates, 0);
    windows::update_now();
    EXPECT_EQ(a.updates, 1);
    // An area covered by the window in front is not redrawn.
    windows::move_to(wb, 100, 100); // now on top of a, covering it
    windows::update_now();
    a.updates = b.updates = 0;
    windows::inval(wa, tb::Rect{10, 10, 20, 20});
    windows::update_now();
    EXPECT_EQ(a.updates, 0);
    windows::dispose(wa);
    windows::dispose(wb);
}

TEST_F(WindowsTest, ScrolledPatcherWindow) {
    t_patcher* p = load_text(showcase(), "showcase.pat");
    Window* w = windows::patcher_window(p);
    windows::resize(w, 200, 150);
    windows::run_events();
    tb::Point s0 = windows::scroll(w);
    EXPECT_EQ(s0.h, 0);
    // The down arrow of the vertical bar and the right page area.
    tb::Rect vb = windows::bar_rect(w, true);
    click(vb.left + 7, vb.bottom - 5);
    click(vb.left + 7, vb.bottom - 5);
    tb::Rect hb = windows::bar_rect(w, false);
    click(hb.right - 20, hb.top + 7);
    tb::Point s = windows::scroll(w);
    EXPECT_EQ(s.v, 20);
    EXPECT_GT(s.h, 0);
    golden("patcher_scrolled.png", window_area(w));
    // A click at a scrolled point still finds its box.
    windows::set_scroll(w, 10, 20);
    windows::run_events();
    cap.clear();
    tb::Point g = global(w, 40, 68);
    click(g.h, g.v);
    EXPECT_TRUE(cap.has("clicked: hello 1 2 ")) << cap.text();
}

TEST_F(WindowsTest, ClosingAPatcherWindowFreesThePatcher) {
    std::string text = showcase();
    text.insert(text.find("#P pop 1"), "#P newex 300 20 60 196617 closebang;\r\n#P newex 300 50 60 196617 print bye;\r\n#P connect 1 0 0 0;\r\n");
    t_patcher* p = load_text(text, "closing.pat");
    ASSERT_NE(p, nullptr);
    Window* w = windows::patcher_window(p);
    windows::run_events();
    cap.clear();
    tb::Rect cb = windows::close_box_rect(w);
    click(cb.left + 3, cb.top + 3);
    EXPECT_TRUE(cap.has("bye: bang")) << cap.text();
    EXPECT_FALSE(patcher::any_toplevel());
    EXPECT_EQ(windows::count(), 0);
    // Ctrl+W with nothing open does nothing.
    post(ev(tb::keyDown, 10, 30, when, tb::btnState | tb::cmdKey, 'w' | ('w' << 8)));
    windows::run_events();
}

TEST_F(WindowsTest, TitlesAreShownWithoutBracketsAndExtension) {
    t_patcher* p = load_text(showcase(), "[My patch].pat");
    Window* w = windows::patcher_window(p);
    EXPECT_EQ(windows::title(w), "My patch");
    t_patcher* q = load_text(showcase(), "notes.txt");
    EXPECT_EQ(windows::title(windows::patcher_window(q)), "notes.txt");
    // Mac Roman bytes become UTF-8 for the frame's title; every byte has a
    // character.
    EXPECT_EQ(windows::title_utf8("caf\x8E \xA5"), "caf\xC3\xA9 \xE2\x80\xA2");
    EXPECT_EQ(windows::title_utf8("\xFF\x80"), "\xCB\x87\xC3\x84");
}

TEST_F(WindowsTest, ConsoleWindowShowsTheNewestLines) {
    console::clear();
    Window* w = windows::console_open(tb::Rect{60, 40, 200, 300}, true);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(windows::title(w), "Kiv");
    for (int i = 1; i <= 30; ++i)
        ::post("line %d of the console", i);
    error("something went wrong");
    windows::run_events();
    // Scrolled to the end: the newest line shows.
    EXPECT_GT(windows::scroll(w).v, 0);
    golden("console.png", windows::struct_rect(w));
    // Ctrl+Backspace while in front clears it.
    post(ev(tb::keyDown, 10, 30, when, tb::btnState | tb::cmdKey, 8 | (8 << 8)));
    windows::run_events();
    EXPECT_EQ(console::line_count(), 0);
    EXPECT_EQ(windows::scroll(w).v, 0);
    // The close box only hides it.
    tb::Rect cb = windows::close_box_rect(w);
    click(cb.left + 3, cb.top + 3);
    EXPECT_FALSE(windows::visible(w));
    EXPECT_EQ(windows::console_open(tb::Rect{60, 40, 200, 300}, true), w);
    EXPECT_TRUE(windows::visible(w));
}

TEST_F(WindowsTest, FocusLossSuspendsAndResumes) {
    g_debug.store(true);
    cap.clear();
    post(ev(tb::osEvt, 0, 0, when, tb::btnState, tb::suspendResumeMessage << 24));
    post(ev(tb::osEvt, 0, 0, when, tb::btnState, (tb::suspendResumeMessage << 24) | tb::resumeFlag));
    windows::run_events();
    g_debug.store(false);
    EXPECT_EQ(cap.text(), "sched_suspend\nsched_resume\n");
}

TEST(EventQueue, OverflowDropsAndMotionMerges) {
    tb::FlushEvents(tb::everyEvent);
    tb::EventRecord m{tb::osEvt, tb::mouseMovedMessage << 24, 0, {0, 0}, 0};
    for (int i = 0; i < 100; ++i) {
        m.where.h = static_cast<int16_t>(i);
        ASSERT_TRUE(tb::PostEvent(m));
    }
    EXPECT_EQ(tb::EventCount(), 1u);
    tb::EventRecord got;
    ASSERT_TRUE(tb::GetNextEvent(tb::everyEvent, &got));
    EXPECT_EQ(got.where.h, 99);
    size_t dropped = tb::EventsDropped();
    tb::EventRecord k{tb::keyDown, 'a', 0, {0, 0}, 0};
    for (size_t i = 0; i < tb::kEventQueueMax + 5; ++i)
        tb::PostEvent(k);
    EXPECT_EQ(tb::EventCount(), tb::kEventQueueMax);
    EXPECT_EQ(tb::EventsDropped(), dropped + 5);
    // Taking by mask leaves the others.
    tb::FlushEvents(tb::everyEvent);
    tb::PostEvent(k);
    tb::PostEvent(tb::EventRecord{tb::mouseDown, 0, 0, {0, 0}, 0});
    ASSERT_TRUE(tb::GetNextEvent(1 << tb::mouseDown, &got));
    EXPECT_EQ(got.what, tb::mouseDown);
    EXPECT_EQ(tb::EventCount(), 1u);
    tb::FlushEvents(tb::everyEvent);
}

TEST(KeyTranslation, SdlKeysBecomeCharactersCodesAndModifiers) {
    struct Case {
        int32_t sym;
        uint16_t mod;
        unsigned char ch;
        int code;
        uint16_t mods;
    } cases[] = {
        {SDLK_a, 0, 'a', 'a', 0},
        {SDLK_a, KMOD_LSHIFT, 'A', 'a', tb::shiftKey},
        {SDLK_a, KMOD_CAPS, 'A', 'a', tb::alphaLock},
        {SDLK_1, KMOD_LSHIFT, '!', '1', tb::shiftKey},
        {SDLK_PERIOD, KMOD_LCTRL, '.', '.', tb::cmdKey | tb::controlKey},
        {SDLK_RETURN, 0, 13, platform::keys::kReturn, 0},
        {SDLK_KP_ENTER, 0, 3, platform::keys::kReturn, 0},
        {SDLK_LEFT, KMOD_LALT, 28, platform::keys::kLeft, tb::optionKey},
        {SDLK_LCTRL, KMOD_LCTRL, 0, platform::keys::kCtrl, tb::cmdKey | tb::controlKey},
        {SDLK_F5, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        display::KeyTranslation k = display::translate_key(c.sym, c.mod);
        EXPECT_EQ(k.character, c.ch) << c.sym;
        EXPECT_EQ(k.code, c.code) << c.sym;
        EXPECT_EQ(k.modifiers, c.mods) << c.sym;
    }
}

// The same frame on SDL's offscreen driver: SDL's own events go through the
// display's translation into the queue.
class SdlFrameTest : public WindowsTest {
    bool on_display() override { return true; }
};

void push_button(int type, int x, int y) {
    SDL_Event e{};
    e.type = static_cast<uint32_t>(type);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&e);
}

void push_key(int type, SDL_Keycode sym, uint16_t mod) {
    SDL_Event e{};
    e.type = static_cast<uint32_t>(type);
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&e);
}

TEST_F(SdlFrameTest, SdlClicksAndKeysReachThePatch) {
    t_patcher* p = load_text(showcase(), "showcase.pat");
    Window* w = windows::patcher_window(p);
    windows::run_events();
    cap.clear();
    tb::Point g = global(w, 40, 68);
    push_button(SDL_MOUSEBUTTONDOWN, g.h, g.v);
    push_button(SDL_MOUSEBUTTONUP, g.h, g.v);
    push_key(SDL_KEYDOWN, SDLK_z, 0);
    push_key(SDL_KEYUP, SDLK_z, 0);
    windows::run_events();
    EXPECT_EQ(cap.text(), "clicked: hello 1 2 \nk: 122\n");
    // Ctrl+period is state the scheduler's poll reads.
    push_key(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL);
    push_key(SDL_KEYDOWN, SDLK_PERIOD, KMOD_LCTRL);
    windows::run_events();
    EXPECT_TRUE(platform::keys::down(platform::keys::kCtrl));
    EXPECT_TRUE(platform::keys::down('.'));
    push_key(SDL_KEYUP, SDLK_PERIOD, KMOD_LCTRL);
    push_key(SDL_KEYUP, SDLK_LCTRL, 0);
    windows::run_events();
    EXPECT_FALSE(platform::keys::any_down());
}

// The wheel: whole notches as signed steps (down positive); a finer move
// that rounds to no notch (a touchpad) still counts as one.
TEST_F(SdlFrameTest, WheelMovesBecomeWholeSteps) {
    windows::run_events();
    tb::FlushEvents(tb::everyEvent);
    struct Case {
        int y;
        float precise;
        int16_t steps;
    } cases[] = {{-2, -2.0f, 2}, {1, 1.0f, -1}, {0, 0.25f, -1}, {0, -0.1f, 1}};
    for (const Case& c : cases) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = c.y;
        e.wheel.preciseY = c.precise;
        SDL_PushEvent(&e);
        display::pump();
        tb::EventRecord r;
        ASSERT_TRUE(tb::GetNextEvent(1 << tb::app2Evt, &r)) << c.y;
        EXPECT_EQ(static_cast<int16_t>(r.message & 0xFFFF), c.steps) << c.y << " " << c.precise;
    }
}

TEST_F(SdlFrameTest, OnlyChangedAreasArePresented) {
    t_patcher* p = load_text(showcase(), "showcase.pat");
    windows::run_events();
    display::PresentStats before = display::present_stats();
    // One message box changes: only about its area is presented.
    t_box* msg = patcher::box_at(p, 8);
    t_atom a[2] = {atom_sym(gensym("bye")), atom_long(7)};
    typedmess(&msg->b_ob, gensym("set"), 2, a);
    windows::run_events();
    display::PresentStats after = display::present_stats();
    EXPECT_EQ(after.calls, before.calls + 1);
    long area = (msg->b_rect.right - msg->b_rect.left + 6) * (msg->b_rect.bottom - msg->b_rect.top + 6);
    EXPECT_LE(static_cast<long>(after.pixels - before.pixels), area);
    EXPECT_GT(after.pixels, before.pixels);
    // Nothing changed: nothing presented.
    windows::run_events();
    EXPECT_EQ(display::present_stats().calls, after.calls);
}

} // namespace
} // namespace kiv::test

namespace kiv::test {
namespace {

std::vector<std::string> g_opened;

void push_drop(int type, const char* file) {
    SDL_Event e{};
    e.type = static_cast<uint32_t>(type);
    e.drop.file = file ? SDL_strdup(file) : nullptr;
    SDL_PushEvent(&e);
}

// A drop of 1,000 files and a folder on the frame: every name reaches the
// program's opening hook, in order, a few per pass (the frame keeps
// answering meanwhile).
TEST_F(SdlFrameTest, DroppedFilesAreOpenedInOrderWithoutLoss) {
    g_opened.clear();
    windows::g_hooks.open_document = [](const char* n) { g_opened.emplace_back(n); };
    push_drop(SDL_DROPBEGIN, nullptr);
    for (int i = 0; i < 1000; ++i)
        push_drop(SDL_DROPFILE, ("/tmp/drop/file" + std::to_string(i) + ".pat").c_str());
    push_drop(SDL_DROPFILE, "/tmp/drop/a folder");
    push_drop(SDL_DROPCOMPLETE, nullptr);
    windows::run_events();
    EXPECT_EQ(g_opened.size(), static_cast<size_t>(windows::kDropsPerPass));
    int passes = 1;
    while (windows::drops_pending() > 0 && passes < 1000) {
        windows::run_events();
        ++passes;
    }
    windows::g_hooks.open_document = nullptr;
    ASSERT_EQ(g_opened.size(), 1001u);
    EXPECT_EQ(g_opened[0], "/tmp/drop/file0.pat");
    EXPECT_EQ(g_opened[999], "/tmp/drop/file999.pat");
    EXPECT_EQ(g_opened[1000], "/tmp/drop/a folder");
    EXPECT_EQ(passes, (1001 + windows::kDropsPerPass - 1) / windows::kDropsPerPass);
}

// Dropped on a window whose owner takes files: the owner gets them all.
struct DropOwner : windows::Owner {
    std::vector<std::string> got;
    tb::Point at{0, 0};
    bool wdrop(Window*, tb::Point local, const std::vector<std::string>& names) override {
        got = names;
        at = local;
        return true;
    }
};

TEST_F(WindowsTest, FilesDroppedOnAWindowGoToItsOwner) {
    g_opened.clear();
    windows::g_hooks.open_document = [](const char* n) { g_opened.emplace_back(n); };
    DropOwner o;
    Window* w = windows::create(&o, tb::Rect{100, 100, 300, 300}, windows::kShowNow, "t");
    windows::drop({"/a.txt", "/b.txt"}, tb::Point{120, 130});
    EXPECT_EQ(o.got, (std::vector<std::string>{"/a.txt", "/b.txt"}));
    EXPECT_EQ(o.at.h, 30);
    EXPECT_EQ(o.at.v, 20);
    // Outside any window (or on one whose owner does not take files): opened.
    windows::drop({"/c.pat"}, tb::Point{400, 600});
    windows::run_events();
    windows::g_hooks.open_document = nullptr;
    EXPECT_EQ(g_opened, std::vector<std::string>{"/c.pat"});
    windows::dispose(w);
}

} // namespace
} // namespace kiv::test

namespace kiv::test {
namespace {

// Console lines: a click selects one, a shift-click extends; Ctrl+C copies
// the selection (all lines without one).
TEST_F(WindowsTest, ConsoleLinesAreSelectedAndCopied) {
    console::clear();
    Window* w = windows::console_open(tb::Rect{60, 40, 300, 400}, true);
    for (int i = 1; i <= 8; ++i)
        ::post("line %d", i);
    windows::run_events();
    windows::set_scroll(w, 0, 0);
    windows::run_events();
    int lh = 0;
    {
        // The line height of font 4 size 9, as the console lays lines out.
        tb::GrafPtr saved = tb::CurrentPort();
        tb::SetPort(windows::port(w));
        tb::TextFont(4);
        tb::TextSize(9);
        tb::FontInfo fi;
        tb::GetFontInfo(&fi);
        lh = fi.ascent + fi.descent + fi.leading;
        tb::SetPort(saved);
    }
    auto line_point = [&](int i) { return global(w, 20, 4 + i * lh + lh / 2); };
    tb::Point a = line_point(2), b = line_point(4);
    click(a.h, a.v);
    EXPECT_EQ(windows::console_copy_text(), "line 3\n");
    click(b.h, b.v, tb::shiftKey);
    EXPECT_EQ(windows::console_copy_text(), "line 3\nline 4\nline 5\n");
    golden("console_selection.png", windows::struct_rect(w));
    // Shift-click above the first: the range turns round the first click.
    tb::Point c = line_point(0);
    click(c.h, c.v, tb::shiftKey);
    EXPECT_EQ(windows::console_copy_text(), "line 1\nline 2\nline 3\n");
    // Below the last line: no selection, everything is copied.
    tb::Point d = line_point(12);
    click(d.h, d.v);
    EXPECT_EQ(windows::console_copy_text(), console::text("\n"));
    // Ctrl+X copies and clears, selection and all.
    click(a.h, a.v);
    post(ev(tb::keyDown, 10, 30, when, tb::btnState | tb::cmdKey, 'x' | ('x' << 8)));
    windows::run_events();
    EXPECT_EQ(console::line_count(), 0);
    EXPECT_EQ(windows::console_copy_text(), "");
}

} // namespace
} // namespace kiv::test

namespace kiv::test {
namespace {

// A double click on a subpatcher's box opens its window; its close box only
// hides it again (the subpatcher stays with its box).
TEST_F(WindowsTest, DoubleClickOpensASubpatchersWindow) {
    t_patcher* p = load_text("#N vpatcher 40 60 440 360;\r\n#N vpatcher 300 200 500 350;\r\n#P pop;\r\n"
                             "#P newobj 20 20 60 196617 p sub;\r\n#P pop 1;\r\n",
                             "outer.pat");
    ASSERT_NE(p, nullptr);
    auto* sub = reinterpret_cast<t_patcher*>(patcher::first_box(p)->b_object);
    Window* sw = windows::patcher_window(sub);
    ASSERT_NE(sw, nullptr);
    EXPECT_FALSE(windows::visible(sw));
    windows::run_events();
    Window* w = windows::patcher_window(p);
    tb::Point g = global(w, 30, 28);
    click(g.h, g.v); // a single click opens nothing
    EXPECT_FALSE(windows::visible(sw));
    post(ev(tb::mouseDown, g.h, g.v, when));
    post(ev(tb::mouseUp, g.h, g.v, when + 1, tb::btnState));
    post(ev(tb::mouseDown, g.h + 1, g.v, when + 8));
    post(ev(tb::mouseUp, g.h + 1, g.v, when + 9, tb::btnState));
    when += 100;
    windows::run_events();
    EXPECT_TRUE(windows::visible(sw));
    EXPECT_EQ(windows::front(), sw);
    EXPECT_EQ(windows::title(sw), "sub");
    tb::Rect cb = windows::close_box_rect(sw);
    click(cb.left + 3, cb.top + 3);
    EXPECT_FALSE(windows::visible(sw));
    EXPECT_TRUE(patcher::any_toplevel());
    EXPECT_EQ(windows::front(), w);
}

} // namespace
} // namespace kiv::test

namespace kiv::test {
namespace {

// Idle housekeeping: the owner of the window under the pointer sets the
// cursor, without any motion event; elsewhere the arrow.
struct IdleOwner : windows::Owner {
    std::vector<std::string> heard;
    void idle(Window*, tb::Point pt, uint16_t) override {
        heard.push_back(std::to_string(pt.h) + " " + std::to_string(pt.v));
        tb::SetCursor(&tb::Arrow());
    }
};

TEST_F(WindowsTest, IdleLetsTheOwnerUnderThePointerSetTheCursor) {
    IdleOwner o;
    Window* w = windows::create(&o, tb::Rect{100, 100, 300, 300}, windows::kShowNow, "t");
    tb::SetMouseState(tb::Point{150, 170}, false);
    auto wait_idle = [] {
        uint32_t t0 = platform::TickCount();
        while (platform::TickCount() - t0 <= windows::kIdleTicks)
            platform::sleep_until_ms(platform::monotonic_ms() + 20);
    };
    wait_idle();
    windows::run_events();
    ASSERT_FALSE(o.heard.empty());
    EXPECT_EQ(o.heard.back(), "70 50");
    // Over the desktop: the owner hears nothing.
    o.heard.clear();
    tb::SetMouseState(tb::Point{400, 600}, false);
    wait_idle();
    windows::run_events();
    EXPECT_TRUE(o.heard.empty());
    windows::dispose(w);
}

} // namespace
} // namespace kiv::test
