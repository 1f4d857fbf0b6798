// Resources: the text format by type, its errors, the chain of open files,
// handles, and writing files back; the installed resource file.
#include "tests/support/alloc_sweep.h"
#include "tests/toolbox/pixels.h"
#include "toolbox/toolbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace tb;
using kiv::test::rect;
using kiv::test::World;

namespace {

// Opens text as a resource file for the test's life.
struct Open {
    // Positive when the text was accepted, -1 when it was refused, so tests check it before using
    // the file.
    short ref;
    explicit Open(const std::string& text) : ref(OpenResText(text, "test.rsr")) {}
    ~Open() {
        // Closing also releases the file's resource handles, so a handle that was not detached
        // must not outlive this object.
        if (ref > 0) CloseResFile(ref);
    }
};

} // namespace

TEST(Resources, EachTypeFromItsTextForm) {
    // The literal is raw, so the backslash escapes in the STR# lines reach the resource parser
    // undecoded, and the IndString checks below show that the parser decodes them.
    Open f(R"(# comment
resource CURS 5 "dot"
hotspot 3 2
#o..............
x...............
................
................
................
................
................
................
................
................
................
................
................
................
................
...............#
end
resource STR# 7
"first"
"with \"quotes\" and \xC9"
end
resource "STR " 8
"alone"
end
resource PAT# 9
FF 00 FF 00 FF 00 FF 00
0102030405060708
end
resource clut 10
65535 0 0
#00FF80
end
resource PICT 11
color . #FFFFFF
color r #FF0000
r.
.r
end
resource MENU 12
title "File"
item "Open..." key O
separator
item "Quit" disabled
end
resource blob 13 "raw"
hex 01 02 0a
hex FF
end
)");
    ASSERT_GT(f.ref, 0) << ResErrorText();

    CursHandle c = GetCursor(5);
    ASSERT_NE(c, nullptr);
    // The leftmost column is the highest bit. Row 0 is "#o": # sets image and mask, o sets the
    // mask only, giving 0x8000 and 0xC000.
    EXPECT_EQ((*c)->data[0], 0x8000);
    EXPECT_EQ((*c)->mask[0], 0xC000);
    EXPECT_EQ((*c)->data[1], 0x8000);
    EXPECT_EQ((*c)->mask[1], 0x0000) << "x inverts: image without mask";
    // The # in the last column of the last row lands in the lowest bit.
    EXPECT_EQ((*c)->data[15], 0x0001);
    // The text gives the hotspot as h then v, 3 2, while Point stores v first.
    EXPECT_EQ((*c)->hotSpot, (Point{2, 3}));

    EXPECT_EQ(IndString(7, 1), "first");
    EXPECT_EQ(IndString(7, 2), "with \"quotes\" and \xC9");
    // String indexes start at 1. One past the end, or a list that does not exist, gives an empty
    // string.
    EXPECT_EQ(IndString(7, 3), "");
    EXPECT_EQ(IndString(99, 1), "");
    Handle s = GetResource(FourCC("STR "), 8);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(PascalToString(reinterpret_cast<unsigned char*>(*s)), "alone");

    Pattern pat;
    // Pattern indexes start at 1 too, so 2 is the line written without spaces; both spellings of
    // the eight bytes are accepted.
    ASSERT_TRUE(GetIndPattern(&pat, 9, 2));
    EXPECT_EQ(pat.pat[0], 1);
    EXPECT_EQ(pat.pat[7], 8);
    EXPECT_FALSE(GetIndPattern(&pat, 9, 3));

    Handle ct = GetCTable(10);
    ASSERT_NE(ct, nullptr);
    auto* t = reinterpret_cast<ColorTable*>(*ct);
    // ctSize is the index of the last entry, not the count: two colours give 1.
    EXPECT_EQ(t->ctSize, 1);
    EXPECT_EQ(t->ctTable[0].rgb, (RGBColor{65535, 0, 0}));
    // An 8-bit component is widened by repeating its byte, so 80 becomes 0x8080 and FF becomes
    // 65535.
    EXPECT_EQ(t->ctTable[1].rgb, (RGBColor{0, 65535, 0x8080}));
    EXPECT_EQ(HGetState(ct) & kHandleResource, 0) << "a colour table is handed out as a copy";
    // The copy does not belong to the file, so closing the file would not free it.
    DisposeHandle(ct);

    PicHandle pic = GetPicture(11);
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(PictureFrame(pic), rect(0, 0, 2, 2));
    // The canvas has the picture's own size, so each picture cell maps to one pixel.
    World w(2, 2);
    Rect all = rect(0, 0, 2, 2);
    DrawPicture(pic, &all);
    EXPECT_EQ(w.art({{0xFF0000, 'r'}}), kiv::test::rows({"r.", ".r"}));

    Handle m = GetResource(FourCC("MENU"), 12);
    ASSERT_NE(m, nullptr);
    int16_t id;
    int32_t enable;
    // The block starts with a 2-byte id, a 4-byte set of enable flags and the title at offset 6.
    // The fields are copied out because the flags at offset 2 need not be aligned for a 32-bit
    // read.
    std::memcpy(&id, *m, 2);
    std::memcpy(&enable, *m + 2, 4);
    EXPECT_EQ(id, 12);
    // Bit 0 stands for the title and bit n for item n. Open is item 1, the separator 2 and Quit 3,
    // so bits 0 and 1 are set. The separator takes up a number although it is only a line.
    EXPECT_EQ(enable, 0x1 | 0x2)
        << "the title and Open are enabled; the separator and Quit are not";
    EXPECT_EQ(PascalToString(reinterpret_cast<unsigned char*>(*m + 6)), "File");
    // The title takes five bytes, a length byte and the four letters of "File"; the first item
    // follows directly.
    const char* item = *m + 6 + 5;
    EXPECT_EQ(PascalToString(reinterpret_cast<const unsigned char*>(item)), "Open...");
    // After the length byte and the seven characters of "Open..." comes one other byte, then the
    // key.
    EXPECT_EQ(item[1 + 7 + 1], 'O') << "key equivalent";

    Handle raw = GetNamedResource(FourCC("blob"), "raw");
    ASSERT_NE(raw, nullptr);
    // The two hex lines are joined into one block of 3 + 1 bytes. The size is asserted first
    // because memcmp below reads four bytes.
    ASSERT_EQ(GetHandleSize(raw), 4);
    EXPECT_EQ(std::memcmp(*raw, "\x01\x02\x0a\xff", 4), 0);
    short rid;
    ResType rtype;
    std::string rname;
    GetResInfo(raw, &rid, &rtype, &rname);
    EXPECT_EQ(rid, 13);
    EXPECT_EQ(TypeText(rtype), "blob");
    EXPECT_EQ(rname, "raw");
    EXPECT_EQ(CountResources(FourCC("CURS")), 1);
}

TEST(Resources, MalformedFilesNameTheLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"resource CURS 1\nhotspot 1 1\n...\nend\n",
         "bad.rsr line 3: a cursor row is 16 of . # o x"},
        {"resource CURS 1\n................\nend\n", "bad.rsr line 1: a cursor has 16 rows"},
        {"resource STR# 1\nnot quoted\nend\n", "bad.rsr line 2: one quoted string per line"},
        {"resource STR# 1\n\"unterminated\nend\n", "bad.rsr line 2: bad quoted text"},
        {"resource PAT# 1\nFF FF\nend\n", "bad.rsr line 2: a pattern is 8 hex bytes"},
        {"resource clut 1\n1 2\nend\n",
         "bad.rsr line 2: a colour is red green blue (0 to 65535) or #RRGGBB"},
        {"resource PICT 1\ncolor . #FFFFFF\n..\n.x\nend\n", "bad.rsr line 4: no colour for 'x'"},
        {"resource PICT 1\ncolor . #FFFFFF\n.x\ncolor y #00FF00\n..\nend\n",
         "bad.rsr line 3: no colour for 'x'"},
        {"resource PICT 1\ncolor . #FFFFFF\n..\n...\nend\n",
         "bad.rsr line 4: picture rows differ in length"},
        {"\nresource STR# 1\n\"a\"\n", "bad.rsr line 2: resource without end"},
        {"resource STR# x\nend\n", "bad.rsr line 1: bad resource id"},
        {"resource TOOLONG 1\nend\n", "bad.rsr line 1: expected: resource TYPE ID [\"name\"]"},
        {"hello\n", "bad.rsr line 1: expected: resource TYPE ID [\"name\"]"},
        {"resource blob 1\n1 2 3\nend\n",
         "bad.rsr line 2: data of type 'blob' must be given as hex lines"},
        {"resource blob 1\nhex 1\nend\n", "bad.rsr line 2: bad hex bytes"},
        {"resource blob 1\nend\nresource blob 1\nend\n",
         "bad.rsr line 3: resource blob 1 given twice"},
        {"resource MENU 1\nitem \"x\"\nend\n", "bad.rsr line 1: a menu needs its title"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenResText(c.text, "bad.rsr"), -1) << c.text;
        EXPECT_EQ(ResError(), mapReadErr);
        EXPECT_EQ(ResErrorText(), c.error) << c.text;
    }
    // A file that cannot be opened has its own error code, and its message has no line number.
    EXPECT_EQ(OpenResFile("/nonexistent/kivrt.rsr"), -1);
    EXPECT_EQ(ResError(), fnfErr);
    EXPECT_EQ(ResErrorText(), "cannot open /nonexistent/kivrt.rsr");
}

