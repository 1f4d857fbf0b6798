// Window records (t_wind, include/kiv/window.h): the exported wind_* and
// syswindow_* functions, placement, the close-and-save question, and the
// owner that turns a plug-in window's events into named messages.
//
// Every window has a record. Windows the program makes for itself (patcher
// windows, the console) get theirs from create (manager.cpp) and keep their
// toolbox window while hidden; their owners are C++ objects (Owner). A
// record made by wind_new gets its toolbox window when first shown and
// loses it when hidden; its owner is any object, reached by message name.
//
// Placement slots: twelve counters; a window placed automatically takes the
// slot with the fewest windows and gives it back when hidden or dragged.
//
// Main thread only.
#include "windows/windows_int.h"
#include "windows/menus.h"

#include "kernel/kernel.h"
#include "ui/ui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kiv::windows {

namespace {

// Stays null until make_record defines the class for the first record; later records share it.
t_method_entry* g_wind_class = nullptr;
// Entry i counts the records that hold slot i in w_slot. wind_new takes a slot and slot_release
// gives it back, so a change to one side must keep the other in step.
int g_slots[12] = {};
std::vector<Window*> g_list; // the toolbox window list, oldest first
std::string g_undo_text;
bool g_undo_enabled = false;
// While set, wind_close skips the save question, so dirty windows close without being saved.
bool g_closing_all = false;
char g_closing = 0; // 1 while an owner hears "close"

// make_record stores a size's position here in w_sizeindex. A size that is not listed leaves the
// index at 0, the same as size 9.
constexpr short kStandardSizes[] = {9, 10, 12, 14, 16, 18, 20, 24};


// Copies at most 79 characters of a title.
void copy_title(t_wind* x, const char* t) {
    // A null title gives n = 0 and so an empty string. The copy is skipped then, because memcpy
    // must not be handed a null source.
    size_t n = t ? std::min<size_t>(std::strlen(t), sizeof x->w_title - 1) : 0;
    if (n) std::memcpy(x->w_title, t, n);
    x->w_title[n] = 0;
}

Window* win(const t_wind* x) {
    return x ? reinterpret_cast<Window*>(x->w_syswind) : nullptr;
}

// Safe to call twice: 127 means no slot, so a second call changes no counter. Hiding, dragging and
// freeing can therefore each call it without knowing whether another came first.
void slot_release(t_wind* x) {
    if (x->w_slot >= 0 && x->w_slot < 12 && g_slots[static_cast<int>(x->w_slot)] > 0)
        --g_slots[static_cast<int>(x->w_slot)];
    x->w_slot = 127;
}

void* wind_free(t_wind* x) {
    if (Window* w = win(x)) {
        // The toolbox window goes first; it must not free the record again.
        w->keep = false;
        dispose(w);
    }
    // Needed even when no toolbox window exists, because wind_new takes the slot when the record
    // is made, not when it is shown.
    slot_release(x);
    return nullptr;
}

// A method of the owner by name, or null when there is none (or no live
// owner).
method owner_method(const t_wind* x, const char* name) {
    // A non-null result also proves that x and its owner are non-null and live, which is why
    // callers use w_owner straight afterwards without testing it again.
    if (!x || !x->w_owner || !is_live(x->w_owner)) return nullptr;
    return zgetfn(x->w_owner, gensym(name));
}

using Fn0 = void* (*)(t_object*);
using FnL = void* (*)(t_object*, long);
using FnLL = void* (*)(t_object*, long, long);
using FnLLL = void* (*)(t_object*, long, long, long);
using FnP = void* (*)(t_object*, t_point);
using FnPL = void* (*)(t_object*, t_point, long);
using FnPLL = void* (*)(t_object*, t_point, long, long);
using FnSS = void* (*)(t_object*, short*, short*);
using FnOkclose = void* (*)(t_object*, char*, short*);
using FnSaveto = void* (*)(t_object*, const char*, long);
using FnDrop = void* (*)(t_object*, t_point, long, const char**);
using FnMenu = void* (*)(t_object*, t_menustate*);
using FnText = void* (*)(t_object*, char*);

// The step through void (*)(void) is the usual way to convert between function pointer types
// without a compiler warning. Nothing checks that F matches the method's real signature; a
// mismatch is undefined behaviour at the call.
template <class F> F as(method m) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(m));
}

// Both point types hold the vertical coordinate first, so the order here is v, h.
t_point tpoint(tb::Point p) {
    return t_point{p.v, p.h};
}

