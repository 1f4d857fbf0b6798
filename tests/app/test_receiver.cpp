// The application receiver: settings, queries and their replies, options
// keywords, and preference files written and read back.
#include "app/app_int.h"
#include "documents/documents.h"
#include "files/files.h"
#include "patcher/patcher.h"
#include "scheduler/scheduler.h"
#include "tests/support/alloc_sweep.h"
#include "tests/support/capture.h"

#include "kiv/prefs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kiv;
using kiv::test::Capture;

namespace {

// Sends text messages to the application receiver inside the test process and checks its answers,
// the scheduler's state and the preference files it writes. Queries name the symbol "answer", to
// which the suite binds a probe object whose handlers add each reply to this list as text. Kernel,
// scheduler and receiver are set up once for the whole suite, so settings can carry over from one
// message or test to the next. SetUp only resets the scheduler and empties the list. Preference
// files go to a temporary configuration home that is removed at the end.
std::vector<std::string> g_replies;

// Begins with the t_object header, as the kernel expects of an object, and has no data of its own;
// that is why the handlers write to a global list.
struct Probe {
    t_object ob;
};
void* probe_int(Probe*, long v) { g_replies.push_back("int " + std::to_string(v)); return nullptr; }
// std::to_string prints six decimals, so a reply of 25 is recorded as "float 25.000000".
void* probe_float(Probe*, double v) { g_replies.push_back("float " + std::to_string(v)); return nullptr; }
void* probe_list(Probe*, t_symbol*, long argc, t_atom* argv) {
    std::string t = "list";
    // Each atom's text brings its own leading space, so 10, 20 and 30 become "list 10 20 30".
    for (long i = 0; i < argc; ++i) t += atom_text(argv[i]);
    g_replies.push_back(t);
    return nullptr;
}
// A symbol reply arrives as a message with that symbol as its selector, so the name is the whole
// answer, as with "windows" from getsystem.
void* probe_any(Probe*, t_symbol* s, long, t_atom*) { g_replies.push_back(s->name); return nullptr; }

// Sends the message text (selector first) to the receiver.
void send(const std::string& text) {
    std::vector<t_atom> atoms;
    char buf[4096];
    char* p = const_cast<char*>(text.data());
    long pos = 0;
    t_atom a;
    while (readatom(buf, &p, &pos, static_cast<long>(text.size()), &a)) atoms.push_back(a);
    // The first atom is the selector and the rest are arguments: "getboxcolor 3 answer" is sent as
    // getboxcolor with 2 arguments. The text must therefore hold at least one atom and start with
    // a symbol.
    typedmess(app::receiver(), atoms[0].value.sym, static_cast<long>(atoms.size() - 1), atoms.data() + 1);
}

} // namespace

class Receiver : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process number keeps test programs running side by side out of each other's folders.
        home = std::filesystem::temp_directory_path() / ("kivrecv" + std::to_string(getpid()));
        std::filesystem::create_directories(home);
        // Set before anything is initialised, so that preferences are looked for under the
        // temporary folder and not in the user's own configuration.
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        kernel_init();
        sched::init();
        documents_init();
        app::receiver_init();
        patcher::init();
        class_begin(gensym("probe"));
        class_set_size(sizeof(Probe));
        class_add(reinterpret_cast<method>(probe_int), sym::int_, {A_LONG});
        class_add(reinterpret_cast<method>(probe_float), sym::float_, {A_FLOAT});
        class_add(reinterpret_cast<method>(probe_list), sym::list, {A_UNTYPED});
        // Catches selectors that have no handler of their own, which is how symbol replies get
        // here.
        class_add(reinterpret_cast<method>(probe_any), sym::anything, {A_UNTYPED});
        probe = static_cast<t_object*>(newobject(class_end()));
        files::init(files::InitOptions{});
        set_path_resolver(&files::full_path);
        // A reply goes to whatever object the named symbol points to, so this binding is what
        // makes "answer" usable in the queries.
        gensym("answer")->thing = probe;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(home); }
    void SetUp() override {
        sched::reset_for_tests();
        g_replies.clear();
    }
    static inline std::filesystem::path home;
    static inline t_object* probe = nullptr;
    Capture cap;
};

