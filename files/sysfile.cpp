// System files: plain operating-system files, byte ranges of a file, and
// read-only views of memory, behind one record.
//
// Every kind keeps its own position and reads with pread/pwrite, so a range
// file never touches bytes outside [start, start + length): reads are
// clipped to the range and report end of file (-39) when they come up
// short. Text is read and written with CR, LF and CR LF all taken as line
// ends and turned into the one the caller asks for.
//
// A file belongs to the thread that uses it; nothing here is shared.
#include "files/files_int.h"
#include "toolbox/memory.h"

#include <cerrno>
#include <mutex>
#include <unordered_set>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Gives callers one set of calls for opening, reading, writing, seeking, copying and closing,
// whatever the bytes come from. An opener fills a record with either a descriptor or a memory
// block, and sysfile_close later releases that resource together with the record. In between,
// sysfile_read and sysfile_write move pos by the bytes they transferred, and the whole-file and
// text calls are built on those two. A record may also name an owner object, which is told when
// the file closes; a set shared under a lock links owners to their files, so a dying owner can be
// cleared from them first.
struct kiv_sysfile {
    // Stays -1 for a memory file, which is how sysfile_close knows there is no descriptor to
    // close.
    int fd = -1;
    uint32_t flags = 0; // kRange, kPlainBlock
    long start = 0;     // range: first byte
    long length = 0;    // range, memory: bytes
    // May lie beyond the end, since sysfile_setpos sets no upper limit; a bounded read from there
    // finds zero bytes available.
    long pos = 0;       // relative to start
    // A memory file sets either this or handle, and that choice decides how sysfile_close frees
    // the block.
    char* memory = nullptr;
    tb::Handle handle = nullptr; // memory backed by a handle
    // Not owned by the record. While it is set through sysfile_setobject, the record is also in
    // the owned() set.
    void* owner = nullptr;
};