// The pen at the drawing area's first text line, in the record's font.
void pen_home(Window* w) {
    t_wind* x = w->rec;
    // w_fontnum is a plain char; going through unsigned char keeps font numbers above 127 from
    // turning negative where char is signed.
    tb::TextFont(static_cast<unsigned char>(x->w_fontnum));
    tb::TextSize(x->w_fontsize);
    tb::TextFace(tb::normal);
    tb::FontInfo fi;
    tb::GetFontInfo(&fi);
    tb::Rect v = view_rect(w);
    // MoveTo places the baseline, so the ascent is added to the 4 pixel margin: with the view's
    // top at 0 and an ascent of 9, the pen stands at 13.
    tb::MoveTo(s16(v.left + 4), s16(v.top + 4 + fi.ascent));
}

// The owner of a wind_new record: every event becomes a named message.
struct ObjectOwner final : Owner {
    static t_wind* rec(Window* w) { return w ? w->rec : nullptr; }

    void update(Window* w) override {
        if (method m = owner_method(rec(w), "update")) {
            pen_home(w);
            as<Fn0>(m)(rec(w)->w_owner);
        }
    }
    // The pen and font are set before the call, as for "update", so the owner can draw from its
    // click method at once.
    void click(Window* w, tb::Point pt, bool dbl, uint16_t mods) override {
        if (method m = owner_method(rec(w), "click")) {
            pen_home(w);
            as<FnPLL>(m)(rec(w)->w_owner, tpoint(pt), dbl ? 1 : 0, mods);
        }
    }
    void mouseup(Window* w, tb::Point pt, uint16_t mods) override {
        if (method m = owner_method(rec(w), "mouseup")) as<FnPL>(m)(rec(w)->w_owner, tpoint(pt), mods);
    }
    // The method's return value is the answer: null gives false, as does an owner without a "key"
    // method.
    bool key(Window* w, unsigned char ch, uint16_t mods, int code) override {
        method m = owner_method(rec(w), "key");
        return m && as<FnLLL>(m)(rec(w)->w_owner, ch, mods, code) != nullptr;
    }
    void activate(Window* w, bool on) override {
        if (method m = owner_method(rec(w), "activate")) as<FnL>(m)(rec(w)->w_owner, on ? 1 : 0);
    }
    // Uses the method that make_record looked up once and kept in w_idle, so there is no lookup by
    // name here. The owner must still be checked as live, since the stored pointer outlasts it.
    void idle(Window* w, tb::Point pt, uint16_t mods) override {
        t_wind* x = rec(w);
        if (x && x->w_idle && x->w_owner && is_live(x->w_owner))
            as<FnPL>(x->w_idle)(x->w_owner, tpoint(pt), mods);
        else
            Owner::idle(w, pt, mods);
    }
    void scroll(Window* w) override {
        if (method m = owner_method(rec(w), "scroll")) as<Fn0>(m)(rec(w)->w_owner);
    }
    // The owner gets pointers to the proposed width and height and can change them in place;
    // without the method they stay as they are.
    void oksize(Window* w, short* width, short* height) override {
        if (method m = owner_method(rec(w), "oksize")) as<FnSS>(m)(rec(w)->w_owner, width, height);
    }
    void resized(Window* w) override {
        tb::Rect c = content_rect(w);
        if (method m = owner_method(rec(w), "wsize"))
            as<FnLL>(m)(rec(w)->w_owner, c.right - c.left, c.bottom - c.top);
    }
    // Having the method is what counts: its own return value is ignored. edit and chkmenu answer
    // the same way.
    bool otclick(Window* w, tb::Point global) override {
        method m = owner_method(rec(w), "otclick");
        if (m) as<FnP>(m)(rec(w)->w_owner, tpoint(global));
        return m != nullptr;
    }
    bool wdrop(Window* w, tb::Point local, const std::vector<std::string>& names) override {
        method m = owner_method(rec(w), "wdrop");
        if (!m) return false;
        // The pointers borrow the strings in names and the array is local, so both hold only
        // during the call; an owner that wants to keep a name must copy it.
        std::vector<const char*> list;
        for (const std::string& n : names)
            list.push_back(n.c_str());
        as<FnDrop>(m)(rec(w)->w_owner, tpoint(local), static_cast<long>(list.size()), list.data());
        return true;
    }
    // The argument what is itself the message name, so an edit command reaches the owner only if
    // it has a method of exactly that name.
    bool edit(Window* w, const char* what) override {
        method m = owner_method(rec(w), what);
        if (m) as<Fn0>(m)(rec(w)->w_owner);
        return m != nullptr;
    }
    bool chkmenu(Window* w, t_menustate* state) override {
        method m = owner_method(rec(w), "chkmenu");
        if (m) as<FnMenu>(m)(rec(w)->w_owner, state);
        return m != nullptr;
    }
    void undoitem(Window* w, char* text) override {
        if (method m = owner_method(rec(w), "undoitem")) as<FnText>(m)(rec(w)->w_owner, text);
    }
};

