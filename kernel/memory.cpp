// The block pool, handles, the reserve and the low-memory flag.
//
// getbytes serves small fixed-size records from 2048 free lists, one per
// size rounded up to 8 bytes; blocks freed to the pool are reused only for
// the same rounded size and never go back to the C allocator. New blocks
// are cut in order from 256 KB chunks; a spare chunk is kept ready so that
// the scheduler thread rarely needs the C allocator. Requests of 16 KB or
// more go to the C allocator directly.
//
// In sanitizer builds the pool hands every request to malloc, so that the
// sanitizers see each block's lifetime.
//
// The reserve is a 60,000-byte handle that the toolbox's grow-zone function
// shrinks when an allocation fails; the main loop refills it and reports a
// falling memory level.
#include "kernel/kernel_int.h"
#include "toolbox/fault.h"
#include "toolbox/memory.h"

#include <cstdlib>
#include <cstring>

namespace kiv {
namespace {

constexpr int kAlign = 8;
constexpr int kClasses = 2048;
constexpr int kLarge = kAlign * kClasses; // 16,384
constexpr size_t kChunk = kPoolChunkBytes;
constexpr size_t kLowWater = 1024;
constexpr long kReserve = 60000;
constexpr long kReserveStep = 5000;

#ifdef KIV_SANITIZED
constexpr bool kPassthrough = true;
#else
constexpr bool kPassthrough = false;
#endif

struct FreeBlock {
    FreeBlock* next;
};

struct Pool {
    FreeBlock* free[kClasses] = {};
    char* cut = nullptr;
    char* end = nullptr;
    char* spare = nullptr;
};
Pool g_pool;

std::atomic<bool> g_in_alloc{false};
std::atomic<long> g_small_got{0}, g_small_freed{0}, g_large_got{0}, g_large_freed{0}, g_chunks{0};

// Diagnostic counts: a plain load and store (no locked instruction); a rare
// lost update between threads does not matter.
void count(std::atomic<long>& c, int bytes) {
    c.store(c.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}
tb::Handle g_reserve = nullptr;
int g_last_level = 3;

int round_up(int size) { return (size + kAlign - 1) & ~(kAlign - 1); }

char* new_chunk() {
    if (fault::should_fail()) return nullptr;
    auto* c = static_cast<char*>(std::aligned_alloc(kAlign, kChunk));
    if (c) count(g_chunks, 1);
    return c;
}

bool interrupt_check(const char* what) {
    if (at_interrupt_level()) {
        check_failed("%s in overdrive", what);
        return true;
    }
    return false;
}

long grow_zone(long /*needed*/) {
    if (g_in_alloc || !g_reserve) {
        if (g_debug)
            post("mem monitor: setting g_kiv_memislow (%ld left)", g_reserve ? tb::GetHandleSize(g_reserve) : 0L);
        g_memislow = true;
        return 0;
    }
    long have = tb::GetHandleSize(g_reserve);
    if (have > kReserveStep) {
        tb::SetHandleSize(g_reserve, have - kReserveStep);
        return kReserveStep;
    }
    return 0;
}

void refill_reserve() {
    if (!g_reserve) {
        g_reserve = tb::NewHandle(0);
        if (!g_reserve) return;
    }
    while (tb::GetHandleSize(g_reserve) < kReserve) {
        long have = tb::GetHandleSize(g_reserve);
        tb::SetHandleSize(g_reserve, have + kReserveStep);
        if (tb::MemError() != tb::noErr) break;
    }
}

} // namespace

int pool_size_class(int size) {
    int r = round_up(size);
    return r >= kLarge ? -1 : r / kAlign;
}

void* pool_fallback_alloc(int size) {
    if (fault::should_fail()) return nullptr;
    return std::malloc(static_cast<size_t>(round_up(size < 1 ? 1 : size)));
}

void* newptr(size_t size) {
    interrupt_check("t_newptr");
    if (fault::should_fail()) return nullptr;
    g_in_alloc = true;
    void* p = std::malloc(size ? size : 1);
    g_in_alloc = false;
    return p;
}

void freeptr(void* p) { std::free(p); }

PoolCounts pool_counts() {
    return {g_small_got.load(), g_small_freed.load(), g_large_got.load(), g_large_freed.load(), g_chunks.load()};
}

void reset_pool_counts() {
    g_small_got = g_small_freed = g_large_got = g_large_freed = 0;
}

void memory_init() {
    tb::SetGrowZone(grow_zone);
    refill_reserve();
}

void memory_idle() {
    if (kPassthrough || at_interrupt_level()) return;
    GlobalLock lock;
    if (!g_pool.spare) g_pool.spare = new_chunk();
}

void memory_check() {
    refill_reserve();
    long have = g_reserve ? tb::GetHandleSize(g_reserve) : 0;
    int level = have < 40000 ? 1 : have < kReserve ? 2 : 3;
    if (level < g_last_level) {
        if (g_reserve) tb::SetHandleSize(g_reserve, 0);
        ouchstring(level == 1 ? "Memory is very low. Save your work and quit now."
                              : "Memory is getting low. Save your work soon.");
        refill_reserve();
        if (g_debug) post("setting g_kiv_memislow from memcheck");
        g_memislow = true;
    }
    g_last_level = level;
}

} // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void* getbytes(short size) {
    if (size < 0) return nullptr;
    int r = round_up(size ? size : 1);
    if (kPassthrough || r >= kLarge) {
        if (fault::should_fail()) return nullptr;
        void* p = std::malloc(static_cast<size_t>(r));
        if (p) count(r >= kLarge ? g_large_got : g_small_got, r);
        return p;
    }
    if (fault::should_fail()) return nullptr;
    GlobalLock lock;
    Lockout lockout;
    int k = r / kAlign;
    if (FreeBlock* b = g_pool.free[k]) {
        g_pool.free[k] = b->next;
        count(g_small_got, r);
        return b;
    }
    if (!g_pool.spare) g_pool.spare = new_chunk();
    if (!g_pool.spare && g_pool.cut && g_pool.cut + r > g_pool.end - kLowWater) {
        if (g_debug && !g_memislow) post("setting g_kiv_memislow");
        g_memislow = true;
    }
    if (!g_pool.cut || g_pool.cut + r > g_pool.end) {
        if (!g_pool.spare) return nullptr;
        g_pool.cut = g_pool.spare;
        g_pool.end = g_pool.spare + kChunk;
        if (g_debug) post("ate new alloc %lx", (unsigned long)(uintptr_t)g_pool.cut);
        g_pool.spare = new_chunk();
    }
    void* b = g_pool.cut;
    g_pool.cut += r;
    count(g_small_got, r);
    return b;
}

