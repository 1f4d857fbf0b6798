// The frame's drawn menu bar: the Help (328), File (329), Edit (330) and
// Window (331) menus, their commands, item states and shortcuts.
//
// Menus 328 to 330 come from the program's resource file (MENU resources);
// the Window menu is made here and rebuilt each time the menus are
// refreshed (before a menu opens, after a window closes, before a shortcut
// runs). The bar draws the menus in the order File, Edit, Window, Help;
// positions in the menu list keep the order 328, 329, 330, 331 (a command
// number c means item (c mod 256) + 1 of the menu at position c / 256).
//
// A menu opens by a click on its title (a press held and released on an
// item chooses it; a click that is released on the title leaves the menu
// open for a second click), by Alt with the title's underlined letter (F,
// E, W, H); then the arrow keys move, Return chooses, Escape closes, and a
// letter chooses the item it underlines. Ctrl with an item's key runs that
// item (Ctrl+H the help command); Alt+Backspace, Shift+Delete, Ctrl+Insert
// and Shift+Insert are Undo, Cut, Copy and Paste.
//
// The open menu is drawn over the windows after each update pass; closing
// it invalidates what it covered. Main thread only.
#pragma once

#include "windows/windows.h"

#include <string>
#include <vector>

namespace kiv::windows {

constexpr short kHelpMenu = 328;
constexpr short kFileMenu = 329;
constexpr short kEditMenu = 330;
constexpr short kWindowMenu = 331;

struct MenuItem {
    std::string text; // Mac Roman, shown literally
    unsigned char key = 0; // Ctrl shortcut (upper case), 0 none
    unsigned char mnemonic = 0; // letter underlined while the menu is open
    bool enabled = true;
    bool checked = false;
    bool separator = false;
};

struct Menu {
    short id = 0;
    std::string title;
    unsigned char mnemonic = 0;
    std::vector<MenuItem> items;
};

// What the menu commands need from the program (each may stay null; a
// command without its hook does nothing).
struct MenuHooks {
    void (*about)() = nullptr;                 // Help 1
    void (*new_text)() = nullptr;              // File 1
    void (*open)() = nullptr;                  // File 2: the open dialog
    bool (*midi_setup_ok)() = nullptr;         // a MIDI driver was found
    void (*midi_setup)() = nullptr;            // File 8
    void (*quit)() = nullptr;                  // File 10
    bool (*overdrive)() = nullptr;             // Edit 8: state and toggle
    void (*toggle_overdrive)() = nullptr;
    bool (*halted)() = nullptr;                // Edit 9: Resume
    void (*resume)() = nullptr;
    bool (*all_windows_active)() = nullptr;    // Window 1
    void (*toggle_all_windows_active)() = nullptr;
    bool (*console_item_hidden)() = nullptr;   // Window 2 and 3 left out
    bool (*standalone)() = nullptr;            // "Status" instead of "Kiv"
    void (*show_console)() = nullptr;          // Window 3
};
extern MenuHooks g_menu_hooks;

// A menubar object's bar in place of the standard menus. While one is
// installed the bar shows its menus (position 0, its About menu, drawn
// last as the Help menu is; the others in their order), every choice and
// shortcut goes to `select` with the menu's id and the item, and each menu
// refresh calls `refresh` instead of setting the standard items' states.
// Installing another client calls the previous one's `replaced`; removing
// the installed one brings the standard menus back. One client at a time.
struct MenubarClient {
    void* owner = nullptr;
    void (*select)(void* owner, short menu, short item) = nullptr;
    void (*refresh)(void* owner) = nullptr;
    void (*replaced)(void* owner) = nullptr;
};
void menubar_install(const MenubarClient& client, std::vector<Menu> menus);
// New contents for the installed client's menus (nothing when owner is not
// the installed one).
void menubar_update(void* owner, std::vector<Menu> menus);
// The standard menus back, when owner's bar is installed.
void menubar_remove(void* owner);
// The installed client's owner, or null.
void* menubar_owner();
// The Window menu's window entries from the front as the standard menu
// lists them (sorted, at most 100), with their texts.
struct WindowEntry {
    std::string text;
    Window* window;
};
std::vector<WindowEntry> window_entries();
// An Edit command ("undo", "cut", "copy", "paste", "clr") to the front
// window's owner with its port current; false with no front window.
bool edit_front(const char* what);
// The front window's own Save (or Save As, which always asks for a name):
// its owner writes it (saveto). 0 saved; -1 cancelled, failed or no window.
int save_front(bool save_as);

// Loads menus 328 to 330 from the resource file and makes the Window menu.
// A missing menu resource leaves that menu empty (reported once).
void menus_setup();
// Rebuilds the Window menu and sets every item's state for the front window.
void menus_refresh();
// The menus as they stand (position order 328, 329, 330, 331).
const std::vector<Menu>& menus();
// The Window menu's window entries, in item order (after the last refresh).
std::vector<Window*> window_menu_windows();
// Runs item `item` (1-based) of menu `id` as the menu bar would. The menu
// must be enabled; items that are disabled are still run (callers check).
void menu_command(short id, short item);
// Ctrl, Alt or Shift key shortcuts: true when the key ran a command.
bool menu_shortcut(unsigned char ch, int code, uint16_t modifiers);

// The bar and the open menu (manager.cpp, events.cpp).
void menus_draw_bar(tb::RgnHandle clip);
// Draws the open menu over everything (after update_now's windows) when
// something drew under it or it changed.
void menus_draw_open(tb::RgnHandle changed);
bool menu_is_open();
// An event while a menu may be open, or a click in the bar: true when the
// menus took it.
bool menus_take_event(const tb::EventRecord& e);
// Closes the open menu (nothing chosen).
void menus_close();
// The About box: a floating window centred in the client area with the
// application title and "Version " + version; any key or mouse button
// press closes it (and goes no further).
void about_show(const char* app_title, const char* version);
Window* about_window(); // null when closed
// Before a quit: every shown dirty window is asked to close (the save
// question); false when one of them cancelled (the quit stops there).
bool close_dirty_windows();
// Forgets the menus' windows (the frame closes).
void menus_reset();

} // namespace kiv::windows