// One instance serves all wind_new records because it holds no state of its own. Its address is
// also the mark by which cpp_owner tells these records apart.
ObjectOwner g_object_owner;

// The C++ owner of a record (windows the program makes for itself), or
// null for a wind_new record, whose owner hears named messages.
Owner* cpp_owner(const t_wind* x) {
    // Also null when the record has no toolbox window. That is right for a hidden wind_new record,
    // and it is why the program's own windows have to keep theirs while hidden: without it they
    // would be treated as named-message owners.
    Window* w = win(x);
    return w && w->owner != &g_object_owner ? w->owner : nullptr;
}

// Decides in wind_close between really closing and merely hiding.
bool owner_closes(t_wind* x) {
    if (Owner* o = cpp_owner(x)) return o->closes();
    return owner_method(x, "close") != nullptr;
}

void send_invis(t_wind* x) {
    if (Owner* o = cpp_owner(x)) o->invis(win(x));
    else if (method m = owner_method(x, "invis")) as<Fn0>(m)(x->w_owner);
}

short ask_okclose(t_wind* x, char* prompt) {
    if (Owner* o = cpp_owner(x)) return o->okclose(win(x), prompt);
    // Zero stands both for an owner without "okclose" and for one that leaves the answer alone;
    // wind_close then asks the user. The prompt is writable, and whatever the owner puts there is
    // the text the user sees.
    short answer = 0;
    if (method m = owner_method(x, "okclose")) as<FnOkclose>(m)(x->w_owner, prompt, &answer);
    return answer;
}

int send_saveto(t_wind* x, const char* name, t_path path) {
    if (Owner* o = cpp_owner(x)) return o->saveto(win(x), name, path);
    method m = owner_method(x, "saveto");
    if (!m) return -1;
    // Here null means success, the reverse of "key": any non-null return counts as a failed save
    // and gives -1.
    return as<FnSaveto>(m)(x->w_owner, name, path) ? -1 : 0;
}

// The owner may free the record while it handles this, so x must not be used after the call.
void send_close(t_wind* x) {
    g_closing = 1;
    if (Owner* o = cpp_owner(x)) {
        o->close_request(win(x));
    } else if (method m = owner_method(x, "close")) {
        as<Fn0>(m)(x->w_owner);
    }
    g_closing = 0;
}

// The title without enclosing square brackets (the save dialog's name).
std::string without_brackets(const char* t) {
    // Takes off one pair only: "[a]" gives "a" and "[]" gives an empty name, while a lone "[" is
    // left as it is because both ends must be separate characters.
    std::string s = t ? t : "";
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
    return s;
}

// Saving (the close question, File Save and Save As): with a file and
// not asked for a new name, the owner gets "saveto" with the title and
// path; otherwise the save dialog opens on the title with enclosing square
// brackets removed and on the window's save format; the chosen name
// becomes the title (unless the window keeps its title), the path is
// remembered, has-file set, and the owner gets "saveto". 0 saved (dirty
// cleared), else cancelled or failed.
int save_record(t_wind* x, bool ask) {
    int r;
    if (x->w_hasfile && !ask) {
        r = send_saveto(x, x->w_title, x->w_path);
    } else {
        // The dialog writes the chosen name back into this buffer. The title keeps at most 79
        // characters of it, but renamed and "saveto" receive the name uncut.
        char name[256];
        std::string n = without_brackets(x->w_title);
        std::snprintf(name, sizeof name, "%s", n.c_str());
        t_path path = x->w_path;
        short bin = x->w_binformat;
        // Leaves before anything in the record has changed, so a cancelled dialog keeps the old
        // title, path and format.
        if (saveas_dialog(name, &path, &bin) != 0) return -1;
        if (!(x->w_flags & WIND_KEEPTITLE)) copy_title(x, name);
        if (Window* w = win(x)) title_changed(w);
        x->w_path = path;
        x->w_hasfile = 1;
        x->w_binformat = static_cast<char>(bin);
        if (Owner* o = cpp_owner(x)) o->renamed(win(x), name, path, bin);
        r = send_saveto(x, name, path);
    }
    // After a failed save the window stays dirty, so closing it will ask again.
    if (r == 0) x->w_dirty = 0;
    return r;
}

int save_for_close(t_wind* x) {
    return save_record(x, false);
}

