// The menubar object (see menubar.h).
//
// Record: the menu count n (4 to 20: About, File, Edit, Window and the
// patch's menus 5 to n) and the options (0x1 no Overdrive item, 0x2 no
// Resume item, 0x4 no MIDI Setup item); a number u from a program-wide
// counter makes the menu ids: About u + 5000, File u + 5100, Edit u + 5200,
// Window u + 5300, menu m u + 5300 + 100 m. One int outlet per menu, menu 1
// leftmost.
//
// Invariants:
// - The definition (Def) is kept as it was given, atoms and all, so "psave"
//   writes it back unchanged; the built menus (Menubar::menus, one per menu
//   in bar position order) are made from it at "end" and then changed only
//   by the messages that check, enable, mark or append items.
// - A definition message that is refused changes nothing.
// - "#X" is bound to the object from its creation by "#N menubar" (or from
//   "about") until "end".
// - installed is true exactly while the frame's bar shows this object's
//   menus (windows::menubar_owner() == this).
//
// Item texts use the menu syntax of the toolbox: a text "-" (or "(-") is a
// separator, a leading "(" makes the item disabled, and "/" followed by one
// character at the end makes that character the item's Ctrl shortcut.
#include "menubar/menubar.h"

#include "documents/documents.h"
#include "kernel/kernel.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "scheduler/scheduler.h"
#include "windows/menus.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace kiv::menubar {
namespace {

constexpr int kMinMenus = 4;
constexpr int kMaxMenus = 20; // 16 of the patch's own
constexpr int kAbout = 1, kFile = 2, kEdit = 3, kWindow = 4;

using windows::Menu;
using windows::MenuItem;

struct Item {
    long id = 0;
    std::vector<t_atom> text;
};

struct OwnMenu {
    bool made = false;
    std::vector<t_atom> title;
    std::vector<Item> items;
};

struct Def {
    t_symbol* about_sel = nullptr;
    std::vector<t_atom> about;
    bool has_open = false, has_new = false, has_saveas = false, close = false;
    long open_v = -1, new_v = -1, saveas_v = -1;
    std::vector<Item> file, edit;
    std::vector<OwnMenu> own; // menus 5 to n
};

// Item positions (from 1; 0 when absent) in the built File and Edit menus.
struct Positions {
    int f_new = 0, f_open = 0, f_close = 0, f_save = 0, f_saveas = 0, f_items = 0, f_midi = 0,
        f_kiv = 0, f_quit = 0;
    int e_items = 0, e_overdrive = 0, e_resume = 0;
};

struct Menubar {
    t_object ob;
    short n;
    short options;
    short u;
    bool defined;
    bool defining;
    bool installed;
    bool reinstall; // shown when a new definition began: shown again at its end
    Def* def;
    std::vector<Menu>* menus;                 // n menus once defined
    std::vector<windows::Window*>* windows;   // the Window menu's windows
    Positions pos;
    t_outlet* out[kMaxMenus];
};

t_method_entry* g_class = nullptr;
short g_counter = 0;

bool is_menubar(void* x) {
    return x && is_live(x) && class_name(x) == gensym("menubar");
}

struct Lockout {
    short saved;
    Lockout() : saved(lockout_set(1)) {}
    ~Lockout() { lockout_set(saved); }
};

std::string joined(const std::vector<t_atom>& atoms) {
    std::string s;
    for (const t_atom& a : atoms) {
        std::string t = atom_text(a); // with its leading blank
        if (!t.empty() && t[0] == ' ') t.erase(0, 1);
        if (!s.empty()) s += ' ';
        s += t;
    }
    return s;
}

// One item from its text in the toolbox's menu syntax.
MenuItem parse_item(const std::string& text) {
    MenuItem it;
    std::string t = text;
    if (t == "-" || t == "(-") {
        it.text = "-";
        it.separator = true;
        it.enabled = false;
        return it;
    }
    if (!t.empty() && t[0] == '(') {
        it.enabled = false;
        t.erase(0, 1);
    }
    if (t.size() >= 2 && t[t.size() - 2] == '/' && t.back() != ' ') {
        it.key = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(t.back())));
        t.resize(t.size() - 2);
    }
    it.text = t;
    return it;
}

