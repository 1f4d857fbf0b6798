// An object's inlet and outlet chains and the order of an outlet's
// connections, by position: what the patcher needs of them.
//
// Boxes number their object's inlets and outlets by chain position, grow
// missing ones at the end of a chain, put a subpatcher's inlets and outlets
// in order by their boxes' positions, and re-sort an outlet's connections
// right to left. Every change holds the global critical region, as the
// kernel's own cord operations do, so a poll on the scheduler thread never
// sees a chain half relinked.
#include "kernel/kernel_int.h"

namespace kiv::chains {

int outlet_count(t_object* x) {
    int n = 0;
    if (!is_live(x) || class_of(x)->plain) return 0;
    for (kiv_outlet* o = x->outlets; o; o = o->next)
        ++n;
    return n;
}

t_outlet* outlet_nth(t_object* x, long n) {
    if (n < 0 || !is_live(x) || class_of(x)->plain) return nullptr;
    kiv_outlet* o = x->outlets;
    while (o && n-- > 0)
        o = o->next;
    return o;
}

long outlet_index(t_object* x, t_outlet* out) {
    if (!is_live(x) || class_of(x)->plain) return -1;
    long i = 0;
    for (kiv_outlet* o = x->outlets; o; o = o->next, ++i)
        if (o == out) return i;
    return -1;
}

int inlet_count(t_object* x) {
    int n = 0;
    if (!is_live(x) || class_of(x)->plain) return 0;
    for (kiv_inlet* in = x->inlets; in; in = in->next)
        ++n;
    return n;
}

t_inlet* inlet_nth(t_object* x, long n) {
    if (n < 0 || !is_live(x) || class_of(x)->plain) return nullptr;
    kiv_inlet* in = x->inlets;
    while (in && n-- > 0)
        in = in->next;
    return in;
}

long inlet_index(t_object* x, void* target) {
    if (!is_live(x) || class_of(x)->plain) return -1;
    long i = 0;
    for (kiv_inlet* in = x->inlets; in; in = in->next, ++i)
        if (in == target) return i;
    return -1;
}

void outlet_first_to_end(t_object* x) {
    GlobalLock lock;
    kiv_outlet* first = x->outlets;
    if (!first || !first->next) return;
    x->outlets = first->next;
    kiv_outlet* last = x->outlets;
    while (last->next)
        last = last->next;
    last->next = first;
    first->next = nullptr;
}

void inlet_first_to_end(t_object* x) {
    GlobalLock lock;
    kiv_inlet* first = x->inlets;
    if (!first || !first->next) return;
    x->inlets = first->next;
    kiv_inlet* last = x->inlets;
    while (last->next)
        last = last->next;
    last->next = first;
    first->next = nullptr;
}

void set_inlet_order(t_object* x, const std::vector<t_inlet*>& order) {
    if (order.size() != static_cast<size_t>(inlet_count(x))) {
        check_failed("inlet order: %s", class_name(x)->name);
        return;
    }
    GlobalLock lock;
    kiv_inlet** link = &x->inlets;
    for (t_inlet* in : order) {
        *link = in;
        link = &in->next;
    }
    *link = nullptr;
}

void set_outlet_order(t_object* x, const std::vector<t_outlet*>& order) {
    if (order.size() != static_cast<size_t>(outlet_count(x))) {
        check_failed("outlet order: %s", class_name(x)->name);
        return;
    }
    GlobalLock lock;
    kiv_outlet** link = &x->outlets;
    for (t_outlet* o : order) {
        *link = o;
        link = &o->next;
    }
    *link = nullptr;
}

int connection_count(t_outlet* o) {
    int n = 0;
    for (Connection* c = o->connections; c; c = c->next)
        if (c->receiver) ++n;
    return n;
}

int reorder_connections(t_outlet* o, const std::vector<void*>& order) {
    GlobalLock lock;
    if (o->h.sending > 0) return -1;
    int missing = 0;
    Connection* head = nullptr;
    Connection* last = nullptr;
    auto append = [&](Connection* c) {
        c->next = nullptr;
        if (last)
            last->next = c;
        else
            head = c;
        last = c;
    };
    for (void* r : order) {
        Connection** link = &o->connections;
        while (*link && (*link)->receiver != r)
            link = &(*link)->next;
        if (!*link) {
            ++missing;
            continue;
        }
        Connection* c = *link;
        *link = c->next;
        append(c);
    }
    // Whatever was not named keeps its order after the named ones.
    while (Connection* c = o->connections) {
        o->connections = c->next;
        append(c);
    }
    o->connections = head;
    return missing;
}

} // namespace kiv::chains
