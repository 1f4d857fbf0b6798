// Inlets, outlets, cords and proxies.
#include "kernel/kernel_int.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <cmath>
#include <vector>

using namespace kiv;
using kiv::test::Capture;

namespace {

std::vector<std::string> g_calls;

struct Node {
    t_object ob;
    const char* name;
    t_outlet* out;
    t_outlet* out2;
    long proxy_inlet; // current-inlet word for proxies
    bool forward;     // int: send value + 1 on out
    int depth;
};

void note(Node* x, const std::string& what) { g_calls.push_back(std::string(x->name) + " " + what); }

void* node_int(Node* x, long v) {
    note(x, "int " + std::to_string(v) + (x->proxy_inlet ? " via " + std::to_string(proxy_getinlet(&x->ob)) : ""));
    if (x->forward) outlet_int(x->out, v + 1);
    return nullptr;
}
void* node_in1(Node* x, long v) { note(x, "in1 " + std::to_string(v)); return nullptr; }
void* node_in2(Node* x, long v) { note(x, "in2 " + std::to_string(v)); return nullptr; }
void* node_ft1(Node* x, double v) { note(x, "ft1 " + std::to_string(v)); return nullptr; }
void* node_bang(Node* x) {
    note(x, "bang via " + std::to_string(proxy_getinlet(&x->ob)));
    return nullptr;
}
void* node_float(Node* x, double v) { note(x, "float " + std::to_string(v)); return nullptr; }
void* node_list(Node* x, t_symbol* s, long argc, t_atom* argv) {
    std::string t = std::string(s->name);
    for (long i = 0; i < argc; ++i) t += atom_text(argv[i]);
    note(x, t);
    return nullptr;
}

// Recursion through one proxy: each int comes back through the same proxy
// until depth runs out.
void* node_nest(Node* x, long v) {
    if (v > 0) {
        x->depth = std::max(x->depth, static_cast<int>(proxy_getinlet(&x->ob)));
        outlet_int(x->out, v - 1);
    }
    return nullptr;
}

// The table, and for the lister one more method, as a plug-in may add it
// after describing its table.
t_method_entry* make_class(const char* name, bool with_list) {
    class_begin(gensym(name));
    class_describe({
        .name = name,
        .size = sizeof(Node),
        .methods = {{"int", as_method(node_int), {A_LONG}},
                    {"bang", as_method(node_bang)},
                    {"float", as_method(node_float), {A_FLOAT}},
                    {"in1", as_method(node_in1), {A_LONG}},
                    {"in2", as_method(node_in2), {A_LONG}},
                    {"ft1", as_method(node_ft1), {A_FLOAT}}},
    });
    if (with_list) addmess(as_method(node_list), "list", A_UNTYPED, 0);
    return class_end();
}

t_method_entry* g_node = nullptr;   // without a list method
t_method_entry* g_lister = nullptr; // with one
t_method_entry* g_bare = nullptr;   // bang only
t_method_entry* g_nester = nullptr;

} // namespace

class Cords : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!g_node) {
            g_node = make_class("node", false);
            g_lister = make_class("lister", true);
            g_bare = class_define({
                .name = "bare",
                .size = sizeof(Node),
                .methods = {{"bang", as_method(node_bang)}},
            });
            g_nester = class_define({
                .name = "nester",
                .size = sizeof(Node),
                .methods = {{"int", as_method(node_nest), {A_LONG}}},
            });
        }
        g_calls.clear();
    }
    // Sources first: cords into an object must be gone before it is freed.
    void TearDown() override {
        for (Node* x : made) freeobject(&x->ob);
    }
    Node* make(t_method_entry* cls, const char* name) {
        auto* x = static_cast<Node*>(newobject(cls));
        x->name = name;
        made.push_back(x);
        return x;
    }
    std::vector<Node*> made;
    Capture cap;
};

TEST_F(Cords, ListsSpreadOverInletsRightToLeft) {
    Node* x = make(g_node, "x");
    intin(x, 2); // right to left: in2 first
    intin(x, 1);
    t_atom l[] = {atom_long(1), atom_long(2), atom_long(3)};
    stdlist(&x->ob, sym::list, 3, l);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"x in2 3", "x in1 2", "x int 1"}));

    // More atoms than inlets: the extra ones are dropped; symbols use up
    // their inlet; a float first atom goes to the float method.
    g_calls.clear();
    t_atom m[] = {atom_float(1.5), atom_sym(gensym("s")), atom_long(9), atom_long(10)};
    stdlist(&x->ob, sym::list, 4, m);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"x in2 9", "x float 1.500000"}));

    Node* y = make(g_lister, "y");
    g_calls.clear();
    stdlist(&y->ob, sym::list, 3, l);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"y list 1 2 3"}));
}