TEST_F(Receiver, SchedulingSettingsKeepTheirRanges) {
    // The cases build on each other and must stay in order. "runtime 0 setsleep 3" is not carried
    // out, so its reply is the 9 left by the case before it, and the macintosh case likewise still
    // finds 4. The two ways to set the interval differ: "interval 25" leaves 1, while "setoption
    // timerincrement 25" is accepted.
    struct Case {
        const char* message;
        const char* query;
        const char* reply;
    } cases[] = {
        {"interval 25", "sendinterval answer", "float 1.000000"},
        {"interval 0.5", "sendinterval answer", "float 1.000000"},
        {"interval 5", "sendinterval answer", "float 5.000000"},
        {"setoption timerincrement 25", "sendinterval answer", "float 25.000000"},
        {"setoption timerincrement 0.2", "sendinterval answer", "float 1.000000"},
        {"setsleep -1", "getsleep answer", "int 2"},
        {"setsleep 7", "getsleep answer", "int 7"},
        {"seteventinterval 0", "geteventinterval answer", "int 2"},
        {"setslop 0.5", "getslop answer", "float 25.000000"},
        {"setpollthrottle 0", "getpollthrottle answer", "int 30"},
        {"setqueuethrottle 4", "getqueuethrottle answer", "int 4"},
        {"runtime 1 setsleep 9", "getsleep answer", "int 9"},
        {"runtime 0 setsleep 3", "getsleep answer", "int 9"},
        {"system windows setsleep 4", "getsleep answer", "int 4"},
        {"system macintosh setsleep 5", "getsleep answer", "int 4"},
    };
    for (const Case& c : cases) {
        g_replies.clear();
        send(c.message);
        send(c.query);
        ASSERT_EQ(g_replies.size(), 1u) << c.message;
        EXPECT_EQ(g_replies[0], c.reply) << c.message;
    }
    g_replies.clear();
    send("boxcolor 16 1 2 3 0"); // ignored
    send("boxcolor 3 10 20 30 0");
    send("getboxcolor 3 answer");
    send("getboxcolor 16 answer"); // no answer
    send("getboxcolor 0 answer");
    // Three colours were asked for, but number 16 is out of range and stays silent, so two replies
    // are left.
    ASSERT_EQ(g_replies.size(), 2u);
    EXPECT_EQ(g_replies[0], "list 10 20 30");
    // rfind with position 0 tests for a prefix. Colour 0 was never set here, so only the form of
    // its answer is checked.
    EXPECT_EQ(g_replies[1].rfind("list ", 0), 0u);
    send("getsleep nobody_bound_here"); // nothing bound: nothing happens
    send("getruntime answer");
    send("getsystem answer");
    EXPECT_EQ(g_replies.back(), "windows");
    EXPECT_EQ(g_replies[g_replies.size() - 2], "int 1");
}

TEST_F(Receiver, PreemptIsQueuedAndIdempotent) {
    send("preempt 1");
    send("preempt 1");
    EXPECT_FALSE(sched::overdrive_setting()); // queued with defer_low
    // Runs the queue until it reports nothing more to do. Both deferred messages take effect here,
    // and the second changes nothing.
    while (sched::queue_service()) {
    }
    EXPECT_TRUE(sched::overdrive_setting());
    send("checkpreempt answer");
    send("preempt 0");
    while (sched::queue_service()) {
    }
    send("checkpreempt answer");
    EXPECT_EQ(g_replies, (std::vector<std::string>{"int 1", "int 0"}));
}

TEST_F(Receiver, DebugSizeAndSymbolValues) {
    send("debug 1");
    EXPECT_TRUE(g_debug.load());
    // Without an argument, debug turns the setting off again here, which also keeps it from
    // leaking into later tests.
    send("debug");
    EXPECT_FALSE(g_debug.load());
    send("printsymvalue answer");
    char want[128];
    std::snprintf(want, sizeof want, "answer value %lx (%ld)", (unsigned long)(uintptr_t)probe,
                  (long)(intptr_t)probe);
    send("goto 1 1 1904");
    send("goto 1 2 1904");
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"turning on debugging", "turning off debugging", want, "0",
                                                     "15180"}));
}

