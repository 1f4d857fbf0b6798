// The drawn open, save and folder dialogs: the files layer's dialog service
// while the frame is open.
//
// A dialog is a floating window centred in the client area: the current
// folder with an "Up" button, a list of its entries (folders first, then the
// files the chosen filter lets through, each with its file type in the open
// dialog), the filter ("Type:" in the open dialog, "Format:" in the save
// dialog, where it is the binary/text choice), a line for messages, and the
// Open/Save/Choose and Cancel buttons. The save dialog has a name field
// above the list. A modal loop takes events until it is answered, as the
// alert boxes do (dialog.cpp).
//
// Keyboard: Up and Down move the selection; typed letters select the first
// entry starting with them (letters typed within a second add up; in the
// save dialog they go to the name field instead); Return opens the selected
// folder or chooses the selected file (the folder dialog, with no folder
// selected, chooses the folder it shows; the save dialog saves under the
// name in its field); Left, Backspace (not in the save dialog's field) and
// Ctrl+Up go up a folder; Right opens the selected folder; Tab and Shift+Tab
// change the filter; Escape and Ctrl+period cancel. Mouse: a click selects,
// a double click opens or chooses, the wheel and the list's scroll bar
// scroll.
//
// A folder is read once when it is entered (one readdir pass; d_type says
// which entries are folders, stat only when it does not), sorted once, and
// filtered without touching the disk; only the visible rows are drawn, and
// the file type of a row (which may read the file's first bytes) is worked
// out when the row is first drawn and kept. So a folder of 100,000 files
// opens in one pass and scrolls at the cost of its visible rows.
//
// Names: entries keep their bytes as the file system gives them; the list
// shows them in the program's text (Mac Roman; "?" for characters it lacks
// and for bytes that are not UTF-8), and the chosen name is always the
// real bytes. A
// folder that cannot be read shows no entries and says why in the dialog
// and on the console; the dialog stays usable (Up, Cancel).
//
// Scripted answers: tests post the answering events before the dialog
// opens. With the frame in memory only and nothing queued, nobody can
// answer: the dialog is cancelled, as the default service does.
//
// Main thread only.
#include "windows/windows_int.h"

#include "display/display.h"
#include "files/files.h"
#include "kernel/kernel.h"
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace kiv::windows {

namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 340;
constexpr int kRow = 16;
constexpr int kButtonW = 70;
constexpr int kButtonH = 20;
constexpr uint32_t kTypeAheadTicks = 60;

const tb::RGBColor kGray{0x8800, 0x8800, 0x8800};
const tb::RGBColor kTrack{0xD800, 0xD800, 0xD800};
const tb::RGBColor kError{0xB000, 0x1000, 0x1000};



short width_of(const std::string& s) {
    return tb::TextWidth(s.data(), 0, static_cast<short>(std::min<size_t>(s.size(), 255)));
}


// s cut to fit width: the end kept (keep_tail, paths) or the start, with
// the ellipsis character where text was left out.
std::string fit(const std::string& s, int width, bool keep_tail) {
    if (width_of(s) <= width) return s;
    const std::string dots(1, static_cast<char>(0xC9));
    std::string t = s;
    while (!t.empty()) {
        if (keep_tail) t.erase(0, 1);
        else t.pop_back();
        std::string c = keep_tail ? dots + t : t + dots;
        if (width_of(c) <= width) return c;
    }
    return dots;
}

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool ends_with_caseless(const std::string& s, const std::string& tail) {
    if (tail.size() > s.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (lower(s[s.size() - tail.size() + i]) != lower(tail[i])) return false;
    return true;
}

bool starts_with_caseless(const std::string& s, const std::string& head) {
    if (head.size() > s.size()) return false;
    for (size_t i = 0; i < head.size(); ++i)
        if (lower(s[i]) != lower(head[i])) return false;
    return true;
}

// A filter pattern ("*.txt;*.pat", "*.*") as the extensions it lets
// through; empty: every file.
std::vector<std::string> pattern_extensions(const std::string& pattern) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= pattern.size()) {
        size_t j = pattern.find(';', i);
        if (j == std::string::npos) j = pattern.size();
        std::string p = pattern.substr(i, j - i);
        if (p == "*.*" || p == "*") return {};
        if (p.size() > 1 && p[0] == '*') out.push_back(p.substr(1));
        i = j + 1;
    }
    return out;
}

