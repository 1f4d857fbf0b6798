// The MIDI input queue: drivers write packets (any thread), the scheduler's
// poll fetches one at a time and dispatches it.
//
// Rules that keep every byte written inside the buffer and nothing unread
// overwritten: a packet is written whole at the write position, so it may
// run into the KIV_MIDIQUEUE_SPARE bytes past the size but never beyond;
// after it the write position goes back to 0 once it reaches the size. A
// packet that does not fit before the read position (or would make the
// positions equal, which reads as empty) is dropped and counted: the
// newest packet is lost, never an unread one. The fetched packet's bytes
// stay in the buffer until its dispatch has run, so the read position
// moves past them only then.
#include "midi/midi_int.h"

#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "scheduler/scheduler.h"

#include <cstdlib>
#include <cstring>

namespace kiv::midi {

namespace {

constexpr int kHeader = 6;
constexpr int kStamp = 8;

// The packet fetched for dispatch.
const unsigned char* g_held_data = nullptr;
long g_held_count = 0;
t_qelem* g_drops = nullptr;

void drops_run(void*) { report_drops(); }

} // namespace

void queue_setup(t_mididriver* d, long size) {
    t_midiqueue& q = d->d_queue;
    q.q_buffer = static_cast<char*>(std::calloc(1, static_cast<size_t>(size) + KIV_MIDIQUEUE_SPARE));
    q.q_size = q.q_buffer ? static_cast<int32_t>(size) : 0;
    q.q_read = q.q_write = 0;
    __atomic_store_n(&q.q_busy, 0, __ATOMIC_RELEASE);
    if (!g_drops) g_drops = qelem_new(nullptr, as_method(drops_run));
}

void queue_release(t_mididriver* d) {
    t_midiqueue& q = d->d_queue;
    std::lock_guard<std::mutex> lock(sys().lock);
    std::free(q.q_buffer);
    q.q_buffer = nullptr;
    q.q_size = 0;
    q.q_read = q.q_write = 0;
    if (g_drops) {
        qelem_free(g_drops);
        g_drops = nullptr;
    }
}

void report_drops() {
    System& s = sys();
    long dropped = s.dropped.load();
    if (dropped != s.reported) {
        error("midi: input queue full: %ld packets dropped", dropped - s.reported);
        s.reported = dropped;
    }
    long big = s.too_big.load();
    if (big != s.too_big_reported) {
        error("midi: %ld input packets larger than the queue dropped", big - s.too_big_reported);
        s.too_big_reported = big;
    }
}

int fetch() {
    System& s = sys();
    t_mididriver* d = s.driver;
    if (!d || s.held_end >= 0) return -1;
    t_midiqueue& q = d->d_queue;
    if (__atomic_load_n(&q.q_busy, __ATOMIC_ACQUIRE)) return -1;
    if (!s.lock.try_lock()) return -1;
    const int32_t size = q.q_size;
    int32_t r = q.q_read;
    if (!q.q_buffer || r == q.q_write) {
        s.lock.unlock();
        if (g_drops && (s.dropped.load(std::memory_order_relaxed) != s.reported ||
                        s.too_big.load(std::memory_order_relaxed) != s.too_big_reported))
            qelem_set(g_drops);
        return -1;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(q.q_buffer) + r;
    bool stamped = (p[0] & 0x80) == 0;
    long port = (p[0] & 0x7f) * 256L + p[1];
    int32_t count;
    std::memcpy(&count, p + 2, 4);
    double when = 0;
    int header = kHeader + (stamped ? kStamp : 0);
    if (stamped) std::memcpy(&when, p + kHeader, kStamp);
    int32_t end = r + header + count;
    // Only the program writes the queue (sysmidi_enqbigpacket), so this
    // holds; a queue that says otherwise is emptied rather than read past
    // its buffer.
    if (count < 0 || r + header + static_cast<int64_t>(count) > size + KIV_MIDIQUEUE_SPARE) {
        q.q_read = q.q_write;
        s.lock.unlock();
        return -1;
    }
    if (end >= size) end = 0;
    s.held_end = end;
    s.lock.unlock();
    (void)when; // carried: the poll dispatches the packet in this pass
    g_held_data = p + header;
    g_held_count = count;
    if (port < kMaxPorts) {
        s.in[port].data = g_held_data;
        s.in[port].count = count;
    }
    if (g_debug) post("got data %ld bytes port %ld", static_cast<long>(count), port);
    if (s.bytesreceived) reinterpret_cast<void* (*)(t_mididriver*)>(s.bytesreceived)(d);
    return static_cast<int>(port);
}

void dispatch(int port) {
    System& s = sys();
    if (s.held_end < 0) return;
    demux(port, g_held_data, g_held_count);
    if (port >= 0 && port < kMaxPorts) {
        s.in[port].data = nullptr;
        s.in[port].count = 0;
    }
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.driver) s.driver->d_queue.q_read = s.held_end;
    s.held_end = -1;
}

} // namespace kiv::midi

using namespace kiv;
using namespace kiv::midi;

extern "C" {

KIV_API short sysmidi_enqbigpacket(t_midiqueue* q, long port, const unsigned char* data, double time,
                                   int32_t count, short notime) {
    System& s = sys();
    if (!q || count < 0 || (count > 0 && !data)) return -1;
    const int64_t len = kHeader + (notime ? 0 : kStamp) + static_cast<int64_t>(count);
    __atomic_store_n(&q->q_busy, 1, __ATOMIC_RELEASE);
    short rc = -1;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        const int32_t size = q->q_size;
        const int32_t r = q->q_read, w = q->q_write;
        if (!q->q_buffer || size <= 0) {
            // No queue (the driver is not open): nothing to keep.
        } else if (len > size) {
            s.too_big.fetch_add(1, std::memory_order_relaxed);
        } else {
            bool fits;
            int64_t next = w + len;
            if (w >= r) {
                fits = next <= size + KIV_MIDIQUEUE_SPARE;
                if (next >= size) next = 0;
                if (next == r) fits = false; // would read as empty
            } else {
                fits = next < r;
            }
            if (!fits) {
                s.dropped.fetch_add(1, std::memory_order_relaxed);
            } else {
                unsigned char* p = reinterpret_cast<unsigned char*>(q->q_buffer) + w;
                port &= 0x7fff;
                p[0] = static_cast<unsigned char>((port >> 8) | (notime ? 0x80 : 0));
                p[1] = static_cast<unsigned char>(port & 0xff);
                std::memcpy(p + 2, &count, 4);
                int header = kHeader;
                if (!notime) {
                    std::memcpy(p + kHeader, &time, kStamp);
                    header += kStamp;
                }
                if (count) std::memcpy(p + header, data, static_cast<size_t>(count));
                q->q_write = static_cast<int32_t>(next);
                rc = 0;
            }
        }
    }
    __atomic_store_n(&q->q_busy, 0, __ATOMIC_RELEASE);
    if (rc == 0) sched::wake_for_input();
    return rc;
}

KIV_API short sysmidi_enqpacket(t_midiqueue* q, long port, const unsigned char* data, double time, short count,
                                short notime) {
    return sysmidi_enqbigpacket(q, port, data, time, count, notime);
}

} // extern "C"
