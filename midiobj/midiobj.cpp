// Registration of the MIDI object classes: each family adds its line here.
#include "midiobj/midiobj.h"

namespace kiv::midiobj {

void register_all() {
    static bool done = false;
    if (done) return;
    done = true;
    register_channel_in();
    register_channel_out();
    register_port_objects();
    register_helpers();
}

} // namespace kiv::midiobj
