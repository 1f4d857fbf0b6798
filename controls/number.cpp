// Number boxes: the integer box (number) and the float box (flonum), one
// record and one set of methods; the float box differs where `is_float`
// says so.
//
// Invariants:
// - The value is always within the limits in force after any message that
//   clamps (int, float, set, drag, keys); typing stores digits unclamped
//   and clamps when the number is sent (Return, Enter, a click).
// - Limits keep their kind (int or float) as read, whether in force or not,
//   so a record is written back with the same atoms. A minimum above the
//   maximum is never left in force: setting one moves the other to it.
// - Values arriving from timed code are stored at once; the redraw goes
//   through the queue element. Mouse and key outputs raise the lockout
//   flag.
// - At most one number box of the program holds the keyboard focus: the
//   patcher's keyboard target (hilite_settarget), which the window layer
//   sends the keys.
#include "controls/controls_int.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kiv::controls {

namespace {

// Options word.
enum : uint16_t {
    // These bits are written to the document and read back, so their values are part of the record
    // format. kMin and kMax are only half of the test for a limit: clamp also wants the matching
    // kind to differ from kNone.
    kMin = 0x1,
    kMax = 0x2,
    kBold = 0x4,
    // Display state, not a setting: a click sets it and mouse-up clears it. The constructor and
    // psave mask it out, so a record never brings a box up highlighted.
    kActive = 0x8,
    kHex = 0x10,
    kNoTriangle = 0x20,
    kOutputAtUp = 0x40,
    kLocked = 0x80,
    kNotesC3 = 0x100,
    kBankProgram = 0x400,
    kBinary = 0x800,
    kNotesC4 = 0x1000,
    kTransparent = 0x2000,
};
// State bits.
enum : uint16_t { kSelectAfterRedraw = 0x2, kBangOut = 0x4, kTriangleRedraw = 0x8 };
enum : int16_t { kNone = 0, kIntLimit = 1, kFloatLimit = 2 };
enum Colour { kText, kBack, kActiveText, kActiveBack };

constexpr unsigned char kEllipsis = 0xC9;

// One record for both boxes; kind decides whether ival or fval holds the value. Messages clamp,
// store, queue a redraw and send; keys build the number in place and leave the sending to
// send_typed; a drag runs through number_drag between the click and mouse-up. The box must stay
// the first member, because the window layer calls the direct methods with a t_box pointer that
// they take as a Number.
struct Number {
    t_box box;
    uint16_t options;
    int16_t minkind;
    double minv;
    int16_t maxkind;
    double maxv;
    int16_t kind; // 1 integer box, 2 float box
    int32_t ival;
    float fval;
    uint16_t state;
    // When this differs from the index in the box flags, number_update reloads the background
    // colour. Code that sets an exact background must bring both into step or the colour is
    // replaced.
    int16_t colorindex; // the box colour index last applied
    t_qelem* q;
    tb::RGBColor colors[4];
    t_outlet* left;
    t_outlet* right;
    int16_t baseline; // below the top
    // Typing.
    bool typing;
    bool digits; // a digit came
    bool negative;
    bool lowoct; // note names: "-" made 1 and 2 mean octaves -1 and -2
    double weight; // float box: the weight of the next decimal (0: not in the decimals)
    // Dragging.
    bool dragging;
    bool hundredths;
    // Set after the program itself has moved the pointer; the next drag report then only resets
    // lastv, so the jump is not counted as a change of value.
    bool reanchor;
    int16_t lastv;
    // The float box's drag position in steps, hundredths or whole units. In hundredths 12.34 is
    // held as 1234, so repeated small steps don't pile up float rounding.
    double acc;
    int32_t start_i;
    float start_f;
};

t_method_entry* g_number = nullptr;
t_method_entry* g_flonum = nullptr;
tb::GWorldPtr g_triangles = nullptr; // picture 8901: two 5 by 11 images
bool g_triangles_tried = false;

// The value is one 32-bit word that timed code may set while the main
// thread draws or drags: every access is atomic (relaxed; nothing else is
// ordered by it).
int32_t geti(const Number* x) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(x->ival)).load(std::memory_order_relaxed);
}
float getf(const Number* x) {
    return std::atomic_ref<float>(const_cast<float&>(x->fval)).load(std::memory_order_relaxed);
}
void seti(Number* x, long v) {
    std::atomic_ref<int32_t>(x->ival).store(static_cast<int32_t>(v), std::memory_order_relaxed);
}
void setf(Number* x, double v) {
    std::atomic_ref<float>(x->fval).store(static_cast<float>(v), std::memory_order_relaxed);
}

bool is_float(const Number* x) {
    return x->kind == 2;
}

// The liveness test comes first because reading methods through a pointer to a freed object would
// be invalid.
bool is_number(const void* p) {
    return is_live(p) && (static_cast<const t_object*>(p)->methods == g_number ||
                          static_cast<const t_object*>(p)->methods == g_flonum);
}

void redraw(Number* x) {
    if (x->q) qelem_set(x->q);
}

// ---------------------------------------------------------------------------
// Values

double clamp(const Number* x, double v) {
    // A limit counts only with both its option bit and a kind. With both limits in force the
    // minimum is not above the maximum, so a value can break only one of them and the order of the
    // tests doesn't matter.
    if ((x->options & kMin) && x->minkind != kNone && v < x->minv) return x->minv;
    if ((x->options & kMax) && x->maxkind != kNone && v > x->maxv) return x->maxv;
    return v;
}

long clamp_int(const Number* x, long v) {
    // A record can give an integer box a float limit, so the clamped result is made whole again:
    // 20 against a maximum of 10.5 gives 10.
    double c = clamp(x, static_cast<double>(v));
    return saturate(c);
}

