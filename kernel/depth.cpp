// The message depth guard.
//
// Every send checks the calling thread's stack position against a limit
// computed once per thread: the lowest address of the thread's stack plus
// 40,000 bytes (more in sanitizer builds, whose frames are larger). A send
// below the limit is refused: the alert is shown, the scheduler is halted
// and its pending clocks dropped, and the send returns 0 instead of
// overflowing the stack.
#include "kernel/kernel_int.h"

#include <pthread.h>

namespace kiv {
namespace {

#ifdef KIV_SANITIZED
constexpr uintptr_t kHeadroom = 400000;
#else
constexpr uintptr_t kHeadroom = 40000;
#endif
constexpr uintptr_t kFallbackDepth = 250000;

uintptr_t compute_limit(uintptr_t here) {
    pthread_attr_t attr;
    void* base = nullptr;
    size_t size = 0;
    bool ok = pthread_getattr_np(pthread_self(), &attr) == 0;
    if (ok) {
        ok = pthread_attr_getstack(&attr, &base, &size) == 0 && base;
        pthread_attr_destroy(&attr);
    }
    if (!ok) {
        error("Error querying stack base.");
        return here > kFallbackDepth ? here - kFallbackDepth : 0;
    }
    return reinterpret_cast<uintptr_t>(base) + kHeadroom;
}

} // namespace

constinit thread_local uintptr_t t_stack_limit = UINTPTR_MAX;

bool depth_exceeded_slow() {
    uintptr_t here = stack_position();
    if (t_stack_limit == UINTPTR_MAX) {
        t_stack_limit = compute_limit(here);
        if (here > t_stack_limit) return false;
    }
    ouchstring("Stack overflow. Choose Resume to restart the scheduler");
    if (g_hooks.halt_scheduler) g_hooks.halt_scheduler();
    return true;
}

} // namespace kiv