TEST_F(Receiver, ObjectfileMapsClassNames) {
    send("objectfile zq_alias accum");
    EXPECT_EQ(g_hooks.objectfile_map(gensym("zq_alias")), gensym("accum"));
    // A name that was never mapped comes back unchanged, so callers can use the result without a
    // check.
    EXPECT_EQ(g_hooks.objectfile_map(gensym("zq_other")), gensym("zq_other"));
}

TEST_F(Receiver, PreferencesWrittenAndReadBack) {
    t_path folder = 0;
    ASSERT_EQ(preferences_path("", 1, &folder), 0);
    t_binbuf* list = preferences_open();
    // "sl" announces a symbol and a long, which is why the number is written 11L.
    preferences_add(list, "sl", gensym("setsleep"), 11L);
    preferences_addoption(list, "sl", gensym("timerincrement"), 3L);
    preferences_addrect(list, "setkivwindowsize", 1, 2, 3, 4);
    ASSERT_EQ(preferences_close(list, "zq_prefs.txt", folder), 0);
    std::ifstream in(home / "config/kiv/Preferences/zq_prefs.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("kiv setsleep 11;\r\n"), std::string::npos) << text;
    // Read back on "the next run": evaluated as a document.
    EXPECT_EQ(preferences_read("zq_prefs.txt", 0), 0);
    EXPECT_EQ(sched::sleep_ticks(), 11);
    // The option was written as timerincrement and is read here as the timer period, so this
    // proves the whole way through the file and the receiver.
    EXPECT_EQ(sched::timer_period(), 3.0);
    EXPECT_EQ(app::settings().console_rect[3], 4);
    EXPECT_NE(preferences_close(preferences_open(), "../escape.txt", folder), 0); // stays inside
    t_path sub = 0;
    // The third argument says whether a missing folder may be created. The call with 0 has to come
    // first, since after the call with 1 the folder exists.
    EXPECT_EQ(preferences_subpath("zq_sub", folder, 0, &sub), -1);
    EXPECT_EQ(preferences_subpath("zq_sub", folder, 1, &sub), 0);
    EXPECT_NE(sub, 0);
}

// An options or preference file read with each allocation failing in turn:
// the file takes effect whole and quietly, or the failure is reported once
// the messages before it have taken effect. Nothing is left behind (the
// sanitizer build checks).
TEST_F(Receiver, AllocationFailureAnywhereInAnOptionsFile) {
    t_path folder = 0;
    ASSERT_EQ(preferences_path("", 1, &folder), 0);
    // The stream is a temporary, so the file is complete and closed at the end of this statement,
    // before the first read.
    std::ofstream(home / "config/kiv/Preferences/zq_sweep.txt", std::ios::binary)
        << "kiv setsleep 13;\r\nkiv setoption timerincrement 4;\r\n"
           "kiv objectfile zq_sweep_alias accum;\r\nkiv setqueuethrottle 6;\r\n";
    int whole = 0, reported = 0;
    int allocations = test::sweep_allocation_failures([&](int k) {
        // Each round starts from 2, 1 and 10, which differ from the file's 13, 4 and 6, so values
        // left by an earlier round cannot pass for a successful read.
        send("setsleep 2");
        send("setoption timerincrement 1");
        send("setqueuethrottle 10");
        cap.clear();
        // Only the read runs with failures switched on; sending the messages above needs memory
        // too. The result says whether allocation k was reached at all, and it is handed on to the
        // sweep.
        bool reached = test::with_allocation_failing(k, [&] { preferences_read("zq_sweep.txt", 0); });
        // Clears the low-memory mark, so that one round's failure does not influence the next.
        g_memislow = false;
        if (sched::sleep_ticks() == 13 && sched::timer_period() == 4.0 && sched::queue_throttle() == 6 &&
            g_hooks.objectfile_map(gensym("zq_sweep_alias")) == gensym("accum") && cap.lines().empty()) {
            ++whole;
        } else {
            ++reported;
            EXPECT_TRUE(cap.has(test::err("zq_sweep.txt: can't load, out of memory"))) << k << "\n"
                                                                                         << cap.text();
        }
        return reached;
    });
    EXPECT_GT(allocations, 0);
    // Both outcomes must turn up, or the sweep would have tested only one of the two branches.
    EXPECT_GT(whole, 0);
    EXPECT_GT(reported, 0);
}