std::string parent_of(const std::string& folder) {
    size_t k = folder.find_last_of('/');
    if (k == std::string::npos || k == 0) return "/";
    return folder.substr(0, k);
}

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// A file system name (UTF-8 bytes) as the list shows it: Mac Roman, "?"
// for each character Mac Roman lacks and for each byte that is not UTF-8.
std::string shown_name(const std::string& fs_name) {
    return utf8_to_scrap_text(fs_name);
}

bool is_folder(const std::string& posix) {
    struct stat st;
    return ::stat(posix.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Entry {
    std::string name;  // the file system's bytes
    std::string shown; // the program's text
    bool folder = false;
    bool typed = false; // type worked out
    t_fourcc type = 0;
};

enum class Control { none, up, filter, ok, cancel, list, bar_up, bar_down, bar_page_up, bar_page_down, thumb, name };

struct FileDialog final : Owner {
    files::DialogRequest req;
    Window* w = nullptr;
    std::string folder;
    std::vector<Entry> entries;  // the folder's, sorted: folders first
    std::vector<size_t> rows;    // entries the filter shows, in order
    std::vector<std::string> exts; // the filter's extensions (empty: all)
    int filter = 0;
    int sel = -1; // row index
    int top = 0;  // first visible row
    std::string name; // save: the name field (file system bytes)
    bool list_focus = false; // save: Return acts on the list's selection
    std::string message;
    bool message_is_error = false;
    std::string typed;
    uint32_t typed_when = 0;
    uint32_t last_click_when = 0;
    int last_click_row = -1;
    Control pressed = Control::none;
    int thumb_grab = 0; // thumb: pointer offset inside the thumb
    int answer = 0;     // 0 pending, 1 chosen, 2 cancelled
    std::string chosen;

    // ------------------------------------------------------------------
    // Geometry (local coordinates; the window has no scroll values)

    tb::Rect view() const { return view_rect(w); }
    int list_top() const { return req.kind == files::DialogRequest::save ? 62 : 34; }
    tb::Rect list_rect() const {
        tb::Rect v = view();
        return rect(v.left + 10, v.top + list_top(), v.right - 10, v.bottom - 84);
    }
    tb::Rect bar() const {
        tb::Rect l = list_rect();
        return rect(l.right - kBarWidth, l.top, l.right, l.bottom);
    }
    int visible_rows() const {
        tb::Rect l = list_rect();
        return std::max(1, (l.bottom - l.top - 2) / kRow);
    }
    int max_top() const { return std::max(0, static_cast<int>(rows.size()) - visible_rows()); }
    tb::Rect thumb() const {
        tb::Rect b = bar();
        int track = (b.bottom - b.top) - 2 * kBarWidth;
        int n = static_cast<int>(rows.size()), vis = visible_rows();
        if (n <= vis || track <= 8) return rect(0, 0, 0, 0);
        int len = std::max(12, track * vis / n);
        int pos = static_cast<int>(static_cast<long long>(track - len) * top / std::max(1, max_top()));
        return rect(b.left, b.top + kBarWidth + pos, b.right, b.top + kBarWidth + pos + len);
    }
    tb::Rect up_button() const {
        tb::Rect v = view();
        return rect(v.left + 10, v.top + 8, v.left + 50, v.top + 8 + kButtonH);
    }
    tb::Rect name_field() const {
        tb::Rect v = view();
        return rect(v.left + 60, v.top + 34, v.right - 10, v.top + 34 + kButtonH);
    }
    tb::Rect filter_box() const {
        tb::Rect v = view();
        return rect(v.left + 70, v.bottom - 76, v.right - 10, v.bottom - 76 + kButtonH);
    }
    tb::Rect button(int i) const { // 0 the default (right), 1 Cancel
        tb::Rect v = view();
        int right = v.right - 12 - i * (kButtonW + 10);
        return rect(right - kButtonW, v.bottom - 12 - kButtonH, right, v.bottom - 12);
    }
    const char* ok_label() const {
        switch (req.kind) {
        case files::DialogRequest::open: return "Open";
        case files::DialogRequest::save: return "Save";
        default: return "Choose";
        }
    }

    Control control_at(tb::Point p) const {
        auto in = [&](const tb::Rect& r) { return tb::PtInRect(p, &r) != 0; };
        if (in(button(0))) return Control::ok;
        if (in(button(1))) return Control::cancel;
        if (in(up_button())) return Control::up;
        if (in(filter_box()) && req.filters.size() > 1) return Control::filter;
        if (req.kind == files::DialogRequest::save && in(name_field())) return Control::name;
        tb::Rect b = bar();
        if (in(b) && static_cast<int>(rows.size()) > visible_rows()) {
            tb::Rect t = thumb();
            if (p.v < b.top + kBarWidth) return Control::bar_up;
            if (p.v >= b.bottom - kBarWidth) return Control::bar_down;
            if (in(t)) return Control::thumb;
            return p.v < t.top ? Control::bar_page_up : Control::bar_page_down;
        }
        if (in(list_rect())) return Control::list;
        return Control::none;
    }

    int row_at(tb::Point p) const {
        tb::Rect l = list_rect();
        int r = top + (p.v - l.top - 1) / kRow;
        return r >= 0 && r < static_cast<int>(rows.size()) && r < top + visible_rows() ? r : -1;
    }

    // ------------------------------------------------------------------
    // The folder

    void read_folder(const std::string& f) {
        folder = f;
        entries.clear();
        message.clear();
        message_is_error = false;
        DIR* d = ::opendir(f.c_str());
        if (!d) {
            int e = errno;
            std::string shown = files::display_name(f);
            message = "Can't read this folder: " + std::string(std::strerror(e));
            message_is_error = true;
            error("%s: can't read folder (%s)", shown.c_str(), std::strerror(e));
        } else {
            while (struct dirent* de = ::readdir(d)) {
                const char* n = de->d_name;
                if (n[0] == '.') continue; // ".", "..", hidden files
                Entry en;
                en.name = n;
                if (de->d_type == DT_DIR) en.folder = true;
                else if (de->d_type == DT_UNKNOWN || de->d_type == DT_LNK) en.folder = is_folder(join(f, en.name));
                if (!en.folder && req.kind == files::DialogRequest::folder) continue;
                en.shown = shown_name(en.name);
                entries.push_back(std::move(en));
            }
            ::closedir(d);
            std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                if (a.folder != b.folder) return a.folder;
                size_t n = std::min(a.shown.size(), b.shown.size());
                for (size_t i = 0; i < n; ++i) {
                    char x = lower(a.shown[i]), y = lower(b.shown[i]);
                    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                }
                if (a.shown.size() != b.shown.size()) return a.shown.size() < b.shown.size();
                return a.name < b.name;
            });
        }
        apply_filter();
    }

    void apply_filter() {
        exts.clear();
        if (filter >= 0 && static_cast<size_t>(filter) < req.filters.size())
            exts = pattern_extensions(req.filters[static_cast<size_t>(filter)].pattern);
        rows.clear();
        rows.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            bool pass = e.folder || exts.empty();
            for (size_t k = 0; !pass && k < exts.size(); ++k)
                pass = ends_with_caseless(e.name, exts[k]);
            if (pass) rows.push_back(i);
        }
        sel = -1;
        top = 0;
        inval();
    }

    Entry* selected() { return sel >= 0 && sel < static_cast<int>(rows.size()) ? &entries[rows[static_cast<size_t>(sel)]] : nullptr; }

    void enter(const std::string& name_in_folder) {
        read_folder(join(folder, name_in_folder));
        list_focus = false;
    }

    void go_up() {
        if (folder == "/") return;
        std::string from = folder.substr(folder.find_last_of('/') + 1);
        read_folder(parent_of(folder));
        for (size_t r = 0; r < rows.size(); ++r)
            if (entries[rows[r]].folder && entries[rows[r]].name == from) {
                select_row(static_cast<int>(r));
                break;
            }
    }

    void select_row(int r) {
        if (rows.empty()) return;
        r = std::clamp(r, 0, static_cast<int>(rows.size()) - 1);
        sel = r;
        if (sel < top) top = sel;
        if (sel >= top + visible_rows()) top = sel - visible_rows() + 1;
        if (req.kind == files::DialogRequest::save) {
            list_focus = true;
            if (Entry* e = selected(); e && !e->folder) name = e->name;
        }
        inval();
    }

    void scroll_to(int t) {
        t = std::clamp(t, 0, max_top());
        if (t != top) {
            top = t;
            inval();
        }
    }

    void set_filter(int f) {
        int n = static_cast<int>(req.filters.size());
        if (n == 0) return;
        filter = (f % n + n) % n;
        apply_filter();
    }

    // ------------------------------------------------------------------
    // Answers

    void say(const std::string& text) {
        message = text;
        message_is_error = true;
        inval();
    }

    void choose(const std::string& posix) {
        chosen = posix;
        answer = 1;
    }

    // Return or the default button.
    void activate() {
        using K = files::DialogRequest;
        Entry* e = selected();
        if (req.kind == K::save) {
            if (list_focus && e && e->folder) {
                enter(e->name);
                return;
            }
            save_named();
            return;
        }
        if (e && e->folder) {
            enter(e->name);
            return;
        }
        if (req.kind == K::folder) {
            choose(folder);
            return;
        }
        if (!e) return;
        std::string full = join(folder, e->name);
        struct stat st;
        if (::stat(full.c_str(), &st) != 0) {
            std::string gone = e->shown;
            read_folder(folder);
            say("\"" + gone + "\" is no longer there");
            return;
        }
        choose(full);
    }

    void save_named() {
        std::string n = name;
        if (n.empty()) {
            say("Type a name for the file");
            return;
        }
        if (n.find('/') != std::string::npos || n == "." || n == "..") {
            say("A name can't contain \"/\" or be \".\" or \"..\"");
            return;
        }
        std::string full = join(folder, n);
        if (is_folder(full)) {
            name.clear();
            enter(n);
            name = req.initial_name;
            return;
        }
        // The extension of the chosen format when the name has none.
        if (n.find('.') == std::string::npos) {
            std::string ext = !exts.empty() ? exts[0] : req.default_extension.empty() ? "" : "." + req.default_extension;
            if (!ext.empty()) n += ext;
        }
        if (n.size() >= KIV_MAX_FILENAME_CHARS) {
            say("The name is too long");
            return;
        }
        full = join(folder, n);
        struct stat st;
        if (::stat(full.c_str(), &st) == 0) {
            std::string shown = files::display_name(n);
            char text[300];
            std::snprintf(text, sizeof text, "\"%s\" already exists. Replace it?", shown.c_str());
            wind_nocancel();
            if (advise("%s", text) != 1) return;
        }
        choose(full);
    }

    void cancel() { answer = 2; }

    // ------------------------------------------------------------------
    // Events

    void on_key(const tb::EventRecord& e) {
        auto ch = static_cast<unsigned char>(e.message & tb::charCodeMask);
        bool cmd = e.modifiers & tb::cmdKey;
        bool shift = e.modifiers & tb::shiftKey;
        bool save = req.kind == files::DialogRequest::save;
        if (ch == 27 || (cmd && ch == '.')) return cancel();
        if (ch == 13 || ch == 3) return activate();
        if (ch == 9) return set_filter(filter + (shift ? -1 : 1));
        if (ch == 30) {
            if (cmd) return go_up();
            return select_row(sel < 0 ? static_cast<int>(rows.size()) - 1 : sel - 1);
        }
        if (ch == 31) return select_row(sel < 0 ? 0 : sel + 1);
        if (ch == 28 && (!save || list_focus)) return go_up();
        if (ch == 29 && (!save || list_focus)) {
            if (Entry* s = selected(); s && s->folder) enter(s->name);
            return;
        }
        if (cmd) return;
        if (save) {
            list_focus = false;
            if (ch == 8 || ch == 127) {
                if (!name.empty()) name.pop_back();
            } else if (ch >= 0x20) {
                if (name.size() < 255) name += static_cast<char>(ch);
            }
            inval();
            return;
        }
        if (ch == 8) return go_up();
        if (ch < 0x20 || ch == 127) return;
        // Type-ahead: the first entry starting with what was typed.
        if (e.when - typed_when > kTypeAheadTicks) typed.clear();
        typed_when = e.when;
        typed += static_cast<char>(ch);
        for (size_t r = 0; r < rows.size(); ++r)
            if (starts_with_caseless(entries[rows[r]].shown, typed)) {
                select_row(static_cast<int>(r));
                return;
            }
    }

    void mouse_down(tb::Point p, uint32_t when) {
        pressed = control_at(p);
        switch (pressed) {
        case Control::list: {
            int r = row_at(p);
            bool dbl = r >= 0 && r == last_click_row && when - last_click_when <= kDoubleClickTicks;
            last_click_row = dbl ? -1 : r;
            last_click_when = when;
            if (r < 0) break;
            select_row(r);
            if (dbl) activate();
            break;
        }
        case Control::bar_up: scroll_to(top - 1); break;
        case Control::bar_down: scroll_to(top + 1); break;
        case Control::bar_page_up: scroll_to(top - visible_rows() + 1); break;
        case Control::bar_page_down: scroll_to(top + visible_rows() - 1); break;
        case Control::thumb: thumb_grab = p.v - thumb().top; break;
        case Control::name:
            list_focus = false;
            inval();
            break;
        default: inval(); break;
        }
    }

    void mouse_moved(tb::Point p) {
        if (pressed != Control::thumb) return;
        tb::Rect b = bar(), t = thumb();
        int len = t.bottom - t.top;
        int track = (b.bottom - b.top) - 2 * kBarWidth - len;
        if (track <= 0) return;
        int pos = p.v - thumb_grab - (b.top + kBarWidth);
        scroll_to(static_cast<int>(static_cast<long long>(pos) * max_top() / track));
    }

    void mouse_up(tb::Point p) {
        Control was = pressed;
        pressed = Control::none;
        bool same = control_at(p) == was;
        switch (was) {
        case Control::ok: if (same) activate(); break;
        case Control::cancel: if (same) cancel(); break;
        case Control::up: if (same) go_up(); break;
        case Control::filter: if (same) set_filter(filter + 1); break;
        default: break;
        }
        inval();
    }

    void wheel(int notches) { scroll_to(top + notches * wheel_lines()); }

    // ------------------------------------------------------------------
    // Drawing

    void inval() {
        if (w) inval_all(w);
    }

    void draw_button(const tb::Rect& b, const char* label, bool down, bool is_default) {
        tb::RGBForeColor(down ? &kBlack : &kWhite);
        tb::PaintRect(&b);
        tb::RGBForeColor(&kBlack);
        tb::FrameRect(&b);
        if (is_default) {
            tb::Rect o = b;
            tb::InsetRect(&o, -2, -2);
            tb::PenSize(2, 2);
            tb::FrameRect(&o);
            tb::PenNormal();
        }
        std::string t = label;
        tb::RGBForeColor(down ? &kWhite : &kBlack);
        draw_at(t, (b.left + b.right - width_of(t)) / 2, b.top + 15);
        tb::RGBForeColor(&kBlack);
    }

    void update(Window*) override {
        using K = files::DialogRequest;
        tb::Rect v = view();
        tb::RGBForeColor(&kFace);
        tb::PaintRect(&v);
        tb::RGBForeColor(&kBlack);
        tb::TextFont(3);
        tb::TextSize(12);
        tb::TextFace(tb::normal);
        // The folder line.
        tb::Rect ub = up_button();
        draw_button(ub, "Up", pressed == Control::up, false);
        draw_at(fit(shown_name(folder), v.right - 10 - (ub.right + 10), true), ub.right + 10, ub.top + 15);
        // The name field.
        if (req.kind == K::save) {
            tb::Rect nf = name_field();
            draw_at("Name:", v.left + 10, nf.top + 15);
            tb::RGBForeColor(&kWhite);
            tb::PaintRect(&nf);
            tb::RGBForeColor(&kBlack);
            tb::FrameRect(&nf);
            std::string t = fit(shown_name(name), nf.right - nf.left - 10, true);
            draw_at(t, nf.left + 4, nf.top + 15);
            if (!list_focus) { // the insertion point
                int x = nf.left + 4 + width_of(t) + 1;
                tb::MoveTo(s16(x), s16(nf.top + 3));
                tb::LineTo(s16(x), s16(nf.bottom - 4));
            }
        }
        draw_list();
        // The filter.
        if (!req.filters.empty()) {
            tb::Rect fb = filter_box();
            draw_at(req.kind == K::save ? "Format:" : "Type:", v.left + 10, fb.top + 15);
            tb::RGBForeColor(&kWhite);
            tb::PaintRect(&fb);
            tb::RGBForeColor(&kBlack);
            tb::FrameRect(&fb);
            const std::string& label = req.filters[static_cast<size_t>(filter)].label;
            draw_at(fit(label, fb.right - fb.left - 24, false), fb.left + 4, fb.top + 15);
            if (req.filters.size() > 1) { // a small triangle: it changes on a click
                int cx = fb.right - 10, cy = fb.top + 8;
                for (int i = 0; i < 4; ++i) {
                    tb::MoveTo(s16(cx - 3 + i), s16(cy + i));
                    tb::LineTo(s16(cx + 3 - i), s16(cy + i));
                }
            }
        }
        // The message line.
        if (!message.empty()) {
            tb::RGBForeColor(message_is_error ? &kError : &kBlack);
            draw_at(fit(message, v.right - v.left - 20, false), v.left + 10, v.bottom - 42);
            tb::RGBForeColor(&kBlack);
        }
        draw_button(button(1), "Cancel", pressed == Control::cancel, false);
        draw_button(button(0), ok_label(), pressed == Control::ok, true);
    }

    void draw_list() {
        tb::Rect l = list_rect();
        tb::RGBForeColor(&kWhite);
        tb::PaintRect(&l);
        tb::RGBForeColor(&kBlack);
        tb::FrameRect(&l);
        bool types = req.kind == files::DialogRequest::open;
        int type_x = l.right - kBarWidth - 44;
        int vis = visible_rows();
        int text_right = (types ? type_x : l.right - kBarWidth) - 6;
        for (int i = 0; i < vis && top + i < static_cast<int>(rows.size()); ++i) {
            int r = top + i;
            Entry& e = entries[rows[static_cast<size_t>(r)]];
            int y = l.top + 1 + i * kRow;
            bool hot = r == sel;
            if (hot) {
                tb::Rect h = rect(l.left + 1, y, l.right - kBarWidth, y + kRow);
                tb::RGBForeColor(&kHilite);
                tb::PaintRect(&h);
            }
            tb::RGBForeColor(hot ? &kWhite : &kBlack);
            // A folder: a small folder mark before the name.
            if (e.folder) {
                tb::Rect f = rect(l.left + 6, y + 5, l.left + 17, y + 13);
                tb::FrameRect(&f);
                tb::Rect tab = rect(l.left + 6, y + 3, l.left + 11, y + 5);
                tb::PaintRect(&tab);
            }
            draw_at(fit(e.shown, text_right - (l.left + 22), false), l.left + 22, y + 12);
            if (types && !e.folder) {
                if (!e.typed) {
                    e.typed = true;
                    e.type = files::type_of_file(join(folder, e.name), e.name, nullptr, 0, true);
                }
                if (e.type) draw_at(files::fourcc_text(e.type), type_x, y + 12);
            }
        }
        tb::RGBForeColor(&kBlack);
        if (rows.empty() && !message_is_error) {
            tb::RGBForeColor(&kGray);
            draw_at(req.kind == files::DialogRequest::folder ? "No folders" : "No files", l.left + 22, l.top + 13);
            tb::RGBForeColor(&kBlack);
        }
        // The scroll bar.
        tb::Rect b = bar();
        tb::RGBForeColor(&kWhite);
        tb::PaintRect(&b);
        tb::RGBForeColor(&kBlack);
        tb::FrameRect(&b);
        if (static_cast<int>(rows.size()) <= vis) return;
        tb::Rect track = rect(b.left + 1, b.top + kBarWidth, b.right - 1, b.bottom - kBarWidth);
        tb::RGBForeColor(&kTrack);
        tb::PaintRect(&track);
        tb::RGBForeColor(&kBlack);
        for (int end = 0; end < 2; ++end) {
            tb::Rect a = end == 0 ? rect(b.left, b.top, b.right, b.top + kBarWidth)
                                  : rect(b.left, b.bottom - kBarWidth, b.right, b.bottom);
            tb::FrameRect(&a);
            int cx = (a.left + a.right) / 2, cy = (a.top + a.bottom) / 2;
            for (int i = 0; i < 4; ++i) {
                int d = end == 0 ? i - 2 : 2 - i;
                tb::MoveTo(s16(cx - i), s16(cy + d));
                tb::LineTo(s16(cx + i), s16(cy + d));
            }
        }
        tb::Rect t = thumb();
        tb::RGBForeColor(&kWhite);
        tb::PaintRect(&t);
        tb::RGBForeColor(&kBlack);
        tb::FrameRect(&t);
    }

    // An event while the dialog is up.
    void take(const tb::EventRecord& e) {
        if (secondary_button(e)) return;
        tb::Rect c = content_rect(w);
        tb::Point local{static_cast<int16_t>(e.where.v - c.top), static_cast<int16_t>(e.where.h - c.left)};
        switch (e.what) {
        case tb::mouseDown: mouse_down(local, e.when); break;
        case tb::mouseUp: mouse_up(local); break;
        case tb::keyDown:
        case tb::autoKey: on_key(e); break;
        case tb::app2Evt: {
            auto dv = static_cast<int16_t>(e.message & 0xFFFF);
            if (dv) wheel(dv);
            break;
        }
        case tb::osEvt:
            if ((e.message >> 24) == tb::mouseMovedMessage) mouse_moved(local);
            else dispatch(e);
            break;
        case tb::updateEvt:
        case tb::app1Evt: dispatch(e); break;
        case tb::app3Evt:
            // The frame's close box: the dialog is cancelled, the quit
            // request stays for after.
            cancel();
            tb::PostEvent(e);
            break;
        default: break;
        }
    }
};

