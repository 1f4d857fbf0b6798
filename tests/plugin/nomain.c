/* A plug-in without the entry point "main". */
#include "kiv/kiv.h"

int kv_nomain_setup(void) {
    post("never called");
    return 0;
}
