// The kernel's interface to the rest of the program.
//
// The kernel is the object system: symbols and atoms, classes and typed
// dispatch, inlets, outlets and proxies, the console and posting, the block
// pool. Plug-ins see it through the C headers under include/kiv/; the other
// subsystems use this header as well. Everything here is C++ in namespace
// kiv and is not exported.
//
// Threads: the main thread owns the console, class definition and document
// loading. The scheduler thread (while overdrive runs) sends messages, posts
// and allocates; the kernel's shared tables are then guarded by the global
// critical region. Flags below are atomics read without locks.
#pragma once

#include "kiv/kiv.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// ---------------------------------------------------------------------------
// Compiled-in symbols

namespace sym {
enum Index : int {
#define KIV_SYM(id, text) k_##id,
#include "kernel/static_symbols.def"
#undef KIV_SYM
    k_count
};
extern t_symbol all[k_count];
#define KIV_SYM(id, text) inline constexpr t_symbol* id = &all[k_##id];
#include "kernel/static_symbols.def"
#undef KIV_SYM
} // namespace sym

constexpr int kStaticSlots = 959; // slots of the static hash table

// The symbol census: posts "%ld static symbols" and returns the number of
// slots of the static table plus the symbols created at run time.
long symbol_census();
// Number of symbols created at run time.
long dynamic_symbol_count();

// Context prefix ("---name" -> "NNNname"), set by the application receiver.
void set_context_switch(bool on);
void set_context_number(long n);

// Atom helpers.
inline t_atom atom_long(long v) { t_atom a; a.kind = A_LONG; a.value.i = (int32_t)v; return a; }
inline t_atom atom_float(double v) { t_atom a; a.kind = A_FLOAT; a.value.f = (float)v; return a; }
inline t_atom atom_sym(t_symbol* s) { t_atom a; a.kind = A_SYMBOL; a.value.sym = s; return a; }
inline t_atom atom_obj(void* o) { t_atom a; a.kind = A_OBJECT; a.value.obj = (t_object*)o; return a; }
// The printed form postatom gives, without the console.
std::string atom_text(const t_atom& a);

// ---------------------------------------------------------------------------
// Runtime state shared with the scheduler

// True while the main loop runs its overdrive form (polls on the scheduler
// thread). Set by the scheduler.
extern std::atomic<bool> g_overdrive_active;
// The application receiver's debugging switch.
extern std::atomic<bool> g_debug;
// Set once memory runs low; object creation then refuses.
extern std::atomic<bool> g_memislow;

// True on the thread that is running timed work at interrupt level (a poll
// on the scheduler thread or under a takeover). Set by the scheduler.
bool at_interrupt_level();
void set_interrupt_level(bool on);

// The global critical region. enter_global(false) takes it only while
// overdrive is active, enter_global(true) always.
void global_enter(bool always = false);
void global_exit(bool always = false);
bool global_tryenter(bool always = false);
class GlobalLock {
  public:
    explicit GlobalLock(bool always = false) : always_(always) { global_enter(always_); }
    ~GlobalLock() { global_exit(always_); }
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;

  private:
    bool always_;
};

// Raises the lockout flag for a scope and restores it.
class Lockout {
  public:
    Lockout() : saved_(lockout_set(1)) {}
    ~Lockout() { lockout_set(saved_); }

  private:
    short saved_;
};

// Services that layers above the kernel install at start-up. Each may stay
// null; the kernel then does the plain thing (said per hook).
struct Hooks {
    // Halts the scheduler and drops its pending clocks (message depth guard).
    void (*halt_scheduler)() = nullptr;
    // Asks the main thread to drain the interrupt-level posting ring soon.
    // Null: the ring is drained at the next drain_interrupt_ring() call.
    void (*wake_ring_drain)() = nullptr;
    // Runs fn(arg) on the main thread later (a pending interrupt alert).
    void (*defer_to_main)(void (*fn)(void*), void* arg) = nullptr;
    // Registry fallback, in order. Each returns the new object or null.
    // Maps a class name through the application's objectfile table.
    t_symbol* (*objectfile_map)(t_symbol* name) = nullptr;
    // Finds the named class as a file and makes the object (patch document as
    // an abstraction, or a plug-in). Sets *found when a file existed.
    void* (*resolve_file)(t_symbol* name, long argc, t_atom* argv, bool* found) = nullptr;
};
extern Hooks g_hooks;