// The close question's prompt: string 1 of list 4009 with the owner's
// class name for ^0 and the title for ^1.
std::string close_prompt(const t_wind* x) {
    tb::Str255 s;
    tb::GetIndString(s, 4009, 1);
    std::string fmt = tb::PascalToString(s);
    // Used when the string resource is missing or empty.
    if (fmt.empty()) fmt = "Save changes to ^0 \"^1\" before closing?";
    // A record whose owner is gone, or whose class has an empty name, is called "window" in the
    // question.
    std::string kind = x->w_owner && is_live(x->w_owner) ? class_name(x->w_owner)->name : "window";
    if (kind.empty()) kind = "window";
    std::string out;
    for (size_t i = 0; i < fmt.size(); ++i) {
        // Only ^0 and ^1 are replaced; any other caret is copied as it stands. Inserted text is
        // not scanned again, so a title containing "^0" appears literally. With kind "window" and
        // title "Untitled" the fallback text reads: Save changes to window "Untitled" before
        // closing?
        if (fmt[i] == '^' && i + 1 < fmt.size() && (fmt[i + 1] == '0' || fmt[i + 1] == '1')) {
            out += fmt[i + 1] == '0' ? kind : std::string(x->w_title);
            ++i;
        } else {
            out += fmt[i];
        }
    }
    // Leaves room for the terminator in the 256-byte prompt buffer of wind_close.
    return out.substr(0, 255);
}

// Run after a close, when another window may have come to the front. Only a wind_new owner is
// told; C++ owners are passed over.
void fixwind() {
    Window* f = front();
    if (!f) return;
    t_wind* x = f->rec;
    if (!cpp_owner(x))
        if (method m = owner_method(x, "fixwind")) as<Fn0>(m)(x->w_owner);
}

// Makes the window's port current; the previous one, or null.
tb::GrafPtr set_port(t_wind* x) {
    Window* w = win(x);
    // Null tells the caller that the port was not changed, and wind_restoreport ignores it.
    if (!w || !w->shown) return nullptr;
    tb::GrafPtr saved = tb::CurrentPort();
    tb::SetPort(port(w));
    tb::Rect v = view_rect(w);
    tb::ClipRect(&v);
    // With no port current before, the frame's port is returned instead, so that null keeps its
    // one meaning of failure and the caller still has something to restore.
    return saved ? saved : frame_port();
}

t_wind* make_record(t_object* owner, uint32_t flags) {
    if (!g_wind_class) {
        g_wind_class = class_define({
            .name = "",
            .freefn = as_method(wind_free),
            .size = sizeof(t_wind),
            .flags = kClassPlain,
        });
    }
    auto* x = static_cast<t_wind*>(newobject(g_wind_class));
    if (!x) return nullptr;
    // Clears only what follows the object header, since newobject has already set that up. Fields
    // not assigned below therefore start at zero.
    char* body = reinterpret_cast<char*>(x) + sizeof(t_object);
    std::memset(body, 0, sizeof(t_wind) - sizeof(t_object));
    x->w_scrollstep = 10;
    x->w_binformat = 2;
    // These defaults hold when no hook is installed; the hook may overwrite either one.
    short num = 3, size = 9;
    if (g_hooks.default_font) g_hooks.default_font(&num, &size);
    x->w_fontnum = static_cast<char>(num);
    x->w_fontsize = size;
    for (short i = 0; i < 8; ++i)
        if (kStandardSizes[i] == size) x->w_sizeindex = i;
    x->w_owner = owner;
    // Looked up once here for ObjectOwner::idle. A record made without a live owner has no idle
    // method.
    x->w_idle = owner && is_live(owner) ? zgetfn(owner, gensym("idle")) : nullptr;
    std::strcpy(x->w_title, "Untitled");
    x->w_slot = 127;
    x->w_flags = static_cast<int32_t>(flags);
    // The first matching flag wins: a floating window without a title gets 2, not 1057.
    // wind_filename relies on 2 to mean that there is no title to redraw.
    x->w_kind = (flags & WIND_KIND512) ? 512 : (flags & WIND_NOTITLE) ? 2 : (flags & WIND_FLOATING) ? 1057 : 0;
    x->w_growbox = (flags & WIND_GROWBOX) != 0;
    x->w_closebox = (flags & WIND_CLOSEBOX) != 0;
    x->w_hscroll = (flags & WIND_HSCROLL) != 0;
    x->w_vscroll = (flags & WIND_VSCROLL) != 0;
    x->w_cornergrow = (flags & WIND_CORNERGROW) != 0;
    x->w_kind512 = (flags & WIND_KIND512) != 0;
    x->w_notitle = (flags & WIND_NOTITLE) != 0;
    x->w_divider = (flags & WIND_DIVIDER) != 0;
    x->w_zoombox = (flags & WIND_ZOOMBOX) != 0;
    x->w_clickfront = (flags & WIND_CLICKFRONT) != 0;
    x->w_floating = (flags & WIND_FLOATING) != 0;
    x->w_toplevel = (flags & WIND_TOPLEVEL) != 0;
    x->w_createonshow = 1;
    return x;
}

