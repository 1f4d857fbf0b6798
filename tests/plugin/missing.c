/* A plug-in that calls a function the program does not have: it cannot
 * load (every reference is resolved at load time). */
#include "kiv/kiv.h"

extern void kiv_no_such_function(void);

int main(void) {
    kiv_no_such_function();
    return 0;
}
