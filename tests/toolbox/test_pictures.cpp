// Pictures: the bitmap opcodes in their packing forms, scaled drawing, and
// malformed data that must stop safely.
#include "tests/toolbox/pixels.h"
#include "toolbox/toolbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tb;
using kiv::test::rect;
using kiv::test::rows;
using kiv::test::World;

namespace {

// Big-endian picture writer.
struct Pict {
    std::vector<uint8_t> b;
    void w8(int v) { b.push_back((uint8_t)v); }
    void w16(int v) {
        w8(v >> 8);
        w8(v);
    }
    void w32(uint32_t v) {
        w16((int)(v >> 16));
        w16((int)(v & 0xFFFF));
    }
    void r(int t, int l, int bo, int ri) {
        w16(t);
        w16(l);
        w16(bo);
        w16(ri);
    }
    void start(int h, int w) {
        w16(0);
        r(0, 0, h, w);
        w16(0x0011);
        w16(0x02FF);
        w16(0x0C00);
        for (int i = 0; i < 12; ++i)
            w16(0);
    }
    void pixmap_fields(int pixelType, int pixelSize, int cmpCount, int packType) {
        w16(0);        // version
        w16(packType); // packType
        w32(0);        // packSize
        w32(0x00480000);
        w32(0x00480000);
        w16(pixelType);
        w16(pixelSize);
        w16(cmpCount);
        w16(pixelSize == 32 ? 8 : pixelSize);
        w32(0);
        w32(0);
        w32(0);
    }
    void end() {
        if (b.size() & 1) w8(0);
        w16(0x00FF);
    }
    PicHandle handle() const {
        Handle h = NewHandle((Size)b.size());
        std::memcpy(*h, b.data(), b.size());
        return reinterpret_cast<PicHandle>(h);
    }
};

// PackBits for one row (literal runs only, or one repeat run).
std::vector<uint8_t> packbits_literal(const std::vector<uint8_t>& row) {
    std::vector<uint8_t> out;
    out.push_back((uint8_t)(row.size() - 1));
    for (uint8_t c : row)
        out.push_back(c);
    return out;
}

} // namespace

TEST(Pictures, RoundTripThroughTheWriter) {
    World src(5, 3);
    for (int v = 0; v < 3; ++v)
        for (int h = 0; h < 5; ++h)
            src.set(h, v, (uint32_t)(h * 0x100000 + v * 0x20 + 7));
    Rect all = rect(0, 0, 5, 3);
    PicHandle pic = PictureFromPixels(&src.pm(), &all);
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(PictureFrame(pic), all);
    World dst(5, 3);
    EXPECT_EQ(DrawPicture(pic, &all), 1);
    EXPECT_EQ(dst.pixels(), src.pixels());
    // Scaled up twice, into an offset rectangle.
    World big(12, 8);
    Rect to = rect(2, 1, 12, 7);
    DrawPicture(pic, &to);
    EXPECT_EQ(big.px(2, 1), src.px(0, 0));
    EXPECT_EQ(big.px(3, 2), src.px(0, 0));
    EXPECT_EQ(big.px(4, 1), src.px(1, 0));
    EXPECT_EQ(big.px(11, 6), src.px(4, 2));
    EXPECT_EQ(big.px(1, 1), 0xFFFFFFu);
    KillPicture(pic);
}

TEST(Pictures, PackedOneBitBitmapTakesThePictureColours) {
    // 16 pixels wide (rowBytes 8: packed), 2 rows.
    Pict p;
    p.start(2, 16);
    p.w16(0x001A); // foreground red
    p.w16(0xFFFF);
    p.w16(0);
    p.w16(0);
    p.w16(0x0098);
    p.w16(8); // a bitmap: no pixmap bit
    p.r(0, 0, 2, 16);
    p.r(0, 0, 2, 16); // src
    p.r(0, 0, 2, 16); // dst
    p.w16(srcCopy);
    for (int y = 0; y < 2; ++y) {
        std::vector<uint8_t> row{(uint8_t)(y ? 0x0F : 0xF0), 0x81, 0, 0, 0, 0, 0, 0};
        auto packed = packbits_literal(row);
        p.w8((int)packed.size());
        for (uint8_t c : packed)
            p.w8(c);
    }
    p.end();
    PicHandle pic = p.handle();
    World w(16, 2);
    Rect all = rect(0, 0, 16, 2);
    EXPECT_EQ(DrawPicture(pic, &all), 1);
    EXPECT_EQ(w.art({{0xFF0000, 'r'}}), rows({"rrrr....r......r", "....rrrrr......r"}));
    RGBColor fg;
    GetForeColor(&fg);
    EXPECT_EQ(fg, (RGBColor{0, 0, 0})) << "the port's colours are restored";
    KillPicture(pic);
}

