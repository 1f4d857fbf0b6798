// Named communication: send (s), receive (r), value (v), grab, pcontrol and
// error.
//
// Names are shared by every patcher in the program. The send, receive and
// value objects of one name share one relay: a hidden object bound to the
// name (its symbol's thing) with one untyped outlet. Each receive's own
// outlet is connected to the relay's outlet (an outlet passes on whatever
// it receives), so a send is the relay's outlet sending: one cord per
// receive, most recently connected first, and nothing allocated. The relay
// also holds the value shared by the value objects of its name.
//
// Invariants:
// - A relay is bound to its name from its first user to its last. The
//   relays alive are kept in a set, so a name's binding is recognised as a
//   relay without reading whatever else a name may be bound to.
// - A relay whose last user goes while a send through it is under way (a
//   receiver that frees the patch it belongs to) is unbound at once and
//   freed when that send returns: a send through a relay is bracketed by
//   its busy count, except a send of a single value or list to at most one
//   receive, which reads nothing of the relay or its outlet once the
//   receive has it (the kernel's single-cord send), and so needs none.
// - value outputs a copy of the stored atoms, so a receiver that stores a
//   new value meanwhile never changes the message being sent.
// - grab lends its outlets to its target's outlets (kiv::outlet_lend) for
//   exactly the time of one message: the loans end in reverse order
//   whatever the target does, fails or frees.
//
// Threads: messages run on whatever thread sends them (main thread, or the
// scheduler thread in timed code); objects are made and freed on the main
// thread, and so are relays. pcontrol's work and receive's `set` run on the
// main thread (deferred).
#include "objects/objects_int.h"

#include "documents/documents.h"
#include "patcher/patcher.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KIV_NAMES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define KIV_NAMES_ASAN 1
#endif
#endif