// ---------------------------------------------------------------------------
// Classes

// A class is one table, kiv::ClassDef (include/kiv/classes.h), described
// through the exported definition calls; see "Defining a class" in
// docs/architecture.md.

// ClassDef::flags value for the kernel's own records (inlets, outlets,
// proxies, clocks, binbufs): instances have no inlet and outlet chains, and
// freeobject leaves the two header words after the magic number alone.
constexpr unsigned kClassPlain = 0x100;

// Defines a built-in class from its table: opens a definition, describes
// the table (kiv::class_describe), finishes it with class_end and returns
// the method table. Main thread (or the first thread to need a kernel
// record class).
t_method_entry* class_define(const ClassDef& def);

// The plug-in loader's steps around a plug-in's "main", which describes its
// classes with the exported calls. class_begin pushes a pending definition;
// path and file record where a plug-in's class came from (null file: a
// built-in class). class_end finishes the top one: builds the method table,
// stores it where setup said (if anywhere), enters the constructor under
// the class name and each alias in the registry, and returns the table.
void class_begin(t_symbol* name, t_path path = 0, t_symbol* file = nullptr);
t_method_entry* class_end();
// Drops the top pending definition without making a class or entering
// anything in the registry (a plug-in whose entry point failed half way).
void class_discard();

inline t_class* class_of(const t_object* x) {
    return reinterpret_cast<t_class*>(x->methods[-1].sel);
}
inline t_symbol* class_name(const void* x) { return class_of((const t_object*)x)->name; }
// A plain, readable check that x is a live object.
inline bool is_live(const void* x) {
    return x && static_cast<const t_object*>(x)->magic == (int32_t)KIV_MAGIC;
}
// True for the hook names the program binds to plain values rather than
// objects ("__takeover" to its record, "##_initialenable_##" to 1, the
// path lists to their heads, ...; the compiled-in symbols from
// "__takeover" to "__#appname#__"). Their bindings are never receivers.
inline bool binds_value(const t_symbol* s) {
    return s >= sym::hook_takeover && s <= sym::hook_appname;
}
// The object a name is bound to: its binding when that is a live object,
// otherwise null (unbound, a value binding, a freed object).
inline t_object* bound_object(const t_symbol* s) {
    if (!s || binds_value(s) || !is_live(s->thing)) return nullptr;
    return static_cast<t_object*>(s->thing);
}
// The method entry for sel in x's table (identity search), or null.
const t_method_entry* find_method(const t_object* x, t_symbol* sel);

// ---------------------------------------------------------------------------
// Inlet and outlet chains, by position (chains.cpp). The patcher numbers a
// box's inlets and outlets this way, grows missing ones at the ends and puts
// connections in order. Changes take the global critical region. Main
// thread.

namespace chains {
int outlet_count(t_object* x);
t_outlet* outlet_nth(t_object* x, long n);
long outlet_index(t_object* x, t_outlet* o);
int inlet_count(t_object* x);
t_inlet* inlet_nth(t_object* x, long n);
long inlet_index(t_object* x, void* in);
// Moves the newest (first) outlet or inlet of the chain to its end.
void outlet_first_to_end(t_object* x);
void inlet_first_to_end(t_object* x);
// Rebuilds the chain in the given order (every member once).
void set_inlet_order(t_object* x, const std::vector<t_inlet*>& order);
void set_outlet_order(t_object* x, const std::vector<t_outlet*>& order);
// Reorders the outlet's connections: the receivers in `order` first, in that
// order; others keep their relative order after them. Returns the number of
// `order` entries that had no connection (check failure material). Skipped
// (returns -1) while a send through the outlet is under way.
int reorder_connections(t_outlet* o, const std::vector<void*>& order);
// The outlet's live connections.
int connection_count(t_outlet* o);
} // namespace chains

