// Collectives (files/collective.h).
//
// File format (all integers 32-bit big-endian): a sequence of chunks, each
// a four-character tag, the chunk's whole size (header included), then its
// data. The first chunk is the header; bytes 4-7 of its data give the
// offset of the directory chunk "dlst", whose data holds one "dire" chunk
// per entry; a "dire" chunk's data holds field chunks (text fields end with
// a zero byte, number fields are one 32-bit value). Unknown tags are
// skipped at every level.
//
// Reading is bounded by the file's size at every step: a chunk whose size
// runs past its parent (or the file), a directory offset past the end, or
// an entry whose bytes lie outside the file never leads to a read outside
// it. Entry names are plain file names (no separator, not "." or ".."):
// names are also the names of the files extracted into the private
// temporary folder, so no entry can write outside that folder. Entries that
// overlap an earlier entry's bytes are left out.
#include "files/collective.h"
#include "files/files.h"
#include "files/files_int.h"

#include "kernel/kernel.h"
#include "toolbox/wholefile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <new>

namespace kiv::files {

namespace {

constexpr t_fourcc tag(const char (&s)[5]) {
    return KIV_FOURCC(s[0], s[1], s[2], s[3]);
}

constexpr int kEofErr = -39;
constexpr int kBadFormat = -1;

uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void put32(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v >> 24));
    s.push_back(static_cast<char>(v >> 16));
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}

// The chunks of [begin, end): calls fn(tag, data offset, data size) for each;
// false when a chunk's header or size does not fit.
template <class Fn>
int each_chunk(const CollectiveReader& read, uint64_t begin, uint64_t end, Fn fn) {
    uint64_t at = begin;
    while (at < end) {
        if (end - at < 8) return kBadFormat;
        unsigned char h[8];
        if (!read(at, 8, h)) return kEofErr;
        uint32_t size = be32(h + 4);
        if (size < 8 || size > end - at) return kBadFormat;
        int r = fn(be32(h), at + 8, uint64_t(size) - 8);
        if (r != 0) return r;
        at += size;
    }
    return 0;
}

int read_entry(const CollectiveReader& read, uint64_t at, uint64_t size, CollectiveEntry& e) {
    return each_chunk(read, at, at + size, [&](t_fourcc t, uint64_t data, uint64_t n) -> int {
        auto number = [&](uint32_t& out) -> int {
            if (n < 4) return kBadFormat;
            unsigned char v[4];
            if (!read(data, 4, v)) return kEofErr;
            out = be32(v);
            return 0;
        };
        auto text = [&](std::string& out) -> int {
            // Up to the first zero byte, or the whole field when it has none.
            // A text field longer than any file name is cut; the name check
            // then refuses the entry.
            size_t len = static_cast<size_t>(n < 1024 ? n : 1024);
            std::string s(len, '\0');
            if (len && !read(data, len, reinterpret_cast<unsigned char*>(s.data()))) return kEofErr;
            size_t z = s.find('\0');
            if (z != std::string::npos) s.resize(z);
            out = s;
            return 0;
        };
        uint32_t v = 0;
        int r = 0;
        switch (t) {
        case tag("fnam"): return text(e.name);
        case tag("type"):
            r = number(v);
            e.type = v == tag("xdll") ? tag("iLaF") : v;
            return r;
        case tag("of32"): return number(e.offset);
        case tag("sz32"): return number(e.size);
        case tag("flag"): return number(e.flags);
        case tag("rnam"): return text(e.resource_name);
        case tag("rsrc"): return number(e.resource_type);
        case tag("rsid"): return number(e.resource_id);
        case tag("vers"): return number(e.version);
        case tag("auth"): return text(e.author);
        case tag("crea"): return number(e.creator);
        case tag("cvrs"): return number(e.creator_version);
        case tag("comp"): return number(e.compression);
        case tag("cksm"): return number(e.checksum);
        default: return 0;
        }
    });
}

// ---------------------------------------------------------------------------
// Open collectives
//
// An open collective is a plain kernel object of the class "xpcoll"; each of
// its directory entries is a plain object of the class "xpcentry" pointing
// back at it. The collective's use count counts the references held by the
// patchers its start opened (`frontcoll`), by its entries opened as files
// (each such file sends `fclose` when it closes) and by a start while it
// runs. A started collective is freed when the count falls back to 0: it
// leaves the list of open collectives, so searches no longer find its
// entries. A collective opened without a start is held by the program
// itself (one use that is never given back) and stays open until shutdown.
// Freeing one frees its entries and closes its file; its path identifier is
// never given to another collective.

