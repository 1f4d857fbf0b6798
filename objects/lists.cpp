// Lists and storage objects: pack (list), unpack, swap, fswap, change,
// int (i), float (f) and bag.
//
// Each class holds values between messages. Invariants:
// - A slot (pack, unpack) keeps the type it was made with for the life of
//   the object and converts what it receives into that type.
// - Output from several outlets leaves right to left.
// - pack learns which inlet a message came through from its slot inlets:
//   each extra inlet is a general inlet whose receiver is a small object of
//   the class "pack inlet" that writes its inlet number into the pack's
//   current-inlet word, calls the pack's method and puts the word back (0
//   for the leftmost inlet, which is the object itself). It does what a
//   kernel proxy does without the proxy's thread bookkeeping (the global
//   critical region twice and a thread list per message), which only
//   proxy_getinlet needs and pack never asks.
// - The message path allocates nothing and interns nothing; bag's storage
//   grows only when an int is added.
// - bag and pack send while iterating over their own storage; a receiver
//   may send back into the object meanwhile, so loops re-read the count
//   and never hold pointers into storage across a send.
#include "objects/objects_int.h"
#include "kiv/binbuf.h"
#include "documents/documents.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace kiv::objects {

// Builds the classes that store, join, split and compare values between messages. register_lists
// fills the class pointers that the constructors hand to newobject, so it has to run before an
// object is made. A constructor reads its types and start values from the typed arguments and
// makes its outlets; after that, messages to the left inlet mostly store and send, while the other
// inlets store. Pack's extra inlets come back into the same pack methods through PackIn, with the
// pack's inlet word telling them where to store and whether to send. The global hooks here are
// read by pack_preset when the state of a pack is collected.
PresetHooks g_preset_hooks;

