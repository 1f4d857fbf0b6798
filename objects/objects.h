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

} // namespace kiv::objects
