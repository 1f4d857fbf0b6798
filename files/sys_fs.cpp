// Operating-system helpers of the files subsystem: folder identity, folder
// listings, the program folder, the private temporary folder.
//
// Folder identity is (device, inode) from stat(2), links followed. Listings
// come back sorted by name (bytewise), so every walk over folders is
// deterministic; names beginning with "." are hidden, as on the desktop.
#include "files/files_int.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::files {

// Wraps system calls in helpers that report failure through an empty string, false or 0 and post
// no message, so callers must test each result. Paths go through sys_realpath to become canonical,
// sys_folder_id turns one into an identity, and sys_list relies on sys_kind where the directory
// entry alone cannot tell a folder. The temporary folder helpers create a folder and remove a
// whole tree.
std::string sys_program_folder() {
    char buf[PATH_MAX];
    // readlink does not terminate its result, so one byte is held back for the zero.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return sys_realpath(".");
    buf[n] = 0;
    std::string p(buf);
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return sys_realpath(".");
    // For a program directly in the root, such as "/kiv", the cut below would give an empty
    // string.
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string sys_realpath(const std::string& p) {
    if (p.empty()) return {};
    // With a null buffer realpath allocates the result, which must be freed here. It fails for a
    // path that does not exist.
    char* r = realpath(p.c_str(), nullptr);
    if (!r) return {};
    std::string s(r);
    std::free(r);
    return s;
}

bool sys_folder_id(const std::string& p, FolderId& id) {
    struct stat sb;
    if (stat(p.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return false;
    id.dev = static_cast<uint64_t>(sb.st_dev);
    id.ino = static_cast<uint64_t>(sb.st_ino);
    return true;
}

// A folder is a volume root when its device differs from its parent's. The parent is found by
// cutting the text, "/mnt/disk" to "/mnt", so the path must be canonical.
bool sys_is_volume_root(const std::string& canonical) {
    if (canonical == "/") return true;
    struct stat self, parent;
    if (stat(canonical.c_str(), &self) != 0) return false;
    std::string up = canonical.substr(0, canonical.rfind('/'));
    if (up.empty()) up = "/";
    if (stat(up.c_str(), &parent) != 0) return false;
    return self.st_dev != parent.st_dev;
}

bool sys_list(const std::string& folder, std::vector<DirEntry>& out) {
    out.clear();
    DIR* d = opendir(folder.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        // This also drops "." and "..", which would send a recursive walk back into the same
        // folder or up out of it.
        if (e->d_name[0] == '.') continue;
        DirEntry de;
        de.name = e->d_name;
        unsigned char t = e->d_type;
        // The entry type does not say what a link leads to, and some file systems give no type, so
        // these entries need a stat. A dangling link is still listed, as an alias that is not a
        // folder.
        if (t == DT_LNK || t == DT_UNKNOWN) {
            de.alias = (t == DT_LNK);
            bool alias = false;
            de.folder = sys_kind(sys_join(folder, de.name), &alias) == 2;
            de.alias = alias;
        } else {
            de.folder = (t == DT_DIR);
        }
        out.push_back(std::move(de));
    }
    closedir(d);
    std::sort(out.begin(), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

// Returns 0 for nothing there, 1 for a file or other object, 2 for a folder. Links are followed;
// with alias given, a dangling link returns 0 but still sets *alias.
int sys_kind(const std::string& p, bool* alias) {
    struct stat sb;
    if (alias) {
        *alias = false;
        if (lstat(p.c_str(), &sb) != 0) return 0;
        if (S_ISLNK(sb.st_mode)) {
            *alias = true;
            if (stat(p.c_str(), &sb) != 0) return 0; // a dangling link
        }
    } else if (stat(p.c_str(), &sb) != 0) {
        return 0;
    }
    return S_ISDIR(sb.st_mode) ? 2 : 1;
}

std::string sys_env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Gives local time counted from 1904, using the offset in force at that moment. Unix time 0 at one
// hour east of UTC gives 2082844800 + 3600 = 2082848400. The result wraps at 32 bits.
unsigned long sys_toolbox_seconds(long unix_seconds) {
    // 1904-01-01 to 1970-01-01: 24107 days.
    constexpr long kOrigin = 2082844800L;
    time_t t = static_cast<time_t>(unix_seconds);
    struct tm lt;
    long offset = 0;
    if (localtime_r(&t, &lt)) offset = lt.tm_gmtoff;
    return static_cast<unsigned long>(unix_seconds + offset + kOrigin) & 0xFFFFFFFFul;
}

std::string sys_make_private_tempdir() {
    std::string base = sys_env("XDG_RUNTIME_DIR");
    struct stat sb;
    if (base.empty() || stat(base.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
        base = sys_env("TMPDIR");
    if (base.empty() || stat(base.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) base = "/tmp";
    std::string tmpl = sys_join(base, "kiv-XXXXXX");
    // mkdtemp writes the chosen name over the X characters, so it needs a writable, terminated
    // copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return {};
    chmod(buf.data(), 0700);
    return std::string(buf.data());
}

namespace {
// FTW_DP marks a folder whose contents have been visited, the only time rmdir can succeed. A
// nonzero return would stop the walk.
int remove_one(const char* p, const struct stat*, int flag, struct FTW*) {
    // Failures are seen by the caller's final check; go on with the rest.
    if (flag == FTW_DP)
        rmdir(p);
    else
        unlink(p);
    return 0;
}
} // namespace

bool sys_remove_tree(const std::string& folder) {
    if (folder.empty() || folder == "/") return false;
    // FTW_DEPTH brings contents before their folder. FTW_PHYS keeps links from being followed, so
    // a link is removed and its target stays.
    nftw(folder.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
    struct stat sb;
    // The result tells whether the path is gone, so a folder that never existed also gives true.
    return lstat(folder.c_str(), &sb) != 0;
}

} // namespace kiv::files
