// midi_loop: a MIDI driver with virtual ports and no hardware, the base of
// the MIDI tests and benchmarks.
//
// Ports: one input "loop in" and one output "loop out" unless preference
// lines say otherwise ("#MD inports NAME...;", "#MD outports NAME...;",
// written back by saveprefs). While open, the driver is bound to "#ML" and
// takes these messages:
//   inject PORT TIME BYTE...  the bytes arrive on input port PORT at logical
//                             time TIME (ms; a negative time: now, without a
//                             timestamp), as one packet
//   flood PORT N              N note-on packets written at once
//   big PORT N                one packet of N bytes
//   echo FLAG                 post every sendbytes: port, bytes, logical time
//   loop FLAG                 every sendbytes comes back on the input port
//                             of the same index
//   bench N [MAXGAP]          real-time latency benchmark: a thread writes N
//                             note-ons at random intervals (0 to MAXGAP ms,
//                             default 2) and the time from each write to
//                             the sendbytes that answers it is measured;
//                             the percentiles are posted at the end
// The timestamps of the benchmark are the monotonic clock's; the driver's
// own thread only writes packets (sysmidi_enqbigpacket).
#include "kiv/kiv.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

// Simulates MIDI input by writing packets into the driver's queue and takes output through
// loop_sendbytes, which logs it, loops it back or times it. Timed packets wait in a sorted list
// that loop_tick drains from a clock; immediate ones go straight to the queue, and those sent by
// message handlers then set the clock to zero delay. A benchmark adds a second thread that writes
// to the same queue and shares its Bench with loop_sendbytes. The port vectors belong to the
// object, and publish must follow each change to them. The thread must be joined before the Bench
// or the object goes away.
struct Pending {
    double time;
    long port;
    std::vector<unsigned char> bytes;
};

// State of one benchmark run, shared by the writer thread and loop_sendbytes. Slot i of sent and
// slot i of answered belong to the same note.
struct Bench {
    long n = 0;
    double max_gap = 2;
    std::vector<double> sent;     // enqueue times (ms, monotonic)
    std::vector<double> answered; // sendbytes times
    // Number of slots in sent that are filled. The release store here pairs with the acquire load
    // in loop_sendbytes, which makes the times below this count visible there.
    std::atomic<long> written{0};
    // Doubles as the index of the next free slot in answered. The writer thread never touches it,
    // so it needs no atomic.
    long received = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
};

// The object's memory comes from newobject by size, without C++ constructors, so the containers
// are held by pointer, made in loop_new and deleted in loop_free.
struct Loop {
    t_mididriver d;
    std::vector<t_midiport>* in;
    std::vector<t_midiport>* out;
    std::vector<Pending>* pending;
    Bench* bench;
    t_clock* clock;
    t_qelem* report;
    long echo;
    long loop;
    long opened;
};

t_method_entry* g_class = nullptr;

t_atom atom_sym(t_symbol* s) {
    t_atom a;
    a.kind = A_SYMBOL;
    a.value.sym = s;
    return a;
}
t_symbol* s_ML = nullptr;

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Replaces the whole list and skips atoms that are not symbols. Because the vector's storage may
// move, callers must run publish afterwards.
void set_ports(std::vector<t_midiport>* v, long argc, t_atom* argv) {
    v->clear();
    for (long i = 0; i < argc; ++i) {
        if (argv[i].kind != A_SYMBOL) continue;
        t_midiport p{};
        p.p_name = argv[i].value.sym;
        // The port's index in the list so far: with "a 5 b", the number is skipped and b gets 1.
        p.p_driver = static_cast<intptr_t>(v->size());
        p.p_enabled = 1;
        v->push_back(p);
    }
}

// Points the driver record at the vectors' current storage, with null for an empty list.
void publish(Loop* x) {
    x->d.d_inports = x->in->empty() ? nullptr : x->in->data();
    x->d.d_outports = x->out->empty() ? nullptr : x->out->data();
}

// Writes the packets that are due, then rearms the clock for the next one. With packets at 10 and
// 12 and now at 10, the first is written and the clock is set for 2 ms.
void* loop_tick(Loop* x) {
    double now = 0;
    clock_getftime(&now);
    std::vector<Pending>& p = *x->pending;
    size_t done = 0;
    // Stopping at the first packet not yet due is enough only because the list is kept sorted by
    // time.
    while (done < p.size() && p[done].time <= now) {
        const Pending& e = p[done];
        sysmidi_enqbigpacket(&x->d.d_queue, e.port, e.bytes.data(), e.time, static_cast<int32_t>(e.bytes.size()), 0);
        ++done;
    }
    // Erased in one go after the loop, since erasing inside it would shift the entries that the
    // index walks over.
    p.erase(p.begin(), p.begin() + static_cast<long>(done));
    if (!p.empty()) {
        clock_fdelay(x->clock, p.front().time - now);
    } else if (__atomic_load_n(&x->d.d_queue.q_read, __ATOMIC_RELAXED) !=
               __atomic_load_n(&x->d.d_queue.q_write, __ATOMIC_RELAXED)) {
        // Input still waits (the poll takes a bounded number of packets per
        // pass): keep a batch run going until it is read.
        clock_fdelay(x->clock, 1);
    }
    return nullptr;
}

