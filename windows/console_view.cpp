// The console window ("Kiv"): the console's kept lines (at most 400 of 79
// characters) in font 4 (DejaVu Sans Mono) size 9, a vertical scroll bar,
// the view following the newest line while it is scrolled to the end.
// Keys while it is in front: Ctrl+C copies every kept line (oldest first,
// each followed by a line end) to the system clipboard as UTF-8; Ctrl+X
// copies and clears; Backspace or Delete with Ctrl clears ("clr"). Its
// close box only hides it. New lines reach it through a console sink (main
// thread: lines posted on other threads are drained there first) and are
// drawn on the next pass.
#include "windows/windows_int.h"

#include "display/display.h"
#include "kernel/kernel.h"

#include <algorithm>

namespace kiv::windows {

namespace {

constexpr int kFont = 4;
constexpr int kSize = 9;
constexpr int kMargin = 4;

class ConsoleOwner : public Owner, public console::Sink {
public:
    Window* window = nullptr;
    bool changed = true;

    void line_start() override { changed = true; }
    void append(std::string_view) override { changed = true; }

    int line_height() {
        tb::GrafPtr saved = tb::CurrentPort();
        tb::SetPort(frame_port());
        tb::TextFont(kFont);
        tb::TextSize(kSize);
        tb::FontInfo fi;
        tb::GetFontInfo(&fi);
        tb::SetPort(saved);
        int h = fi.ascent + fi.descent + fi.leading;
        return h > 0 ? h : 11;
    }

    void update(Window* w) override {
        tb::TextFont(kFont);
        tb::TextSize(kSize);
        tb::TextFace(tb::normal);
        tb::FontInfo fi;
        tb::GetFontInfo(&fi);
        int lh = line_height();
        tb::RgnHandle clip = tb::NewRgn();
        tb::GetClip(clip);
        tb::Rect cr = tb::GetRegionBounds(clip);
        tb::DisposeRgn(clip);
        int n = console::line_count();
        int first = std::max(0, (cr.top - kMargin) / lh);
        int last = std::min(n - 1, (cr.bottom - kMargin) / lh);
        for (int i = first; i <= last; ++i) {
            std::string l = console::line(i);
            tb::MoveTo(kMargin, static_cast<short>(kMargin + i * lh + fi.ascent));
            tb::DrawText(l.data(), 0, static_cast<short>(std::min<size_t>(l.size(), 255)));
        }
    }

    void refresh() {
        if (!window || !changed) return;
        changed = false;
        int lh = line_height();
        tb::Rect v = view_rect(window);
        int content = console::line_count() * lh + 2 * kMargin;
        int height = v.bottom - v.top;
        tb::Point s = windows::scroll(window);
        int old_max = window->rec->w_vsmax;
        bool at_end = old_max == 0 || s.v >= old_max - lh - 1;
        int vmax = content > height ? content - height + 1 : 0;
        set_scroll_max(window, 0, vmax);
        if (at_end && vmax > 0) set_scroll(window, 0, vmax - 1);
        inval_all(window);
    }

    void resized(Window*) override { changed = true; }
    void close_request(Window* w) override { hide(w); }

    bool key(Window*, unsigned char ch, uint16_t mods, int) override {
        if (!(mods & tb::cmdKey)) return false;
        if (ch == 'c' || ch == 'C' || ch == 'x' || ch == 'X') {
            std::string all;
            for (int i = 0; i < console::line_count(); ++i)
                all += console::line(i) + "\n";
            display::set_clipboard(display::utf8_from_macroman(all.c_str()));
            if (ch == 'x' || ch == 'X') console::clear();
            changed = true;
            return true;
        }
        if (ch == 8 || ch == 127) {
            console::clear();
            changed = true;
            return true;
        }
        return false;
    }
};

ConsoleOwner* g_console = nullptr;

} // namespace

Window* console_open(const tb::Rect& r, bool show_it) {
    if (!frame_is_open()) return nullptr;
    if (!g_console) {
        g_console = new ConsoleOwner;
        g_console->window = create(g_console, r, kGrowBox | kVScroll | kCloseBox | kZoomBox, "Kiv");
        console::add_sink(g_console);
    }
    if (show_it && g_console->window) show(g_console->window);
    g_console->changed = true;
    return g_console->window;
}

Window* console_window() {
    return g_console ? g_console->window : nullptr;
}

void console_tick() {
    if (g_console) g_console->refresh();
}

void console_close() {
    if (!g_console) return;
    console::remove_sink(g_console);
    if (g_console->window) dispose(g_console->window);
    delete g_console;
    g_console = nullptr;
}

} // namespace kiv::windows
