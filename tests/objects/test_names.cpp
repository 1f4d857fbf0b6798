// Named communication: send, receive, value, grab, pcontrol and error.
#include "tests/objects/rig.h"

#include <functional>

using namespace kiv;
using namespace kiv::test;

namespace {

// A class whose int method runs a test's function (to free objects in the
// middle of a send), and whose enable method is noted.
struct Hook {
    t_object ob;
    std::function<void(long)>* fn;
    t_symbol* name;
};

void* hook_int(Hook* x, long v) {
    if (x->fn && *x->fn) (*x->fn)(v);
    return nullptr;
}
void* hook_enable(Hook* x, long v) {
    g_out.push_back(std::string(x->name->name) + " enable " + std::to_string(v));
    return nullptr;
}
void hook_free(Hook* x) {
    delete x->fn;
}
t_method_entry* g_hook = nullptr;

// "hook name" boxes in documents.
void* hook_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<Hook*>(newobject(g_hook));
    x->fn = new std::function<void(long)>;
    x->name = argc > 0 && argv[0].kind == A_SYMBOL ? argv[0].value.sym : gensym("hook");
    return x;
}

class NamesTest : public ObjectTest {
  protected:
    void SetUp() override {
        ObjectTest::SetUp();
        if (!g_hook) {
            g_hook = class_define({
                .name = "hook",
                .ctor = as_method(hook_new),
                .ctor_kinds = {A_UNTYPED},
                .freefn = as_method(hook_free),
                .size = sizeof(Hook),
                .methods = {{"int", as_method(hook_int), {A_LONG}},
                            {"enable", as_method(hook_enable), {A_LONG}}},
            });
        }
    }
    void TearDown() override {
        // Oldest first: the tests make the sources of their cords first.
        for (t_object* x : made)
            if (x) freeobject(x);
        made.clear();
        for (Rec* r : recs)
            freeobject(&r->ob);
        recs.clear();
        for (Hook* h : hooks)
            freeobject(&h->ob);
        hooks.clear();
        ObjectTest::TearDown();
    }

    // An object made from box text, freed at the end (null when refused).
    t_object* make(const std::string& box) {
        std::vector<t_atom> v = parse(box);
        auto* x = static_cast<t_object*>(
            eval_atoms(static_cast<long>(v.size()), v.data(), registry(), 0, nullptr));
        if (x) made.push_back(x);
        return x;
    }
    void drop(t_object* x) {
        for (auto& m : made)
            if (m == x) m = nullptr;
        freeobject(x);
    }
    // Outlet n (0 the leftmost) of x.
    static t_outlet* outlet(t_object* x, int n) {
        kiv_outlet* o = x->outlets;
        while (o && n-- > 0)
            o = o->next;
        return o;
    }
    // What leaves outlet n of x is noted as "index sel args".
    Rec* watch(t_object* x, int n, int index) {
        Rec* r = rec_new(index);
        recs.push_back(r);
        outlet_add(outlet(x, n), r);
        return r;
    }
    // Message text to x: a number first is an int, a float or a list.
    static void msg(t_object* x, const std::string& text) {
        std::vector<t_atom> v = parse(text);
        if (v.empty()) return;
        if (v[0].kind == A_SYMBOL)
            typedmess(x, v[0].value.sym, static_cast<long>(v.size() - 1), v.data() + 1);
        else if (v.size() == 1)
            typedmess(x, v[0].kind == A_LONG ? sym::int_ : sym::float_, 1, v.data());
        else
            typedmess(x, sym::list, static_cast<long>(v.size()), v.data());
    }
    std::vector<std::string> take() {
        std::vector<std::string> o;
        o.swap(g_out);
        return o;
    }

    // A hook, freed at the end after the objects whose cords reach it.
    Hook* hook() {
        hooks.push_back(static_cast<Hook*>(hook_new(nullptr, 0, nullptr)));
        return hooks.back();
    }

    std::vector<t_object*> made;
    std::vector<Rec*> recs;
    std::vector<Hook*> hooks;
};

using Lines = std::vector<std::string>;

