// Rectangles and regions: set operations compared as rectangle lists, the
// canonical form, and the small queries.
#include "tests/toolbox/pixels.h"
#include "toolbox/toolbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tb;
using kiv::test::rect;

namespace {

// Folds the rectangles into one region by repeated union, so overlapping input counts once. An
// empty list returns the region as NewRgn made it, which is how the "union with nothing" case gets
// its empty operand. The caller owns the result and must dispose of it.
RgnHandle rgn_of(const std::vector<Rect>& rects) {
    RgnHandle r = NewRgn(), one = NewRgn();
    for (const Rect& x : rects) {
        RectRgn(one, &x);
        // r is both operand and destination, so this helper itself relies on UnionRgn working in
        // place.
        UnionRgn(r, one, r);
    }
    DisposeRgn(one);
    return r;
}

// The first RegionRects call passes no buffer and only obtains the count; the second fills a
// vector of exactly that size. An empty region gives an empty vector.
std::vector<Rect> rects_of(RgnHandle r) {
    std::vector<Rect> out((size_t)RegionRects(r, nullptr, 0));
    RegionRects(r, out.data(), (int)out.size());
    return out;
}

// Comparing strings instead of vectors makes a failed check print both rectangle lists. The order
// of the rectangles matters, so a right shape cut into other bands still fails.
std::string text_of(const std::vector<Rect>& v) {
    std::string s;
    for (const Rect& r : v)
        s += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
             std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
    return s;
}

} // namespace

TEST(Regions, SetOperationsAsRectangleLists) {
    enum Op { U, S, D, X };
    struct Case {
        const char* name;
        std::vector<Rect> a, b;
        Op op;
        std::vector<Rect> expected; // (left, top, right, bottom) bands, left to right
    };
    const Rect sq = rect(0, 0, 10, 10), sq2 = rect(5, 5, 15, 15);
    // A new band starts wherever the set of horizontal spans changes. For sq and sq2 the cuts fall
    // at y = 5 and y = 10. In the middle band the union covers 0 to 15, while xor drops 5 to 10
    // and leaves the two spans 0 to 5 and 10 to 15.
    const Case cases[] = {
        {"union of overlapping squares",
         {sq},
         {sq2},
         U,
         {rect(0, 0, 10, 5), rect(0, 5, 15, 10), rect(5, 10, 15, 15)}},
        {"intersection", {sq}, {sq2}, S, {rect(5, 5, 10, 10)}},
        {"difference", {sq}, {sq2}, D, {rect(0, 0, 10, 5), rect(0, 5, 5, 10)}},
        {"xor",
         {sq},
         {sq2},
         X,
         {rect(0, 0, 10, 5), rect(0, 5, 5, 10), rect(10, 5, 15, 10), rect(5, 10, 15, 15)}},
        {"side by side merge into one",
         {rect(0, 0, 5, 5)},
         {rect(5, 0, 10, 5)},
         U,
         {rect(0, 0, 10, 5)}},
        {"stacked merge into one band",
         {rect(0, 0, 5, 5)},
         {rect(0, 5, 5, 10)},
         U,
         {rect(0, 0, 5, 10)}},
        {"a hole",
         {rect(0, 0, 9, 9)},
         {rect(3, 3, 6, 6)},
         D,
         {rect(0, 0, 9, 3), rect(0, 3, 3, 6), rect(6, 3, 9, 6), rect(0, 6, 9, 9)}},
        {"two spans in a band",
         {rect(0, 0, 2, 4), rect(5, 0, 7, 4)},
         {rect(0, 2, 7, 3)},
         U,
         {rect(0, 0, 2, 2), rect(5, 0, 7, 2), rect(0, 2, 7, 3), rect(0, 3, 2, 4),
          rect(5, 3, 7, 4)}},
        {"disjoint intersection is empty", {rect(0, 0, 2, 2)}, {rect(2, 2, 4, 4)}, S, {}},
        {"union with nothing", {sq}, {}, U, {sq}},
        {"difference removing everything", {sq}, {rect(-1, -1, 11, 11)}, D, {}},
        {"negative coordinates",
         {rect(-20, -10, -5, 0)},
         {rect(-10, -20, 0, -5)},
         S,
         {rect(-10, -10, -5, -5)}},
    };
    for (const auto& c : cases) {
        // Operands are built afresh for each case because the in-place pass below overwrites a.
        RgnHandle a = rgn_of(c.a);
        RgnHandle b = rgn_of(c.b);
        RgnHandle out = NewRgn();
        switch (c.op) {
        case U:
            UnionRgn(a, b, out);
            break;
        case S:
            SectRgn(a, b, out);
            break;
        case D:
            DiffRgn(a, b, out);
            break;
        case X:
            XorRgn(a, b, out);
            break;
        }
        EXPECT_EQ(text_of(rects_of(out)), text_of(c.expected)) << c.name;
        // The emptiness query has to agree with the rectangle list, also for the cases that expect
        // no rectangles.
        EXPECT_EQ(EmptyRgn(out), c.expected.empty()) << c.name;
        // The result may be one of the operands.
        switch (c.op) {
        case U:
            UnionRgn(a, b, a);
            break;
        case S:
            SectRgn(a, b, a);
            break;
        case D:
            DiffRgn(a, b, a);
            break;
        case X:
            XorRgn(a, b, a);
            break;
        }
        // By now a holds the in-place result and out still holds the one made with a separate
        // destination, so the two runs are checked against each other.
        EXPECT_TRUE(EqualRgn(a, out)) << c.name << " in place";
        DisposeRgn(a);
        DisposeRgn(b);
        DisposeRgn(out);
    }
}