namespace {

// The atom's symbol, or the empty symbol when it holds none. (Read by value:
// the packed atom's pointer is not aligned.)
t_symbol* symbol_of(const t_atom& a) {
    t_symbol* s = a.kind == A_SYMBOL ? a.value.sym : nullptr;
    return s ? s : sym::empty;
}

// Converts a into the type of slot (int, float or symbol).
t_atom convert_to(int kind, const t_atom& a) {
    // The target kind decides the result, so a slot's type survives the write. A float 3.7 put
    // into an int slot becomes 3, a symbol put into a number slot becomes 0, and a number put into
    // a symbol slot becomes the empty symbol.
    switch (kind) {
    case A_LONG:
        return atom_long(a.kind == A_LONG    ? a.value.i
                         : a.kind == A_FLOAT ? float_to_long(a.value.f)
                                             : 0);
    case A_FLOAT:
        return atom_float(a.kind == A_FLOAT  ? a.value.f
                          : a.kind == A_LONG ? static_cast<float>(a.value.i)
                                             : 0.0f);
    default:
        return atom_sym(symbol_of(a));
    }
}

// Sends one atom alone: an int, a float, or a symbol as a message without
// arguments.
void output_atom(t_outlet* o, const t_atom& a) {
    // Atoms of other kinds, such as a semicolon, match no branch and send nothing.
    if (a.kind == A_LONG)
        outlet_int(o, a.value.i);
    else if (a.kind == A_FLOAT)
        outlet_float(o, a.value.f);
    else if (a.kind == A_SYMBOL)
        outlet_anything(o, symbol_of(a), 0, nullptr);
}


// Looks up the target's int method and calls it directly with a plain long, so no atom is built. A
// target without such a method is skipped silently.
void send_int_method(t_object* target, long v) {
    method m = getfn(target, sym::int_);
    if (m && m != nullfn) reinterpret_cast<void* (*)(t_object*, long)>(m)(target, v);
}

// ---------------------------------------------------------------------------
// pack

struct Pack {
    // The header has to stay the first member, since the pointer from newobject is used both as
    // the object and as the Pack.
    t_object ob;
    long inlet; // current-inlet word the slot inlets write
    // Number of slots and of inlets; at least 1, because pack_new replaces an empty argument list
    // by two ints.
    long count;
    // The kind field of each slot doubles as its declared type, so a write must keep it.
    t_atom* slots;
    t_object** ins; // ins[i] receives for inlet i (ins[0] unused)
    t_outlet* out;
};

// The receiver of one of pack's extra inlets.
struct PackIn {
    t_object ob;
    t_atom* slot; // the pack's slot of this inlet (the slot array never moves)
    // Not owned: the pack frees its PackIn objects in pack_free.
    Pack* owner;
    // Runs from 1 to count - 1, so a delivery through a PackIn can't be mistaken for the leftmost
    // inlet.
    long number;
};

t_method_entry* g_pack = nullptr;
t_method_entry* g_packin = nullptr;

// A symbol in the first slot becomes the message name and the other slots its arguments: slots foo
// 1 2 send the message foo with 1 2. With a number first, slots 5 1 2 send a list of all three.
void pack_output(Pack* x) {
    const t_atom& first = x->slots[0];
    if (first.kind == A_SYMBOL)
        outlet_anything(x->out, first.value.sym, x->count - 1, x->slots + 1);
    else
        outlet_list(x->out, sym::list, x->count, x->slots);
}

// An index outside the slots is ignored, so callers may pass one without checking it first.
void pack_store(Pack* x, long i, const t_atom& a) {
    if (i >= 0 && i < x->count) x->slots[i] = convert_to(x->slots[i].kind, a);
}

// The inlet word says which slot the number belongs to. An int slot is written in place, keeping
// the low 32 bits; the other types go through convert_to.
void* pack_int(Pack* x, long n) {
    long i = x->inlet;
    if (i >= 0 && i < x->count) {
        t_atom& slot = x->slots[i];
        if (slot.kind == A_LONG)
            slot.value.i = static_cast<int32_t>(n);
        else
            slot = convert_to(slot.kind, atom_long(n));
    }
    // Output happens for the leftmost inlet, after its slot is stored, so the list sent already
    // holds the new value.
    if (i == 0) pack_output(x);
    return nullptr;
}

void* pack_float(Pack* x, double f) {
    long i = x->inlet;
    pack_store(x, i, atom_float(f));
    if (i == 0) pack_output(x);
    return nullptr;
}

// Resends the stored slots unchanged; a bang that arrives through another inlet does nothing.
void* pack_bang(Pack* x) {
    if (x->inlet == 0) pack_output(x);
    return nullptr;
}

// In a number slot the symbol is stored as 0, and the left inlet still triggers output.
void* pack_symbol(Pack* x, t_symbol* s) {
    long i = x->inlet;
    pack_store(x, i, atom_sym(s));
    if (i == 0) pack_output(x);
    return nullptr;
}

// Spreads atoms rightward from slot i. Atoms past the last slot are dropped, and slots past the
// last atom keep their values: with 3 slots, i = 1 and 4 atoms, slots 1 and 2 are filled and two
// atoms are lost.
void pack_fill(Pack* x, long i, long argc, const t_atom* argv) {
    for (long k = 0; k < argc && i + k < x->count; ++k)
        pack_store(x, i + k, argv[k]);
}

// A list fills from the slot of the inlet it came through, not from slot 0, and makes the pack
// send when that inlet is the leftmost.
void* pack_list(Pack* x, t_symbol*, long argc, t_atom* argv) {
    long i = x->inlet;
    pack_fill(x, i, argc, argv);
    if (i == 0) pack_output(x);
    return nullptr;
}

// Stores like pack_list, starting at the current inlet, but sends nothing even from the leftmost
// one.
void* pack_set(Pack* x, t_symbol*, long argc, t_atom* argv) {
    pack_fill(x, x->inlet, argc, argv);
    return nullptr;
}

// The message name takes the current slot and its arguments the slots after it. A number slot
// can't hold a name and gets 0 of its own type, so foo 1 2 sent to three int slots gives 0 1 2.
void* pack_anything(Pack* x, t_symbol* s, long argc, t_atom* argv) {
    long i = x->inlet;
    pack_fill(x, i + 1, argc, argv);
    if (i >= 0 && i < x->count)
        x->slots[i] = x->slots[i].kind == A_SYMBOL  ? atom_sym(s)
                      : x->slots[i].kind == A_FLOAT ? atom_float(0)
                                                    : atom_long(0);
    if (i == 0) pack_output(x);
    return nullptr;
}

// Delivers the contents to the object bound to the named symbol instead of the outlet, in the same
// form as pack_output: the first symbol as message name, or else a list.
void* pack_send(Pack* x, t_symbol*, long argc, t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_SYMBOL) {
        error("pack: missing or incorrect arguments to send");
        return nullptr;
    }
    // The arguments are checked before this, so a malformed send is reported from any inlet, while
    // a well-formed one acts through the leftmost inlet alone.
    if (x->inlet != 0) return nullptr;
    t_object* target = bound_object(argv[0].value.sym);
    // A name with nothing bound to it is ignored without a message.
    if (!target) return nullptr;
    if (x->slots[0].kind == A_SYMBOL)
        typedmess(target, x->slots[0].value.sym, x->count - 1, x->slots + 1);
    else
        typedmess(target, sym::list, x->count, x->slots);
    return nullptr;
}

// Counts from 1, so nth 1 sends slot 0; a number outside 1 to count sends nothing. The inlet word
// isn't consulted, so this also sends when the message came through another inlet.
void* pack_nth(Pack* x, long n) {
    if (n >= 1 && n <= x->count) output_atom(x->out, x->slots[n - 1]);
    return nullptr;
}

void* pack_preset(Pack* x) {
    // Without a hook, or when the hook returns no buffer, there is nothing to record into and the
    // message does nothing.
    t_binbuf* b = g_preset_hooks.collecting ? g_preset_hooks.collecting() : nullptr;
    if (!b) return nullptr;
    // Not on the message path: a capture runs on the main thread.
    std::vector<t_atom> rec;
    // The record is the object, its class name, the word list, the slots and a closing semicolon:
    // count + 4 atoms, so 7 for a pack of three.
    rec.reserve(static_cast<size_t>(x->count + 4));
    rec.push_back(atom_obj(x));
    rec.push_back(atom_sym(class_name(x)));
    rec.push_back(atom_sym(sym::list));
    rec.insert(rec.end(), x->slots, x->slots + x->count);
    t_atom semi;
    semi.kind = A_SEMICOLON;
    semi.value.i = 0;
    rec.push_back(semi);
    binbuf_append_atoms(b, static_cast<long>(rec.size()), rec.data());
    return nullptr;
}

