// Loading documents: the document load every entry point ends in, the
// arguments a document is opened with, abstractions, and the end of a load
// (what is left open by a damaged document, the loadbang pass).
//
// A load reads the file into a binbuf and, when it is a patch document,
// evaluates it record by record: each record is a message to the object its
// tag is bound to. Loads nest (an abstraction is a document loaded while a
// box of another document is made); each nested load keeps a frame on a
// stack with the file it reads, so a document that includes itself, directly
// or through others, is refused with a clear message instead of recursing
// without end. The outermost load empties the loadbang queue at its start
// and runs the loadbang pass at its end.
//
// While a document loads its folder is the default folder (the first
// place file searches look), so abstractions and data beside it are found.
//
// Damaged documents load what they can: unknown records are reported by the
// evaluator and skipped; patcher blocks left open at the end of the document
// are closed (each is kept in its parent) and reported.
#include "patcher/patcher_int.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/collective.h"
#include "files/files.h"

#include <unistd.h>

namespace kiv::patcher {

bool g_closing_document = false;

namespace {

struct Frame {
    // Objects made by the document's own "#N" records and not yet in a box.
    std::vector<void*> pending;
    std::string display;
    std::string key; // the file's canonical path, empty when not from a file
    void* entry_P = nullptr;
    std::vector<t_patcher*> tops; // patchers made at this load's top level
    LearnedFonts fonts;
};

std::vector<Frame*> g_frames;
LoadOutcome g_last_outcome = LoadOutcome::loaded;
bool g_abstractions = true;
void* (*g_prev_resolve)(t_symbol*, long, t_atom*, bool*) = nullptr;

constexpr t_fourcc kText = KIV_FOURCC('T', 'E', 'X', 'T');
constexpr t_fourcc kBinary = KIV_FOURCC('k', 'i', 'v', 'b');

EvalArgs default_args() {
    EvalArgs e;
    for (int i = 0; i < 10; ++i) {
        char t[3] = {'#', static_cast<char>('0' + i), 0};
        e.args[i] = atom_sym(gensym(t));
    }
    return e;
}

std::string canonical(const std::string& posix) {
    char buf[PATH_MAX];
    if (::realpath(posix.c_str(), buf)) return buf;
    return posix;
}

std::string base_name(const std::string& posix) {
    size_t s = posix.rfind('/');
    return s == std::string::npos ? posix : posix.substr(s + 1);
}

t_patcher* pick_result(Frame& f, void* r) {
    auto alive = [&](t_patcher* p) {
        return std::find(f.tops.begin(), f.tops.end(), p) != f.tops.end() && !p->box && !p->loading;
    };
    // r may be an object the document's records made and free_pending has
    // freed since: it is compared with the patchers made here, never read.
    if (r && alive(static_cast<t_patcher*>(r))) return static_cast<t_patcher*>(r);
    for (auto it = f.tops.rbegin(); it != f.tops.rend(); ++it)
        if (alive(*it)) return *it;
    return nullptr;
}

// While a document is evaluated "#N" is bound to the record proxy, which
// passes each of the document's "#N" records to the registry and notes the
// object it makes. Such an object is meant for the box record after it
// ("#P newobj"); one that no box takes by the end of the document is freed
// with a warning instead of being lost. Box texts and plug-ins reach the
// registry itself, never the proxy.
t_method_entry* g_record_proxy_class = nullptr;
t_object* g_record_proxy = nullptr;

// A box a record placed in a patcher (vbutton, vnewex, ...) is the
// patcher's; an object of a box class not in a patcher yet (a preset's
// data from "#N vpreset", waiting for its "#P preset") is the load's until
// its box record takes it.
bool placed_box(void* r) {
    return is_box_object(r) && static_cast<t_box*>(r)->b_patcher;
}

void* record_proxy_any(t_object*, t_symbol* s, long argc, t_atom* argv) {
    void* r = typedmess(registry(), s, argc, argv);
    if (r && !g_frames.empty() && is_live(r) && !is_patcher(r) && !is_placeholder_patcher(r) &&
        !placed_box(r))
        g_frames.back()->pending.push_back(r);
    return r;
}

// Frees what the document's "#N" records made and no box took.
void free_pending(Frame& f) {
    std::vector<void*> left;
    left.swap(f.pending);
    for (void* x : left) {
        if (!is_live(x)) continue;
        warning("%s: %s made outside any box; freed", f.display.c_str(), class_name(x)->name);
        if (g_newest == x) g_newest = nullptr;
        freeobject(static_cast<t_object*>(x));
    }
}

// Atoms per part of a document read from a file: some 16 KB of binbuf.
constexpr long kPartAtoms = 4096;

// Evaluates a patch document (frame already pushed): doc, then, with a
// reader, the document's further parts in turn, each in doc. *failed: the
// reader failed (reported); what was made is the caller's to undo.
t_patcher* evaluate(t_binbuf* doc, Frame& f, const EvalArgs& args, DocumentReader* more,
                    bool* failed) {
    f.entry_P = sym::hashP->thing;
    void* entry_B = sym::hashB->thing;
    void* entry_N = sym::hashN->thing;
    if (g_record_proxy) sym::hashN->thing = g_record_proxy;
    g_newest = nullptr;
    void* r = nullptr;
    for (;;) {
        // A part is whole messages, so evaluating the parts in turn is
        // evaluating the document: each message begins with its receiver.
        EvalOutcome part;
        void* last = binbuf_eval_args(doc, args, nullptr, &part);
        if (part.sent) r = last;
        if (!more || part.stopped || memory_low()) break;
        binbuf_clear(doc);
        int got = more->next(doc, kPartAtoms);
        if (got <= 0) {
            *failed = got < 0;
            break;
        }
    }
    sym::hashN->thing = entry_N;
    free_pending(f);
    if (sym::hashP->thing != f.entry_P) {
        // Blocks left open are closed, innermost first; the placeholder of
        // blocks nested too deeply closes too, so the outer levels are kept.
        bool reported = false;
        bool closing = g_closing_document;
        g_closing_document = true;
        while (sym::hashP->thing != f.entry_P) {
            void* t = sym::hashP->thing;
            bool placeholder = is_placeholder_patcher(t);
            if (!placeholder && (!is_patcher(t) || !static_cast<t_patcher*>(t)->loading)) break;
            if (!reported) error("%s: document ends inside a patcher", f.display.c_str());
            reported = true;
            if (placeholder) {
                t_atom zero = atom_long(0);
                typedmess(static_cast<t_object*>(t), sym::pop, 1, &zero);
            } else {
                r = patcher_pop(static_cast<t_patcher*>(t), 0);
            }
        }
        g_closing_document = closing;
        sym::hashP->thing = f.entry_P;
    }
    sym::hashB->thing = entry_B;
    return pick_result(f, r);
}

struct FramePush {
    Frame* f;
    explicit FramePush(Frame* fr) : f(fr) { g_frames.push_back(fr); }
    ~FramePush() {
        g_frames.pop_back();
        if (g_frames.empty()) {
            drop_pending_comlet();
            sym::hashT->thing = nullptr; // a table's "#T set" records end with the document
        }
    }
};

} // namespace

size_t loads_in_progress() {
    return g_frames.size();
}

bool load_in_progress() {
    return !g_frames.empty();
}

void load_note_patcher(t_patcher* p) {
    if (g_frames.empty()) return;
    Frame* f = g_frames.back();
    if (p->saved_P == f->entry_P) f->tops.push_back(p);
}

// A record of the document being loaded that does not fit on the message
// stack. A box record keeps its box, so the cords after it still reach the
// boxes they were written for: an object box becomes a broken box holding
// the text that fits, other boxes get the atoms that fit. Any other record
// is dropped. Either way the document and the place are named.
static bool overflow_in_document(void* receiver, t_atom* atoms, long n, long total) {
    if (g_frames.empty() || at_interrupt_level()) return false;
    const char* doc = g_frames.back()->display.c_str();
    static t_symbol* const s_newex = gensym("newex");
    static t_symbol* const s_newobj = gensym("newobj");
    static t_symbol* const kinds[] = {
        s_newex,          s_newobj,         sym::message,       sym::comment,  gensym("button"),
        gensym("toggle"), gensym("slider"), sym::number,        sym::flonum,   gensym("inlet"),
        gensym("outlet"), gensym("preset"), gensym("vpicture"), sym::bpatcher, sym::user};
    auto* p = static_cast<t_patcher*>(receiver);
    if (!is_patcher(receiver) || !p->loading || !known_patcher(p)) {
        error("%s: a record of %ld atoms is too long; dropped", doc, total);
        return true;
    }
    bool hidden = n > 1 && atoms[0].kind == A_SYMBOL && atoms[0].value.sym == sym::hidden;
    long at = hidden ? 1 : 0;
    t_symbol* kind = atoms[at].kind == A_SYMBOL ? atoms[at].value.sym : nullptr;
    if (!kind || std::find(std::begin(kinds), std::end(kinds), kind) == std::end(kinds)) {
        error("%s: a record of %ld atoms is too long; dropped", doc, total);
        return true;
    }
    long left = n > at + 1 && atoms[at + 1].kind == A_LONG ? atoms[at + 1].value.i : 0;
    long top = n > at + 2 && atoms[at + 2].kind == A_LONG ? atoms[at + 2].value.i : 0;
    // Counted in the box's content: the atoms after its kind and four numbers.
    bool object_box = kind == s_newex || kind == s_newobj;
    long content = std::max(0L, total - at - 5), kept = std::max(0L, n - at - 5);
    if (object_box)
        error("%s: box %ld (at %ld %ld) holds %ld atoms, more than a message can; kept as a broken "
              "box",
              doc, p->nboxes + 1, left, top, content);
    else
        error("%s: box %ld (at %ld %ld) holds %ld atoms, more than a message can; kept with the "
              "first %ld",
              doc, p->nboxes + 1, left, top, content, kept);
    bool saved = g_hidden_next;
    g_hidden_next = hidden;
    if (object_box)
        objectbox_make(p, kind, n - at - 1, atoms + at + 1, kind == s_newobj, true);
    else
        typedmess(&p->ob, kind, n - at - 1, atoms + at + 1);
    g_hidden_next = saved;
    return true;
}

void define_record_proxy() {
    set_overflow_handler(overflow_in_document);
    if (g_record_proxy) return;
    g_record_proxy_class = class_define({
        .name = "#N record",
        .size = sizeof(t_object),
        .methods = {{"anything", as_method(record_proxy_any), {A_UNTYPED}}},
    });
    g_record_proxy = static_cast<t_object*>(newobject(g_record_proxy_class));
}

t_symbol* load_document_name() {
    return g_frames.empty() ? nullptr : gensym(g_frames.back()->display.c_str());
}

void load_adopted(void* x) {
    for (Frame* f : g_frames)
        std::erase(f->pending, x);
}

void adopt_record_object(void* obj) {
    load_adopted(obj);
}

void load_forget_patcher(t_patcher* p) {
    for (Frame* f : g_frames)
        f->tops.erase(std::remove(f->tops.begin(), f->tops.end(), p), f->tops.end());
}

LearnedFonts& learned_fonts(t_patcher* p) {
    if (p->loading && !g_frames.empty()) return g_frames.back()->fonts;
    // The patcher its document was read into: an embedded bpatcher has a
    // file name too, but its block (and its font names) belong to the
    // document around it.
    t_patcher* root = p;
    while (!root->st.fonts_root && root->box && root->box->b_patcher)
        root = root->box->b_patcher;
    return root->st.fonts;
}

bool is_patch_document(t_binbuf* doc) {
    long i = 0, v = 0;
    t_atom a;
    if (!doc || binbuf_getatom(doc, &i, &v, &a) != 0 || a.kind != A_SYMBOL) return false;
    static t_symbol* s_table = gensym("table");
    t_symbol* s = a.value.sym;
    return s == sym::kiv || s == sym::hashN || s == sym::new_ || s == s_table;
}

// A table document begins with `table` (the values follow) or with the
// table's own record, "#N" vtable.
static bool is_table_document(t_binbuf* doc) {
    long i = 0, v = 0;
    t_atom a;
    if (binbuf_getatom(doc, &i, &v, &a) != 0 || a.kind != A_SYMBOL) return false;
    if (a.value.sym == sym::table) return true;
    return a.value.sym == sym::hashN && binbuf_getatom(doc, &i, &v, &a) == 0 &&
           a.kind == A_SYMBOL && a.value.sym == sym::vtable;
}

// The document load. key: the file's identity for the self-inclusion check.
// more: the reader of the rest of the document, whose first part is doc.
static t_patcher* load_core(t_binbuf* doc, const std::string& display, t_path path,
                            const EvalArgs& args, short format, const std::string& key,
                            bool open_text, bool binary, LoadOutcome* outcome = nullptr,
                            DocumentReader* more = nullptr) {
    if (outcome) *outcome = LoadOutcome::loaded;
    bool outermost = g_frames.empty();
    if (outermost) loadbang_clear_queue();
    Frame frame;
    frame.display = display;
    frame.key = key;
    t_patcher* result = nullptr;
    int box_text_depth = g_box_text_depth;
    g_box_text_depth = 0;
    {
        FramePush push(&frame);
        Lockout lockout;
        if (is_patch_document(doc)) {
            if (is_table_document(doc)) {
                bool opened = false;
                int got = 1;
                while (more && got > 0)
                    got = more->next(doc, LONG_MAX); // a table takes its document whole
                if (got < 0) {
                    if (outcome) *outcome = LoadOutcome::unreadable;
                } else if (g_hooks.open_table)
                    opened = g_hooks.open_table(doc, display.c_str(), path);
                else
                    error("%s: can't open table documents", display.c_str());
                if (!opened && got >= 0 && outcome) *outcome = LoadOutcome::not_patch;
            } else {
                g_memislow = false;
                bool failed = false;
                result = evaluate(doc, frame, args, more, &failed);
                if (failed || memory_low()) {
                    if (!failed) error("%s: can't load, out of memory", display.c_str());
                    if (outcome) *outcome = LoadOutcome::unreadable;
                    if (result) free_patcher(result);
                    result = nullptr;
                } else if (result) {
                    result->st.fonts.names.insert(result->st.fonts.names.end(),
                                                  frame.fonts.names.begin(),
                                                  frame.fonts.names.end());
                    result->st.fonts_root = true;
                    patcher_set_filename(result, gensym(display.c_str()), path, format);
                }
            }
        } else if (open_text && g_hooks.open_as_text) {
            g_hooks.open_as_text(display.c_str(), path, binary);
        } else {
            error("%s: not a patch document", display.c_str());
            if (outcome) *outcome = LoadOutcome::not_patch;
        }
    }
    g_box_text_depth = box_text_depth;
    if (outermost) {
        free_placeholders();
        if (!loadbang_suspended()) loadbang_run_queue();
    }
    return result;
}

t_patcher* load_binbuf(t_binbuf* doc, const std::string& display, t_path path,
                       const t_atom* args10) {
    EvalArgs a = default_args();
    if (args10)
        for (int i = 0; i < 10; ++i)
            a.args[i] = args10[i];
    return load_core(doc, display, path, a, 0, std::string(), false, false);
}

// Reads and loads a file. display: its name in messages.
static t_patcher* load_file(const std::string& posix_in, const std::string& display, t_path path,
                            bool binary, const EvalArgs& args, bool open_text) {
    // A document inside a collective (positive path) is read through a copy
    // in the private temporary folder, removed once read; it is known by
    // the collective and its name.
    std::string posix = posix_in;
    std::string key;
    bool copied = false;
    if (path > 0) {
        if (files::collective_copy_entry(path, display.c_str(), posix) != 0) {
            error("%s: can't open", display.c_str());
            g_last_outcome = LoadOutcome::unreadable;
            return nullptr;
        }
        copied = true;
        key = "collective " + std::to_string(path) + ":" + display;
    } else {
        key = canonical(posix);
    }
    struct RemoveCopy {
        const std::string& f;
        bool on;
        ~RemoveCopy() {
            if (on) ::unlink(f.c_str());
        }
    } remove_copy{posix, copied};
    for (Frame* f : g_frames) {
        if (f->key == key) {
            error("%s: abstraction includes itself", display.c_str());
            g_last_outcome = LoadOutcome::unreadable;
            return nullptr;
        }
    }
    if (static_cast<int>(g_frames.size()) >= kMaxLoadDepth) {
        error("%s: documents nested too deeply", display.c_str());
        g_last_outcome = LoadOutcome::unreadable;
        return nullptr;
    }
    t_binbuf* doc = binbuf_new();
    if (!doc) {
        error("%s: can't load, out of memory", display.c_str());
        g_last_outcome = LoadOutcome::unreadable;
        return nullptr;
    }
    // The document's folder is the default folder while it loads, so the
    // files beside it (abstractions, data) are found first. A nested load
    // hands the default list back to the load around it; the outermost
    // leaves it at the folder of the document it loaded.
    bool nested = !g_frames.empty();
    files::DefaultList enclosing = files::default_list();
    size_t slash = key.rfind('/');
    if (!copied && slash != std::string::npos)
        files::set_document_folder(files::path_of_folder(slash == 0 ? "/" : key.substr(0, slash)));
    t_patcher* result = nullptr;
    LoadOutcome outcome = LoadOutcome::unreadable;
    // The file's bytes decide between the forms: a binary document is read
    // as one whatever its type said. A text document is read and evaluated
    // a part at a time, so it is never held whole beside what it makes.
    DocumentReader reader;
    if (reader.open(posix.c_str(), binary, display.c_str()) == 0 &&
        reader.next(doc, kPartAtoms) >= 0) {
        short format = static_cast<short>(last_read_format());
        result = load_core(doc, display, path, args, format, key, open_text, format != 0, &outcome,
                           &reader);
    }
    freeobject(reinterpret_cast<t_object*>(doc));
    if (nested || !result) files::set_default_list(enclosing);
    g_last_outcome = outcome;
    return result;
}

// 0 text, 1 binary, -1 not a patch document type.
static int document_type(t_path path, const std::string& name) {
    const t_fourcc types[2] = {kBinary, kText};
    t_fourcc t = files::type_of(path, name, types, 2, true);
    if (t == kBinary) return 1;
    if (t == kText) return 0;
    return -1;
}

LoadOutcome last_load_outcome() {
    return g_last_outcome;
}

t_patcher* load_document(const std::string& posix_path) {
    t_path path = files::path_of_folder(posix_path.substr(
        0, posix_path.rfind('/') == std::string::npos ? 0 : posix_path.rfind('/')));
    std::string name = files::display_name(base_name(posix_path));
    const t_fourcc types[2] = {kBinary, kText};
    bool binary = files::type_of_file(posix_path, name, types, 2, true) == kBinary;
    return load_file(posix_path, name, path, binary, default_args(), true);
}

t_patcher* load_document(const std::string& posix_path, long argc, const t_atom* argv) {
    t_path path = files::path_of_folder(posix_path.substr(
        0, posix_path.rfind('/') == std::string::npos ? 0 : posix_path.rfind('/')));
    std::string name = files::display_name(base_name(posix_path));
    const t_fourcc types[2] = {kBinary, kText};
    bool binary = files::type_of_file(posix_path, name, types, 2, true) == kBinary;
    return load_file(posix_path, name, path, binary, make_eval_args(argc, argv), true);
}

t_patcher* load_collective_document(t_path coll, const std::string& name, bool binary, long argc,
                                    const t_atom* argv) {
    return load_file(std::string(), name, coll, binary, make_eval_args(argc, argv), true);
}

void set_abstractions_enabled(bool on) {
    g_abstractions = on;
}

bool abstractions_enabled() {
    return g_abstractions;
}

// The registry's file fallback: a class name found as a patch document is
// an abstraction, loaded with the box's arguments.
static void* resolve_abstraction(t_symbol* name, long argc, t_atom* argv, bool* found) {
    if (g_abstractions && name && name->name[0]) {
        char buf[KIV_MAX_FILENAME_CHARS];
        std::snprintf(buf, sizeof buf, "%s", name->name);
        t_path path = 0;
        t_fourcc type = 0;
        const t_fourcc types[2] = {kBinary, kText};
        if (std::strlen(name->name) < sizeof buf &&
            locatefile_extended(buf, &path, &type, types, 2) == 0) {
            if (found) *found = true;
            std::string posix;
            if (path <= 0 && files::full_path(path, buf, posix) != 0) {
                error("%s: can't open", buf);
                return nullptr;
            }
            return load_file(posix, buf, path, type == kBinary, make_eval_args(argc, argv), false);
        }
    }
    return g_prev_resolve ? g_prev_resolve(name, argc, argv, found) : nullptr;
}

void install_abstraction_resolver() {
    if (kiv::g_hooks.resolve_file == resolve_abstraction) return;
    g_prev_resolve = kiv::g_hooks.resolve_file;
    kiv::g_hooks.resolve_file = resolve_abstraction;
}

void* find_abstraction(t_symbol* name, long argc, t_atom* argv, bool* found) {
    bool saved = g_abstractions;
    g_abstractions = true;
    auto* prev = g_prev_resolve;
    g_prev_resolve = nullptr;
    void* r = resolve_abstraction(name, argc, argv, found);
    g_prev_resolve = prev;
    g_abstractions = saved;
    return r;
}

// The full path and the kind of a patch document named by the plug-in
// calls: 0 text, 1 binary, or -1 after reporting why it cannot be loaded.
static int open_document(const char* name, t_path path, std::string& posix) {
    if (files::full_path(path, name, posix) != 0) {
        error("%s: can't open", name);
        return -1;
    }
    int t = document_type(path, name);
    if (t < 0) error("%s: not a patch document", name);
    return t;
}

} // namespace kiv::patcher

