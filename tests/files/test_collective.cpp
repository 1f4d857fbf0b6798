// Collectives: the directory reader on good and damaged files, the search
// through open collectives, entries read as restricted files, extraction
// into the private temporary folder, and the start.
#include "files/collective.h"
#include "tests/files/tree.h"

#include "kiv/sysfile.h"

#include <cstring>
#include <filesystem>

using namespace kiv;
using kiv::test::Capture;
using kiv::test::Tree;

namespace {

// These codes match the type strings the hand-written directories use: 'iLaF' here is the "iLaF"
// that Raw::entry writes as four plain bytes.
constexpr t_fourcc kTEXT = KIV_FOURCC('T', 'E', 'X', 'T');
constexpr t_fourcc kExt = KIV_FOURCC('i', 'L', 'a', 'F');
// Kept apart from kExt because a start writes this type to the temporary folder under the entry's
// own name, as the libsupport.so check shows.
constexpr t_fourcc kLib = KIV_FOURCC('a', 'P', 'c', 's');

// Most significant byte first, whatever the machine's own order: the shifts are 24, 16, 8 and 0,
// so be(16) gives the bytes 00 00 00 10.
std::string be(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}
// The size counts the 8 bytes of tag and size as well as the data, so a 4-byte number makes a
// chunk of size 12. The tag has to be exactly four characters or the later offsets shift. No
// padding is added after odd sizes.
std::string chunk(const std::string& tag, const std::string& data) {
    return tag + be(static_cast<uint32_t>(8 + data.size())) + data;
}
// The text's closing NUL is part of the data and of the size: "a.pat" gives 8 + 5 + 1 = 14.
std::string text_field(const std::string& tag, const std::string& s) {
    return chunk(tag, s + std::string(1, '\0'));
}
std::string num_field(const std::string& tag, uint32_t v) {
    return chunk(tag, be(v));
}
// A collective written field by field: header, payload bytes, directory.
struct Raw {
    std::string payload; // follows the 16-byte header
    std::string dirs;    // the dlst chunk's data
    // Added to the directory offset in the header only; the directory itself stays where it is, so
    // any value but 0 makes the header point to the wrong place.
    uint32_t dir_offset_delta = 0;
    std::string dir_tag = "dlst";
    // Offsets count from the start of the file, so the first payload byte is 16. Nothing is
    // checked against the payload, which lets a test describe entries that overlap or run past the
    // end.
    void entry(const std::string& name, const std::string& type, uint32_t offset, uint32_t size,
               uint32_t flags = 0, const std::string& extra = "") {
        dirs += chunk("dire", text_field("fnam", name) + chunk("type", type) + num_field("of32", offset) +
                                  num_field("sz32", size) + num_field("flag", flags) + extra);
    }
    // With a 10-byte payload and no delta the directory offset is 16 + 10 = 26, which is where the
    // dlst chunk then begins.
    std::string bytes() const {
        uint32_t dir = static_cast<uint32_t>(16 + payload.size()) + dir_offset_delta;
        return "kv@c" + be(16) + be(1) + be(dir) + payload + chunk(dir_tag, dirs);
    }
};

// The returned function keeps a reference, so the string must outlive it. A read outside the
// string fails the test by itself, even when the directory reader goes on to return the expected
// error code.
files::CollectiveReader reader_of(const std::string& bytes) {
    return [&bytes](uint64_t off, size_t n, unsigned char* out) {
        // Testing the offset first keeps the subtraction from wrapping, and comparing n with what
        // is left avoids an overflow in off + n.
        if (off > bytes.size() || n > bytes.size() - off) {
            ADD_FAILURE() << "read outside the file: " << off << "+" << n;
            return false;
        }
        std::memcpy(out, bytes.data() + off, n);
        return true;
    };
}

int read_dir(const std::string& bytes, std::vector<files::CollectiveEntry>& out,
             std::vector<files::CollectiveProblem>* problems = nullptr) {
    // The reader is used up within this call, so callers may pass a temporary such as r.bytes().
    return files::collective_read_directory(reader_of(bytes), bytes.size(), out, problems);
}

TEST(CollectiveReader, BuiltCollectivesReadBack) {
    std::vector<files::CollectiveItem> items = {
        {"main.pat", kTEXT, files::kEntryOpenAtStart, "kiv v2;\r\n"},
        {"kvadd.kve", kExt, 0, std::string("\x7f" "ELF\0\1", 6)},
        {"empty", kTEXT, files::kEntryHidden, ""},
    };
    std::string bytes = files::collective_build(items);
    std::vector<files::CollectiveEntry> entries;
    ASSERT_EQ(read_dir(bytes, entries), 0);
    ASSERT_EQ(entries.size(), 3u);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(entries[i].name, items[i].name);
        EXPECT_EQ(entries[i].type, items[i].type);
        EXPECT_EQ(entries[i].flags, items[i].flags);
        // Offsets are taken from the whole file, not from the payload, so they index the built
        // bytes directly. The "empty" item checks that a size of 0 survives the round trip.
        EXPECT_EQ(bytes.substr(entries[i].offset, entries[i].size), items[i].bytes);
    }
    // Names that are not plain file names cannot be written.
    EXPECT_TRUE(files::collective_build({{"../x", kTEXT, 0, "a"}}).empty());
    // A refused name makes the whole build come back empty; the item is not merely skipped.
    EXPECT_TRUE(files::collective_build({{"a/b", kTEXT, 0, "a"}}).empty());
}

