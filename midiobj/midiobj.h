// The MIDI objects library: its classes are defined by register_all(),
// called once at start-up after the MIDI system's own class (main thread).
#pragma once

namespace kiv::midiobj {

// Defines every MIDI object class (each family's function below, once).
void register_all();

void register_channel_in();  // notein ctlin polyin pgmin bendin touchin
void register_channel_out(); // noteout ctlout polyout pgmout bendout touchout
void register_port_objects(); // midiin sysexin rtin tcin midiout
void register_helpers();     // midiformat midiparse makenote stripnote sustain

} // namespace kiv::midiobj
