// File operations named by path identifier and name: information, aliases,
// files opened for the toolbox layer, folders, copying and deleting,
// modification dates, and folder iteration.
//
// Aliases are symbolic links. Types and creators are not stored with files
// (they come from names and contents), so the type given when creating a
// file is not recorded. Names of new things inside a folder (a new folder,
// the name of a copy) must be plain names: they cannot leave the folder.
//
// Main thread only.
#include "files/files_int.h"
#include "toolbox/resources.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::files {

namespace {

// Files opened for the toolbox layer: reference number -> descriptor.
std::vector<int> g_refnums(1, -1); // reference 0 is never used

// Takes the lowest free slot, so a number released by path_closefile is soon handed out again, and
// a caller must not use its number after closing. Returns 0, which is never a valid reference,
// when no number is left. The descriptor stays the caller's to close in that case.
short new_refnum(int fd) {
    for (size_t i = 1; i < g_refnums.size(); ++i) {
        if (g_refnums[i] < 0) {
            g_refnums[i] = fd;
            return static_cast<short>(i);
        }
    }
    // Keeps every index within a short: at size 32766 the push gives reference 32766, and at size
    // 32767 the table counts as full.
    if (g_refnums.size() >= 32767) return 0;
    g_refnums.push_back(fd);
    return static_cast<short>(g_refnums.size() - 1);
}

// Returns 0 on success, a positive errno when the system refuses, and -1 when the name or path
// cannot be resolved. Positive paths are refused because they do not stand for a folder on disk.
// *refnum is 0 after any failure.
short open_ref(const char* name, t_path path, int oflags, short* refnum) {
    if (!refnum) return KIV_ERR_PARAM;
    *refnum = 0;
    std::string p;
    if (!name || path > 0 || full_path(path, name, p) != 0) return -1;
    int fd = ::open(p.c_str(), oflags | O_CLOEXEC, 0666);
    if (fd < 0) return static_cast<short>(errno);
    struct stat sb;
    // Opening a folder read-only succeeds on POSIX, so folders have to be turned away after the
    // open.
    if (fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    short r = new_refnum(fd);
    if (!r) {
        ::close(fd);
        return EMFILE;
    }
    *refnum = r;
    return 0;
}

// State of one folder iteration, handed to callers as an opaque pointer. For a positive path only
// path and next are used; otherwise entries holds the listing made at opening and next indexes
// into it.
struct Folder {
    t_path path = 0;
    std::string posix;
    std::vector<DirEntry> entries;
    size_t next = 0;
};

// Copies contents and permission bits; the result is 0 or an errno value. If the destination is a
// symbolic link, the rename replaces the link itself and leaves its target alone.
short copy_into(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return static_cast<short>(errno);
    struct stat sb;
    if (fstat(in, &sb) != 0 || S_ISDIR(sb.st_mode)) {
        ::close(in);
        return EISDIR;
    }
    // Written beside the destination and renamed over it, so a failed copy
    // never leaves the old file damaged.
    std::string tmp = to + ".kivcopy-XXXXXX";
    // mkstemp overwrites the X's in place and needs a writable, zero-terminated buffer. From here
    // on buf, not tmp, holds the real temporary name.
    std::vector<char> buf(tmp.begin(), tmp.end());
    buf.push_back(0);
    int out = mkstemp(buf.data());
    if (out < 0) {
        // Saved first, because close may change errno.
        int e = errno;
        ::close(in);
        return static_cast<short>(e);
    }
    short result = 0;
    char piece[65536];
    for (;;) {
        ssize_t n = ::read(in, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = static_cast<short>(errno);
            break;
        }
        if (n == 0) break;
        // write may accept less than it was given. With n = 65536 and a first write of 40000, the
        // next pass sends the remaining 25536 bytes from offset 40000.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, piece + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                result = static_cast<short>(errno);
                break;
            }
            done += w;
        }
        // The break inside the write loop leaves only that loop; this one ends the reading too.
        if (result) break;
    }
    // mkstemp creates the file with mode 0600, so the source's permission bits are put on before
    // the rename makes the copy visible.
    fchmod(out, sb.st_mode & 07777);
    ::close(in);
    // Some write errors are reported only at close, so this must be checked before the old file is
    // replaced. An earlier error takes precedence.
    if (::close(out) != 0 && !result) result = static_cast<short>(errno);
    if (!result && std::rename(buf.data(), to.c_str()) != 0) result = static_cast<short>(errno);
    if (result) ::unlink(buf.data());
    return result;
}

