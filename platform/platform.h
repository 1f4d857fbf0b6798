// The platform layer's interface to the rest of the program.
//
// Operating-system services that the subsystems above must not call
// directly: the monotonic clock (CLOCK_MONOTONIC, in milliseconds), the
// 60-per-second tick count derived from it, absolute sleeps, thread ids,
// real-time priority, and the keyboard state that the key-state queries
// read. Everything here may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include <cstdint>

namespace kiv::platform {

// ---------------------------------------------------------------------------
// Time

// Milliseconds on the monotonic clock (CLOCK_MONOTONIC; its origin is the
// machine's boot, so only differences mean anything).
double monotonic_ms();
// Sleeps until the monotonic clock reaches deadline_ms (absolute, so that a
// periodic loop does not drift). Returns at once for a past deadline.
void sleep_until_ms(double deadline_ms);
// A sleep that another thread can end early: wait_until sleeps until the
// absolute deadline (as sleep_until_ms) or until wake() is called; a wake
// that came while nobody waited ends the next wait at once. One thread
// waits; any thread wakes (an atomic increment and a futex wake-up).
class Waker {
  public:
    void wait_until(double deadline_ms);
    void wake();

  private:
    std::atomic<uint32_t> word_{0};
    uint32_t seen_ = 0;
};
// The toolbox tick count: 60 per second on the monotonic clock.
uint32_t TickCount();

// ---------------------------------------------------------------------------
// Threads

// The calling thread's kernel id (gettid).
long thread_id();
// Asks for SCHED_FIFO at the given priority for the calling thread; false
// when the system refuses (no privilege, no real-time budget). The thread
// keeps its previous policy then.
bool set_realtime_priority(int priority);
// Names the calling thread for debuggers and `top` (15 characters kept).
void set_thread_name(const char* name);

// ---------------------------------------------------------------------------
// Keyboard state

// The program's view of which keys are held. Without a display nothing is
// ever down; the windowed program feeds it from its key events. Codes are
// 0 to 255: a key with a character has the code of its unshifted ASCII
// character ('.' is the period key, 'a' the A key); the named keys below
// have codes of their own.
namespace keys {
enum Code : int {
    kShift = 0x01,
    kCtrl = 0x02,
    kAlt = 0x03,
    kCapsLock = 0x04, // the key itself; see set_caps_lock for the toggle
    kInsert = 0x05,   // character 5, the toolbox's help/insert character
    kBackspace = 0x08,
    kTab = 0x09,
    kReturn = 0x0D,
    kEscape = 0x1B,
    kLeft = 0x1C,
    kRight = 0x1D,
    kUp = 0x1E,
    kDown = 0x1F,
    kPeriod = '.',
    kDelete = 0x7F,
};
// Records a key going down or up. Codes outside 0-255 are ignored.
void set_down(int code, bool down);
// Records whether Caps Lock is toggled on.
void set_caps_lock(bool on);
// Forgets every key (all up, Caps Lock off): focus lost, tests.
void clear();
// True while the key is held.
bool down(int code);
// True when any key is held.
bool any_down();
// True while Caps Lock is toggled on.
bool caps_lock();
} // namespace keys

} // namespace kiv::platform
