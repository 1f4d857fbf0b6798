// A note through the MIDI objects: a packet written into the input queue
// (as a driver's thread writes it), fetched and demultiplexed as the
// scheduler's poll does, through notein (all channels) into noteout, out
// through the driver's sendbytes. The driver here is a stand-in object
// with one input and one output port that counts what it is sent. Reports
// notes per second and the allocations made while it ran (none expected).
#include "bench/alloc_counter.h"
#include "kernel/kernel.h"
#include "midi/midi_int.h"
#include "midiobj/midiobj.h"

#include <benchmark/benchmark.h>

namespace {

struct Driver {
    t_mididriver d;
    long sent;
    long last;
};

t_method_entry* g_driver = nullptr;
t_midiport g_in{}, g_out{};

void* driver_portinfo(Driver*, long* in, long* out) {
    *in = 1;
    *out = 1;
    return nullptr;
}

void* driver_sendbytes(Driver* x, long, long, long status, long d1, long d2) {
    ++x->sent;
    x->last = status + d1 + d2;
    return nullptr;
}

Driver* start() {
    static Driver* drv = nullptr;
    if (drv) return drv;
    kiv::kernel_init();
    kiv::midiobj::register_all();
    g_driver = kiv::class_define({.name = "bench midi driver",
                                  .size = sizeof(Driver),
                                  .methods = {{"portinfo", kiv::as_method(driver_portinfo), {A_DIRECT_ONLY}},
                                              {"sendbytes", kiv::as_method(driver_sendbytes), {A_DIRECT_ONLY}}}});
    drv = static_cast<Driver*>(newobject(g_driver));
    g_in.p_name = gensym("in");
    g_out.p_name = gensym("out");
    drv->d.d_inports = &g_in;
    drv->d.d_outports = &g_out;
    kiv::midi::System& s = kiv::midi::sys();
    s.sm = static_cast<t_object*>(newobject(g_driver)); // owner of the receiver entries
    s.driver = &drv->d;
    s.sendbytes = reinterpret_cast<t_midisendbytes>(driver_sendbytes);
    kiv::midi::queue_setup(&drv->d, 1 << 16);
    kiv::midi::refresh_counts();
    return drv;
}

void BM_NoteThroughNoteinNoteout(benchmark::State& st) {
    Driver* drv = start();
    auto* in = static_cast<t_object*>(newinstance(gensym("notein"), 0, nullptr));
    auto* out = static_cast<t_object*>(newinstance(gensym("noteout"), 0, nullptr));
    // pitch -> left inlet, velocity -> in1, channel -> in2 (the inlet chain
    // starts at in1).
    for (long i = 0; i < 3; ++i)
        outlet_add(kiv::chains::outlet_nth(in, i), i ? static_cast<void*>(kiv::chains::inlet_nth(out, i - 1)) : out);
    unsigned char note[3] = {0x90, 60, 100};
    const long sent = drv->sent;
    const long before = kiv::bench::allocations();
    for (auto _ : st) {
        note[1] = static_cast<unsigned char>(36 + (drv->sent & 63));
        sysmidi_enqbigpacket(&drv->d.d_queue, 0, note, 0.0, 3, 1);
        int port = kiv::midi::fetch();
        kiv::midi::dispatch(port);
    }
    const long allocs = kiv::bench::allocations() - before;
    if (drv->sent - sent != static_cast<long>(st.iterations())) st.SkipWithError("a note did not come out");
    st.SetItemsProcessed(st.iterations());
    st.counters["allocations"] = static_cast<double>(allocs);
    freeobject(in);
    freeobject(out);
}
BENCHMARK(BM_NoteThroughNoteinNoteout);

} // namespace

BENCHMARK_MAIN();
