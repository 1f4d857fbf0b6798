// Proxies: inlets that deliver to the owner's own methods and remember which
// inlet a message came through.
//
// While a message passes through a proxy, the proxy records the calling
// thread among its active threads and writes its inlet number into the
// owner's current-inlet word; proxy_getinlet finds the proxy that the
// calling thread is inside. Deliveries nest (a feedback loop may pass the
// same proxy again before the first delivery returns), so the thread list
// grows beyond its eight built-in slots instead of overrunning them.
#include "kernel/kernel_int.h"

#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace kiv {
namespace {

struct Proxy {
    t_object ob;
    long* current; // owner's current-inlet word, or null
    t_object* owner;
    long number;
    method m_int, m_bang, m_float, m_list;
    long* threads; // active threads, oldest first
    int nthreads;
    int capacity;
    long inline_threads[8];
};

t_method_entry* g_proxy_class = nullptr;

long this_thread() {
    static thread_local long id = static_cast<long>(syscall(SYS_gettid));
    return id;
}

// Step 1 of a delivery; returns the saved current-inlet value.
long enter(Proxy* p) {
    GlobalLock lock;
    long saved = p->current ? *p->current : 0;
    if (p->current) *p->current = p->number;
    if (p->nthreads == p->capacity) {
        int cap = p->capacity * 2;
        auto* grown = static_cast<long*>(std::malloc(sizeof(long) * (size_t)cap));
        if (grown) {
            std::memcpy(grown, p->threads, sizeof(long) * (size_t)p->nthreads);
            if (p->threads != p->inline_threads) std::free(p->threads);
            p->threads = grown;
            p->capacity = cap;
        }
    }
    // Should growing fail, the thread goes unrecorded rather than overrun.
    if (p->nthreads < p->capacity) p->threads[p->nthreads++] = this_thread();
    return saved;
}

void leave(Proxy* p, long saved) {
    GlobalLock lock;
    long me = this_thread();
    for (int i = p->nthreads - 1; i >= 0; --i) {
        if (p->threads[i] == me) {
            std::memmove(p->threads + i, p->threads + i + 1, sizeof(long) * (size_t)(p->nthreads - i - 1));
            --p->nthreads;
            break;
        }
    }
    if (p->current) *p->current = saved;
}

bool active_here(Proxy* p) {
    long me = this_thread();
    for (int i = 0; i < p->nthreads; ++i)
        if (p->threads[i] == me) return true;
    return false;
}

void missing(Proxy* p, t_symbol* s) {
    error("%s doesn't understand \"%s\"", is_live(p->owner) ? class_name(p->owner)->name : "?", s->name);
}

void* proxy_bang(Proxy* p) {
    long saved = enter(p);
    if (p->m_bang) reinterpret_cast<BangFn>(p->m_bang)(p->owner);
    else missing(p, sym::bang);
    leave(p, saved);
    return nullptr;
}

void* proxy_int(Proxy* p, long v) {
    long saved = enter(p);
    if (p->m_int) reinterpret_cast<IntFn>(p->m_int)(p->owner, v);
    else missing(p, sym::int_);
    leave(p, saved);
    return nullptr;
}

void* proxy_float(Proxy* p, double v) {
    long saved = enter(p);
    if (p->m_float) reinterpret_cast<FloatFn>(p->m_float)(p->owner, v);
    else missing(p, sym::float_);
    leave(p, saved);
    return nullptr;
}

void* proxy_list(Proxy* p, t_symbol* s, long argc, t_atom* argv) {
    long saved = enter(p);
    const t_method_entry* m = p->m_list ? find_method(p->owner, sym::list) : nullptr;
    if (m) dispatch_entry(m, p->owner, false, class_name(p->owner), sym::list, argc, argv);
    else typedmess(p->owner, sym::list, argc, argv);
    leave(p, saved);
    return nullptr;
}

void* proxy_anything(Proxy* p, t_symbol* s, long argc, t_atom* argv) {
    long saved = enter(p);
    typedmess(p->owner, s, argc, argv);
    leave(p, saved);
    return nullptr;
}

void proxy_free(Proxy* p) {
    if (p->threads != p->inline_threads) std::free(p->threads);
    p->threads = nullptr;
}

} // namespace

t_method_entry* proxy_class() {
    if (!g_proxy_class) {
        g_proxy_class = class_define({
            .name = "proxy",
            .freefn = as_method(proxy_free),
            .size = sizeof(Proxy),
            .methods = {{"int", as_method(proxy_int), {A_LONG}},
                        {"bang", as_method(proxy_bang)},
                        {"float", as_method(proxy_float), {A_FLOAT}},
                        {"list", as_method(proxy_list), {A_UNTYPED}},
                        {"anything", as_method(proxy_anything), {A_UNTYPED}}},
            .flags = kClassPlain,
        });
    }
    return g_proxy_class;
}

} // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void* proxy_new(void* owner, long inlet_number, long* current) {
    if (!is_live(owner)) return nullptr;
    auto* p = static_cast<Proxy*>(newobject(proxy_class()));
    if (!p) return nullptr;
    auto* o = static_cast<t_object*>(owner);
    p->current = current;
    p->owner = o;
    p->number = inlet_number;
    p->m_int = zgetfn(o, sym::int_);
    p->m_bang = zgetfn(o, sym::bang);
    p->m_float = zgetfn(o, sym::float_);
    p->m_list = zgetfn(o, sym::list);
    p->threads = p->inline_threads;
    p->nthreads = 0;
    p->capacity = 8;
    if (!inlet4(owner, p, nullptr, nullptr)) {
        freeobject(&p->ob);
        return nullptr;
    }
    if (current) *current = 0;
    return p;
}

KIV_API long proxy_getinlet(t_object* owner) {
    if (!is_live(owner)) return 0;
    GlobalLock lock;
    long result = 0;
    bool first = true;
    for (kiv_inlet* in = owner->inlets; in; in = in->next) {
        if (!is_proxy(in->h.receiver)) continue;
        auto* p = static_cast<Proxy*>(in->h.receiver);
        if (!active_here(p)) continue;
        result = first ? p->number : (p->current ? *p->current : 0);
        first = false;
    }
    return result;
}

} // extern "C"
