// Window records (include/kiv/window.h): placement, scroll values, titles,
// kinds, the window list, messages to an owner object, and closing with the
// save question (answered by the owner's okclose, by events queued for the
// drawn question box, or by the kernel's configured answer). The plug-in
// kvwindow (examples/externals) opens its own window through the exported
// calls: golden plugin_window.png.
#include "display/display.h"
#include "files/files.h"
#include "platform/platform.h"
#include "tests/patcher/env.h"
#include "ui/ui.h"
#include "tests/windows/golden_frame.h"
#include "windows/windows_int.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kiv::test {
namespace {

using windows::Window;

tb::EventRecord ev(uint16_t what, int h, int v, uint32_t when, uint16_t mods = 0, uint32_t msg = 0) {
    return tb::EventRecord{what, msg, when, tb::Point{static_cast<int16_t>(v), static_cast<int16_t>(h)},
                           mods};
}

// An owner object that notes the messages its windows send.
struct Probe {
    t_object ob;
    short okclose_answer;
    short save_result; // 0 saved
};
t_method_entry* g_probe = nullptr;
std::vector<std::string> g_heard;
bool g_box_seen = false;

void* probe_update(Probe*) {
    g_heard.push_back("update");
    return nullptr;
}
void* probe_click(Probe*, t_point pt, long dbl, long) {
    g_heard.push_back((dbl ? "double " : "click ") + std::to_string(pt.h) + " " + std::to_string(pt.v));
    return nullptr;
}
void* probe_key(Probe* x, long c, long, long) {
    g_heard.push_back("key " + std::to_string(c));
    return c == 'u' ? x : nullptr;
}
void* probe_activate(Probe*, long on) {
    g_heard.push_back("activate " + std::to_string(on));
    return nullptr;
}
void* probe_wsize(Probe*, long w, long h) {
    g_heard.push_back("wsize " + std::to_string(w) + " " + std::to_string(h));
    return nullptr;
}
void* probe_oksize(Probe*, short* w, short* h) {
    *w = static_cast<short>(*w / 10 * 10); // a grid of 10 pixels
    *h = static_cast<short>(*h / 10 * 10);
    return nullptr;
}
void* probe_okclose(Probe* x, char* prompt, short* answer) {
    g_heard.push_back(std::string("okclose ") + prompt);
    *answer = x->okclose_answer;
    return nullptr;
}
void* probe_saveto(Probe* x, const char* name, long path) {
    g_heard.push_back(std::string("saveto ") + name + " " + std::to_string(path));
    return x->save_result ? x : nullptr;
}
void* probe_close(Probe*) {
    g_heard.push_back("close");
    return nullptr;
}

Probe* new_probe() {
    if (!g_probe) {
        g_probe = class_define({
            .name = "probe",
            .size = sizeof(Probe),
            .methods = {{"update", as_method(probe_update), {A_DIRECT_ONLY}},
                        {"click", as_method(probe_click), {A_DIRECT_ONLY}},
                        {"key", as_method(probe_key), {A_DIRECT_ONLY}},
                        {"activate", as_method(probe_activate), {A_DIRECT_ONLY}},
                        {"wsize", as_method(probe_wsize), {A_DIRECT_ONLY}},
                        {"oksize", as_method(probe_oksize), {A_DIRECT_ONLY}},
                        {"okclose", as_method(probe_okclose), {A_DIRECT_ONLY}},
                        {"saveto", as_method(probe_saveto), {A_DIRECT_ONLY}},
                        {"close", as_method(probe_close), {A_DIRECT_ONLY}}},
        });
    }
    auto* x = static_cast<Probe*>(newobject(g_probe));
    x->okclose_answer = 0;
    x->save_result = 0;
    return x;
}

class WindTest : public PatcherTest {
  public:
    void SetUp() override {
        PatcherTest::SetUp();
        ASSERT_TRUE(kivtest::open_frame(&why)) << why;
        when = 5000000u + static_cast<uint32_t>(++serial) * 1000u;
        g_heard.clear();
    }
    void TearDown() override {
        PatcherTest::TearDown();
        windows::frame_close();
        set_default_advise_answer(2);
        files::set_dialog_service(nullptr);
        windows::g_hooks.dialog_shown = nullptr;
    }
    void post(const tb::EventRecord& e) { tb::PostEvent(e); }
    void click(int h, int v, uint16_t mods = 0) {
        post(ev(tb::mouseDown, h, v, when, mods));
        post(ev(tb::mouseUp, h, v, when + 1, mods | tb::btnState));
        when += 100;
        windows::run_events();
    }
    static Window* win(t_wind* x) { return reinterpret_cast<Window*>(x->w_syswind); }

