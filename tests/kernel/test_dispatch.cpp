// Classes and typed dispatch: method lookup, argument conversion and its
// messages, object lifetime, and the registry's fall-back order.
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace kiv;
using kiv::test::Capture;

namespace {

// What the probe methods and the test constructors did, in order. The log is global, so a test
// must clear it before it compares a new step.
std::string g_log;

// The attribute has a declaration of its own because GCC does not accept it after the declarator
// of a definition. It lets the compiler check the arguments against the format.
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // Joining the calls lets one string comparison check which methods ran, how often and in what
    // order: two calls give "u fix 1|int 4".
    if (!g_log.empty()) g_log += "|";
    g_log += buf;
}

// Calls readatom until it returns zero; pos carries the place in the text from one call to the
// next. "ll 5 6" gives three atoms with the selector first, the layout that send and the registry
// tests rely on.
std::vector<t_atom> atoms(const std::string& text) {
    std::vector<t_atom> out;
    char buf[4096];
    char* p = const_cast<char*>(text.data());
    long pos = 0;
    t_atom a;
    while (readatom(buf, &p, &pos, static_cast<long>(text.size()), &a)) out.push_back(a);
    return out;
}

// The object header has to stay the first member: the same address is used as a Probe* here and as
// a t_object* by the kernel calls.
struct Probe {
    t_object ob;
    long value;
};

// Filled in through setup. probe_new needs it set, and a non-null value also keeps define_probe
// from defining the class again.
t_method_entry* g_probe = nullptr;
// Counts runs of the free function, so that a test can tell whether freeing an object twice ran it
// twice.
int g_freed = 0;

void* probe_ll(Probe*, long a, long b) { logf("ll %ld %ld", a, b); return nullptr; }
void* probe_f(Probe*, double f) { logf("f %g", f); return nullptr; }
void* probe_s(Probe*, t_symbol* s) { logf("s '%s'", s->name); return nullptr; }
void* probe_fs(Probe*, double a, t_symbol* s, double b) { logf("fs %g %s %g", a, s->name, b); return nullptr; }
void* probe_o(Probe*, t_object* o) { logf("o %s", class_name(o)->name); return nullptr; }
// With the object this makes eight integer arguments. The x86-64 System V convention passes six in
// registers, so there the last ones travel on the stack, and a caller that handled only registers
// would log wrong values.
void* probe_seven(Probe*, long a, long b, long c, long d, long e, long f, long g) {
    logf("seven %ld %ld %ld %ld %ld %ld %ld", a, b, c, d, e, f, g);
    return nullptr;
}
// Integers and doubles alternate because common 64-bit calling conventions pass them in separate
// sets of registers. Arguments handed over in the wrong set or order would show up in the log.
void* probe_mixed(Probe*, long a, double b, long c, double d, t_symbol* s) {
    logf("mixed %ld %g %ld %g %s", a, b, c, d, s->name);
    return nullptr;
}
// Logs the selector it was handed and the atom count, which leaves the selector out: "u 1 2 3"
// logs "u u 3".
void* probe_u(Probe*, t_symbol* s, long argc, t_atom*) { logf("u %s %ld", s->name, argc); return nullptr; }
void* probe_int(Probe*, long n) { logf("int %ld", n); return nullptr; }
// The value is only compared, never followed as a pointer; it shows that dispatch hands a method's
// result back to the sender.
void* probe_result(Probe*) { return reinterpret_cast<void*>(0x1234); }
void probe_free(Probe*) { ++g_freed; }

// The tests call this directly and the class uses it as its constructor. Whatever class it is
// given to, it makes an object of g_probe, so define_probe must have run first.
void* probe_new(long v) {
    auto* x = static_cast<Probe*>(newobject(g_probe));
    x->value = v;
    return x;
}

