// The built-in object classes: the interface to the rest of the program.
//
// Each class family lives in a file of its own and registers its classes
// (and their registry constructors) from register_all(), which the
// program's start-up calls once after the kernel and the patcher.
//
// Threads: main thread, unless an entry says otherwise.
#pragma once

#include "kernel/kernel.h"
#include "kiv/patcher.h"

#include <atomic>
#include <cstdint>

namespace kiv::objects {

// Defines every built-in class of this library. Later calls do nothing.
void register_all();

// ---------------------------------------------------------------------------
// Environment notifications (environment.cpp)

void register_environment();

// print (print.cpp)
void register_print();

// The application option noloadbangdisable: loadbang objects then answer
// loadbang even while Control and Shift are held.
extern std::atomic<bool> g_noloadbangdisable;

// A key went down / up (the events the application does not consume): every
// key (keyup) object sends, right to left, the modifier flags, the key code
// and the character code. Shift with Return reports character code 3.
void key_event(long character, long keycode, long modifiers);
void keyup_event(long character, long keycode, long modifiers);

// A patcher window was activated (1) or deactivated (0): every `active`
// object directly inside the patcher outputs the state.
void active_notify(t_patcher* p, long state);

// The application was asked to open a document it does not handle itself:
// offered to every `opened` object whose file type matches (type 0: any).
// True when some object took it.
bool offer_document(const char* name, const char* full_path, uint32_t type);

// ---------------------------------------------------------------------------
// Timing objects (timing.cpp): metro, delay and del, pipe, line, timer.
void register_timing();

// Operators (operators.cpp): + - * / % > >= < <= == != & | && || << >>,
// abs, random, accum.
void register_operators();

// ---------------------------------------------------------------------------
// Flow and routing (flow.cpp): gate, switch, select, route, messfilt,
// trigger, bangbang. Lists and storage (lists.cpp): pack, unpack, swap,
// fswap, change, int, float, bag. Message box and comment (message.cpp).

void register_flow();
void register_lists();
void register_message();

// Preset capture: while a preset box collects a snapshot, collecting()
// returns the binbuf the objects append their records to ("preset"
// answers); null otherwise. Installed by the preset box. Main thread.
struct PresetHooks {
    struct kiv_binbuf* (*collecting)() = nullptr;
};
extern PresetHooks g_preset_hooks;

// What message boxes and comments need from the user interface. Each may
// stay null (no windows): nothing is drawn and the box colour table is
// not consulted.
struct TextBoxHooks {
    // The box's content or colour changed: redraw it soon (any thread; the
    // drawing itself belongs on the main thread).
    void (*redraw)(t_box* b) = nullptr;
    // The box colour table entry of index 1 to 15 (16-bit components).
    void (*boxcolor)(int index, uint16_t rgb[3]) = nullptr;
    // The index of a colour in the box colour table, or 0.
    int (*boxcolor_find)(const uint16_t rgb[3]) = nullptr;
};
extern TextBoxHooks g_textbox_hooks;

// The content of a message box or a comment (null for other boxes).
const struct kiv_atombuf* message_content(const t_box* b);
const struct kiv_atombuf* comment_content(const t_box* b);

// The recent-messages list of message boxes (at most 16, newest first).
// Main thread.
int recent_message_count();
t_symbol* recent_message(int i); // null when out of range

} // namespace kiv::objects