    void golden(const char* name, const tb::Rect& r) {
        kivtest::expect_frame_matches(KIV_WINDOWS_GOLDEN, name, r);
    }

    std::string why;
    uint32_t when = 0;
    static inline int serial = 0;
};

TEST_F(WindTest, PlacementSlotsScrollValuesTitlesAndKinds) {
    Probe* o = new_probe();
    t_wind* a = wind_new(o, 0, 0, 300, 200, WIND_SHOW);
    t_wind* b = wind_new(o, 0, 0, 300, 200, WIND_SHOW);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->w_left, 5);
    EXPECT_EQ(a->w_top, 40);
    EXPECT_EQ(b->w_left, 15);
    EXPECT_EQ(b->w_top, 55);
    EXPECT_EQ(a->w_right - a->w_left, 300);
    EXPECT_EQ(a->w_slot, 0);
    EXPECT_EQ(b->w_slot, 1);
    // Hiding gives the slot back: the next window takes slot 0 again.
    wind_invis(a);
    EXPECT_EQ(a->w_slot, 127);
    t_wind* c = wind_new(o, 0, 0, 100, 100, 0);
    EXPECT_EQ(c->w_slot, 0);
    EXPECT_EQ(c->w_open, 0);
    EXPECT_EQ(c->w_createonshow, 1);
    // Scroll values: clamped to the maxima.
    wind_setsmax(b, 10, 0);
    wind_setsval(b, 25, 3);
    EXPECT_EQ(b->w_hsval, 9);
    EXPECT_EQ(b->w_vsval, 0);
    wind_setsval(b, -4, 0);
    EXPECT_EQ(b->w_hsval, 0);
    wind_setsmax(b, -5, -5);
    EXPECT_EQ(b->w_hsmax, 0);
    // Titles: cut to 79; a file name sets the file identity, a title clears it.
    std::string longer(100, 'x');
    wind_settitle(b, longer.c_str(), 0);
    EXPECT_EQ(std::strlen(b->w_title), 79u);
    wind_filename(b, "doc.txt", -3, 0);
    EXPECT_STREQ(b->w_title, "doc.txt");
    EXPECT_EQ(b->w_hasfile, 1);
    EXPECT_EQ(b->w_path, -3);
    EXPECT_EQ(b->w_binformat, 0);
    wind_settitle(b, "plain", 0);
    EXPECT_EQ(b->w_hasfile, 0);
    EXPECT_EQ(b->w_binformat, 2);
    EXPECT_EQ(windows::title(win(b)), "plain");
    // Kinds and the flag bytes.
    struct Kind {
        long flags;
        short kind;
    } kinds[] = {{0x100, 512}, {0x200, 2}, {0x4000, 1057}, {0x10, 0}};
    for (const Kind& k : kinds) {
        t_wind* x = wind_new(o, 50, 50, 200, 200, k.flags);
        EXPECT_EQ(x->w_kind, k.kind) << k.flags;
        EXPECT_EQ(x->w_floating, (k.flags & 0x4000) ? 1 : 0);
        EXPECT_EQ(x->w_closebox, (k.flags & 0x10) ? 1 : 0);
        EXPECT_EQ(x->w_fontsize, 9);
        EXPECT_EQ(x->w_sizeindex, 0);
        freeobject(&x->w_ob);
    }
    // A rectangle beyond the screen is brought back, keeping its size; one
    // taller than the screen is cut.
    t_wind* far = wind_new(o, 2000, 2000, 2100, 2080, 0);
    EXPECT_EQ(far->w_left, 640 - 50);
    EXPECT_EQ(far->w_top, 480 - 50);
    EXPECT_EQ(far->w_right - far->w_left, 100);
    t_wind* tall = wind_new(o, 10, 30, 200, 3000, 0);
    EXPECT_EQ(tall->w_bottom, 30 + 460 - 38 - 10);
    for (t_wind* x : {a, b, c, far, tall})
        freeobject(&x->w_ob);
    freeobject(&o->ob);
    EXPECT_EQ(windows::count(), 0);
}

