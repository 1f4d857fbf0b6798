// Interposes the C allocator: each call is counted, then handed to glibc.
#include "bench/alloc_counter.h"

#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace kiv::bench {
// Constant-initialised, so it already holds zero when allocations arrive before constructors have
// run.
std::atomic<long> g_allocations{0};
}

using kiv::bench::g_allocations;

extern "C" {
void* malloc(size_t n) {
    // Relaxed order is enough because only the total matters; the counter guards no other data.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    // A call counts as one even when the block is resized in place.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void* aligned_alloc(size_t a, size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(a, n);
}
// Frees are not counted, so the total never falls.
void free(void* p) { __libc_free(p); }
}