TEST_F(Cords, InletsConvertBetweenIntAndFloat) {
    Node* src = make(g_node, "src");
    Node* x = make(g_node, "x");
    t_outlet* untyped = outlet_new(src, nullptr);
    t_inlet* fl = floatin(x, 1);
    t_inlet* in = intin(x, 1);
    ASSERT_EQ(outlet_add(untyped, in), 0);
    ASSERT_EQ(outlet_add(untyped, fl), 0);
    outlet_float(untyped, 2.9);
    outlet_int(untyped, 3);
    outlet_float(untyped, -2.9);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"x ft1 2.900000", "x in1 2", "x ft1 3.000000", "x in1 3",
                                                 "x ft1 -2.900000", "x in1 -2"}));
    // Beyond the integer range: saturated; not a number: 0.
    g_calls.clear();
    outlet_float(untyped, 1e20);
    outlet_float(untyped, std::nan(""));
    EXPECT_EQ(g_calls[1], "x in1 2147483647");
    EXPECT_EQ(g_calls[3], "x in1 0");
    cap.clear();
    outlet_bang(untyped);
    EXPECT_TRUE(cap.has(kiv::test::err("inlet: bang: wrong message int")));
    EXPECT_TRUE(cap.has(kiv::test::err("inlet: bang: wrong message float")));
}

TEST_F(Cords, InletToRedirectsCordsAlreadyMade) {
    Node* src = make(g_node, "src");
    Node* x = make(g_node, "x");
    Node* y = make(g_node, "y");
    t_inlet* general = inlet_new(x, nullptr);
    t_inlet* typed = inlet4(x, x, "int", "in1");
    t_outlet* o = intout(src);
    t_outlet* o2 = intout(src);
    outlet_add(o, general);
    outlet_add(o2, typed);
    outlet_int(o, 1);
    outlet_int(o2, 2);
    inlet_to(general, y);
    inlet_to(typed, y); // keeps the method found on x: in1 of the class
    outlet_int(o, 3);
    outlet_int(o2, 4);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"x int 1", "x in1 2", "y int 3", "y in1 4"}));
}

TEST_F(Cords, ConnectionTypeCheck) {
    Node* src = make(g_node, "src");
    Node* dst = make(g_node, "dst");
    t_inlet* fin = floatin(dst, 1);
    t_inlet* iin = intin(dst, 1);
    t_inlet* gen = inlet_new(dst, nullptr);
    struct Case {
        t_outlet* out;
        void* to;
        short result;
    } cases[] = {
        {bangout(src), fin, 1}, {intout(src), fin, 0},  {floatout(src), iin, 0}, {listout(src), iin, 0},
        {bangout(src), gen, 0}, {bangout(src), dst, 0}, {outlet_new(src, nullptr), fin, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(outlet_add(c.out, c.to), c.result);
    ASSERT_GE(cap.lines().size(), 2u);
    EXPECT_EQ(cap.lines()[0], kiv::test::err("can't connect (node) to (node)"));
    EXPECT_EQ(cap.lines()[1], "(doesn't match 'bang)");
    EXPECT_EQ(cap.lines().size(), 2u);
    EXPECT_EQ(outlet_add(intout(src), nullptr), 1);
}

TEST_F(Cords, TypedOutletsSkipReceiversWithoutTheMethodSilently) {
    Node* src = make(g_node, "src");
    Node* bare = make(g_bare, "bare");
    t_outlet* typed = intout(src);
    t_outlet* untyped = outlet_new(src, nullptr);
    outlet_add(typed, bare);
    outlet_add(untyped, bare);
    EXPECT_EQ(outlet_int(typed, 5), reinterpret_cast<void*>(1));
    EXPECT_TRUE(cap.lines().empty());
    outlet_int(untyped, 5);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{kiv::test::err("bare: doesn't understand \"int\"")}));
}

