// Allocation failure on demand, for tests.
//
// Every allocation path of the program (toolbox handles and pointers, the
// kernel's block pool and general allocations) asks should_fail() first.
// A test arms the injector with the number of allocations to let through
// before one fails; it then disarms itself. Not thread-safe: tests arm it
// while one thread allocates.
#pragma once

namespace kiv::fault {

extern int countdown; // < 0: disarmed

// Lets `allow` allocations succeed, then fails the next one.
inline void fail_after(int allow) { countdown = allow; }
inline void disarm() { countdown = -1; }

inline bool should_fail() {
    if (__builtin_expect(countdown < 0, 1)) return false;
    return countdown-- == 0;
}

// Whole-file writes (tb::ReplaceFile) fail on demand the same way: the
// write after `allow` successful ones stops half way with "disk full".
extern int write_countdown; // < 0: disarmed
inline void fail_write_after(int allow) { write_countdown = allow; }

inline bool should_fail_write() {
    if (__builtin_expect(write_countdown < 0, 1)) return false;
    return write_countdown-- == 0;
}

} // namespace kiv::fault
