// print: writes every message it receives to the console, after its label.
//
//   bang            label: bang
//   int n           label: n
//   float x         label: x        (%f)
//   list a b ...    label: a b ...  (each atom followed by a blank)
//   sel a b ...     label: sel a b ...
#include "objects/objects.h"

#include "documents/documents.h"

#include <string>

namespace kiv::objects {
namespace {

struct Print {
    t_object ob;
    t_atom label;
};

t_method_entry* g_print_class = nullptr;

std::string label_text(const Print* x) {
    const t_atom& a = x->label;
    if (a.kind == A_SYMBOL) return a.value.sym->name;
    std::string t = atom_text(a);
    return t.empty() || t[0] != ' ' ? t : t.substr(1);
}

// One atom as print shows it: numbers as %ld and %f, symbols by name.
std::string item(const t_atom& a) {
    std::string t = atom_text(a);
    if (!t.empty() && t[0] == ' ') t.erase(0, 1);
    return t;
}

void print_line(Print* x, const char* head, long argc, const t_atom* argv) {
    std::string line = label_text(x) + ": " + head;
    post("%s", line.c_str());
    std::string rest;
    for (long i = 0; i < argc; ++i) {
        rest = item(argv[i]) + " ";
        post_append(rest.c_str());
    }
}

void* print_bang(Print* x) {
    post("%s: bang", label_text(x).c_str());
    return nullptr;
}
void* print_int(Print* x, long n) {
    post("%s: %ld", label_text(x).c_str(), n);
    return nullptr;
}
void* print_float(Print* x, double f) {
    post("%s: %f", label_text(x).c_str(), f);
    return nullptr;
}
void* print_list(Print* x, t_symbol*, long argc, t_atom* argv) {
    print_line(x, "", argc, argv);
    return nullptr;
}
void* print_anything(Print* x, t_symbol* s, long argc, t_atom* argv) {
    std::string head = std::string(s->name) + " ";
    print_line(x, head.c_str(), argc, argv);
    return nullptr;
}
void* print_dblclick(Print*) {
    // Opens the console window once there are windows.
    return nullptr;
}

void* print_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<Print*>(newobject(g_print_class));
    if (!x) return nullptr;
    x->label = argc > 0 ? argv[0] : atom_sym(sym::print);
    return x;
}

} // namespace

void register_print() {
    g_print_class = class_define({
        .name = "print",
        .ctor = as_method(print_new),
        .ctor_kinds = {A_UNTYPED},
        .size = sizeof(Print),
        .methods = {{"int", as_method(print_int), {A_LONG}},
                    {"bang", as_method(print_bang)},
                    {"float", as_method(print_float), {A_FLOAT}},
                    {"list", as_method(print_list), {A_UNTYPED}},
                    {"dblclick", as_method(print_dblclick)},
                    {"anything", as_method(print_anything), {A_UNTYPED}}},
    });
}

} // namespace kiv::objects
