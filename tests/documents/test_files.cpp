// Document files: text written with ";" and CR LF, read with any line
// ending; failures reported with the file's name; the old file survives a
// failed write.
#include "documents/documents.h"
#include "files/files.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace kiv;
using kiv::test::Capture;
using kiv::test::err;
namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kiv-docs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        b = binbuf_new();
    }
    void TearDown() override {
        freeobject(reinterpret_cast<t_object*>(b));
        fs::remove_all(dir);
    }
    std::string path(const char* name) const { return (dir / name).string(); }
    void put(const char* name, const std::string& bytes) const {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    std::string get(const char* name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void set(const std::string& text) {
        std::string t = text;
        char* p = t.data();
        ASSERT_EQ(binbuf_text(b, &p, (long)t.size()), 0);
    }
    fs::path dir;
    t_binbuf* b = nullptr;
    Capture cap;
};

} // namespace

TEST_F(Files, WriteThenReadAnyLineEnding) {
    set("kiv v2; #N vpatcher 10 20 300 400; #P newex 100 100 45 196617 metro 500; #P pop;");
    ASSERT_EQ(binbuf_write_path(b, path("a.pat").c_str(), false), 0);
    std::string written = get("a.pat");
    EXPECT_EQ(written,
              "kiv v2;\r\n#N vpatcher 10 20 300 400;\r\n#P newex 100 100 45 196617 metro 500;\r\n"
              "#P pop;\r\n");

    std::string expected = binbuf_string(b);
    for (const char* eol : {"\n", "\r\n", "\r"}) {
        std::string text = "kiv v2;" + std::string(eol) + "#N vpatcher 10 20 300 400;" + eol +
                           "#P newex 100 100 45 196617 metro 500;" + eol + "#P pop;" + eol;
        put("b.pat", text);
        ASSERT_EQ(binbuf_read_path(b, path("b.pat").c_str(), false), 0);
        EXPECT_EQ(binbuf_string(b), expected);
    }
    EXPECT_EQ(last_read_format(), DocFormat::text);
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST_F(Files, ReadFailuresAreReported) {
    set("keep me");
    EXPECT_NE(binbuf_read_path(b, path("missing.txt").c_str(), false), 0);
    EXPECT_EQ(binbuf_count(b), 0); // emptied
    EXPECT_NE(binbuf_read_path(b, dir.c_str(), false), 0);
    EXPECT_NE(binbuf_read_path(b, path("x.kivb").c_str(), true), 0);
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{err("missing.txt: can't load, error -43 (file not found)"),
                                        err(dir.filename().string() + ": can't load, error -43 (a folder, not a file)"),
                                        err("x.kivb: error -43 opening file (file not found)")}));
}