// Doesn't clamp; callers that need the limits apply them first. An integer box drops the fraction
// and holds the value to 32 bits.
void store(Number* x, double v) {
    if (is_float(x))
        setf(x, static_cast<float>(v));
    else
        seti(x, static_cast<int32_t>(saturate(v)));
}

double value(const Number* x) {
    return is_float(x) ? static_cast<double>(getf(x)) : static_cast<double>(geti(x));
}

void output(Number* x) {
    if (is_float(x))
        outlet_float(x->left, getf(x));
    else
        outlet_int(x->left, geti(x));
}

// Leaves lowoct alone on purpose of note_key: it sets that flag and then sends through here, and
// clearing it would lose the "-" before its octave digit arrives.
void end_typing(Number* x) {
    x->typing = x->digits = x->negative = false;
    x->weight = 0;
}

// int n: clamp, store, redraw, output.
void take_int(Number* x, long n) {
    if (is_float(x)) {
        store(x, clamp(x, static_cast<double>(n)));
    } else {
        seti(x, static_cast<int32_t>(clamp_int(x, n)));
    }
    redraw(x);
    output(x);
}

void take_float(Number* x, double f) {
    // An integer box cuts the fraction toward zero, so 3.7 arrives as 3 and then follows the path
    // of an int message.
    if (!is_float(x)) return take_int(x, saturate(f));
    if (std::isnan(f)) return; // a value that is no number changes nothing
    store(x, clamp(x, f));
    redraw(x);
    output(x);
}

// ---------------------------------------------------------------------------
// Text

const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

