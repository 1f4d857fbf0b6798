// Exported patcher operations for plug-ins: object boxes and their objects,
// the text of a box, the object a patcher's close question goes to, and
// keeping a dialog clear of part of a patcher's window.
// Main thread.
#include "patcher/patcher_int.h"

#include "toolbox/resources.h"

#include <algorithm>

using namespace kiv;
using namespace kiv::patcher;

extern "C" {

KIV_API short isnewex(t_box* b) {
    return b && is_live(b) && is_objectbox(b) ? 1 : 0;
}

KIV_API short newex_knows(t_box* b, t_symbol* selector) {
    if (!isnewex(b) || !selector) return 0;
    t_object* o = b->b_object;
    return o && o != &b->b_ob && is_live(o) && zgetfn(o, selector) ? 1 : 0;
}

KIV_API const t_atombuf* textbox(t_box* b) {
    return b && is_live(b) ? box_text(b) : nullptr;
}

KIV_API void patcher_okclose(t_patcher* p, t_object* x) {
    if (is_patcher(p)) p->st.okclose_to = x;
}

// A dialog resource begins with its bounds: top, left, bottom, right, each
// a big-endian 16-bit value (screen coordinates).
KIV_API void patcher_avoidrect(const t_rect* r, short dialog_id, t_patcher* p) {
    if (!r || !is_patcher(p)) return;
    tb::Handle h = tb::GetResource(tb::FourCC("DLOG"), dialog_id);
    if (!h || !*h || tb::GetHandleSize(h) < 8) return;
    auto* d = reinterpret_cast<unsigned char*>(*h);
    auto get = [d](int i) { return static_cast<int>(static_cast<int16_t>(d[2 * i] << 8 | d[2 * i + 1])); };
    auto put = [d](int i, int v) {
        auto u = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -32768, 32767)));
        d[2 * i] = static_cast<unsigned char>(u >> 8);
        d[2 * i + 1] = static_cast<unsigned char>(u & 0xff);
    };
    int top = get(0), left = get(1), bottom = get(2), right = get(3);
    // The rectangle on the screen: the window's content (or, without a
    // window, the document's rectangle) holds its local coordinates.
    t_rect content{static_cast<int16_t>(p->wt), static_cast<int16_t>(p->wl),
                   static_cast<int16_t>(p->wb), static_cast<int16_t>(p->wr)};
    t_rect screen{0, 0, 32767, 32767};
    if (WindowService* w = window_service(); w && p->wind) {
        w->get_rect(p->wind, &content);
        w->screen_bounds(p->wind, &screen);
    }
    int at = r->top + content.top, al = r->left + content.left;
    int ab = r->bottom + content.top, ar = r->right + content.left;
    if (right <= al || left >= ar || bottom <= at || top >= ab) return;
    int height = bottom - top, width = right - left;
    constexpr int kGap = 4;
    if (ab + kGap + height <= screen.bottom) {
        top = ab + kGap;
    } else if (at - kGap - height >= screen.top) {
        top = at - kGap - height;
    } else {
        left = ar + kGap;
    }
    put(0, top);
    put(1, left);
    put(2, top + height);
    put(3, left + width);
    tb::ChangedResource(h);
}

} // extern "C"