TEST_F(Cords, DeliveryOrderIsNewestConnectionFirst) {
    Node* src = make(g_node, "src");
    Node* a = make(g_node, "a");
    Node* b = make(g_node, "b");
    Node* c = make(g_node, "c");
    t_outlet* o = intout(src);
    outlet_add(o, a);
    outlet_add(o, b);
    outlet_add(o, c);
    outlet_int(o, 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"c int 1", "b int 1", "a int 1"}));
    outlet_rm(o, b);
    g_calls.clear();
    outlet_int(o, 2);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"c int 2", "a int 2"}));
    outlet_rm(o, b);
    EXPECT_TRUE(cap.has(kiv::test::check("outlet_rm: wasn't in table")));
    cap.clear();
    outlet_add(o, a);
    EXPECT_TRUE(cap.has(kiv::test::warn("outlet_add: already in table")));
}

namespace {
t_outlet* g_cut_outlet;
void* g_cut_target;
void* cutter_int(Node* x, long v) {
    g_calls.push_back(std::string(x->name) + " cuts");
    outlet_rm(g_cut_outlet, g_cut_target);
    outlet_rm(g_cut_outlet, x);
    return nullptr;
}
t_method_entry* cutter_class() {
    static t_method_entry* cutter = class_define({
        .name = "cutter",
        .size = sizeof(Node),
        .methods = {{"int", as_method(cutter_int), {A_LONG}}},
    });
    return cutter;
}
} // namespace

TEST_F(Cords, RemovingCordsDuringASendFromThatOutlet) {
    t_method_entry* cutter = cutter_class();
    Node* src = make(g_node, "src");
    Node* a = make(g_node, "a");
    Node* k = make(cutter, "k");
    Node* c = make(g_node, "c");
    t_outlet* o = intout(src);
    outlet_add(o, a);
    outlet_add(o, k); // k runs before a and removes a and itself
    outlet_add(o, c);
    g_cut_outlet = o;
    g_cut_target = a;
    outlet_int(o, 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"c int 1", "k cuts"}));
    g_calls.clear();
    outlet_int(o, 2);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"c int 2"}));
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST_F(Cords, AMessageLoopStopsAtTheDepthGuard) {
    static int halts = 0;
    halts = 0;
    g_hooks.halt_scheduler = [] { ++halts; };
    Node* x = make(g_node, "loop");
    x->out = intout(x);
    x->forward = true;
    outlet_add(x->out, x);
    g_calls.reserve(1 << 20);
    node_int(x, 0);
    EXPECT_GT(g_calls.size(), 100u);
    EXPECT_GE(halts, 1);
    EXPECT_TRUE(cap.has("\xA5 alert: Stack overflow. Choose Resume to restart the scheduler"));
    g_hooks.halt_scheduler = nullptr;
    outlet_rm(x->out, x);
}

TEST_F(Cords, OutletListAlwaysSendsListAndOutletAtomsPicksTheMessage) {
    Node* src = make(g_node, "src");
    Node* y = make(g_lister, "y");
    t_outlet* o = outlet_new(src, nullptr);
    outlet_add(o, y);
    t_atom l[] = {atom_long(1), atom_long(2)};
    outlet_list(o, gensym("notlist"), 2, l);
    t_atom one_int = atom_long(7), one_float = atom_float(0.5), one_sym = atom_sym(gensym("go"));
    outlet_atoms(o, 1, &one_int);
    outlet_atoms(o, 1, &one_float);
    t_atom words[] = {atom_sym(gensym("go")), atom_long(3)};
    t_atom numbers[] = {atom_float(1), atom_sym(gensym("x"))};
    outlet_atoms(o, 2, numbers);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"y list 1 2", "y int 7", "y float 0.500000",
                                                 "y list 1.000000 x"}));
    cap.clear();
    outlet_atoms(o, 1, &one_sym);
    outlet_atoms(o, 2, words);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{kiv::test::err("lister: doesn't understand \"go\""),
                                                     kiv::test::err("lister: doesn't understand \"go\"")}));
}

