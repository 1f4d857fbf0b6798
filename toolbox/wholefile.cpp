// Whole-file reading and writing; see wholefile.h.
#include "toolbox/wholefile.h"
#include "toolbox/fault.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::fault {
// Reads and replaces whole files, reporting each failure as an error number that FileErrorText
// turns into words. Reading goes through OpenRegularFile, which hands ReadRegularFile a descriptor
// already known to be a regular file. Writing goes through ReplaceFile, which fills a temporary
// file with write_all and renames it over the target only when every earlier step succeeded.
int write_countdown = -1;
}

namespace tb {
namespace {

// write may accept fewer bytes than asked, so the rest is offered again: with n = 10 and a first
// result of 4, p moves on by 4 and 6 remain. An interrupted call is repeated. On false, errno
// still holds the reason, which ReplaceFile picks up.
bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Keeps temporary names apart between threads of one process; the process id in the name does so
// between processes.
std::atomic<unsigned> g_temp_counter{0};

} // namespace

int OpenRegularFile(const char* path, int* err) {
    int dummy;
    if (!err) err = &dummy;
    *err = 0;
    if (!path || !*path) {
        *err = ENOENT;
        return -1;
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer. It is cleared once the file is known to be regular.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A socket cannot be opened at all (ENXIO): say what it is.
        int e = errno;
        struct stat st;
        *err = (e == ENXIO && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) ? kNotRegularFile : e;
        return -1;
    }
    struct stat st;
    // Tests the open descriptor, not the path, so the file judged is the one that will be read
    // even if the path is renamed meanwhile.
    if (::fstat(fd, &st) != 0) {
        *err = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *err = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
        ::close(fd);
        return -1;
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int ReadRegularFile(const char* path, std::string& out, bool* opened) {
    out.clear();
    if (opened) *opened = false;
    int err = 0;
    int fd = OpenRegularFile(path, &err);
    if (fd < 0) return err;
    if (opened) *opened = true;
    struct stat st;
    // The size only saves reallocations. The loop below runs until read returns 0, so a file that
    // grows or reports size 0 is still read to its end.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (r == 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    // A read that failed halfway hands back no partial text.
    if (err) out.clear();
    return err;
}

int ReplaceFile(const char* path, const void* data, size_t n, bool* creating) {
    if (creating) *creating = true;
    if (!path || !*path) return ENOENT;
    std::string target = path;
    struct stat old;
    bool existed = ::lstat(path, &old) == 0;
    // Renaming over a link would replace the link itself, so the target becomes the real file and
    // the temporary file is made in that file's folder.
    if (existed && S_ISLNK(old.st_mode)) {
        char real[PATH_MAX];
        if (::realpath(path, real)) target = real;
        existed = ::stat(target.c_str(), &old) == 0;
    }
    if (existed && S_ISDIR(old.st_mode)) return EISDIR;
    if (existed && !S_ISREG(old.st_mode)) return kNotRegularFile;
    std::string temp;
    int fd = -1;
    // O_EXCL refuses a name that already exists; only then is the next counter value tried, up to
    // 100 times. Other errors end the search at once.
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        temp = target + ".kivtmp" + std::to_string(::getpid()) + "-" +
               std::to_string(g_temp_counter.fetch_add(1));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    if (creating) *creating = false;
    int e = 0;
    // The mask drops the file type bits: a mode of 0100644 is applied as 0644.
    if (existed) (void)::fchmod(fd, old.st_mode & 07777);
    const char* p = static_cast<const char*>(data);
    // An injected failure leaves half the data written, then takes the same close and unlink path
    // as a full disk.
    if (kiv::fault::should_fail_write()) {
        (void)write_all(fd, p, n / 2);
        e = ENOSPC;
    } else if (!write_all(fd, p, n) || ::fsync(fd) != 0) {
        e = errno ? errno : EIO;
    }
    // Close can report a late write error, but an earlier error is kept because it came first.
    if (::close(fd) != 0 && !e) e = errno;
    if (!e && ::rename(temp.c_str(), target.c_str()) != 0) e = errno;
    if (e) ::unlink(temp.c_str());
    return e;
}

const char* FileErrorText(int err) {
    switch (err) {
    case 0: return "no error";
    case ENOENT:
    case ENOTDIR: return "file not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "a folder, not a file";
    case kNotRegularFile: return "not a regular file";
    case ENOSPC:
    case EDQUOT: return "disk full";
    case EFBIG: return "file too large";
    case EROFS: return "read-only file system";
    case EMFILE:
    case ENFILE: return "too many files open";
    case ENAMETOOLONG: return "name too long";
    case ENOMEM: return "out of memory";
    case ELOOP: return "too many symbolic links";
    case EIO: return "input/output error";
    default: return "input/output error";
    }
}

} // namespace tb
