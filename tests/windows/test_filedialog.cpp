// The drawn open, save and folder dialogs (windows/filedialog.cpp), answered
// by events posted before they open: a patch opened by keys from a real
// folder and run (golden open_dialog.png), the save dialog naming and
// writing a document that loads back (golden save_dialog.png), a folder
// without read permission, names that are not Mac Roman, the folder
// chooser, the mouse; and the frame's mouse wheel and the activation of
// floating and document windows.
#include "tests/patcher/env.h"
#include "tests/windows/golden_frame.h"
#include "ui/ui.h"
#include "windows/windows_int.h"

#include "files/files.h"

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kiv::test {
namespace {

using windows::Window;
namespace fs = std::filesystem;

tb::EventRecord ev(uint16_t what, int h, int v, uint32_t when, uint16_t mods = 0, uint32_t msg = 0) {
    return tb::EventRecord{what, msg, when, tb::Point{static_cast<int16_t>(v), static_cast<int16_t>(h)},
                           mods};
}

// A patch that prints its word when loaded.
std::string printing_patch(const std::string& word) {
    return "kiv v2;\r\n#N vpatcher 20 74 320 274;\r\n#P newex 10 10 56 196617 loadbang;\r\n"
           "#P newex 10 40 98 196617 print " +
           word + ";\r\n#P connect 1 0 0 0;\r\n#P pop;\r\n";
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// The front window (the dialog while one is up).
Window* front_most() {
    Window* out = nullptr;
    windows::each(
        [](Window* w, void* a) {
            auto** o = static_cast<Window**>(a);
            if (!*o && windows::visible(w)) *o = w;
        },
        &out);
    return out;
}

std::string g_golden; // the golden image to take when the next dialog shows

class FileDialogTest : public PatcherTest {
  protected:
    void SetUp() override {
        PatcherTest::SetUp();
        static bool files_ready = false;
        if (!files_ready) {
            files_ready = true;
            files::init(files::InitOptions{});
        }
        ASSERT_TRUE(kivtest::open_frame(&why)) << why;
        windows::g_hooks.dialog_shown = [] {
            if (g_golden.empty()) return;
            Window* w = front_most();
            ASSERT_NE(w, nullptr);
            // Below the folder line, which names this run's own folder.
            tb::Rect r = windows::struct_rect(w);
            r.top = static_cast<short>(windows::content_rect(w).top + 30);
            kivtest::expect_frame_matches(KIV_WINDOWS_GOLDEN, g_golden.c_str(), r);
            g_golden.clear();
        };
        when = 7000000u + static_cast<uint32_t>(++serial) * 1000u;
        // A folder of this test's own.
        dir = ::testing::TempDir() + "kiv-dialog-" + std::to_string(::getpid()) + "-" + std::to_string(serial);
        if (dir.rfind("/", 0) != 0) dir = "/tmp/" + dir;
        fs::remove_all(dir);
        fs::create_directories(dir + "/sub");
        char real[PATH_MAX];
        ASSERT_NE(::realpath(dir.c_str(), real), nullptr);
        dir = real;
        write_file(dir + "/alpha.pat", printing_patch("alpha-ran"));
        write_file(dir + "/beta.txt", "just text\n");
        write_file(dir + "/notes.mid", "MThd");
        write_file(dir + "/sub/gamma.pat", printing_patch("gamma-ran"));
        // Greek zeta (not in Mac Roman) and a byte that is not UTF-8.
        write_file(dir + "/\xCE\xB6" "eta.pat", printing_patch("zeta-ran"));
        write_file(dir + "/\xFF" "raw.pat", printing_patch("raw-ran"));
    }
    void TearDown() override {
        PatcherTest::TearDown();
        windows::frame_close();
        // The folders go when the program ends: a folder removed now could
        // give its inode to the next test's folder, which the path table
        // would then take for the old one.
        static struct Cleanup {
            std::vector<std::string> dirs;
            ~Cleanup() {
                std::error_code ec;
                for (const std::string& d : dirs) fs::remove_all(d, ec);
            }
        } cleanup;
        cleanup.dirs.push_back(dir);
        windows::g_hooks.dialog_shown = nullptr;
        g_golden.clear();
        set_default_advise_answer(2);
        windows::set_wheel_lines(3);
    }
    void key(unsigned char ch, uint16_t mods = 0) {
        tb::PostEvent(ev(tb::keyDown, 0, 0, when, mods, ch));
        when += 100; // far enough apart not to add up as typed-ahead text
    }
    // Letters typed quickly (type-ahead adds them up).
    void type(const std::string& s) {
        for (char c : s)
            tb::PostEvent(ev(tb::keyDown, 0, 0, when++, 0, static_cast<unsigned char>(c)));
        when += 100;
    }
    void click(int h, int v) {
        tb::PostEvent(ev(tb::mouseDown, h, v, when));
        tb::PostEvent(ev(tb::mouseUp, h, v, when + 1, tb::btnState));
        when += 100;
    }
    void double_click(int h, int v) {
        tb::PostEvent(ev(tb::mouseDown, h, v, when));
        tb::PostEvent(ev(tb::mouseUp, h, v, when + 1, tb::btnState));
        tb::PostEvent(ev(tb::mouseDown, h, v, when + 5));
        tb::PostEvent(ev(tb::mouseUp, h, v, when + 6, tb::btnState));
        when += 100;
    }
    // The open dialog for patches and text, from dir; the chosen full name
    // or "" when cancelled.
    std::string open(t_fourcc* type_out = nullptr) {
        files::set_dialog_service(nullptr);
        windows::file_dialogs_install();
        t_path start = files::path_of_folder(dir);
        files::set_document_folder(start);
        t_fourcc types[2] = {KIV_FOURCC('k', 'i', 'v', 'b'), KIV_FOURCC('T', 'E', 'X', 'T')};
        char name[KIV_MAX_FILENAME_CHARS] = "";
        t_path path = 0;
        t_fourcc type = 0;
        if (open_dialog(name, &path, &type, types, 2) != 0) return "";
        if (type_out) *type_out = type;
        std::string full;
        EXPECT_EQ(files::full_path(path, name, full), 0);
        return full;
    }
    bool loaded_prints(const std::string& full, const std::string& word) {
        cap.clear();
        t_patcher* p = patcher::load_document(full);
        return p && cap.has(word + ": bang");
    }

    std::string why, dir;
    uint32_t when = 0;
    static inline int serial = 0;
};

TEST_F(FileDialogTest, OpenDialogDrivenByKeysOpensAPatchThatRuns) {
    // "su" typed selects the folder sub, Return opens it, Down selects
    // gamma.pat, Return chooses it.
    type("su");
    key(13);
    key(31);
    key(13);
    g_golden = "open_dialog.png";
    t_fourcc chosen_type = 0;
    std::string full = open(&chosen_type);
    EXPECT_TRUE(g_golden.empty()) << "the dialog was not shown";
    ASSERT_EQ(full, dir + "/sub/gamma.pat");
    EXPECT_EQ(chosen_type, KIV_FOURCC('T', 'E', 'X', 'T')); // a text patch: sniffed
    EXPECT_TRUE(loaded_prints(full, "gamma-ran")) << cap.text();
    // Return on the selected folder opens it, Left goes back up (the
    // folder stays selected), typed "al" selects alpha.pat.
    type("su");
    key(13);
    key(28);
    type("al");
    key(13);
    EXPECT_EQ(open(), dir + "/alpha.pat");
    // Escape cancels; so does Ctrl+period.
    key(27);
    EXPECT_EQ(open(), "");
    key('.', tb::cmdKey);
    EXPECT_EQ(open(), "");
}

TEST_F(FileDialogTest, FilterShowsOnlyItsTypesAndTabChangesIt) {
    // The initial filter is "All Documents" (.kvb, .pat, .txt): notes.mid is
    // not listed, so typing "n" finds nothing and Return chooses nothing;
    // Tab back to "All Files (*.*)" lists it.
    type("n");
    key(13);
    key(9, tb::shiftKey);
    type("n");
    key(13);
    EXPECT_EQ(open(), dir + "/notes.mid");
}

TEST_F(FileDialogTest, NamesNotInMacRomanShowAReplacementAndOpenByTheirBytes) {
    // Both odd names show beginning with "?": typed "?e" finds the zeta
    // file.
    type("?e");
    key(13);
    std::string full = open();
    ASSERT_EQ(full, dir + "/\xCE\xB6" "eta.pat");
    EXPECT_TRUE(loaded_prints(full, "zeta-ran")) << cap.text();
    // The raw byte name, by the mouse: a double click on its row. Rows,
    // by shown text: sub, "?eta.pat", "?raw.pat" (the byte that is not
    // UTF-8 shows as "?" too), alpha.pat, beta.txt. The dialog's content
    // is centred: left 100, top 72 in this frame; rows are 16 high from
    // 35 below the top.
    int y = 72 + 35 + 2 * 16 + 8;
    double_click(130, y);
    std::string chosen = open();
    ASSERT_EQ(chosen, dir + "/\xFF" "raw.pat");
    EXPECT_TRUE(loaded_prints(chosen, "raw-ran")) << cap.text();
}

TEST_F(FileDialogTest, UnreadableFolderSaysSoAndTheDialogStaysUsable) {
    // A folder without read permission (root reads every folder: then one
    // that goes away once listed, which fails the same way).
    std::string locked = dir + "/locked";
    fs::create_directories(locked);
    bool root = ::geteuid() == 0;
    if (!root) ::chmod(locked.c_str(), 0);
    static std::string g_remove;
    g_remove = root ? locked : "";
    windows::g_hooks.dialog_shown = [] {
        if (!g_remove.empty()) fs::remove(g_remove);
    };
    type("lo");
    key(13); // into locked: nothing listed, the reason shown and posted
    key(28); // Left: back up
    type("al");
    key(13);
    std::string full = open();
    if (!root) ::chmod(locked.c_str(), 0700);
    EXPECT_EQ(full, dir + "/alpha.pat");
    std::string want = root ? "locked: can't read folder (No such file or directory)"
                            : "locked: can't read folder (Permission denied)";
    bool said = false;
    for (const std::string& l : cap.lines())
        said = said || l.find(want) != std::string::npos;
    EXPECT_TRUE(said) << cap.text();
}

TEST_F(FileDialogTest, SaveDialogNamesTheFileAndItLoadsBack) {
    std::string target = dir + "/song.pat";
    fs::remove(target);
    t_patcher* p = load_text(printing_patch("song-ran"), "Untitled");
    ASSERT_NE(p, nullptr);
    // The field holds the suggested name: eight Backspaces clear it, "song"
    // is typed, Return saves (the extension of the chosen format added).
    for (int i = 0; i < 8; ++i)
        key(8);
    type("song");
    key(13);
    g_golden = "save_dialog.png";
    files::set_dialog_service(nullptr);
    windows::file_dialogs_install();
    files::set_document_folder(files::path_of_folder(dir));
    char name[KIV_MAX_FILENAME_CHARS] = "Untitled";
    t_path path = 0;
    short binary = 0; // text first
    ASSERT_EQ(saveas_dialog(name, &path, &binary), 0);
    EXPECT_TRUE(g_golden.empty());
    EXPECT_STREQ(name, "song.txt"); // the text format's first extension
    EXPECT_EQ(binary, 0);
    // Tab to the next format ("kivb Files (*.kvb, *.pat)"), name song.pat.
    key(9);
    for (int i = 0; i < 8; ++i)
        key(8);
    type("song.pat");
    key(13);
    std::strcpy(name, "Untitled");
    ASSERT_EQ(saveas_dialog(name, &path, &binary), 0);
    EXPECT_STREQ(name, "song.pat");
    EXPECT_EQ(binary, 2);
    std::string full;
    ASSERT_EQ(files::full_path(path, name, full), 0);
    ASSERT_EQ(full, target);
    ASSERT_EQ(patcher::save_document(p, full), 0);
    patcher::free_all();
    EXPECT_TRUE(loaded_prints(full, "song-ran")) << cap.text();
    // Saving over it asks first: No keeps the dialog up, Escape then cancels.
    for (int i = 0; i < 8; ++i)
        key(8);
    type("song.pat");
    key(13);
    key('d', tb::cmdKey); // the question: No
    key(27);              // the dialog: Cancel
    std::strcpy(name, "Untitled");
    EXPECT_EQ(saveas_dialog(name, &path, &binary), 1);
    // Yes replaces.
    for (int i = 0; i < 8; ++i)
        key(8);
    type("song.pat");
    key(13);
    key(13); // Yes
    EXPECT_EQ(saveas_dialog(name, &path, &binary), 0);
    EXPECT_STREQ(name, "song.pat");
}

TEST_F(FileDialogTest, SaveDialogRefusesBadNamesAndEntersFolders) {
    // A name with "/" is refused (the dialog stays); "sub" names a folder:
    // Return enters it; then a plain name saves there.
    for (int i = 0; i < 8; ++i)
        key(8);
    type("a/b");
    key(13);
    for (int i = 0; i < 3; ++i)
        key(8);
    type("sub");
    key(13);
    for (int i = 0; i < 8; ++i)
        key(8);
    type("inner.txt");
    key(13);
    files::set_dialog_service(nullptr);
    windows::file_dialogs_install();
    files::set_document_folder(files::path_of_folder(dir));
    char name[KIV_MAX_FILENAME_CHARS] = "Untitled";
    t_path path = 0;
    ASSERT_EQ(saveas_dialog(name, &path, nullptr), 0);
    std::string full;
    ASSERT_EQ(files::full_path(path, name, full), 0);
    EXPECT_EQ(full, dir + "/sub/inner.txt");
}

TEST_F(FileDialogTest, FolderDialogChoosesTheFolderItShows) {
    type("su");
    key(13); // into sub
    key(13); // nothing selected there: sub is chosen
    files::set_dialog_service(nullptr);
    windows::file_dialogs_install();
    files::set_document_folder(files::path_of_folder(dir));
    short result = 1;
    t_path p = getfolder(&result);
    EXPECT_EQ(result, 0);
    std::string f;
    ASSERT_EQ(files::folder_path(p, f), 0);
    EXPECT_EQ(f, dir + "/sub");
    // The Cancel button (left of the default one, bottom right; the
    // dialog's content is at left 100, top 72, 440 by 340).
    const int cancel_h = 100 + 440 - 12 - 70 - 10 - 35, cancel_v = 72 + 340 - 22;
    // The right button presses no button: Return then chooses the folder.
    tb::PostEvent(ev(tb::mouseDown, cancel_h, cancel_v, when, 0, tb::secondaryButton));
    tb::PostEvent(ev(tb::mouseUp, cancel_h, cancel_v, when + 1, tb::btnState, tb::secondaryButton));
    when += 100;
    key(13);
    result = 1;
    getfolder(&result);
    EXPECT_EQ(result, 0);
    click(cancel_h, cancel_v);
    getfolder(&result);
    EXPECT_EQ(result, 1);
}

TEST_F(FileDialogTest, WithNobodyToAnswerTheDialogIsCancelled) {
    // The frame is in memory only and nothing is queued.
    EXPECT_EQ(open(), "");
}

// The wheel: lines per notch times the window's scroll step, along the bars
// the window has.
struct Plain final : windows::Owner {};

TEST_F(FileDialogTest, WheelScrollsByItsLinesSetting) {
    Plain o;
    Window* w = windows::create(&o, tb::Rect{60, 40, 260, 340}, windows::kVScroll | windows::kShowNow, "w");
    Window* bare = windows::create(&o, tb::Rect{300, 400, 400, 600}, windows::kShowNow, "bare");
    windows::set_scroll_max(w, 0, 1000);
    auto wheel = [&](Window* x, int16_t dv) {
        tb::Rect c = windows::content_rect(x);
        tb::PostEvent(ev(tb::app2Evt, c.left + 10, c.top + 10, when++, 0, static_cast<uint16_t>(dv)));
        windows::run_events();
    };
    wheel(w, 1);
    EXPECT_EQ(windows::scroll(w).v, 30);
    wheel(w, 2);
    EXPECT_EQ(windows::scroll(w).v, 90);
    windows::set_wheel_lines(5);
    wheel(w, -1);
    EXPECT_EQ(windows::scroll(w).v, 40);
    windows::set_scroll_max(bare, 0, 1000);
    wheel(bare, 3); // no scroll bar: no scrolling
    EXPECT_EQ(windows::scroll(bare).v, 0);
    windows::dispose(bare);
    windows::dispose(w);
}

// Activation: floating windows stay in front and always look active; the
// document window in front of the others is the active one, and clicking
// a floating window does not take that away.
struct Heard final : windows::Owner {
    Heard(std::vector<std::string>* l, const char* n) : log(l), name(n) {}
    std::vector<std::string>* log;
    std::string name;
    void activate(Window*, bool on) override { log->push_back(name + (on ? " on" : " off")); }
    void click(Window*, tb::Point, bool, uint16_t) override { log->push_back(name + " click"); }
};

TEST_F(FileDialogTest, FloatingWindowsStayInFrontAndKeepTheDocumentActive) {
    std::vector<std::string> log;
    Heard a(&log, "a"), b(&log, "b"), f(&log, "f");
    Window* wa = windows::create(&a, tb::Rect{60, 20, 200, 220}, windows::kShowNow, "a");
    Window* wf = windows::create(&f, tb::Rect{300, 300, 400, 450}, windows::kFloating | windows::kShowNow, "f");
    Window* wb = windows::create(&b, tb::Rect{80, 40, 240, 260}, windows::kShowNow, "b");
    EXPECT_EQ(windows::active(), wb);
    EXPECT_EQ(front_most(), wf); // shown before b, still in front of it
    log.clear();
    // A click on the floating window: its content hears it, b stays active.
    click(350, 350);
    windows::run_events();
    EXPECT_EQ(windows::active(), wb);
    EXPECT_EQ(log, (std::vector<std::string>{"f click"}));
    // A click on a (the part not covered by b) brings it forward and makes
    // it active; the click itself goes no further.
    log.clear();
    click(25, 150);
    windows::run_events();
    EXPECT_EQ(windows::active(), wa);
    EXPECT_EQ(log, (std::vector<std::string>{"b off", "a on"}));
    EXPECT_EQ(front_most(), wf);
    // Hiding a: b becomes the active one again.
    log.clear();
    windows::hide(wa);
    EXPECT_EQ(windows::active(), wb);
    // A window made with the click-to-front flag: a click behind brings it
    // forward and reaches its content at once.
    Heard c(&log, "c");
    Window* wc = windows::create(&c, tb::Rect{250, 20, 420, 200},
                                 windows::kClickFront | windows::kShowNow, "c");
    windows::select(wb);
    log.clear();
    click(30, 400);
    windows::run_events();
    EXPECT_EQ(windows::active(), wc);
    EXPECT_EQ(log, (std::vector<std::string>{"b off", "c on", "c click"}));
    windows::dispose(wc);
    windows::dispose(wb);
    windows::dispose(wf);
    windows::dispose(wa);
}

} // namespace
} // namespace kiv::test
