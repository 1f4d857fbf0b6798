// The drawn menu bar, its menus, commands, item states and shortcuts (see
// menus.h).
//
// Invariants:
// - g_menus holds the menus in position order: the standard four (328,
//   329, 330, 331) or an installed menubar object's (g_client), while the
//   standard ones wait in g_standard. The bar draws positions 1 to n - 1,
//   then 0 (draw_order).
// - While a menu is open (g_open.menu >= 0) its pop-up rectangle is drawn
//   over the windows after every update pass that drew under it; closing it
//   invalidates that rectangle and the bar, so whatever shows there redraws.
// - g_entries holds the Window menu's windows as of the last refresh; a
//   command checks that the window still lives before it acts on it.
#include "windows/menus.h"

#include "kernel/kernel.h"
#include "platform/platform.h"
#include "windows/windows_int.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kiv::windows {

// Holds the menu bar's data, draws it, and turns mouse and key events into commands. menus_setup
// has to fill the menus first. After that, events reach menus_take_event and keys reach
// menu_shortcut; both find a menu and item and end in menu_command, which hands them to an
// installed client or runs the standard command through g_menu_hooks and the window functions.
// Item states are not kept current in between: menus_refresh recomputes them when a menu opens or
// a shortcut is looked up. Opening, highlighting and closing only change g_open and mark areas,
// and menus_draw_bar and menus_draw_open paint later.
MenuHooks g_menu_hooks;

namespace {

// popup_rect, item_at and draw_popup each walk the items with these two heights, starting 2 pixels
// below the top. They must stay in step, or a click would hit a different item than the one drawn
// there.
constexpr int kItemHeight = 19;
constexpr int kSeparatorHeight = 8;
constexpr int kTitlePad = 10;
constexpr size_t kMaxEntries = 100;

const tb::RGBColor kGray{0x8800, 0x8800, 0x8800};
const tb::RGBColor kShadow{0x5000, 0x5000, 0x5000};

std::vector<Menu> g_menus;
std::vector<Window*> g_entries;
MenubarClient g_client;         // owner null: the standard menus
std::vector<Menu> g_standard;   // the standard menus while a client's show

// Bar order: positions 1 to n - 1, then 0 (File, Edit, Window, Help).
std::vector<int> draw_order() {
    // With four menus this gives 1, 2, 3, 0: menus_setup puts Help at position 0, so it lands at
    // the right end of the bar.
    std::vector<int> order;
    for (size_t p = 1; p < g_menus.size(); ++p)
        order.push_back(static_cast<int>(p));
    if (!g_menus.empty()) order.push_back(0);
    return order;
}

struct OpenMenu {
    int menu = -1;        // position in g_menus, -1 none
    // The mouse can set this to a disabled item. draw_popup then paints no highlight and choose
    // refuses the item.
    int hot = -1;         // highlighted item index, -1 none
    // A button release acts on the menu only when this is set; see mouseUp in menus_take_event.
    bool tracking = false; // the button is down since the menu opened
    bool by_key = false;   // opened from the keyboard: mnemonics underlined
    bool dirty = false;    // to be drawn again
    // In frame coordinates, worked out when the menu opens or a client updates its menus. Hit
    // tests, drawing and closing all use this copy, so it must be recomputed whenever the items
    // change.
    tb::Rect rect{0, 0, 0, 0};
};
OpenMenu g_open;


// Measures in the current port's font, so the port and font must be set before the call. The cap
// of 255 characters is the one the DrawText calls for titles and items use, which keeps measured
// and drawn widths equal.
short text_width(const std::string& s) {
    return tb::TextWidth(s.data(), 0, static_cast<short>(std::min<size_t>(s.size(), 255)));
}

void bar_font() {
    tb::TextFont(3);
    tb::TextSize(12);
    tb::TextFace(tb::normal);
}

// The mnemonics of the standard menus: item number -> letter.
struct Mnemonic {
    short menu;
    short item;
    char letter;
};
constexpr Mnemonic kMnemonics[] = {
    {kHelpMenu, 1, 'A'},  {kFileMenu, 1, 'N'}, {kFileMenu, 2, 'O'}, {kFileMenu, 3, 'C'},
    {kFileMenu, 5, 'S'},  {kFileMenu, 6, 'a'}, {kFileMenu, 8, 'M'}, {kFileMenu, 10, 'Q'},
    {kEditMenu, 1, 'U'},  {kEditMenu, 3, 't'}, {kEditMenu, 4, 'C'}, {kEditMenu, 5, 'P'},
    {kEditMenu, 6, 'l'},  {kEditMenu, 8, 'O'}, {kEditMenu, 9, 'R'}, {kWindowMenu, 1, 'A'},
    {kWindowMenu, 3, 'M'},
};

// The search is case-sensitive, and a letter the text does not contain gives 0, so an item never
// answers to a letter that could not be underlined in it.
unsigned char mnemonic_of(short menu, short item, const std::string& text) {
    for (const Mnemonic& m : kMnemonics)
        if (m.menu == menu && m.item == item)
            return text.find(m.letter) != std::string::npos ? static_cast<unsigned char>(m.letter) : 0;
    return 0;
}

// A menu from its MENU resource (layout in toolbox/resources.h).
Menu load_menu(short id) {
    Menu m;
    m.id = id;
    tb::Handle h = tb::GetResource(tb::FourCC("MENU"), id);
    if (!h || !*h) {
        error("menu %d: not in the resource file", id);
        return m;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(*h);
    // The title starts at byte 6, after the enable flags in bytes 2 to 5. Fewer than 7 bytes leave
    // no room even for the title's length byte.
    size_t n = static_cast<size_t>(tb::GetHandleSize(h)), at = 6;
    if (n < 7) return m;
    uint32_t enable;
    // Copied rather than read through a cast pointer, because p + 2 need not be aligned for a
    // 32-bit read. The bytes are taken in the machine's own order.
    std::memcpy(&enable, p + 2, 4);
    // Reads a length byte and that many characters, then moves past them. With a length of 4 at
    // offset 6 it takes bytes 7 to 10 and leaves the offset at 11. Text that would run past the
    // end fails without moving.
    auto pstr = [&](std::string& out) {
        if (at >= n) return false;
        size_t len = p[at];
        if (at + 1 + len > n) return false;
        out.assign(reinterpret_cast<const char*>(p + at + 1), len);
        at += 1 + len;
        return true;
    };
    if (!pstr(m.title)) return m;
    for (int i = 1;; ++i) {
        MenuItem it;
        // An empty text ends the list. An item whose four attribute bytes are cut off is dropped,
        // since the offset already stands behind its text here.
        if (!pstr(it.text) || it.text.empty() || at + 4 > n) break;
        // Upper case, because menu_shortcut compares against an upper-cased key.
        it.key = static_cast<unsigned char>(std::toupper(p[at + 1]));
        it.checked = p[at + 2] != 0;
        it.separator = it.text == "-";
        // Bit i holds the state of item i, so item 3 tests bit 3. Items from 31 on have no flag
        // read and start enabled; separators stay disabled whatever their bit says.
        it.enabled = !it.separator && (i >= 31 || (enable >> i & 1));
        it.mnemonic = mnemonic_of(id, static_cast<short>(i), it.text);
        at += 4;
        m.items.push_back(std::move(it));
    }
    if (!m.title.empty()) m.mnemonic = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(m.title[0])));
    return m;
}