TEST_F(Cords, ProxiesTellWhichInletAMessageCameThrough) {
    Node* src = make(g_node, "src");
    Node* x = make(g_node, "x");
    void* p2 = proxy_new(x, 2, &x->proxy_inlet);
    void* p1 = proxy_new(x, 1, &x->proxy_inlet);
    ASSERT_NE(p1, nullptr);
    t_outlet* o = outlet_new(src, nullptr);
    outlet_add(o, x->ob.inlets->next); // the proxy of inlet 2 (created first)
    outlet_add(o, x);                  // the leftmost inlet
    outlet_bang(o);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"x bang via 0", "x bang via 2"}));
    EXPECT_EQ(x->proxy_inlet, 0); // restored after each delivery
    outlet_rm(o, x->ob.inlets->next);
    outlet_rm(o, x);
    freeobject(static_cast<t_object*>(p1));
    freeobject(static_cast<t_object*>(p2));
    EXPECT_EQ(sym::hook_proxy_getinlet->thing, reinterpret_cast<void*>(&proxy_getinlet));
}

TEST_F(Cords, ProxyNestingDeeperThanEightDoesNotOverrun) {
    Node* x = make(g_nester, "n");
    x->out = intout(x);
    void* p = proxy_new(x, 3, &x->proxy_inlet);
    outlet_add(x->out, x->ob.inlets); // back in through the proxy
    typedmess(reinterpret_cast<t_object*>(x->ob.inlets), sym::int_, 1, std::array<t_atom, 1>{atom_long(50)}.data());
    EXPECT_EQ(x->depth, 3);
    outlet_rm(x->out, x->ob.inlets);
    freeobject(static_cast<t_object*>(p));
}

TEST_F(Cords, FreeingAnObjectRemovesCordsIntoItsInlets) {
    Node* src = make(g_node, "src");
    auto* dst = static_cast<Node*>(newobject(g_node));
    dst->name = "dst";
    t_inlet* in = intin(dst, 1);
    t_outlet* o = intout(src);
    outlet_add(o, in);
    outlet_add(o, dst);
    outlet_rm(o, dst);
    freeobject(&dst->ob);
    outlet_int(o, 1); // the cord into the freed inlet went with it
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST_F(Cords, InletNumbersOutOfRange) {
    Node* x = make(g_node, "x");
    EXPECT_EQ(intin(x, 10), nullptr);
    EXPECT_EQ(floatin(x, 0), nullptr);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"\xA5 external object error:", "inlet 10 out of range",
                                                     "\xA5 external object error:", "inlet 0 out of range"}));
}

// Lending: while a loan is in force, what the target outlet sends leaves
// through the lender's cords; the target's own cords get it again after.
TEST_F(Cords, LentOutletsSendThroughTheLendersCords) {
    Node* t = make(g_lister, "t");
    t->out2 = outlet_new(t, nullptr); // right
    t->out = intout(t);               // left, typed
    Node* g = make(g_lister, "g");
    t_outlet* g2 = outlet_new(g, nullptr);
    t_outlet* g1 = outlet_new(g, nullptr);
    Node* a = make(g_lister, "a");
    Node* b = make(g_lister, "b");
    Node* c = make(g_lister, "c");
    Node* d = make(g_lister, "d");
    outlet_add(t->out, a);
    outlet_add(t->out2, b);
    outlet_add(g1, c);
    outlet_add(g2, d);
    t_outlet* lenders[] = {g1, g2};
    OutletLoan loans[2];
    ASSERT_EQ(lend_outlets(&t->ob, lenders, 2, loans), 2);
    t_atom l[] = {atom_long(1), atom_long(2)};
    outlet_int(t->out, 5);
    outlet_bang(t->out2);
    outlet_float(t->out2, 1.5);
    outlet_list(t->out2, sym::list, 2, l);
    outlet_anything(t->out2, sym::list, 2, l);
    // A cord made during the loan is the target's own: it hears nothing yet.
    Node* e = make(g_lister, "e");
    outlet_add(t->out, e);
    outlet_int(t->out, 6);
    end_loans(loans, 2);
    outlet_int(t->out, 7);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"c int 5", "d bang via 0", "d float 1.500000", "d list 1 2",
                                                 "d list 1 2", "c int 6", "e int 7", "a int 7"}));
    // Fewer lenders than outlets: only the leftmost is lent.
    g_calls.clear();
    ASSERT_EQ(lend_outlets(&t->ob, lenders, 1, loans), 1);
    outlet_int(t->out, 8);
    outlet_bang(t->out2);
    end_loans(loans, 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"c int 8", "b bang via 0"}));
    // Objects without outlet chains lend nothing.
    EXPECT_EQ(lend_outlets(reinterpret_cast<t_object*>(g1), lenders, 2, loans), 0);
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST_F(Cords, LoansNestAndEndNewestFirst) {
    Node* t = make(g_node, "t");
    t->out = outlet_new(t, nullptr);
    Node* g = make(g_node, "g");
    t_outlet* g1 = outlet_new(g, nullptr);
    t_outlet* g2 = outlet_new(g, nullptr);
    Node* a = make(g_node, "a");
    Node* c = make(g_node, "c");
    Node* d = make(g_node, "d");
    outlet_add(t->out, a);
    outlet_add(g1, c);
    outlet_add(g2, d);
    OutletLoan outer, inner, self;
    outlet_lend(&outer, t->out, g1);
    outlet_int(t->out, 1);
    outlet_lend(&inner, t->out, g2);
    outlet_int(t->out, 2);
    outlet_end_loan(&inner);
    outlet_int(t->out, 3);
    outlet_end_loan(&outer);
    outlet_int(t->out, 4);
    // An outlet lent to itself would send to itself for ever: no loan.
    outlet_lend(&self, t->out, t->out);
    outlet_int(t->out, 5);
    outlet_end_loan(&self);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"c int 1", "d int 2", "c int 3", "a int 4", "a int 5"}));
}

