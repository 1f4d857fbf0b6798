// Patcher windows: the patcher subsystem's window service, drawing of boxes
// and cords, clicks on message boxes, and what the notification objects
// hear of windows (key, keyup, active).
//
// Drawing order: boxes oldest first (the newest on top), then cords over
// them. While the patcher is locked, boxes and cords marked hidden are not
// drawn. Box kinds:
// - object boxes: a frame with a second line inside the top and bottom
//   edges, the box text, inlets along the top edge and outlets along the
//   bottom one (dark 9 by 2 marks at the offsets the patcher lays out);
// - broken object boxes: the same with a dashed (gray pattern) frame;
// - message boxes: a filled box (palette entry 21, or the box colour) with
//   a frame and a notch at the right edge; the text wrapped to the width;
//   a click sends the content (as "bang" does) and the box is drawn
//   inverted ("flashed") until the button is up and at least kFlashTicks;
// - comments: the text alone, wrapped to the width;
// - boxes that are their own object and answer "update" (the controls:
//   number boxes, button, toggle, ...) draw themselves, and take clicks
//   ("click") and, as the patcher's keyboard target, keys ("key");
// - inlet and outlet boxes (a subpatcher's ports): a frame, the box's own
//   outlet (inlet box) or inlet (outlet box) mark, and an arrow pointing
//   down, the way messages pass;
// - boxes of kinds that have no drawing yet: a gray frame and the kind's
//   name.
//
// The secondary (right) button: on a box that answers "contextmenu" (a
// bpatcher) that box's context menu, elsewhere the patcher's (a subpatcher
// loaded from its own document offers to open it); the pop-up menu opens at
// the pointer. The pointer resting over the content is the patcher's
// "idle", which the box under it hears as "bidle".
//
// Redraw requests (the patcher's redraw_soon, the text boxes' hook) may come
// from the scheduler thread: they are queued under a lock and turned into
// invalid areas on the main thread's next pass.
#include "windows/windows_int.h"

#include "documents/documents.h"
#include "files/files.h"
#include "kiv/binbuf.h"
#include "objects/objects.h"
#include "platform/platform.h"
#include "ui/ui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kiv::windows {