// Delivery through inlet n: the pack's method runs with its current-inlet
// word set to n, restored afterwards (deliveries may nest).
struct AtInlet {
    Pack* x;
    long saved;
    // saved is initialised from the old word before the body overwrites it. The destructor puts it
    // back after the return value has been computed: if a delivery through inlet 2 leads to one
    // through inlet 1, the word goes 0, 2, 1, 2, 0.
    AtInlet(PackIn* in) : x(in->owner), saved(in->owner->inlet) { x->inlet = in->number; }
    ~AtInlet() { x->inlet = saved; }
};

void* packin_int(PackIn* in, long n) {
    // An int into an int slot only stores: nothing is sent, so the
    // current-inlet word need not be set.
    t_atom* slot = in->slot;
    if (slot->kind == A_LONG) {
        slot->value.i = static_cast<int32_t>(n);
        return nullptr;
    }
    // A float or symbol slot needs the conversion in pack_int. The word is at least 1 during the
    // call, so the value is stored and nothing is sent.
    AtInlet at(in);
    return pack_int(at.x, n);
}

void* packin_float(PackIn* in, double f) {
    AtInlet at(in);
    return pack_float(at.x, f);
}

// pack_bang sees a nonzero word here and sends nothing; bang still has its own entry, so it isn't
// passed on as a general message.
void* packin_bang(PackIn* in) {
    AtInlet at(in);
    return pack_bang(at.x);
}

void* packin_list(PackIn* in, t_symbol* s, long argc, t_atom* argv) {
    AtInlet at(in);
    return pack_list(at.x, s, argc, argv);
}

// Messages without an entry of their own in this class, such as set, send, nth and symbol, are
// looked up again by name on the pack itself. The inlet word is set meanwhile, so they act on this
// inlet's slot.
void* packin_anything(PackIn* in, t_symbol* s, long argc, t_atom* argv) {
    AtInlet at(in);
    return typedmess(&at.x->ob, s, argc, argv);
}

// Also runs on a half-made pack, when pack_new could not get one of the arrays. The null test on
// each entry skips inlets that were not made, which relies on array_new returning zeroed entries.
void pack_free(Pack* x) {
    if (x->ins)
        for (long i = 1; i < x->count; ++i)
            if (x->ins[i]) freeobject(x->ins[i]);
    std::free(x->ins);
    std::free(x->slots);
    x->ins = nullptr;
    x->slots = nullptr;
}

// Each argument makes one slot. A number gives both type and start value, the symbols i and f give
// an int or float slot holding 0, and any other symbol gives a symbol slot holding that symbol.
void* pack_new(t_symbol*, long argc, t_atom* argv) {
    t_atom dflt[2] = {atom_long(0), atom_long(0)};
    if (argc <= 0) {
        argc = 2;
        argv = dflt;
    }
    auto* x = static_cast<Pack*>(newobject(g_pack));
    if (!x) return nullptr;
    x->count = argc;
    x->inlet = 0;
    // Sized once and never reallocated, which keeps the slot pointers held by the PackIn objects
    // valid.
    x->slots = array_new<t_atom>(argc);
    x->ins = array_new<t_object*>(argc);
    if (!x->slots || !x->ins) {
        freeobject(&x->ob);
        return nullptr;
    }
    for (long i = 0; i < argc; ++i) {
        const t_atom& a = argv[i];
        if (a.kind == A_SYMBOL && a.value.sym == sym::i)
            x->slots[i] = atom_long(0);
        else if (a.kind == A_SYMBOL && a.value.sym == sym::f)
            x->slots[i] = atom_float(0);
        else if (is_number(a))
            x->slots[i] = a;
        else
            x->slots[i] = atom_sym(symbol_of(a));
    }
    x->out = outlet_new(x, nullptr);
    // Runs from the last slot down because a new inlet is placed in front of those made before it.
    // Slot 0 is left out, since the pack itself is its receiver.
    for (long i = argc - 1; i >= 1; --i) {
        auto* in = static_cast<PackIn*>(newobject(g_packin));
        // Running out of memory here leaves a usable pack with the inlets made so far; the
        // remaining entries of ins stay unset.
        if (!in) break;
        in->slot = x->slots + i;
        in->owner = x;
        in->number = i;
        x->ins[i] = &in->ob;
        inlet4(x, in, nullptr, nullptr);
    }
    return x;
}

// ---------------------------------------------------------------------------
// unpack

enum : uint8_t { kUInt, kUFloat, kUAny };

struct UEntry {
    t_outlet* out;
    // Fixed by the constructor; decides both the kind of outlet and how a value is converted on
    // its way out.
    uint8_t type;
    // The atom as it was received, before conversion: an int outlet that gets 2.5 keeps 2.5 here
    // and sends 2.
    t_atom last;
};

