// The application's File commands on the frame (kept in memory): File New
// makes an empty "Untitled" patcher window; Save As names it through the
// drawn save dialog (answered by posted keys) and writes a document that
// loads back; Save then writes to that file without asking. The wheel's
// lines come from settings.txt.
#include "app/app_int.h"
#include "kernel/kernel.h"
#include "documents/documents.h"
#include "kiv/binbuf.h"
#include "files/files.h"
#include "objects/objects.h"
#include "patcher/patcher.h"
#include "scheduler/scheduler.h"
#include "tests/support/capture.h"
#include "toolbox/events.h"
#include "ui/ui.h"
#include "windows/menus.h"
#include "windows/windows.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace kiv;
using kiv::test::Capture;

namespace {

class FrameMenus : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home = std::filesystem::temp_directory_path() / ("kivmenus" + std::to_string(getpid()));
        std::filesystem::create_directories(home / "docs");
        char real[PATH_MAX];
        ASSERT_NE(::realpath((home / "docs").c_str(), real), nullptr);
        docs = real;
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        kernel_init();
        sched::init();
        documents_init();
        app::receiver_init();
        patcher::init();
        objects::register_all();
        files::init(files::InitOptions{});
        set_path_resolver(&files::full_path);
        ASSERT_TRUE(ui::drawing_init(KIV_RESOURCE_FILE));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(home); }
    void SetUp() override {
        tb::FlushEvents(tb::everyEvent);
        std::string why;
        ASSERT_TRUE(windows::frame_open(640, 480, false, &why)) << why;
    }
    void TearDown() override {
        patcher::free_all();
        windows::frame_close();
        windows::g_menu_hooks = windows::MenuHooks{};
    }
    void key(unsigned char ch, uint16_t mods = 0) {
        tb::PostEvent(tb::EventRecord{tb::keyDown, ch, when, tb::Point{0, 0}, mods});
        when += 100;
    }
    static inline std::filesystem::path home;
    static inline std::string docs;
    uint32_t when = 8000000;
    Capture cap;
};

TEST_F(FrameMenus, NewWindowIsSavedAsADocumentThatLoadsBack) {
    app::frame_menus_init();
    windows::menu_command(windows::kFileMenu, 1); // New
    windows::Window* w = windows::front();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(windows::title(w), "Untitled");
    t_patcher* p = windows::window_patcher(w);
    ASSERT_NE(p, nullptr);
    // Save and Save As are offered for it.
    windows::menus_refresh();
    for (int item : {5, 6})
        EXPECT_TRUE(windows::menus()[1].items.at(static_cast<size_t>(item - 1)).enabled) << item;
    // A box, so the document holds something to read back.
    {
        t_atom a[6] = {atom_long(20), atom_long(20), atom_long(60), atom_long(196617), atom_sym(gensym("print")),
                       atom_sym(gensym("saved-box"))};
        typedmess(reinterpret_cast<t_object*>(p), gensym("newex"), 6, a);
    }
    // Save (no file yet): the save dialog, from docs; the name typed over
    // "Untitled"; the format offered first is the window's (binary);
    // Return saves "fresh.pat".
    files::set_document_folder(files::path_of_folder(docs));
    for (int i = 0; i < 8; ++i)
        key(8);
    for (char c : std::string("fresh.pat"))
        key(static_cast<unsigned char>(c));
    key(13);
    windows::menu_command(windows::kFileMenu, 5);
    std::string full = docs + "/fresh.pat";
    ASSERT_TRUE(std::filesystem::exists(full)) << cap.text();
    EXPECT_EQ(windows::title(w), "fresh");
    // It loads back: a patcher holding the print box.
    patcher::free_all();
    t_patcher* q = patcher::load_document(full);
    ASSERT_NE(q, nullptr) << cap.text();
    t_binbuf* text = binbuf_new();
    ASSERT_EQ(patcher::save_to_binbuf(q, text), 0);
    EXPECT_NE(std::string(binbuf_string(text)).find("print saved-box"), std::string::npos);
    freeobject(reinterpret_cast<t_object*>(text));
    // Binary: the format the window offered first.
    std::ifstream f(full, std::ios::binary);
    char head[8] = {};
    f.read(head, 8);
    EXPECT_EQ(std::string(head + 4, 4), "pkiv");
    // Save on a window with a file writes there without a dialog (nothing
    // queued: a dialog would be cancelled and the file left alone).
    windows::Window* wq = windows::patcher_window(q);
    ASSERT_NE(wq, nullptr);
    std::filesystem::remove(full);
    windows::select(wq);
    windows::menu_command(windows::kFileMenu, 5);
    EXPECT_TRUE(std::filesystem::exists(full));
}

// File Open: the drawn dialog, driven by keys, opens the chosen patch,
// which runs (its loadbang prints); a name that is not Mac Roman opens by
// its bytes.
TEST_F(FrameMenus, OpenRunsThePatchChosenInTheDialog) {
    auto patch = [](const std::string& word) {
        return "kiv v2;\r\n#N vpatcher 20 74 320 274;\r\n#P newex 10 10 56 196617 loadbang;\r\n"
               "#P newex 10 40 98 196617 print " + word + ";\r\n#P connect 1 0 0 0;\r\n#P pop 1;\r\n";
    };
    std::filesystem::create_directories(docs + "/open/inner");
    std::ofstream(docs + "/open/inner/first.pat", std::ios::binary) << patch("first-ran");
    std::ofstream(docs + "/open/\xCE\xBB.pat", std::ios::binary) << patch("lambda-ran");
    app::frame_menus_init();
    files::set_document_folder(files::path_of_folder(docs + "/open"));
    // "in" selects the folder inner, Return opens it, Down selects
    // first.pat, Return opens it.
    key('i');
    key(13);
    key(31);
    key(13);
    windows::menu_command(windows::kFileMenu, 2);
    EXPECT_TRUE(cap.has("first-ran: bang")) << cap.text();
    windows::Window* w = windows::front();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(windows::title(w), "first");
    // The lambda file shows as "?.pat": typed "?" selects it.
    files::set_document_folder(files::path_of_folder(docs + "/open"));
    key('?');
    key(13);
    windows::menu_command(windows::kFileMenu, 2);
    EXPECT_TRUE(cap.has("lambda-ran: bang")) << cap.text();
}

TEST_F(FrameMenus, WheelLinesComeFromTheSettings) {
    app::config_load();
    ASSERT_TRUE(app::config_set("wheel_lines", "7"));
    app::frame_menus_init();
    EXPECT_EQ(windows::wheel_lines(), 7);
    ASSERT_TRUE(app::config_set("wheel_lines", "0"));
    app::frame_menus_init();
    EXPECT_EQ(windows::wheel_lines(), 7);
    EXPECT_TRUE(cap.has("\xA5 error: settings.txt: wheel_lines must be a number from 1 to 100") ||
                cap.text().find("wheel_lines must be a number") != std::string::npos)
        << cap.text();
    ASSERT_TRUE(app::config_set("wheel_lines", "3"));
    app::frame_menus_init();
    EXPECT_EQ(windows::wheel_lines(), 3);
}

} // namespace
