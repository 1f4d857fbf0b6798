// Private to the patcher subsystem's own files.
//
// A patcher keeps its boxes in a singly linked list, most recent first
// (b_next, the order plug-ins and the document format see), and beside it a
// vector of the same boxes oldest first. The vector answers "box at document
// index i" (0 the most recent) in constant time, so loading a document with
// N boxes and M cords stays O(N + M). Removing or reordering a box only marks
// the vector stale; the next index lookup rebuilds it from the list.
//
// A cord is its kernel connection, marked with the patcher's creation number
// (stamp), colour and hidden flag (kernel/cords.h): the patcher keeps no
// record per cord. cords_of lists them from the boxes' outlets; its end
// points are worked out from its boxes when needed (cord_ends); bend points
// live in a block of their own, found by the stamp.
#pragma once

#include "patcher/patcher.h"
#include "kernel/cords.h"
#include "kiv/binbuf.h"
#include "documents/documents.h"

#include <unordered_map>
#include <vector>

namespace kiv::patcher {

// A cord's bend points: nbends (x, y) pairs follow the record in its block.
struct CordBends {
    uint16_t nbends;
    uint16_t unused;
    int16_t* points() { return reinterpret_cast<int16_t*>(this + 1); }
    static short size(int nbends) {
        return static_cast<short>(sizeof(CordBends) + nbends * 2 * sizeof(int16_t));
    }
};

// A cord as the patcher's code sees it, made from the kernel's connection
// and its mark by cords_of (or returned by connect_pair); valid until the
// patcher's cords change. A false cord (stamp 0) is none.
struct Cord {
    t_box* src = nullptr;
    t_outlet* outlet = nullptr;
    t_box* dst = nullptr;
    void* inlet = nullptr; // the receiver: the destination object or one of its inlet objects
    uint32_t stamp = 0;    // the patcher's creation number: older cords have smaller ones
    int16_t color_ = 0;
    bool hidden_ = false;
    CordBends* bent = nullptr; // null for a straight cord
    explicit operator bool() const { return stamp != 0; }
    int nbends() const { return bent ? bent->nbends : 0; }
    int16_t* bends() const { return bent ? bent->points() : nullptr; }
    bool hidden() const { return hidden_; }
    int color() const { return color_; }
};
// The cords of p, oldest first.
std::vector<Cord> cords_of(t_patcher* p);

// A cord's first and last points: (left of the source box + the outlet's
// offset + 5, its bottom) and (left of the destination + the inlet's offset
// + 5, its top - 1).
struct CordEnds {
    int16_t x0, y0, x1, y1;
};
CordEnds cord_ends(const Cord* c);

struct Variable {
    t_symbol* name;
    t_box* box; // null: an empty variable
};

// Font names learned while a document was read: (number, name).
using FontTable = std::vector<std::pair<int16_t, t_symbol*>>;
struct LearnedFonts {
    FontTable names;
    // Font numbers text boxes used without a name before any setfont named
    // them (while the document is read): a name read later does not take
    // them, so it cannot name those earlier boxes after the fact.
    std::vector<int16_t> unnamed;
};

// Window settings a patch asked for with `window` and has not applied yet
// (`window exec` applies them). Each of the five settings: 0 untouched,
// 1 on, 255 off.
struct PendingWindow {
    uint8_t title = 0; // 0 none, 1 remove the title bar, 2 the same with kind 3, 255 restore
    bool flags_pending = false;
    bool size_pending = false;
    uint8_t close = 0, grow = 0, zoom = 0, floating = 0, nomad = 0;
    int16_t left = 0, top = 0, right = 0, bottom = 0;
};

// The state of a patcher's window as the patcher knows it: kept with or
// without a window (a run without windows keeps and saves it), handed to
// the window service when there is one. Flags as WIND_... (kiv/window.h).
struct WindowState {
    uint32_t flags = 0x2 | 0x4 | 0x8 | 0x10 | 0x800; // grow box, scroll bars, close and zoom boxes
    int16_t kind = 0;
    bool title = true;  // the title bar shows
    bool grow = true;   // the grow box shows
    bool scroll = true; // the scroll bars show
    bool fullscreen = false;
};

// The parts of a patcher that C++ manages (constructed in place).
struct State {
    std::vector<t_box*> order;             // the boxes oldest first, while order_valid
    std::vector<Variable> vars;            // scripting names, most recent first
    std::vector<t_outlet*> resort_pending; // outlets that gained a second cord while loading
    uint32_t cord_stamp = 0;               // the last cord's creation number
    std::unordered_map<uint32_t, CordBends*> bends; // bend points of bent cords, by stamp
    t_outlet* last_outlet = nullptr;       // the cord made last (lcolor colours it)
    uint32_t last_stamp = 0;
    LearnedFonts fonts;                    // font names learned from this document (its root)
    bool fonts_root = false;               // read from a document of its own: holds its font names
    void* collective = nullptr;            // the collective it holds (`frontcoll`), or null
    bool no_close_box = false;             // `frontcoll` with flag 1: the window keeps no close box
    bool order_valid = true;
    std::vector<t_object*> pvars;          // pvar objects made while it was built, most recent first
    PendingWindow pending;                 // `window` settings not applied yet
    WindowState ws;                        // the window's kind, flags, title bar, mode
    bool ws_saved = false;                 // full-screen mode remembered the kind and rectangle:
    int16_t saved_kind = 0;
    uint32_t saved_flags = 0;
    int32_t saved_rect[4] = {0, 0, 0, 0}; // left, top, right, bottom
    int16_t scroll_h = 0, scroll_v = 0;    // `window scroll`
    uint16_t bg_rgb[3] = {0, 0, 0};        // `brgb` (each component x 256)
    bool has_bg = false;
    bool enabled = true;                   // the enable flag (`rock`, `setrock`)
    uint8_t layer_view = 0;                // 0x08 background ignores clicks, 0x40 foreground does
    t_object* okclose_to = nullptr;        // patcher_okclose: `okclose` goes to it
};

// A broken box or placeholder grows at most this many inlets or outlets (a
// damaged document may ask for any number).
constexpr long kMaxGrownPorts = 256;
// Patcher blocks nest at most this deep (through subpatchers and
// abstractions); a deeper block is read and dropped, reported once.
constexpr int kMaxNesting = 200;

// b_private bits.
enum : uint8_t {
    kBroken = 0x01,    // an object box whose object could not be made
    kObjectBox = 0x02, // an object box (newex / newobj)
    kWasNewobj = 0x04, // a broken box read from a newobj record
    kDetached = 0x08   // left its patcher; freed from the queue (box_delete_later)
};

} // namespace kiv::patcher

