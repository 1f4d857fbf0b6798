// The console's line store and its sinks.
//
// The store is a 32,000-byte handle: 400 lines of 80 bytes used as a ring,
// each line at most 79 characters and a NUL. Sinks (standard output in
// --nogui, the tests' capture) see every line whole; only the store cuts
// at 79. Main thread only: text posted at interrupt level reaches here
// through the posting ring.
#include "kernel/kernel_int.h"
#include "toolbox/wholefile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace kiv::console {
namespace {

struct Store {
    t_handle lines = nullptr;
    int newest = -1;
    int oldest = 0;
    bool wrapped = false;
    int column = 0;
    bool fresh = false;
};

Store& store() {
    static Store s;
    if (!s.lines) {
        s.lines = newhandle(kLines * kLineWidth);
        if (s.lines) std::memset(*s.lines, 0, kLines * kLineWidth);
    }
    return s;
}

std::vector<Sink*>& sinks() {
    static auto* v = new std::vector<Sink*>;
    return *v;
}

char* line_ptr(Store& s, int i) { return *s.lines + i * kLineWidth; }

} // namespace

void add_sink(Sink* s) {
    if (s && std::find(sinks().begin(), sinks().end(), s) == sinks().end()) sinks().push_back(s);
}
void remove_sink(Sink* s) { std::erase(sinks(), s); }

bool fresh() { return store().fresh; }

void start_line() {
    Store& s = store();
    if (!s.lines) return;
    if (++s.newest >= kLines) {
        s.newest = 0;
        s.wrapped = true;
    }
    if (s.wrapped) s.oldest = (s.newest + 1) % kLines;
    std::memset(line_ptr(s, s.newest), 0, kLineWidth);
    s.column = 0;
    s.fresh = true;
    for (Sink* k : sinks()) k->line_start();
}

void append(const char* text, size_t len) {
    Store& s = store();
    if (!s.lines) return;
    if (s.newest < 0) start_line();
    size_t room = static_cast<size_t>(kLineWidth - 1 - s.column);
    size_t n = std::min(room, len);
    char* line = line_ptr(s, s.newest);
    std::memcpy(line + s.column, text, n);
    std::memset(line + s.column + n, 0, kLineWidth - s.column - n);
    s.column += static_cast<int>(n);
    s.fresh = false;
    for (Sink* k : sinks()) k->append(std::string_view(text, len));
}

int line_count() {
    Store& s = store();
    if (s.newest < 0) return 0;
    return s.wrapped ? kLines : s.newest + 1;
}

std::string line(int i) {
    Store& s = store();
    if (i < 0 || i >= line_count()) return {};
    return std::string(line_ptr(s, (s.oldest + i) % kLines));
}

std::string text(const char* eol) {
    std::string out;
    for (int i = 0, n = line_count(); i < n; ++i) {
        out += line(i);
        out += eol;
    }
    return out;
}

void clear() {
    Store& s = store();
    if (s.lines) std::memset(*s.lines, 0, kLines * kLineWidth);
    s.newest = -1;
    s.oldest = 0;
    s.wrapped = false;
    s.column = 0;
    s.fresh = false;
}

int save_to(const char* path) {
    if (line_count() == 0) {
        error("post window is empty.");
        return -1;
    }
    std::string t = text("\r\n");
    bool creating = false;
    if (int e = tb::ReplaceFile(path, t.data(), t.size(), &creating); e) {
        error(creating ? "%s: error %d creating file (%s)" : "%s: error %d writing file (%s)", path, e,
              tb::FileErrorText(e));
        return e;
    }
    return 0;
}

namespace {

// Standard output: each line whole, in UTF-8, ended when the next begins.
// The first write error is kept (a full disk, a closed output, a reader
// gone away), so the program can exit with a status that says so.
struct StdoutSink final : Sink {
    bool open = false;
    bool tty = isatty(1) != 0;
    bool closed = false;
    int error = 0;
    void check(bool ok) {
        if (!ok && !error) error = errno ? errno : EIO;
    }
    void line_start() override {
        if (open) {
            check(std::fputc('\n', stdout) != EOF);
            check(std::fflush(stdout) == 0);
        }
        open = true;
    }
    void append(std::string_view text) override {
        if (closed && !error) error = EBADF;
        std::string u = macroman_to_utf8(text);
        check(std::fwrite(u.data(), 1, u.size(), stdout) == u.size());
        open = true;
        if (tty) check(std::fflush(stdout) == 0);
    }
    void flush() {
        if (open) check(std::fputc('\n', stdout) != EOF);
        open = false;
        check(std::fflush(stdout) == 0);
    }
};

StdoutSink g_stdout;

} // namespace

Sink* stdout_sink() { return &g_stdout; }
void stdout_flush() { g_stdout.flush(); }
int stdout_error() { return g_stdout.error; }
void stdout_configure(bool every_append, bool closed) {
    g_stdout.tty = g_stdout.tty || every_append;
    g_stdout.closed = closed;
}

} // namespace kiv::console
