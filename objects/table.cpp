// Tables: named arrays of 32-bit ints shared by name, the `table` object
// (saved in documents as a `vtable` record), table documents, and the
// exported table_get, table_dirty and tabfromhandle.
//
// Table data is an object of its own class (`tabledata`): its values live
// in a handle, it is bound to its name (when it has one) and, while a
// document is read, to "#T", whose `set` records fill it. Every `table`
// object of one name uses the same data; the data counts its users and goes
// with the last of them, unless it was opened as a document (it then lives
// like a document window, until `wclose` or the end of the program). Live
// data is kept in a set, so a name's binding is recognised as table data
// without reading whatever else a name may be bound to.
//
// Invariants:
// - Every store goes through data_store or set_run, which limit the index
//   to the table: no message can write outside the values.
// - The values handle is read again after every output: a receiver may
//   resize the table (`size` runs at once on the main thread).
// - Sizes are between 1 and kMaxSize elements; a larger request is refused
//   with an error and changes nothing, so no message or document makes the
//   program try to allocate gigabytes.
// - A document round-trips: the vtable record and the "#T set" records
//   written are exactly those read (rectangles, zooms and flags are kept in
//   their normalised form).
//
// The table window (drawing and editing) belongs to the user interface and
// is reached through g_table_window_hooks; without it (no windows) nothing
// is drawn and the window's visibility is only recorded.
//
// Threads: objects and data are made, resized and freed on the main thread
// (`size`, `tabrange`, `read`, `write` and the window messages are
// deferred); lookups, stores and outputs run on the thread that sends.
#include "objects/objects_int.h"

#include "documents/documents.h"
#include "files/files.h"
#include "patcher/patcher.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace kiv::objects {

TableWindowHooks g_table_window_hooks;

namespace {

constexpr long kDefaultSize = 128;
constexpr long kDefaultRange = 128;
constexpr long kMaxSize = 1L << 24; // 16,777,216 elements (64 MB)
constexpr long kChunk = 128;        // values per "#T set" record
constexpr long kRedrawDelay = 1000; // ms

// Display flags (the last two digits of the flags code).
enum : int {
    kShown = 1,
    kSigned = 2,
    kNoQuestion = 4,
    kNoteNames = 8,
    kSaveWith = 16,
    kAllFlags = 31
};

struct Table;

struct TableData {
    t_object ob;
    t_handle values; // size 32-bit ints
    long size;
    long range;
    t_symbol* name;  // bound to this data, or null (private)
    t_symbol* title; // the window's title
    long left, top, right, bottom; // the window's rectangle, as written
    int hzoom, vzoom;              // -3 .. 6
    int flags;
    long refs;   // table objects using it
    bool held;   // opened as a document: kept until wclose or the end
    bool changed;
    bool redraw_pending;
    t_clock* redraw;
    Table* users;
};

struct Table {
    t_object ob;
    TableData* data;
    Table* next_user;
    t_outlet* out;     // left: values
    t_outlet* edited;  // right: bang when the window edited the table
    long pending;      // from the right inlet
    bool has_pending;
    bool loading;      // load mode
    long fill;         // load mode's next position
    long step;         // next / prev position
    bool first_step;   // the next step outputs the position itself
};

t_method_entry* g_data = nullptr;
t_method_entry* g_table = nullptr;

std::unordered_set<const void*>& all_data() {
    static auto* s = new std::unordered_set<const void*>;
    return *s;
}

std::vector<TableData*>& held_data() {
    static auto* v = new std::vector<TableData*>;
    return *v;
}

// The table data a name is bound to, or null. Timed code and plug-ins look
// tables up too: the set is read and changed under the global region.
TableData* data_of(t_symbol* name) {
    void* t = name ? name->thing : nullptr;
    if (!t) return nullptr;
    GlobalLock lock;
    return all_data().count(t) ? static_cast<TableData*>(t) : nullptr;
}

int32_t* vals(TableData* d) {
    return reinterpret_cast<int32_t*>(*d->values);
}

long clamp_index(const TableData* d, long i) {
    return i < 0 ? 0 : i >= d->size ? d->size - 1 : i;
}

long atom_to_long(const t_atom& a) {
    if (a.kind == A_LONG) return a.value.i;
    if (a.kind == A_FLOAT) return float_to_long(a.value.f);
    return 0;
}

bool showing(TableData* d) {
    if (g_table_window_hooks.showing) return g_table_window_hooks.showing(&d->ob);
    return false;
}

// The window's visibility as written back: the window's own while there
// are windows, otherwise what was last asked for.
bool shown_flag(TableData* d) {
    if (g_table_window_hooks.showing) return g_table_window_hooks.showing(&d->ob);
    return (d->flags & kShown) != 0;
}

void redraw_all(TableData* d) {
    if (g_table_window_hooks.redraw) g_table_window_hooks.redraw(&d->ob);
}

void redraw_tick(TableData* d) {
    d->redraw_pending = false;
    redraw_all(d);
}

// Marks the table changed and, while its window shows, redraws it once
// kRedrawDelay from now.
void schedule_redraw(TableData* d) {
    d->changed = true;
    if (!showing(d) || d->redraw_pending) return;
    if (!d->redraw) d->redraw = clock_new(d, as_method(redraw_tick));
    if (!d->redraw) return;
    d->redraw_pending = true;
    clock_delay(d->redraw, kRedrawDelay);
}

// The one element setter: the index is limited to the table.
void data_store(TableData* d, long i, long v) {
    i = clamp_index(d, i);
    int32_t* a = vals(d);
    int32_t old = a[i];
    a[i] = static_cast<int32_t>(v);
    d->changed = true;
    if (g_table_window_hooks.element) g_table_window_hooks.element(&d->ob, i, old);
}

// "set i v...": stores the values from index i (negative: 0) up to the end
// of dst. The onset must be an int ("tabwind_set: bad onset") and so must
// every value ("tabwind: bad input"; the values before it are kept).
bool set_run(int32_t* dst, long size, long argc, const t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_LONG) {
        error("tabwind_set: bad onset");
        return false;
    }
    long i = std::max<long>(argv[0].value.i, 0);
    for (long k = 1; k < argc && i < size; ++k, ++i) {
        if (argv[k].kind != A_LONG) {
            error("tabwind: bad input");
            return false;
        }
        dst[i] = argv[k].value.i;
    }
    return true;
}

