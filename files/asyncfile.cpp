// The asynchronous file service: one worker thread serving file requests
// from a ring of 4096 slots.
//
// Threads. Any thread queues a request; the worker takes requests in order
// and runs only system-file operations on the request's file, which belongs
// to the worker while the request is queued. The completion function runs
// on the worker, right after its request was served and before the slot is
// freed, so a waiting caller (KIV_ASYNC_WAIT) returns after its completion
// ran. A completion must therefore do only what any thread may do: set a
// flag, hand work to the main thread with a queue element or defer_low,
// post (which reaches the console in order through the posting ring). It
// may free its request; the worker does not touch the request afterwards.
//
// The ring and the slot generations are guarded by one mutex, never held
// while a request is served or completed. The worker sleeps on a condition
// variable for at most 5 ms at a time (so it also notices a stop request),
// and waiting callers likewise.
//
// Slot states: 0 free, 1 queued, 2 in progress. A slot is freed (and its
// generation advanced) after its request has been served and completed, so
// a full ring is 4096 requests queued or in progress.
#include "files/files_int.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace kiv::files {

namespace {

constexpr int kSlots = 4096;
constexpr auto kPoll = std::chrono::milliseconds(5);

struct Slot {
    int state = 0;
    t_asyncfile_params* request = nullptr;
    uint64_t generation = 0;
};

struct Service {
    std::mutex mu;
    std::condition_variable work; // the worker waits here
    std::condition_variable done; // waiting callers wait here
    Slot ring[kSlots];
    int head = 0; // next slot to serve
    int tail = 0; // next slot to fill
    int used = 0; // slots queued or in progress
    bool running = false;
    bool stopping = false; // a stop request was queued: refuse others
    bool hold = false;     // tests: the worker takes nothing
    bool closed = false;   // stopped for good (quit): no restart
    std::thread worker;
    bool quit_task = false;
};

Service& svc() {
    static Service* s = new Service; // outlives static destructors: the worker may still run
    return *s;
}

void serve(t_asyncfile_params* r) {
    if (r->request == KIV_ASYNC_STOP) {
        r->result = 0;
        return;
    }
    t_asyncfile* af = r->file;
    if (!af || !af->file) {
        r->result = -1;
        return;
    }
    switch (r->request) {
    case KIV_ASYNC_READ:
    case KIV_ASYNC_WRITE: {
        r->actual = 0;
        short err = sysfile_setpos(af->file, KIV_SEEK_START, r->position);
        if (!err) {
            long n = r->count;
            err = r->request == KIV_ASYNC_READ ? sysfile_read(af->file, &n, r->buffer)
                                               : sysfile_write(af->file, &n, r->buffer);
            r->actual = n;
        }
        r->result = err;
        break;
    }
    case KIV_ASYNC_CLOSE:
        r->result = sysfile_close(af->file);
        af->file = nullptr; // the record is gone even when close reported an error
        break;
    case KIV_ASYNC_GETEOF:
        r->result = sysfile_geteof(af->file, &r->position);
        break;
    case KIV_ASYNC_SETEOF:
        r->result = sysfile_seteof(af->file, r->position);
        break;
    default:
        r->result = KIV_ERR_PARAM;
        break;
    }
}

void worker_main() {
    Service& s = svc();
    for (;;) {
        std::unique_lock<std::mutex> lock(s.mu);
        if (s.used == 0 || s.hold || s.ring[s.head].state != 1) {
            s.work.wait_for(lock, kPoll);
            continue;
        }
        int at = s.head;
        Slot& slot = s.ring[at];
        slot.state = 2;
        s.head = (s.head + 1) % kSlots;
        t_asyncfile_params* r = slot.request;
        lock.unlock();

        serve(r);
        bool stop = r->request == KIV_ASYNC_STOP;
        if (r->completion) r->completion(r); // may free r

        lock.lock();
        slot.state = 0;
        slot.request = nullptr;
        ++slot.generation;
        --s.used;
        lock.unlock();
        s.done.notify_all();
        if (stop) return;
    }
}

// Queues r; with KIV_ASYNC_WAIT waits until it has been served and its
// completion has run. 0 or -1 (refused).
long enqueue(t_asyncfile_params* r, bool allow_when_stopping = false) {
    if (!r) return -1;
    asyncfile_init();
    Service& s = svc();
    std::unique_lock<std::mutex> lock(s.mu);
    if (!s.running || s.used >= kSlots || (s.stopping && !allow_when_stopping)) return -1;
    int at = s.tail;
    Slot& slot = s.ring[at];
    slot.state = 1;
    slot.request = r;
    uint64_t gen = slot.generation;
    s.tail = (s.tail + 1) % kSlots;
    ++s.used;
    s.work.notify_one();
    if (!(r->flags & KIV_ASYNC_WAIT)) return 0;
    while (slot.generation == gen)
        s.done.wait_for(lock, kPoll);
    return 0;
}

void quit_task(void*) {
    asyncfile_stop();
}

long wait_request(t_asyncfile* file, int32_t kind, long value, long* out) {
    t_asyncfile_params r;
    std::memset(&r, 0, sizeof r);
    r.file = file;
    r.request = kind;
    r.flags = KIV_ASYNC_WAIT;
    r.position = value;
    if (enqueue(&r) != 0) return -1;
    if (out) *out = r.position;
    return r.result;
}

} // namespace

