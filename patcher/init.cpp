// Start-up of the patcher subsystem: its classes, the registry's entries for
// patchers and boxes, and the abstraction lookup.
#include "patcher/patcher_int.h"

namespace kiv::patcher {

void init() {
    static bool done = false;
    if (done) return;
    done = true;
    kernel_init();
    define_patcher_class();
    define_box_classes();
    define_inoutlet_classes();
    define_placeholder_class();
    install_registry_entries();
    define_record_proxy();
    define_onecopy();
    define_pvar();
    define_thispatcher();
    install_abstraction_resolver();
}

} // namespace kiv::patcher