// A size asked for by a message or a document: at least 1; above kMaxSize
// refused (-1) with an error.
long checked_size(long n) {
    if (n < 1) return 1;
    if (n > kMaxSize) {
        error("table: %ld elements is more than the limit of %ld", n, kMaxSize);
        return -1;
    }
    return n;
}

// ---------------------------------------------------------------------------
// Zooms, flags and the window rectangle as the vtable record holds them.

int zoom_field(long field) {
    if (field >= 50) field -= 100;
    return static_cast<int>(std::clamp(field, -3L, 6L));
}
long zoom_code(int z) {
    return z >= 0 ? z : 100 + z;
}

struct Settings {
    long size = kDefaultSize;
    long left = 0, top = 0, right = 0, bottom = 0;
    int hzoom = 0, vzoom = 0, flags = 0;
    long range = kDefaultRange;
    t_symbol* name = nullptr;
};

// A rectangle too small or with a negative corner: placed by the window
// layer at the largest size it allows.
void normalise_rect(Settings& s) {
    if (s.right < s.left + 50 || s.bottom < s.top + 50 || s.left < 0 || s.top < 0 || s.right < 0 ||
        s.bottom < 0) {
        s.left = s.top = 0;
        s.right = s.bottom = 32000;
    }
}

// vtable size left top right bottom flags-code [range] [name]. A size above
// the limit is reported and the default size taken.
Settings parse_vtable(long argc, const t_atom* argv) {
    Settings s;
    long* ints[] = {&s.size, &s.left, &s.top, &s.right, &s.bottom};
    long code = 0;
    long i = 0;
    for (; i < argc && i < 6 && is_number(argv[i]); ++i) {
        if (i < 5)
            *ints[i] = atom_to_long(argv[i]);
        else
            code = atom_to_long(argv[i]);
    }
    if (i == 6 && i < argc && is_number(argv[i])) s.range = atom_to_long(argv[i++]);
    for (; i < argc; ++i)
        if (argv[i].kind == A_SYMBOL && argv[i].value.sym && argv[i].value.sym->name[0]) {
            s.name = argv[i].value.sym;
            break;
        }
    long size = checked_size(s.size);
    s.size = size < 0 ? kDefaultSize : size;
    normalise_rect(s);
    if (code < 0) code = 0;
    s.hzoom = zoom_field(code / 10000 % 100);
    s.vzoom = zoom_field(code / 100 % 100);
    s.flags = static_cast<int>(code % 100) & kAllFlags;
    return s;
}

// ---------------------------------------------------------------------------
// Table data

// New unnamed data taking over the handle h of size values; its window is
// width by 167 pixels, placed automatically. Null when out of memory.
TableData* data_adopt(t_handle h, long size, long width) {
    auto* d = static_cast<TableData*>(newobject(g_data));
    if (!d) return nullptr;
    d->values = h;
    d->size = size;
    d->range = kDefaultRange;
    d->name = nullptr;
    d->title = sym::empty;
    d->left = d->top = 0;
    d->right = width;
    d->bottom = 167;
    d->hzoom = d->vzoom = 0;
    d->flags = 0;
    d->refs = 0;
    d->held = false;
    d->changed = false;
    d->redraw_pending = false;
    d->redraw = nullptr;
    d->users = nullptr;
    GlobalLock lock;
    all_data().insert(d);
    return d;
}

// New unnamed data of size zeros (a new table's window is 210 wide).
TableData* data_new(long size) {
    t_handle h = newhandle(size * static_cast<long>(sizeof(int32_t)));
    if (!h) return nullptr;
    std::memset(*h, 0, static_cast<size_t>(size) * sizeof(int32_t));
    TableData* d = data_adopt(h, size, 210);
    if (!d) disposhandle(h);
    return d;
}

void data_bind(TableData* d, t_symbol* name) {
    d->name = name;
    d->title = name;
    name->thing = d;
}

void data_free(TableData* d) {
    if (g_table_window_hooks.freed) g_table_window_hooks.freed(&d->ob);
    {
        GlobalLock lock;
        all_data().erase(d);
    }
    auto& held = held_data();
    held.erase(std::remove(held.begin(), held.end(), d), held.end());
    if (d->name && d->name->thing == d) d->name->thing = nullptr;
    if (sym::hashT->thing == d) sym::hashT->thing = nullptr;
    if (d->redraw) freeobject(reinterpret_cast<t_object*>(d->redraw));
    d->redraw = nullptr;
    disposhandle(d->values);
    d->values = nullptr;
}

// Frees the data once nothing keeps it: no user, not held, no window
// showing.
void data_maybe_free(TableData* d) {
    if (d->refs <= 0 && !d->held && !showing(d)) freeobject(&d->ob);
}

