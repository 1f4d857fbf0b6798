// The binary document form: the encoding of each kind of atom, the shared
// symbol table, headers, damage inside the atoms, and files written and
// read back.
#include "documents/documents.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kiv;
using kiv::test::Capture;
using kiv::test::check;
using kiv::test::err;
namespace fs = std::filesystem;

namespace {

struct Binbuf {
    t_binbuf* b = binbuf_new();
    ~Binbuf() { freeobject(reinterpret_cast<t_object*>(b)); }
    operator t_binbuf*() const { return b; }
};

void parse(t_binbuf* b, const std::string& text) {
    char* p = const_cast<char*>(text.data());
    ASSERT_EQ(binbuf_text(b, &p, static_cast<long>(text.size())), 0);
}

std::string encode_text(const std::string& text) {
    Binbuf b;
    parse(b, text);
    std::string out;
    binary_encode(b, out);
    return out;
}

// The text form of what bytes decode to ("<1>" when the read failed).
std::string decode_text(const std::string& bytes, BinaryReader r = BinaryReader::generic) {
    Binbuf b;
    if (binary_decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), b, "d.pat",
                      r) != 0)
        return "<1>";
    return binbuf_string(b);
}

const std::string kHeader("\x02\0\0\0", 4);

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int c : v)
        s += static_cast<char>(c);
    return s;
}

} // namespace