MenuItem separator() {
    return parse_item("-");
}

short menu_id(const Menubar* x, int m) {
    switch (m) {
    case kAbout: return static_cast<short>(x->u + 5000);
    case kFile: return static_cast<short>(x->u + 5100);
    case kEdit: return static_cast<short>(x->u + 5200);
    case kWindow: return static_cast<short>(x->u + 5300);
    default: return static_cast<short>(x->u + 5300 + 100 * m);
    }
}

// The menu number (1 to n) of a menu id, or 0.
int menu_of(const Menubar* x, long id) {
    for (int m = 1; m <= x->n; ++m)
        if (menu_id(x, m) == id) return m;
    return 0;
}

bool overdrive_on() {
    const auto& h = windows::g_menu_hooks;
    return h.overdrive ? h.overdrive() : sched::overdrive_setting();
}

// Builds every menu from the definition.
void build(Menubar* x) {
    const Def& d = *x->def;
    std::vector<Menu> menus(static_cast<size_t>(x->n));
    Positions p;
    auto add = [](Menu& m, MenuItem it) {
        m.items.push_back(std::move(it));
        return static_cast<int>(m.items.size());
    };
    for (int m = 1; m <= x->n; ++m)
        menus[static_cast<size_t>(m - 1)].id = menu_id(x, m);

    Menu& about = menus[0];
    about.title = "Help";
    add(about, parse_item(d.about.empty() ? "(About This Kiv-based Application" : joined(d.about)));

    Menu& file = menus[1];
    file.title = "File";
    if (d.has_new) p.f_new = add(file, parse_item("New/N"));
    if (d.has_open) p.f_open = add(file, parse_item("Open/O"));
    if (d.close) p.f_close = add(file, parse_item("Close/W"));
    if (!file.items.empty()) add(file, separator());
    if (d.has_saveas) {
        p.f_save = add(file, parse_item("Save/S"));
        p.f_saveas = add(file, parse_item("Save As..."));
    }
    p.f_items = static_cast<int>(file.items.size()) + 1;
    for (const Item& it : d.file)
        add(file, parse_item(joined(it.text)));
    add(file, separator());
    const auto& h = windows::g_menu_hooks;
    if (!(x->options & 0x4) && h.midi_setup_ok && h.midi_setup_ok()) {
        p.f_midi = add(file, parse_item("Midi Setup"));
        add(file, separator());
    }
    if (!(h.standalone && h.standalone())) p.f_kiv = add(file, parse_item("Kiv Menus"));
    p.f_quit = add(file, parse_item("Quit/Q"));

    Menu& edit = menus[2];
    edit.title = "Edit";
    for (const char* t : {"Undo/Z", "-", "Cut/X", "Copy/C", "Paste/V", "Clear"})
        add(edit, parse_item(t));
    if (!d.edit.empty()) {
        add(edit, separator());
        p.e_items = static_cast<int>(edit.items.size()) + 1;
        for (const Item& it : d.edit)
            add(edit, parse_item(joined(it.text)));
    }
    if ((x->options & 0x3) != 0x3 && !edit.items.back().separator) add(edit, separator());
    if (!(x->options & 0x1)) {
        p.e_overdrive = add(edit, parse_item("Overdrive"));
        edit.items.back().checked = overdrive_on();
    }
    if (!(x->options & 0x2)) p.e_resume = add(edit, parse_item("(Resume"));

    Menu& window = menus[3];
    window.title = "Window";
    add(window, parse_item("Under Construction"));

    for (int m = 5; m <= x->n; ++m) {
        const OwnMenu& o = d.own[static_cast<size_t>(m - 5)];
        Menu& menu = menus[static_cast<size_t>(m - 1)];
        if (!o.made) continue;
        menu.title = joined(o.title);
        for (const Item& it : o.items)
            add(menu, parse_item(joined(it.text)));
    }
    for (Menu& m : menus)
        if (!m.title.empty())
            m.mnemonic = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(m.title[0])));
    *x->menus = std::move(menus);
    x->pos = p;
    x->windows->clear();
    x->defined = true;
}

