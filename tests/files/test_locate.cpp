// File search: the search lists, the collectives seam, full names, aliases
// and the extension retry.
#include "tests/files/tree.h"

#include <cstring>
#include <map>

using namespace kiv;
using kiv::test::Capture;
using kiv::test::Tree;

namespace {

// The length 8 keeps the zero bytes of the header; the dots after it are filler that typing
// doesn't need.
const std::string kBinaryPatch = std::string("\x02\0\0\0pkiv", 8) + "....";
const t_fourcc kTEXT = KIV_FOURCC('T', 'E', 'X', 'T');
const t_fourcc kKivb = KIV_FOURCC('k', 'i', 'v', 'b');

// A fake set of open collectives: collective 10 holds the listed names.
std::map<std::string, t_fourcc> g_coll;
// Follows the seam's convention: 0 when found, 1 when not, with found and type written only on
// success.
int coll_find(const char* name, t_path coll, const t_fourcc* types, int count, t_path* found,
              t_fourcc* type) {
    auto it = g_coll.find(name);
    // A coll of 0 asks every open collective; any number other than 0 and 10 finds nothing.
    if (it == g_coll.end() || (coll && coll != 10)) return 1;
    // A count of 0 means that any type will do. Otherwise a name held under another type is a
    // miss, just like an unknown name.
    if (count > 0 && std::find(types, types + count, it->second) == types + count) return 1;
    *found = 10;
    *type = it->second;
    return 0;
}
const files::CollectiveSeam kSeam = {coll_find, nullptr, nullptr};

// Fixture with one searched program folder and several folders beside it that the search list
// doesn't reach. The collective map, the seam and the missing-file switch outlive a test, so SetUp
// and TearDown put them back.
class Locate : public ::testing::Test {
  protected:
    void SetUp() override {
        t.file("app/patches/synth.pat", "max v2;\r\n");
        t.file("app/patches/bin.pat", kBinaryPatch);
        t.file("app/patches/notes.txt", "notes");
        t.file("app/patches/h.help", "help text");
        // Bait for the extension retry: "x.txt" must not turn into this name.
        t.file("app/patches/x.txt.txt", "doubled");
        t.file("app/patches/song.bin", std::string("MThd\0\0\0\6", 8));
        t.file("app/data/readme.xyz", std::string("\0\1", 2));
        t.file("app/data/dup.txt", "search");
        t.file("elsewhere/real.pat", kBinaryPatch);
        t.file("elsewhere/a.txt", "a");
        // A second "dup.txt", off the search list, that is found only after its folder becomes the
        // default one.
        t.file("outside/dup.txt", "default");
        // Lies directly above the program folder, so a name that climbs with ".." would reach a
        // real file if it were followed.
        t.file("secret.txt", "not for documents");
        t.link("app/patches/link.pat", t.at("elsewhere/real.pat"));
        // The tree has to be complete first, as starting builds the search list from the folders
        // it finds. The identifiers below are asked for only afterwards.
        test::start_files(t.at("app"));
        patches = files::path_of_folder(t.at("app/patches"));
        elsewhere = files::path_of_folder(t.at("elsewhere"));
        g_coll.clear();
        files::set_collective_seam(&kSeam);
        cap.clear();
    }
    void TearDown() override {
        // Runs even when a failed ASSERT leaves a test early, so the next test doesn't inherit the
        // fake collective or a disk search that is switched off.
        files::set_collective_seam(nullptr);
        files::set_missing_file_search(true);
    }
    std::string where(t_path p) {
        std::string s;
        files::folder_path(p, s);
        return s;
    }

