// What the MIDI object families share: creation arguments, port
// resolution, and the receiving record that connects an input object to a
// receiver entry of the MIDI system. Private to midiobj/.
//
// Threads: creation, port changes and freeing run on the main thread;
// connecting and disconnecting go through outlet_add / outlet_rm, which
// take the global critical region, so the scheduler thread (overdrive)
// never dispatches into a half-changed entry. Delivery runs on the thread
// of the scheduler poll and allocates nothing.
#pragma once

#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "kiv/midi.h"

namespace kiv::midiobj {

// How an object names its port. A port given by name or letter is looked
// up again on `repo` (after abbreviations or offsets changed).
struct Port {
    long index = 0;           // port index; -1 when the named port does not exist
    t_symbol* name = nullptr; // the name or letter given; null when none
    bool given = false;       // a port was named (input objects then ignore other ports)
};

// Creation arguments of port-related classes: an optional port symbol (or,
// where numeric is set, a leading number: the port whose channel offset is
// 16 times it), then up to two ints. A symbol "#" + digit counts as 1.
struct Args {
    t_symbol* port = nullptr;
    long port_number = -1; // numeric port, -1 when none
    long n[2] = {0, 0};
    int count = 0;         // ints after the port
};

// Parses argv; false (after "CLASS: bad argument") when an argument is a
// float or another symbol where an int belongs.
bool parse_args(const char* cls, long argc, const t_atom* argv, bool numeric, Args* a);

// Port counts of the open driver; 1 when none is open (objects then keep
// their channel layout and simply receive and send nothing).
long port_count(bool output);
// The channel offset of a port (0 when out of range or no driver).
long port_offset(long index, bool output);
// The port whose channel offset is 16 * n, else port 0.
long port_with_offset(long offset, bool output);
// Looks p.name up (by name, else by letter) into p.index; -1 and, when
// report is set and a driver is open, "CLASS: no input port NAME".
void resolve(Port& p, bool output, const char* cls, bool report);
// A symbol message to an object: true when it names a port (p updated).
bool select_port(Port& p, t_symbol* s, bool output, const char* cls);

// The receiving record: a plain object connected to a receiver entry
// (kind, index), calling its owner's functions with what arrives.
struct Recv {
    t_object ob;
    void* owner;
    void (*on_int)(void* owner, long n);
    void (*on_pair)(void* owner, long a, long b);
    t_outlet* entry; // the entry it is connected to, or null
};

Recv* recv_new(void* owner, void (*on_int)(void*, long), void (*on_pair)(void*, long, long));
// Connects r to the entry of kind and index (leaving its old entry first);
// index < 0 connects nowhere. Opens the driver's ports the first time.
void recv_connect(Recv* r, t_symbol* kind, long index);
void recv_free(Recv* r);

// The first int of an atom list (float truncated, anything else 0).
long atom_int(const t_atom& a);
inline long clamp7(long v) { return v < 0 ? 0 : v > 127 ? 127 : v; }

// The default ignore method (assist and the like).
inline void* ignore(t_object*, t_symbol*, long, t_atom*) { return nullptr; }

} // namespace kiv::midiobj
