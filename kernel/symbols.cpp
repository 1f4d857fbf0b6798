// The symbol table.
//
// Two tables answer gensym: a static hash table of the compiled-in symbols,
// laid out at compile time by linear probing (959 slots, about a third
// full, so every probe run ends at an empty slot quickly), and a dynamic
// table of chained buckets for names made at run time, newest first.
// Run-time records are carved from pool blocks and their texts copied into
// name blocks; neither is ever freed, so a symbol's address is its
// identity for the life of the process.
//
// Static hash: the sum of the text's bytes, each taken as a signed 8-bit
// number times 4, kept to 16 bits; index h mod 959.
//
// Dynamic hash: FNV-1a over the bytes, and the table starts at 2048 buckets
// and doubles whenever it holds more than two names a bucket. A byte sum
// would do for the compiled-in names, but run-time names are often
// generated (note-1, note-2, ...): their sums fall in a few dozen buckets,
// and interning would walk thousands of records per name.
#include "kernel/kernel_int.h"

#include <cstring>

namespace kiv {
namespace sym {
t_symbol all[k_count] = {
#define KIV_SYM(id, text) {text, nullptr},
#include "kernel/static_symbols.def"
#undef KIV_SYM
};
} // namespace sym

namespace {

constexpr const char* kStaticTexts[] = {
#define KIV_SYM(id, text) text,
#include "kernel/static_symbols.def"
#undef KIV_SYM
};
static_assert(sym::k_count < kStaticSlots / 2 + 16, "the static table stays about half full or less");

constexpr uint16_t hash_text(const char* s) {
    int h = 0;
    for (; *s; ++s) h += static_cast<int>(static_cast<signed char>(*s)) * 4;
    return static_cast<uint16_t>(h);
}

struct StaticSlots {
    int16_t index[kStaticSlots];
};

constexpr StaticSlots make_slots() {
    StaticSlots s{};
    for (auto& i : s.index) i = -1;
    for (int k = 0; k < sym::k_count; ++k) {
        int slot = hash_text(kStaticTexts[k]) % kStaticSlots;
        while (s.index[slot] != -1) slot = (slot + 1) % kStaticSlots;
        s.index[slot] = static_cast<int16_t>(k);
    }
    return s;
}
constexpr StaticSlots kSlots = make_slots();

// "kiv" is first and "" last, as the table promises.
static_assert(kStaticTexts[0][0] == 'k' && kStaticTexts[sym::k_count - 1][0] == 0);

struct DynSym {
    t_symbol s;
    DynSym* next;
    uint32_t hash; // the whole hash: chain neighbours almost always differ in it
};

constexpr size_t kInitialBuckets = 2048;
constexpr int kRecordsPerBlock = 160;
constexpr int kNameBlock = 2000;

DynSym* g_initial_buckets[kInitialBuckets];
DynSym** g_buckets = g_initial_buckets;
size_t g_bucket_mask = kInitialBuckets - 1;
DynSym* g_rec_block = nullptr;
int g_rec_used = kRecordsPerBlock;
char* g_name_block = nullptr;
int g_name_used = kNameBlock;
long g_dynamic = 0;

bool g_context_on = false;
char g_context[3] = {'0', '0', '0'};

// Copies text (with its NUL) into the name pool. A text longer than a name
// block gets a block of its own.
const char* store_name(const char* text, size_t len) {
    size_t need = len + 1;
    char* dst;
    if (need > static_cast<size_t>(kNameBlock)) {
        dst = static_cast<char*>(newptr(need));
        if (!dst) return nullptr;
    } else {
        if (g_name_used + need > static_cast<size_t>(kNameBlock)) {
            char* b = static_cast<char*>(getbytes(kNameBlock));
            if (!b) return nullptr;
            g_name_block = b;
            g_name_used = 0;
        }
        dst = g_name_block + g_name_used;
        g_name_used += static_cast<int>(need);
    }
    std::memcpy(dst, text, need);
    return dst;
}

DynSym* new_record() {
    if (g_rec_used == kRecordsPerBlock) {
        auto* b = static_cast<DynSym*>(getbytes(sizeof(DynSym) * kRecordsPerBlock));
        if (!b) return nullptr;
        g_rec_block = b;
        g_rec_used = 0;
    }
    return &g_rec_block[g_rec_used++];
}

uint32_t fnv1a(const char* s) {
    uint32_t h = 2166136261u;
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h;
}

// Doubles the dynamic table (under the lock). Keeps the old table when no
// memory can be had: lookups stay correct, only slower.
void grow_table() {
    size_t n = (g_bucket_mask + 1) * 2;
    auto** fresh = static_cast<DynSym**>(newptr(n * sizeof(DynSym*)));
    if (!fresh) return;
    std::memset(fresh, 0, n * sizeof(DynSym*));
    for (size_t b = 0; b <= g_bucket_mask; ++b) {
        for (DynSym* d = g_buckets[b]; d;) {
            DynSym* next = d->next;
            DynSym** dst = &fresh[d->hash & (n - 1)];
            d->next = *dst;
            *dst = d;
            d = next;
        }
    }
    // Chains are rebuilt oldest-last within each bucket; order in a bucket
    // carries no meaning.
    if (g_buckets != g_initial_buckets) freeptr(g_buckets);
    g_buckets = fresh;
    g_bucket_mask = n - 1;
}

t_symbol* intern(const char* text) {
    uint16_t h = hash_text(text);
    GlobalLock lock;
    for (int slot = h % kStaticSlots;; slot = (slot + 1) % kStaticSlots) {
        int k = kSlots.index[slot];
        if (k < 0) break;
        if (std::strcmp(sym::all[k].name, text) == 0) return &sym::all[k];
    }
    uint32_t dh = fnv1a(text);
    DynSym** bucket = &g_buckets[dh & g_bucket_mask];
    for (DynSym* d = *bucket; d; d = d->next)
        if (d->hash == dh && std::strcmp(d->s.name, text) == 0) return &d->s;
    DynSym* d = new_record();
    if (!d) return nullptr;
    const char* name = store_name(text, std::strlen(text));
    if (!name) {
        --g_rec_used; // give the record back
        return nullptr;
    }
    d->s.name = name;
    d->s.thing = nullptr;
    d->hash = dh;
    d->next = *bucket;
    *bucket = d;
    ++g_dynamic;
    if (static_cast<size_t>(g_dynamic) > 2 * (g_bucket_mask + 1)) grow_table();
    return &d->s;
}

} // namespace

long dynamic_symbol_count() { return g_dynamic; }

long symbol_census() {
    post("%ld static symbols", (long)kStaticSlots);
    return kStaticSlots + g_dynamic;
}

void set_context_switch(bool on) { g_context_on = on; }

void set_context_number(long n) {
    long v = n % 1000;
    if (v < 0) v += 1000;
    g_context[0] = static_cast<char>('0' + v / 100);
    g_context[1] = static_cast<char>('0' + v / 10 % 10);
    g_context[2] = static_cast<char>('0' + v % 10);
}

} // namespace kiv

extern "C" KIV_API t_symbol* gensym(const char* text) {
    if (!text) text = "";
    using namespace kiv;
    // Context prefix: "---x" becomes the three context digits then "x", and
    // "---" alone becomes the digits; "----x" and "--x" stay as written.
    if (g_context_on && text[0] == '-' && text[1] == '-' && text[2] == '-' && text[3] != '-') {
        size_t rest = std::strlen(text + 3);
        char small[2000];
        std::string big;
        char* buf = small;
        if (rest + 4 > sizeof small) {
            big.resize(rest + 4);
            buf = big.data();
        }
        std::memcpy(buf, g_context, 3);
        std::memcpy(buf + 3, text + 3, rest + 1);
        return intern(buf);
    }
    return intern(text);
}
