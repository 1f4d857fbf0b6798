// Exported patcher operations for plug-ins: object boxes and their objects,
// the text of a box, and the object a patcher's close question goes to.
// Main thread.
#include "patcher/patcher_int.h"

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

} // extern "C"
