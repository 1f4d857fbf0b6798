// The temporary resource file and what uses it (rescopy, resnamecopy),
// resource files by path (path_openresfile, path_createresfile), and the
// defaults resources read by preferences_default.
#include "app/app_int.h"
#include "documents/documents.h"
#include "files/files.h"
#include "scheduler/scheduler.h"
#include "tests/support/capture.h"
#include "toolbox/fault.h"
#include "toolbox/resources.h"
#include "ui/ui.h"

#include "kiv/prefs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace kiv;
using kiv::test::Capture;

namespace {

// Checks how resources are copied into a temporary resource file, how resource files are created
// and opened by folder and name, and how defaults resources are evaluated as messages. The suite
// initialises the program once around a temporary folder, and each test gets a new temporary
// resource file, registered as the target for copies. The tests write their resource files as
// plain text and read them back through the toolbox calls. Much depends on which resource file is
// current, since that is where a search begins.
const t_fourcc kBlob = KIV_FOURCC('b', 'l', 'o', 'b');

class Resources : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home = std::filesystem::temp_directory_path() / ("kivres" + std::to_string(getpid()));
        std::filesystem::create_directories(home / "config/kiv/Preferences");
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        kernel_init();
        sched::init();
        documents_init();
        app::receiver_init();
        files::InitOptions o;
        o.app_folder = home.string();
        o.has_common_files = true;
        files::init(o);
        set_path_resolver(&files::full_path);
        folder = files::path_of_folder(home.string());
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(home); }
    void SetUp() override {
        // Uses the same name for every test; an existing file is replaced, so nothing copied by an
        // earlier test is still in it.
        ASSERT_EQ(path_createresfile("Kiv Temp 1", folder, 0, &temp), 0);
        files::set_pref_resfile(temp);
        cap.clear();
    }
    void TearDown() override {
        tb::CloseResFile(temp);
        // The number is no longer valid after the close, and -1 stands for no temporary file.
        files::set_pref_resfile(-1);
    }

    static inline std::filesystem::path home;
    static inline t_path folder = 0;
    short temp = -1;
    Capture cap;
};

} // namespace

TEST_F(Resources, CopiesOutliveTheFileTheyCameFrom) {
    // A plug-in's own file, opened after the temporary one: current.
    std::ofstream(home / "plugin.rsr") << "resource blob 7 \"seven\"\nhex 01 02 03\nend\n"
                                          "resource blob 8 \"eight\"\nhex 08\nend\n";
    // Opened after the temporary file, so it becomes the current file and the copy calls find
    // their source there.
    short plugin = -1;
    ASSERT_EQ(path_openresfile("plugin.rsr", folder, &plugin, 1), 0);
    struct Case {
        const char* what;
        std::function<short()> copy;
        short status; // 0 or the error
        std::string message;
    } cases[] = {
        {"by id", [] { return rescopy(kBlob, 7); }, 0, ""},
        {"by name", [] { return resnamecopy(kBlob, "eight"); }, 0, ""},
        {"missing id", [] { return rescopy(kBlob, 99); }, tb::resNotFound,
         test::err("rescopy: failed to get blob 99")},
        {"missing name", [] { return resnamecopy(kBlob, "nine"); }, tb::resNotFound,
         test::err("resnamecopy: failed to get blob nine")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cap.clear();
        EXPECT_EQ(c.copy(), c.status);
        if (c.message.empty())
            EXPECT_TRUE(cap.lines().empty()) << cap.text();
        else
            EXPECT_EQ(cap.lines(), std::vector<std::string>{c.message});
    }
    EXPECT_EQ(tb::CurResFile(), plugin) << "the current file is given back";
    // With the source closed, whatever is found below must be a copy of its own and not a
    // reference into this file.
    tb::CloseResFile(plugin);
    // The copies are in the temporary file (written to it), the plug-in's
    // file is gone.
    tb::UseResFile(temp);
    tb::Handle seven = tb::Get1Resource(kBlob, 7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(tb::GetHandleSize(seven), 3);
    EXPECT_NE(tb::GetNamedResource(kBlob, "eight"), nullptr);
    // The temporary file is still open here, so content on disk shows that the copy calls wrote it
    // and did not leave it for the close.
    EXPECT_NE(std::ifstream(home / "Kiv Temp 1").peek(), EOF);
}

TEST_F(Resources, WithoutATemporaryFileNothingIsCopied) {
    files::set_pref_resfile(-1);
    EXPECT_NE(rescopy(kBlob, 7), 0);
    EXPECT_NE(resnamecopy(kBlob, "eight"), 0);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{test::err("rescopy: no temp file, not copying blob 7"),
                                                     test::err("resnamecopy: no temp file, not copying blob eight")}));
    files::set_pref_resfile(temp);
}

TEST_F(Resources, ResourceFilesByFolderAndName) {
    short ref = -1;
    std::ofstream(home / "old.rsr") << "not a resource file at all\n";
    ASSERT_EQ(path_createresfile("old.rsr", folder, 0, &ref), 0) << "an existing file is replaced";
    tb::Handle h = tb::NewHandle(2);
    (*h)[0] = 'o';
    (*h)[1] = 'k';
    // The resource file takes over the handle with this call, so the test does not dispose of it,
    // and must not use it after the file is closed.
    tb::AddResource(h, kBlob, 1, "mine");
    tb::CloseResFile(ref); // written back
    ASSERT_EQ(path_openresfile("old.rsr", folder, &ref, 1), 0);
    tb::Handle back = tb::Get1Resource(kBlob, 1);
    ASSERT_NE(back, nullptr);
    // The resource holds two bytes and no closing null, so the length must be given.
    EXPECT_EQ(std::string(*back, 2), "ok");
    tb::CloseResFile(ref);
    EXPECT_EQ(path_openresfile("none.rsr", folder, &ref, 1), tb::fnfErr);
    // ref still held the number of the closed file; a failed open must overwrite it with -1.
    EXPECT_EQ(ref, -1);
    EXPECT_EQ(path_openresfile("../x.rsr", folder, &ref, 1), -1);
}

TEST_F(Resources, DefaultsResourcesAreEvaluated) {
    // "kiv debug 1;" as the defaults of number 333.
    std::string text = "kiv debug 1;";
    std::string hex;
    // Unsigned, so that %02X never sees a sign-extended value. 'k' becomes " 6B", three characters
    // that with the null just fill b.
    for (unsigned char c : text) {
        char b[4];
        std::snprintf(b, sizeof b, " %02X", c);
        hex += b;
    }
    std::ofstream(home / "app.rsr") << "resource PREF 333\nhex" << hex << "\nend\n";
    ASSERT_TRUE(ui::drawing_init((home / "app.rsr").c_str()));
    EXPECT_EQ(preferences_default(333), 0);
    EXPECT_TRUE(cap.has("turning on debugging")) << cap.text();
    EXPECT_EQ(preferences_default(334), 0) << "none: nothing happens";
    // Text that cannot be parsed (memory runs out on the way) gives -1.
    bool refused = false;
    // Moves the failing allocation one step further each time, from the first onwards, until the
    // failure makes the call return -1. The failure is disarmed after each try, so the checks that
    // follow have memory again.
    for (int k = 0; k < 50 && !refused; ++k) {
        fault::fail_after(k);
        refused = preferences_default(333) == -1;
        fault::disarm();
    }
    EXPECT_TRUE(refused);
    // The evaluated defaults switched debugging on for the whole process, so it is switched off
    // again here.
    t_atom zero = atom_long(0);
    typedmess(app::receiver(), gensym("debug"), 1, &zero);
}
