// pvar: talks to a box of its patcher by the box's scripting name. What it
// receives goes to the named box's object; that object's outlets are
// connected to the pvar's outlets (an outlet may receive from another
// outlet), so what the object sends comes out of the pvar.
//
// Each patcher lists the pvars made while it was being built (State::pvars,
// most recent first). The naming operations (script.cpp) connect,
// disconnect and clear the pvars bound to a name through that list; a pvar
// leaves it when freed. Main thread.
#include "patcher/patcher_int.h"

#include <algorithm>
#include <cstring>

namespace kiv::patcher {

namespace {

struct Pvar {
    t_object ob;
    t_symbol* name;       // empty: none
    t_outlet** sources;   // per outlet: the named object's outlet connected to it, or null
    t_object* connected;  // the object connected to, or null
    long count;           // outlets
    t_outlet** outs;      // own outlets, leftmost first
    bool at_loadbang;     // connect at the loadbang pass
    t_patcher* patcher;   // the patcher being built when it was made, or null
};

t_method_entry* g_pvar_class = nullptr;

void debug_post(const char* what, Pvar* x) {
    if (g_debug.load(std::memory_order_relaxed)) post("%s %s", what, x->name->name);
}

t_box* named_box(Pvar* x) {
    if (!x->patcher || x->name == sym::empty) return nullptr;
    Variable* v = var_find(x->patcher, x->name);
    return v ? v->box : nullptr;
}

t_object* object_of(t_box* b) {
    return b->b_object && is_live(b->b_object) ? b->b_object : &b->b_ob;
}

void pvar_disconnect(Pvar* x) {
    debug_post("disconnect", x);
    for (long i = 0; i < x->count; ++i)
        if (x->sources[i]) {
            outlet_rm(x->sources[i], x->outs[i]);
            x->sources[i] = nullptr;
        }
    x->connected = nullptr;
}

void pvar_clear(Pvar* x) {
    debug_post("clearconnect", x);
    for (long i = 0; i < x->count; ++i)
        x->sources[i] = nullptr;
    x->connected = nullptr;
}

void pvar_connect(Pvar* x, t_box* b) {
    if (x->connected) pvar_disconnect(x); // a second connect replaces the first
    debug_post("pvar_connect", x);
    t_object* obj = object_of(b);
    x->connected = obj;
    for (long i = 0; i < x->count; ++i) {
        t_outlet* o = chains::outlet_nth(obj, i);
        if (!o) break;
        if (outlet_add(o, x->outs[i]) == 0) x->sources[i] = o;
    }
    x->at_loadbang = false;
}

void* pvar_new(t_symbol*, long argc, t_atom* argv) {
    t_symbol* name = sym::empty;
    long count = 1;
    long k = 0;
    if (k < argc && argv[k].kind == A_SYMBOL && argv[k].value.sym) name = argv[k++].value.sym;
    if (k < argc && argv[k].kind == A_LONG) count = argv[k].value.i;
    if (count < 0) {
        error("pvar: bad outlet count argument");
        count = 0;
    }
    count = std::min<long>(count, 256);
    auto* x = static_cast<Pvar*>(newobject(g_pvar_class));
    if (!x) return nullptr;
    x->name = name;
    x->count = count;
    x->connected = nullptr;
    x->at_loadbang = false;
    size_t bytes = sizeof(t_outlet*) * static_cast<size_t>(count ? count : 1);
    x->sources = static_cast<t_outlet**>(getbytes(static_cast<long>(bytes)));
    x->outs = static_cast<t_outlet**>(getbytes(static_cast<long>(bytes)));
    if (!x->sources || !x->outs) {
        x->count = 0;
    } else {
        std::memset(x->sources, 0, bytes);
        // Outlets are made right to left: the last made is the leftmost.
        for (long i = count - 1; i >= 0; --i)
            x->outs[i] = outlet_new(x, nullptr);
    }
    void* t = sym::hashP->thing;
    x->patcher = is_patcher(t) ? static_cast<t_patcher*>(t) : nullptr;
    if (x->patcher) {
        auto& l = x->patcher->st.pvars;
        l.insert(l.begin(), &x->ob);
    }
    if (t_box* b = named_box(x))
        pvar_connect(x, b);
    else
        x->at_loadbang = true;
    return x;
}

void pvar_free(Pvar* x) {
    if (named_box(x) || (x->connected && is_live(x->connected))) pvar_disconnect(x);
    if (x->patcher && is_patcher(x->patcher)) std::erase(x->patcher->st.pvars, &x->ob);
    size_t bytes = sizeof(t_outlet*) * static_cast<size_t>(x->count ? x->count : 1);
    if (x->sources) freebytes(x->sources, static_cast<long>(bytes));
    if (x->outs) freebytes(x->outs, static_cast<long>(bytes));
    x->sources = x->outs = nullptr;
}

void deliver(Pvar* x, t_symbol* s, long argc, t_atom* argv) {
    if (x->name == sym::empty) return;
    if (t_box* b = named_box(x)) typedmess(object_of(b), s, argc, argv);
}

void* pvar_bang(Pvar* x) {
    deliver(x, sym::bang, 0, nullptr);
    return nullptr;
}
void* pvar_int(Pvar* x, long n) {
    t_atom a = atom_long(n);
    deliver(x, sym::int_, 1, &a);
    return nullptr;
}
void* pvar_float(Pvar* x, double f) {
    t_atom a = atom_float(f);
    deliver(x, sym::float_, 1, &a);
    return nullptr;
}
void* pvar_anything(Pvar* x, t_symbol* s, long argc, t_atom* argv) {
    deliver(x, s, argc, argv);
    return nullptr;
}

void* pvar_loadbang(Pvar* x) {
    if (!x->at_loadbang) return nullptr;
    debug_post("pvar_loadbang", x);
    if (t_box* b = named_box(x)) pvar_connect(x, b);
    return nullptr;
}

void* pvar_setname(Pvar* x, t_symbol* name) {
    if (!name) name = sym::empty;
    if (name == x->name) return nullptr;
    if (named_box(x) || x->connected) pvar_disconnect(x);
    x->name = name;
    if (name != sym::empty)
        if (t_box* b = named_box(x)) pvar_connect(x, b);
    return nullptr;
}

void* pvar_assist(Pvar* x, void*, long msg, long arg, char* dst) {
    if (!dst) return nullptr;
    const char* state = named_box(x) ? "Connected" : "Disconnected";
    if (msg == 1)
        std::snprintf(dst, 256, "Messages for Object %s (%s)", x->name->name, state);
    else
        std::snprintf(dst, 256, "Object %s (%s) output %ld (%s)", x->name->name, state, arg + 1,
                      arg >= 0 && arg < x->count && x->sources[arg] ? "In Use" : "Not In Use");
    return nullptr;
}

template <class F>
void each_bound(t_patcher* p, t_symbol* name, F f) {
    // A copy: connecting may not change the list, but stay safe.
    std::vector<t_object*> l = p->st.pvars;
    for (t_object* o : l) {
        auto* x = reinterpret_cast<Pvar*>(o);
        if (is_live(o) && o->methods == g_pvar_class && x->name == name) f(x);
    }
}

} // namespace

void pvars_connect(t_patcher* p, t_symbol* name, t_box* b) {
    each_bound(p, name, [b](Pvar* x) { pvar_connect(x, b); });
}
void pvars_disconnect(t_patcher* p, t_symbol* name) {
    each_bound(p, name, [](Pvar* x) { pvar_disconnect(x); });
}
void pvars_clear(t_patcher* p, t_symbol* name) {
    // The box is leaving but its outlets still exist (it is freed later):
    // its cords to the pvars go now, so nothing it sends meanwhile comes out.
    each_bound(p, name, [](Pvar* x) {
        if (x->connected && is_live(x->connected))
            pvar_disconnect(x);
        else
            pvar_clear(x);
    });
}

void define_pvar() {
    g_pvar_class = class_define({
        .name = "pvar",
        .ctor = as_method(pvar_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(pvar_free),
        .size = sizeof(Pvar),
        .methods = {{"bang", as_method(pvar_bang)},
                    {"int", as_method(pvar_int), {A_LONG}},
                    {"float", as_method(pvar_float), {A_FLOAT}},
                    {"list", as_method(pvar_anything), {A_UNTYPED}},
                    {"anything", as_method(pvar_anything), {A_UNTYPED}},
                    {"loadbang", as_method(pvar_loadbang)},
                    {"setname", as_method(pvar_setname), {A_DEFAULT_SYMBOL}},
                    {"assist", as_method(pvar_assist), {A_DIRECT_ONLY}}},
    });
}

} // namespace kiv::patcher