struct kiv_patcher {
    t_object ob;
    void* wind;             // from the window service, or null
    int32_t wl, wt, wr, wb; // the document's window rectangle: left, top, right, bottom
    t_symbol* title;        // window title
    t_box* boxes;           // most recent first
    long nboxes;
    long ncords;
    t_box* box;    // containing box, or null
    void* saved_P; // "#P" and "#B" bindings when created, restored by pop
    void* saved_B;
    int16_t saved_ox, saved_oy; // loading origin offset when created
    int32_t origin_x, origin_y; // view origin ("origin")
    t_symbol* font_name;        // current "window setfont" font: name, number (-1 none), size
    int16_t font_num;
    int16_t font_size;
    int16_t save_fnum; // last font written while saving (-1 none)
    int16_t save_fsize;
    bool save_font_written; // a font record was written in this block (the reader imposes it)
    uint32_t lb_mark; // the loadbang pass this patcher last took part in (as wide as the pass numbers)
    bool loading;    // between its creation and its pop
    bool freeing;
    bool nodraw; // drawing disabled
    bool locked;
    bool held; // held by a box
    bool bglock;
    bool binary;        // written as a binary document
    bool font_unbound;  // the setfont name is new: bind it to the next box's number
    bool vis_requested; // asked to show its window (kept without a window service)
    t_symbol* filename; // set by `filename` after loading
    t_path path;
    short format;  // 0 text, 1 binary, 2 compact binary
    t_box* target; // current target box
    kiv::patcher::State st;
};

