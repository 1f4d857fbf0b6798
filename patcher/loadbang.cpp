// The loadbang queue and the loadbang pass.
//
// Every patcher's pop puts it on the queue, so the queue holds the
// patchers of a load innermost first and the outermost last. When the
// outermost load ends (or loadbangs are resumed) the pass walks the queue
// in that order and sends `loadbang` to each patcher's boxes: `preset`
// boxes first, then the others from the most recent box to the oldest.
// Subpatchers that never went through the queue (made by a `p` box) are
// reached through their box before their patcher's own boxes, so the pass
// is always innermost first. A pass number marks each patcher, so none is
// loadbanged twice in one pass.
//
// The pass works on a copy of the queue: loads started by a loadbang queue
// their patchers for their own pass. A patcher freed while a pass runs is
// dropped from the copy; a box freed by a loadbang is skipped.
#include "patcher/patcher_int.h"
#include "scheduler/scheduler.h"

#include <algorithm>
#include <unordered_set>

namespace kiv::patcher {

namespace {

std::vector<t_patcher*> g_queue; // in pop order
std::vector<t_patcher*> g_freed_in_pass;
bool g_suspended = false;
int g_dequeues = 0;     // passes in progress (nested)
uint32_t g_pass = 0;    // the pass running now
uint32_t g_counter = 0; // the last pass number given

t_symbol* s_preset() {
    static t_symbol* s = gensym("preset");
    return s;
}

bool freed_in_pass(t_patcher* p) {
    return std::find(g_freed_in_pass.begin(), g_freed_in_pass.end(), p) != g_freed_in_pass.end();
}

void send_loadbang(t_box* b) {
    if (zgetfn(&b->b_ob, sym::loadbang)) {
        typedmess(&b->b_ob, sym::loadbang, 0, nullptr);
        return;
    }
    t_object* o = b->b_object;
    if (o && o != &b->b_ob && is_live(o) && zgetfn(o, sym::loadbang))
        typedmess(o, sym::loadbang, 0, nullptr);
}

bool is_preset(t_box* b) {
    return class_name(&b->b_ob) == s_preset();
}

void loadbang_one(t_patcher* p) {
    p->lb_mark = g_pass;
    if (g_debug) post("loadbanging %s", p->title ? p->title->name : "");
    evnum_incr();
    if (!g_overdrive_active.load(std::memory_order_relaxed))
        sched::set_logical_time(sched::system_time());
    std::vector<t_box*> boxes;
    boxes.reserve(static_cast<size_t>(p->nboxes));
    for (t_box* b = p->boxes; b; b = b->b_next)
        boxes.push_back(b);
    long count = p->nboxes;
    // A loadbang may free boxes: after a change in the box count, only boxes
    // still in the list are sent to.
    auto still_there = [&](t_box* b) {
        if (p->nboxes == count) return true;
        for (t_box* x = p->boxes; x; x = x->b_next)
            if (x == b) return true;
        return false;
    };
    for (int round = 0; round < 2; ++round) {
        for (t_box* b : boxes) {
            if (freed_in_pass(p)) return;
            if (!still_there(b) || is_preset(b) != (round == 0)) continue;
            send_loadbang(b);
        }
    }
}

// Subpatchers first, then the patcher itself.
void loadbang_tree(t_patcher* p) {
    std::vector<t_patcher*> subs;
    for (t_box* b = p->boxes; b; b = b->b_next)
        if (is_patcher(b->b_object) && b->b_object != &b->b_ob)
            subs.push_back(reinterpret_cast<t_patcher*>(b->b_object));
    for (t_patcher* s : subs)
        if (s->lb_mark != g_pass && !freed_in_pass(s) && !freed_in_pass(p)) loadbang_tree(s);
    if (p->lb_mark != g_pass && !freed_in_pass(p)) loadbang_one(p);
}

// Pass numbers are never reused (a number that wrapped would make a patcher
// last marked one whole cycle earlier look done, and skip it).
void next_pass() {
    if (++g_counter == 0) ++g_counter;
    g_pass = g_counter;
}

} // namespace

void loadbang_enqueue(t_patcher* p) {
    g_queue.push_back(p);
}

void loadbang_forget(t_patcher* p) {
    g_queue.erase(std::remove(g_queue.begin(), g_queue.end(), p), g_queue.end());
    if (g_dequeues > 0) g_freed_in_pass.push_back(p);
}

void loadbang_clear_queue() {
    if (g_suspended || g_dequeues > 0) return;
    if (g_debug) post("loadbang_clearqueue");
    g_queue.clear();
}

void loadbang_run_queue() {
    if (g_debug) post("loadbang_dequeue...");
    std::vector<t_patcher*> walk;
    walk.swap(g_queue);
    // A pass started by a load inside another pass (a loadbang that opens a
    // document) has a number of its own; the outer pass then goes on with
    // its own number.
    uint32_t outer = g_pass;
    ++g_dequeues;
    next_pass();
    for (t_patcher* p : walk) {
        if (freed_in_pass(p)) continue;
        if (p->lb_mark != g_pass) loadbang_tree(p);
    }
    --g_dequeues;
    if (g_dequeues > 0) g_pass = outer;
    if (g_dequeues == 0) g_freed_in_pass.clear();
}

bool loadbang_suspended() {
    return g_suspended;
}

void loadbang_message(t_patcher* p) {
    if (g_dequeues > 0) {
        if (p->lb_mark != g_pass && !freed_in_pass(p)) loadbang_tree(p);
        return;
    }
    ++g_dequeues;
    next_pass();
    loadbang_tree(p);
    --g_dequeues;
    g_freed_in_pass.clear();
}

size_t loadbang_queued() {
    return g_queue.size();
}

} // namespace kiv::patcher

using namespace kiv::patcher;

extern "C" {

KIV_API void loadbang_suspend(void) {
    g_suspended = true;
}

KIV_API void loadbang_resume(void) {
    g_suspended = false;
    if (!load_in_progress()) loadbang_run_queue();
}

} // extern "C"