// Changes the number of elements (new ones are 0). False when refused or
// out of memory ("Out of memory" alert); the table is then unchanged.
bool data_resize(TableData* d, long n) {
    n = checked_size(n);
    if (n < 0) return false;
    if (n == d->size) return true;
    if (growhandle(d->values, n * static_cast<long>(sizeof(int32_t))) != 0) {
        ouchstring("Out of memory");
        return false;
    }
    if (n > d->size)
        std::memset(vals(d) + d->size, 0, static_cast<size_t>(n - d->size) * sizeof(int32_t));
    d->size = n;
    for (Table* t = d->users; t; t = t->next_user) {
        t->step = std::min(t->step, n - 1);
        t->fill = std::min(t->fill, n);
    }
    d->changed = true;
    redraw_all(d);
    return true;
}

void data_set_shown(TableData* d, bool on) {
    if (on)
        d->flags |= kShown;
    else
        d->flags &= ~kShown;
    if (g_table_window_hooks.show) g_table_window_hooks.show(&d->ob, on);
}

// ---------------------------------------------------------------------------
// Table documents

struct TableDoc {
    Settings s;
    std::vector<int32_t> values;
};

enum class ReadResult { ok, not_table };

// The messages of a binbuf, separators dropped.
std::vector<std::vector<t_atom>> messages(t_binbuf* b) {
    std::vector<std::vector<t_atom>> out(1);
    long i = 0, v = 0;
    t_atom a;
    while (binbuf_getatom(b, &i, &v, &a) == 0) {
        if (a.kind == A_SEMICOLON || a.kind == A_COMMA) {
            if (!out.back().empty()) out.emplace_back();
        } else {
            out.back().push_back(a);
        }
    }
    if (out.back().empty()) out.pop_back();
    return out;
}

bool is_sym(const t_atom& a, t_symbol* s) {
    return a.kind == A_SYMBOL && a.value.sym == s;
}

// Reads a table document: a vtable record ("#N vtable ...") and its "#T set"
// records, or the short form `table` followed by the values.
ReadResult parse_document(t_binbuf* b, TableDoc& doc) {
    auto msgs = messages(b);
    if (!msgs.empty() && is_sym(msgs[0][0], sym::table)) {
        // All atoms of the document after `table`, separators aside.
        std::vector<t_atom> all;
        for (auto& m : msgs)
            all.insert(all.end(), m.begin(), m.end());
        size_t k = 1;
        while (k < all.size() && all[k].kind == A_LONG)
            ++k;
        if (k < all.size()) warning("extra baggage after table");
        long n = static_cast<long>(k - 1);
        if (checked_size(n) < 0) return ReadResult::not_table;
        doc.s.size = std::max(n, 1L);
        doc.values.assign(static_cast<size_t>(doc.s.size), 0);
        for (size_t j = 1; j < k; ++j)
            doc.values[j - 1] = all[j].value.i;
        return ReadResult::ok;
    }
    bool header = false;
    for (auto& m : msgs) {
        if (!header && m.size() >= 2 && is_sym(m[0], sym::hashN) && is_sym(m[1], sym::vtable)) {
            doc.s = parse_vtable(static_cast<long>(m.size() - 2), m.data() + 2);
            doc.values.assign(static_cast<size_t>(doc.s.size), 0);
            header = true;
        } else if (header && m.size() >= 2 && is_sym(m[0], sym::hashT) && is_sym(m[1], sym::set)) {
            set_run(doc.values.data(), doc.s.size, static_cast<long>(m.size() - 2), m.data() + 2);
        }
    }
    return header ? ReadResult::ok : ReadResult::not_table;
}

// Reads the document at path into doc; posts "%s: read failed" or "%s: not
// a function table" and returns false when it cannot.
bool read_document(const std::string& posix, bool binary, const char* display, TableDoc& doc) {
    t_binbuf* b = binbuf_new();
    if (!b) {
        error("%s: read failed", display);
        return false;
    }
    bool ok = binbuf_read_path(b, posix.c_str(), binary, display) == 0;
    if (!ok) {
        error("%s: read failed", display);
    } else if (parse_document(b, doc) != ReadResult::ok) {
        error("%s: not a function table", display);
        ok = false;
    }
    freeobject(reinterpret_cast<t_object*>(b));
    return ok;
}

// Finds a table document by name in the search path.
bool locate(const char* name, t_path* path, t_fourcc* type, std::string& posix) {
    char buf[KIV_MAX_FILENAME_CHARS];
    if (std::strlen(name) >= sizeof buf) return false;
    std::snprintf(buf, sizeof buf, "%s", name);
    const t_fourcc types[2] = {KIV_FOURCC('k', 'i', 'v', 'b'), KIV_FOURCC('T', 'E', 'X', 'T')};
    if (locatefile_extended(buf, path, type, types, 2) != 0) return false;
    return files::full_path(*path, buf, posix) == 0;
}

// Replaces the data's values and size by the document's.
bool data_take(TableData* d, const TableDoc& doc) {
    if (!data_resize(d, doc.s.size)) return false;
    std::memcpy(vals(d), doc.values.data(), static_cast<size_t>(d->size) * sizeof(int32_t));
    d->changed = true;
    redraw_all(d);
    return true;
}

