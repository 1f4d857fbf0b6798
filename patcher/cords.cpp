// Patch cords: `connect`, `fasten`, `hook`, `lcolor`, freeing cords, their
// end points, and the right-to-left order of delivery.
//
// A cord is a kernel connection (chains::connect_cord) marked with the
// patcher's creation number, colour and hidden flag; the patcher keeps no
// record of its own, so a cord costs the connection record alone. Boxes are
// found by document index (0 the most recent box) through the patcher's
// index vector, in constant time. cords_of lists the cords from the boxes'
// outlets, ordered by creation number (the document order, which saving
// keeps). Outlets that gain a second cord are noted; when the patcher's
// block ends (pop), and after each connection made outside a load, their
// connections are re-sorted so that the destination further right receives
// first (for equal x, the lower end). End points are not stored: they
// follow from the boxes and their ports whenever they are needed, so boxes
// growing inlets and outlets while a document is read cost nothing.
#include "patcher/patcher_int.h"

#include <algorithm>
#include <cstring>
#include <limits>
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

// The bend points of the cord stamped s get a block for nbends points (the
// old block goes). false when memory ran out.
CordBends* set_bends(t_patcher* p, uint32_t s, int nbends) {
    auto it = p->st.bends.find(s);
    if (it != p->st.bends.end()) {
        freebytes(it->second, CordBends::size(it->second->nbends));
        p->st.bends.erase(it);
    }
    if (nbends <= 0) return nullptr;
    auto* x = static_cast<CordBends*>(getbytes(CordBends::size(nbends)));
    if (!x) return nullptr;
    std::memset(x, 0, static_cast<size_t>(CordBends::size(nbends)));
    x->nbends = static_cast<uint16_t>(nbends);
    p->st.bends.emplace(s, x);
    return x;
}

// Creation numbers run out after 2^32 - 1 cords made in one patcher: the
// cords are numbered again from 1 in their order.
void renumber(t_patcher* p) {
    std::vector<Cord> all = cords_of(p);
    std::unordered_map<uint32_t, CordBends*> bends;
    uint32_t n = 0;
    for (Cord& c : all) {
        chains::CordMark* m = chains::cord_mark(c.outlet, c.stamp);
        if (!m) continue;
        m->stamp = ++n;
        if (c.bent) bends.emplace(n, c.bent);
        if (p->st.last_outlet == c.outlet && p->st.last_stamp == c.stamp) p->st.last_stamp = n;
    }
    p->st.bends.swap(bends);
    p->st.cord_stamp = n;
}

uint32_t next_stamp(t_patcher* p) {
    if (p->st.cord_stamp == std::numeric_limits<uint32_t>::max()) renumber(p);
    return ++p->st.cord_stamp;
}

// Orders the cords of one outlet and its connections.
void order_outlet(t_outlet* o, std::vector<const Cord*>& cords) {
    std::vector<std::pair<CordEnds, const Cord*>> ends;
    ends.reserve(cords.size());
    for (const Cord* c : cords)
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

struct Gather {
    t_patcher* p;
    t_box* src;
    t_outlet* outlet;
    const std::vector<std::pair<void*, t_box*>>* dst_of; // sorted by receiver
    std::vector<Cord>* out;
};

void gather_one(void* receiver, chains::CordMark* m, void* arg) {
    auto* g = static_cast<Gather*>(arg);
    auto it = std::lower_bound(g->dst_of->begin(), g->dst_of->end(), receiver,
                               [](const std::pair<void*, t_box*>& e, void* r) { return e.first < r; });
    Cord c;
    c.src = g->src;
    c.outlet = g->outlet;
    c.dst = it == g->dst_of->end() || it->first != receiver ? nullptr : it->second;
    c.inlet = receiver;
    c.stamp = m->stamp;
    c.color_ = m->color;
    c.hidden_ = m->hidden != 0;
    if (!g->p->st.bends.empty()) {
        auto b = g->p->st.bends.find(m->stamp);
        if (b != g->p->st.bends.end()) c.bent = b->second;
    }
    g->out->push_back(c);
}

} // namespace

