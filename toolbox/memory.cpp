// Handles and pointers on top of the C allocator.
//
// A handle is a heap record whose first field is the master pointer, so the
// Handle (the record's address) is stable while the block it points at is
// reallocated. A record carries a magic word so that IsHandle and the
// disposal path can tell live handles from stale or foreign pointers.
// Pointers carry a 16-byte header with their size.
#include "toolbox/memory.h"
#include "toolbox/fault.h"

#include <cstdlib>
#include <cstring>

namespace kiv::fault {
int countdown = -1;
}

namespace tb {
namespace {

constexpr uint32_t kLive = 0x68616e64; // "hand"

struct HandleRec {
    char* ptr; // master pointer: must stay the first field
    Size size;
    uint32_t magic;
    int8_t state;
};

thread_local OSErr t_memerr = noErr;
GrowZoneProc g_growzone = nullptr;

// malloc/realloc with failure injection and the grow-zone retry.
void* raw_alloc(void* old, size_t n) {
    if (kiv::fault::should_fail()) return nullptr; // injected: no grow-zone rescue
    for (;;) {
        void* p = old ? std::realloc(old, n) : std::malloc(n);
        if (p) return p;
        if (!g_growzone || g_growzone((Size)n) <= 0) return nullptr;
    }
}

HandleRec* rec_of(Handle h) {
    auto* r = reinterpret_cast<HandleRec*>(h);
    return (r && r->magic == kLive) ? r : nullptr;
}

Handle new_handle(Size size, bool clear) {
    if (size < 0) {
        t_memerr = memFullErr;
        return nullptr;
    }
    auto* r = static_cast<HandleRec*>(raw_alloc(nullptr, sizeof(HandleRec)));
    if (!r) {
        t_memerr = memFullErr;
        return nullptr;
    }
    // Never a NULL master pointer, even for an empty handle.
    r->ptr = static_cast<char*>(raw_alloc(nullptr, size ? (size_t)size : 1));
    if (!r->ptr) {
        std::free(r);
        t_memerr = memFullErr;
        return nullptr;
    }
    if (clear) std::memset(r->ptr, 0, (size_t)size);
    r->size = size;
    r->magic = kLive;
    r->state = 0;
    t_memerr = noErr;
    return &r->ptr;
}

struct PtrHead {
    Size size;
    Size pad;
};

} // namespace

Handle NewHandle(Size size) { return new_handle(size, false); }
Handle NewHandleClear(Size size) { return new_handle(size, true); }

bool IsHandle(Handle h) { return rec_of(h) != nullptr; }

void DisposeHandle(Handle h) {
    HandleRec* r = rec_of(h);
    if (!r) {
        t_memerr = h ? memWZErr : nilHandleErr;
        return;
    }
    r->magic = 0;
    std::free(r->ptr);
    std::free(r);
    t_memerr = noErr;
}

Size GetHandleSize(Handle h) {
    HandleRec* r = rec_of(h);
    if (!r) {
        t_memerr = h ? memWZErr : nilHandleErr;
        return 0;
    }
    t_memerr = noErr;
    return r->size;
}

void SetHandleSize(Handle h, Size size) {
    HandleRec* r = rec_of(h);
    if (!r) {
        t_memerr = h ? memWZErr : nilHandleErr;
        return;
    }
    if (size < 0) {
        t_memerr = memFullErr;
        return;
    }
    if (size <= r->size && (r->state & kHandleLocked)) {
        // A locked block shrinks in place.
        r->size = size;
        t_memerr = noErr;
        return;
    }
    if (r->state & kHandleLocked) {
        t_memerr = memLockedErr;
        return;
    }
    char* p = static_cast<char*>(raw_alloc(r->ptr, size ? (size_t)size : 1));
    if (!p) {
        t_memerr = memFullErr;
        return;
    }
    r->ptr = p;
    r->size = size;
    t_memerr = noErr;
}

void HLock(Handle h) {
    if (HandleRec* r = rec_of(h)) r->state |= kHandleLocked;
}
void HUnlock(Handle h) {
    if (HandleRec* r = rec_of(h)) r->state &= ~kHandleLocked;
}
int8_t HGetState(Handle h) {
    HandleRec* r = rec_of(h);
    return r ? r->state : 0;
}
void HSetState(Handle h, int8_t state) {
    if (HandleRec* r = rec_of(h)) r->state = state;
}

OSErr PtrAndHand(const void* p, Handle h, Size size) {
    HandleRec* r = rec_of(h);
    if (!r) return t_memerr = (h ? memWZErr : nilHandleErr);
    if (size < 0) return t_memerr = memFullErr;
    Size old = r->size;
    SetHandleSize(h, old + size);
    if (t_memerr != noErr) return t_memerr;
    if (size) std::memcpy(r->ptr + old, p, (size_t)size);
    return noErr;
}

OSErr HandToHand(Handle* hp) {
    HandleRec* r = hp ? rec_of(*hp) : nullptr;
    if (!r) return t_memerr = nilHandleErr;
    Handle n = NewHandle(r->size);
    if (!n) return t_memerr;
    std::memcpy(*n, r->ptr, (size_t)r->size);
    *hp = n;
    return noErr;
}

Ptr NewPtr(Size size) {
    if (size < 0) {
        t_memerr = memFullErr;
        return nullptr;
    }
    auto* head = static_cast<PtrHead*>(raw_alloc(nullptr, sizeof(PtrHead) + (size_t)size));
    if (!head) {
        t_memerr = memFullErr;
        return nullptr;
    }
    head->size = size;
    t_memerr = noErr;
    return reinterpret_cast<Ptr>(head + 1);
}

Ptr NewPtrClear(Size size) {
    Ptr p = NewPtr(size);
    if (p) std::memset(p, 0, (size_t)size);
    return p;
}

void DisposePtr(Ptr p) {
    if (p) std::free(reinterpret_cast<PtrHead*>(p) - 1);
}

Size GetPtrSize(Ptr p) { return p ? (reinterpret_cast<PtrHead*>(p) - 1)->size : 0; }

void SetPtrSize(Ptr p, Size size) {
    // Pointers do not move: only shrinking (or keeping the size) succeeds.
    if (!p) {
        t_memerr = nilHandleErr;
        return;
    }
    PtrHead* head = reinterpret_cast<PtrHead*>(p) - 1;
    if (size < 0 || size > head->size) {
        t_memerr = memFullErr;
        return;
    }
    head->size = size;
    t_memerr = noErr;
}

Ptr ResizePtr(Ptr p, Size size) {
    if (!p) return NewPtr(size);
    if (size < 0) {
        t_memerr = memFullErr;
        return nullptr;
    }
    PtrHead* head = reinterpret_cast<PtrHead*>(p) - 1;
    auto* n = static_cast<PtrHead*>(raw_alloc(head, sizeof(PtrHead) + (size_t)size));
    if (!n) {
        t_memerr = memFullErr;
        return nullptr;
    }
    n->size = size;
    t_memerr = noErr;
    return reinterpret_cast<Ptr>(n + 1);
}

OSErr MemError() { return t_memerr; }
void SetGrowZone(GrowZoneProc proc) { g_growzone = proc; }

} // namespace tb