// The vtable record, then (with values) the "#T set" records.
void write_records(TableData* d, t_binbuf* doc, bool values) {
    long code = (zoom_code(d->hzoom) * 100 + zoom_code(d->vzoom)) * 100 +
                ((d->flags & ~kShown) | (shown_flag(d) ? kShown : 0));
    std::vector<t_atom> rec = {atom_sym(sym::hashN), atom_sym(sym::vtable), atom_long(d->size),
                               atom_long(d->left), atom_long(d->top), atom_long(d->right),
                               atom_long(d->bottom), atom_long(code), atom_long(d->range)};
    if (d->name) rec.push_back(atom_sym(d->name));
    t_atom semi;
    semi.kind = A_SEMICOLON;
    semi.value.i = 0;
    rec.push_back(semi);
    binbuf_append_atoms(doc, static_cast<long>(rec.size()), rec.data());
    if (!values) return;
    for (long i = 0; i < d->size; i += kChunk) {
        rec = {atom_sym(sym::hashT), atom_sym(sym::set), atom_long(i)};
        for (long k = i; k < d->size && k < i + kChunk; ++k)
            rec.push_back(atom_long(vals(d)[k]));
        rec.push_back(semi);
        binbuf_append_atoms(doc, static_cast<long>(rec.size()), rec.data());
    }
}

// ---------------------------------------------------------------------------
// Getting the data for a new table object

// The data for a table of that name (null: private) for a new user: the
// data bound to the name; a private table after "%s: already exists" when
// the name is bound to something else; otherwise new data, read from the
// document of that name when one is found along the search path (with
// look_file), or of `size` zeros ("%s: can't open" warned with warn). *made
// tells that the data is new. Null after "table: not enough memory".
TableData* data_acquire(t_symbol* name, long size, bool look_file, bool warn, bool* made) {
    *made = false;
    if (TableData* d = data_of(name)) {
        ++d->refs;
        return d;
    }
    bool bind = name != nullptr;
    if (name && (name->thing || reserved_name(name))) {
        error("%s: already exists", name->name);
        bind = false;
    }
    TableDoc doc;
    bool from_file = false;
    if (bind && look_file) {
        t_path path = 0;
        t_fourcc type = 0;
        std::string posix;
        if (locate(name->name, &path, &type, posix))
            from_file = read_document(posix, type == KIV_FOURCC('k', 'i', 'v', 'b'), name->name, doc);
        else if (warn)
            warning("%s: can't open", name->name);
    }
    TableData* d = data_new(from_file ? doc.s.size : size);
    if (!d) {
        error("table: not enough memory");
        return nullptr;
    }
    if (from_file)
        std::memcpy(vals(d), doc.values.data(), static_cast<size_t>(d->size) * sizeof(int32_t));
    if (bind)
        data_bind(d, name);
    else if (name)
        d->title = name;
    d->refs = 1;
    *made = true;
    return d;
}

void user_link(Table* x, TableData* d) {
    x->data = d;
    x->next_user = d->users;
    d->users = x;
}

void user_unlink(Table* x) {
    TableData* d = x->data;
    if (!d) return;
    for (Table** p = &d->users; *p; p = &(*p)->next_user)
        if (*p == x) {
            *p = x->next_user;
            break;
        }
    x->data = nullptr;
    --d->refs;
    data_maybe_free(d);
}

// ---------------------------------------------------------------------------
// Weighted picks and the inverse lookup

// The first index at which the elements, subtracted from c / scale one by
// one, bring it to 0 or below; the last index when they never do.
long quantile_pick(TableData* d, __int128 c, __int128 scale) {
    const int32_t* a = vals(d);
    for (long i = 0; i < d->size; ++i) {
        c -= a[i] * scale;
        if (c <= 0) return i;
    }
    return d->size - 1;
}

__int128 table_sum(TableData* d) {
    __int128 s = 0;
    const int32_t* a = vals(d);
    for (long i = 0; i < d->size; ++i)
        s += a[i];
    return s;
}

// The pick for n / 32768 of the total. The share is kept exact (in 32768ths):
// truncated to a whole number, small totals would never reach their later
// elements (a table holding 1 and 1 would always give 0).
long quantile_of(TableData* d, long n) {
    __int128 s = table_sum(d);
    if (s == 0) return 0;
    return quantile_pick(d, s * n, 32768);
}

long random_pick(TableData* d) {
    return quantile_of(d, shared_random() % 32768);
}

// ---------------------------------------------------------------------------
// The table object's messages

void* table_int(Table* x, long i) {
    TableData* d = x->data;
    if (x->loading) {
        if (x->fill < d->size) data_store(d, x->fill++, i);
        return nullptr;
    }
    long k = clamp_index(d, i);
    if (x->has_pending) {
        x->has_pending = false;
        data_store(d, k, x->pending);
        return nullptr;
    }
    outlet_int(x->out, vals(d)[k]);
    return nullptr;
}

void* table_float(Table* x, double f) {
    return table_int(x, float_to_long(f));
}

void* table_in1(Table* x, long v) {
    x->pending = v;
    x->has_pending = true;
    x->loading = false;
    return nullptr;
}

void* table_cancel(Table* x) {
    x->has_pending = false;
    return nullptr;
}

void* table_list(Table* x, t_symbol*, long argc, t_atom* argv) {
    if (argc >= 2 && is_number(argv[0]) && is_number(argv[1]))
        data_store(x->data, atom_to_long(argv[0]), atom_to_long(argv[1]));
    return nullptr;
}

void* table_set(Table* x, t_symbol*, long argc, t_atom* argv) {
    TableData* d = x->data;
    set_run(vals(d), d->size, argc, argv);
    d->changed = true;
    redraw_all(d);
    return nullptr;
}

void* table_const(Table* x, long v) {
    TableData* d = x->data;
    std::fill(vals(d), vals(d) + d->size, static_cast<int32_t>(v));
    d->changed = true;
    redraw_all(d);
    return nullptr;
}

