// Patch cords: `connect`, `fasten`, `hook`, `lcolor`, freeing cords, their
// end points, and the right-to-left order of delivery.
//
// A cord is a kernel connection (outlet_add) plus the patcher's record of it.
// Boxes are found by document index (0 the most recent box) through the
// patcher's index vector, in constant time. Outlets that gain a second cord
// are noted; when the patcher's block ends (pop), and after each connection
// made outside a load, their connections are re-sorted so that the
// destination further right receives first (for equal x, the lower end).
// End points are not stored: they follow from the boxes and their ports
// whenever they are needed, so boxes growing inlets and outlets while a
// document is read cost nothing.
#include "patcher/patcher_int.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kiv::patcher {

namespace {

const char* object_class_name(t_box* b) {
    t_object* o = b ? b->b_object : nullptr;
    return o && is_live(o) ? class_name(o)->name : "<unknown>";
}

void note_multi(t_patcher* p, t_outlet* o) {
    if (chains::connection_count(o) >= 2) p->st.resort_pending.push_back(o);
}

// Gives the cord its extra record (keeping what it held) with room for
// nbends bend points. false when memory ran out.
bool cord_extra(Cord* c, int nbends) {
    CordExtra* old = c->extra;
    if (old && old->nbends == nbends) return true;
    auto* x = static_cast<CordExtra*>(getbytes(CordExtra::size(nbends)));
    if (!x) return false;
    std::memset(x, 0, static_cast<size_t>(CordExtra::size(nbends)));
    x->nbends = static_cast<uint16_t>(nbends);
    if (old) {
        x->color = old->color;
        x->hidden = old->hidden;
        freebytes(old, CordExtra::size(old->nbends));
    }
    c->extra = x;
    return true;
}

void free_cord_record(Cord* c) {
    if (c->extra) freebytes(c->extra, CordExtra::size(c->extra->nbends));
    freebytes(c, sizeof(Cord));
}

Cord* make_cord(t_patcher* p, t_box* src, t_outlet* o, t_box* dst, void* in) {
    auto* c = static_cast<Cord*>(getbytes(sizeof(Cord)));
    if (!c) return nullptr;
    std::memset(c, 0, sizeof(Cord));
    c->src = src;
    c->outlet = o;
    c->dst = dst;
    c->inlet = in;
    if (g_hidden_next && cord_extra(c, 0)) c->extra->hidden = 1;
    c->next = p->cords;
    p->cords = c;
    ++p->ncords;
    return c;
}

// Orders the cords of one outlet and its connections.
void order_outlet(t_outlet* o, std::vector<Cord*>& cords) {
    std::vector<std::pair<CordEnds, Cord*>> ends;
    ends.reserve(cords.size());
    for (Cord* c : cords)
        ends.emplace_back(cord_ends(c), c);
    std::stable_sort(ends.begin(), ends.end(), [](const auto& a, const auto& b) {
        if (a.first.x1 != b.first.x1) return a.first.x1 > b.first.x1;
        return a.first.y1 > b.first.y1;
    });
    std::vector<void*> receivers;
    receivers.reserve(cords.size());
    for (const auto& e : ends)
        receivers.push_back(e.second->inlet);
    if (chains::connection_count(o) < static_cast<int>(cords.size())) check_failed("resort 2");
    if (chains::reorder_connections(o, receivers) > 0)
        check_failed("resort 3 (%s %s)", object_class_name(cords[0]->src),
                     object_class_name(cords[0]->dst));
}

} // namespace

void each_cord(t_patcher* p, void (*fn)(const CordView& c, void* arg), void* arg) {
    if (!p || !fn) return;
    // The list is most recent first; drawing wants the oldest first.
    std::vector<const Cord*> v;
    v.reserve(static_cast<size_t>(p->ncords > 0 ? p->ncords : 0));
    for (const Cord* c = p->cords; c; c = c->next)
        v.push_back(c);
    for (auto it = v.rbegin(); it != v.rend(); ++it) {
        const Cord* c = *it;
        CordEnds e = cord_ends(c);
        CordView cv{c->src, c->dst, e.x0, e.y0, e.x1, e.y1, c->nbends(), c->bends(), c->color(),
                    c->hidden()};
        fn(cv, arg);
    }
}

