// Posting: post, error, warnings, check failures, and the interrupt ring.
//
// On the main thread text goes straight into the console. At interrupt
// level (the scheduler thread running timed work) the console must not be
// touched, so text is parked in a 511-byte character ring (at most 509
// waiting) and the main thread moves it into the console through the ring's
// drain element (a queue element the scheduler installs): a newline in the
// ring starts a console line.
//
// The ring never overruns and, within a bound, never loses text: once the
// ring is full, further text waits in a spill buffer of 64 KB behind it, and
// while the spill holds anything all new text goes there too, so the order
// is kept. The drain empties the ring first, then the spill. Posting never
// waits (the scheduler thread must not block on the main thread); only text
// beyond the spill's 64 KB is dropped, and the drain then reports how many
// characters were lost. Ring and spill indexes are read and written under
// the global critical region.
#include "kernel/kernel_int.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kiv {
namespace {

constexpr int kRing = 511;
constexpr int kSpill = 65536;

struct Ring {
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

int ring_used() { return (g_ring.write - g_ring.read + kRing) % kRing; }

void ring_put(const char* text, size_t len) {
    {
        GlobalLock lock(true);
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
    if (g_hooks.wake_ring_drain) g_hooks.wake_ring_drain();
}

// Under the global region: the next waiting character, taken off.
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

// Starts a line (unless the newest is fresh) and appends text.
void emit_line(const char* prefix, const char* text) {
    if (at_interrupt_level()) {
        ring_put("\n", 1);
        if (prefix) ring_put(prefix, std::strlen(prefix));
        ring_put(text, std::strlen(text));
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

void post_newline() {
    if (at_interrupt_level()) {
        ring_put("\n", 1);
        return;
    }
    if (!console::fresh()) console::start_line();
}

void post_append(const char* text) {
    if (at_interrupt_level()) {
        ring_put(text, std::strlen(text));
        return;
    }
    console::append(text, std::strlen(text));
}

bool drain_interrupt_ring() {
    // Up to eight pieces per run. A piece runs from the read index to just
    // before the next newline, or 99 characters; one that begins with a
    // newline starts a console line.
    for (int piece = 0; piece < 8; ++piece) {
        char buf[100];
        int n = 0;
        long lost = 0;
        {
            GlobalLock lock(true);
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
            if (lost > 0) warning("%ld characters posted from the scheduler thread were lost", lost);
            return false;
        }
        int start = 0;
        if (buf[0] == '\n') {
            if (!console::fresh()) console::start_line();
            start = 1;
        }
        console::append(buf + start, static_cast<size_t>(n - start));
    }
    GlobalLock lock(true);
    return ring_waiting() || g_ring.lost > 0;
}

void warning(const char* fmt, ...) {
    if (!fmt) fmt = "";
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    emit_line("\xA5 warning: ", buf);
}

void check_failed(const char* fmt, ...) {
    if (!fmt) fmt = "";
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    emit_line("\xA5 check failed: ", buf);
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
    if (!fmt) fmt = "";
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    kiv::emit_line(nullptr, buf);
}

KIV_API void error(const char* fmt, ...) {
    if (!fmt) fmt = "";
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    kiv::emit_line("\xA5 error: ", buf);
    kiv::notify_listeners(buf);
}

} // extern "C"
