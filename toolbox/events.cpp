// The event queue (see events.h).
#include "toolbox/events.h"

#include <deque>

namespace tb {

namespace {

struct Queue {
    std::deque<EventRecord> q;
    size_t dropped = 0;
};

Queue& queue() {
    // The queue is made on first use and never deleted, so it can still be used while other static
    // objects are destroyed at exit.
    static auto* q = new Queue;
    return *q;
}

bool is_motion(const EventRecord& e) {
    return e.what == osEvt && (e.message >> 24) == mouseMovedMessage;
}

} // namespace

bool PostEvent(const EventRecord& e) {
    Queue& s = queue();
    // Only the newest record is compared, so move, click, move stays three records in order.
    // Merging comes before the size test and therefore succeeds even when the queue is full.
    if (is_motion(e) && !s.q.empty() && is_motion(s.q.back())) {
        s.q.back() = e;
        return true;
    }
    if (s.q.size() >= kEventQueueMax) {
        ++s.dropped;
        return false;
    }
    s.q.push_back(e);
    return true;
}

bool EventAvail(uint16_t mask, EventRecord* e) {
    // The test on what keeps the shift inside the 16-bit mask: a record of kind 16 or more is
    // matched by no mask, not even everyEvent.
    for (const EventRecord& r : queue().q)
        if (r.what < 16 && (mask & (1u << r.what))) {
            if (e) *e = r;
            return true;
        }
    if (e) *e = EventRecord{nullEvent, 0, 0, {0, 0}, 0};
    return false;
}

bool GetNextEvent(uint16_t mask, EventRecord* e) {
    auto& q = queue().q;
    for (auto it = q.begin(); it != q.end(); ++it)
        if (it->what < 16 && (mask & (1u << it->what))) {
            if (e) *e = *it;
            q.erase(it);
            return true;
        }
    if (e) *e = EventRecord{nullEvent, 0, 0, {0, 0}, 0};
    return false;
}

void FlushEvents(uint16_t mask) {
    auto& q = queue().q;
    std::erase_if(q, [mask](const EventRecord& r) { return r.what < 16 && (mask & (1u << r.what)); });
}

size_t EventCount() {
    return queue().q.size();
}

size_t EventsDropped() {
    return queue().dropped;
}

} // namespace tb
