// Window settings (`window` and its subcommands, full-screen mode) and the
// thispatcher object.
//
// A patcher keeps the state of its window itself (State::ws: flags word,
// kind, title bar, grow box and scroll bars shown, full-screen mode; the
// rectangle in wl/wt/wr/wb), with or without a window: a run without
// windows keeps every setting, answers the queries from it and writes it
// back in a saved document. When the program has windows the state is
// handed to the window service after each change (window_state_push).
//
// `window` settings are pending until `window exec`. Queries answer through
// the outlets of the thispatcher whose message is being handled
// (g_query_left, g_query_right); sent to the patcher any other way they
// output nothing.
//
// thispatcher passes every message it does not know to the patcher it was
// made in, through `defer` (at once in the main thread) or, for `window`
// from a thispatcher other than the one "#Q" names, `replace`, `patcher` and
// anything arriving at interrupt level, the low-priority queue. Main thread.
#include "patcher/patcher_int.h"

#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/window.h"

#include <cstring>

namespace kiv::patcher {

// tp_run sets both for the length of one message and then puts the previous pair back. With
// g_query_left null, query sends nothing.
t_outlet* g_query_left = nullptr;
t_outlet* g_query_right = nullptr;

namespace {

t_symbol* S(const char* s) {
    return gensym(s);
}
// gensym gives one symbol per name, so the cached pointer can be compared directly with a
// message's selector, as tp_anything does.
t_symbol* s_window() {
    static t_symbol* s = gensym("window");
    return s;
}
t_symbol* s_hashQ() {
    static t_symbol* s = gensym("#Q");
    return s;
}

// The order of the tests is the priority: with both WIND_NOTITLE and WIND_FLOATING set the result
// is 2, not 1057.
int16_t kind_from_flags(uint32_t f) {
    if (f & WIND_KIND512) return 512;
    if (f & WIND_NOTITLE) return 2;
    if (f & WIND_FLOATING) return 1057;
    return 0;
}

bool full_screen(t_patcher* p) {
    return p->st.ws.fullscreen;
}

// Answers have the form `window what ...`: a rectangle of 10 20 300 200 goes out as `window size
// 10 20 300 200`. The array has room for the word and seven more atoms; callers pass none or four.
void query(t_symbol* what, long argc, t_atom* argv) {
    if (!g_query_left) return;
    t_atom a[8];
    a[0] = atom_sym(what);
    for (long i = 0; i < argc && i < 7; ++i)
        a[i + 1] = argv[i];
    outlet_anything(g_query_left, s_window(), argc + 1, a);
}

void get_size(t_patcher* p) {
    // Pull before reading, so the answer is built from the rectangle as it stands after the window
    // has been asked.
    window_state_pull(p);
    t_atom a[4] = {atom_long(p->wl), atom_long(p->wt), atom_long(p->wr), atom_long(p->wb)};
    query(S("size"), 4, a);
}

// The four words describing the window now.
void flag_words(t_patcher* p, t_atom* a) {
    // Reads the applied state, so flags still waiting for exec do not show. The first word comes
    // from w.grow, not from WIND_GROWBOX: a window whose title was taken away answers nogrow
    // though the bit may still be set.
    const WindowState& w = p->st.ws;
    a[0] = atom_sym(S(w.grow ? "grow" : "nogrow"));
    a[1] = atom_sym(S(w.flags & WIND_CLOSEBOX ? "close" : "noclose"));
    a[2] = atom_sym(S(w.flags & WIND_ZOOMBOX ? "zoom" : "nozoom"));
    a[3] = atom_sym(S(w.flags & WIND_FLOATING ? "float" : "nofloat"));
}

// Pending settings have three states: 1 is on, 255 is off, and 0 means not mentioned, which exec
// leaves alone.
uint8_t setting(bool on) {
    return on ? 1 : 255;
}

void set_flag(uint32_t& f, uint32_t bit, bool on) {
    if (on)
        f |= bit;
    else
        f &= ~bit;
}

// Applies the pending settings in a fixed order, whatever order they arrived in: title, flags,
// rectangle. The title step must come first because the grow setting depends on w.title.
void exec(t_patcher* p) {
    PendingWindow& pw = p->st.pending;
    WindowState& w = p->st.ws;
    bool open = patcher_showing(p);
    // A change of title or flags is made while the window is hidden; a new rectangle alone does
    // not hide it.
    bool hide = open && (pw.title || pw.flags_pending);
    if (hide) window_hide(p);
    if (pw.title == 1 || pw.title == 2) {
        // The flags word stays as it is here, so that a later `title` can work out kind, grow box
        // and scroll bars from it again.
        w.kind = pw.title == 2 ? 3 : 2;
        w.grow = false;
        w.scroll = false;
        w.title = false;
    } else if (pw.title == 255) {
        w.kind = kind_from_flags(w.flags);
        w.grow = w.flags & WIND_GROWBOX;
        // Scroll bars need the grow box: without it they stay off even if their flag bits are set.
        w.scroll = w.grow && (w.flags & (WIND_HSCROLL | WIND_VSCROLL));
        w.title = true;
    }
    if (pw.flags_pending) {
        if (pw.close) set_flag(w.flags, WIND_CLOSEBOX, pw.close == 1);
        // Grow on a window without a title is dropped altogether: the bit is not set either, so a
        // later `title` does not bring the box up. Thus `notitle` and `flags grow` before one exec
        // give no grow box.
        if (pw.grow == 1 && w.title) {
            w.flags |= WIND_GROWBOX;
            w.grow = true;
            w.scroll = w.flags & (WIND_HSCROLL | WIND_VSCROLL);
        } else if (pw.grow == 255) {
            w.flags &= ~static_cast<uint32_t>(WIND_GROWBOX);
            w.grow = false;
            w.scroll = false;
        }
        if (pw.zoom) set_flag(w.flags, WIND_ZOOMBOX, pw.zoom == 1);
        // Floating replaces the kind the title step has just chosen.
        if (pw.floating == 1) {
            w.kind = 1057;
            w.flags |= WIND_FLOATING;
        } else if (pw.floating == 255) {
            // The kind falls back to 512, 2 or 0, in the same priority as kind_from_flags uses.
            w.flags &= ~static_cast<uint32_t>(WIND_FLOATING);
            w.kind = w.flags & WIND_KIND512 ? 512 : w.flags & WIND_NOTITLE ? 2 : 0;
        }
        if (pw.nomad) set_flag(w.flags, WIND_TOPLEVEL, pw.nomad == 1);
    }
    if (pw.size_pending) {
        p->wl = pw.left;
        p->wt = pw.top;
        p->wr = pw.right;
        p->wb = pw.bottom;
    }
    // Push after all the changes and before showing, so the window comes back with its new state.
    window_state_push(p);
    if (hide) window_show(p);
    // Back to nothing pending; otherwise the next exec would apply these settings a second time.
    pw = PendingWindow{};
}

void* fullscreen_now(t_patcher* p, t_symbol*, short, t_atom* argv) {
    // This runs from the low-priority queue, and the patcher may have gone since the message was
    // sent.
    if (!known_patcher(p)) return nullptr;
    bool on = argv[0].value.i != 0;
    WindowState& w = p->st.ws;
    if (on) {
        // A second `on` must not get through: it would save the full-screen rectangle as the one
        // to return to.
        if (w.fullscreen) return nullptr;
        window_state_pull(p);
        p->st.ws_saved = true;
        p->st.saved_kind = w.kind;
        p->st.saved_flags = w.flags;
        int32_t r[4] = {p->wl, p->wt, p->wr, p->wb};
        std::memcpy(p->st.saved_rect, r, sizeof r);
        // Entering borrows exec's path for a window without a title. Flags already pending are
        // applied by the same exec, but saved_flags was taken before it, so leaving undoes them.
        p->st.pending.title = 1;
        t_rect s = window_screen_bounds(p);
        p->st.pending.size_pending = true;
        p->st.pending.left = s.left;
        p->st.pending.top = s.top;
        p->st.pending.right = s.right;
        p->st.pending.bottom = s.bottom;
        exec(p);
        // Set after exec, whose own push still saw the old value; hence the second push.
        w.fullscreen = true;
        window_state_push(p);
    } else {
        if (!w.fullscreen || !p->st.ws_saved) return nullptr;
        w.kind = p->st.saved_kind;
        w.flags = p->st.saved_flags;
        w.grow = w.flags & WIND_GROWBOX;
        w.title = true;
        w.scroll = w.grow && (w.flags & (WIND_HSCROLL | WIND_VSCROLL));
        PendingWindow& pw = p->st.pending;
        // Drops whatever was pending. With title and flags unset, exec changes just the rectangle
        // and keeps the kind and flags restored above.
        pw = PendingWindow{};
        pw.size_pending = true;
        pw.left = static_cast<int16_t>(p->st.saved_rect[0]);
        pw.top = static_cast<int16_t>(p->st.saved_rect[1]);
        pw.right = static_cast<int16_t>(p->st.saved_rect[2]);
        pw.bottom = static_cast<int16_t>(p->st.saved_rect[3]);
        // Cleared before exec, so that exec's push already carries it and no second push is
        // needed.
        w.fullscreen = false;
        exec(p);
        p->st.ws_saved = false;
    }
    return nullptr;
}

// A missing argument or one that is not a long counts as 0: `window scroll 40` scrolls to 40, 0.
long long_or_0(long argc, const t_atom* argv, long i) {
    return i < argc && argv[i].kind == A_LONG ? argv[i].value.i : 0;
}

// ---------------------------------------------------------------------------
// thispatcher

struct ThisPatcher {
    // Stands first, so a pointer to the struct is also a pointer to its object header.
    t_object ob;
    // Null when the object was made outside a patcher. The pointer does not keep the patcher
    // alive, so tp_run and tp_psave check known_patcher before using it.
    t_patcher* patcher;
    t_outlet* left;
    t_outlet* right;
    // Nonzero makes tp_psave write the window's state into the document.
    int16_t savewindow;
};

t_method_entry* g_thispatcher_class = nullptr;

void* tp_new(t_symbol*, long, t_atom*) {
    auto* x = static_cast<ThisPatcher*>(newobject(g_thispatcher_class));
    if (!x) return nullptr;
    void* t = sym::hashP->thing;
    x->patcher = is_patcher(t) ? static_cast<t_patcher*>(t) : nullptr;
    x->savewindow = 0;
    // Outlets are made from right to left: the last one made is the leftmost.
    x->right = outlet_new(x, nullptr);
    x->left = outlet_new(x, nullptr);
    // The `#Q` records that follow in a document now reach this object, until its `end` record.
    s_hashQ()->thing = x;
    return x;
}

void tp_free(ThisPatcher* x) {
    // A thispatcher made later may have taken the name over, so clear it just when it still points
    // here.
    if (s_hashQ()->thing == x) s_hashQ()->thing = nullptr;
}

void* tp_run(ThisPatcher* x, t_symbol* s, short argc, t_atom* argv) {
    t_patcher* p = x->patcher;
    // The call may come from a queue, after the patcher has been freed.
    if (!p || !known_patcher(p)) return nullptr;
    // The old pair is put back afterwards, so when one thispatcher's message sets off another's,
    // the outer one goes on answering through its own outlets.
    t_outlet* l = g_query_left;
    t_outlet* r = g_query_right;
    g_query_left = x->left;
    g_query_right = x->right;
    typedmess(&p->ob, s, argc, argv);
    g_query_left = l;
    g_query_right = r;
    return nullptr;
}

void* tp_anything(ThisPatcher* x, t_symbol* s, long argc, t_atom* argv) {
    static t_symbol* s_replace = gensym("replace");
    static t_symbol* s_patcher = gensym("patcher");
    if (!x->patcher) return nullptr;
    // The count travels as a short, so longer messages are cut to 32767 atoms.
    short n = static_cast<short>(std::min<long>(argc, 32767));
    // While a document is being read, "#Q" names this object and its `window` records take the
    // `defer` path; after `end` they go through the queue.
    bool low = (s == s_window() && s_hashQ()->thing != x) || s == s_replace || s == s_patcher ||
               isr();
    if (low)
        defer_low(x, as_method(tp_run), s, n, argv);
    else
        defer(x, as_method(tp_run), s, n, argv);
    return nullptr;
}

void* tp_savewindow(ThisPatcher* x, long n) {
    x->savewindow = static_cast<int16_t>(n);
    return nullptr;
}

void* tp_end(ThisPatcher* x) {
    // From here on, `window` messages to this object go through the low-priority queue.
    if (s_hashQ()->thing == x) s_hashQ()->thing = nullptr;
    return nullptr;
}

// Bound to `assist` so that the message is not caught by `anything` and passed on to the patcher.
void* tp_nothing(ThisPatcher*) {
    return nullptr;
}

void qrec(t_binbuf* doc, std::initializer_list<t_atom> atoms) {
    append_record(doc, atoms.begin(), static_cast<long>(atoms.size()), nullptr, 0, false);
}

// Its records before its box's newobj record.
void* tp_psave(ThisPatcher* x, t_binbuf* doc) {
    t_atom Q = atom_sym(s_hashQ()), W = atom_sym(s_window());
    // This record makes the object on loading and so binds "#Q", which the records after it are
    // addressed to.
    qrec(doc, {atom_sym(sym::hashN), atom_sym(S("thispatcher"))});
    t_patcher* p = x->patcher;
    if (x->savewindow && p && known_patcher(p)) {
        window_state_pull(p);
        t_atom f[4];
        flag_words(p, f);
        qrec(doc, {Q, W, atom_sym(S("flags")), f[0], f[1], f[2], f[3]});
        qrec(doc, {Q, W, atom_sym(S("size")), atom_long(p->wl), atom_long(p->wt), atom_long(p->wr),
                   atom_long(p->wb)});
        // Standing after the flags record does no harm: both wait for exec, which handles the
        // title first.
        qrec(doc, {Q, W, atom_sym(S(p->st.ws.title ? "title" : "notitle"))});
        qrec(doc, {Q, W, atom_sym(S("exec"))});
        // Written back so that the option is still on after loading and the next save keeps the
        // window too.
        qrec(doc, {Q, atom_sym(S("savewindow")), atom_long(1)});
    }
    // Written even without window state, so that "#Q" does not stay bound to this object.
    qrec(doc, {Q, atom_sym(S("end"))});
    return nullptr;
}

} // namespace

void* window_message(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_SYMBOL || !argv[0].value.sym) {
        error("patcher: window: bad arguments");
        return nullptr;
    }
    const char* k = argv[0].value.sym->name;
    auto is = [k](const char* w) { return std::strcmp(k, w) == 0; };
    long n = argc - 1;
    t_atom* a = argv + 1;
    // The queries and `scroll` stand before the full-screen test and so work in that mode too.
    if (is("gettitle")) {
        query(S(p->st.ws.title ? "title" : "notitle"), 0, nullptr);
        return nullptr;
    }
    if (is("getsize")) {
        get_size(p);
        return nullptr;
    }
    if (is("getflags")) {
        t_atom f[4];
        flag_words(p, f);
        query(S("flags"), 4, f);
        return nullptr;
    }
    if (is("scroll")) {
        // Takes effect at once, without waiting for exec.
        p->st.scroll_h = static_cast<int16_t>(long_or_0(n, a, 0));
        p->st.scroll_v = static_cast<int16_t>(long_or_0(n, a, 1));
        window_scroll(p, p->st.scroll_h, p->st.scroll_v);
        return nullptr;
    }
    // Everything below is ignored in full-screen mode, so no settings pile up for the exec that
    // leaves it.
    if (full_screen(p)) return nullptr;
    PendingWindow& pw = p->st.pending;
    // Unlike its neighbours this acts at once. A size that is neither long nor float is passed as
    // 0.
    if (is("setfont")) {
        if (n < 2 || a[0].kind != A_SYMBOL) return nullptr;
        long size = a[1].kind == A_LONG    ? a[1].value.i
                    : a[1].kind == A_FLOAT ? float_to_long(a[1].value.f)
                                           : 0;
        font_setfont(p, a[0].value.sym, size);
    } else if (is("notitle")) {
        // `notitle 1` gives 2, which exec turns into kind 3; plain `notitle` or `notitle 0` gives
        // 1, which becomes kind 2.
        pw.title = n == 1 && a[0].kind == A_LONG && a[0].value.i == 1 ? 2 : 1;
    } else if (is("title")) {
        pw.title = 255;
    } else if (is("size")) {
        bool ok = n == 4;
        for (long i = 0; ok && i < 4; ++i)
            ok = a[i].kind == A_LONG;
        // A malformed size also cancels an earlier one: after `size 10 20 300 200` and then `size
        // 10 20`, exec leaves the rectangle alone.
        pw.size_pending = ok;
        if (ok) {
            pw.left = static_cast<int16_t>(a[0].value.i);
            pw.top = static_cast<int16_t>(a[1].value.i);
            pw.right = static_cast<int16_t>(a[2].value.i);
            pw.bottom = static_cast<int16_t>(a[3].value.i);
        }
    } else if (is("flags")) {
        struct Word {
            const char* w;
            // Names the PendingWindow member a word sets, so on and off words share one field.
            uint8_t PendingWindow::*field;
            bool on;
        };
        static const Word words[] = {
            {"grow", &PendingWindow::grow, true},         {"nogrow", &PendingWindow::grow, false},
            {"close", &PendingWindow::close, true},       {"noclose", &PendingWindow::close, false},
            {"zoom", &PendingWindow::zoom, true},         {"nozoom", &PendingWindow::zoom, false},
            {"float", &PendingWindow::floating, true},    {"nofloat", &PendingWindow::floating, false},
            {"nomad", &PendingWindow::nomad, true},       {"nonomad", &PendingWindow::nomad, false}};
        // Later words win: `flags grow nogrow` leaves grow at 255. Unknown words are skipped.
        for (long i = 0; i < n; ++i) {
            if (a[i].kind != A_SYMBOL || !a[i].value.sym) continue;
            for (const Word& w : words)
                if (std::strcmp(a[i].value.sym->name, w.w) == 0) {
                    pw.*(w.field) = setting(w.on);
                    pw.flags_pending = true;
                }
        }
    } else if (is("exec")) {
        exec(p);
    } else if (is("zoom")) {
        // The zoomed rectangle (or, when zoomed, the one before): pending,
        // but not applied by a following exec.
        window_state_pull(p);
        t_rect s = window_screen_bounds(p);
        pw.left = s.left;
        pw.top = s.top;
        pw.right = s.right;
        pw.bottom = s.bottom;
        // This also cancels a size given earlier, since exec reads the rectangle just when
        // size_pending is set.
        pw.size_pending = false;
    }
    return nullptr;
}

void* fullscreen_message(t_patcher* p, long on) {
    // Any nonzero value counts as on.
    t_atom a = atom_long(on ? 1 : 0);
    defer_low(p, as_method(fullscreen_now), nullptr, 1, &a);
    return nullptr;
}

void define_thispatcher() {
    // tp_new makes its objects from this class, so it must be defined before the first thispatcher
    // is made. Selectors not listed fall to `anything` and so go to the patcher.
    g_thispatcher_class = class_define({
        .name = "thispatcher",
        .ctor = as_method(tp_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(tp_free),
        .size = sizeof(ThisPatcher),
        .methods = {{"end", as_method(tp_end)},
                    {"savewindow", as_method(tp_savewindow), {A_LONG}},
                    {"anything", as_method(tp_anything), {A_UNTYPED}},
                    {"psave", as_method(tp_psave), {A_DIRECT_ONLY}},
                    {"save", as_method(tp_psave), {A_DIRECT_ONLY}},
                    {"assist", as_method(tp_nothing), {A_DIRECT_ONLY}}},
    });
}

} // namespace kiv::patcher
