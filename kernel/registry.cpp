// The object registry: the object bound to "#N" whose methods are the
// constructors of every class. Sending it the message "metro 500" makes a
// metro. Two tables: the built-in table, fixed in size and order (its
// constructors are filled in at start-up as the classes are defined), and
// the external table of plug-in classes and aliases, which grows at run
// time and is searched newest first. A name found in neither
// goes to the built-in `anything` constructor, which resolves it through
// the objectfile mapping and then as a file (abstraction or plug-in).
#include "kernel/kernel_int.h"

#include <strings.h>

#include <algorithm>
#include <deque>
#include <iterator>

namespace kiv {

void* g_newest = nullptr;

namespace {

constexpr const char* kBuiltinNames[] = {
    "anything", "patcher", "vpatcher", "vbutton", "vtoggle", "vslider", "vmessage", "vnewobj",
    "vnewex", "vnumber", "vflonum", "vinlet", "voutlet", "vcomment", "vpreset", "picture",
    "bpatcher", "comlet", "loadbang", "closebang", "active", "p", "print", "i", "int", "f",
    "float", "pack", "unpack", "swap", "fswap", "trigger", "t", "pipe", "list", "change", "+",
    "-", "*", "/", ">", ">=", "<", "<=", "==", "!=", "&", "|", "&&", "||", "%", "<<", ">>",
    "metro", "gate", "del", "delay", "random", "switch", "send", "s", "receive", "r", "value",
    "v", "line", "timer", "abs", "bangbang", "b", "select", "sel", "expr", "pgmin", "pgmout",
    "bendin", "bendout", "touchin", "touchout", "ctlin", "ctlout", "notein", "noteout",
    "midiout", "midiin", "sysexin", "rtin", "tcin", "polyin", "polyout", "table", "vtable",
    "key", "keyup", "midiformat", "midiparse", "accum", "seq", "follow", "stripnote",
    "makenote", "sustain", "bag", "graphic", "setclock", "menubar", "if", "opened", "grab",
    "pcontrol", "thispatcher", "messfilt", "route", "thisobject", "error", "findwindow",
    "onecopy", "pvar", "timeline"};
constexpr int kBuiltins = sizeof kBuiltinNames / sizeof kBuiltinNames[0];
static_assert(kBuiltins == 119);

t_class g_registry_class = {sym::hashN, nullptr, sizeof(t_object), 0, 0, sym::hashN};
t_method_entry g_builtin[kBuiltins + 2];
t_object g_registry;
bool g_registry_ready = false;

struct External {
    t_method_entry ctor;
    t_path path;
    t_symbol* file;
};
std::deque<External>& externals() {
    static auto* v = new std::deque<External>;
    return *v;
}

// Classes that have not been built yet answer that they are not available.
void* not_available(t_symbol* s, long, t_atom*) {
    error("%s: class not available", s->name);
    return nullptr;
}

// vnewex and bpatcher boxes are made by the patcher itself.
void* make_nothing(t_symbol*, long, t_atom*) { return nullptr; }

void* resolve_unknown(t_symbol* s, long argc, t_atom* argv);

void set_untyped(t_method_entry& e, void* (*fn)(t_symbol*, long, t_atom*)) {
    e.fn = reinterpret_cast<method>(fn);
    std::fill(std::begin(e.types), std::end(e.types), 0);
    e.types[0] = A_UNTYPED;
}

void init_registry() {
    if (g_registry_ready) return;
    g_registry_ready = true;
    g_builtin[0].sel = reinterpret_cast<t_symbol*>(&g_registry_class);
    for (int i = 0; i < kBuiltins; ++i) {
        t_method_entry& e = g_builtin[i + 1];
        e.sel = gensym(kBuiltinNames[i]);
        set_untyped(e, not_available);
    }
    set_untyped(g_builtin[1], resolve_unknown);
    for (t_method_entry* e = g_builtin + 1; e->sel; ++e)
        if (e->sel == sym::vnewex || e->sel == sym::bpatcher) set_untyped(*e, make_nothing);
    g_registry.methods = g_builtin + 1;
    g_registry.magic = KIV_MAGIC;
    sym::hashN->thing = &g_registry;
}

const t_method_entry* find_builtin(t_symbol* s) {
    for (const t_method_entry* e = g_builtin + 1; e->sel; ++e)
        if (e->sel == s) return e;
    return nullptr;
}

void* resolve_unknown(t_symbol* s, long argc, t_atom* argv) {
    if (const t_method_entry* e = registry_find_external(s))
        return dispatch_entry(e, nullptr, true, sym::hashN, s, argc, argv);
    if (g_memislow) return nullptr;
    t_symbol* name = s;
    if (g_hooks.objectfile_map) {
        if (t_symbol* mapped = g_hooks.objectfile_map(s)) {
            if (mapped != s && find_builtin(mapped)) return typedmess(&g_registry, mapped, argc, argv);
            name = mapped;
        }
    }
    bool found = false;
    void* x = g_hooks.resolve_file ? g_hooks.resolve_file(name, argc, argv, &found) : nullptr;
    if (!found) error("%s: No such object", s->name);
    return x;
}

} // namespace

t_object* registry() {
    init_registry();
    return &g_registry;
}

bool is_registry(const void* x) { return x == &g_registry; }

bool registry_set_builtin(t_symbol* name, method ctor, std::initializer_list<int> kinds) {
    init_registry();
    for (t_method_entry* e = g_builtin + 1; e->sel; ++e) {
        if (e->sel != name) continue;
        e->fn = ctor;
        std::fill(std::begin(e->types), std::end(e->types), 0);
        int n = 0;
        for (int k : kinds)
            if (k && n < 7) e->types[n++] = static_cast<unsigned char>(k);
        return true;
    }
    return false;
}

void registry_enter(t_symbol* name, const t_method_entry& ctor, t_path path, t_symbol* file) {
    init_registry();
    if (!file) {
        for (t_method_entry* e = g_builtin + 1; e->sel; ++e) {
            if (e->sel != name) continue;
            e->fn = ctor.fn;
            std::copy(std::begin(ctor.types), std::end(ctor.types), std::begin(e->types));
            return;
        }
    }
    GlobalLock lock;
    External x{ctor, path, file};
    x.ctor.sel = name;
    externals().push_back(x);
}

const t_method_entry* registry_find_external(t_symbol* name) {
    GlobalLock lock;
    auto& v = externals();
    for (auto it = v.rbegin(); it != v.rend(); ++it)
        if (it->ctor.sel == name && it->ctor.fn) return &it->ctor;
    return nullptr;
}

const t_method_entry* registry_find_file(t_symbol* file, t_path* path) {
    if (!file) return nullptr;
    GlobalLock lock;
    auto& v = externals();
    for (auto it = v.rbegin(); it != v.rend(); ++it) {
        if (it->file && strcasecmp(it->file->name, file->name) == 0) {
            if (path) *path = it->path;
            return &it->ctor;
        }
    }
    return nullptr;
}

void* registry_dispatch(t_symbol* sel, long argc, t_atom* argv) {
    init_registry();
    const t_method_entry* e = find_builtin(sel);
    if (!e) e = &g_builtin[1]; // anything: resolve the name
    void* x = dispatch_entry(e, nullptr, true, sym::hashN, sel, argc, argv);
    g_newest = x;
    return x;
}

} // namespace kiv

extern "C" KIV_API void* newinstance(t_symbol* name, long argc, t_atom* argv) {
    if (!name) return nullptr;
    return typedmess(kiv::registry(), name, argc, argv);
}
