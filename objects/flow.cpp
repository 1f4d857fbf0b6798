// Flow and routing objects: gate, switch, select (sel), route, messfilt,
// trigger (t) and bangbang (b).
//
// Every class here decides where a message goes and in which order, and
// keeps nothing but its arguments and its current setting. Invariants:
// - Right to left: one incoming message that leaves by several outlets
//   leaves by the rightmost first and the leftmost last. Outlets are made
//   right to left (the kernel pushes each new outlet on the front of the
//   chain), so arrays indexed 0 = leftmost are filled from the end.
// - gate and switch never run a method for the message that passes: the
//   data inlet is a general inlet whose receiver is the open outlet (an
//   outlet answers every message by sending it on) or nothing, so every
//   kind of message passes unchanged and in arrival order.
// - gate, switch, select and bangbang have no `list` method: a list at
//   their left inlet is spread over their inlets by the kernel.
// - The message path allocates nothing and looks up no symbol: the symbols
//   compared against are interned when the object is made.
#include "objects/objects_int.h"

#include <cstdlib>
#include <cstring>

namespace kiv::objects {
namespace {

// Reads creation argument i as an integer. A position past the end, or an atom that is neither int
// nor float, gives dflt, so callers only have to clamp the range afterwards. A float is converted
// with float_to_long.
long long_arg(long argc, const t_atom* argv, long i, long dflt) {
    if (i >= argc) return dflt;
    if (argv[i].kind == A_LONG) return argv[i].value.i;
    if (argv[i].kind == A_FLOAT) return float_to_long(argv[i].value.f);
    return dflt;
}

// A symbol "#" followed by a digit: an argument left unreplaced in a
// patcher that was opened directly.
bool unreplaced_arg(const t_atom& a) {
    // The null test comes first because the name is read through the symbol. Only the first two
    // characters count, so "#1" and "#1abc" both qualify while "#" and "#x" do not.
    if (a.kind != A_SYMBOL || !a.value.sym) return false;
    const char* s = a.value.sym->name;
    return s[0] == '#' && s[1] >= '0' && s[1] <= '9';
}

// Sends what is left of a message once its first atom (or selector) has
// been matched: nothing left is bang, a symbol first becomes the selector,
// one number goes out as that int or float, several atoms as a list.
void output_rest(t_outlet* o, long n, t_atom* rest) {
    // rest is not touched when n is 0 or less, so callers may pass a pointer just past their last
    // atom, or null.
    if (n <= 0) {
        outlet_bang(o);
        return;
    }
    // Traced: "foo 1 2" leaves as the message foo with arguments 1 2, a lone 5 as the int 5, and
    // "5 foo" as a two-atom list. A null symbol pointer is replaced by sym::empty, so the selector
    // sent on is not null.
    const t_atom& a = rest[0];
    if (a.kind == A_SYMBOL) {
        t_symbol* s = a.value.sym;
        outlet_anything(o, s ? s : sym::empty, n - 1, rest + 1);
    } else if (n == 1 && a.kind == A_LONG) {
        outlet_int(o, a.value.i);
    } else if (n == 1 && a.kind == A_FLOAT) {
        outlet_float(o, a.value.f);
    } else {
        // Reached by several atoms that start with a non-symbol, and also by a single atom that is
        // neither symbol, int nor float, which goes out as a list of one.
        outlet_list(o, sym::list, n, rest);
    }
}

// ---------------------------------------------------------------------------
// gate

constexpr long kGateMax = 100;

// The setting lives in two places that must agree: open, which bang reports, and the receiver of
// data, which decides where messages really go. Outlet numbers start at 1, so the open outlet is
// outs[open - 1].
struct Gate {
    t_object ob;
    long count;
    long open; // 0: closed
    t_inlet* data;
    t_outlet** outs; // outs[0] is outlet 1, the leftmost
};

t_method_entry* g_gate = nullptr;

// Brings any number into range and moves the data inlet to the matching outlet. With three
// outlets, 2 opens outlet 2, 5 opens outlet 3, -4 opens outlet 1, and 0 closes the gate. This
// differs from the creation argument, where a negative number means closed.
void gate_set(Gate* x, long n) {
    if (n == 0)
        x->open = 0;
    else if (n > x->count)
        x->open = x->count;
    else if (n < 0)
        x->open = 1;
    else
        x->open = n;
    // Changing open alone would have no effect on passing messages, because no method of this
    // class sees them. Retargeting the inlet is what opens or closes the gate, and a null receiver
    // closes it.
    inlet_to(x->data, x->open ? x->outs[x->open - 1] : nullptr);
}

void* gate_int(Gate* x, long n) {
    gate_set(x, n);
    return nullptr;
}

void* gate_float(Gate* x, double f) {
    gate_set(x, float_to_long(f));
    return nullptr;
}

// Reports the current setting, 0 when closed, through the leftmost outlet whether or not that
// outlet is the open one. outs[0] exists because gate_new makes at least one outlet.
void* gate_bang(Gate* x) {
    outlet_int(x->outs[0], x->open);
    return nullptr;
}

// Releases the pointer array only; the outlets themselves are not freed here. A null outs is
// harmless to std::free, which covers an object whose array could not be allocated.
void gate_free(Gate* x) {
    std::free(x->outs);
    x->outs = nullptr;
}

// Arguments are the number of outlets (default 1, held to 1..100) and the outlet open at the start
// (default 0, held to 0..count). "gate 4 9" therefore starts with outlet 4 open, and "gate 4 -1"
// starts closed.
void* gate_new(t_symbol*, long argc, t_atom* argv) {
    long count = long_arg(argc, argv, 0, 1);
    if (count < 1) count = 1;
    if (count > kGateMax) count = kGateMax;
    long open = long_arg(argc, argv, 1, 0);
    if (open < 0) open = 0;
    if (open > count) open = count;
    auto* x = static_cast<Gate*>(newobject(g_gate));
    if (!x) return nullptr;
    x->count = count;
    x->open = open;
    x->outs = array_new<t_outlet*>(count);
    if (!x->outs) {
        freeobject(&x->ob);
        return nullptr;
    }
    for (long i = count - 1; i >= 0; --i)
        x->outs[i] = outlet_new(x, nullptr);
    // The outlets must exist before this call, since the inlet is created with the open one as its
    // receiver. That sets up the state gate_set maintains later, so gate_set need not be called
    // here.
    x->data = inlet4(x, open ? x->outs[open - 1] : nullptr, nullptr, nullptr);
    return x;
}

// ---------------------------------------------------------------------------
// switch

constexpr long kSwitchMax = 100;

// The mirror image of gate: many data inlets and one outlet. At most one inlet, ins[open - 1], has
// out as its receiver; the others have none, so what arrives there goes nowhere.
struct Switch {
    t_object ob;
    long count;
    long open;     // 0: none
    t_inlet** ins; // ins[0] is data inlet 1, just right of the control inlet
    t_outlet* out;
};

t_method_entry* g_switch = nullptr;

// Selects by magnitude, so a negative number picks the same inlet as its positive counterpart.
// With four inlets, -3 selects inlet 3, 9 selects inlet 4, and 0 disconnects everything.
void switch_set(Switch* x, long n) {
    // The lowest 32-bit value has no positive counterpart, so negating it would overflow a 32-bit
    // long. It is mapped to the highest value instead, which the next step clamps to count.
    long m = n < 0 ? (n == -2147483648L ? 2147483647L : -n) : n;
    if (m > x->count) m = x->count;
    // Choosing the inlet that is already open leaves the connections alone. It also means open
    // must describe the real connection whenever this function is called.
    if (m == x->open) return;
    // The old inlet is disconnected before the new one is connected, so two inlets never feed the
    // outlet at once. Leaving this out would let every inlet ever chosen keep passing messages.
    if (x->open) inlet_to(x->ins[x->open - 1], nullptr);
    x->open = m;
    if (m) inlet_to(x->ins[m - 1], x->out);
}

void* switch_int(Switch* x, long n) {
    switch_set(x, n);
    return nullptr;
}

void* switch_float(Switch* x, double f) {
    switch_set(x, float_to_long(f));
    return nullptr;
}

// Reports the number of the open inlet, or 0, through the same outlet that carries the data.
void* switch_bang(Switch* x) {
    outlet_int(x->out, x->open);
    return nullptr;
}

void switch_free(Switch* x) {
    std::free(x->ins);
    x->ins = nullptr;
}

// Takes the number of data inlets (default 2, held to 2..100) and the one open at the start
// (default 0). A negative second argument means none here, whereas switch_int takes its magnitude.
void* switch_new(t_symbol*, long argc, t_atom* argv) {
    long count = long_arg(argc, argv, 0, 2);
    if (count < 2) count = 2;
    if (count > kSwitchMax) count = kSwitchMax;
    long open = long_arg(argc, argv, 1, 0);
    if (open < 0) open = 0;
    if (open > count) open = count;
    auto* x = static_cast<Switch*>(newobject(g_switch));
    if (!x) return nullptr;
    x->count = count;
    // Must start at 0, not at the requested number: the inlets are created without a receiver, and
    // switch_set returns early when the number equals open. Storing the request here would leave
    // that inlet disconnected.
    x->open = 0;
    x->ins = array_new<t_inlet*>(count);
    if (!x->ins) {
        freeobject(&x->ob);
        return nullptr;
    }
    x->out = outlet_new(x, nullptr);
    // Inlets are made right to left like outlets, so filling from the end leaves ins[0] leftmost
    // among the data inlets.
    for (long i = count - 1; i >= 0; --i)
        x->ins[i] = inlet4(x, nullptr, nullptr, nullptr);
    // Makes the first connection, now that both the outlet and the inlets exist.
    switch_set(x, open);
    return x;
}

// ---------------------------------------------------------------------------
// select: the single form (one int to match, a right inlet to change it)
// and the general form (any atoms, one bang outlet each).

struct Select1 {
    t_object ob;
    long match;
    t_outlet* hit;    // left: bang
    t_outlet* reject; // right: untyped
};

struct Select {
    t_object ob;
    long count;
    t_atom* args;
    t_outlet** outs; // one bang outlet per argument, outs[0] leftmost
    t_outlet* reject;
};

t_method_entry* g_select1 = nullptr;
t_method_entry* g_select = nullptr;

// A match sends only a bang, as the value is already known to the patch; a miss passes the int on
// unchanged.
void* select1_int(Select1* x, long n) {
    if (n == x->match)
        outlet_bang(x->hit);
    else
        outlet_int(x->reject, n);
    return nullptr;
}

// The incoming float is converted to an integer for the comparison, so 3.0 matches 3. When it does
// not match, the original float goes out, not the converted value.
void* select1_float(Select1* x, double f) {
    if (float_to_long(f) == x->match)
        outlet_bang(x->hit);
    else
        outlet_float(x->reject, f);
    return nullptr;
}

// The right inlet arrives here as "in1". It replaces the number to match and sends nothing, so the
// change shows only at the next int or float.
void* select1_in1(Select1* x, long n) {
    x->match = n;
    return nullptr;
}

// The single form has just an int to compare with, so a bang can never match and goes straight to
// the reject outlet. Other non-numeric messages do the same in select1_anything.
void* select1_bang(Select1* x) {
    outlet_bang(x->reject);
    return nullptr;
}

void* select1_anything(Select1* x, t_symbol* s, long argc, t_atom* argv) {
    outlet_anything(x->reject, s, argc, argv);
    return nullptr;
}

// The first argument that is the symbol s, or -1.
long select_find_symbol(Select* x, t_symbol* s) {
    // Symbols are interned, so comparing pointers is enough. Taking the first hit means that in
    // "select foo foo" a foo always fires outlet 1 and never outlet 2.
    for (long i = 0; i < x->count; ++i)
        if (x->args[i].kind == A_SYMBOL && x->args[i].value.sym == s) return i;
    return -1;
}

void* select_int(Select* x, long n) {
    for (long i = 0; i < x->count; ++i) {
        if (x->args[i].kind == A_LONG && x->args[i].value.i == n) {
            outlet_bang(x->outs[i]);
            return nullptr;
        }
    }
    outlet_int(x->reject, n);
    return nullptr;
}

// A float is tested against both number kinds in argument order: exactly against float arguments,
// and after integer conversion against int arguments. With "select 2 2.0", a 2.0 fires outlet 1,
// because the int argument comes first.
void* select_float(Select* x, double f) {
    long t = float_to_long(f);
    // Atoms hold single-precision floats, so the incoming double is narrowed before comparing.
    // Otherwise a double 0.1 would differ from a stored 0.1.
    float ff = static_cast<float>(f);
    for (long i = 0; i < x->count; ++i) {
        const t_atom& a = x->args[i];
        if ((a.kind == A_FLOAT && a.value.f == ff) || (a.kind == A_LONG && a.value.i == t)) {
            outlet_bang(x->outs[i]);
            return nullptr;
        }
    }
    outlet_float(x->reject, f);
    return nullptr;
}

// Handles "symbol foo" by looking up foo, not the word symbol.
void* select_symbol(Select* x, t_symbol* s) {
    long i = select_find_symbol(x, s);
    if (i >= 0) {
        outlet_bang(x->outs[i]);
    } else {
        // A miss is rebuilt as the selector symbol plus one atom, so it leaves in the form in
        // which it arrived and not as a bare message foo.
        t_atom a = atom_sym(s);
        outlet_anything(x->reject, sym::symbol, 1, &a);
    }
    return nullptr;
}

// Looking bang up as a symbol lets the word bang be one of the arguments, as in "select 1 bang".
void* select_bang(Select* x) {
    return select_symbol(x, sym::bang);
}

// Only the selector is compared. On a match its arguments are dropped, so "foo 1 2" gives just a
// bang at the outlet of foo; on a miss the whole message passes to the reject outlet.
void* select_anything(Select* x, t_symbol* s, long argc, t_atom* argv) {
    long i = select_find_symbol(x, s);
    if (i >= 0)
        outlet_bang(x->outs[i]);
    else
        outlet_anything(x->reject, s, argc, argv);
    return nullptr;
}

// Either array may be null when select_new failed halfway, and std::free accepts that.
void select_free(Select* x) {
    std::free(x->args);
    std::free(x->outs);
    x->args = nullptr;
    x->outs = nullptr;
}

void* select_new(t_symbol*, long argc, t_atom* argv) {
    // The single form is chosen for no argument, one int, or one "#" placeholder such as "#1". One
    // float or one symbol still makes the general form. The two forms have different structs, so
    // the choice has to be made before the object is allocated.
    bool single = argc == 0 || (argc == 1 && (argv[0].kind == A_LONG || unreplaced_arg(argv[0])));
    if (single) {
        auto* x = static_cast<Select1*>(newobject(g_select1));
        if (!x) return nullptr;
        // No argument and a placeholder both start with 0 as the number to match. The argc test
        // guards the read of argv[0].
        x->match = argc == 1 && argv[0].kind == A_LONG ? argv[0].value.i : 0;
        // The reject outlet is made first and so ends up on the right, with the bang outlet to its
        // left. The inlet made by intin delivers to select1_in1.
        x->reject = outlet_new(x, nullptr);
        x->hit = bangout(x);
        intin(x, 1);
        return x;
    }
    auto* x = static_cast<Select*>(newobject(g_select));
    if (!x) return nullptr;
    x->count = argc;
    x->args = array_new<t_atom>(argc);
    x->outs = array_new<t_outlet*>(argc);
    if (!x->args || !x->outs) {
        freeobject(&x->ob);
        return nullptr;
    }
    for (long i = 0; i < argc; ++i) {
        t_atom a = argv[i];
        // Only ints, floats and symbols take part; anything else matches nothing.
        if (!is_number(a) && a.kind != A_SYMBOL) a.kind = A_NOTHING;
        x->args[i] = a;
    }
    x->reject = outlet_new(x, nullptr);
    for (long i = argc - 1; i >= 0; --i)
        x->outs[i] = bangout(x);
    return x;
}

// ---------------------------------------------------------------------------
// route

struct Route {
    // Unlike select, every key that matches produces output, not just the first. The reject outlet
    // is used only when no key matched at all.
    t_object ob;
    long count;
    t_atom* keys;
    t_outlet** outs; // outs[i] belongs to keys[i]; all untyped
    t_outlet* reject;
};

t_method_entry* g_route = nullptr;

// A key can match by type or by value: the word int passes every int on, while an equal int key
// answers with a bang. With "route int 5", a 5 first bangs outlet 2 and then leaves outlet 1 as
// the int 5. Float keys are not considered for an int message.
void* route_int(Route* x, long n) {
    bool matched = false;
    for (long i = x->count - 1; i >= 0; --i) {
        const t_atom& k = x->keys[i];
        if (k.kind == A_SYMBOL && k.value.sym == sym::int_) {
            outlet_int(x->outs[i], n);
            matched = true;
        } else if (k.kind == A_LONG && k.value.i == n) {
            outlet_bang(x->outs[i]);
            matched = true;
        }
    }
    if (!matched) outlet_int(x->reject, n);
    return nullptr;
}

// The counterpart of route_int for floats: the word float passes the value on, an equal float key
// gives a bang. Int keys do not match a float message here, although they can match a float that
// begins a list.
void* route_float(Route* x, double f) {
    float ff = static_cast<float>(f);
    bool matched = false;
    for (long i = x->count - 1; i >= 0; --i) {
        const t_atom& k = x->keys[i];
        if (k.kind == A_SYMBOL && k.value.sym == sym::float_) {
            outlet_float(x->outs[i], f);
            matched = true;
        } else if (k.kind == A_FLOAT && k.value.f == ff) {
            outlet_bang(x->outs[i]);
            matched = true;
        }
    }
    if (!matched) outlet_float(x->reject, f);
    return nullptr;
}

// Whether key matches the first atom of a list.
bool route_list_match(const t_atom& k, const t_atom& a) {
    // Numbers of different kinds are compared as single-precision floats, so key 1 matches a list
    // starting with 1.0 and the reverse. Above 16777216 neighbouring ints can become the same
    // float: key 16777217 matches 16777216.0. Two ints are compared exactly. Keys stored as
    // A_NOTHING fall to the default and match nothing.
    switch (k.kind) {
    case A_LONG:
        if (a.kind == A_LONG) return a.value.i == k.value.i;
        if (a.kind == A_FLOAT) return a.value.f == static_cast<float>(k.value.i);
        return false;
    case A_FLOAT:
        if (a.kind == A_FLOAT) return a.value.f == k.value.f;
        if (a.kind == A_LONG) return static_cast<float>(a.value.i) == k.value.f;
        return false;
    case A_SYMBOL:
        return a.kind == A_SYMBOL && a.value.sym == k.value.sym;
    default:
        return false;
    }
}

// Compares each key with the first atom and sends the remainder. With "route list 1", the list 1 2
// 3 sends 2 3 from outlet 2, then the whole list from outlet 1. An empty list produces no output,
// not even at the reject outlet.
void* route_list(Route* x, t_symbol*, long argc, t_atom* argv) {
    if (argc <= 0) return nullptr;
    // Matching works on a copy taken before the first output, so nothing a receiver does to argv
    // can change which of the remaining keys match.
    const t_atom first = argv[0];
    bool matched = false;
    for (long i = x->count - 1; i >= 0; --i) {
        const t_atom& k = x->keys[i];
        // The word list as a key accepts only lists that start with a number and passes them
        // whole. The number test is nested so that such a key never reaches route_list_match,
        // which would compare the word itself with the first atom.
        if (k.kind == A_SYMBOL && k.value.sym == sym::list) {
            if (is_number(first)) {
                outlet_list(x->outs[i], sym::list, argc, argv);
                matched = true;
            }
        } else if (route_list_match(k, first)) {
            output_rest(x->outs[i], argc - 1, argv + 1);
            matched = true;
        }
    }
    if (!matched) outlet_list(x->reject, sym::list, argc, argv);
    return nullptr;
}

// Matches the selector and sends what follows it: "foo 5" leaves as the int 5, "foo bar 1" as bar
// 1, and foo alone as a bang.
void* route_anything(Route* x, t_symbol* s, long argc, t_atom* argv) {
    bool matched = false;
    for (long i = x->count - 1; i >= 0; --i) {
        const t_atom& k = x->keys[i];
        if (k.kind == A_SYMBOL && k.value.sym == s) {
            output_rest(x->outs[i], argc, argv);
            matched = true;
        }
    }
    if (!matched) {
        // route_bang comes through here as a selector without arguments, so an unmatched bang has
        // to be turned back into a real bang for the reject outlet.
        if (s == sym::bang && argc == 0)
            outlet_bang(x->reject);
        else
            outlet_anything(x->reject, s, argc, argv);
    }
    return nullptr;
}

// Uses the general path so that bang can be a key. The null argument pointer is fine because its
// count is 0.
void* route_bang(Route* x) {
    return route_anything(x, sym::bang, 0, nullptr);
}

void route_free(Route* x) {
    std::free(x->keys);
    std::free(x->outs);
    x->keys = nullptr;
    x->outs = nullptr;
}

void* route_new(t_symbol*, long argc, t_atom* argv) {
    // Without arguments the object behaves like "route 0". The atom is local, which is enough
    // because its contents are copied into keys before this function returns.
    t_atom zero = atom_long(0);
    if (argc <= 0) {
        argc = 1;
        argv = &zero;
    }
    auto* x = static_cast<Route*>(newobject(g_route));
    if (!x) return nullptr;
    x->count = argc;
    x->keys = array_new<t_atom>(argc);
    x->outs = array_new<t_outlet*>(argc);
    if (!x->keys || !x->outs) {
        freeobject(&x->ob);
        return nullptr;
    }
    for (long i = 0; i < argc; ++i) {
        t_atom a = argv[i];
        // Other kinds of atom become A_NOTHING but keep their outlet, so outlet positions still
        // correspond to argument positions.
        if (!is_number(a) && a.kind != A_SYMBOL) a.kind = A_NOTHING;
        x->keys[i] = a;
    }
    x->reject = outlet_new(x, nullptr);
    for (long i = argc - 1; i >= 0; --i)
        x->outs[i] = outlet_new(x, nullptr);
    return x;
}

// ---------------------------------------------------------------------------
// messfilt

constexpr int kMessfiltMax = 10;

// Filters by kind of message, never by value. Both arrays have a fixed size inside the object, so
// there is nothing to free separately; only entries below count are filled in and may be read.
struct Messfilt {
    t_object ob;
    int count;
    t_symbol* sels[kMessfiltMax];
    t_outlet* outs[kMessfiltMax];
    t_outlet* reject;
};

t_method_entry* g_messfilt = nullptr;

// Each entry holding the word int receives the int unchanged, so repeated words all fire, right to
// left.
void* messfilt_int(Messfilt* x, long n) {
    bool matched = false;
    for (int i = x->count - 1; i >= 0; --i)
        if (x->sels[i] == sym::int_) {
            outlet_int(x->outs[i], n);
            matched = true;
        }
    if (!matched) outlet_int(x->reject, n);
    return nullptr;
}

void* messfilt_float(Messfilt* x, double f) {
    bool matched = false;
    for (int i = x->count - 1; i >= 0; --i)
        if (x->sels[i] == sym::float_) {
            outlet_float(x->outs[i], f);
            matched = true;
        }
    if (!matched) outlet_float(x->reject, f);
    return nullptr;
}

void* messfilt_bang(Messfilt* x) {
    bool matched = false;
    for (int i = x->count - 1; i >= 0; --i)
        if (x->sels[i] == sym::bang) {
            outlet_bang(x->outs[i]);
            matched = true;
        }
    if (!matched) outlet_bang(x->reject);
    return nullptr;
}

// Passes a list whole to each outlet named list. There is no condition on its first atom, whereas
// route wants a number there.
void* messfilt_list(Messfilt* x, t_symbol*, long argc, t_atom* argv) {
    bool matched = false;
    for (int i = x->count - 1; i >= 0; --i)
        if (x->sels[i] == sym::list) {
            outlet_list(x->outs[i], sym::list, argc, argv);
            matched = true;
        }
    if (!matched) outlet_list(x->reject, sym::list, argc, argv);
    return nullptr;
}

// A matched selector is stripped before sending, so "foo 5" leaves the foo outlet as the int 5. A
// message that matches nothing keeps its selector.
void* messfilt_anything(Messfilt* x, t_symbol* s, long argc, t_atom* argv) {
    bool matched = false;
    for (int i = x->count - 1; i >= 0; --i)
        if (x->sels[i] == s) {
            output_rest(x->outs[i], argc, argv);
            matched = true;
        }
    if (!matched) outlet_anything(x->reject, s, argc, argv);
    return nullptr;
}

void* messfilt_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<Messfilt*>(newobject(g_messfilt));
    if (!x) return nullptr;
    x->count = 0;
    // Arguments that are not symbols are skipped and get no outlet: "messfilt foo 3 int" has
    // outlets for foo and int, plus the reject outlet. Collecting stops after ten symbols, which
    // keeps count within the arrays.
    for (long i = 0; i < argc && x->count < kMessfiltMax; ++i)
        if (argv[i].kind == A_SYMBOL && argv[i].value.sym) x->sels[x->count++] = argv[i].value.sym;
    x->reject = outlet_new(x, nullptr);
    for (int i = x->count - 1; i >= 0; --i)
        x->outs[i] = outlet_new(x, nullptr);
    return x;
}

// ---------------------------------------------------------------------------
// trigger

enum TKind : uint8_t {
    kPass,
    kConstInt,
    kConstFloat,
    kConstSym,
    kInt,
    kFloat,
    kMess,
    kList,
    kBang
};

// kind decides which of i, f and s has a meaning; for the kinds without a constant all three stay
// zero.
struct TEntry {
    t_outlet* out;
    TKind kind;
    long i;      // constant int
    float f;     // constant float
    t_symbol* s; // constant symbol
};

// All three method tables use this one layout, which is why they can share trigger_free and the
// general methods.
struct Trigger {
    t_object ob;
    long count;
    TEntry* e; // e[0] leftmost
};

// Three method tables under the one class name: the general one, and two
// for the commonest argument lists, whose cords then reach a loop that
// needs no look at the kinds: only b (bang, int and float fire bangs), and
// only i or pass-through (int n goes out everywhere).
t_method_entry* g_trigger = nullptr;
t_method_entry* g_trigger_bangs = nullptr;
// Only int gets the short loop. Bang, float, list and other messages use the general methods,
// because i and pass-through entries can answer those differently.
t_method_entry* g_trigger_ints = nullptr;

void list1(t_outlet* o, const t_atom& a) {
    // A local copy gives outlet_list the modifiable atom it takes, which also lets callers pass a
    // temporary.
    t_atom one = a;
    outlet_list(o, sym::list, 1, &one);
}

// The constant kinds and bang answer every message alike.
void fire_constant(const TEntry& e) {
    switch (e.kind) {
    case kBang:
        outlet_bang(e.out);
        break;
    case kConstInt:
        outlet_int(e.out, e.i);
        break;
    case kConstFloat:
        outlet_float(e.out, e.f);
        break;
    case kConstSym:
        outlet_anything(e.out, e.s, 0, nullptr);
        break;
    default:
        break;
    }
}

// The leftmost outlet is sent last, as a tail call (every trigger has at
// least one outlet).
void* trigger_bangs(Trigger* x) {
    for (long i = x->count - 1; i > 0; --i)
        outlet_bang(x->e[i].out);
    return outlet_bang(x->e[0].out);
}

void* trigger_bangs_int(Trigger* x, long) {
    return trigger_bangs(x);
}

void* trigger_bangs_float(Trigger* x, double) {
    return trigger_bangs(x);
}

// Valid only when every entry is kInt or kPass, since the kinds are not checked. As in
// trigger_bangs, entry 0 is sent by the return statement, so count must be at least 1.
void* trigger_ints(Trigger* x, long n) {
    for (long i = x->count - 1; i > 0; --i)
        outlet_int(x->e[i].out, n);
    return outlet_int(x->e[0].out, n);
}

// Converts the int separately for each outlet. With "t b f i", a 5 leaves outlet 3 as the int 5,
// outlet 2 as the float 5.0, and outlet 1 as a bang. Kinds that do not depend on the message are
// left to fire_constant.
void* trigger_int(Trigger* x, long n) {
    for (long i = x->count - 1; i >= 0; --i) {
        const TEntry& e = x->e[i];
        switch (e.kind) {
        case kInt:
        case kPass:
            outlet_int(e.out, n);
            break;
        case kFloat:
            outlet_float(e.out, static_cast<double>(n));
            break;
        case kList:
            list1(e.out, atom_long(n));
            break;
        case kMess:
            outlet_anything(e.out, sym::empty, 0, nullptr);
            break;
        default:
            fire_constant(e);
            break;
        }
    }
    return nullptr;
}

// Here pass-through keeps the float and i converts it with float_to_long; each outlet converts
// from the original f, so one outlet's conversion does not affect another.
void* trigger_float(Trigger* x, double f) {
    for (long i = x->count - 1; i >= 0; --i) {
        const TEntry& e = x->e[i];
        switch (e.kind) {
        case kInt:
            outlet_int(e.out, float_to_long(f));
            break;
        case kFloat:
        case kPass:
            outlet_float(e.out, f);
            break;
        case kList:
            list1(e.out, atom_float(f));
            break;
        case kMess:
            outlet_anything(e.out, sym::empty, 0, nullptr);
            break;
        default:
            fire_constant(e);
            break;
        }
    }
    return nullptr;
}

// A bang carries no value, so i, f and l send zero, the last as a list of one int. Pass-through
// also sends the int 0.
void* trigger_bang(Trigger* x) {
    for (long i = x->count - 1; i >= 0; --i) {
        const TEntry& e = x->e[i];
        switch (e.kind) {
        case kInt:
        case kPass:
            outlet_int(e.out, 0);
            break;
        case kFloat:
            outlet_float(e.out, 0.0);
            break;
        case kList:
            list1(e.out, atom_long(0));
            break;
        case kMess:
            outlet_anything(e.out, sym::empty, 0, nullptr);
            break;
        default:
            fire_constant(e);
            break;
        }
    }
    return nullptr;
}

void* trigger_list(Trigger* x, t_symbol*, long argc, t_atom* argv) {
    // An empty list has no first atom to read, so it is dropped and even constant outlets stay
    // silent.
    if (argc <= 0) return nullptr;
    // The first atom and its int and float forms are fixed before any outlet fires, so later
    // outlets do not depend on what receivers do to argv. A first atom that is not a number counts
    // as 0.
    const t_atom a1 = argv[0];
    long n = a1.kind == A_LONG ? a1.value.i : a1.kind == A_FLOAT ? float_to_long(a1.value.f) : 0;
    double f = a1.kind == A_LONG    ? static_cast<double>(a1.value.i)
               : a1.kind == A_FLOAT ? a1.value.f
                                    : 0.0;
    for (long i = x->count - 1; i >= 0; --i) {
        const TEntry& e = x->e[i];
        switch (e.kind) {
        case kInt:
            outlet_int(e.out, n);
            break;
        case kFloat:
            outlet_float(e.out, f);
            break;
        case kList:
            outlet_list(e.out, sym::list, argc, argv);
            break;
        case kMess:
            outlet_anything(e.out, sym::empty, argc, argv);
            break;
        // Pass-through reduces a list that starts with a number to that number: 3 4 leaves as the
        // int 3. Any other list goes out whole under the empty selector. An l outlet sends the
        // whole list in both cases.
        case kPass:
            if (a1.kind == A_LONG)
                outlet_int(e.out, a1.value.i);
            else if (a1.kind == A_FLOAT)
                outlet_float(e.out, a1.value.f);
            else
                outlet_anything(e.out, sym::empty, argc, argv);
            break;
        default:
            fire_constant(e);
            break;
        }
    }
    return nullptr;
}

// Keeps the rule of trigger_list that an empty list causes no output.
void* trigger_bangs_list(Trigger* x, t_symbol*, long argc, t_atom*) {
    return argc > 0 ? trigger_bangs(x) : nullptr;
}

// A selector gives no number, so i and f send zero, while l, s and pass-through forward the
// message complete with its selector.
void* trigger_anything(Trigger* x, t_symbol* s, long argc, t_atom* argv) {
    for (long i = x->count - 1; i >= 0; --i) {
        const TEntry& e = x->e[i];
        switch (e.kind) {
        case kInt:
            outlet_int(e.out, 0);
            break;
        case kFloat:
            outlet_float(e.out, 0.0);
            break;
        case kList:
        case kMess:
        case kPass:
            outlet_anything(e.out, s, argc, argv);
            break;
        default:
            fire_constant(e);
            break;
        }
    }
    return nullptr;
}

void* trigger_bangs_anything(Trigger* x, t_symbol*, long, t_atom*) {
    return trigger_bangs(x);
}

void trigger_free(Trigger* x) {
    std::free(x->e);
    x->e = nullptr;
}

// The kind of one argument and the type of its outlet.
TEntry trigger_entry(const t_atom& a, const char** type) {
    // trigger_new calls this once to choose a table and again to fill the entry, so it must give
    // the same answer each time and have no side effects. The out field stays null until the
    // caller creates the outlet. A null type makes the outlet untyped.
    TEntry e{};
    *type = nullptr;
    if (a.kind == A_LONG) {
        e.kind = kConstInt;
        e.i = a.value.i;
        *type = "int";
    } else if (a.kind == A_FLOAT) {
        e.kind = kConstFloat;
        e.f = a.value.f;
        *type = "float";
    } else if (a.kind == A_SYMBOL && a.value.sym) {
        const char* t = a.value.sym->name;
        // Only one-letter names are type letters: b means a bang, but the word bang is a constant
        // symbol to send. The second character is read only when the first is not the terminator.
        bool one = t[0] && !t[1];
        if (one && t[0] == 'b') {
            e.kind = kBang;
            *type = "bang";
        } else if (one && t[0] == 'i') {
            e.kind = kInt;
            *type = "int";
        } else if (one && t[0] == 'f') {
            e.kind = kFloat;
            *type = "float";
        } else if (one && t[0] == 'l') {
            e.kind = kList;
        } else if (one && t[0] == 's') {
            e.kind = kMess;
        } else if (unreplaced_arg(a)) {
            e.kind = kPass;
        } else {
            // The outlet's type is the symbol's own name, passed as a pointer to that string and
            // not as a copy.
            e.kind = kConstSym;
            e.s = a.value.sym;
            *type = t;
        }
    } else {
        e.kind = kPass;
    }
    return e;
}

void* trigger_new(t_symbol*, long argc, t_atom* argv) {
    // With no arguments the object acts as "t i i", which also selects the ints table.
    t_atom dflt[2] = {atom_sym(sym::i), atom_sym(sym::i)};
    if (argc <= 0) {
        argc = 2;
        argv = dflt;
    }
    // The first pass only classifies, because newobject needs the method table before there is
    // anywhere to store entries. "b b" picks the bangs table, "i #1" the ints table, and "b i" the
    // general one. Both flags start true, so the list must not be empty here; the default above
    // ensures that.
    bool bangs = true, ints = true;
    for (long i = 0; i < argc; ++i) {
        const char* type;
        TKind k = trigger_entry(argv[i], &type).kind;
        bangs = bangs && k == kBang;
        ints = ints && (k == kInt || k == kPass);
    }
    auto* x = static_cast<Trigger*>(newobject(bangs  ? g_trigger_bangs
                                              : ints ? g_trigger_ints
                                                     : g_trigger));
    if (!x) return nullptr;
    x->count = argc;
    x->e = array_new<TEntry>(argc);
    if (!x->e) {
        freeobject(&x->ob);
        return nullptr;
    }
    // The second pass builds each entry and its outlet together, so an outlet's type always
    // belongs to the kind stored beside it.
    for (long i = argc - 1; i >= 0; --i) {
        const char* type;
        x->e[i] = trigger_entry(argv[i], &type);
        x->e[i].out = outlet_new(x, type);
    }
    return x;
}

// ---------------------------------------------------------------------------
// bangbang

constexpr long kBangbangMax = 40;

// The outlets sit in a fixed array inside the object, so count must stay at or below kBangbangMax
// and no free function is needed.
struct Bangbang {
    t_object ob;
    long count;
    t_outlet* outs[kBangbangMax]; // outs[0] leftmost
};

t_method_entry* g_bangbang = nullptr;

// The int, float and anything methods all end up here and discard their arguments, so the content
// of a message never affects the output.
void* bangbang_bang(Bangbang* x) {
    for (long i = x->count - 1; i >= 0; --i)
        outlet_bang(x->outs[i]);
    return nullptr;
}

void* bangbang_int(Bangbang* x, long) {
    return bangbang_bang(x);
}

void* bangbang_float(Bangbang* x, double) {
    return bangbang_bang(x);
}

void* bangbang_anything(Bangbang* x, t_symbol*, long, t_atom*) {
    return bangbang_bang(x);
}

// A missing, zero or negative count gives two outlets, and a larger one is cut to 40: "b 100" has
// 40 outlets. At least one outlet therefore always exists.
void* bangbang_new(t_symbol*, long argc, t_atom* argv) {
    long count = long_arg(argc, argv, 0, 2);
    if (count <= 0) count = 2;
    if (count > kBangbangMax) count = kBangbangMax;
    auto* x = static_cast<Bangbang*>(newobject(g_bangbang));
    if (!x) return nullptr;
    x->count = count;
    for (long i = count - 1; i >= 0; --i)
        x->outs[i] = bangout(x);
    return x;
}

} // namespace

