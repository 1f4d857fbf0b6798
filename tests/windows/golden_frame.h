// The GUI tests' frame: drawing_loaded and open_frame start the offscreen
// frame the same way in every fixture, and expect_frame_matches compares a
// rectangle of it with a golden PNG.
//
// expect_frame_matches: KIV_UPDATE_GOLDEN=1 rewrites the PNG
// instead; a mismatch writes this run's rectangle beside the test's
// temporary files and names it in the failure. The alpha byte is ignored.
#pragma once

#include "ui/ui.h"
#include "windows/windows_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace kivtest {

using namespace kiv;

// The program's drawing resources (patterns, cursors, fonts of the resource
// file), loaded once for the whole test program.
inline bool drawing_loaded() {
    static const bool loaded = ui::drawing_init(KIV_RESOURCE_FILE);
    return loaded;
}

// A 640 x 480 frame with no events left over from the test before; in
// memory only unless on_display. False (and *why) when it cannot open.
inline bool open_frame(std::string* why, bool on_display = false) {
    if (!drawing_loaded()) {
        *why = "the drawing resources did not load";
        return false;
    }
    tb::FlushEvents(tb::everyEvent);
    return windows::frame_open(640, 480, on_display, why);
}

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
