// Arbitrary bytes as a collective: the directory reader must stay inside
// the file and keep only sound entries (plain names, bytes inside the file,
// no two entries sharing bytes); the collective opened from those bytes
// must give each entry's bytes exactly when it is looked up and read.
#include "files/collective.h"
#include "files/files.h"
#include "kernel/kernel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kiv;
    static int fd = [] {
        kernel_init();
        return memfd_create("fuzz.kvf", 0);
    }();
    if (fd < 0) return 0;
    std::vector<files::CollectiveEntry> entries;
    int r = files::collective_read_directory(
        [&](uint64_t off, size_t n, unsigned char* out) {
            if (off > size || n > size - off) std::abort(); // a read outside the file
            std::memcpy(out, data + off, n);
            return true;
        },
        size, entries);
    if (r != 0 && r != -1 && r != -39) std::abort();
    std::map<uint64_t, uint64_t> seen;
    for (const files::CollectiveEntry& e : entries) {
        if (!files::is_plain_name(e.name)) std::abort();
        if (uint64_t(e.offset) + e.size > size) std::abort();
        if (e.size == 0) continue;
        auto next = seen.lower_bound(e.offset);
        if (next != seen.end() && next->first < uint64_t(e.offset) + e.size) std::abort();
        if (next != seen.begin() && std::prev(next)->second > e.offset) std::abort();
        seen[e.offset] = uint64_t(e.offset) + e.size;
    }
    if (r != 0) return 0;
    // The same bytes as an open collective, every visible entry read back.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    t_path coll = files::collective_open(path, "fuzz.kvf", false);
    if (!coll) return 0;
    // Names may repeat: a name means its first entry in directory order (the
    // first visible one for searches and restricted files).
    auto first = [&](const std::string& name, bool visible_only) -> const files::CollectiveEntry* {
        for (const files::CollectiveEntry& x : entries)
            if (x.name == name && !(visible_only && (x.flags & files::kEntryHidden))) return &x;
        return nullptr;
    };
    auto slice = [&](const files::CollectiveEntry* x) {
        return std::string(reinterpret_cast<const char*>(data) + x->offset, x->size);
    };
    for (const files::CollectiveEntry& e : entries) {
        std::string bytes;
        if (files::collective_read(coll, e.name.c_str(), bytes) != 0) std::abort();
        if (bytes != slice(first(e.name, false))) std::abort();
        if (e.flags & files::kEntryHidden) continue;
        t_filehandle f = nullptr;
        if (path_opensysfile(e.name.c_str(), coll, &f, KIV_PERM_READ) != 0) std::abort();
        std::string want = slice(first(e.name, true));
        long eof = -1;
        sysfile_geteof(f, &eof);
        if (eof != static_cast<long>(want.size())) std::abort();
        std::string back(want.size(), '\0');
        long n = eof;
        if (n > 0) sysfile_read(f, &n, back.data());
        if (n != eof || back != want) std::abort();
        sysfile_close(f);
    }
    // Every entry file gave its use back: only the program's hold is left.
    if (files::collective_uses(coll) != 1 || !files::collective_is_open(coll)) std::abort();
    files::collectives_close_all();
    return 0;
}