TEST_F(WindTest, ShowHideListPortAndHandles) {
    Probe* o = new_probe();
    t_wind* x = wind_new(o, 100, 100, 300, 250, WIND_CLOSEBOX);
    EXPECT_EQ(wind_syswind(x), nullptr);
    EXPECT_EQ(wind_setport(x), nullptr); // not shown: nothing changes
    wind_vis(x);
    t_syswind* s = wind_syswind(x);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(x->w_open, 1);
    EXPECT_EQ(x->w_createonshow, 0);
    EXPECT_EQ(syswindow_inlist(s), 1);
    EXPECT_EQ(syswindow_isvisible(s), 1);
    EXPECT_EQ(syswindow_wind(s), x);
    EXPECT_EQ(wind_validwind(), s);
    EXPECT_EQ(wind_fromhwnd(wind_gethwnd(x)), x);
    tb::GrafPtr before = tb::CurrentPort();
    t_grafport* prev = wind_setport(x);
    ASSERT_NE(prev, nullptr);
    EXPECT_EQ(tb::CurrentPort(), windows::port(win(x)));
    wind_restoreport(prev);
    EXPECT_EQ(tb::CurrentPort(), reinterpret_cast<tb::GrafPtr>(prev));
    (void)before;
    // Moved and sized through the list's calls: the record follows.
    syswindow_move(s, 120, 130);
    EXPECT_EQ(x->w_left, 120);
    EXPECT_EQ(x->w_top, 130);
    syswindow_size(s, 250, 160);
    EXPECT_EQ(x->w_right, 370);
    EXPECT_EQ(x->w_bottom, 290);
    EXPECT_TRUE(std::find(g_heard.begin(), g_heard.end(), "wsize 250 160") != g_heard.end());
    // Hidden: the toolbox window goes, the place stays; shown again: a new one.
    wind_invis(x);
    EXPECT_EQ(wind_syswind(x), nullptr);
    EXPECT_EQ(wind_validwind(), nullptr);
    EXPECT_EQ(x->w_left, 120);
    wind_vis(x);
    ASSERT_NE(wind_syswind(x), nullptr);
    EXPECT_EQ(windows::content_rect(win(x)).left, 120);
    // An owner that is no object: no record from the handle.
    static char not_an_object[64];
    t_wind* y = wind_new(not_an_object, 50, 50, 200, 200, WIND_SHOW);
    EXPECT_EQ(wind_fromhwnd(wind_gethwnd(y)), nullptr);
    // Freeing the record hides its window.
    freeobject(&y->w_ob);
    freeobject(&x->w_ob);
    EXPECT_EQ(windows::count(), 0);
    // The patcher family's handle and port.
    t_patcher* p = load_text("#N vpatcher 40 60 440 360;\r\n#P pop 1;\r\n", "hw.pat");
    ASSERT_NE(patcher_gethwnd(p), nullptr);
    EXPECT_EQ(wind_fromhwnd(patcher_gethwnd(p))->w_owner, reinterpret_cast<t_object*>(p));
    t_grafport* pp = patcher_setport(p);
    EXPECT_NE(pp, nullptr);
    patcher_restoreport(pp);
    EXPECT_EQ(patcher_gethwnd(o), nullptr); // not a patcher
    freeobject(&o->ob);
}

