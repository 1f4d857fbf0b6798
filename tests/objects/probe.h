// Test support for the object classes: objects made through the registry
// as boxes make them, and probes that log what reaches them ("name bang@t",
// "name int 5@t", "name float 2.5@t" with the scheduler's logical time)
// and may react to it.
#pragma once

#include "kernel/kernel_int.h"
#include "tests/scheduler/sched_fixture.h"

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace kiv::test {

inline t_atom A(const char* s) {
    return atom_sym(gensym(s));
}
inline t_atom A(double f) {
    return atom_float(f);
}
inline t_atom A(int i) {
    return atom_long(i);
}

struct Probe {
    t_object ob;
    const char* name;
    EventLog* log;
    std::function<void(double)>* react; // called after logging, with the value (bang: 0)
};

inline void probe_note(Probe* p, const char* what, double v) {
    char buf[96];
    if (what[0] == 'b')
        std::snprintf(buf, sizeof buf, "%s bang@%g", p->name, sched::logical_time());
    else
        std::snprintf(buf, sizeof buf, "%s %s %g@%g", p->name, what, v, sched::logical_time());
    p->log->add(buf);
    if (p->react && *p->react) (*p->react)(v);
}
inline void* probe_bang(Probe* p) {
    probe_note(p, "bang", 0);
    return nullptr;
}
inline void* probe_int(Probe* p, long v) {
    probe_note(p, "int", (double)v);
    return nullptr;
}
inline void* probe_float(Probe* p, double v) {
    probe_note(p, "float", v);
    return nullptr;
}

inline t_method_entry* probe_class() {
    static t_method_entry* cls = [] {
        return class_define({
            .name = "probe",
            .size = sizeof(Probe),
            .methods = {{"bang", as_method(probe_bang)},
                        {"int", as_method(probe_int), {A_LONG}},
                        {"float", as_method(probe_float), {A_FLOAT}}},
        });
    }();
    return cls;
}

// Objects and probes made by a test, freed at its end (probes last, after
// the cords into them are gone with their sources).
class Bench {
  public:
    explicit Bench(EventLog& log) : log_(log) {}
    ~Bench() { clear(); }
    void clear() {
        for (auto it = objects_.rbegin(); it != objects_.rend(); ++it)
            if (*it) freeobject(*it);
        objects_.clear();
        for (Probe* p : probes_) {
            delete p->react;
            freeobject(&p->ob);
        }
        probes_.clear();
    }
    t_object* make(const char* cls, std::initializer_list<t_atom> args = {}) {
        std::vector<t_atom> v(args);
        auto* x = static_cast<t_object*>(newinstance(gensym(cls), (long)v.size(), v.data()));
        objects_.push_back(x);
        return x;
    }
    void drop(t_object* x) {
        for (auto& o : objects_)
            if (o == x) o = nullptr;
        freeobject(x);
    }
    // Connects outlet n (0 the leftmost) of x to a new probe.
    Probe* watch(t_object* x, int n, const char* name, std::function<void(double)> react = {}) {
        auto* p = static_cast<Probe*>(newobject(probe_class()));
        p->name = name;
        p->log = &log_;
        p->react = new std::function<void(double)>(std::move(react));
        probes_.push_back(p);
        kiv_outlet* o = x->outlets;
        for (int i = 0; i < n && o; ++i)
            o = o->next;
        if (o) outlet_add(o, p);
        return p;
    }
    int outlets(t_object* x) {
        int n = 0;
        for (kiv_outlet* o = x->outlets; o; o = o->next)
            ++n;
        return n;
    }

  private:
    EventLog& log_;
    std::vector<t_object*> objects_;
    std::vector<Probe*> probes_;
};

inline void send(t_object* x, const char* sel, std::initializer_list<t_atom> args = {}) {
    std::vector<t_atom> v(args);
    typedmess(x, gensym(sel), (long)v.size(), v.data());
}

} // namespace kiv::test
