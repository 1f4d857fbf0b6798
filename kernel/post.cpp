// Posting: post, error, warnings, check failures, and the posting ring.
//
// The console belongs to the main thread (the thread that started the
// kernel). Text posted there goes straight into the console. Text posted
// anywhere else (the scheduler thread running timed work at interrupt
// level, the asynchronous file worker, a plug-in's or a MIDI driver's own
// thread) must not touch it: it is parked in a 511-byte character ring (at
// most 509 waiting) and the main thread moves it into the console through
// the ring's drain element (a queue element the scheduler installs); a
// newline in the ring starts a console line. Each line is put in the ring
// whole, in one step, so lines from several threads never interleave; a line
// built from pieces (post_newline, post_append) is gathered in its thread's
// buffer first and put in when that thread starts its next line or ends.
//
// The ring never overruns and, within a bound, never loses text: once the
// ring is full, further text waits in a spill buffer of 64 KB behind it, and
// while the spill holds anything all new text goes there too, so the order
// is kept. The drain empties the ring first, then the spill. Posting never
// waits on the main thread: ring and spill are guarded by a lock of their
// own, held only while characters are copied (never the global critical
// region, which other code may hold for long). Only text beyond the spill's
// 64 KB is dropped, and the drain then reports how many characters were
// lost.
//
// An error posted at interrupt level reaches the error listeners there, as
// the scheduler runs patches on that thread. An error from any other thread
// must not run patch code on that thread: its line carries a mark in the
// ring, and the drain hands its text to the listeners on the main thread.
#include "kernel/kernel_int.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kiv {
namespace {

constexpr int kRing = 511;
constexpr int kSpill = 65536;
// Follows the newline of a line whose text goes to the error listeners
// when it is drained (an error from a thread that may not run patches).
constexpr char kListenMark = '\x01';

struct Ring {
    std::mutex lock;
    char buf[kRing];
    int read = 0;
    int write = 0;
    // The spill: a second, larger ring behind the first.
    char spill[kSpill];
    int spill_read = 0;
    int spill_used = 0;
    long lost = 0; // characters dropped since the last drain reported them
};
Ring g_ring;

// The thread the console belongs to (kernel_init's).
std::atomic<bool> g_console_thread_set{false};
std::thread::id g_console_thread;

bool on_console_thread() {
    return !g_console_thread_set.load(std::memory_order_acquire) ||
           std::this_thread::get_id() == g_console_thread;
}

// Text of this thread goes through the ring.
bool via_ring() { return at_interrupt_level() || !on_console_thread(); }

int ring_used() { return (g_ring.write - g_ring.read + kRing) % kRing; }

// Under the ring's lock.
void ring_put_locked(const char* text, size_t len) {
    size_t i = 0;
    if (g_ring.spill_used == 0) {
        for (; i < len && ring_used() < kRing - 2; ++i) {
            g_ring.buf[g_ring.write] = text[i];
            g_ring.write = (g_ring.write + 1) % kRing;
        }
    }
    for (; i < len; ++i) {
        if (g_ring.spill_used == kSpill) {
            g_ring.lost += static_cast<long>(len - i);
            break;
        }
        g_ring.spill[(g_ring.spill_read + g_ring.spill_used) % kSpill] = text[i];
        ++g_ring.spill_used;
    }
}

// Puts pieces of text in the ring in one step, then wakes the drain.
void ring_put(std::initializer_list<std::string_view> pieces) {
    {
        std::lock_guard<std::mutex> lock(g_ring.lock);
        for (std::string_view p : pieces)
            ring_put_locked(p.data(), p.size());
    }
    if (g_hooks.wake_ring_drain) g_hooks.wake_ring_drain();
}

// Under the ring's lock: the next waiting character, taken off.
bool ring_take(char* c) {
    if (g_ring.read != g_ring.write) {
        *c = g_ring.buf[g_ring.read];
        g_ring.read = (g_ring.read + 1) % kRing;
        return true;
    }
    if (g_ring.spill_used > 0) {
        *c = g_ring.spill[g_ring.spill_read];
        g_ring.spill_read = (g_ring.spill_read + 1) % kSpill;
        --g_ring.spill_used;
        return true;
    }
    return false;
}
bool ring_peek(char* c) {
    if (g_ring.read != g_ring.write) *c = g_ring.buf[g_ring.read];
    else if (g_ring.spill_used > 0) *c = g_ring.spill[g_ring.spill_read];
    else return false;
    return true;
}
bool ring_waiting() { return g_ring.read != g_ring.write || g_ring.spill_used > 0; }

void notify_listeners(const char* text);

// A line another thread starts with post_newline and builds with post_append
// calls waits in that thread's own buffer and goes into the ring whole when
// the thread starts its next line or ends, so no other thread's line and no
// main-thread post can land in its middle. The buffer is fixed (no
// allocation on a thread that may be the scheduler's); a longer line goes
// in in parts.
struct PendingLine {
    char text[1024];
    size_t len = 0;
    void flush() {
        if (len == 0) return;
        size_t n = len;
        len = 0;
        ring_put({std::string_view(text, n)});
    }
    void add(std::string_view t) {
        while (!t.empty()) {
            if (len == sizeof text) flush();
            size_t n = std::min(t.size(), sizeof text - len);
            std::memcpy(text + len, t.data(), n);
            len += n;
            t.remove_prefix(n);
        }
    }
    ~PendingLine() { flush(); }
};
thread_local PendingLine t_pending;

// Starts a line (unless the newest is fresh) and appends text. listen: an
// error whose text goes to the listeners once it reaches the console.
void emit_line(const char* prefix, const char* text, bool listen = false) {
    if (via_ring()) {
        std::string_view mark = listen ? std::string_view(&kListenMark, 1) : std::string_view();
        std::string_view before(t_pending.text, t_pending.len);
        ring_put({before, "\n", mark, prefix ? prefix : "", text});
        t_pending.len = 0;
        return;
    }
    if (!console::fresh()) console::start_line();
    if (prefix) {
        // One append, so sinks and the store see prefix and text together.
        std::string whole = std::string(prefix) + text;
        console::append(whole.data(), whole.size());
    } else {
        console::append(text, std::strlen(text));
    }
}

std::vector<t_object*>& listeners() {
    static auto* v = new std::vector<t_object*>;
    return *v;
}

// Set while this thread hands an error to the listeners: an error that a
// listener's output causes is posted but not handed on again, which would
// otherwise feed itself until the stack ran out (an `error` object wired to
// something that cannot take its message).
thread_local bool t_notifying = false;

void notify_listeners(const char* text) {
    if (t_notifying) return;
    {
        GlobalLock lock;
        if (listeners().empty()) return;
    }
    constexpr int kMaxAtoms = 256;
    t_atom atoms[kMaxAtoms];
    int n = 0;
    char buf[4096];
    char* p = const_cast<char*>(text);
    long pos = 0;
    long len = static_cast<long>(std::strlen(text));
    // Stops before a symbol that could not be made (no memory for it).
    while (n < kMaxAtoms && readatom(buf, &p, &pos, len, &atoms[n]) &&
           !((atoms[n].kind == A_SYMBOL || atoms[n].kind == A_DOLLAR_SYMBOL) && !atoms[n].value.sym))
        ++n;
    Lockout lock;
    t_notifying = true;
    std::vector<t_object*> copy;
    {
        GlobalLock g;
        copy.assign(listeners().rbegin(), listeners().rend()); // newest first
    }
    for (t_object* x : copy) {
        bool still;
        {
            GlobalLock g; // a listener may have been removed by an earlier one
            still = std::find(listeners().begin(), listeners().end(), x) != listeners().end();
        }
        if (still) typedmess(x, sym::error, n, atoms);
    }
    t_notifying = false;
}

} // namespace