std::vector<Cord> cords_of(t_patcher* p) {
    std::vector<Cord> v;
    if (!p || p->ncords <= 0) return v;
    v.reserve(static_cast<size_t>(p->ncords));
    // Receiver -> box, as one sorted block: drawing lists the cords on every
    // redraw, and a hash map cost an allocation per inlet.
    std::vector<std::pair<void*, t_box*>> dst_of;
    dst_of.reserve(static_cast<size_t>(p->nboxes > 0 ? 2 * p->nboxes : 0));
    for (t_box* b = p->boxes; b; b = b->b_next)
        for (long n = 0; void* r = box_inlet(b, n, false); ++n)
            dst_of.emplace_back(r, b);
    std::sort(dst_of.begin(), dst_of.end(),
              [](const std::pair<void*, t_box*>& a, const std::pair<void*, t_box*>& b) { return a.first < b.first; });
    Gather g{p, nullptr, nullptr, &dst_of, &v};
    for (t_box* b = p->boxes; b; b = b->b_next) {
        g.src = b;
        for (long n = 0; t_outlet* o = box_outlet(b, n, false); ++n) {
            g.outlet = o;
            chains::each_cord_mark(o, gather_one, &g);
        }
    }
    std::sort(v.begin(), v.end(), [](const Cord& a, const Cord& b) { return a.stamp < b.stamp; });
    return v;
}

