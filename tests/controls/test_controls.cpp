// The controls: documents of every record kind written back byte for byte,
// preset snapshots read from documents, the picture data's refusals, the
// number field and the preset capture calls of plug-ins; then, in a patcher
// window (frame in memory, SDL's offscreen driver for the program's
// display code), golden images of each control in its states and the
// mouse and keys driving them. Golden images are in golden/
// (KIV_UPDATE_GOLDEN=1 rewrites them).
#include "controls/controls.h"
#include "files/files.h"
#include "platform/platform.h"
#include "tests/patcher/env.h"
#include "ui/ui.h"
#include "windows/windows_int.h"
#include "tests/controls/picture_words.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kiv::test {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class ControlsTest : public PatcherTest {
  protected:
    void SetUp() override {
        PatcherTest::SetUp();
        static bool started = false;
        if (!started) {
            started = true;
            ASSERT_TRUE(ui::drawing_init(KIV_RESOURCE_FILE));
            controls::register_all();
            // Files (presets' read and write) in a private folder.
            files::InitOptions o;
            o.app_folder = ::testing::TempDir();
            o.has_common_files = true;
            o.common_files = ::testing::TempDir();
            files::init(o);
            set_path_resolver(&files::full_path);
            cap.clear();
        }
    }
    static std::string doc(std::initializer_list<const char*> records) {
        std::string s;
        for (const char* r : records)
            s += std::string(r) + ";\r\n";
        return s;
    }
    // Runs the queue (deferred calls, queue elements) as the main loop does.
    static void run_queue() { sched::run_batch(); }
};

// Every record kind of the controls, with a font record, hidden boxes,
// colours, limits of both kinds, a named preset with stored snapshots (one
// record spread over two lines), one without embedding, a picture and a
// plug-in's box whose class is missing.
std::string every_kind() {
    std::string s =
        "kiv v2;\r\n"
        "#N vpatcher 40 60 640 460;\r\n"
        "#P window setfont \"Sans Serif\" 9.;\r\n"
        "#P number 20 20 35 9 0 100 3 3 0 0 0 221 221 221 222 222 222 0 0 0;\r\n"
        "#P hidden flonum 70 20 50 9 -1.5 2.25 4099 3 10 20 30 40 50 60 70 80 90 100 110 120;\r\n"
        "#P number 130 20 35 9 0 0 8208 3 0 0 0 221 221 221 222 222 222 0 0 0;\r\n"
        "#P button 20 60 15 3;\r\n"
        "#P hidden toggle 40 60 20 0;\r\n"
        "#P slider 70 60 15 64 10 2;\r\n"
        "#N vpreset 6;\r\n"
        "#X name snaps;\r\n"
        "#X append 1 0 9 0 0 number int 42 \\; 5 0 0 toggle int 1 \\; 4 0 0 slider int 17 \\;;\r\n"
        "#X append 4 0 8 0 0 flonum float 0.5 \\;;\r\n"
        "#P preset 200 60 47 27;\r\n"
        "#N vpreset 1;\r\n"
        "#X embed 0;\r\n"
        "#P preset 260 60 57 37;\r\n"
        "#P user fancyknob 20 200 40 40 1 2 3;\r\n";
    s += picture_records(picture_words(), 300, 200);
    s += "#P connect 9 0 5 0;\r\n"
         "#P connect 6 0 1 2;\r\n"
         "#P pop;\r\n";
    return s;
}

TEST_F(ControlsTest, EveryRecordKindIsWrittenBackByteForByte) {
    std::string text = every_kind();
    t_patcher* p = load_text(text, "kinds.pat");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cap.text(), "\xA5 error: fancyknob: No such object\n");
    EXPECT_EQ(save_text(p), text);
    // And once more from what was written.
    t_patcher* q = load_text(save_text(p), "again.pat");
    EXPECT_EQ(save_text(q), text);
}