// The probe class, defined through the plug-in interface.
void define_probe() {
    // The class lives as long as the process, while SetUp runs before each test, so only the first
    // call defines it.
    if (g_probe) return;
    class_begin(gensym("probe"));
    // The kinds after the size are a variadic list ended by 0. One A_DEFAULT_LONG means that the
    // constructor's argument may be left out.
    setup(&g_probe, reinterpret_cast<method>(probe_new), reinterpret_cast<method>(probe_free),
          sizeof(Probe), nullptr, A_DEFAULT_LONG, 0);
    addint(reinterpret_cast<method>(probe_int));
    addmess(reinterpret_cast<method>(probe_ll), "ll", A_LONG, A_DEFAULT_LONG, 0);
    addmess(reinterpret_cast<method>(probe_f), "f", A_FLOAT, 0);
    addmess(reinterpret_cast<method>(probe_s), "s", A_DEFAULT_SYMBOL, 0);
    addmess(reinterpret_cast<method>(probe_fs), "fs", A_FLOAT, A_SYMBOL, A_DEFAULT_FLOAT, 0);
    addmess(reinterpret_cast<method>(probe_o), "o", A_OBJECT, 0);
    addmess(reinterpret_cast<method>(probe_seven), "seven", A_LONG, A_LONG, A_LONG, A_LONG, A_LONG,
            A_LONG, A_LONG, 0);
    addmess(reinterpret_cast<method>(probe_mixed), "mixed", A_LONG, A_FLOAT, A_LONG, A_FLOAT,
            A_SYMBOL, 0);
    // Untyped methods skip conversion and receive the selector, the count and the atoms
    // themselves, so a message of any length is accepted.
    addmess(reinterpret_cast<method>(probe_u), "u", A_UNTYPED, 0);
    addmess(reinterpret_cast<method>(probe_result), "result", 0);
    // This kind is not for typed dispatch: the table below expects "direct 1" to fail a check and
    // the method not to run.
    addmess(reinterpret_cast<method>(probe_u), "direct", A_DIRECT_ONLY, 0);
    class_end();
}

// One row of the conversion table. An empty calls string is a demand too: the message must not
// reach a method.
struct DispatchCase {
    const char* message; // selector then atoms
    const char* calls;   // what the methods logged
    const char* line;    // the console line, or "" for none
};

} // namespace

// Gives each test a new probe x, an empty log and its own console capture. The capture is a
// member, so it already exists when SetUp defines the class, and it may hold lines a test has to
// clear before it counts. TearDown frees x, so a test that frees an object on purpose must make
// another one.
class Dispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        define_probe();
        x = static_cast<t_object*>(probe_new(0));
        g_log.clear();
    }
    void TearDown() override { freeobject(x); }
    void* send(const std::string& message) {
        auto a = atoms(message);
        // The message must hold at least a selector, as a[0] is read unchecked. For a lone "ll"
        // the count is 0 and the atom pointer is one past the end, which is valid as long as
        // nobody reads it.
        return typedmess(x, a[0].value.sym, static_cast<long>(a.size() - 1), a.data() + 1);
    }
    t_object* x = nullptr;
    Capture cap;
};

TEST_F(Dispatch, ConversionTable) {
    const std::string B = "\xA5";
    // Only defaulted arguments may be missing: "ll 5" passes 0 for the second, but "ll" alone is
    // an error and calls nothing. Extra atoms only bring a warning, so "ll 1 2 3" still runs with
    // 1 and 2. A float for a long loses its fraction toward zero, -2.7 giving -2, and is held to
    // the 32-bit range, 3000000000.5 giving 2147483647, even where long is wider. "fix 7" reaches
    // the int method because the probe has no fix method.
    const DispatchCase cases[] = {
        {"ll 5 6", "ll 5 6", ""},
        {"ll 5", "ll 5 0", ""},
        {"ll", "", "\xA5 error: probe: missing arguments for message \"ll\""},
        {"ll 1 2 3", "ll 1 2", "\xA5 warning: probe: extra arguments for message \"ll\""},
        {"ll 2.7 -2.7", "ll 2 -2", ""},
        {"ll 3000000000.5 -3000000000.5", "ll 2147483647 -2147483648", ""},
        {"ll #1 4", "ll 0 4", ""},
        {"ll foo", "", "\xA5 error: probe: bad arguments for message \"ll\""},
        {"f 3", "f 3", ""},
        {"f 2.5", "f 2.5", ""},
        {"f #2", "f 0", ""},
        {"f bar", "", "probe: bad arguments for message \"f\""},
        {"s", "s ''", ""},
        {"s hello", "s 'hello'", ""},
        {"s 4", "", "probe: bad arguments for message \"s\""},
        {"fs 1 a", "fs 1 a 0", ""},
        {"fs 1.5 a 2", "fs 1.5 a 2", ""},
        {"fs 1.5", "", "\xA5 error: probe: missing arguments for message \"fs\""},
        {"seven 1 2 3 4 5 6 7", "seven 1 2 3 4 5 6 7", ""},
        {"mixed 1 2.5 3 4.5 z", "mixed 1 2.5 3 4.5 z", ""},
        {"u 1 2 3", "u u 3", ""},
        {"direct 1", "", "\xA5 check failed: unknown message argument type"},
        {"fix 7", "int 7", ""},
        {"nosuch 1", "", "\xA5 error: probe: doesn't understand \"nosuch\""},
        {"o unbound_name", "", "\xA5 error: unbound_name: no such object"},
        {"o 3", "", "\xA5 error: probe: bad arguments for message \"o\""},
    };
    for (const auto& c : cases) {
        g_log.clear();
        cap.clear();
        send(c.message);
        EXPECT_EQ(g_log, c.calls) << c.message;
        if (*c.line) {
            // ASSERT leaves the whole test, not just this row, and so keeps lines()[0] from being
            // read when nothing was printed.
            ASSERT_EQ(cap.lines().size(), 1u) << c.message;
            EXPECT_EQ(cap.lines()[0], c.line) << c.message;
        } else {
            EXPECT_TRUE(cap.lines().empty()) << c.message << ": " << cap.text();
        }
    }
}

