// Test support: a small timed "patch" that the scheduler tests run under
// each driver. Repeating clocks at different periods (metros), one-shot
// clocks placed from their callbacks at odd fractional delays (pipes),
// deferred calls that place clocks from the main thread, and a queue
// element that many clocks set (a redraw). Everything it does is logged
// with the logical time it saw.
#pragma once

#include "tests/scheduler/sched_fixture.h"

#include <memory>
#include <random>

namespace kiv::test {

class Workload {
  public:
    // with_queue: also defer work and set the redraw element (the order of
    // that work against clocks is deterministic only on the main thread).
    explicit Workload(EventLog& log, bool with_queue) : log_(log), with_queue_(with_queue) {
        redraw_ = qelem_new(this, as_method(redraw));
        const double periods[] = {3, 5, 7.25};
        for (int i = 0; i < 3; ++i) {
            auto m = std::make_unique<Metro>();
            m->w = this;
            m->name = "metro" + std::to_string(i);
            m->period = periods[i];
            m->clock = clock_new(m.get(), as_method(metro_tick));
            clock_delay(m->clock, 0);
            metros_.push_back(std::move(m));
        }
        for (int i = 0; i < 4; ++i) {
            auto p = std::make_unique<Pipe>();
            p->w = this;
            p->name = "pipe" + std::to_string(i);
            p->clock = clock_new(p.get(), as_method(pipe_fire));
            pipes_.push_back(std::move(p));
        }
    }
    ~Workload() {
        for (auto& m : metros_)
            freeobject(reinterpret_cast<t_object*>(m->clock));
        for (auto& p : pipes_)
            freeobject(reinterpret_cast<t_object*>(p->clock));
        qelem_free(redraw_);
    }
    // Every metro stops after this many ticks.
    int ticks = 30;

  private:
    struct Metro {
        Workload* w;
        std::string name;
        double period;
        t_clock* clock;
        int count = 0;
    };
    struct Pipe {
        Workload* w;
        std::string name;
        t_clock* clock;
    };

    void log(const std::string& what) { log_.clock(what.c_str()); }

    static void metro_tick(Metro* m) {
        Workload* w = m->w;
        w->log(m->name);
        if (++m->count < w->ticks) clock_fdelay(m->clock, m->period);
        // A pipe with a pseudo-random fractional delay.
        Pipe* p = w->pipes_[w->rng_() % w->pipes_.size()].get();
        clock_fdelay(p->clock, static_cast<double>(w->rng_() % 400) / 16.0);
        if (w->with_queue_) {
            if (m->count % 4 == 0)
                defer_low(nullptr, as_method(from_queue), gensym(m->name.c_str()), 0, nullptr);
            qelem_set(w->redraw_);
        }
    }
    static void pipe_fire(Pipe* p) { p->w->log(p->name); }
    static void from_queue(void*, t_symbol* s, long, t_atom*) {
        Workload* w = g_current;
        w->log(std::string("deferred ") + s->name);
        // Work on the main thread that schedules more timed work.
        clock_fdelay(w->pipes_[0]->clock, 1.5);
    }
    static void redraw(Workload* w) { w->log("redraw"); }

    EventLog& log_;
    bool with_queue_;
    std::minstd_rand rng_{12345};
    t_qelem* redraw_;
    std::vector<std::unique_ptr<Metro>> metros_;
    std::vector<std::unique_ptr<Pipe>> pipes_;

  public:
    // The workload the deferred calls reach (they carry no owner object).
    static inline Workload* g_current = nullptr;
};

} // namespace kiv::test