// A write that cannot complete leaves the old file as it was.
TEST_F(Files, FailedWriteKeepsTheOldFile) {
    set("new content;");
    EXPECT_NE(binbuf_write_path(b, path("nofolder/a.txt").c_str(), false), 0);
    EXPECT_EQ(cap.lines().back(), err("a.txt: error -43 creating file (file not found)"));

    put("old.txt", "old;\r\n");
    fs::create_directory(dir / "old.txt.d");
    // The target is a folder: nothing is replaced.
    EXPECT_NE(binbuf_write_path(b, path("old.txt.d").c_str(), false), 0);
    EXPECT_TRUE(fs::is_directory(dir / "old.txt.d"));
    EXPECT_EQ(get("old.txt"), "old;\r\n");

    // A successful write replaces it, keeping its permissions, and leaves no
    // temporary file behind.
    ::chmod(path("old.txt").c_str(), 0640);
    ASSERT_EQ(binbuf_write_path(b, path("old.txt").c_str(), false), 0);
    EXPECT_EQ(get("old.txt"), "new content;\r\n");
    struct stat st;
    ASSERT_EQ(::stat(path("old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2); // old.txt and old.txt.d

    // Through a symbolic link: the file it names is replaced, the link stays.
    fs::create_symlink(dir / "old.txt", dir / "link.txt");
    set("via link;");
    ASSERT_EQ(binbuf_write_path(b, path("link.txt").c_str(), false), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(get("old.txt"), "via link;\r\n");
}

TEST_F(Files, ReadToHandle) {
    put("t.txt", "one\r\ntwo\rthree\nfour");
    char** h = nullptr;
    long n = -1;
    ASSERT_EQ(readtohandle_path(path("t.txt").c_str(), &h, &n), 0);
    EXPECT_EQ(std::string(*h, (size_t)n), "one\ntwo\nthree\nfour");
    disposhandle(h);
    put("empty.txt", "");
    ASSERT_EQ(readtohandle_path(path("empty.txt").c_str(), &h, &n), 0);
    EXPECT_EQ(n, 0);
    disposhandle(h);
    EXPECT_NE(readtohandle_path(path("none.txt").c_str(), &h, &n), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{err("none.txt: can't open")});
}

// The exported forms name a file by folder and name; folder 0 is the
// current folder.
TEST_F(Files, ExportedFormsByFolderAndName) {
    std::string cwd = fs::current_path().string();
    fs::current_path(dir);
    set("a b;");
    EXPECT_EQ(binbuf_write(b, "c.txt", 0, 0), 0);
    binbuf_clear(b);
    EXPECT_EQ(binbuf_read(b, "c.txt", 0, 0), 0);
    EXPECT_EQ(binbuf_string(b), "a b;\r\n");
    char** h = nullptr;
    long n = 0;
    EXPECT_EQ(readtohandle(path("c.txt").c_str(), 0, &h, &n), 0);
    EXPECT_EQ(n, 5); // "a b;" and LF
    disposhandle(h);
    EXPECT_NE(binbuf_read(b, "gone.txt", 0, 0), 0);
    fs::current_path(cwd);
    EXPECT_NE(binbuf_read(b, "c.txt", -3, 0), 0); // no such folder yet
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{err("gone.txt: can't load, error -43 (file not found)"),
                                                     err("c.txt: can't load, error -43 (file not found)")}));

    // With the path service's resolver installed, folders are its to name.
    static std::string s_dir;
    s_dir = dir.string();
    set_path_resolver([](t_path p, std::string_view name, std::string& out) {
        if (p != -3) return -1;
        out = s_dir + "/" + std::string(name);
        return 0;
    });
    binbuf_clear(b);
    EXPECT_EQ(binbuf_read(b, "c.txt", -3, 0), 0);
    EXPECT_EQ(binbuf_string(b), "a b;\r\n");
    set_path_resolver(nullptr);
}

// The path service's own resolver, as start-up installs it.
TEST_F(Files, ThroughThePathService) {
    set_path_resolver(&files::full_path);
    t_path folder = files::path_of_folder(dir.string());
    ASSERT_NE(folder, 0);
    set("through the path service;");
    EXPECT_EQ(binbuf_write(b, "d.txt", folder, 0), 0);
    EXPECT_EQ(get("d.txt"), "through the path service;\r\n");
    binbuf_clear(b);
    EXPECT_EQ(binbuf_read(b, "d.txt", folder, 0), 0);
    EXPECT_EQ(binbuf_string(b), "through the path service;\r\n");
    char** h = nullptr;
    long n = 0;
    EXPECT_EQ(readtohandle("d.txt", folder, &h, &n), 0);
    disposhandle(h);
    set_path_resolver(nullptr);
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

// Toolfiles: written through the buffer across its 512-byte boundary, read
// back byte by byte and in blocks, freed (flushed and closed) with
// freeobject; a file that is not there is reported.
TEST_F(Files, ToolfilesWriteAndReadThroughTheirBuffer) {
    static std::string s_dir;
    s_dir = dir.string();
    set_path_resolver([](t_path p, std::string_view name, std::string& out) {
        if (p != -3) return -1;
        out = s_dir + "/" + std::string(name);
        return 0;
    });
    const t_path folder = -3;
    std::string data;
    for (int i = 0; i < 1300; ++i) data.push_back(static_cast<char>(i * 7));
    t_toolfile* w = toolfile_new("tool.bin", folder, KIV_FOURCC('k', 'i', 'v', 'b'));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(toolfile_fwrite(w, data.data(), 5), 5);
    EXPECT_EQ(toolfile_fwrite(w, data.data() + 5, 1295), 1295);
    EXPECT_EQ(toolfile_getc(w), -1); // not for reading
    freeobject(reinterpret_cast<t_object*>(w));
    EXPECT_EQ(get("tool.bin"), data);

    t_toolfile* r = toolfile_new("tool.bin", folder, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(toolfile_getc(r), static_cast<unsigned char>(data[0]));
    std::string back(1299, '\0');
    EXPECT_EQ(toolfile_fread(r, back.data(), 2000), 1299);
    EXPECT_EQ(back, data.substr(1));
    EXPECT_EQ(toolfile_getc(r), -1);
    EXPECT_EQ(toolfile_fread(r, back.data(), 10), 0);
    EXPECT_EQ(toolfile_fwrite(r, "x", 1), 0); // not for writing
    freeobject(reinterpret_cast<t_object*>(r));

    EXPECT_EQ(toolfile_new("none.bin", folder, 0), nullptr);
    EXPECT_TRUE(cap.has(err("none.bin: error -43 opening file")));
    set_path_resolver(nullptr);
}

// A document read a part at a time gives the atoms of the whole text parsed
// at once, whatever falls at the end of the reader's 64 KB window: a run of
// blanks, a token longer than the longest token, a quoted stretch, an escape,
// a "$1", an opening quote left open. Each part but the last ends with ";".
TEST_F(Files, DocumentReaderPartsParseAsTheWholeText) {
    auto atoms_of = [](t_binbuf* bb, std::vector<std::pair<int, std::string>>& out) {
        long i = 0, v = 0;
        t_atom a;
        while (binbuf_getatom(bb, &i, &v, &a) == 0) {
            std::string t = a.kind == A_SYMBOL || a.kind == A_DOLLAR_SYMBOL
                                ? a.value.sym->name
                                : a.kind == A_FLOAT ? std::to_string(a.value.f)
                                                    : std::to_string(a.value.i);
            out.emplace_back(static_cast<int>(a.kind), t);
        }
    };
    const std::string tails[] = {"word",         "\"two words\"", "\\;escaped", "$1",
                                 "12.5",         "\"open",         std::string(5000, 'q')};
    const long blanks[] = {0, 20000, 140000};
    t_binbuf* part = binbuf_new();
    for (long window : {65536L, 16L}) // a small one: nearly every token at its end
    for (const std::string& tail : tails)
        for (long run : blanks)
            for (long shift = -4; shift <= 4; ++shift) {
                if (window == 16 && shift != 0) continue;
                SCOPED_TRACE(tail.substr(0, 12) + ", blanks " + std::to_string(run) + ", shift " +
                             std::to_string(shift) + ", window " + std::to_string(window));
                // The tail (after the blanks) begins near the end of the
                // first window less the reader's look-ahead, or at the
                // window's end itself.
                long at = (run ? 65536 - 8192 : 65536) + shift;
                std::string text = "\xEF\xBB\xBFkiv v2;\r\n";
                while (static_cast<long>(text.size()) < at - 80)
                    text += "#P message 1 2 3 4 5 6 7 8 9 a b c;\r\n";
                text += std::string(static_cast<size_t>(at - static_cast<long>(text.size())), 'x');
                text += std::string(static_cast<size_t>(run), ' ') + tail + " ; last one";
                put("big.pat", text);
                ASSERT_EQ(document_read_path(b, path("big.pat").c_str(), false, "big.pat"), 0);
                std::vector<std::pair<int, std::string>> whole, parts;
                atoms_of(b, whole);
                DocumentReader reader(window);
                ASSERT_EQ(reader.open(path("big.pat").c_str(), false, "big.pat"), 0);
                int got, count = 0;
                while ((got = reader.next(part, 300)) > 0) {
                    std::vector<std::pair<int, std::string>> these;
                    atoms_of(part, these);
                    ASSERT_FALSE(these.empty());
                    if (these.back().first != A_SEMICOLON) {
                        EXPECT_EQ(reader.next(part, 300), 0); // only the last part
                    }
                    parts.insert(parts.end(), these.begin(), these.end());
                    binbuf_clear(part);
                    ++count;
                }
                EXPECT_EQ(got, 0);
                EXPECT_GT(count, 10);
                EXPECT_EQ(parts, whole);
            }
    freeobject(reinterpret_cast<t_object*>(part));
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}