void set_console_thread() {
    g_console_thread = std::this_thread::get_id();
    g_console_thread_set.store(true, std::memory_order_release);
}

void post_newline() {
    if (via_ring()) {
        t_pending.flush();
        t_pending.add("\n");
        return;
    }
    if (!console::fresh()) console::start_line();
}

void post_append(const char* text) {
    if (via_ring()) {
        // Continuing a line this thread started with post_newline: gather
        // it. Continuing a line already in the ring (a post, then appends):
        // put the text straight in after it.
        if (t_pending.len > 0) t_pending.add(text ? text : "");
        else ring_put({text ? text : ""});
        return;
    }
    console::append(text, std::strlen(text));
}

bool drain_interrupt_ring() {
    // Up to eight pieces per run. A piece runs from the read index to just
    // before the next newline, or 99 characters; one that begins with a
    // newline starts a console line. The text of a marked line (an error
    // from a thread that may not run patches) is collected and handed to
    // the error listeners once the line is complete.
    static std::string listened; // the marked line drained so far
    static bool listening = false;
    auto finish_listened = [] {
        if (!listening) return;
        listening = false;
        std::string text;
        text.swap(listened);
        notify_listeners(text.c_str() + std::min(text.size(), std::strlen("\xA5 error: ")));
    };
    for (int piece = 0; piece < 8; ++piece) {
        char buf[100];
        int n = 0;
        long lost = 0;
        {
            std::lock_guard<std::mutex> lock(g_ring.lock);
            char c;
            while (n < 99 && ring_peek(&c)) {
                if (c == '\n' && n > 0) break;
                ring_take(&c);
                buf[n++] = c;
            }
            if (n == 0) {
                lost = g_ring.lost;
                g_ring.lost = 0;
            }
        }
        if (n == 0) {
            finish_listened();
            if (lost > 0) warning("%ld characters posted from other threads were lost", lost);
            return false;
        }
        int start = 0;
        if (buf[0] == '\n') {
            finish_listened();
            if (!console::fresh()) console::start_line();
            start = 1;
            if (n > 1 && buf[1] == kListenMark) {
                listening = true;
                start = 2;
            }
        }
        console::append(buf + start, static_cast<size_t>(n - start));
        if (listening) listened.append(buf + start, static_cast<size_t>(n - start));
    }
    std::lock_guard<std::mutex> lock(g_ring.lock);
    return ring_waiting() || g_ring.lost > 0;
}