long floor_div(long a, long b) {
    // Division in C++ rounds toward zero, so a negative inexact quotient is lowered by one: -1 by
    // 8 gives 0 at first and then -1.
    long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// When several format bits are set the first match wins: note names, then bank and program,
// binary, hex and decimal. Only the last two show the typing ellipsis.
std::string int_text(const Number* x) {
    long v = geti(x);
    uint16_t o = x->options;
    char buf[64];
    if (o & (kNotesC3 | kNotesC4)) {
        if (v < 0) return "-";
        if (v >= 128) return "+";
        // Value 60 is in twelve-note group 5, so it reads C3 with the one option and C4 with the
        // other. The test for kNotesC4 decides when both bits are set.
        long oct = v / 12 - ((o & kNotesC4) ? 1 : 2);
        std::snprintf(buf, sizeof buf, "%s%ld", kNoteNames[v % 12], oct);
        return buf;
    }
    if (o & kBankProgram) {
        // Both parts count from 1 and are printed with nothing between them: 17 gives bank 3 and
        // program 2, shown as "32". Floor division keeps the program within 1 to 8 for negative
        // values too.
        long bank = floor_div(v, 8) + 1, prog = v - floor_div(v, 8) * 8 + 1;
        std::snprintf(buf, sizeof buf, "%ld%ld", bank, prog);
        return buf;
    }
    if (o & kBinary) {
        auto u = static_cast<uint32_t>(v);
        // The loop skips leading zeros and would leave zero as an empty string. Negative values
        // show their 32-bit pattern, so -1 is thirty-two ones.
        if (!u) return "0";
        std::string s;
        for (int bit = 31; bit >= 0; --bit)
            if (!s.empty() || (u >> bit & 1)) s += (u >> bit & 1) ? '1' : '0';
        return s;
    }
    std::string s;
    // Only "-" has been typed so far. The stored value is still the old number, so it is kept off
    // the display until the first digit replaces it.
    if (x->typing && !x->digits) {
        s = x->negative ? "-" : "";
    } else if (o & kHex) {
        std::snprintf(buf, sizeof buf, "%X", static_cast<uint32_t>(v));
        s = buf;
    } else {
        std::snprintf(buf, sizeof buf, "%ld", v);
        s = buf;
    }
    if (x->typing) s += static_cast<char>(kEllipsis);
    return s;
}

// "%.6f" without the trailing zeros after the point.
std::string float_plain(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    // Zeros are stripped only after a point, which itself stays: 3 prints as "3." and 0.5 as
    // "0.5". With no decimals there is no point, and 100 must keep its zeros.
    if (s.find('.') != std::string::npos)
        while (!s.empty() && s.back() == '0')
            s.pop_back();
    return s;
}

// The float box's text fitted to width (measured in the box's font).
std::string float_text(const Number* x, int width) {
    short font = x->box.b_fontnum, size = x->box.b_fontsize;
    tb::Style face = (x->options & kBold) ? tb::bold : tb::normal;
    double v = getf(x);
    std::string s;
    if (x->typing && !x->digits)
        s = x->negative ? "-" : "";
    else
        s = float_plain(v, 6);
    if (x->typing && x->weight > 0 && s.find('.') == std::string::npos) s += '.';
    const std::string ell(1, static_cast<char>(kEllipsis));
    int ellw = x->typing ? text_width(font, size, face, ell) : 0;
    // While typing, the ellipsis's width is counted in each test, because it is appended after the
    // fitting is done.
    auto fits = [&](const std::string& t) { return text_width(font, size, face, t) + ellw <= width; };
    if (!fits(s)) {
        size_t point = s.find('.');
        std::string t = s;
        // Cuts from the right until the text fits; it ends at the empty string even when the box
        // is narrower than one character.
        while (!t.empty() && !fits(t))
            t.pop_back();
        if (point == std::string::npos || t.size() <= point) {
            // The point had to go: the integer part does not fit.
            if (!x->typing) t += ell;
        } else if (!x->typing) {
            // Printed again with as many decimals as remain, rounded.
            int decimals = static_cast<int>(t.size() - point - 1);
            std::string r = float_plain(v, decimals);
            // Rounding can carry and change the width: 9.96 cut to "9.9" prints again as "10.". If
            // that no longer fits, the chopped text is used.
            t = fits(r) ? r : t;
        }
        s = t;
    }
    if (x->typing) s += ell;
    return s;
}

// ---------------------------------------------------------------------------
// Font and size

// A record or message size: 0 to 7 index the standard sizes, 8 is taken as
// 9, 9 to 36 stay, larger ones become 36 (reported).
short standard_size(long size) {
    static const short kSizes[8] = {9, 10, 12, 14, 14, 18, 20, 24};
    if (size >= 0 && size <= 7) return kSizes[size];
    if (size == 8) return 9;
    if (size > 36) {
        check_failed("number box font size %ld", size);
        return 36;
    }
    // Negative sizes end up here as well and become 9.
    return static_cast<short>(size < 9 ? 9 : size);
}

// Height and baseline follow the font.
void measure(Number* x) {
    Metrics m = measure_font(x->box.b_fontnum, x->box.b_fontsize);
    // Ascent 11, descent 3 and leading 0 give a height of 17 and a baseline of 12, as half of the
    // 3 is cut to 1.
    int height = m.ascent + m.descent + m.leading + 3;
    // Metrics that are all zero, as measure_font returns without a port, would leave a height of
    // 3; the fallback here and the one for the baseline keep the box usable.
    if (height < 8) height = 15; // no fonts: keep the provisional height
    x->baseline = static_cast<int16_t>((m.descent + m.leading) / 2 + m.ascent);
    if (x->baseline <= 0) x->baseline = 11;
    t_rect& r = x->box.b_rect;
    // The box is resized only on a real change, and through the patcher when it has one; otherwise
    // the rectangle is changed directly.
    if (r.bottom - r.top != height) {
        if (x->box.b_patcher)
            box_size(&x->box, static_cast<short>(r.right - r.left), static_cast<short>(height));
        else
            r.bottom = static_cast<int16_t>(r.top + height);
    }
}

bool transparent(const Number* x) {
    return x->options & kTransparent;
}

// Copies the frame and transparency options into the box's own flags. It has to run after each
// change of the options word, or the box flags disagree with what number_update draws.
void follow_flags(Number* x) {
    bool frame = !(x->options & (kNoTriangle | kTransparent));
    if (frame)
        x->box.b_flags |= BOX_FRAME;
    else
        x->box.b_flags &= static_cast<uint16_t>(~BOX_FRAME);
    if (transparent(x))
        x->box.b_layer |= BOX_LAYER_TRANSPARENT;
    else
        x->box.b_layer &= static_cast<uint8_t>(~BOX_LAYER_TRANSPARENT);
}

int box_colour_index(const Number* x) {
    return (x->box.b_flags & BOX_COLORMASK) >> 12;
}

void set_box_colour_index(Number* x, int i) {
    // The index has four bits in the box flags, so i is masked to 0 to 15 to keep it from spilling
    // into the neighbouring bits.
    x->box.b_flags = static_cast<uint16_t>((x->box.b_flags & ~BOX_COLORMASK) | ((i & 15) << 12));
}

// ---------------------------------------------------------------------------
// Drawing (the current port is the box's window, clip set)

void draw_triangle(Number* x) {
    if (!g_triangles_tried) {
        // Set before the load, so a picture that can't be loaded is not asked for again at each
        // redraw.
        g_triangles_tried = true;
        GWorldFromPict(reinterpret_cast<t_gworld*>(&g_triangles), 8901);
    }
    if (!g_triangles) return;
    bool focus = x->box.b_moreflags & BOX_TARGET;
    // The two images lie side by side: columns 0 to 5 are the plain triangle, 5 to 10 the one for
    // the box with the focus.
    tb::Rect src{0, static_cast<int16_t>(focus ? 5 : 0), 11, static_cast<int16_t>(focus ? 10 : 5)};
    const t_rect& r = x->box.b_rect;
    tb::Rect dst{static_cast<int16_t>(r.top + 3), static_cast<int16_t>(r.left + 1),
                 static_cast<int16_t>(r.top + 14), static_cast<int16_t>(r.left + 6)};
    tb::GrafPtr port = tb::CurrentPort();
    if (!port) return;
    tb::RGBColor black{0, 0, 0}, white{0xFFFF, 0xFFFF, 0xFFFF};
    // CopyBits tints its result with the port's colours, and number_update has just left the text
    // colour there, so black on white is set first.
    tb::RGBForeColor(&black);
    tb::RGBBackColor(&white);
    // White is the mask's clear part: only the triangle's pixels are copied.
    tb::CopyBits(tb::GetPortBitMapForCopyBits(g_triangles), tb::GetPortBitMapForCopyBits(port), &src,
                 &dst, tb::transparent, nullptr);
}

void* select_deferred(Number* x, t_symbol*, short, t_atom*);

void* number_update(Number* x) {
    t_box* b = &x->box;
    int idx = box_colour_index(x);
    // The flags hold another index than the one last applied, so the colour is fetched again;
    // index 0 stands for the default background.
    if (idx != x->colorindex) {
        x->colors[kBack] = idx > 0 ? ui::boxcolor(idx) : ui::palette(21);
        x->colorindex = static_cast<int16_t>(idx);
    }
    // A flags message can carry the kActive bit in its word. Without a drag it is dropped here,
    // before the colours are chosen.
    if (!x->dragging) x->options &= static_cast<uint16_t>(~kActive);
    bool active = x->options & kActive;
    tb::Rect r = ui::to_tb(b->b_rect);
    tb::Rect in = r;
    tb::InsetRect(&in, 1, 1);
    tb::PenNormal();
    if (!transparent(x)) {
        tb::RGBColor bg = active ? x->colors[kActiveBack] : x->colors[kBack];
        tb::RGBForeColor(&bg);
        tb::PaintRect(&in);
    }
    bool triangle = !(x->options & (kNoTriangle | kTransparent));
    int textleft = r.left + (triangle ? 8 : 4);
    // A box 35 wide leaves 26 for the text with the triangle and 29 without it.
    int width = (r.right - r.left) - (triangle ? 9 : 6);
    tb::TextFont(b->b_fontnum);
    tb::TextSize(b->b_fontsize);
    tb::TextFace((x->options & kBold) ? tb::bold : tb::normal);
    tb::TextMode(tb::srcOr);
    bool active_colour = active && (is_float(x) || !transparent(x));
    tb::RGBColor fg = active_colour ? x->colors[kActiveText] : x->colors[kText];
    tb::RGBForeColor(&fg);
    tb::MoveTo(static_cast<short>(textleft), static_cast<short>(r.top + x->baseline));
    std::string text = is_float(x) ? float_text(x, width) : int_text(x);
    ui::draw_truncated_small(text.c_str(), width);
    tb::TextFace(tb::normal);
    if (triangle) draw_triangle(x);
    x->state &= static_cast<uint16_t>(~kTriangleRedraw);
    tb::RGBColor black{0, 0, 0};
    tb::RGBForeColor(&black);
    if (!transparent(x)) {
        tb::FrameRect(&r);
    } else if (!usecolor(b->b_patcher)) {
        // A transparent box paints no background, so without colour a grey outline shows where it
        // is. PenNormal then takes the pattern off the shared port again.
        tb::PenPat(&tb::GrayPattern());
        tb::FrameRect(&r);
        tb::PenNormal();
    }
    if (x->state & kSelectAfterRedraw) {
        // The bit is cleared first so that one request gives one selection. The selection itself
        // waits in the low-priority queue, because taking the focus redraws and must not happen
        // inside this update.
        x->state &= static_cast<uint16_t>(~kSelectAfterRedraw);
        defer_low(x, as_method(select_deferred), nullptr, 0, nullptr);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Messages

void* number_int(Number* x, long n) {
    take_int(x, n);
    return nullptr;
}

void* number_float(Number* x, double f) {
    take_float(x, f);
    return nullptr;
}

// Sends the stored value as it is, with no clamping or redraw.
void* number_bang(Number* x) {
    output(x);
    return nullptr;
}

// Works like int and float but sends nothing, so it can update the display without setting off the
// objects connected below.
void* number_set(Number* x, double v) {
    if (std::isnan(v)) return nullptr;
    if (is_float(x))
        store(x, clamp(x, v));
    else
        seti(x, static_cast<int32_t>(clamp_int(x, saturate(v))));
    redraw(x);
    return nullptr;
}

// Ends typing and sends the typed number (clamped) as the box's kind.
void send_typed(Number* x) {
    if (!x->typing) return;
    // The value is read and typing ended before anything is sent, so a message that comes back to
    // this box finds no typed number to send a second time. If only "-" was typed, the old value
    // is still stored and is sent again.
    double v = value(x);
    end_typing(x);
    Lockout lock;
    if (is_float(x))
        take_float(x, v);
    else
        take_int(x, saturate(v));
}

void* number_enter(Number* x) {
    send_typed(x);
    return nullptr;
}

void* number_select(Number* x) {
    t_box* b = &x->box;
    if (b->b_patcher) hilite_settarget(b->b_patcher, b);
    return nullptr;
}

void* select_deferred(Number* x, t_symbol*, short, t_atom*) {
    return number_select(x);
}

// "select" may come from timed code: the focus changes on the main thread.
void* number_select_msg(Number* x) {
    defer_low(x, as_method(select_deferred), nullptr, 0, nullptr);
    return nullptr;
}

void* number_bhilite(Number* x, long) {
    x->state |= kTriangleRedraw;
    redraw(x);
    return nullptr;
}

// The patcher reads the record through the constructor; psave writes it.
void* number_psave(Number* x, t_binbuf* doc) {
    t_box* b = &x->box;
    patcher_saveboxfont(b->b_patcher, doc, b->b_fontnum, b->b_fontsize);
    auto limit = [](int16_t kind, double v) {
        if (kind == kFloatLimit) return atom_float(static_cast<float>(v));
        // A limit that isn't set is written as integer 0, which keeps the later atoms in their
        // places; the option bits tell whether a limit counts.
        return atom_long(kind == kIntLimit ? saturate(v) : 0);
    };
    // The order must match the positions number_make reads, which start after the kind symbol:
    // left is its argument 0 and the font number its argument 7. The height is left out because
    // measure works it out from the font.
    std::vector<t_atom> rec = {atom_sym(is_float(x) ? sym::flonum : sym::number),
                               atom_long(b->b_rect.left),
                               atom_long(b->b_rect.top),
                               atom_long(b->b_rect.right - b->b_rect.left),
                               atom_long(b->b_fontsize),
                               limit(x->minkind, x->minv),
                               limit(x->maxkind, x->maxv),
                               atom_long(x->options & ~kActive),
                               atom_long(b->b_fontnum)};
    for (const tb::RGBColor& c : x->colors) {
        // Only the high byte of each part is kept, and rgb_bytes shifts it back: 57000 is written
        // as 222 and read as 56832.
        rec.push_back(atom_long(c.red >> 8));
        rec.push_back(atom_long(c.green >> 8));
        rec.push_back(atom_long(c.blue >> 8));
    }
    save_record(doc, b, std::move(rec));
    return nullptr;
}

void* number_preset(Number* x) {
    t_binbuf* buf = preset_collecting();
    // Without a running capture there is no buffer and the message does nothing. Otherwise the
    // value goes in behind the int or float symbol, to match the box's kind.
    if (!buf) return nullptr;
    if (is_float(x))
        binbuf_vinsert(buf, "ossf", x, class_name(x), sym::float_, static_cast<double>(getf(x)));
    else
        binbuf_vinsert(buf, "ossl", x, class_name(x), sym::int_, static_cast<int>(geti(x)));
    return nullptr;
}

void* number_bfont(Number* x, long size, long font) {
    // The old area is invalidated before measure can change the height, so a box that shrinks
    // leaves nothing behind. A size or font of -1 keeps the present one.
    box_erase(&x->box);
    if (size != -1) x->box.b_fontsize = standard_size(size);
    if (font != -1) x->box.b_fontnum = static_cast<int16_t>(font);
    measure(x);
    redraw(x);
    return nullptr;
}

void set_colour(Number* x, Colour which, long r, long g, long b) {
    x->colors[which] = rgb_bytes(r, g, b);
    redraw(x);
}

void* number_frgb(Number* x, long r, long g, long b) {
    set_colour(x, kText, r, g, b);
    return nullptr;
}
void* number_brgb(Number* x, long r, long g, long b) {
    set_colour(x, kBack, r, g, b);
    // The index is matched to the new colour, and 0 is used when none matches. Setting colorindex
    // to the same number keeps number_update from replacing the exact colour with an indexed one.
    int i = ui::boxcolor_find(x->colors[kBack]);
    set_box_colour_index(x, i < 0 ? 0 : i);
    x->colorindex = static_cast<int16_t>(box_colour_index(x));
    return nullptr;
}
void* number_rgb2(Number* x, long r, long g, long b) {
    set_colour(x, kActiveText, r, g, b);
    return nullptr;
}
void* number_rgb3(Number* x, long r, long g, long b) {
    set_colour(x, kActiveBack, r, g, b);
    return nullptr;
}

void* number_color(Number* x, long n) {
    int idx = box_colour_index(x);
    x->colors[kBack] = n > 0 ? ui::boxcolor(idx) : ui::palette(21);
    x->colorindex = static_cast<int16_t>(idx);
    redraw(x);
    return nullptr;
}

// min / max with an optional number: set the limit (an int box takes ints
// only), or clear it without one. The other limit follows so the minimum
// never exceeds the maximum.
void set_limit(Number* x, bool is_min, long argc, t_atom* argv) {
    // The references pick the minimum or the maximum once, so the same steps serve both. A wrong
    // type or a number that isn't finite leaves the old limit in force.
    uint16_t bit = is_min ? kMin : kMax;
    int16_t& kind = is_min ? x->minkind : x->maxkind;
    double& v = is_min ? x->minv : x->maxv;
    if (argc < 1) {
        x->options &= static_cast<uint16_t>(~bit);
        kind = kNone;
        v = 0;
        return;
    }
    const t_atom& a = argv[0];
    if (a.kind != A_LONG && !(is_float(x) && a.kind == A_FLOAT)) return; // wrong type: ignored
    if (a.kind == A_FLOAT && !std::isfinite(a.value.f)) {
        error("%s: %s: not a number", class_name(x)->name, is_min ? "min" : "max");
        return;
    }
    kind = a.kind == A_LONG ? kIntLimit : kFloatLimit;
    v = atom_double_value(a);
    x->options |= bit;
    uint16_t other_bit = is_min ? kMax : kMin;
    int16_t& okind = is_min ? x->maxkind : x->minkind;
    double& ov = is_min ? x->maxv : x->minv;
    // With a maximum of 10 in force, a new minimum of 20 moves the maximum to 20, and its kind
    // follows so that the record writes the matching atom. The stored value isn't touched here; it
    // meets the new limits at the next message that clamps.
    if ((x->options & other_bit) && okind != kNone && (is_min ? ov < v : ov > v)) {
        ov = v;
        okind = kind;
    }
}

void* number_min(Number* x, t_symbol*, long argc, t_atom* argv) {
    set_limit(x, true, argc, argv);
    return nullptr;
}
void* number_max(Number* x, t_symbol*, long argc, t_atom* argv) {
    set_limit(x, false, argc, argv);
    return nullptr;
}

void* flags_redraw(Number* x, t_symbol*, short, t_atom*) {
    box_erase(&x->box);
    redraw(x);
    return nullptr;
}

void* number_flags(Number* x, long w) {
    // The limit bits are taken from the box, not from the message: a bit must go with a limit that
    // has a kind, and only set_limit changes the two together.
    x->options = static_cast<uint16_t>((w & ~(kMin | kMax)) | (x->options & (kMin | kMax)));
    follow_flags(x);
    defer(x, as_method(flags_redraw), nullptr, 0, nullptr);
    return nullptr;
}

void* number_vis(Number* x) {
    measure(x);
    return nullptr;
}

void* number_clipregion(Number* x, void*, short* answer) {
    short a = transparent(x) ? 3 : 1;
    if (answer) *answer = a;
    return reinterpret_cast<void*>(static_cast<intptr_t>(a));
}

// ---------------------------------------------------------------------------
// Dragging

tb::Rect allowed_area() {
    tb::Rect r{0, 0, 480, 640};
    if (tb::GDHandle gd = tb::GetMainDevice()) r = (*gd)->gdRect;
    // At the very edge of the screen the pointer stops and reports no more movement. The margin
    // lets number_drag notice it four pixels earlier and bring it back.
    tb::InsetRect(&r, 4, 4);
    return r;
}

void put_pointer_at_box(Number* x, int below) {
    tb::Rect r = ui::to_tb(x->box.b_rect);
    tb::Point c{static_cast<int16_t>(r.top + (r.bottom - r.top) / 2 + below),
                static_cast<int16_t>(r.left + (r.right - r.left) / 2)};
    // Converts through the current port, so this must run while the box's window is the port.
    // number_click restores it for that reason before the drag begins.
    tb::LocalToGlobal(&c);
    t_point p = ui::to_kiv(c);
    MoveMouseTo(&p);
}

void number_drag(void* data, t_point pt, short down) {
    auto* x = static_cast<Number*>(data);
    // The drag's own output can set off anything, including the removal of this box, so each
    // report checks that the object is still there.
    if (!is_number(x)) return;
    if (down) {
        if (x->reanchor) {
            x->reanchor = false;
            x->lastv = pt.v;
            return;
        }
        // Vertical coordinates grow downward, so the subtraction makes an upward move raise the
        // value: from 100 to 97 gives +3.
        long delta = static_cast<long>(x->lastv) - pt.v;
        x->lastv = pt.v;
        tb::Point g = ui::to_tb(pt);
        tb::LocalToGlobal(&g);
        tb::Rect area = allowed_area();
        if (!tb::PtInRect(g, &area)) {
            put_pointer_at_box(x, 10);
            x->reanchor = true;
        }
        // Comes after the edge test, so a pointer that leaves sideways is still brought back
        // although the value doesn't change.
        if (!delta) return;
        double old = value(x), nv;
        if (is_float(x)) {
            x->acc += static_cast<double>(delta);
            double raw = x->hundredths ? x->acc / 100.0 : x->acc;
            nv = clamp(x, raw);
            // At a limit the accumulator is pulled back too. With a maximum of 1 in hundredths,
            // 105 becomes 100, so turning back lowers the value at once instead of first using up
            // the 5 steps beyond.
            if (nv != raw) x->acc = x->hundredths ? std::round(nv * 100.0) : std::trunc(nv);
            store(x, nv);
        } else {
            nv = static_cast<double>(clamp_int(x, saturate(old + static_cast<double>(delta))));
            store(x, nv);
        }
        // Compares what was really stored, so pushing against a limit sends nothing and asks for
        // no redraw.
        if (value(x) != old) {
            if (!(x->options & kOutputAtUp)) {
                Lockout lock;
                output(x);
            }
            redraw(x);
        }
        return;
    }
    // Mouse-up.
    x->dragging = false;
    if (x->options & kOutputAtUp) {
        // Compared with the value at the click, so a drag that returns to where it began sends
        // nothing.
        bool changed = is_float(x) ? getf(x) != x->start_f : geti(x) != x->start_i;
        if (changed) {
            Lockout lock;
            output(x);
        }
    }
    tb::Point here = ui::to_tb(pt);
    tb::Rect r = ui::to_tb(x->box.b_rect);
    if (!tb::PtInRect(here, &r)) put_pointer_at_box(x, 0);
    x->options &= static_cast<uint16_t>(~kActive);
    redraw(x);
}

int integer_digits(double v) {
    double a = std::fabs(v);
    // Counts the places before the point, with one more for a minus sign, and stops at five
    // digits: -12.5 gives 3. The click uses it to guess where the point is drawn.
    int n = a >= 10000 ? 5 : a >= 1000 ? 4 : a >= 100 ? 3 : a >= 10 ? 2 : 1;
    return v < 0 ? n + 1 : n;
}

void* number_click(Number* x, t_point pt, long, long) {
    if (x->options & kLocked) return nullptr;
    // A number still being typed is sent before start_i and start_f are taken, so the drag starts
    // from it and mouse-up doesn't mistake it for a change.
    send_typed(x);
    x->lowoct = false;
    // Taking the focus redraws through the window's drawing bracket, which
    // leaves another port current: the drag belongs to this one.
    tb::GrafPtr port;
    tb::GetPort(&port);
    number_select(x);
    tb::SetPort(port);
    x->options |= kActive;
    x->dragging = true;
    x->reanchor = false;
    x->start_i = geti(x);
    x->start_f = getf(x);
    x->lastv = pt.v;
    if (is_float(x)) {
        int w5 = text_width(x->box.b_fontnum, x->box.b_fontsize,
                            (x->options & kBold) ? tb::bold : tb::normal, "5");
        // For 12.5 with a digit width of 7 and the left edge at 100, the boundary is 100 + 14 + 8
        // = 122. A click at 122 or further right drags hundredths, one before it whole units.
        int boundary = x->box.b_rect.left + integer_digits(getf(x)) * w5 + 8;
        x->hundredths = pt.h >= boundary;
        x->acc = x->hundredths ? std::round(static_cast<double>(getf(x)) * 100.0)
                               : std::trunc(static_cast<double>(getf(x)));
    }
    redraw(x);
    // The drag state above must be complete by now, since number_drag works from lastv, acc and
    // the flags.
    wind_drag(number_drag, x, pt);
    // The pointer stays hidden while the value follows it; the drag shows
    // it again at mouse-up (put back over the box when it left it).
    ui::drag_hide_pointer();
    return nullptr;
}

// ---------------------------------------------------------------------------
// Typing

constexpr long kReturn = 13, kEnter = 3, kTab = 9, kUp = 30, kDown = 31;

// A non-null answer tells the window layer that the key was taken; null leaves it to others.
void* used() {
    return reinterpret_cast<void*>(1);
}

void send_int_now(Number* x, long v) {
    end_typing(x);
    Lockout lock;
    take_int(x, v);
}

// Typed digits are worked out in 64 bits, because one more digit can carry a full 32-bit value
// past its range; here the number stops at the nearest end.
long limit32(long long v) {
    if (v > 2147483647LL) return 2147483647L;
    if (v < -2147483648LL) return -2147483648L;
    return static_cast<long>(v);
}

void* note_key(Number* x, long ch) {
    bool c4 = x->options & kNotesC4;
    long v = geti(x);
    // C++ gives a negative remainder for negative values; the correction keeps the note within 0
    // to 11, so -1 is note 11.
    long note = ((v % 12) + 12) % 12;
    static const int kNatural[7] = {9, 11, 0, 2, 4, 5, 7};  // a..g
    // A capital letter means the sharp of that note. E gives 5, which is F, and B gives 0, the C
    // of the same octave group.
    static const int kSharp[7] = {10, 0, 1, 3, 5, 6, 8};    // A..G
    if (ch >= 'a' && ch <= 'g') {
        long octave = floor_div(v, 12);
        long n = kNatural[ch - 'a'];
        // Group 10 holds 120 to 127 and ends at G, note 7. A higher note goes one octave down: "a"
        // typed at 120 gives 9 * 12 + 9 = 117.
        if (octave == 10 && n > 7) octave = 9;
        send_int_now(x, octave * 12 + n);
        return used();
    }
    if (ch >= 'A' && ch <= 'G') {
        long octave = floor_div(v, 12);
        long n = kSharp[ch - 'A'];
        if (octave == 10 && n > 7) octave = 9;
        send_int_now(x, octave * 12 + n);
        return used();
    }
    if (ch >= '0' && ch <= '9') {
        long d = ch - '0';
        if (x->lowoct && (d == 1 || (!c4 && d == 2))) {
            // After "-", with C3 naming, 1 gives note + 12 and 2 gives the note alone, which
            // int_text shows as octaves -1 and -2. With C4 naming only 1 is special and gives the
            // note alone.
            send_int_now(x, note + ((c4 ? 1 : 2) - d) * 12);
            return used();
        }
        // With C4 naming, 9 leads to 120 plus the note, which passes 127 for notes above 7. The
        // value then stays as it was, though it is still sent. In the ordinary case E and 5 give 4
        // + 72 = 76.
        bool refused = note > 7 && (c4 ? d == 9 : d >= 8);
        send_int_now(x, refused ? v : note + (d + (c4 ? 1 : 2)) * 12);
        return used();
    }
    if (ch == '-') {
        x->lowoct = true;
        send_int_now(x, v < 12 ? note : note + 12);
        return used();
    }
    return nullptr;
}

void* int_key(Number* x, long ch) {
    uint16_t o = x->options;
    int base = (o & kBinary) ? 2 : (o & kHex) ? 16 : 10;
    long d = -1;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    if (base == 16 && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    if (base == 16 && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    if (d >= base) d = -1;
    // A minus sign is taken only before the first digit. It doesn't touch the stored value, so
    // int_text has to hide the old number until a digit comes.
    if (ch == '-' && !x->digits) {
        x->typing = true;
        x->negative = true;
        redraw(x);
        return used();
    }
    if (d < 0) return nullptr;
    // The first digit starts from zero and so replaces the old value instead of extending it.
    long long v = x->digits ? static_cast<long long>(geti(x)) * base : 0;
    // A negative number is built downward: "-", 1, 2 gives -1 and then -12. This way the lowest
    // 32-bit value can be typed, which negating a positive one could not reach.
    v += x->negative ? -d : d;
    seti(x, static_cast<int32_t>(limit32(v)));
    x->typing = x->digits = true;
    redraw(x);
    return used();
}

void* float_key(Number* x, long ch) {
    if (ch == '-' && !x->digits && x->weight == 0) {
        x->typing = true;
        x->negative = true;
        redraw(x);
        return used();
    }
    if (ch == '.') {
        // A second point is swallowed and changes nothing; it still counts as used.
        if (x->weight > 0) return used();
        // A point typed first starts from zero, so ".5" doesn't add its decimals to the old value.
        if (!x->digits) setf(x, 0);
        x->digits = x->typing = true;
        x->weight = 0.1;
        redraw(x);
        return used();
    }
    if (ch < '0' || ch > '9') return nullptr;
    double d = static_cast<double>(ch - '0');
    if (x->negative) d = -d;
    double v = x->digits ? static_cast<double>(getf(x)) : 0.0;
    if (x->weight > 0) {
        v += d * x->weight;
        // Each decimal weighs a tenth of the one before: "1.25" goes from 1 to 1 + 2 * 0.1 = 1.2,
        // then to 1.2 + 5 * 0.01 = 1.25.
        x->weight /= 10;
    } else {
        v = v * 10 + d;
    }
    setf(x, static_cast<float>(v));
    x->typing = x->digits = true;
    redraw(x);
    return used();
}

void* number_key(Number* x, long ch, long) {
    // A locked box swallows its keys: it reports them as used but changes nothing.
    if (x->options & kLocked) return used();
    if (ch == kTab) {
        Lockout lock;
        x->state |= kBangOut;
        outlet_bang(x->right);
        return used();
    }
    if (ch == kReturn || ch == kEnter) {
        send_typed(x);
        return used();
    }
    if (!is_float(x) && (ch == kUp || ch == kDown)) {
        long v = is_float(x) ? 0 : geti(x);
        // The step starts from the stored value, which includes digits typed so far, and ends
        // typing. So 4, 2 and the up key send 43, within the limits.
        send_int_now(x, v + (ch == kUp ? 1 : -1));
        return used();
    }
    if (is_float(x)) return float_key(x, ch);
    if (x->options & (kNotesC3 | kNotesC4)) return note_key(x, ch);
    return int_key(x, ch);
}

// ---------------------------------------------------------------------------
// Construction and freeing

void number_free(Number* x) {
    if (x->q) qelem_free(x->q);
    // redraw tests this pointer, so a late request after the queue element is gone does nothing.
    x->q = nullptr;
    if (x->box.b_patcher) {
        // The focus goes with the box.
    }
}

// A number record (after its kind): left top width font-size min max
// options font-number, then twelve colour bytes.
t_box* number_make(t_patcher* p, t_symbol* kind, long argc, t_atom* argv) {
    bool fl = kind == sym::flonum;
    auto* x = static_cast<Number*>(newobject(fl ? g_flonum : g_number));
    if (!x) return nullptr;
    // Atoms past the end of a short record read as 0, and so do symbols, so the reads below need
    // no count of their own.
    auto at = [&](long i) { return i < argc ? atom_long_value(argv[i]) : 0L; };
    long left = at(0), top = at(1), width = at(2);
    if (argc < 3 || argv[2].kind != A_LONG) width = 35;
    t_box* b = &x->box;
    // The height of 15 is provisional; measure sets the real one once the font is known.
    box_new(b, p, BOX_CREATOR_OBJECT | 1, static_cast<short>(left), static_cast<short>(top),
            static_cast<short>(left + width), static_cast<short>(top + 15));
    b->b_object = &b->b_ob;
    x->kind = fl ? 2 : 1;
    x->options = static_cast<uint16_t>(at(6));
    x->options &= static_cast<uint16_t>(~kActive);
    auto limit = [&](long i, int16_t& k, double& v) {
        if (i < argc && argv[i].kind == A_FLOAT && std::isfinite(argv[i].value.f)) {
            k = kFloatLimit;
            v = argv[i].value.f;
        } else if (i < argc && argv[i].kind == A_LONG) {
            k = kIntLimit;
            v = argv[i].value.i;
        } else {
            k = kNone;
            v = 0;
        }
    };
    limit(4, x->minkind, x->minv);
    limit(5, x->maxkind, x->maxv);
    // A limit bit without a usable number is cleared, so the options word never claims a limit
    // that has no kind.
    if (x->minkind == kNone) x->options &= static_cast<uint16_t>(~kMin);
    if (x->maxkind == kNone) x->options &= static_cast<uint16_t>(~kMax);
    if ((x->options & kMin) && (x->options & kMax) && x->minv > x->maxv) {
        // Reversed limits: the maximum follows the minimum, as "min" does.
        x->maxv = x->minv;
        x->maxkind = x->minkind;
    }
    short fsize = static_cast<short>(at(3));
    short fnum = static_cast<short>(at(7));
    if (fsize >= 0 && fsize <= 7) fsize = 14;
    if (fnum == 0) fnum = 3;
    patcher_getboxfont(p, &fnum, &fsize);
    b->b_fontnum = fnum;
    b->b_fontsize = standard_size(fsize);
    const tb::RGBColor grey57{57000, 57000, 57000}, black{0, 0, 0};
    x->colors[kText] = black;
    x->colors[kBack] = ui::palette(21);
    x->colors[kActiveText] = grey57;
    x->colors[kActiveBack] = black;
    // Each pair of colours is read when the record is long enough for it. Otherwise the defaults
    // above stand, black text on the default background and grey on black while dragging.
    if (argc >= 9) {
        x->colors[kText] = rgb_bytes(at(8), at(9), at(10));
        x->colors[kBack] = rgb_bytes(at(11), at(12), at(13));
    }
    if (argc >= 20) {
        x->colors[kActiveText] = rgb_bytes(at(14), at(15), at(16));
        x->colors[kActiveBack] = rgb_bytes(at(17), at(18), at(19));
    }
    int idx = ui::boxcolor_find(x->colors[kBack]);
    set_box_colour_index(x, idx < 0 ? 0 : idx);
    x->colorindex = static_cast<int16_t>(box_colour_index(x));
    follow_flags(x);
    // The new box starts at a minimum above zero, so a first bang doesn't send a lower number. The
    // value is stored directly because the outlets don't exist yet.
    if ((x->options & kMin) && x->minv > 0) store(x, x->minv);
    x->q = redraw_qelem(b);
    x->right = bangout(x);
    x->left = fl ? floatout(x) : intout(x);
    // Comes last because it needs the font chosen above.
    measure(x);
    return b;
}

} // namespace

void register_number() {
    // Both classes share one method table and one record size; the methods tell the boxes apart by
    // kind, so a method added here must work for both.
    for (bool fl : {false, true}) {
        t_method_entry* cls = class_define({
            .name = fl ? "flonum" : "number",
            .freefn = as_method(number_free),
            .size = sizeof(Number),
            .methods = {{"int", as_method(number_int), {A_LONG}},
                        {"float", as_method(number_float), {A_FLOAT}},
                        {"bang", as_method(number_bang)},
                        {"set", as_method(number_set), {A_FLOAT}},
                        {"enter", as_method(number_enter)},
                        {"select", as_method(number_select_msg)},
                        {"bhilite", as_method(number_bhilite), {A_DIRECT_ONLY}},
                        {"click", as_method(number_click), {A_DIRECT_ONLY}},
                        {"key", as_method(number_key), {A_DIRECT_ONLY}},
                        {"update", as_method(number_update), {A_DIRECT_ONLY}},
                        {"psave", as_method(number_psave), {A_DIRECT_ONLY}},
                        {"preset", as_method(number_preset)},
                        {"bfont", as_method(number_bfont), {A_LONG, A_LONG}},
                        {"frgb", as_method(number_frgb), {A_LONG, A_LONG, A_LONG}},
                        {"brgb", as_method(number_brgb), {A_LONG, A_LONG, A_LONG}},
                        {"rgb2", as_method(number_rgb2), {A_LONG, A_LONG, A_LONG}},
                        {"rgb3", as_method(number_rgb3), {A_LONG, A_LONG, A_LONG}},
                        {"color", as_method(number_color), {A_LONG}},
                        {"min", as_method(number_min), {A_UNTYPED}},
                        {"max", as_method(number_max), {A_UNTYPED}},
                        {"flags", as_method(number_flags), {A_LONG}},
                        {"vis", as_method(number_vis)},
                        {"clipregion", as_method(number_clipregion), {A_DIRECT_ONLY}}},
        });
        (fl ? g_flonum : g_number) = cls;
    }
    // number_make creates its object from the class pointers set in the loop, so the record kinds
    // are registered after it.
    patcher::register_box_kind(sym::number, number_make);
    patcher::register_box_kind(sym::flonum, number_make);
}

} // namespace kiv::controls