TEST(Regions, EqualShapesHaveEqualRecords) {
    // Built in different orders and pieces, the same shape is the same record.
    RgnHandle a = rgn_of({rect(0, 0, 10, 10), rect(5, 5, 15, 15)});
    // These are the three bands of the same union, given bottom first, plus a pixel at (3,3) that
    // already lies inside the top band and so must leave no trace.
    RgnHandle b =
        rgn_of({rect(5, 10, 15, 15), rect(0, 0, 10, 5), rect(0, 5, 15, 10), rect(3, 3, 4, 4)});
    EXPECT_TRUE(EqualRgn(a, b));
    EXPECT_EQ(GetRegionBounds(a), rect(0, 0, 15, 15));
    // The record's size depends on the shape alone, not on how many pieces went into it.
    EXPECT_EQ((*a)->rgnSize, (*b)->rgnSize);
    DisposeRgn(a);
    DisposeRgn(b);
}

TEST(Regions, QueriesAndMoves) {
    RgnHandle r = rgn_of({rect(0, 0, 9, 9)});
    RgnHandle hole = rgn_of({rect(3, 3, 6, 6)});
    // r becomes a 9 by 9 square with a 3 by 3 hole, a ring three pixels thick. The queries, the
    // move and the insets below all use this shape.
    DiffRgn(r, hole, r);
    struct P {
        int h, v;
        bool in;
    };
    // P lists h before v, while Point takes v first, hence the swap in the call. Right and bottom
    // edges are exclusive: (8,8) is the last pixel inside and (9,8) is out. The hole ends before
    // column 6, so (6,5) is in the ring again.
    for (P p : {P{0, 0, true}, P{8, 8, true}, P{9, 8, false}, P{4, 4, false}, P{2, 4, true},
                P{6, 5, true}, P{-1, 0, false}})
        EXPECT_EQ(PtInRgn(Point{(int16_t)p.v, (int16_t)p.h}, r), p.in) << p.h << "," << p.v;
    // across starts in the hole at (5,5) but reaches ring pixels such as (6,5). Partial overlap is
    // enough for RectInRgn, whereas a rectangle lying wholly in the hole is not in the region.
    Rect inside_hole = rect(3, 3, 6, 6), across = rect(5, 5, 7, 7);
    EXPECT_FALSE(RectInRgn(&inside_hole, r));
    EXPECT_TRUE(RectInRgn(&across, r));

    // The horizontal distance comes first. The hole moves along, to (13,1,16,4), and the inset
    // results below are worked out from there.
    OffsetRgn(r, 10, -2);
    EXPECT_EQ(GetRegionBounds(r), rect(10, -2, 19, 7));
    EXPECT_TRUE(PtInRgn(Point{-2, 10}, r));

    // Growing closes the hole to one pixel, shrinking widens it.
    RgnHandle g = NewRgn();
    CopyRgn(r, g);
    // A negative inset moves the outer edge out to (9,-3,20,8) and the hole's edges in to
    // (14,2,15,3).
    InsetRgn(g, -1, -1);
    EXPECT_EQ(text_of(rects_of(g)), text_of({rect(9, -3, 20, 2), rect(9, 2, 14, 3),
                                             rect(15, 2, 20, 3), rect(9, 3, 20, 8)}));
    // g is copied from r again, because the inset changed it and the next one must start from the
    // original ring.
    CopyRgn(r, g);
    InsetRgn(g, 1, 1);
    EXPECT_EQ(text_of(rects_of(g)), text_of({rect(11, -1, 18, 0), rect(11, 0, 12, 5),
                                             rect(17, 0, 18, 5), rect(11, 5, 18, 6)}));
    // A rectangle region insets like the rectangle.
    SetRectRgn(g, 0, 0, 10, 6);
    InsetRgn(g, 2, 1);
    EXPECT_EQ(text_of(rects_of(g)), text_of({rect(2, 1, 8, 5)}));
    // The region is 6 wide, so taking 4 from each side would put left at 6 and right at 4. It
    // becomes empty and its bounds go to zero.
    InsetRgn(g, 4, 0);
    EXPECT_TRUE(EmptyRgn(g));
    EXPECT_EQ(GetRegionBounds(g), rect(0, 0, 0, 0));

    SetEmptyRgn(r);
    EXPECT_TRUE(EmptyRgn(r));
    DisposeRgn(r);
    DisposeRgn(hole);
    DisposeRgn(g);
}

