// Private to the drawing services' files: state filled at start-up.
#pragma once

#include "ui/ui.h"

#include <vector>

namespace kiv::ui {

struct DrawingState {
    short resfile = 0;
    std::vector<tb::RGBColor> palette;
    tb::Pattern black{}, gray{}, ltgray{};
    bool color_flag = false;
    short (*patcher_color)(void*) = nullptr;
};
DrawingState& state();

// Loads the cursors that start-up preloads (777, 1000, 1001, 1002).
void cursor_preload();

} // namespace kiv::ui
