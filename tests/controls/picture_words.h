// A small picture as the words of a document's picture records, for the
// controls' tests.
#pragma once

#include "toolbox/toolbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kiv::test {

// Picture data words (big-endian 32-bit words) of a picture width by
// height: white with a red column at 1 and, when there is room, a blue oval.
inline std::vector<int32_t> picture_words(int width = 3, int height = 2) {
    tb::GWorldPtr w = nullptr;
    tb::Rect r{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    EXPECT_EQ(tb::NewGWorld(&w, 32, &r, nullptr, nullptr, 0), 0);
    tb::GrafPtr saved;
    tb::GetPort(&saved);
    tb::SetPort(w);
    tb::RGBColor red{0xFFFF, 0, 0};
    tb::RGBForeColor(&red);
    tb::EraseRect(&r);
    // Rect fields run top, left, bottom, right, so this covers only column 1, over the full
    // height.
    tb::Rect dot{0, 1, static_cast<int16_t>(height), 2};
    tb::PaintRect(&dot);
    if (width > 8 && height > 8) {
        tb::RGBColor blue{0, 0, 0xFFFF};
        tb::RGBForeColor(&blue);
        tb::Rect oval{2, 4, static_cast<int16_t>(height - 2), static_cast<int16_t>(width - 2)};
        tb::PaintOval(&oval);
    }
    // The caller's port comes back before the GWorld is disposed, so the current port is not left
    // on a freed world; the pixels are read in between, while they still exist.
    tb::SetPort(saved);
    tb::PicHandle pic = tb::PictureFromPixels(&w->portPixMap, &r);
    tb::DisposeGWorld(w);
    // Rounds up to whole words: 10 bytes give n = 3, and the zero-filled buffer pads the last two
    // bytes.
    size_t n = (tb::GetHandleSize(reinterpret_cast<tb::Handle>(pic)) + 3) / 4;
    std::vector<unsigned char> bytes(n * 4, 0);
    std::memcpy(bytes.data(), *pic, tb::GetHandleSize(reinterpret_cast<tb::Handle>(pic)));
    tb::KillPicture(pic);
    std::vector<int32_t> words;
    for (size_t i = 0; i < n; ++i)
        words.push_back(static_cast<int32_t>((uint32_t(bytes[4 * i]) << 24) | (uint32_t(bytes[4 * i + 1]) << 16) |
                                             (uint32_t(bytes[4 * i + 2]) << 8) | bytes[4 * i + 3]));
    return words;
}

// The width and height set only the box's rectangle and may differ from the picture's own size,
// which clips a larger picture.
inline std::string picture_records(const std::vector<int32_t>& words, int left, int top,
                                   int width = 3, int height = 2) {
    std::string s = "#N picture;\r\n#K replace " + std::to_string(words.size()) + ";\r\n";
    // At most 128 words go in a record, each starting with its first index: 300 words give sets at
    // 0, 128 and 256, the last holding 44.
    for (size_t i = 0; i < words.size(); i += 128) {
        s += "#K set " + std::to_string(i);
        for (size_t j = i; j < words.size() && j < i + 128; ++j)
            s += " " + std::to_string(words[j]);
        s += ";\r\n";
    }
    // The box lies one pixel outside the picture on each side: 3 by 2 at 300, 200 gives 299 199
    // 304 203.
    s += "#P vpicture " + std::to_string(left - 1) + " " + std::to_string(top - 1) + " " +
         std::to_string(left + width + 1) + " " + std::to_string(top + height + 1) + ";\r\n";
    return s;
}

} // namespace kiv::test