TEST_F(WindTest, OwnerObjectHearsItsWindowsEvents) {
    Probe* o = new_probe();
    t_wind* x = wind_new(o, 100, 100, 300, 250, WIND_SHOW | WIND_GROWBOX | WIND_CLOSEBOX);
    windows::run_events();
    EXPECT_TRUE(std::find(g_heard.begin(), g_heard.end(), "update") != g_heard.end());
    EXPECT_TRUE(std::find(g_heard.begin(), g_heard.end(), "activate 1") != g_heard.end());
    g_heard.clear();
    click(150, 130);
    post(ev(tb::keyDown, 10, 10, when, tb::btnState, 'u'));
    post(ev(tb::keyDown, 10, 10, when, tb::btnState, 'k' | ('k' << 8)));
    windows::run_events();
    // A grow to 143 by 87 goes through oksize (a 10-pixel grid), then wsize.
    tb::Rect c = windows::content_rect(win(x));
    post(ev(tb::mouseDown, c.right - 5, c.bottom - 5, when));
    post(ev(tb::osEvt, c.right - 5 - 57, c.bottom - 5 - 63, when + 1, 0, tb::mouseMovedMessage << 24));
    post(ev(tb::mouseUp, c.right - 5 - 57, c.bottom - 5 - 63, when + 2, tb::btnState));
    when += 100;
    windows::run_events();
    std::vector<std::string> want{"click 50 30", "key 117", "key 107", "wsize 140 80"};
    std::vector<std::string> got;
    for (const std::string& h : g_heard)
        if (h != "update") got.push_back(h);
    EXPECT_EQ(got, want);
    // The key "u" was used; "k" went on to the key objects (none here).
    freeobject(&x->w_ob);
    freeobject(&o->ob);
}

TEST_F(WindTest, CloseAnswersOfTheOwner) {
    Probe* o = new_probe();
    struct Case {
        bool dirty;
        short okclose;
        short result;
        bool closed;
        bool dirty_after;
    } cases[] = {
        {false, 4, 0, true, false}, // clean: nothing asked
        {true, 4, -1, false, true}, // cancel
        {true, 2, 0, true, false},  // don't save
        {true, 3, 0, true, true},   // close without asking
    };
    for (const Case& k : cases) {
        t_wind* x = wind_new(o, 100, 100, 300, 250, WIND_SHOW | WIND_CLOSEBOX);
        wind_settitle(x, "notes", 0);
        if (k.dirty) wind_dirty(x);
        o->okclose_answer = k.okclose;
        g_heard.clear();
        EXPECT_EQ(wind_close(x), k.result) << k.okclose;
        bool closed = std::find(g_heard.begin(), g_heard.end(), "close") != g_heard.end();
        EXPECT_EQ(closed, k.closed) << k.okclose;
        EXPECT_EQ(x->w_dirty != 0, k.dirty_after) << k.okclose;
        bool asked = !g_heard.empty() && g_heard[0].rfind("okclose", 0) == 0;
        EXPECT_EQ(asked, k.dirty);
        if (k.dirty) {
            EXPECT_EQ(g_heard[0], "okclose Save changes to probe \"notes\" before closing?");
        }
        if (!k.closed) {
            EXPECT_EQ(x->w_open, 1);
        }
        freeobject(&x->w_ob);
    }
    // The owner leaves it to the user: the kernel's configured answer (the
    // frame is in memory and nothing is queued). Yes saves to the file.
    t_wind* x = wind_new(o, 100, 100, 300, 250, WIND_SHOW | WIND_CLOSEBOX);
    wind_filename(x, "notes.txt", -2, 0);
    wind_dirty(x);
    o->okclose_answer = 0;
    set_default_advise_answer(1);
    g_heard.clear();
    cap.clear();
    EXPECT_EQ(wind_close(x), 0);
    EXPECT_TRUE(cap.has("\xA5 advise: Save changes to probe \"notes.txt\" before closing? [Yes/No/Cancel]: Yes"))
        << cap.text();
    EXPECT_EQ(g_heard[1], "saveto notes.txt -2");
    EXPECT_EQ(g_heard[2], "close");
    EXPECT_EQ(x->w_dirty, 0);
    // A failed save cancels.
    wind_dirty(x);
    o->save_result = 1;
    EXPECT_EQ(wind_close(x), -1);
    EXPECT_EQ(x->w_dirty, 1);
    // Hide-only windows only hide.
    x->w_hideonly = 1;
    g_heard.clear();
    EXPECT_EQ(wind_close(x), 0);
    EXPECT_EQ(x->w_open, 0);
    EXPECT_TRUE(std::find(g_heard.begin(), g_heard.end(), "close") == g_heard.end());
    freeobject(&x->w_ob);
    freeobject(&o->ob);
}