void* table_clear(Table* x) {
    return table_const(x, 0);
}

void* table_dosize(Table* x, t_symbol*, long argc, t_atom* argv) {
    if (argc >= 1 && x->data) data_resize(x->data, atom_to_long(argv[0]));
    return nullptr;
}

void* table_size(Table* x, long n) {
    t_atom a = atom_long(n);
    defer(x, as_method(table_dosize), sym::size, 1, &a);
    return nullptr;
}

void* table_dotabrange(Table* x, t_symbol*, long argc, t_atom* argv) {
    if (argc >= 1 && x->data) {
        x->data->range = std::max(atom_to_long(argv[0]), 2L);
        redraw_all(x->data);
    }
    return nullptr;
}

void* table_tabrange(Table* x, long n) {
    t_atom a = atom_long(n);
    defer(x, as_method(table_dotabrange), gensym("tabrange"), 1, &a);
    return nullptr;
}

void* table_length(Table* x) {
    outlet_int(x->out, x->data->size);
    return nullptr;
}

void* table_sum_message(Table* x) {
    // The sum wraps to the 32 bits of an int atom.
    outlet_int(x->out, static_cast<int32_t>(static_cast<uint32_t>(table_sum(x->data))));
    return nullptr;
}

void* table_min(Table* x) {
    TableData* d = x->data;
    outlet_int(x->out, *std::min_element(vals(d), vals(d) + d->size));
    return nullptr;
}

void* table_max(Table* x) {
    TableData* d = x->data;
    outlet_int(x->out, *std::max_element(vals(d), vals(d) + d->size));
    return nullptr;
}

void table_step(Table* x, long dir) {
    TableData* d = x->data;
    if (x->first_step) {
        x->first_step = false;
        x->step = clamp_index(d, x->step);
    } else {
        x->step = clamp_index(d, x->step);
        x->step = (x->step + dir + d->size) % d->size;
    }
    outlet_int(x->out, vals(d)[x->step]);
}

void* table_next(Table* x) {
    table_step(x, 1);
    return nullptr;
}

void* table_prev(Table* x) {
    table_step(x, -1);
    return nullptr;
}

void* table_goto(Table* x, long i) {
    x->step = clamp_index(x->data, i);
    x->first_step = true;
    return nullptr;
}

// Scans from 0 while the elements are not above v. When the largest seen
// equals v, its first index; otherwise the last index scanned (0 when the
// first element is already above v).
void* table_inv(Table* x, long v) {
    TableData* d = x->data;
    const int32_t* a = vals(d);
    long last = 0, max_at = 0;
    bool any = false;
    int32_t maxv = 0;
    for (long i = 0; i < d->size && a[i] <= v; ++i) {
        if (!any || a[i] > maxv) {
            maxv = a[i];
            max_at = i;
        }
        any = true;
        last = i;
    }
    outlet_int(x->out, any && maxv == v ? max_at : last);
    return nullptr;
}

void* table_quantile(Table* x, long n) {
    outlet_int(x->out, quantile_of(x->data, n));
    return nullptr;
}

void* table_fquantile(Table* x, double f) {
    TableData* d = x->data;
    __int128 s = table_sum(d);
    long pick = 0;
    if (s != 0) {
        double c = static_cast<double>(s) * f;
        const int32_t* a = vals(d);
        pick = d->size - 1;
        for (long i = 0; i < d->size; ++i) {
            c -= a[i];
            if (c <= 0) {
                pick = i;
                break;
            }
        }
    }
    outlet_int(x->out, pick);
    return nullptr;
}

void* table_bang(Table* x) {
    outlet_int(x->out, random_pick(x->data));
    return nullptr;
}

void* table_dump(Table* x, t_symbol*, long argc, t_atom* argv) {
    long start = argc >= 1 ? atom_to_long(argv[0]) : 0;
    long end = argc >= 2 ? atom_to_long(argv[1]) : x->data->size - 1;
    if (end < start) {
        error("table: dump: bad arguments");
        return nullptr;
    }
    // The data and its size are read again after every output: a receiver
    // may resize the table or refer this object elsewhere.
    for (long i = std::max(start, 0L); x->data && i <= end && i < x->data->size; ++i)
        if (!outlet_int(x->out, vals(x->data)[i])) break;
    return nullptr;
}

// The bits lo..hi (hi - n + 1 .. hi) of a 32-bit element; false for a range
// outside bits 0..31.
bool bit_range(long hi, long n, uint32_t* mask, int* lo) {
    if (n < 1 || n > 32 || hi < 0 || hi > 31 || hi - n + 1 < 0) {
        error("table: bits %ld to %ld are not in 0 to 31", hi - n + 1, hi);
        return false;
    }
    *lo = static_cast<int>(hi - n + 1);
    *mask = static_cast<uint32_t>(((uint64_t{1} << n) - 1) << *lo);
    return true;
}

void* table_setbits(Table* x, long i, long hi, long n, long v) {
    uint32_t mask;
    int lo;
    if (!bit_range(hi, n, &mask, &lo)) return nullptr;
    TableData* d = x->data;
    uint32_t old = static_cast<uint32_t>(vals(d)[clamp_index(d, i)]);
    uint32_t bits = (static_cast<uint32_t>(v) << lo) & mask;
    data_store(d, i, static_cast<int32_t>((old & ~mask) | bits));
    return nullptr;
}