TEST(Pictures, IndexedPixmapWithItsColourTable) {
    // 4 pixels, 2 bits each, rowBytes 1 (unpacked since below 8).
    Pict p;
    p.start(1, 4);
    p.w16(0x0090);
    p.w16(0x8000 | 1);
    p.r(0, 0, 1, 4);
    p.pixmap_fields(0, 2, 1, 0);
    p.w32(0); // ctSeed
    p.w16(0); // ctFlags
    p.w16(3); // 4 entries
    const uint16_t cols[4][3] = {
        {0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0, 0}, {0, 0xFFFF, 0}, {0, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        p.w16(i);
        for (int c = 0; c < 3; ++c)
            p.w16(cols[i][c]);
    }
    p.r(0, 0, 1, 4);
    p.r(0, 0, 1, 4);
    p.w16(srcCopy);
    p.w8(0x1B); // 00 01 10 11
    p.end();
    PicHandle pic = p.handle();
    World w(4, 1);
    Rect all = rect(0, 0, 4, 1);
    EXPECT_EQ(DrawPicture(pic, &all), 1);
    EXPECT_EQ(w.art({{0xFF0000, 'r'}, {0x00FF00, 'g'}}), rows({".rg#"}));
    KillPicture(pic);
}

TEST(Pictures, DirectPixelsInComponentPlanes) {
    // packType 4: each row packed as planes R, G, B of width bytes; width 3
    // gives rowBytes 12 (>= 8: packed).
    Pict p;
    p.start(1, 3);
    p.w16(0x009A);
    p.w32(0xFF);
    p.w16(0x8000 | 12);
    p.r(0, 0, 1, 3);
    p.pixmap_fields(16, 32, 3, 4);
    p.r(0, 0, 1, 3);
    p.r(0, 0, 1, 3);
    p.w16(srcCopy);
    std::vector<uint8_t> planes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    // One repeat run would do for equal bytes; use literals.
    auto packed = packbits_literal(planes);
    p.w8((int)packed.size());
    for (uint8_t c : packed)
        p.w8(c);
    p.end();
    PicHandle pic = p.handle();
    World w(3, 1);
    Rect all = rect(0, 0, 3, 1);
    EXPECT_EQ(DrawPicture(pic, &all), 1);
    EXPECT_EQ(w.px(0, 0), 0x114477u);
    EXPECT_EQ(w.px(1, 0), 0x225588u);
    EXPECT_EQ(w.px(2, 0), 0x336699u);
    KillPicture(pic);
}

TEST(Pictures, MalformedDataStopsWithoutReadingOutside) {
    World src(20, 10);
    for (int v = 0; v < 10; ++v)
        for (int h = 0; h < 20; ++h)
            src.set(h, v, (uint32_t)(h * 77 + v * 3));
    Rect all = rect(0, 0, 20, 10);
    PicHandle good = PictureFromPixels(&src.pm(), &all);
    Size n = GetHandleSize(reinterpret_cast<Handle>(good));
    World dst(20, 10);
    // Every truncation of a good picture, and every single corrupted byte of
    // its head, draws at most the picture and never reads outside the handle
    // (the sanitizer build checks the reads).
    for (Size cut = 0; cut < n; cut += (cut < 200 ? 1 : 97)) {
        Handle h = NewHandle(cut);
        std::memcpy(*h, *good, (size_t)cut);
        EXPECT_LE(DrawPicture(reinterpret_cast<PicHandle>(h), &all), 1) << cut;
        DisposeHandle(h);
    }
    for (Size at = 0; at < 150; ++at) {
        for (uint8_t value : {(uint8_t)0x00, (uint8_t)0xFF, (uint8_t)0x7F}) {
            Handle h = reinterpret_cast<Handle>(good);
            HandToHand(&h);
            (*h)[at] = (char)value;
            DrawPicture(reinterpret_cast<PicHandle>(h), &all);
            DisposeHandle(h);
        }
    }
    Handle junk = NewHandle(4);
    std::memset(*junk, 0, 4);
    EXPECT_EQ(DrawPicture(reinterpret_cast<PicHandle>(junk), &all), -1);
    DisposeHandle(junk);
    KillPicture(good);
}

namespace {

// One unpacked pixel map of 4 x 2 pixels whose head says `rowBytes`,
// `pixelSize`, `cmpCount` and `packType`; the rows are followed by plenty of
// bytes, so only the head can make the map unusable.
struct MapHead {
    const char* name;
    bool direct;
    int rowBytes, pixelSize, cmpCount, packType;
    int drawn; // what DrawPicture returns
};

PicHandle map_picture(const MapHead& c) {
    Pict p;
    p.start(2, 4);
    p.w16(c.direct ? 0x009A : 0x0090);
    if (c.direct) p.w32(0xFF);
    p.w16(0x8000 | c.rowBytes);
    p.r(0, 0, 2, 4);
    p.pixmap_fields(c.direct ? 16 : 0, c.pixelSize, c.cmpCount, c.packType);
    if (!c.direct) {
        p.w32(0); // ctSeed
        p.w16(0); // ctFlags
        p.w16(0); // one entry: black
        p.w16(0);
        p.w16(0);
        p.w16(0);
        p.w16(0);
    }
    p.r(0, 0, 2, 4);
    p.r(0, 0, 2, 4);
    p.w16(srcCopy);
    for (int i = 0; i < 256; ++i)
        p.w8(0);
    p.end();
    return p.handle();
}

} // namespace

// A pixel map is drawn only when its pixel size is one the decoder knows for
// its kind and every row holds the pixels read from it; otherwise the
// picture ends there and the port is not touched.
TEST(Pictures, RowsAndPixelSizesAreCheckedAgainstTheMap) {
    const MapHead cases[] = {
        {"indexed8", false, 4, 8, 1, 0, 1},
        {"indexed8RowShort", false, 3, 8, 1, 0, 0},
        {"indexed4RowShort", false, 1, 4, 1, 0, 0},
        {"indexedRowEmpty", false, 0, 8, 1, 0, 0},
        {"indexed16", false, 8, 16, 1, 0, 0},
        {"indexed32", false, 16, 32, 1, 0, 0},
        {"indexed32RowEmpty", false, 0, 32, 1, 0, 0},
        {"indexed3", false, 4, 3, 1, 0, 0},
        {"direct16", true, 8, 16, 3, 1, 1},
        {"direct16RowShort", true, 7, 16, 3, 1, 0},
        {"direct32", true, 16, 32, 3, 1, 1},
        {"direct32RowShort", true, 15, 32, 3, 1, 0},
        {"direct8", true, 4, 8, 1, 1, 0},
    };
    for (const MapHead& c : cases) {
        SCOPED_TRACE(c.name);
        PicHandle pic = map_picture(c);
        World w(4, 2);
        Rect all = rect(0, 0, 4, 2);
        EXPECT_EQ(DrawPicture(pic, &all), c.drawn);
        EXPECT_EQ(w.art(), c.drawn ? rows({"####", "####"}) : rows({"....", "...."}));
        KillPicture(pic);
    }
}

// Opcodes that are not drawn are passed by the size of their data, so the
// bitmap after each still draws.
TEST(Pictures, OpcodesNotDrawnArePassedByTheirSize) {
    struct Case {
        uint16_t op;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {0x0000, {}},                                  // nop
        {0x0003, {0, 4}},                              // text font
        {0x0004, {1}},                                 // text face
        {0x0007, {0, 1, 0, 1}},                        // pen size
        {0x000E, {0xFF, 0xFF, 0xFF, 0xFF}},            // foreground colour
        {0x000F, {0xFF, 0xFF, 0xFF, 0xFF}},            // background colour
        {0x0010, {0, 1, 0, 1, 0, 1, 0, 1}},            // text ratio
        {0x001D, {1, 2, 3, 4, 5, 6}},                  // highlight colour
        {0x0022, {0, 1, 0, 1, 2, 2}},                  // short line
        {0x0028, {0, 1, 0, 1, 3, 'a', 'b', 'c'}},      // long text
        {0x002B, {1, 1, 2, 'h', 'i'}},                 // dh dv text
        {0x002C, {0, 5, 0, 3, 2, 'a', 'b'}},           // font name
        {0x0031, {0, 0, 0, 0, 0, 5, 0, 5}},            // paint rectangle
        {0x003A, {}},                                  // paint the same rectangle
        {0x0051, {0, 0, 0, 0, 0, 5, 0, 5}},            // paint oval
        {0x0058, {}},                                  // frame the same oval
        {0x0061, {0, 0, 0, 0, 0, 5, 0, 5, 0, 0, 0, 90}}, // paint arc
        {0x0068, {0, 0, 0, 90}},                       // frame the same arc
        {0x0071, {0, 10, 0, 0, 0, 0, 0, 5, 0, 5}},     // paint polygon
        {0x0081, {0, 10, 0, 0, 0, 0, 0, 5, 0, 5}},     // paint region
        {0x00A0, {0, 100}},                            // short comment
        {0x00A1, {0, 100, 0, 3, 'a', 'b', 'c'}},       // long comment
        {0x00B5, {}},                                  // reserved, no data
        {0x00D0, {0, 0, 0, 2, 7, 7}},                  // reserved, long count
        {0x0200, {1, 2, 3, 4}},                        // reserved, by high byte
        {0x8000, {}},                                  // reserved, no data
        {0x8100, {0, 0, 0, 1, 9}},                     // reserved, long count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << c.op);
        Pict p;
        p.start(1, 8);
        p.w16(c.op);
        for (uint8_t b : c.data)
            p.w8(b);
        if (p.b.size() & 1) p.w8(0);
        p.w16(0x0090); // a bitmap of one row
        p.w16(2);
        p.r(0, 0, 1, 8);
        p.r(0, 0, 1, 8);
        p.r(0, 0, 1, 8);
        p.w16(srcCopy);
        p.w8(0xF0);
        p.w8(0x00);
        p.end();
        PicHandle pic = p.handle();
        World w(8, 1);
        Rect all = rect(0, 0, 8, 1);
        EXPECT_EQ(DrawPicture(pic, &all), 1);
        EXPECT_EQ(w.art(), rows({"####...."}));
        KillPicture(pic);
    }
}
