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
// Writing never loses the old file: the text goes to a new file beside it,
// which is flushed to disk and then renamed over the old name. A failure
// leaves the old file untouched (the partial new file is removed). An
// existing file keeps its permissions; a symbolic link keeps pointing at
// the file it named, which is the one replaced.
//
// Error numbers in messages are the toolbox's file codes (-43 file not
// found, -54 permission, -34 disk full, -36 input/output...).
#include "documents/documents_int.h"
#include "toolbox/memory.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv {
namespace {

std::atomic<int> g_last_format{static_cast<int>(DocFormat::text)};

int toolbox_error(int e) {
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
        return -36; // input/output
    }
}

const char* base_name(const char* path) {
    const char* s = std::strrchr(path, '/');
    return s ? s + 1 : path;
}

// Reads the whole file into a new handle. 0, or an errno value; ENOMEM when
// the handle could not be made. *opened tells whether the file was opened
// (a later failure is a read failure). Only regular files are read; the
// open does not wait on a pipe.
int read_whole(const char* path, char*** out, long* size, bool* opened) {
    *opened = false;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return e;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    *opened = true;
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    long want = static_cast<long>(st.st_size);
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

bool write_all(int fd, const char* p, long n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, (size_t)n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= w;
    }
    return true;
}

std::atomic<unsigned> g_temp_counter{0};

// Replaces the file at path by data. 0 or an errno value; *creating tells
// whether the failure happened while creating the new file.
int replace_file(const char* path, const char* data, long n, bool* creating) {
    *creating = true;
    std::string target = path;
    struct stat old;
    bool existed = ::lstat(path, &old) == 0;
    if (existed && S_ISLNK(old.st_mode)) {
        char real[PATH_MAX];
        if (::realpath(path, real)) target = real;
        existed = ::stat(target.c_str(), &old) == 0;
    }
    if (existed && S_ISDIR(old.st_mode)) return EISDIR;
    std::string temp;
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        temp = target + ".kivtmp" + std::to_string(::getpid()) + "-" +
               std::to_string(g_temp_counter.fetch_add(1));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    *creating = false;
    int e = 0;
    if (existed) (void)::fchmod(fd, old.st_mode & 07777);
    if (!write_all(fd, data, n) || ::fsync(fd) != 0) e = errno ? errno : EIO;
    if (::close(fd) != 0 && !e) e = errno;
    if (!e && ::rename(temp.c_str(), target.c_str()) != 0) e = errno;
    if (e) ::unlink(temp.c_str());
    return e;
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

short binbuf_read_path(t_binbuf* b, const char* path, bool binary, const char* display) {
    if (!b || !b->storage || !path) return 1;
    if (!display) display = base_name(path);
    binbuf_clear(b);
    if (binary) return binary_read(b, path, display);
    char** h = nullptr;
    long size = 0;
    bool opened;
    int e = read_whole(path, &h, &size, &opened);
    if (e == ENOMEM) {
        error("%s: can't load, out of memory", display);
        return 1;
    }
    if (e) {
        error("%s: can't load, error %d", display, toolbox_error(e));
        return 1;
    }
    set_last_read_format(DocFormat::text);
    short r = binbuf_text(b, h, size);
    tb::DisposeHandle(h);
    if (r) {
        error("%s: can't load, out of memory", display);
        return 1;
    }
    return 0;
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
    int e = replace_file(path, *h, len, &creating);
    tb::DisposeHandle(h);
    if (e) {
        if (creating)
            error("%s: error %d creating file", display, toolbox_error(e));
        else
            error("%s: error %d writing file", display, toolbox_error(e));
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
        error("%s: can't load, error %d", name ? name : "", -43);
        return 1;
    }
    return binbuf_read_path(b, full.c_str(), binary != 0, name);
}

KIV_API short binbuf_write(t_binbuf* b, const char* name, t_path path, short binary) {
    std::string full;
    if (!resolve_name(name, path, full)) {
        error("%s: error %d creating file", name ? name : "", -43);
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