// Floats are cut toward zero, so 2.9 gives 2; kinds other than long and float give 0.
long arg_long(const t_atom& a) {
    return a.kind == A_LONG ? a.value.i : a.kind == A_FLOAT ? static_cast<long>(a.value.f) : 0;
}

void* loop_inject(Loop* x, t_symbol*, long argc, t_atom* argv) {
    if (argc < 2) {
        error("midi_loop: inject PORT TIME BYTE...");
        return nullptr;
    }
    Pending e;
    e.port = arg_long(argv[0]);
    e.time = argv[1].kind == A_FLOAT ? argv[1].value.f : static_cast<double>(arg_long(argv[1]));
    for (long i = 2; i < argc; ++i)
        e.bytes.push_back(static_cast<unsigned char>(arg_long(argv[i])));
    double now = 0;
    clock_getftime(&now);
    // An immediate packet bypasses the pending list. Setting the clock to 0 doesn't lose later
    // packets, as loop_tick rearms it from the front of the list.
    if (e.time < 0) {
        sysmidi_enqbigpacket(&x->d.d_queue, e.port, e.bytes.data(), 0, static_cast<int32_t>(e.bytes.size()), 1);
        clock_fdelay(x->clock, 0); // the next poll takes it
        return nullptr;
    }
    auto& p = *x->pending;
    // upper_bound places a new packet after those with an equal time, so two packets injected for
    // time 5 leave in the order they came.
    auto at = std::upper_bound(p.begin(), p.end(), e.time, [](double t, const Pending& q) { return t < q.time; });
    p.insert(at, std::move(e));
    // The front may be the new packet or an earlier one. A time already past gives a negative
    // difference, which is clamped to 0.
    clock_fdelay(x->clock, std::max(0.0, p.front().time - now));
    return nullptr;
}

void* loop_flood(Loop* x, long port, long n) {
    long refused = 0;
    for (long i = 0; i < n; ++i) {
        unsigned char note[3] = {0x90, static_cast<unsigned char>(i & 127), 64};
        // A refused packet is counted and not retried, so the totals show how much the queue
        // accepted.
        if (sysmidi_enqbigpacket(&x->d.d_queue, port, note, 0, 3, 1) != 0) ++refused;
    }
    post("midi_loop: flood: %ld written, %ld refused", n - refused, refused);
    clock_fdelay(x->clock, 0);
    return nullptr;
}

void* loop_big(Loop* x, long port, long n) {
    std::vector<unsigned char> b(static_cast<size_t>(n > 0 ? n : 0), 0x40);
    // A system exclusive start followed by data bytes of 0x40. No closing 0xf7 is written, so the
    // message stays unfinished for the receiver.
    if (!b.empty()) b[0] = 0xf0;
    short rc = sysmidi_enqbigpacket(&x->d.d_queue, port, b.data(), 0, static_cast<int32_t>(b.size()), 1);
    post("midi_loop: big: %ld bytes %s", n, rc == 0 ? "written" : "refused");
    clock_fdelay(x->clock, 0);
    return nullptr;
}

void* loop_echo(Loop* x, long on) {
    x->echo = on;
    return nullptr;
}

void* loop_loop(Loop* x, long on) {
    x->loop = on;
    return nullptr;
}