// The built menus in bar order: About, File, Edit, the patch's menus that
// were made, Window last.
std::vector<Menu> bar(const Menubar* x) {
    std::vector<Menu> out;
    const std::vector<Menu>& m = *x->menus;
    for (size_t i = 0; i < m.size(); ++i)
        if (i != static_cast<size_t>(kWindow - 1) && (i < 3 || !m[i].title.empty())) out.push_back(m[i]);
    if (m.size() >= static_cast<size_t>(kWindow)) out.push_back(m[static_cast<size_t>(kWindow - 1)]);
    return out;
}

void push(Menubar* x) {
    if (x->installed) windows::menubar_update(x, bar(x));
}

MenuItem* item_at(Menubar* x, long m, long i) {
    if (!x->defined || m < 1 || m > x->n || i < 1) return nullptr;
    Menu& menu = (*x->menus)[static_cast<size_t>(m - 1)];
    if (i > static_cast<long>(menu.items.size())) return nullptr;
    return &menu.items[static_cast<size_t>(i - 1)];
}

void send(Menubar* x, int m, long v) {
    Lockout lock;
    outlet_int(x->out[m - 1], v);
}

// ---------------------------------------------------------------------------
// The frame's side

void fixwind(Menubar* x);
void resume_item(Menubar* x, long on);
void* menubar_select(Menubar* x, t_symbol*, long argc, t_atom* argv);

void client_select(void* owner, short menu, short item) {
    t_atom a[2] = {atom_long(menu), atom_long(item)};
    menubar_select(static_cast<Menubar*>(owner), nullptr, 2, a);
}

void client_refresh(void* owner) {
    auto* x = static_cast<Menubar*>(owner);
    fixwind(x);
    const auto& h = windows::g_menu_hooks;
    resume_item(x, h.halted ? h.halted() : sched::halted());
}

void client_replaced(void* owner) {
    auto* x = static_cast<Menubar*>(owner);
    if (is_menubar(x)) x->installed = false;
}

void install(Menubar* x) {
    if (x->installed) return;
    if (!x->defined) {
        error("menubar: no menus defined yet; the standard menus stay");
        return;
    }
    windows::MenubarClient c;
    c.owner = x;
    c.select = client_select;
    c.refresh = client_refresh;
    c.replaced = client_replaced;
    x->installed = true;
    fixwind(x);
    windows::menubar_install(c, bar(x));
}

void restore(Menubar* x) {
    x->installed = false;
    windows::menubar_remove(x); // nothing unless the bar is this object's
}

void deferred_int(Menubar* x, t_symbol*, short argc, t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_LONG) return;
    if (argv[0].value.i) {
        install(x);
    } else {
        restore(x);
    }
}

void fixwind(Menubar* x) {
    if (!x->defined) return;
    Menu& w = (*x->menus)[static_cast<size_t>(kWindow - 1)];
    std::vector<windows::WindowEntry> entries = windows::window_entries();
    w.items.clear();
    x->windows->clear();
    for (windows::WindowEntry& e : entries) {
        MenuItem it;
        it.text = e.text; // literal: window titles are not menu syntax
        w.items.push_back(std::move(it));
        x->windows->push_back(e.window);
    }
    push(x);
}

void resume_item(Menubar* x, long on) {
    if (!x->defined || !x->pos.e_resume) return;
    MenuItem* it = item_at(x, kEdit, x->pos.e_resume);
    if (!it || it->enabled == (on != 0)) return;
    it->enabled = on != 0;
    push(x);
}

// ---------------------------------------------------------------------------
// Definition messages

