// Counts every allocation the process makes (malloc family and operator new),
// so a benchmark can show that its message path allocates nothing.
#pragma once

#include <atomic>
#include <cstddef>

namespace kiv::bench {
extern std::atomic<long> g_allocations;
inline long allocations() { return g_allocations.load(std::memory_order_relaxed); }
} // namespace kiv::bench
