// Path identifiers, textual path forms, folder lists and file operations.
#include "tests/files/tree.h"
#include "toolbox/resources.h"
#include "toolbox/fault.h"

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <sys/time.h>

using namespace kiv;
using kiv::test::Capture;
using kiv::test::Tree;

namespace {

// Fixture with a program folder and a shared folder beside it, both searched with their
// subfolders. name_of and names turn identifiers back into full names, so the tests can compare
// folders as text.
class Paths : public ::testing::Test {
  protected:
    void SetUp() override {
        t.file("app/help/a.txt", "hello\n");
        t.dir("app/sub/deeper");
        t.dir("app/.git/objects"); // hidden: never searched
        t.dir("common/lib");
        // The first argument is the program folder and the second the shared one. Identifiers are
        // requested only after this call.
        test::start_files(t.at("app"), t.at("common"));
        app = files::path_of_folder(t.at("app"));
        help = files::path_of_folder(t.at("app/help"));
    }
    std::string name_of(t_path p) {
        std::string s;
        files::folder_path(p, s);
        return s;
    }
    // The folders of one list as full names, in list order, so that a comparison checks the order
    // as well as the content.
    std::vector<std::string> names(files::List which) {
        std::vector<std::string> out;
        for (t_path p : files::list_folders(which))
            out.push_back(name_of(p));
        return out;
    }

