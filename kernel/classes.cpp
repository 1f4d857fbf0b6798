// Class definition and object lifetime.
//
// Every class, built-in or plug-in, is described through the exported calls
// (setup, addmess, alias, class_setname, class_noinlet) between class_begin
// and class_end; built-in classes go through class_define, which opens and
// closes the definition around kiv::class_describe of their table.
//
// Classes are built on a stack of pending definitions (a constructor may
// define its class while another definition is pending, as when a plug-in's
// entry point makes a built-in object). class_end copies the header and the
// method table into blocks of their own that live until the program ends:
// table[0] is the class entry (its selector slot points at the header),
// then the methods in the order added, then a NULL-selector terminator.
// Objects point at table[1]. Finishing a class with a constructor enters its
// name and aliases in the registry.
#include "kernel/kernel_int.h"

#include <cstdarg>
#include <cstring>
#include <vector>

namespace kiv {
namespace {

struct Builder {
    std::vector<t_method_entry> methods;
    t_class header{};
    t_method_entry ctor{};
    bool has_ctor = false;
    std::vector<t_symbol*> aliases;
    t_path path = 0;
    t_symbol* file = nullptr; // plug-in file; null for built-in classes
    t_method_entry** where = nullptr;
};

std::vector<Builder*>& stack() {
    static auto* s = new std::vector<Builder*>;
    return *s;
}

std::vector<t_method_entry*>& all_classes() {
    static auto* v = new std::vector<t_method_entry*>;
    return *v;
}

Builder* top() { return stack().empty() ? nullptr : stack().back(); }

void fill_kinds(unsigned char* types, int max, va_list ap) {
    int n = 0;
    for (;;) {
        int k = va_arg(ap, int);
        if (k == 0) break;
        if (n < max) types[n++] = static_cast<unsigned char>(k);
    }
    while (n < 8) types[n++] = 0;
}

void add_method(method fn, t_symbol* sel, const unsigned char* types) {
    Builder* b = top();
    if (!b) {
        check_failed("addmess: no class being defined (%s)", sel ? sel->name : "");
        return;
    }
    t_method_entry e{};
    e.sel = sel;
    e.fn = fn;
    std::memcpy(e.types, types, 8);
    e.types[7] = 0;
    b->methods.push_back(e);
}

void add_simple(method fn, t_symbol* sel, int kind) {
    unsigned char t[8] = {static_cast<unsigned char>(kind)};
    add_method(fn, sel, t);
}

} // namespace

void class_begin(t_symbol* name, t_path path, t_symbol* file) {
    auto* b = new Builder;
    b->methods.reserve(10);
    b->header.name = name;
    b->header.name2 = name;
    b->header.size = sizeof(t_object);
    b->path = path;
    b->file = file;
    stack().push_back(b);
}

t_method_entry* class_end() {
    Builder* b = top();
    if (!b) return nullptr;
    stack().pop_back();

    auto* header = static_cast<t_class*>(newptr(sizeof(t_class)));
    *header = b->header;
    size_t count = b->methods.size();
    auto* table = static_cast<t_method_entry*>(newptr(sizeof(t_method_entry) * (count + 2)));
    std::memset(table, 0, sizeof(t_method_entry) * (count + 2));
    table[0].sel = reinterpret_cast<t_symbol*>(header);
    for (size_t i = 0; i < count; ++i) table[i + 1] = b->methods[i];
    t_method_entry* cls = table + 1;
    if (b->where) *b->where = cls;
    all_classes().push_back(cls); // classes live, reachable, until the program ends

    if (b->has_ctor && b->ctor.fn) {
        // The class name, then every alias: a plug-in's enter the external
        // table with its file; a built-in's fill their entries of the
        // built-in table (or, for names not in it, the external table
        // without a file).
        registry_enter(header->name, b->ctor, b->path, b->file);
        for (t_symbol* a : b->aliases)
            registry_enter(a, b->ctor, b->path, b->file);
    }
    delete b;
    return cls;
}

void class_discard() {
    Builder* b = top();
    if (!b) return;
    stack().pop_back();
    delete b;
}

t_method_entry* class_define(const ClassDef& def) {
    class_begin(gensym(def.name ? def.name : ""));
    class_describe(def);
    if (def.flags & kClassPlain) top()->header.plain = 1;
    return class_end();
}

const t_method_entry* find_method(const t_object* x, t_symbol* sel) {
    for (const t_method_entry* m = x->methods; m->sel; ++m)
        if (m->sel == sel) return m;
    return nullptr;
}

namespace {

struct QuitTask {
    method fn;
    void* arg;
};
std::vector<QuitTask>& quit_tasks() {
    static auto* v = new std::vector<QuitTask>;
    return *v;
}

t_method_entry* empty_class() {
    static t_method_entry* cls = nullptr;
    if (!cls) cls = class_define({.name = ""});
    return cls;
}

// Nesting depth of freeobject on this thread, for the lockout flag.
thread_local int t_free_depth = 0;
thread_local short t_free_saved_lockout = 0;

} // namespace

void run_quit_tasks() {
    auto& v = quit_tasks();
    while (!v.empty()) {
        QuitTask t = v.back();
        v.pop_back();
        reinterpret_cast<void (*)(void*)>(t.fn)(t.arg);
    }
}

} // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void setup(t_method_entry** where, method constructor, method freefn, short size,
                   method menufn, int kind, ...) {
    Builder* b = top();
    if (!b) {
        check_failed("extern class install: no newmess defined");
        return;
    }
    b->ctor = t_method_entry{};
    b->ctor.sel = b->header.name;
    b->ctor.fn = constructor;
    if (kind != 0) {
        b->ctor.types[0] = static_cast<unsigned char>(kind);
        va_list ap;
        va_start(ap, kind);
        unsigned char rest[8];
        fill_kinds(rest, 5, ap); // six kinds in all; a seventh is ignored
        va_end(ap);
        std::memcpy(b->ctor.types + 1, rest, 6);
        b->ctor.types[7] = 0;
    }
    b->has_ctor = true;
    b->header.freefn = freefn;
    b->header.size = size < (short)sizeof(t_object) ? (short)sizeof(t_object) : size;
    b->header.name2 = b->header.name;
    b->header.plain = 0;
    b->header.noinlet = 0;
    b->where = where;
}