// ---------------------------------------------------------------------------
// Registry

// The object registry, bound to "#N".
t_object* registry();
// Sets the constructor of a built-in registry entry that makes no class of
// its own (the document records: vpatcher, vnewex, vinlet, comlet, ...;
// classes enter the registry by being defined). The name must be one of the
// built-in table's names; returns false otherwise.
bool registry_set_builtin(t_symbol* name, method ctor, std::initializer_list<int> kinds);
// Enters a class's constructor under name: a plug-in's (file not null) in
// the external table with its file and path; a built-in's in the built-in
// table when the name is there, otherwise in the external table without a
// file.
void registry_enter(t_symbol* name, const t_method_entry& ctor, t_path path, t_symbol* file);
// The external-table entry of the class defined from file (case-insensitive,
// newest first), or null.
const t_method_entry* registry_find_file(t_symbol* file, t_path* path = nullptr);
// The external-table entry for a class name (newest first), or null.
const t_method_entry* registry_find_external(t_symbol* name);
// The result of the last constructor called through the registry.
extern void* g_newest;

// Runs and empties the quit tasks, newest first.
void run_quit_tasks();

// ---------------------------------------------------------------------------
// Posting

void warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void check_failed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends text to the newest console line without starting a new one. On
// a thread other than the main one a line begun with post_newline reaches
// the console whole, when that thread starts its next line or ends.
void post_append(const char* text);
// Starts a new line unless the newest line is still fresh.
void post_newline();

// Error listeners: objects that receive every error text as a message
// `error` with its atoms, newest listener first. An error caused while the
// listeners are being told of one is posted but not handed on. The list is
// guarded by the global critical region; any thread.
void error_listener_add(t_object* x);
void error_listener_remove(t_object* x);

// Moves text posted at interrupt level or from other threads into the
// console (main thread). Returns true when text remains (the caller runs it
// again later).
bool drain_interrupt_ring();
// Makes the calling thread the one the console belongs to (kernel_init
// does, on the main thread). Posts from every other thread go through the
// posting ring, in order, and never block on the main thread.
void set_console_thread();

namespace console {

constexpr int kLines = 400;
constexpr int kLineWidth = 80; // 79 characters and a NUL

// Receives everything posted, whole (not cut at 79 characters): a line
// starts, then text is appended to it. Main thread.
struct Sink {
    virtual ~Sink() = default;
    virtual void line_start() = 0;
    virtual void append(std::string_view text) = 0;
};
// Adds or removes a sink (the console line store is always kept).
void add_sink(Sink* s);
void remove_sink(Sink* s);

// A sink that writes to standard output as UTF-8 (for --nogui).
Sink* stdout_sink();
// Ends the open line of the standard output sink (at exit).
void stdout_flush();
// The first error met writing standard output (an errno value), 0 when
// every line was written.
int stdout_error();
// Standard output settings, from the program's start-up: every_append
// flushes after each piece of text (a terminal, a real-time run feeding a
// pipe), not only when a line ends; closed records that standard output was
// closed when the program started (its descriptor now leads nowhere), so
// the first text written counts as lost.
void stdout_configure(bool every_append, bool closed);

// The kept lines, oldest first.
std::string line(int i); // i from 0 (oldest)
int line_count();
// All kept lines, oldest first, each followed by eol.
std::string text(const char* eol);
// Empties the console.
void clear();
// Writes all lines, each followed by CR LF, to path. 0 or an error code
// (reported).
int save_to(const char* path);

} // namespace console

// Mac Roman to UTF-8, for everything shown outside the program's own drawing.
std::string macroman_to_utf8(std::string_view text);
std::string utf8_to_macroman(std::string_view text);

// ---------------------------------------------------------------------------
// Alerts