using namespace kiv;
using namespace kiv::patcher;

extern "C" {

KIV_API void* fileload(const char* name, t_path path) {
    if (!name || !*name) return nullptr;
    std::string posix;
    int t = open_document(name, path, posix);
    return t < 0 ? nullptr : load_file(posix, name, path, t == 1, default_args(), true);
}

KIV_API void* intload(const char* name, t_path path, t_symbol*, long argc, t_atom* argv,
                      short flag) {
    if (!name || !*name || memory_low()) return nullptr;
    std::string posix;
    int t = open_document(name, path, posix);
    return t < 0 ? nullptr
                 : load_file(posix, name, path, t == 1, make_eval_args(argc, argv), flag != 0);
}

KIV_API void* stringload(const char* name) {
    if (!name || !*name || std::strlen(name) >= KIV_MAX_FILENAME_CHARS) return nullptr;
    char buf[KIV_MAX_FILENAME_CHARS];
    std::snprintf(buf, sizeof buf, "%s", name);
    t_path path = 0;
    t_fourcc type = 0;
    const t_fourcc types[2] = {kBinary, kText};
    if (locatefile_extended(buf, &path, &type, types, 2) != 0) return nullptr;
    std::string posix;
    if (files::full_path(path, buf, posix) != 0) return nullptr;
    t_patcher* p = load_file(posix, buf, path, type == kBinary, default_args(), false);
    if (p) typedmess(&p->ob, gensym("front"), 0, nullptr);
    return p;
}

} // extern "C"
