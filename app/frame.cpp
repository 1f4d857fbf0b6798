// The main frame's program side: the frame's saved placement, the menus'
// commands that belong to the application (About, New, Open, Quit,
// overdrive, Resume, the console item), the frame title and quitting with
// dirty windows. The window layer (windows/menus.cpp) draws the menus and
// calls these through windows::g_menu_hooks. Main thread.
//
// Placement: five values of the settings file, "main_frametop",
// "main_frameleft", "main_framebottom", "main_frameright" (the frame's
// normal rectangle in screen coordinates) and "main_framestate" (1 when it
// was maximised). All five are read when the frame opens; when one is
// missing or not a number, or the rectangle is smaller than the frame's
// minimum, the frame opens at 1024 by 768 where the window system puts it.
// They are written when the frame closes.
#include "app/app_int.h"

#include "display/display.h"
#include "files/files.h"
#include "kiv/binbuf.h"
#include "kiv/sched.h"
#include "midi/midi.h"
#include "patcher/patcher.h"
#include "scheduler/scheduler.h"
#include "toolbox/resources.h"
#include "windows/menus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kiv::app {

namespace {

const char* const kPlacementKeys[5] = {"main_frametop", "main_frameleft", "main_framebottom", "main_frameright",
                                       "main_framestate"};

bool read_number(const char* key, long* out) {
    std::string v;
    if (!config_get(key, v) || v.empty()) return false;
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (*end || n < -100000 || n > 100000) return false;
    *out = n;
    return true;
}

// The application title (string 2176), read once.
const std::string& app_title() {
    static std::string t;
    if (t.empty()) {
        tb::Handle h = tb::GetResource(tb::FourCC("STR "), 2176);
        if (h && *h && tb::GetHandleSize(h) > 0) {
            auto* p = reinterpret_cast<const unsigned char*>(*h);
            size_t n = std::min<size_t>(p[0], static_cast<size_t>(tb::GetHandleSize(h)) - 1);
            t.assign(reinterpret_cast<const char*>(p + 1), n);
        }
        if (t.empty()) t = "Kiv/Tal Runtime";
    }
    return t;
}

void open_dialog_document() {
    // The open dialog for patch documents, text and collectives.
    t_fourcc types[3] = {KIV_FOURCC('k', 'i', 'v', 'b'), KIV_FOURCC('T', 'E', 'X', 'T'),
                         KIV_FOURCC('k', 'v', '@', 'c')};
    char name[256] = "";
    t_path path = 0;
    t_fourcc type = 0;
    if (open_dialog(name, &path, &type, types, 3) != 0) return;
    std::string full;
    if (files::full_path(path, name, full) != 0) {
        error("%s: error parsing path", name);
        return;
    }
    open_document_by_name(full.c_str(), name);
}

// File New: an empty patcher window titled "Untitled", placed a little
// further down and right than the last one, without a file (saving it asks
// for a name first).
void new_document() {
    static int serial = 0;
    int k = serial++ % 8;
    char text[160];
    std::snprintf(text, sizeof text, "kiv v2;\r\n#N vpatcher %d %d %d %d;\r\n#P pop 1;\r\n", 40 + 20 * k,
                  60 + 20 * k, 440 + 20 * k, 360 + 20 * k);
    t_binbuf* doc = binbuf_new();
    if (!doc) return;
    char* t = text;
    binbuf_text(doc, &t, static_cast<long>(std::strlen(text)));
    patcher::load_binbuf(doc, "Untitled", 0, nullptr);
    freeobject(reinterpret_cast<t_object*>(doc));
}

} // namespace

void midi_setup_open() {
    if (!windows::frame_is_open()) return;
    t_symbol* name = midi::driver_name();
    if (!name) return; // no driver open: nothing to set up
    windows::MidiSetupSource src;
    src.driver_name = name->name;
    src.ports = midi::setup_ports;
    src.send = [](t_symbol* sel, long argc, t_atom* argv) {
        if (t_object* sm = static_cast<t_object*>(gensym("#SM")->thing)) typedmess(sm, sel, argc, argv);
    };
    windows::midi_setup_open(src);
}

bool frame_placement_read(FramePlacement* p) {
    long v[5];
    for (int i = 0; i < 5; ++i)
        if (!read_number(kPlacementKeys[i], &v[i])) return false;
    if (v[3] - v[1] < 200 || v[2] - v[0] < 150) return false;
    *p = FramePlacement{static_cast<int>(v[1]), static_cast<int>(v[0]), static_cast<int>(v[3]),
                        static_cast<int>(v[2]), v[4] != 0};
    return true;
}

void frame_placement_write() {
    display::Placement p;
    if (!display::placement(&p)) return;
    long v[5] = {p.top, p.left, p.bottom, p.right, p.maximized ? 1 : 0};
    for (int i = 0; i < 5; ++i)
        if (!config_set(kPlacementKeys[i], std::to_string(v[i]))) {
            error("settings.txt: can't write the frame's placement");
            return;
        }
}

void frame_menus_init() {
    windows::MenuHooks& h = windows::g_menu_hooks;
    h.about = [] {
        std::string v = version_text(); // "KivRT 0.1.0": the box shows the number
        if (v.rfind("KivRT ", 0) == 0) v.erase(0, 6);
        windows::about_show(app_title().c_str(), v.c_str());
    };
    h.open = open_dialog_document;
    h.new_text = new_document;
    h.midi_setup_ok = [] { return midi::driver_name() != nullptr; };
    h.midi_setup = midi_setup_open;
    h.quit = quit_request;
    h.overdrive = [] { return sched::overdrive_setting(); };
    h.toggle_overdrive = [] {
        sched::set_overdrive_setting(!sched::overdrive_setting());
        if (sched::overdrive_setting()) lockout_set(0); // turning overdrive on clears the lockout flag
    };
    h.halted = [] { return sched::halted(); };
    h.resume = [] { sched::resume(); };
    h.all_windows_active = [] { return settings().all_windows_active; };
    h.toggle_all_windows_active = [] { settings().all_windows_active = !settings().all_windows_active; };
    h.console_item_hidden = [] { return settings().console_item_hidden; };
    h.standalone = [] { return settings().standalone; };
    h.show_console = [] {
        const short* r = settings().console_rect;
        windows::console_open(tb::Rect{r[0], r[1], r[2], r[3]}, true);
    };
    windows::menus_setup();
    // Scroll steps per wheel notch: the setting "wheel_lines" of
    // settings.txt (1 to 100), else 3.
    std::string lines;
    if (config_get("wheel_lines", lines)) {
        char* end = nullptr;
        long n = std::strtol(lines.c_str(), &end, 10);
        if (end != lines.c_str() && !*end && n >= 1 && n <= 100)
            windows::set_wheel_lines(static_cast<int>(n));
        else
            error("settings.txt: wheel_lines must be a number from 1 to 100");
    }
}

void frame_title() {
    display::set_title(windows::title_utf8(app_title().c_str()).c_str());
}

bool frame_quit_allowed() {
    return windows::close_dirty_windows();
}

} // namespace kiv::app