bool locked(t_patcher* p) {
    return p && p->locked;
}

CordEnds cord_ends(const Cord* c) {
    t_box* s = c->src;
    t_box* d = c->dst;
    long on = box_outlet_number(s, c->outlet);
    long in = box_inlet_number(d, c->inlet);
    short oo = on >= 0 ? box_outletoffset(s, static_cast<short>(on)) : 0;
    short io = in >= 0 ? box_inletoffset(d, static_cast<short>(in)) : 0;
    CordEnds e;
    e.x0 = static_cast<int16_t>(s->b_rect.left + (oo < 0 ? 0 : oo) + 5);
    e.y0 = s->b_rect.bottom;
    e.x1 = static_cast<int16_t>(d->b_rect.left + (io < 0 ? 0 : io) + 5);
    e.y1 = static_cast<int16_t>(d->b_rect.top - 1);
    return e;
}

void* connect_boxes(t_patcher* p, long a, long b, long c, long d, int nbends, const long* bends) {
    if (a < 0 || b < 0 || c < 0 || d < 0 || a == c || memory_low()) return nullptr;
    t_box* src = box_at(p, a);
    t_box* dst = box_at(p, c);
    if (!src || !dst) {
        error("connection out of range");
        return nullptr;
    }
    return connect_pair(p, src, b, dst, d, nbends, bends);
}

Cord* connect_pair(t_patcher* p, t_box* src, long b, t_box* dst, long d, int nbends,
                   const long* bends) {
    if (b < 0 || d < 0 || memory_low()) return nullptr;
    t_outlet* o = box_outlet(src, b, true);
    if (!o) {
        error("connect: outlet %ld of %s out of range", b, object_class_name(src));
        return nullptr;
    }
    void* in = box_inlet(dst, d, true);
    if (!in) {
        error("connect: inlet %ld of %s out of range", d, object_class_name(dst));
        return nullptr;
    }
    if (outlet_add(o, in)) {
        error("patcher_connect: inlet and outlet don't match");
        return nullptr;
    }
    Cord* cord = make_cord(p, src, o, dst, in);
    if (!cord) {
        outlet_rm(o, in);
        g_memislow = true; // a document being loaded is refused whole, not kept short of a cord
        error("patcher_connect: out of memory");
        return nullptr;
    }
    if (nbends > 0 && cord_extra(cord, nbends)) {
        int16_t* v = cord->extra->bends();
        for (int i = 0; i < nbends; ++i) {
            v[2 * i] = static_cast<int16_t>(bends[2 * i] + g_origin_x);
            v[2 * i + 1] = static_cast<int16_t>(bends[2 * i + 1] + g_origin_y);
        }
    }
    if (p->loading)
        note_multi(p, o);
    else
        resort_outlet(p, o);
    patcher_request_redraw(p);
    return cord;
}

void cord_set_color(Cord* c, int color) {
    if ((color || c->extra) && cord_extra(c, c->nbends())) c->extra->color = static_cast<int16_t>(color);
}

void cord_free(t_patcher* p, Cord* c) {
    Cord** link = &p->cords;
    while (*link && *link != c)
        link = &(*link)->next;
    if (!*link) {
        check_failed("cord_free: not in the cord list");
        return;
    }
    *link = c->next;
    --p->ncords;
    outlet_rm(c->outlet, c->inlet);
    free_cord_record(c);
}

void cords_free_box(t_patcher* p, t_box* b) {
    for (Cord** link = &p->cords; *link;) {
        Cord* c = *link;
        if (c->src == b || c->dst == b) {
            *link = c->next;
            c->next = nullptr;
            --p->ncords;
            outlet_rm(c->outlet, c->inlet);
            free_cord_record(c);
        } else {
            link = &c->next;
        }
    }
}

