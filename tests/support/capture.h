// Test support: captures everything posted to the console, line by line.
#pragma once

#include "kernel/kernel.h"

#include <string>
#include <vector>

namespace kiv::test {

class Capture final : public console::Sink {
  public:
    Capture() {
        kernel_init();
        console::add_sink(this);
    }
    ~Capture() override { console::remove_sink(this); }

    void line_start() override { lines_.emplace_back(); }
    void append(std::string_view text) override {
        if (lines_.empty()) lines_.emplace_back();
        lines_.back().append(text);
    }

    const std::vector<std::string>& lines() const { return lines_; }
    // All lines joined with "\n" (each line ended by it).
    std::string text() const;
    void clear() { lines_.clear(); }
    // True when some line equals `line` exactly.
    bool has(const std::string& line) const;

  private:
    std::vector<std::string> lines_;
};

// The bullet that marks error, warning and check-failure lines.
inline const std::string kBullet = "\xA5";
inline std::string err(const std::string& s) { return kBullet + " error: " + s; }
inline std::string warn(const std::string& s) { return kBullet + " warning: " + s; }
inline std::string check(const std::string& s) { return kBullet + " check failed: " + s; }

} // namespace kiv::test