// Defines the classes and stores their method tables in the g_ pointers that the constructors pass
// to newobject, so it has to run before any of these objects is made. The method signatures must
// agree with the argument kinds listed beside them, since as_method hands over functions of
// differing types through one table.
void register_flow() {
    g_gate = class_define({
        .name = "gate",
        .ctor = as_method(gate_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(gate_free),
        .size = sizeof(Gate),
        .methods = {{"int", as_method(gate_int), {A_LONG}},
                    {"bang", as_method(gate_bang)},
                    {"float", as_method(gate_float), {A_FLOAT}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });
    g_switch = class_define({
        .name = "switch",
        .ctor = as_method(switch_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(switch_free),
        .size = sizeof(Switch),
        .methods = {{"int", as_method(switch_int), {A_LONG}},
                    {"bang", as_method(switch_bang)},
                    {"float", as_method(switch_float), {A_FLOAT}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });
    // select's single form (one int and a right inlet) is a variant table:
    // select_new picks it, so it has no constructor of its own.
    g_select1 = class_define({
        .name = "select",
        .size = sizeof(Select1),
        .methods = {{"int", as_method(select1_int), {A_LONG}},
                    {"in1", as_method(select1_in1), {A_LONG}},
                    {"float", as_method(select1_float), {A_FLOAT}},
                    {"bang", as_method(select1_bang)},
                    {"assist", as_method(ignore), {A_UNTYPED}},
                    {"anything", as_method(select1_anything), {A_UNTYPED}}},
    });
    // This is the entry by which both forms of select are created, since its constructor may
    // return an object of the variant table above. The free function belongs to this form alone;
    // the single form owns no arrays.
    g_select = class_define({
        .name = "select",
        .ctor = as_method(select_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(select_free),
        .size = sizeof(Select),
        .aliases = {"sel"},
        .methods = {{"int", as_method(select_int), {A_LONG}},
                    {"float", as_method(select_float), {A_FLOAT}},
                    {"symbol", as_method(select_symbol), {A_SYMBOL}},
                    {"bang", as_method(select_bang)},
                    {"assist", as_method(ignore), {A_UNTYPED}},
                    {"anything", as_method(select_anything), {A_UNTYPED}}},
    });
    // Having a list method means route receives a list whole and can look at its first atom,
    // instead of having it spread over inlets.
    g_route = class_define({
        .name = "route",
        .ctor = as_method(route_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(route_free),
        .size = sizeof(Route),
        .methods = {{"list", as_method(route_list), {A_UNTYPED}},
                    {"int", as_method(route_int), {A_LONG}},
                    {"float", as_method(route_float), {A_FLOAT}},
                    {"bang", as_method(route_bang)},
                    {"assist", as_method(ignore), {A_UNTYPED}},
                    {"anything", as_method(route_anything), {A_UNTYPED}}},
    });
    // There is no free function because the object holds its arrays inline.
    g_messfilt = class_define({
        .name = "messfilt",
        .ctor = as_method(messfilt_new),
        .ctor_kinds = {A_UNTYPED},
        .size = sizeof(Messfilt),
        .methods = {{"int", as_method(messfilt_int), {A_LONG}},
                    {"float", as_method(messfilt_float), {A_FLOAT}},
                    {"list", as_method(messfilt_list), {A_UNTYPED}},
                    {"bang", as_method(messfilt_bang)},
                    {"assist", as_method(ignore), {A_UNTYPED}},
                    {"anything", as_method(messfilt_anything), {A_UNTYPED}}},
    });
    // trigger: the general table, then two variant tables that trigger_new
    // picks for argument lists made only of b, or only of i.
    g_trigger = class_define({
        .name = "trigger",
        .ctor = as_method(trigger_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(trigger_free),
        .size = sizeof(Trigger),
        .aliases = {"t"},
        .methods = {{"bang", as_method(trigger_bang)},
                    {"int", as_method(trigger_int), {A_LONG}},
                    {"list", as_method(trigger_list), {A_UNTYPED}},
                    {"float", as_method(trigger_float), {A_FLOAT}},
                    {"assist", as_method(ignore), {A_UNTYPED}},
                    {"anything", as_method(trigger_anything), {A_UNTYPED}}},
    });
    // Each method here leads to trigger_bangs, which never reads an entry's kind, so the table is
    // correct only for objects whose entries are all kBang.
    g_trigger_bangs = class_define({
        .name = "trigger",
        .freefn = as_method(trigger_free),
        .size = sizeof(Trigger),
        .methods = {{"bang", as_method(trigger_bangs)},
                    {"int", as_method(trigger_bangs_int), {A_LONG}},
                    {"list", as_method(trigger_bangs_list), {A_UNTYPED}},
                    {"float", as_method(trigger_bangs_float), {A_FLOAT}},
                    {"assist", as_method(ignore), {A_UNTYPED}},
                    {"anything", as_method(trigger_bangs_anything), {A_UNTYPED}}},
    });
    g_trigger_ints = class_define({
        .name = "trigger",
        .freefn = as_method(trigger_free),
        .size = sizeof(Trigger),
        .methods = {{"int", as_method(trigger_ints), {A_LONG}},
                    {"bang", as_method(trigger_bang)},
                    {"list", as_method(trigger_list), {A_UNTYPED}},
                    {"float", as_method(trigger_float), {A_FLOAT}},
                    {"assist", as_method(ignore), {A_UNTYPED}},
                    {"anything", as_method(trigger_anything), {A_UNTYPED}}},
    });
    g_bangbang = class_define({
        .name = "bangbang",
        .ctor = as_method(bangbang_new),
        .ctor_kinds = {A_UNTYPED},
        .size = sizeof(Bangbang),
        .aliases = {"b"},
        .methods = {{"bang", as_method(bangbang_bang)},
                    {"int", as_method(bangbang_int), {A_LONG}},
                    {"float", as_method(bangbang_float), {A_FLOAT}},
                    {"assist", as_method(ignore), {A_UNTYPED}},
                    {"anything", as_method(bangbang_anything), {A_UNTYPED}}},
    });
}

} // namespace kiv::objects
