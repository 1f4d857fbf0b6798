// Test support: a time source that a test steps by hand.
//
// Installed with kiv::sched::set_time_source, it lets the real scheduler
// thread run against a fake clock: advance_to(t) moves the clock and
// returns once the thread has run every tick due by t and is waiting for a
// later deadline, so each step is deterministic and nothing waits on the
// wall clock.
#pragma once

#include "scheduler/scheduler.h"

#include <condition_variable>
#include <mutex>

namespace kiv::test {

class FakeClock {
  public:
    FakeClock() {
        source_ = {now_fn, sleep_fn, wake_fn, this};
        sched::set_time_source(&source_);
    }
    ~FakeClock() {
        sched::timer_stop();
        sched::set_time_source(nullptr);
    }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    double now() {
        std::lock_guard<std::mutex> g(m_);
        return now_;
    }
    // Moves the clock to t and waits until the scheduler thread (if
    // running) is asleep with a deadline after t.
    void advance_to(double t) {
        std::unique_lock<std::mutex> g(m_);
        now_ = t;
        cv_.notify_all();
        cv_.wait(g, [&] { return !sched::timer_running() || (sleeping_ && deadline_ > now_); });
    }
    void advance(double ms) { advance_to(now() + ms); }

  private:
    static double now_fn(void* ctx) {
        auto* f = static_cast<FakeClock*>(ctx);
        std::lock_guard<std::mutex> g(f->m_);
        return f->now_;
    }
    static void sleep_fn(void* ctx, double deadline) {
        auto* f = static_cast<FakeClock*>(ctx);
        std::unique_lock<std::mutex> g(f->m_);
        f->deadline_ = deadline;
        f->sleeping_ = true;
        f->cv_.notify_all();
        f->cv_.wait(g, [&] { return f->now_ >= deadline || !sched::timer_running(); });
        f->sleeping_ = false;
    }
    static void wake_fn(void* ctx) {
        auto* f = static_cast<FakeClock*>(ctx);
        std::lock_guard<std::mutex> g(f->m_);
        f->cv_.notify_all();
    }

    sched::TimeSource source_;
    std::mutex m_;
    std::condition_variable cv_;
    double now_ = 1000.0;
    double deadline_ = 0;
    bool sleeping_ = false;
};

} // namespace kiv::test
