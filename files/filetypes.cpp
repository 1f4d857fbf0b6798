// File types: the extension table and the sniffers.
//
// The extension table maps lower-case extensions (with their dot) to type
// codes, in registration order. An extension shared by several types
// carries the sniff mark on all its entries: such files are typed by their
// first bytes among the extension's types. Files whose extension is unknown
// are sniffed among the types the caller wants (when sniffing is allowed).
//
// Sniffers examine a fixed number of leading bytes; a file shorter than
// that is tested on the bytes it has (an empty file matches no pattern).
// Only regular files are sniffed, and opening one never waits.
// At most one sniffer per type; the first registered wins.
//
// Main thread only.
#include "files/files_int.h"
#include "toolbox/wholefile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kiv::files {

namespace {

struct ExtEntry {
    std::string ext; // lower case, with its dot
    t_fourcc type;
    bool secondary;
    bool sniff;
};

struct Sniffer {
    t_fourcc type;
    long count;
    t_sniffer_test test;
    std::vector<short> pattern;
};

std::vector<ExtEntry> g_exts;
std::vector<Sniffer> g_sniffers;

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// The extension of a name: from its last ".", lower case; "" when none.
std::string extension_of(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return lower(name.substr(dot));
}

void add_ext(const std::string& ext, t_fourcc type, bool secondary) {
    for (const ExtEntry& e : g_exts)
        if (e.ext == ext && e.type == type) return; // an identical entry
    g_exts.push_back({ext, type, secondary, false});
    int n = 0;
    for (const ExtEntry& e : g_exts)
        n += (e.ext == ext);
    for (ExtEntry& e : g_exts)
        if (e.ext == ext) e.sniff = n > 1;
}

const Sniffer* sniffer_of(t_fourcc type) {
    for (const Sniffer& s : g_sniffers)
        if (s.type == type) return &s;
    return nullptr;
}

short test_pattern(const unsigned char* bytes, long count, const short* pattern) {
    if (count <= 0 || !pattern) return 0;
    for (long i = 0; i < count; ++i)
        if (pattern[i] != -1 && pattern[i] != bytes[i]) return 0;
    return 1;
}

// Printable or white space; bytes from 0x80 are Mac Roman text.
short test_text(const unsigned char* bytes, long count, const short*) {
    for (long i = 0; i < count; ++i) {
        unsigned char c = bytes[i];
        bool ok = (c >= 0x20 && c != 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
                  c == '\v';
        if (!ok) return 0;
    }
    return 1;
}

// A binary patch document: 2 or 3 as a little-endian word, then "pkiv"; a
// file of 5 to 7 bytes is tested on its first five.
short test_binary(const unsigned char* bytes, long count, const short*) {
    static const unsigned char v2[8] = {2, 0, 0, 0, 'p', 'k', 'i', 'v'};
    static const unsigned char v3[8] = {3, 0, 0, 0, 'p', 'k', 'i', 'v'};
    long n = count >= 8 ? 8 : 5;
    if (count < 5) return 0;
    return std::memcmp(bytes, v2, static_cast<size_t>(n)) == 0 ||
           std::memcmp(bytes, v3, static_cast<size_t>(n)) == 0;
}

void install(t_fourcc type, t_sniffer_test test, std::initializer_list<short> pattern) {
    fileformat_installsniffer(type, test, static_cast<long>(pattern.size()), pattern.begin());
}

} // namespace

void filetypes_init() {
    g_exts.clear();
    g_sniffers.clear();
    add_ext(".txt", kText, false);
    add_ext(".kve", KIV_FOURCC('i', 'L', 'a', 'F'), false);
    add_ext(".exe", KIV_FOURCC('A', 'P', 'P', 'L'), false);
    add_ext(".kvb", kBinary, false);
    add_ext(".pat", kBinary, false);
    add_ext(".pat", kText, false);
    add_ext(".kvf", KIV_FOURCC('k', 'v', '@', 'c'), false);
    add_ext(".help", kBinary, true);
    add_ext(".help", kText, true);

    constexpr short A = -1; // any byte
    fileformat_installsniffer(kText, test_text, 16, nullptr);
    fileformat_installsniffer(kBinary, test_binary, 16, nullptr);
    install(KIV_FOURCC('A', 'I', 'F', 'F'), nullptr,
            {'F', 'O', 'R', 'M', A, A, A, A, 'A', 'I', 'F'});
    install(KIV_FOURCC('N', 'x', 'T', 'S'), nullptr, {'.', 's', 'n', 'd'});
    install(KIV_FOURCC('W', 'A', 'V', 'E'), nullptr,
            {'R', 'I', 'F', 'F', A, A, A, A, 'W', 'A', 'V', 'E'});
    install(KIV_FOURCC('M', 'i', 'd', 'i'), nullptr, {'M', 'T', 'h', 'd'});
    install(KIV_FOURCC('G', 'I', 'F', 'f'), nullptr, {'G', 'I', 'F'});
    install(KIV_FOURCC('J', 'P', 'E', 'G'), nullptr,
            {255, 216, 255, 224, A, A, 'J', 'F', 'I', 'F'});
    install(KIV_FOURCC('M', 'o', 'o', 'V'), nullptr, {A, A, A, A, 'm', 'o', 'o', 'v'});
}

t_fourcc fourcc(std::string_view text) {
    char c[4] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < 4 && i < text.size(); ++i)
        c[i] = text[i];
    return KIV_FOURCC(c[0], c[1], c[2], c[3]);
}

