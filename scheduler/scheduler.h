// The scheduler's interface to the rest of the program.
//
// Logical time, clocks, the scheduler poll, the main-thread tick, the
// scheduler thread (overdrive), takeover, halt and Resume, batch time, and
// the queue of deferred work. Plug-ins use the C entries of kiv/sched.h and
// kiv/qelem.h; this header is for the program's own subsystems.
//
// Threads:
// - Main thread: start-up (init), the main-thread tick (queue service,
//   memory refill, and the poll unless overdrive is active), the batch
//   driver, settings, overdrive_begin/overdrive_end, halt/resume.
// - Scheduler thread: started by timer_start; every timer period it updates
//   the system time and, while overdrive is active, runs the poll at
//   interrupt level, holding the global critical region for the whole poll
//   (a tick that finds the region busy skips its poll).
// - Takeover thread: a component that calls the takeover record's poll.
// Locks, in order: the global critical region, then the clock-list lock (a
// recursive mutex held only for list surgery, and by a takeover poll for
// its whole poll), then the queue lock (a leaf). No clock or element
// function runs under the clock-list or queue lock, except under takeover.
//
// Batch time (the program's --batch, and tests):
//
//     kiv::sched::init();
//     ... load a patch, place clocks ...
//     kiv::sched::BatchEnd end = kiv::sched::run_batch();
//
// run_batch runs the main-thread tick exactly as real time would on an
// ideal machine whose main-thread ticks arrive every event interval (2 ms),
// except that ticks in which nothing can happen are skipped: after a tick,
// if deferred work is still queued the next tick comes one event interval
// later; otherwise logical time jumps straight to the first tick at or
// after the next due clock. Clock functions see their own due time (the
// lateness is below the slop), deferred work runs between clocks as in
// real time, and the order of everything is the order real time gives. It
// returns when nothing is scheduled or queued (idle), when request_quit was
// called (quit; the request is used up), when the scheduler is halted and
// nothing is queued (halted), or when the next tick would pass `until`
// (limit; logical time is then `until`). The timer must not be running.
#pragma once

#include "kernel/kernel.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

// A clock: a kernel object of the built-in class "clock" (plain data, its
// free method unsets it). Fields up to `sched` are the clock record proper
// (what setclocks and takedump read); the rest belongs to the scheduler's
// lists.
struct kiv_clock {
    t_object ob;
    kiv_clock* next;      // the next clock of a setclock's client list
    void* owner;          // passed to fn
    method fn;            // called as void fn(void* owner)
    int32_t reserved;     // 0; listed by takedump
    intptr_t state;       // kiv::sched::kUnset, kOnScheduler, or the setclock holding it
    double time;          // due time, ms
    kiv_scheduler* sched; // the alternate scheduler it belongs to (null: main), fixed
    // Scheduler lists (a pairing heap ordered by time, then placement).
    kiv_clock* child;
    kiv_clock* sibling;
    kiv_clock* prev; // previous sibling, or the parent for a first child
    uint64_t seq;    // placement number: equal times fire in placement order
    // Clocks bound to an alternate scheduler (so freeing it can release them).
    kiv_clock* bound_next;
    kiv_clock* bound_prev;
};

namespace kiv::sched {

// A time-ordered list of clocks, kept as an intrusive pairing heap ordered
// by (time, placement number): the head is the earliest clock, and clocks
// with equal times come out in the order they were placed, exactly as a
// sorted list would give them. Insertion is O(1), taking the head and
// removing any clock O(log n) amortised; nothing is allocated. A clock is
// on a list exactly while its state is kOnScheduler.
struct ClockList {
    kiv_clock* root = nullptr;
    size_t count = 0;

    void insert(kiv_clock* c);
    kiv_clock* head() const { return root; }
    void remove(kiv_clock* c); // c must be on this list
    // Takes every clock off (state kUnset), without firing any.
    void clear();
    // Calls fn(clock) for every clock in firing order (allocates; main thread).
    template <class F> void for_each_sorted(F fn) const;
};

} // namespace kiv::sched

// An alternate scheduler (class "scheduler", plain data).
struct kiv_scheduler {
    t_object ob;
    kiv::sched::ClockList list;
    double time;      // what "now" means for its clocks
    int32_t word;     // 0
    kiv_clock* bound; // every clock made while it was current
};