TEST_F(Dispatch, ObjectArgumentsByNameAndDirectly) {
    t_object* other = static_cast<t_object*>(probe_new(1));
    t_symbol* name = gensym("zq_bound_probe");
    // An object argument given as a symbol is looked up through the symbol's thing; the atom_obj
    // call further down passes the same object without a name.
    name->thing = other;
    send("o zq_bound_probe");
    EXPECT_EQ(g_log, "o probe");
    g_log.clear();
    t_atom a = atom_obj(other);
    typedmess(x, gensym("o"), 1, &a);
    EXPECT_EQ(g_log, "o probe");

    // A name bound to something that is not a live object.
    static int not_an_object[16] = {};
    // The block is static and zeroed, so looking for an object header in it reads defined memory
    // and still finds no live object.
    name->thing = not_an_object;
    cap.clear();
    send("o zq_bound_probe");
    EXPECT_TRUE(cap.has(kiv::test::check("zq_bound_probe: garbage object")));
    // Symbols are shared by name and outlast the test, so the binding must go before the test ends
    // or the name would keep pointing at this block.
    name->thing = nullptr;
    freeobject(other);
}

// The lookups differ for a missing method: zgetfn gives null, while egetfn and getfn give nullfn,
// and getfn also reports the miss. A null object or a null selector gives null.
TEST_F(Dispatch, ResultsAndMethodQueries) {
    EXPECT_EQ(send("result"), reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(send("nosuch"), nullptr);
    EXPECT_EQ(zgetfn(x, gensym("nosuch")), nullptr);
    EXPECT_EQ(egetfn(x, gensym("nosuch")), reinterpret_cast<method>(nullfn));
    // The send of "nosuch" above has already printed the very line expected from getfn; without
    // this the check would pass whatever getfn did.
    cap.clear();
    EXPECT_EQ(getfn(x, gensym("nosuch")), reinterpret_cast<method>(nullfn));
    EXPECT_TRUE(cap.has(kiv::test::err("probe: doesn't understand \"nosuch\"")));
    EXPECT_EQ(zgetfn(x, gensym("ll")), reinterpret_cast<method>(probe_ll));
    EXPECT_EQ(getfn(nullptr, gensym("ll")), nullptr);
    EXPECT_EQ(typedmess(x, nullptr, 0, nullptr), nullptr);
}

// Checks the search order: the exact selector first, then anything, and only then int in place of
// fix. The probe class has no anything method, which is why the same fix message reaches int
// there.
TEST_F(Dispatch, AnythingReceivesEverySelectorNotListed) {
    static t_method_entry* catcher = nullptr;
    if (!catcher) {
        class_begin(gensym("catcher"));
        // This class has no fields beyond the header. That is enough because the probe methods it
        // borrows ignore their object.
        class_set_size(sizeof(t_object));
        class_add(reinterpret_cast<method>(probe_int), sym::int_, {A_LONG});
        class_add(reinterpret_cast<method>(probe_u), sym::anything, {A_UNTYPED});
        catcher = class_end();
    }
    auto* c = static_cast<t_object*>(newobject(catcher));
    t_atom a = atom_long(4);
    typedmess(c, gensym("whatever"), 1, &a);
    typedmess(c, sym::fix, 1, &a); // anything comes before the fix fallback
    typedmess(c, sym::int_, 1, &a);
    EXPECT_EQ(g_log, "u whatever 1|u fix 1|int 4");
    freeobject(c);
}

TEST_F(Dispatch, FreeobjectOfAFreedObjectIsReportedNotRepeated) {
#ifdef KIV_SANITIZED
    GTEST_SKIP() << "reads a freed block on purpose; the sanitizer build frees it for real";
#endif
    // A separate object is used because TearDown still has to free x.
    auto* y = static_cast<t_object*>(probe_new(0));
    int before = g_freed;
    freeobject(y);
    EXPECT_EQ(g_freed, before + 1);
    // No object may be made between here and the second freeobject. The pool could hand out the
    // same block again, and the call would then free a live object instead of finding a dead one.
    EXPECT_EQ(y->magic, 0);
    cap.clear();
    freeobject(y); // the block is back in the pool but not reused yet
    EXPECT_EQ(g_freed, before + 1);
    ASSERT_EQ(cap.lines().size(), 1u);
    char want[64];
    // The report holds the block's address in hexadecimal without a 0x, so the expected text can
    // only be built at run time.
    std::snprintf(want, sizeof want, "freeobject: %lx: bad object", (unsigned long)(uintptr_t)y);
    EXPECT_EQ(cap.lines()[0], want);
    cap.clear();
    // "ll" without atoms would be an argument error on a live probe; here the report must be about
    // the object.
    typedmess(y, gensym("ll"), 0, nullptr);
    EXPECT_TRUE(cap.has(kiv::test::check("typedmess: ll: corrupt object")));
}

// setup needs a definition opened by class_begin. Without one it reports a failed check and leaves
// the class pointer as it was, here null.
TEST_F(Dispatch, SetupOutsideADefinitionIsRefused) {
    t_method_entry* where = nullptr;
    setup(&where, reinterpret_cast<method>(probe_new), nullptr, sizeof(Probe), nullptr, 0);
    EXPECT_EQ(where, nullptr);
    EXPECT_TRUE(cap.has(kiv::test::check("extern class install: no newmess defined")));
    cap.clear();
    EXPECT_EQ(force_install(), 0);
    EXPECT_TRUE(cap.has(kiv::test::check("force_install: no longer supported")));
}

TEST_F(Dispatch, InletMethodNumbersOutOfRange) {
    t_method_entry* cls = nullptr;
    class_begin(gensym("zq_inx"));
    setup(&cls, reinterpret_cast<method>(probe_new), nullptr, sizeof(Probe), nullptr, 0);
    // 12 is out of range, but the method is not dropped: the error is reported and it is entered
    // under number 1, so cls[0] is "in1". The 3 on the next line is accepted and gives "ft3" in
    // cls[1].
    addinx(reinterpret_cast<method>(probe_int), 12);
    addftx(reinterpret_cast<method>(probe_f), 3);
    class_end();
    ASSERT_NE(cls, nullptr);
    EXPECT_TRUE(cap.has(kiv::test::err("inlet method out of range")));
    EXPECT_EQ(cls[0].sel, gensym("in1"));
    EXPECT_EQ(cls[1].sel, gensym("ft3"));
    EXPECT_EQ(cls[1].types[0], A_FLOAT);
}

// ---------------------------------------------------------------------------
// The registry

namespace {

// Like the other creators here it returns a real probe, since the test passes what newinstance
// returns to freeobject.
void* builtin_ctor(long a, long b) {
    logf("builtin %ld %ld", a, b);
    return probe_new(a);
}

void* ext_ctor(t_symbol* s, long argc, t_atom*) {
    logf("external %s %ld", s->name, argc);
    return probe_new(0);
}

// Returning the symbol unchanged means that there is no mapping. Comparing pointers is enough
// because gensym gives one symbol per name.
t_symbol* map_objectfile(t_symbol* s) {
    if (s == gensym("zq_mapped_to_builtin")) return gensym("accum");
    if (s == gensym("zq_mapped_to_file")) return gensym("zq_file_name");
    return s;
}

// Logs before it decides, so the log shows that the file search was reached even when it finds
// nothing, as in the "zq_nothing" row.
void* find_file(t_symbol* s, long argc, t_atom*, bool* found) {
    logf("file %s %ld", s->name, argc);
    *found = (s == gensym("zq_file_name") || s == gensym("zq_abstraction"));
    return *found ? probe_new(0) : nullptr;
}

} // namespace

// Each name is meant to be settled at a different step: built-in table, external table, mapped
// name, file search. A row without "file" in its log proves that the search was not needed. After
// a mapping the new name is used, so "zq_mapped_to_file 1" logs "file zq_file_name 1".
TEST_F(Dispatch, RegistryFallBackOrder) {
    // This constructor and the external entry below stay in the registry after the test; only the
    // hooks are reset.
    registry_set_builtin(gensym("accum"), reinterpret_cast<method>(builtin_ctor), {A_LONG, A_DEFAULT_LONG});
    // The braces zero the whole entry, so the kind after A_UNTYPED is 0 and ends the list.
    t_method_entry ctor{};
    ctor.fn = reinterpret_cast<method>(ext_ctor);
    ctor.types[0] = A_UNTYPED;
    registry_add_external(gensym("zq_external"), ctor, -1, gensym("zq_external.kve"));
    g_hooks.objectfile_map = map_objectfile;
    g_hooks.resolve_file = find_file;

    struct Case {
        const char* text;
        const char* calls;
        const char* line;
        bool made;
    } cases[] = {
        {"accum 3", "builtin 3 0", "", true},                             // built-in table
        {"zq_external 1 2", "external zq_external 2", "", true},          // external table
        {"zq_mapped_to_builtin 5", "builtin 5 0", "", true},              // objectfile to a built-in
        {"zq_mapped_to_file 1", "file zq_file_name 1", "", true},         // objectfile to a file name
        {"zq_abstraction", "file zq_abstraction 0", "", true},            // file search
        {"zq_nothing 1", "file zq_nothing 1", "\xA5 error: zq_nothing: No such object", false},
        {"accum", "", "\xA5 error: #N: missing arguments for message \"accum\"", false},
    };
    for (const auto& c : cases) {
        g_log.clear();
        cap.clear();
        auto a = atoms(c.text);
        void* made = newinstance(a[0].value.sym, static_cast<long>(a.size() - 1), a.data() + 1);
        EXPECT_EQ(g_log, c.calls) << c.text;
        EXPECT_EQ(made != nullptr, c.made) << c.text;
        // g_newest has to follow failures too. The failing rows come after successful ones, so a
        // pointer left from an earlier row, whose object is already freed, would be caught here.
        EXPECT_EQ(g_newest, made) << c.text;
        if (*c.line) EXPECT_TRUE(cap.has(c.line)) << c.text << ": " << cap.text();
        else EXPECT_TRUE(cap.lines().empty()) << c.text << ": " << cap.text();
        if (made) freeobject(static_cast<t_object*>(made));
    }
    EXPECT_NE(registry_find_file(gensym("ZQ_EXTERNAL.KVE")), nullptr); // case-insensitive
    // The hooks are global and would otherwise act in later tests. With both unset, the unknown
    // name below must still end in the usual error.
    g_hooks.objectfile_map = nullptr;
    g_hooks.resolve_file = nullptr;

    cap.clear();
    EXPECT_EQ(newinstance(gensym("zq_unknown"), 0, nullptr), nullptr);
    EXPECT_TRUE(cap.has(kiv::test::err("zq_unknown: No such object")));
    EXPECT_EQ(sym::hashN->thing, registry());
}

namespace {
// Global because plugin_new, called later by the registry with nothing but its argument, has to
// find the class.
t_method_entry* g_plugin_cls = nullptr;
void* plugin_new(long) { return newobject(g_plugin_cls); }
} // namespace

TEST_F(Dispatch, PlugInClassesAndAliasesEnterTheExternalTable) {
    t_method_entry*& cls = g_plugin_cls;
    // The path -2 and the file name given here are what registry_find_file must give back below.
    // The alias leads to the same constructor, so both objects must share one method table.
    class_begin(gensym("zq_plugin"), -2, gensym("zq_plugin.kve"));
    setup(&cls, reinterpret_cast<method>(plugin_new), reinterpret_cast<method>(probe_free), sizeof(Probe),
          nullptr, A_DEFAULT_LONG, 0);
    alias("zq_plugin_alias");
    class_end();
    auto* a = static_cast<Probe*>(newinstance(gensym("zq_plugin"), 0, nullptr));
    auto* b = static_cast<Probe*>(newinstance(gensym("zq_plugin_alias"), 0, nullptr));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->ob.methods, cls);
    EXPECT_EQ(b->ob.methods, cls);
    t_path path = 0;
    EXPECT_NE(registry_find_file(gensym("zq_plugin.kve"), &path), nullptr);
    EXPECT_EQ(path, -2);
    freeobject(&a->ob);
    freeobject(&b->ob);
}