std::string fourcc_text(t_fourcc code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return s;
}

t_fourcc type_by_extension(std::string_view name, std::vector<t_fourcc>* shared) {
    if (shared) shared->clear();
    std::string ext = extension_of(name);
    if (ext.empty()) return 0;
    t_fourcc first = 0;
    for (const ExtEntry& e : g_exts) {
        if (e.ext != ext) continue;
        if (!first) first = e.type;
        if (e.sniff && shared) shared->push_back(e.type);
    }
    return first;
}

bool has_extension_of(std::string_view name, const t_fourcc* types, int count) {
    std::string ext = extension_of(name);
    if (ext.empty()) return false;
    for (const ExtEntry& e : g_exts)
        if (e.ext == ext && std::find(types, types + count, e.type) != types + count) return true;
    return false;
}

std::vector<std::string> extensions_of(t_fourcc type, bool primary_only) {
    std::vector<std::string> out;
    for (const ExtEntry& e : g_exts)
        if (e.type == type && !(primary_only && e.secondary)) out.push_back(e.ext);
    return out;
}

// Runs the sniffers of types over the first bytes of a file.
static t_fourcc sniff_bytes(const unsigned char* bytes, long got, const t_fourcc* types,
                            int count) {
    if (got <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        const Sniffer* s = sniffer_of(types[i]);
        if (!s) continue;
        long n = std::min(got, s->count);
        const short* pat = s->pattern.empty() ? nullptr : s->pattern.data();
        if (s->test(bytes, n, pat)) return s->type;
    }
    return 0;
}

// How many leading bytes the sniffers of types examine.
static long sniff_length(const t_fourcc* types, int count) {
    long need = 0;
    for (int i = 0; i < count; ++i)
        if (const Sniffer* s = sniffer_of(types[i])) need = std::max(need, s->count);
    return need;
}

// Sniffs an open file. The file is read once, as far as the longest wanted
// sniffer examines.
static t_fourcc sniff_open(t_filehandle f, const t_fourcc* types, int count) {
    long need = sniff_length(types, count);
    if (need <= 0) return 0;
    std::vector<unsigned char> bytes(static_cast<size_t>(need));
    long got = need;
    sysfile_setpos(f, KIV_SEEK_START, 0);
    sysfile_read(f, &got, bytes.data()); // a short file gives fewer bytes
    return sniff_bytes(bytes.data(), got, types, count);
}

