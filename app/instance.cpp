// The second instance: a windowed run listens on a Unix domain socket in
// $XDG_RUNTIME_DIR ("kivrt-instance", mode 0600); a later windowed run that
// finds it listening sends its document's name there and exits, and the
// first run opens that document. Runs without windows (--nogui, --batch)
// never listen and never forward.
//
// Protocol: one message per connection, the document's full path in UTF-8
// (the bytes the shell gave), ended by a newline or by the end of the
// connection; an empty message only brings the program forward. At most
// kMaxMessage bytes; a longer message, or one holding a NUL or a control
// character, is refused with a message on the console. Only the same user
// may connect (SO_PEERCRED); other connections are closed unread.
//
// Safety: the folder must be the user's own and not open to others
// (owned by the user, no group or other write permission); otherwise no
// socket is made. A stale socket file (nothing listening) is replaced.
// Connections are read without blocking in the main loop's tick, each with
// a deadline, so a client that never writes cannot hold the program.
#include "app/app_int.h"

#include "files/files.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace kiv::app {

namespace {

constexpr size_t kMaxMessage = 4096;
constexpr double kReadDeadlineMs = 2000;

struct Pending {
    int fd;
    std::string data;
    double deadline;
};

struct Instance {
    int listen_fd = -1;
    std::string path;
    std::vector<Pending> pending;
};

Instance g_inst;

bool folder_is_private(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return st.st_uid == ::getuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

bool make_address(const std::string& path, sockaddr_un* a) {
    if (path.size() >= sizeof(a->sun_path)) return false;
    std::memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Handles one complete message.
void deliver(const std::string& msg) {
    for (unsigned char c : msg)
        if (c < 0x20 || c == 0x7F) {
            error("second instance: the message is not a document name; ignored");
            return;
        }
    if (msg.empty()) return; // bring forward: the frame is already there
    std::string shown = files::display_name(msg.c_str());
    open_document_by_name(msg.c_str(), shown.c_str());
}

} // namespace

std::string instance_socket_path() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir) return "";
    return std::string(dir) + "/kivrt-instance";
}

bool instance_peer_allowed(int fd, uid_t self) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == self;
}

InstanceStart instance_start(const std::string& document) {
    std::string path = instance_socket_path();
    if (path.empty()) return InstanceStart::alone;
    std::string dir = path.substr(0, path.rfind('/'));
    if (!folder_is_private(dir)) {
        std::fprintf(stderr, "kivrt: %s is not a private folder: no second-instance socket\n",
                     dir.c_str());
        return InstanceStart::alone;
    }
    sockaddr_un addr;
    if (!make_address(path, &addr)) return InstanceStart::alone;
    // Someone listening: forward the document and step aside.
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c >= 0 && ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string msg = document + "\n";
        bool ok = msg.size() <= kMaxMessage + 1;
        for (size_t off = 0; ok && off < msg.size();) {
            ssize_t n = ::send(c, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
            if (n <= 0) ok = false;
            else off += static_cast<size_t>(n);
        }
        ::close(c);
        if (ok) return InstanceStart::forwarded;
        std::fprintf(stderr, "kivrt: could not hand the document to the running program\n");
        return InstanceStart::alone;
    }
    if (c >= 0) ::close(c);
    // Nobody: a leftover socket file goes, ours takes its place.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return InstanceStart::alone;
    mode_t old = ::umask(0177);
    int b = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (b != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(s, 8) != 0) {
        ::close(s);
        return InstanceStart::alone;
    }
    g_inst.listen_fd = s;
    g_inst.path = path;
    return InstanceStart::listening;
}

void instance_poll() {
    if (g_inst.listen_fd < 0) return;
    for (;;) {
        int fd = ::accept4(g_inst.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        if (!instance_peer_allowed(fd, ::getuid())) {
            error("second instance: a connection from another user was refused");
            ::close(fd);
            continue;
        }
        g_inst.pending.push_back({fd, std::string(), platform::monotonic_ms() + kReadDeadlineMs});
    }
    double now = platform::monotonic_ms();
    for (size_t i = 0; i < g_inst.pending.size();) {
        Pending& p = g_inst.pending[i];
        bool done = false, bad = false;
        char buf[1024];
        for (;;) {
            ssize_t n = ::read(p.fd, buf, sizeof buf);
            if (n > 0) {
                p.data.append(buf, static_cast<size_t>(n));
                size_t nl = p.data.find('\n');
                if (nl != std::string::npos && nl <= kMaxMessage) {
                    p.data.resize(nl);
                    done = true;
                    break;
                }
                if (p.data.size() > kMaxMessage) {
                    bad = true;
                    break;
                }
                continue;
            }
            if (n == 0) done = true;
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) bad = true;
            break;
        }
        if (!done && !bad && now > p.deadline) {
            error("second instance: the message did not arrive in time; ignored");
            bad = true;
            p.data.clear();
        } else if (bad && p.data.size() > kMaxMessage) {
            error("second instance: the message is longer than %d bytes; ignored",
                  static_cast<int>(kMaxMessage));
        }
        if (done || bad) {
            std::string msg = done && !bad ? p.data : std::string();
            bool deliver_it = done && !bad;
            ::close(p.fd);
            g_inst.pending.erase(g_inst.pending.begin() + static_cast<long>(i));
            if (deliver_it) deliver(msg);
            continue;
        }
        ++i;
    }
}

void instance_stop() {
    for (Pending& p : g_inst.pending)
        ::close(p.fd);
    g_inst.pending.clear();
    if (g_inst.listen_fd >= 0) {
        ::close(g_inst.listen_fd);
        ::unlink(g_inst.path.c_str());
    }
    g_inst = Instance{};
}

} // namespace kiv::app