void show_record(t_wind* x, bool behind) {
    if (!x || !frame_is_open()) return;
    Window* w = win(x);
    // Only a window created by this call can be put behind. For one that already exists,
    // wind_backvis does the same as wind_vis.
    bool first = !w;
    if (!w) {
        w = toolbox_window_new(x, &g_object_owner);
        if (!w) return;
    }
    // Must be read before show, which can change which window is in front.
    Window* was_front = front();
    show(w);
    if (first && behind && was_front && was_front != w) select(was_front);
}

} // namespace

// ---------------------------------------------------------------------------
// The window layer's side

t_wind* record_new(t_object* owner_object, uint32_t flags) {
    return make_record(owner_object, flags);
}

void record_free(t_wind* x) {
    // Goes through freeobject so that wind_free runs, disposing of the toolbox window and giving
    // back the slot.
    if (x) freeobject(&x->w_ob);
}

void record_sync_rect(Window* w) {
    t_wind* x = w->rec;
    x->w_left = w->content.left;
    x->w_top = w->content.top;
    x->w_right = w->content.right;
    x->w_bottom = w->content.bottom;
    int width = w->content.right - w->content.left;
    // Only windows with both a horizontal scroll bar and a divider reserve space: the width less
    // 145, kept within 0 to 265. A width of 300 gives 155, 500 gives 265 and 100 gives 0.
    x->w_reserve = (x->w_flags & WIND_HSCROLL) && (x->w_flags & WIND_DIVIDER)
                       ? s16(std::min(std::max(width - 145, 0), 265))
                       : 0;
}

void record_dragged(Window* w) {
    // A dragged window no longer covers its automatic place, so the slot becomes free for the next
    // new window.
    slot_release(w->rec);
}

std::string shown_title(const t_wind* x) {
    std::string s = x->w_title;
    if (x->w_owner && is_live(x->w_owner) && ispatcher(x->w_owner)) {
        // Brackets are tried both before and after the extension because either may be outermost:
        // "[a.pat]" becomes "a.pat" and then "a", while "[a].pat" first loses its extension and
        // then its brackets. Only patchers are treated this way, and the extension must match in
        // lower case.
        if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
        size_t dot = s.rfind('.');
        if (dot != std::string::npos) {
            std::string ext = s.substr(dot);
            if (ext == ".pat" || ext == ".kvb" || ext == ".kiv") s.erase(dot);
        }
        if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
    }
    return s;
}

Owner* object_owner() {
    return &g_object_owner;
}

t_wind* record(const Window* w) {
    return w ? w->rec : nullptr;
}

void set_dirty(Window* w, bool d) {
    if (w) w->rec->w_dirty = d ? 1 : 0;
}

bool dirty(const Window* w) {
    return w && w->rec->w_dirty;
}

// Adding a window again leaves it at its first position, so the order stays that of first
// addition.
void list_add(Window* w) {
    if (std::find(g_list.begin(), g_list.end(), w) == g_list.end()) g_list.push_back(w);
}

void list_remove(Window* w) {
    std::erase(g_list, w);
}

// Zero means closed or hidden, and also covers a null window; -1 means the close was refused or
// its save failed.
int close_window(Window* w) {
    return w ? wind_close(w->rec) : 0;
}

bool can_save(const Window* w) {
    if (!w || !w->rec) return false;
    if (Owner* o = cpp_owner(w->rec)) return o->saves();
    return owner_method(w->rec, "saveto") != nullptr;
}

int save_window(Window* w, bool ask) {
    // The result -1 does not tell a window that cannot be saved from a cancelled or failed save.
    if (!can_save(w)) return -1;
    return save_record(w->rec, ask);
}

int save_front(bool save_as) {
    return save_window(front(), save_as);
}

void close_all_windows() {
    g_closing_all = true;
    std::vector<t_wind*> recs;
    // The records are gathered first because closing windows changes the list that each walks.
    each([](Window* w, void* a) { static_cast<std::vector<t_wind*>*>(a)->push_back(w->rec); }, &recs);
    for (t_wind* x : recs) {
        // A window an earlier owner closed is gone from the frame.
        std::pair<t_wind*, bool> look{x, false};
        each([](Window* w, void* a) {
                auto* p = static_cast<std::pair<t_wind*, bool>*>(a);
                if (w->rec == p->first) p->second = true;
            },
             &look);
        // The order of the tests matters: x may already be freed, so w_open is read only after the
        // walk has found x among the existing windows. The walk itself compares just the pointer.
        if (look.second && x->w_open) wind_close(x);
    }
    g_closing_all = false;
}

const std::string& undo_text() {
    return g_undo_text;
}

bool undo_enabled() {
    return g_undo_enabled;
}

} // namespace kiv::windows

using namespace kiv;
using namespace kiv::windows;