    Capture cap;
    Tree t;
    t_path app = 0, help = 0;
};

TEST_F(Paths, IdentifiersAndSpecificationsRoundTrip) {
    EXPECT_EQ(path_getapppath(), app);
    // Disk folders have negative identifiers. Positive ones belong to collectives, and 0 stands
    // for the default folder or for none.
    EXPECT_LT(app, 0);
    EXPECT_EQ(files::path_of_folder(t.at("app/")), app) << "one identifier per folder";

    t_fsspec spec;
    ASSERT_EQ(path_tospec(help, "a.txt", &spec), 0);
    char name[KIV_MAX_FILENAME_CHARS];
    t_path p = 0;
    ASSERT_EQ(path_translate(&spec, name, &p), 0);
    EXPECT_EQ(p, help);
    EXPECT_STREQ(name, "a.txt");

    // A folder's own specification, and a subfolder named in its parent.
    ASSERT_EQ(path_tospec(help, "", &spec), 0);
    EXPECT_EQ(genpath(&spec), help);
    ASSERT_EQ(path_tospec(app, "help", &spec), 0);
    EXPECT_EQ(genpath(&spec), help);
    ASSERT_EQ(path_tospec(app, "missing", &spec), 0) << "a new file in an existing folder";
    EXPECT_EQ(genpath(&spec), 0) << "names no folder";

    char text[KIV_MAX_PATH_CHARS];
    // Works from the specification made just above, whose file doesn't exist: the full name is put
    // together from folder and name.
    ASSERT_EQ(file_getelaboratedname_from_fsspec(&spec, text), 0);
    EXPECT_EQ(std::string(text), t.at("app/missing"));
    EXPECT_EQ(path_tospec(5, "a.txt", &spec), -1) << "collectives have no specification";
    // Negative like a disk folder's identifier, but never given out, so it is refused as well.
    EXPECT_EQ(path_tospec(-999, "a.txt", &spec), -1);
}

// The file system may give a removed folder's inode to a new folder; a
// rename keeps it for certain. The folder under its new name is a new
// folder, and the old identifier keeps the name it meant.
TEST_F(Paths, AnIdentityMetUnderANewNameIsANewFolder) {
    t_path old = files::path_of_folder(t.at("app/sub/deeper"));
    ASSERT_LT(old, 0);
    // The rename keeps the inode, so looking up the new name meets an identity that is already
    // recorded under the old one.
    ASSERT_EQ(std::rename(t.at("app/sub/deeper").c_str(), t.at("app/sub/moved").c_str()), 0);
    t_path moved = files::path_of_folder(t.at("app/sub/moved"));
    ASSERT_LT(moved, 0);
    EXPECT_NE(moved, old);
    EXPECT_EQ(name_of(moved), t.at("app/sub/moved"));
    // The old identifier still gives its old text, although no folder of that name is left on the
    // disk.
    EXPECT_EQ(name_of(old), t.at("app/sub/deeper"));
    // A second lookup has to return the same identifier rather than add one more for the same
    // folder.
    EXPECT_EQ(files::path_of_folder(t.at("app/sub/moved")), moved) << "found again by identity";
}

TEST_F(Paths, FullNamesOfFilesInFolders) {
    char text[KIV_MAX_PATH_CHARS];
    ASSERT_EQ(path_topathname(app, "./help/a.txt", text), 0);
    EXPECT_EQ(std::string(text), t.at("app/help/a.txt"));
    ASSERT_EQ(path_topathname(0, "help", text), 0) << "0 is the default folder (the program's)";
    EXPECT_EQ(std::string(text), t.at("app/help"));
    // path_topathname wants an existing file or folder. On a miss it returns -1 and leaves the
    // text empty, while path_topotentialname below builds the name without that demand.
    EXPECT_EQ(path_topathname(app, "nothing.txt", text), -1);
    EXPECT_EQ(text[0], 0);
    ASSERT_EQ(path_topotentialname(app, "nothing.txt", text, 0), 0);
    EXPECT_EQ(std::string(text), t.at("app/nothing.txt"));
    ASSERT_EQ(path_topathname(app, t.at("app/help/a.txt").c_str(), text), 0)
        << "a full name ignores the folder";
}

TEST_F(Paths, ParsingFullNames) {
    std::string root = t.root(); // /tmp/kivtest-XXXXXX
    // Cuts the first part out of the root: for "/tmp/kivtest-XXXXXX" the second slash is at 4, so
    // volume is "tmp" and below is "kivtest-XXXXXX".
    std::string volume = root.substr(1, root.find('/', 1) - 1);
    std::string below = root.substr(root.find('/', 1) + 1);
    // The rows spell the same few places with slashes, colons and backslashes. "R58:" stands for
    // the shared folder in either case, and another word before a colon is a volume, the first
    // part of a full name.
    struct Case {
        std::string text;
        std::string folder; // "" : fails
        std::string name;
    } cases[] = {
        {t.at("app/help/a.txt"), "app/help", "a.txt"},
        {t.at("app/help"), "app/help", ""},
        {t.at("app/help/"), "app/help", ""},
        {t.at("app/help/new.txt"), "app/help", "new.txt"},
        {t.at("app/nope/new.txt"), "", ""},
        {"./help/a.txt", "app/help", "a.txt"},
        {":help:a.txt", "app/help", "a.txt"},
        {".\\help\\a.txt", "app/help", "a.txt"},
        {"R58:/lib", "common/lib", ""},
        {"r58:\\lib\\x.txt", "common/lib", "x.txt"},
        {volume + ":/" + below + "/app/help/a.txt", "app/help", "a.txt"},
        {volume + ":" + below + ":app:help", "app/help", ""},
        {"\\" + volume + "\\" + below + "\\app", "app", ""},
        {"..:/x", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        t_path p = 0;
        // Preset so that rows naming a folder prove that the call empties the name. Whether the
        // last part is a folder is decided on the disk: "help" is one, "new.txt" isn't and becomes
        // the name.
        char name[KIV_MAX_FILENAME_CHARS] = "unchanged";
        short r = path_frompathname(c.text.c_str(), &p, name);
        if (c.folder.empty()) {
            EXPECT_EQ(r, -1) << c.text;
            continue;
        }
        ASSERT_EQ(r, 0) << c.text;
        EXPECT_EQ(name_of(p), t.at(c.folder)) << c.text;
        EXPECT_EQ(std::string(name), c.name) << c.text;
    }
    // A name without separators is a volume: the folder "/volume".
    t_path p = 0;
    char name[KIV_MAX_FILENAME_CHARS];
    // A bare "tmp" gives the folder "/tmp" rather than a file called "tmp" in the default folder.
    ASSERT_EQ(path_frompathname(volume.c_str(), &p, name), 0);
    EXPECT_EQ(name_of(p), "/" + volume);
}

// In the rows, style picks the separator: 1 backslash, 2 colon, 3 slash. Type 0 changes only the
// spelling, 1 gives a full name, 2 a name relative to the program folder and 4 one that starts
// with "R58:".
TEST_F(Paths, NameConformTable) {
    const std::string A = t.at("app"), C = t.at("common");
    // The program folder in colon form: the leading slash goes and the others become colons, so
    // "/tmp/x/app" turns into "tmp:x:app".
    std::string volform = A.substr(1);
    for (char& c : volform)
        if (c == '/') c = ':';
    struct Case {
        std::string src;
        long style, type;
        std::string want; // "!" : fails
    } cases[] = {
        {"./a/b", 3, 1, A + "/a/b"},
        {"C:\\x\\y", 2, 0, "C:x:y"},
        {"C:\\x\\y", 3, 0, "C:/x/y"},
        {"C:/x/y", 1, 0, "C:\\x\\y"},
        {":a:b", 3, 0, "./a/b"},
        {"./a/b", 1, 0, ".\\a\\b"},
        {"./a/b", 2, 0, ":a:b"},
        {"/a/b", 2, 0, ":a:b"},
        {"^a/b", 3, 0, "/a/b"},
        {"\\\\a\\b", 3, 0, "/a/b"},
        {"r58:/x/y", 3, 1, C + "/x/y"},
        {"R58:x", 3, 0, "R58:/x"},
        {"vol:/x", 3, 1, "/vol/x"},
        {"vol/x", 3, 1, "/vol/x"},
        {"/x/y", 1, 1, "\\x\\y"},
        {"./a/b", 2, 1, volform + ":a:b"},
        {A + "/a/b", 3, 2, "./a/b"},
        {A + "/a/b", 1, 2, ".\\a\\b"},
        {A + "2/a", 3, 2, "!"}, // a sibling whose name begins like the folder's
        {"R58:/a", 3, 2, "!"},
        {"/x/y", 3, 3, "/x/y"},
        {"./a", 3, 3, A + "/a"},
        {C + "/q", 3, 4, "R58:/q"},
        {C + "/q/r", 2, 4, "R58:q:r"},
        {"./a", 3, 4, "!"},
        {"/elsewhere/q", 3, 4, "!"},
        {"../x", 3, 1, "!"},
        {"", 3, 0, ""},
        {"plain", 2, 0, "plain"},
        {"plain", 3, 1, "/plain"},
        {"./a/b", 9, 0, "./a/b"}, // any other style: "/"
    };
    for (const Case& c : cases) {
        // Filled beforehand so that the failing rows prove that the result is emptied.
        char dst[KIV_MAX_PATH_CHARS] = "junk";
        short r = path_nameconform(c.src.c_str(), dst, c.style, c.type);
        if (c.want == "!") {
            EXPECT_EQ(r, -1) << c.src << " style " << c.style << " type " << c.type;
            EXPECT_EQ(dst[0], 0) << "failure leaves the result empty";
        } else {
            EXPECT_EQ(r, 0) << c.src;
            EXPECT_EQ(std::string(dst), c.want)
                << c.src << " style " << c.style << " type " << c.type;
        }
    }
}

TEST_F(Paths, SharedFormsFailWithoutASharedFolder) {
    // Starts again with an empty shared folder name, replacing the one SetUp gave. Both directions
    // then fail: expanding "R58:" to a full name and making an "R58:" name from one.
    test::start_files(t.at("app"), "");
    EXPECT_EQ(files::shared_root(), 0);
    char dst[KIV_MAX_PATH_CHARS];
    EXPECT_EQ(path_nameconform("R58:/x", dst, 3, 1), -1);
    EXPECT_EQ(path_nameconform("/x", dst, 3, 4), -1);
}

TEST_F(Paths, SeparatorsAndRelativeNames) {
    // In the rows a colon counts only if the name has neither slash nor backslash, and of those
    // two the first one decides: "C:\x/y" gives the backslash, "a/b\c" the slash. rel1 is the
    // answer for the leading colon form, rel2 for a leading dot and separator.
    struct {
        const char* text;
        char sep;
        short rel1, rel2;
    } cases[] = {
        {"C:\\x/y", '\\', 0, 0}, {"C:x:y", ':', 0, 0}, {"a/b\\c", '/', 0, 0}, {"a\\b", '\\', 0, 0},
        {"plain", 0, 0, 0},      {":a", ':', 1, 0},    {"./a", '/', 0, 1},    {".\\a", '\\', 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_getseparator(c.text), c.sep) << c.text;
        EXPECT_EQ(path_nameisrelative(c.text, 1), c.rel1) << c.text;
        EXPECT_EQ(path_nameisrelative(c.text, 2), c.rel2) << c.text;
    }
}

TEST_F(Paths, NamesFromDocumentsStayInsideTheirFolder) {
    std::string out;
    // Climbs are refused with all three separators, also when they pass through an existing
    // subfolder: "./sub/../../x" would end up beside the program folder.
    for (const char* bad : {"./../x", "./sub/../../x", ":..:x", ".\\..\\x"})
        EXPECT_EQ(files::full_path(app, bad, out), -1) << bad;
    // child_path is stricter than full_path: it takes a single plain name, so separators of every
    // kind and the two dot names are refused.
    for (const char* bad : {"../x", "a/b", "..", ".", "", "a\\b", "a:b"})
        EXPECT_EQ(files::child_path(app, bad, out), -1) << bad;
    ASSERT_EQ(files::child_path(app, "x.txt", out), 0);
    EXPECT_EQ(out, t.at("app/x.txt"));
    ASSERT_EQ(files::full_path(app, "./sub/deeper/x", out), 0);
    EXPECT_EQ(out, t.at("app/sub/deeper/x"));
    // A full name is what the user asked for, wherever it is.
    ASSERT_EQ(files::full_path(app, t.at("common/lib/z").c_str(), out), 0);
    EXPECT_EQ(out, t.at("common/lib/z"));

    // New things inside a folder take plain names only.
    t_path made = 0;
    EXPECT_EQ(path_createfolder(app, "../evil", &made), -1);
    // A kind of 0 means that nothing has that name, so the refused call didn't create the folder
    // before failing.
    EXPECT_EQ(files::sys_kind(t.at("evil")), 0);
    // The last argument is the name of the copy, which could otherwise carry the file out of the
    // target folder.
    EXPECT_EQ(path_copyfile(help, "a.txt", app, "../stolen.txt"), -1);
    EXPECT_EQ(files::sys_kind(t.at("stolen.txt")), 0);
}

// The shared folder's tree comes first, then the program's. Each folder stands directly before its
// own subfolders, and siblings follow in name order.
TEST_F(Paths, SearchListHoldsEachFolderOnceInOrder) {
    std::vector<std::string> want = {t.at("common"),   t.at("common/lib"), t.at("app"),
                                     t.at("app/help"), t.at("app/sub"),    t.at("app/sub/deeper")};
    EXPECT_EQ(names(files::List::search), want) << ".git is hidden";
    EXPECT_EQ(names(files::List::default_), std::vector<std::string>{t.at("app")});

    // A folder reached through an alias and a cycle back to the top.
    t.link("app/sub/deeper/up", t.at("app"));
    t.link("app/zhelp", t.at("app/help"));
    test::start_files(t.at("app"), t.at("common"));
    // Both links resolve to folders met before, so the list is unchanged: six entries and no
    // second "help".
    EXPECT_EQ(names(files::List::search), want);

    // Plug-ins walk the lists through the bound symbols.
    auto* head = static_cast<t_pathlink**>(gensym("__pathlist_search__")->thing);
    ASSERT_NE(head, nullptr);
    std::vector<std::string> walked;
    for (t_pathlink* n = *head; n; n = n->next)
        walked.push_back(name_of(n->path));
    EXPECT_EQ(walked, want);
    EXPECT_EQ((*head)->root, files::path_of_folder(t.at("common")));
    // root names the top folder whose tree an entry came from. The fourth entry is app/help, so
    // its root is the program folder, while the first belongs to the shared one.
    EXPECT_EQ((*head)->next->next->next->root, app);
}

TEST_F(Paths, SetSearchPathMarksAddsAndRemembers) {
    t.dir("extra/one");
    std::string extra = t.at("extra");
    files::setsearchpath(2, gensym(extra.c_str()));
    auto all = files::list_folders(files::List::search);
    // The six folders from the start, plus "extra" and "extra/one".
    ASSERT_EQ(all.size(), 8u);
    auto* head = *static_cast<t_pathlink**>(gensym("__pathlist_search__")->thing);
    t_path extra_id = files::path_of_folder(extra);
    // The entries of the tree just added carry mark 0 and the older ones 1, so the newly built
    // part can be told from the rest.
    for (t_pathlink* n = head; n; n = n->next)
        EXPECT_EQ(n->mark, n->root == extra_id ? 0 : 1) << name_of(n->path);

    t_symbol* pref = nullptr;
    // Slot 2 is the one given to setsearchpath above. The call returns 0 for a filled slot and 1
    // for an empty one.
    EXPECT_EQ(path_getprefstring(1, 2, &pref), 0);
    EXPECT_EQ(std::string(pref->name), extra);
    EXPECT_EQ(path_getprefstring(1, 1, &pref), 1) << "an unset preference is empty";
    EXPECT_EQ(path_getprefstring(1, 99, &pref), 1) << "beyond the array: the last entry";
    path_getprefstring(0, 0, &pref);
    EXPECT_STREQ(pref->name, "kiv-startup");

    // The root of the file system is refused.
    cap.clear();
    files::setsearchpath(3, gensym("/"));
    EXPECT_TRUE(cap.has(test::err("cannot build search path from root directory"))) << cap.text();
    // A refused folder leaves the list as it was, still with 8 entries.
    EXPECT_EQ(files::list_folders(files::List::search).size(), 8u);

    files::setsearchpath(4, gensym(t.at("nowhere").c_str()));
    EXPECT_TRUE(cap.has(test::err(t.at("nowhere") + ": can't find folder"))) << cap.text();

    t_pathlink** list = static_cast<t_pathlink**>(gensym("__pathlist_search__")->thing);
    // Removes by root, so "extra" takes "extra/one" with it: 8 entries become 6. The function gets
    // the address of the head pointer, which lets it change the head too.
    path_removefromlist(list, extra_id);
    EXPECT_EQ(files::list_folders(files::List::search).size(), 6u);
}

TEST_F(Paths, DefaultFolderFollowsDocumentsFromOutsideTheSearchPath) {
    EXPECT_EQ(path_getdefault(), app);
    // The folder is searched anyway, so the default list keeps the program folder.
    path_setdefault(help, 0); // on the search list: nothing changes
    EXPECT_EQ(names(files::List::default_), std::vector<std::string>{t.at("app")});

    t.dir("docs/more");
    t_path docs = files::path_of_folder(t.at("docs"));
    // This folder is off the search list, so it replaces the program folder in the default list,
    // here together with its subfolder.
    path_setdefault(docs, 1);
    EXPECT_EQ(names(files::List::default_),
              (std::vector<std::string>{t.at("docs"), t.at("docs/more")}));
    EXPECT_EQ(path_getdefault(), docs);
    EXPECT_EQ(defvolume(), docs);
    char text[KIV_MAX_PATH_CHARS];
    // Identifier 0 follows the change: it now means docs instead of the program folder.
    ASSERT_EQ(path_topotentialname(0, "x.pat", text, 0), 0);
    EXPECT_EQ(std::string(text), t.at("docs/x.pat"));
}

TEST_F(Paths, NameInPathComparesExactly) {
    t_path p = 0;
    ASSERT_EQ(nameinpath("help", &p), 0);
    EXPECT_EQ(p, help);
    // Folder names are compared with case, unlike the names of files in the document search.
    EXPECT_EQ(nameinpath("Help", &p), -1);
    EXPECT_EQ(nameinpath("objects", &p), -1) << ".git's folders are not listed";
}

TEST_F(Paths, MissingSharedSettingFallsBackToTheDefault) {
    // The variable belongs to the whole process, so its value is kept here and put back at the
    // end.
    std::string saved = files::sys_env("XDG_DATA_HOME");
    // Must be set, and the folder below it made, before init runs, because init works out the
    // default shared folder from it.
    setenv("XDG_DATA_HOME", t.at("data").c_str(), 1);
    t.dir("data/kiv/Common Files/x");
    files::InitOptions o;
    o.app_folder = t.at("app");
    cap.clear();
    // The options name no shared folder and aren't standalone, which leads to the message and to
    // "kiv/Common Files" under the data folder.
    files::init(o);
    EXPECT_TRUE(
        cap.has(test::err("Unable to get CommonFiles path from registry.  Using default.")));
    EXPECT_EQ(name_of(files::shared_root()), t.at("data/kiv/Common Files"));
    // Entry 0 is the shared folder itself, so its subfolder comes next at 1.
    EXPECT_EQ(names(files::List::search)[1], t.at("data/kiv/Common Files/x"));
    // An empty text is taken to mean that the variable wasn't set, and it is removed again.
    if (saved.empty())
        unsetenv("XDG_DATA_HOME");
    else
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST_F(Paths, FolderIterationInNameOrderWithTypes) {
    t.file("app/help/b.pat", std::string("\x02\0\0\0pkiv", 8) + "rest");
    t.file("app/help/c.pat", "max v2;\n");
    t.file("app/help/d.xyz", "?");
    t.file("app/help/.hidden", "");
    t.dir("app/help/z");
    void* f = path_openfolder(help);
    ASSERT_NE(f, nullptr);
    std::vector<std::pair<std::string, std::string>> seen;
    char name[KIV_MAX_FILENAME_CHARS];
    t_fourcc type = 0;
    // Gives one entry per call until it returns 0. ".hidden" is passed over, a folder gets the
    // type "fold", and the two ".pat" files are told apart by their bytes.
    while (path_foldernextfile(f, &type, name, 0))
        seen.emplace_back(name, type ? files::fourcc_text(type) : "0");
    t_fsspec spec;
    // Still works after the last entry was read, and yields the folder being walked. The handle
    // has to be open for it, so closing comes afterwards.
    ASSERT_EQ(path_foldergetspec(f, &spec), 0);
    EXPECT_EQ(genpath(&spec), help);
    path_closefolder(f);
    std::vector<std::pair<std::string, std::string>> want = {
        {"a.txt", "TEXT"}, {"b.pat", "kivb"}, {"c.pat", "TEXT"}, {"d.xyz", "0"}, {"z", "fold"}};
    EXPECT_EQ(seen, want);
    // An unknown folder gives no handle, so there is nothing to close.
    EXPECT_EQ(path_openfolder(-999), nullptr);
}

TEST_F(Paths, FileOperations) {
    // Information: folders, aliases, types by extension.
    t_fileinfo info;
    ASSERT_EQ(path_fileinfo("help", app, &info), 0);
    EXPECT_EQ(info.type, files::fourcc("fold"));
    EXPECT_EQ(info.flags, KIV_FILEINFO_FOLDER);
    t.link("app/alias.txt", t.at("app/help/a.txt"));
    ASSERT_EQ(path_fileinfo("alias.txt", app, &info), 0);
    // The flag marks the alias itself; following it to its target is left to path_resolvefile
    // below.
    EXPECT_EQ(info.flags, KIV_FILEINFO_ALIAS);
    EXPECT_EQ(info.type, files::fourcc("TEXT"));
    EXPECT_EQ(path_fileinfo("none.txt", app, &info), -1);

    char name[KIV_MAX_FILENAME_CHARS] = "alias.txt";
    t_path where = 0;
    // Changes the name in place and reports the target's folder, so name and folder have to be
    // used together from here on.
    ASSERT_EQ(path_resolvefile(name, app, &where), 0);
    EXPECT_STREQ(name, "a.txt");
    EXPECT_EQ(where, help);

    // A folder replaces a file of its name; copies replace their target.
    t.file("app/made", "a file");
    t_path made = 0;
    // The plain file "made" has to give way before the folder can take its name.
    ASSERT_EQ(path_createfolder(app, "made", &made), 0);
    EXPECT_EQ(name_of(made), t.at("app/made"));
    t.file("app/made/a.txt", "old");
    // With a null name the copy keeps the source's name, so it lands on the "old" file written
    // just before.
    ASSERT_EQ(path_copyfile(help, "a.txt", made, nullptr), 0);
    EXPECT_EQ(test::slurp(t.at("app/made/a.txt")), "hello\n");
    ASSERT_EQ(path_copyfile(help, "a.txt", made, "b.txt"), 0);
    EXPECT_EQ(test::slurp(t.at("app/made/b.txt")), "hello\n");
    EXPECT_NE(path_copyfile(help, "none", made, "c.txt"), 0);

    ASSERT_EQ(path_deletefile("b.txt", made), 0);
    EXPECT_EQ(files::sys_kind(t.at("app/made/b.txt")), 0);
    // Deleting a second time reports -1: a file that is already gone counts as a failure.
    EXPECT_EQ(path_deletefile("b.txt", made), -1);

    // Files for the toolbox layer.
    short ref = 0;
    ASSERT_EQ(path_createfile("new.txt", made, files::fourcc("TEXT"), &ref), 0);
    EXPECT_GE(files::refnum_fd(ref), 0);
    EXPECT_EQ(path_closefile(ref), 0);
    // Closing ends the link between the reference number and its descriptor, so the lookup gives
    // -1.
    EXPECT_EQ(files::refnum_fd(ref), -1);
    // An empty file is an empty resource file (resource files are tested
    // with the temporary resource file, tests/app).
    ASSERT_EQ(path_openresfile("new.txt", made, &ref, 1), 0);
    // A resource file goes back through the toolbox's own call, not through path_closefile as
    // above.
    tb::CloseResFile(ref);
}

TEST_F(Paths, ModificationDatesAreToolboxSeconds) {
    std::string saved = files::sys_env("TZ");
    // The zone is fixed so that the expected sum holds on a machine in any zone; tzset makes the C
    // library read the variable again.
    setenv("TZ", "UTC", 1);
    tzset();
    struct timeval tv[2] = {{86400, 0}, {86400, 0}};
    ASSERT_EQ(utimes(t.at("app/help/a.txt").c_str(), tv), 0);
    unsigned long date = 0;
    ASSERT_EQ(path_getfilemoddate("a.txt", help, &date), 0);
    // The file's time was set to 86400, one day in Unix seconds. The first number is the distance
    // between the two counts, so the date is 2082931200.
    EXPECT_EQ(date, 2082844800ul + 86400ul);
    ASSERT_EQ(utimes(t.at("app/help").c_str(), tv), 0);
    ASSERT_EQ(path_getmoddate(help, &date), 0);
    EXPECT_EQ(date, 2082844800ul + 86400ul);
    if (saved.empty())
        unsetenv("TZ");
    else
        setenv("TZ", saved.c_str(), 1);
    // Needed after restoring too, or the library would keep working with UTC.
    tzset();
}

} // namespace

namespace {

// Uses no fixture, since Paths starts the layer with a shared folder. Here "common/x" exists but
// has to stay out of the list.
TEST(PathsStart, StandaloneSearchesTheProgramFolderAndItsSupportTree) {
    Capture cap;
    Tree t;
    t.dir("app/other");
    t.dir("app/support/lib");
    t.dir("common/x");
    files::InitOptions o;
    o.app_folder = t.at("app");
    o.standalone = true; // no shared folder is looked for
    files::init(o);
    // Standalone mode skips the lookup of the shared folder, so its message about using the
    // default doesn't appear.
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
    std::vector<t_path> want = {files::path_of_folder(t.at("app")),
                                files::path_of_folder(t.at("app/support")),
                                files::path_of_folder(t.at("app/support/lib"))};
    // Of the program folder's subfolders only "support" is walked, and "other" is left out.
    EXPECT_EQ(files::list_folders(files::List::search), want);

    // `usesearchpath` in standalone mode: the rest of the program folder.
    files::use_full_search_path();
    auto all = files::list_folders(files::List::search);
    // The call adds just the one folder that was missing; the three that were listed keep their
    // places before it.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.back(), files::path_of_folder(t.at("app/other")));
}

TEST(PathsStart, AFullPathTableRefusesNewFolders) {
    Capture cap;
    Tree t;
    test::start_files(t.dir("app"));
    files::State& s = files::st();
    // Fill the table up to its capacity, then let the growth fail once.
    for (int i = 0; s.highest + 1 < s.capacity; ++i)
        ASSERT_NE(files::path_of_folder(t.dir("many/" + std::to_string(i))), 0);
    // Both folders are made before the failure is armed, so that it strikes the growth of the
    // table and not the work of making a folder.
    std::string one = t.dir("one"), two = t.dir("two");
    fault::fail_after(0);
    // The failed growth is reported as 0, the value for no folder.
    EXPECT_EQ(files::path_of_folder(one), 0);
    fault::disarm();
    t_path p = files::path_of_folder(two);
    EXPECT_LT(p, 0);
    // An identifier is the negative table index. If the full table had 512 entries, growth makes
    // it 1024 and the new folder gets index 512, the first free one, so the refused folder used up
    // no entry.
    EXPECT_EQ(-p, s.capacity - 512) << "the table grew by 512";
}

} // namespace
