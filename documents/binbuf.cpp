// The binbuf record: creation, growth, appending, walking and deletion.
//
// Storage layout and invariants: documents_int.h. Growth never loses data:
// the handle is grown first, and only once that succeeded are the values
// moved and the new atoms written, so a failed append leaves the binbuf as
// it was. The storage handle comes from the toolbox directly (not through
// newhandle), because timed code legitimately fills binbufs at interrupt
// level.
#include "documents/documents_int.h"
#include "toolbox/memory.h"

#include <cstdarg>
#include <mutex>

namespace kiv {
namespace {

thread_local bool t_grow_failed = false;

long round4(long n) {
    return (n + 3) & ~3L;
}

bool reset_storage(t_binbuf* b) {
    if (!b->storage) {
        b->storage = tb::NewHandle(4);
        if (!b->storage) return false;
    } else if (tb::GetHandleSize(b->storage) != 4) {
        tb::SetHandleSize(b->storage, 4); // a failed shrink only keeps spare room
    }
    b->value_offset = 4;
    b->count = 0;
    b->used = 4;
    (*b->storage)[0] = 0;
    ++b->generation;
    return true;
}

// The class's functions take exactly the types the kernel calls them with
// (free functions an object, untyped methods a plain pointer).
void binbuf_free_fn(t_object* x) {
    auto* b = reinterpret_cast<t_binbuf*>(x);
    if (b->storage) tb::DisposeHandle(b->storage);
    b->storage = nullptr;
}

void* binbuf_set_m(void* x, t_symbol* s, long argc, t_atom* argv) {
    binbuf_set(static_cast<t_binbuf*>(x), s, argc, argv);
    return nullptr;
}
void* binbuf_append_m(void* x, t_symbol* s, long argc, t_atom* argv) {
    binbuf_append(static_cast<t_binbuf*>(x), s, argc, argv);
    return nullptr;
}

t_method_entry* binbuf_class() {
    static t_method_entry* cls = [] {
        return class_define({
            .name = "binbuf",
            .freefn = as_method(binbuf_free_fn),
            .size = sizeof(t_binbuf),
            .methods = {{"set", as_method(binbuf_set_m), {A_UNTYPED}},
                        {"append", as_method(binbuf_append_m), {A_UNTYPED}}},
            .flags = kClassPlain,
        });
    }();
    return cls;
}

bool usable(const t_binbuf* b) {
    return b && b->storage;
}

// "$" followed by a digit 1 to 9: the form that message text reads as a
// dollar reference.
bool dollar_digit(const char* s) {
    return s[0] == '$' && s[1] >= '1' && s[1] <= '9';
}

} // namespace

void set_grow_failed(bool on) {
    t_grow_failed = on;
}
bool binbuf_grow_failed() {
    return t_grow_failed;
}

bool binbuf_add(t_binbuf* b, long n, const t_atom* atoms, bool generous) {
    if (!usable(b)) return false;
    if (n <= 0) return true;
    long values = 0;
    long stored = 0;
    for (long i = 0; i < n; ++i) {
        int sz = value_size(atoms[i].kind);
        if (sz < 0) continue; // never stored
        values += sz;
        ++stored;
    }
    long kinds_needed = round4(b->count + stored + 1);
    long new_vo = b->value_offset;
    if (kinds_needed > new_vo) new_vo = kinds_needed + (generous ? ((kinds_needed / 4) & ~3L) : 0);
    long shift = new_vo - b->value_offset;
    long new_used = b->used + shift + values;
    long have = tb::GetHandleSize(b->storage);
    if (new_used > have) {
        long want = generous ? new_used + new_used / 4 : new_used;
        tb::SetHandleSize(b->storage, want);
        if (tb::MemError() != tb::noErr) {
            warning("couldn't grow binbuf to %ld", new_used);
            t_grow_failed = true;
            return false;
        }
    }
    char* p = *b->storage;
    if (shift > 0)
        std::memmove(p + new_vo, p + b->value_offset, (size_t)(b->used - b->value_offset));
    b->used += shift;
    b->value_offset = new_vo;
    char* kinds = p + b->count;
    char* vals = p + b->used;
    for (long i = 0; i < n; ++i) {
        const t_atom& a = atoms[i];
        int sz = value_size(a.kind);
        if (sz < 0) continue;
        *kinds++ = static_cast<char>(a.kind);
        if (a.kind == A_FLOAT) {
            double d = a.value.f;
            std::memcpy(vals, &d, 8);
        } else if (sz == 4) {
            std::memcpy(vals, &a.value.i, 4);
        } else if (sz > 0) {
            void* v = a.value.sym;
            std::memcpy(vals, &v, sizeof v);
        }
        vals += sz;
    }
    b->count += stored;
    b->used += values;
    p[b->count] = 0;
    ++b->generation;
    return true;
}

long binbuf_value_pos(const t_binbuf* b, long index) {
    const char* p = *b->storage;
    long pos = 0;
    for (long i = 0; i < index && i < b->count; ++i)
        pos += value_size(static_cast<unsigned char>(p[i]));
    return pos;
}

long binbuf_count(const t_binbuf* b) {
    return usable(b) ? b->count : 0;
}

bool binbuf_append_atoms(t_binbuf* b, long argc, const t_atom* argv) {
    if (argc > 0 && !argv) return false;
    return binbuf_add(b, argc, argv, true);
}

void binbuf_clear(t_binbuf* b) {
    if (b) reset_storage(b);
}

// Removes the escapes of a stored symbol: a backslash makes the next
// character plain. A backslash at the very end escapes nothing and stays: a
// stored symbol that is one backslash (a hand-edited document may hold one)
// would otherwise become an empty symbol, which the next save loses.
std::string unescape(const char* s) {
    std::string out;
    for (; *s; ++s) {
        if (*s == '\\' && s[1]) ++s;
        out += *s;
    }
    return out;
}

void convert_message_atoms(long argc, t_atom* argv) {
    for (long i = 0; i < argc; ++i) {
        t_atom& a = argv[i];
        if (a.kind != A_SYMBOL || !a.value.sym) continue;
        const char* s = a.value.sym->name;
        if (s[0] == ';' && !s[1]) {
            a.kind = A_SEMICOLON;
            a.value.i = 0;
        } else if (s[0] == ',' && !s[1]) {
            a.kind = A_COMMA;
            a.value.i = 0;
        } else if (dollar_digit(s) && !s[2]) {
            a.kind = A_DOLLAR;
            a.value.i = s[1] - '0';
        } else if (dollar_digit(s) && !(s[2] >= '1' && s[2] <= '9')) {
            a.kind = A_DOLLAR_SYMBOL;
            a.value.sym = gensym(s + 1);
        } else if (std::strchr(s, '\\')) {
            a.value.sym = gensym(unescape(s).c_str());
        }
    }
}

void documents_init() { binbuf_class(); }

} // namespace kiv

