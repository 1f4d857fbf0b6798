// The preset box (class preset, "#N vpreset" in documents): snapshots of
// the user-interface objects of its patch, stored and recalled by slot.
//
// A snapshot is collected by sending "preset" to the objects: each answers
// through preset_int, preset_set or preset_store (or the objects library's
// own hook, which is the same buffer), appending one record: the object,
// its class name, a selector and the values. Recalling replays each record
// as a message to its object.
//
// Invariants:
// - A record's object is used only while it is one of the patcher's boxes
//   or box objects: recall looks it up there before reading it, so a
//   snapshot of an object that has since been freed is skipped, never read.
// - Slots read from a document stay raw (their atoms as written, box
//   indices for objects) until "loadbang" resolves them; a slot still raw
//   is written back exactly as it was read.
// - Slot numbers run from 1 to 2048; the slot list grows on demand.
#include "controls/controls_int.h"

#include "kiv/path.h"
#include "kiv/sysfile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <unordered_set>

namespace kiv::controls {

namespace {

// Captures the state of a patch's objects in numbered slots, replays a slot on request and shows
// the slots as a grid of clickable cells. A store or clear message only notes its slot and sets
// the qelem; preset_task does the work later, while a recall runs at once. During a store,
// g_target and the collecting hook steer the objects' records into one buffer, whose atoms become
// the slot. Saving turns objects into box indices; on loading, append gathers raw slots, and
// resolve must run before recall accepts them.
constexpr long kMaxSlots = 2048;
// Longer snapshots are split over several "append" lines: 100 atoms make lines of 40, 40 and 20.
constexpr long kAtomsPerLine = 40;

enum SlotState : int16_t { kEmpty = 0, kStored = 1, kRaw = -1 };

// One snapshot. A default-made Slot is the empty state, which is how clearing works; flags are
// only taken from "append" and written back.
struct Slot {
    int16_t state = kEmpty;
    long flags = 0;
    std::vector<t_atom> atoms; // records: object, class, selector, values, ";" (raw: as read)
};

// The object behind both the box and its stored data. The box comes first, and the slot list is
// held by pointer: preset_alloc creates it and preset_free deletes it.
struct Preset {
    t_box box;
    std::vector<Slot>* slots;
    // The slot count written to the document. It can exceed slots->size(), since the list starts
    // empty and grows only when a slot is filled.
    int16_t count;
    // The slot recalled last, 0 before the first recall; a bang and a store or clear without a
    // number fall back on it.
    int16_t last;
    // The slot waiting for preset_task, 0 for none. There is room for one, so a second store
    // message before the task runs replaces the first.
    int16_t tostore;
    int16_t toclear; // -1: all
    // The slot under a mouse press, 0 when none is pressed.
    int16_t hilite;
    bool embed;
    t_symbol* name;
    // Set while recall runs, so a message that comes back to this preset during the replay can't
    // start another recall.
    bool busy;
    // False between "#N vpreset" and the box record; until then store and redraw do nothing.
    bool boxed;
    bool hilite_store;
    t_qelem* q;
    t_outlet* out_preset;
    t_outlet* out_int;
    t_outlet* out_exclude;
};

t_method_entry* g_preset = nullptr;
Preset* g_pending = nullptr; // made by "#N vpreset", waiting for its box record
tb::GWorldPtr g_cells = nullptr;
// Remembers the attempt, not its success, so a failed load isn't repeated at each update.
bool g_cells_tried = false;

// The capture in progress: where the records go.
t_binbuf* g_target = nullptr;
// The hook holds a function, not a buffer, so changing g_target redirects the records without
// touching the hook.
t_binbuf* target() {
    return g_target;
}

// is_live has to be tested first, as the method table may be read only from a live object.
// Deferred calls and drag callbacks use this to find out whether their preset still exists.
bool is_preset(const void* p) {
    return is_live(p) && static_cast<const t_object*>(p)->methods == g_preset;
}

void redraw(Preset* x) {
    if (x->boxed) redraw_task(&x->box);
}

bool is_sym(const t_atom& a, const char* s) {
    return a.kind == A_SYMBOL && a.value.sym && std::string(a.value.sym->name) == s;
}

// Splits a binbuf's atoms into messages at the separators.
std::vector<std::vector<t_atom>> messages(t_binbuf* b) {
    // Empty messages are dropped and the last one needs no separator: "a ; ; b" gives two
    // messages. The result holds copies, so the caller may free the binbuf afterwards.
    std::vector<std::vector<t_atom>> out;
    std::vector<t_atom> cur;
    long i = 0, v = 0;
    t_atom a;
    while (binbuf_getatom(b, &i, &v, &a) == 0) {
        if (a.kind == A_SEMICOLON) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(a);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Only ever enlarges the list. Resizing can move the slots, so take a reference to a slot after
// this call, not before.
void grow(Preset* x, long n) {
    if (static_cast<long>(x->slots->size()) < n) x->slots->resize(static_cast<size_t>(n));
    if (x->count < n) x->count = static_cast<int16_t>(n);
}

// The object of the patch at document index i (0 the most recent box): the
// box itself for a user-interface box, else the object it holds.
t_object* object_at(t_patcher* p, long i) {
    // A negative index finds nothing; index_in_patch gives -1 for an object that has left the
    // patch, so such a record is dropped when it is loaded again.
    t_box* b = i >= 0 ? patcher::box_at(p, i) : nullptr;
    if (!b) return nullptr;
    return b->b_object ? b->b_object : &b->b_ob;
}

// Whether o is one of the patch's objects (found without reading o).
bool in_patch(t_patcher* p, const void* o) {
    for (t_box* b = patcher::first_box(p); b; b = b->b_next)
        if (b == o || b->b_object == o) return true;
    return false;
}

// The reverse of object_at, used when a snapshot is written out.
long index_in_patch(t_patcher* p, const void* o) {
    long i = 0;
    for (t_box* b = patcher::first_box(p); b; b = b->b_next, ++i)
        if (b == o || b->b_object == o) return i;
    return -1;
}

// ---------------------------------------------------------------------------
// Storing and recalling

void store(Preset* x, long n) {
    if (n < 1 || n > kMaxSlots || !x->boxed) return;
    grow(x, n);
    t_binbuf* buf = binbuf_new();
    if (!buf) return;
    // Both are put back afterwards, so a store that starts while another is collecting leaves the
    // outer one's buffer in place.
    t_binbuf* saved_target = g_target;
    auto saved_hook = objects::g_preset_hooks.collecting;
    objects::g_preset_hooks.collecting = target;
    if (chains::connection_count(x->out_preset) > 0) {
        g_target = buf;
        outlet_anything(x->out_preset, sym::preset, 0, nullptr);
    } else {
        // Objects connected to the right outlet are left out: they answer
        // into a scratch buffer, which names them.
        std::unordered_set<const void*> excluded;
        if (chains::connection_count(x->out_exclude) > 0) {
            if (t_binbuf* scratch = binbuf_new()) {
                // The answers collected here are used only for the object at the head of each
                // record, then thrown away.
                g_target = scratch;
                outlet_anything(x->out_exclude, sym::preset, 0, nullptr);
                for (const auto& m : messages(scratch))
                    if (!m.empty() && m[0].kind == A_OBJECT) excluded.insert(m[0].value.obj);
                freeobject(reinterpret_cast<t_object*>(scratch));
            }
        }
        // Must be switched back before the loop, or the records would go on to the scratch buffer,
        // which is already freed.
        g_target = buf;
        // Oldest box first, so a recall replays in document order.
        std::vector<t_object*> objs;
        // The pointers are gathered before any message is sent, so an object that changes the box
        // list while answering doesn't disturb the walk; is_live below catches those freed
        // meanwhile.
        for (t_box* b = patcher::first_box(x->box.b_patcher); b; b = b->b_next)
            objs.push_back(b->b_object ? b->b_object : &b->b_ob);
        for (auto it = objs.rbegin(); it != objs.rend(); ++it) {
            t_object* o = *it;
            if (o == &x->box.b_ob || excluded.count(o) || !is_live(o)) continue;
            // Objects without a "preset" method are passed over and leave no record.
            if (zgetfn(o, sym::preset)) typedmess(o, sym::preset, 0, nullptr);
        }
    }
    objects::g_preset_hooks.collecting = saved_hook;
    g_target = saved_target;
    // Looked up only now, because a message that grew the list during the collection would have
    // left an earlier reference dangling.
    Slot& s = (*x->slots)[static_cast<size_t>(n - 1)];
    s.atoms.clear();
    long i = 0, v = 0;
    t_atom a;
    while (binbuf_getatom(buf, &i, &v, &a) == 0)
        s.atoms.push_back(a);
    freeobject(reinterpret_cast<t_object*>(buf));
    // Set even when no object answered, so an empty snapshot still counts as stored.
    s.state = kStored;
    redraw(x);
}

// Sends the slot number out first, then rebuilds each record from the flat atom list and sends it
// to its object. Empty and raw slots, and numbers past the end of the list, are ignored without a
// message.
void recall(Preset* x, long n) {
    if (n < 1 || x->busy || n > static_cast<long>(x->slots->size())) return;
    if ((*x->slots)[static_cast<size_t>(n - 1)].state != kStored) return;
    // The early returns are all above this line, so busy is always cleared again at the end.
    x->busy = true;
    {
        Lockout lock;
        outlet_int(x->out_int, n);
    }
    // A copy: a receiver may store into this slot while it is replayed.
    std::vector<t_atom> atoms = (*x->slots)[static_cast<size_t>(n - 1)].atoms;
    std::vector<t_atom> rec;
    auto play = [&] {
        // Object, class and selector are required; the values may be missing.
        if (rec.size() < 3 || rec[0].kind != A_OBJECT || rec[1].kind != A_SYMBOL ||
            rec[2].kind != A_SYMBOL)
            return;
        void* o = rec[0].value.obj;
        // The order matters: the address is looked up among the patch's boxes before anything is
        // read through it.
        if (!in_patch(x->box.b_patcher, o) || !is_live(o)) return;
        // A freed object's address can be taken by a new object of another class, which may not
        // understand the recorded message.
        if (class_name(o) != rec[1].value.sym) {
            error("wow, wrong class");
            return;
        }
        // A record of object, class, "int" and 64 is sent as the message "int" with the single
        // argument 64.
        typedmess(static_cast<t_object*>(o), rec[2].value.sym, static_cast<long>(rec.size() - 3),
                  rec.data() + 3);
    };
    for (const t_atom& a : atoms) {
        if (a.kind == A_SEMICOLON) {
            play();
            rec.clear();
        } else {
            rec.push_back(a);
        }
    }
    // Plays a last record that has no separator after it.
    play();
    x->last = static_cast<int16_t>(n);
    x->busy = false;
    redraw(x);
}

// Takes a slot number or -1 for all. Slots are reset, not removed, so the later ones keep their
// numbers and the list keeps its length.
void clear_slot(Preset* x, long n) {
    if (n == -1) {
        for (Slot& s : *x->slots)
            s = Slot{};
    } else if (n >= 1 && n <= static_cast<long>(x->slots->size())) {
        (*x->slots)[static_cast<size_t>(n - 1)] = Slot{};
    }
    redraw(x);
}

// Runs from the qelem, when the preset may be gone, hence the check. Each request is zeroed before
// it is carried out, so one that arrives during the work is kept for the next run. A waiting store
// goes before a waiting clear.
void preset_task(Preset* x) {
    if (!is_preset(x)) return;
    if (x->tostore) {
        long n = x->tostore;
        x->tostore = 0;
        store(x, n);
    }
    if (x->toclear) {
        long n = x->toclear;
        x->toclear = 0;
        clear_slot(x, n);
    }
}

// Resolves raw slots: box indices become objects; records whose box is
// gone are dropped.
void resolve(Preset* x) {
    t_patcher* p = x->box.b_patcher;
    for (Slot& s : *x->slots) {
        if (s.state != kRaw) continue;
        std::vector<t_atom> out;
        std::vector<t_atom> rec;
        auto take = [&] {
            // A raw record is a box index, two placeholder numbers, class, selector and values, so
            // five atoms is the least. "3 0 0 slider int 64" becomes the object at index 3, then
            // slider, int and 64.
            if (rec.size() >= 5 && rec[0].kind == A_LONG) {
                t_object* o = p ? object_at(p, rec[0].value.i) : nullptr;
                if (o) {
                    out.push_back(atom_obj(o));
                    out.insert(out.end(), rec.begin() + 3, rec.end());
                    out.push_back(semicolon());
                }
            }
            rec.clear();
        };
        for (const t_atom& a : s.atoms) {
            // Inside an "append" line the separator is the symbol ";", since a real semicolon atom
            // would end the line itself.
            if (is_sym(a, ";"))
                take();
            else
                rec.push_back(a);
        }
        take();
        s.atoms = std::move(out);
        // The slot becomes stored even if all its records were dropped.
        s.state = kStored;
    }
}

// ---------------------------------------------------------------------------
// Messages

long slot_arg(Preset* x, long n) {
    // Zero, which a message without a number gives, means the last recalled slot, or slot 1 if
    // there is none: after a recall of 5, a plain "store" overwrites slot 5.
    return n == 0 ? (x->last > 0 ? x->last : 1) : n;
}

void* preset_int_msg(Preset* x, long n) {
    recall(x, n);
    return nullptr;
}
void* preset_float_msg(Preset* x, double f) {
    recall(x, saturate(f));
    return nullptr;
}
void* preset_bang(Preset* x) {
    if (x->last > 0) recall(x, x->last);
    return nullptr;
}
// A message with no method of its own acts as a bang, whatever its arguments.
void* preset_any(Preset* x, t_symbol*, long, t_atom*) {
    return preset_bang(x);
}
void* preset_store_msg(Preset* x, long n) {
    n = slot_arg(x, n);
    if (n < 0 || n > kMaxSlots) return nullptr;
    // At most 2048 here, so it fits in 16 bits. The capture itself waits for preset_task.
    x->tostore = static_cast<int16_t>(n);
    qelem_set(x->q);
    return nullptr;
}
void* preset_clear_msg(Preset* x, long n) {
    n = slot_arg(x, n);
    if (n < 0 || n > kMaxSlots) return nullptr;
    x->toclear = static_cast<int16_t>(n);
    qelem_set(x->q);
    return nullptr;
}
void* preset_clearall(Preset* x) {
    // The value clear_slot understands as all slots; preset_clear_msg turns negative numbers away,
    // so only this message sets it.
    x->toclear = -1;
    qelem_set(x->q);
    return nullptr;
}
void* preset_name(Preset* x, t_symbol* s) {
    x->name = s ? s : sym::empty;
    return nullptr;
}
// When off, saving the document writes no snapshots; a "write" to a file still does.
void* preset_embed(Preset* x, long f) {
    x->embed = f != 0;
    return nullptr;
}

// "append slot flag atoms...": adds raw atoms to a loaded slot.
void* preset_append(Preset* x, t_symbol*, long argc, t_atom* argv) {
    if (argc < 2 || argv[0].kind != A_LONG || argv[1].kind != A_LONG) return nullptr;
    long n = argv[0].value.i;
    if (n < 1 || n > kMaxSlots) {
        error("preset: slot %ld out of range", n);
        return nullptr;
    }
    grow(x, n);
    Slot& s = (*x->slots)[static_cast<size_t>(n - 1)];
    // The first line for a slot replaces what was stored there; further lines find it raw and add
    // to it, which joins a snapshot split over several lines.
    if (s.state != kRaw) s = Slot{};
    s.state = kRaw;
    s.flags = argv[1].value.i;
    s.atoms.insert(s.atoms.end(), argv + 2, argv + argc);
    return nullptr;
}

void* preset_loadbang(Preset* x) {
    // Waits until now because box indices can be looked up only once the patch's boxes exist.
    resolve(x);
    redraw(x);
    return nullptr;
}

// Writes the "#N vpreset" line and the "#X" lines that rebuild this preset. A positive value of
// only limits the output to that slot; 0 writes every slot that isn't empty.
void write_records(Preset* x, t_binbuf* doc, long only = 0) {
    auto line = [&](std::vector<t_atom> atoms) {
        atoms.push_back(semicolon());
        binbuf_append_atoms(doc, static_cast<long>(atoms.size()), atoms.data());
    };
    line({atom_sym(sym::hashN), atom_sym(sym::vpreset), atom_long(x->count)});
    if (x->name && x->name != sym::empty) line({atom_sym(sym::hashX), atom_sym(gensym("name")), atom_sym(x->name)});
    // Without embedding, the count, the name and "embed 0" are all that is written.
    if (!x->embed) {
        line({atom_sym(sym::hashX), atom_sym(gensym("embed")), atom_long(0)});
        return;
    }
    t_symbol* s_append = gensym("append");
    t_symbol* s_semi = gensym(";");
    for (size_t n = 0; n < x->slots->size(); ++n) {
        const Slot& s = (*x->slots)[n];
        if (s.state == kEmpty || (only > 0 && static_cast<long>(n + 1) != only)) continue;
        std::vector<t_atom> flat;
        if (s.state == kRaw) {
            flat = s.atoms;
        } else {
            bool first = true;
            for (const t_atom& a : s.atoms) {
                if (a.kind == A_SEMICOLON) {
                    flat.push_back(atom_sym(s_semi));
                    first = true;
                    continue;
                }
                // The leading object becomes its box index plus two zeros, the form resolve
                // expects. Slot 2 with an object at index 3 gives "#X append 2 0 3 0 0 slider int
                // 64 ;".
                if (first && a.kind == A_OBJECT) {
                    flat.push_back(atom_long(index_in_patch(x->box.b_patcher, a.value.obj)));
                    flat.push_back(atom_long(0));
                    flat.push_back(atom_long(0));
                } else if (a.kind == A_COMMA) {
                    // Written as a symbol, like the separator, so that it stays an ordinary atom
                    // of the line.
                    flat.push_back(atom_sym(gensym(",")));
                } else if (a.kind == A_OBJECT) {
                    // An object among the values is only an address, which means nothing once
                    // reloaded, so 0 takes its place.
                    flat.push_back(atom_long(0));
                } else {
                    flat.push_back(a);
                }
                first = false;
            }
        }
        // The test for i == 0 makes one line for a snapshot without atoms, so the slot is still
        // there after loading.
        for (size_t i = 0; i < flat.size() || i == 0; i += kAtomsPerLine) {
            std::vector<t_atom> l = {atom_sym(sym::hashX), atom_sym(s_append),
                                     atom_long(static_cast<long>(n + 1)), atom_long(s.flags)};
            size_t end = std::min(flat.size(), i + kAtomsPerLine);
            l.insert(l.end(), flat.begin() + static_cast<long>(i), flat.begin() + static_cast<long>(end));
            line(l);
            if (flat.empty()) break;
        }
    }
}

// "read [slot] [file]" and "write [slot] [file]": the arguments in either
// order of kind (an int slot, a symbol file name).
void read_args(long argc, t_atom* argv, long* slot, t_symbol** name) {
    *slot = 0;
    *name = nullptr;
    // If a kind occurs twice the last one wins; other kinds are ignored.
    for (long i = 0; i < argc; ++i) {
        if (argv[i].kind == A_LONG) *slot = argv[i].value.i;
        if (argv[i].kind == A_SYMBOL && argv[i].value.sym != sym::empty) *name = argv[i].value.sym;
    }
}

const t_fourcc kTextType = KIV_FOURCC('T', 'E', 'X', 'T');

void* preset_doread(Preset* x, t_symbol*, short argc, t_atom* argv) {
    // The call was deferred, so the preset may have been freed in the meantime.
    if (!is_preset(x)) return nullptr;
    long slot;
    t_symbol* name;
    read_args(argc, argv, &slot, &name);
    char buf[KIV_MAX_FILENAME_CHARS] = "";
    t_path path = 0;
    t_fourcc type = 0;
    if (name) {
        std::snprintf(buf, sizeof buf, "%s", name->name);
        if (locatefile_extended(buf, &path, &type, &kTextType, 0) != 0) {
            error("preset: %s not found", name->name);
            return nullptr;
        }
    } else if (open_dialog(buf, &path, &type, &kTextType, 1) != 0) {
        return nullptr;
    }
    t_binbuf* b = binbuf_new();
    if (!b) return nullptr;
    if (binbuf_read(b, buf, path, 0) != 0) {
        error("%s: preset read failed", buf);
        freeobject(reinterpret_cast<t_object*>(b));
        return nullptr;
    }
    // Comes after the file has been read, so a cancelled dialog or a failed read leaves the
    // snapshots alone. With a slot number only that slot is emptied; the append lines still go to
    // the slots they name.
    clear_slot(x, slot > 0 ? slot : -1);
    // The "#X" lines that carry snapshots are this preset's; nothing else
    // of the file runs (a "read" in it would read again and again).
    for (const auto& m : messages(b)) {
        if (m.size() < 2 || !is_sym(m[0], "#X") ||
            !(is_sym(m[1], "append") || is_sym(m[1], "name") || is_sym(m[1], "embed")))
            continue;
        typedmess(&x->box.b_ob, m[1].value.sym, static_cast<long>(m.size() - 2),
                  const_cast<t_atom*>(m.data()) + 2);
    }
    freeobject(reinterpret_cast<t_object*>(b));
    // The patch already exists here, so the indices can be resolved at once without waiting for
    // "loadbang".
    resolve(x);
    redraw(x);
    return nullptr;
}

void* preset_dowrite(Preset* x, t_symbol*, short argc, t_atom* argv) {
    if (!is_preset(x)) return nullptr;
    long slot;
    t_symbol* name;
    read_args(argc, argv, &slot, &name);
    char buf[KIV_MAX_FILENAME_CHARS] = "";
    t_path path = path_getdefault();
    if (name) {
        std::snprintf(buf, sizeof buf, "%s", name->name);
    } else {
        t_fourcc type = kTextType;
        std::snprintf(buf, sizeof buf, "preset.txt");
        if (saveasdialog_extended(buf, &path, &type, &kTextType, 1) != 0) return nullptr;
    }
    t_binbuf* b = binbuf_new();
    if (!b) return nullptr;
    bool embed = x->embed;
    // write_records stops early when embed is off, so it is switched on for this call and then put
    // back.
    x->embed = true; // a file always holds the snapshots
    write_records(x, b, slot);
    x->embed = embed;
    binbuf_write(b, buf, path, 0); // failures are reported
    freeobject(reinterpret_cast<t_object*>(b));
    return nullptr;
}

void* preset_read(Preset* x, t_symbol* s, long argc, t_atom* argv) {
    // At most two arguments are passed on, enough for one slot and one file name.
    defer_low(x, as_method(preset_doread), s, static_cast<short>(std::min(argc, 2L)), argv);
    return nullptr;
}

void* preset_write(Preset* x, t_symbol* s, long argc, t_atom* argv) {
    defer_low(x, as_method(preset_dowrite), s, static_cast<short>(std::min(argc, 2L)), argv);
    return nullptr;
}

void* preset_psave(Preset* x, t_binbuf* doc) {
    // The data lines have to come before the box record: on loading, preset_make takes the preset
    // that "#N vpreset" left pending.
    write_records(x, doc);
    const t_box* b = &x->box;
    save_record(doc, b,
                {atom_sym(sym::preset), atom_long(b->b_rect.left), atom_long(b->b_rect.top),
                 atom_long(b->b_rect.right - b->b_rect.left), atom_long(b->b_rect.bottom - b->b_rect.top)});
    return nullptr;
}

// ---------------------------------------------------------------------------
// Cells

struct Grid {
    int cols, rows;
};

// Cells are 9 pixels wide and repeat every 10, with 5 pixels kept for the border: a box of 47 by
// 27 gives 4 columns and 2 rows. Below 15 pixels in either direction there are no cells.
Grid grid(const Preset* x) {
    const t_rect& r = x->box.b_rect;
    return Grid{std::max(0, (r.right - r.left - 5) / 10), std::max(0, (r.bottom - r.top - 5) / 10)};
}

tb::Rect cell_rect(const Preset* x, int col, int row) {
    const t_rect& r = x->box.b_rect;
    // With the box's left edge at 100, column 1 spans 113 to 122. preset_click uses the same 3 and
    // 10, so change them together.
    int l = r.left + 3 + col * 10, t = r.top + 3 + row * 10;
    return tb::Rect{static_cast<int16_t>(t), static_cast<int16_t>(l), static_cast<int16_t>(t + 9),
                    static_cast<int16_t>(l + 9)};
}

void* preset_update(Preset* x) {
    t_box* b = &x->box;
    if (!g_cells_tried) {
        g_cells_tried = true;
        GWorldFromPict(reinterpret_cast<t_gworld*>(&g_cells), 8900);
    }
    tb::Rect r = ui::to_tb(b->b_rect);
    tb::PenNormal();
    tb::RGBColor white{0xFFFF, 0xFFFF, 0xFFFF}, black{0, 0, 0};
    tb::RGBForeColor(&white);
    tb::PaintRect(&r);
    tb::RGBForeColor(&black);
    tb::FrameRect(&r);
    Grid g = grid(x);
    tb::GrafPtr port = tb::CurrentPort();
    for (int row = 0; row < g.rows; ++row)
        for (int col = 0; col < g.cols; ++col) {
            // Slots are numbered from 1, row by row: with 4 columns, row 1 and column 2 is slot 7.
            int n = row * g.cols + col + 1;
            // Picks the cell image: 0 empty, 1 filled, 2 last recalled, 3 pressed, 4 pressed to
            // store. Later tests override earlier ones.
            int image = 0;
            if (n <= static_cast<int>(x->slots->size()) && (*x->slots)[static_cast<size_t>(n - 1)].state != kEmpty)
                image = 1;
            // A slot that was recalled and then cleared shows as empty, although last still names
            // it.
            if (n == x->last && image == 1) image = 2;
            if (n == x->hilite) image = x->hilite_store ? 4 : 3;
            tb::Rect dst = cell_rect(x, col, row);
            if (g_cells && port) {
                // The images lie side by side, 9 pixels each, so image 2 covers 18 to 27.
                tb::Rect src{0, static_cast<int16_t>(image * 9), 9, static_cast<int16_t>(image * 9 + 9)};
                // CopyBits can tint the copy with the port's colors; black on white keeps the
                // images as they are.
                tb::RGBForeColor(&black);
                tb::RGBBackColor(&white);
                tb::CopyBits(tb::GetPortBitMapForCopyBits(g_cells), tb::GetPortBitMapForCopyBits(port),
                             &src, &dst, tb::srcCopy, nullptr);
            } else {
                // Without the images a cell is a frame, with its inside inverted for anything but
                // an empty slot.
                tb::FrameRect(&dst);
                if (image) {
                    tb::Rect in = dst;
                    tb::InsetRect(&in, 2, 2);
                    tb::InvertRect(&in);
                }
            }
        }
    return nullptr;
}

void preset_release(void* data, t_point, short down) {
    auto* x = static_cast<Preset*>(data);
    // Only the release matters here; the preset may also have been freed during the press.
    if (down || !is_preset(x)) return;
    x->hilite = 0;
    redraw(x);
}

void* preset_click(Preset* x, t_point pt, long, long mods) {
    Grid g = grid(x);
    int col = (pt.h - x->box.b_rect.left - 3) / 10, row = (pt.v - x->box.b_rect.top - 3) / 10;
    // The left and top edges need their own test because division rounds toward zero: 5 pixels
    // left of the first cell, -5 / 10 is 0 and would pass for column 0.
    if (pt.h < x->box.b_rect.left + 3 || pt.v < x->box.b_rect.top + 3 || col >= g.cols || row >= g.rows)
        return nullptr;
    long n = row * g.cols + col + 1;
    bool shift = (mods & 0x0200) != 0;
    x->hilite = static_cast<int16_t>(n);
    x->hilite_store = shift;
    if (shift) {
        // The store waits for the qelem, whereas the recall below is finished before the cell is
        // redrawn.
        preset_store_msg(x, n);
    } else {
        recall(x, n);
    }
    redraw(x);
    wind_drag(preset_release, x, pt);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Construction

void preset_free(Preset* x) {
    if (g_pending == x) g_pending = nullptr;
    if (sym::hashX->thing == x) sym::hashX->thing = nullptr;
    if (x->q) qelem_free(x->q);
    x->q = nullptr;
    delete x->slots;
    x->slots = nullptr;
}

Preset* preset_alloc(long count) {
    auto* x = static_cast<Preset*>(newobject(g_preset));
    if (!x) return nullptr;
    x->slots = new std::vector<Slot>;
    // Brings a count from a document into 1 to 2048, so 0 becomes 1.
    x->count = static_cast<int16_t>(std::clamp(count, 1L, kMaxSlots));
    x->embed = true;
    x->name = sym::empty;
    x->q = qelem_new(x, as_method(preset_task));
    // Outlets are created from right to left, so this first one is the rightmost.
    x->out_exclude = outlet_new(x, nullptr);
    x->out_int = intout(x);
    x->out_preset = outlet_new(x, nullptr);
    return x;
}

// "#N vpreset count": the preset's data, bound to "#X" for the records
// that follow; its box record takes it.
void* vpreset_new(t_symbol*, long argc, t_atom* argv) {
    long count = argc > 0 ? atom_long_value(argv[0]) : 1;
    Preset* x = preset_alloc(count);
    if (!x) return nullptr;
    g_pending = x;
    sym::hashX->thing = x;
    return x;
}

// Makes the box from its record, taking over the preset left by "#N vpreset" or, if none is
// waiting, a new one with a count of 1.
t_box* preset_make(t_patcher* p, t_symbol*, long argc, t_atom* argv) {
    long v[8] = {};
    patchbox(argc, argv, 47, v);
    // A record without a whole number as its fourth value gets a height of 27.
    long height = argc >= 4 && argv[3].kind == A_LONG ? v[3] : 27;
    Preset* x = g_pending && is_preset(g_pending) && !g_pending->boxed ? g_pending : nullptr;
    // Cleared in either case, so the next preset box can't take the same data.
    g_pending = nullptr;
    if (x) {
        patcher::adopt_record_object(x);
    } else {
        x = preset_alloc(1);
        if (!x) return nullptr;
    }
    t_box* b = &x->box;
    box_new(b, p, BOX_CREATOR_OBJECT | 1, static_cast<short>(v[0]), static_cast<short>(v[1]),
            static_cast<short>(v[0] + v[2]), static_cast<short>(v[1] + height));
    b->b_object = &b->b_ob;
    x->boxed = true;
    return b;
}

} // namespace

// Sets up both ways in: "#N vpreset" for stored data and the "preset" box record. The names
// append, name and embed are also the ones preset_doread accepts from a file.
void register_preset() {
    g_preset = class_define({
        .name = "preset",
        .freefn = as_method(preset_free),
        .size = sizeof(Preset),
        .methods = {{"int", as_method(preset_int_msg), {A_LONG}},
                    {"float", as_method(preset_float_msg), {A_FLOAT}},
                    {"bang", as_method(preset_bang)},
                    {"store", as_method(preset_store_msg), {A_DEFAULT_LONG}},
                    {"clear", as_method(preset_clear_msg), {A_DEFAULT_LONG}},
                    {"clearall", as_method(preset_clearall)},
                    {"name", as_method(preset_name), {A_DEFAULT_SYMBOL}},
                    {"embed", as_method(preset_embed), {A_LONG}},
                    {"append", as_method(preset_append), {A_UNTYPED}},
                    {"loadbang", as_method(preset_loadbang)},
                    {"read", as_method(preset_read), {A_UNTYPED}},
                    {"write", as_method(preset_write), {A_UNTYPED}},
                    {"click", as_method(preset_click), {A_DIRECT_ONLY}},
                    {"update", as_method(preset_update), {A_DIRECT_ONLY}},
                    {"psave", as_method(preset_psave), {A_DIRECT_ONLY}},
                    {"anything", as_method(preset_any), {A_UNTYPED}}},
    });
    registry_set_builtin(sym::vpreset, as_method(vpreset_new), {A_UNTYPED});
    patcher::register_box_kind(sym::preset, preset_make);
}

// Null when no store is running, which turns the three functions below into no-ops.
t_binbuf* preset_collecting() {
    return objects::g_preset_hooks.collecting ? objects::g_preset_hooks.collecting() : nullptr;
}

} // namespace kiv::controls

using namespace kiv;
using namespace kiv::controls;

// Appends one record described by letters: l long, f float, s symbol, o object. The caller
// supplies the whole record, so "ossl" with an object, its class name, a selector and a value
// makes one that recall can replay. Other letters take no argument.
KIV_API void preset_store(const char* letters, ...) {
    t_binbuf* b = preset_collecting();
    if (!b || !letters) return;
    t_atom msg[33];
    long n = 0;
    va_list ap;
    va_start(ap, letters);
    // Stops after 32 letters, which leaves the last of the 33 atoms for the separator.
    for (int i = 0; letters[i] && i < 32; ++i) {
        switch (letters[i]) {
        case 'l': msg[n++] = atom_long(va_arg(ap, long)); break;
        // A float passed through "..." arrives as a double, so it must be fetched as one.
        case 'f': msg[n++] = atom_float(static_cast<float>(va_arg(ap, double))); break;
        case 's': {
            t_symbol* s = va_arg(ap, t_symbol*);
            msg[n++] = atom_sym(s ? s : sym::empty);
            break;
        }
        case 'o': msg[n++] = atom_obj(va_arg(ap, void*)); break;
        default: break;
        }
    }
    va_end(ap);
    msg[n] = semicolon();
    binbuf_append_atoms(b, n + 1, msg);
}

KIV_API void preset_int(void* object, long value) {
    t_binbuf* b = preset_collecting();
    if (!b || !is_live(object)) return;
    // The class name goes in so that recall can tell whether the address still belongs to the same
    // kind of object.
    t_atom rec[5] = {atom_obj(object), atom_sym(class_name(object)), atom_sym(sym::int_),
                     atom_long(value), semicolon()};
    binbuf_append_atoms(b, 5, rec);
}

// Like preset_int, but the replay sends "set" with the value in place of "int".
KIV_API void preset_set(void* object, long value) {
    t_binbuf* b = preset_collecting();
    if (!b || !is_live(object)) return;
    t_atom rec[5] = {atom_obj(object), atom_sym(class_name(object)), atom_sym(sym::set),
                     atom_long(value), semicolon()};
    binbuf_append_atoms(b, 5, rec);
}
