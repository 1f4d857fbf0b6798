// The MIDI setup window: "<driver> MIDI Setup", the open driver's ports and
// their settings, changed by clicks that send the MIDI system's own
// messages to "#SM" (so the preferences file and the MIDI objects see the
// same changes as from a preference line).
//
// Layout (content coordinates): 588 pixels wide and (the larger port count
// x 21 + 100) tall; the input pane at left 20, top 0, 260 wide and (input
// ports x 21 + 30) tall, only when there are input ports; the output pane
// at left 300 of the same shape; the buttons at left 20, top (larger port
// count x 21 + 50), 440 by 30. A pane has a heading row and one 21-pixel
// row per port: the enable box, the name (cut to 30 characters), the
// letter ("-" for none) and the channel offset.
//
// Clicks: the enable box toggles (`enable` / `outenable`); the letter goes
// to the next one (Shift: the previous; after "z" none) (`abbrev`); the
// offset goes up by 16 (Shift: down; from 240 back to 0) (`offset`). The
// buttons: "Auto Setup" (`autosetup`), "Revert" (`revert`) and "Driver
// Setup..." (`systemsetup`). Closing the window sends `pclose`. The Edit
// menu's items are off while it is in front (it holds nothing to edit).
//
// Main thread only.
#include "windows/windows_int.h"

#include "kernel/kernel.h"
#include "kiv/kiv.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kiv::windows {

namespace {

constexpr int kRowH = 21;
constexpr int kPaneW = 260;

const tb::RGBColor kHead{0xD800, 0xD800, 0xD800};




// Columns of a pane (offsets from its left).
constexpr int kEnableX = 6, kNameX = 26, kLetterX = 178, kOffsetX = 214;

struct Setup final : Owner {
    MidiSetupSource src;
    Window* w = nullptr;
    int pressed = -1; // button index while held

    struct Ports {
        t_midiport* in = nullptr;
        t_midiport* out = nullptr;
        long nin = 0, nout = 0;
    };
    Ports ports() const {
        Ports p;
        if (src.ports) src.ports(&p.in, &p.nin, &p.out, &p.nout);
        if (!p.in) p.nin = 0;
        if (!p.out) p.nout = 0;
        return p;
    }
    static int rows(const Ports& p) { return static_cast<int>(std::max(p.nin, p.nout)); }
    static int height(const Ports& p) { return rows(p) * kRowH + 100; }
    tb::Rect pane(bool output, const Ports& p) const {
        long n = output ? p.nout : p.nin;
        int left = output ? 300 : 20;
        return rect(left, 0, left + kPaneW, static_cast<int>(n) * kRowH + 30);
    }
    tb::Rect button(int i, const Ports& p) const {
        int top = rows(p) * kRowH + 50 + 5;
        int left = 20 + i * 150;
        return rect(left, top, left + 130, top + 20);
    }
    static const char* label(int i) {
        static const char* const kLabels[3] = {"Auto Setup", "Revert", "Driver Setup..."};
        return kLabels[i];
    }

    void send(const char* sel, std::initializer_list<t_atom> args) {
        if (!src.send) return;
        std::vector<t_atom> a(args);
        src.send(gensym(sel), static_cast<long>(a.size()), a.data());
    }

    void draw_pane(bool output, const Ports& p) {
        long n = output ? p.nout : p.nin;
        if (n <= 0) return;
        t_midiport* ports = output ? p.out : p.in;
        tb::Rect r = pane(output, p);
        tb::RGBForeColor(&kWhite);
        tb::PaintRect(&r);
        tb::Rect head = rect(r.left, r.top, r.right, r.top + 30);
        tb::RGBForeColor(&kHead);
        tb::PaintRect(&head);
        tb::RGBForeColor(&kBlack);
        tb::FrameRect(&r);
        tb::TextFace(tb::bold);
        draw_at(output ? "Output Ports" : "Input Ports", r.left + kNameX, r.top + 13);
        tb::TextFace(tb::normal);
        tb::TextSize(10);
        draw_at("On", r.left + kEnableX - 2, r.top + 26);
        draw_at("Name", r.left + kNameX, r.top + 26);
        draw_at("Letter", r.left + kLetterX - 6, r.top + 26);
        draw_at("Offset", r.left + kOffsetX, r.top + 26);
        tb::TextSize(12);
        for (long i = 0; i < n; ++i) {
            const t_midiport& port = ports[i];
            int y = r.top + 30 + static_cast<int>(i) * kRowH;
            tb::MoveTo(s16(r.left + 1), s16(y));
            tb::LineTo(s16(r.right - 2), s16(y));
            tb::Rect box = rect(r.left + kEnableX, y + 5, r.left + kEnableX + 11, y + 16);
            tb::FrameRect(&box);
            if (port.p_enabled) { // a cross in the box
                tb::MoveTo(box.left, box.top);
                tb::LineTo(s16(box.right - 1), s16(box.bottom - 1));
                tb::MoveTo(box.left, s16(box.bottom - 1));
                tb::LineTo(s16(box.right - 1), box.top);
            }
            std::string name = port.p_name ? port.p_name->name : "";
            if (name.size() > 30) name.resize(30);
            while (!name.empty() &&
                   tb::TextWidth(name.data(), 0, static_cast<short>(name.size())) > kLetterX - kNameX - 10)
                name.pop_back();
            draw_at(name, r.left + kNameX, y + 15);
            std::string letter = port.p_abbrev >= 1 && port.p_abbrev <= 26
                                     ? std::string(1, static_cast<char>('a' + port.p_abbrev - 1))
                                     : "-";
            draw_at(letter, r.left + kLetterX + 4, y + 15);
            draw_at(std::to_string(port.p_offset), r.left + kOffsetX + 4, y + 15);
        }
    }