struct CollectiveState {
    std::string name;  // the file's name (for messages)
    std::string posix; // its full name, opened again for each entry read
    t_path folder = 0; // the folder holding the file
    int fd = -1;
    uint64_t size = 0;
    std::vector<struct Entry*> entries; // directory order
    t_path start_path = 0;              // given to the start
    std::vector<t_atom> start_args;     // given to the start (at most 10)
    ~CollectiveState() {
        if (fd >= 0) ::close(fd);
    }
};

struct Collective {
    t_object ob;
    t_path path;
    int16_t starting; // set while the start runs
    int32_t uses;
    CollectiveState st;
};

struct Entry {
    t_object ob;
    Collective* coll;
    CollectiveEntry e;
};

t_method_entry* g_coll_class = nullptr;
t_method_entry* g_entry_class = nullptr;

std::vector<Collective*>& open_list() {
    static auto* v = new std::vector<Collective*>;
    return *v;
}

t_path g_next_path = 10;
CollectiveDocumentOpener g_opener = nullptr;

void* entry_free(Entry* x) {
    x->e.~CollectiveEntry();
    return nullptr;
}

void* coll_free(Collective* c) {
    auto& l = open_list();
    l.erase(std::remove(l.begin(), l.end(), c), l.end());
    sysfile_forget_owner(c); // its entry files still open release nothing
    for (Entry* e : c->st.entries)
        freeobject(&e->ob);
    c->st.~CollectiveState();
    return nullptr;
}

// `fclose` (direct only): one use given back; the last one frees it.
void* coll_fclose(Collective* c) {
    if (--c->uses <= 0) freeobject(&c->ob);
    return nullptr;
}

void define_classes() {
    if (g_coll_class) return;
    g_coll_class = class_define({
        .name = "xpcoll",
        .freefn = as_method(coll_free),
        .size = sizeof(Collective),
        .methods = {{"fclose", as_method(coll_fclose), {A_DIRECT_ONLY}}},
        .flags = kClassPlain,
    });
    g_entry_class = class_define({
        .name = "xpcentry",
        .freefn = as_method(entry_free),
        .size = sizeof(Entry),
        .flags = kClassPlain,
    });
}

// Whether x is an open collective. The list is asked first: a holder may
// still have the address of one that was freed, whose memory is not read.
bool is_collective(const void* x) {
    return x && std::find(open_list().begin(), open_list().end(), x) != open_list().end();
}

void release(Collective* c) {
    using Fclose = void* (*)(void*);
    if (method m = zgetfn(&c->ob, gensym("fclose"))) reinterpret_cast<Fclose>(m)(c);
}

Collective* find_collective(t_path p) {
    for (Collective* c : open_list())
        if (c->path == p) return c;
    return nullptr;
}

