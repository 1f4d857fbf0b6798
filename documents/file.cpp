// Document files: reading and writing binbufs as message text, and reading
// whole text files into handles.
//
// Everything works on full POSIX paths; the exported functions that name a
// file by path identifier and name resolve it first through the path
// service's resolver (set_path_resolver; the path service sits above this
// library, so it hands its function down instead of being called up). Text is
// read accepting LF, CR LF and CR (the parser treats all three as blanks;
// readtohandle turns each into LF) and written with the format's own line
// endings (";" and CR LF, produced by the text form).
//
// Files are read and written through the toolbox's whole-file functions:
// only regular files are read (the open never waits on a FIFO), and writing
// goes to a new file beside the old one, renamed over it once complete, so
// a failure never damages the old file.
//
// Error numbers in messages are the toolbox's file codes (-43 file not
// found, -54 permission, -34 disk full, -36 input/output...).
#include "documents/documents_int.h"
#include "toolbox/memory.h"
#include "toolbox/wholefile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv {
namespace {

std::atomic<int> g_last_format{static_cast<int>(DocFormat::text)};

} // namespace

int file_error_number(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return -43; // file not found
    case EACCES:
    case EPERM:
        return -54; // permission
    case ENOSPC:
    case EDQUOT:
        return -34; // disk full
    case EROFS:
        return -44; // write-protected volume
    case EMFILE:
    case ENFILE:
        return -42; // too many files open
    case EISDIR:
        return -43;
    case ENAMETOOLONG:
        return -37; // bad name
    case ENOMEM:
        return -108;
    default:
        return -36; // input/output (also a file that is not a regular file)
    }
}

namespace {

const char* base_name(const char* path) {
    const char* s = std::strrchr(path, '/');
    return s ? s + 1 : path;
}

// Reads the whole file into a new handle. 0, or an error (errno or
// tb::kNotRegularFile); ENOMEM when the handle could not be made. *opened
// tells whether the file was opened (a later failure is a read failure).
// Only regular files are read; the open does not wait on a pipe.
int read_whole(const char* path, char*** out, long* size, bool* opened) {
    *opened = false;
    int err = 0;
    int fd = tb::OpenRegularFile(path, &err);
    if (fd < 0) return err;
    *opened = true;
    struct stat st;
    long want = ::fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : 0;
    char** h = tb::NewHandle(want);
    if (!h) {
        ::close(fd);
        return ENOMEM;
    }
    long got = 0;
    for (;;) {
        if (got == want) {
            // The file may have grown since fstat: keep reading.
            tb::SetHandleSize(h, want + 4096);
            if (tb::MemError() != tb::noErr) {
                tb::DisposeHandle(h);
                ::close(fd);
                return ENOMEM;
            }
            want += 4096;
        }
        ssize_t r = ::read(fd, *h + got, (size_t)(want - got));
        if (r < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            tb::DisposeHandle(h);
            ::close(fd);
            return e;
        }
        if (r == 0) break;
        got += r;
    }
    ::close(fd);
    tb::SetHandleSize(h, got); // shrinking
    *out = h;
    *size = got;
    return 0;
}

// Folder 0 is the current folder and names holding a "/" are taken as they
// are; other folder identifiers are not found. Used until the path service
// installs its resolver.
int default_resolver(t_path path, std::string_view name, std::string& out) {
    if (name.empty()) return -1;
    if (name[0] == '/' || path == 0) {
        out.assign(name);
        return 0;
    }
    return -1;
}

std::atomic<PathResolver> g_resolver{default_resolver};

bool resolve_name(const char* name, t_path path, std::string& out) {
    if (!name || !*name) return false;
    return g_resolver.load()(path, name, out) == 0;
}

} // namespace

bool resolve_document_name(const char* name, t_path path, std::string& out) {
    return resolve_name(name, path, out);
}

void set_path_resolver(PathResolver fn) {
    g_resolver.store(fn ? fn : default_resolver);
}

DocFormat last_read_format() {
    return static_cast<DocFormat>(g_last_format.load());
}
namespace {
void set_last_read_format(DocFormat f) {
    g_last_format.store(static_cast<int>(f));
}
} // namespace

// Parses a whole text file held in h (disposed of here) into b.
static short read_text(t_binbuf* b, char** h, long size, const char* display) {
    set_last_read_format(DocFormat::text);
    // A UTF-8 byte-order mark (written by some editors) is not text.
    if (size >= 3 && std::memcmp(*h, "\xEF\xBB\xBF", 3) == 0) {
        std::memmove(*h, *h + 3, static_cast<size_t>(size - 3));
        size -= 3;
    }
    short r = binbuf_text(b, h, size);
    tb::DisposeHandle(h);
    if (r) {
        error("%s: can't load, out of memory", display);
        return 1;
    }
    return 0;
}