struct Unpack {
    t_object ob;
    long count;
    bool all_int; // every outlet is an int outlet
    UEntry* e;    // e[0] is outlet 1, the leftmost
};

t_method_entry* g_unpack = nullptr;

// Records the atom before sending, so a receiver that sends a bang back already gets the new
// value. A value that doesn't fit a number outlet, such as a symbol, goes out as 0.
void unpack_out(Unpack* x, long j, const t_atom& a) {
    UEntry& e = x->e[j];
    e.last = a;
    t_outlet* o = e.out;
    switch (e.type) {
    case kUInt:
        outlet_int(o, a.kind == A_LONG ? a.value.i : a.kind == A_FLOAT ? float_to_long(a.value.f) : 0);
        break;
    case kUFloat:
        outlet_float(o, a.kind == A_FLOAT  ? a.value.f
                        : a.kind == A_LONG ? static_cast<double>(a.value.i)
                                           : 0.0);
        break;
    default:
        output_atom(o, a);
        break;
    }
}

void* unpack_list(Unpack* x, t_symbol*, long argc, t_atom* argv) {
    // The shorter of list and outlets decides: with 3 outlets, the list 1 2 sends 2 from the
    // second outlet, then 1 from the first, and the third stays silent and keeps its last value.
    long n = argc < x->count ? argc : x->count;
    // Shortcut for the plain int case: the same storing and converting as unpack_out, without
    // choosing by outlet type for each atom.
    if (x->all_int) {
        for (long j = n - 1; j >= 0; --j) {
            UEntry& e = x->e[j];
            e.last = argv[j];
            int kind = argv[j].kind;
            outlet_int(e.out, kind == A_LONG    ? argv[j].value.i
                              : kind == A_FLOAT ? float_to_long(argv[j].value.f)
                                                : 0);
        }
        return nullptr;
    }
    for (long j = n - 1; j >= 0; --j)
        unpack_out(x, j, argv[j]);
    return nullptr;
}

// The message name goes to the first outlet and the arguments to those after it. The name is sent
// last to keep the right-to-left order: with 3 outlets, foo 1 2 3 sends 2, then 1, then foo, and
// the 3 is dropped.
void* unpack_anything(Unpack* x, t_symbol* s, long argc, t_atom* argv) {
    long n = argc < x->count - 1 ? argc : x->count - 1;
    for (long j = n - 1; j >= 0; --j)
        unpack_out(x, j + 1, argv[j]);
    unpack_out(x, 0, atom_sym(s));
    return nullptr;
}

// A single number counts as a list of one: the first outlet sends, and the others stay silent.
void* unpack_int(Unpack* x, long n) {
    unpack_out(x, 0, atom_long(n));
    return nullptr;
}

void* unpack_float(Unpack* x, double f) {
    unpack_out(x, 0, atom_float(f));
    return nullptr;
}

// Resends the last atom of every outlet. Before any input these are the start values set by the
// constructor.
void* unpack_bang(Unpack* x) {
    for (long j = x->count - 1; j >= 0; --j) {
        // A copy, because unpack_out writes its argument into the same entry it would otherwise
        // refer to.
        t_atom a = x->e[j].last;
        unpack_out(x, j, a);
    }
    return nullptr;
}

void unpack_free(Unpack* x) {
    std::free(x->e);
    x->e = nullptr;
}

// The argument kinds choose the outlets: an int or i makes an int outlet, a float or f a float
// outlet, and anything else an outlet that passes atoms on as they are. Without arguments there
// are two int outlets.
void* unpack_new(t_symbol*, long argc, t_atom* argv) {
    t_atom dflt[2] = {atom_long(0), atom_long(0)};
    if (argc <= 0) {
        argc = 2;
        argv = dflt;
    }
    auto* x = static_cast<Unpack*>(newobject(g_unpack));
    if (!x) return nullptr;
    x->count = argc;
    x->all_int = true;
    x->e = array_new<UEntry>(argc);
    if (!x->e) {
        freeobject(&x->ob);
        return nullptr;
    }
    // Made last to first, so that entry 0 ends up with the leftmost outlet.
    for (long j = argc - 1; j >= 0; --j) {
        const t_atom& a = argv[j];
        UEntry& e = x->e[j];
        if (a.kind == A_LONG || (a.kind == A_SYMBOL && a.value.sym == sym::i)) {
            e.type = kUInt;
            e.last = a.kind == A_LONG ? a : atom_long(0);
            e.out = intout(x);
        } else if (a.kind == A_FLOAT || (a.kind == A_SYMBOL && a.value.sym == sym::f)) {
            e.type = kUFloat;
            x->all_int = false;
            e.last = a.kind == A_FLOAT ? a : atom_float(0);
            e.out = floatout(x);
        } else {
            e.type = kUAny;
            x->all_int = false;
            e.last = atom_sym(symbol_of(a));
            e.out = outlet_new(x, nullptr);
        }
    }
    return x;
}

