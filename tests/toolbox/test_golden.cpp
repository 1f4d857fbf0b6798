// Golden images: each scene rendered now must equal its committed PNG,
// pixel for pixel. A mismatch leaves the fresh render beside the test's
// temporary files for a person to compare; kiv_golden_images rewrites the
// committed images after a deliberate change.
#include "tests/support/capture.h"
#include "tests/toolbox/scenes.h"

#include <gtest/gtest.h>

#include <string>

TEST(Golden, ScenesMatchTheCommittedImages) {
    kiv::test::Capture cap;
    for (const auto& s : kiv::test::golden_scenes()) {
        tb::GWorldPtr now = kiv::test::render_scene(s);
        ASSERT_NE(now, nullptr) << s.name;
        std::string path = std::string(KIV_GOLDEN_DIR) + "/" + s.name + ".png";
        tb::GWorldPtr want = nullptr;
        ASSERT_EQ(tb::ReadPNG(path.c_str(), &want), 0)
            << path << " is missing: run kiv_golden_images";
        const tb::PixMap& a = now->portPixMap;
        const tb::PixMap& b = want->portPixMap;
        ASSERT_EQ(a.bounds, b.bounds) << s.name;
        int diffs = 0, first_h = -1, first_v = -1;
        for (int v = 0; v < a.bounds.bottom; ++v)
            for (int h = 0; h < a.bounds.right; ++h) {
                uint32_t pa = reinterpret_cast<const uint32_t*>(a.baseAddr + v * a.rowBytes)[h];
                uint32_t pb = reinterpret_cast<const uint32_t*>(b.baseAddr + v * b.rowBytes)[h];
                if (pa != pb && diffs++ == 0) {
                    first_h = h;
                    first_v = v;
                }
            }
        if (diffs) {
            std::string actual = ::testing::TempDir() + s.name + ".actual.png";
            tb::WritePNG(actual.c_str(), &a, &a.bounds);
            ADD_FAILURE() << s.name << ": " << diffs << " pixels differ, first at " << first_h
                          << "," << first_v << "; this render: " << actual;
        }
        tb::DisposeGWorld(now);
        tb::DisposeGWorld(want);
    }
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}
