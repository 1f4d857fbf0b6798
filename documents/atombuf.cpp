// Atom buffers: the content of object boxes, message boxes and comments.
//
// A buffer is one block: a 32-bit count and the atoms. It is never resized;
// every change builds a new block, copies, frees the old block and stores
// the new one through the caller's pointer, so a failed allocation leaves
// the old content in place. Blocks come from the kernel's pool (getbytes)
// when they fit its 32767-byte limit, otherwise from the general allocator;
// the size is known from the count, so atombuf_free knows which.
//
// Stored form: inside a box the content may hold separators and $ atoms; in
// a document they are written as symbols (";", ",", "$1", "$1-x") and
// symbols that would read back as something else are escaped, so that a
// box's text never acts while the document is evaluated. atom_to_stored and
// atom_from_stored convert one atom each way.
#include "documents/documents_int.h"
#include "toolbox/memory.h"

#include <cstdio>

namespace kiv {
namespace {

constexpr long kMaxAtoms = 100000000; // keeps the block size in range
constexpr int kBoxAtoms = 256;        // atoms read from a text / saved per box

t_atombuf* atombuf_alloc(long count);

long block_size(long count) {
    return 4 + count * static_cast<long>(sizeof(t_atom));
}

void block_free(t_atombuf* b) {
    long size = block_size(b->count);
    if (size <= 32767)
        freebytes(b, static_cast<short>(size));
    else
        tb::DisposePtr(reinterpret_cast<char*>(b));
}

t_atom* atoms_of(t_atombuf* b) {
    return b->atoms;
}
const t_atom* atoms_of(const t_atombuf* b) {
    return b->atoms;
}

bool digit19(char c) {
    return c >= '1' && c <= '9';
}

// Replaces *slot by a new buffer made of `before` (count nb, taken as is)
// and `after` (count na, converted from the stored form), in that order when
// stored_first is false. 0, or 1 when memory ran out.
short replace(t_atombuf** slot, const t_atom* keep, long nk, const t_atom* stored, long ns,
              bool stored_first) {
    if (!slot) return 1;
    if (ns < 0 || !stored) ns = 0;
    if (nk < 0 || !keep) nk = 0;
    t_atombuf* nb = atombuf_alloc(nk + ns);
    if (!nb) return 1;
    t_atom* out = atoms_of(nb);
    long i = 0;
    auto put_stored = [&] {
        for (long k = 0; k < ns; ++k)
            out[i++] = atom_from_stored(stored[k]);
    };
    if (stored_first) put_stored();
    for (long k = 0; k < nk; ++k)
        out[i++] = keep[k];
    if (!stored_first) put_stored();
    if (*slot) block_free(*slot);
    *slot = nb;
    return 0;
}

bool same_atom(const t_atom& a, const t_atom& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case A_FLOAT:
        return std::memcmp(&a.value.f, &b.value.f, sizeof(float)) == 0;
    case A_SYMBOL:
    case A_OBJECT:
    case A_DOLLAR_SYMBOL:
        return a.value.sym == b.value.sym;
    case A_SEMICOLON:
    case A_COMMA:
    case A_NOTHING:
        return true;
    default:
        return a.value.i == b.value.i;
    }
}

// Block allocation of atom buffers (the pool, or the general allocator for
// blocks too large for it).
t_atombuf* atombuf_alloc(long count) {
    if (count < 0) count = 0;
    if (count > kMaxAtoms) return nullptr;
    long size = block_size(count);
    void* p = size <= 32767 ? getbytes(static_cast<short>(size)) : tb::NewPtr(size);
    if (!p) {
        // Box text or message content is being lost: memory counts as low,
        // as when an object cannot be made, so a document being loaded is
        // refused whole ("can't load, out of memory") instead of keeping
        // empty boxes as if nothing had happened.
        g_memislow = true;
        return nullptr;
    }
    auto* b = static_cast<t_atombuf*>(p);
    b->count = static_cast<int32_t>(count);
    return b;
}

} // namespace

t_atom atom_from_stored(const t_atom& a) {
    if (a.kind != A_SYMBOL || !a.value.sym) return a;
    const char* s = a.value.sym->name;
    t_atom r = a;
    // Only a lone ";" or "," is a separator: a symbol that merely begins
    // with one (a hand-edited document) keeps the rest of its text.
    if ((s[0] == ';' || s[0] == ',') && !s[1]) {
        r.kind = s[0] == ';' ? A_SEMICOLON : A_COMMA;
        r.value.i = 0;
    } else if (s[0] == '$' && digit19(s[1]) && !s[2]) {
        r.kind = A_DOLLAR;
        r.value.i = s[1] - '0';
    } else if (s[0] == '$' && digit19(s[1]) && !digit19(s[2])) {
        r.kind = A_DOLLAR_SYMBOL;
        r.value.sym = gensym(unescape(s + 1).c_str());
    } else if (std::strchr(s, '\\')) {
        r.value.sym = gensym(unescape(s).c_str());
    }
    return r;
}

