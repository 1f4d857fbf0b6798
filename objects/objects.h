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

// ---------------------------------------------------------------------------
// Expressions (expr.cpp, with the language in expr_lang.cpp; the exported
// expr_new and expr_eval) and conditional messages (if.cpp).
void register_expr();
void register_if();

// ---------------------------------------------------------------------------
// Named communication (names.cpp): send (s), receive (r), value (v), grab,
// pcontrol, error.
void register_names();

// ---------------------------------------------------------------------------
// Tables (table.cpp): the table data shared by name, the `table` object
// (saved as `vtable`), table documents, table_get, table_dirty and
// tabfromhandle.
void register_table();

// The application's shared random generator (shared_random.cpp): the next
// draw, 1 to 2^31 - 2. One state for the whole program, seeded from the
// tick count on first use; shared_random_seed reseeds it (0: from the tick
// count). Any thread.
int32_t shared_random();
void shared_random_seed(int64_t n);

// Stores value at index of the table data bound to name, through the
// table's own element setter (the index is limited to the table). False
// when the name is not bound to table data.
bool table_store(t_symbol* name, long index, long value);

// What table data needs from the table window, which belongs to the user
// interface. Each may stay null (no windows, and --nogui): no window is
// made, nothing is shown or drawn, and the visibility asked for is only
// recorded (written back as the "window shown" flag). `data` is the table
// data object (bound to the table's name).
struct TableWindowHooks {
    // Shows (true) or hides the data's window, making it first.
    void (*show)(t_object* data, bool visible) = nullptr;
    // True while the data's window is showing.
    bool (*showing)(t_object* data) = nullptr;
    // An element changed (old value given): redraw it if it is on screen.
    void (*element)(t_object* data, long index, long old_value) = nullptr;
    // Size, range or many values changed: lay out and redraw everything.
    void (*redraw)(t_object* data) = nullptr;
    // The data is being freed: its window goes.
    void (*freed)(t_object* data) = nullptr;
};
extern TableWindowHooks g_table_window_hooks;

// Closes every table opened as a document (held until its window closes):
// each goes unless table objects use it. Run at the program's end.
void table_close_documents();

// The window edited the table: every `table` object using it outputs bang
// on its right outlet. Main thread.
void table_edited(t_object* data);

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