TEST(CollectiveReader, FieldsInAnyOrderAndUnknownChunksSkipped) {
    Raw r;
    r.payload = "abcdef";
    r.dirs += chunk("junk", "zzzz");
    // The fields are out of their usual order, and the "auth" chunk is 8 + 3 = 11 bytes long with
    // "of32" right behind it, so a reader that rounded sizes up to even would lose its place.
    // Offset 17 and size 3 select "bcd", inside the 6-byte payload that starts at 16.
    r.dirs += chunk("dire", chunk("what", "??") + num_field("sz32", 3) + text_field("auth", "me") +
                                num_field("of32", 17) + chunk("type", "xdll") + text_field("fnam", "lib.kve") +
                                num_field("cksm", 99));
    std::vector<files::CollectiveEntry> e;
    ASSERT_EQ(read_dir(r.bytes(), e), 0);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].name, "lib.kve");
    EXPECT_EQ(e[0].type, kExt); // "xdll" is an external library
    EXPECT_EQ(e[0].offset, 17u);
    EXPECT_EQ(e[0].size, 3u);
    EXPECT_EQ(e[0].author, "me");
    EXPECT_EQ(e[0].checksum, 99u);
}

TEST(CollectiveReader, DamagedDirectoriesAreRefused) {
    Raw good;
    good.payload = "0123456789";
    good.entry("a.pat", "TEXT", 16, 4);
    // The layout the patches below count on: header at 0, payload at 16, dlst at 26, its first
    // dire chunk at 34, 104 bytes in all.
    const std::string base = good.bytes();
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    };
    Raw wrong_tag = good;
    wrong_tag.dir_tag = "dirs";
    Raw past = good;
    past.dir_offset_delta = 1000;
    std::string huge_dlst = base;
    // Byte 30 is the size field of dlst: 26 for the chunk's start plus 4 for its tag.
    huge_dlst.replace(16 + 10 + 4, 4, be(0x7fffffff)); // the dlst chunk's size
    std::string tiny_header = base;
    // The header's own size sits at byte 4, after "kv@c", and is normally 16.
    tiny_header.replace(4, 4, be(8));
    std::string bad_chunk = base;
    // Byte 38 is the size field of dire: 34 plus 4. A chunk size below 8 could not even cover its
    // own header, and stepping by it would land inside the chunk.
    bad_chunk.replace(16 + 10 + 8 + 4, 4, be(3)); // the dire chunk's size below 8
    // The codes fall into two groups: -39 where the file ends before an offset or size says it
    // should, -1 where the bytes are there but a tag or size is wrong.
    const Case cases[] = {
        {"empty", "", -39},
        {"header cut", base.substr(0, 12), -39},
        {"directory cut", base.substr(0, base.size() - 5), -39},
        {"directory offset past the end", past.bytes(), -39},
        {"not dlst", wrong_tag.bytes(), -1},
        {"dlst larger than the file", huge_dlst, -39},
        {"header chunk too small", tiny_header, -1},
        {"chunk size below its header", bad_chunk, -1},
    };
    for (const Case& c : cases) {
        std::vector<files::CollectiveEntry> e;
        EXPECT_EQ(read_dir(c.bytes, e), c.code) << c.what;
    }
    // Every cut of a good file is refused or read without reading outside it.
    for (size_t n = 0; n < base.size(); ++n) {
        std::string cut = base.substr(0, n);
        std::vector<files::CollectiveEntry> e;
        EXPECT_NE(read_dir(cut, e), 0) << n;
    }
}