namespace {

constexpr uint32_t kPatcherFlags = kGrowBox | kHScroll | kVScroll | kCloseBox | kZoomBox;
constexpr uint32_t kFlashTicks = 6; // 100 ms

t_symbol* s_message() {
    static t_symbol* s = gensym("message");
    return s;
}
t_symbol* s_comment() {
    static t_symbol* s = gensym("comment");
    return s;
}


class PatcherOwner;

struct Views {
    std::unordered_map<t_patcher*, PatcherOwner*> by_patcher;
    std::mutex lock; // guards pending_*
    std::vector<t_patcher*> pending_patchers;
    std::vector<std::pair<t_patcher*, t_box*>> pending_boxes;
    struct Flash {
        t_box* box;
        t_patcher* patcher;
        uint32_t until;
        bool held; // the button is still down
    };
    std::vector<Flash> flashes;
    std::vector<t_patcher*> closing; // top-level patchers whose window was closed
    tb::Point popup_at{0, 0};        // frame point of the secondary click being handled
};

Views& views() {
    static auto* v = new Views;
    return *v;
}

std::string atoms_text(const t_atombuf* ab) {
    std::string s;
    if (!ab) return s;
    for (int32_t i = 0; i < ab->count; ++i) {
        const t_atom& a = ab->atoms[i];
        if (!s.empty() && a.kind != A_SEMICOLON && a.kind != A_COMMA) s += ' ';
        atom_message_text(a, s);
    }
    return s;
}

// Splits text into lines no wider than width (words kept whole unless one
// alone is wider).
std::vector<std::string> wrap(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    auto w = [](const std::string& s) {
        return tb::TextWidth(s.data(), 0, static_cast<short>(std::min<size_t>(s.size(), 32767)));
    };
    while (i < text.size()) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        std::string word = text.substr(i, j - i);
        std::string candidate = line.empty() ? word : line + " " + word;
        if (!line.empty() && w(candidate) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = candidate;
        }
        i = j + 1;
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// Draws text from the rectangle's top; with cut, lines below the
// rectangle's bottom are left out (a comment shows all of its lines).
void draw_text_lines(const std::string& text, const tb::Rect& r, int inset, bool wrap_it,
                     bool cut = true) {
    tb::FontInfo fi;
    tb::GetFontInfo(&fi);
    int lh = fi.ascent + fi.descent + fi.leading;
    int y = r.top + 2 + fi.ascent;
    int width = r.right - r.left - 2 * inset;
    std::vector<std::string> lines =
        wrap_it ? wrap(text, width) : std::vector<std::string>{text};
    for (const std::string& l : lines) {
        if (cut && y - fi.ascent >= r.bottom) break;
        tb::MoveTo(s16(r.left + inset), s16(y));
        tb::DrawText(l.data(), 0, static_cast<short>(std::min<size_t>(l.size(), 32767)));
        y += lh;
    }
}

const tb::RGBColor kGray{0x8000, 0x8000, 0x8000};

void draw_ports(t_box* b) {
    const t_rect& r = b->b_rect;
    for (short n = 0; n < 256; ++n) {
        short off = box_inletoffset(b, n);
        if (off < 0) break;
        tb::Rect m{r.top, s16(r.left + off), s16(r.top + 2), s16(r.left + off + 9)};
        tb::PaintRect(&m);
    }
    for (short n = 0; n < 256; ++n) {
        short off = box_outletoffset(b, n);
        if (off < 0) break;
        tb::Rect m{s16(r.bottom - 2), s16(r.left + off), r.bottom, s16(r.left + off + 9)};
        tb::PaintRect(&m);
    }
}

bool flashing(t_box* b) {
    for (const auto& f : views().flashes)
        if (f.box == b) return true;
    return false;
}

// A box that is its own object and has the direct method sel ("update",
// "click", "key"): user-interface boxes draw themselves and take the mouse
// and the keyboard. The prototypes are those of controls/controls.h.
method own_method(t_box* b, const char* sel) {
    if (!b || b->b_object != &b->b_ob) return nullptr;
    return zgetfn(&b->b_ob, gensym(sel));
}

void draw_box(t_box* b) {
    tb::Rect r = ui::to_tb(b->b_rect);
    if (method m = own_method(b, "update")) {
        tb::PenNormal();
        tb::TextMode(tb::srcOr);
        reinterpret_cast<void* (*)(t_box*)>(m)(b);
        tb::PenNormal();
        tb::RGBForeColor(&kBlack);
        tb::RGBBackColor(&kWhite);
        return;
    }
    tb::PenNormal();
    tb::TextFont(b->b_fontnum);
    tb::TextSize(b->b_fontsize);
    tb::TextFace(tb::normal);
    tb::RGBForeColor(&kBlack);
    t_symbol* kind = class_name(&b->b_ob);
    int colour = (b->b_flags & BOX_COLORMASK) >> 12;
    if (kind == s_message() && b->b_object == &b->b_ob) {
        tb::RGBColor fill = colour ? ui::boxcolor(colour) : ui::palette(21);
        tb::RGBForeColor(&fill);
        tb::PaintRect(&r);
        tb::RGBForeColor(&kBlack);
        tb::FrameRect(&r);
        // The notch: a second line inside the right edge.
        tb::Rect notch{s16(r.top + 1), s16(r.right - 4), s16(r.bottom - 1), s16(r.right - 3)};
        tb::PaintRect(&notch);
        draw_text_lines(atoms_text(objects::message_content(b)), r, 4, true);
        if (flashing(b)) {
            tb::Rect in = r;
            tb::InsetRect(&in, 1, 1);
            tb::InvertRect(&in);
        }
        return;
    }
    if (kind == s_comment() && b->b_object == &b->b_ob) {
        draw_text_lines(atoms_text(objects::comment_content(b)), r, 2, true, false);
        return;
    }
    if (const t_atombuf* text = patcher::box_text(b)) {
        bool broken = patcher::box_broken(b);
        if (broken) tb::PenPat(&tb::GrayPattern());
        tb::FrameRect(&r);
        tb::MoveTo(r.left, s16(r.top + 1));
        tb::LineTo(s16(r.right - 1), s16(r.top + 1));
        tb::MoveTo(r.left, s16(r.bottom - 2));
        tb::LineTo(s16(r.right - 1), s16(r.bottom - 2));
        tb::PenNormal();
        tb::Rect clip = r;
        draw_text_lines(atoms_text(text), clip, 3, false);
        draw_ports(b);
        return;
    }
    if ((b->b_flags & (BOX_INLETBOX | BOX_OUTLETBOX)) && b->b_object == &b->b_ob) {
        tb::FrameRect(&r);
        draw_ports(b);
        // The arrow: rows narrowing downwards, centred.
        int cx = (r.left + r.right) / 2, half = std::max(1, (r.right - r.left) / 4);
        int top = (r.top + r.bottom) / 2 - half / 2;
        for (int i = 0; i <= half; ++i) {
            tb::MoveTo(s16(cx - half + i), s16(top + i));
            tb::LineTo(s16(cx + half - i), s16(top + i));
        }
        return;
    }
    // A kind without drawing yet.
    tb::PenPat(&tb::GrayPattern());
    tb::FrameRect(&r);
    tb::PenNormal();
    tb::RGBForeColor(&kGray);
    if (kind) draw_text_lines(kind->name, r, 3, false);
    tb::RGBForeColor(&kBlack);
    draw_ports(b);
}

struct CordDraw {
    tb::Rect clip;
    bool locked;
};

void draw_cord(const patcher::CordView& c, void* arg) {
    auto* d = static_cast<CordDraw*>(arg);
    if (c.hidden && d->locked) return;
    if (!box_visible(c.src) || !box_visible(c.dst)) return;
    // Skip cords whose bounding box misses the area drawn.
    int l = std::min(c.x0, c.x1), r = std::max(c.x0, c.x1) + 1;
    int t = std::min(c.y0, c.y1), bt = std::max(c.y0, c.y1) + 1;
    for (int i = 0; i < c.nbends; ++i) {
        l = std::min<int>(l, c.bends[2 * i]);
        r = std::max<int>(r, c.bends[2 * i] + 1);
        t = std::min<int>(t, c.bends[2 * i + 1]);
        bt = std::max<int>(bt, c.bends[2 * i + 1] + 1);
    }
    if (r <= d->clip.left || l >= d->clip.right || bt <= d->clip.top || t >= d->clip.bottom) return;
    tb::RGBColor col = c.color > 0 ? ui::boxcolor(c.color & 15) : kBlack;
    tb::RGBForeColor(&col);
    tb::MoveTo(c.x0, c.y0);
    for (int i = 0; i < c.nbends; ++i)
        tb::LineTo(c.bends[2 * i], c.bends[2 * i + 1]);
    tb::LineTo(c.x1, c.y1);
}

// The box under a local point: the topmost that takes clicks.
t_box* hit(t_patcher* p, tb::Point pt) {
    return patcher::hit_test(p, pt.h, pt.v);
}

// The height a comment's wrapped text takes (its lines are all drawn, not
// cut at the box's height).
int comment_text_bottom(t_box* b) {
    tb::GrafPtr saved = tb::CurrentPort();
    tb::SetPort(frame_port());
    tb::TextFont(b->b_fontnum);
    tb::TextSize(b->b_fontsize);
    tb::TextFace(tb::normal);
    tb::FontInfo fi;
    tb::GetFontInfo(&fi);
    int width = b->b_rect.right - b->b_rect.left - 4;
    auto n = static_cast<int>(wrap(atoms_text(objects::comment_content(b)), width).size());
    tb::SetPort(saved);
    return b->b_rect.top + 2 + n * (fi.ascent + fi.descent + fi.leading);
}

tb::Rect box_area(t_box* b) {
    // The box, its notch and the cord ends touching it; a comment's text
    // below its box.
    tb::Rect r = ui::to_tb(b->b_rect);
    if (class_name(&b->b_ob) == s_comment() && b->b_object == &b->b_ob)
        r.bottom = static_cast<short>(std::max<int>(r.bottom, comment_text_bottom(b)));
    tb::InsetRect(&r, -3, -3);
    return r;
}

// The boxes (oldest first) and cords of p that meet cr, in the current port.
void draw_patcher(t_patcher* p, tb::Rect cr) {
    std::vector<t_box*> boxes;
    for (t_box* b = patcher::first_box(p); b; b = b->b_next)
        boxes.push_back(b);
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) {
        t_box* b = *it;
        if (!box_visible(b)) continue;
        tb::Rect a = box_area(b);
        tb::Rect s;
        if (!tb::SectRect(&a, &cr, &s)) continue;
        draw_box(b);
    }
    CordDraw d{cr, patcher::locked(p)};
    tb::PenNormal();
    patcher::each_cord(p, draw_cord, &d);
    tb::RGBForeColor(&kBlack);
}

// A click on p's boxes; shown: the patcher whose window w is (p itself, or
// the one around the bpatcher that shows p). A click on no box ends the
// target box (the keys and the Edit commands no longer go to it).
void click_patcher(t_patcher* p, t_patcher* shown, Window* w, tb::Point pt, bool dbl,
                   uint16_t mods) {
    t_box* b = hit(p, pt);
    if (!b) {
        hilite_settarget(p, nullptr);
        return;
    }
    t_symbol* kind = class_name(&b->b_ob);
    if (kind == s_message() && b->b_object == &b->b_ob) {
        views().flashes.push_back({b, shown, platform::TickCount() + kFlashTicks, true});
        inval(w, box_area(b));
        update_now();
        typedmess(&b->b_ob, gensym("bang"), 0, nullptr);
        return;
    }
    // A double click on a box that is its own object and takes no clicks
    // (inlet and outlet boxes) goes to its dblclick.
    if (dbl && !own_method(b, "click"))
        if (method m = own_method(b, "dblclick")) {
            reinterpret_cast<void* (*)(t_box*)>(m)(b);
            return;
        }
    if (method m = own_method(b, "click")) {
        t_point at{pt.v, pt.h};
        reinterpret_cast<void* (*)(t_box*, t_point, long, long)>(m)(b, at, dbl ? 1 : 0, mods);
        return;
    }
    t_object* obj = b->b_object;
    if (dbl && obj && obj != &b->b_ob && is_live(obj) && ispatcher(obj)) {
        typedmess(obj, gensym("front"), 0, nullptr);
        return;
    }
}

class PatcherOwner : public Owner {
public:
    explicit PatcherOwner(t_patcher* p) : p_(p) {}
    t_patcher* patcher() const { return p_; }
    Window* window = nullptr;