// Takes the element at rank q * (size - 1), rounded down: for 100 values, q 0.5 gives rank 49 and
// q 0.99 gives rank 98. Reorders v, and v must not be empty because size() - 1 would wrap around.
double percentile(std::vector<double>& v, double q) {
    size_t k = static_cast<size_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

void* loop_report(Loop* x) {
    Bench* b = x->bench;
    // bench_stop may have deleted the run between qelem_set and this call.
    if (!b) return nullptr;
    std::vector<double> lat;
    for (long i = 0; i < b->received; ++i)
        lat.push_back(b->answered[static_cast<size_t>(i)] - b->sent[static_cast<size_t>(i)]);
    if (lat.empty()) return nullptr;
    double mx = *std::max_element(lat.begin(), lat.end());
    double p50 = percentile(lat, 0.5), p99 = percentile(lat, 0.99);
    post("midi_loop: bench: %ld notes: p50 %.3f ms, p99 %.3f ms, max %.3f ms", b->received, p50, p99, mx);
    return nullptr;
}

// The order matters: raise the flag, join, then delete, because the thread uses the Bench until it
// returns. The join can wait for the rest of a sleep of up to max_gap ms.
void bench_stop(Loop* x) {
    if (!x->bench) return;
    x->bench->stop = true;
    if (x->bench->thread.joinable()) x->bench->thread.join();
    delete x->bench;
    x->bench = nullptr;
}

void* loop_bench(Loop* x, long n, double max_gap) {
    // Comes before the check of n, so "bench 0" just ends a running benchmark.
    bench_stop(x);
    if (n <= 0 || x->in->empty()) return nullptr;
    Bench* b = new Bench;
    b->n = n;
    b->max_gap = max_gap > 0 ? max_gap : 2;
    // Both vectors get their full size before the thread starts, so neither is reallocated while
    // two threads use them.
    b->sent.assign(static_cast<size_t>(n), 0);
    b->answered.assign(static_cast<size_t>(n), 0);
    x->bench = b;
    t_midiqueue* q = &x->d.d_queue;
    b->thread = std::thread([b, q] {
        // The fixed seed repeats the same random number sequence in each run, which keeps runs
        // comparable.
        std::mt19937 rng(21);
        std::uniform_real_distribution<double> gap(0, b->max_gap);
        for (long i = 0; i < b->n && !b->stop; ++i) {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(gap(rng)));
            unsigned char note[3] = {0x90, static_cast<unsigned char>(i & 127), 100};
            // Time and count are stored before the packet is queued; otherwise an answer could
            // arrive before its note is counted and be dropped. Time spent retrying on a refused
            // write therefore counts as latency.
            b->sent[static_cast<size_t>(i)] = now_ms();
            b->written.store(i + 1, std::memory_order_release);
            while (sysmidi_enqbigpacket(q, 0, note, 0, 3, 1) != 0 && !b->stop)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    return nullptr;
}

// --- what the program calls --------------------------------------------------

void* loop_info(Loop* x) {
    x->d.d_isdriver = 1;
    x->d.d_name = gensym("midi_loop");
    return nullptr;
}

void* loop_queueinfo(Loop*, long* size) {
    *size = 4096;
    return nullptr;
}

void* loop_portinfo(Loop* x, long* in, long* out) {
    publish(x);
    *in = static_cast<long>(x->in->size());
    *out = static_cast<long>(x->out->size());
    return nullptr;
}

void* loop_sendbytes(Loop* x, long port, long count, long status, long d1, long d2) {
    // While a Bench exists, echo and loop are bypassed, even after the last answer, until
    // bench_stop removes it.
    if (Bench* b = x->bench) {
        // Only the note-ons of the benchmark are answered, in order.
        if (b->received < b->written.load(std::memory_order_acquire)) {
            // Answers are paired by count, not by content: the third call is taken as the answer
            // to the third note. The patch under test must therefore send exactly one message per
            // note.
            b->answered[static_cast<size_t>(b->received)] = now_ms();
            // Reached once per run, since received cannot pass written, which ends at n. The qelem
            // takes the sorting and posting out of the send path.
            if (++b->received == b->n) qelem_set(x->report);
        }
        return nullptr;
    }
    if (x->echo) {
        double t = 0;
        clock_getftime(&t);
        if (count <= 1) post("midi_loop: out %ld: %ld at %g", port, status, t);
        else if (count == 2) post("midi_loop: out %ld: %ld %ld at %g", port, status, d1, t);
        else post("midi_loop: out %ld: %ld %ld %ld at %g", port, status, d1, d2, t);
    }
    // Output ports without an input of the same index are not looped: with one input, port 1 is
    // dropped.
    if (x->loop && port < static_cast<long>(x->in->size())) {
        unsigned char b[3] = {static_cast<unsigned char>(status), static_cast<unsigned char>(d1),
                              static_cast<unsigned char>(d2)};
        // The array holds three bytes, but count decides how many are sent, so a program change
        // goes back as two.
        sysmidi_enqbigpacket(&x->d.d_queue, port, b, 0, static_cast<int32_t>(count), 1);
        clock_fdelay(x->clock, 0);
    }
    return nullptr;
}

void* loop_bytesreceived(Loop*) { return nullptr; }

void* loop_openports(Loop* x) {
    x->opened = 1;
    return nullptr;
}

void* loop_portenable(Loop*, t_midiport*, long) { return nullptr; }

void* loop_saveprefs(Loop* x, t_symbol* md, t_binbuf* b) {
    for (int dir = 0; dir < 2; ++dir) {
        std::vector<t_midiport>& v = dir ? *x->out : *x->in;
        // Gives a line such as "#MD inports NAME", the form that loop_inports reads. An empty list
        // still writes its line, which clears the default port when read back.
        std::vector<t_atom> line{atom_sym(md), atom_sym(gensym(dir ? "outports" : "inports"))};
        for (const t_midiport& p : v)
            line.push_back(atom_sym(p.p_name));
        // Ends the message, so that the outports line starts a new one.
        t_atom semi;
        semi.kind = A_SEMICOLON;
        semi.value.i = 0;
        line.push_back(semi);
        for (t_atom& a : line)
            binbuf_append(b, nullptr, 1, &a);
    }
    return nullptr;
}

void* loop_inports(Loop* x, t_symbol*, long argc, t_atom* argv) {
    set_ports(x->in, argc, argv);
    publish(x);
    return nullptr;
}

void* loop_outports(Loop* x, t_symbol*, long argc, t_atom* argv) {
    set_ports(x->out, argc, argv);
    publish(x);
    return nullptr;
}

// Ends the benchmark only; pending packets and the clock carry on.
void* loop_stop(Loop* x) {
    bench_stop(x);
    return nullptr;
}

void* loop_free(Loop* x) {
    // Must come first, as the thread writes to the queue inside this object.
    bench_stop(x);
    // A later object may have taken over the binding, which must then stay.
    if (s_ML->thing == x) s_ML->thing = nullptr;
    // The clock and the qelem go before the vectors, because their callbacks use them.
    if (x->clock) freeobject(reinterpret_cast<t_object*>(x->clock));
    if (x->report) qelem_free(x->report);
    delete x->in;
    delete x->out;
    delete x->pending;
    return nullptr;
}

void* loop_new(long open) {
    auto* x = static_cast<Loop*>(newobject(g_class));
    if (!x) return nullptr;
    x->in = new std::vector<t_midiport>;
    x->out = new std::vector<t_midiport>;
    x->pending = new std::vector<Pending>;
    x->bench = nullptr;
    x->echo = x->loop = x->opened = 0;
    t_atom in = atom_sym(gensym("loop in")), out = atom_sym(gensym("loop out"));
    set_ports(x->in, 1, &in);
    set_ports(x->out, 1, &out);
    publish(x);
    x->clock = clock_new(x, kiv::as_method(loop_tick));
    x->report = qelem_new(x, kiv::as_method(loop_report));
    s_ML = gensym("#ML");
    // The newest object takes the name, replacing an earlier binding.
    s_ML->thing = x;
    return x;
}

} // namespace

extern "C" int main(void) {
    kiv::class_describe(
        {
            .name = "midi_loop",
            .ctor = kiv::as_method(loop_new),
            .ctor_kinds = {A_DEFAULT_LONG},
            .freefn = kiv::as_method(loop_free),
            .size = sizeof(Loop),
            .methods = {{"mididriverinfo", kiv::as_method(loop_info), {A_DIRECT_ONLY}},
                        {"queueinfo", kiv::as_method(loop_queueinfo), {A_DIRECT_ONLY}},
                        {"portinfo", kiv::as_method(loop_portinfo), {A_DIRECT_ONLY}},
                        {"sendbytes", kiv::as_method(loop_sendbytes), {A_DIRECT_ONLY}},
                        {"bytesreceived", kiv::as_method(loop_bytesreceived), {A_DIRECT_ONLY}},
                        {"openports", kiv::as_method(loop_openports), {A_DIRECT_ONLY}},
                        {"portenable", kiv::as_method(loop_portenable), {A_DIRECT_ONLY}},
                        {"saveprefs", kiv::as_method(loop_saveprefs), {A_DIRECT_ONLY}},
                        {"stop", kiv::as_method(loop_stop), {A_DIRECT_ONLY}},
                        {"inports", kiv::as_method(loop_inports), {A_UNTYPED}},
                        {"outports", kiv::as_method(loop_outports), {A_UNTYPED}},
                        {"inject", kiv::as_method(loop_inject), {A_UNTYPED}},
                        {"flood", kiv::as_method(loop_flood), {A_LONG, A_LONG}},
                        {"big", kiv::as_method(loop_big), {A_LONG, A_LONG}},
                        {"echo", kiv::as_method(loop_echo), {A_LONG}},
                        {"loop", kiv::as_method(loop_loop), {A_LONG}},
                        {"bench", kiv::as_method(loop_bench), {A_LONG, A_DEFAULT_FLOAT}}},
        },
        &g_class);
    return 0;
}