short moddate_of(const std::string& p, unsigned long* date) {
    struct stat sb;
    // stat follows symbolic links, so an alias yields the date of its target.
    if (stat(p.c_str(), &sb) != 0) return static_cast<short>(errno);
    if (date) *date = sys_toolbox_seconds(static_cast<long>(sb.st_mtime));
    return 0;
}

} // namespace

// Gives -1 for numbers out of range and also for closed references, since a free slot holds -1.
int refnum_fd(short refnum) {
    if (refnum <= 0 || static_cast<size_t>(refnum) >= g_refnums.size()) return -1;
    return g_refnums[static_cast<size_t>(refnum)];
}

} // namespace kiv::files

using namespace kiv::files;

extern "C" {

// Follows an alias to its target and rewrites name in place with the target's leaf, so the buffer
// must have room for KIV_MAX_FILENAME_CHARS. For anything but an alias, name is left as it was.
KIV_API short path_resolvefile(char* name, t_path path, t_path* newpath) {
    if (!name) return -1;
    std::string p;
    if (full_path(path, name, p) != 0) return -1;
    bool alias = false;
    int kind = sys_kind(p, &alias);
    if (kind == 0) return -1; // missing, or an alias whose target is gone
    if (!alias) {
        if (newpath) *newpath = path ? path : path_getdefault();
        return 0;
    }
    std::string target = sys_realpath(p);
    if (target.empty()) return -1;
    // For "/vol/a/b" the last slash is at 6, giving folder "/vol/a" and leaf "b". For "/b" it is
    // at 0, where the substring would be empty, so the root is named explicitly.
    size_t slash = target.rfind('/');
    t_path folder = path_of_folder(slash == 0 ? "/" : target.substr(0, slash));
    std::string leaf = target.substr(slash + 1);
    if (!folder || leaf.size() >= KIV_MAX_FILENAME_CHARS) return -1;
    std::memcpy(name, leaf.c_str(), leaf.size() + 1);
    if (newpath) *newpath = folder;
    return 0;
}

KIV_API short path_extendedfileinfo(const char* name, t_path path, t_fileinfo* info,
                                    const t_fourcc* types, short count, short sniff) {
    if (!name || !info) return KIV_ERR_PARAM;
    std::memset(info, 0, sizeof *info);
    if (!types) count = 0;
    // A positive path is answered by the collective seam, which supplies only a type; the flags
    // stay zero from the memset.
    if (path > 0) {
        const CollectiveSeam* s = seam();
        t_path found = 0;
        t_fourcc t = 0;
        if (!s || !s->find || s->find(name, path, nullptr, 0, &found, &t) != 0) return -1;
        info->type = t;
        return 0;
    }
    std::string p;
    if (full_path(path, name, p) != 0) return -1;
    bool alias = false;
    int kind = sys_kind(p, &alias);
    if (kind == 0) return -1;
    // Set before the folder test, so an alias to a folder carries both flags.
    if (alias) info->flags |= KIV_FILEINFO_ALIAS;
    if (kind == 2) {
        info->type = kFolder;
        info->flags |= KIV_FILEINFO_FOLDER;
        return 0;
    }
    info->type = type_of_file(p, last_component(name), types, count, sniff != 0);
    return 0;
}

KIV_API short path_fileinfo(const char* name, t_path path, t_fileinfo* info) {
    return path_extendedfileinfo(name, path, info, nullptr, 0, 0);
}

// Stores nothing and only reports whether the item exists. An alias whose target is gone still
// counts as existing.
KIV_API short path_setfileinfo(const char* name, t_path path, const t_fileinfo* info) {
    if (!name || !info || path > 0) return -1;
    std::string p;
    if (full_path(path, name, p) != 0) return -1;
    bool alias = false;
    return sys_kind(p, &alias) == 0 && !alias ? -1 : 0;
}

KIV_API short path_openfile(const char* name, t_path path, short* refnum, short permission) {
    // Any permission other than the two writing ones opens the file read-only.
    int oflags = permission == KIV_PERM_WRITE       ? O_WRONLY
                 : permission == KIV_PERM_READWRITE ? O_RDWR
                                                    : O_RDONLY;
    return open_ref(name, path, oflags, refnum);
}

KIV_API short path_createfile(const char* name, t_path path, t_fourcc type, short* refnum) {
    // Without O_EXCL or O_TRUNC, an existing file is opened with its contents intact.
    return open_ref(name, path, O_RDWR | O_CREAT, refnum);
}

KIV_API short path_closefile(short refnum) {
    int fd = refnum_fd(refnum);
    if (fd < 0) return KIV_ERR_PARAM;
    // The slot is freed before the close, so the number is released even when close reports an
    // error.
    g_refnums[static_cast<size_t>(refnum)] = -1;
    return ::close(fd) == 0 ? 0 : static_cast<short>(errno);
}

KIV_API short path_openresfile(const char* name, t_path path, short* refnum, short permission) {
    (void)permission; // the file is read whole; changes are written when it closes
    if (refnum) *refnum = -1;
    std::string p;
    if (!name || path > 0 || full_path(path, name, p) != 0) return -1;
    short r = tb::OpenResFile(p.c_str());
    if (r < 0) return tb::ResError() ? tb::ResError() : -1;
    if (refnum) *refnum = r;
    return 0;
}

KIV_API short path_createresfile(const char* name, t_path path, t_fourcc type, short* refnum) {
    (void)type; // files carry no type here
    if (refnum) *refnum = -1;
    std::string p;
    if (!name || path > 0 || full_path(path, name, p) != 0) return -1;
    struct stat sb;
    // lstat looks at the name itself, so an existing alias is removed here and its target is
    // untouched.
    if (::lstat(p.c_str(), &sb) == 0) {
        if (S_ISDIR(sb.st_mode)) return static_cast<short>(EISDIR);
        if (::unlink(p.c_str()) != 0) return static_cast<short>(errno); // replaced
    }
    if (tb::OSErr e = tb::CreateResFile(p.c_str()); e != 0) return e;
    short r = tb::OpenResFile(p.c_str());
    if (r < 0) return tb::ResError() ? tb::ResError() : -1;
    if (refnum) *refnum = r;
    return 0;
}

KIV_API short path_openressysfile(const char* name, t_path path, void* file, short permission) {
    return -1;
}
KIV_API short path_createressysfile(const char* name, t_path path, t_fourcc type, void* file) {
    return -1;
}
KIV_API short path_infoforopensysfile(void* file, t_fileinfo* info) {
    return -1;
}

// An existing folder of that name is not an error: mkdir is skipped and its identifier is
// returned.
KIV_API short path_createfolder(t_path path, const char* name, t_path* newpath) {
    std::string p;
    if (!name || child_path(path, name, p) != 0) return -1;
    bool alias = false;
    int kind = sys_kind(p, &alias);
    if (kind == 1 || (alias && kind == 0)) { // a file (or a dead alias) of that name goes first
        if (::unlink(p.c_str()) != 0) return static_cast<short>(errno);
        kind = 0;
    }
    if (kind == 0 && ::mkdir(p.c_str(), 0777) != 0) return static_cast<short>(errno);
    t_path id = path_of_folder(p);
    if (!id) return -1;
    if (newpath) *newpath = id;
    return 0;
}

KIV_API short path_copyfile(t_path path, const char* name, t_path destpath, const char* newname) {
    std::string from, to;
    if (!name || full_path(path, name, from) != 0) return -1;
    // Without a new name the copy keeps the last component of the source, so ":a:b" gives "b". A
    // source name ending in a separator gives an empty leaf, which child_path refuses.
    std::string leaf =
        (newname && *newname) ? std::string(newname) : std::string(last_component(name));
    if (child_path(destpath, leaf, to) != 0) return -1;
    if (sys_kind(from) != 1) return -1;
    return copy_into(from, to);
}

KIV_API short path_deletefile(const char* name, t_path path) {
    std::string p;
    // An empty name would resolve to the folder itself, so it is refused before anything can be
    // deleted.
    if (!name || !*name || full_path(path, name, p) != 0) return -1;
    bool alias = false;
    int kind = sys_kind(p, &alias);
    if (kind == 0 && !alias) return -1;
    // rmdir removes only an empty folder. An alias to a folder goes to unlink below, which removes
    // just the link.
    if (kind == 2 && !alias) return ::rmdir(p.c_str()) == 0 ? 0 : static_cast<short>(errno);
    return ::unlink(p.c_str()) == 0 ? 0 : static_cast<short>(errno);
}

KIV_API short path_getmoddate(t_path path, unsigned long* date) {
    std::string p;
    if (folder_path(path, p) != 0) return -1;
    return moddate_of(p, date);
}

KIV_API short path_getfilemoddate(const char* name, t_path path, unsigned long* date) {
    std::string p;
    if (!name || full_path(path, name, p) != 0) return -1;
    return moddate_of(p, date);
}

// Disk folders are listed once here, so later changes to the folder do not alter which names are
// returned. Positive paths are read through the seam entry by entry instead. The handle must be
// released with path_closefolder.
KIV_API void* path_openfolder(t_path path) {
    auto* f = new Folder;
    f->path = path;
    if (path > 0) {
        const CollectiveSeam* s = seam();
        if (!s || !s->entry) {
            delete f;
            return nullptr;
        }
        return f;
    }
    if (folder_path(path, f->posix) != 0 || !sys_list(f->posix, f->entries)) {
        delete f;
        return nullptr;
    }
    return f;
}

// Returns 1 when an entry was delivered and 0 at the end or on bad arguments, unlike the functions
// here where 0 means success. The name buffer must hold KIV_MAX_FILENAME_CHARS.
KIV_API short path_foldernextfile(void* folder, t_fourcc* type, char* name, short descend) {
    auto* f = static_cast<Folder*>(folder);
    if (!f || !name) return 0;
    for (;;) {
        std::string n;
        t_fourcc t = 0;
        if (f->path > 0) {
            const CollectiveSeam* s = seam();
            if (!s || !s->entry || s->entry(f->path, static_cast<int>(f->next), &n, &t) != 0)
                return 0;
            ++f->next;
        } else {
            if (f->next >= f->entries.size()) return 0;
            const DirEntry& e = f->entries[f->next++];
            n = e.name;
            t = e.folder ? kFolder
                         : type_of_file(sys_join(f->posix, e.name), e.name, nullptr, 0, false);
        }
        // next has already moved on, so continuing skips this entry and cannot loop on it.
        if (n.size() >= KIV_MAX_FILENAME_CHARS) continue; // cannot be handed back whole
        std::memcpy(name, n.c_str(), n.size() + 1);
        if (type) *type = t;
        return 1;
    }
}

KIV_API short path_foldergetspec(void* folder, t_fsspec* spec) {
    auto* f = static_cast<Folder*>(folder);
    if (!f || f->path > 0) return -1;
    // The empty name resolves to the folder itself, so the specification's name field is empty.
    return path_tospec(f->path, "", spec);
}

KIV_API void path_closefolder(void* folder) {
    delete static_cast<Folder*>(folder);
}

} // extern "C"