// ---------------------------------------------------------------------------
// Defining a class: the table form

namespace {

t_method_entry* g_zq_cls = nullptr;

// Reads g_zq_cls when an instance is made, so the class must have been stored there first. The log
// line shows the argument that came through.
void* zq_made(long v) {
    logf("made %ld", v);
    return newobject(g_zq_cls);
}

bool same_entry(const t_method_entry& a, const t_method_entry& b) {
    // Compares field by field, because a memcmp of whole entries would also take in any padding.
    // The eight bytes cover up to seven kinds and the 0 after them.
    return a.sel == b.sel && a.fn == b.fn && std::memcmp(a.types, b.types, 8) == 0;
}

} // namespace

TEST(ClassTables, ATableGivesTheClassTheSameCallsGive) {
    // By hand, as a C plug-in's main would, inside a loader's definition.
    t_method_entry* by_calls = nullptr;
    // The loader's name is provisional: class_setname replaces it here, and the name in the table
    // does so in the second definition. The lookups at the end therefore use "zq_calls" and
    // "zq_table".
    class_begin(gensym("zq_loader_name"), -3, gensym("zq_calls.kve"));
    // The six kinds are there to be compared with the table's; no object of either class is made
    // in this test.
    setup(&by_calls, as_method(probe_new), as_method(probe_free), sizeof(Probe), nullptr,
          A_DEFAULT_LONG, A_DEFAULT_LONG, A_DEFAULT_LONG, A_DEFAULT_LONG, A_DEFAULT_LONG,
          A_DEFAULT_LONG, 0);
    class_setname("zq_calls", "zq_calls");
    addint(as_method(probe_int));
    addmess(as_method(probe_seven), "seven", A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG,
            A_LONG, 0);
    addmess(as_method(probe_u), "u", A_UNTYPED, 0);
    addmess(as_method(probe_result), "result", 0);
    class_noinlet(nullptr);
    class_end();

    // The same class as a table, described inside a loader's definition.
    t_method_entry* by_table = nullptr;
    class_begin(gensym("zq_loader_name"), -3, gensym("zq_table.kve"));
    // Describes a definition that is already open, so class_begin and class_end stay around it.
    // class_define, used in the next test, needs neither.
    class_describe(
        {
            .name = "zq_table",
            .ctor = as_method(probe_new),
            .ctor_kinds = {A_DEFAULT_LONG, A_DEFAULT_LONG, A_DEFAULT_LONG, A_DEFAULT_LONG,
                           A_DEFAULT_LONG, A_DEFAULT_LONG},
            .freefn = as_method(probe_free),
            .size = sizeof(Probe),
            .methods = {{"int", as_method(probe_int), {A_LONG}},
                        {"seven", as_method(probe_seven),
                         {A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG}},
                        {"u", as_method(probe_u), {A_UNTYPED}},
                        {"result", as_method(probe_result)}},
            .flags = kClassNoInlet,
        },
        &by_table);
    class_end();

    ASSERT_NE(by_calls, nullptr);
    ASSERT_NE(by_table, nullptr);
    int n = 0;
    // Runs to the entry with a null selector that ends the table made by calls. A shorter second
    // table would fail the comparison at its own end, and a longer one is caught by the check of
    // by_table[n] below.
    for (; by_calls[n].sel; ++n) EXPECT_TRUE(same_entry(by_calls[n], by_table[n])) << n;
    EXPECT_EQ(n, 4);
    EXPECT_EQ(by_table[n].sel, nullptr);
    // The entry before the first method holds the class header, stored as a pointer in its sel
    // field, so it needs a cast to be read.
    auto* hc = reinterpret_cast<t_class*>(by_calls[-1].sel);
    auto* ht = reinterpret_cast<t_class*>(by_table[-1].sel);
    EXPECT_EQ(ht->name, gensym("zq_table"));
    EXPECT_EQ(ht->name2, gensym("zq_table"));
    EXPECT_EQ(ht->size, hc->size);
    EXPECT_EQ(ht->freefn, hc->freefn);
    EXPECT_EQ(ht->noinlet, 1);
    EXPECT_EQ(hc->noinlet, 1);
    EXPECT_EQ(ht->plain, 0);

    // Both constructors are in the external table with their files, under
    // the names the definitions gave, with all six kinds.
    const t_method_entry* ec = registry_find_external(gensym("zq_calls"));
    const t_method_entry* et = registry_find_external(gensym("zq_table"));
    ASSERT_NE(ec, nullptr);
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(std::memcmp(ec->types, et->types, 8), 0);
    // Index 5 is the sixth and last kind; index 6 must hold the 0 that ends the list.
    EXPECT_EQ(et->types[5], A_DEFAULT_LONG);
    EXPECT_EQ(et->types[6], 0);
    // Starts at a value other than -3, so the check below passes only if the lookup writes the
    // path.
    t_path path = 0;
    EXPECT_EQ(registry_find_file(gensym("zq_table.kve"), &path), et);
    EXPECT_EQ(path, -3);
}

