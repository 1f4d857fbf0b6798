// Golden scenes: small drawings of typical boxes, rendered the same way by
// the golden-image test and by the tool that writes the images for a person
// to look at.
#pragma once

#include "toolbox/toolbox.h"

#include <string>
#include <vector>

namespace kiv::test {

struct Scene {
    const char* name;
    int width, height;
    void (*draw)();
};

const std::vector<Scene>& golden_scenes();

// Renders a scene into a new offscreen world (the caller disposes it). The
// drawing services are started with the source tree's resource file first.
tb::GWorldPtr render_scene(const Scene& scene);

} // namespace kiv::test