// Each kind of atom in its shortest form, and back.
TEST(BinaryForm, EncodesEachAtomKind) {
    Capture cap;
    struct Case {
        const char* text;
        std::string body; // after the header
    } cases[] = {
        {"7 200 -5 70000", bytes({0x57, 0x11, 0xC8, 0x12, 0xFB, 0xFF, 0x14, 0x70, 0x11, 0x01, 0x00})},
        {"0 15 16 255 256 -1 32767 -32768 32768 -32769",
         bytes({0x50, 0x5F, 0x11, 0x10, 0x11, 0xFF, 0x12, 0x00, 0x01, 0x12, 0xFF, 0xFF, 0x12, 0xFF,
                0x7F, 0x12, 0x00, 0x80, 0x14, 0x00, 0x80, 0x00, 0x00, 0x14, 0xFF, 0x7F, 0xFF, 0xFF})},
        {"2147483647 -2147483648",
         bytes({0x14, 0xFF, 0xFF, 0xFF, 0x7F, 0x14, 0x00, 0x00, 0x00, 0x80})},
        {"1.5", bytes({0x24, 0x00, 0x00, 0xC0, 0x3F})},
        {"foo foo bar foo", "\x70" "foo" + std::string(1, '\0') + "\x70\x71" "bar" +
                                std::string(1, '\0') + "\x70"},
        {"$3 ; ,", bytes({0xC3, 0xA0, 0xB0})},
        // $-symbols share the table with symbols.
        {"x $1-x $2-y $2-y",
         "\x70x" + std::string(1, '\0') + "\x91" "1-x" + std::string(1, '\0') + "\x92" "2-y" +
             std::string(1, '\0') + "\x92"},
    };
    for (const Case& c : cases) {
        std::string enc = encode_text(c.text);
        EXPECT_EQ(enc, kHeader + c.body) << c.text;
        Binbuf want;
        parse(want, c.text);
        EXPECT_EQ(decode_text(enc), binbuf_string(want)) << c.text;
    }
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

// Index forms: up to 15 in the first byte, then 1, 2 and 4 bytes; later
// uses carry the index alone.
TEST(BinaryForm, SymbolIndexForms) {
    Capture cap;
    std::string text;
    for (int i = 0; i <= 32768; ++i)
        text += "s" + std::to_string(i) + " ";
    text += "s15 s16 s255 s256 s32767 s32768 $1-s16";
    std::string enc = encode_text(text);
    std::string tail = bytes({0x7F, 0x31, 0x10, 0x31, 0xFF, 0x32, 0x00, 0x01, 0x32, 0xFF, 0x7F,
                              0x34, 0x00, 0x80, 0x00, 0x00});
    // (the $-symbol's text "1-s16" is a symbol of its own: index 32769)
    tail += bytes({0xD4, 0x01, 0x80, 0x00, 0x00}) + "1-s16" + std::string(1, '\0');
    ASSERT_GT(enc.size(), tail.size());
    EXPECT_EQ(enc.substr(enc.size() - tail.size()), tail);
    // The first use of index 32768 carries its text after the 4-byte form.
    std::string first = bytes({0x34, 0x00, 0x80, 0x00, 0x00}) + "s32768" + std::string(1, '\0');
    EXPECT_NE(enc.find(first), std::string::npos);
    Binbuf want;
    parse(want, text);
    EXPECT_EQ(decode_text(enc), binbuf_string(want));
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

// An object has no binary form: reported and left out.
TEST(BinaryForm, ObjectsAreLeftOut) {
    Capture cap;
    Binbuf b;
    t_atom a[3] = {atom_long(1), atom_obj(b.b), atom_long(2)};
    ASSERT_TRUE(binbuf_append_atoms(b, 3, a));
    std::string out;
    binary_encode(b, out);
    EXPECT_EQ(out, kHeader + bytes({0x51, 0x52}));
    EXPECT_EQ(cap.lines(), std::vector<std::string>{check("bf_putatom")});
}

// Headers: 2 and 3 are read alike; a fourth byte 1 is the old format;
// anything else is refused, in each reader's words.
TEST(BinaryForm, Headers) {
    Capture cap;
    struct Case {
        std::string head;
        std::string generic, loader; // the error, or "" when read
    } cases[] = {
        {kHeader, "", ""},
        {bytes({3, 0, 0, 0}), "", ""},
        {bytes({1, 0, 0, 1}), "d.pat: can't read old format files", "d.pat: can't read old format files"},
        {bytes({4, 0, 0, 0}), "d.pat: bad magic number", "d.pat: can't open, bad header."},
        {bytes({2, 0, 0}), "d.pat: bad magic number", "d.pat: can't open, bad header."},
        {"", "d.pat: bad magic number", "d.pat: can't open, bad header."},
        {bytes({2, 0, 0, 0x80}), "d.pat: bad magic number", "d.pat: can't open, bad header."},
    };
    for (const Case& c : cases) {
        for (auto [reader, want] : {std::pair{BinaryReader::generic, c.generic},
                                    std::pair{BinaryReader::loader, c.loader}}) {
            cap.clear();
            std::string got = decode_text(c.head + "\x57\xA0", reader);
            if (want.empty()) {
                EXPECT_EQ(got, "7;\r\n");
                EXPECT_TRUE(cap.lines().empty()) << cap.text();
            } else {
                EXPECT_EQ(got, "<1>");
                EXPECT_EQ(cap.lines(), std::vector<std::string>{err(want)});
            }
        }
    }
}

// Damage inside the atoms ends the read at the fault, reported with the
// document's name; the atoms before it are kept.
TEST(BinaryForm, DamageKeepsTheAtomsBeforeIt) {
    Capture cap;
    const std::string foo = "\x70" "foo" + std::string(1, '\0');
    struct Case {
        const char* name;
        std::string body;
        const char* kept;
        std::vector<std::string> console;
    } cases[] = {
        {"byte_starting_no_atom", foo + "\x51\x40\x52", "foo 1",
         {err("d.pat: bad file byte 64 at byte 10")}},
        {"unknown_long_size", foo + "\x13\x01\x02\x03", "foo",
         {err("d.pat: bad file byte 19 at byte 9")}},
        {"long_cut_short", foo + "\x14\x01\x02", "foo",
         {err("d.pat: file ends inside the atom at byte 9")}},
        {"float_cut_short", "\x24\x00", "", {err("d.pat: file ends inside the atom at byte 4")}},
        {"symbol_text_without_its_end", foo + "\x71" "ba", "foo",
         {err("d.pat: file ends inside the atom at byte 9")}},
        {"index_cut_short", foo + "\x32\x00", "foo",
         {err("d.pat: file ends inside the atom at byte 9")}},
        {"index_beyond_the_table", foo + "\x70\x72", "foo foo",
         {err("d.pat: symbol index 2 out of range (1 known) at byte 10")}},
        {"negative_index", foo + bytes({0x32, 0xFF, 0xFF}), "foo",
         {err("d.pat: symbol index -1 out of range (1 known) at byte 9")}},
        {"huge_index", foo + bytes({0x34, 0xFF, 0xFF, 0xFF, 0x7F}), "foo",
         {err("d.pat: symbol index 2147483647 out of range (1 known) at byte 9")}},
        {"index_into_an_empty_table", "\x71" "x" + std::string(1, '\0'), "",
         {err("d.pat: symbol index 1 out of range (0 known) at byte 4")}},
        // A float of another size is reported and still read as 4 bytes.
        {"unknown_float_size", "\x22" + bytes({0x00, 0x00, 0xC0, 0x3F, 0x51}), "1.5 1",
         {err("d.pat: unknown floating-point size")}},
        // Separators and $ numbers take any operand.
        {"operands_of_separators", bytes({0xA7, 0xBF, 0xCF}), ";\r\n, $15", {}},
    };
    for (const Case& c : cases) {
        cap.clear();
        EXPECT_EQ(decode_text(kHeader + c.body), c.kept) << c.name;
        EXPECT_EQ(cap.lines(), c.console) << c.name;
    }
}

// Every byte that starts no atom is refused; every other one starts one.
TEST(BinaryForm, FirstBytes) {
    Capture cap;
    for (int c = 0; c < 256; ++c) {
        int code = c >> 4, n = c & 0xF;
        bool starts = code == 0x5 || code == 0x2 || code == 0x7 || code == 0x9 || (code >= 0xA && code <= 0xC) ||
                      ((code == 0x1 || code == 0x3 || code == 0xD) && (n == 1 || n == 2 || n == 4));
        cap.clear();
        // Enough bytes after it for any atom: a symbol text "a".
        decode_text(kHeader + static_cast<char>(c) + "a" + std::string(4, '\0'));
        bool refused = cap.has(err("d.pat: bad file byte " + std::to_string(c) + " at byte 4"));
        EXPECT_EQ(refused, !starts) << c;
    }
}

namespace {

class BinaryFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kiv-bin-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    std::string get(const char* name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void put(const char* name, const std::string& data) const {
        std::ofstream(dir / name, std::ios::binary) << data;
    }
    fs::path dir;
    Capture cap;
};

} // namespace

TEST_F(BinaryFiles, WrittenAndReadBack) {
    Binbuf b;
    parse(b, "kiv v2; #N vpatcher 10 20 300 400; #P newex 100 100 45 196617 metro 500; #P pop;");
    ASSERT_EQ(binbuf_write_path(b, path("a.kvb").c_str(), true), 0);
    std::string file = get("a.kvb");
    EXPECT_EQ(file.substr(0, 9), kHeader + "\x70kiv" + std::string(1, '\0'));
    std::string out;
    binary_encode(b, out);
    EXPECT_EQ(file, out);

    Binbuf r;
    ASSERT_EQ(binbuf_read_path(r, path("a.kvb").c_str(), true), 0);
    EXPECT_EQ(binbuf_string(r), binbuf_string(b));
    EXPECT_EQ(last_read_format(), DocFormat::binary);

    // The loader's reader takes the binary form whatever the file's type
    // said, and text as text.
    Binbuf l;
    ASSERT_EQ(document_read_path(l, path("a.kvb").c_str(), false, "a.kvb"), 0);
    EXPECT_EQ(binbuf_string(l), binbuf_string(b));
    EXPECT_EQ(last_read_format(), DocFormat::binary);
    put("t.pat", "kiv v2;\r\n");
    ASSERT_EQ(document_read_path(l, path("t.pat").c_str(), false, "t.pat"), 0);
    EXPECT_EQ(binbuf_string(l), "kiv v2;\r\n");
    EXPECT_EQ(last_read_format(), DocFormat::text);
    // Typed binary but holding text: refused.
    EXPECT_EQ(document_read_path(l, path("t.pat").c_str(), true, "t.pat"), 1);
    EXPECT_EQ(binbuf_count(l), 0);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{err("t.pat: can't open, bad header.")});
}

TEST_F(BinaryFiles, FailuresAreReportedAndKeepTheOldFile) {
    Binbuf b;
    parse(b, "new;");
    EXPECT_NE(binbuf_write_path(b, path("nofolder/a.kvb").c_str(), true), 0);
    EXPECT_NE(binbuf_read_path(b, path("missing.kvb").c_str(), true), 0);
    EXPECT_NE(binbuf_read_path(b, dir.c_str(), true), 0);
    EXPECT_NE(document_read_path(b, path("missing.kvb").c_str(), true, "missing.kvb"), 0);
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{
                  err("a.kvb: error -43 creating file (file not found)"),
                  err("missing.kvb: error -43 opening file (file not found)"),
                  err(dir.filename().string() + ": error -43 opening file (a folder, not a file)"),
                  err("missing.kvb: can't open, error -43 (file not found)")}));

    // A folder in the way of the target: nothing is replaced, nothing left.
    fs::create_directory(dir / "old.kvb");
    EXPECT_NE(binbuf_write_path(b, path("old.kvb").c_str(), true), 0);
    EXPECT_TRUE(fs::is_directory(dir / "old.kvb"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}