TEST(ClassTables, BuiltInClassesEnterTheRegistryWhenDefined) {
    // These tests have no fixture, so this one makes its own capture.
    Capture cap;
    // "pgmin" and its alias "pgmout" are names of the built-in table; the
    // other alias is not, so it goes to the external table, without a file.
    t_method_entry*& cls = g_zq_cls;
    // cls refers to g_zq_cls, so this assignment is also what lets zq_made work; instances can be
    // made only after it.
    cls = class_define({
        .name = "pgmin",
        .ctor = as_method(zq_made),
        .ctor_kinds = {A_DEFAULT_LONG},
        .size = sizeof(Probe),
        .aliases = {"pgmout", "zq_pgm"},
        .methods = {{"int", as_method(probe_int), {A_LONG}},
                    {"int", as_method(probe_f), {A_FLOAT}}},
    });
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(registry_find_external(gensym("pgmin")), nullptr);
    const t_method_entry* ext = registry_find_external(gensym("zq_pgm"));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(registry_find_file(gensym("zq_pgm")), nullptr);

    for (const char* name : {"pgmin", "pgmout", "zq_pgm"}) {
        g_log.clear();
        t_atom a = atom_long(7);
        auto* x = static_cast<t_object*>(newinstance(gensym(name), 1, &a));
        ASSERT_NE(x, nullptr) << name;
        EXPECT_EQ(x->methods, cls) << name;
        EXPECT_EQ(g_log, "made 7") << name;
        // The first of two entries for one selector is the one dispatched.
        g_log.clear();
        // The second int entry takes a float and would have logged "f 7" instead.
        typedmess(x, sym::int_, 1, &a);
        EXPECT_EQ(g_log, "int 7") << name;
        freeobject(x);
    }

    // A variant table (no constructor) enters nothing; the kernel's flag
    // for plain records reaches the header.
    t_method_entry* variant = class_define({
        .name = "zq_variant", .size = sizeof(Probe), .flags = kClassPlain | kClassNoInlet});
    // The header is checked directly because a class without a constructor cannot be reached by
    // name, as the failing newinstance below shows.
    auto* h = reinterpret_cast<t_class*>(variant[-1].sel);
    EXPECT_EQ(h->plain, 1);
    EXPECT_EQ(h->noinlet, 1);
    EXPECT_EQ(registry_find_external(gensym("zq_variant")), nullptr);
    cap.clear();
    EXPECT_EQ(newinstance(gensym("zq_variant"), 0, nullptr), nullptr);
    EXPECT_TRUE(cap.has(kiv::test::err("zq_variant: No such object")));
}

TEST(QuitTasks, RunNewestFirstOnce) {
    // Static so that the lambdas can use it without a capture; only a lambda without captures
    // turns into a plain function pointer, which the + asks for.
    static std::string order;
    order.clear();
    quittask_install(reinterpret_cast<method>(+[](void* s) { order += static_cast<const char*>(s); }),
                     const_cast<char*>("A"));
    quittask_install(reinterpret_cast<method>(+[](void* s) { order += static_cast<const char*>(s); }),
                     const_cast<char*>("B"));
    run_quit_tasks();
    // A task is dropped once it has run, so the second call must add nothing: "BA", not "BABA".
    run_quit_tasks();
    EXPECT_EQ(order, "BA");
}
