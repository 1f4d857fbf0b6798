/*
 * Joins the captured lines into one text, and finds a line only when the whole of it matches.
 */
#include "tests/support/capture.h"

#include <algorithm>

namespace kiv::test {

std::string Capture::text() const {
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
}

bool Capture::has(const std::string& line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

} // namespace kiv::test