bool read_fd(int fd, uint64_t offset, size_t n, unsigned char* out) {
    while (n > 0) {
        ssize_t r = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        out += r;
        n -= static_cast<size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
    return true;
}

bool type_wanted(t_fourcc t, const t_fourcc* types, int count) {
    if (!types || count <= 0) return true;
    for (int i = 0; i < count; ++i)
        if (types[i] == t) return true;
    return false;
}

// The first entry of that name; hidden entries only when asked for (the
// start opens them, searches never find them).
const CollectiveEntry* entry_in(const Collective& c, const char* name, bool caseless,
                                bool hidden_too = false) {
    for (const Entry* x : c.st.entries) {
        const CollectiveEntry& e = x->e;
        if ((e.flags & kEntryHidden) && !hidden_too) continue;
        if (caseless ? strcasecmp(e.name.c_str(), name) == 0 : e.name == name) return &e;
    }
    return nullptr;
}

// The first entry of that name: in coll, or in every open collective in the
// order opened. With types given, that entry's type must be one of them.
int find_entry(const char* name, t_path coll, const t_fourcc* types, int count, t_path* found,
               t_fourcc* type, bool caseless) {
    if (!name) return -1;
    for (Collective* c : open_list()) {
        if (coll && c->path != coll) continue;
        const CollectiveEntry* e = entry_in(*c, name, caseless);
        if (!e) continue;
        if (!type_wanted(e->type, types, count)) return -1;
        if (found) *found = c->path;
        if (type) *type = e->type;
        return 0;
    }
    return -1;
}

int seam_find(const char* name, t_path coll, const t_fourcc* types, int count, t_path* found,
              t_fourcc* type) {
    return find_entry(name, coll, types, count, found, type, false);
}

int seam_find_caseless(const char* name, t_path coll, const t_fourcc* types, int count,
                       t_path* found, t_fourcc* type) {
    return find_entry(name, coll, types, count, found, type, true);
}

const CollectiveEntry* lookup(t_path coll, const char* name, Collective** owner,
                              bool hidden_too = false) {
    Collective* c = find_collective(coll);
    if (!c || !name) return nullptr;
    const CollectiveEntry* e = entry_in(*c, name, false, hidden_too);
    if (!e) e = entry_in(*c, name, true, hidden_too);
    if (e && owner) *owner = c;
    return e;
}

int seam_open(t_path coll, const char* name, t_filehandle* file) {
    Collective* c = nullptr;
    const CollectiveEntry* e = lookup(coll, name, &c);
    if (!e) return -43; // fnfErr
    int err = 0;
    int fd = tb::OpenRegularFile(c->st.posix.c_str(), &err);
    if (fd < 0) return -43;
    t_filehandle f = sysfile_open_range(fd, static_cast<long>(e->offset), static_cast<long>(e->size));
    if (!f) return -108;
    // The file holds the collective until it closes (`fclose`).
    sysfile_setobject(f, c);
    ++c->uses;
    *file = f;
    return 0;
}

int seam_entry(t_path coll, int index, std::string* name, t_fourcc* type) {
    Collective* c = find_collective(coll);
    if (!c || index < 0) return -1;
    int i = 0;
    for (const Entry* x : c->st.entries) {
        const CollectiveEntry& e = x->e;
        if (e.flags & kEntryHidden) continue;
        if (i++ == index) {
            if (name) *name = e.name;
            if (type) *type = e.type;
            return 0;
        }
    }
    return -1;
}

const CollectiveSeam g_seam_impl = {seam_find, seam_open, seam_entry, seam_find_caseless};

bool read_entry_bytes(const Collective& c, const CollectiveEntry& e, std::string& out) {
    out.assign(e.size, '\0');
    return e.size == 0 || read_fd(c.st.fd, e.offset, e.size, reinterpret_cast<unsigned char*>(out.data()));
}

// Writes bytes to a new file of the private temporary folder: name when
// given (a plain name, replacing a file of that name), otherwise a unique
// name beginning with prefix. 0, or -1.
int write_temp(const std::string& bytes, const std::string& name, const char* prefix,
               std::string& posix) {
    const std::string& folder = temp_folder();
    if (folder.empty()) return -1;
    int fd = -1;
    if (!name.empty()) {
        if (!is_plain_name(name)) return -1;
        posix = folder + "/" + name;
        ::unlink(posix.c_str());
        fd = ::open(posix.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    } else {
        posix = folder + "/" + prefix + "XXXXXX";
        fd = ::mkostemp(posix.data(), O_CLOEXEC);
        if (fd >= 0) ::fchmod(fd, 0700);
    }
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    bool ok = done == bytes.size();
    if (::close(fd) != 0) ok = false;
    if (!ok) ::unlink(posix.c_str());
    return ok ? 0 : -1;
}

void start(Collective& c, t_path start_path, long argc, const t_atom* argv) {
    // The start holds the collective while it runs: a document it opens
    // and closes again cannot free it half way.
    ++c.uses;
    // Support libraries go into the private temporary folder under their own
    // names, where the externals extracted beside them find them (through
    // an $ORIGIN run path).
    for (const Entry* x : c.st.entries) {
        const CollectiveEntry& e = x->e;
        if (e.type != tag("aPcs")) continue;
        std::string bytes, posix;
        if (!read_entry_bytes(c, e, bytes) || write_temp(bytes, e.name, nullptr, posix) != 0)
            error("%s: can't read library %s", c.st.name.c_str(), e.name.c_str());
    }
    if (argc > 10) argc = 10;
    if (argc < 0 || !argv) argc = 0;
    c.st.start_path = start_path;
    c.st.start_args.assign(argv, argv + argc);
    c.starting = 1;
    if (g_opener) {
        t_path path = c.path;
        // The names are copied first: a document opened here may open
        // other collectives, which changes the list this one lives in.
        std::vector<std::pair<std::string, t_fourcc>> init, flagged;
        for (const Entry* x : c.st.entries) {
            if (x->e.type == tag("TEXT") && x->e.name.compare(0, 5, "init*") == 0)
                init.emplace_back(x->e.name, x->e.type);
            if (x->e.flags & kEntryOpenAtStart) flagged.emplace_back(x->e.name, x->e.type);
        }
        std::vector<t_atom> args = c.st.start_args;
        for (auto* list : {&init, &flagged})
            for (auto& [name, type] : *list)
                g_opener(path, name.c_str(), type, static_cast<long>(args.size()), args.data());
    }
    c.starting = 0;
    release(&c);
}

} // namespace

int collective_read_directory(const CollectiveReader& read, uint64_t file_size,
                              std::vector<CollectiveEntry>& entries,
                              std::vector<CollectiveProblem>* problems) {
    entries.clear();
    // The header chunk: its data's bytes 4-7 are the directory's offset.
    unsigned char h[16];
    if (file_size < 16 || !read(0, 16, h)) return kEofErr;
    uint32_t hsize = be32(h + 4);
    if (hsize < 16) return kBadFormat;
    if (hsize > file_size) return kEofErr;
    uint64_t dir = be32(h + 12);
    if (dir > file_size || file_size - dir < 8) return kEofErr;
    unsigned char d[8];
    if (!read(dir, 8, d)) return kEofErr;
    if (be32(d) != tag("dlst")) return kBadFormat;
    uint32_t dsize = be32(d + 4);
    if (dsize < 8) return kBadFormat;
    if (dsize > file_size - dir) return kEofErr;

    std::map<uint64_t, uint64_t> taken; // accepted entries' bytes: start -> end
    auto refuse = [&](const CollectiveEntry& e, const std::string& what) {
        if (problems) problems->push_back({e.name, what});
    };
    return each_chunk(read, dir + 8, dir + dsize, [&](t_fourcc t, uint64_t data, uint64_t n) -> int {
        if (t != tag("dire")) return 0;
        CollectiveEntry e;
        int r = read_entry(read, data, n, e);
        if (r != 0) return r;
        uint64_t begin = e.offset, end = uint64_t(e.offset) + e.size;
        if (!is_plain_name(e.name)) {
            refuse(e, "its name is not a plain file name");
            return 0;
        }
        if (end > file_size) {
            refuse(e, "its bytes lie outside the file");
            return 0;
        }
        if (e.size > 0) {
            auto next = taken.lower_bound(begin);
            bool overlaps = (next != taken.end() && next->first < end);
            if (!overlaps && next != taken.begin()) overlaps = std::prev(next)->second > begin;
            if (overlaps) {
                refuse(e, "its bytes overlap another entry's");
                return 0;
            }
            taken[begin] = end;
        }
        entries.push_back(std::move(e));
        return 0;
    });
}

std::string collective_build(const std::vector<CollectiveItem>& items) {
    std::string out;
    // The header: tag, size 16, a version word, the directory's offset.
    out += "kv@c";
    put32(out, 16);
    put32(out, 1);
    put32(out, 0); // the directory's offset, set below
    std::vector<uint32_t> offsets;
    for (const CollectiveItem& it : items) {
        if (!is_plain_name(it.name)) return {};
        // Each entry's bytes in a chunk of its own, so the file stays a
        // sequence of chunks.
        uint64_t chunk = uint64_t(it.bytes.size()) + 8;
        if (out.size() + chunk > 0xFFFFFFF0u) return {};
        out += "data";
        put32(out, static_cast<uint32_t>(chunk));
        offsets.push_back(static_cast<uint32_t>(out.size()));
        out += it.bytes;
    }
    std::string dlst;
    for (size_t i = 0; i < items.size(); ++i) {
        const CollectiveItem& it = items[i];
        std::string dire;
        auto text = [&](const char* t, const std::string& s) {
            dire += t;
            put32(dire, static_cast<uint32_t>(8 + s.size() + 1));
            dire += s;
            dire.push_back('\0');
        };
        auto number = [&](const char* t, uint32_t v) {
            dire += t;
            put32(dire, 12);
            put32(dire, v);
        };
        text("fnam", it.name);
        number("type", it.type);
        number("of32", offsets[i]);
        number("sz32", static_cast<uint32_t>(it.bytes.size()));
        number("flag", it.flags);
        dlst += "dire";
        put32(dlst, static_cast<uint32_t>(8 + dire.size()));
        dlst += dire;
    }
    if (out.size() + dlst.size() + 8 > 0xFFFFFFF0u) return {};
    uint32_t dir = static_cast<uint32_t>(out.size());
    out += "dlst";
    put32(out, static_cast<uint32_t>(8 + dlst.size()));
    out += dlst;
    std::string off;
    put32(off, dir);
    out.replace(12, 4, off);
    return out;
}

t_path collective_open(const std::string& posix, const std::string& display, bool start_it,
                       long argc, const t_atom* argv) {
    set_collective_seam(&g_seam_impl);
    define_classes();
    int err = 0;
    int fd = tb::OpenRegularFile(posix.c_str(), &err);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || g_next_path <= 0) {
        if (fd >= 0) ::close(fd);
        error("%s: error opening file", display.c_str());
        return 0;
    }
    std::vector<CollectiveEntry> entries;
    std::vector<CollectiveProblem> problems;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    int r = collective_read_directory(
        [fd](uint64_t off, size_t n, unsigned char* out) { return read_fd(fd, off, n, out); }, size,
        entries, &problems);
    if (r != 0) {
        ::close(fd);
        error("%s: error %d making directory", display.c_str(), r);
        return 0;
    }
    for (const CollectiveProblem& p : problems)
        error("%s: entry %s left out: %s", display.c_str(), p.entry.c_str(), p.what.c_str());
    auto* c = static_cast<Collective*>(newobject(g_coll_class));
    if (!c) {
        ::close(fd);
        error("%s: error opening file", display.c_str());
        return 0;
    }
    new (&c->st) CollectiveState();
    c->st.name = display;
    c->st.posix = posix;
    size_t slash = posix.rfind('/');
    if (slash != std::string::npos) c->st.folder = path_of_folder(slash == 0 ? "/" : posix.substr(0, slash));
    c->st.fd = fd;
    c->st.size = size;
    c->path = g_next_path;
    // Identifiers are never reused; past the last one no collective opens.
    g_next_path = g_next_path == 32767 ? -1 : static_cast<t_path>(g_next_path + 1);
    open_list().push_back(c);
    for (CollectiveEntry& e : entries) {
        auto* x = static_cast<Entry*>(newobject(g_entry_class));
        if (!x) {
            error("%s: entry %s left out: out of memory", display.c_str(), e.name.c_str());
            continue;
        }
        x->coll = c;
        new (&x->e) CollectiveEntry(std::move(e));
        c->st.entries.push_back(x);
    }
    t_path path = c->path;
    if (start_it)
        start(*c, c->st.folder, argc, argv); // may free it (nothing kept it)
    else
        c->uses = 1; // held by the program until shutdown
    return path;
}