bool all_longs(long argc, const t_atom* argv, long n) {
    if (argc < n) return false;
    for (long i = 0; i < n; ++i)
        if (argv[i].kind != A_LONG) return false;
    return true;
}

void bad_args(t_symbol* s) {
    error("menubar: %s: bad or missing arguments", s->name);
}

bool may_define(Menubar* x, t_symbol* s) {
    if (x->defining) return true;
    error("menubar: %s message can't occur now", s->name);
    return false;
}

std::vector<t_atom> rest(long argc, const t_atom* argv, long from) {
    return from < argc ? std::vector<t_atom>(argv + from, argv + argc) : std::vector<t_atom>{};
}

void* menubar_about(Menubar* x, t_symbol* s, long argc, t_atom* argv) {
    if (x->defined) {
        // A new definition starts from nothing; a bar on show is shown
        // again when the definition ends.
        x->reinstall = x->installed;
        restore(x);
        *x->def = Def{};
        x->def->own.resize(static_cast<size_t>(x->n - 4));
        x->menus->clear();
        x->defined = false;
    }
    x->def->about_sel = s;
    x->def->about = rest(argc, argv, 0);
    x->defining = true;
    sym::hashX->thing = x;
    return nullptr;
}

// "open", "newitem", "saveas": one number.
void* menubar_fileitem(Menubar* x, t_symbol* s, long argc, t_atom* argv) {
    if (!all_longs(argc, argv, 1)) {
        bad_args(s);
        return nullptr;
    }
    long v = argv[0].value.i;
    Def& d = *x->def;
    const std::string n = s->name;
    if (n == "open") {
        d.has_open = true;
        d.open_v = v;
    } else if (n == "newitem") {
        d.has_new = true;
        d.new_v = v;
    } else {
        d.has_saveas = true;
        d.saveas_v = v;
    }
    return nullptr;
}

void* menubar_closeitem(Menubar* x) {
    x->def->close = true;
    return nullptr;
}

// "file" and "edit": id, text.
void* menubar_extra(Menubar* x, t_symbol* s, long argc, t_atom* argv) {
    if (!may_define(x, s)) return nullptr;
    if (argc < 2 || argv[0].kind != A_LONG) {
        bad_args(s);
        return nullptr;
    }
    Item it{argv[0].value.i, rest(argc, argv, 1)};
    (std::string(s->name) == "file" ? x->def->file : x->def->edit).push_back(std::move(it));
    return nullptr;
}

void* menubar_menutitle(Menubar* x, t_symbol* s, long argc, t_atom* argv) {
    if (!may_define(x, s)) return nullptr;
    if (argc < 2 || argv[0].kind != A_LONG) {
        bad_args(s);
        return nullptr;
    }
    long m = argv[0].value.i;
    if (m < kWindow || m > x->n) {
        error("menubar: menutitle: %ld illegal as menu number", m);
        return nullptr;
    }
    if (m == kWindow || x->def->own[static_cast<size_t>(m - 5)].made) {
        error("menubar: menutitle: menu %ld already taken", m);
        return nullptr;
    }
    OwnMenu& o = x->def->own[static_cast<size_t>(m - 5)];
    o.made = true;
    o.title = rest(argc, argv, 1);
    return nullptr;
}

// "item" (while defining) and "append" (at any time): m, id, text.
bool add_item(Menubar* x, t_symbol* s, long argc, t_atom* argv) {
    if (argc < 3 || argv[0].kind != A_LONG || argv[1].kind != A_LONG) {
        bad_args(s);
        return false;
    }
    long m = argv[0].value.i;
    if (m < 5 || m > x->n) {
        error("menubar: %s: %ld illegal as item number", s->name, m);
        return false;
    }
    OwnMenu& o = x->def->own[static_cast<size_t>(m - 5)];
    if (!o.made) {
        error("menubar: %s: menu %ld not initialized", s->name, m);
        return false;
    }
    o.items.push_back(Item{argv[1].value.i, rest(argc, argv, 2)});
    if (x->defined) {
        (*x->menus)[static_cast<size_t>(m - 1)].items.push_back(parse_item(joined(o.items.back().text)));
        push(x);
    }
    return true;
}