// How alerts reach the user. The default posts them and answers advise
// with the configured answer; the windowed program installs dialogs.
struct AlertService {
    virtual ~AlertService() = default;
    virtual void ouch(const char* text) = 0;
    // Returns 1 Yes, 2 No, 3 Cancel (cancel offered only when with_cancel).
    virtual short advise(const char* text, bool with_cancel) = 0;
};
void set_alert_service(AlertService* s); // null: the default
// The default service (posts; answers advise with the configured answer),
// for a service that falls back on it.
AlertService& posting_alerts();
// The answer the default service gives to advise (default 2, No); set by
// the setting "alert_answer".
void set_default_advise_answer(short answer);

// ---------------------------------------------------------------------------
// Memory

// General allocation with the interrupt-level check (the kernel's t_newptr).
void* newptr(size_t size);
void freeptr(void* p);
// Main loop: refill the reserve and report a falling memory level.
void memory_check();
// Idle: make sure the pool has a spare chunk.
void memory_idle();
// Makes sure the reserve exists (start-up).
void memory_init();
// Bytes handed out and given back by getbytes/freebytes since the last
// reset: small blocks (the pool) and large ones (16 KB and more).
struct PoolCounts {
    long small_got, small_freed, large_got, large_freed; // bytes
    long chunks; // chunks the pool took from the C allocator (never reset)
};
constexpr size_t kPoolChunkBytes = 262144;
PoolCounts pool_counts();
void reset_pool_counts();

// ---------------------------------------------------------------------------
// Numbers

// A float as an integer the way inlets and typed arguments convert it:
// truncated toward zero, saturated at the 32-bit limits, NaN as 0.
inline long float_to_long(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647L;
    if (v <= -2147483648.0) return -2147483648L;
    return static_cast<long>(v);
}

// ---------------------------------------------------------------------------
// Outlets: lending, and where cords go

// A loan of one outlet to another (the grab object): while it is in force,
// everything sent through `target` leaves through `from` instead, and the
// target's own cords stay in place and receive nothing. The record lives on
// the lender's stack; loans of one outlet nest and end newest first, on the
// thread that made them. Freeing either outlet (or its owner) while a loan
// is in force is safe: what the target sends then goes nowhere, and the loan
// ends without touching a freed outlet. Nothing is allocated.
struct OutletLoan {
    t_outlet* target;
    t_outlet* from;
    t_outlet* before; // the target's redirection when the loan began
    OutletLoan* next; // the loans in force, newest first
};
void outlet_lend(OutletLoan* loan, t_outlet* target, t_outlet* from);
void outlet_end_loan(OutletLoan* loan);
// Lends target's outlets, leftmost first, to from[0..n), stopping at the
// shorter list; returns the number of loans made into loans[] (room for n).
int lend_outlets(t_object* target, t_outlet* const* from, int n, OutletLoan* loans);
// Ends loans[0..count), the newest first.
void end_loans(OutletLoan* loans, int count);

// The objects that the cords of o reach, in delivery order: fills up to max
// entries of objects (an inlet's owner for a cord into an extra inlet) and
// of leftmost (true: the cord arrives at the object itself), and returns
// how many cords there are. Either array may be null when max is 0.
int outlet_cords(t_outlet* o, t_object** objects, bool* leftmost, int max);

// ---------------------------------------------------------------------------
// Message depth guard

// True when the calling thread's stack is below its limit; then reports the
// overflow (alert, scheduler halted). One comparison when the stack is fine.
// The limit is UINTPTR_MAX until the thread's first send computes it.
extern constinit thread_local uintptr_t t_stack_limit;
bool depth_exceeded_slow();
inline uintptr_t stack_position() {
#if defined(__x86_64__)
    uintptr_t sp;
    asm volatile("mov %%rsp, %0" : "=r"(sp));
    return sp;
#else
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
}
inline bool depth_exceeded() {
    if (__builtin_expect(stack_position() > t_stack_limit, 1)) return false;
    return depth_exceeded_slow();
}

// Start-up and shutdown of the kernel's own state.
void kernel_init();

} // namespace kiv