extern "C" {

KIV_API t_wind* wind_new(void* owner, short left, short top, short right, short bottom, long flags) {
    if (!frame_is_open()) return nullptr;
    auto f = static_cast<uint32_t>(flags);
    t_wind* x = make_record(static_cast<t_object*>(owner), f);
    if (!x) return nullptr;
    tb::Rect c = client_rect();
    int cw = c.right - c.left, ch = c.bottom - c.top;
    int l = left, t = top, r = right, b = bottom;
    // A zero left and top ask for automatic placement; right and bottom are then read as the width
    // and height.
    if (left == 0 && top == 0) {
        int s = 0;
        // The strict comparison gives ties to the lowest slot, so the first window placed takes
        // slot 0.
        for (int i = 1; i < 12; ++i)
            if (g_slots[i] < g_slots[s]) s = i;
        ++g_slots[s];
        x->w_slot = static_cast<char>(s);
        // Each slot lies 10 further right and 15 further down. Slot 2 starts at 25, 70; a 400 by
        // 300 window in an 800 by 600 client area then ends at 425, 370. The size is capped at the
        // client width less 110 and height less 95, here 690 by 505.
        l = 10 * s + 5;
        t = 15 * s + 40;
        r = std::min(l + right, cw - 110 + l);
        b = std::min(t + bottom, ch - 95 + t);
    } else {
        // Brought onto the screen, keeping the size where it fits.
        int width = r - l, height = b - t;
        // Leaves at least 50 pixels between the window's left or top edge and the client area's
        // right or bottom edge. The other two edges are recomputed afterwards so that the size is
        // kept.
        if (l > c.right - 50) l = c.right - 50;
        if (t > c.bottom - 50) t = c.bottom - 50;
        r = l + width;
        b = t + height;
        // A window with a title bar needs more room above its content. In a client area 600 high,
        // a titled window asked to be 700 high becomes 600 - 38 - 10 = 552.
        int allowance = (f & WIND_NOTITLE) ? 23 : 38;
        if (width > cw) r = l + cw - 10;
        if (height > ch - allowance) b = t + ch - allowance - 10;
    }
    x->w_left = s16(l);
    x->w_top = s16(t);
    x->w_right = s16(r);
    x->w_bottom = s16(b);
    if (f & WIND_SHOW) wind_vis(x);
    return x;
}

KIV_API void wind_vis(t_wind* x) {
    show_record(x, false);
}

KIV_API void wind_backvis(t_wind* x) {
    show_record(x, true);
}

KIV_API void wind_invis(t_wind* x) {
    if (!x) return;
    Window* w = win(x);
    if (w) {
        // The zoomed size must not end up in the record, or the window would come back at that
        // size when it is shown again.
        if (w->zoomed) {
            // The normal-size place is remembered.
            x->w_left = w->zoom_saved.left;
            x->w_top = w->zoom_saved.top;
            x->w_right = w->zoom_saved.right;
            x->w_bottom = w->zoom_saved.bottom;
        }
        if (w->keep) {
            hide(w);
        } else {
            // Copied before dispose and written back after it, so the record keeps its place
            // whatever dispose does to these fields; a later show creates the window from the
            // record.
            tb::Rect keep{x->w_top, x->w_left, x->w_bottom, x->w_right};
            dispose(w);
            x->w_left = keep.left;
            x->w_top = keep.top;
            x->w_right = keep.right;
            x->w_bottom = keep.bottom;
        }
    }
    // Done even without a toolbox window, so a record that was never shown gives up its slot too.
    x->w_open = 0;
    slot_release(x);
}

KIV_API short wind_close(t_wind* x) {
    if (!x) return 0;
    // This path only hides: the record lives on and no save question is asked, even when it is
    // dirty.
    if (x->w_hideonly || !owner_closes(x)) {
        // Sent before hiding, while the toolbox window still exists; wind_invis may dispose of it.
        send_invis(x);
        wind_invis(x);
        return 0;
    }
    if (x->w_dirty && !x->w_nosave && !g_closing_all) {
        // A hidden window is shown before the question, so the user can see what is about to
        // close.
        wind_vis(x);
        std::string p = close_prompt(x);
        char prompt[256];
        std::snprintf(prompt, sizeof prompt, "%s", p.c_str());
        short a = ask_okclose(x, prompt);
        // The owner's answer: 2 discards the changes, 4 refuses the close, 3 closes without asking
        // and leaves the dirty mark alone. Anything else, including the default 0, puts the
        // question to the user, where 1 saves, 2 discards and any other answer cancels.
        if (a == 2) {
            x->w_dirty = 0;
        } else if (a == 4) {
            return -1;
        } else if (a != 3) {
            short answer = advise("%s", prompt);
            if (answer == 1) {
                // A cancelled or failed save also stops the close, so the changes are not lost.
                if (save_for_close(x) != 0) return -1;
            } else if (answer == 2) {
                x->w_dirty = 0;
            } else {
                return -1;
            }
        }
    }
    send_close(x);
    fixwind();
    return 0;
}

KIV_API void wind_settitle(t_wind* x, const char* title, short) {
    if (!x) return;
    copy_title(x, title);
    // The new title no longer stands for a file, so the next save opens the dialog. wind_filename
    // does the opposite: it sets has-file, and a save then goes straight to the path.
    x->w_hasfile = 0;
    x->w_binformat = 2;
    if (Window* w = win(x)) title_changed(w);
}

KIV_API void wind_filename(t_wind* x, const char* name, t_path path, short format) {
    if (!x) return;
    copy_title(x, name);
    x->w_path = path;
    x->w_binformat = static_cast<char>(format);
    x->w_hasfile = 1;
    if (Window* w = win(x); w && x->w_kind != 2) title_changed(w);
}

KIV_API void wind_dirty(t_wind* x) {
    if (x) x->w_dirty = 1;
}

KIV_API void wind_setsval(t_wind* x, short h, short v) {
    if (!x) return;
    // Values run from 0 to max - 1, and a maximum of zero or less allows only 0: with a maximum of
    // 100, asking for 150 gives 99.
    auto clamp = [](int val, int max) { return max <= 0 ? 0 : std::clamp(val, 0, max - 1); };
    short nh = static_cast<short>(clamp(h, x->w_hsmax)), nv = static_cast<short>(clamp(v, x->w_vsmax));
    if (nh == x->w_hsval && nv == x->w_vsval) return;
    x->w_hsval = nh;
    x->w_vsval = nv;
    // Redraws the whole window structure, not just the content. No "scroll" is sent from here,
    // unlike a scroll made by wind_defaultscroll.
    if (Window* w = win(x); w && w->shown) inval_global(struct_rect(w));
}

KIV_API void wind_setsmax(t_wind* x, short hmax, short vmax) {
    if (!x) return;
    // With a toolbox window the change goes through the window layer; without one the limits are
    // just stored, negative ones as 0.
    if (Window* w = win(x)) {
        set_scroll_max(w, hmax, vmax);
        return;
    }
    x->w_hsmax = std::max<short>(hmax, 0);
    x->w_vsmax = std::max<short>(vmax, 0);
}

KIV_API short wind_defaultscroll(t_wind* x, t_point pt, short page) {
    Window* w = win(x);
    if (!w || !w->shown) return 0;
    tb::Point g{pt.v, pt.h};
    for (int vert = 0; vert < 2; ++vert) {
        if (!(x->w_flags & (vert ? WIND_VSCROLL : WIND_HSCROLL))) continue;
        int part = bar_part(w, vert, g);
        if (!part) continue;
        tb::Rect b = bar_rect(w, vert);
        int dim = vert ? b.bottom - b.top : b.right - b.left;
        int step = x->w_scrollstep;
        // A positive page is used as given. Zero means the bar's length less one step and 15,
        // negative means half the length after taking off 15, less one step. For a bar 215 long
        // and a step of 10 these are 190 and 90.
        int pg = page > 0 ? page : page == 0 ? dim - step - 15 : (dim - 15) / 2 - step;
        int delta = part == 1 ? -step : part == 2 ? -pg : part == 4 ? pg : part == 5 ? step : 0;
        if (delta) {
            tb::Point s = scroll(w);
            // set_scroll clamps, draws and tells the owner ("scroll").
            if (vert) set_scroll(w, s.h, s.v + delta);
            else set_scroll(w, s.h + delta, s.v);
        }
        // A point on a bar counts as handled even when its part causes no movement; 0 means it lay
        // on neither bar.
        return 1;
    }
    return 0;
}

KIV_API short wind_inhscroll(t_wind* x, t_point pt) {
    Window* w = win(x);
    if (!w || !w->shown || !(x->w_flags & WIND_HSCROLL)) return 0;
    tb::Rect b = bar_rect(w, false);
    return tb::PtInRect(tb::Point{pt.v, pt.h}, &b) ? 1 : 0;
}

KIV_API void wind_setbin(t_wind* x, short format) {
    if (x) x->w_binformat = static_cast<char>(format);
}

// Pair with wind_restoreport, passing back the result. A null result needs no special care there.
KIV_API t_grafport* wind_setport(t_wind* x) {
    return reinterpret_cast<t_grafport*>(set_port(x));
}

KIV_API void wind_restoreport(t_grafport* p) {
    if (p) tb::SetPort(reinterpret_cast<tb::GrafPtr>(p));
}

KIV_API void patcher_restoreport(t_grafport* p) {
    wind_restoreport(p);
}

KIV_API void wind_setundo(const char* text, short enabled) {
    // Keeps a copy of at most 255 characters, so the caller's text need not outlive the call; null
    // clears it.
    g_undo_text = std::string(text ? text : "").substr(0, 255);
    g_undo_enabled = enabled != 0;
}

// The last entry is the window added most recently.
KIV_API t_syswind* wind_validwind(void) {
    return g_list.empty() ? nullptr : reinterpret_cast<t_syswind*>(g_list.back());
}

KIV_API t_syswind* wind_syswind(t_wind* x) {
    return x ? x->w_syswind : nullptr;
}

KIV_API void* wind_gethwnd(t_wind* x) {
    return x ? x->w_syswind : nullptr;
}

KIV_API t_wind* wind_fromhwnd(void* native) {
    auto* w = static_cast<Window*>(native);
    // The handle may be stale, so alive is asked before anything is read through it. The syswindow
    // functions below that use the window do the same.
    if (!w || !alive(w)) return nullptr;
    t_wind* x = w->rec;
    // A record whose owner is null or does not carry the object magic is not handed out.
    if (!x->w_owner || x->w_owner->magic != static_cast<int32_t>(KIV_MAGIC)) return nullptr;
    return x;
}

KIV_API void syswindow_show(t_syswind* s) {
    auto* w = reinterpret_cast<Window*>(s);
    if (w && alive(w)) show(w);
}

// Hides the toolbox window without disposing of it; unlike wind_invis, this function does not
// itself clear w_open or give back the slot.
KIV_API void syswindow_hide(t_syswind* s) {
    auto* w = reinterpret_cast<Window*>(s);
    if (w && alive(w)) hide(w);
}

KIV_API short syswindow_inlist(t_syswind* s) {
    auto* w = reinterpret_cast<Window*>(s);
    // Compares pointers only and never reads through the handle, so a stale one can be passed.
    return std::find(g_list.begin(), g_list.end(), w) != g_list.end() ? 1 : 0;
}

KIV_API short syswindow_isvisible(t_syswind* s) {
    auto* w = reinterpret_cast<Window*>(s);
    return w && alive(w) && w->shown ? 1 : 0;
}

KIV_API short syswindow_isfloating(t_syswind* s) {
    auto* w = reinterpret_cast<Window*>(s);
    return w && alive(w) && (wflags(w) & kFloating) ? 1 : 0;
}

KIV_API t_wind* syswindow_wind(t_syswind* s) {
    auto* w = reinterpret_cast<Window*>(s);
    return w && alive(w) ? w->rec : nullptr;
}

KIV_API void syswindow_move(t_syswind* s, short left, short top) {
    auto* w = reinterpret_cast<Window*>(s);
    if (w && alive(w)) move_to(w, left, top);
}

KIV_API void syswindow_size(t_syswind* s, short width, short height) {
    auto* w = reinterpret_cast<Window*>(s);
    if (w && alive(w)) resize(w, width, height);
}

} // extern "C"

