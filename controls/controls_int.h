// Private to the controls: what the control classes share.
#pragma once

#include "controls/controls.h"
#include "documents/documents.h"
#include "kernel/kernel.h"
#include "kiv/binbuf.h"
#include "kiv/keys.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "objects/objects.h"
#include "patcher/patcher.h"
#include "toolbox/toolbox.h"
#include "ui/ui.h"

#include <string>
#include <vector>

namespace kiv::controls {

void register_number();
void register_buttons(); // button, toggle, slider
void register_preset();
void register_picture();
void register_uibogus();

// Raises the lockout flag for the life of the guard (outputs caused by the
// mouse or the keyboard).
struct Lockout {
    short saved;
    Lockout() : saved(lockout_set(1)) {}
    ~Lockout() { lockout_set(saved); }
};

// The queue task every control uses to redraw: the box's area is marked
// for redrawing in its window (nothing happens without one).
void redraw_task(t_box* b);
// A queue element for the box that redraws it (redraw_task).
t_qelem* redraw_qelem(t_box* b);

// "#P" [hidden] followed by the atoms, then ";".
void save_record(t_binbuf* doc, const t_box* b, std::vector<t_atom> atoms);
t_atom semicolon();

// Integer or float atom as a long / double (0 otherwise), with floats
// limited to the 32-bit range before they become integers.
long atom_long_value(const t_atom& a);
double atom_double_value(const t_atom& a);
long saturate(double x);

// The font metrics of a font and size (measured in a private port, so the
// box need not be showing).
struct Metrics {
    int ascent, descent, leading;
};
Metrics measure_font(short font, short size);
int text_width(short font, short size, tb::Style face, const std::string& text);

// Whether the preset capture is running, and its buffer.
t_binbuf* preset_collecting();

// Colour helpers: a 16-bit colour from three high bytes.
inline tb::RGBColor rgb_bytes(long r, long g, long b) {
    auto c = [](long v) { return static_cast<uint16_t>((v & 0xFF) << 8); };
    return tb::RGBColor{c(r), c(g), c(b)};
}

} // namespace kiv::controls