t_atom atom_to_stored(const t_atom& a) {
    static t_symbol* s_semi = gensym(";");
    static t_symbol* s_comma = gensym(",");
    char buf[32];
    switch (a.kind) {
    case A_SEMICOLON:
        return atom_sym(s_semi);
    case A_COMMA:
        return atom_sym(s_comma);
    case A_DOLLAR:
        std::snprintf(buf, sizeof buf, "$%ld", (long)a.value.i);
        return atom_sym(gensym(buf));
    case A_DOLLAR_SYMBOL: {
        // "$1-x" is escaped in the document and reads back as a stored
        // symbol, whose escapes atom_from_stored removes. "$0-x" is not (the
        // load substitutes it), so the parser reads it straight back as a $
        // reference: escapes added here would stay in its text.
        const char* text = a.value.sym ? a.value.sym->name : "";
        std::string t = "$";
        if (text[0] == '0')
            t += text;
        else
            escape_text(text, t);
        return atom_sym(gensym(t.c_str()));
    }
    case A_SYMBOL:
        // A symbol that begins "$0" is escaped as well: unescaped, the
        // document would read it back as $0 or a $0-x reference, which is
        // what the stored form of those atoms looks like.
        if (a.value.sym && needs_escape(a.value.sym->name)) {
            std::string t;
            escape_text(a.value.sym->name, t, true);
            return atom_sym(gensym(t.c_str()));
        }
        return a;
    default:
        return a;
    }
}

bool stored_default_reference(const t_atom& a, t_atom& out) {
    if (a.kind != A_SYMBOL || !a.value.sym) return false;
    const char* s = a.value.sym->name;
    if (s[0] != '#' || s[1] < '0' || s[1] > '9') return false;
    if (!s[2]) {
        // A lone $0 is no reference (it reads back as the symbol "$0"), so a
        // lone "#0" came from the document's text and stays as it is.
        if (s[1] == '0') return false;
        out.kind = A_DOLLAR;
        out.value.i = s[1] - '0';
        return true;
    }
    if (s[2] >= '0' && s[2] <= '9') return false;
    out.kind = A_DOLLAR_SYMBOL;
    out.value.sym = gensym(s + 1);
    return true;
}

} // namespace kiv

using namespace kiv;

namespace {

// Appends a box record: "#P" [hidden] [user] cls n1..n4, then up to 256
// content atoms in stored form (more are reported with `what`), then ";".
template <class Next>
void save_box(t_binbuf* doc, t_symbol* cls, const long nums[4], short hidden, short user,
              long total, const char* what, Next&& next) {
    if (!doc || !doc->storage) return;
    t_atom rec[4 + 4 + kBoxAtoms + 1];
    int n = 0;
    rec[n++] = atom_sym(sym::hashP);
    if (hidden) rec[n++] = atom_sym(sym::hidden);
    if (user) rec[n++] = atom_sym(sym::user);
    rec[n++] = atom_sym(cls ? cls : sym::empty);
    for (int i = 0; i < 4; ++i)
        rec[n++] = atom_long(nums[i]);
    if (total > kBoxAtoms) warning("%s: buffer truncated", what);
    t_atom a;
    for (long i = 0; i < total && i < kBoxAtoms && next(a); ++i)
        rec[n++] = atom_to_stored(a);
    rec[n].kind = A_SEMICOLON;
    rec[n++].value.i = 0;
    binbuf_add(doc, n, rec, true);
}

} // namespace

