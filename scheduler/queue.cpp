// Queue elements and the queue service.
//
// One queue of elements, serviced only by the main thread. An element is in
// the queue at most once: setting a queued element leaves it where it is,
// so any number of sets before the service merge into one call. The queue
// is a doubly linked list (unsetting is O(1)) guarded by its own leaf lock,
// taken by every thread for every change: the global critical region is
// held only while overdrive is active, which would leave setters on other
// threads (MIDI drivers, plug-ins' own threads) unguarded otherwise.
// No function runs under the lock: the service takes the head off, marks it
// unset, lets go of the lock and only then calls the function, so a
// function may set, unset or free any element, its own included.
#include "scheduler/scheduler_int.h"

struct kiv_qelem {
    kiv_qelem* next;
    kiv_qelem* prev;
    void* owner;
    method fn;    // called as void fn(void* owner)
    short set;    // 1 while queued
    bool general; // memory from the general allocator (the pool had none)
};

namespace kiv::sched {

namespace {

struct Queue {
    std::mutex lock;
    kiv_qelem* head = nullptr;
    kiv_qelem* tail = nullptr;
};
Queue& queue() {
    static Queue* q = new Queue;
    return *q;
}

// Under the queue lock.
void unlink(Queue& q, kiv_qelem* e) {
    if (e->prev)
        e->prev->next = e->next;
    else
        q.head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        q.tail = e->prev;
    e->next = e->prev = nullptr;
    e->set = 0;
}
void push_back(Queue& q, kiv_qelem* e) {
    e->next = nullptr;
    e->prev = q.tail;
    if (q.tail)
        q.tail->next = e;
    else
        q.head = e;
    q.tail = e;
    e->set = 1;
}
void push_front(Queue& q, kiv_qelem* e) {
    e->prev = nullptr;
    e->next = q.head;
    if (q.head)
        q.head->prev = e;
    else
        q.tail = e;
    q.head = e;
    e->set = 1;
}

} // namespace

bool queue_empty() {
    std::lock_guard<std::mutex> g(queue().lock);
    return queue().head == nullptr;
}

int queue_service() {
    State& st = state();
    Queue& q = queue();
    evnum_incr();
    bool saved = st.in_queue_service.exchange(true, std::memory_order_relaxed);
    long budget = queue_throttle();
    int ran = 0;
    while (budget > 0) {
        method fn;
        void* owner;
        {
            Lockout lockout;
            std::lock_guard<std::mutex> g(q.lock);
            kiv_qelem* e = q.head;
            if (!e) break;
            unlink(q, e);
            fn = e->fn;
            owner = e->owner;
        }
        if (fn) reinterpret_cast<void (*)(void*)>(fn)(owner);
        --budget;
        ++ran;
    }
    st.in_queue_service.store(saved, std::memory_order_relaxed);
    return ran > 0 ? 1 : 0;
}

void queue_reset_for_tests() {
    Queue& q = queue();
    std::lock_guard<std::mutex> g(q.lock);
    while (q.head)
        unlink(q, q.head);
}

} // namespace kiv::sched

using namespace kiv;
using namespace kiv::sched;

extern "C" {

KIV_API t_qelem* qelem_new(void* owner, method fn) {
    auto* e = static_cast<kiv_qelem*>(getbytes(sizeof(kiv_qelem)));
    bool general = false;
    if (!e) {
        // The pool has none: the general allocator (reported at interrupt level).
        e = static_cast<kiv_qelem*>(newptr(sizeof(kiv_qelem)));
        if (!e) return nullptr;
        general = true;
    }
    e->next = e->prev = nullptr;
    e->owner = owner;
    e->fn = fn;
    e->set = 0;
    e->general = general;
    return e;
}

KIV_API void qelem_set(t_qelem* e) {
    if (!e) return;
    Queue& q = queue();
    Lockout lockout;
    std::lock_guard<std::mutex> g(q.lock);
    if (!e->set) push_back(q, e);
}

KIV_API void qelem_front(t_qelem* e) {
    if (!e) return;
    Queue& q = queue();
    Lockout lockout;
    std::lock_guard<std::mutex> g(q.lock);
    if (e->set) unlink(q, e);
    push_front(q, e);
}

KIV_API void qelem_unset(t_qelem* e) {
    if (!e) return;
    Queue& q = queue();
    Lockout lockout;
    std::lock_guard<std::mutex> g(q.lock);
    if (e->set) unlink(q, e);
}

KIV_API void qelem_free(t_qelem* e) {
    if (!e) return;
    qelem_unset(e);
    if (e->general)
        freeptr(e);
    else
        freebytes(e, sizeof(kiv_qelem));
}

} // extern "C"