    void update(Window*) override {
        tb::RgnHandle clip = tb::NewRgn();
        tb::GetClip(clip);
        tb::Rect cr = tb::GetRegionBounds(clip);
        tb::DisposeRgn(clip);
        draw_patcher(p_, cr);
    }

    void click(Window* w, tb::Point pt, bool dbl, uint16_t mods) override {
        click_patcher(p_, p_, w, pt, dbl, mods);
    }

    // The secondary button: the context menu of the box under the pointer
    // when it has one, otherwise the patcher's.
    void context(Window* w, tb::Point pt, uint16_t) override {
        static t_symbol* s_contextmenu = gensym("contextmenu");
        tb::Rect c = content_rect(w);
        tb::Point s = windows::scroll(w);
        views().popup_at = tb::Point{s16(c.top + pt.v - s.v), s16(c.left + pt.h - s.h)};
        t_box* b = hit(p_, pt);
        if (b && is_live(b))
            if (method m = zgetfn(&b->b_ob, s_contextmenu)) {
                reinterpret_cast<void* (*)(t_box*)>(m)(b);
                return;
            }
        if (method m = zgetfn(reinterpret_cast<t_object*>(p_), s_contextmenu))
            reinterpret_cast<void* (*)(t_patcher*)>(m)(p_);
    }