// ---------------------------------------------------------------------------
// swap, fswap

struct Swap {
    t_object ob;
    // A double holds every 32-bit int exactly, so one field serves both classes.
    double left;     // an int for swap, a float for fswap
    t_atom right;    // int or float
    bool float_left; // fswap
    t_outlet* out_l; // receives the right value
    t_outlet* out_r; // receives the left value
};

t_method_entry* g_swap = nullptr;
t_method_entry* g_fswap = nullptr;

void swap_output(Swap* x) {
    if (x->float_left)
        outlet_float(x->out_r, x->left);
    else
        outlet_int(x->out_r, static_cast<long>(x->left));
    // The right value is read after the first send, so a receiver that changes it in reply affects
    // what leaves the left outlet.
    if (x->right.kind == A_FLOAT)
        outlet_float(x->out_l, x->right.value.f);
    else
        outlet_int(x->out_l, x->right.value.i);
}

void* swap_int(Swap* x, long n) {
    x->left = static_cast<double>(n);
    swap_output(x);
    return nullptr;
}

void* swap_float(Swap* x, double f) {
    // fswap rounds to single precision; swap truncates toward zero, so 2.9 becomes 2 and -2.9
    // becomes -2.
    x->left = x->float_left ? static_cast<double>(static_cast<float>(f))
                            : static_cast<double>(float_to_long(f));
    swap_output(x);
    return nullptr;
}

void* swap_bang(Swap* x) {
    swap_output(x);
    return nullptr;
}

// Stores without sending. The whole atom is replaced, kind included, and swap_output goes by that
// kind when it sends.
void* swap_in1(Swap* x, long n) {
    x->right = atom_long(n);
    return nullptr;
}

void* swap_ft1(Swap* x, double f) {
    x->right = atom_float(f);
    return nullptr;
}

// Shared constructor; the flag picks the class and the type of the left value. The first argument
// sets the right value, with a symbol or no argument counting as 0. Further arguments bring a
// warning but don't stop the object from being made.
void* swap_make(bool fswap, long argc, t_atom* argv) {
    if (argc > 1) kiv::warning("swap: too many arguments");
    auto* x = static_cast<Swap*>(newobject(fswap ? g_fswap : g_swap));
    if (!x) return nullptr;
    x->float_left = fswap;
    x->left = 0;
    x->right = argc >= 1 && argv[0].kind == A_FLOAT
                   ? argv[0]
                   : atom_long(argc >= 1 && argv[0].kind == A_LONG ? argv[0].value.i : 0);
    bool f = x->right.kind == A_FLOAT;
    x->out_r = f ? floatout(x) : intout(x);
    x->out_l = f ? floatout(x) : intout(x);
    if (f)
        floatin(x, 1);
    else
        intin(x, 1);
    return x;
}

void* swap_new(t_symbol*, long argc, t_atom* argv) {
    return swap_make(false, argc, argv);
}

void* fswap_new(t_symbol*, long argc, t_atom* argv) {
    return swap_make(true, argc, argv);
}

// ---------------------------------------------------------------------------
// change

enum ChangeMode : uint8_t { kValue, kUp, kDown };

struct Change {
    t_object ob;
    double value; // the stored value (an int unless in float mode or set so)
    bool nonzero; // remembered zero/nonzero state
    bool float_mode;
    ChangeMode mode;
    t_outlet* out_l; // value or direction (untyped)
    t_outlet* out_m; // turned nonzero (int)
    t_outlet* out_r; // turned zero (int)
};

t_method_entry* g_change = nullptr;

// Any symbol other than plus and minus selects value mode, so an unknown word also switches a
// direction mode off.
ChangeMode change_mode_of(t_symbol* s) {
    if (s == sym::plus) return kUp;
    if (s == sym::minus) return kDown;
    return kValue;
}

// Sends nothing when the value equals the stored one. Otherwise the outlets fire right to left:
// going from 0 to 5 in value mode sends 1 from out_m, then 5 from out_l; going back to 0 sends 1
// from out_r, then 0.
void change_process(Change* x, double v) {
    // Taken once, so all tests in this call compare with the same old value.
    double c = x->value;
    if (v == c) return;
    bool nz = v != 0;
    if (!nz && x->nonzero) outlet_int(x->out_r, 1);
    if (!x->nonzero && nz) outlet_int(x->out_m, 1);
    switch (x->mode) {
    case kValue:
        if (x->float_mode)
            outlet_float(x->out_l, v);
        else
            outlet_int(x->out_l, static_cast<long>(v));
        break;
    // The direction modes report a move one way only, but the new value is stored either way: in
    // up mode, 5 followed by 3 sends nothing from out_l, and a later 4 then counts as a rise.
    case kUp:
        if (v > c) outlet_int(x->out_l, 1);
        break;
    case kDown:
        if (v < c) outlet_int(x->out_l, -1);
        break;
    }
    x->value = v;
    x->nonzero = nz;
}

void* change_int(Change* x, long n) {
    change_process(x, static_cast<double>(n));
    return nullptr;
}

