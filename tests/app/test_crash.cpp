// The crash handler, run as a user meets it: a plug-in (kv_fault) crashes
// on purpose and the program leaves "Kiv.dmp" in the desktop folder with
// the signal, the thread, a backtrace naming the crashing function and the
// memory map, then ends by the signal. A fault inside the handler (in a
// quit task) and a fault on the scheduler thread still leave one dump and
// never hang; the setting "crash_dump 0" leaves none.
#include "tests/app/program.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kiv::test {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// loadbang -> a message box holding msg -> kv_fault; loadbang also turns
// overdrive on ("; kiv preempt 1"), so in real time clocks tick on the
// scheduler thread.
std::string fault_patch(const std::string& msg) {
    return "kiv v2;\r\n#N vpatcher 20 74 320 274;\r\n"
           "#P newex 10 10 50 196617 loadbang;\r\n"
           "#P message 10 40 50 196617 " +
           msg +
           ";\r\n"
           "#P newex 10 70 50 196617 kv_fault;\r\n"
           "#P message 100 40 50 196617 \\; kiv preempt 1;\r\n"
           "#P connect 3 0 2 0;\r\n#P connect 2 0 1 0;\r\n#P connect 3 0 0 0;\r\n#P pop;\r\n";
}

TEST(Crash, APluginFaultLeavesADumpAndEndsByTheSignal) {
    struct Case {
        const char* what;
        const char* msg;
        bool batch;
        const char* settings; // extra settings.txt lines
        int signal;
        bool dump;
        const char* thread; // text the thread's line holds
    } cases[] = {
        {"a fault on the main thread", "bang", true, "", SIGSEGV, true, "(main)"},
        {"abort", "abort", true, "", SIGABRT, true, "(main)"},
        {"a fault on the scheduler thread", "sched", false, "", SIGSEGV, true, "kiv scheduler"},
        {"a fault in a quit task, inside the handler", "quittask", true, "", SIGSEGV, true, "(main)"},
        {"no dump when the setting says so", "bang", true, "crash_dump 0\n", SIGSEGV, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder t;
        std::filesystem::create_directories(t / "home/config/kiv");
        std::filesystem::create_directories(t / "home/Desktop");
        t.write("home/config/kiv/settings.txt", c.settings);
        std::filesystem::copy_file(std::string(KIV_EXTERNALS) + "/kv_fault.kve", t / "kv_fault.kve");
        t.write("fault.pat", fault_patch(c.msg));
        Invocation r;
        r.home = t / "home";
        r.folder = t.path;
        r.args = {"--nogui"};
        if (c.batch) r.args.push_back("--batch");
        r.args.push_back("fault.pat");
        r.limit_s = 20;
        r.with_stderr = true;
        Result res = run_program(r);
        EXPECT_FALSE(res.hung);
        EXPECT_EQ(res.status, 128 + c.signal) << res.out;
        std::string dump_path = t / "home/Desktop/Kiv.dmp";
        ASSERT_EQ(std::filesystem::exists(dump_path), c.dump) << res.out;
        EXPECT_NE(res.out.find("Kiv/Tal has crashed!"), std::string::npos) << res.out;
        if (!c.dump) continue;
        std::string dump = read_file(dump_path);
        EXPECT_NE(dump.find("signal: " + std::to_string(c.signal) + " "), std::string::npos) << dump;
        size_t th = dump.find("\nthread: ");
        ASSERT_NE(th, std::string::npos);
        std::string thread_line = dump.substr(th + 1, dump.find('\n', th + 1) - th - 1);
        EXPECT_NE(thread_line.find(c.thread), std::string::npos) << thread_line;
        if (c.signal == SIGSEGV) {
            EXPECT_NE(dump.find("address: 0x0000000000000000"), std::string::npos) << dump.substr(0, 400);
            EXPECT_NE(dump.find("kv_fault_now"), std::string::npos) << dump.substr(0, 2000);
        }
        // The memory map names the program and the plug-in.
        size_t map = dump.find("\nmemory map:\n");
        ASSERT_NE(map, std::string::npos);
        EXPECT_NE(dump.find("kv_fault.kve", map), std::string::npos);
        EXPECT_NE(dump.find("kivrt", map), std::string::npos);
        // One dump only: the "saved" line appears once.
        size_t first = res.out.find("Saved dump file to");
        ASSERT_NE(first, std::string::npos) << res.out;
        EXPECT_EQ(res.out.find("Saved dump file to", first + 1), std::string::npos) << res.out;
        if (std::string(c.msg) == "quittask") {
            EXPECT_NE(res.out.find("kv_fault: quit task runs"), std::string::npos) << res.out;
        }
    }
}

} // namespace
} // namespace kiv::test