// Searches only the menus now on the bar, so the standard ones waiting in g_standard are not
// found. The pointer is good only until g_menus next changes.
Menu* menu_by_id(short id) {
    for (Menu& m : g_menus)
        if (m.id == id) return &m;
    return nullptr;
}

// Items count from 1. A missing menu or item is ignored, so a menu that failed to load does no
// harm here, and separators cannot be enabled, which keeps the arrow keys and choose off them.
void set_enabled(short menu, short item, bool on) {
    Menu* m = menu_by_id(menu);
    if (m && item >= 1 && item <= static_cast<short>(m->items.size()) && !m->items[item - 1].separator)
        m->items[item - 1].enabled = on;
}

void set_checked(short menu, short item, bool on) {
    Menu* m = menu_by_id(menu);
    if (m && item >= 1 && item <= static_cast<short>(m->items.size())) m->items[item - 1].checked = on;
}

bool is_patcher(t_object* o) {
    return o && class_name(o) == gensym("patcher");
}

// The front window with a record (floating windows left out), or null.
Window* front_record_window() {
    Window* w = front();
    return w && w->rec ? w : nullptr;
}

// With no hook installed the item is shown. build_window_menu and menu_command both ask this, and
// their item numbers agree only while the answer stays the same.
bool console_item_shown() {
    return !(g_menu_hooks.console_item_hidden && g_menu_hooks.console_item_hidden());
}

// Rebuilds the items from nothing. Item 1 is fixed; with the console shown, 2 is a separator, 3
// the console, 4 a separator, and the windows start at 5. Without it they start at 3. menu_command
// subtracts the same offsets, so a change of layout here needs one there.
void build_window_menu() {
    Menu* m = menu_by_id(kWindowMenu);
    if (!m) return;
    m->items.clear();
    MenuItem all;
    all.text = "All Windows Active";
    all.mnemonic = 'A';
    all.checked = g_menu_hooks.all_windows_active && g_menu_hooks.all_windows_active();
    m->items.push_back(all);
    if (console_item_shown()) {
        MenuItem sep;
        sep.text = "-";
        sep.separator = true;
        sep.enabled = false;
        m->items.push_back(sep);
        MenuItem con;
        con.text = g_menu_hooks.standalone && g_menu_hooks.standalone() ? "Status" : "Kiv";
        con.key = 'M';
        con.mnemonic = mnemonic_of(kWindowMenu, 3, con.text);
        m->items.push_back(con);
    }
    std::vector<WindowEntry> entries = window_entries();
    g_entries.clear();
    // g_entries is emptied before this return, so with no windows no old entry can be picked, and
    // the menu does not end in a separator.
    if (entries.empty()) return;
    MenuItem sep;
    sep.text = "-";
    sep.separator = true;
    sep.enabled = false;
    m->items.push_back(sep);
    // Each window is added to the items and to g_entries in the same step, so the nth window item
    // matches entry n - 1.
    for (WindowEntry& e : entries) {
        MenuItem it;
        it.text = e.text;
        m->items.push_back(std::move(it));
        g_entries.push_back(e.window);
    }
}