TEST_F(Cords, FreeingEitherSideOfALoanIsSafe) {
    Node* t = make(g_node, "t");
    t->out = outlet_new(t, nullptr);
    Node* g3 = make(g_node, "g3");
    t_outlet* l3 = outlet_new(g3, nullptr);
    Node* a = make(g_node, "a");
    Node* c = make(g_node, "c");
    // The lender goes during the loan: the target's sends go nowhere, and
    // the end of the loan gives the target its own cords back.
    outlet_add(t->out, a);
    auto* g = static_cast<Node*>(newobject(g_node));
    g->name = "g";
    t_outlet* g1 = outlet_new(g, nullptr);
    outlet_add(g1, c);
    OutletLoan loan, inner;
    outlet_lend(&loan, t->out, g1);
    outlet_lend(&inner, t->out, g1);
    freeobject(&g->ob);
    outlet_int(t->out, 1);
    outlet_end_loan(&inner);
    outlet_int(t->out, 2);
    outlet_end_loan(&loan);
    outlet_int(t->out, 3);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a int 3"}));
    // The target goes during the loan: the end touches nothing of it.
    g_calls.clear();
    auto* t2 = static_cast<Node*>(newobject(g_node));
    t2->name = "t2";
    t2->out = outlet_new(t2, nullptr);
    outlet_add(l3, c);
    t_outlet* lenders[] = {l3};
    OutletLoan loans[1];
    ASSERT_EQ(lend_outlets(&t2->ob, lenders, 1, loans), 1);
    outlet_int(t2->out, 4);
    freeobject(&t2->ob);
    end_loans(loans, 1);
    outlet_int(l3, 5);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"c int 4", "c int 5"}));
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST_F(Cords, CordsListTheirObjectsAndGrabOutletsReachOnlyObjects) {
    Node* src = make(g_node, "src");
    Node* x = make(g_node, "x");
    Node* y = make(g_node, "y");
    t_inlet* in = intin(y, 1);
    t_outlet* o = outlet_new(src, nullptr);
    outlet_add(o, x);
    outlet_add(o, in);
    t_object* objs[4] = {};
    bool left[4] = {};
    ASSERT_EQ(outlet_cords(o, nullptr, nullptr, 0), 2);
    ASSERT_EQ(outlet_cords(o, objs, left, 4), 2);
    EXPECT_EQ(objs[0], &y->ob); // the newest cord first
    EXPECT_FALSE(left[0]);
    EXPECT_EQ(objs[1], &x->ob);
    EXPECT_TRUE(left[1]);
    t_outlet* reach = outlet_new(src, "grab");
    EXPECT_EQ(outlet_add(reach, in), 1);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{kiv::test::err("grab: can only connect to leftmost inlet")});
    EXPECT_EQ(outlet_add(reach, x), 0);
}