void* table_getbits(Table* x, long i, long hi, long n) {
    uint32_t mask;
    int lo;
    if (!bit_range(hi, n, &mask, &lo)) return nullptr;
    TableData* d = x->data;
    uint32_t e = static_cast<uint32_t>(vals(d)[clamp_index(d, i)]);
    outlet_int(x->out, static_cast<long>((e & mask) >> lo));
    return nullptr;
}

void* table_load(Table* x) {
    x->loading = true;
    x->fill = 0;
    return nullptr;
}

void* table_normal(Table* x) {
    x->loading = false;
    return nullptr;
}

void send_int_to(t_object* target, long v) {
    method m = getfn(target, sym::int_);
    if (m && m != reinterpret_cast<method>(nullfn))
        reinterpret_cast<void* (*)(t_object*, long)>(m)(target, v);
}

void* table_send(Table* x, t_symbol*, long argc, t_atom* argv) {
    if (argc < 1 || argv[0].kind != A_SYMBOL || !argv[0].value.sym) {
        error("table: missing or incorrect arguments to send");
        return nullptr;
    }
    TableData* d = x->data;
    static t_symbol* s_length = gensym("length");
    t_object* target = object_bound_to(argv[0].value.sym);
    if (argc >= 2 && is_sym(argv[1], s_length)) {
        if (target) send_int_to(target, d->size);
        return nullptr;
    }
    if (argc >= 3 && is_number(argv[1]) && is_number(argv[2])) {
        data_store(d, atom_to_long(argv[1]), atom_to_long(argv[2]));
        return nullptr;
    }
    if (!target) return nullptr;
    if (argc >= 2 && is_number(argv[1]))
        send_int_to(target, vals(d)[clamp_index(d, atom_to_long(argv[1]))]);
    else
        send_int_to(target, random_pick(d));
    return nullptr;
}

void* table_refer(Table* x, t_symbol* name) {
    TableData* d = data_of(name);
    if (!d || d == x->data) return nullptr;
    ++d->refs; // before the old data may go
    user_unlink(x);
    user_link(x, d);
    x->step = clamp_index(d, x->step);
    x->fill = std::min(x->fill, d->size);
    return nullptr;
}

// read [name] and write, at low priority on the main thread.
void* table_doread(Table* x, t_symbol* name, long, t_atom*) {
    TableData* d = x->data;
    if (!d) return nullptr;
    t_path path = 0;
    t_fourcc type = 0;
    std::string posix;
    char buf[KIV_MAX_FILENAME_CHARS] = "";
    bool found = name && name->name[0] && locate(name->name, &path, &type, posix);
    if (found) {
        std::snprintf(buf, sizeof buf, "%s", name->name);
    } else {
        const t_fourcc types[2] = {KIV_FOURCC('k', 'i', 'v', 'b'), KIV_FOURCC('T', 'E', 'X', 'T')};
        if (open_dialog(buf, &path, &type, types, 2) != 0) return nullptr;
        if (files::full_path(path, buf, posix) != 0) {
            error("%s: read failed", buf);
            return nullptr;
        }
    }
    TableDoc doc;
    if (read_document(posix, type == KIV_FOURCC('k', 'i', 'v', 'b'), buf, doc)) data_take(d, doc);
    return nullptr;
}

void* table_read(Table* x, t_symbol* name) {
    defer_low(x, as_method(table_doread), name ? name : sym::empty, 0, nullptr);
    return nullptr;
}

int write_document(TableData* d, const std::string& posix, const char* display) {
    t_binbuf* doc = binbuf_new();
    if (!doc) {
        ouchstring("Out of memory");
        return 1;
    }
    write_records(d, doc, true);
    int r = binbuf_grow_failed() ? 1 : binbuf_write_path(doc, posix.c_str(), false, display);
    if (binbuf_grow_failed()) ouchstring("Out of memory");
    freeobject(reinterpret_cast<t_object*>(doc));
    return r;
}

void* table_dowrite(Table* x, t_symbol*, long, t_atom*) {
    TableData* d = x->data;
    if (!d) return nullptr;
    char buf[KIV_MAX_FILENAME_CHARS];
    std::snprintf(buf, sizeof buf, "%s", d->title && d->title->name[0] ? d->title->name : "table");
    t_path path = 0;
    t_fourcc type = 0;
    const t_fourcc types[1] = {KIV_FOURCC('T', 'E', 'X', 'T')};
    if (saveasdialog_extended(buf, &path, &type, types, 1) != 0) return nullptr;
    std::string posix;
    if (files::full_path(path, buf, posix) != 0) {
        error("%s: can't write", buf);
        return nullptr;
    }
    write_document(d, posix, buf);
    return nullptr;
}

void* table_write(Table* x) {
    defer_low(x, as_method(table_dowrite), sym::write, 0, nullptr);
    return nullptr;
}

void* table_doshow(Table* x, t_symbol* s, long, t_atom*) {
    if (x->data) data_set_shown(x->data, s != sym::wclose);
    return nullptr;
}

void* table_show(Table* x) {
    defer(x, as_method(table_doshow), sym::open, 0, nullptr);
    return nullptr;
}

void* table_hide(Table* x) {
    defer(x, as_method(table_doshow), sym::wclose, 0, nullptr);
    return nullptr;
}

// flags a [b [c [d]]]: save with patcher, no save question, note names,
// signed.
void set_flags(TableData* d, long argc, const t_atom* argv) {
    const int bits[4] = {kSaveWith, kNoQuestion, kNoteNames, kSigned};
    for (long i = 0; i < argc && i < 4; ++i) {
        if (!is_number(argv[i])) continue;
        if (atom_to_long(argv[i]))
            d->flags |= bits[i];
        else
            d->flags &= ~bits[i];
    }
}

