// The MIDI setup window (windows/midisetup.cpp) on the loopback driver
// (midi_loop, loaded into this program and found in a "mididrivers" folder
// on the search path): what it shows (golden midi_setup.png), clicks that
// change a port through the MIDI system's messages, Auto Setup, closing,
// and the Edit items it offers (none).
#include "tests/patcher/env.h"
#include "tests/windows/golden_frame.h"
#include "ui/ui.h"
#include "windows/windows_int.h"

#include "files/files.h"
#include "midi/midi.h"

#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace kiv::test {
namespace {

using windows::Window;
namespace fs = std::filesystem;

tb::EventRecord ev(uint16_t what, int h, int v, uint32_t when, uint16_t mods = 0) {
    return tb::EventRecord{what, 0, when, tb::Point{static_cast<int16_t>(v), static_cast<int16_t>(h)}, mods};
}

void send_md(const char* sel, std::vector<const char*> names) {
    auto* md = static_cast<t_object*>(gensym("#MD")->thing);
    std::vector<t_atom> a;
    for (const char* n : names)
        a.push_back(atom_sym(gensym(n)));
    if (md) typedmess(md, gensym(sel), static_cast<long>(a.size()), a.data());
}

void open_setup() {
    windows::MidiSetupSource src;
    src.driver_name = midi::driver_name() ? midi::driver_name()->name : "";
    src.ports = midi::setup_ports;
    src.send = [](t_symbol* sel, long argc, t_atom* argv) {
        typedmess(static_cast<t_object*>(gensym("#SM")->thing), sel, argc, argv);
    };
    windows::midi_setup_open(src);
}

class MidiSetupTest : public PatcherTest {
  protected:
    void SetUp() override {
        PatcherTest::SetUp();
        ASSERT_TRUE(kivtest::open_frame(&why)) << why;
        static bool started = false;
        if (started) return;
        started = true;
        // The loop driver, defined in this program as the loader would.
        std::string lib = std::string(KIV_MIDIDRIVERS) + "/midi_loop.kve";
        void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << dlerror();
        auto entry = reinterpret_cast<int (*)()>(dlsym(h, "main"));
        ASSERT_NE(entry, nullptr);
        class_begin(gensym("midi_loop"), 0, gensym("midi_loop.kve"));
        entry();
        ASSERT_NE(class_end(), nullptr);
        // Its file in a "mididrivers" folder on the search path.
        std::string root = ::testing::TempDir() + "kiv-midisetup-" + std::to_string(::getpid());
        fs::create_directories(root + "/mididrivers");
        fs::copy_file(lib, root + "/mididrivers/midi_loop.kve", fs::copy_options::overwrite_existing);
        files::InitOptions fo;
        fo.extra_search.push_back(root);
        files::init(fo);
        midi::Hooks hooks;
        // The preference lines: two inputs and three outputs.
        hooks.read_prefs = [](const char*) {
            send_md("inports", {"keys", "pads"});
            send_md("outports", {"synth", "drums", "a very long output port name for the cut"});
        };
        hooks.open_setup = open_setup;
        hooks.setup_shows_both = windows::midi_setup_shows_both;
        hooks.setup_changed = windows::midi_setup_changed;
        midi::startup(hooks);
        fs::remove_all(root);
    }
    void TearDown() override {
        PatcherTest::TearDown();
        windows::frame_close();
    }
    void click(int h, int v, uint16_t mods = 0) {
        tb::PostEvent(ev(tb::mouseDown, h, v, when, mods));
        tb::PostEvent(ev(tb::mouseUp, h, v, when + 1, mods | tb::btnState));
        when += 100;
        windows::run_events();
    }
    struct Ports {
        t_midiport* in;
        long nin;
        t_midiport* out;
        long nout;
    };
    static Ports ports() {
        Ports p{};
        midi::setup_ports(&p.in, &p.nin, &p.out, &p.nout);
        return p;
    }
    std::string why;
    uint32_t when = 6000000;
};

TEST_F(MidiSetupTest, ShowsThePortsAndChangesThemByClicks) {
    ASSERT_NE(midi::driver_name(), nullptr);
    Ports p = ports();
    ASSERT_EQ(p.nin, 2);
    ASSERT_EQ(p.nout, 3);
    // `#SM open` opens it: "midi_loop MIDI Setup", 588 by 3 x 21 + 100.
    typedmess(static_cast<t_object*>(gensym("#SM")->thing), gensym("open"), 0, nullptr);
    Window* w = windows::midi_setup_window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(windows::title(w), "midi_loop MIDI Setup");
    tb::Rect c = windows::content_rect(w);
    EXPECT_EQ(c.right - c.left, 588);
    EXPECT_EQ(c.bottom - c.top, 163);
    EXPECT_TRUE(windows::midi_setup_shows_both());
    kivtest::expect_frame_matches(KIV_WINDOWS_GOLDEN, "midi_setup.png", windows::struct_rect(w));
    // Nothing in it to edit: the Edit menu's items are off while it is in
    // front.
    t_menustate st{-1, 1, 1};
    ASSERT_TRUE(windows::owner(w)->chkmenu(w, &st));
    EXPECT_EQ(st.m_undo, 0);
    EXPECT_EQ(st.m_edit, 0);
    EXPECT_EQ(st.m_paste, 0);
    // The enable box of input 1 (pane at 20, rows from 30, 21 high).
    ASSERT_EQ(p.in[0].p_enabled, 1);
    click(c.left + 20 + 10, c.top + 30 + 10);
    EXPECT_EQ(ports().in[0].p_enabled, 0);
    click(c.left + 20 + 10, c.top + 30 + 10);
    EXPECT_EQ(ports().in[0].p_enabled, 1);
    // The letter of output 2: none -> a; Shift: back to none, then z.
    click(c.left + 300 + 185, c.top + 30 + 21 + 10);
    EXPECT_EQ(ports().out[1].p_abbrev, 1);
    click(c.left + 300 + 185, c.top + 30 + 21 + 10, tb::shiftKey);
    click(c.left + 300 + 185, c.top + 30 + 21 + 10, tb::shiftKey);
    EXPECT_EQ(ports().out[1].p_abbrev, 26);
    // The offset of input 2: 0 -> 16.
    click(c.left + 20 + 230, c.top + 30 + 21 + 10);
    EXPECT_EQ(ports().in[1].p_offset, 16);
    // Auto Setup: letters a, b (c) and offsets 0, 16 (32) in order.
    click(c.left + 20 + 60, c.top + 3 * 21 + 55 + 10);
    p = ports();
    for (long i = 0; i < p.nin; ++i) {
        EXPECT_EQ(p.in[i].p_abbrev, i + 1);
        EXPECT_EQ(p.in[i].p_offset, 16 * i);
    }
    for (long i = 0; i < p.nout; ++i) {
        EXPECT_EQ(p.out[i].p_abbrev, i + 1);
        EXPECT_EQ(p.out[i].p_offset, 16 * i);
    }
    // The close box hides it; then autosetup changes nothing.
    tb::Rect cb = windows::close_box_rect(w);
    click(cb.left + 3, cb.top + 3);
    EXPECT_FALSE(windows::visible(w));
    EXPECT_FALSE(windows::midi_setup_shows_both());
    typedmess(static_cast<t_object*>(gensym("#SM")->thing), gensym("offset"),
              3, std::vector<t_atom>{atom_sym(gensym("innum")), atom_long(0), atom_long(48)}.data());
    typedmess(static_cast<t_object*>(gensym("#SM")->thing), gensym("autosetup"), 0, nullptr);
    EXPECT_EQ(ports().in[0].p_offset, 48);
}

} // namespace
} // namespace kiv::test
