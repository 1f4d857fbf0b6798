// The box colour table: 16 colours, defaults fixed, entries 1 to 15 set by
// the application receiver's "boxcolor" message and kept in the box colour
// file "kivboxcolors.txt" (one "boxcolor index red green blue 0;" line per
// entry, components as 8-bit values, lines ended by CR LF; read accepting
// any line ending).
#include "ui/ui_int.h"

#include "kernel/kernel.h"
#include "kiv/patcher.h"
#include "toolbox/wholefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace kiv::ui {
namespace {

constexpr tb::RGBColor kDefaults[kBoxColors] = {
    {43690, 43690, 43690}, {52428, 39976, 24903}, {65535, 48495, 39976}, {52428, 36044, 36044},
    {65535, 39976, 39976}, {65535, 58326, 5898},  {10485, 52428, 36044}, {19005, 39976, 24903},
    {24903, 39976, 39976}, {39976, 45874, 65535}, {49806, 46529, 53083}, {39321, 39321, 65535},
    {26214, 26214, 52428}, {39321, 26214, 39321}, {65535, 23592, 44563}, {65535, 35388, 55049},
};

tb::RGBColor g_table[kBoxColors] = {
    kDefaults[0],  kDefaults[1],  kDefaults[2],  kDefaults[3],  kDefaults[4],  kDefaults[5],
    kDefaults[6],  kDefaults[7],  kDefaults[8],  kDefaults[9],  kDefaults[10], kDefaults[11],
    kDefaults[12], kDefaults[13], kDefaults[14], kDefaults[15],
};

std::string default_file() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.config";
    } else {
        base = ".";
    }
    return base + "/kiv/Preferences/kivboxcolors.txt";
}

std::string& file_path() {
    static std::string path = default_file();
    return path;
}

} // namespace

tb::RGBColor boxcolor(int index) {
    return index >= 0 && index < kBoxColors ? g_table[index] : tb::RGBColor{0, 0, 0};
}

int boxcolor_find(const tb::RGBColor& c) {
    for (int i = 0; i < kBoxColors; ++i)
        if (g_table[i] == c) return i;
    return -1;
}

bool boxcolor_draw(int colour_byte, bool in_colour, tb::RGBColor* saved) {
    if (colour_byte < 1 || colour_byte > kBoxColors || !in_colour) return false;
    if (saved) tb::GetForeColor(saved);
    tb::RGBForeColor(&g_table[colour_byte - 1]);
    return true;
}

void boxcolor_set(long index, long red, long green, long blue, long save) {
    if (index < 1 || index >= kBoxColors) return;
    auto comp = [](long v) { return (uint16_t)((unsigned long)v << 8); };
    g_table[index] = tb::RGBColor{comp(red), comp(green), comp(blue)};
    if (save) boxcolor_write_file();
}

bool boxcolor_get(long index, long* red, long* green, long* blue) {
    if (index < 0 || index >= kBoxColors) return false;
    if (red) *red = g_table[index].red >> 8;
    if (green) *green = g_table[index].green >> 8;
    if (blue) *blue = g_table[index].blue >> 8;
    return true;
}

void boxcolor_reset() {
    for (int i = 0; i < kBoxColors; ++i)
        g_table[i] = kDefaults[i];
}

void set_boxcolor_file(const std::string& path) {
    file_path() = path;
}
const std::string& boxcolor_file() {
    return file_path();
}

int boxcolor_write_file() {
    const std::string& path = file_path();
    std::string text;
    for (int i = 0; i < kBoxColors; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "boxcolor %d %d %d %d 0;\r\n", i, g_table[i].red >> 8,
                      g_table[i].green >> 8, g_table[i].blue >> 8);
        text += line;
    }
    // Written beside the old file and renamed over it: a failed write
    // leaves the old colours whole.
    if (int e = tb::ReplaceFile(path.c_str(), text.data(), text.size()); e) {
        error("kivboxcolors.txt: cannot write %s (%s)", path.c_str(), tb::FileErrorText(e));
        return -1;
    }
    return 0;
}

int boxcolor_read_file(const std::string& path) {
    std::string text;
    if (int e = tb::ReadRegularFile(path.c_str(), text); e) {
        // A missing file leaves the defaults; anything else is reported.
        if (e != ENOENT) error("kivboxcolors.txt: can't read %s (%s)", path.c_str(), tb::FileErrorText(e));
        return -1;
    }
    // Messages end with ';'. Lines end with LF, CR LF or CR; a message is
    // reported at the line of its first word.
    int line = 1;
    size_t i = 0;
    auto advance = [&](size_t to) {
        for (; i < to; ++i) {
            if (text[i] == '\n' ||
                (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
                ++line;
        }
    };
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        size_t first = text.find_first_not_of(" \t\r\n", start);
        if (first < end) {
            advance(first);
            std::istringstream words(text.substr(first, end - first));
            std::string head, extra;
            long v[5];
            bool ok = (words >> head) && head == "boxcolor";
            for (int k = 0; ok && k < 5; ++k)
                ok = static_cast<bool>(words >> v[k]);
            if (ok && (words >> extra)) ok = false;
            if (ok)
                boxcolor_set(v[0], v[1], v[2], v[3], 0);
            else
                error("kivboxcolors.txt: line %d not understood", line);
        }
        start = end + 1;
    }
    return 0;
}

} // namespace kiv::ui

using namespace kiv::ui;

void box_color(void* box) {
    if (!box) return;
    // The top four bits of the box's flags word are its colour index.
    tb::RGBColor c = boxcolor(static_cast<const t_box*>(box)->b_flags >> 12);
    tb::RGBForeColor(&c);
}

void box_getcolor(void*, short index, t_rgbcolor* color) {
    if (color && index >= 0 && index < kBoxColors) *color = to_kiv(boxcolor(index));
}