void* table_flags(Table* x, t_symbol*, long argc, t_atom* argv) {
    set_flags(x->data, argc, argv);
    return nullptr;
}

void* table_preset(Table* x) {
    t_binbuf* b = g_preset_hooks.collecting ? g_preset_hooks.collecting() : nullptr;
    if (!b) return nullptr;
    TableData* d = x->data;
    t_atom semi;
    semi.kind = A_SEMICOLON;
    semi.value.i = 0;
    std::vector<t_atom> rec;
    for (long i = 0; i < d->size; i += kChunk) {
        rec = {atom_obj(x), atom_sym(class_name(x)), atom_sym(sym::set), atom_long(i)};
        for (long k = i; k < d->size && k < i + kChunk; ++k)
            rec.push_back(atom_long(vals(d)[k]));
        rec.push_back(semi);
        binbuf_append_atoms(b, static_cast<long>(rec.size()), rec.data());
    }
    return nullptr;
}

void* table_psave(Table* x, t_binbuf* doc) {
    write_records(x->data, doc, (x->data->flags & kSaveWith) != 0);
    return nullptr;
}

void table_free(Table* x) {
    user_unlink(x);
}

Table* table_make(TableData* d) {
    auto* x = static_cast<Table*>(newobject(g_table));
    if (!x) return nullptr;
    user_link(x, d);
    x->pending = 0;
    x->has_pending = false;
    x->loading = false;
    x->fill = 0;
    x->step = 0;
    x->first_step = true;
    intin(x, 1);
    x->edited = bangout(x);
    x->out = intout(x);
    return x;
}

// table [name]
void* table_new(t_symbol*, long argc, t_atom* argv) {
    t_symbol* name = argc >= 1 && argv[0].kind == A_SYMBOL && argv[0].value.sym &&
                             argv[0].value.sym->name[0]
                         ? argv[0].value.sym
                         : nullptr;
    bool made = false;
    TableData* d = data_acquire(name, kDefaultSize, true, true, &made);
    if (!d) return nullptr;
    Table* x = table_make(d);
    if (!x) {
        --d->refs;
        data_maybe_free(d);
        return nullptr;
    }
    if (made) data_set_shown(d, true); // a new table shows its window at once
    return x;
}

// vtable size left top right bottom flags-code [range] [name]: the table box
// as documents hold it. Its "#T set" records follow it.
void* vtable_new(t_symbol*, long argc, t_atom* argv) {
    sym::hashT->thing = nullptr; // "#T set" records after a refused record go nowhere
    Settings s = parse_vtable(argc, argv);
    bool made = false;
    // With its values saved in the document, the table needs no file.
    TableData* d = data_acquire(s.name, s.size, !(s.flags & kSaveWith), false, &made);
    if (!d) return nullptr;
    if (made) {
        d->left = s.left;
        d->top = s.top;
        d->right = s.right;
        d->bottom = s.bottom;
        d->hzoom = s.hzoom;
        d->vzoom = s.vzoom;
        d->range = s.range;
        d->flags = s.flags & ~kShown;
        if (s.flags & kShown) data_set_shown(d, true);
    }
    Table* x = table_make(d);
    if (!x) {
        --d->refs;
        data_maybe_free(d);
        return nullptr;
    }
    sym::hashT->thing = d;
    return x;
}

// ---------------------------------------------------------------------------
// The data's own messages ("#T" records and the window)

void* data_set_message(TableData* d, t_symbol*, long argc, t_atom* argv) {
    set_run(vals(d), d->size, argc, argv);
    d->changed = true;
    redraw_all(d);
    return nullptr;
}

void* data_list_message(TableData* d, t_symbol*, long argc, t_atom* argv) {
    if (argc >= 2 && is_number(argv[0]) && is_number(argv[1]))
        data_store(d, atom_to_long(argv[0]), atom_to_long(argv[1]));
    return nullptr;
}

void* data_const(TableData* d, long v) {
    std::fill(vals(d), vals(d) + d->size, static_cast<int32_t>(v));
    d->changed = true;
    redraw_all(d);
    return nullptr;
}

void* data_clear(TableData* d) {
    return data_const(d, 0);
}

void* data_flags(TableData* d, t_symbol*, long argc, t_atom* argv) {
    set_flags(d, argc, argv);
    return nullptr;
}