void asyncfile_stop() {
    Service& s = svc();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (!s.running || s.stopping) return;
        s.hold = false;
    }
    t_asyncfile_params stop;
    std::memset(&stop, 0, sizeof stop);
    stop.request = KIV_ASYNC_STOP;
    stop.flags = KIV_ASYNC_WAIT;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.stopping = true;
    }
    if (enqueue(&stop, true) != 0) {
        // The ring is full: let the worker drain it, then stop.
        while (enqueue(&stop, true) != 0)
            std::this_thread::sleep_for(kPoll);
    }
    if (s.worker.joinable()) s.worker.join();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.running = false;
        s.stopping = false;
        s.closed = true;
        s.head = s.tail = s.used = 0;
    }
}

void asyncfile_reopen() {
    std::lock_guard<std::mutex> lock(svc().mu);
    svc().closed = false;
}

void asyncfile_hold(bool hold) {
    Service& s = svc();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.hold = hold;
    }
    s.work.notify_one();
}

} // namespace kiv::files

using namespace kiv::files;

extern "C" {

KIV_API void asyncfile_init(void) {
    Service& s = svc();
    bool install = false;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.running || s.closed) return;
        for (Slot& slot : s.ring)
            slot.state = 0, slot.request = nullptr;
        s.head = s.tail = s.used = 0;
        s.stopping = false;
        try {
            s.worker = std::thread(worker_main);
        } catch (const std::system_error& e) {
            error("asyncfile thread could not be created: %d", e.code().value());
            return;
        }
        s.running = true;
        install = !s.quit_task;
        s.quit_task = true;
    }
    if (install) quittask_install(kiv::as_method(quit_task), nullptr);
}

KIV_API short asyncfile_create(const char* name, t_path path, short permission, t_fourcc type,
                               t_asyncfile** file, void* value) {
    if (!file) return KIV_ERR_PARAM;
    *file = nullptr;
    asyncfile_init();
    t_filehandle f = nullptr;
    short err = (permission == KIV_PERM_WRITE || permission == KIV_PERM_READWRITE)
                    ? path_createsysfile(name, path, type, &f)
                    : path_opensysfile(name, path, &f, KIV_PERM_READ);
    if (err) return err;
    *file = new t_asyncfile{f, value, permission};
    return 0;
}

KIV_API long asyncfile_read(t_asyncfile_params* request) {
    if (!request) return -1;
    request->request = KIV_ASYNC_READ;
    return enqueue(request);
}

KIV_API long asyncfile_write(t_asyncfile_params* request) {
    if (!request) return -1;
    request->request = KIV_ASYNC_WRITE;
    return enqueue(request);
}

KIV_API long asyncfile_geteof(t_asyncfile* file, long* length) {
    return wait_request(file, KIV_ASYNC_GETEOF, 0, length);
}

KIV_API long asyncfile_seteof(t_asyncfile* file, long length) {
    return wait_request(file, KIV_ASYNC_SETEOF, length, nullptr);
}

KIV_API long asyncfile_close(t_asyncfile* file) {
    if (!file) return -1;
    long result = wait_request(file, KIV_ASYNC_CLOSE, 0, nullptr);
    if (result == -1 && file->file) {
        // The service is stopped: close here, so the file is never leaked.
        result = sysfile_close(file->file);
        file->file = nullptr;
    }
    delete file;
    return result;
}

KIV_API t_asyncfile_params* asyncfile_params_new(void) {
    auto* r = static_cast<t_asyncfile_params*>(getbytes(sizeof(t_asyncfile_params)));
    if (r) std::memset(r, 0, sizeof *r);
    return r;
}

KIV_API void asyncfile_params_free(t_asyncfile_params* request) {
    if (request) freebytes(request, sizeof(t_asyncfile_params));
}

KIV_API void asyncfile_params_default(t_asyncfile_params* request) {
    if (request) std::memset(request, 0, sizeof *request);
}

} // extern "C"
