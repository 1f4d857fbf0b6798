// The main frame's placement across runs: the windowed program (on SDL's
// offscreen driver) opens where settings.txt says and writes where it was
// when it closes; with one of the five values missing it opens at its
// default size, and writes that.
#include "tests/app/program.h"

#include <map>
#include <sstream>

namespace kiv::test {
namespace {

std::map<std::string, std::string> read_settings(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, std::string> m;
    std::string line;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        if (sp != std::string::npos) m[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return m;
}

TEST(Frame, PlacementIsRestoredAndSavedAcrossRuns) {
    TempFolder t;
    std::filesystem::create_directories(t / "home/config/kiv");
    t.write("quits.pat", printing_patch("ran") + "kiv quit;\r\n");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    auto run = [&] {
        Invocation r;
        r.home = t / "home";
        r.folder = t.path;
        r.args = {"quits.pat"};
        r.limit_s = 20;
        Result res = run_program(r);
        EXPECT_FALSE(res.hung);
        EXPECT_EQ(res.status, 0) << res.out;
        return read_settings(t / "home/config/kiv/settings.txt");
    };
    const std::string settings = t / "home/config/kiv/settings.txt";
    // Saved by an earlier run: 900 by 650 at (50, 100), other keys kept.
    t.write("home/config/kiv/settings.txt", "main_frametop 100\nmain_frameleft 50\nmain_framebottom 750\n"
                                            "main_frameright 950\nmain_framestate 0\nother_key kept\n");
    auto s = run();
    EXPECT_EQ(s["main_frametop"], "100");
    EXPECT_EQ(s["main_frameleft"], "50");
    EXPECT_EQ(s["main_framebottom"], "750");
    EXPECT_EQ(s["main_frameright"], "950");
    EXPECT_EQ(s["main_framestate"], "0");
    EXPECT_EQ(s["other_key"], "kept");
    // The second run reads what the first wrote.
    s = run();
    EXPECT_EQ(s["main_frameright"], "950");
    EXPECT_EQ(s["main_framebottom"], "750");
    // One value missing (and one that is not a number, another time): the
    // default size.
    for (const char* text : {"main_frametop 100\nmain_frameleft 50\nmain_framebottom 750\nmain_framestate 0\n",
                             "main_frametop x\nmain_frameleft 50\nmain_framebottom 750\nmain_frameright 950\n"
                             "main_framestate 0\n"}) {
        t.write("home/config/kiv/settings.txt", text);
        s = run();
        EXPECT_EQ(std::stol(s["main_frameright"]) - std::stol(s["main_frameleft"]), 1024);
        EXPECT_EQ(std::stol(s["main_framebottom"]) - std::stol(s["main_frametop"]), 768);
    }
    unsetenv("SDL_VIDEODRIVER");
}

} // namespace
} // namespace kiv::test