    // The pointer over the content: the arrow, and the patcher's idle with
    // the point (the box under it hears bidle).
    void idle(Window* w, tb::Point pt, uint16_t mods) override {
        static t_symbol* s_idle = gensym("idle");
        Owner::idle(w, pt, mods);
        if (method m = zgetfn(reinterpret_cast<t_object*>(p_), s_idle))
            reinterpret_cast<void* (*)(t_patcher*, long, long)>(m)(p_, pt.h, pt.v);
    }

    void mouseup(Window*, tb::Point, uint16_t) override {
        for (auto& f : views().flashes)
            if (f.patcher == p_) f.held = false;
    }

    // Keys go to the box holding the keyboard focus (a number box) first.
    bool key(Window*, unsigned char ch, uint16_t mods, int) override {
        t_box* b = patcher::keyboard_target(p_);
        method m = own_method(b, "key");
        return m && reinterpret_cast<void* (*)(t_box*, long, long)>(m)(b, ch, mods) != nullptr;
    }

    // The patcher hears of it (deactivating ends its target box), then the
    // `active` objects.
    void activate(Window*, bool on) override {
        if (method m = zgetfn(reinterpret_cast<t_object*>(p_), gensym("activate")))
            reinterpret_cast<void* (*)(t_patcher*, long)>(m)(p_, on ? 1 : 0);
        objects::active_notify(p_, on ? 1 : 0);
    }

