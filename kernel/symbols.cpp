// The symbol table.
//
// Two tables answer gensym: a static hash table of the compiled-in symbols,
// laid out at compile time by linear probing (959 slots, about a third
// full, so every probe run ends at an empty slot quickly), and a dynamic
// table of 2048 chained buckets for names made at run time, newest first.
// Run-time records are carved from pool blocks and their texts copied into
// name blocks; neither is ever freed, so a symbol's address is its
// identity for the life of the process.
//
// Hash: the sum of the text's bytes, each taken as a signed 8-bit number
// times 4, kept to 16 bits. Static index h mod 959, bucket h & 2047.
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
};

constexpr int kBuckets = 2048;
constexpr int kRecordsPerBlock = 160;
constexpr int kNameBlock = 2000;

DynSym* g_buckets[kBuckets];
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

t_symbol* intern(const char* text) {
    uint16_t h = hash_text(text);
    GlobalLock lock;
    for (int slot = h % kStaticSlots;; slot = (slot + 1) % kStaticSlots) {
        int k = kSlots.index[slot];
        if (k < 0) break;
        if (std::strcmp(sym::all[k].name, text) == 0) return &sym::all[k];
    }
    DynSym** bucket = &g_buckets[h & (kBuckets - 1)];
    for (DynSym* d = *bucket; d; d = d->next)
        if (std::strcmp(d->s.name, text) == 0) return &d->s;
    DynSym* d = new_record();
    if (!d) return nullptr;
    const char* name = store_name(text, std::strlen(text));
    if (!name) {
        --g_rec_used; // give the record back
        return nullptr;
    }
    d->s.name = name;
    d->s.thing = nullptr;
    d->next = *bucket;
    *bucket = d;
    ++g_dynamic;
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
