// Compiles the plug-in interface as a C++ external would, warnings as errors:
// the table form of a class (kiv::ClassDef) with its usual omissions.
#include "kiv/kiv.h"

namespace {

t_method_entry* example_class = nullptr;

struct Example {
    t_object ob;
    t_outlet* out;
    long base;
};

void* example_new(long base) {
    auto* x = static_cast<Example*>(newobject(example_class));
    x->out = intout(x);
    x->base = base;
    return x;
}

void* example_int(Example* x, long n) {
    outlet_int(x->out, x->base + n);
    return nullptr;
}

void* example_bang(Example* x) {
    outlet_int(x->out, x->base);
    return nullptr;
}

} // namespace

extern "C" int main() {
    kiv::class_describe(
        {
            .name = "example",
            .ctor = kiv::as_method(example_new),
            .ctor_kinds = {A_DEFAULT_LONG},
            .size = sizeof(Example),
            .methods = {{"int", kiv::as_method(example_int), {A_LONG}},
                        {"bang", kiv::as_method(example_bang)}},
        },
        &example_class);
    return 0;
}