namespace kiv::sched {

constexpr intptr_t kUnset = -1;
constexpr intptr_t kOnScheduler = 0;

// ---------------------------------------------------------------------------
// Start-up

// Makes the clock class, binds "__takeover", installs the kernel hooks
// (scheduler halt, ring drain, main-thread calls) and records the calling
// thread as the main thread. Main thread; later calls do nothing.
void init();
// True on the thread that called init (on any thread before init).
bool is_main_thread();

// ---------------------------------------------------------------------------
// Time

// Where the scheduler reads the time. The default is the platform's
// monotonic clock and clock_nanosleep; tests install a fake that they step.
struct TimeSource {
    double (*now)(void* ctx);                        // monotonic ms
    void (*sleep_until)(void* ctx, double deadline); // the scheduler thread waits (absolute ms)
    void (*wake)(void* ctx);                         // ends a sleep_until early (timer stop)
    void* ctx;
};
// Installs a time source (null: the platform's). Only while the timer is
// stopped.
void set_time_source(const TimeSource* source);

// The logical time (what gettime reads) and the system time (elapsed time
// since the timer was first started, written by each timer tick).
double logical_time();
void set_logical_time(double ms);
double system_time();
void set_system_time(double ms);

// ---------------------------------------------------------------------------
// Settings (set by the application receiver; any thread)

double timer_period();          // 1.0
void set_timer_period(double);  // below 1 becomes 1 (timerincrement)
bool set_interval(double ms);   // only 1 <= ms <= 20; false when ignored
double slop();                  // 25.0
bool set_slop(double ms);       // only ms >= 1
long poll_throttle();           // 30
bool set_poll_throttle(long n); // only n > 0
long queue_throttle();          // 10
bool set_queue_throttle(long n);
long event_interval(); // main-thread tick period, ms (2)
bool set_event_interval(long ms);
long sleep_ticks(); // event-loop wait, ticks of 1/60 s (2)
bool set_sleep_ticks(long ticks);
bool overdrive_setting(); // the user setting
void set_overdrive_setting(bool on);

// ---------------------------------------------------------------------------
// The poll and the ticks

// One scheduler poll on the calling thread: fires due clocks of the main
// list (at most the poll throttle) and dispatches MIDI input between them.
void poll();
// The main-thread tick (every event interval, from the main loop's timer):
// queue service, memory refill, and the poll unless overdrive is active.
// Re-entry from inside a callback does nothing.
void main_tick();
// One service of the queue of deferred work (main thread): runs at most the
// queue throttle of elements; 1 when it ran any, else 0.
int queue_service();
// True when nothing is queued.
bool queue_empty();

// ---------------------------------------------------------------------------
// Overdrive and the scheduler thread

// The main loop's overdrive form begins / ends: sets the overdrive-active
// flag; under a takeover the timer is stopped on entry and restarted on
// exit (with system time := logical time). Main thread.
void overdrive_begin();
void overdrive_end();

struct TimerOptions {
    bool realtime = true; // ask for SCHED_FIFO
    int priority = 20;    // SCHED_FIFO priority
};
// Starts the scheduler thread at the timer period (nothing if running).
// The first start records the start time; system time restarts at 0.
void timer_start(const TimerOptions& options = {});
// Stops and joins the scheduler thread (nothing if stopped).
void timer_stop();
bool timer_running();
// True when the running scheduler thread got SCHED_FIFO.
bool timer_realtime();
// The time source's time at the first timer start (system time is measured
// from it); negative before.
double timer_start_time();
// Called on the scheduler thread for each tick with its deadline and the
// time it woke (source ms); for the lateness measurement. Null: none.
void set_tick_observer(void (*fn)(double deadline, double woke, void* ctx), void* ctx);

// ---------------------------------------------------------------------------
// Halt and Resume

// Halts: sets the halted flag and drops every clock of the main list (they
// become unset, nothing fires them). Any thread.
void halt();
// Clears the halted flag; clocks placed afterwards fire. Main thread.
void resume();
bool halted();
// Told (on the main thread) whenever the halted flag changes; the menu keeps
// Resume enabled exactly while halted. Null: nobody.
void set_halt_listener(void (*fn)(bool halted));

// ---------------------------------------------------------------------------
// Takeover

t_takeover* takeover();
bool taken_over();

// ---------------------------------------------------------------------------
// Batch time

enum class BatchEnd { idle, quit, halted, limit };
BatchEnd run_batch(double until = INFINITY);
// Asks run_batch (and the main loop) to stop. Any thread.
void request_quit();
bool quit_requested();

// ---------------------------------------------------------------------------
// Seams for the MIDI system, setclocks and the event loop

// MIDI input as the poll sees it. fetch takes the next input packet, records
// its data in the port's input state and returns the port, or -1 when none
// waits; dispatch delivers the held packet of a port. Null (the default):
// no input driver, the poll takes no MIDI input.
struct MidiInput {
    int (*fetch)();
    void (*dispatch)(int port);
};
void set_midi_input(const MidiInput* input);
// Input is waiting (a driver's thread wrote it): with overdrive on, the
// scheduler thread polls at once instead of at its next tick. Any thread;
// allocates nothing.
void wake_for_input();
// The MIDI driver object told `suspend` and `resume` (null: none).
void set_midi_driver(t_object* driver);
// The MIDI configuration record the takeover record points at.
void set_midi_config(void* config);

// Places the clock at the absolute time t on its scheduler's list (unset
// first when set). The end of every placement; setclocks fall back on it.
void clock_place(t_clock* c, double t);
// The time "now" means for the clock: its alternate scheduler's time, else
// the logical time.
double clock_now(const t_clock* c);
// Called by clock_unset for a clock whose state is a setclock.
extern void (*g_setclock_unset)(void* setclock, t_clock* c);
// Defines the setclock class, enters its registry constructor and installs
// g_setclock_unset (setclock.cpp; called by init). Main thread.
void setclock_init();

// The event loop's part of dialog_poll: idle housekeeping, and waiting for
// one event of the mask for at most the sleep time and dispatching it.
struct EventPump {
    void (*idle)();
    void (*one_event)(short mask, long sleep_ticks);
};
void set_event_pump(const EventPump* pump);

// Posts the main clock list ("time %.4f", then one line per clock). Main
// thread.
void takedump();
// Number of clocks on the main list.
size_t pending();
// The due time of the head of the main list; false when it is empty.
bool next_due(double* t);

// Tests: empties the main list and the queue, clears every flag, puts time
// back to 0 and the settings to their defaults. The timer must be stopped.
void reset_for_tests();

} // namespace kiv::sched