short binbuf_read_path(t_binbuf* b, const char* path, bool binary, const char* display) {
    if (!b || !b->storage || !path) return 1;
    if (!display) display = base_name(path);
    binbuf_clear(b);
    if (binary) {
        short r = binary_read(b, path, display);
        if (r == 0) set_last_read_format(DocFormat::binary);
        return r;
    }
    char** h = nullptr;
    long size = 0;
    bool opened;
    int e = read_whole(path, &h, &size, &opened);
    if (e == ENOMEM) {
        error("%s: can't load, out of memory", display);
        return 1;
    }
    if (e) {
        error("%s: can't load, error %d (%s)", display, file_error_number(e), tb::FileErrorText(e));
        return 1;
    }
    return read_text(b, h, size, display);
}

short document_read_path(t_binbuf* b, const char* path, bool binary, const char* display) {
    if (!b || !b->storage || !path) return 1;
    if (!display) display = base_name(path);
    binbuf_clear(b);
    char** h = nullptr;
    long size = 0;
    bool opened;
    int e = read_whole(path, &h, &size, &opened);
    if (e == ENOMEM) {
        error("%s: can't load, out of memory", display);
        return 1;
    }
    if (e) {
        error(binary ? "%s: can't open, error %d (%s)" : "%s: can't load, error %d (%s)", display,
              file_error_number(e), tb::FileErrorText(e));
        return 1;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(*h);
    if (binary || binary_header(bytes, static_cast<size_t>(size))) {
        short r = binary_decode(bytes, static_cast<size_t>(size), b, display, BinaryReader::loader);
        tb::DisposeHandle(h);
        if (r == 0) set_last_read_format(DocFormat::binary);
        return r;
    }
    return read_text(b, h, size, display);
}

namespace {
// A token is at most 4,095 characters: with this much text ahead of the
// position a token almost always ends inside the window (a long run of
// blanks before it may not; then the window reads on and it is parsed again).
constexpr long kLookahead = 8 * 1024;
// What readatom passes over between tokens.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0;
}
} // namespace

DocumentReader::~DocumentReader() {
    if (fd_ >= 0) ::close(fd_);
    if (window_) tb::DisposeHandle(window_);
}

// Moves the unread text to the front of the window and reads more after it,
// doubling the window when it is full of unread text. false after reporting
// a failure.
bool DocumentReader::fill() {
    if (pos_ > 0) {
        std::memmove(*window_, *window_ + pos_, static_cast<size_t>(len_ - pos_));
        len_ -= pos_;
        pos_ = 0;
    }
    if (len_ == cap_) {
        long want = cap_ * 2;
        tb::SetHandleSize(window_, want);
        if (tb::MemError() != tb::noErr) {
            error("%s: can't load, out of memory", display_.c_str());
            return false;
        }
        cap_ = want;
    }
    while (len_ < cap_ && !eof_) {
        ssize_t r = ::read(fd_, *window_ + len_, static_cast<size_t>(cap_ - len_));
        if (r < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            error("%s: can't load, error %d (%s)", display_.c_str(), file_error_number(e),
                  tb::FileErrorText(e));
            return false;
        }
        if (r == 0) eof_ = true;
        len_ += r;
    }
    return true;
}