void* change_float(Change* x, double f) {
    // Float mode rounds to single precision because values from atoms are stored that way; an
    // unrounded 0.1 would differ from a stored 0.1 and count as a change. In int mode 3.2 and 3.9
    // both become 3, so the second sends nothing.
    if (x->float_mode)
        change_process(x, static_cast<double>(static_cast<float>(f)));
    else
        change_process(x, static_cast<double>(float_to_long(f)));
    return nullptr;
}

// Replaces the value to compare with and sends nothing. The zero/nonzero memory and float mode
// stay as they were, even if the argument is a float.
void* change_set(Change* x, t_symbol*, long argc, t_atom* argv) {
    if (argc >= 1 && argv[0].kind == A_LONG)
        x->value = argv[0].value.i;
    else if (argc >= 1 && argv[0].kind == A_FLOAT)
        x->value = argv[0].value.f;
    return nullptr;
}

void* change_mode(Change* x, t_symbol* s) {
    x->mode = change_mode_of(s);
    return nullptr;
}

// Takes an optional number, then an optional mode symbol; the symbol may also come first when
// there is no number. A float argument turns float mode on, an int leaves it off.
void* change_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<Change*>(newobject(g_change));
    if (!x) return nullptr;
    x->value = 0;
    x->float_mode = false;
    x->mode = kValue;
    long k = 0;
    if (argc >= 1 && argv[0].kind == A_LONG) {
        x->value = argv[0].value.i;
        k = 1;
    } else if (argc >= 1 && argv[0].kind == A_FLOAT) {
        x->value = argv[0].value.f;
        x->float_mode = true;
        k = 1;
    }
    if (k < argc && argv[k].kind == A_SYMBOL) x->mode = change_mode_of(argv[k].value.sym);
    // Derived from the start value, so an object made with 5 reports turning zero on its first 0.
    x->nonzero = x->value != 0;
    x->out_r = intout(x);
    x->out_m = intout(x);
    x->out_l = outlet_new(x, nullptr);
    return x;
}

// ---------------------------------------------------------------------------
// int, float

struct Int {
    t_object ob;
    long value;
    t_outlet* out;
};

struct Float {
    t_object ob;
    // A double, so an incoming number is kept and resent without rounding to single precision.
    double value;
    t_outlet* out;
};

t_method_entry* g_int = nullptr;
t_method_entry* g_float = nullptr;

void* int_bang(Int* x) {
    return outlet_int(x->out, x->value);
}

// Stores before sending, so a receiver that answers with a bang gets the new value.
void* int_int(Int* x, long n) {
    x->value = n;
    return outlet_int(x->out, n);
}

void* int_float(Int* x, double f) {
    return int_int(x, float_to_long(f));
}

// Serves both the right inlet and the set message: stores without sending.
void* int_in1(Int* x, long n) {
    x->value = n;
    return nullptr;
}

void* int_send(Int* x, t_symbol*, long argc, t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_SYMBOL) {
        error("short: missing or incorrect arguments to send");
        return nullptr;
    }
    // An int after the receiver's name replaces the stored value first, even if the name turns out
    // to have nothing bound to it. Other kinds of second argument are ignored.
    if (argc >= 2 && argv[1].kind == A_LONG) x->value = argv[1].value.i;
    if (t_object* target = bound_object(argv[0].value.sym)) send_int_method(target, x->value);
    return nullptr;
}

void* int_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<Int*>(newobject(g_int));
    if (!x) return nullptr;
    // A float argument is truncated, so 2.7 starts the object at 2; a symbol or no argument starts
    // it at 0.
    x->value = argc >= 1 && argv[0].kind == A_LONG    ? argv[0].value.i
               : argc >= 1 && argv[0].kind == A_FLOAT ? float_to_long(argv[0].value.f)
                                                      : 0;
    x->out = intout(x);
    intin(x, 1);
    return x;
}

void* float_bang(Float* x) {
    outlet_float(x->out, x->value);
    return nullptr;
}

void* float_float(Float* x, double f) {
    x->value = f;
    outlet_float(x->out, f);
    return nullptr;
}

void* float_int(Float* x, long n) {
    return float_float(x, static_cast<double>(n));
}

void* float_in1(Float* x, double f) {
    x->value = f;
    return nullptr;
}

void* float_send(Float* x, t_symbol*, long argc, t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_SYMBOL) {
        error("float: missing or incorrect arguments to send");
        return nullptr;
    }
    // Both number kinds are accepted as the new value here, and it is stored before the receiver
    // is looked up.
    if (argc >= 2 && argv[1].kind == A_FLOAT)
        x->value = argv[1].value.f;
    else if (argc >= 2 && argv[1].kind == A_LONG)
        x->value = argv[1].value.i;
    if (t_object* target = bound_object(argv[0].value.sym)) {
        // The atom holds a single-precision float, so the receiver gets a rounded value while the
        // stored double stays as it is.
        t_atom a = atom_float(x->value);
        typedmess(target, sym::float_, 1, &a);
    }
    return nullptr;
}

