// The crash handler (see crash.h).
#include "platform/crash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace kiv::platform {

namespace {

// Turns a fatal signal into a text dump and then lets that signal end the process. crash_install
// copies the options into fixed globals, warms up the unwinder and registers on_fault for each
// signal listed here. When one arrives, on_fault claims g_guard, has write_dump fill the file
// through the put helpers and copy_file, runs the quit tasks and raises the signal again. The
// handler reads its settings from those globals alone, so they must be filled before the handlers
// go in.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// This must hold the frames of everything on_fault calls, quit tasks included; copy_file alone
// takes a 4096-byte buffer.
constexpr size_t kAltStackSize = 256 * 1024;
constexpr int kMaxFrames = 128;

char g_path[4096];
char g_version[128];
bool g_write = true;
void (*g_quit_tasks)() = nullptr;
std::atomic<int> g_guard{0};
bool g_installed = false;
alignas(16) char g_alt_stack[kAltStackSize];

// Async-signal-safe text output to a descriptor.
void put(int fd, const char* s) {
    // write may accept only part of the text, so the loop advances by what was taken; an error
    // other than EINTR drops the rest silently.
    size_t n = std::strlen(s);
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

void put_dec(int fd, long v) {
    // A 64-bit value needs at most 20 digits, a sign and the terminator, 22 bytes in all.
    char buf[24];
    int i = sizeof buf - 1;
    buf[i] = 0;
    bool neg = v < 0;
    // Negating in unsigned arithmetic also works for the smallest long, whose positive counterpart
    // does not fit in a long.
    unsigned long u = neg ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        // Digits fill the buffer from its end: -42 puts '2' at 22, '4' at 21 and then '-' at 20.
        // The do loop makes zero print as "0".
        buf[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u && i > 1);
    if (neg) buf[--i] = '-';
    put(fd, buf + i);
}

void put_hex(int fd, uintptr_t v) {
    char buf[2 + 16 + 1];
    buf[0] = '0';
    buf[1] = 'x';
    // The highest four bits come first and leading zeros stay, so 0x1F prints as
    // 0x000000000000001f.
    for (int i = 0; i < 16; ++i)
        buf[2 + i] = "0123456789abcdef"[(v >> (60 - 4 * i)) & 0xF];
    buf[18] = 0;
    put(fd, buf);
}

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    case SIGABRT: return "SIGABRT (abort)";
    default: return "signal";
    }
}

// Copies a file (the memory map, the thread's name) into the dump.
void copy_file(int out, const char* path, bool one_line) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        put(out, "(unreadable)\n");
        return;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Shrinking n to the newline's index ends this scan as well and keeps the newline out:
        // "main\n" goes from 5 bytes to 4.
        if (one_line)
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] == '\n') n = i;
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += w;
        }
        if (one_line) break;
    }
    ::close(fd);
    if (one_line) put(out, "\n");
}