// The window closed: a document's data is no longer held.
void* data_wclose(TableData* d) {
    data_set_shown(d, false);
    if (d->held) {
        d->held = false;
        data_maybe_free(d);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Table documents opened as documents (the command line, fileload)

bool g_quit_task = false;

void release_held(void*) {
    table_close_documents();
}

bool open_document(t_binbuf* b, const char* display, t_path) {
    TableDoc doc;
    if (parse_document(b, doc) != ReadResult::ok) {
        error("%s: not a function table", display);
        return false;
    }
    // A name already given to table data: the document's values go there.
    if (TableData* d = data_of(doc.s.name)) return data_take(d, doc);
    bool bind = doc.s.name != nullptr;
    if (bind && (doc.s.name->thing || reserved_name(doc.s.name))) {
        error("%s: already exists", doc.s.name->name);
        bind = false;
    }
    TableData* d = data_new(doc.s.size);
    if (!d) {
        error("table: not enough memory");
        return false;
    }
    std::memcpy(vals(d), doc.values.data(), static_cast<size_t>(d->size) * sizeof(int32_t));
    if (bind) data_bind(d, doc.s.name);
    d->title = gensym(display);
    d->left = doc.s.left;
    d->top = doc.s.top;
    d->right = doc.s.right;
    d->bottom = doc.s.bottom;
    d->hzoom = doc.s.hzoom;
    d->vzoom = doc.s.vzoom;
    d->range = doc.s.range;
    d->flags = doc.s.flags & ~kShown;
    // It lives as its window does: until wclose, or the end of the program.
    d->held = true;
    held_data().push_back(d);
    if (!g_quit_task) {
        g_quit_task = true;
        quittask_install(as_method(release_held), nullptr);
    }
    data_set_shown(d, true);
    return true;
}

} // namespace

void table_close_documents() {
    std::vector<TableData*> held;
    held.swap(held_data());
    for (TableData* d : held) {
        d->held = false;
        data_maybe_free(d);
    }
}

bool table_store(t_symbol* name, long index, long value) {
    TableData* d = data_of(name);
    if (!d) return false;
    data_store(d, index, value);
    return true;
}

void table_edited(t_object* data) {
    if (!data || !all_data().count(data)) return;
    auto* d = reinterpret_cast<TableData*>(data);
    d->changed = true;
    std::vector<Table*> users;
    for (Table* t = d->users; t; t = t->next_user)
        users.push_back(t);
    // A bang may free users, or the data with its last user: each is looked
    // for again before it is told.
    for (Table* t : users) {
        if (!all_data().count(data)) return;
        bool still = false;
        for (Table* u = d->users; u && !still; u = u->next_user)
            still = u == t;
        if (still) outlet_bang(t->edited);
    }
}

void register_table() {
    g_data = class_define({
        .name = "tabledata",
        .freefn = as_method(data_free),
        .size = sizeof(TableData),
        .methods = {{"set", as_method(data_set_message), {A_UNTYPED}},
                    {"list", as_method(data_list_message), {A_UNTYPED}},
                    {"const", as_method(data_const), {A_LONG}},
                    {"clear", as_method(data_clear)},
                    {"flags", as_method(data_flags), {A_UNTYPED}},
                    {"wclose", as_method(data_wclose)}},
    });
    g_table = class_define({
        .name = "table",
        .ctor = as_method(table_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(table_free),
        .size = sizeof(Table),
        .methods = {{"int", as_method(table_int), {A_LONG}},
                    {"float", as_method(table_float), {A_FLOAT}},
                    {"in1", as_method(table_in1), {A_LONG}},
                    {"bang", as_method(table_bang)},
                    {"list", as_method(table_list), {A_UNTYPED}},
                    {"set", as_method(table_set), {A_UNTYPED}},
                    {"cancel", as_method(table_cancel)},
                    {"const", as_method(table_const), {A_LONG}},
                    {"clear", as_method(table_clear)},
                    {"size", as_method(table_size), {A_LONG}},
                    {"tabrange", as_method(table_tabrange), {A_LONG}},
                    {"length", as_method(table_length)},
                    {"sum", as_method(table_sum_message)},
                    {"min", as_method(table_min)},
                    {"max", as_method(table_max)},
                    {"next", as_method(table_next)},
                    {"prev", as_method(table_prev)},
                    {"goto", as_method(table_goto), {A_LONG}},
                    {"inv", as_method(table_inv), {A_LONG}},
                    {"quantile", as_method(table_quantile), {A_LONG}},
                    {"fquantile", as_method(table_fquantile), {A_FLOAT}},
                    {"dump", as_method(table_dump), {A_UNTYPED}},
                    {"setbits", as_method(table_setbits), {A_LONG, A_LONG, A_LONG, A_LONG}},
                    {"getbits", as_method(table_getbits), {A_LONG, A_LONG, A_LONG}},
                    {"load", as_method(table_load)},
                    {"normal", as_method(table_normal)},
                    {"send", as_method(table_send), {A_UNTYPED}},
                    {"refer", as_method(table_refer), {A_SYMBOL}},
                    {"read", as_method(table_read), {A_DEFAULT_SYMBOL}},
                    {"write", as_method(table_write)},
                    {"open", as_method(table_show)},
                    {"dblclick", as_method(table_show)},
                    {"info", as_method(table_show)},
                    {"wclose", as_method(table_hide)},
                    {"flags", as_method(table_flags), {A_UNTYPED}},
                    {"preset", as_method(table_preset)},
                    {"psave", as_method(table_psave), {A_DIRECT_ONLY}},
                    {"assist", as_method(ignore), {A_UNTYPED}}},
    });
    registry_set_builtin(sym::vtable, as_method(vtable_new), {A_UNTYPED});
    patcher::g_hooks.open_table = open_document;
}

} // namespace kiv::objects

using namespace kiv;
using namespace kiv::objects;

extern "C" {

KIV_API short table_get(t_symbol* name, int32_t*** values, long* size) {
    TableData* d = data_of(name);
    if (!d) return 1;
    if (values) *values = reinterpret_cast<int32_t**>(d->values);
    if (size) *size = d->size;
    return 0;
}

KIV_API short table_dirty(t_symbol* name) {
    TableData* d = data_of(name);
    if (!d) return 1;
    schedule_redraw(d);
    return 0;
}

KIV_API void* tabfromhandle(int32_t** values, long count) {
    t_handle h = reinterpret_cast<t_handle>(values);
    if (!h || count < 1 || count > kMaxSize ||
        sysmem_handlesize(h) < count * static_cast<long>(sizeof(int32_t))) {
        error("tabfromhandle: bad handle or element count");
        return nullptr;
    }
    return data_adopt(h, count, std::clamp(count, 48L, 30000L) + 82);
}

} // extern "C"