short DocumentReader::open(const char* path, bool binary, const char* display) {
    display_ = display ? display : base_name(path);
    int err = 0;
    fd_ = tb::OpenRegularFile(path, &err);
    if (fd_ < 0) {
        error(binary ? "%s: can't open, error %d (%s)" : "%s: can't load, error %d (%s)",
              display_.c_str(), file_error_number(err), tb::FileErrorText(err));
        return 1;
    }
    window_ = tb::NewHandle(cap_);
    if (!window_) {
        error("%s: can't load, out of memory", display_.c_str());
        return 1;
    }
    if (!fill()) return 1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(*window_);
    binary_ = binary || binary_header(bytes, static_cast<size_t>(len_));
    if (binary_) {
        // The binary form is decoded whole: read the rest of the file.
        while (!eof_)
            if (!fill()) return 1;
        return 0;
    }
    set_last_read_format(DocFormat::text);
    // A UTF-8 byte-order mark (written by some editors) is not text.
    if (len_ >= 3 && std::memcmp(*window_, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
    return 0;
}

int DocumentReader::next(t_binbuf* b, long atoms) {
    if (done_ || !window_) return 0;
    if (binary_) {
        done_ = true;
        short r =
            binary_decode(reinterpret_cast<const unsigned char*>(*window_),
                          static_cast<size_t>(len_), b, display_.c_str(), BinaryReader::loader);
        if (r) return -1;
        set_last_read_format(DocFormat::binary);
        return 1;
    }
    set_grow_failed(false);
    char buf[4096];
    t_atom batch[256];
    int n = 0;
    long added = 0;
    auto flush = [&] {
        bool ok = n == 0 || binbuf_add(b, n, batch, true);
        n = 0;
        return ok;
    };
    for (;;) {
        if (!eof_ && len_ - pos_ < kLookahead && !fill()) return -1;
        long before = pos_;
        t_atom a;
        short got = readatom(buf, window_, &pos_, len_, &a);
        if (!eof_ && pos_ >= len_) {
            // The window ended inside the token: read on and parse it again.
            // Nothing read (blanks to the end of the window, perhaps then a
            // "\" or an opening quote): the blanks are passed, the rest is
            // parsed again.
            if (got) {
                pos_ = before;
            } else {
                pos_ = len_;
                while (pos_ > before && !is_space((*window_)[pos_ - 1]))
                    --pos_;
            }
            if (!fill()) return -1;
            continue;
        }
        if (!got) {
            done_ = true;
            break;
        }
        if ((a.kind == A_SYMBOL || a.kind == A_DOLLAR_SYMBOL) && !a.value.sym) {
            error("%s: can't load, out of memory", display_.c_str());
            return -1;
        }
        batch[n++] = a;
        ++added;
        if (n == 256 && !flush()) {
            error("%s: can't load, out of memory", display_.c_str());
            return -1;
        }
        if (a.kind == A_SEMICOLON && added >= atoms) break;
    }
    if (!flush()) {
        error("%s: can't load, out of memory", display_.c_str());
        return -1;
    }
    return added > 0 ? 1 : 0;
}

short binbuf_write_path(t_binbuf* b, const char* path, bool binary, const char* display) {
    if (!b || !b->storage || !path) return 1;
    if (!display) display = base_name(path);
    if (binary) return binary_write(b, path, display);
    char** h = tb::NewHandle(0);
    long len = 0;
    if (!h || binbuf_totext(b, h, &len) != 0) {
        if (h) tb::DisposeHandle(h);
        error("%s: out of memory before writing file", display);
        return 1;
    }
    bool creating = false;
    int e = tb::ReplaceFile(path, *h, static_cast<size_t>(len), &creating);
    tb::DisposeHandle(h);
    if (e) {
        error(creating ? "%s: error %d creating file (%s)" : "%s: error %d writing file (%s)",
              display, file_error_number(e), tb::FileErrorText(e));
        return 1;
    }
    return 0;
}

short readtohandle_path(const char* path, char*** handle, long* size, const char* display) {
    if (handle) *handle = nullptr;
    if (size) *size = 0;
    if (!path || !handle) return 1;
    if (!display) display = base_name(path);
    char** h = nullptr;
    long n = 0;
    bool opened;
    int e = read_whole(path, &h, &n, &opened);
    if (e == ENOMEM) {
        ouchstring("Not enough memory to open %s", display);
        return 1;
    }
    if (e) {
        error(opened ? "%s: read failed" : "%s: can't open", display);
        return 1;
    }
    // Line endings: CR LF and CR become LF.
    char* p = *h;
    long w = 0;
    for (long r = 0; r < n; ++r) {
        if (p[r] == '\r') {
            p[w++] = '\n';
            if (r + 1 < n && p[r + 1] == '\n') ++r;
        } else {
            p[w++] = p[r];
        }
    }
    tb::SetHandleSize(h, w);
    *handle = h;
    if (size) *size = w;
    return 0;
}

} // namespace kiv

using namespace kiv;

extern "C" {

KIV_API short binbuf_read(t_binbuf* b, const char* name, t_path path, short binary) {
    std::string full;
    if (!resolve_name(name, path, full)) {
        error("%s: can't load, error %d (%s)", name ? name : "", -43, tb::FileErrorText(ENOENT));
        return 1;
    }
    return binbuf_read_path(b, full.c_str(), binary != 0, name);
}

KIV_API short binbuf_write(t_binbuf* b, const char* name, t_path path, short binary) {
    std::string full;
    if (!resolve_name(name, path, full)) {
        error("%s: error %d creating file (%s)", name ? name : "", -43, tb::FileErrorText(ENOENT));
        return 1;
    }
    return binbuf_write_path(b, full.c_str(), binary != 0, name);
}

KIV_API short readtohandle(const char* name, t_path path, char*** handle, long* size) {
    std::string full;
    if (!resolve_name(name, path, full)) {
        if (handle) *handle = nullptr;
        if (size) *size = 0;
        error("%s: can't open", name ? name : "");
        return 1;
    }
    return readtohandle_path(full.c_str(), handle, size, name);
}

} // extern "C"