void* float_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<Float*>(newobject(g_float));
    if (!x) return nullptr;
    x->value = argc >= 1 && argv[0].kind == A_FLOAT  ? argv[0].value.f
               : argc >= 1 && argv[0].kind == A_LONG ? static_cast<double>(argv[0].value.i)
                                                     : 0.0;
    x->out = floatout(x);
    // Maps a float arriving in the right inlet to the message in1, which this class defines with a
    // float argument.
    inlet4(x, x, "float", "in1");
    return x;
}

// ---------------------------------------------------------------------------
// bag

struct Bag {
    t_object ob;
    int32_t* items; // oldest first; the most recently added is last
    long count;
    // Room in elements, not bytes; 0 until the first int is added.
    long capacity;
    long add; // the add/remove switch
    // Whether equal numbers may be held more than once.
    bool dups;
    t_outlet* out;
};

t_method_entry* g_bag = nullptr;

// Searches from the end, so among equal numbers the latest one is found; returns -1 when there is
// none.
long bag_find_newest(Bag* x, long n) {
    for (long i = x->count - 1; i >= 0; --i)
        if (x->items[i] == n) return i;
    return -1;
}

// The add switch decides whether the number is put in or taken out. Neither path sends anything.
void* bag_int(Bag* x, long n) {
    if (x->add) {
        // Without duplicates, adding a number already held changes nothing; it keeps its old place
        // in the order.
        if (!x->dups && bag_find_newest(x, n) >= 0) return nullptr;
        if (x->count == x->capacity) {
            // Doubling gives 16, 32, 64 and so on, so adding many ints needs few reallocations.
            long cap = x->capacity ? x->capacity * 2 : 16;
            auto* grown = static_cast<int32_t*>(
                std::realloc(x->items, sizeof(int32_t) * static_cast<size_t>(cap)));
            // When realloc fails the old block stays valid, so items must not be overwritten
            // before this test; the bag keeps its contents and only the new number is lost.
            if (!grown) {
                error("bag: out of memory");
                return nullptr;
            }
            x->items = grown;
            x->capacity = cap;
        }
        x->items[x->count++] = static_cast<int32_t>(n);
    } else {
        long i = bag_find_newest(x, n);
        if (i < 0) return nullptr;
        // Closes the gap and keeps the order: removing 4 from 4 7 4 takes the last one and leaves
        // 4 7. For the last element the size is 0 and nothing moves.
        std::memmove(x->items + i, x->items + i + 1,
                     sizeof(int32_t) * static_cast<size_t>(x->count - i - 1));
        --x->count;
    }
    return nullptr;
}

void* bag_float(Bag* x, double f) {
    return bag_int(x, float_to_long(f));
}

void* bag_in1(Bag* x, long n) {
    x->add = n;
    return nullptr;
}

void* bag_bang(Bag* x) {
    // Newest first; the bag may change under a receiver, so the index is
    // checked against the count before every read.
    for (long k = 0; k < x->count; ++k) {
        // Worked out from the current count: items 1 2 3 give the indexes 2, 1, 0. Since k is
        // below count, the index can't be negative, even after a receiver has shortened the bag.
        long i = x->count - 1 - k;
        outlet_int(x->out, x->items[i]);
    }
    return nullptr;
}

void* bag_cut(Bag* x) {
    if (x->count <= 0) return nullptr;
    // Saved before the move overwrites it. The item is gone from the bag before it is sent, so a
    // receiver that sends cut again gets the next oldest.
    long v = x->items[0];
    std::memmove(x->items, x->items + 1, sizeof(int32_t) * static_cast<size_t>(x->count - 1));
    --x->count;
    outlet_int(x->out, v);
    return nullptr;
}

void* bag_length(Bag* x) {
    outlet_int(x->out, x->count);
    return nullptr;
}

// Keeps the allocated block, so refilling up to the old capacity needs no allocation.
void* bag_clear(Bag* x) {
    x->count = 0;
    return nullptr;
}

void* bag_send(Bag* x, t_symbol*, long argc, t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_SYMBOL) {
        error("bag: missing or incorrect arguments to send");
        return nullptr;
    }
    t_object* target = bound_object(argv[0].value.sym);
    if (!target) return nullptr;
    // With length as second argument the receiver gets the number of items; otherwise it gets each
    // item as a separate int, newest first.
    if (argc >= 2 && argv[1].kind == A_SYMBOL && argv[1].value.sym == sym::length) {
        send_int_method(target, x->count);
        return nullptr;
    }
    for (long k = 0; k < x->count; ++k)
        send_int_method(target, x->items[x->count - 1 - k]);
    return nullptr;
}

// items is null if nothing was ever added, which free accepts.
void bag_free(Bag* x) {
    std::free(x->items);
    x->items = nullptr;
    x->count = x->capacity = 0;
}

void* bag_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<Bag*>(newobject(g_bag));
    if (!x) return nullptr;
    x->items = nullptr;
    x->count = x->capacity = 0;
    // Starts in remove mode: ints are not kept until the right inlet has received a nonzero
    // number.
    x->add = 0;
    // Any symbol as first argument allows duplicates; its text is not looked at.
    x->dups = argc >= 1 && argv[0].kind == A_SYMBOL;
    x->out = intout(x);
    intin(x, 1);
    return x;
}

} // namespace

