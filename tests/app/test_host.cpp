// The host's services for plug-ins: named connections (their edge cases),
// the version number, dates and system information.
#include "app/app_int.h"
#include "tests/support/capture.h"

#include "kiv/host.h"
#include "kiv/patcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kiv;
using kiv::test::Capture;

namespace {

// A client or server object that logs the connection messages it gets.
struct Peer {
    // Kept as the first member, so the object pointer that newobject returns and a Peer pointer
    // are the same address and can be cast either way.
    t_object ob;
    const char* label;
    // Next client in the name's chain, null at the end. The tests only set it to null and read it;
    // joining and leaving rewrite it through peer_next.
    Peer* link;
};

// One log for all peers, so it shows the order between objects as well as the messages each one
// got.
std::vector<std::string> g_log;
t_method_entry* g_peer_class = nullptr;
t_method_entry* g_other_class = nullptr;

// Logs the receiver first, then the server it was told of, with "-" standing for a null server.
void* peer_newserver(Peer* x, Peer* server, void*) {
    g_log.push_back(std::string(x->label) + " newserver " + (server ? server->label : "-"));
    return nullptr;
}
void* peer_freeserver(Peer* x, Peer* server, void*) {
    g_log.push_back(std::string(x->label) + " freeserver " + (server ? server->label : "-"));
    return nullptr;
}
// The argument is a small integer carried in a pointer, never an address to follow: 7 sent to a is
// logged as "a value 7".
void* peer_value(Peer* x, Peer*, void* arg) {
    g_log.push_back(std::string(x->label) + " value " + std::to_string(reinterpret_cast<intptr_t>(arg)));
    return nullptr;
}
// Gives back the next client and, through where, the address of the link itself, so a caller can
// change the chain without knowing Peer's layout.
void* peer_next(void* client, void*** where) {
    auto* x = static_cast<Peer*>(client);
    *where = reinterpret_cast<void**>(&x->link);
    return x->link;
}

// The label must be set before the peer joins a name, because each logging method reads it; the
// null link marks it as the end of a chain.
Peer* make(t_method_entry* cls, const char* label) {
    auto* p = static_cast<Peer*>(newobject(cls));
    p->label = label;
    p->link = nullptr;
    return p;
}

class Connections : public ::testing::Test {
  protected:
    void SetUp() override {
        app::host_init();
        // The classes outlive a single test, so they are defined for the first one only and reused
        // afterwards.
        if (!g_peer_class) {
            g_peer_class = class_define({.name = "zpeer",
                                         .size = sizeof(Peer),
                                         .methods = {{"newserver", as_method(peer_newserver), {A_DIRECT_ONLY}},
                                                     {"freeserver", as_method(peer_freeserver), {A_DIRECT_ONLY}},
                                                     {"value", as_method(peer_value), {A_DIRECT_ONLY}}}});
            // Has Peer's size, so make() works for it too, but no methods: only its class name
            // matters to the tests.
            g_other_class = class_define({.name = "zother", .size = sizeof(Peer)});
        }
        g_log.clear();
        // A fresh name for each test (zname1, zname2 and so on) keeps a connection left by one
        // from being seen by the next.
        name = gensym(("zname" + std::to_string(++counter)).c_str());
    }
    // The record hangs on the symbol made of the name plus ".connect", for example
    // "zname1.connect"; null means that the name has no connection.
    t_connection* record() {
        return static_cast<t_connection*>(gensym((std::string(name->name) + ".connect").c_str())->thing);
    }
    Capture cap;
    t_symbol* name = nullptr;
    static inline int counter = 0;
};

TEST_F(Connections, ClientsJoinInOrderAndHearTheServer) {
    Peer* a = make(g_peer_class, "a");
    Peer* b = make(g_peer_class, "b");
    EXPECT_EQ(connection_client(a, name, gensym("zpeer"), peer_next), nullptr); // no server yet
    EXPECT_EQ(connection_client(b, name, gensym("zpeer"), peer_next), nullptr);
    Peer* s = make(g_peer_class, "s");
    connection_server(&s->ob, name);
    // A record that existed gets the server: every client hears newserver.
    EXPECT_EQ(g_log, (std::vector<std::string>{"a newserver s", "b newserver s"}));
    g_log.clear();
    connection_send(&s->ob, name, gensym("value"), reinterpret_cast<void*>(7));
    EXPECT_EQ(g_log, (std::vector<std::string>{"a value 7", "b value 7"}));
    // A client joining a served name gets the server back.
    Peer* c = make(g_peer_class, "c");
    EXPECT_EQ(connection_client(c, name, gensym("zpeer"), peer_next), s);
    // Joining twice does not make the chain circular.
    EXPECT_EQ(connection_client(a, name, gensym("zpeer"), peer_next), s);
    g_log.clear();
    connection_send(&s->ob, name, gensym("value"), reinterpret_cast<void*>(1));
    EXPECT_EQ(g_log, (std::vector<std::string>{"a value 1", "b value 1", "c value 1"}));
    // Only the server sends.
    g_log.clear();
    // a is a client of this name, not its server, so the send must reach nobody, not even a
    // itself.
    connection_send(&a->ob, name, gensym("value"), reinterpret_cast<void*>(2));
    EXPECT_TRUE(g_log.empty());
    // Each peer leaves the name before it is freed, so the record and the chain never point to a
    // dead object.
    for (Peer* p : {a, b, c, s}) {
        connection_delete(p, name);
        freeobject(&p->ob);
    }
}

TEST_F(Connections, ServerOfAnotherClassRefusesTheClient) {
    Peer* s = make(g_other_class, "s");
    connection_server(&s->ob, name);
    Peer* a = make(g_peer_class, "a");
    // A refusal is -1, distinct from the null that means no server yet; the refused client must
    // not be left in the chain either.
    EXPECT_EQ(connection_client(a, name, gensym("zpeer"), peer_next), reinterpret_cast<void*>(-1L));
    EXPECT_EQ(record()->c_client, nullptr);
    // The same client is accepted once it asks for the class that the server really has.
    EXPECT_EQ(connection_client(a, name, gensym("zother"), peer_next), s);
    connection_delete(a, name);
    connection_delete(s, name);
    freeobject(&a->ob);
    freeobject(&s->ob);
}

TEST_F(Connections, ReplacedServerSendsFreeserverThenNewserver) {
    Peer* s1 = make(g_peer_class, "s1");
    Peer* s2 = make(g_peer_class, "s2");
    Peer* a = make(g_peer_class, "a");
    connection_server(&s1->ob, name);
    EXPECT_EQ(connection_client(a, name, gensym("zpeer"), peer_next), s1);
    connection_server(&s2->ob, name);
    // The log was not cleared since SetUp, so this also shows that the first server and the join
    // sent nothing to a.
    EXPECT_EQ(g_log, (std::vector<std::string>{"a freeserver s1", "a newserver s2"}));
    // s1 is left out because s2 already took its place as server; it only needs freeing.
    for (Peer* p : {a, s2}) connection_delete(p, name);
    for (Peer* p : {a, s1, s2}) freeobject(&p->ob);
}

TEST_F(Connections, DeletingTheServerAndClients) {
    Peer* s = make(g_peer_class, "s");
    Peer* a = make(g_peer_class, "a");
    Peer* b = make(g_peer_class, "b");
    Peer* c = make(g_peer_class, "c");
    connection_server(&s->ob, name);
    for (Peer* p : {a, b, c}) connection_client(p, name, gensym("zpeer"), peer_next);
    // A client in the middle leaves: the chain closes over it.
    connection_delete(b, name);
    EXPECT_EQ(record()->c_client, a);
    // The chain was a, b, c; with b gone, a's own link has been rewritten to c.
    EXPECT_EQ(a->link, c);
    // The first one leaves.
    connection_delete(a, name);
    EXPECT_EQ(record()->c_client, c);
    // The server leaves while a client remains: it hears freeserver, and the
    // record stays with no server.
    g_log.clear();
    connection_delete(s, name);
    EXPECT_EQ(g_log, (std::vector<std::string>{"c freeserver s"}));
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(record()->c_server, nullptr);
    // A new server with no clients left, then leaving: the record goes and
    // the name is unbound.
    connection_delete(c, name);
    // s was detached above but not freed, so it can serve again, this time for a record without
    // clients.
    connection_server(&s->ob, name);
    connection_delete(s, name);
    EXPECT_EQ(record(), nullptr);
    for (Peer* p : {a, b, c, s}) freeobject(&p->ob);
}

TEST(Host, VersionFollowsStandaloneMode) {
    // The settings are shared by the whole process, so the mode is put back at the end for later
    // tests.
    bool saved = app::settings().standalone;
    app::settings().standalone = false;
    EXPECT_EQ(kivversion(), 1072);
    app::settings().standalone = true;
    // The standalone answer is the plain one plus 16384: 1072 is 0x430 and 17456 is 0x4430.
    EXPECT_EQ(kivversion(), 17456);
    app::settings().standalone = saved;
}

TEST(Host, DatesConvertBothWays) {
    struct Case {
        t_datetime d;
        unsigned long secs;
    };
    // Seconds count from the start of 1904. The 2000 case is 35124 days, leap day included, plus
    // 45015 seconds: 35124 * 86400 + 45015 = 3034758615.
    const Case cases[] = {
        {{1904, 1, 1, 0, 0, 0, 0}, 0},
        {{1904, 1, 2, 0, 0, 1, 0}, 86401},
        {{2000, 3, 1, 12, 30, 15, 0}, 3034758615UL},
        {{2040, 2, 6, 6, 28, 16, 0}, 4294967296UL}, // past 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(systime_datetoseconds(&c.d), c.secs) << c.d.year;
        t_datetime back = {};
        systime_secondstodate(c.secs, &back);
        EXPECT_EQ(back.year, c.d.year);
        EXPECT_EQ(back.month, c.d.month);
        EXPECT_EQ(back.day, c.d.day);
        EXPECT_EQ(back.hour, c.d.hour);
        EXPECT_EQ(back.minute, c.d.minute);
        EXPECT_EQ(back.second, c.d.second);
        EXPECT_EQ(back.reserved, 0);
    }
    t_datetime now = {};
    systime_datetime(&now);
    EXPECT_GE(now.year, 2024);
    unsigned long s = systime_seconds();
    // The date is read before the seconds, so the difference is normally 0 or 1. It is unsigned:
    // seconds behind the date would wrap to a huge value and fail.
    EXPECT_LE(s - systime_datetoseconds(&now), 2u);
}

TEST(Host, SystemInformationAnswersAsTheNewestSystem) {
    // Starting values that are not the expected answers prove that the call writes both.
    long v = -1, sub = -1;
    EXPECT_EQ(sysinfo_get_osversion(&v, &sub), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(sub, 0);
    EXPECT_EQ(sysinfo_iswinxp(), 1);
    EXPECT_EQ(sysinfo_iswin2k(), 0);
    EXPECT_EQ(sysinfo_is_supported_os(), 1);
    long r = 5;
    EXPECT_EQ(sysinfo_query(KIV_FOURCC('s', 'y', 's', 'v'), &r), -5551);
    // The failed query still overwrites the 5 with 0, so a caller does not read a stale value.
    EXPECT_EQ(r, 0);
    // The obsolete entries are one function.
    EXPECT_EQ(reinterpret_cast<void*>(&patcher_dirty), reinterpret_cast<void*>(&debug_printf));
    EXPECT_EQ(patcher_dirty(), nullptr);
}

} // namespace

namespace {

struct Holder {
    t_object ob;
};
// The addresses are only compared, never used as patchers. A non-null arg would also answer null,
// so the test checks that arg arrives unchanged.
void* holder_subpatcher(Holder*, long index, void* arg) {
    // Two "patchers" (stand-ins) at indexes 0 and 1, then none.
    static int held[2];
    return index < 2 && arg == nullptr ? &held[index] : nullptr;
}

TEST(Host, ObjectSubpatcherAsksAndAdvances) {
    kiv::test::Capture cap;
    static t_method_entry* with = nullptr;
    static t_method_entry* without = nullptr;
    if (!with) {
        with = class_define({.name = "zholder",
                             .size = sizeof(Holder),
                             .methods = {{"subpatcher", as_method(holder_subpatcher), {A_DIRECT_ONLY}}}});
        without = class_define({.name = "zplain", .size = sizeof(Holder)});
    }
    auto* h = static_cast<t_object*>(newobject(with));
    long i = 0;
    void* a = object_subpatcher(h, &i, nullptr);
    void* b = object_subpatcher(h, &i, nullptr);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(object_subpatcher(h, &i, nullptr), nullptr);
    // The index moves on at every call, even the one that finds nothing: 0, 1, 2, then 3.
    EXPECT_EQ(i, 3);
    auto* p = static_cast<t_object*>(newobject(without));
    i = 0;
    // An object without the method answers null like an exhausted one, its index still advances,
    // and nothing is printed.
    EXPECT_EQ(object_subpatcher(p, &i, nullptr), nullptr);
    EXPECT_EQ(i, 1);
    EXPECT_TRUE(cap.lines().empty());
    freeobject(h);
    freeobject(p);
}

} // namespace
