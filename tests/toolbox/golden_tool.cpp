// Writes the golden scenes as PNG images so that a person can look at them:
//   kiv_golden_images [folder [scale]]
// (default: the source tree's tests/toolbox/golden, scale 1; a larger scale
// writes enlarged copies for viewing, not for committing). The golden test
// compares fresh renders with these files; after a deliberate change to the
// drawing, run this tool, look at the images, and commit them.
#include "kernel/kernel.h"
#include "tests/toolbox/scenes.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    kiv::kernel_init();
    std::string folder = argc > 1 ? argv[1] : KIV_GOLDEN_DIR;
    int scale = argc > 2 ? std::atoi(argv[2]) : 1;
    if (scale < 1 || scale > 16) scale = 1;
    int failures = 0;
    for (const auto& s : kiv::test::golden_scenes()) {
        tb::GWorldPtr gw = kiv::test::render_scene(s);
        if (gw && scale > 1) {
            tb::Rect big{0, 0, (int16_t)(s.height * scale), (int16_t)(s.width * scale)};
            tb::GWorldPtr large = nullptr;
            tb::NewGWorld(&large, 32, &big, nullptr, nullptr, 0);
            tb::SetPort(large);
            tb::CopyBits(&gw->portPixMap, &large->portPixMap, &gw->portRect, &big, tb::srcCopy,
                         nullptr);
            tb::DisposeGWorld(gw);
            gw = large;
        }
        std::string path = folder + "/" + s.name + ".png";
        if (!gw || tb::WritePNG(path.c_str(), &gw->portPixMap, &gw->portRect) != 0) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            ++failures;
        } else {
            std::printf("%s\n", path.c_str());
        }
        tb::DisposeGWorld(gw);
    }
    return failures ? 1 : 0;
}