// A cord into an outlet passes on to that outlet's cords, also as they
// change, while the outlet is lent, and the cord goes when the outlet does.
TEST_F(Cords, CordsIntoOutletsFollowThatOutletsCords) {
    Node* src = make(g_lister, "src");
    src->out = outlet_new(src, nullptr);
    auto* mid = static_cast<Node*>(newobject(g_lister));
    mid->name = "mid";
    mid->out = outlet_new(mid, nullptr);
    Node* g = make(g_lister, "g");
    g->out = outlet_new(g, nullptr);
    Node* a = make(g_lister, "a");
    Node* b = make(g_bare, "b"); // bang only
    Node* c = make(g_lister, "c");
    outlet_add(src->out, mid->out);
    outlet_int(src->out, 1); // no cord beyond: nothing
    outlet_add(mid->out, a);
    outlet_int(src->out, 2);
    outlet_add(mid->out, c);
    outlet_int(src->out, 3);
    outlet_rm(mid->out, c);
    outlet_float(src->out, 4.5);
    outlet_rm(mid->out, a);
    outlet_add(mid->out, b);
    outlet_bang(src->out);
    cap.clear();
    outlet_int(src->out, 5); // b has no int: reported as the outlet would
    EXPECT_EQ(cap.lines(), std::vector<std::string>{kiv::test::err("bare: doesn't understand \"int\"")});
    outlet_rm(mid->out, b);
    outlet_add(mid->out, a);
    outlet_add(g->out, c);
    OutletLoan loan;
    outlet_lend(&loan, mid->out, g->out);
    outlet_int(src->out, 6);
    outlet_end_loan(&loan);
    outlet_int(src->out, 7);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a int 2", "c int 3", "a int 3", "a float 4.500000",
                                                 "b bang via 0", "c int 6", "a int 7"}));
    // The middle outlet goes: the cord into it goes with it.
    g_calls.clear();
    freeobject(&mid->ob);
    outlet_int(src->out, 8);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(outlet_cords(src->out, nullptr, nullptr, 0), 0);
}

// An outlet's first cord uses the record inside the outlet; cords made after
// it get pool records, and the last cord left moves into the outlet, at once
// or when the send that removed the others ends. Through each change the
// deliveries, their order and the route of a cord into the outlet stay
// right, and no record is lost or freed twice.
TEST_F(Cords, TheLastCordLeftMovesIntoTheOutlet) {
    Node* up = make(g_node, "up");
    up->out = intout(up);
    Node* mid = make(g_node, "mid");
    mid->out = intout(mid);
    Node* a = make(g_node, "a");
    Node* b = make(g_node, "b");
    Node* c = make(g_node, "c");
    Node* k = make(cutter_class(), "k");
    PoolCounts before = pool_counts();
    outlet_add(up->out, mid->out); // up's cords follow mid's single cord
    outlet_add(mid->out, a);       // in mid's outlet
    outlet_add(mid->out, b);       // a pool record
    outlet_int(up->out, 1);
    outlet_rm(mid->out, a); // b moves into the outlet
    EXPECT_TRUE(mid->out->h.solo && mid->out->own.receiver == b);
    outlet_int(up->out, 2);
    outlet_add(mid->out, c);
    outlet_int(up->out, 3);
    outlet_rm(mid->out, b); // c moves
    EXPECT_TRUE(mid->out->h.solo && mid->out->own.receiver == c);
    outlet_int(up->out, 4);
    // k removes b (the outlet's record) and itself while mid's send is
    // under way: c, the last left, moves when that send ends.
    outlet_rm(mid->out, c);
    outlet_add(mid->out, b);
    outlet_add(mid->out, k);
    outlet_add(mid->out, c);
    g_cut_outlet = mid->out;
    g_cut_target = b;
    outlet_int(up->out, 5);
    EXPECT_TRUE(mid->out->h.solo && mid->out->own.receiver == c);
    outlet_int(up->out, 6);
    outlet_add(mid->out, a);
    outlet_int(up->out, 7);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"b int 1", "a int 1", "b int 2", "c int 3", "b int 3",
                                                 "c int 4", "c int 5", "k cuts", "c int 6", "a int 7",
                                                 "c int 7"}));
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
    outlet_rm(mid->out, a);
    outlet_rm(mid->out, c);
    outlet_rm(up->out, mid->out);
    PoolCounts after = pool_counts();
    EXPECT_EQ(after.small_got - after.small_freed, before.small_got - before.small_freed);
}