TEST_F(ControlsTest, NumberBoxMessagesChangeItsRecord) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 40 60 640 460",
                                  "#P number 20 20 35 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0",
                                  "#P flonum 80 20 35 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0",
                                  "#P pop"}));
    ASSERT_NE(p, nullptr);
    t_object* n = &patcher::box_at(p, 1)->b_ob;
    t_object* f = &patcher::box_at(p, 0)->b_ob;
    auto msg = [](t_object* o, const char* sel, std::vector<t_atom> args) {
        typedmess(o, gensym(sel), static_cast<long>(args.size()), args.data());
    };
    msg(n, "min", {atom_float(2.5f)}); // an integer box takes int limits only
    msg(n, "min", {atom_long(3)});
    msg(n, "max", {atom_long(1)}); // below the minimum: the minimum follows
    msg(n, "flags", {atom_long(16 | 3)}); // the limit bits keep their values
    msg(n, "brgb", {atom_long(10), atom_long(20), atom_long(30)});
    msg(n, "frgb", {atom_long(1), atom_long(2), atom_long(3)});
    msg(n, "rgb2", {atom_long(4), atom_long(5), atom_long(6)});
    msg(n, "rgb3", {atom_long(7), atom_long(8), atom_long(9)});
    msg(n, "bfont", {atom_long(40), atom_long(-1)});
    msg(f, "min", {atom_float(2.5f)});
    msg(f, "max", {atom_long(7)});
    msg(f, "min", {});
    EXPECT_EQ(cap.text(), "\xA5 check failed: number box font size 40\n");
    std::string saved = save_text(p);
    EXPECT_NE(saved.find("#P number 20 20 35 36 1 1 19 3 1 2 3 10 20 30 4 5 6 7 8 9;"), std::string::npos)
        << saved;
    EXPECT_NE(saved.find("#P flonum 80 20 35 9 0 7 2 3 "), std::string::npos) << saved;
}

// A preset's data that no box takes ("#N vpreset" without "#P preset") is
// freed at the end of its document, also once a preset box has been made in
// the program (the class is then known as a box class, and the data stayed,
// bound to "#X"; a fuzz finding).
TEST_F(ControlsTest, PresetDataNoBoxTookIsFreed) {
    ASSERT_NE(load_text(doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P preset 20 20 47 27", "#P pop"})),
              nullptr);
    for (int i = 0; i < 2; ++i) {
        cap.clear();
        ASSERT_NE(load_text(doc({"kiv v2", "#N vpatcher 0 0 200 200", "#N vpreset 6", "#P pop"})),
                  nullptr);
        EXPECT_EQ(cap.lines(), std::vector<std::string>{warn("test.pat: preset made outside any box; freed")});
        EXPECT_EQ(sym::hashX->thing, nullptr);
    }
}

TEST_F(ControlsTest, PresetRecordsNamingMissingBoxesOrAnotherClass) {
    // Slot 1: a record for box 9 (there is none), one whose class differs
    // from its box (a toggle record for the number box), then a good one.
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 40 60 640 460",
                                  "#P number 20 20 35 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0",
                                  "#P newex 20 50 40 196617 print n", "#N vpreset 1",
                                  "#X append 1 0 9 0 0 number int 1 \\; 2 0 0 toggle int 1 \\; 2 0 0 number int 7 \\;",
                                  "#P preset 200 60 47 27", "#P connect 2 0 1 0", "#P pop"}));
    ASSERT_NE(p, nullptr);
    cap.clear();
    typedmess(&patcher::first_box(p)->b_ob, sym::int_, 1, std::vector<t_atom>{atom_long(1)}.data());
    EXPECT_EQ(cap.text(), "\xA5 error: wow, wrong class\nn: 7\n");
    // The record of the missing box was dropped when the slot was resolved.
    EXPECT_EQ(save_text(p).find("9 0 0 number"), std::string::npos);
}

TEST_F(ControlsTest, PresetSnapshotsWrittenToAFileAndReadBack) {
    std::string dir = ::testing::TempDir() + "presets_rw";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 40 60 640 460",
                                  "#P toggle 20 20 15 0", "#P newex 20 50 40 196617 print t",
                                  "#P preset 200 60 47 27", "#P connect 2 0 1 0", "#P pop"}));
    ASSERT_NE(p, nullptr);
    t_object* pre = &patcher::box_at(p, 0)->b_ob;
    t_object* tog = &patcher::box_at(p, 2)->b_ob;
    // Files are written to and found in the default folder.
    t_path path = files::path_of_folder(dir);
    path_setdefault(path, 0);
    ASSERT_EQ(path_getdefault(), path) << path;
    auto msg = [](t_object* o, const char* sel, std::vector<t_atom> args) {
        typedmess(o, gensym(sel), static_cast<long>(args.size()), args.data());
    };
    msg(tog, "set", {atom_long(1)});
    msg(pre, "store", {atom_long(2)});
    run_queue();
    msg(pre, "write", {atom_sym(gensym("snaps.txt"))});
    run_queue();
    std::string file = read_file(dir + "/snaps.txt");
    EXPECT_EQ(file, "#N vpreset 2;\r\n#X append 2 0 2 0 0 toggle int 1 \\;;\r\n");
    msg(pre, "clearall", {});
    msg(tog, "set", {atom_long(0)});
    run_queue();
    cap.clear();
    msg(pre, "int", {atom_long(2)});
    EXPECT_EQ(cap.text(), ""); // cleared
    msg(pre, "read", {atom_sym(gensym("snaps.txt"))});
    msg(pre, "read", {atom_sym(gensym("nosuch.txt"))});
    run_queue();
    msg(pre, "int", {atom_long(2)});
    EXPECT_EQ(cap.text(), "\xA5 error: preset: nosuch.txt not found\nt: 1\n");
    std::filesystem::remove_all(dir);
}