KIV_API void addmess(method fn, const char* name, int kind, ...) {
    unsigned char t[8] = {};
    if (kind != 0) {
        t[0] = static_cast<unsigned char>(kind);
        va_list ap;
        va_start(ap, kind);
        unsigned char rest[8];
        fill_kinds(rest, 6, ap);
        va_end(ap);
        std::memcpy(t + 1, rest, 7);
    }
    add_method(fn, gensym(name), t);
}

KIV_API void addbang(method fn) { add_simple(fn, sym::bang, 0); }
KIV_API void addint(method fn) { add_simple(fn, sym::int_, A_LONG); }
KIV_API void addfloat(method fn) { add_simple(fn, sym::float_, A_FLOAT); }

KIV_API void addinx(method fn, short n) {
    if (n < 1 || n > 9) {
        error("inlet method out of range");
        n = 1;
    }
    add_simple(fn, (&sym::all[sym::k_in1]) + (n - 1), A_LONG);
}

KIV_API void addftx(method fn, short n) {
    if (n < 1 || n > 9) {
        error("inlet method out of range");
        n = 1;
    }
    add_simple(fn, (&sym::all[sym::k_ft1]) + (n - 1), A_FLOAT);
}

KIV_API void alias(const char* name) {
    if (Builder* b = top()) b->aliases.push_back(gensym(name));
}

KIV_API void class_setname(const char* name, const char* name2) {
    if (Builder* b = top()) {
        if (name) b->header.name = gensym(name);
        if (name2) b->header.name2 = gensym(name2);
    }
}

KIV_API void class_noinlet(t_method_entry* cls) {
    if (cls) reinterpret_cast<t_class*>(cls[-1].sel)->noinlet = 1;
    else if (Builder* b = top())
        b->header.noinlet = 1;
}

KIV_API void* newobject(t_method_entry* cls) {
    if (!cls) cls = empty_class();
    t_class* c = reinterpret_cast<t_class*>(cls[-1].sel);
    int size = c->size < (int)sizeof(t_object) ? (int)sizeof(t_object) : c->size;
    auto* x = static_cast<t_object*>(getbytes(static_cast<short>(size)));
    if (!x) {
        // The pool is out: fall back on the general allocator, in the same
        // rounded size that freebytes will return to the pool.
        x = static_cast<t_object*>(pool_fallback_alloc(size));
        g_memislow = true;
        if (!x) return nullptr;
    }
    std::memset(x, 0, (size_t)size);
    x->methods = cls;
    x->magic = KIV_MAGIC;
    return x;
}

KIV_API void freeobject(t_object* x) {
    if (!x) return;
    if (x->magic != (int32_t)KIV_MAGIC) {
        post("freeobject: %lx: bad object", (unsigned long)(uintptr_t)x);
        return;
    }
    t_class* c = class_of(x);
    global_enter(false);
    if (t_free_depth++ == 0) t_free_saved_lockout = lockout_set(1);
    if (c->freefn) reinterpret_cast<void (*)(t_object*)>(c->freefn)(x);
    if (!c->plain) {
        // Inlets and outlets unlink themselves as they are freed; should one
        // fail to, unlink it here so the loop ends.
        while (t_inlet* in = x->inlets) {
            freeobject(reinterpret_cast<t_object*>(in));
            if (x->inlets == in) x->inlets = in->next;
        }
        while (t_outlet* o = x->outlets) {
            freeobject(reinterpret_cast<t_object*>(o));
            if (x->outlets == o) x->outlets = o->next;
        }
    }
    x->magic = 0;
    int size = c->size < (int)sizeof(t_object) ? (int)sizeof(t_object) : c->size;
    freebytes(x, static_cast<short>(size));
    if (--t_free_depth == 0) lockout_set(t_free_saved_lockout);
    global_exit(false);
}

KIV_API void quittask_install(method fn, void* arg) {
    if (fn) quit_tasks().push_back({fn, arg});
}

KIV_API short force_install(void) {
    check_failed("force_install: no longer supported");
    return 0;
}

} // extern "C"