namespace kiv::patcher {

// ---------------------------------------------------------------------------
// Classes (defined by init)

extern t_method_entry* g_patcher_class;
extern t_method_entry* g_objectbox_class;
extern t_method_entry* g_bogus_class;
inline bool is_patcher(const void* x) {
    return is_live(x) && static_cast<const t_object*>(x)->methods == g_patcher_class;
}
// True for a live patcher, for pointers that may be anything (a symbol's
// binding): looked up among the patchers made, never read.
bool known_patcher(const void* x);
inline bool is_objectbox(const t_box* b) {
    return b && (b->b_private & kObjectBox);
}

void define_patcher_class();
void define_box_classes();
void define_inoutlet_classes();
void define_placeholder_class();
void install_registry_entries();

// ---------------------------------------------------------------------------
// Process-wide loading state

// The loading origin offset added to box and bend point coordinates.
extern int16_t g_origin_x, g_origin_y;
// Set by a `hidden` prefix; consumed by the next box (or cord).
extern bool g_hidden_next;

// Object box texts being evaluated (nested through abstractions; a document
// load starts again from 0).
extern int g_box_text_depth;
// True while the loader closes the blocks a document left open: the
// subpatchers kept in p boxes then are not reported one by one ("document
// ends inside a patcher" says it once).
extern bool g_closing_document;
// Memory ran out during the current load.
bool memory_low();

// ---------------------------------------------------------------------------
// Patchers

t_patcher* patcher_make(long left, long top, long right, long bottom, bool placeholder);
// pop: restores the bindings, queues the loadbang, makes it the newest.
void* patcher_pop(t_patcher* p, long show);
// Pops every patcher block still open above p ("#P" bound to a patcher
// being built inside p); they become subpatchers waiting for a box.
void unwind_strays(t_patcher* p);
// A subpatcher that ended inside p without a box yet, and one that got its
// box. At p's pop the remaining ones are kept in "p" boxes.
void patcher_add_orphan(t_patcher* parent, t_patcher* child);
// Forgets a finished subpatcher block waiting for its box; true when it was
// waiting in `parent`.
bool patcher_forget_orphan(t_patcher* parent, t_patcher* child);
// The block of p ends: its placeholders still reading an embedded block
// give "#BP" back.
void placeholders_block_ended(t_patcher* p);
// The window service's operations for this patcher (nothing without one).
void window_open(t_patcher* p);
bool window_begin_draw(t_patcher* p);
void window_end_draw(t_patcher* p);
void window_erase(t_patcher* p, const t_rect& r);
bool patcher_showing(t_patcher* p);
// Whether p's boxes can be drawn: its window shows, or p is shown inside a
// box (bpatcher) of a patcher whose window shows.
bool patcher_drawable(t_patcher* p);
WindowService* window_service();
void patcher_request_redraw(t_patcher* p);
// The font of the patcher window for new boxes.
short default_font(t_patcher* p);
// Links a box at the front of the list and the end of the index.
void list_add_front(t_patcher* p, t_box* b);
// Unlinks a box; false when it was not in the list.
bool list_remove(t_patcher* p, t_box* b);
// The index vector, rebuilt when stale (oldest first).
std::vector<t_box*>& ordered(t_patcher* p);
void toplevel_add(t_patcher* p);
void toplevel_remove(t_patcher* p);
// Variables (scripting names; script.cpp).
Variable* var_find(t_patcher* p, t_symbol* name);
Variable* var_of_box(t_patcher* p, t_box* b);
// The box's variable is removed (the box is going): its pvars are cleared.
void var_remove_box(t_patcher* p, t_box* b);
// `objectname`: names the most recent box unless the name is taken.
void* objectname_message(t_patcher* p, t_symbol* name);
void* script_message(t_patcher* p, t_symbol* s, long argc, t_atom* argv);
// The naming operations (thisobject's): false when the name is in use.
bool name_box(t_box* b, t_symbol* name);
void unname_box(t_box* b);
// Boxes removed while a message may still be travelling through them: they
// leave the patch at once (cords, list, name) and are freed from the
// low-priority queue. flush_deleted frees them now (those of p, or all).
void box_delete_later(t_box* b);
void flush_deleted(t_patcher* p);
size_t deleted_pending();
// Reorders the box list: `bringtofront` (front) or `sendtoback`.
void box_reorder(t_box* b, bool front);

// pvar objects (pvar.cpp): those of p bound to the name are connected to
// the box, disconnected, or cleared (the box is going).
void pvars_connect(t_patcher* p, t_symbol* name, t_box* b);
void pvars_disconnect(t_patcher* p, t_symbol* name);
void pvars_clear(t_patcher* p, t_symbol* name);
void define_pvar();

// thispatcher and the window settings (thispatcher.cpp).
void* window_message(t_patcher* p, t_symbol* s, long argc, t_atom* argv);
void* fullscreen_message(t_patcher* p, long on);
// The outlets that window queries and `path` answer through (those of the
// thispatcher whose message is being handled), or null.
extern t_outlet* g_query_left;
extern t_outlet* g_query_right;
void define_thispatcher();
// The window service's view of the window state (or the patcher's own).
void window_state_push(t_patcher* p);
void window_state_pull(t_patcher* p);
void window_hide(t_patcher* p);
void window_show(t_patcher* p);
void window_scroll(t_patcher* p, int h, int v);
// The bounds of the screen that holds the window (the frame's without one).
t_rect window_screen_bounds(t_patcher* p);

// ---------------------------------------------------------------------------
// Boxes

// Box classes: their objects never become the object of another box.
void note_box_class(t_method_entry* cls);
bool is_box_object(const void* x);
// Attaches an object to a box (the imbed takeover, or the leftmost-inlet
// flag and box_ready).
void box_attach(t_box* b, t_object* obj);
// Makes an object box from a newex/newobj record: newex evaluates the text,
// newobj takes the newest object (an invalid one gives a broken box).
// broken: the box is broken from the start and holds the text as it is
// (a record too long for the message stack).
t_box* objectbox_make(t_patcher* p, t_symbol* kind, long argc, t_atom* argv, bool newobj,
                      bool broken = false);
void box_mark_redraw(t_box* b);
// box_free in two steps: the box leaves its patcher (cords, list, name,
// target), then it and its object are freed.
void box_detach(t_box* b);
void box_release(t_box* b);
// The n-th outlet (0 the first) of the box's object; grows one when the box
// grows on demand. Null when none.
t_outlet* box_outlet(t_box* b, long n, bool grow);
// The receiver of inlet n of the box (0: the object itself when it receives
// there, else the first extra inlet); grows when allowed. Null when none.
void* box_inlet(t_box* b, long n, bool grow);
// The inlet number of a receiver of the box, or -1; the outlet number of an
// outlet, or -1.
long box_inlet_number(t_box* b, void* receiver);
long box_outlet_number(t_box* b, t_outlet* o);
// Writes the box's records (its psave).
void box_save(t_box* b, t_binbuf* doc);
void* objectbox_psave(t_box* b, t_binbuf* doc);
void patcher_set_filename(t_patcher* p, t_symbol* name, t_path path, short format);
// Subpatcher inlet and outlet boxes: the port of the patcher they made.
bool is_inletbox(t_box* b);
bool is_outletbox(t_box* b);
// An inlet or outlet box is being freed: its port and the outer cords go.
void inoutlet_detach(t_box* b);
// Forgets a `comlet` text that no inlet or outlet box took: it belongs to
// the next such box of the same block only, never to a later block or
// document.
void drop_pending_comlet();
bool comlet_pending();
// Loads in progress (nested document loads).
size_t loads_in_progress();
// Patchers waiting for a loadbang pass.
size_t loadbang_queued();
// Puts the patcher's inlets and outlets in order by their boxes' left edges.
void order_ports(t_patcher* p);
// bpatcher boxes (bpatcher.cpp): the class and record; the box's inlets and
// outlets are those of the patcher it shows; the block of p ends with an
// embedding still open.
void define_bpatcher_class();
// Whether documents are looked up by name (set_abstractions_enabled): a
// bpatcher finds its document file the same way.
bool abstractions_enabled();
bool is_bpatcher(const t_box* b);
void bpatcher_ready(t_box* b);
// A document was saved: the box loads it again when it shows it from that
// file (document_saved).
void bpatcher_document_saved(t_box* b, t_symbol* name, t_path path);
// The context menu of a patcher loaded from its own document: offers "Open
// Original '<title>'" and, when chosen, opens (name, path) in a window of its
// own, in front. Non-null when the menu was offered.
void* offer_original(const char* title, t_symbol* name, t_path path);
void bpatchers_block_ended(t_patcher* p);
// The placeholder box of a record kind that has no class yet.
t_box* placeholder_make(t_patcher* p, t_symbol* kind, long argc, t_atom* argv);

// ---------------------------------------------------------------------------
// Cords

void* connect_boxes(t_patcher* p, long a, long b, long c, long d, int nbends, const long* bends);
// The same for two boxes (outlet b of src, inlet d of dst, numbered from 0,
// grown on demand); the cord, or null (reported).
Cord connect_pair(t_patcher* p, t_box* src, long b, t_box* dst, long d, int nbends,
                  const long* bends);
void cord_set_color(const Cord& c, int color);
void cord_free(t_patcher* p, const Cord& c);
// Frees every cord of the patcher.
void cords_free_all(t_patcher* p);
// Frees every cord from or to the box.
void cords_free_box(t_patcher* p, t_box* b);
// The box moved or was resized from old: a bend point of its cords that was
// level with the moved end follows it.
void cords_box_moved(t_patcher* p, t_box* b, const t_rect& old);
// Re-sorts every outlet of the patcher with more than one cord (right to
// left by destination).
void resort(t_patcher* p);
// Re-sorts the cords of one outlet.
void resort_outlet(t_patcher* p, t_outlet* o);

// Patcher messages defined with the cords, subpatchers and the writer.
void* connect_message(t_patcher* p, long a, long b, long c, long d);
void* fasten_message(t_patcher* p, t_symbol* s, long argc, t_atom* argv);
void* hook_message(t_patcher* p, t_object* a, long outno, t_object* b, long inno);
void* lcolor_message(t_patcher* p, long n);
void* imbed_message(t_patcher* p, t_box* b);
// The takeover itself: b becomes p's containing box.
void* imbed_into(t_patcher* p, t_box* b);
void* save_message(t_patcher* p, t_binbuf* doc);
// save_to without telling the open patchers.
int write_to(t_patcher* p, const char* name, t_path path);
void* psave_message(t_patcher* p, t_binbuf* doc);
// Appends one record to a document: head atoms as given, then atoms with
// the symbols "#0".."#9" (the default arguments) turned back into $0..$9,
// then ";". No length limit.
// stored: the atoms are box content (separators and $ atoms) and are
// written in stored form.
void append_record(t_binbuf* doc, const t_atom* head, long nhead, const t_atom* atoms, long n,
                   bool stored);
// Registry entries of boxes (vnewex, vinlet, comlet, ...).
void install_box_registry_entries();
void install_abstraction_resolver();
// The placeholder patcher that absorbs a block while memory is low or when
// blocks nest too deep.
bool is_placeholder_patcher(const void* x);
// Frees the placeholder patchers made while memory was low.
void free_placeholders();

// ---------------------------------------------------------------------------
// Loadbang

void loadbang_enqueue(t_patcher* p);
void loadbang_forget(t_patcher* p);  // the patcher is being freed
void loadbang_message(t_patcher* p); // the patcher's `loadbang`
bool load_in_progress();
// At the start of an outermost load: empties the queue unless loadbangs are
// suspended or a pass is running.
void loadbang_clear_queue();
// The loadbang pass over the queue.
void loadbang_run_queue();
bool loadbang_suspended();
// A new patcher made while a document is read: the load keeps track of the
// patchers made at its top level.
void load_note_patcher(t_patcher* p);
// A patcher freed while documents are read.
void load_forget_patcher(t_patcher* p);
// The record proxy bound to "#N" while a document is evaluated (init).
void define_record_proxy();
// The name of the document being read (its display name), or null.
t_symbol* load_document_name();
// The onecopy class; its constructor enters the registry (init).
void define_onecopy();
// An object made by one of the document's "#N" records was put in a box.
void load_adopted(void* x);

// ---------------------------------------------------------------------------
// Fonts

void font_setfont(t_patcher* p, t_symbol* name, long size);
// The table that font names learned while reading p go to: the current
// load's while p is being read, else its document root's.
LearnedFonts& learned_fonts(t_patcher* p);
// The font of a box record's font value, after a setfont in force.
void font_for_box(t_patcher* p, long value, short* fnum, short* fsize);

// Font names for one document write (save_to_binbuf). A box whose font
// number has no name, written after a font record of its block, would read
// back in the recorded font; the write notes such numbers, and the writer
// writes the document again with a name made up for each (see fonts.cpp).
class FontWrite {
  public:
    explicit FontWrite(t_patcher* root);
    ~FontWrite();
    FontWrite(const FontWrite&) = delete;
    FontWrite& operator=(const FontWrite&) = delete;
    // Names the numbers noted since the last call; true when there were any
    // (the write must be done again).
    bool name_needed();

  private:
    friend t_symbol* write_font_name(short fontnum);
    friend void write_font_needed(short fontnum);
    t_patcher* root_;
    FontWrite* outer_;
    FontTable names_;
    std::vector<int16_t> needed_;
};

// ---------------------------------------------------------------------------

} // namespace kiv::patcher