    // Cut, Copy, Paste and Clear go to the patcher, which passes them to its
    // target box while it is locked.
    bool edit(Window*, const char* what) override {
        for (const char* sel : {"cut", "copy", "paste", "clr"})
            if (!std::strcmp(what, sel)) {
                if (method m = zgetfn(reinterpret_cast<t_object*>(p_), gensym(sel)))
                    reinterpret_cast<void* (*)(t_patcher*)>(m)(p_);
                return true;
            }
        return false;
    }
    // The Edit items' states and the Undo text are the patcher's answers
    // (its target box decides what is offered).
    bool chkmenu(Window*, t_menustate* state) override {
        method m = zgetfn(reinterpret_cast<t_object*>(p_), gensym("chkmenu"));
        if (m) reinterpret_cast<void* (*)(t_patcher*, t_menustate*)>(m)(p_, state);
        return m != nullptr;
    }
    void undoitem(Window*, char* text) override {
        if (method m = zgetfn(reinterpret_cast<t_object*>(p_), gensym("undoitem")))
            reinterpret_cast<void* (*)(t_patcher*, char*)>(m)(p_, text);
    }

    void resized(Window* w) override { update_scroll_max(w); }

    // The close question goes to the object the patcher registered
    // (patcher_okclose), through the patcher's okclose.
    short okclose(Window*, const char* prompt) override {
        short answer = 0;
        if (method m = zgetfn(reinterpret_cast<t_object*>(p_), gensym("okclose"))) {
            char text[256];
            std::snprintf(text, sizeof text, "%s", prompt ? prompt : "");
            reinterpret_cast<void* (*)(t_patcher*, char*, short*)>(m)(p_, text, &answer);
        }
        return answer;
    }
    void close_request(Window* w) override {
        // A top-level patcher goes with its window (closebang runs), a
        // subpatcher's window only hides. Freed later on the main loop's
        // queue, so the close box's event finishes first.
        if (patcher::containing_box(p_)) {
            hide(w);
            return;
        }
        views().closing.push_back(p_);
    }

    // Saving for the close question: the document written to the file
    // named by the title in folder path.
    bool saves() const override { return !patcher::containing_box(p_); }
    void renamed(Window*, const char* name, short path, short format) override {
        patcher::set_file(p_, name, path, format == 2);
    }
    int saveto(Window*, const char* name, short path) override {
        return patcher::save_to(p_, name, path) == 0 ? 0 : -1;
    }

