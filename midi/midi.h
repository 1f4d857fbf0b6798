// The MIDI system's interface to the application: start-up, shutdown, the
// port listing. Main thread.
#pragma once

#include "kiv/binbuf.h"
#include "kiv/midi.h"

namespace kiv::midi {

// What start-up and shutdown need from the application layer.
struct Hooks {
    // Evaluates the preference file of that name (lines to #SM and #MD).
    void (*read_prefs)(const char* name) = nullptr;
    // Writes the message list to the preference file of that name and frees
    // the list.
    void (*write_prefs)(t_binbuf* list, const char* name) = nullptr;
    // Waits that many ticks of the 60-per-second tick counter.
    void (*wait_ticks)(long ticks) = nullptr;
    // Opens the MIDI setup window (the window layer's seam; may stay null).
    void (*open_setup)() = nullptr;
    // Whether the setup window is open and shows both its input and its
    // output pane (autosetup acts only then).
    bool (*setup_shows_both)() = nullptr;
    // The ports' settings changed: the setup window shows them again.
    void (*setup_changed)() = nullptr;
};

// Creates the sysmidi object (bound to "#SM"), probes the drivers in the
// "mididrivers" (else "midi") folder on the search path, opens the first,
// reads "kivmidiprefs.txt" and hands the scheduler its input seam.
void startup(const Hooks& hooks);
// Writes "kivmidiprefs.txt", sends `stop` to the driver and frees it. Safe
// without a start-up.
void shutdown();
// Frees the sysmidi object and its receiver entries: after every MIDI
// object is gone (the patchers freed).
void release();
// The port listing (`kiv midilist`).
void list_ports();
// The open driver's display name (null when none) and its port records
// (counts 0 when none is open): what the setup window shows.
t_symbol* driver_name();
void setup_ports(t_midiport** in, long* nin, t_midiport** out, long* nout);

// The name of the preference file.
inline constexpr const char* kPrefsFile = "kivmidiprefs.txt";

} // namespace kiv::midi