namespace {
// A patcher without its own window showing, shown inside a box of another
// window (a bpatcher): the box's answer to sel (setport, realwind), asked
// through the direct method; null when there is no such box.
void* ask_holder(void* p, const char* sel) {
    // The box must be live and have a method named sel; otherwise the callers fall back to the
    // patcher's own window.
    t_box* b = kiv::patcher::containing_box(static_cast<t_patcher*>(p));
    if (!b || !is_live(b)) return nullptr;
    method m = zgetfn(&b->b_ob, gensym(sel));
    return m ? reinterpret_cast<void* (*)(t_box*)>(m)(b) : nullptr;
}
} // namespace

extern "C" {

KIV_API void* patcher_gethwnd(void* p) {
    if (!p || !is_live(p) || !ispatcher(p)) return nullptr;
    Window* w = patcher_window(static_cast<t_patcher*>(p));
    // The patcher's own window comes first while it is visible. If it is not, a holding box's
    // answer is used, and failing that the hidden window itself is returned, or null if there is
    // none.
    if (!(w && visible(w)))
        if (void* shown = ask_holder(p, "realwind")) return shown;
    return w;
}

KIV_API t_grafport* patcher_setport(void* p) {
    if (!p || !is_live(p) || !ispatcher(p)) return nullptr;
    Window* w = patcher_window(static_cast<t_patcher*>(p));
    if (!(w && visible(w)))
        if (void* port = ask_holder(p, "setport")) return static_cast<t_grafport*>(port);
    // wind_setport gives null for a hidden window, so the port changes only when the patcher's
    // window is shown or a holding box has answered.
    return w ? wind_setport(w->rec) : nullptr;
}

} // extern "C"
