// The menubar object (class menubar): a patch's own menu bar in the main
// frame. The program's interface to it.
//
// A menubar is made by "#N menubar count options" in a document (its
// definition follows as "#X" lines up to "#X end") or by typing
// "menubar count" in a box and sending it the same messages. Defined, it
// has a fixed About menu, File and Edit menus whose standard items may be
// redirected to the patch, a Window menu and up to sixteen menus of its
// own (menus 5 to count); each menu has an outlet. "int 1" puts its menus
// in the frame's bar in place of the standard ones (windows/menus.h,
// menubar_install); "int 0", "stop", the File menu's "Kiv Menus" item or
// freeing the object bring the standard menus back.
//
// Headless (no frame) the object keeps working: its messages, its choices
// ("select"), its outlets and its records are the same; nothing is shown.
// Main thread only.
#pragma once

namespace kiv::menubar {

// Defines the class (registry entry "menubar"). Later calls do nothing.
void register_class();

} // namespace kiv::menubar
