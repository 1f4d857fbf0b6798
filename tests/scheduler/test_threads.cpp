// The scheduler thread and the main thread at work at the same time, as in
// a program running in overdrive: the checks that only ThreadSanitizer (the
// "threads" label) can make are on what the two threads share.
#include "tests/scheduler/sched_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace kiv;
using kiv::test::SchedTest;

namespace {

constexpr int kTicks = 200;

struct Shared {
    t_clock* ticker = nullptr; // fires on the scheduler thread
    t_qelem* elem = nullptr;   // set from both threads
    std::atomic<int> ticks{0};
    // Main thread only (deferred calls and queue elements run there).
    std::vector<long> deferred;
    int elem_runs = 0;
};
Shared* g_shared;

t_method_entry* target_class() {
    static t_method_entry* c = [] {
        class_begin(gensym("zq_thread_target"));
        return class_end();
    }();
    return c;
}

void deferred_call(t_object*, t_symbol*, long argc, t_atom* argv) {
    if (argc == 1) g_shared->deferred.push_back(argv[0].value.i);
}

// On the scheduler thread: posts, defers a call (in order: at the tail),
// sets the queue element
// and places itself again.
void tick(void* owner) {
    int n = ++g_shared->ticks;
    post("tick %d", n);
    t_atom a = atom_long(n);
    defer_low(owner, reinterpret_cast<method>(deferred_call), gensym("n"), 1, &a);
    qelem_set(g_shared->elem);
    if (n < kTicks) clock_delay(g_shared->ticker, 1);
}

// The main thread's clock only contends for the clock lists.
void main_clock_fired(void*) {}

void elem_ran(void*) { ++g_shared->elem_runs; }

struct Threads : SchedTest {};

} // namespace

TEST_F(Threads, TheSchedulerThreadAndTheMainThreadShareClocksTheQueueAndTheConsole) {
    Shared shared;
    g_shared = &shared;
    t_object* owner = static_cast<t_object*>(newobject(target_class()));
    shared.ticker = clock_new(owner, reinterpret_cast<method>(tick));
    shared.elem = qelem_new(nullptr, reinterpret_cast<method>(elem_ran));
    t_clock* mine = clock_new(nullptr, reinterpret_cast<method>(main_clock_fired));

    sched::overdrive_begin();
    sched::timer_start({.realtime = false});
    clock_delay(shared.ticker, 0);
    // Meanwhile the main thread posts, places and takes off its own clock,
    // sets the element and runs its tick, until the ticker is done.
    int posted = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (shared.ticks.load() < kTicks && std::chrono::steady_clock::now() < give_up) {
        post("main %d", ++posted);
        if (posted % 3)
            clock_delay(mine, posted % 5);
        else
            clock_unset(mine);
        qelem_set(shared.elem);
        sched::main_tick();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    sched::timer_stop();
    sched::overdrive_end();
    for (int i = 0; i < 1000 && !sched::queue_empty(); ++i)
        sched::main_tick();

    ASSERT_EQ(shared.ticks.load(), kTicks);
    // Every deferred call ran once, in the order the ticks made them.
    ASSERT_EQ(shared.deferred.size(), (size_t)kTicks);
    for (int i = 0; i < kTicks; ++i)
        ASSERT_EQ(shared.deferred[(size_t)i], i + 1);
    EXPECT_GT(shared.elem_runs, 0);
    // Each thread's posts reach the console whole and in their order.
    int next_tick = 1, next_main = 1;
    for (const std::string& line : cap.lines()) {
        int n = 0;
        char rest = 0;
        if (std::sscanf(line.c_str(), "tick %d%c", &n, &rest) == 1)
            ASSERT_EQ(n, next_tick++) << line;
        else if (std::sscanf(line.c_str(), "main %d%c", &n, &rest) == 1)
            ASSERT_EQ(n, next_main++) << line;
        else
            ADD_FAILURE() << "unexpected line: " << line;
    }
    EXPECT_EQ(next_tick, kTicks + 1);
    EXPECT_EQ(next_main, posted + 1);

    freeobject(reinterpret_cast<t_object*>(mine));
    freeobject(reinterpret_cast<t_object*>(shared.ticker));
    qelem_free(shared.elem);
    freeobject(owner);
    g_shared = nullptr;
}
