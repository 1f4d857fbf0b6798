// Every file the program writes (settings, box colours, preference files,
// documents) is replaced safely: a failed write leaves the old file whole
// and nothing of the new one behind.
#include "app/app_int.h"
#include "documents/documents.h"
#include "files/files.h"
#include "scheduler/scheduler.h"
#include "tests/support/capture.h"
#include "toolbox/fault.h"
#include "ui/ui.h"

#include "kiv/prefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>

using namespace kiv;
using kiv::test::Capture;

namespace {

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// How a write is made to fail.
enum class Failure { injected, file_size_limit };

// Runs fn with the failure in force: the toolbox's write-failure injection,
// or a file size limit below what is written (as `ulimit -f` sets it; the
// signal it raises is ignored so the write itself reports the error).
bool fails(Failure how, const std::function<bool()>& fn) {
    if (how == Failure::injected) {
        fault::fail_write_after(0);
        bool ok = fn();
        fault::write_countdown = -1;
        return !ok;
    }
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
    bool ok = fn();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    return !ok;
}

class Writes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home = std::filesystem::temp_directory_path() / ("kivwrites" + std::to_string(getpid()));
        std::filesystem::create_directories(home / "config/kiv/Preferences");
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        kernel_init();
        sched::init();
        documents_init();
        files::InitOptions o;
        o.app_folder = home.string();
        o.has_common_files = true;
        files::init(o);
        set_path_resolver(&files::full_path);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(home); }
    void TearDown() override { fault::write_countdown = -1; }

    static inline std::filesystem::path home;
    Capture cap;
};

} // namespace

TEST_F(Writes, AFailedWriteLeavesTheOldFileWholeAndNothingBehind) {
    const std::filesystem::path prefs = home / "config/kiv/Preferences";
    const std::filesystem::path settings = home / "config/kiv/settings.txt";
    struct Writer {
        const char* what;
        std::filesystem::path file;
        std::function<bool()> write; // true when written
    } writers[] = {
        {"box colours", prefs / "kivboxcolors.txt",
         [&] {
             ui::set_boxcolor_file((prefs / "kivboxcolors.txt").string());
             ui::boxcolor_set(3, 10, 20, 30, 0);
             return ui::boxcolor_write_file() == 0;
         }},
        {"settings", settings,
         [&] { return app::config_set("Frame", "1 2 3 4 and a long value past the size limit"); }},
        {"a preference file", prefs / "myprefs.txt",
         [&] {
             t_path folder = 0;
             if (preferences_path("", 1, &folder) != 0) return false;
             t_binbuf* b = preferences_open();
             preferences_add(b, "sl", gensym("setsomething"), 12345L);
             return preferences_close(b, "myprefs.txt", folder) == 0;
         }},
    };
    for (Failure how : {Failure::injected, Failure::file_size_limit}) {
        for (const Writer& w : writers) {
            SCOPED_TRACE(std::string(w.what) + (how == Failure::injected ? ", injected" : ", size limit"));
            const std::string old = "the old file, which must survive\n";
            std::ofstream(w.file, std::ios::binary) << old;
            auto before = names_in(w.file.parent_path());
            cap.clear();
            EXPECT_TRUE(fails(how, w.write));
            EXPECT_EQ(read(w.file), old);
            EXPECT_EQ(names_in(w.file.parent_path()), before); // no new file left behind
            // Without the failure the same write goes through.
            EXPECT_TRUE(w.write());
            EXPECT_NE(read(w.file), old);
            EXPECT_EQ(names_in(w.file.parent_path()), before);
        }
    }
}

TEST_F(Writes, TheMessagesOfAFailedWriteSayWhy) {
    const std::filesystem::path file = home / "config/kiv/Preferences/kivboxcolors.txt";
    ui::set_boxcolor_file(file.string());
    fault::fail_write_after(0);
    EXPECT_NE(ui::boxcolor_write_file(), 0);
    EXPECT_TRUE(cap.has(test::err("kivboxcolors.txt: cannot write " + file.string() + " (disk full)")))
        << cap.text();
}
