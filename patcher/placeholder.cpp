// Placeholder boxes: records of box kinds whose classes do not exist yet
// (message boxes, comments, number boxes, user-interface plug-ins that
// cannot be made, ...) are kept whole, so a document read and written back
// loses none of them.
//
// A placeholder keeps its record's atoms as read, the messages that reach it
// through "#B" while its patcher is being read (its colour, for instance),
// and, for a raw-text comment ("user com"), the "#K" records after it. It is
// written back as the same records, in the same order, after the font record
// its text needs; the font fields of a text kind's record carry the font the
// box has. Like a broken object box it grows inlets and outlets when a
// cord needs them, so cords to it are kept too. At run time it ignores every
// message.
//
// An embedded bpatcher's record is followed by its inner patcher's block and
// "#BP pop 0": the placeholder binds "#BP" while the block is read, keeps the
// inner patcher it ends with (loaded and loadbanged like any subpatcher, but
// shown nowhere) and writes it back inside the same records.
#include "patcher/patcher_int.h"

#include <map>
#include <vector>

namespace kiv::patcher {

namespace {

struct Placeholder {
    t_box box;
    t_symbol* kind;
    t_atombuf* record; // the atoms after the kind
    t_atombuf* extras; // tag sel args... ; tag sel args... ; (tag "#B" or "#K")
    t_object* kproxy;  // bound to "#K" for a raw-text comment, or null
    t_patcher* inner;  // the embedded bpatcher's patcher, or null
    void* saved_BP;    // "#BP" while the inner block is read
    int16_t fnum, fsize;
    bool has_font;
    bool embedding; // "#BP" is bound to it
};

// Receives the "#K" records of a raw-text comment for its placeholder.
struct KProxy {
    t_object ob;
    Placeholder* owner;
};

t_method_entry* g_kproxy_class = nullptr;
std::map<t_symbol*, t_method_entry*> g_classes;

bool loading(Placeholder* x) {
    return x->box.b_patcher && x->box.b_patcher->loading;
}

void keep(Placeholder* x, t_symbol* tag, t_symbol* s, long argc, t_atom* argv) {
    long old = x->extras ? x->extras->count : 0;
    std::vector<t_atom> v;
    v.reserve(static_cast<size_t>(old + argc + 3));
    if (x->extras) v.assign(x->extras->atoms, x->extras->atoms + old);
    v.push_back(atom_sym(tag));
    v.push_back(atom_sym(s));
    v.insert(v.end(), argv, argv + argc);
    t_atom semi;
    semi.kind = A_SEMICOLON;
    semi.value.i = 0;
    v.push_back(semi);
    t_atombuf* n = atombuf_new(static_cast<long>(v.size()), v.data());
    if (!n) return;
    if (x->extras) atombuf_free(x->extras);
    x->extras = n;
}

void* ph_any(Placeholder* x, t_symbol* s, long argc, t_atom* argv) {
    if (loading(x)) keep(x, sym::hashB, s, argc, argv);
    return nullptr;
}
void* ph_bang(Placeholder*) {
    return nullptr;
}
void* ph_int(Placeholder*, long) {
    return nullptr;
}
void* ph_float(Placeholder*, double) {
    return nullptr;
}
void* ph_list(Placeholder*, t_symbol*, long, t_atom*) {
    return nullptr;
}
void* ph_loadbang(Placeholder*) {
    return nullptr;
}

void* kproxy_any(KProxy* k, t_symbol* s, long argc, t_atom* argv) {
    if (k->owner && loading(k->owner)) keep(k->owner, sym::hashK, s, argc, argv);
    return nullptr;
}

// "#BP pop": the inner block has ended; its patcher is the newest object.
void* ph_pop(Placeholder* x, long n) {
    if (!x->embedding) {
        t_atom a = atom_long(n);
        return ph_any(x, sym::pop, 1, &a);
    }
    x->embedding = false;
    sym::hashBP->thing = x->saved_BP;
    void* newest = g_newest;
    g_newest = nullptr;
    if (!x->inner && is_patcher(newest)) {
        // Only a block that began inside this box's patcher and ended
        // without a box of its own: never that patcher or one around it.
        auto* inner = static_cast<t_patcher*>(newest);
        if (!inner->loading && !inner->box && patcher_forget_orphan(x->box.b_patcher, inner)) {
            imbed_into(inner, &x->box);
            x->inner = inner;
        }
    }
    return nullptr;
}

void ph_free(Placeholder* x) {
    if (x->embedding && sym::hashBP->thing == x) sym::hashBP->thing = x->saved_BP;
    x->embedding = false;
    if (t_patcher* inner = x->inner) {
        x->inner = nullptr;
        inner->box = nullptr;
        freeobject(&inner->ob);
    }
    if (x->kproxy) {
        if (sym::hashK->thing == x->kproxy) sym::hashK->thing = nullptr;
        freeobject(x->kproxy);
        x->kproxy = nullptr;
    }
    if (x->record) atombuf_free(x->record);
    if (x->extras) atombuf_free(x->extras);
    x->record = x->extras = nullptr;
}

void* ph_psave(Placeholder* x, t_binbuf* doc) {
    t_box* b = &x->box;
    if (x->has_font) patcher_saveboxfont(b->b_patcher, doc, x->fnum, x->fsize);
    t_atom head[3];
    int n = 0;
    head[n++] = atom_sym(sym::hashP);
    if (b->b_moreflags & BOX_HIDDEN) head[n++] = atom_sym(sym::hidden);
    head[n++] = atom_sym(x->kind);
    const t_atom* atoms = x->record ? x->record->atoms : nullptr;
    long count = x->record ? x->record->count : 0;
    // The font fields carry the font the box has, as an object box's do: in
    // a "window setfont" context the record's own numbers are not what the
    // box uses, and written raw after the font record they would bind its
    // name to another number when the document is read again.
    std::vector<t_atom> fonted;
    if (x->has_font && atoms) {
        fonted.assign(atoms, atoms + count);
        if (x->kind == sym::number || x->kind == sym::flonum) {
            fonted[3] = atom_long(x->fsize);
            fonted[7] = atom_long(x->fnum);
        } else {
            fonted[3] = atom_long(static_cast<long>(x->fnum) * 65536 + x->fsize);
        }
        atoms = fonted.data();
    }
    append_record(doc, head, n, atoms, count, false);
    if (x->inner) {
        psave_message(x->inner, doc);
        t_atom rec[3] = {atom_sym(sym::hashBP), atom_sym(sym::pop), atom_long(0)};
        append_record(doc, rec, 3, nullptr, 0, false);
    }
    if (x->extras) {
        const t_atom* a = x->extras->atoms;
        long count = x->extras->count;
        long start = 0;
        for (long i = 0; i < count; ++i) {
            if (a[i].kind != A_SEMICOLON) continue;
            append_record(doc, nullptr, 0, a + start, i - start, false);
            start = i + 1;
        }
    }
    return nullptr;
}

t_method_entry* class_for(t_symbol* kind) {
    auto it = g_classes.find(kind);
    if (it != g_classes.end()) return it->second;
    t_method_entry* cls = class_define({
        .name = kind->name,
        .freefn = as_method(ph_free),
        .size = sizeof(Placeholder),
        .methods = {{"bang", as_method(ph_bang)},
                    {"int", as_method(ph_int), {A_LONG}},
                    {"float", as_method(ph_float), {A_FLOAT}},
                    {"list", as_method(ph_list), {A_UNTYPED}},
                    {"loadbang", as_method(ph_loadbang)},
                    {"psave", as_method(ph_psave), {A_DIRECT_ONLY}},
                    {"pop", as_method(ph_pop), {A_DEFAULT_LONG}},
                    {"anything", as_method(ph_any), {A_UNTYPED}}},
    });
    g_classes[kind] = cls;
    note_box_class(cls);
    return cls;
}

long num(const t_atom* a, long argc, long i, long dflt) {
    return i < argc && a[i].kind == A_LONG ? a[i].value.i : dflt;
}

// The embed flag of a bpatcher record: a name then flags (bit 1, unless bit
// 3), or flags directly (bit 1), after the six numbers.
bool embeds(long argc, const t_atom* argv) {
    if (argc > 7 && argv[6].kind == A_SYMBOL && argv[7].kind == A_LONG)
        return (argv[7].value.i & 2) && !(argv[7].value.i & 8);
    if (argc > 6 && argv[6].kind == A_LONG) return argv[6].value.i & 2;
    return false;
}

} // namespace

void define_placeholder_class() {
    g_kproxy_class = class_define({
        .name = "#K",
        .size = sizeof(KProxy),
        .methods = {{"anything", as_method(kproxy_any), {A_UNTYPED}}},
        .flags = kClassPlain,
    });
}

t_box* placeholder_make(t_patcher* p, t_symbol* kind, long argc, t_atom* argv) {
    static t_symbol* s_com = gensym("com");
    auto* x = static_cast<Placeholder*>(newobject(class_for(kind)));
    if (!x) return nullptr;
    // Where the box is: left, top and width lead the record (after the class
    // name for a user box); a bpatcher gives its height too.
    long first = kind == sym::user ? 1 : 0;
    long left = num(argv, argc, first, 0), top = num(argv, argc, first + 1, 0);
    long width = num(argv, argc, first + 2, 20);
    long height = kind == sym::bpatcher ? num(argv, argc, 3, 15) : 15;
    t_box* b = &x->box;
    box_new(b, p, BOX_CREATOR_OBJECT | 1, static_cast<short>(left), static_cast<short>(top),
            static_cast<short>(left + width), static_cast<short>(top + height));
    b->b_object = &b->b_ob;
    b->b_moreflags |= BOX_GROWS;
    x->kind = kind;
    x->record = atombuf_new(argc, argv);
    // The text kinds carry a font: their font record is written before them.
    if ((kind == sym::message || kind == sym::comment) && argc >= 4 && argv[3].kind == A_LONG) {
        font_for_box(p, argv[3].value.i, &x->fnum, &x->fsize);
        x->has_font = true;
    } else if ((kind == sym::number || kind == sym::flonum) && argc >= 8 &&
               argv[3].kind == A_LONG && argv[7].kind == A_LONG) {
        x->fnum = static_cast<int16_t>(argv[7].value.i);
        x->fsize = static_cast<int16_t>(argv[3].value.i);
        patcher_getboxfont(p, &x->fnum, &x->fsize);
        x->has_font = true;
    }
    if (kind == sym::user && argc >= 1 && argv[0].kind == A_SYMBOL && argv[0].value.sym == s_com) {
        if (auto* k = static_cast<KProxy*>(newobject(g_kproxy_class))) {
            k->owner = x;
            x->kproxy = &k->ob;
            sym::hashK->thing = k;
        }
    }
    if (kind == sym::bpatcher && embeds(argc, argv)) {
        x->saved_BP = sym::hashBP->thing;
        sym::hashBP->thing = x;
        x->embedding = true;
    }
    b->b_fontnum = x->has_font ? x->fnum : b->b_fontnum;
    b->b_fontsize = x->has_font ? x->fsize : b->b_fontsize;
    return b;
}

void placeholders_block_ended(t_patcher* p) {
    if (!sym::hashBP->thing) return; // no embedding open: nothing to walk
    bpatchers_block_ended(p);
    // Newest first: embeddings begun in this block unwind in reverse order.
    for (t_box* b = p->boxes; b; b = b->b_next) {
        bool mine = false;
        for (const auto& e : g_classes)
            if (b->b_ob.methods == e.second) mine = true;
        if (!mine) continue;
        auto* x = reinterpret_cast<Placeholder*>(b);
        if (!x->embedding) continue;
        if (sym::hashBP->thing == x) sym::hashBP->thing = x->saved_BP;
        x->embedding = false;
    }
}

} // namespace kiv::patcher