void register_lists() {
    g_pack = class_define({
        .name = "pack",
        .ctor = as_method(pack_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(pack_free),
        .size = sizeof(Pack),
        .aliases = {"list"},
        .methods = {{"int", as_method(pack_int), {A_LONG}},
                    {"list", as_method(pack_list), {A_UNTYPED}},
                    {"bang", as_method(pack_bang)},
                    {"float", as_method(pack_float), {A_FLOAT}},
                    {"symbol", as_method(pack_symbol), {A_DEFAULT_SYMBOL}},
                    {"set", as_method(pack_set), {A_UNTYPED}},
                    {"send", as_method(pack_send), {A_UNTYPED}},
                    {"nth", as_method(pack_nth), {A_LONG}},
                    {"preset", as_method(pack_preset)},
                    {"anything", as_method(pack_anything), {A_UNTYPED}}},
    });
    // Has no constructor entry, because pack_new makes these objects itself and fills in their
    // fields. They own nothing, so there is no free function either.
    g_packin = class_define({
        .name = "pack inlet",
        .size = sizeof(PackIn),
        .methods = {{"int", as_method(packin_int), {A_LONG}},
                    {"list", as_method(packin_list), {A_UNTYPED}},
                    {"bang", as_method(packin_bang)},
                    {"float", as_method(packin_float), {A_FLOAT}},
                    {"anything", as_method(packin_anything), {A_UNTYPED}}},
        .flags = kClassPlain,
    });
    g_unpack = class_define({
        .name = "unpack",
        .ctor = as_method(unpack_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(unpack_free),
        .size = sizeof(Unpack),
        .methods = {{"list", as_method(unpack_list), {A_UNTYPED}},
                    {"int", as_method(unpack_int), {A_LONG}},
                    {"float", as_method(unpack_float), {A_FLOAT}},
                    {"bang", as_method(unpack_bang)},
                    {"anything", as_method(unpack_anything), {A_UNTYPED}}},
    });
    // swap and fswap share their methods; each has its own constructor.
    for (bool fswap : {false, true}) {
        (fswap ? g_fswap : g_swap) = class_define({
            .name = fswap ? "fswap" : "swap",
            .ctor = fswap ? as_method(fswap_new) : as_method(swap_new),
            .ctor_kinds = {A_UNTYPED},
            .size = sizeof(Swap),
            .methods = {{"int", as_method(swap_int), {A_LONG}},
                        {"float", as_method(swap_float), {A_FLOAT}},
                        {"bang", as_method(swap_bang)},
                        {"in1", as_method(swap_in1), {A_LONG}},
                        {"ft1", as_method(swap_ft1), {A_FLOAT}}},
        });
    }
    g_change = class_define({
        .name = "change",
        .ctor = as_method(change_new),
        .ctor_kinds = {A_UNTYPED},
        .size = sizeof(Change),
        .methods = {{"int", as_method(change_int), {A_LONG}},
                    {"float", as_method(change_float), {A_FLOAT}},
                    {"set", as_method(change_set), {A_UNTYPED}},
                    {"mode", as_method(change_mode), {A_DEFAULT_SYMBOL}}},
    });
    g_int = class_define({
        .name = "int",
        .ctor = as_method(int_new),
        .ctor_kinds = {A_UNTYPED},
        .size = sizeof(Int),
        .aliases = {"i"},
        .methods = {{"bang", as_method(int_bang)},
                    {"int", as_method(int_int), {A_LONG}},
                    {"in1", as_method(int_in1), {A_LONG}},
                    {"float", as_method(int_float), {A_FLOAT}},
                    {"set", as_method(int_in1), {A_LONG}},
                    {"send", as_method(int_send), {A_UNTYPED}}},
    });
    g_float = class_define({
        .name = "float",
        .ctor = as_method(float_new),
        .ctor_kinds = {A_UNTYPED},
        .size = sizeof(Float),
        .aliases = {"f"},
        .methods = {{"bang", as_method(float_bang)},
                    {"float", as_method(float_float), {A_FLOAT}},
                    {"in1", as_method(float_in1), {A_FLOAT}},
                    {"int", as_method(float_int), {A_LONG}},
                    {"set", as_method(float_in1), {A_FLOAT}},
                    {"send", as_method(float_send), {A_UNTYPED}}},
    });
    g_bag = class_define({
        .name = "bag",
        .ctor = as_method(bag_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(bag_free),
        .size = sizeof(Bag),
        .methods = {{"int", as_method(bag_int), {A_LONG}},
                    {"in1", as_method(bag_in1), {A_LONG}},
                    {"float", as_method(bag_float), {A_FLOAT}},
                    {"bang", as_method(bag_bang)},
                    {"cut", as_method(bag_cut)},
                    {"length", as_method(bag_length)},
                    {"clear", as_method(bag_clear)},
                    {"send", as_method(bag_send), {A_UNTYPED}}},
    });
}

} // namespace kiv::objects