TEST_F(ControlsTest, PictureDataThatIsDamagedOrEnormousIsRefused) {
    // Enormous: refused before anything is allocated; damaged: words that
    // are no picture. Both boxes load and write their records back.
    std::string text = doc({"kiv v2", "#N vpatcher 40 60 640 460", "#N picture", "#K replace 99999999",
                            "#P vpicture 19 19 61 41", "#N picture", "#K replace 3", "#K set 0 1 2 3",
                            "#P vpicture 99 19 141 41", "#P pop"});
    t_patcher* p = load_text(text);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cap.text(), "\xA5 error: picture: 99999999 words is too large\n\xA5 error: picture: damaged picture data\n");
    std::string saved = save_text(p);
    EXPECT_NE(saved.find("#K replace 0;\r\n#P vpicture 19 19 61 41;"), std::string::npos) << saved;
    EXPECT_NE(saved.find("#K replace 3;\r\n#K set 0 1 2 3;\r\n#P vpicture 99 19 141 41;"), std::string::npos)
        << saved;
}

TEST_F(ControlsTest, NumberFieldClampsDrawsAndTests) {
    tb::GWorldPtr w = nullptr;
    tb::Rect r{0, 0, 20, 60};
    ASSERT_EQ(tb::NewGWorld(&w, 32, &r, nullptr, nullptr, 0), 0);
    tb::GrafPtr saved;
    tb::GetPort(&saved);
    tb::SetPort(w);
    tb::EraseRect(&r);
    t_numfield* f = num_new(2, 2, 18, 58, nullptr, nullptr, NUM_FRAME, 0, 10, 50, 3, 9);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->n_value, 10); // clamped at creation
    num_setvalue(f, -4, 1);
    EXPECT_EQ(f->n_value, 0);
    EXPECT_EQ(num_test(f, t_point{5, 5}), 1);
    EXPECT_EQ(num_test(f, t_point{19, 5}), 0);
    num_draw(f);
    EXPECT_EQ(tb::GetPixel32(2, 2) & 0xFFFFFF, 0u); // the frame
    num_hilite(f, 1);
    EXPECT_EQ(tb::GetPixel32(10, 3) & 0xFFFFFF, 0u); // inverted inside
    num_hilite(f, 1);                                // no change: not inverted back
    EXPECT_EQ(tb::GetPixel32(10, 3) & 0xFFFFFF, 0u);
    freeobject(&f->n_ob);
    tb::SetPort(saved);
    tb::DisposeGWorld(w);
}

TEST_F(ControlsTest, PresetCallsAppendOnlyWhileCollecting) {
    // Nothing is collecting: nothing happens (and nothing crashes).
    preset_int(nullptr, 3);
    preset_store("ll", 1L, 2L);
    t_binbuf* b = binbuf_new();
    auto saved = objects::g_preset_hooks.collecting;
    static t_binbuf* s_b = nullptr;
    s_b = b;
    objects::g_preset_hooks.collecting = [] { return s_b; };
    t_object* x = static_cast<t_object*>(newobject(g_node_class));
    preset_int(x, 3);
    preset_set(x, 4);
    preset_store("osl", x, gensym("list"), 5L);
    objects::g_preset_hooks.collecting = saved;
    std::string text = binbuf_string(b);
    EXPECT_NE(text.find("tnode int 3;"), std::string::npos) << text;
    EXPECT_NE(text.find("tnode set 4;"), std::string::npos) << text;
    EXPECT_NE(text.find("list 5;"), std::string::npos) << text;
    freeobject(x);
    freeobject(reinterpret_cast<t_object*>(b));
}

} // namespace
} // namespace kiv::test
