// The toolbox's memory manager: relocatable handles and plain pointers.
//
// A Handle is a stable pointer to a master pointer; the master pointer moves
// when the block is resized, the Handle never does. The grow-zone function,
// when set, is asked to free memory whenever an allocation fails, and the
// allocation is retried while it reports progress. Main thread, except
// where the kernel says otherwise; MemError is per thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb {

using Handle = char**;
using Ptr = char*;
using Size = long;
using OSErr = int16_t;

enum : OSErr {
    noErr = 0,
    memFullErr = -108,  // not enough memory
    nilHandleErr = -109,// the handle or its master pointer is NULL
    memWZErr = -111,    // not a handle of this memory manager
    memLockedErr = -117 // a locked block cannot move
};

// Handle state bits (HGetState/HSetState).
enum : int8_t { kHandleLocked = (int8_t)0x80, kHandlePurgeable = 0x40, kHandleResource = 0x20 };

// Grow-zone function: given the bytes needed, frees what it can and returns
// the number of bytes freed (0: nothing more can be freed).
using GrowZoneProc = long (*)(Size needed);

Handle NewHandle(Size size);
Handle NewHandleClear(Size size);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
// Resizes; *h may move unless the handle is locked (then growing fails).
void SetHandleSize(Handle h, Size size);
void HLock(Handle h);
void HUnlock(Handle h);
int8_t HGetState(Handle h);
void HSetState(Handle h, int8_t state);
// Appends size bytes at p to h.
OSErr PtrAndHand(const void* p, Handle h, Size size);
// A new handle holding a copy of *h's contents.
OSErr HandToHand(Handle* h);
// True when h was made by NewHandle and not yet disposed.
bool IsHandle(Handle h);

Ptr NewPtr(Size size);
Ptr NewPtrClear(Size size);
void DisposePtr(Ptr p);
Size GetPtrSize(Ptr p);
void SetPtrSize(Ptr p, Size size);
// Resizes a pointer block, which may move; NULL (and p untouched) on failure.
Ptr ResizePtr(Ptr p, Size size);

// The result of the last memory call on this thread.
OSErr MemError();
void SetGrowZone(GrowZoneProc proc);

} // namespace tb
