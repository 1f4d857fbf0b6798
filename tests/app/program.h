// Runs the kivrt program as a user would: arguments, a private
// configuration home, standard output captured, an optional signal sent
// while it runs, and a time limit (a run that does not end is killed and
// reported as hung).
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kiv::test {

struct Invocation {
    std::vector<std::string> args;      // after the program's name
    std::string folder;                 // working folder (empty: unchanged)
    std::string home;                   // HOME and XDG_CONFIG_HOME=home/config
    int signal = 0;                     // sent once `signal_when` appears on standard output
    std::string signal_when;            // (empty: after signal_after_ms)
    int signal_after_ms = 300;
    double limit_s = 20;                // killed (SIGKILL) after this long
    enum { capture, dev_full, closed } out = capture;
    bool with_stderr = false;           // standard error captured with standard output
};

struct Result {
    int status = -1;        // exit status; 128 + n when killed by signal n
    bool hung = false;      // killed at the time limit
    std::string out;        // standard output
    double signal_to_exit_s = -1; // from the signal to the end of the program
};

inline Result run_program(const Invocation& r) {
    Result res;
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return res;
    pid_t pid = fork();
    if (pid == 0) {
        if (!r.folder.empty() && chdir(r.folder.c_str()) != 0) _exit(126);
        if (!r.home.empty()) {
            setenv("HOME", r.home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (r.home + "/config").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", r.home.c_str(), 1);
            setenv("XDG_DATA_HOME", (r.home + "/data").c_str(), 1);
        }
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        int devnull = open("/dev/null", O_WRONLY);
        dup2(r.with_stderr ? pipefd[1] : devnull, 2);
        if (r.out == Invocation::capture) {
            dup2(pipefd[1], 1);
        } else if (r.out == Invocation::dev_full) {
            int fd = open("/dev/full", O_WRONLY);
            dup2(fd, 1);
        } else {
            close(1);
        }
        std::vector<char*> argv;
        std::string prog = KIVRT_PATH;
        argv.push_back(prog.data());
        std::vector<std::string> args = r.args;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    auto start = std::chrono::steady_clock::now();
    auto seconds = [](auto since) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    };
    bool sent = false;
    auto sent_at = start;
    bool open = true;
    int status = 0;
    for (;;) {
        if (open) {
            pollfd p{pipefd[0], POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[4096];
                ssize_t n = read(pipefd[0], buf, sizeof buf);
                if (n > 0)
                    res.out.append(buf, static_cast<size_t>(n));
                else
                    open = false;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (r.signal && !sent &&
            (r.signal_when.empty() ? seconds(start) * 1000 >= r.signal_after_ms
                                   : res.out.find(r.signal_when) != std::string::npos)) {
            kill(pid, r.signal);
            sent = true;
            sent_at = std::chrono::steady_clock::now();
        }
        if (seconds(start) > r.limit_s) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            res.hung = true;
            break;
        }
    }
    if (sent) res.signal_to_exit_s = seconds(sent_at);
    for (char buf[4096];;) { // what is left in the pipe
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n <= 0) break;
        res.out.append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    res.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return res;
}

// A private folder for one test, removed with it.
struct TempFolder {
    std::string path;
    TempFolder() {
        char t[] = "/tmp/kiv-program-XXXXXX";
        path = mkdtemp(t);
        path = std::filesystem::canonical(path).string();
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    void write(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(*this / name).parent_path());
        std::ofstream(*this / name, std::ios::binary) << text;
    }
};

// Document text from records written one per line (";" CR LF after each).
inline std::string records(std::initializer_list<const char*> rs) {
    std::string s;
    for (const char* r : rs)
        s += std::string(r) + ";\r\n";
    return s;
}

// A patch that prints "NAME: bang" when it loads.
inline std::string printing_patch(const std::string& name) {
    return "kiv v2;\r\n#N vpatcher 20 74 320 274;\r\n#P newex 10 10 50 196617 loadbang;\r\n"
           "#P newex 10 40 80 196617 print " +
           name + ";\r\n#P connect 1 0 0 0;\r\n#P pop;\r\n";
}

} // namespace kiv::test