    void update_scroll_max(Window* w) {
        int right = 0, bottom = 0;
        for (t_box* b = patcher::first_box(p_); b; b = b->b_next) {
            right = std::max<int>(right, b->b_rect.right);
            bottom = std::max<int>(bottom, b->b_rect.bottom);
        }
        tb::Rect v = view_rect(w);
        int vw = v.right - v.left, vh = v.bottom - v.top;
        set_scroll_max(w, right + 20 > vw ? right + 20 - vw : 0, bottom + 20 > vh ? bottom + 20 - vh : 0);
    }

private:
    static uint32_t platform_ticks() { return platform::TickCount(); }
    t_patcher* p_;
};

PatcherOwner* owner_of(void* w) {
    if (!w || !alive(static_cast<Window*>(w))) return nullptr;
    return static_cast<PatcherOwner*>(owner(static_cast<Window*>(w)));
}

// Turns the redraw requests queued since the last pass into invalid areas.
void drain_requests() {
    Views& v = views();
    std::vector<t_patcher*> ps;
    std::vector<std::pair<t_patcher*, t_box*>> bs;
    {
        std::lock_guard<std::mutex> l(v.lock);
        ps.swap(v.pending_patchers);
        bs.swap(v.pending_boxes);
    }
    for (auto& [p, b] : bs) {
        auto it = v.by_patcher.find(p);
        if (it == v.by_patcher.end() || !it->second->window) continue;
        bool found = false;
        for (t_box* x = patcher::first_box(p); x && !found; x = x->b_next)
            found = x == b;
        if (found) inval(it->second->window, box_area(b));
    }
    std::sort(ps.begin(), ps.end());
    ps.erase(std::unique(ps.begin(), ps.end()), ps.end());
    for (t_patcher* p : ps) {
        auto it = v.by_patcher.find(p);
        if (it == v.by_patcher.end() || !it->second->window) continue;
        Window* w = it->second->window;
        // The boxes marked for redrawing; many of them: the whole window.
        std::vector<t_box*> marked;
        for (t_box* b = patcher::first_box(p); b; b = b->b_next)
            if (b->b_flags & BOX_REDRAW) {
                b->b_flags &= static_cast<uint16_t>(~BOX_REDRAW);
                if (marked.size() <= 64) marked.push_back(b);
            }
        if (marked.empty() || marked.size() > 64) {
            inval_all(w);
        } else {
            for (t_box* b : marked)
                inval(w, box_area(b));
        }
    }
}

// The current port's clip narrowed to a rectangle (within what it was)
// for the helper's lifetime; keep() leaves it narrowed.
struct ClipWithin {
    explicit ClipWithin(const tb::Rect& r) : saved(tb::NewRgn()), clip(tb::NewRgn()) {
        tb::GetClip(saved);
        tb::RectRgn(clip, &r);
        tb::SectRgn(clip, saved, clip);
        tb::SetClip(clip);
    }
    ~ClipWithin() {
        if (restore) tb::SetClip(saved);
        tb::DisposeRgn(clip);
        tb::DisposeRgn(saved);
    }
    ClipWithin(const ClipWithin&) = delete;
    ClipWithin& operator=(const ClipWithin&) = delete;
    void keep() { restore = false; }

