// Compares a rectangle of the window frame with a golden PNG, for the GUI
// tests of windows and controls. KIV_UPDATE_GOLDEN=1 rewrites the PNG
// instead; a mismatch writes this run's rectangle beside the test's
// temporary files and names it in the failure. The alpha byte is ignored.
#pragma once

#include "windows/windows_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace kivtest {

using namespace kiv;

inline void expect_frame_matches(const char* folder, const char* name, const tb::Rect& r) {
    std::string path = std::string(folder) + "/" + name;
    windows::update_now();
    if (std::getenv("KIV_UPDATE_GOLDEN")) {
        ASSERT_EQ(windows::write_png(path.c_str(), r), 0);
        return;
    }
    tb::GWorldPtr want = nullptr;
    ASSERT_EQ(tb::ReadPNG(path.c_str(), &want), 0) << path;
    const tb::PixMap* fm = windows::frame_pixels();
    int w = r.right - r.left, h = r.bottom - r.top;
    int want_w = want->portRect.right - want->portRect.left;
    int want_h = want->portRect.bottom - want->portRect.top;
    int diffs = 0;
    if (want_w == w && want_h == h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t a = reinterpret_cast<const uint32_t*>(fm->baseAddr + (r.top + y) * fm->rowBytes)[r.left + x];
                uint32_t b = reinterpret_cast<const uint32_t*>(want->portPixMap.baseAddr + y * want->portPixMap.rowBytes)[x];
                diffs += (a & 0xFFFFFF) != (b & 0xFFFFFF);
            }
    }
    tb::DisposeGWorld(want);
    ASSERT_EQ(want_w, w) << path;
    ASSERT_EQ(want_h, h) << path;
    if (diffs) {
        std::string got = std::string(::testing::TempDir()) + "/got_" + name;
        windows::write_png(got.c_str(), r);
        FAIL() << diffs << " pixels differ from " << path << " (this run's frame: " << got << ")";
    }
}

}  // namespace kivtest
