// The seam where binbuf reading and writing meet the binary document
// format. The format itself (its encoder, its two readers and the buffered
// file layer under them) is built separately; until then a request for it
// is reported and fails, leaving the binbuf empty and no file written.
#include "documents/documents_int.h"

namespace kiv {

short binary_read(t_binbuf* b, const char* path, const char* display) {
    (void)b;
    (void)path;
    error("%s: can't load binary documents", display);
    return 1;
}

short binary_write(t_binbuf* b, const char* path, const char* display) {
    (void)b;
    (void)path;
    error("%s: can't write binary documents", display);
    return 1;
}

} // namespace kiv