    void update(Window*) override {
        Ports p = ports();
        tb::Rect v = view_rect(w);
        tb::RGBForeColor(&kFace);
        tb::PaintRect(&v);
        tb::RGBForeColor(&kBlack);
        tb::TextFont(3);
        tb::TextSize(12);
        tb::TextFace(tb::normal);
        draw_pane(false, p);
        draw_pane(true, p);
        if (p.nin == 0 && p.nout == 0) draw_at("The driver has no ports.", 20, 20);
        for (int i = 0; i < 3; ++i) {
            tb::Rect b = button(i, p);
            bool down = pressed == i;
            tb::RGBForeColor(down ? &kBlack : &kWhite);
            tb::PaintRect(&b);
            tb::RGBForeColor(&kBlack);
            tb::FrameRect(&b);
            std::string t = label(i);
            int tw = tb::TextWidth(t.data(), 0, static_cast<short>(t.size()));
            tb::RGBForeColor(down ? &kWhite : &kBlack);
            draw_at(t, (b.left + b.right - tw) / 2, b.top + 15);
            tb::RGBForeColor(&kBlack);
        }
    }

    int button_at(tb::Point pt, const Ports& p) const {
        for (int i = 0; i < 3; ++i) {
            tb::Rect b = button(i, p);
            if (tb::PtInRect(pt, &b)) return i;
        }
        return -1;
    }

    void click(Window*, tb::Point pt, bool, uint16_t mods) override {
        Ports p = ports();
        bool back = mods & tb::shiftKey;
        pressed = button_at(pt, p);
        if (pressed >= 0) {
            inval_all(w);
            return;
        }
        for (bool output : {false, true}) {
            long n = output ? p.nout : p.nin;
            tb::Rect r = pane(output, p);
            if (n <= 0 || pt.h < r.left || pt.h >= r.right) continue;
            long i = (pt.v - r.top - 30) / kRowH;
            if (pt.v < r.top + 30 || i < 0 || i >= n) return;
            const t_midiport& port = (output ? p.out : p.in)[i];
            int x = pt.h - r.left;
            t_symbol* dir = gensym(output ? "outnum" : "innum");
            if (x < kNameX) {
                send(output ? "outenable" : "enable", {atom_long(i), atom_long(port.p_enabled ? 0 : 1)});
            } else if (x >= kLetterX - 6 && x < kOffsetX) {
                long letter = (port.p_abbrev + (back ? 26 : 1)) % 27;
                send("abbrev", {atom_sym(dir), atom_long(i), atom_long(letter)});
            } else if (x >= kOffsetX) {
                long off = (port.p_offset / 16 + (back ? 15 : 1)) % 16 * 16;
                send("offset", {atom_sym(dir), atom_long(i), atom_long(off)});
            }
            inval_all(w);
            return;
        }
    }

    void mouseup(Window*, tb::Point pt, uint16_t) override {
        int was = pressed;
        pressed = -1;
        if (was < 0) return;
        inval_all(w);
        if (button_at(pt, ports()) != was) return;
        static const char* const kMessages[3] = {"autosetup", "revert", "systemsetup"};
        send(kMessages[was], {});
    }

    void close_request(Window* win) override {
        hide(win);
        send("pclose", {});
    }
    // Nothing here to cut, copy, paste, clear or undo: the Edit items are
    // off while the window is in front.
    bool chkmenu(Window*, t_menustate* state) override {
        *state = t_menustate{0, 0, 0};
        return true;
    }
    void disposed(Window*) override { w = nullptr; }
};

Setup g_setup;

} // namespace

void midi_setup_open(const MidiSetupSource& src) {
    g_setup.src = src;
    if (g_setup.w && alive(g_setup.w)) {
        // Sized again for the ports the driver has now.
        Setup::Ports p = g_setup.ports();
        tb::Rect c = content_rect(g_setup.w);
        if (c.bottom - c.top != Setup::height(p)) resize(g_setup.w, 588, Setup::height(p));
        inval_all(g_setup.w);
        show(g_setup.w);
        return;
    }
    char title[300];
    std::snprintf(title, sizeof title, "%s MIDI Setup", src.driver_name ? src.driver_name : "");
    Setup::Ports p = g_setup.ports();
    tb::Rect cl = client_rect();
    int left = cl.left + 30, top = cl.top + kTitleHeight + 20;
    g_setup.w = create(&g_setup, rect(left, top, left + 588, top + Setup::height(p)), kCloseBox, title);
    if (g_setup.w) show(g_setup.w);
}

Window* midi_setup_window() {
    return g_setup.w && alive(g_setup.w) ? g_setup.w : nullptr;
}

bool midi_setup_shows_both() {
    Window* w = midi_setup_window();
    if (!w || !visible(w)) return false;
    Setup::Ports p = g_setup.ports();
    return p.nin > 0 && p.nout > 0;
}

void midi_setup_changed() {
    if (Window* w = midi_setup_window()) inval_all(w);
}

} // namespace kiv::windows
