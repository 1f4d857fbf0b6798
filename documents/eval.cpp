// Evaluation of message text: binbufs and stored atom arrays become messages
// sent with typedmess.
//
// One evaluator serves both forms; a source yields the atoms one by one and
// a style gives the differences (diagnostic texts, "#i1"/"#f1" symbols).
// Invariants:
// - The walk keeps offsets, never pointers, across sends: a receiver may
//   change the binbuf being evaluated (the binbuf source recomputes its value
//   position whenever the binbuf's generation changed, so kinds and values
//   always stay paired) or replace an atom buffer (the slot source reads the
//   slot again for every atom). Reporting an error counts as a send, since
//   error listeners receive it as a message.
// - Each thread has its own message stack of 666 atoms. A message is built
//   at the top and the top is raised as atoms are pushed, so evaluations
//   nested inside a send (or inside an error listener) start above it; every
//   evaluation restores the top it found. The overflow check stops at the
//   stack's real end; a message longer than the stack is dropped with an
//   alert, or handed (as far as it fits) to the overflow handler, which the
//   document loader uses to keep the box and name its place.
// - Argument 0 of binbuf_eval is a process-wide unique number (atomic).
#include "documents/documents_int.h"

#include <cstdio>

namespace kiv {
namespace {

constexpr int kStackAtoms = 666;

struct MessageStack {
    t_atom atoms[kStackAtoms];
    int top = 0;
};
thread_local MessageStack t_stack;

std::atomic<long> g_load_number{1000};
std::atomic<OverflowHandler> g_overflow{nullptr};

enum class Style { binbuf, array };

struct Context {
    EvalArgs args;
    int nargs; // $n is valid for n from 1 to nargs
    Style style;
};

// The atom's symbol, or the empty symbol for a null one. (Read by value: the
// packed atom's pointer is not aligned.)
t_symbol* symbol_of(const t_atom& a) {
    t_symbol* s = a.value.sym;
    return s ? s : sym::empty;
}

bool is_separator(const t_atom& a) {
    return a.kind == A_SEMICOLON || a.kind == A_COMMA;
}

// An atom as diagnostics show it.
std::string label(const t_atom& a, Style st) {
    char buf[64];
    switch (a.kind) {
    case A_LONG:
        std::snprintf(buf, sizeof buf, "%ld", (long)a.value.i);
        return buf;
    case A_FLOAT:
        if (st == Style::binbuf) return "?";
        std::snprintf(buf, sizeof buf, "%.2f", (double)a.value.f);
        return buf;
    case A_SYMBOL: {
        std::string s = st == Style::binbuf ? "'" : "";
        return s + (a.value.sym ? a.value.sym->name : "");
    }
    case A_OBJECT:
        if (st == Style::array) return "?";
        return std::string("'") + (is_live(a.value.obj) ? class_name(a.value.obj)->name : "?");
    case A_SEMICOLON:
        return ";";
    case A_COMMA:
        return ",";
    case A_DOLLAR:
        std::snprintf(buf, sizeof buf, "$%ld", (long)a.value.i);
        return buf;
    case A_DOLLAR_SYMBOL:
        return std::string("$") + (a.value.sym ? a.value.sym->name : "");
    case A_NOTHING:
        return "(end)";
    default:
        return "?";
    }
}

// The dollar_symbol text d-rest with argument d put in place of the digit;
// null when d is not a valid argument.
t_symbol* substitute(const t_symbol* s, const Context& c) {
    if (!s) return nullptr;
    const char* t = s->name;
    if (t[0] < '0' || t[0] > '9') return nullptr;
    int d = t[0] - '0';
    if (c.nargs == 0 || d > c.nargs) return nullptr;
    const t_atom& arg = c.args.args[d];
    char head[64];
    const char* h = head;
    switch (arg.kind) {
    case A_LONG:
        std::snprintf(head, sizeof head, "%ld", (long)arg.value.i);
        break;
    case A_FLOAT:
        std::snprintf(head, sizeof head, "%.2f", (double)arg.value.f);
        break;
    case A_SYMBOL:
        h = arg.value.sym ? arg.value.sym->name : "";
        break;
    default:
        return nullptr;
    }
    size_t hl = std::strlen(h), rl = std::strlen(t + 1);
    char small[512];
    if (hl + rl < sizeof small) {
        std::memcpy(small, h, hl);
        std::memcpy(small + hl, t + 1, rl + 1);
        return gensym(small);
    }
    return gensym((std::string(h) + (t + 1)).c_str());
}

// The object a receiver-naming atom names, or null (reported).
void* resolve(const t_atom& a, const Context& c) {
    t_symbol* s = nullptr;
    switch (a.kind) {
    case A_SYMBOL:
        s = a.value.sym;
        break;
    case A_DOLLAR: {
        long n = a.value.i;
        if (n < 1 || n > c.nargs) {
            error("%s: argument out of range", label(a, c.style).c_str());
            return nullptr;
        }
        const t_atom& arg = c.args.args[n];
        if (arg.kind != A_SYMBOL) {
            error("%s: not a symbol", label(arg, c.style).c_str());
            return nullptr;
        }
        s = arg.value.sym;
        break;
    }
    case A_DOLLAR_SYMBOL:
        s = substitute(a.value.sym, c);
        if (!s) {
            error("%s: argument out of range", label(a, c.style).c_str());
            return nullptr;
        }
        break;
    default:
        error("%s: not a symbol", label(a, c.style).c_str());
        return nullptr;
    }
    // Only an object receives: a name bound to a plain value (a hook name)
    // is no receiver.
    t_object* o = bound_object(s);
    if (!o) {
        error("%s: no such object", label(atom_sym(s), c.style).c_str());
        return nullptr;
    }
    return o;
}

// "#i1".."#i9" and "#f1".."#f9" (array style: they stand for 0).
int hash_zero(const t_symbol* s) {
    if (!s) return 0;
    const char* t = s->name;
    if (t[0] == '#' && (t[1] == 'i' || t[1] == 'f') && t[2] >= '1' && t[2] <= '9' && !t[3])
        return t[1] == 'i' ? A_LONG : A_FLOAT;
    return 0;
}

// One atom of a message as it is sent. false: the message is dropped.
bool convert(const t_atom& a, const Context& c, t_atom& out) {
    bool bin = c.style == Style::binbuf;
    switch (a.kind) {
    case A_LONG:
    case A_FLOAT:
        out = a;
        return true;
    case A_SYMBOL:
        if (!bin) {
            if (int k = hash_zero(a.value.sym)) {
                out = k == A_LONG ? atom_long(0) : atom_float(0);
                return true;
            }
        }
        out = a;
        return true;
    case A_DOLLAR: {
        long n = a.value.i;
        if (n >= 1 && n <= c.nargs) {
            out = c.args.args[n];
            return true;
        }
        if (bin)
            error("\"$\" variable out of range");
        else
            error("\"$\" variable out of range (%d)", (int)n);
        char buf[32];
        std::snprintf(buf, sizeof buf, "$%ld", n);
        out = atom_sym(gensym(buf));
        return true;
    }
    case A_DOLLAR_SYMBOL:
        if (t_symbol* s = substitute(a.value.sym, c)) {
            out = atom_sym(s);
            return true;
        }
        error(bin ? "\"$\" variable out of range" : "\"$\" symbol variable out of range");
        out = atom_sym(symbol_of(a));
        return true;
    default:
        if (bin)
            error("%s: bad argument", label(a, c.style).c_str());
        else
            error("bad argument (%d)", (int)a.kind);
        return false;
    }
}

void* send(void* rcv, t_atom* m, int n) {
    auto* x = static_cast<t_object*>(rcv);
    if (m[0].kind == A_SYMBOL) return typedmess(x, symbol_of(m[0]), n - 1, m + 1);
    if (m[0].kind == A_LONG || m[0].kind == A_FLOAT) {
        if (n == 1) return typedmess(x, m[0].kind == A_LONG ? sym::int_ : sym::float_, 1, m);
        return typedmess(x, sym::list, n, m);
    }
    error("badly formed message");
    return nullptr;
}

template <class Source>
void* evaluate(Source& src, void* receiver, const Context& c, EvalOutcome* outcome = nullptr) {
    MessageStack& st = t_stack;
    const int base = st.top;
    void* result = nullptr;
    void* rcv = receiver;
    t_atom a;
    bool more = src.next(a);
    while (more) {
        if (a.kind == A_SEMICOLON) {
            rcv = nullptr;
            more = src.next(a);
            continue;
        }
        if (a.kind == A_COMMA) {
            more = src.next(a);
            continue;
        }
        if (!rcv) {
            rcv = resolve(a, c);
            more = src.next(a);
            if (!rcv)
                while (more && !is_separator(a))
                    more = src.next(a);
            continue;
        }
        // One message, up to the next separator; the separator itself is
        // taken at the top of the loop.
        int n = 0;
        long total = 0; // atoms of the message, also those beyond the stack
        bool drop = false;
        for (; more && !is_separator(a); more = src.next(a)) {
            ++total;
            if (drop || base + n >= kStackAtoms) continue;
            t_atom out;
            if (!convert(a, c, out)) {
                drop = true;
                continue;
            }
            st.atoms[base + n++] = out;
            st.top = base + n;
        }
        if (!drop && total > n) {
            // Too long for the stack: the overflow handler (a document being
            // loaded) may take what fits; otherwise the message is dropped.
            OverflowHandler h = g_overflow.load(std::memory_order_relaxed);
            if (!(h && n > 0 && h(rcv, st.atoms + base, n, total))) ouchstring("Message stack overflow");
            drop = true;
        }
        if (!drop && n > 0) {
            if (depth_exceeded()) { // reported; the scheduler is halted
                if (outcome) outcome->stopped = true;
                break;
            }
            result = send(rcv, st.atoms + base, n);
            if (outcome) outcome->sent = true;
        }
        st.top = base;
    }
    st.top = base;
    return result;
}

struct BinbufSource {
    t_binbuf* b;
    long index = 0;
    long vpos = 0;
    uint32_t gen;
    explicit BinbufSource(t_binbuf* bb) : b(bb), gen(bb->generation) {}
    bool next(t_atom& a) {
        if (!b->storage) return false;
        if (b->generation != gen) {
            if (index > b->count) index = b->count;
            vpos = binbuf_value_pos(b, index);
            gen = b->generation;
        }
        return binbuf_getatom(b, &index, &vpos, &a) == 0;
    }
};

struct ArraySource {
    const t_atom* atoms;
    long count;
    long index = 0;
    bool next(t_atom& a) {
        if (index >= count) return false;
        a = atoms[index++];
        return true;
    }
};

struct SlotSource {
    t_atombuf* const* slot;
    long index = 0;
    bool next(t_atom& a) {
        const t_atombuf* b = *slot;
        if (!b || index >= b->count) return false;
        const t_atom* p = b->atoms;
        a = p[index++];
        return true;
    }
};

Context array_context(long argc, const t_atom* argv) {
    Context c;
    c.style = Style::array;
    c.args.args[0] = atom_long(0);
    if (argc < 0 || !argv) argc = 0;
    c.nargs = argc > 9 ? 9 : static_cast<int>(argc);
    for (int i = 1; i < 10; ++i)
        c.args.args[i] = i <= c.nargs ? argv[i - 1] : atom_long(0);
    return c;
}

long next_load_number() {
    return g_load_number.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

void set_overflow_handler(OverflowHandler h) {
    g_overflow.store(h);
}

EvalArgs make_eval_args(long argc, const t_atom* argv) {
    EvalArgs e;
    e.args[0] = atom_long(next_load_number());
    if (argc < 0 || !argv) argc = 0;
    for (int i = 1; i < 10; ++i)
        e.args[i] = i <= argc ? argv[i - 1] : atom_long(0);
    return e;
}

void* binbuf_eval_args(t_binbuf* b, const EvalArgs& args, void* receiver, EvalOutcome* outcome) {
    if (!b || !b->storage) return nullptr;
    Context c{args, 9, Style::binbuf};
    BinbufSource src(b);
    return evaluate(src, receiver, c, outcome);
}

void* eval_atoms(long count, const t_atom* atoms, void* receiver, long argc, const t_atom* argv) {
    if (count <= 0 || !atoms) return nullptr;
    Context c = array_context(argc, argv);
    ArraySource src{atoms, count};
    return evaluate(src, receiver, c);
}

void* eval_atombuf(t_atombuf* const* slot, void* receiver, long argc, const t_atom* argv) {
    if (!slot) return nullptr;
    Context c = array_context(argc, argv);
    SlotSource src{slot};
    return evaluate(src, receiver, c);
}

} // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void* binbuf_eval(t_binbuf* b, long argc, t_atom* argv, void* receiver) {
    if (!b || !b->storage) return nullptr;
    return binbuf_eval_args(b, make_eval_args(argc, argv), receiver);
}

KIV_API void* atombuf_eval(long count, t_atom* atoms, void* receiver, long argc, t_atom* argv) {
    return eval_atoms(count, atoms, receiver, argc, argv);
}

} // extern "C"