void cords_box_moved(t_patcher* p, t_box* b, const t_rect& old) {
    t_rect now = b->b_rect;
    for (Cord* c = p->cords; c; c = c->next) {
        if (!c->nbends() || (c->src != b && c->dst != b)) continue;
        b->b_rect = old;
        CordEnds before = cord_ends(c);
        b->b_rect = now;
        CordEnds after = cord_ends(c);
        int16_t& first_y = c->bends()[1];
        int16_t& last_y = c->bends()[2 * c->nbends() - 1];
        if (c->src == b && first_y == before.y0) first_y = after.y0;
        if (c->dst == b && last_y == before.y1) last_y = after.y1;
    }
}

void resort_outlet(t_patcher* p, t_outlet* o) {
    std::vector<Cord*> mine;
    for (Cord* c = p->cords; c; c = c->next)
        if (c->outlet == o) mine.push_back(c);
    if (mine.size() < 2) return;
    std::reverse(mine.begin(), mine.end()); // oldest first: ties keep document order
    order_outlet(o, mine);
}

void resort(t_patcher* p) {
    auto& pending = p->st.resort_pending;
    if (pending.empty()) return;
    std::sort(pending.begin(), pending.end());
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
    std::vector<std::pair<t_outlet*, Cord*>> group;
    for (Cord* c = p->cords; c; c = c->next)
        if (std::binary_search(pending.begin(), pending.end(), c->outlet))
            group.emplace_back(c->outlet, c);
    std::reverse(group.begin(), group.end()); // oldest first
    std::stable_sort(group.begin(), group.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Cord*> cords;
    for (size_t i = 0; i < group.size();) {
        size_t j = i;
        cords.clear();
        while (j < group.size() && group[j].first == group[i].first)
            cords.push_back(group[j++].second);
        if (cords.size() >= 2) order_outlet(group[i].first, cords);
        i = j;
    }
    pending.clear();
    pending.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// Messages

void* connect_message(t_patcher* p, long a, long b, long c, long d) {
    connect_boxes(p, a, b, c, d, 0, nullptr);
    return nullptr;
}

void* fasten_message(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    std::vector<long> n;
    n.reserve(static_cast<size_t>(argc));
    for (long i = 0; i < argc; ++i) {
        if (argv[i].kind == A_LONG)
            n.push_back(argv[i].value.i);
        else if (argv[i].kind == A_FLOAT)
            n.push_back(float_to_long(argv[i].value.f));
        else
            break;
    }
    if (n.size() < 4) {
        error("patcher_fasten: not enough arguments");
        return nullptr;
    }
    int nbends = static_cast<int>(std::min<size_t>((n.size() - 4) / 2, 4000));
    connect_boxes(p, n[0], n[1], n[2], n[3], nbends, n.data() + 4);
    return nullptr;
}

void* hook_message(t_patcher*, t_object* a, long outno, t_object* b, long inno) {
    t_outlet* o = is_live(a) ? chains::outlet_nth(a, outno) : nullptr;
    if (!o) {
        error("patcher_hook: outlet out of range");
        return nullptr;
    }
    void* in = nullptr;
    if (is_live(b)) {
        if (!class_of(b)->noinlet)
            in = inno == 0 ? static_cast<void*>(b) : chains::inlet_nth(b, inno - 1);
        else
            in = chains::inlet_nth(b, inno);
    }
    if (!in) {
        error("patcher_hook: inlet out of range");
        return nullptr;
    }
    if (outlet_add(o, in)) error("patcher_hook: inlet and outlet don't match");
    return nullptr;
}

void* lcolor_message(t_patcher* p, long n) {
    Cord* c = p->cords;
    if (c && (n || c->extra) && cord_extra(c, c->nbends()))
        c->extra->color = static_cast<int16_t>(n);
    return nullptr;
}

} // namespace kiv::patcher
