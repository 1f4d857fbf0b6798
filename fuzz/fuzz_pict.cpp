// Pictures from outside (patch documents carry them): arbitrary bytes drawn
// into a small world, scaled and not. Drawing must stop safely; nothing may
// be read outside the handle or written outside the world.
#include "toolbox/toolbox.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tb::GWorldPtr world = [] {
        tb::Rect r{0, 0, 24, 32};
        tb::GWorldPtr w = nullptr;
        tb::NewGWorld(&w, 32, &r, nullptr, nullptr, 0);
        tb::SetPort(w);
        return w;
    }();
    if (size > 1 << 20) return 0;
    tb::Handle h = tb::NewHandle((tb::Size)size);
    if (!h) return 0;
    if (size) std::memcpy(*h, data, size);
    auto pic = reinterpret_cast<tb::PicHandle>(h);
    tb::Rect same = tb::PictureFrame(pic), small{2, 3, 20, 30};
    tb::DrawPicture(pic, &small);
    if (!tb::EmptyRect(&same) && (long)(same.right - same.left) * (same.bottom - same.top) < 4096)
        tb::DrawPicture(pic, &same);
    tb::DisposeHandle(h);
    (void)world;
    return 0;
}