// The Edit items' states and the Undo text for the front window w, from
// its owner's answers to chkmenu and undoitem (asked with the window's port
// current). How they combine with wind_setundo:
// - Undo: the owner's answer; left at -1 (or no chkmenu), the state
//   wind_setundo set.
// - The Undo text: the owner's undoitem text; when it wrote none and left
//   Undo at -1, the text wind_setundo set; otherwise "Undo".
// - An owner without chkmenu keeps Cut, Copy, Paste and Clear enabled: it
//   ignores what it cannot do (plug-in windows written before chkmenu).
void set_edit_states(Window* w) {
    // The -1 marks an Undo state the owner has not set; it is tested as left_alone below.
    t_menustate state{-1, 0, 0};
    char text[256] = {};
    bool answered = false;
    if (Owner* o = owner(w)) {
        tb::GrafPtr saved = tb::CurrentPort();
        tb::SetPort(port(w));
        answered = o->chkmenu(w, &state);
        // The chkmenu call runs the owner's code, which may close the window or change its owner,
        // so both are checked again before the second call.
        if (alive(w) && owner(w) == o) o->undoitem(w, text);
        tb::SetPort(saved);
    }
    // The owner writes into a plain buffer, so the last byte is forced to zero before the text is
    // read as a string.
    text[sizeof text - 1] = 0;
    if (!answered) state.m_edit = state.m_paste = 1;
    bool left_alone = state.m_undo < 0;
    set_enabled(kEditMenu, 1, left_alone ? undo_enabled() : state.m_undo != 0);
    for (short i : {3, 4, 6})
        set_enabled(kEditMenu, i, state.m_edit != 0);
    set_enabled(kEditMenu, 5, state.m_paste != 0);
    if (Menu* e = menu_by_id(kEditMenu); e && !e->items.empty())
        e->items[0].text = text[0] ? std::string(text)
                           : left_alone && !undo_text().empty() ? undo_text()
                                                                : std::string("Undo");
}

void set_states() {
    bool midi = g_menu_hooks.midi_setup_ok && g_menu_hooks.midi_setup_ok();
    Window* w = front_record_window();
    if (w) {
        set_enabled(kFileMenu, 2, true);
        set_enabled(kFileMenu, 3, w->rec->w_closebox != 0);
        // Save and Save As when the owner writes documents (a top-level
        // patcher).
        set_enabled(kFileMenu, 5, can_save(w));
        set_enabled(kFileMenu, 6, can_save(w));
        set_edit_states(w);
    } else {
        // With no such window these items are all enabled. The commands that need a window look
        // for one again when they run, so choosing them then has no effect.
        for (short i : {2, 3, 5, 6})
            set_enabled(kFileMenu, i, true);
        for (short i : {1, 3, 4, 5, 6})
            set_enabled(kEditMenu, i, true);
        if (Menu* e = menu_by_id(kEditMenu); e && !e->items.empty()) e->items[0].text = "Undo";
    }
    set_enabled(kFileMenu, 8, midi);
    set_checked(kEditMenu, 8, g_menu_hooks.overdrive && g_menu_hooks.overdrive());
    set_enabled(kEditMenu, 9, g_menu_hooks.halted && g_menu_hooks.halted());
}

// ---------------------------------------------------------------------------
// Geometry

tb::Rect title_rect(int pos) {
    tb::GrafPtr saved = tb::CurrentPort();
    tb::SetPort(frame_port());
    bar_font();
    int x = 6;
    tb::Rect r{0, 0, 0, 0};
    for (int p : draw_order()) {
        int w = text_width(g_menus[static_cast<size_t>(p)].title) + 2 * kTitlePad;
        if (p == pos) {
            r = tb::Rect{0, s16(x), s16(kMenuBarHeight - 1), s16(x + w)};
            break;
        }
        x += w;
    }
    tb::SetPort(saved);
    return r;
}

std::string shortcut_text(const MenuItem& it) {
    return it.key ? std::string("Ctrl+") + static_cast<char>(it.key) : std::string();
}

// An item takes 24 + text + 20 pixels, and 24 + shortcut more when it has a key: text 60 and
// shortcut 40 give 168. The widest item wins, with a minimum of 120. The height starts at 4 for
// the edges, so two items and a separator make 4 + 19 + 19 + 8 = 50.
tb::Rect popup_rect(int pos) {
    const Menu& m = g_menus[static_cast<size_t>(pos)];
    tb::GrafPtr saved = tb::CurrentPort();
    tb::SetPort(frame_port());
    bar_font();
    int width = 120, height = 4;
    for (const MenuItem& it : m.items) {
        int w = 24 + text_width(it.text) + 20;
        if (it.key) w += 24 + text_width(shortcut_text(it));
        width = std::max(width, w);
        height += it.separator ? kSeparatorHeight : kItemHeight;
    }
    tb::SetPort(saved);
    tb::Rect t = title_rect(pos);
    tb::Rect f = frame_rect();
    // Moves the pop-up left until it ends 3 pixels inside the frame. The limit at 0 comes second,
    // so a pop-up wider than the frame starts at the left edge instead of off screen.
    int left = std::min<int>(t.left, f.right - width - 3);
    left = std::max(0, left);
    int bottom = std::min<int>(kMenuBarHeight + height, f.bottom - 2);
    return tb::Rect{s16(kMenuBarHeight - 1), s16(left), s16(bottom), s16(left + width)};
}

// The item under a frame point of the open menu, or -1.
int item_at(tb::Point pt) {
    if (g_open.menu < 0 || !tb::PtInRect(pt, &g_open.rect)) return -1;
    const Menu& m = g_menus[static_cast<size_t>(g_open.menu)];
    int y = g_open.rect.top + 2;
    for (size_t i = 0; i < m.items.size(); ++i) {
        int h = m.items[i].separator ? kSeparatorHeight : kItemHeight;
        if (pt.v >= y && pt.v < y + h) return m.items[i].separator ? -1 : static_cast<int>(i);
        y += h;
    }
    return -1;
}