    tb::RgnHandle saved, clip;
    bool restore = true;
};

struct Service : patcher::WindowService {
    void* open(t_patcher* p, const t_rect& r) override {
        auto* o = new PatcherOwner(p);
        tb::Rect c = ui::to_tb(r);
        t_symbol* t = patcher::title(p);
        Window* w = create(o, c, kPatcherFlags, t ? t->name : "Untitled");
        if (!w) {
            delete o;
            return nullptr;
        }
        // The record names the patcher (its title shows without brackets and
        // extension); a top-level patcher read from a file saves back there.
        t_wind* x = record(w);
        x->w_owner = reinterpret_cast<t_object*>(p);
        if (patcher::file_name(p) && !patcher::containing_box(p)) {
            x->w_hasfile = 1;
            x->w_path = patcher::file_path(p);
        }
        o->window = w;
        views().by_patcher[p] = o;
        return w;
    }
    void close(void* wp) override {
        PatcherOwner* o = owner_of(wp);
        if (!o) return;
        Views& v = views();
        v.by_patcher.erase(o->patcher());
        std::erase_if(v.flashes, [o](const Views::Flash& f) { return f.patcher == o->patcher(); });
        dispose(static_cast<Window*>(wp));
        delete o;
    }
    void show(void* wp) override {
        PatcherOwner* o = owner_of(wp);
        if (!o) return;
        auto* w = static_cast<Window*>(wp);
        windows::show(w);
        o->update_scroll_max(w);
        inval_all(w);
    }
    void hide(void* wp) override {
        if (owner_of(wp)) windows::hide(static_cast<Window*>(wp));
    }
    bool showing(void* wp) override { return owner_of(wp) && visible(static_cast<Window*>(wp)); }
    void set_title(void* wp, const char* t) override {
        PatcherOwner* o = owner_of(wp);
        if (!o) return;
        auto* w = static_cast<Window*>(wp);
        windows::set_title(w, t);
        // Titled by its file (a document read from, or saved to, a
        // folder): saving writes there again, in the form it has.
        t_patcher* p = o->patcher();
        t_symbol* file = patcher::file_name(p);
        if (file && t && patcher::file_path(p) != 0 && !patcher::containing_box(p) && std::strcmp(file->name, t) == 0) {
            t_wind* x = record(w);
            x->w_hasfile = 1;
            x->w_path = static_cast<short>(patcher::file_path(p));
            x->w_binformat = patcher::file_binary(p) ? 2 : 0;
        }
    }
    void redraw_soon(void* wp) override {
        PatcherOwner* o = owner_of(wp);
        if (!o) return;
        std::lock_guard<std::mutex> l(views().lock);
        views().pending_patchers.push_back(o->patcher());
    }
    bool begin_draw(void* wp) override {
        return owner_of(wp) && windows::begin_draw(static_cast<Window*>(wp));
    }
    void end_draw(void* wp) override {
        if (owner_of(wp)) windows::end_draw(static_cast<Window*>(wp));
    }
    void set_dirty(void* wp, bool d) override {
        if (owner_of(wp)) windows::set_dirty(static_cast<Window*>(wp), d);
    }
    // The flags the window draws with: the grow box and scroll bars only
    // while they show, no title bar while it is removed.
    void set_look(void* wp, uint32_t flags, int kind, bool title, bool grow, bool scroll) override {
        if (!owner_of(wp)) return;
        auto* w = static_cast<Window*>(wp);
        uint32_t f = flags;
        if (!grow) f &= ~static_cast<uint32_t>(WIND_GROWBOX);
        if (!scroll) f &= ~static_cast<uint32_t>(WIND_HSCROLL | WIND_VSCROLL);
        if (!title) f |= WIND_NOTITLE;
        t_wind* x = record(w);
        x->w_flags = static_cast<int32_t>(f);
        x->w_kind = static_cast<int16_t>(kind);
        x->w_growbox = (f & WIND_GROWBOX) != 0;
        x->w_closebox = (f & WIND_CLOSEBOX) != 0;
        x->w_hscroll = (f & WIND_HSCROLL) != 0;
        x->w_vscroll = (f & WIND_VSCROLL) != 0;
        x->w_notitle = (f & WIND_NOTITLE) != 0;
        x->w_zoombox = (f & WIND_ZOOMBOX) != 0;
        x->w_floating = (f & WIND_FLOATING) != 0;
        x->w_toplevel = (f & WIND_TOPLEVEL) != 0;
        if (visible(w)) inval_all(w);
    }
    bool get_rect(void* wp, t_rect* r) override {
        if (!owner_of(wp)) return false;
        tb::Rect c = content_rect(static_cast<Window*>(wp));
        *r = t_rect{c.top, c.left, c.bottom, c.right};
        return true;
    }
    void set_rect(void* wp, const t_rect& r) override {
        if (!owner_of(wp)) return;
        auto* w = static_cast<Window*>(wp);
        move_to(w, r.left, r.top);
        resize(w, r.right - r.left, r.bottom - r.top);
        if (visible(w)) inval_all(w);
    }
    void set_scroll(void* wp, int h, int v) override {
        if (owner_of(wp)) windows::set_scroll(static_cast<Window*>(wp), h, v);
    }
    bool screen_bounds(void* wp, t_rect* r) override {
        tb::Rect c = client_rect();
        *r = t_rect{c.top, c.left, c.bottom, c.right};
        return true;
    }
    // A bpatcher's content: its window is that of the patcher it shows in.
    void draw_inside(t_box* box, t_patcher* inner, bool frame, const char* note) override {
        tb::Rect r = ui::to_tb(box->b_rect);
        if (inner) {
            ClipWithin within(r);
            tb::Rect cr = tb::GetRegionBounds(within.clip);
            for (t_box* b = patcher::first_box(inner); b; b = b->b_next)
                b->b_flags &= static_cast<uint16_t>(~BOX_REDRAW);
            if (!tb::EmptyRgn(within.clip)) draw_patcher(inner, cr);
        }
        tb::PenNormal();
        tb::RGBForeColor(&kBlack);
        if (frame) tb::FrameRect(&r);
        if (note && *note) draw_note(r, note);
    }
    // A note in the box's top-left corner: the text on white in a frame,
    // clipped to the box.
    static void draw_note(const tb::Rect& box, const char* note) {
        ClipWithin within(box);
        tb::TextFont(3);
        tb::TextSize(9);
        tb::TextFace(tb::normal);
        tb::FontInfo fi;
        tb::GetFontInfo(&fi);
        std::string text = note;
        int width = tb::TextWidth(text.data(), 0, static_cast<short>(std::min<size_t>(text.size(), 255)));
        tb::Rect n = rect(box.left, box.top, box.left + width + 6, box.top + fi.ascent + fi.descent + 4);
        tb::RGBForeColor(&kWhite);
        tb::PaintRect(&n);
        tb::RGBForeColor(&kBlack);
        tb::FrameRect(&n);
        draw_at(text, box.left + 3, box.top + 2 + fi.ascent);
    }
    bool drag(t_point start, void (*fn)(void*, t_point, short), void* data) override {
        wind_drag(fn, data, start);
        return true;
    }
    bool dragging() override { return ui::drag_active(); }
    int popup(const std::vector<std::string>& items) override {
        return popup_menu(views().popup_at, items);
    }
    void* setport(t_patcher* p) override { return patcher_setport(p); }
    void* native_window(t_patcher* p) override { return patcher_gethwnd(p); }
    void clip_to(const t_rect& r) override {
        ClipWithin(ui::to_tb(r)).keep();
    }
    void click_inside(t_box* box, t_patcher* inner, t_point pt, bool dbl, long mods) override {
        t_patcher* outer = patcher::drawing_patcher(box->b_patcher);
        auto it = views().by_patcher.find(outer);
        if (it == views().by_patcher.end() || !it->second->window) return;
        click_patcher(inner, outer, it->second->window, tb::Point{pt.v, pt.h}, dbl,
                      static_cast<uint16_t>(mods));
    }
    void erase(void* wp, const t_rect& r) override {
        if (!owner_of(wp)) return;
        auto* w = static_cast<Window*>(wp);
        tb::Rect tr = ui::to_tb(r);
        inval(w, tr);
    }
};

Service g_service;

void textbox_redraw(t_box* b) {
    if (!b || !b->b_patcher) return;
    std::lock_guard<std::mutex> l(views().lock);
    views().pending_boxes.emplace_back(b->b_patcher, b);
}

void textbox_color(int index, uint16_t rgb[3]) {
    tb::RGBColor c = ui::boxcolor(index);
    rgb[0] = c.red;
    rgb[1] = c.green;
    rgb[2] = c.blue;
}

int textbox_color_find(const uint16_t rgb[3]) {
    int i = ui::boxcolor_find(tb::RGBColor{rgb[0], rgb[1], rgb[2]});
    return i < 0 ? 0 : i;
}

} // namespace

