// Test support for drawing: an offscreen world made current for a test, and
// its pixels as text art so that expected results read as pictures.
#pragma once

#include "toolbox/toolbox.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kiv::test {

class World {
  public:
    World(int width, int height, int top = 0, int left = 0) {
        tb::Rect r{(int16_t)top, (int16_t)left, (int16_t)(top + height), (int16_t)(left + width)};
        tb::GetPort(&saved_);
        EXPECT_EQ(tb::NewGWorld(&gw_, 32, &r, nullptr, nullptr, 0), tb::noErr);
        tb::SetPort(gw_);
    }
    ~World() {
        tb::SetPort(saved_);
        tb::DisposeGWorld(gw_);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    tb::GWorldPtr gw() const { return gw_; }
    const tb::PixMap& pm() const { return gw_->portPixMap; }
    uint32_t px(int h, int v) const {
        const tb::PixMap& m = pm();
        return reinterpret_cast<const uint32_t*>(
            m.baseAddr + (size_t)(v - m.bounds.top) * (size_t)m.rowBytes)[h - m.bounds.left];
    }
    void set(int h, int v, uint32_t c) {
        const tb::PixMap& m = pm();
        reinterpret_cast<uint32_t*>(m.baseAddr + (size_t)(v - m.bounds.top) *
                                                     (size_t)m.rowBytes)[h - m.bounds.left] = c;
    }
    // All pixels, row by row.
    std::vector<uint32_t> pixels() const {
        const tb::Rect& b = pm().bounds;
        std::vector<uint32_t> out;
        for (int v = b.top; v < b.bottom; ++v)
            for (int h = b.left; h < b.right; ++h)
                out.push_back(px(h, v));
        return out;
    }
    // Rows of the whole world: '#' black, '.' white, legend characters for
    // other colours, '?' for anything else. Rows end with '\n'.
    std::string art(const std::map<uint32_t, char>& legend = {}) const {
        const tb::Rect& b = pm().bounds;
        std::string s;
        for (int v = b.top; v < b.bottom; ++v) {
            for (int h = b.left; h < b.right; ++h) {
                uint32_t c = px(h, v);
                auto it = legend.find(c);
                s += it != legend.end() ? it->second : c == 0 ? '#' : c == 0xFFFFFF ? '.' : '?';
            }
            s += '\n';
        }
        return s;
    }

  private:
    tb::GWorldPtr gw_ = nullptr;
    tb::GrafPtr saved_ = nullptr;
};

// Joins rows into art ("\n" after each).
inline std::string rows(std::initializer_list<const char*> r) {
    std::string s;
    for (const char* x : r)
        s += std::string(x) + "\n";
    return s;
}

inline tb::Rect rect(int left, int top, int right, int bottom) {
    return tb::Rect{(int16_t)top, (int16_t)left, (int16_t)bottom, (int16_t)right};
}

} // namespace kiv::test