// The menu title under a frame point, or -1.
int title_at(tb::Point pt) {
    if (pt.v < 0 || pt.v >= kMenuBarHeight) return -1;
    for (size_t p = 0; p < g_menus.size(); ++p) {
        tb::Rect r = title_rect(static_cast<int>(p));
        if (pt.h >= r.left && pt.h < r.right) return static_cast<int>(p);
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Drawing

void draw_title(int pos, bool hot) {
    tb::Rect r = title_rect(pos);
    if (r.right <= r.left) return;
    tb::RGBForeColor(hot ? &kHilite : &kWhite);
    tb::PaintRect(&r);
    tb::RGBForeColor(hot ? &kWhite : &kBlack);
    bar_font();
    const Menu& m = g_menus[static_cast<size_t>(pos)];
    tb::MoveTo(s16(r.left + kTitlePad), 14);
    tb::DrawText(m.title.data(), 0, static_cast<short>(std::min<size_t>(m.title.size(), 255)));
    if (g_open.by_key && m.mnemonic) {
        tb::MoveTo(s16(r.left + kTitlePad), 16);
        tb::LineTo(s16(r.left + kTitlePad + text_width(m.title.substr(0, 1)) - 1), 16);
    }
    tb::RGBForeColor(&kBlack);
}

void draw_popup() {
    const Menu& m = g_menus[static_cast<size_t>(g_open.menu)];
    tb::Rect r = g_open.rect;
    tb::RGBForeColor(&kWhite);
    tb::PaintRect(&r);
    tb::RGBForeColor(&kShadow);
    tb::FrameRect(&r);
    bar_font();
    tb::FontInfo fi;
    tb::GetFontInfo(&fi);
    int y = r.top + 2;
    for (size_t i = 0; i < m.items.size(); ++i) {
        const MenuItem& it = m.items[i];
        if (it.separator) {
            tb::RGBForeColor(&kGray);
            tb::MoveTo(s16(r.left + 1), s16(y + kSeparatorHeight / 2));
            tb::LineTo(s16(r.right - 2), s16(y + kSeparatorHeight / 2));
            y += kSeparatorHeight;
            continue;
        }
        bool hot = static_cast<int>(i) == g_open.hot && it.enabled;
        if (hot) {
            tb::Rect h{s16(y), s16(r.left + 1), s16(y + kItemHeight), s16(r.right - 1)};
            tb::RGBForeColor(&kHilite);
            tb::PaintRect(&h);
        }
        const tb::RGBColor* ink = hot ? &kWhite : it.enabled ? &kBlack : &kGray;
        tb::RGBForeColor(ink);
        // Centres the text in the row. With ascent 12 and descent 3 the baseline is (19 + 12 - 3)
        // / 2 = 14 pixels below the item's top.
        int base = y + (kItemHeight + fi.ascent - fi.descent) / 2;
        if (it.checked) {
            static const char kCheck = static_cast<char>(0xC3); // the check mark
            tb::MoveTo(s16(r.left + 6), s16(base));
            tb::DrawText(&kCheck, 0, 1);
        }
        tb::MoveTo(s16(r.left + 22), s16(base));
        tb::DrawText(it.text.data(), 0, static_cast<short>(std::min<size_t>(it.text.size(), 255)));
        size_t at = it.mnemonic ? it.text.find(static_cast<char>(it.mnemonic)) : std::string::npos;
        if (g_open.by_key && at != std::string::npos) {
            // The underline starts where the text before the letter ends, so it sits under the
            // first match even in the middle of a word.
            int x0 = r.left + 22 + text_width(it.text.substr(0, at));
            int x1 = x0 + text_width(it.text.substr(at, 1)) - 1;
            tb::MoveTo(s16(x0), s16(base + 2));
            tb::LineTo(s16(x1), s16(base + 2));
        }
        if (it.key) {
            std::string k = shortcut_text(it);
            tb::MoveTo(s16(r.right - 10 - text_width(k)), s16(base));
            tb::DrawText(k.data(), 0, static_cast<short>(k.size()));
        }
        y += kItemHeight;
    }
    tb::RGBForeColor(&kBlack);
}

// The rectangle is copied before the reset wipes it, as it is still needed to invalidate the area.
// Does nothing when no menu is open, so callers need not check. Those that need the position, such
// as choose, must read it before this call.
void close_open() {
    if (g_open.menu < 0) return;
    tb::Rect r = g_open.rect;
    g_open = OpenMenu{};
    inval_global(r);
    inval_global(tb::Rect{0, 0, kMenuBarHeight, frame_rect().right});
}

// The order matters: another open menu is closed first so that its area is invalidated, and the
// items are refreshed before popup_rect measures them. tracking is not set here, and switching
// menus resets it, so mouse callers set it after this call.
void open_menu(int pos, bool by_key) {
    if (pos < 0 || static_cast<size_t>(pos) >= g_menus.size()) return;
    if (g_open.menu >= 0 && g_open.menu != pos) close_open();
    menus_refresh();
    g_open.menu = pos;
    g_open.hot = -1;
    g_open.by_key = by_key;
    g_open.rect = popup_rect(pos);
    g_open.dirty = true;
    inval_global(tb::Rect{0, 0, kMenuBarHeight, frame_rect().right});
    // Opened by key, the first enabled item is highlighted at once. If none is enabled, hot stays
    // -1 and Return only closes the menu.
    if (by_key) {
        const Menu& m = g_menus[static_cast<size_t>(pos)];
        for (size_t i = 0; i < m.items.size(); ++i)
            if (m.items[i].enabled) {
                g_open.hot = static_cast<int>(i);
                break;
            }
    }
}

// An unchanged item marks nothing dirty, so moving the mouse within one item causes no redraw.
void set_hot(int item) {
    if (item == g_open.hot) return;
    g_open.hot = item;
    g_open.dirty = true;
}

// Closes the menu whatever the item, so a disabled item or -1 closes it without running a command.
// Indexes count from 0 and command items from 1, hence the + 1.
void choose(int item) {
    int pos = g_open.menu;
    close_open();
    if (pos < 0 || item < 0) return;
    const Menu& m = g_menus[static_cast<size_t>(pos)];
    if (static_cast<size_t>(item) >= m.items.size() || !m.items[static_cast<size_t>(item)].enabled) return;
    menu_command(m.id, static_cast<short>(item + 1));
}

// Position in g_menus of the next menu on the bar (dir +1 right, -1 left).
int next_on_bar(int pos, int dir) {
    std::vector<int> order = draw_order();
    int n = static_cast<int>(order.size());
    if (n == 0) return pos;
    int at = 0;
    for (int i = 0; i < n; ++i)
        if (order[static_cast<size_t>(i)] == pos) at = i;
    return order[static_cast<size_t>(((at + dir) % n + n) % n)];
}

// Needs an open menu. Skips disabled items and wraps round: with 5 items, down from index 4 gives
// (4 + 1 + 5) % 5 = 0. With nothing highlighted it starts at the first or last item. The limit of
// n steps ends the search when no item is enabled.
void move_hot(int dir) {
    const Menu& m = g_menus[static_cast<size_t>(g_open.menu)];
    int n = static_cast<int>(m.items.size());
    if (n == 0) return;
    int i = g_open.hot;
    for (int step = 0; step < n; ++step) {
        i = i < 0 ? (dir > 0 ? 0 : n - 1) : (i + dir + n) % n;
        if (m.items[static_cast<size_t>(i)].enabled) {
            set_hot(i);
            return;
        }
    }
}

// Needs an open menu. True means the key was used up. The switch comes before the cmdKey test, so
// its codes act on the menu even with that modifier down.
bool take_key(const tb::EventRecord& e) {
    auto ch = static_cast<unsigned char>(e.message & tb::charCodeMask);
    switch (ch) {
    case 27: close_open(); return true;
    case 13:
    case 3: choose(g_open.hot); return true;
    case 30: move_hot(-1); return true;
    case 31: move_hot(1); return true;
    case 28:
    case 29: {
        bool by_key = g_open.by_key;
        open_menu(next_on_bar(g_open.menu, ch == 29 ? 1 : -1), true);
        g_open.by_key = by_key || true;
        return true;
    }
    default: break;
    }
    if (e.modifiers & tb::cmdKey) {
        // A shortcut while a menu is open: the menu closes, the command runs.
        close_open();
        return false;
    }
    const Menu& m = g_menus[static_cast<size_t>(g_open.menu)];
    for (size_t i = 0; i < m.items.size(); ++i) {
        const MenuItem& it = m.items[i];
        // Both sides are upper-cased, so the letter works with or without Shift. The first enabled
        // match wins.
        if (it.enabled && it.mnemonic && std::toupper(it.mnemonic) == std::toupper(ch)) {
            choose(static_cast<int>(i));
            return true;
        }
    }
    return true; // other keys go nowhere while a menu is open
}

// Owner of the About window. There is a single instance, so title and version hold what the last
// about_show was given. disposed clears w, so the event code does not take a closed box for an
// open one.
struct AboutBox final : Owner {
    Window* w = nullptr;
    std::string title, version;
    void update(Window* win) override {
        tb::Rect v = view_rect(win);
        tb::RGBForeColor(&kWhite);
        tb::PaintRect(&v);
        tb::RGBForeColor(&kBlack);
        tb::TextFont(3);
        tb::TextSize(18);
        tb::TextFace(tb::bold);
        // Measured after the 18-point bold font is set; measuring earlier would centre the title
        // by the wrong width.
        short tw = text_width(title);
        tb::MoveTo(s16((v.left + v.right - tw) / 2), s16(v.top + 44));
        tb::DrawText(title.data(), 0, static_cast<short>(std::min<size_t>(title.size(), 255)));
        tb::TextSize(12);
        tb::TextFace(tb::normal);
        std::string line = "Version " + version;
        tb::MoveTo(s16(v.left + 34), s16(v.bottom - 20));
        tb::DrawText(line.data(), 0, static_cast<short>(std::min<size_t>(line.size(), 255)));
    }
    void disposed(Window*) override { w = nullptr; }
};
AboutBox g_about;

void about_close() {
    if (!g_about.w) return;
    Window* w = g_about.w;
    // Cleared before dispose, so code that runs during the disposal and asks for the box finds
    // none.
    g_about.w = nullptr;
    dispose(w);
}

} // namespace

// ---------------------------------------------------------------------------

void about_show(const char* app_title, const char* version) {
    // Any earlier box goes first, because g_about can track only one window.
    about_close();
    g_about.title = app_title ? app_title : "";
    g_about.version = version ? version : "";
    tb::Rect c = client_rect();
    int width = 420, height = 120;
    // Centres the box in the client area: from 0 to 800 across, left is (0 + 800 - 420) / 2 = 190.
    int left = (c.left + c.right - width) / 2, top = (c.top + c.bottom - height) / 2;
    g_about.w = create(&g_about, tb::Rect{s16(top), s16(left), s16(top + height), s16(left + width)},
                       kFloating | kNoTitle, "About");
    if (g_about.w) show(g_about.w);
}

Window* about_window() {
    return g_about.w;
}

void menus_setup() {
    // While a client's menus show, the standard ones are loaded into the waiting vector, so the
    // client's menus stay on the bar.
    std::vector<Menu>& standard = g_client.owner ? g_standard : g_menus;
    standard.clear();
    // The order fixes the positions: menu_shortcut looks for the Edit menu at 2, and draw_order
    // puts position 0 last.
    for (short id : {kHelpMenu, kFileMenu, kEditMenu})
        standard.push_back(load_menu(id));
    // This menu has no resource; build_window_menu fills in its items at each refresh.
    Menu w;
    w.id = kWindowMenu;
    w.title = "Window";
    w.mnemonic = 'W';
    standard.push_back(std::move(w));
    g_open = OpenMenu{};
    menus_refresh();
    inval_global(tb::Rect{0, 0, kMenuBarHeight, frame_rect().right});
}

// A client sets its own states through its callback. The standard rebuild is skipped then, because
// g_menus does not hold the standard menus.
void menus_refresh() {
    if (g_client.owner) {
        if (g_client.refresh) g_client.refresh(g_client.owner);
        return;
    }
    if (g_menus.empty()) return;
    build_window_menu();
    set_states();
}

const std::vector<Menu>& menus() {
    return g_menus;
}

std::vector<Window*> window_menu_windows() {
    return g_entries;
}

// The point where mouse, menu keys and shortcuts meet; item counts from 1. It does not look at the
// item's enabled state: choose and menu_shortcut do that before they call.
void menu_command(short id, short item) {
    close_open();
    if (g_client.owner) {
        if (g_client.select) g_client.select(g_client.owner, id, item);
        return;
    }
    Window* fw = front_record_window();
    auto edit = [](const char* what) { edit_front(what); };
    switch (id) {
    case kHelpMenu:
        if (item == 1 && g_menu_hooks.about) g_menu_hooks.about();
        // Item 153 is what menu_shortcut sends for Ctrl+H when no menu item has that key.
        if (item == 153 && fw && fw->owner) fw->owner->edit(fw, "help");
        break;
    case kFileMenu:
        switch (item) {
        case 1: if (g_menu_hooks.new_text) g_menu_hooks.new_text(); break;
        case 2: if (g_menu_hooks.open) g_menu_hooks.open(); break;
        case 3: if (fw && fw->rec->w_closebox) close_window(fw); break;
        case 5: if (fw) save_window(fw, false); break;
        case 6: if (fw) save_window(fw, true); break;
        case 8: if (g_menu_hooks.midi_setup) g_menu_hooks.midi_setup(); break;
        case 10: if (g_menu_hooks.quit) g_menu_hooks.quit(); break;
        default: break;
        }
        break;
    case kEditMenu:
        switch (item) {
        case 1: edit("undo"); break;
        case 3: edit("cut"); break;
        case 4: edit("copy"); break;
        case 5: edit("paste"); break;
        case 6: edit("clr"); break;
        case 8: if (g_menu_hooks.toggle_overdrive) g_menu_hooks.toggle_overdrive(); break;
        case 9: if (g_menu_hooks.resume) g_menu_hooks.resume(); break;
        default: break;
        }
        break;
    case kWindowMenu: {
        if (item == 1) {
            if (g_menu_hooks.toggle_all_windows_active) g_menu_hooks.toggle_all_windows_active();
            break;
        }
        bool con = console_item_shown();
        if (con && item == 3) {
            if (g_menu_hooks.show_console) g_menu_hooks.show_console();
            break;
        }
        // Undoes the layout of build_window_menu: with the console shown, item 6 is index 1. The
        // separator before the windows gives -1 and is rejected by the range test.
        int index = item - (con ? 5 : 3);
        if (index >= 0 && static_cast<size_t>(index) < g_entries.size()) {
            Window* w = g_entries[static_cast<size_t>(index)];
            if (alive(w)) show(w);
        }
        break;
    }
    default: break;
    }
}

// True means the key was used up, even when the item it names is disabled. The accelerators are
// tried first, then Alt with a title letter, then Ctrl with the items' keys.
bool menu_shortcut(unsigned char ch, int code, uint16_t mods) {
    if (g_menus.empty()) return false;
    bool ctrl = mods & tb::cmdKey, shift = mods & tb::shiftKey, alt = mods & tb::optionKey;
    // The accelerators: Alt+Backspace, Shift+Delete, Ctrl+Insert, Shift+Insert.
    short accel = 0;
    // The values are item numbers in the Edit menu: 1 undo, 3 cut, 4 copy, 5 paste, as in
    // menu_command.
    if (alt && !ctrl && ch == 8) accel = 1;
    else if (shift && !ctrl && ch == 127) accel = 3;
    else if (ctrl && !shift && code == platform::keys::kInsert) accel = 4;
    else if (shift && !ctrl && code == platform::keys::kInsert) accel = 5;
    if (accel) {
        // Items of the Edit menu, the menu at position 2 (a menubar
        // object's Edit menu too).
        menus_refresh();
        if (g_menus.size() > 2) {
            const Menu& m = g_menus[2];
            if (accel <= static_cast<short>(m.items.size()) && m.items[static_cast<size_t>(accel - 1)].enabled)
                menu_command(m.id, accel);
        }
        return true;
    }
    if (alt && !ctrl) {
        // Alt with a title's letter opens that menu.
        for (size_t p = 0; p < g_menus.size(); ++p)
            if (g_menus[p].mnemonic && std::toupper(ch) == g_menus[p].mnemonic) {
                open_menu(static_cast<int>(p), true);
                return true;
            }
        return false;
    }
    // Only printable ASCII with Ctrl goes on. Shift makes no difference from here, as the
    // character is upper-cased before the comparison.
    if (!ctrl || ch < 0x20 || ch >= 0x7F) return false;
    // No menu need have been opened since the last change, so the enabled states are recomputed
    // before they are tested.
    menus_refresh();
    unsigned char k = static_cast<unsigned char>(std::toupper(ch));
    for (const Menu& m : g_menus)
        for (size_t i = 0; i < m.items.size(); ++i)
            if (m.items[i].key == k) {
                // The search must end right after the command: it can rebuild or replace g_menus,
                // and the loops still hold references into it.
                if (m.items[i].enabled) menu_command(m.id, static_cast<short>(i + 1));
                return true;
            }
    // Reached only when no item on the bar uses H, so a menu's own shortcut takes precedence.
    if (k == 'H') {
        menu_command(kHelpMenu, 153);
        return true;
    }
    return false;
}

// Draws into the current port, which the caller sets, limited to clip.
void menus_draw_bar(tb::RgnHandle clip) {
    tb::Rect mb{0, 0, kMenuBarHeight, frame_rect().right};
    tb::SetClip(clip);
    tb::RGBForeColor(&kWhite);
    tb::PaintRect(&mb);
    tb::RGBForeColor(&kBlack);
    tb::MoveTo(0, kMenuBarHeight - 1);
    tb::LineTo(s16(mb.right - 1), kMenuBarHeight - 1);
    for (size_t p = 0; p < g_menus.size(); ++p)
        draw_title(static_cast<int>(p), static_cast<int>(p) == g_open.menu);
    // Makes the next menus_draw_open paint the open title and its pop-up again over the fresh bar.
    if (g_open.menu >= 0) g_open.dirty = true;
}

void menus_draw_open(tb::RgnHandle changed) {
    if (g_open.menu < 0) return;
    // Draws if the menu itself changed or if something under the pop-up was redrawn; otherwise
    // what is on screen still holds.
    if (!g_open.dirty && !tb::RectInRgn(&g_open.rect, changed)) return;
    g_open.dirty = false;
    tb::GrafPtr saved = tb::CurrentPort();
    tb::SetPort(frame_port());
    tb::Rect all = frame_rect();
    // The pop-up lies over the windows, so the clip is opened to the whole frame.
    tb::ClipRect(&all);
    tb::PenNormal();
    draw_title(g_open.menu, true);
    draw_popup();
    tb::SetPort(saved);
    // A dirty menu is drawn even where changed does not cover it, so both drawn rectangles are
    // passed to damage.
    damage(g_open.rect);
    damage(title_rect(g_open.menu));
}

bool menu_is_open() {
    return g_open.menu >= 0;
}

// True means the event is used up and goes no further. Two ways of choosing work: press a title,
// drag and release on an item, or click a title, release, then click an item.
bool menus_take_event(const tb::EventRecord& e) {
    if (g_about.w && alive(g_about.w)) {
        // The About box is modal: a key or button press closes it.
        if (e.what == tb::mouseDown || e.what == tb::keyDown || e.what == tb::autoKey) {
            about_close();
            return true;
        }
        // While the box is up, releases are swallowed too, such as that of the press or key that
        // brought it up.
        if (e.what == tb::mouseUp || e.what == tb::keyUp) return true;
    }
    if (g_menus.empty()) return false;
    bool open = g_open.menu >= 0;
    switch (e.what) {
    case tb::mouseDown: {
        int t = title_at(e.where);
        if (t >= 0) {
            // tracking is off once the button has been released, so this is a second click on the
            // open title.
            if (open && g_open.menu == t && !g_open.tracking) {
                close_open();
                return true;
            }
            open_menu(t, false);
            g_open.tracking = true;
            return true;
        }
        if (!open) return false;
        int it = item_at(e.where);
        // A separator or the pop-up's edge gives -1 but still lies inside the menu: the highlight
        // goes and the menu stays open.
        if (it >= 0 || tb::PtInRect(e.where, &g_open.rect)) {
            g_open.tracking = true;
            set_hot(it);
            return true;
        }
        close_open(); // a click elsewhere only closes the menu
        return true;
    }
    case tb::mouseUp: {
        if (!open) return false;
        bool was = g_open.tracking;
        g_open.tracking = false;
        // No press since the menu opened, as with one opened by key, so the release chooses
        // nothing.
        if (!was) return true;
        int it = item_at(e.where);
        if (it >= 0) {
            choose(it);
            return true;
        }
        if (title_at(e.where) == g_open.menu) return true; // stays open for a second click
        // Released over a separator or the edge, the menu stays open; anywhere outside it closes.
        if (!tb::PtInRect(e.where, &g_open.rect)) close_open();
        return true;
    }
    case tb::osEvt:
        if (!open || (e.message >> 24) != tb::mouseMovedMessage) return false;
        {
            int t = title_at(e.where);
            if (t >= 0 && t != g_open.menu) {
                // open_menu closes the old menu and with it resets tracking. Restoring it lets a
                // drag along the bar go on, so the release still chooses an item.
                bool tracking = g_open.tracking;
                open_menu(t, false);
                g_open.tracking = tracking;
                return true;
            }
            int it = item_at(e.where);
            if (it >= 0 || tb::PtInRect(e.where, &g_open.rect)) set_hot(it);
        }
        return false; // motion also sets the cursor
    case tb::keyDown:
    case tb::autoKey:
        if (!open) return false;
        return take_key(e);
    default: return false;
    }
}

// Closes the visible windows with unsaved changes. The first close_window that returns nonzero
// stops it with false; windows closed before that stay closed.
bool close_dirty_windows() {
    // The windows are collected first, since closing one during the walk would change what is
    // being walked. Each is tested again before its turn, because closing one can affect another.
    std::vector<Window*> list;
    each([](Window* w, void* a) {
            if (w->rec && visible(w) && dirty(w)) static_cast<std::vector<Window*>*>(a)->push_back(w);
        },
         &list);
    for (Window* w : list)
        if (alive(w) && visible(w) && dirty(w) && close_window(w) != 0) return false;
    return true;
}

void menus_close() {
    close_open();
}

// Unlike menus_close, this drops the open menu without invalidating anything. The menus themselves
// and an installed client stay.
void menus_reset() {
    about_close();
    g_open = OpenMenu{};
    g_entries.clear();
}

std::vector<WindowEntry> window_entries() {
    // The windows from the front: records only, not the console's, not
    // floating ones; at most 100.
    std::vector<WindowEntry> entries;
    // The limit applies before the sort, so with more than 100 windows the ones nearest the front
    // are kept. The list goes through the void pointer because the callback captures nothing.
    each([](Window* w, void* a) {
            auto* out = static_cast<std::vector<WindowEntry>*>(a);
            if (out->size() >= kMaxEntries || !w->rec || !visible(w)) return;
            if (w == console_window() || (wflags(w) & kFloating)) return;
            std::string t = title(w);
            if (t.empty()) t = w->rec->w_title;
            out->push_back(WindowEntry{std::move(t), w});
        },
         &entries);
    // Descending byte order; a prefix after the longer text.
    std::stable_sort(entries.begin(), entries.end(), [](const WindowEntry& a, const WindowEntry& b) {
        // The arguments are swapped to sort downwards: "a", "ab", "b" come out as "b", "ab", "a".
        // Comparing as unsigned puts bytes from 0x80 up above ASCII, and the stable sort leaves
        // equal titles in front-to-back order.
        return std::lexicographical_compare(b.text.begin(), b.text.end(), a.text.begin(), a.text.end(),
                                            [](char x, char y) {
                                                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                            });
    });
    // A window whose owner is not a patcher shows its class.
    for (WindowEntry& e : entries) {
        t_object* o = e.window->rec->w_owner;
        // Added after the sort, so the class name does not affect the order. A window "Notes"
        // whose owner's class is named text reads "Notes (text)".
        if (o && !is_patcher(o) && class_name(o)) e.text += std::string(" (") + class_name(o)->name + ")";
    }
    return entries;
}

// The result says whether there was an owner to ask, not whether it did anything. fw is not used
// after the call, since the command may have closed the window.
bool edit_front(const char* what) {
    Window* fw = front_record_window();
    if (!fw || !owner(fw)) return false;
    tb::GrafPtr saved = tb::CurrentPort();
    tb::SetPort(port(fw));
    owner(fw)->edit(fw, what);
    tb::SetPort(saved);
    return true;
}

void menubar_install(const MenubarClient& client, std::vector<Menu> menus) {
    if (!client.owner) return;
    // g_open.menu is an index into g_menus, so the menu must be closed before the menus are
    // exchanged.
    close_open();
    MenubarClient previous = g_client;
    // Only the first client moves the standard menus aside. When one client follows another they
    // already wait in g_standard, and a swap would put the old client's menus in their place.
    if (!previous.owner) g_standard.swap(g_menus);
    g_client = client;
    g_menus = std::move(menus);
    g_entries.clear();
    // Called once the new client is in place, so a menubar_remove by the old owner from inside the
    // callback finds another owner and does nothing. A client that installs again is not told it
    // was replaced.
    if (previous.owner && previous.owner != client.owner && previous.replaced) previous.replaced(previous.owner);
    if (frame_is_open()) inval_global(tb::Rect{0, 0, kMenuBarHeight, frame_rect().right});
}

void menubar_update(void* owner, std::vector<Menu> menus) {
    // Calls from an owner that has since been replaced are ignored.
    if (!owner || owner != g_client.owner) return;
    // The open menu stays open when it is still there.
    if (g_open.menu >= 0 && static_cast<size_t>(g_open.menu) >= menus.size()) close_open();
    g_menus = std::move(menus);
    if (g_open.menu >= 0) {
        // The new items can differ in number and width, and hit tests and drawing rely on the
        // stored rectangle.
        g_open.rect = popup_rect(g_open.menu);
        g_open.dirty = true;
    }
    if (frame_is_open()) inval_global(tb::Rect{0, 0, kMenuBarHeight, frame_rect().right});
}

void menubar_remove(void* owner) {
    if (!owner || owner != g_client.owner) return;
    close_open();
    // Cleared before menus_refresh below, which would otherwise call the departing client instead
    // of rebuilding the standard menus. Their states were not updated while they waited, so that
    // refresh is needed.
    g_client = MenubarClient{};
    g_menus.swap(g_standard);
    g_standard.clear();
    menus_refresh();
    if (frame_is_open()) inval_global(tb::Rect{0, 0, kMenuBarHeight, frame_rect().right});
}

void* menubar_owner() {
    return g_client.owner;
}

} // namespace kiv::windows
