// Binary patch documents through the loader: the same patch as binary and
// as text loads into the same patcher and each writes back to itself; a
// binary document cut at every byte, or damaged inside, loads what its
// complete atoms hold, as the text of those atoms would.
#include "tests/patcher/env.h"

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace kiv;
using namespace kiv::test;
namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class BinaryDocuments : public PatcherTest {
  protected:
    void SetUp() override {
        PatcherTest::SetUp();
        char tmpl[] = "/tmp/kiv-bindoc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        PatcherTest::TearDown();
        fs::remove_all(dir);
    }
    std::string put(const char* name, const std::string& bytes) {
        std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string encode(const std::string& text) {
        t_binbuf* b = binbuf_new();
        char* t = const_cast<char*>(text.data());
        binbuf_text(b, &t, static_cast<long>(text.size()));
        std::string out;
        binary_encode(b, out);
        freeobject(reinterpret_cast<t_object*>(b));
        return out;
    }
    // The text of the atoms a binary document holds before any damage,
    // read without a word on the console.
    std::string kept_text(const std::string& bytes) {
        t_binbuf* b = binbuf_new();
        binary_decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), b, "x",
                      BinaryReader::loader);
        std::string s = binbuf_string(b);
        freeobject(reinterpret_cast<t_object*>(b));
        cap.clear();
        return s;
    }
    // What a text document loads to: its console lines and the document
    // the patcher writes ("" when nothing loads).
    std::pair<std::vector<std::string>, std::string> text_load(const std::string& text,
                                                               const char* name) {
        cap.clear();
        t_patcher* p = load_text(text, name, true);
        std::pair<std::vector<std::string>, std::string> r{cap.lines(), p ? save_text(p) : ""};
        patcher::free_all();
        cap.clear();
        return r;
    }
    fs::path dir;
};

const std::string kFixtures = std::string(KIV_TEST_PATCHES) + "/binary/";

} // namespace

TEST_F(BinaryDocuments, SamePatchAsBinaryAndTextWritesBackToItself) {
    const std::string bin = read_file(kFixtures + "loadbang.pat");
    const std::string text = read_file(kFixtures + "loadbang_text.pat");
    ASSERT_FALSE(bin.empty());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(bin, encode(text)); // the fixtures are the same atoms

    t_patcher* b = patcher::load_document(kFixtures + "loadbang.pat");
    ASSERT_NE(b, nullptr);
    std::vector<std::string> bin_console = cap.lines();
    cap.clear();
    t_patcher* t = patcher::load_document(kFixtures + "loadbang_text.pat");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(cap.lines(), bin_console);
    EXPECT_EQ(save_text(b), text);
    EXPECT_EQ(save_text(t), text);

    // Each is saved in its own form, byte for byte.
    EXPECT_TRUE(b->binary);
    EXPECT_FALSE(t->binary);
    ASSERT_EQ(patcher::save_document(b, (dir / "b.pat").string()), 0);
    ASSERT_EQ(patcher::save_document(t, (dir / "t.pat").string()), 0);
    EXPECT_EQ(read_file((dir / "b.pat").string()), bin);
    EXPECT_EQ(read_file((dir / "t.pat").string()), text);
    // And what was saved loads again, in its form.
    t_patcher* again = patcher::load_document((dir / "b.pat").string());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->binary);
    EXPECT_EQ(save_text(again), text);
}