void write_dump(int sig, siginfo_t* info, void* uctx) {
    // O_TRUNC replaces an earlier dump of the same name, and mode 0600 lets only the owner read a
    // newly created one.
    int fd = ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        put(2, "Failed to create dump file '");
        put(2, g_path);
        put(2, "' (error ");
        put_dec(2, errno);
        put(2, ")\n");
        return;
    }
    put(fd, "Kiv/Tal crash dump");
    if (g_version[0]) {
        put(fd, " (");
        put(fd, g_version);
        put(fd, ")");
    }
    put(fd, "\nsignal: ");
    put_dec(fd, sig);
    put(fd, " ");
    put(fd, signal_name(sig));
    put(fd, "\ncode: ");
    put_dec(fd, info ? info->si_code : 0);
    put(fd, "\naddress: ");
    put_hex(fd, info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
#if defined(__x86_64__)
    if (uctx) {
        put(fd, "\ninstruction: ");
        put_hex(fd, static_cast<uintptr_t>(static_cast<ucontext_t*>(uctx)->uc_mcontext.gregs[REG_RIP]));
    }
#else
    (void)uctx;
#endif
    long tid = ::syscall(SYS_gettid);
    put(fd, "\nprocess: ");
    put_dec(fd, ::getpid());
    put(fd, "\nthread: ");
    put_dec(fd, tid);
    // On Linux the main thread's id equals the process id.
    put(fd, tid == ::getpid() ? " (main) " : " ");
    {
        // The longest path is 16 characters, 20 digits, "/comm" and the terminator, 42 bytes. The
        // digits are built by hand because put_dec can only write to a descriptor.
        char comm[64] = "/proc/self/task/";
        char num[24];
        int i = sizeof num - 1;
        num[i] = 0;
        unsigned long u = static_cast<unsigned long>(tid);
        do {
            num[--i] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u && i > 0);
        std::strcat(comm, num + i);
        std::strcat(comm, "/comm");
        copy_file(fd, comm, true);
    }
    put(fd, "\nbacktrace:\n");
    void* frames[kMaxFrames];
    int n = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, n, fd);
    put(fd, "\nmemory map:\n");
    copy_file(fd, "/proc/self/maps", false);
    ::fsync(fd);
    ::close(fd);
    put(2, "Saved dump file to '");
    put(2, g_path);
    put(2, "'\n");
}

void on_fault(int sig, siginfo_t* info, void* uctx) {
    // Once: a fault while the handler runs (here or on another thread) has
    // found the default action already (SA_RESETHAND); a thread that got
    // here second waits for nothing and takes the default action too.
    if (g_guard.exchange(1) != 0) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        // The signal is blocked while its own handler runs, so the raise above stays pending and
        // takes effect on this return.
        return;
    }
    put(2, "Kiv/Tal has crashed!\n");
    if (g_write && g_path[0]) write_dump(sig, info, uctx);
    if (g_quit_tasks) g_quit_tasks();
    // The default action now: the process ends by this signal.
    ::signal(sig, SIG_DFL);
    // Without unblocking, the raise below would only leave the signal pending until the handler
    // returned.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
}

} // namespace

// The first call's answer is kept, so later changes to the environment have no effect and the
// returned pointer stays valid.
const char* desktop_folder() {
    static std::string folder;
    if (!folder.empty()) return folder.c_str();
    struct stat st;
    // Only an absolute path is accepted; unlike ~/Desktop, it is not checked for existence.
    if (const char* d = std::getenv("XDG_DESKTOP_DIR"); d && *d == '/') {
        folder = d;
    } else if (const char* h = std::getenv("HOME"); h && *h == '/') {
        std::string desk = std::string(h) + "/Desktop";
        folder = ::stat(desk.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? desk : h;
    } else {
        folder = "/tmp";
    }
    return folder.c_str();
}

void crash_install(const CrashOptions& o) {
    // strncpy writes no terminator when the source fills the count, hence the explicit zero after
    // each copy. Longer paths are cut at 4095 characters.
    std::strncpy(g_path, o.dump_path ? o.dump_path : "", sizeof g_path - 1);
    g_path[sizeof g_path - 1] = 0;
    std::strncpy(g_version, o.version ? o.version : "", sizeof g_version - 1);
    g_version[sizeof g_version - 1] = 0;
    g_write = o.write_dump;
    g_quit_tasks = o.quit_tasks;
    // Reopens the guard, so a new installation can handle a crash again.
    g_guard = 0;
    // backtrace loads its unwinder on first use (which allocates): do that
    // now, not in the handler.
    void* warm[4];
    ::backtrace(warm, 4);
    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = kAltStackSize;
    ss.ss_flags = 0;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_sigaction = on_fault;
    // SA_RESETHAND resets only the signal that arrived. A different one from the list can still
    // enter on_fault during the dump, and g_guard turns it away.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals)
        ::sigaction(s, &sa, nullptr);
    g_installed = true;
}

void crash_uninstall() {
    if (!g_installed) return;
    // This sets the system defaults, not whatever handlers were there before crash_install.
    for (int s : kSignals)
        ::signal(s, SIG_DFL);
    g_installed = false;
}

} // namespace kiv::platform
