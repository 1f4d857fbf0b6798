// The golden scenes: a number box, message boxes, object boxes with cords,
// a button, a toggle and a slider, and truncated labels, drawn as the box
// classes will draw them (palette entries, box colours, the number box's
// triangle picture, text in fonts 3 and 4).
#include "tests/toolbox/scenes.h"

#include "ui/ui.h"

namespace kiv::test {
namespace {

using tb::Rect;

// Takes left, top, right, bottom, while Rect stores top, left, bottom, right. box(2, 2, 58, 19) is
// 56 wide and 17 high; right and bottom lie just outside it.
Rect box(int left, int top, int right, int bottom) {
    return Rect{(int16_t)top, (int16_t)left, (int16_t)bottom, (int16_t)right};
}

void fore_palette(int i) {
    forecolor((short)i);
}
void back_palette(int i) {
    backcolor((short)i);
}

// EraseRect fills with the back colour, so white is set first. Black on white is also the state in
// which each scene starts to draw.
void clear_all(const Scene& s) {
    Rect all = box(0, 0, s.width, s.height);
    tb::ForeColor(tb::blackColor);
    tb::BackColor(tb::whiteColor);
    tb::EraseRect(&all);
}

// Reads the metrics of the port's current font, so callers set font and size first. With ascent 9,
// descent 2 and leading 1, a top of 2 gives 2 + 1 + 9 = 12.
int baseline_for(const Rect& r) {
    tb::FontInfo fi;
    tb::GetFontInfo(&fi);
    return r.top + (fi.descent + fi.leading) / 2 + fi.ascent;
}

// Loaded on first use and kept for later calls. While loading gives null, each call tries again
// and number_box draws no triangle.
tb::GWorldPtr triangles() {
    static t_gworld w = nullptr;
    if (!w) GWorldFromPict(&w, 8901);
    return reinterpret_cast<tb::GWorldPtr>(w);
}

void number_box(const Rect& r, const char* text, bool focus, bool bold) {
    back_palette(21);
    Rect in = r;
    tb::InsetRect(&in, 1, 1);
    tb::EraseRect(&in);
    if (tb::GWorldPtr t = triangles()) {
        // The picture holds two 5 by 11 images side by side: columns 0 to 4 without focus, 5 to 9
        // with it. The destination has the same size, so nothing is scaled.
        Rect src = box(focus ? 5 : 0, 0, focus ? 10 : 5, 11);
        Rect dst = box(r.left + 1, r.top + 3, r.left + 6, r.top + 14);
        const tb::PixMap* pm = tb::GetPortBitMapForCopyBits(t);
        // The picture serves as its own mask, so the box background stays wherever the mask leaves
        // pixels out.
        tb::CopyMask(pm, pm, tb::GetPortBitMapForCopyBits(tb::CurrentPort()), &src, &src, &dst);
    }
    tb::ForeColor(tb::blackColor);
    tb::TextFont(3);
    tb::TextSize(9);
    tb::TextFace(bold ? tb::bold : tb::normal);
    tb::MoveTo((short)(r.left + 8), (short)baseline_for(r));
    // The text starts 8 pixels in, and the limit stops it at the right frame line. The 38-pixel
    // box leaves 29 pixels for its nine digits.
    ui::draw_truncated_small(text, r.right - r.left - 9);
    // Face and back colour belong to the port, so they are put back for whatever is drawn next.
    tb::TextFace(tb::normal);
    tb::FrameRect(&r);
    tb::BackColor(tb::whiteColor);
}

void scene_number_boxes() {
    number_box(box(2, 2, 58, 19), "127", false, false);
    number_box(box(62, 2, 118, 19), "-3.25", true, true);
    number_box(box(2, 24, 40, 41), "123456789", false, false);
}

void message_box(const Rect& r, const char* text, bool pressed, int colour_index) {
    Rect in = r;
    tb::InsetRect(&in, 1, 1);
    // Index 0 means the default background, palette entry 21; a positive index picks a box colour.
    if (colour_index > 0) {
        tb::RGBColor c = ui::boxcolor(colour_index);
        tb::RGBBackColor(&c);
    } else {
        back_palette(21);
    }
    tb::EraseRect(&in);
    tb::RGBColor bg;
    tb::GetBackColor(&bg);
    // Chooses the text colour by the brightness of the background just used. Components reach
    // 65535, so white sums to 196605 and takes entry 1, while 20000 + 30000 + 40000 = 90000 takes
    // entry 0.
    fore_palette((long)bg.red + bg.green + bg.blue < 105000 ? 0 : 1);
    tb::TextFont(3);
    tb::TextSize(9);
    int dx = pressed ? 1 : 0;
    tb::MoveTo((short)(r.left + 3 + dx), (short)(baseline_for(in) + dx));
    drawstr(text);
    // The left and top edges get one colour, the bottom and right another. The second path starts
    // and ends one pixel in, so it leaves the corners of the first alone. The -1 is needed because
    // the pen draws below and to the right of its point.
    if (pressed) {
        fore_palette(26);
        tb::MoveTo(in.left, (short)(in.bottom - 1));
        tb::LineTo(in.left, in.top);
        tb::LineTo((short)(in.right - 1), in.top);
        fore_palette(0);
        tb::MoveTo((short)(in.left + 1), (short)(in.bottom - 1));
        tb::LineTo((short)(in.right - 1), (short)(in.bottom - 1));
        tb::LineTo((short)(in.right - 1), (short)(in.top + 1));
    }
    tb::ForeColor(tb::blackColor);
    tb::BackColor(tb::whiteColor);
    tb::FrameRect(&r);
}

void scene_message_boxes() {
    message_box(box(2, 2, 50, 19), "bang", false, 0);
    message_box(box(54, 2, 102, 19), "bang", true, 0);
    message_box(box(2, 23, 70, 40), "set 1 2 3", false, 12);
    message_box(box(74, 23, 102, 40), "stop", false, 5);
}

// Erases with the current back colour, so the caller must have left it white.
void object_box(const Rect& r, const char* text, int inlets, int outlets) {
    tb::ForeColor(tb::blackColor);
    tb::EraseRect(&r);
    tb::FrameRect(&r);
    tb::TextFont(3);
    tb::TextSize(9);
    tb::MoveTo((short)(r.left + 3), (short)(r.bottom - 4));
    ui::draw_truncated(text, r.right - r.left - 5);
    int w = r.right - r.left;
    for (int i = 0; i < inlets; ++i) {
        // Spreads the 7-pixel markers so that the last one ends at the right edge: a width of 64
        // with two inlets gives offsets 0 and 57. A single inlet sits at the left, which also
        // avoids dividing by zero.
        int x = inlets > 1 ? r.left + i * (w - 7) / (inlets - 1) : r.left;
        Rect in = box(x, r.top, x + 7, r.top + 2);
        tb::PaintRect(&in);
    }
    for (int i = 0; i < outlets; ++i) {
        int x = outlets > 1 ? r.left + i * (w - 7) / (outlets - 1) : r.left;
        Rect out = box(x, r.bottom - 2, x + 7, r.bottom);
        tb::PaintRect(&out);
    }
}

void scene_object_boxes_and_cords() {
    object_box(box(6, 4, 70, 21), "metro 100", 2, 1);
    object_box(box(40, 44, 80, 61), "print", 1, 0);
    object_box(box(90, 44, 140, 61), "pipe 250", 2, 0);
    // A plain cord.
    tb::MoveTo(9, 21);
    tb::LineTo(43, 44);
    // A selected plain cord: 2 pixels wide.
    tb::RGBColor sel{56797, 0, 0};
    tb::RGBForeColor(&sel);
    tb::PenSize(2, 2);
    tb::MoveTo(9, 21);
    tb::LineTo(9, 36);
    tb::LineTo(40, 36);
    // Puts back the one-pixel solid pen; size and pattern would otherwise carry over to later
    // lines.
    tb::PenNormal();
    // A signal cord: 2-pixel pen, its pattern, in the cord's colour on
    // yellow.
    tb::Pattern sig{{0xAA, 0xFF, 0x99, 0x33, 0x66, 0xCC, 0x99, 0x33}};
    tb::RGBColor c = ui::boxcolor(9), yellow{65535, 58535, 0};
    tb::RGBForeColor(&c);
    // The pattern draws its set bits in the fore colour and its clear bits in the back colour, so
    // both are set before the lines.
    tb::RGBBackColor(&yellow);
    tb::PenSize(2, 2);
    tb::PenPat(&sig);
    tb::MoveTo(66, 21);
    tb::LineTo(93, 44);
    tb::MoveTo(66, 21);
    tb::LineTo(133, 44);
    tb::PenNormal();
    tb::ForeColor(tb::blackColor);
    tb::BackColor(tb::whiteColor);
}

void scene_button_toggle_slider() {
    // Button: 15 square, circle of 10 three pixels in, lit.
    Rect b = box(2, 2, 17, 17);
    fore_palette(21);
    Rect in = b;
    tb::InsetRect(&in, 1, 1);
    tb::PaintRect(&in);
    Rect c = box(b.left + 3, b.top + 3, b.left + 13, b.top + 13);
    fore_palette(0);
    tb::PaintOval(&c);
    // The offsets add up: the circle is painted at 5, then at 3, then at 4, so the coloured one
    // lies on top and the other two show only at its edges.
    tb::OffsetRect(&c, -2, -2);
    fore_palette(27);
    tb::PaintOval(&c);
    tb::OffsetRect(&c, 1, 1);
    tb::RGBColor bc = ui::boxcolor(5);
    tb::RGBForeColor(&bc);
    tb::PaintOval(&c);
    fore_palette(1);
    tb::FrameRect(&b);

    Rect lit = box(22, 2, 37, 17);
    fore_palette(21);
    in = lit;
    tb::InsetRect(&in, 1, 1);
    tb::PaintRect(&in);
    c = box(lit.left + 3, lit.top + 3, lit.left + 13, lit.top + 13);
    fore_palette(32);
    tb::PaintOval(&c);
    fore_palette(1);
    tb::FrameRect(&lit);

    // Toggle, on.
    Rect t = box(42, 2, 57, 17);
    fore_palette(21);
    in = t;
    tb::InsetRect(&in, 1, 1);
    tb::PaintRect(&in);
    // The cross is drawn three times: one pixel to the right in entry 0, one pixel down in entry
    // 26, and last in place in entry 1, which must come on top.
    fore_palette(0);
    tb::MoveTo((short)(t.left + 4), (short)(t.top + 3));
    tb::LineTo((short)(t.right - 3), (short)(t.bottom - 4));
    tb::MoveTo((short)(t.left + 4), (short)(t.bottom - 4));
    tb::LineTo((short)(t.right - 3), (short)(t.top + 3));
    fore_palette(26);
    tb::MoveTo((short)(t.left + 3), (short)(t.top + 4));
    tb::LineTo((short)(t.right - 4), (short)(t.bottom - 3));
    tb::MoveTo((short)(t.left + 3), (short)(t.bottom - 3));
    tb::LineTo((short)(t.right - 4), (short)(t.top + 4));
    fore_palette(1);
    tb::MoveTo((short)(t.left + 3), (short)(t.top + 3));
    tb::LineTo((short)(t.right - 4), (short)(t.bottom - 4));
    tb::MoveTo((short)(t.left + 3), (short)(t.bottom - 4));
    tb::LineTo((short)(t.right - 4), (short)(t.top + 3));
    tb::FrameRect(&t);

    // Slider: range 20, value 12.
    Rect s = box(62, 2, 76, 29);
    tb::EraseRect(&s);
    tb::FrameRect(&s);
    // Larger values sit higher: 12 gives y = 2 + 20 - 12 + 2 = 12, while 0 would give 24 and 20
    // would give 4.
    int y = s.top + 20 - 12 + 2;
    Rect knob = box(s.left + 2, y, s.right - 2, y + 2);
    tb::PaintRect(&knob);
}

void scene_labels() {
    tb::ForeColor(tb::blackColor);
    Rect r = box(2, 2, 118, 22);
    fore_palette(8);
    tb::FrameRect(&r);
    fore_palette(1);
    tb::TextFont(3);
    tb::TextSize(9);
    ui::draw_centred("centred label", r);
    tb::TextFont(4);
    tb::TextSize(10);
    tb::MoveTo(4, 36);
    ui::draw_truncated("monospaced text that is cut", 110);
    tb::TextFont(2);
    tb::TextSize(12);
    tb::TextFace(tb::italic | tb::underline);
    tb::MoveTo(4, 54);
    drawstr("Serif \xC9 ok");
    tb::TextFace(tb::bold);
    // srcCopy also paints the background behind the letters, so the pale back colour shows; srcOr,
    // set again below, draws the letters alone.
    tb::TextMode(tb::srcCopy);
    tb::RGBColor blue{0, 0, 0xCCCC}, pale{0xEEEE, 0xEEEE, 0xFFFF};
    tb::RGBForeColor(&blue);
    tb::RGBBackColor(&pale);
    tb::MoveTo(70, 54);
    drawstr("copy");
    tb::TextMode(tb::srcOr);
    tb::TextFace(tb::normal);
    tb::ForeColor(tb::blackColor);
    tb::BackColor(tb::whiteColor);
}

} // namespace

// Each entry is name, width, height and draw function. The golden tool builds the PNG file name
// from the name, so renaming a scene changes its file.
const std::vector<Scene>& golden_scenes() {
    static const std::vector<Scene> scenes = {
        {"number_boxes", 120, 44, scene_number_boxes},
        {"message_boxes", 104, 42, scene_message_boxes},
        {"object_boxes_and_cords", 144, 64, scene_object_boxes_and_cords},
        {"button_toggle_slider", 80, 32, scene_button_toggle_slider},
        {"labels", 120, 60, scene_labels},
    };
    return scenes;
}

// Returns a new world that the caller must dispose of, or null when it cannot be made.
tb::GWorldPtr render_scene(const Scene& scene) {
    // Resources are opened once, before any drawing, because the scenes use palette entries and
    // the triangle picture.
    if (ui::resource_file() == 0) ui::drawing_init(KIV_RESOURCE_FILE);
    Rect r = box(0, 0, scene.width, scene.height);
    tb::GWorldPtr gw = nullptr;
    if (tb::NewGWorld(&gw, 32, &r, nullptr, nullptr, 0) != tb::noErr) return nullptr;
    tb::CGrafPtr saved;
    tb::GDHandle gd;
    tb::GetGWorld(&saved, &gd);
    tb::SetGWorld(gw, nullptr);
    clear_all(scene);
    scene.draw();
    // The caller's port and device come back before the return, so rendering does not change where
    // the caller draws.
    tb::SetGWorld(saved, gd);
    return gw;
}

} // namespace kiv::test