TEST(Regions, RecordedFromFramedRectangles) {
    kiv::test::World w(20, 20);
    OpenRgn();
    Rect a = rect(0, 0, 10, 10), b = rect(5, 5, 15, 15);
    FrameRect(&a);
    FrameRect(&b);
    RgnHandle r = NewRgn();
    // CloseRgn stores the recorded shape in a region the caller has already allocated. The shared
    // square (5,5,10,10) lies inside both frames and is left out.
    CloseRgn(r);
    // Overlap enclosed twice drops out; nothing was drawn while recording.
    EXPECT_EQ(text_of(rects_of(r)), text_of({rect(0, 0, 10, 5), rect(0, 5, 5, 10),
                                             rect(10, 5, 15, 10), rect(5, 10, 15, 15)}));
    // Pixel (0,0) is on the frame of a, so it would be black had the first FrameRect drawn.
    EXPECT_EQ(w.px(0, 0), 0xFFFFFFu);
    FrameRect(&a); // recording is over: this draws
    EXPECT_EQ(w.px(0, 0), 0u);
    DisposeRgn(r);
}

TEST(Rects, Arithmetic) {
    Rect r;
    SetRect(&r, 1, 2, 11, 22);
    // Rect's own fields run top, left, bottom, right, while SetRect and the rect helper take left,
    // top, right, bottom.
    EXPECT_EQ(r, (Rect{2, 1, 22, 11}));
    OffsetRect(&r, 5, -2);
    EXPECT_EQ(r, rect(6, 0, 16, 20));
    InsetRect(&r, 2, 3);
    EXPECT_EQ(r, rect(8, 3, 14, 17));
    // The rectangle is 6 wide, so 3 from each side makes left and right meet at 11.
    InsetRect(&r, 3, 0);
    EXPECT_TRUE(EmptyRect(&r));
    EXPECT_EQ(r, rect(0, 0, 0, 0)) << "an inset through itself becomes the empty rectangle";

    Rect a = rect(0, 0, 10, 10), b = rect(5, 5, 20, 20), c = rect(10, 0, 12, 5), out;
    EXPECT_TRUE(SectRect(&a, &b, &out));
    EXPECT_EQ(out, rect(5, 5, 10, 10));
    EXPECT_FALSE(SectRect(&a, &c, &out)) << "touching rectangles do not intersect";
    // A failed intersection still writes its output, as the zero rectangle.
    EXPECT_EQ(out, rect(0, 0, 0, 0));
    // UnionRect gives the smallest enclosing rectangle, so the result also covers area that is in
    // neither a nor c.
    UnionRect(&a, &c, &out);
    EXPECT_EQ(out, rect(0, 0, 12, 10));
    Rect empty = rect(3, 3, 3, 3);
    // An empty operand is ignored. If its corner at (3,3) counted, left would come out as 3
    // instead of 10.
    UnionRect(&empty, &c, &out);
    EXPECT_EQ(out, c);
    EXPECT_TRUE(PtInRect(Point{0, 0}, &a));
    EXPECT_FALSE(PtInRect(Point{10, 5}, &a)) << "bottom is exclusive";
    EXPECT_FALSE(PtInRect(Point{5, 10}, &a)) << "right is exclusive";
    Point p{1, 2}, q{10, 20};
    // AddPt and SubPt both change their second argument in place; SubPt takes p away from q.
    AddPt(p, &q);
    EXPECT_EQ(q, (Point{11, 22}));
    SubPt(p, &q);
    EXPECT_EQ(q, (Point{10, 20}));
    Rect far = rect(32000, 32000, 32100, 32100);
    // 32100 + 1000 is 33100, past the 16-bit maximum of 32767.
    OffsetRect(&far, 1000, 1000);
    EXPECT_EQ(far.right, 32767) << "coordinates saturate instead of wrapping";
}