KIV_API void freebytes(void* block, short size) {
    if (!block || size <= 0) return;
    int r = round_up(size);
    if (kPassthrough || r >= kLarge) {
        count(r >= kLarge ? g_large_freed : g_small_freed, r);
        std::free(block);
        return;
    }
    count(g_small_freed, r);
    GlobalLock lock;
    Lockout lockout;
    auto* b = static_cast<FreeBlock*>(block);
    int k = r / kAlign;
    b->next = g_pool.free[k];
    g_pool.free[k] = b;
}

KIV_API t_handle newhandle(long size) {
    interrupt_check("newhandle");
    g_in_alloc = true;
    t_handle h = tb::NewHandle(size);
    g_in_alloc = false;
    return h;
}

KIV_API short growhandle(t_handle h, long size) {
    if (size < 0 || !h) return -1;
    interrupt_check("growhandle");
    g_in_alloc = true;
    tb::SetHandleSize(h, size);
    g_in_alloc = false;
    return tb::MemError() == tb::noErr ? 0 : 1;
}

KIV_API void disposhandle(t_handle h) {
    if (h) tb::DisposeHandle(h);
}

KIV_API void DisposeHandle(t_handle h) { disposhandle(h); }

KIV_API char* sysmem_newptr(long size) { return tb::NewPtr(size); }
KIV_API char* sysmem_newptrclear(long size) { return tb::NewPtrClear(size); }
KIV_API char* sysmem_resizeptr(void* p, long size) { return tb::ResizePtr(static_cast<char*>(p), size); }
KIV_API long sysmem_ptrsize(void* p) { return tb::GetPtrSize(static_cast<char*>(p)); }
KIV_API void sysmem_freeptr(void* p) { tb::DisposePtr(static_cast<char*>(p)); }
KIV_API void sysmem_copyptr(const void* src, void* dst, long size) {
    if (src && dst && size > 0) std::memmove(dst, src, static_cast<size_t>(size));
}

KIV_API t_handle sysmem_newhandle(long size) { return tb::NewHandle(size); }
KIV_API short sysmem_resizehandle(t_handle h, long size) {
    tb::SetHandleSize(h, size);
    return tb::MemError();
}
KIV_API long sysmem_handlesize(t_handle h) { return tb::GetHandleSize(h); }
KIV_API short sysmem_lockhandle(t_handle h, short lock) {
    short was = (tb::HGetState(h) & tb::kHandleLocked) ? 1 : 0;
    if (lock) tb::HLock(h);
    else tb::HUnlock(h);
    return was;
}
KIV_API short sysmem_ptrandhand(const void* p, t_handle h, long size) { return tb::PtrAndHand(p, h, size); }
KIV_API void sysmem_freehandle(t_handle h) { tb::DisposeHandle(h); }

} // extern "C"