using namespace kiv;

extern "C" {

KIV_API t_binbuf* binbuf_new(void) {
    auto* b = static_cast<t_binbuf*>(newobject(binbuf_class()));
    if (!b) return nullptr;
    b->storage = nullptr;
    b->generation = 0;
    if (!reset_storage(b)) {
        freeobject(&b->ob);
        return nullptr;
    }
    return b;
}

KIV_API void binbuf_append(t_binbuf* b, t_symbol* sel, long argc, t_atom* argv) {
    if (!usable(b) || argc <= 0 || !argv) return;
    convert_message_atoms(argc, argv);
    binbuf_add(b, argc, argv, true);
}

KIV_API void binbuf_set(t_binbuf* b, t_symbol* sel, long argc, t_atom* argv) {
    if (!usable(b)) return;
    if (argc > 0 && argv) convert_message_atoms(argc, argv);
    reset_storage(b);
    if (argc > 0 && argv) binbuf_add(b, argc, argv, false);
}

KIV_API void binbuf_insert(t_binbuf* b, t_symbol* sel, long argc, t_atom* argv) {
    if (!usable(b) || argc < 1 || !argv) return;
    if (argc > 256) {
        warning("message too long");
        argc = 256;
    }
    t_atom msg[257];
    for (long i = 0; i < argc; ++i) {
        t_atom& a = argv[i];
        if (a.kind == A_SYMBOL && a.value.sym) {
            const char* s = a.value.sym->name;
            if (s[0] == '#' && s[1] >= '0' && s[1] <= '9') {
                if (!s[2]) {
                    a.kind = A_DOLLAR;
                    a.value.i = s[1] - '0';
                } else if (!(s[2] >= '0' && s[2] <= '9')) {
                    a.kind = A_DOLLAR_SYMBOL;
                    a.value.sym = gensym(s + 1);
                }
            }
        }
        msg[i] = a;
    }
    msg[argc].kind = A_SEMICOLON;
    msg[argc].value.i = 0;
    binbuf_add(b, argc + 1, msg, true);
}

KIV_API void binbuf_vinsert(t_binbuf* b, const char* letters, ...) {
    if (!usable(b) || !letters) return;
    t_atom msg[32];
    long n = 0;
    va_list ap;
    va_start(ap, letters);
    for (int i = 0; letters[i] && i < 32; ++i) {
        switch (letters[i]) {
        case 'l':
            msg[n++] = atom_long(va_arg(ap, int));
            break;
        case 'f':
            msg[n++] = atom_float(va_arg(ap, double));
            break;
        case 's':
            msg[n++] = atom_sym(va_arg(ap, t_symbol*));
            break;
        case 'o':
            msg[n++] = atom_obj(va_arg(ap, void*));
            break;
        default:
            break;
        }
    }
    va_end(ap);
    // A null symbol pointer is taken as the empty symbol.
    for (long i = 0; i < n; ++i)
        if (msg[i].kind == A_SYMBOL && !msg[i].value.sym) msg[i].value.sym = sym::empty;
    binbuf_insert(b, nullptr, n, msg);
}

KIV_API short binbuf_getatom(t_binbuf* b, long* atom_index, long* value_pos, t_atom* out) {
    if (!usable(b) || !atom_index || !value_pos || !out) return 1;
    long i = *atom_index;
    long v = *value_pos;
    if (i < 0 || i >= b->count || v < 0) return 1;
    const char* p = *b->storage;
    int kind = static_cast<unsigned char>(p[i]);
    int sz = value_size(kind);
    if (kind == 0 || sz < 0 || b->value_offset + v + sz > b->used) return 1;
    read_value(kind, p + b->value_offset + v, *out);
    *atom_index = i + 1;
    *value_pos = v + sz;
    return 0;
}

KIV_API void binbuf_delete(t_binbuf* b, long first, long end, long first_value, long end_value) {
    if (!usable(b)) return;
    if (first < 0 || end < first || end > b->count || first_value != binbuf_value_pos(b, first) ||
        end_value != binbuf_value_pos(b, end)) {
        check_failed("binbuf_delete: bad range");
        return;
    }
    if (end == first) return;
    char* p = *b->storage;
    long vo = b->value_offset;
    std::memmove(p + first, p + end, (size_t)(b->count - end));
    b->count -= end - first;
    p[b->count] = 0;
    std::memmove(p + vo + first_value, p + vo + end_value, (size_t)(b->used - vo - end_value));
    b->used -= end_value - first_value;
    tb::SetHandleSize(b->storage, b->used < 4 ? 4 : b->used); // shrinking; a failure keeps room
    ++b->generation;
}

} // extern "C"
