// The console window ("Kiv"): the console's kept lines (at most 400 of 79
// characters) in font 4 (DejaVu Sans Mono) size 9, a vertical scroll bar,
// the view following the newest line while it is scrolled to the end.
// A click selects a line, a shift-click extends the selection from the
// line clicked first to the line clicked now; a click below the last line
// clears it. Selected lines are drawn inverted. Keys while it is in front:
// Ctrl+C copies the selected lines, or every kept line when none is
// selected (oldest first, each followed by a line end), to the system
// clipboard as UTF-8; Ctrl+X copies and clears; Backspace or Delete with
// Ctrl clears ("clr"); the Edit menu offers Cut, Copy and Clear while the
// console holds a line (no Paste, no Undo). The selection follows its
// lines while the oldest lines drop out of the store, and is gone with them
// or with "clr". Its close box only hides it. New lines reach it through a
// console sink (main thread: lines posted on other threads are drained
// there first) and are drawn on the next pass.
#include "windows/windows_int.h"

#include "display/display.h"
#include "kernel/kernel.h"

#include <algorithm>
#include <cstring>

namespace kiv::windows {

namespace {

constexpr int kFont = 4;
constexpr int kSize = 9;
constexpr int kMargin = 4;
constexpr int kStoreLines = 400; // the console's line store

class ConsoleOwner : public Owner, public console::Sink {
public:
    Window* window = nullptr;
    bool changed = true;
    int anchor = -1, sel_first = -1, sel_last = -1; // line indexes, oldest 0
    int seen = 0;                                    // lines kept at the last line start

    void line_start() override {
        changed = true;
        // The store was full: every line moved up by one as this one started.
        int n = console::line_count();
        bool shifted = seen >= n && n > 0 && seen == kStoreLines;
        seen = n;
        if (shifted && sel_first >= 0) {
            --anchor;
            --sel_first;
            --sel_last;
            if (sel_last < 0) anchor = sel_first = sel_last = -1;
            sel_first = std::max(sel_first, 0);
        }
    }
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
        tb::Rect v = view_rect(w);
        for (int i = first; i <= last; ++i) {
            std::string l = console::line(i);
            tb::MoveTo(kMargin, static_cast<short>(kMargin + i * lh + fi.ascent));
            tb::DrawText(l.data(), 0, static_cast<short>(std::min<size_t>(l.size(), 255)));
            if (i >= sel_first && i <= sel_last) {
                tb::Rect r{static_cast<short>(kMargin + i * lh), v.left, static_cast<short>(kMargin + (i + 1) * lh),
                           v.right};
                tb::InvertRect(&r);
            }
        }
    }

    void click(Window* w, tb::Point pt, bool, uint16_t mods) override {
        int lh = line_height();
        int i = (pt.v - kMargin) / lh;
        if (pt.v < kMargin || i >= console::line_count()) {
            anchor = sel_first = sel_last = -1;
        } else if ((mods & tb::shiftKey) && anchor >= 0) {
            sel_first = std::min(anchor, i);
            sel_last = std::max(anchor, i);
        } else {
            anchor = sel_first = sel_last = i;
        }
        inval_all(w);
    }

    // What Ctrl+C puts on the clipboard (Mac Roman).
    std::string copy_text() const {
        std::string all;
        int n = console::line_count();
        int a = sel_first >= 0 ? sel_first : 0, b = sel_first >= 0 ? std::min(sel_last, n - 1) : n - 1;
        for (int i = a; i <= b; ++i)
            all += console::line(i) + "\n";
        return all;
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

    void clear() {
        console::clear();
        anchor = sel_first = sel_last = -1;
    }

    void resized(Window*) override { changed = true; }
    void close_request(Window* w) override { hide(w); }

    // Copy puts the selected (or every) kept line on the system clipboard;
    // Cut also clears the console, Clear only clears it.
    bool edit(Window*, const char* what) override {
        bool copy = !std::strcmp(what, "copy"), cut = !std::strcmp(what, "cut");
        if (copy || cut) {
            std::string all = copy_text();
            display::set_clipboard(display::utf8_from_macroman(all.c_str()));
        }
        if (cut || !std::strcmp(what, "clr")) clear();
        changed = true;
        return copy || cut || !std::strcmp(what, "clr");
    }
    // Cut, Copy and Clear while the console holds a line; nothing to paste
    // into or undo.
    bool chkmenu(Window*, t_menustate* state) override {
        state->m_undo = 0;
        state->m_edit = console::line_count() > 0 ? 1 : 0;
        state->m_paste = 0;
        return true;
    }
    bool key(Window*, unsigned char ch, uint16_t mods, int) override {
        if (!(mods & tb::cmdKey)) return false;
        if (ch == 'c' || ch == 'C' || ch == 'x' || ch == 'X') {
            std::string all = copy_text();
            display::set_clipboard(display::utf8_from_macroman(all.c_str()));
            if (ch == 'x' || ch == 'X') clear();
            changed = true;
            return true;
        }
        if (ch == 8 || ch == 127) {
            clear();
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

std::string console_copy_text() {
    return g_console ? g_console->copy_text() : std::string();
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
