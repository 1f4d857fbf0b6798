// The asynchronous file service: requests served by the worker, completions
// on the worker thread (handing work to the main thread through a queue
// element), the ring's limit, stopping. Also run under ThreadSanitizer.
#include "scheduler/scheduler.h"
#include "tests/files/tree.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

using namespace kiv;
using kiv::test::Capture;
using kiv::test::Tree;

namespace {

// What the last completion saw; written on the worker, read on the main
// thread once calls says it happened.
struct Seen {
    std::mutex m;
    std::atomic<int> calls{0};
    std::thread::id thread;
    long result = -99;
    long actual = -1;
    void reset() {
        std::lock_guard<std::mutex> l(m);
        calls = 0;
        thread = {};
        result = -99;
        actual = -1;
    }
    std::thread::id last_thread() {
        std::lock_guard<std::mutex> l(m);
        return thread;
    }
};
Seen g_seen;

void note(t_asyncfile_params* r) {
    std::lock_guard<std::mutex> l(g_seen.m);
    g_seen.thread = std::this_thread::get_id();
    g_seen.result = r->result;
    g_seen.actual = r->actual;
    ++g_seen.calls;
}

std::atomic<int> g_count{0};
void count(t_asyncfile_params*) {
    ++g_count;
}

class Async : public ::testing::Test {
  protected:
    void SetUp() override {
        sched::init();
        t.dir("app");
        test::start_files(t.at("app"));
        app = path_getapppath();
        files::asyncfile_reopen();
        g_seen.reset();
        g_count = 0;
    }
    void TearDown() override { files::asyncfile_hold(false); }
    // Runs the main thread's queue service until done() holds; the worker
    // needs a few of its 5 ms rounds at most. Gives up after ten seconds.
    template <class F> bool service_until(F done) {
        for (int i = 0; i < 10000 && !done(); ++i) {
            sched::queue_service();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    Capture cap;
    Tree t;
    t_path app = 0;
};

TEST_F(Async, WriteAndReadWithCompletionsOnTheWorkerThread) {
    t_asyncfile* file = nullptr;
    int value = 7;
    ASSERT_EQ(asyncfile_create("data.bin", app, KIV_PERM_READWRITE, 0, &file, &value), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->value, &value);

    char text[] = "hello async";
    t_asyncfile_params* w = asyncfile_params_new();
    w->file = file;
    w->buffer = text;
    w->count = 11;
    w->position = 0;
    w->completion = note;
    ASSERT_EQ(asyncfile_write(w), 0);
    // The completion runs on the worker: nothing on the main thread has to
    // run for it (a flag the main thread waits on is the usual pattern).
    for (int i = 0; i < 10000 && g_seen.calls == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(g_seen.calls, 1);
    std::thread::id worker = g_seen.last_thread();
    EXPECT_NE(worker, std::this_thread::get_id());
    {
        std::lock_guard<std::mutex> l(g_seen.m);
        EXPECT_EQ(g_seen.result, 0);
        EXPECT_EQ(g_seen.actual, 11);
    }

    // A waiting read: done, completion run (on the worker), when the call
    // returns.
    char back[32] = {};
    asyncfile_params_default(w);
    w->file = file;
    w->buffer = back;
    w->count = 5;
    w->position = 6;
    w->flags = KIV_ASYNC_WAIT;
    w->completion = note;
    ASSERT_EQ(asyncfile_read(w), 0);
    EXPECT_EQ(g_seen.calls, 2);
    EXPECT_EQ(g_seen.last_thread(), worker);
    EXPECT_EQ(std::string(back), "async");

    long size = 0;
    EXPECT_EQ(asyncfile_geteof(file, &size), 0);
    EXPECT_EQ(size, 11);
    EXPECT_EQ(asyncfile_seteof(file, 5), 0);
    EXPECT_EQ(asyncfile_geteof(file, &size), 0);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(asyncfile_close(file), 0);
    EXPECT_EQ(test::slurp(t.at("app/data.bin")), "hello");
    asyncfile_params_free(w);

    // Reading a file that does not exist fails at once.
    EXPECT_EQ(asyncfile_create("none.bin", app, KIV_PERM_READ, 0, &file, nullptr), ENOENT);
}

TEST_F(Async, RequestsWithoutAnOpenFileFail) {
    t_asyncfile closed{nullptr, nullptr, 1};
    t_asyncfile_params r;
    asyncfile_params_default(&r);
    r.file = &closed;
    r.flags = KIV_ASYNC_WAIT;
    r.completion = note;
    ASSERT_EQ(asyncfile_read(&r), 0);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(g_seen.result, -1);
    EXPECT_EQ(asyncfile_read(nullptr), -1);
}

TEST_F(Async, TheRingHoldsAtMost4096Requests) {
    asyncfile_init();
    files::asyncfile_hold(true);
    std::vector<t_asyncfile_params> reqs(4097);
    t_asyncfile closed{nullptr, nullptr, 1};
    for (int i = 0; i < 4096; ++i) {
        asyncfile_params_default(&reqs[i]);
        reqs[i].file = &closed;
        reqs[i].completion = count;
        ASSERT_EQ(asyncfile_read(&reqs[i]), 0) << i;
    }
    asyncfile_params_default(&reqs[4096]);
    EXPECT_EQ(asyncfile_read(&reqs[4096]), -1) << "the 4097th is refused";
    files::asyncfile_hold(false);
    ASSERT_TRUE(service_until([] { return g_count == 4096; }));
    for (int i = 0; i < 4096; ++i)
        EXPECT_EQ(reqs[i].result, -1);
    // Room again.
    reqs[4096].file = &closed;
    reqs[4096].flags = KIV_ASYNC_WAIT;
    EXPECT_EQ(asyncfile_read(&reqs[4096]), 0);
}

TEST_F(Async, StoppingRunsWhatIsOwedAndRefusesTheRest) {
    t.file("app/f", "0123456789");
    t_asyncfile* file = nullptr;
    ASSERT_EQ(asyncfile_create("f", app, KIV_PERM_READ, 0, &file, nullptr), 0);
    char buf[4];
    t_asyncfile_params r;
    asyncfile_params_default(&r);
    r.file = file;
    r.buffer = buf;
    r.count = 4;
    r.position = 2;
    r.completion = note;
    files::asyncfile_hold(true);
    ASSERT_EQ(asyncfile_read(&r), 0);
    files::asyncfile_stop(); // serves the queued read first, then stops
    EXPECT_EQ(g_seen.calls, 1) << "owed completions run at the stop";
    EXPECT_EQ(std::string(buf, 4), "2345");
    EXPECT_EQ(asyncfile_read(&r), -1) << "stopped for good";
    EXPECT_EQ(asyncfile_close(file), 0) << "closing still works";
}

// A completion hands its work to the main thread with a queue element: the
// element's function runs in the main thread's queue service, where it may
// post, send and touch patches.
struct Handoff {
    t_object ob;
    t_qelem* q;
    long bytes;             // written on the worker before qelem_set
    std::thread::id ran_on; // main thread only, as is runs
    int runs;
};
t_method_entry* g_handoff_class = nullptr;

void handoff_done(t_asyncfile_params* r) {
    auto* h = static_cast<Handoff*>(r->file->value);
    h->bytes = r->actual;
    qelem_set(h->q); // any thread
}
void handoff_run(Handoff* h) {
    h->ran_on = std::this_thread::get_id();
    ++h->runs;
    post("read %ld bytes", h->bytes);
}

TEST_F(Async, ACompletionReachesTheMainThreadThroughAQueueElement) {
    if (!g_handoff_class) g_handoff_class = class_define({.name = "async handoff", .size = sizeof(Handoff)});
    auto* h = static_cast<Handoff*>(newobject(g_handoff_class));
    h->bytes = -1;
    new (&h->ran_on) std::thread::id();
    h->runs = 0;
    h->q = qelem_new(h, reinterpret_cast<method>(handoff_run));
    t.file("app/in.txt", "0123456789");
    t_asyncfile* file = nullptr;
    ASSERT_EQ(asyncfile_create("in.txt", app, KIV_PERM_READ, 0, &file, h), 0);
    char buf[16];
    t_asyncfile_params* r = asyncfile_params_new();
    r->file = file;
    r->buffer = buf;
    r->count = 8;
    r->completion = handoff_done;
    ASSERT_EQ(asyncfile_read(r), 0);
    ASSERT_TRUE(service_until([&] { return h->runs == 1; }));
    EXPECT_EQ(h->ran_on, std::this_thread::get_id());
    EXPECT_TRUE(cap.has("read 8 bytes")) << cap.text();
    EXPECT_EQ(asyncfile_close(file), 0);
    asyncfile_params_free(r);
    qelem_free(h->q);
    freeobject(&h->ob);
}

} // namespace
