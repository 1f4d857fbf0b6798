// readatom over arbitrary bytes: every token must come back in bounds, and
// the position must always advance to the end.
#include "kernel/kernel.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (kiv::kernel_init(), true);
    (void)ready;
    std::vector<char> text(data, data + size);
    char* p = text.data();
    char buf[4096];
    long pos = 0;
    long len = static_cast<long>(size);
    t_atom a;
    long guard = 0;
    while (readatom(buf, &p, &pos, len, &a)) {
        if (std::strlen(buf) > 4095 || pos > len) std::abort();
        if (a.kind == A_SYMBOL && !a.value.sym) std::abort();
        if (++guard > len + 1) std::abort(); // every call consumes something
    }
    if (pos != len) std::abort();
    return 0;
}