namespace kiv::objects {
namespace {

// ---------------------------------------------------------------------------
// The relay

constexpr long kInlineAtoms = 8;

struct Relay {
    t_object ob;
    t_symbol* name;
    t_outlet* out;
    long users; // send, receive and value objects using the name
    long receivers; // receives connected to the outlet
    int busy;   // sends through the relay under way
    bool doomed; // no users left: freed when the last send returns
    long count; // the stored value: count atoms at atoms
    long cap;
    t_atom* atoms; // inline until more than kInlineAtoms are stored
    t_atom inline_atoms[kInlineAtoms];
};

t_method_entry* g_relay = nullptr;

std::unordered_set<const void*>& relays() {
    static auto* s = new std::unordered_set<const void*>;
    return *s;
}

// The relay a name is bound to, or null (unbound, or bound to another kind
// of object, which is never read here).
Relay* relay_of(t_symbol* name) {
    void* t = name ? name->thing : nullptr;
    return t && relays().count(t) ? static_cast<Relay*>(t) : nullptr;
}

void relay_destroy(Relay* r) {
    if (r->atoms != r->inline_atoms) std::free(r->atoms);
    r->atoms = nullptr;
    freeobject(&r->ob);
}

// Brackets one send through a relay.
struct Busy {
    Relay* r;
    explicit Busy(Relay* relay) : r(relay) { ++r->busy; }
    ~Busy() {
        if (--r->busy == 0 && __builtin_expect(r->doomed, 0)) relay_destroy(r);
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
};

void* relay_bang(Relay* r) {
    Busy b(r);
    outlet_bang(r->out);
    return nullptr;
}
void* relay_int(Relay* r, long n) {
    Busy b(r);
    outlet_int(r->out, n);
    return nullptr;
}
void* relay_float(Relay* r, double f) {
    Busy b(r);
    outlet_float(r->out, f);
    return nullptr;
}
void* relay_list(Relay* r, t_symbol*, long argc, t_atom* argv) {
    Busy b(r);
    outlet_list(r->out, sym::list, argc, argv);
    return nullptr;
}
void* relay_fixfix(Relay* r, long a, long c) {
    Busy b(r);
    t_atom v[2] = {atom_long(a), atom_long(c)};
    outlet_anything(r->out, sym::fixfix, 2, v);
    return nullptr;
}
void* relay_anything(Relay* r, t_symbol* s, long argc, t_atom* argv) {
    Busy b(r);
    outlet_anything(r->out, s, argc, argv);
    return nullptr;
}

// The relay of a name for a new user: the one bound to it, or a new one
// when nothing is. Null after "<who>: <name>: already exists" when the name
// is bound to something else.
Relay* relay_get(t_symbol* name, const char* who) {
    if (Relay* r = relay_of(name)) {
        ++r->users;
        return r;
    }
    if (name->thing || reserved_name(name)) {
        error("%s: %s: already exists", who, name->name);
        return nullptr;
    }
    auto* r = static_cast<Relay*>(newobject(g_relay));
    if (!r) {
        error("%s: %s: out of memory", who, name->name);
        return nullptr;
    }
    r->name = name;
    r->out = outlet_new(r, nullptr);
    r->users = 1;
    r->receivers = 0;
    r->busy = 0;
    r->doomed = false;
    r->count = 0;
    r->cap = kInlineAtoms;
    r->atoms = r->inline_atoms;
    relays().insert(r);
    name->thing = r;
    return r;
}

// A user is done with its relay. The last one unbinds the name; the relay
// goes now, or when the send under way returns.
void relay_release(Relay* r) {
    if (!r || --r->users > 0) return;
    relays().erase(r);
    if (r->name->thing == r) r->name->thing = nullptr;
    if (r->busy > 0)
        r->doomed = true;
    else
        relay_destroy(r);
}

// Replaces the stored value by head (when not null) followed by argv.
// Storage grows when a longer value comes, and is kept.
void relay_store(Relay* r, const t_atom* head, long argc, const t_atom* argv) {
    if (argc < 0) argc = 0;
    long n = argc + (head ? 1 : 0);
    if (n > r->cap) {
        long cap = std::max(n, 2 * r->cap);
        auto* a = static_cast<t_atom*>(std::malloc(sizeof(t_atom) * static_cast<size_t>(cap)));
        if (!a) {
            error("value: %s: out of memory", r->name->name);
            return;
        }
        if (r->atoms != r->inline_atoms) std::free(r->atoms);
        r->atoms = a;
        r->cap = cap;
    }
    long i = 0;
    if (head) r->atoms[i++] = *head;
    if (argc > 0) std::memmove(r->atoms + i, argv, sizeof(t_atom) * static_cast<size_t>(argc));
    r->count = n;
}

// ---------------------------------------------------------------------------
// send, receive, value

struct Send {
    t_object ob;
    Relay* relay;
};

struct Receive {
    t_object ob;
    t_outlet* out;
    Relay* relay; // null while it has no name
};

struct Value {
    t_object ob;
    t_outlet* out;
    Relay* relay;
};

t_method_entry* g_send = nullptr;
t_method_entry* g_receive = nullptr;       // made without a name: an inlet for set
t_method_entry* g_receive_named = nullptr; // made with a name: no inlet
t_method_entry* g_value = nullptr;

// The relay a send, receive or value object uses, or null for any other
// object.
Relay* user_relay(const t_object* x) {
    if (!x) return nullptr;
    if (x->methods == g_send) return reinterpret_cast<const Send*>(x)->relay;
    if (x->methods == g_receive || x->methods == g_receive_named)
        return reinterpret_cast<const Receive*>(x)->relay;
    if (x->methods == g_value) return reinterpret_cast<const Value*>(x)->relay;
    return nullptr;
}

// dblclick on a send, receive or value: brings the next patcher holding
// another user of the same relay to the front. Further double-clicks on
// objects of the same name go on from there and start again after the
// last; another name starts afresh.
struct DblclickState {
    t_symbol* name = nullptr;
    size_t next = 0;
};
DblclickState g_dblclick;

void collect_patchers(t_patcher* p, const t_object* self, Relay* r, std::vector<t_patcher*>& out,
                      int depth) {
    if (depth > 256) return;
    bool taken = false;
    for (t_box* b = patcher::first_box(p); b; b = b->b_next) {
        t_object* o = b->b_object;
        if (!o || o == &b->b_ob || !is_live(o)) continue;
        if (!taken && o != self && user_relay(o) == r) {
            out.push_back(p);
            taken = true;
        }
        if (ispatcher(o) && reinterpret_cast<t_patcher*>(o) != p)
            collect_patchers(reinterpret_cast<t_patcher*>(o), self, r, out, depth + 1);
    }
}

void* user_dblclick(t_object* self) {
    Relay* r = user_relay(self);
    if (!r) return nullptr;
    struct Walk {
        const t_object* self;
        Relay* r;
        std::vector<t_patcher*> found;
    } w{self, r, {}};
    patcher::each_toplevel(
        [](t_patcher* p, void* arg) {
            auto* w = static_cast<Walk*>(arg);
            collect_patchers(p, w->self, w->r, w->found, 0);
        },
        &w);
    if (w.found.empty()) return nullptr;
    size_t i = g_dblclick.name == r->name ? g_dblclick.next : 0;
    if (i >= w.found.size()) i = 0;
    g_dblclick.name = r->name;
    g_dblclick.next = i + 1;
    typedmess(reinterpret_cast<t_object*>(w.found[i]), sym::front, 0, nullptr);
    return nullptr;
}

// send. With at most one receive, the send is the last thing done (a tail
// call): the relay may go during it.

[[gnu::noinline]] void* send_bang_many(Relay* r) {
    return relay_bang(r);
}
[[gnu::noinline]] void* send_int_many(Relay* r, long n) {
    return relay_int(r, n);
}
[[gnu::noinline]] void* send_float_many(Relay* r, double f) {
    return relay_float(r, f);
}
[[gnu::noinline]] void* send_list_many(Relay* r, long argc, t_atom* argv) {
    return relay_list(r, sym::list, argc, argv);
}

void* send_bang(Send* x) {
    Relay* r = x->relay;
    if (__builtin_expect(r->receivers > 1, 0)) return send_bang_many(r);
    return outlet_bang(r->out);
}
void* send_int(Send* x, long n) {
    Relay* r = x->relay;
    if (__builtin_expect(r->receivers > 1, 0)) return send_int_many(r, n);
    return outlet_int(r->out, n);
}
void* send_float(Send* x, double f) {
    Relay* r = x->relay;
    if (__builtin_expect(r->receivers > 1, 0)) return send_float_many(r, f);
    return outlet_float(r->out, f);
}
void* send_list(Send* x, t_symbol*, long argc, t_atom* argv) {
    Relay* r = x->relay;
    if (__builtin_expect(r->receivers > 1, 0)) return send_list_many(r, argc, argv);
    return outlet_list(r->out, sym::list, argc, argv);
}
void* send_fixfix(Send* x, long a, long b) {
    return relay_fixfix(x->relay, a, b);
}
void* send_anything(Send* x, t_symbol* s, long argc, t_atom* argv) {
    return relay_anything(x->relay, s, argc, argv);
}

// Preset capture: the receivers answer `preset` into a buffer of their own;
// each record is then copied into the capture with this send in place of
// the receiver, so recalling it sends the receiver's message through here.
t_binbuf* g_send_capture = nullptr;
t_binbuf* send_collecting() {
    return g_send_capture;
}

void* send_preset(Send* x) {
    if (!g_preset_hooks.collecting) return nullptr;
    t_binbuf* real = g_preset_hooks.collecting();
    if (!real) return nullptr;
    t_binbuf* mine = binbuf_new();
    if (!mine) return nullptr;
    t_binbuf* saved_capture = g_send_capture;
    auto saved_hook = g_preset_hooks.collecting;
    g_send_capture = mine;
    g_preset_hooks.collecting = send_collecting;
    relay_anything(x->relay, sym::preset, 0, nullptr);
    g_preset_hooks.collecting = saved_hook;
    g_send_capture = saved_capture;
    // Each record: the receiver, its class name, then the message.
    std::vector<t_atom> rec;
    long i = 0, v = 0;
    t_atom a;
    auto flush = [&] {
        if (rec.size() >= 2) {
            rec[0] = atom_obj(x);
            rec[1] = atom_sym(sym::send);
            t_atom semi;
            semi.kind = A_SEMICOLON;
            semi.value.i = 0;
            rec.push_back(semi);
            binbuf_append_atoms(real, static_cast<long>(rec.size()), rec.data());
        }
        rec.clear();
    };
    while (binbuf_getatom(mine, &i, &v, &a) == 0) {
        if (a.kind == A_SEMICOLON)
            flush();
        else
            rec.push_back(a);
    }
    flush();
    freeobject(reinterpret_cast<t_object*>(mine));
    return nullptr;
}

void send_free(Send* x) {
    relay_release(x->relay);
    x->relay = nullptr;
}

void* send_new(t_symbol*, long argc, t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_SYMBOL || !argv[0].value.sym || !argv[0].value.sym->name[0]) {
        error("send: new: missing or bad arguments");
        return nullptr;
    }
    Relay* r = relay_get(argv[0].value.sym, "send");
    if (!r) return nullptr;
    auto* x = static_cast<Send*>(newobject(g_send));
    if (!x) {
        relay_release(r);
        return nullptr;
    }
    x->relay = r;
    return x;
}

// receive

void receive_disconnect(Receive* x) {
    if (!x->relay) return;
    outlet_rm(x->relay->out, x->out);
    --x->relay->receivers;
    Relay* old = x->relay;
    x->relay = nullptr;
    relay_release(old);
}

// set, on the main thread: another name connects to its relay (on failure
// the old connection stays), the empty symbol only disconnects, the same
// name does nothing.
void* receive_doset(Receive* x, t_symbol* name, long, t_atom*) {
    if (!name || name == sym::empty) {
        receive_disconnect(x);
        return nullptr;
    }
    if (x->relay && x->relay->name == name) return nullptr;
    Relay* r = relay_get(name, "receive");
    if (!r) return nullptr;
    receive_disconnect(x);
    x->relay = r;
    outlet_add(r->out, x->out);
    ++r->receivers;
    return nullptr;
}

void* receive_set(Receive* x, t_symbol* name) {
    defer(x, as_method(receive_doset), name ? name : sym::empty, 0, nullptr);
    return nullptr;
}

void receive_free(Receive* x) {
    receive_disconnect(x);
}

void* receive_new(t_symbol*, long argc, t_atom* argv) {
    t_symbol* name = argc > 0 && argv[0].kind == A_SYMBOL && argv[0].value.sym &&
                             argv[0].value.sym->name[0]
                         ? argv[0].value.sym
                         : nullptr;
    Relay* r = nullptr;
    if (name && !(r = relay_get(name, "receive"))) return nullptr;
    auto* x = static_cast<Receive*>(newobject(name ? g_receive_named : g_receive));
    if (!x) {
        relay_release(r);
        return nullptr;
    }
    x->out = outlet_new(x, nullptr);
    x->relay = r;
    if (r) {
        outlet_add(r->out, x->out);
        ++r->receivers;
    }
    return x;
}

// value

// Outputs a copy of several stored atoms: a receiver may store a new value
// while this one goes out.
[[gnu::noinline]] void value_output_copy(Value* x, Relay* r) {
    long n = r->count;
    constexpr long kStack = 64;
    t_atom stack[kStack];
    if (n <= kStack) {
        std::memcpy(stack, r->atoms, sizeof(t_atom) * static_cast<size_t>(n));
        outlet_atoms(x->out, n, stack);
        return;
    }
    std::vector<t_atom> heap(r->atoms, r->atoms + n);
    outlet_atoms(x->out, n, heap.data());
}

void* value_bang(Value* x) {
    Relay* r = x->relay;
    if (r->count == 1) { // one number: passed by value
        const t_atom& a = r->atoms[0];
        if (a.kind == A_LONG) return outlet_int(x->out, a.value.i);
        if (a.kind == A_FLOAT) return outlet_float(x->out, a.value.f);
    }
    if (r->count > 0) value_output_copy(x, r);
    return nullptr;
}

void* value_int(Value* x, long n) {
    Relay* r = x->relay;
    r->atoms[0] = atom_long(n); // there is always room for one atom
    r->count = 1;
    return nullptr;
}
void* value_float(Value* x, double f) {
    Relay* r = x->relay;
    r->atoms[0] = atom_float(f);
    r->count = 1;
    return nullptr;
}
void* value_symbol(Value* x, t_symbol* s) {
    t_atom head = atom_sym(sym::symbol);
    t_atom a = atom_sym(s ? s : sym::empty);
    relay_store(x->relay, &head, 1, &a);
    return nullptr;
}
void* value_list(Value* x, t_symbol*, long argc, t_atom* argv) {
    relay_store(x->relay, nullptr, argc, argv);
    return nullptr;
}
void* value_anything(Value* x, t_symbol* s, long argc, t_atom* argv) {
    t_atom head = atom_sym(s);
    relay_store(x->relay, &head, argc, argv);
    return nullptr;
}

void value_free(Value* x) {
    relay_release(x->relay);
    x->relay = nullptr;
}

void* value_new(t_symbol*, long argc, t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_SYMBOL || !argv[0].value.sym || !argv[0].value.sym->name[0]) {
        error("value: new: missing or bad arguments");
        return nullptr;
    }
    Relay* r = relay_get(argv[0].value.sym, "value");
    if (!r) return nullptr;
    auto* x = static_cast<Value*>(newobject(g_value));
    if (!x) {
        relay_release(r);
        return nullptr;
    }
    x->relay = r;
    x->out = outlet_new(x, nullptr);
    if (argc > 1) relay_store(r, nullptr, argc - 1, argv + 1);
    return x;
}

// ---------------------------------------------------------------------------
// grab

constexpr long kGrabMax = 100;

struct Grab {
    t_object ob;
    long count;
    t_outlet** outs;    // outs[0] the leftmost
    t_outlet* reach;    // made without a name: the rightmost outlet, to the target
    t_symbol* name;     // or the target's name
};

t_method_entry* g_grab = nullptr;

t_object* grab_target(Grab* x) {
    if (x->name) return object_bound_to(x->name);
    t_object* obj = nullptr;
    bool leftmost = false;
    if (outlet_cords(x->reach, &obj, &leftmost, 1) < 1 || !leftmost) return nullptr;
    return obj;
}

// Sends the message to the target with its outlets lent to grab's.
void grab_deliver(Grab* x, t_symbol* sel, long argc, t_atom* argv) {
    t_object* target = grab_target(x);
    if (!target || target == &x->ob) return;
    OutletLoan loans[kGrabMax];
    int n = lend_outlets(target, x->outs, static_cast<int>(x->count), loans);
    typedmess(target, sel, argc, argv);
    end_loans(loans, n);
}

void* grab_bang(Grab* x) {
    grab_deliver(x, sym::bang, 0, nullptr);
    return nullptr;
}
void* grab_int(Grab* x, long n) {
    t_atom a = atom_long(n);
    grab_deliver(x, sym::int_, 1, &a);
    return nullptr;
}
void* grab_float(Grab* x, double f) {
    t_atom a = atom_float(f);
    grab_deliver(x, sym::float_, 1, &a);
    return nullptr;
}
void* grab_set(Grab* x, t_symbol* s) {
    t_atom a = atom_sym(s ? s : sym::empty);
    grab_deliver(x, sym::set, 1, &a);
    return nullptr;
}
void* grab_list(Grab* x, t_symbol*, long argc, t_atom* argv) {
    grab_deliver(x, sym::list, argc, argv);
    return nullptr;
}
void* grab_anything(Grab* x, t_symbol* s, long argc, t_atom* argv) {
    grab_deliver(x, s, argc, argv);
    return nullptr;
}

void grab_free(Grab* x) {
    std::free(x->outs);
    x->outs = nullptr;
}

void* grab_new(t_symbol*, long argc, t_atom* argv) {
    long count = 1;
    t_symbol* name = nullptr;
    long i = 0;
    if (i < argc && is_number(argv[i])) {
        count = argv[i].kind == A_LONG ? argv[i].value.i : float_to_long(argv[i].value.f);
        ++i;
    }
    if (i < argc && argv[i].kind == A_SYMBOL && argv[i].value.sym && argv[i].value.sym->name[0])
        name = argv[i].value.sym;
    count = std::clamp(count, 1L, kGrabMax);
    auto* x = static_cast<Grab*>(newobject(g_grab));
    if (!x) return nullptr;
    x->count = count;
    x->name = name;
    x->reach = nullptr;
    x->outs = array_new<t_outlet*>(count);
    if (!x->outs) {
        freeobject(&x->ob);
        return nullptr;
    }
    // Right to left: the reaching outlet is the rightmost.
    if (!name) x->reach = outlet_new(x, "grab");
    for (long k = count - 1; k >= 0; --k)
        x->outs[k] = outlet_new(x, nullptr);
    return x;
}

// ---------------------------------------------------------------------------
// pcontrol: acts on the subpatchers its outlet is connected to, later and
// on the main thread.

struct Pcontrol {
    t_object ob;
    t_outlet* out;
};

t_method_entry* g_pcontrol = nullptr;

// The patchers the outlet's cords reach (a subpatcher's inlets belong to
// the patcher itself).
std::vector<t_object*> connected_patchers(Pcontrol* x) {
    int n = outlet_cords(x->out, nullptr, nullptr, 0);
    std::vector<t_object*> objs(static_cast<size_t>(n));
    std::unique_ptr<bool[]> left(new bool[static_cast<size_t>(std::max(n, 1))]);
    n = std::min(n, outlet_cords(x->out, objs.data(), left.get(), n));
    objs.resize(static_cast<size_t>(n));
    std::vector<t_object*> out;
    for (t_object* o : objs)
        if (ispatcher(o) && std::find(out.begin(), out.end(), o) == out.end()) out.push_back(o);
    return out;
}

long number_arg(long argc, const t_atom* argv, long i) {
    if (i >= argc) return 0;
    if (argv[i].kind == A_LONG) return argv[i].value.i;
    if (argv[i].kind == A_FLOAT) return float_to_long(argv[i].value.f);
    return 0;
}

// Opens a document found by name as a new top-level patcher with the
// arguments; to the front unless shrouded.
void pcontrol_open_document(long argc, t_atom* argv, bool front) {
    if (argc < 1 || argv[0].kind != A_SYMBOL || !argv[0].value.sym) {
        error("pcontrol: load: missing or bad arguments");
        return;
    }
    const char* name = argv[0].value.sym->name;
    char buf[KIV_MAX_FILENAME_CHARS];
    if (std::strlen(name) >= sizeof buf) {
        error("pcontrol: %s: not found", name);
        return;
    }
    std::snprintf(buf, sizeof buf, "%s", name);
    t_path path = 0;
    t_fourcc type = 0;
    const t_fourcc types[2] = {KIV_FOURCC('k', 'i', 'v', 'b'), KIV_FOURCC('T', 'E', 'X', 'T')};
    if (locatefile_extended(buf, &path, &type, types, 2) != 0) {
        error("pcontrol: %s: not found", name);
        return;
    }
    void* p = intload(buf, path, nullptr, argc - 1, argv + 1, 0);
    if (p && front) typedmess(static_cast<t_object*>(p), sym::front, 0, nullptr);
}

void* pcontrol_do(Pcontrol* x, t_symbol* s, long argc, t_atom* argv) {
    static t_symbol* s_load = gensym("load");
    static t_symbol* s_shroud = gensym("shroud");
    if (s == s_load || s == s_shroud) {
        pcontrol_open_document(argc, argv, s == s_load);
        return nullptr;
    }
    // Window-system messages of the patcher: fetched and called directly;
    // a patcher without the method (no windows) is left alone.
    for (t_object* p : connected_patchers(x)) {
        if (s == sym::enable) {
            using Rock = void* (*)(t_object*, long, long);
            if (method m = zgetfn(p, sym::setrock))
                reinterpret_cast<Rock>(m)(p, number_arg(argc, argv, 0) != 0, number_arg(argc, argv, 1));
        } else if (s == sym::open || s == sym::close) {
            using Plain = void* (*)(t_object*);
            if (method m = zgetfn(p, s == sym::open ? sym::dblclick : sym::wclose))
                reinterpret_cast<Plain>(m)(p);
        }
    }
    return nullptr;
}

void* pcontrol_later(Pcontrol* x, t_symbol* s, long argc, t_atom* argv) {
    defer_low(x, as_method(pcontrol_do), s, static_cast<short>(std::min(argc, 255L)), argv);
    return nullptr;
}

void* pcontrol_help(Pcontrol*) {
    return nullptr;
}

void* pcontrol_new() {
    auto* x = static_cast<Pcontrol*>(newobject(g_pcontrol));
    if (!x) return nullptr;
    x->out = outlet_new(x, nullptr);
    return x;
}

// ---------------------------------------------------------------------------
// error: while active, every error posted comes out as the message `error`
// followed by its text as atoms.

struct ErrorObject {
    t_object ob;
    t_outlet* out;
    bool active;
};

t_method_entry* g_error = nullptr;

void error_activate(ErrorObject* x, bool on) {
    if (on == x->active) return;
    x->active = on;
    if (on)
        error_listener_add(&x->ob);
    else
        error_listener_remove(&x->ob);
}

void* error_int(ErrorObject* x, long n) {
    error_activate(x, n != 0);
    return nullptr;
}
void* error_float(ErrorObject* x, double f) {
    error_activate(x, f != 0.0);
    return nullptr;
}
void* error_error(ErrorObject* x, t_symbol*, long argc, t_atom* argv) {
    outlet_anything(x->out, sym::error, argc, argv);
    return nullptr;
}

void error_free(ErrorObject* x) {
    error_activate(x, false);
}

void* error_new(long active) {
    auto* x = static_cast<ErrorObject*>(newobject(g_error));
    if (!x) return nullptr;
    x->active = false;
    x->out = outlet_new(x, nullptr);
    error_activate(x, active != 0);
    return x;
}

} // namespace

