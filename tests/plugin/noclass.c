/* A plug-in whose entry point defines no class. It reports through the
 * interface's error, which its link bound to the C library's versioned name:
 * the program's definition must still be the one called. */
#include "kiv/kiv.h"

int main(void) {
    error("kv_noclass: main ran, reported through error");
    return 0;
}
