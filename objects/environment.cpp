// Environment notification objects: loadbang, closebang, active, key, keyup
// and opened. The environment calls them: the patcher's loadbang pass, a
// patcher closing, window activation, key events and documents the program
// does not open itself.
//
// key and keyup: the program keeps three shared outlets per class (made by
// the first object of the class, kept for the rest of the run); each object
// connects its own three outlets to them (outlet to outlet) when it is made
// and disconnects them when it is freed, so one event reaches every object
// in every patcher.
//
// opened: every object is in one list. A document offered to it is stored
// and output later from a queue element (on the main thread, with the
// scheduler held off); freeing the object takes it out of the list and
// frees the element.
#include "objects/objects_int.h"
#include "patcher/patcher.h"
#include "kiv/keys.h"
#include "kiv/qelem.h"

#include <algorithm>
#include <vector>

namespace kiv::objects {

std::atomic<bool> g_noloadbangdisable{false};

namespace {

struct Bang {
    t_object ob;
    t_outlet* out;
};

struct Active {
    t_object ob;
    t_outlet* out;
};

struct Key {
    t_object ob;
    t_outlet* out[3];
    bool up;
};

struct Opened {
    t_object ob;
    t_outlet* out[3];
    uint32_t type; // 0: any
    t_symbol* patch;
    t_symbol* name;
    t_symbol* path;
    t_symbol* typesym;
    t_qelem* q;
};

t_method_entry* g_loadbang_class = nullptr;
t_method_entry* g_closebang_class = nullptr;
t_method_entry* g_active_class = nullptr;
t_method_entry* g_key_class = nullptr;
t_method_entry* g_keyup_class = nullptr;
t_method_entry* g_opened_class = nullptr;
t_method_entry* g_share_class = nullptr;

// The shared sending outlets of key (0) and keyup (1).
t_outlet* g_shared[2][3] = {};

std::vector<Opened*>& opened_list() {
    static auto* v = new std::vector<Opened*>;
    return *v;
}

// ---- loadbang, closebang ---------------------------------------------------

void* loadbang_new(t_symbol*, long, t_atom*) {
    auto* x = static_cast<Bang*>(newobject(g_loadbang_class));
    if (x) x->out = bangout(x);
    return x;
}

void* loadbang_bang(Bang* x) {
    outlet_bang(x->out);
    return nullptr;
}

void* loadbang_loadbang(Bang* x) {
    if (CtrlKeyDown() && ShiftKeyDown() && !g_noloadbangdisable.load(std::memory_order_relaxed))
        return nullptr;
    outlet_bang(x->out);
    return nullptr;
}

void* closebang_new(t_symbol*, long, t_atom*) {
    auto* x = static_cast<Bang*>(newobject(g_closebang_class));
    if (x) x->out = bangout(x);
    return x;
}

// ---- active ------------------------------------------------------------------

void* active_new(t_symbol*, long, t_atom*) {
    auto* x = static_cast<Active*>(newobject(g_active_class));
    if (x) x->out = intout(x);
    return x;
}

void* active_int(Active* x, long n) {
    outlet_int(x->out, n ? 1 : 0);
    return nullptr;
}

// ---- key, keyup ----------------------------------------------------------------

t_outlet** shared(int up) {
    if (!g_shared[up][0]) {
        auto* owner = static_cast<t_object*>(newobject(g_share_class));
        if (!owner) return nullptr;
        for (int k = 2; k >= 0; --k)
            g_shared[up][k] = intout(owner);
    }
    return g_shared[up];
}

void* key_make(bool up) {
    auto* x = static_cast<Key*>(newobject(up ? g_keyup_class : g_key_class));
    if (!x) return nullptr;
    x->up = up;
    for (int k = 2; k >= 0; --k)
        x->out[k] = intout(x);
    if (t_outlet** s = shared(up ? 1 : 0))
        for (int k = 0; k < 3; ++k)
            if (s[k] && x->out[k]) outlet_add(s[k], x->out[k]);
    return x;
}

void* key_new(t_symbol*, long, t_atom*) {
    return key_make(false);
}
void* keyup_new(t_symbol*, long, t_atom*) {
    return key_make(true);
}

void key_free(Key* x) {
    t_outlet** s = g_shared[x->up ? 1 : 0];
    for (int k = 0; k < 3; ++k)
        if (s[k] && x->out[k]) outlet_rm(s[k], x->out[k]);
}

void send_key(int up, long character, long keycode, long modifiers) {
    t_outlet* const* s = g_shared[up];
    if (!s[0]) return;
    if ((modifiers & 0x0200) && character == 13) character = 3;
    outlet_int(s[2], modifiers);
    outlet_int(s[1], keycode);
    outlet_int(s[0], character);
}

// ---- opened ------------------------------------------------------------------

uint32_t fourcc_of(t_symbol* s) {
    if (!s || !s->name[0]) return 0;
    char c[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; i < 4 && s->name[i]; ++i)
        c[i] = s->name[i];
    return (uint32_t)(unsigned char)c[0] << 24 | (uint32_t)(unsigned char)c[1] << 16 |
           (uint32_t)(unsigned char)c[2] << 8 | (uint32_t)(unsigned char)c[3];
}

t_symbol* fourcc_symbol(uint32_t t) {
    char c[5] = {static_cast<char>(t >> 24), static_cast<char>(t >> 16), static_cast<char>(t >> 8),
                 static_cast<char>(t), 0};
    return gensym(c);
}

void opened_output(Opened* x) {
    t_atom a;
    a = atom_sym(x->typesym);
    outlet_anything(x->out[2], sym::symbol, 1, &a);
    a = atom_sym(x->path);
    outlet_anything(x->out[1], sym::symbol, 1, &a);
    a = atom_sym(x->name);
    outlet_anything(x->out[0], sym::symbol, 1, &a);
}

void opened_task(Opened* x) {
    Lockout lock;
    opened_output(x);
}

void* opened_bang(Opened* x) {
    opened_output(x);
    return nullptr;
}

void* opened_new(t_symbol* type, t_symbol* patch) {
    auto* x = static_cast<Opened*>(newobject(g_opened_class));
    if (!x) return nullptr;
    for (int k = 2; k >= 0; --k)
        x->out[k] = outlet_new(x, nullptr);
    x->type = fourcc_of(type);
    x->patch = patch && patch->name[0] ? patch : nullptr;
    x->name = x->path = x->typesym = sym::empty;
    x->q = qelem_new(x, as_method(opened_task));
    opened_list().push_back(x);
    return x;
}

void opened_free(Opened* x) {
    auto& v = opened_list();
    v.erase(std::remove(v.begin(), v.end(), x), v.end());
    if (x->q) qelem_free(x->q);
    x->q = nullptr;
}

} // namespace

void key_event(long character, long keycode, long modifiers) {
    send_key(0, character, keycode, modifiers);
}
void keyup_event(long character, long keycode, long modifiers) {
    send_key(1, character, keycode, modifiers);
}

void active_notify(t_patcher* p, long state) {
    for (t_box* b = patcher::first_box(p); b; b = b->b_next) {
        t_object* o = b->b_object;
        if (o && o != &b->b_ob && is_live(o) && o->methods == g_active_class)
            active_int(reinterpret_cast<Active*>(o), state);
    }
}

bool offer_document(const char* name, const char* full_path, uint32_t type) {
    bool taken = false;
    std::vector<Opened*> v = opened_list();
    for (Opened* x : v) {
        auto& live = opened_list();
        if (std::find(live.begin(), live.end(), x) == live.end()) continue;
        if (x->type && x->type != type) continue;
        taken = true;
        x->path = gensym(full_path ? full_path : "");
        x->name = gensym(name ? name : "");
        x->typesym = fourcc_symbol(type);
        if (x->patch && !stringload(x->patch->name)) error("opened: can't open %s", x->patch->name);
        if (std::find(live.begin(), live.end(), x) != live.end() && x->q) qelem_set(x->q);
    }
    return taken;
}

void register_environment() {
    g_loadbang_class = class_define({
        .name = "loadbang",
        .ctor = as_method(loadbang_new),
        .ctor_kinds = {A_UNTYPED},
        .size = sizeof(Bang),
        .methods = {{"loadbang", as_method(loadbang_loadbang)},
                    {"bang", as_method(loadbang_bang)},
                    {"dblclick", as_method(loadbang_bang)}},
    });
    g_closebang_class = class_define({
        .name = "closebang",
        .ctor = as_method(closebang_new),
        .ctor_kinds = {A_UNTYPED},
        .size = sizeof(Bang),
        .methods = {{"bang", as_method(loadbang_bang)}},
        .flags = kClassNoInlet,
    });
    g_active_class = class_define({
        .name = "active",
        .ctor = as_method(active_new),
        .ctor_kinds = {A_UNTYPED},
        .size = sizeof(Active),
        .methods = {{"int", as_method(active_int), {A_LONG}}},
        .flags = kClassNoInlet,
    });
    g_key_class = class_define({
        .name = "key",
        .ctor = as_method(key_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(key_free),
        .size = sizeof(Key),
        .flags = kClassNoInlet,
    });
    g_keyup_class = class_define({
        .name = "keyup",
        .ctor = as_method(keyup_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(key_free),
        .size = sizeof(Key),
        .flags = kClassNoInlet,
    });
    g_opened_class = class_define({
        .name = "opened",
        .ctor = as_method(opened_new),
        .ctor_kinds = {A_DEFAULT_SYMBOL, A_DEFAULT_SYMBOL},
        .freefn = as_method(opened_free),
        .size = sizeof(Opened),
        .methods = {{"bang", as_method(opened_bang)}},
        .flags = kClassNoInlet,
    });
    // The holder of the shared outlets of key and keyup.
    g_share_class = class_define({.name = "keyshare"});
}

} // namespace kiv::objects
