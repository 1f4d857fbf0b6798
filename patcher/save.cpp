// Writing patchers back as documents.
//
// The writer's order: the "#N vpatcher" record, origin and background lock,
// then each box from the oldest to the newest (its font record when the
// font changes, its own records, then its modifiers), then the cords from
// the oldest to the newest, then "#P pop". Boxes are written oldest first
// and read back each at the front of the list, so the indices written are
// the indices read. Cords are written in the order they were made, so a
// document read and written back is the same text.
//
// Every record goes through append_record, which notes a failure to grow
// the binbuf; a write that ran out of memory fails as a whole.
#include "patcher/patcher_int.h"

#include "files/files.h"

#include <unordered_map>

namespace kiv::patcher {

namespace {

bool g_failed = false; // an append failed during the current write

t_atom semicolon() {
    t_atom a;
    a.kind = A_SEMICOLON;
    a.value.i = 0;
    return a;
}

void record(t_binbuf* doc, std::initializer_list<t_atom> atoms) {
    append_record(doc, atoms.begin(), static_cast<long>(atoms.size()), nullptr, 0, false);
}

t_symbol* S(const char* s) {
    return gensym(s);
}

void write_cords(t_patcher* p, t_binbuf* doc) {
    static t_symbol* s_lcolor = S("lcolor");
    std::vector<t_atom> rec;
    for (const Cord& cord : cords_of(p)) { // oldest first
        const Cord* c = &cord;
        if (!c->dst) continue;
        long a = c->src->b_saveindex, cc = c->dst->b_saveindex;
        long b = box_outlet_number(c->src, c->outlet);
        long d = box_inlet_number(c->dst, c->inlet);
        if (a < 0 || cc < 0 || b < 0 || d < 0) continue;
        rec.clear();
        rec.push_back(atom_sym(sym::hashP));
        if (c->hidden()) rec.push_back(atom_sym(sym::hidden));
        rec.push_back(atom_sym(c->nbends() ? sym::fasten : sym::connect));
        rec.push_back(atom_long(a));
        rec.push_back(atom_long(b));
        rec.push_back(atom_long(cc));
        rec.push_back(atom_long(d));
        for (int i = 0; i < 2 * c->nbends(); ++i)
            rec.push_back(atom_long(c->bends()[i]));
        append_record(doc, rec.data(), static_cast<long>(rec.size()), nullptr, 0, false);
        if (c->color())
            record(doc, {atom_sym(sym::hashP), atom_sym(s_lcolor), atom_long(c->color())});
    }
}

bool vis_for_save(t_patcher* p);

// Steps 1 to 6 of writing one patcher block.
void write_patcher(t_patcher* p, t_binbuf* doc, bool top) {
    if (g_failed) return;
    record(doc, {atom_sym(sym::hashN), atom_sym(sym::vpatcher), atom_long(p->wl), atom_long(p->wt),
                 atom_long(p->wr), atom_long(p->wb)});
    if (p->origin_x || p->origin_y)
        record(doc, {atom_sym(sym::hashP), atom_sym(S("origin")), atom_long(p->origin_x),
                     atom_long(p->origin_y)});
    if (p->bglock) record(doc, {atom_sym(sym::hashP), atom_sym(S("setbglock")), atom_long(1)});
    if (g_failed) return;

    // Save indices: the boxes that can write themselves, 0 the most recent.
    static t_symbol* s_psave = S("psave");
    std::vector<t_box*> boxes = ordered(p);
    long m = 0;
    for (t_box* b : boxes) {
        b->b_saveindex = -1;
        b->b_savelink = nullptr;
        if (zgetfn(&b->b_ob, s_psave)) ++m;
    }
    long i = 0;
    t_box* prev = nullptr;
    for (t_box* b : boxes) {
        if (!zgetfn(&b->b_ob, s_psave)) continue;
        b->b_saveindex = static_cast<int32_t>(m - 1 - i++);
        b->b_savelink = prev;
        prev = b;
    }

    std::unordered_map<t_box*, t_symbol*> names;
    for (const Variable& v : p->st.vars)
        if (v.box && !names.count(v.box)) names[v.box] = v.name;
    p->save_fnum = -1;
    p->save_fsize = 0;
    p->save_font_written = false;
    static t_symbol* s_noclick = S("noclick");
    static t_symbol* s_background = S("background");
    static t_symbol* s_objectname = S("objectname");
    for (t_box* b : boxes) {
        if (b->b_saveindex < 0) continue;
        box_save(b, doc);
        if (b->b_layer & BOX_LAYER_NOCLICK)
            record(doc, {atom_sym(sym::hashP), atom_sym(s_noclick)});
        if (b->b_layer & BOX_LAYER_BACKGROUND)
            record(doc, {atom_sym(sym::hashP), atom_sym(s_background)});
        auto name = names.find(b);
        if (name != names.end())
            record(doc, {atom_sym(sym::hashP), atom_sym(s_objectname), atom_sym(name->second)});
        if (g_failed) return;
    }
    write_cords(p, doc);
    if (!top && vis_for_save(p))
        record(doc, {atom_sym(sym::hashP), atom_sym(sym::pop), atom_long(1)});
    else
        record(doc, {atom_sym(sym::hashP), atom_sym(sym::pop)});
}

// Removes the atoms from index start to the end.
void truncate(t_binbuf* doc, long start) {
    long i = 0, v = 0, first_value = 0;
    t_atom a;
    while (i < start && binbuf_getatom(doc, &i, &v, &a) == 0) {
    }
    first_value = v;
    long first = i;
    while (binbuf_getatom(doc, &i, &v, &a) == 0) {
    }
    binbuf_delete(doc, first, i, first_value, v);
}

bool vis_for_save(t_patcher* p) {
    return patcher_showing(p) || (!p->wind && p->vis_requested);
}

} // namespace

void append_record(t_binbuf* doc, const t_atom* head, long nhead, const t_atom* atoms, long n,
                   bool stored) {
    if (!doc || g_failed) return;
    std::vector<t_atom> v;
    v.reserve(static_cast<size_t>(nhead + n + 1));
    if (head) v.insert(v.end(), head, head + nhead);
    for (long i = 0; i < n; ++i) {
        // Box content goes to its stored form first (escapes included), so a
        // default argument turned back into its reference carries the same
        // text it was read with.
        t_atom a = atoms[i];
        if (stored || a.kind == A_SEMICOLON || a.kind == A_COMMA) a = atom_to_stored(a);
        t_atom d;
        if (stored_default_reference(a, d)) a = d;
        v.push_back(a);
    }
    v.push_back(semicolon());
    if (!binbuf_append_atoms(doc, static_cast<long>(v.size()), v.data())) g_failed = true;
}

void box_save(t_box* b, t_binbuf* doc) {
    static t_symbol* s_psave = S("psave");
    if (method m = zgetfn(&b->b_ob, s_psave))
        reinterpret_cast<void* (*)(t_box*, t_binbuf*)>(m)(b, doc);
}

// The object box's records: its object's own records first when the object
// saves itself (a subpatcher, or an object that answers psave), then newobj;
// otherwise newex with the text. A subpatcher is written as its block
// whatever its box's text says (a "#P newobj" record gives a patcher any
// text): written as newex, its text would be made into something else and
// the boxes inside would be lost. Only a patcher read from a file of its
// own (an abstraction) is made again from the text.
void* objectbox_psave(t_box* b, t_binbuf* doc) {
    box_savefont(b, doc);
    t_object* obj = b->b_object;
    const t_atombuf* text = box_text(b);
    static t_symbol* s_psave = S("psave");
    bool self = false;
    if (is_patcher(obj)) {
        auto* sub = reinterpret_cast<t_patcher*>(obj);
        self = !sub->filename;
        if (self) write_patcher(sub, doc, false);
    } else if (obj && obj != &b->b_ob && !box_broken(b) && zgetfn(obj, s_psave)) {
        self = true;
        reinterpret_cast<void* (*)(t_object*, t_binbuf*)>(zgetfn(obj, s_psave))(obj, doc);
    } else if (box_broken(b) && (b->b_private & kWasNewobj)) {
        self = true;
    }
    t_atom head[8];
    int n = 0;
    head[n++] = atom_sym(sym::hashP);
    if (b->b_moreflags & BOX_HIDDEN) head[n++] = atom_sym(sym::hidden);
    head[n++] = atom_sym(self ? sym::newobj : sym::newex);
    head[n++] = atom_long(b->b_rect.left);
    head[n++] = atom_long(b->b_rect.top);
    head[n++] = atom_long(b->b_rect.right - b->b_rect.left);
    head[n++] = atom_long(static_cast<long>(b->b_fontnum) * 65536 + b->b_fontsize);
    append_record(doc, head, n, text ? text->atoms : nullptr, text ? text->count : 0, true);
    if (int color = (b->b_flags & BOX_COLORMASK) >> 12)
        record(doc, {atom_sym(sym::hashB), atom_sym(S("color")), atom_long(color)});
    return nullptr;
}

void* save_message(t_patcher* p, t_binbuf* doc) {
    write_patcher(p, doc, true);
    return nullptr;
}

void* psave_message(t_patcher* p, t_binbuf* doc) {
    write_patcher(p, doc, false);
    return nullptr;
}

int save_to_binbuf(t_patcher* p, t_binbuf* doc) {
    if (!is_patcher(p) || !doc) return 1;
    FontWrite fonts(p);
    long start = binbuf_count(doc);
    for (;;) {
        g_failed = false;
        record(doc, {atom_sym(sym::kiv), atom_sym(S("v2"))});
        write_patcher(p, doc, true);
        // A box in a font without a name came after a font record of its
        // block: written again with names for those fonts.
        if (g_failed || !fonts.name_needed()) break;
        truncate(doc, start);
    }
    bool failed = g_failed;
    g_failed = false;
    return failed ? 1 : 0;
}

int save_document(t_patcher* p, const std::string& posix_path) {
    if (!is_patcher(p)) return 1;
    t_binbuf* doc = binbuf_new();
    if (!doc) {
        ouchstring("Out of memory");
        return 1;
    }
    int r;
    if (save_to_binbuf(p, doc) != 0) {
        ouchstring("Out of memory");
        r = 1;
    } else {
        size_t s = posix_path.rfind('/');
        std::string name = s == std::string::npos ? posix_path : posix_path.substr(s + 1);
        r = binbuf_write_path(doc, posix_path.c_str(), p->binary, name.c_str());
    }
    freeobject(reinterpret_cast<t_object*>(doc));
    return r;
}

int write_to(t_patcher* p, const char* name, t_path path) {
    if (!is_patcher(p) || !name || !*name) return 1;
    std::string full;
    if (files::child_path(path, name, full) != 0) {
        error("%s: error opening file", name);
        return 1;
    }
    return save_document(p, full);
}

int save_to(t_patcher* p, const char* name, t_path path) {
    int r = write_to(p, name, path);
    if (r == 0) document_saved(gensym(name), path, nullptr);
    return r;
}

void document_saved(t_symbol* name, t_path path, t_box* writer) {
    struct Saved {
        t_symbol* name;
        t_path path;
        t_box* writer;
    } saved{name, path, writer};
    // Each box only queues its reload, so the walk sees no patcher change.
    patcher_eachdo(
        [](t_patcher* p, void* arg) -> long {
            auto* s = static_cast<Saved*>(arg);
            for (t_box* b = p->boxes; b; b = b->b_next)
                if (b != s->writer) bpatcher_document_saved(b, s->name, s->path);
            return 0;
        },
        &saved);
}

} // namespace kiv::patcher
