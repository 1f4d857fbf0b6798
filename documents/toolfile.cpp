// Toolfiles: a file read or written through a 512-byte buffer (the buffered
// layer binary documents were written on). A toolfile is a plain kernel
// object of the class "toolfile"; freeing it flushes what is buffered and
// closes the file. One thread at a time per toolfile.
#include "documents/documents_int.h"

#include "kiv/binbuf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// Moves bytes between a file and its caller through one 512-byte buffer, in a single direction
// fixed when the toolfile is made. When reading, the bytes from cursor up to count are still to be
// handed out, and the buffer is refilled once the two meet. When writing, count bytes wait at the
// front of the buffer and cursor is unused. The first error stays in err and stops later refills
// and writes.
struct kiv_toolfile {
    t_object ob;
    int fd;
    bool writing;
    bool at_end;
    int err;           // the first error (errno), 0 when none
    long count;        // bytes in the buffer (reading) or waiting (writing)
    long cursor;       // next byte to hand out (reading)
    unsigned char buf[512];
};

namespace kiv {
namespace {

t_method_entry* g_toolfile_class = nullptr;

// Loops because write may take only part of the buffer. On failure the waiting bytes are dropped,
// so count is 0 on return either way.
bool flush(t_toolfile* f) {
    long done = 0;
    while (done < f->count) {
        ssize_t w = ::write(f->fd, f->buf + done, static_cast<size_t>(f->count - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that takes nothing sets no errno, so EIO stands in for it.
            if (!f->err) f->err = w < 0 ? errno : EIO;
            f->count = 0;
            return false;
        }
        done += w;
    }
    f->count = 0;
    return true;
}

// Overwrites the whole buffer, so call it only when cursor has reached count. End of file and
// errors are both final: later calls return false without reading again.
bool refill(t_toolfile* f) {
    if (f->at_end || f->err) return false;
    for (;;) {
        ssize_t r = ::read(f->fd, f->buf, sizeof f->buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) f->err = errno;
        if (r <= 0) {
            f->at_end = true;
            return false;
        }
        f->count = r;
        f->cursor = 0;
        return true;
    }
}

void* toolfile_free_fn(t_toolfile* f) {
    // The last bytes written may exist only in the buffer, so this must come before the close.
    if (f->writing) flush(f);
    if (f->fd >= 0) ::close(f->fd);
    f->fd = -1;
    return nullptr;
}

t_method_entry* toolfile_class() {
    if (!g_toolfile_class) {
        g_toolfile_class = class_define({
            .name = "toolfile",
            .freefn = as_method(toolfile_free_fn),
            .size = sizeof(t_toolfile),
            .flags = kClassPlain,
        });
    }
    return g_toolfile_class;
}

} // namespace
} // namespace kiv

using namespace kiv;

extern "C" {

// A nonzero type opens for writing, creating the file or emptying an existing one; zero opens for
// reading.
KIV_API t_toolfile* toolfile_new(const char* name, t_path path, t_fourcc type) {
    std::string full;
    if (!resolve_document_name(name, path, full)) {
        error("%s: error %d opening file", name ? name : "", -43);
        return nullptr;
    }
    int fd = type ? ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                  : ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error("%s: error %d opening file", name, type ? -36 : -43);
        return nullptr;
    }
    // O_NONBLOCK kept the open from waiting on a FIFO without a writer; it is cleared so that
    // reads wait for data as usual.
    if (!type) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto* f = static_cast<t_toolfile*>(newobject(toolfile_class()));
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    f->fd = fd;
    f->writing = type != 0;
    f->at_end = false;
    f->err = 0;
    f->count = 0;
    f->cursor = 0;
    return f;
}

KIV_API long toolfile_getc(t_toolfile* f) {
    if (!f || f->writing) return -1;
    if (f->cursor >= f->count && !refill(f)) return -1;
    // The buffer is unsigned, so bytes come back as 0 to 255 and never look like the -1 for end or
    // error.
    return f->buf[f->cursor++];
}

KIV_API long toolfile_fread(t_toolfile* f, void* buffer, long count) {
    if (!f || f->writing || !buffer || count <= 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    long got = 0;
    while (got < count) {
        if (f->cursor >= f->count && !refill(f)) break;
        long n = f->count - f->cursor;
        if (n > count - got) n = count - got;
        std::memcpy(out + got, f->buf + f->cursor, static_cast<size_t>(n));
        f->cursor += n;
        got += n;
    }
    return got;
}

// Returns the bytes taken into the buffer, which may not have reached the file yet.
KIV_API long toolfile_fwrite(t_toolfile* f, const void* data, long count) {
    if (!f || !f->writing || !data || count <= 0 || f->err) return 0;
    auto* in = static_cast<const unsigned char*>(data);
    long put = 0;
    while (put < count) {
        // Flushes only when more bytes need room: with 100 waiting, a write of 1000 copies 412,
        // flushes, copies 512, flushes, and leaves 76 waiting.
        if (f->count == static_cast<long>(sizeof f->buf) && !flush(f)) break;
        long n = static_cast<long>(sizeof f->buf) - f->count;
        if (n > count - put) n = count - put;
        std::memcpy(f->buf + f->count, in + put, static_cast<size_t>(n));
        f->count += n;
        put += n;
    }
    return put;
}

} // extern "C"
