// Registration of the built-in classes: each family adds its line here.
#include "objects/objects.h"

namespace kiv::objects {

void register_all() {
    static bool done = false;
    if (done) return;
    done = true;
    kernel_init();
    register_environment();
    register_timing();
    register_operators();
    register_print();
    register_flow();
    register_lists();
    register_message();
    register_names();
    register_table();
    register_expr();
    register_if();
}

} // namespace kiv::objects