TEST_F(NamesTest, SendAndReceiveMeetByNameInEitherOrder) {
    t_object* r1 = make("r nm-a");
    watch(r1, 0, 1);
    t_object* s = make("s nm-a");
    msg(s, "5");
    EXPECT_EQ(take(), Lines{"1 int 5"});
    // The receive connected last hears first.
    t_object* r2 = make("receive nm-a");
    watch(r2, 0, 2);
    const std::pair<const char*, Lines> cases[] = {
        {"bang", {"2 bang", "1 bang"}},
        {"2.5", {"2 float 2.5", "1 float 2.5"}},
        {"list 1 2", {"2 list 1 2", "1 list 1 2"}},
        {"foo 3 bar", {"2 foo 3 bar", "1 foo 3 bar"}},
        {"fixfix 4 5", {"2 fixfix 4 5", "1 fixfix 4 5"}},
    };
    for (const auto& [text, want] : cases) {
        msg(s, text);
        EXPECT_EQ(take(), want) << text;
    }
    // The send goes; a later one finds the receives still there.
    drop(s);
    EXPECT_NE(gensym("nm-a")->thing, nullptr);
    t_object* s2 = make("send nm-a");
    msg(s2, "7");
    EXPECT_EQ(take(), (Lines{"2 int 7", "1 int 7"}));
    // A message sent to the name itself reaches them as well.
    std::vector<t_atom> v = parse("nm-a 8");
    eval_atoms(static_cast<long>(v.size()), v.data(), nullptr, 0, nullptr);
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST_F(NamesTest, TheNameIsUnboundWithItsLastUser) {
    t_symbol* n = gensym("nm-b");
    t_object* s = make("s nm-b");
    t_object* v = make("v nm-b 5");
    t_object* r = make("r nm-b");
    ASSERT_NE(n->thing, nullptr);
    drop(s);
    drop(r);
    EXPECT_NE(n->thing, nullptr);
    drop(v);
    EXPECT_EQ(n->thing, nullptr);
    // The stored value went with the relay.
    t_object* v2 = make("v nm-b");
    watch(v2, 0, 0);
    msg(v2, "bang");
    EXPECT_TRUE(take().empty());
}

TEST_F(NamesTest, ValueSharesItsStoredValueAndOutputsEachKind) {
    t_object* a = make("value nm-v 5");
    t_object* b = make("v nm-v");
    watch(b, 0, 0);
    msg(b, "bang");
    EXPECT_EQ(take(), Lines{"0 int 5"});
    const std::pair<const char*, Lines> cases[] = {
        {"7", {"0 int 7"}},
        {"2.5", {"0 float 2.5"}},
        {"symbol foo", {"0 symbol foo"}},
        {"list 1 2.5 x", {"0 list 1 2.5 x"}},
        {"list foo 2", {"0 foo 2"}},
        {"bar 1 2", {"0 bar 1 2"}},
        {"baz", {"0 baz"}},
        {"list", {}},
        {"list 1 2 3 4 5 6 7 8 9 10 11 12", {"0 list 1 2 3 4 5 6 7 8 9 10 11 12"}},
        {"3", {"0 int 3"}},
    };
    for (const auto& [text, want] : cases) {
        msg(a, text); // stored through one, output through the other
        msg(b, "bang");
        EXPECT_EQ(take(), want) << text;
    }
}

TEST_F(NamesTest, ValueOutputsACopyWhileAReceiverStoresAnother) {
    t_object* a = make("v nm-c");
    t_object* b = make("v nm-c");
    Hook* h = hook();
    *h->fn = [&](long) { msg(b, "list 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9"); };
    outlet_add(outlet(a, 0), h);
    watch(a, 0, 0);
    msg(a, "list 1 2");
    msg(a, "bang"); // the list goes to the recorder, then to the hook
    EXPECT_EQ(take(), Lines{"0 list 1 2"});
    msg(a, "bang");
    EXPECT_EQ(take().size(), 1u);
}

TEST_F(NamesTest, NamesBoundToOtherKindsAreRefused) {
    ASSERT_NE(make("table nm-t"), nullptr);
    const std::pair<const char*, const char*> cases[] = {
        {"s nm-t", "send: nm-t: already exists"},
        {"r nm-t", "receive: nm-t: already exists"},
        {"v nm-t", "value: nm-t: already exists"},
        {"v", "value: new: missing or bad arguments"},
        {"value 5", "value: new: missing or bad arguments"},
        {"send", "send: new: missing or bad arguments"},
        // A name holding a plain value (a start-up hook) is not a relay.
        {"s ##_initialenable_##", "send: ##_initialenable_##: already exists"},
        // Document record tags are the loader's, bound or not.
        {"r #L", "receive: #L: already exists"},
        {"v #X", "value: #X: already exists"},
    };
    gensym("##_initialenable_##")->thing = reinterpret_cast<void*>(1);
    for (const auto& [box, text] : cases) {
        cap.clear();
        EXPECT_EQ(make(box), nullptr) << box;
        EXPECT_EQ(cap.lines(), Lines{err(text)}) << box;
    }
    gensym("##_initialenable_##")->thing = nullptr;
    // A table named like a receive works on as a private table.
    ASSERT_NE(make("r nm-r"), nullptr);
    cap.clear();
    t_object* t = make("table nm-r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(cap.lines(), Lines{err("nm-r: already exists")});
    watch(t, 0, 0);
    msg(t, "set 0 4");
    msg(t, "0");
    EXPECT_EQ(take(), Lines{"0 int 4"});
    cap.clear();
    ASSERT_NE(make("table #L"), nullptr);
    EXPECT_EQ(cap.lines(), Lines{err("#L: already exists")});
    EXPECT_EQ(sym::hashL->thing, nullptr);
}

TEST_F(NamesTest, ReceiveSetChangesItsName) {
    t_object* r = make("r");
    watch(r, 0, 0);
    t_object* sa = make("s nm-sa");
    t_object* sb = make("s nm-sb");
    ASSERT_NE(make("table nm-st"), nullptr);
    msg(sa, "1"); // no name yet
    msg(r, "set nm-sa");
    msg(sa, "2");
    msg(r, "set nm-sb");
    msg(sa, "3");
    msg(sb, "4");
    msg(r, "set nm-sb"); // the same name: nothing changes
    msg(sb, "5");
    cap.clear();
    msg(r, "set nm-st"); // refused: the old name stays
    EXPECT_EQ(cap.lines(), Lines{err("receive: nm-st: already exists")});
    msg(sb, "6");
    msg(r, "set"); // the empty name disconnects
    msg(sb, "7");
    EXPECT_EQ(take(), (Lines{"0 int 2", "0 int 4", "0 int 5", "0 int 6"}));
    // A receive made with a name has no inlet; one without has one.
    const t_class* named = class_of(make("r nm-sa"));
    EXPECT_TRUE(named->noinlet);
    EXPECT_FALSE(class_of(r)->noinlet);
}

TEST_F(NamesTest, TheLastUserFreedInTheMiddleOfASend) {
    t_symbol* n = gensym("nm-k");
    t_object* s = make("s nm-k");
    t_object* r2 = make("r nm-k");
    watch(r2, 0, 2);
    t_object* r1 = make("r nm-k");
    Hook* h = static_cast<Hook*>(hook_new(nullptr, 0, nullptr));
    // The hook hears first and frees every user of the name, its own
    // receive included, while the relay is still sending.
    *h->fn = [&](long) {
        drop(r1);
        drop(r2);
        drop(s);
    };
    outlet_add(outlet(r1, 0), h);
    msg(s, "5");
    EXPECT_EQ(n->thing, nullptr);
    EXPECT_TRUE(take().empty());
    freeobject(&h->ob);
    // The name is free for new users.
    t_object* r3 = make("r nm-k");
    watch(r3, 0, 3);
    msg(make("s nm-k"), "6");
    EXPECT_EQ(take(), Lines{"3 int 6"});
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST_F(NamesTest, GrabCapturesItsTargetsOutputs) {
    t_object* g = make("grab 2");
    t_object* t = make("tnode 1 2 tg");
    watch(g, 0, 0);
    watch(g, 1, 1);
    watch(t, 0, 10);
    watch(t, 1, 11);
    ASSERT_EQ(outlet_add(outlet(g, 2), t), 0);
    msg(g, "send 0 5");
    msg(g, "send 1 6");
    msg(t, "send 0 7"); // the target's own cords are back
    msg(t, "send 1 8");
    EXPECT_EQ(take(), (Lines{"0 int 5", "1 int 6", "10 int 7", "11 int 8"}));
    // A message the target refuses: reported, and its cords are back.
    cap.clear();
    msg(g, "send foo 1");
    EXPECT_EQ(cap.lines().size(), 1u);
    msg(t, "send 0 9");
    EXPECT_EQ(take(), Lines{"10 int 9"});
    // The reaching outlet goes to an object's leftmost inlet only.
    cap.clear();
    EXPECT_EQ(outlet_add(outlet(g, 2), t->inlets), 1);
    EXPECT_EQ(cap.lines(), Lines{err("grab: can only connect to leftmost inlet")});
}

// A target whose output leads back into the same grab: the loans nest and
// every one ends; the target's own cords are back afterwards.
TEST_F(NamesTest, GrabRecursesThroughItsTarget) {
    t_object* g = make("grab");
    t_object* t = make("tnode 1 1 tr");
    watch(t, 0, 10);
    outlet_add(outlet(g, 1), t);
    Hook* h = hook();
    *h->fn = [&](long v) {
        g_out.push_back("hook " + std::to_string(v));
        if (v > 0) msg(g, "send 0 " + std::to_string(v - 1));
    };
    outlet_add(outlet(g, 0), h);
    msg(g, "send 0 3");
    msg(t, "send 0 9");
    EXPECT_EQ(take(), (Lines{"hook 3", "hook 2", "hook 1", "hook 0", "10 int 9"}));
}

TEST_F(NamesTest, GrabByNameAndOfARelay) {
    t_object* t = make("tnode 1 1 tn");
    watch(t, 0, 10);
    gensym("nm-g")->thing = t;
    t_object* g = make("grab nm-g");
    watch(g, 0, 0);
    EXPECT_EQ(outlet(g, 1), nullptr); // a name: no reaching outlet
    msg(g, "send 0 3");
    EXPECT_EQ(take(), Lines{"0 int 3"});
    gensym("nm-g")->thing = nullptr;
    // A relay as the target: its receives' messages leave through grab.
    t_object* r = make("r nm-gr");
    watch(r, 0, 20);
    t_object* g2 = make("grab 1 nm-gr");
    watch(g2, 0, 1);
    msg(g2, "4");
    msg(g2, "set foo");
    msg(make("s nm-gr"), "5");
    EXPECT_EQ(take(), (Lines{"1 int 4", "1 set foo", "20 int 5"}));
    // A name bound to nothing, or to a plain value: nothing happens.
    t_object* g3 = make("grab nm-nothing");
    msg(g3, "1");
    gensym("nm-plain")->thing = reinterpret_cast<void*>(1);
    msg(make("grab nm-plain"), "1");
    gensym("nm-plain")->thing = nullptr;
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST_F(NamesTest, ErrorObjectsHearPostedErrors) {
    t_object* e1 = make("error 1");
    watch(e1, 0, 1);
    t_object* e2 = make("error");
    watch(e2, 0, 2);
    error("first 1 2.5");
    msg(e2, "1"); // activated last: hears first
    error("second");
    msg(e1, "0");
    error("third");
    msg(e2, "0.");
    error("fourth");
    EXPECT_EQ(take(), (Lines{"1 error first 1 2.5", "2 error second", "1 error second", "2 error third"}));
    // An error caused by what an error object sends is posted, not handed
    // on again.
    t_object* e3 = make("error 1");
    outlet_add(outlet(e3, 0), make("table"));
    cap.clear();
    error("loop");
    EXPECT_EQ(cap.lines(), (Lines{err("loop"), err("table: doesn't understand \"error\"")}));
}

TEST_F(NamesTest, PcontrolEnablesTheSubpatchersItReaches) {
    t_patcher* p = load_text(doc({"#N vpatcher 10 10 400 400",
                                  "#N vpatcher 20 20 200 200",
                                  "#P inlet 10 10 15 0",
                                  "#P newex 10 50 50 196617 hook in",
                                  "#N vpatcher 20 20 200 200",
                                  "#P newex 10 50 50 196617 hook deeper",
                                  "#P pop",
                                  "#P newobj 10 80 40 196617 p deep",
                                  "#P pop",
                                  "#P newobj 10 50 40 196617 p sub",
                                  "#P newex 10 10 60 196617 pcontrol",
                                  "#P newex 100 10 60 196617 hook out",
                                  "#P connect 1 0 2 0",
                                  "#P pop"}));
    ASSERT_NE(p, nullptr);
    t_object* pc = patcher::box_at(p, 1)->b_object;
    msg(pc, "enable 0");
    EXPECT_TRUE(take().empty()); // later, from the queue
    sched::queue_service();
    msg(pc, "enable 1 1");
    msg(pc, "open");
    msg(pc, "close");
    msg(pc, "help");
    sched::queue_service();
    EXPECT_EQ(take(), (Lines{"in enable 0", "deeper enable 1", "in enable 1"}));
    cap.clear();
    msg(pc, "frobnicate");
    EXPECT_EQ(cap.lines(), Lines{err("pcontrol: doesn't understand \"frobnicate\"")});
}

TEST_F(NamesTest, SendTakesPartInPresetsForItsReceivers) {
    static t_binbuf* capture = nullptr;
    capture = binbuf_new();
    objects::g_preset_hooks.collecting = [] { return capture; };
    t_object* r = make("r nm-p");
    t_object* pk = make("pack 1 2");
    outlet_add(outlet(r, 0), pk);
    t_object* s = make("s nm-p");
    msg(s, "preset");
    objects::g_preset_hooks.collecting = nullptr;
    std::vector<t_atom> atoms;
    long i = 0, v = 0;
    t_atom a;
    while (binbuf_getatom(capture, &i, &v, &a) == 0)
        atoms.push_back(a);
    ASSERT_EQ(atoms.size(), 6u);
    EXPECT_EQ(atoms[0].kind, A_OBJECT);
    t_object* first = atoms[0].value.obj; // atoms are packed: a copy, not a reference
    EXPECT_EQ(first, s);
    EXPECT_EQ(atoms_text(4, atoms.data() + 1), " send list 1 2");
    EXPECT_EQ(atoms[5].kind, A_SEMICOLON);
    freeobject(reinterpret_cast<t_object*>(capture));
    // Recalling the record sends the pack's message through the send.
    watch(pk, 0, 0);
    msg(s, "list 3 4");
    EXPECT_EQ(take(), Lines{"0 list 3 4"});
}

// A window service that notes which patcher came to the front.
struct FrontNotes final : patcher::WindowService {
    std::vector<t_patcher*> shown;
    void* open(t_patcher* p, const t_rect&) override { return p; }
    void close(void*) override {}
    void show(void* w) override { shown.push_back(static_cast<t_patcher*>(w)); }
    void hide(void*) override {}
    bool showing(void*) override { return false; }
    void set_title(void*, const char*) override {}
    void redraw_soon(void*) override {}
    bool begin_draw(void*) override { return false; }
    void end_draw(void*) override {}
    void erase(void*, const t_rect&) override {}
};

TEST_F(NamesTest, DoubleClickVisitsThePatchersOfTheSameName) {
    FrontNotes notes;
    patcher::set_window_service(&notes);
    t_patcher* a = load_text(doc({"#N vpatcher 10 10 400 400", "#P newex 10 10 50 196617 s nm-d",
                                  "#P newex 10 40 50 196617 r nm-d", "#P newex 10 70 50 196617 v nm-e",
                                  "#P pop"}));
    t_patcher* b = load_text(doc({"#N vpatcher 10 10 400 400", "#P newex 10 10 50 196617 v nm-d",
                                  "#P newex 10 40 50 196617 v nm-e", "#P pop"}));
    notes.shown.clear();
    t_object* send = patcher::box_at(a, 2)->b_object;
    t_object* value_e = patcher::box_at(b, 0)->b_object;
    for (int i = 0; i < 3; ++i)
        msg(send, "dblclick");
    msg(value_e, "dblclick"); // another name starts afresh
    patcher::set_window_service(nullptr);
    EXPECT_EQ(notes.shown, (std::vector<t_patcher*>{a, b, a, a}));
}

} // namespace
