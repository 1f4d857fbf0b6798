// The sequencer's files and playback.
//
// BM_smf_read / BM_smf_write: a generated standard MIDI file of about 1 MB
// (format 1, four tracks of notes, controllers and bends with running
// status, a tempo map) read into a sequence, and the sequence written back
// as a format-0 file; bytes per second of the file.
//
// BM_seq_playback: a seq object plays a 100,000-event sequence through the
// scheduler in logical time (as --batch runs it), its bytes going to a
// counting receiver; the allocation counter shows what playback allocates
// (nothing per event).
#include "bench/alloc_counter.h"
#include "bench/bench_start.h"
#include "kernel/kernel.h"
#include "midi/seqobj.h"
#include "scheduler/scheduler.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::midi;

std::vector<uint8_t> make_file(size_t target) {
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 5, 1, 0xE0};
    uint32_t r = 1;
    auto rnd = [&](uint32_t n) {
        r = r * 1664525u + 1013904223u;
        return (r >> 8) % n;
    };
    std::vector<uint8_t> t;
    // The tempo map.
    for (int k = 0; k < 100; ++k) {
        smf_put_vlq(t, 480 * 4);
        t.insert(t.end(), {0xFF, 0x51, 3, 0x07, static_cast<uint8_t>(0xA1 + k % 20), 0x20});
    }
    t.insert(t.end(), {0, 0xFF, 0x2F, 0});
    f.insert(f.end(), {'M', 'T', 'r', 'k'});
    smf_put32(f, static_cast<uint32_t>(t.size()));
    f.insert(f.end(), t.begin(), t.end());
    size_t per_track = (target - f.size()) / 4;
    for (int tr = 0; tr < 4; ++tr) {
        t.clear();
        uint8_t running = 0;
        while (t.size() + 16 < per_track) {
            smf_put_vlq(t, rnd(8) == 0 ? rnd(2000) : rnd(60));
            int kind = static_cast<int>(rnd(10));
            uint8_t st = kind < 7 ? 0x90 : kind < 9 ? 0xB0 : 0xE0;
            st = static_cast<uint8_t>(st + tr);
            if (st != running) t.push_back(st);
            running = st;
            t.push_back(static_cast<uint8_t>(rnd(128)));
            t.push_back(static_cast<uint8_t>(rnd(128)));
        }
        t.insert(t.end(), {0, 0xFF, 0x2F, 0});
        f.insert(f.end(), {'M', 'T', 'r', 'k'});
        smf_put32(f, static_cast<uint32_t>(t.size()));
        f.insert(f.end(), t.begin(), t.end());
    }
    return f;
}

void BM_smf_read(benchmark::State& st) {
    bench::start_kernel();
    std::vector<uint8_t> file = make_file(1 << 20);
    static Sequence s;
    seq_init(s);
    for (auto _ : st) {
        smf_read(file.data(), file.size(), false, s, "bench.mid");
        benchmark::DoNotOptimize(s.count);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * file.size()));
    st.counters["events"] = static_cast<double>(s.count);
    st.counters["file_bytes"] = static_cast<double>(file.size());
    seq_clear(s);
}
BENCHMARK(BM_smf_read)->Unit(benchmark::kMillisecond);

void BM_smf_write(benchmark::State& st) {
    bench::start_kernel();
    std::vector<uint8_t> file = make_file(1 << 20);
    static Sequence s;
    seq_init(s);
    smf_read(file.data(), file.size(), false, s, "bench.mid");
    std::vector<uint8_t> out;
    for (auto _ : st) {
        smf_write(s, out);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * out.size()));
    st.counters["written_bytes"] = static_cast<double>(out.size());
    seq_clear(s);
}
BENCHMARK(BM_smf_write)->Unit(benchmark::kMillisecond);

// The receiver of played bytes.
struct Sink {
    t_object ob;
    long bytes;
};

void* sink_int(Sink* x, long) {
    ++x->bytes;
    return nullptr;
}

void BM_seq_playback(benchmark::State& st) {
    kernel_init();
    sched::init();
    sched::reset_for_tests();
    register_sequencer();
    static t_method_entry* sink_class = class_define({
        .name = "bench_seq_sink",
        .size = sizeof(Sink),
        .methods = {{"int", as_method(sink_int), {A_LONG}}},
    });
    auto* sink = static_cast<Sink*>(newobject(sink_class));
    auto* seq = static_cast<SeqObj*>(newinstance(gensym("seq"), 0, nullptr));
    outlet_add(seq->left, sink);
    constexpr long kEvents = 100000;
    for (long i = 0; i < kEvents; ++i) {
        uint8_t b[3] = {static_cast<uint8_t>(0x90 + i % 16), static_cast<uint8_t>(i % 128), 64};
        seq_append_after(seq->seq, 1 + i % 7, b, 3);
    }
    long allocs = 0;
    for (auto _ : st) {
        sink->bytes = 0;
        seqobj_start(seq, 1024);
        long before = bench::allocations();
        double t;
        while (seq->playing && sched::next_due(&t)) {
            sched::set_logical_time(t);
            sched::poll();
        }
        allocs += bench::allocations() - before;
        if (sink->bytes != kEvents * 3) st.SkipWithError("not every byte was played");
    }
    st.SetItemsProcessed(st.iterations() * kEvents);
    st.counters["allocations_per_run"] = static_cast<double>(allocs) / static_cast<double>(st.iterations());
    outlet_rm(seq->left, sink);
    freeobject(&seq->ob);
    freeobject(&sink->ob);
    sched::reset_for_tests();
}
BENCHMARK(BM_seq_playback)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
