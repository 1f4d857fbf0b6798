// The MIDI demultiplexer on arbitrary byte streams: the input is cut into
// packets (a length byte, a port byte, then that many bytes) that go
// through the input queue and the demultiplexer of two ports, with
// receivers on every entry so every path runs, and the MIDI input objects
// listening (every kind, one channel and all channels, each port object),
// the raw bytes of port 0 also parsed by midiparse.
#include "midi/midi_int.h"

#include "kernel/kernel.h"
#include "midiobj/midiobj.h"
#include "scheduler/scheduler.h"

#include <cstddef>
#include <cstdint>

using namespace kiv;
using namespace kiv::midi;

namespace {

t_mididriver g_driver;

void setup_once() {
    static bool done = false;
    if (done) return;
    done = true;
    kernel_init();
    sched::init();
    // No driver folder here: start-up makes the sysmidi object and reports
    // the missing driver; the fuzz driver stands in for one.
    midi::startup(midi::Hooks{});
    System& s = sys();
    s.driver = &g_driver;
    s.inports = 2;
    s.inchannels = 32;
    queue_setup(&g_driver, 1024);
    static const char* const kinds[] = {"note", "poly", "control", "program", "pressure", "bend"};
    for (const char* k : kinds)
        for (long c = 0; c <= 32; ++c)
            sysmidi_receiver(gensym(k), c);
    for (const char* k : {"midiin", "sysexin", "rtin", "tcin"})
        for (long p = 0; p < 2; ++p)
            sysmidi_receiver(gensym(k), p);
    midiobj::register_all();
    auto make = [](const char* cls, long channel) {
        t_atom a = atom_long(channel);
        return static_cast<t_object*>(newinstance(gensym(cls), channel ? 1 : 0, &a));
    };
    for (const char* k : {"notein", "pgmin", "bendin", "touchin"}) {
        make(k, 0);
        make(k, 17);
    }
    for (const char* k : {"ctlin", "polyin"}) {
        make(k, 0);
        t_atom two[2] = {atom_long(7), atom_long(1)};
        newinstance(gensym(k), 2, two);
    }
    for (const char* k : {"sysexin", "rtin", "tcin"}) {
        make(k, 0);
        make(k, 1);
    }
    t_object* raw = make("midiin", 0);
    t_object* parse = make("midiparse", 0);
    outlet_add(chains::outlet_nth(raw, 0), parse);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup_once();
    demux_reset();
    size_t i = 0;
    while (i + 2 <= size) {
        size_t n = data[i];
        long port = data[i + 1] % 3; // port 2 is out of range
        i += 2;
        if (n > size - i) n = size - i;
        sysmidi_enqbigpacket(&g_driver.d_queue, port, data + i, 0, static_cast<int32_t>(n), 1);
        i += n;
        for (int p; (p = fetch()) >= 0;)
            dispatch(p);
    }
    return 0;
}
