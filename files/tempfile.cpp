// Temporary files: the program's private temporary folder and
// handle2tempfile (which numbers its files "mtf_1-tmp...", "mtf_2-tmp...",
// taking the first number not in use).
//
// The folder is made on first use with mkdtemp (mode 0700) under
// $XDG_RUNTIME_DIR, $TMPDIR or /tmp, never under a fixed shared name, and
// removed with everything in it at shutdown. Names written into it are made
// here ("mtf_<n>-tmp" plus an extension that must be a plain name), so
// nothing given by a caller can place a file outside it.
//
// Main thread only.
#include "files/collective.h"
#include "files/files_int.h"
#include "toolbox/memory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::files {

namespace {
std::string g_temp;
bool g_temp_failed = false;
} // namespace

const std::string& temp_folder() {
    if (g_temp.empty() && !g_temp_failed) {
        g_temp = sys_make_private_tempdir();
        if (g_temp.empty()) {
            g_temp_failed = true;
            error("can't make a temporary folder: %s", std::strerror(errno));
        }
    }
    return g_temp;
}

t_path temp_path() {
    const std::string& t = temp_folder();
    return t.empty() ? 0 : path_of_folder(t);
}

void tempfile_shutdown() {
    if (!g_temp.empty()) sys_remove_tree(g_temp);
    g_temp.clear();
    g_temp_failed = false;
}

void shutdown() {
    asyncfile_stop();
    collectives_close_all();
    tempfile_shutdown();
}

} // namespace kiv::files

using namespace kiv::files;

extern "C" {

KIV_API short handle2tempfile(t_fsspec* spec, t_fourcc type, t_handle handle, const char* name) {
    if (!spec || !handle || !tb::IsHandle(handle)) return KIV_ERR_PARAM;
    const std::string& folder = temp_folder();
    if (folder.empty()) return -1;
    std::string ext;
    if (name) {
        if (const char* dot = std::strrchr(name, '.')) ext = dot;
    }
    if (!ext.empty() && (!is_plain_name(ext) || ext.size() > 32)) ext.clear(); // no separators
    int fd = -1;
    std::string file;
    for (long n = 1; n < 100000 && fd < 0; ++n) {
        file = "mtf_" + std::to_string(n) + "-tmp" + ext;
        std::string p = sys_join(folder, file);
        // Every file here is one of ours from this run, possibly still in
        // use by name (a file open elsewhere is never "busy" on this
        // system), so an existing name is skipped rather than replaced.
        fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return static_cast<short>(errno);
    }
    if (fd < 0) return -1;
    std::string bytes;
    if (type == kPict) bytes.assign(512, '\0'); // the picture file header
    bytes.append(*handle, static_cast<size_t>(tb::GetHandleSize(handle)));
    short result = 0;
    for (size_t done = 0; done < bytes.size();) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            result = static_cast<short>(errno);
            break;
        }
        done += static_cast<size_t>(w);
    }
    if (::close(fd) != 0 && !result) result = static_cast<short>(errno);
    if (result) {
        ::unlink(sys_join(folder, file).c_str());
        return result;
    }
    return path_tospec(temp_path(), file.c_str(), spec);
}

} // extern "C"