std::vector<CollectiveEntry> collective_entries(t_path coll) {
    std::vector<CollectiveEntry> out;
    if (Collective* c = find_collective(coll))
        for (const Entry* x : c->st.entries) out.push_back(x->e);
    return out;
}

bool collective_is_open(t_path coll) {
    return find_collective(coll) != nullptr;
}

t_object* collective_starting(t_path coll) {
    Collective* c = find_collective(coll);
    return c && c->starting ? &c->ob : nullptr;
}

bool collective_hold(void* coll) {
    if (!is_collective(coll)) return false;
    ++static_cast<Collective*>(coll)->uses;
    return true;
}

void collective_release(void* coll) {
    if (is_collective(coll)) release(static_cast<Collective*>(coll));
}

int collective_uses(t_path coll) {
    Collective* c = find_collective(coll);
    return c ? c->uses : 0;
}

int collective_read(t_path coll, const char* name, std::string& bytes, t_fourcc* type) {
    Collective* c = nullptr;
    const CollectiveEntry* e = lookup(coll, name, &c, true);
    if (!e || !read_entry_bytes(*c, *e, bytes)) return -1;
    if (type) *type = e->type;
    return 0;
}

int collective_extract(t_path coll, const char* name, std::string& posix) {
    Collective* c = nullptr;
    const CollectiveEntry* e = lookup(coll, name, &c);
    std::string bytes;
    if (!e || e->type != tag("iLaF")) {
        error("%s: no external of that name in the collective", name ? name : "");
        return -1;
    }
    if (!read_entry_bytes(*c, *e, bytes)) {
        error("%s: can't read the external from %s", name, c->st.name.c_str());
        return -1;
    }
    if (write_temp(bytes, std::string(), "kve", posix) != 0) {
        error("%s: can't write the external into the temporary folder", name);
        return -1;
    }
    return 0;
}

int collective_copy_entry(t_path coll, const char* name, std::string& posix) {
    std::string bytes;
    if (collective_read(coll, name, bytes) != 0) return -1;
    return write_temp(bytes, std::string(), "doc", posix);
}

void set_collective_document_opener(CollectiveDocumentOpener fn) {
    g_opener = fn;
}

void collectives_close_all() {
    // Whatever still holds them (open entry files, patchers not yet freed)
    // finds them gone: their `fclose` goes to no live collective.
    while (!open_list().empty())
        freeobject(&open_list().back()->ob);
    g_next_path = 10; // nothing refers to the old identifiers any more
}

} // namespace kiv::files