void each_cord(t_patcher* p, void (*fn)(const CordView& c, void* arg), void* arg) {
    if (!p || !fn) return;
    for (const Cord& c : cords_of(p)) {
        if (!c.dst) continue;
        CordEnds e = cord_ends(&c);
        CordView cv{c.src, c.dst, e.x0, e.y0, e.x1, e.y1, c.nbends(), c.bends(), c.color(), c.hidden()};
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
    connect_pair(p, src, b, dst, d, nbends, bends);
    return nullptr;
}

Cord connect_pair(t_patcher* p, t_box* src, long b, t_box* dst, long d, int nbends,
                  const long* bends) {
    Cord cord;
    if (b < 0 || d < 0 || memory_low()) return cord;
    t_outlet* o = box_outlet(src, b, true);
    if (!o) {
        error("connect: outlet %ld of %s out of range", b, object_class_name(src));
        return cord;
    }
    void* in = box_inlet(dst, d, true);
    if (!in) {
        error("connect: inlet %ld of %s out of range", d, object_class_name(dst));
        return cord;
    }
    uint32_t stamp = next_stamp(p);
    if (chains::connect_cord(o, in, stamp, g_hidden_next)) {
        error("patcher_connect: inlet and outlet don't match");
        return cord;
    }
    if (nbends > 0) {
        CordBends* x = set_bends(p, stamp, nbends);
        if (!x) {
            chains::disconnect_cord(o, stamp);
            g_memislow = true; // a document being loaded is refused whole, not kept short of a cord
            error("patcher_connect: out of memory");
            return cord;
        }
        int16_t* v = x->points();
        for (int i = 0; i < nbends; ++i) {
            v[2 * i] = static_cast<int16_t>(bends[2 * i] + g_origin_x);
            v[2 * i + 1] = static_cast<int16_t>(bends[2 * i + 1] + g_origin_y);
        }
        cord.bent = x;
    }
    ++p->ncords;
    p->st.last_outlet = o;
    p->st.last_stamp = stamp;
    cord.src = src;
    cord.outlet = o;
    cord.dst = dst;
    cord.inlet = in;
    cord.stamp = stamp;
    cord.hidden_ = g_hidden_next;
    if (p->loading)
        note_multi(p, o);
    else
        resort_outlet(p, o);
    patcher_request_redraw(p);
    return cord;
}

void cord_set_color(const Cord& c, int color) {
    if (chains::CordMark* m = chains::cord_mark(c.outlet, c.stamp)) m->color = static_cast<int16_t>(color);
}

void cord_free(t_patcher* p, const Cord& c) {
    if (!chains::disconnect_cord(c.outlet, c.stamp)) {
        check_failed("cord_free: not a cord of the patcher");
        return;
    }
    --p->ncords;
    set_bends(p, c.stamp, 0);
    if (p->st.last_outlet == c.outlet && p->st.last_stamp == c.stamp) p->st.last_outlet = nullptr;
}

void cords_free_all(t_patcher* p) {
    // Outlet by outlet, so that freeing a large patcher needs no list of
    // all its cords.
    std::vector<uint32_t> stamps;
    for (t_box* b = p->boxes; b && p->ncords > 0; b = b->b_next) {
        for (long n = 0; t_outlet* o = box_outlet(b, n, false); ++n) {
            stamps.clear();
            chains::each_cord_mark(
                o, [](void*, chains::CordMark* m, void* arg) {
                    static_cast<std::vector<uint32_t>*>(arg)->push_back(m->stamp);
                },
                &stamps);
            for (uint32_t s : stamps) {
                Cord c;
                c.outlet = o;
                c.stamp = s;
                cord_free(p, c);
            }
        }
    }
    for (auto& [stamp, x] : p->st.bends)
        freebytes(x, CordBends::size(x->nbends));
    p->st.bends.clear();
    p->ncords = 0;
}

void cords_free_box(t_patcher* p, t_box* b) {
    if (!p || p->ncords <= 0) return;
    for (const Cord& c : cords_of(p))
        if (c.src == b || c.dst == b) cord_free(p, c);
}

void cords_box_moved(t_patcher* p, t_box* b, const t_rect& old) {
    if (p->st.bends.empty()) return;
    t_rect now = b->b_rect;
    for (const Cord& c : cords_of(p)) {
        if (!c.nbends() || !c.dst || (c.src != b && c.dst != b)) continue;
        b->b_rect = old;
        CordEnds before = cord_ends(&c);
        b->b_rect = now;
        CordEnds after = cord_ends(&c);
        int16_t& first_y = c.bends()[1];
        int16_t& last_y = c.bends()[2 * c.nbends() - 1];
        if (c.src == b && first_y == before.y0) first_y = after.y0;
        if (c.dst == b && last_y == before.y1) last_y = after.y1;
    }
}

void resort_outlet(t_patcher* p, t_outlet* o) {
    if (chains::connection_count(o) < 2) return;
    std::vector<Cord> all = cords_of(p);
    std::vector<const Cord*> mine;
    for (const Cord& c : all) // oldest first: ties keep document order
        if (c.outlet == o && c.dst) mine.push_back(&c);
    if (mine.size() < 2) return;
    order_outlet(o, mine);
}

void resort(t_patcher* p) {
    auto& pending = p->st.resort_pending;
    if (pending.empty()) return;
    std::sort(pending.begin(), pending.end());
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
    std::vector<Cord> all = cords_of(p);
    std::vector<std::pair<t_outlet*, const Cord*>> group;
    for (const Cord& c : all) // oldest first
        if (c.dst && std::binary_search(pending.begin(), pending.end(), c.outlet))
            group.emplace_back(c.outlet, &c);
    std::stable_sort(group.begin(), group.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const Cord*> cords;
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
    // The most recent cord: the one made last, or the newest left.
    chains::CordMark* m = chains::cord_mark(p->st.last_outlet, p->st.last_stamp);
    if (!m && p->ncords > 0) {
        std::vector<Cord> all = cords_of(p);
        if (!all.empty()) m = chains::cord_mark(all.back().outlet, all.back().stamp);
    }
    if (m) m->color = static_cast<int16_t>(n);
    return nullptr;
}

} // namespace kiv::patcher
