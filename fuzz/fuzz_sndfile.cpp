// Sound file headers over arbitrary bytes: each reader walks the bytes as a
// memory file; results must be consistent and nothing may be read outside.
#include "files/files_int.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (kiv::kernel_init(), true);
    (void)ready;
    static const t_fourcc types[] = {KIV_FOURCC('W', 'A', 'V', 'E'), KIV_FOURCC('A', 'I', 'F', 'F'),
                                     KIV_FOURCC('N', 'x', 'T', 'S')};
    for (t_fourcc type : types) {
        char* copy = sysmem_newptr(size ? static_cast<long>(size) : 1);
        if (size) std::memcpy(copy, data, size);
        t_filehandle f = kiv::files::sysfile_open_memory(copy, static_cast<long>(size), true);
        t_sndfileinfo info;
        std::memset(&info, 0, sizeof info);
        int ask = 0;
        info.inst = &ask;
        info.mark = &ask;
        int r = kiv::files::sndfile_read_header(f, type, &info);
        if (r == 0 && (info.framesize <= 0 || info.channels <= 0 || info.samplesize <= 0))
            std::abort();
        if (type == types[1]) { // the chunk copies are ours to free
            std::free(info.inst);
            std::free(info.mark);
        }
        sysfile_close(f);
    }
    return 0;
}
