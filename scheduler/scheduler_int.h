// Private to the scheduler's own files: its process-wide state and the
// clock lists.
#pragma once

#include "scheduler/scheduler.h"

#include <atomic>
#include <mutex>

namespace kiv::sched {

struct State {
    // The takeover record; its time field is the logical time itself.
    t_takeover takeover{};
    std::atomic<double> system_time{0.0};
    // Clock lists and their lock.
    std::recursive_mutex clock_lock;
    ClockList main_list;
    uint64_t seq = 0; // under clock_lock
    std::atomic<kiv_scheduler*> current{nullptr};
    // Flags.
    std::atomic<bool> halted{false};
    std::atomic<bool> suspended{false};
    std::atomic<bool> taken_over{false};
    std::atomic<bool> in_poll{false};
    std::atomic<bool> in_queue_service{false};
    std::atomic<bool> repoll{false};
    std::atomic<bool> quit{false};
    std::atomic<unsigned char> interrupt_byte{0};
    std::atomic<long> evnum{0};
    std::atomic<long> serial{0};
    std::atomic<long> scheduler_thread{0};
    long main_thread = 0;
    // Settings.
    std::atomic<double> timer_period{1.0};
    std::atomic<double> slop{25.0};
    std::atomic<long> poll_throttle{30};
    std::atomic<long> queue_throttle{10};
    std::atomic<long> event_interval{2};
    std::atomic<long> sleep_ticks{2};
    std::atomic<bool> overdrive_setting{false};
    // Seams.
    std::atomic<const MidiInput*> midi{nullptr};
    std::atomic<t_object*> midi_driver{nullptr};
    void (*halt_listener)(bool) = nullptr;
    const EventPump* pump = nullptr;
};
State& state();

// Logical time: plain storage in the takeover record, read and written
// atomically (relaxed) by the program's own code.
inline double load_logical() {
    return std::atomic_ref<double>(state().takeover.time).load(std::memory_order_relaxed);
}
inline void store_logical(double t) {
    std::atomic_ref<double>(state().takeover.time).store(t, std::memory_order_relaxed);
}

// The clock class (made by init or the first clock_new).
t_method_entry* clock_class();
// Empties the main list (halt).
void clear_main_list();

// Timer-thread poll and the takeover's entries (poll.cpp).
void takeover_poll();
void takeover_toggle(int on);
// The timer's own state (timer.cpp).
void timer_reset_for_tests();
// Queue (queue.cpp).
void queue_reset_for_tests();
// Deferred calls to the main thread for the kernel (defer.cpp).
void defer_to_main(void (*fn)(void*), void* arg);
void install_ring_drain();
// Frees a deferred-call record that never ran (queue reset).
void notify_halt_changed(bool halted);

} // namespace kiv::sched
