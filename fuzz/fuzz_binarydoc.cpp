// The binary document form over arbitrary bytes: whatever it reads must be
// written so that it reads back to the same atoms (and written again to the
// same bytes), and a patch document it holds must load, be written in the
// binary form and load again to a patcher that writes the same document.
// Reading must never crash, leak or read out of bounds. Abstractions are
// not searched for and the loadbang pass is held, as in fuzz_patchdoc.
#include "documents/documents.h"
#include "objects/objects.h"
#include "patch_runtime.h"
#include "patcher/patcher.h"
#include "scheduler/scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<t_atom> atoms_of(t_binbuf* b) {
    std::vector<t_atom> out;
    long i = 0, v = 0;
    t_atom a;
    while (binbuf_getatom(b, &i, &v, &a) == 0)
        out.push_back(a);
    return out;
}

bool same(const t_atom& a, const t_atom& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case A_SEMICOLON:
    case A_COMMA:
        return true;
    case A_SYMBOL:
    case A_DOLLAR_SYMBOL:
        return a.value.sym == b.value.sym;
    case A_FLOAT:
        return std::memcmp(&a.value.f, &b.value.f, 4) == 0;
    default:
        return a.value.i == b.value.i;
    }
}

bool same(const std::vector<t_atom>& x, const std::vector<t_atom>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (!same(x[i], y[i])) return false;
    return true;
}

// Decodes bytes (exactly size of them: overruns show) into a new binbuf.
t_binbuf* decode(const std::string& bytes, kiv::BinaryReader reader, short* r) {
    std::vector<unsigned char> copy(bytes.begin(), bytes.end());
    t_binbuf* b = binbuf_new();
    *r = kiv::binary_decode(copy.data(), copy.size(), b, "fuzz.pat", reader);
    return b;
}

void drop(t_binbuf* b) {
    freeobject(reinterpret_cast<t_object*>(b));
}

// The document p writes, in the binary form.
std::string written(t_patcher* p) {
    t_binbuf* b = binbuf_new();
    if (kiv::patcher::save_to_binbuf(p, b) != 0) std::abort();
    std::string out;
    kiv::binary_encode(b, out);
    drop(b);
    return out;
}

t_patcher* load(const std::string& bytes) {
    short r;
    t_binbuf* b = decode(bytes, kiv::BinaryReader::loader, &r);
    t_patcher* p = r == 0 ? kiv::patcher::load_binbuf(b, "fuzz.pat", 0, nullptr) : nullptr;
    drop(b);
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kiv::fuzz::start_patch_runtime(true);
    std::string input(reinterpret_cast<const char*>(data), size);

    // Atoms: read -> written -> read gives the same atoms; writing is
    // deterministic.
    short r;
    t_binbuf* first = decode(input, kiv::BinaryReader::generic, &r);
    if (r == 0) {
        std::string once;
        kiv::binary_encode(first, once);
        short r2;
        t_binbuf* again = decode(once, kiv::BinaryReader::generic, &r2);
        if (r2 != 0 || !same(atoms_of(first), atoms_of(again))) {
            std::fprintf(stderr, "atoms differ after a binary round trip\n");
            std::abort();
        }
        std::string twice;
        kiv::binary_encode(again, twice);
        if (twice != once) std::abort();
        drop(again);
    }
    drop(first);

    // Documents: loaded, written in binary, loaded again, written the same.
    if (t_patcher* p = load(input)) {
        std::string once = written(p);
        kiv::patcher::free_all();
        t_patcher* q = load(once);
        if (!q) std::abort();
        std::string twice = written(q);
        if (twice != once) {
            std::fprintf(stderr, "binary document written differently the second time\n");
            std::abort();
        }
    }
    kiv::patcher::free_all();
    kiv::objects::table_close_documents();
    std::string left = kiv::patcher::leftover_state();
    if (!left.empty()) {
        std::fprintf(stderr, "left behind: %s\n", left.c_str());
        std::abort();
    }
    kiv::sched::reset_for_tests();
    return 0;
}