// Sniffs the file at a POSIX path. Only a regular file is read, and the
// open never waits (a FIFO or device is typed by its name alone).
t_fourcc sniff_file(const std::string& posix, const t_fourcc* types, int count) {
    if (count <= 0 || !types) return 0;
    long need = sniff_length(types, count);
    if (need <= 0) return 0;
    int fd = tb::OpenRegularFile(posix.c_str(), nullptr);
    if (fd < 0) return 0;
    std::vector<unsigned char> bytes(static_cast<size_t>(need));
    long got = 0;
    while (got < need) {
        ssize_t r = ::read(fd, bytes.data() + got, static_cast<size_t>(need - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
    }
    ::close(fd);
    return sniff_bytes(bytes.data(), got, types, count);
}

t_fourcc type_of_file(const std::string& posix, std::string_view name, const t_fourcc* types,
                      int count, bool sniff) {
    std::vector<t_fourcc> shared;
    t_fourcc t = type_by_extension(name, &shared);
    if (t) {
        if (shared.empty()) return t;
        t_fourcc s = sniff_file(posix, shared.data(), static_cast<int>(shared.size()));
        if (s) return s;
        // Undecided (an empty file, random bytes): text when the extension
        // allows it, so such a file is read as text and refused as "not a
        // patch document" rather than taken for a binary one; otherwise the
        // extension's first type.
        if (std::find(shared.begin(), shared.end(), kText) != shared.end()) return kText;
        return t;
    }
    if (sniff && count > 0) return sniff_file(posix, types, count);
    return 0;
}

t_fourcc type_of(t_path path, std::string_view name, const t_fourcc* types, int count, bool sniff) {
    std::string p;
    if (full_path(path, name, p) != 0) return 0;
    int kind = sys_kind(p);
    if (kind == 0) return 0;
    if (kind == 2) return kFolder;
    return type_of_file(p, last_component(name), types, count, sniff);
}

void fileformat(t_symbol* type, t_symbol* extension, long secondary) {
    if (!type || !extension || !*type->name || !*extension->name) {
        error("fileformat: needs a type and an extension");
        return;
    }
    std::string ext = lower(extension->name);
    if (ext[0] != '.') ext.insert(ext.begin(), '.');
    add_ext(ext, fourcc(type->name), secondary != 0);
}

void definesniffer(long argc, const t_atom* argv) {
    if (argc < 2 || argv[0].kind != A_SYMBOL) {
        error("definesniffer: needs a type and at least one byte");
        return;
    }
    std::vector<short> pattern;
    for (long i = 1; i < argc; ++i)
        pattern.push_back(argv[i].kind == A_LONG ? static_cast<short>(argv[i].value.i) : short(-1));
    fileformat_installsniffer(fourcc(argv[0].value.sym->name), nullptr,
                              static_cast<long>(pattern.size()), pattern.data());
}

} // namespace kiv::files

using namespace kiv::files;

extern "C" {

KIV_API void fileformat_installsniffer(t_fourcc type, t_sniffer_test test, long count,
                                       const short* pattern) {
    if (count <= 0 || count > 4096 || (!test && !pattern)) return;
    if (sniffer_of(type)) return;
    Sniffer s{type, count, test ? test : test_pattern, {}};
    if (pattern) s.pattern.assign(pattern, pattern + count);
    g_sniffers.push_back(std::move(s));
}

KIV_API short fileformat_sniff(const char* name, t_path path, t_fourcc* type, const t_fourcc* types,
                               short count) {
    if (!name || !types || count <= 0) return 0;
    t_fourcc t = 0;
    std::string posix;
    if (path <= 0) {
        if (full_path(path, name, posix) != 0) return 0;
        t = sniff_file(posix, types, count);
    } else { // an entry of a collective
        t_filehandle f = nullptr;
        if (path_opensysfile(name, path, &f, KIV_PERM_READ) != 0) return 0;
        t = sniff_open(f, types, count);
        sysfile_close(f);
    }
    if (!t) return 0;
    if (type) *type = t;
    return 1;
}

} // extern "C"
