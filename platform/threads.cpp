// Thread identity and priority.
//
// Thread ids are the kernel's (gettid), as the scheduler compares them to
// recognise its own thread. Real-time priority is asked for with
// SCHED_FIFO; when the system refuses (no privilege or no real-time
// budget) the thread carries on at its normal priority, and the caller is
// told so that it can say so once.
#include "platform/platform.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kiv::platform {

long thread_id() {
    thread_local long id = static_cast<long>(syscall(SYS_gettid));
    return id;
}

bool set_realtime_priority(int priority) {
    int lo = sched_get_priority_min(SCHED_FIFO);
    int hi = sched_get_priority_max(SCHED_FIFO);
    sched_param p{};
    p.sched_priority = std::clamp(priority, lo, hi);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
}

void set_thread_name(const char* name) {
    char buf[16];
    std::strncpy(buf, name ? name : "", sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
    pthread_setname_np(pthread_self(), buf);
}

} // namespace kiv::platform