// The close question for a dirty patcher window, drawn and answered by the
// events queued behind the close click.
class CloseQuestionTest : public WindTest {
  public:
    t_patcher* open_dirty(const char* name) {
        t_patcher* p = load_text("#N vpatcher 40 60 440 360;\r\n#P newex 20 20 60 196617 closebang;\r\n"
                                 "#P newex 20 60 80 196617 print closed;\r\n#P connect 1 0 0 0;\r\n#P pop 1;\r\n",
                                 name);
        typedmess(reinterpret_cast<t_object*>(p), gensym("dirty"), 0, nullptr);
        windows::run_events();
        return p;
    }
    // Clicks the close box with the answering events behind it.
    void close_with(t_patcher* p, std::vector<tb::EventRecord> answer) {
        Window* w = windows::patcher_window(p);
        tb::Rect cb = windows::close_box_rect(w);
        post(ev(tb::mouseDown, cb.left + 3, cb.top + 3, when));
        post(ev(tb::mouseUp, cb.left + 3, cb.top + 3, when + 1, tb::btnState));
        for (const tb::EventRecord& e : answer)
            post(e);
        when += 100;
        windows::run_events();
        windows::run_events();
    }
    tb::EventRecord key(unsigned char c, uint16_t mods = 0) {
        return ev(tb::keyDown, 10, 10, when + 2, static_cast<uint16_t>(mods | tb::btnState), c);
    }
};

TEST_F(CloseQuestionTest, DontSaveClosesCancelKeepsIt) {
    t_patcher* p = open_dirty("q.pat");
    ASSERT_TRUE(windows::dirty(windows::patcher_window(p)));
    // Escape cancels: the patcher and its dirty window stay.
    cap.clear();
    bool shown = false;
    static bool* shown_flag;
    shown_flag = &shown;
    windows::g_hooks.dialog_shown = [] { *shown_flag = true; };
    close_with(p, {key(27)});
    EXPECT_TRUE(shown);
    EXPECT_TRUE(patcher::any_toplevel());
    EXPECT_TRUE(windows::visible(windows::patcher_window(p)));
    EXPECT_TRUE(windows::dirty(windows::patcher_window(p)));
    EXPECT_FALSE(cap.has("closed: bang"));
    // Ctrl+D: don't save; the patcher goes (closebang prints).
    close_with(p, {key('d', tb::cmdKey)});
    EXPECT_TRUE(cap.has("closed: bang")) << cap.text();
    EXPECT_FALSE(patcher::any_toplevel());
}

TEST_F(CloseQuestionTest, ClickOnNoAndTheQuestionsPicture) {
    t_patcher* p = open_dirty("[Pic].pat");
    static CloseQuestionTest* self;
    self = this;
    // The box is centred; its No button is the second from the right: the
    // click is posted once the box is up.
    windows::g_hooks.dialog_shown = [] {
        Window* box = nullptr;
        windows::each([](Window* w, void* a) {
            if (windows::flags(w) & windows::kFloating) *static_cast<Window**>(a) = w;
        }, &box);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(windows::title(box), "Kiv");
        g_box_seen = true;
        self->golden("close_question.png", windows::struct_rect(box));
        tb::Rect v = windows::content_rect(box);
        // Buttons: 70 wide, 10 apart, 12 from the right and bottom edges.
        int h = v.right - 12 - 80 - 35, vv = v.bottom - 12 - 10;
        tb::PostEvent(ev(tb::mouseDown, h, vv, 1));
        tb::PostEvent(ev(tb::mouseUp, h, vv, 2, tb::btnState));
    };
    cap.clear();
    g_box_seen = false;
    // Something queued behind the click: the box waits for its answer.
    close_with(p, {ev(tb::osEvt, 5, 5, when + 2, tb::btnState, tb::mouseMovedMessage << 24)});
    EXPECT_TRUE(g_box_seen);
    EXPECT_TRUE(cap.has("closed: bang")) << cap.text();
    EXPECT_FALSE(patcher::any_toplevel());
}

