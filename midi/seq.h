// The sequencer classes (seq, follow): their registration, called once at
// start-up with the other built-in classes. Main thread.
#pragma once

namespace kiv::midi {

// Defines seq (seq.cpp) and follow (follow.cpp). A second call does nothing.
void register_sequencer();

} // namespace kiv::midi
