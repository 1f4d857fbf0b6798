/* A plug-in whose entry point defines no class. */
#include "kiv/kiv.h"

int main(void) {
    post("kv_noclass: main ran");
    return 0;
}