namespace kiv::files {

namespace {
// The files that have an owner, so that an owner going away can be
// forgotten by the files it owns (they then send `fclose` to nobody).
std::mutex g_owned_lock;
// Allocated once and never destroyed, so a file closed during program exit still finds a valid set
// whatever the order of static destruction.
std::unordered_set<kiv_sysfile*>& owned() {
    static auto* v = new std::unordered_set<kiv_sysfile*>;
    return *v;
}
} // namespace

// Adding a file twice or removing one that is absent changes nothing, so callers need not check
// first.
void owned_files(t_filehandle f, void* owner) {
    std::lock_guard<std::mutex> lock(g_owned_lock);
    if (owner)
        owned().insert(f);
    else
        owned().erase(f);
}

// Must run while the owner's address still belongs to it, because records are matched by that
// address alone. One owner may have several files, so the scan goes through the whole set.
void sysfile_forget_owner(void* owner) {
    std::lock_guard<std::mutex> lock(g_owned_lock);
    for (auto it = owned().begin(); it != owned().end();) {
        if ((*it)->owner == owner) {
            (*it)->owner = nullptr;
            // Erasing invalidates the iterator, so the loop continues from the one erase returns.
            it = owned().erase(it);
        } else {
            ++it;
        }
    }
}

namespace {
constexpr uint32_t kRange = 1;
constexpr uint32_t kMemory = 2;
constexpr uint32_t kPlainBlock = 4;
constexpr long kPiece = 1024;

// True for files with a fixed length of their own. Such files refuse sysfile_write and
// sysfile_seteof, and their end comes from length rather than from the descriptor.
bool bounded(const kiv_sysfile* f) {
    return f->flags & (kRange | kMemory);
}

// The handle is dereferenced at each use instead of being cached, because a handle's block can
// move when it is resized.
const char* mem_bytes(const kiv_sysfile* f) {
    return f->handle ? *f->handle : f->memory;
}

// Returns the length of the chosen line end, or 0 for no conversion, in which case text is left
// untouched. The lowest set bit wins: flags 10 (2 and 8) gives CR, not LF.
long eol_choice(long flags, const char*& text) {
    if (flags & 1)
        text = "\r\n";
    else if (flags & 2)
        text = "\r";
    else if (flags & 4)
        text = "\r\n";
    else if (flags & 8)
        text = "\n";
    else
        return 0;
    return static_cast<long>(std::strlen(text));
}

// Converts line ends in [p, p + n) into out. pending_cr carries a CR that
// ended the previous piece, so that a CR LF split between pieces stays one.
void convert(const char* p, long n, const char* eol, std::string& out, bool& pending_cr) {
    for (long i = 0; i < n; ++i) {
        char c = p[i];
        if (pending_cr) {
            pending_cr = false;
            if (c == '\n') continue; // the LF of a CR LF already written
        }
        if (c == '\r') {
            out += eol;
            pending_cr = true;
        } else if (c == '\n') {
            out += eol;
        } else {
            out += c;
        }
    }
}

t_symbol* s_fclose() {
    static t_symbol* s = gensym("fclose");
    return s;
}

} // namespace

// Returns 0 or a positive errno value, and *file stays null on failure.
int sysfile_open_path(const std::string& posix, int oflags, t_filehandle* file) {
    if (!file) return KIV_ERR_PARAM;
    *file = nullptr;
    // O_CLOEXEC keeps the descriptor from leaking into programs started later. The mode matters
    // when O_CREAT creates the file, and the umask reduces it.
    int fd = ::open(posix.c_str(), oflags | O_CLOEXEC, 0666);
    if (fd < 0) return errno ? errno : -1;
    struct stat sb;
    // Opening a directory read-only succeeds on POSIX systems, so it has to be detected and
    // refused here.
    if (fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    auto* f = new kiv_sysfile;
    f->fd = fd;
    *file = f;
    return 0;
}

// On success the record takes over fd and sysfile_close closes it; on a null return the caller
// still holds it. The range is not compared with the real file size, so sysfile_read must cope
// with a file that ends sooner.
t_filehandle sysfile_open_range(int fd, long start, long length) {
    if (fd < 0 || start < 0 || length < 0) return nullptr;
    auto* f = new kiv_sysfile;
    f->fd = fd;
    f->flags = kRange;
    f->start = start;
    f->length = length;
    return f;
}

// The new file takes over the block, which must suit its release at close: sysmem_freeptr for a
// plain block, DisposeHandle for a handle. A null return leaves it with the caller.
t_filehandle sysfile_open_memory(void* memory, long length, bool plain) {
    if (!memory || length < 0) return nullptr;
    auto* f = new kiv_sysfile;
    f->flags = kMemory | (plain ? kPlainBlock : 0);
    f->length = length;
    if (plain)
        f->memory = static_cast<char*>(memory);
    else
        f->handle = static_cast<tb::Handle>(memory);
    return f;
}

} // namespace kiv::files

using namespace kiv::files;

extern "C" {

// On return count holds the bytes delivered, also after an error, and the position has moved by
// the same amount.
KIV_API short sysfile_read(t_filehandle f, long* count, void* buffer) {
    if (!f || !count || *count < 0 || (*count > 0 && !buffer)) return KIV_ERR_PARAM;
    long want = *count;
    *count = 0;
    if (bounded(f)) {
        // With length 10, position 8 and a request for 5, avail and n are 2; the call delivers 2
        // bytes, leaves the position at 10 and returns KIV_ERR_EOF.
        long avail = f->pos < f->length ? f->length - f->pos : 0;
        long n = want < avail ? want : avail;
        if (f->flags & kMemory) {
            if (n > 0) std::memcpy(buffer, mem_bytes(f) + f->pos, static_cast<size_t>(n));
        } else {
            long done = 0;
            while (done < n) {
                // The offset adds the range start, the position and the bytes already read,
                // because pread ignores the descriptor's own offset. Several files can therefore
                // share one open file description without disturbing each other.
                ssize_t r = pread(f->fd, static_cast<char*>(buffer) + done,
                                  static_cast<size_t>(n - done), f->start + f->pos + done);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) {
                    f->pos += done;
                    *count = done;
                    return static_cast<short>(errno);
                }
                if (r == 0) break; // the file is shorter than its range
                done += r;
            }
            n = done;
        }
        f->pos += n;
        *count = n;
        return n < want ? KIV_ERR_EOF : 0;
    }
    long done = 0;
    while (done < want) {
        ssize_t r = pread(f->fd, static_cast<char*>(buffer) + done,
                          static_cast<size_t>(want - done), f->pos + done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            f->pos += done;
            *count = done;
            return static_cast<short>(errno);
        }
        // A plain file that ends early still returns 0, unlike a bounded one, so callers must look
        // at count to notice the end.
        if (r == 0) break;
        done += r;
    }
    f->pos += done;
    *count = done;
    return 0;
}

// Writing begins at the current position and overwrites what is there; bytes after the written
// part remain.
KIV_API short sysfile_write(t_filehandle f, long* count, const void* buffer) {
    if (!f || !count || *count < 0 || (*count > 0 && !buffer)) return KIV_ERR_PARAM;
    long want = *count;
    *count = 0;
    if (bounded(f)) return KIV_ERR_WRITEPERM;
    long done = 0;
    while (done < want) {
        ssize_t r = pwrite(f->fd, static_cast<const char*>(buffer) + done,
                           static_cast<size_t>(want - done), f->pos + done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            f->pos += done;
            *count = done;
            return static_cast<short>(errno);
        }
        done += r;
    }
    f->pos += done;
    *count = done;
    return 0;
}

KIV_API short sysfile_geteof(t_filehandle f, long* length) {
    if (!f || !length) return KIV_ERR_PARAM;
    // For a range this is the declared length, even if the underlying file is shorter.
    if (bounded(f)) {
        *length = f->length;
        return 0;
    }
    struct stat sb;
    if (fstat(f->fd, &sb) != 0) return static_cast<short>(errno);
    *length = static_cast<long>(sb.st_size);
    return 0;
}

// The position is left alone, so after shortening a file it can lie past the new end.
KIV_API short sysfile_seteof(t_filehandle f, long length) {
    if (!f || length < 0) return KIV_ERR_PARAM;
    if (bounded(f)) return KIV_ERR_WRITEPERM;
    if (ftruncate(f->fd, length) != 0) return static_cast<short>(errno);
    return 0;
}

KIV_API short sysfile_getpos(t_filehandle f, long* position) {
    if (!f || !position) return KIV_ERR_PARAM;
    *position = f->pos;
    return 0;
}

KIV_API short sysfile_setpos(t_filehandle f, short mode, long offset) {
    if (!f) return KIV_ERR_PARAM;
    long base;
    switch (mode) {
    case KIV_SEEK_NONE:
        return 0;
    case KIV_SEEK_START:
        base = 0;
        break;
    case KIV_SEEK_END: {
        // A negative offset then counts back from the end: length 100 with offset -10 gives
        // position 90.
        short err = sysfile_geteof(f, &base);
        if (err) return err;
        break;
    }
    case KIV_SEEK_CURRENT:
        base = f->pos;
        break;
    default:
        return KIV_ERR_PARAM;
    }
    long p = base + offset;
    // The old position is kept when the result would fall before the start.
    if (p < 0) return KIV_ERR_POSITION;
    f->pos = p;
    return 0;
}

// Reads from the start whatever the position was, and leaves the position after the last byte
// read. On success the caller owns the new handle.
KIV_API short sysfile_readtohandle(t_filehandle f, t_handle* h) {
    if (!f || !h) return KIV_ERR_PARAM;
    *h = nullptr;
    long size = 0;
    if (short err = sysfile_geteof(f, &size)) return err;
    tb::Handle nh = tb::NewHandle(size);
    if (!nh) return tb::memFullErr;
    f->pos = 0;
    long n = size;
    short err = sysfile_read(f, &n, *nh);
    if (err && err != KIV_ERR_EOF) {
        tb::DisposeHandle(nh);
        return err;
    }
    // The size was taken before reading, so a file that turned out shorter gets its handle trimmed
    // to the bytes really read.
    if (n != size) tb::SetHandleSize(nh, n);
    *h = nh;
    return 0;
}

KIV_API short sysfile_readtoptr(t_filehandle f, char** p) {
    if (!f || !p) return KIV_ERR_PARAM;
    *p = nullptr;
    long size = 0;
    if (short err = sysfile_geteof(f, &size)) return err;
    // An empty file still gets a one-byte block, so success always gives a non-null pointer that
    // the caller must free. The text is not null-terminated.
    char* block = sysmem_newptr(size > 0 ? size : 1);
    if (!block) return tb::memFullErr;
    f->pos = 0;
    long n = size;
    short err = sysfile_read(f, &n, block);
    if (err && err != KIV_ERR_EOF) {
        sysmem_freeptr(block);
        return err;
    }
    *p = block;
    return 0;
}

KIV_API short sysfile_spoolcopy(t_filehandle f, t_filehandle dst, long count) {
    if (!f || !dst || count < 0) return KIV_ERR_PARAM;
    // A count of 0 means the whole file from its start; any other count copies from the current
    // position. The destination is written at its own position in both cases.
    if (count == 0) {
        if (short err = sysfile_geteof(f, &count)) return err;
        f->pos = 0;
    }
    char piece[kPiece];
    while (count > 0) {
        long n = count < kPiece ? count : kPiece;
        short err = sysfile_read(f, &n, piece);
        if (err && err != KIV_ERR_EOF) return err;
        long w = n;
        if (short werr = sysfile_write(dst, &w, piece)) return werr;
        count -= n;
        // Checked after the write, because a bounded file can deliver its last bytes together with
        // KIV_ERR_EOF. Asking for 3000 from a range with 1500 left copies 1024 and then 476,
        // leaving count at 1500, so the result is KIV_ERR_EOF.
        if (n == 0 || err == KIV_ERR_EOF) return count > 0 ? KIV_ERR_EOF : 0;
    }
    return 0;
}

KIV_API short sysfile_readtextfile(t_filehandle f, t_handle h, long max, long flags) {
    if (!f || !h || !tb::IsHandle(h)) return KIV_ERR_PARAM;
    long eof = 0;
    if (short err = sysfile_geteof(f, &eof)) return err;
    // Counts from the current position, unlike sysfile_readtohandle: with 100 bytes, position 40
    // and max 0, size is 60.
    long avail = eof > f->pos ? eof - f->pos : 0;
    long size = (max > 0 && max < avail) ? max : avail;
    int8_t state = tb::HGetState(h);
    // A locked block cannot be moved to grow, so the handle is unlocked for resizing and its
    // earlier state is put back before returning.
    tb::HUnlock(h);
    short result = 0;
    const char* eol = nullptr;
    if (!eol_choice(flags, eol)) {
        tb::SetHandleSize(h, size);
        if (tb::MemError())
            result = tb::memFullErr;
        else {
            long n = size;
            short err = sysfile_read(f, &n, *h);
            if (err && err != KIV_ERR_EOF) result = err;
            tb::SetHandleSize(h, n);
        }
    } else {
        // Built outside the handle because the converted length is unknown in advance: turning LF
        // into CR LF can double it. A failed read leaves the handle's old contents in place.
        std::string out;
        out.reserve(static_cast<size_t>(size) + 32);
        bool pending_cr = false;
        char piece[kPiece];
        for (;;) {
            long n = kPiece;
            short err = sysfile_read(f, &n, piece);
            if (err && err != KIV_ERR_EOF) {
                result = err;
                break;
            }
            // An empty read ends the loop, not the error code: a plain file reports no error at
            // its end, while a bounded one reports KIV_ERR_EOF along with its last bytes, which
            // must still be converted.
            if (n == 0) break;
            convert(piece, n, eol, out, pending_cr);
        }
        if (!result) {
            tb::SetHandleSize(h, static_cast<long>(out.size()));
            if (tb::MemError())
                result = tb::memFullErr;
            else if (!out.empty())
                std::memcpy(*h, out.data(), out.size());
        }
    }
    tb::HSetState(h, state);
    return result;
}

KIV_API short sysfile_writetextfile(t_filehandle f, t_handle h, long flags) {
    if (!f || !h || !tb::IsHandle(h)) return KIV_ERR_PARAM;
    long size = tb::GetHandleSize(h);
    const char* eol = nullptr;
    if (!eol_choice(flags, eol)) {
        long n = size;
        return sysfile_write(f, &n, *h);
    }
    // Converted in pieces of the source so that a huge text needs no second
    // copy of its whole length.
    bool pending_cr = false;
    std::string out;
    for (long at = 0; at < size; at += kPiece) {
        long n = size - at < kPiece ? size - at : kPiece;
        // Each piece is written before the next is converted, so an error part way leaves the
        // earlier pieces in the file.
        out.clear();
        convert(*h + at, n, eol, out, pending_cr);
        long w = static_cast<long>(out.size());
        if (short err = sysfile_write(f, &w, out.data())) return err;
    }
    return 0;
}

KIV_API short sysfile_close(t_filehandle f) {
    if (!f) return KIV_ERR_PARAM;
    // The record must leave the set before it is deleted, or sysfile_forget_owner would later
    // follow a dangling pointer.
    if (f->owner) kiv::files::owned_files(f, nullptr);
    short result = 0;
    // An error from close is kept for the return value, but the record is freed all the same, so f
    // must not be used again after any result.
    if (f->fd >= 0 && ::close(f->fd) != 0) result = static_cast<short>(errno);
    if (f->flags & kMemory) {
        if (f->handle)
            tb::DisposeHandle(f->handle);
        else
            sysmem_freeptr(f->memory);
    }
    // Copied out because the owner is told after the record is gone; its fclose method gets no
    // file pointer.
    void* owner = f->owner;
    delete f;
    // The owner may have been freed without being forgotten, so it is checked before its method is
    // looked up.
    if (owner && kiv::is_live(owner)) {
        // `fclose` is a direct-only method without arguments.
        if (method m = zgetfn(static_cast<t_object*>(owner), s_fclose()))
            reinterpret_cast<void* (*)(void*)>(m)(owner);
    }
    return result;
}

// Passing a null owner detaches the file, and sysfile_close then notifies nobody.
KIV_API void sysfile_setobject(t_filehandle f, void* owner) {
    if (!f) return;
    f->owner = owner;
    kiv::files::owned_files(f, owner);
}

KIV_API short path_opensysfile(const char* name, t_path path, t_filehandle* file,
                               short permission) {
    if (!file) return KIV_ERR_PARAM;
    *file = nullptr;
    if (!name) return -1;
    // Positive path numbers are passed to the installed seam, which opens the entry itself; the
    // permission argument has no effect there. Other paths are resolved to an ordinary file name.
    if (path > 0) {
        const CollectiveSeam* s = seam();
        if (!s || !s->open) return -1;
        return static_cast<short>(s->open(path, name, file));
    }
    std::string p;
    if (full_path(path, name, p) != 0) return -1;
    // Any permission other than the two named here opens the file read-only.
    int oflags = permission == KIV_PERM_WRITE       ? O_WRONLY
                 : permission == KIV_PERM_READWRITE ? O_RDWR
                                                    : O_RDONLY;
    return static_cast<short>(sysfile_open_path(p, oflags, file));
}

KIV_API short path_createsysfile(const char* name, t_path path, t_fourcc type, t_filehandle* file) {
    if (!file) return KIV_ERR_PARAM;
    *file = nullptr;
    if (!name || path > 0) return -1;
    std::string p;
    if (full_path(path, name, p) != 0) return -1;
    // Without O_TRUNC or O_EXCL an existing file is opened with its contents intact, so a caller
    // replacing it must shorten it with sysfile_seteof.
    return static_cast<short>(sysfile_open_path(p, O_RDWR | O_CREAT, file));
}

} // extern "C"