void* menubar_item(Menubar* x, t_symbol* s, long argc, t_atom* argv) {
    if (may_define(x, s)) add_item(x, s, argc, argv);
    return nullptr;
}

void* menubar_append(Menubar* x, t_symbol* s, long argc, t_atom* argv) {
    add_item(x, s, argc, argv);
    return nullptr;
}

void* menubar_end(Menubar* x) {
    if (x->defining) {
        x->defining = false;
        build(x);
        if (x->reinstall) install(x);
        x->reinstall = false;
    }
    if (sym::hashX->thing == x) sym::hashX->thing = nullptr;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Other messages

void* menubar_int(Menubar* x, long n) {
    t_atom a = atom_long(n != 0);
    defer(x, as_method(deferred_int), nullptr, 1, &a);
    return nullptr;
}

// "checkitem", "enableitem", "markitem": menu, item, flag or character.
void* menubar_itemstate(Menubar* x, t_symbol* s, long argc, t_atom* argv) {
    if (!all_longs(argc, argv, 2) || argc < 3) {
        bad_args(s);
        return nullptr;
    }
    MenuItem* it = item_at(x, argv[0].value.i, argv[1].value.i);
    if (!it) {
        error("menubar: %s: no item %ld in menu %ld", s->name, static_cast<long>(argv[1].value.i),
              static_cast<long>(argv[0].value.i));
        return nullptr;
    }
    const std::string n = s->name;
    long v = argv[2].kind == A_LONG ? argv[2].value.i
             : argv[2].kind == A_SYMBOL && argv[2].value.sym->name[0]
                 ? static_cast<unsigned char>(argv[2].value.sym->name[0])
                 : 0;
    if (n == "enableitem") {
        if (!it->separator) it->enabled = v != 0;
    } else {
        // A mark is shown as the check mark (a mark character of 0 clears).
        it->checked = v != 0;
    }
    push(x);
    return nullptr;
}

void* menubar_overdrive(Menubar* x, long on) {
    if (MenuItem* it = x->pos.e_overdrive ? item_at(x, kEdit, x->pos.e_overdrive) : nullptr) {
        it->checked = on != 0;
        push(x);
    }
    return nullptr;
}

void* menubar_resume(Menubar* x, long on) {
    resume_item(x, on);
    return nullptr;
}

void* menubar_fixwind(Menubar* x) {
    fixwind(x);
    return nullptr;
}

void* menubar_stop(Menubar* x) {
    restore(x);
    return nullptr;
}

void* menubar_switch(Menubar* x) {
    // Another bar took the frame's place: this one is no longer shown. (A
    // "switch" typed while the bar is still this one's changes nothing:
    // the window layer must never keep a client that forgot it.)
    if (windows::menubar_owner() != x) x->installed = false;
    return nullptr;
}

// Open: the number given, or with 0 or less the open dialog.
void send_or_run(Menubar* x, long v, void (*standard)()) {
    if (v > 0) {
        send(x, kFile, v);
    } else if (standard) {
        standard();
    }
}

void* menubar_select(Menubar* x, t_symbol*, long argc, t_atom* argv) {
    if (!all_longs(argc, argv, 2)) {
        bad_args(gensym("select"));
        return nullptr;
    }
    if (!x->defined) return nullptr;
    int m = menu_of(x, argv[0].value.i);
    long i = argv[1].value.i;
    // Separators are no choice (the bar never sends them).
    const MenuItem* chosen = item_at(x, m, i);
    if (!m || !chosen || chosen->separator) return nullptr;
    const Def& d = *x->def;
    const Positions& p = x->pos;
    const auto& h = windows::g_menu_hooks;
    switch (m) {
    case kAbout:
        if (i == 1) send(x, kAbout, 1);
        return nullptr;
    case kFile:
        if (i == p.f_new) {
            send(x, kFile, d.new_v);
        } else if (i == p.f_open) {
            send_or_run(x, d.open_v, h.open);
        } else if (i == p.f_close) {
            windows::close_front();
        } else if (i == p.f_save || i == p.f_saveas) {
            bool as = i == p.f_saveas;
            if (d.saveas_v > 0)
                send(x, kFile, as ? d.saveas_v : d.saveas_v - 1);
            else
                windows::save_front(as);
        } else if (i >= p.f_items && i < p.f_items + static_cast<long>(d.file.size())) {
            send(x, kFile, d.file[static_cast<size_t>(i - p.f_items)].id);
        } else if (i == p.f_midi) {
            if (h.midi_setup) h.midi_setup();
        } else if (i == p.f_kiv) {
            restore(x);
        } else if (i == p.f_quit) {
            if (h.quit) h.quit();
        }
        return nullptr;
    case kEdit: {
        static const char* const kEditCommands[] = {"undo", nullptr, "cut", "copy", "paste", "clr"};
        if (i >= 1 && i <= 6) {
            if (kEditCommands[i - 1]) windows::edit_front(kEditCommands[i - 1]);
        } else if (p.e_items && i >= p.e_items && i < p.e_items + static_cast<long>(d.edit.size())) {
            send(x, kEdit, d.edit[static_cast<size_t>(i - p.e_items)].id);
        } else if (i == p.e_overdrive) {
            if (h.toggle_overdrive) {
                h.toggle_overdrive();
            } else {
                sched::set_overdrive_setting(!sched::overdrive_setting());
            }
            menubar_overdrive(x, overdrive_on());
        } else if (i == p.e_resume) {
            if (h.resume) {
                h.resume();
            } else {
                sched::resume();
            }
            resume_item(x, 0);
        }
        return nullptr;
    }
    case kWindow:
        if (static_cast<size_t>(i) <= x->windows->size()) {
            windows::Window* w = (*x->windows)[static_cast<size_t>(i - 1)];
            bool alive = false;
            for (const windows::WindowEntry& e : windows::window_entries())
                alive = alive || e.window == w;
            if (alive) windows::show(w);
        }
        send(x, kWindow, i);
        return nullptr;
    default:
        send(x, m, i);
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// The record

void line(t_binbuf* doc, std::vector<t_atom> head, const std::vector<t_atom>& more = {}) {
    for (const t_atom& a : more)
        head.push_back(a);
    t_atom semi;
    semi.kind = A_SEMICOLON;
    semi.value.i = 0;
    head.push_back(semi);
    binbuf_append_atoms(doc, static_cast<long>(head.size()), head.data());
}

void* menubar_psave(Menubar* x, t_binbuf* doc) {
    t_atom X = atom_sym(sym::hashX);
    line(doc, {atom_sym(sym::hashN), atom_sym(gensym("menubar")), atom_long(x->n), atom_long(x->options)});
    if (!x->defined) {
        line(doc, {X, atom_sym(gensym("end"))});
        return nullptr;
    }
    const Def& d = *x->def;
    line(doc, {X, atom_sym(d.about_sel ? d.about_sel : gensym("about"))}, d.about);
    if (d.has_open) line(doc, {X, atom_sym(gensym("open")), atom_long(d.open_v)});
    if (d.has_new) line(doc, {X, atom_sym(gensym("newitem")), atom_long(d.new_v)});
    if (d.has_saveas) line(doc, {X, atom_sym(gensym("saveas")), atom_long(d.saveas_v)});
    if (d.close) line(doc, {X, atom_sym(gensym("closeitem"))});
    for (const Item& it : d.file)
        line(doc, {X, atom_sym(gensym("file")), atom_long(it.id)}, it.text);
    for (const Item& it : d.edit)
        line(doc, {X, atom_sym(gensym("edit")), atom_long(it.id)}, it.text);
    for (int m = 5; m <= x->n; ++m) {
        const OwnMenu& o = d.own[static_cast<size_t>(m - 5)];
        if (!o.made) continue;
        line(doc, {X, atom_sym(gensym("menutitle")), atom_long(m)}, o.title);
        for (const Item& it : o.items)
            line(doc, {X, atom_sym(gensym("item")), atom_long(m), atom_long(it.id)}, it.text);
    }
    line(doc, {X, atom_sym(gensym("end"))});
    return nullptr;
}

// ---------------------------------------------------------------------------
// Construction

void menubar_free(Menubar* x) {
    restore(x);
    if (sym::hashX->thing == x) sym::hashX->thing = nullptr;
    delete x->def;
    delete x->menus;
    delete x->windows;
    x->def = nullptr;
    x->menus = nullptr;
    x->windows = nullptr;
}

// "#N menubar count options" or a box "menubar count options".
void* menubar_new(long count, long options) {
    if (count > kMaxMenus)
        error("menubar: %ld menus asked for: at most %d (16 of the patch's own); %d made", count, kMaxMenus,
              kMaxMenus);
    auto* x = static_cast<Menubar*>(newobject(g_class));
    if (!x) return nullptr;
    x->n = static_cast<short>(std::clamp<long>(count, kMinMenus, kMaxMenus));
    x->options = static_cast<short>(options & 0xFFFF);
    // Ids stay within 16 bits and distinct per menu: u runs from 0 to 99.
    x->u = g_counter;
    g_counter = static_cast<short>((g_counter + 1) % 100);
    x->defined = x->defining = x->installed = x->reinstall = false;
    x->def = new Def;
    x->def->own.resize(static_cast<size_t>(x->n - 4));
    x->menus = new std::vector<Menu>;
    x->windows = new std::vector<windows::Window*>;
    x->pos = Positions{};
    // Outlets are made right to left, so menu 1's is the leftmost.
    for (int m = x->n; m >= 1; --m)
        x->out[m - 1] = intout(x);
    sym::hashX->thing = x;
    return x;
}

} // namespace

void register_class() {
    if (g_class) return;
    g_class = class_define({
        .name = "menubar",
        .ctor = as_method(menubar_new),
        .ctor_kinds = {A_DEFAULT_LONG, A_DEFAULT_LONG},
        .freefn = as_method(menubar_free),
        .size = sizeof(Menubar),
        .methods = {{"about", as_method(menubar_about), {A_UNTYPED}},
                    {"apple", as_method(menubar_about), {A_UNTYPED}},
                    {"open", as_method(menubar_fileitem), {A_UNTYPED}},
                    {"newitem", as_method(menubar_fileitem), {A_UNTYPED}},
                    {"saveas", as_method(menubar_fileitem), {A_UNTYPED}},
                    {"closeitem", as_method(menubar_closeitem)},
                    {"file", as_method(menubar_extra), {A_UNTYPED}},
                    {"edit", as_method(menubar_extra), {A_UNTYPED}},
                    {"menutitle", as_method(menubar_menutitle), {A_UNTYPED}},
                    {"item", as_method(menubar_item), {A_UNTYPED}},
                    {"end", as_method(menubar_end)},
                    {"int", as_method(menubar_int), {A_LONG}},
                    {"append", as_method(menubar_append), {A_UNTYPED}},
                    {"checkitem", as_method(menubar_itemstate), {A_UNTYPED}},
                    {"enableitem", as_method(menubar_itemstate), {A_UNTYPED}},
                    {"markitem", as_method(menubar_itemstate), {A_UNTYPED}},
                    {"overdrive", as_method(menubar_overdrive), {A_LONG}},
                    {"resume", as_method(menubar_resume), {A_LONG}},
                    {"select", as_method(menubar_select), {A_UNTYPED}},
                    {"fixwind", as_method(menubar_fixwind)},
                    {"stop", as_method(menubar_stop)},
                    {"switch", as_method(menubar_switch)},
                    {"psave", as_method(menubar_psave), {A_DIRECT_ONLY}},
                    {"save", as_method(menubar_psave), {A_DIRECT_ONLY}}},
    });
}

} // namespace kiv::menubar