TEST(Resources, HandlesAndTheChain) {
    // blob 1 is in both files with different bytes, so the byte read tells which file answered;
    // blob 2 is only in the older one. The file opened last becomes the current one.
    Open older("resource blob 1\nhex 01\nend\nresource blob 2\nhex 02\nend\n");
    Open newer("resource blob 1\nhex 11\nend\n");
    ASSERT_GT(older.ref, 0);
    ASSERT_GT(newer.ref, 0);
    EXPECT_EQ(CurResFile(), newer.ref);
    Handle a = GetResource(FourCC("blob"), 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ((*a)[0], 0x11) << "the current file first";
    EXPECT_EQ(GetResource(FourCC("blob"), 1), a) << "one handle per resource";
    EXPECT_TRUE(HGetState(a) & kHandleResource);
    Handle b = GetResource(FourCC("blob"), 2);
    ASSERT_NE(b, nullptr) << "then older files";
    EXPECT_EQ(Get1Resource(FourCC("blob"), 2), nullptr)
        << "Get1Resource looks in the current file only";
    // ResError reports on the latest call, so this check has to stay directly behind Get1Resource.
    EXPECT_EQ(ResError(), resNotFound);
    UseResFile(older.ref);
    EXPECT_EQ((*GetResource(FourCC("blob"), 1))[0], 0x01)
        << "from an older file, newer ones are not searched";
    UseResFile(newer.ref);

    // From here a must not be used; the next GetResource has to supply the data again.
    ReleaseResource(a);
    Handle again = GetResource(FourCC("blob"), 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ((*again)[0], 0x11);
    // Detaching cuts the handle's tie to the file but leaves the resource there, so the next
    // request gets a handle again.
    DetachResource(again);
    EXPECT_FALSE(HGetState(again) & kHandleResource);
    Handle third = GetResource(FourCC("blob"), 1);
    EXPECT_NE(third, nullptr);
    DisposeHandle(again); // detached: the caller's to free
}

TEST(Resources, ReferenceNumbersAreReused) {
    // Opening and closing many files never runs out of numbers.
    for (int i = 0; i < 40000; ++i) {
        // 40000 is more than the 32767 positive values a short can hold, so numbers that were
        // never given back would run out before the loop ends.
        short ref = OpenResText("resource blob 1\nhex 01\nend\n", "many.rsr");
        ASSERT_GT(ref, 0) << i;
        CloseResFile(ref);
    }
}

TEST(Resources, CreateAddWriteAndReadBack) {
    std::string path = ::testing::TempDir() + "kiv_res_test.rsr";
    // A file left by an earlier run would make CreateResFile report a duplicate.
    std::remove(path.c_str());
    ASSERT_EQ(CreateResFile(path.c_str()), noErr);
    EXPECT_EQ(CreateResFile(path.c_str()), dupFNErr)
        << "an existing file is reported as a duplicate";
    short ref = OpenResFile(path.c_str());
    ASSERT_GT(ref, 0) << ResErrorText();
    // Free ids are handed out from 128 upwards. Once 128 is taken below, the answer becomes 129.
    EXPECT_EQ(Unique1ID(FourCC("TEXT")), 128);
    Handle h = NewHandle(3);
    std::memcpy(*h, "a\"b", 3);
    // From here the handle belongs to the open file, so the test doesn't dispose of it. The quotes
    // in both name and data check that writing the file and reading it back keeps them.
    AddResource(h, FourCC("TEXT"), 128, "quote \" name");
    EXPECT_EQ(ResError(), noErr);
    AddResource(h, FourCC("TEXT"), 129, "again");
    EXPECT_EQ(ResError(), addResFailed) << "a handle can belong to one resource only";
    EXPECT_EQ(Unique1ID(FourCC("TEXT")), 129);
    // The block grows after it was added; reading back four bytes shows that the new size and
    // content were the ones written.
    SetHandleSize(h, 4);
    (*h)[3] = 'c';
    WriteResource(h);
    CloseResFile(ref); // releases h with the file's other handles

    ref = OpenResFile(path.c_str());
    ASSERT_GT(ref, 0) << ResErrorText();
    Handle back = GetNamedResource(FourCC("TEXT"), "quote \" name");
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(GetHandleSize(back), 4);
    EXPECT_EQ(std::memcmp(*back, "a\"bc", 4), 0);
    // Removing takes the resource out of the file but leaves its memory to the caller, hence the
    // DisposeHandle that follows.
    RemoveResource(back);
    DisposeHandle(back);
    // No write is called after the removal, so closing alone has to carry it to disk; the reopened
    // file then counts no TEXT resources.
    CloseResFile(ref);
    ref = OpenResFile(path.c_str());
    EXPECT_EQ(CountResources(FourCC("TEXT")), 0);
    CloseResFile(ref);
    std::remove(path.c_str());
}

TEST(Resources, TheInstalledFileHasWhatTheProgramUses) {
    short ref = OpenResFile(KIV_RESOURCE_FILE);
    ASSERT_GT(ref, 0) << ResErrorText();
    for (short id : {1, 2, 4, 400, 401, 777, 1000, 1001, 1002})
        EXPECT_NE(GetCursor(id), nullptr) << "cursor " << id;
    for (short id : {8901, 8900, 8800, 4220})
        EXPECT_NE(GetPicture(id), nullptr) << "picture " << id;
    EXPECT_EQ(PictureFrame(GetPicture(8901)), rect(0, 0, 10, 11)) << "two 5-by-11 triangles";
    EXPECT_EQ(PictureFrame(GetPicture(8900)), rect(0, 0, 45, 9)) << "five 9-by-9 cells";
    Handle pal = GetCTable(9997);
    ASSERT_NE(pal, nullptr);
    // ctSize is the last index, so 32 means that entry 32 exists.
    EXPECT_GE(reinterpret_cast<ColorTable*>(*pal)->ctSize, 32) << "entries up to 32 are used";
    DisposeHandle(pal);
    Pattern p;
    // The built-in patterns must match the entries of list 0 byte for byte: black is entry 1, gray
    // 4 and light gray 20.
    ASSERT_TRUE(GetIndPattern(&p, 0, 1));
    EXPECT_EQ(std::memcmp(&p, &BlackPattern(), 8), 0);
    ASSERT_TRUE(GetIndPattern(&p, 0, 4));
    EXPECT_EQ(std::memcmp(&p, &GrayPattern(), 8), 0);
    ASSERT_TRUE(GetIndPattern(&p, 0, 20));
    EXPECT_EQ(std::memcmp(&p, &LtGrayPattern(), 8), 0);
    EXPECT_EQ(IndString(4009, 1), "Save changes to ^0 \"^1\" before closing?");
    CloseResFile(ref);
}

// The installed file opened, and its resources taken, with each allocation
// failing in turn: the file opens whole or not at all (memFullErr, the
// block named), and a resource is handed out with its data or not at all
// (memFullErr) and is there the next time.
TEST(Resources, AllocationFailureAnywhereInOpeningAFile) {
    std::string text;
    {
        // The file is read into memory before the sweep, so the failures fall on parsing and on
        // taking resources, not on this reading.
        FILE* f = std::fopen(KIV_RESOURCE_FILE, "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        std::fclose(f);
    }
    const std::pair<ResType, short> wanted[] = {
        {FourCC("CURS"), 1},    {FourCC("PICT"), 8901}, {FourCC("PICT"), 4220},
        {FourCC("clut"), 9997}, {FourCC("PAT#"), 0},    {FourCC("STR#"), 4009},
    };
    // A first pass without failures records the expected bytes. They are copied into strings
    // because the handles go when f closes at the end of the block.
    std::vector<std::string> data;
    {
        Open f(text);
        ASSERT_GT(f.ref, 0) << ResErrorText();
        for (auto [type, id] : wanted) {
            Handle h = GetResource(type, id);
            ASSERT_NE(h, nullptr) << TypeText(type) << id;
            data.emplace_back(*h, (size_t)GetHandleSize(h));
        }
    }
    // These count how often each kind of failure was met, so that the checks at the end can show
    // that both paths ran.
    int refused = 0, missed = 0;
    int allocations = kiv::test::sweep_allocation_failures([&](int k) {
        short ref = -1;
        std::vector<Handle> got;
        std::vector<OSErr> errs;
        // Only the calls under test and the recording of their results run inside the wrapper; the
        // checks come after it.
        bool reached = kiv::test::with_allocation_failing(k, [&] {
            ref = OpenResText(text, "kivrt.rsr");
            if (ref < 0) return;
            for (auto [type, id] : wanted) {
                got.push_back(GetResource(type, id));
                // The error is saved at once because the next GetResource replaces it.
                errs.push_back(ResError());
            }
        });
        // A refused open leaves no file to close and no handles to compare, so this round ends
        // here.
        if (ref < 0) {
            ++refused;
            EXPECT_EQ(ResError(), memFullErr) << k;
            EXPECT_NE(ResErrorText().find(": out of memory"), std::string::npos) << ResErrorText();
            return reached;
        }
        for (size_t i = 0; i < got.size(); ++i) {
            if (!got[i]) {
                ++missed;
                EXPECT_EQ(errs[i], memFullErr) << k;
                // The second request runs without a forced failure and must succeed: a miss may
                // not leave the resource lost or half loaded.
                got[i] = GetResource(wanted[i].first, wanted[i].second);
                EXPECT_NE(got[i], nullptr) << k;
                // Skips only the comparison, which would read through a null handle; the file is
                // still closed after the loop.
                if (!got[i]) continue;
            }
            // got, errs, data and wanted share one order, so index i means the same resource in
            // all four.
            EXPECT_EQ(std::string(*got[i], (size_t)GetHandleSize(got[i])), data[i]) << k;
        }
        CloseResFile(ref);
        return reached;
    });
    EXPECT_GT(allocations, 0);
    // Without these two checks the test would pass even if no failure ever hit the opening or the
    // taking of a resource.
    EXPECT_GT(refused, 0);
    EXPECT_GT(missed, 0);
}
