// Start-up of the drawing services, the palette and displays, and the two
// helpers that move pictures through offscreen worlds.
//
// The resource file is looked for as given, then as "kivrt.rsr" beside the
// program (/proc/self/exe), then in the source tree (runs from the build
// folder). Everything read from it is copied into plain arrays, so later
// reads cost nothing and do not depend on the file staying open.
#include "ui/ui_int.h"

#include "kernel/kernel.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace kiv::ui {

// Sets up the drawing services and serves what they loaded. One DrawingState, built on first use
// with the toolbox's own patterns, is shared by the functions here: drawing_init fills its palette
// and patterns from the resource file, and the colour and pattern functions read them. Until
// drawing_init has run, the patterns are usable but the palette has no entries loaded by it. The
// last two functions move pixels between offscreen worlds, pictures and bitmaps.
DrawingState& state() {
    static DrawingState s = [] {
        DrawingState d;
        d.black = tb::BlackPattern();
        d.gray = tb::GrayPattern();
        d.ltgray = tb::LtGrayPattern();
        return d;
    }();
    return s;
}

namespace {

// readlink adds no terminating zero, so the string is built from the returned length.
// "/opt/kiv/bin/kiv" gives "/opt/kiv/bin", without the final slash; a failed call gives an empty
// string.
std::string program_folder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string p(buf, (size_t)n);
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? std::string() : p.substr(0, s);
}

bool readable(const std::string& path) {
    return !path.empty() && access(path.c_str(), R_OK) == 0;
}

} // namespace

bool drawing_init(const char* resource_file) {
    DrawingState& s = state();
    // Start-up may be repeated: the file of the previous call is closed first, and 0 marks that
    // none is open.
    if (s.resfile > 0) {
        tb::CloseResFile(s.resfile);
        s.resfile = 0;
    }
    std::string path;
    if (resource_file) {
        path = resource_file;
    } else if (std::string beside = program_folder() + "/kivrt.rsr"; readable(beside)) {
        path = beside;
    } else {
        path = KIV_SOURCE_RESFILE;
    }
    short ref = tb::OpenResFile(path.c_str());
    // A failed open is reported but does not stop the set-up; the steps below have their own
    // fallbacks.
    if (ref < 0) {
        error("resource file: %s", tb::ResErrorText().c_str());
    } else {
        s.resfile = ref;
    }

    s.palette.clear();
    if (tb::Handle h = tb::GetCTable(9997)) {
        auto* t = reinterpret_cast<tb::ColorTable*>(*h);
        // ctSize is the index of the last entry, not a count, hence <=: a ctSize of 255 gives 256
        // colours. They are copied out before the handle is disposed of, since t points into its
        // block.
        for (int i = 0; i <= t->ctSize; ++i)
            s.palette.push_back(t->ctTable[i].rgb);
        tb::DisposeHandle(h);
    }
    // Each pattern that cannot be read falls back to the toolbox's built-in one.
    if (!tb::GetIndPattern(&s.black, 0, 1)) s.black = tb::BlackPattern();
    if (!tb::GetIndPattern(&s.gray, 0, 4)) s.gray = tb::GrayPattern();
    if (!tb::GetIndPattern(&s.ltgray, 0, 20)) s.ltgray = tb::LtGrayPattern();
    // Forgets cursor records kept from an earlier file, and the current kind, before loading
    // again; the other order would throw away the record just preloaded.
    cursor_reset();
    cursor_preload();
    return ref > 0;
}

short resource_file() {
    return state().resfile;
}

int display_count() {
    return tb::DeviceCount();
}
void set_color_flag(bool on) {
    state().color_flag = on;
}
bool color_flag() {
    return state().color_flag;
}
void set_patcher_color_hook(short (*hook)(void*)) {
    state().patcher_color = hook;
}

int palette_size() {
    return (int)state().palette.size();
}
// An index outside the table gives black, so an empty palette is harmless to ask.
tb::RGBColor palette(int index) {
    const auto& p = state().palette;
    return index >= 0 && index < (int)p.size() ? p[(size_t)index] : tb::RGBColor{0, 0, 0};
}

const tb::Pattern& pattern_black() {
    return state().black;
}
const tb::Pattern& pattern_gray() {
    return state().gray;
}
const tb::Pattern& pattern_ltgray() {
    return state().ltgray;
}

} // namespace kiv::ui

using namespace kiv::ui;

void palette_getcolor(void*, short index, t_rgbcolor* color) {
    if (color) *color = to_kiv(palette(index));
}

void forecolor(short index) {
    // Tested here because palette would answer black; a bad index must leave the port's colour as
    // it was.
    if (index < 0 || index >= palette_size()) return;
    tb::RGBColor c = palette(index);
    tb::RGBForeColor(&c);
}

void backcolor(short index) {
    if (index < 0 || index >= palette_size()) return;
    tb::RGBColor c = palette(index);
    tb::RGBBackColor(&c);
}

// Copies six shorts, so info must have room for them. A null info is returned as null.
short* colorinfo(short* info) {
    static const short kInfo[6] = {1, 32, 1, 1, 480, 640};
    if (info) std::memcpy(info, kInfo, sizeof kInfo);
    return info;
}

short usecolor(void* patcher) {
    DrawingState& s = state();
    // The hook is asked only when it is set and the display count is not exactly 1; otherwise the
    // global flag decides.
    if (display_count() == 1 || !s.patcher_color) return s.color_flag ? 1 : 0;
    return s.patcher_color(patcher);
}

void CopyFromGWorld(t_gworld world, const t_bitmap* dstbits, const t_rect* src, const t_rect* dst) {
    auto* gw = reinterpret_cast<tb::GWorldPtr>(world);
    if (!gw || !dstbits || !src || !dst) return;
    tb::PixMapHandle pm = tb::GetGWorldPixMap(gw);
    tb::LockPixels(pm);
    // CopyBits tints its result with the port's colours; black on white keeps the source pixels
    // unchanged. Both colours remain set on the current port afterwards.
    tb::ForeColor(tb::blackColor);
    tb::BackColor(tb::whiteColor);
    tb::Rect s = to_tb(*src), d = to_tb(*dst);
    tb::CopyBits(*pm, reinterpret_cast<const tb::BitMap*>(dstbits), &s, &d, tb::srcCopy, nullptr);
}

void GWorldFromPict(t_gworld* world, short id) {
    if (!world) return;
    *world = nullptr;
    tb::PicHandle pic = tb::GetPicture(id);
    if (!pic) return;
    tb::Rect frame = tb::PictureFrame(pic);
    // Moves the frame to the origin, keeping its size: top 10, left 20, bottom 110, right 220
    // becomes 0, 0, 100, 200. The same rectangle then serves as world bounds, erase area and
    // picture destination.
    tb::OffsetRect(&frame, (short)-frame.left, (short)-frame.top);
    tb::GWorldPtr gw = nullptr;
    if (tb::NewGWorld(&gw, 0, &frame, nullptr, nullptr, 0) != tb::noErr) return;
    tb::CGrafPtr saved;
    tb::GDHandle gd;
    // The caller's port and device are remembered and put back after drawing. The new world passes
    // to the caller through *world, which stays null on the early returns.
    tb::GetGWorld(&saved, &gd);
    tb::SetGWorld(gw, nullptr);
    tb::EraseRect(&frame);
    tb::DrawPicture(pic, &frame);
    tb::SetGWorld(saved, gd);
    *world = reinterpret_cast<t_gworld>(gw);
}