TEST(CollectiveReader, BadEntriesAreLeftOut) {
    Raw r;
    // The payload takes bytes 16 to 55, so an entry's position alone is not what rules out the bad
    // names below.
    r.payload = std::string(40, 'x');
    r.entry("ok.pat", "TEXT", 16, 10);
    r.entry("../escape.kve", "iLaF", 26, 2);
    r.entry("a/b.kve", "iLaF", 28, 2);
    r.entry("..", "iLaF", 28, 2);
    r.entry("", "TEXT", 28, 2);
    // 50 + 1000 = 1050 lies beyond the whole file, directory included, not just beyond the
    // payload.
    r.entry("past.pat", "TEXT", 50, 1000);
    // In 32 bits 0xfffffff0 + 0x20 wraps to 0x10, which would pass as an end inside the file; the
    // sum has to be checked without wrapping.
    r.entry("wrap.pat", "TEXT", 0xfffffff0u, 0x20);
    // Bytes 20 to 23 lie within those of ok.pat, 16 to 25. The entry listed first keeps them.
    r.entry("overlap.pat", "TEXT", 20, 4);
    r.entry("zero.pat", "TEXT", 20, 0); // no bytes, overlaps nothing
    // Starts exactly where ok.pat ends, which is no overlap. It also covers bytes 26 to 29, named
    // by the refused entries above, so a refused entry reserves nothing.
    r.entry("after.pat", "TEXT", 26, 4);
    std::vector<files::CollectiveEntry> e;
    std::vector<files::CollectiveProblem> problems;
    // Bad entries do not fail the directory: the result is still 0, and each one refused is listed
    // in problems in directory order.
    ASSERT_EQ(read_dir(r.bytes(), e, &problems), 0);
    std::vector<std::string> names;
    for (auto& x : e) names.push_back(x.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ok.pat", "zero.pat", "after.pat"}));
    std::vector<std::string> refused;
    for (auto& p : problems) refused.push_back(p.entry);
    EXPECT_EQ(refused, (std::vector<std::string>{"../escape.kve", "a/b.kve", "..", "", "past.pat",
                                                 "wrap.pat", "overlap.pat"}));
}

class Collectives : public ::testing::Test {
  protected:
    void SetUp() override {
        test::start_files(t.at("app"));
        // Open collectives outlive a single test's objects, and one left over would take part in
        // the next test's searches.
        files::collectives_close_all();
        files::set_collective_document_opener(record_open);
        g_opened.clear();
        g_held.clear();
        // Drops whatever set-up reported, so that a test sees only its own lines.
        cap.clear();
    }
    void TearDown() override {
        files::collectives_close_all();
        files::set_collective_document_opener(nullptr);
        files::set_collective_seam(nullptr);
    }
    std::string write(const std::string& name, const std::vector<files::CollectiveItem>& items) {
        return t.file(name, files::collective_build(items));
    }
    // Static, so it can be installed without a fixture object; what it records must then be static
    // too, and SetUp empties it. Each call is noted as name/argument count, such as "first.pat/2".
    static void record_open(t_path coll, const char* name, t_fourcc, long argc, const t_atom*) {
        g_opened.push_back(std::string(name) + "/" + std::to_string(argc));
        // Entries named "keep*" stand for documents that hold the
        // collective, as a patcher does through `frontcoll`.
        if (std::strncmp(name, "keep", 4) == 0) {
            // The object can be had this way only while the start is running; afterwards the same
            // call gives null, so a document has to take its hold here.
            t_object* c = files::collective_starting(coll);
            EXPECT_NE(c, nullptr);
            EXPECT_TRUE(files::collective_hold(c));
            g_held.push_back(c);
        }
    }
    static inline std::vector<std::string> g_opened;
    // One element for each hold taken, so the same pointer may appear twice. The pointers stay
    // here after the collective is gone, which the tests use to try late releases.
    static inline std::vector<t_object*> g_held;
    Tree t;
    Capture cap;
};

TEST_F(Collectives, SearchLooksIntoOpenCollectivesInOrder) {
    std::string a = write("a.kvf", {{"same.pat", kTEXT, 0, "from a"},
                                    {"hidden.pat", kTEXT, files::kEntryHidden, "h"},
                                    {"Mixed.Pat", kTEXT, 0, "mixed"},
                                    {"lib.kve", kExt, 0, "elf"}});
    std::string b = write("b.kvf", {{"same.pat", kTEXT, 0, "from b"}, {"only-b.pat", kTEXT, 0, "b"}});
    t_path pa = files::collective_open(a, "a.kvf", false);
    t_path pb = files::collective_open(b, "b.kvf", false);
    EXPECT_EQ(pa, 10);
    EXPECT_EQ(pb, 11);
    char name[KIV_MAX_FILENAME_CHARS];
    t_path path = 0;
    t_fourcc type = 0;
    // The name is copied in afresh before each search, so that no search depends on what an
    // earlier one left in the buffer.
    std::strcpy(name, "same.pat");
    ASSERT_EQ(locatefile_extended(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(path, pa); // the first one opened
    std::strcpy(name, "only-b.pat");
    ASSERT_EQ(locatefile_extended(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(path, pb);
    std::strcpy(name, "hidden.pat");
    // Hidden entries stay in the directory but the search passes over them.
    EXPECT_NE(locatefile_extended(name, &path, &type, nullptr, 0), 0);
    // Without case, after the exact pass.
    std::strcpy(name, "mixed.pat");
    ASSERT_EQ(locatefile_extended(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(path, pa);
    // A type that does not match ends the search at the first entry found.
    t_path found = 0;
    const t_fourcc ext[1] = {kExt};
    std::strcpy(name, "same.pat");
    // Both same.pat entries are text while only externals are asked for, so the search fails.
    EXPECT_NE(locatefile_extended(name, &found, &type, ext, 1), 0);
    std::strcpy(name, "lib.kve");
    ASSERT_EQ(locatefile_extended(name, &found, &type, ext, 1), 0);
    EXPECT_EQ(type, kExt);
    // An entry read as a file sees only its own bytes.
    t_filehandle f = nullptr;
    // Naming the collective bypasses the search order: this opens the entry of b although a search
    // for same.pat finds the one in a.
    ASSERT_EQ(path_opensysfile("same.pat", pb, &f, KIV_PERM_READ), 0);
    long eof = 0;
    sysfile_geteof(f, &eof);
    EXPECT_EQ(eof, 6);
    char buf[32] = {};
    // Asks for 32 bytes and gets back the number read, 6. A read that ran past the entry would
    // bring in the bytes that follow it in the collective.
    long n = 32;
    sysfile_read(f, &n, buf);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "from b");
    sysfile_close(f);
}

TEST_F(Collectives, ExternalsAreExtractedIntoThePrivateFolderOnly) {
    std::string a = write("x.kvf", {{"lib.kve", kExt, 0, "library bytes"}, {"doc.pat", kTEXT, 0, "d"}});
    t_path p = files::collective_open(a, "x.kvf", false);
    std::string out;
    ASSERT_EQ(files::collective_extract(p, "lib.kve", out), 0);
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::path(out).parent_path(), fs::path(files::temp_folder()));
    // The file gets a made-up name starting with "kve" instead of the entry's own, which is what
    // lets a second extraction sit beside the first.
    EXPECT_EQ(fs::path(out).filename().string().substr(0, 3), "kve");
    EXPECT_EQ(test::slurp(out), "library bytes");
    std::string again;
    ASSERT_EQ(files::collective_extract(p, "lib.kve", again), 0);
    EXPECT_NE(again, out); // a new file each time
    cap.clear();
    EXPECT_EQ(files::collective_extract(p, "doc.pat", out), -1); // not an external
    EXPECT_EQ(files::collective_extract(p, "none.kve", out), -1);
    // One line for each of the two refusals; the clear above keeps earlier output out of the
    // count.
    EXPECT_EQ(cap.lines().size(), 2u);
}

TEST_F(Collectives, StartExtractsLibrariesAndOpensStartupEntries) {
    t_atom args[2];
    args[0].kind = A_LONG;
    args[0].value.i = 1;
    args[1] = args[0];
    // The star in "init*" is an ordinary character, not a wildcard: "initsetup" is not opened.
    // "init*lib" has the right name but the wrong type.
    std::string a = write("s.kvf", {{"first.pat", kTEXT, files::kEntryOpenAtStart, "f"},
                                    {"init*setup", kTEXT, 0, "i"},
                                    {"initsetup", kTEXT, 0, "no"},
                                    {"init*lib", kExt, 0, "not a document type"},
                                    {"quiet.pat", kTEXT, files::kEntryOpenAtStart | files::kEntryHidden, "q"},
                                    {"libsupport.so", kLib, 0, "support"}});
    t_path p = files::collective_open(a, "s.kvf", true, 2, args);
    // Nothing here takes a hold, so the collective is freed once its start ends; the identifier
    // returned is still not 0 and means only that the opening worked.
    ASSERT_NE(p, 0);
    // "init*" text entries first, then the flagged ones, each in directory
    // order, with the start's arguments; a hidden entry still opens.
    EXPECT_EQ(g_opened, (std::vector<std::string>{"init*setup/2", "first.pat/2", "quiet.pat/2"}));
    // Unlike an external, a support library keeps its own name, and the file remains after the
    // collective has been freed.
    EXPECT_EQ(test::slurp(files::temp_folder() + "/libsupport.so"), "support");
}

TEST_F(Collectives, OpeningErrors) {
    EXPECT_EQ(files::collective_open(t.at("none.kvf"), "none.kvf", false), 0);
    EXPECT_TRUE(cap.has(test::err("none.kvf: error opening file")));
    Raw r;
    r.dir_tag = "nope";
    std::string bad = t.file("bad.kvf", r.bytes());
    EXPECT_EQ(files::collective_open(bad, "bad.kvf", false), 0);
    EXPECT_TRUE(cap.has(test::err("bad.kvf: error -1 making directory")));
    std::string cut = t.file("cut.kvf", r.bytes().substr(0, 10));
    EXPECT_EQ(files::collective_open(cut, "cut.kvf", false), 0);
    EXPECT_TRUE(cap.has(test::err("cut.kvf: error -39 making directory")));
    Raw names;
    names.payload = "ab";
    names.entry("../up", "TEXT", 16, 2);
    std::string n = t.file("names.kvf", names.bytes());
    // Its only entry is refused, yet the collective opens: a bad entry is reported, not treated as
    // a damaged file.
    EXPECT_NE(files::collective_open(n, "names.kvf", false), 0);
    EXPECT_TRUE(cap.has(test::err("names.kvf: entry ../up left out: its name is not a plain file name")));
}

} // namespace

bool findable(const char* file) {
    char name[KIV_MAX_FILENAME_CHARS];
    std::strcpy(name, file);
    t_path path = 0;
    t_fourcc type = 0;
    // Collectives have positive identifiers here, 10 and up, so a hit with a path of 0 or below
    // does not count as found.
    return locatefile_extended(name, &path, &type, nullptr, 0) == 0 && path > 0;
}

TEST_F(Collectives, UseCountsKeepAStartedCollectiveWhileItIsHeld) {
    // Held by two documents of its start and by an entry open as a file: it
    // stays open (and searchable) until the last of them lets go.
    std::string a = write("held.kvf", {{"keep1.pat", kTEXT, files::kEntryOpenAtStart, "1"},
                                       {"keep2.pat", kTEXT, files::kEntryOpenAtStart, "2"},
                                       {"data.txt", kTEXT, 0, "data"}});
    t_path p = files::collective_open(a, "held.kvf", true);
    ASSERT_NE(p, 0);
    ASSERT_EQ(g_held.size(), 2u);
    EXPECT_EQ(g_held[0], g_held[1]);
    EXPECT_EQ(files::collective_starting(p), nullptr); // the start is over
    // One use for each "keep" document; the start itself no longer counts. Opening data.txt makes
    // it 3, the two releases bring it to 1, and closing the file to 0.
    EXPECT_EQ(files::collective_uses(p), 2);
    t_filehandle f = nullptr;
    ASSERT_EQ(path_opensysfile("data.txt", p, &f, KIV_PERM_READ), 0);
    EXPECT_EQ(files::collective_uses(p), 3);
    files::collective_release(g_held[0]);
    files::collective_release(g_held[1]);
    EXPECT_TRUE(files::collective_is_open(p));
    EXPECT_TRUE(findable("data.txt"));
    sysfile_close(f); // `fclose`: the last use
    EXPECT_FALSE(files::collective_is_open(p));
    EXPECT_FALSE(findable("data.txt"));
    // Gone for good: releasing it again does nothing, and its identifier is
    // not given to the next collective.
    files::collective_release(g_held[0]);
    EXPECT_FALSE(files::collective_hold(g_held[0]));
    std::string b = write("next.kvf", {{"other.pat", kTEXT, 0, "o"}});
    // The count goes on from p although p is closed, so an old identifier cannot come to mean
    // another collective.
    EXPECT_EQ(files::collective_open(b, "next.kvf", false), p + 1);
}

TEST_F(Collectives, AStartThatKeepsNothingFreesTheCollective) {
    std::string a = write("once.kvf", {{"first.pat", kTEXT, files::kEntryOpenAtStart, "f"},
                                       {"lib.kve", kExt, 0, "elf"}});
    t_path p = files::collective_open(a, "once.kvf", true);
    ASSERT_NE(p, 0);
    // No "/2" here: a start without arguments passes a count of 0. The name does not begin with
    // "keep", so the opener takes no hold.
    EXPECT_EQ(g_opened, (std::vector<std::string>{"first.pat/0"}));
    EXPECT_FALSE(files::collective_is_open(p));
    EXPECT_FALSE(findable("lib.kve"));
}

TEST_F(Collectives, AnUnstartedCollectiveStaysOpenAfterItsFilesClose) {
    std::string a = write("plain.kvf", {{"a.txt", kTEXT, 0, "a"}, {"b.txt", kTEXT, 0, "b"}});
    t_path p = files::collective_open(a, "plain.kvf", false);
    ASSERT_NE(p, 0);
    // Each round takes the count from 1 to 2 and back. Opening a.txt again checks that an earlier
    // close did not use up the collective.
    for (const char* n : {"a.txt", "b.txt", "a.txt"}) {
        t_filehandle f = nullptr;
        ASSERT_EQ(path_opensysfile(n, p, &f, KIV_PERM_READ), 0);
        sysfile_close(f);
    }
    EXPECT_TRUE(files::collective_is_open(p));
    // The one use left belongs to the opening itself, which a collective opened without a start
    // keeps until it is closed.
    EXPECT_EQ(files::collective_uses(p), 1);
    EXPECT_TRUE(findable("b.txt"));
}

TEST_F(Collectives, ClosingAllLeavesNoHolderPointingAtThem) {
    // Shutdown frees every collective whatever holds it; a file still open
    // and a holder that lets go afterwards find nothing to release.
    std::string a = write("kept.kvf", {{"keep.pat", kTEXT, files::kEntryOpenAtStart, "k"},
                                       {"data.txt", kTEXT, 0, "d"}});
    t_path p = files::collective_open(a, "kept.kvf", true);
    ASSERT_EQ(g_held.size(), 1u);
    t_filehandle f = nullptr;
    ASSERT_EQ(path_opensysfile("data.txt", p, &f, KIV_PERM_READ), 0);
    // Two uses are outstanding, the document's hold and the open file, and neither delays this.
    files::collectives_close_all();
    EXPECT_FALSE(files::collective_is_open(p));
    // The file handle outlives its collective, so closing it must not count down a use that no
    // longer exists; the release below checks the same for a holder.
    sysfile_close(f);
    files::collective_release(g_held[0]);
    EXPECT_FALSE(findable("data.txt"));
}