void patcher_views_install() {
    patcher::set_window_service(&g_service);
    objects::g_textbox_hooks.redraw = textbox_redraw;
    objects::g_textbox_hooks.boxcolor = textbox_color;
    objects::g_textbox_hooks.boxcolor_find = textbox_color_find;
}

void patcher_views_remove() {
    // Patchers keep their records; their windows go with the frame.
    Views& v = views();
    patcher::set_window_service(nullptr);
    patcher::detach_windows();
    for (auto& [p, o] : v.by_patcher)
        delete o;
    v.by_patcher.clear();
    v.flashes.clear();
    v.closing.clear();
    objects::g_textbox_hooks = objects::TextBoxHooks{};
}

void patcher_views_tick() {
    Views& v = views();
    // Patchers whose close box was clicked go now, outside the event's
    // handling; one freed meanwhile is no longer in the map.
    std::vector<t_patcher*> closing;
    closing.swap(v.closing);
    for (t_patcher* p : closing)
        if (v.by_patcher.count(p)) patcher::free_patcher(p);
    drain_requests();
    uint32_t now = platform::TickCount();
    for (auto it = v.flashes.begin(); it != v.flashes.end();) {
        if (!it->held && static_cast<int32_t>(now - it->until) >= 0) {
            auto f = v.by_patcher.find(it->patcher);
            t_box* b = it->box;
            it = v.flashes.erase(it);
            if (f != v.by_patcher.end() && f->second->window) inval(f->second->window, box_area(b));
        } else {
            ++it;
        }
    }
}

void keys_to_objects(const tb::EventRecord& e) {
    long ch = static_cast<long>(e.message & tb::charCodeMask);
    long code = static_cast<long>((e.message & tb::keyCodeMask) >> 8);
    if (e.what == tb::keyUp) objects::keyup_event(ch, code, e.modifiers);
    else objects::key_event(ch, code, e.modifiers);
}

Window* patcher_window(t_patcher* p) {
    auto it = views().by_patcher.find(p);
    return it == views().by_patcher.end() ? nullptr : it->second->window;
}

t_patcher* window_patcher(Window* w) {
    for (auto& [p, o] : views().by_patcher)
        if (o->window == w) return p;
    return nullptr;
}

void close_front() {
    if (Window* w = front()) close_window(w);
}

} // namespace kiv::windows
