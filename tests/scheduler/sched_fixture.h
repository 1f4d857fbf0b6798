// Test support for the scheduler: a fixture that starts from a clean
// scheduler, and a log of what fired.
#pragma once

#include "scheduler/scheduler.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace kiv::test {

// What ran, in order: "name@time" for clocks, plain names for other work.
class EventLog {
  public:
    void add(const std::string& s) {
        std::lock_guard<std::mutex> g(m_);
        v_.push_back(s);
    }
    void clock(const char* name) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s@%g", name, sched::logical_time());
        add(buf);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(m_);
        auto out = std::move(v_);
        v_.clear();
        return out;
    }

  private:
    std::mutex m_;
    std::vector<std::string> v_;
};

class SchedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sched::init();
        sched::reset_for_tests();
        console::clear();
    }
    void TearDown() override {
        sched::reset_for_tests();
        while (drain_interrupt_ring()) {
        }
    }
    // One poll at logical time t (as the main-thread tick does it).
    void poll_at(double t) {
        sched::set_logical_time(t);
        sched::poll();
    }
    Capture cap;
};

} // namespace kiv::test