// A few cuts, with what they report.
TEST_F(BinaryDocuments, CutDocumentsReport) {
    const std::string bin = read_file(kFixtures + "loadbang.pat");
    const std::string not_patch = err("cut.pat: not a patch document");
    struct Case {
        size_t at;
        std::vector<std::string> console;
        bool loads;
    } cases[] = {
        {0, {not_patch}, false},
        {3, {not_patch}, false}, // too short for a header: read as text
        {4, {not_patch}, false}, // a header and nothing else
        {6, {err("cut.pat: file ends inside the atom at byte 4"), not_patch}, false},
        // The last ";" is not needed: the patch loads and runs.
        {bin.size() - 1, {"print: hello 1.500000 -5 70000 200 7 ", "print: world "}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        std::string path = put("cut.pat", bin.substr(0, c.at));
        cap.clear();
        t_patcher* p = patcher::load_document(path);
        EXPECT_EQ(cap.lines(), c.console);
        EXPECT_EQ(p != nullptr, c.loads);
        patcher::free_all();
    }
}

// Cut at every byte, a binary document loads what the text of its complete
// atoms loads (nothing, and "not a patch document", when they do not begin
// like a patch), with the same words on the console, after saying where the
// cut fell when it fell inside an atom. Nothing stays bound.
TEST_F(BinaryDocuments, CutAtEveryByteLoadsWhatItsCompleteAtomsHold) {
    const std::string bin = read_file(kFixtures + "loadbang.pat");
    ASSERT_GT(bin.size(), 100u);
    // Where each atom starts.
    std::vector<size_t> starts;
    {
        t_binbuf* b = binbuf_new();
        for (size_t n = 4; n <= bin.size(); ++n) {
            binbuf_clear(b);
            binary_decode(reinterpret_cast<const unsigned char*>(bin.data()), n, b, "x",
                          BinaryReader::loader);
            if (cap.lines().empty()) starts.push_back(n);
            cap.clear();
        }
        freeobject(reinterpret_cast<t_object*>(b));
    }
    for (size_t n = 4; n < bin.size(); ++n) {
        SCOPED_TRACE(n);
        std::string cut = bin.substr(0, n);
        std::string text = kept_text(cut);
        auto [want_console, want_doc] = text_load(text, "cut.pat");
        bool inside = std::find(starts.begin(), starts.end(), n) == starts.end();
        if (inside) {
            size_t atom = *std::prev(std::upper_bound(starts.begin(), starts.end(), n));
            want_console.insert(want_console.begin(),
                                err("cut.pat: file ends inside the atom at byte " + std::to_string(atom)));
        }
        std::string path = put("cut.pat", cut);
        cap.clear();
        t_patcher* p = patcher::load_document(path);
        EXPECT_EQ(cap.lines(), want_console);
        EXPECT_EQ(p ? save_text(p) : "", want_doc);
        EXPECT_EQ(sym::hashP->thing, nullptr);
        patcher::free_all();
    }
}

// Damage inside a binary document: the records before it load, the
// patcher left open is closed, and the rest is reported.
TEST_F(BinaryDocuments, DamagedDocumentsLoadWhatTheyCan) {
    const std::string head = doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P newex 10 10 40 196617 tnode 0 1 a",
                                  "#P newex 10 50 40 196617 tnode 1 0 b"});
    const std::string kept = head + doc({"#P pop"});
    std::string deep = "kiv v2;\r\n";
    for (int i = 0; i < 205; ++i)
        deep += "#N vpatcher 0 0 50 50;\r\n";
    deep += "#P newex 5 5 30 196617 tnode 0 0 in;\r\n";
    for (int i = 0; i < 205; ++i)
        deep += "#P pop;\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> console;
        std::string out; // "" when nothing loads
    } cases[] = {
        {"byte_starting_no_atom", encode(head) + "\x35" + "\x7f\x7f",
         {err("d.pat: bad file byte 53 at byte " + std::to_string(encode(head).size())),
          err("d.pat: document ends inside a patcher")},
         kept},
        {"index_beyond_the_table", encode(head) + "\x31\x7f",
         {err("d.pat: symbol index 127 out of range (9 known) at byte " +
              std::to_string(encode(head).size())),
          err("d.pat: document ends inside a patcher")},
         kept},
        {"text_of_a_symbol_cut", encode(head) + "\x79" "newe",
         {err("d.pat: file ends inside the atom at byte " + std::to_string(encode(head).size())),
          err("d.pat: document ends inside a patcher")},
         kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = put("d.pat", c.bytes);
        cap.clear();
        t_patcher* p = patcher::load_document(path);
        EXPECT_EQ(cap.lines(), c.console);
        EXPECT_EQ(p ? save_text(p) : "", c.out);
        EXPECT_EQ(sym::hashP->thing, nullptr);
        patcher::free_all();
    }

    // Nesting too deep reads as its text does.
    auto [console, out] = text_load(deep, "d.pat");
    ASSERT_FALSE(console.empty());
    std::string path = put("d.pat", encode(deep));
    cap.clear();
    t_patcher* p = patcher::load_document(path);
    EXPECT_EQ(cap.lines(), console);
    EXPECT_EQ(p ? save_text(p) : "", out);
}
