// Test environment for the patcher: the subsystem started once, a stand-in
// application receiver for "kiv v2", and a small node class whose
// instances record what they receive.
//
//   tnode [inlets] [outlets] [name]   - inlets extra inlets, outlets outlets;
//                                       every message is noted as "name sel args"
#pragma once

#include "patcher/patcher_int.h"
#include "objects/objects.h"
#include "scheduler/scheduler.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::test {

inline std::vector<std::string> g_notes;

struct Node {
    t_object ob;
    t_symbol* name;
    t_outlet* outs[8];
    int nouts;
};

inline t_method_entry* g_node_class = nullptr;

inline void note(Node* x, const std::string& s) {
    g_notes.push_back(std::string(x->name->name) + " " + s);
}

inline void* node_bang(Node* x) {
    note(x, "bang");
    return nullptr;
}
inline void* node_int(Node* x, long v) {
    note(x, "int " + std::to_string(v));
    return nullptr;
}
inline void* node_loadbang(Node* x) {
    note(x, "loadbang");
    return nullptr;
}
inline void* node_any(Node* x, t_symbol* s, long argc, t_atom* argv) {
    std::string t = s->name;
    for (long i = 0; i < argc; ++i)
        t += atom_text(argv[i]); // each with its leading space
    note(x, t);
    return nullptr;
}
// "send n v": sends v out of outlet n.
inline void* node_send(Node* x, long n, long v) {
    if (n >= 0 && n < x->nouts) outlet_int(x->outs[n], v);
    return nullptr;
}

inline void* node_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<Node*>(newobject(g_node_class));
    long ins = argc > 0 && argv[0].kind == A_LONG ? argv[0].value.i : 1;
    long outs = argc > 1 && argv[1].kind == A_LONG ? argv[1].value.i : 1;
    x->name = argc > 2 && argv[2].kind == A_SYMBOL ? argv[2].value.sym : gensym("node");
    for (long i = 0; i < ins && i < 8; ++i)
        inlet_new(x, nullptr);
    x->nouts = static_cast<int>(outs < 8 ? outs : 8);
    for (int i = x->nouts - 1; i >= 0; --i)
        x->outs[i] = outlet_new(x, nullptr);
    return x;
}

inline void* app_v2(t_object*) {
    return nullptr;
}

// Starts everything once; each test gets a fresh capture and empty notes.
class PatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static bool started = false;
        if (!started) {
            started = true;
            kernel_init();
            sched::init();
            patcher::init();
            objects::register_all();
            g_node_class = class_define({
                .name = "tnode",
                .ctor = as_method(node_new),
                .ctor_kinds = {A_UNTYPED},
                .size = sizeof(Node),
                .methods = {{"bang", as_method(node_bang)},
                            {"int", as_method(node_int), {A_LONG}},
                            {"loadbang", as_method(node_loadbang)},
                            {"send", as_method(node_send), {A_LONG, A_LONG}},
                            {"anything", as_method(node_any), {A_UNTYPED}}},
            });
            if (!sym::kiv->thing) {
                t_method_entry* app = class_define({
                    .name = "kivapp",
                    .methods = {{"v2", as_method(app_v2)}},
                });
                sym::kiv->thing = newobject(app);
            }
        }
        g_notes.clear();
        cap.clear();
    }
    // Every test leaves the loader at rest: nothing of one document may
    // reach the next.
    void TearDown() override {
        patcher::free_all();
        EXPECT_EQ(patcher::leftover_state(), "");
    }

    // Loads a document from its text (default arguments). The notes of the
    // loadbang pass are dropped unless keep_notes.
    t_patcher* load_text(const std::string& text, const char* name = "test.pat",
                         bool keep_notes = false) {
        t_binbuf* b = binbuf_new();
        char* t = const_cast<char*>(text.data());
        binbuf_text(b, &t, static_cast<long>(text.size()));
        t_patcher* p = patcher::load_binbuf(b, name, 0, nullptr);
        freeobject(reinterpret_cast<t_object*>(b));
        if (!keep_notes) g_notes.clear();
        return p;
    }

    // The document text of a patcher as it would be written.
    std::string save_text(t_patcher* p) {
        t_binbuf* b = binbuf_new();
        EXPECT_EQ(patcher::save_to_binbuf(p, b), 0);
        std::string s = binbuf_string(b);
        freeobject(reinterpret_cast<t_object*>(b));
        return s;
    }

    Capture cap;
};

// Joins records written one per line into document text (";" CR LF).
inline std::string doc(std::initializer_list<const char*> records) {
    std::string s;
    for (const char* r : records)
        s += std::string(r) + ";\r\n";
    return s;
}

} // namespace kiv::test
