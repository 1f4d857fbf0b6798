// Posting from threads that are neither the main thread nor the scheduler
// thread (a file worker, a plug-in's thread, a MIDI driver's callback):
// their lines reach the console whole and in each thread's order, through
// the posting ring drained on the main thread, and their errors reach the
// error listeners on the main thread. Also run under ThreadSanitizer.
#include "scheduler/scheduler.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace kiv;
using kiv::test::Capture;

namespace {

class PostingThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        kernel_init();
        sched::init();
        sched::reset_for_tests();
    }
    // Runs the main thread's queue service until nothing is queued.
    void drain() {
        for (int i = 0; i < 100000 && !sched::queue_empty(); ++i)
            sched::main_tick();
    }
    Capture cap;
};

struct Listener {
    t_object ob;
};
std::vector<std::string> g_heard;
std::thread::id g_heard_on;
void* listener_error(Listener*, t_symbol*, long argc, t_atom* argv) {
    std::string t;
    for (long i = 0; i < argc; ++i)
        t += (i ? " " : "") + atom_text(argv[i]).substr(1);
    g_heard.push_back(t);
    g_heard_on = std::this_thread::get_id();
    return nullptr;
}

} // namespace

TEST_F(PostingThreads, LinesFromManyThreadsArriveWholeAndInEachThreadsOrder) {
    constexpr int kThreads = 4, kLines = 300;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &started] {
            ++started;
            for (int i = 0; i < kLines; ++i) {
                if (i % 3 == 0) {
                    post("thread %d line %03d", t, i);
                } else if (i % 3 == 1) {
                    error("thread %d line %03d", t, i);
                } else {
                    post_newline();
                    post_append("thread ");
                    post_append((std::to_string(t) + " line ").c_str());
                    char n[8];
                    std::snprintf(n, sizeof n, "%03d", i);
                    post_append(n);
                }
            }
        });
    }
    // The main thread posts meanwhile, and drains as it goes.
    for (int i = 0; i < 50; ++i) {
        post("main %d", i);
        sched::main_tick();
    }
    for (auto& th : threads)
        th.join();
    drain();

    // Nothing lost, nothing mixed: every line is one of the posted lines,
    // and each thread's lines come in its order.
    std::map<int, int> next;
    int mains = 0;
    for (const std::string& l : cap.lines()) {
        std::string body = l.rfind("\xA5 error: ", 0) == 0 ? l.substr(9) : l;
        int t = -1, i = -1;
        if (std::sscanf(body.c_str(), "thread %d line %d", &t, &i) == 2) {
            char want[64];
            std::snprintf(want, sizeof want, "thread %d line %03d", t, i);
            ASSERT_EQ(body, want);
            ASSERT_EQ(i % 3 == 1, l != body) << l; // errors kept their prefix
            ASSERT_EQ(i, next[t]) << "thread " << t;
            next[t] = i + 1;
        } else {
            ASSERT_EQ(body, "main " + std::to_string(mains)) << l;
            ++mains;
        }
    }
    EXPECT_EQ(mains, 50);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kLines) << "thread " << t;
}

TEST_F(PostingThreads, ErrorsFromAnotherThreadReachTheListenersOnTheMainThread) {
    t_method_entry* cls = class_define({
        .name = "thread listener",
        .size = sizeof(Listener),
        .methods = {{"error", as_method(listener_error), {A_UNTYPED}}},
    });
    auto* x = static_cast<Listener*>(newobject(cls));
    error_listener_add(&x->ob);
    g_heard.clear();
    std::thread([] { error("disk %d gone", 2); }).join();
    EXPECT_TRUE(g_heard.empty()) << "nothing runs on the posting thread";
    drain();
    EXPECT_EQ(g_heard, std::vector<std::string>{"disk 2 gone"});
    EXPECT_EQ(g_heard_on, std::this_thread::get_id());
    EXPECT_TRUE(cap.has(test::err("disk 2 gone")));
    // A plain post from there is no error: the listeners hear nothing.
    g_heard.clear();
    std::thread([] { post("just news"); }).join();
    drain();
    EXPECT_TRUE(g_heard.empty());
    error_listener_remove(&x->ob);
    freeobject(&x->ob);
}