bool reserved_name(t_symbol* name) {
    static t_symbol* const hashQ = gensym("#Q");
    for (t_symbol* t : {sym::hashN, sym::hashP, sym::hashT, sym::hashK, sym::hashL, sym::hashX, sym::hashB,
                        sym::hashC, sym::hashI, sym::hashBP, hashQ})
        if (name == t) return true;
    return false;
}

t_object* object_bound_to(t_symbol* name) {
    void* t = name ? name->thing : nullptr;
    auto a = reinterpret_cast<uintptr_t>(t);
    if (a < 65536 || (a & (alignof(void*) - 1)) != 0) return nullptr;
#ifdef KIV_NAMES_ASAN
    if (__asan_region_is_poisoned(t, sizeof(t_object))) return nullptr;
#endif
    return is_live(t) ? static_cast<t_object*>(t) : nullptr;
}

void register_names() {
    g_relay = class_define({
        .name = "relay",
        .size = sizeof(Relay),
        .methods = {{"bang", as_method(relay_bang)},
                    {"int", as_method(relay_int), {A_LONG}},
                    {"float", as_method(relay_float), {A_FLOAT}},
                    {"list", as_method(relay_list), {A_UNTYPED}},
                    {"fixfix", as_method(relay_fixfix), {A_LONG, A_LONG}},
                    {"anything", as_method(relay_anything), {A_UNTYPED}}},
    });
    g_send = class_define({
        .name = "send",
        .ctor = as_method(send_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(send_free),
        .size = sizeof(Send),
        .aliases = {"s"},
        .methods = {{"bang", as_method(send_bang)},
                    {"int", as_method(send_int), {A_LONG}},
                    {"float", as_method(send_float), {A_FLOAT}},
                    {"list", as_method(send_list), {A_UNTYPED}},
                    {"fixfix", as_method(send_fixfix), {A_LONG, A_LONG}},
                    {"dblclick", as_method(user_dblclick)},
                    {"preset", as_method(send_preset)},
                    {"anything", as_method(send_anything), {A_UNTYPED}}},
    });
    // receive without a name has an inlet for `set`; the variant table with
    // a name has none. receive_new picks one.
    g_receive = class_define({
        .name = "receive",
        .freefn = as_method(receive_free),
        .size = sizeof(Receive),
        .methods = {{"set", as_method(receive_set), {A_DEFAULT_SYMBOL}},
                    {"dblclick", as_method(user_dblclick)},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });
    g_receive_named = class_define({
        .name = "receive",
        .ctor = as_method(receive_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(receive_free),
        .size = sizeof(Receive),
        .aliases = {"r"},
        .methods = {{"set", as_method(receive_set), {A_DEFAULT_SYMBOL}},
                    {"dblclick", as_method(user_dblclick)},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
        .flags = kClassNoInlet,
    });
    g_value = class_define({
        .name = "value",
        .ctor = as_method(value_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(value_free),
        .size = sizeof(Value),
        .aliases = {"v"},
        .methods = {{"bang", as_method(value_bang)},
                    {"int", as_method(value_int), {A_LONG}},
                    {"float", as_method(value_float), {A_FLOAT}},
                    {"symbol", as_method(value_symbol), {A_SYMBOL}},
                    {"list", as_method(value_list), {A_UNTYPED}},
                    {"dblclick", as_method(user_dblclick)},
                    {"anything", as_method(value_anything), {A_UNTYPED}}},
    });
    g_grab = class_define({
        .name = "grab",
        .ctor = as_method(grab_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(grab_free),
        .size = sizeof(Grab),
        .methods = {{"bang", as_method(grab_bang)},
                    {"int", as_method(grab_int), {A_LONG}},
                    {"float", as_method(grab_float), {A_FLOAT}},
                    {"set", as_method(grab_set), {A_DEFAULT_SYMBOL}},
                    {"list", as_method(grab_list), {A_UNTYPED}},
                    {"anything", as_method(grab_anything), {A_UNTYPED}}},
    });
    g_pcontrol = class_define({
        .name = "pcontrol",
        .ctor = as_method(pcontrol_new),
        .size = sizeof(Pcontrol),
        .methods = {{"enable", as_method(pcontrol_later), {A_UNTYPED}},
                    {"open", as_method(pcontrol_later), {A_UNTYPED}},
                    {"close", as_method(pcontrol_later), {A_UNTYPED}},
                    {"load", as_method(pcontrol_later), {A_UNTYPED}},
                    {"shroud", as_method(pcontrol_later), {A_UNTYPED}},
                    {"help", as_method(pcontrol_help)}},
    });
    g_error = class_define({
        .name = "error",
        .ctor = as_method(error_new),
        .ctor_kinds = {A_DEFAULT_LONG},
        .freefn = as_method(error_free),
        .size = sizeof(ErrorObject),
        .methods = {{"int", as_method(error_int), {A_LONG}},
                    {"float", as_method(error_float), {A_FLOAT}},
                    {"error", as_method(error_error), {A_UNTYPED}}},
    });
}

} // namespace kiv::objects
