// Test rig for object classes: makes one object from its box text, feeds
// message text into any of its inlets through cords from a driver's
// outlets (so lists are spread and typed fast paths taken exactly as in a
// patch), and records what leaves each outlet as "N selector args".
#pragma once

#include "documents/documents.h"
#include "kernel/kernel_int.h"
#include "tests/patcher/env.h"

#include <string>
#include <vector>

namespace kiv::test {

inline std::vector<std::string> g_out;

// The message text form of atoms, an empty symbol shown as "".
inline std::string atoms_text(long argc, const t_atom* argv) {
    std::string t;
    for (long i = 0; i < argc; ++i) {
        t += ' ';
        if (argv[i].kind == A_SYMBOL && (!argv[i].value.sym || !argv[i].value.sym->name[0]))
            t += "\"\"";
        else
            atom_message_text(argv[i], t);
    }
    return t;
}

struct Rec {
    t_object ob;
    int index;
};

inline void rec_note(Rec* r, t_symbol* s, long argc, const t_atom* argv) {
    std::string sel = s && s->name[0] ? s->name : "\"\"";
    g_out.push_back(std::to_string(r->index) + " " + sel + atoms_text(argc, argv));
}
inline void* rec_bang(Rec* r) {
    rec_note(r, sym::bang, 0, nullptr);
    return nullptr;
}
inline void* rec_int(Rec* r, long v) {
    t_atom a = atom_long(v);
    rec_note(r, sym::int_, 1, &a);
    return nullptr;
}
inline void* rec_float(Rec* r, double v) {
    t_atom a = atom_float(v);
    rec_note(r, sym::float_, 1, &a);
    return nullptr;
}
inline void* rec_any(Rec* r, t_symbol* s, long argc, t_atom* argv) {
    rec_note(r, s, argc, argv);
    return nullptr;
}

inline Rec* rec_new(int index);

// "rec N" boxes in documents: a recorder noting as outlet N.
inline void* rec_box_new(t_symbol*, long argc, t_atom* argv) {
    return rec_new(argc > 0 && argv[0].kind == A_LONG ? static_cast<int>(argv[0].value.i) : 0);
}

// The recorder class; defining it enters "rec" in the registry.
inline t_method_entry* rec_class() {
    static t_method_entry* c = nullptr;
    if (!c) {
        c = class_define({
            .name = "rec",
            .ctor = as_method(rec_box_new),
            .ctor_kinds = {A_UNTYPED},
            .size = sizeof(Rec),
            .methods = {{"bang", as_method(rec_bang)},
                        {"int", as_method(rec_int), {A_LONG}},
                        {"float", as_method(rec_float), {A_FLOAT}},
                        {"list", as_method(rec_any), {A_UNTYPED}},
                        {"anything", as_method(rec_any), {A_UNTYPED}}},
        });
    }
    return c;
}

inline Rec* rec_new(int index) {
    auto* r = static_cast<Rec*>(newobject(rec_class()));
    r->index = index;
    return r;
}

// Atoms parsed from message text.
inline std::vector<t_atom> parse(const std::string& text) {
    t_binbuf* b = binbuf_new();
    char* t = const_cast<char*>(text.data());
    binbuf_text(b, &t, static_cast<long>(text.size()));
    std::vector<t_atom> v;
    long i = 0, p = 0;
    t_atom a;
    while (binbuf_getatom(b, &i, &p, &a) == 0)
        v.push_back(a);
    freeobject(reinterpret_cast<t_object*>(b));
    return v;
}

class Rig {
  public:
    // The object made from box text such as "route 1 foo"; null when it
    // could not be made.
    explicit Rig(const std::string& box) {
        std::vector<t_atom> v = parse(box);
        obj = static_cast<t_object*>(
            eval_atoms(static_cast<long>(v.size()), v.data(), registry(), 0, nullptr));
        if (!obj) return;
        int k = 0;
        for (kiv_outlet* o = obj->outlets; o; o = o->next, ++k) {
            Rec* r = rec_new(k);
            recs.push_back(r);
            outlet_add(o, r);
        }
        static t_method_entry* driver_class = nullptr;
        if (!driver_class) {
            driver_class = class_define({
                .name = "driver",
            });
        }
        driver = static_cast<t_object*>(newobject(driver_class));
    }
    ~Rig() {
        if (!obj) return;
        freeobject(driver); // its outlets remove their cords
        freeobject(obj);
        for (Rec* r : recs)
            freeobject(&r->ob);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    int outlets() const { return static_cast<int>(recs.size()); }
    int inlets() const {
        int n = 1;
        for (kiv_inlet* in = obj->inlets; in; in = in->next)
            ++n;
        return n;
    }

    // Evaluates message text into inlet n (0 the leftmost), as a message
    // box connected to it would.
    void send(int n, const std::string& text) {
        t_outlet* o = driver_outlet(n);
        ASSERT_NE(o, nullptr) << "no inlet " << n;
        std::vector<t_atom> v = parse(text);
        eval_atoms(static_cast<long>(v.size()), v.data(), o, 0, nullptr);
    }

    t_object* obj = nullptr;

  private:
    t_outlet* driver_outlet(int n) {
        while (static_cast<int>(drivers.size()) <= n)
            drivers.push_back(nullptr);
        if (drivers[static_cast<size_t>(n)]) return drivers[static_cast<size_t>(n)];
        void* receiver = obj;
        if (n > 0) {
            kiv_inlet* in = obj->inlets;
            for (int i = 1; in && i < n; ++i)
                in = in->next;
            if (!in) return nullptr;
            receiver = in;
        }
        t_outlet* o = outlet_new(driver, nullptr);
        outlet_add(o, receiver);
        drivers[static_cast<size_t>(n)] = o;
        return o;
    }

    t_object* driver = nullptr;
    std::vector<Rec*> recs;
    std::vector<t_outlet*> drivers;
};

// One case of a table: the object, the messages (inlet, text) in order,
// and the outputs expected.
struct Case {
    const char* box;
    std::vector<std::pair<int, const char*>> in;
    std::vector<std::string> out;
};

class ObjectTest : public PatcherTest {
  protected:
    void SetUp() override {
        PatcherTest::SetUp();
        rec_class();
        g_out.clear();
    }

    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            g_out.clear();
            Rig rig(c.box);
            ASSERT_NE(rig.obj, nullptr) << c.box;
            std::string trace = c.box;
            for (auto& [inlet, text] : c.in) {
                rig.send(inlet, text);
                trace += std::string(" | ") + std::to_string(inlet) + ": " + text;
            }
            EXPECT_EQ(g_out, c.out) << trace;
        }
    }
};

} // namespace kiv::test