    Capture cap;
    Tree t;
    t_path patches = 0, elsewhere = 0;
};

// Runs locatefile with its two document types. The name buffer is both input and output: on
// success it holds the name as found and p its folder.
TEST_F(Locate, DocumentsByNameThroughTheSearchList) {
    struct Case {
        const char* name;
        const char* folder; // nullptr: not found
        short binary;
        const char* found_as;
    } cases[] = {
        {"synth.pat", "app/patches", 0, "synth.pat"},
        {"bin.pat", "app/patches", 1, "bin.pat"},
        {"notes.txt", "app/patches", 0, "notes.txt"},
        {"Synth.pat", "app/patches", 0, "synth.pat"}, // found without case, as it is named
        {"readme.xyz", nullptr, 0, ""},           // neither "kivb" nor "TEXT"
        {"link.pat", "elsewhere", 1, "real.pat"}, // an alias: its target
        {"./patches/synth.pat", "app/patches", 0, "synth.pat"},
        {"../secret.txt", nullptr, 0, ""}, // never outside a searched folder
        {"./../secret.txt", nullptr, 0, ""},
        {"patches", nullptr, 0, ""}, // a folder is no document
    };
    for (const Case& c : cases) {
        // A writable copy is needed because the call replaces the name, for instance "Synth.pat"
        // by "synth.pat".
        char name[KIV_MAX_FILENAME_CHARS];
        std::strcpy(name, c.name);
        t_path p = 0;
        // Neither 0 nor 1, so the check below proves that the call wrote it.
        short binary = -1;
        short r = locatefile(name, &p, &binary);
        if (!c.folder) {
            EXPECT_EQ(r, 1) << c.name;
            continue;
        }
        ASSERT_EQ(r, 0) << c.name;
        EXPECT_EQ(where(p), t.at(c.folder)) << c.name;
        // 1 stands for "kivb" and 0 for "TEXT". For "link.pat" it describes the alias's target.
        EXPECT_EQ(binary, c.binary) << c.name;
        EXPECT_STREQ(name, c.found_as) << c.name;
    }
    EXPECT_TRUE(cap.lines().empty()) << "misses are silent: " << cap.text();
}

// The search runs twice over the whole list: first for the name as written, then without case. So
// "lead.pat" is found in app/later although app/cased, with its "Lead.pat", comes earlier. The
// tree needs a file system that tells "BASS.pat" from "Bass.pat".
TEST_F(Locate, NamesWithoutCaseWhenNothingMatchesAsWritten) {
    t.file("app/cased/Drum.pat", "max v2;\r\n");
    t.file("app/cased/LOOP.PAT", "max v2;\r\n");
    t.file("app/cased/BASS.pat", "max v2;\r\n"); // "BASS.pat" < "Bass.pat" by bytes
    t.file("app/cased/Bass.pat", "max v2;\r\n");
    t.file("app/cased/Lead.pat", "max v2;\r\n");
    t.file("app/later/lead.pat", "max v2;\r\n"); // an exact match, later in the list
    t.file("app/later/Pad.pat", "max v2;\r\n");
    // A folder whose name merely begins like the wanted file; it must not be taken for "Pad.pat".
    t.dir("app/later/pad.pat.d");
    // Started again because the folders made above are not on the list that SetUp built.
    test::start_files(t.at("app"));
    struct Case {
        const char* name;
        const char* folder; // nullptr: not found
        const char* found_as;
        bool extended; // locatefile_extended with "TEXT" (extension retry)
    } cases[] = {
        {"drum.pat", "app/cased", "Drum.pat", false},
        {"DRUM.PAT", "app/cased", "Drum.pat", false},
        {"loop.pat", "app/cased", "LOOP.PAT", false},
        {"bass.pat", "app/cased", "BASS.pat", false}, // the first in the folder's order
        {"lead.pat", "app/later", "lead.pat", false}, // exact wins over an earlier caseless
        {"LEAD.pat", "app/cased", "Lead.pat", false}, // no exact: the first folder's
        {"drum", "app/cased", "Drum.pat", true},      // with the extension retry
        {"pad", "app/later", "Pad.pat", true},
        {"nothing.pat", nullptr, "", false},
    };
    for (const Case& c : cases) {
        char name[KIV_MAX_FILENAME_CHARS];
        std::strcpy(name, c.name);
        t_path p = 0;
        short binary = 0;
        t_fourcc type = 0;
        // Only the extended call appends extensions. "drum" fails as written and as "drum.txt",
        // then matches "Drum.pat" without case.
        short r = c.extended ? locatefile_extended(name, &p, &type, &kTEXT, 1) : locatefile(name, &p, &binary);
        if (!c.folder) {
            EXPECT_EQ(r, 1) << c.name;
            EXPECT_STREQ(name, c.name);
            continue;
        }
        ASSERT_EQ(r, 0) << c.name;
        EXPECT_EQ(where(p), t.at(c.folder)) << c.name;
        EXPECT_STREQ(name, c.found_as) << c.name;
    }
    // A file added later is seen: the folder's names are read again when
    // the folder changes.
    t.file("app/cased/Snare.pat", "max v2;\r\n");
    char name[KIV_MAX_FILENAME_CHARS] = "snare.pat";
    t_path p = 0;
    // The binary argument may be null when the caller doesn't need the kind.
    ASSERT_EQ(locatefile(name, &p, nullptr), 0);
    EXPECT_STREQ(name, "Snare.pat");
}

TEST_F(Locate, DefaultFolderComesBeforeTheSearchList) {
    char name[KIV_MAX_FILENAME_CHARS] = "dup.txt";
    t_path p = 0;
    short binary = 0;
    ASSERT_EQ(locatefile(name, &p, &binary), 0);
    EXPECT_EQ(where(p), t.at("app/data"));
    // The folder is off the search list, so it becomes the default one and its "dup.txt" hides the
    // one in app/data.
    path_setdefault(files::path_of_folder(t.at("outside")), 0);
    ASSERT_EQ(locatefile(name, &p, &binary), 0);
    EXPECT_EQ(where(p), t.at("outside"));
}

// After a miss, the primary extensions of the wanted types are appended in the order they were
// registered: "synth" is tried as "synth.txt", then found as "synth.pat".
TEST_F(Locate, ExtensionRetry) {
    struct Case {
        const char* name;
        const char* want; // the name found, nullptr: not found
    } cases[] = {
        {"notes", "notes.txt"}, // ".txt" registered for "TEXT"
        {"synth", "synth.pat"}, // ".pat" too, after ".txt"
        {"x.txt", nullptr},     // already has a "TEXT" extension: no x.txt.txt
        {"h", nullptr},         // ".help" is a secondary extension: not tried
        {"nothing", nullptr},
    };
    for (const Case& c : cases) {
        char name[KIV_MAX_FILENAME_CHARS];
        std::strcpy(name, c.name);
        t_path p = 0;
        t_fourcc type = 0;
        short r = locatefile_extended(name, &p, &type, &kTEXT, 1);
        if (!c.want) {
            EXPECT_EQ(r, 1) << c.name;
            EXPECT_STREQ(name, c.name) << "a miss leaves the name alone";
            continue;
        }
        ASSERT_EQ(r, 0) << c.name;
        EXPECT_STREQ(name, c.want);
        EXPECT_EQ(type, kTEXT);
        EXPECT_EQ(p, patches);
    }
    // Without types: no retry; any type matches.
    char name[KIV_MAX_FILENAME_CHARS] = "readme.xyz";
    t_path p = 0;
    // Starts nonzero so that the 0 expected below has to come from the call.
    t_fourcc type = 1;
    ASSERT_EQ(locatefile_extended(name, &p, &type, nullptr, 0), 0);
    // With no types given the file is accepted untyped: neither its extension nor its bytes lead
    // to a type here.
    EXPECT_EQ(type, 0u);
    std::strcpy(name, "notes");
    EXPECT_EQ(locatefile_extended(name, &p, &type, nullptr, 0), 1);
}

// ".bin" belongs to no type, so the sniffers of the wanted types decide. The "WAVE" test fails on
// MThd and the "Midi" test succeeds, which selects sounds[1].
TEST_F(Locate, UnregisteredExtensionsAreTypedByTheirBytes) {
    const t_fourcc sounds[] = {KIV_FOURCC('W', 'A', 'V', 'E'), KIV_FOURCC('M', 'i', 'd', 'i')};
    char name[KIV_MAX_FILENAME_CHARS] = "song.bin";
    t_path p = 0;
    t_fourcc type = 0;
    ASSERT_EQ(locatefile_extended(name, &p, &type, sounds, 2), 0);
    EXPECT_EQ(type, sounds[1]);
    // The same file is refused as "TEXT": a missing registration doesn't make a file text.
    EXPECT_EQ(locatefile_extended(name, &p, &type, &kTEXT, 1), 1);
}

TEST_F(Locate, FullNames) {
    std::string full = t.at("elsewhere/a.txt");
    // Has to hold a whole path on input, unlike the other tests' buffers, which hold only a file
    // name.
    char name[KIV_MAX_PATH_CHARS];
    std::strcpy(name, full.c_str());
    t_path p = 0;
    t_fourcc type = 0;
    ASSERT_EQ(locatefile_extended(name, &p, &type, &kTEXT, 1), 0);
    // The folder isn't on the search list; a full name is split into folder and file instead of
    // being searched for.
    EXPECT_EQ(p, elsewhere);
    EXPECT_STREQ(name, "a.txt");

    // A full name whose file is elsewhere than named: only a collective may
    // hold it, never the search path.
    std::strcpy(name, "sub/notes.txt");
    // A "notes.txt" does exist in a searched folder, so this miss shows that the last part of the
    // name isn't looked up there.
    EXPECT_EQ(locatefile_extended(name, &p, &type, &kTEXT, 1), 1);
    g_coll["notes.txt"] = kTEXT;
    // The miss above left the name as "sub/notes.txt". Now its last part is found in the
    // collective, and the name is cut down to it.
    ASSERT_EQ(locatefile_extended(name, &p, &type, &kTEXT, 1), 0);
    EXPECT_EQ(p, 10);
    EXPECT_STREQ(name, "notes.txt");

    // The wrong type for a full name that exists.
    std::strcpy(name, full.c_str());
    EXPECT_EQ(locatefile_extended(name, &p, &type, &kKivb, 1), 1);
    // A climb out is only a name: not found.
    std::strcpy(name, "../secret.txt");
    EXPECT_EQ(locatefile_extended(name, &p, &type, &kTEXT, 1), 1);
}

// The collective and the disk both hold "synth.pat" with different types, so the binary value
// shows which one answered: 1 for the collective's "kivb", where the disk's text file would give
// 0.
TEST_F(Locate, CollectivesAreSearchedFirst) {
    g_coll["synth.pat"] = kKivb;
    char name[KIV_MAX_FILENAME_CHARS] = "synth.pat";
    t_path p = 0;
    short binary = 0;
    ASSERT_EQ(locatefile(name, &p, &binary), 0);
    EXPECT_EQ(p, 10);
    EXPECT_EQ(binary, 1);

    // With the missing-file search off, the disk is not searched.
    files::set_missing_file_search(false);
    std::strcpy(name, "notes.txt");
    // The file is on the disk, so the miss comes from the switch alone. locatefile and
    // locatefile_extended each post their own wording.
    EXPECT_EQ(locatefile(name, &p, &binary), 1);
    EXPECT_TRUE(cap.has(test::err("notes.txt: can't find in collective"))) << cap.text();
    t_fourcc type = 0;
    std::strcpy(name, "notes");
    EXPECT_EQ(locatefile_extended(name, &p, &type, &kTEXT, 1), 1);
    EXPECT_TRUE(cap.has(test::err("notes: no such file in collective"))) << cap.text();
    g_coll["notes.txt"] = kTEXT;
    // Removes the two messages above, so the later check covers only the successful retry.
    cap.clear();
    ASSERT_EQ(locatefile_extended(name, &p, &type, &kTEXT, 1), 0)
        << "the retry asks the collectives";
    EXPECT_STREQ(name, "notes.txt");
    EXPECT_TRUE(cap.lines().empty());
    std::strcpy(name, "bin.pat");
    // "bin.pat" has the right type on the disk, but with the disk search off it isn't looked for
    // there.
    EXPECT_EQ(locatefiletype(name, &p, kKivb, 0), 1);
    EXPECT_TRUE(cap.lines().empty()) << "locatefiletype fails silently";
}

TEST_F(Locate, ListAndTypeVariants) {
    g_coll["notes.txt"] = kTEXT;
    char name[KIV_MAX_FILENAME_CHARS] = "notes.txt";
    t_path p = 0;
    t_fourcc type = 0;
    // The collective holds this name too, yet the result is the disk folder: this variant goes to
    // the search list directly.
    ASSERT_EQ(locatefilelist(name, &p, &type, &kTEXT, 1), 0);
    EXPECT_EQ(p, patches) << "no collectives";
    std::strcpy(name, "notes");
    EXPECT_EQ(locatefilelist(name, &p, &type, &kTEXT, 1), 1) << "no retry";

    std::strcpy(name, "bin.pat");
    // Takes two accepted types, and matching one is enough; a 0 in the second place adds none.
    ASSERT_EQ(locatefiletype(name, &p, kKivb, KIV_FOURCC('k', 'i', 'v', '2')), 0);
    EXPECT_EQ(p, patches);
    EXPECT_EQ(locatefiletype(name, &p, kTEXT, 0), 1);
    std::strcpy(name, "notes.txt");
    ASSERT_EQ(locatefiletype(name, &p, kTEXT, 0), 0);
    // Unlike locatefilelist, this variant asks the collectives first.
    EXPECT_EQ(p, 10);
}

} // namespace
