// kvpack: keeps one value per inlet and outputs them all as a list when the
// left inlet gets a number or a bang. "kvpack 3" has three inlets.
//
// Shows a C++ external written as one class table (kiv::ClassDef), proxy
// inlets (proxy_new, proxy_getinlet: every inlet reaches the same methods,
// which ask which inlet the message came through), and an outlet list.
#include "kiv/kiv.h"

namespace {

constexpr long kMaxInlets = 8;

struct KvPack {
    t_object ob;
    t_outlet* out;
    void* proxies[kMaxInlets];
    long inlet; // the proxies' current-inlet slot
    long count;
    t_atom values[kMaxInlets];
};

t_method_entry* kvpack_class = nullptr;

void* kvpack_output(KvPack* x) {
    outlet_list(x->out, nullptr, x->count, x->values);
    return nullptr;
}

void* kvpack_int(KvPack* x, long n) {
    long i = proxy_getinlet(&x->ob);
    if (i < 0 || i >= x->count) return nullptr;
    x->values[i].kind = A_LONG;
    x->values[i].value.i = static_cast<int32_t>(n);
    if (i == 0) kvpack_output(x);
    return nullptr;
}

void* kvpack_float(KvPack* x, double f) {
    long i = proxy_getinlet(&x->ob);
    if (i < 0 || i >= x->count) return nullptr;
    x->values[i].kind = A_FLOAT;
    x->values[i].value.f = static_cast<float>(f);
    if (i == 0) kvpack_output(x);
    return nullptr;
}

void* kvpack_bang(KvPack* x) {
    return kvpack_output(x);
}

void* kvpack_free(KvPack* x) {
    for (long i = 1; i < x->count; ++i)
        if (x->proxies[i]) freeobject(static_cast<t_object*>(x->proxies[i]));
    return nullptr;
}

void* kvpack_new(long n) {
    auto* x = static_cast<KvPack*>(newobject(kvpack_class));
    if (!x) return nullptr;
    x->count = n < 2 ? 2 : n > kMaxInlets ? kMaxInlets : n;
    x->inlet = 0;
    for (long i = 0; i < kMaxInlets; ++i) {
        x->proxies[i] = nullptr;
        x->values[i].kind = A_LONG;
        x->values[i].value.i = 0;
    }
    // Proxies are made right to left, so the inlets show left to right.
    for (long i = x->count - 1; i >= 1; --i) x->proxies[i] = proxy_new(x, i, &x->inlet);
    x->out = listout(x);
    return x;
}

} // namespace

extern "C" int main() {
    kiv::class_describe(
        {
            .name = "kvpack",
            .ctor = kiv::as_method(kvpack_new),
            .ctor_kinds = {A_DEFAULT_LONG},
            .freefn = kiv::as_method(kvpack_free),
            .size = sizeof(KvPack),
            .methods = {{"int", kiv::as_method(kvpack_int), {A_LONG}},
                        {"float", kiv::as_method(kvpack_float), {A_FLOAT}},
                        {"bang", kiv::as_method(kvpack_bang)}},
        },
        &kvpack_class);
    return 0;
}