// Save: the save dialog (scripted) names the file, the patcher is written
// there and then closes.
struct SaveScript : files::DialogService {
    std::string chosen;
    int run(const files::DialogRequest& r, files::DialogResult& res) override {
        EXPECT_EQ(r.kind, files::DialogRequest::save);
        EXPECT_EQ(r.initial_name, "fresh.pat");
        res.chosen = chosen;
        return 0;
    }
};

TEST_F(CloseQuestionTest, SaveWritesTheDocumentThenCloses) {
    std::string dir = ::testing::TempDir() + "/kiv_close_save";
    std::filesystem::create_directories(dir);
    SaveScript script;
    script.chosen = dir + "/saved.pat";
    std::filesystem::remove(script.chosen);
    files::set_dialog_service(&script);
    t_patcher* p = open_dirty("fresh.pat");
    cap.clear();
    close_with(p, {key(13)}); // Return: Yes, the default
    EXPECT_FALSE(patcher::any_toplevel()) << cap.text();
    // Written in the window's save format (binary unless the dialog's
    // answer says text), and it loads back.
    std::ifstream f(script.chosen, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.substr(4, 4), "pkiv");
    t_patcher* back = patcher::load_document(script.chosen);
    ASSERT_NE(back, nullptr) << cap.text();
    EXPECT_NE(save_text(back).find("print closed"), std::string::npos);
    patcher::free_all();
    // Cancelled save dialog: the window stays.
    files::set_dialog_service(nullptr);
    t_patcher* q = open_dirty("fresh.pat");
    close_with(q, {key(13)});
    EXPECT_TRUE(patcher::any_toplevel());
    EXPECT_TRUE(windows::dirty(windows::patcher_window(q)));
}

// kvwindow (examples/externals) opens its window through the exported calls,
// draws in it and hears clicks.
TEST_F(WindTest, PluginOpensDrawsAndHearsClicks) {
    std::string lib = std::string(KIV_EXTERNALS) + "/kvwindow.kve";
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        auto entry = reinterpret_cast<int (*)()>(dlsym(h, "main"));
        ASSERT_NE(entry, nullptr);
        class_begin(gensym("kvwindow"), 0, gensym("kvwindow.kve"));
        entry();
        ASSERT_NE(class_end(), nullptr);
    }
    t_atom args[2] = {atom_long(240), atom_long(110)};
    auto* x = static_cast<t_object*>(newinstance(gensym("kvwindow"), 2, args));
    ASSERT_NE(x, nullptr);
    typedmess(x, gensym("open"), 0, nullptr);
    windows::run_events();
    Window* w = windows::front();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(windows::title(w), "kvwindow");
    tb::Rect c = windows::content_rect(w);
    EXPECT_EQ(c.left, 5);
    EXPECT_EQ(c.top, 40);
    cap.clear();
    click(c.left + 30, c.top + 40);
    post(ev(tb::mouseDown, c.left + 60, c.top + 50, when));
    post(ev(tb::mouseUp, c.left + 60, c.top + 50, when + 1, tb::btnState));
    post(ev(tb::mouseDown, c.left + 61, c.top + 50, when + 5));
    post(ev(tb::mouseUp, c.left + 61, c.top + 50, when + 6, tb::btnState));
    when += 100;
    windows::run_events();
    EXPECT_EQ(cap.text(), "kvwindow: click at 30 40\nkvwindow: click at 60 50\nkvwindow: double click at 61 50\n");
    golden("plugin_window.png", windows::struct_rect(w));
    // The close box: the plug-in's close hides the window.
    cap.clear();
    tb::Rect cb = windows::close_box_rect(w);
    click(cb.left + 3, cb.top + 3);
    EXPECT_EQ(cap.text(), "kvwindow: closed\n");
    EXPECT_EQ(windows::count(), 0);
    freeobject(x);
}

} // namespace
} // namespace kiv::test