void format_text(char* buf, size_t size, const char* fmt, va_list ap) {
    std::vsnprintf(buf, size, fmt ? fmt : "", ap);
}

namespace {

// Formats into at most size bytes (1024 at most) and writes the line with
// its prefix; error texts also go to the error listeners.
void emit_formatted(const char* prefix, size_t size, bool to_listeners, const char* fmt,
                    va_list ap) {
    char buf[1024];
    format_text(buf, size < sizeof buf ? size : sizeof buf, fmt, ap);
    // Errors reach the listeners at once at interrupt level (as patches run
    // there) and on the main thread; from any other thread they reach them
    // when the line is drained on the main thread.
    bool elsewhere = to_listeners && !at_interrupt_level() && !on_console_thread();
    emit_line(prefix, buf, elsewhere);
    if (to_listeners && !elsewhere) notify_listeners(buf);
}

} // namespace

void warning(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit_formatted("\xA5 warning: ", 256, false, fmt, ap);
    va_end(ap);
}

void check_failed(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit_formatted("\xA5 check failed: ", 256, false, fmt, ap);
    va_end(ap);
}

void error_listener_add(t_object* x) {
    GlobalLock lock;
    if (std::find(listeners().begin(), listeners().end(), x) == listeners().end())
        listeners().push_back(x);
}
void error_listener_remove(t_object* x) {
    GlobalLock lock;
    std::erase(listeners(), x);
}

} // namespace kiv

extern "C" {

KIV_API void post(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kiv::emit_formatted(nullptr, 1024, false, fmt, ap);
    va_end(ap);
}

KIV_API void error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kiv::emit_formatted("\xA5 error: ", 1024, true, fmt, ap);
    va_end(ap);
}

} // extern "C"