extern "C" {

KIV_API t_atombuf* atombuf_new(long count, const t_atom* atoms) {
    t_atombuf* b = atombuf_alloc(count);
    if (!b) return nullptr;
    t_atom* out = atoms_of(b);
    for (long i = 0; i < b->count; ++i) {
        if (atoms) {
            out[i] = atoms[i];
        } else {
            out[i].kind = A_NOTHING;
            out[i].value.sym = nullptr;
        }
    }
    return b;
}

KIV_API void atombuf_free(t_atombuf* b) {
    if (b) block_free(b);
}

KIV_API short atombuf_text(t_atombuf** b, char** text, long length) {
    if (!b) return 1;
    if (!text || !*text) length = 0; // no characters, whatever the length says
    t_atom got[kBoxAtoms];
    long n = 0;
    bool over = false;
    char buf[4096];
    long pos = 0;
    t_atom a;
    while (readatom(buf, text, &pos, length, &a)) {
        // A symbol that could not be made (no memory): the text is refused.
        if ((a.kind == A_SYMBOL || a.kind == A_DOLLAR_SYMBOL) && !a.value.sym) return 1;
        if (n < kBoxAtoms)
            got[n++] = a;
        else
            over = true;
    }
    if (over) check_failed("atombuf_text");
    t_atombuf* nb = atombuf_new(n, got);
    if (!nb) return 1;
    if (*b) block_free(*b);
    *b = nb;
    return 0;
}

KIV_API short atombuf_set(t_atombuf** b, const t_atom* atoms, short count) {
    return replace(b, nullptr, 0, atoms, count, true);
}

KIV_API short atombuf_prepend(t_atombuf** b, const t_atom* atoms, long count) {
    if (!b) return 1;
    const t_atombuf* old = *b;
    return replace(b, old ? atoms_of(old) : nullptr, old ? old->count : 0, atoms, count, true);
}

KIV_API short atombuf_append(t_atombuf** b, const t_atom* atoms, long count) {
    if (!b) return 1;
    const t_atombuf* old = *b;
    return replace(b, old ? atoms_of(old) : nullptr, old ? old->count : 0, atoms, count, false);
}

KIV_API long atombuf_totext(const t_atombuf* b, char** text) {
    if (!text) return -1;
    HandleText out(text);
    if (b) {
        const t_atom* p = atoms_of(b);
        long i = 0, n = b->count;
        std::string scratch;
        write_message_text(
            [&](t_atom& a) {
                if (i >= n) return false;
                a = p[i++];
                return true;
            },
            scratch, out);
    }
    if (!out.finish()) {
        if (at_interrupt_level() && g_overdrive_active.load(std::memory_order_relaxed))
            check_failed("growhandle in overdrive");
        tb::SetHandleSize(text, 0);
        return -1;
    }
    return out.size();
}

KIV_API void atombuf_tostored(const t_atombuf* b, t_atom* dst) {
    if (!b || !dst) return;
    const t_atom* p = atoms_of(b);
    for (long i = 0; i < b->count; ++i)
        dst[i] = atom_to_stored(p[i]);
}

KIV_API void atombuf_savebox(const t_atombuf* b, t_binbuf* doc, t_symbol* cls, long left, long top,
                             long width, long font, short hidden, short user) {
    const long nums[4] = {left, top, width, font};
    const t_atom* p = b ? atoms_of(b) : nullptr;
    long i = 0, n = b ? b->count : 0;
    save_box(doc, cls, nums, hidden, user, n, "atombuf_savebox", [&](t_atom& a) {
        if (i >= n) return false;
        a = p[i++];
        return true;
    });
}

KIV_API void binbuf_savebox(t_binbuf* text, t_binbuf* doc, t_symbol* kind, long a, long b, long c,
                            long d, short hidden, short user) {
    const long nums[4] = {a, b, c, d};
    long i = 0, v = 0;
    save_box(doc, kind, nums, hidden, user, binbuf_count(text), "binbuf_savebox",
             [&](t_atom& at) { return binbuf_getatom(text, &i, &v, &at) == 0; });
}

KIV_API short atombuf_equal(const t_atombuf* b, long count, const t_atom* atoms) {
    long n = b ? b->count : 0;
    if (n != count) return 0;
    if (n == 0) return 1;
    if (!atoms) return 0;
    const t_atom* p = atoms_of(b);
    for (long i = 0; i < n; ++i)
        if (!same_atom(p[i], atoms[i])) return 0;
    return 1;
}

KIV_API long atombuf_check(const t_atombuf* b) {
    if (!b || b->count <= 0) return 0;
    const t_atom* p = atoms_of(b);
    long bits = 0;
    if (p[0].kind == A_SYMBOL && (p[0].value.sym == sym::patcher || p[0].value.sym == sym::p))
        bits |= 1;
    for (long i = 0; i + 1 < b->count; ++i)
        if (p[i].kind == A_SEMICOLON || p[i].kind == A_COMMA) {
            bits |= 2;
            break;
        }
    return bits;
}

KIV_API char** atombuf_numbers(const t_atom* atoms, long count, t_symbol* sel, long* n) {
    if (n) *n = 0;
    if (!atoms || count < 1 || !sel || atoms[0].kind != A_SYMBOL || atoms[0].value.sym != sel)
        return nullptr;
    long k = 1;
    while (k < count && atoms[k].kind == A_LONG)
        ++k;
    long values = k - 1;
    if (k < count) warning("extra baggage after %s", sel->name);
    char** h = newhandle(values * 4);
    if (!h) return nullptr;
    for (long i = 0; i < values; ++i)
        std::memcpy(*h + i * 4, &atoms[i + 1].value.i, 4);
    if (n) *n = values;
    return h;
}

KIV_API void atombuf_atomstring(const t_atom* a, char* text, long size) {
    if (!text || size <= 0) return;
    if (!a) {
        text[0] = 0;
        return;
    }
    switch (a->kind) {
    case A_NOTHING:
        std::snprintf(text, (size_t)size, "None");
        break;
    case A_LONG:
        std::snprintf(text, (size_t)size, "%ld", (long)a->value.i);
        break;
    case A_FLOAT:
        std::snprintf(text, (size_t)size, "%f", (double)a->value.f);
        break;
    case A_SYMBOL:
        std::snprintf(text, (size_t)size, "%s", a->value.sym ? a->value.sym->name : "");
        break;
    default:
        std::snprintf(text, (size_t)size, "?");
        break;
    }
}

} // extern "C"