bool g_open = false;

// The initial folder: the request's, else the home folder, else "/".
std::string start_folder(const std::string& asked) {
    std::string f = asked;
    if (f.empty() || !is_folder(f)) {
        const char* home = std::getenv("HOME");
        f = home && *home ? home : "/";
    }
    char buf[PATH_MAX];
    if (::realpath(f.c_str(), buf)) f = buf;
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    return f;
}

struct DrawnFileDialogs final : files::DialogService {
    int run(const files::DialogRequest& request, files::DialogResult& result) override {
        // Nobody can answer a dialog in a frame kept in memory with nothing
        // queued, nor a second one opened from inside the first.
        if (g_open || modal_unanswerable()) return 1;
        FileDialog d;
        d.req = request;
        d.filter = request.filters.empty()
                       ? 0
                       : std::clamp(request.selected_filter, 0, static_cast<int>(request.filters.size()) - 1);
        d.name = request.initial_name;
        tb::Rect c = client_rect();
        int width = std::min(kWidth, c.right - c.left - 20);
        int height = std::min(kHeight, c.bottom - c.top - kTitleHeight - 10);
        int left = (c.left + c.right - width) / 2;
        int top = c.top + kTitleHeight + std::max(0, (c.bottom - c.top - kTitleHeight - height) / 3);
        std::string title = request.prompt;
        if (title.empty())
            title = request.kind == files::DialogRequest::open   ? "Open"
                    : request.kind == files::DialogRequest::save ? "Save As"
                                                                 : "Choose a Folder";
        d.w = create(&d, rect(left, top, left + width, top + height), kFloating, title.c_str());
        if (!d.w) return -1;
        g_open = true;
        d.read_folder(start_folder(request.initial_folder));
        show(d.w);
        update_now();
        if (g_hooks.dialog_shown) g_hooks.dialog_shown();
        run_modal([&] { return d.answer != 0; }, [&](const tb::EventRecord& e) { d.take(e); },
                  [&] { d.answer = 2; }); // nobody left to answer: cancelled
        g_open = false;
        dispose(d.w);
        update_now();
        if (d.answer != 1) return 1;
        result.chosen = d.chosen;
        result.filter = request.filters.empty() ? -1 : d.filter;
        return 0;
    }
};

DrawnFileDialogs g_file_dialogs;
int g_wheel_lines = 3;

} // namespace

void file_dialogs_install() {
    files::set_dialog_service(&g_file_dialogs);
}

void file_dialogs_remove() {
    files::set_dialog_service(nullptr);
}

bool file_dialog_open() {
    return g_open;
}

void set_wheel_lines(int lines) {
    g_wheel_lines = std::clamp(lines, 1, 100);
}

int wheel_lines() {
    return g_wheel_lines;
}

} // namespace kiv::windows
