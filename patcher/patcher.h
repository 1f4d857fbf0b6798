// The patcher subsystem's interface to the rest of the program: patchers,
// boxes, cords, loading documents and writing them back.
//
// The program's start-up calls init() once (after the kernel; it defines the
// patcher and box classes, fills the registry's built-in entries for
// patchers and boxes, and installs the registry's file fallback for
// abstractions). Documents are then loaded with load_document and written
// with save_document. Box classes that arrive later (message box, comment,
// number boxes, ...) register their document record with register_box_kind;
// until one is registered, records of that kind are kept whole by a
// placeholder box and written back unchanged.
//
// Threads: main thread only.
#pragma once

#include "kiv/patcher.h"
#include "kernel/kernel.h"

#include <string>
#include <vector>

namespace kiv::patcher {

// Defines the classes and installs the registry entries and hooks. Later
// calls do nothing.
void init();

// ---------------------------------------------------------------------------
// Documents

// Loads the patch document at a POSIX path. args: the document's arguments
// ($1..$9; $0 a new unique number) when has_args, otherwise the default
// arguments (the symbols "#0".."#9", as for a document opened by name). The
// loaded patcher, or null (reported on the console). The loadbang pass runs
// before it returns unless loadbangs are suspended or a load is already in
// progress.
t_patcher* load_document(const std::string& posix_path);
// How the last load of a file went (load_document, abstractions, fileload
// and friends): read and evaluated as a patch document (whatever it built),
// read but not a patch document, or not read at all (missing, not a regular
// file, unreadable, refused). Each is reported on the console by the load.
enum class LoadOutcome { loaded, not_patch, unreadable };
LoadOutcome last_load_outcome();
// The onecopy objects alive, oldest first: each with the patcher that was
// being loaded when it was made (null when none) and that document's name.
struct OneCopyEntry {
    t_object* object;
    t_patcher* patcher;
    t_symbol* name;
};
const std::vector<OneCopyEntry>& onecopy_list();
t_patcher* load_document(const std::string& posix_path, long argc, const t_atom* argv);
// Loads the document entry name of the open collective coll (binary: a
// "kivb" entry) with the arguments, as a document opened by the user.
t_patcher* load_collective_document(t_path coll, const std::string& name, bool binary, long argc,
                                    const t_atom* argv);
// Loads a document already read into a binbuf (not freed here). display is
// the name used in messages and kept as the patcher's file name.
t_patcher* load_binbuf(struct kiv_binbuf* doc, const std::string& display, t_path path,
                       const t_atom* args10);
// Writes the patcher as a text document ("kiv v2", then the patcher) to a
// POSIX path. The old file is replaced only once the new one is complete.
// 0, or nonzero (reported).
int save_document(t_patcher* p, const std::string& posix_path);
// Writes the patcher as its document (name) in folder path, as the window's
// Save does (text, or binary for a patcher marked binary), then tells every
// open patcher that the document was saved (document_saved). 0, or nonzero
// (reported).
int save_to(t_patcher* p, const char* name, t_path path);
// Every open patcher is told that the document (name, path) was saved:
// bpatcher boxes that show that document from its file load it again (later,
// from the queue), except the box that wrote it (writer, may be null).
void document_saved(t_symbol* name, t_path path, t_box* writer);
// Writes the patcher's document records (after "kiv v2") into doc. 0, or
// nonzero when memory ran out (reported).
int save_to_binbuf(t_patcher* p, struct kiv_binbuf* doc);
// True when the binbuf is a patch document (its first atom is kiv, "#N",
// new or table).
bool is_patch_document(struct kiv_binbuf* doc);

// A top-level patcher saved under a new name (the save dialog): its file
// name (and title), folder and whether it is written in the binary form.
void set_file(t_patcher* p, const std::string& name, t_path path, bool binary);
// Whether the patcher is written in the binary form (as it was read or last
// saved).
bool file_binary(t_patcher* p);

// Frees a patcher (a top-level one; a subpatcher goes with its box).
void free_patcher(t_patcher* p);
// Whether any top-level patcher is alive.
bool any_toplevel();
// Calls fn on every top-level patcher alive, oldest first (a copy of the
// list is walked, so fn may free patchers).
void each_toplevel(void (*fn)(t_patcher*, void*), void* arg);
// Frees every top-level patcher (shutdown).
void free_all();
// What the loader left behind once every patcher is freed: global bindings,
// pending texts, queues and lists that should be empty between documents.
// Empty when all is at rest (tests and the document fuzz target check it).
std::string leftover_state();

// Abstraction lookup: finds a document by class name in the search path.
// Installed into the registry's file fallback by init(); a test or a fuzz
// run may turn it off (bpatcher boxes then find no document file either). Documents may nest abstractions at most this deep.
void set_abstractions_enabled(bool on);
// The abstraction lookup itself, for a resolver installed later (the plug-in
// loader) that wants abstractions first: the object, or null; *found is set
// when a document of that name exists.
void* find_abstraction(t_symbol* name, long argc, t_atom* argv, bool* found);
constexpr int kMaxLoadDepth = 40;

// ---------------------------------------------------------------------------
// Patchers and boxes (read access for the other subsystems and tests)

t_box* first_box(t_patcher* p); // most recent; walk b_next
long box_count(t_patcher* p);
// The box at a document index (0 the most recent), or null. Constant time
// while no box has been removed or reordered since the last call.
t_box* box_at(t_patcher* p, long index);
long cord_count(t_patcher* p);
// The containing box of a subpatcher, or null.
t_box* containing_box(t_patcher* p);
t_symbol* title(t_patcher* p);
t_symbol* file_name(t_patcher* p);
t_path file_path(t_patcher* p);
// The box text of an object box (or a broken one), null for other boxes.
const struct kiv_atombuf* box_text(t_box* b);
// True for an object box whose object could not be made.
bool box_broken(t_box* b);
// The patcher's locked state (hidden boxes and cords are not drawn while
// locked).
bool locked(t_patcher* p);
// The topmost box at a point (window coordinates) that takes clicks: in a
// locked patcher not hidden boxes nor boxes that ignore clicks; background
// boxes as the layer settings say. Null when none.
t_box* hit_test(t_patcher* p, int h, int v);
// A cord as the window layer draws it: end points (window coordinates),
// bend points (x, y pairs), colour index (0 none), hidden mark.
struct CordView {
    t_box* src;
    t_box* dst;
    int16_t x0, y0, x1, y1;
    int nbends;
    const int16_t* bends;
    int color;
    bool hidden;
};
// Calls fn on every cord of p, oldest first (fn must not change cords).
void each_cord(t_patcher* p, void (*fn)(const CordView& c, void* arg), void* arg);

// ---------------------------------------------------------------------------
// Box kinds registered by the box classes

// Makes a box of a record kind (message, comment, button, ...) in patcher p
// from the record's atoms after the kind; returns the box or null.
using BoxMaker = t_box* (*)(t_patcher* p, t_symbol* kind, long argc, t_atom* argv);
void register_box_kind(t_symbol* kind, BoxMaker maker);
// The kind whose maker makes the box of a "user" record whose class makes
// no object; called with the kind `user` and the record's atoms (the class
// name first). Without one such records are kept by a placeholder.
inline t_symbol* user_fallback_kind() {
    return gensym("uibogus");
}
// A box kind's maker takes an object that the document's own "#N" records
// made (a preset's snapshots, a picture's data): the load no longer frees
// it at its end.
void adopt_record_object(void* obj);
// The box that holds the keyboard focus in p (hilite_settarget), or the
// box of p that shows the patcher holding it (a bpatcher); null when none.
t_box* keyboard_target(t_patcher* p);

// ---------------------------------------------------------------------------
// Fonts: font names for "window setfont" records. Numbers without a name
// write no font record. A name read from a document that is not known yet
// takes the number of the first box that follows it, so documents written
// elsewhere come back with the same numbers.
t_symbol* font_name(short fontnum); // null when it has none
short font_number(t_symbol* name);  // -1 when unknown
void font_define(short fontnum, t_symbol* name);

// ---------------------------------------------------------------------------
// Windows. A patcher's window and its drawing port are reached only through
// this service; with none installed (the default, and --nogui) a patcher has
// no window, nothing is ever showing and nothing is drawn.

struct WindowService {
    virtual ~WindowService() = default;
    // A window for the patcher with the document's rectangle (screen
    // coordinates); null when none can be made.
    virtual void* open(t_patcher* p, const t_rect& r) = 0;
    virtual void close(void* w) = 0;
    virtual void show(void* w) = 0;
    virtual void hide(void* w) = 0;
    virtual bool showing(void* w) = 0;
    virtual void set_title(void* w, const char* title) = 0;
    // Schedules (or does) the redraw of the boxes marked BOX_REDRAW.
    virtual void redraw_soon(void* w) = 0;
    // Makes the window's port current for drawing; false when it cannot.
    virtual bool begin_draw(void* w) = 0;
    virtual void end_draw(void* w) = 0;
    virtual void erase(void* w, const t_rect& r) = 0;
    // Sets or clears the window's dirty flag (the "dirty" and "clean"
    // messages).
    virtual void set_dirty(void* w, bool dirty) {}
    // The window's look as the patch set it (`window ... exec`): the flags
    // word (WIND_..., kiv/window.h), the kind, whether the title bar, the
    // grow box and the scroll bars show.
    virtual void set_look(void* w, uint32_t flags, int kind, bool title, bool grow, bool scroll) {}
    // The content rectangle (screen coordinates): read, and moved/resized.
    virtual bool get_rect(void* w, t_rect* r) { return false; }
    virtual void set_rect(void* w, const t_rect& r) {}
    virtual void set_scroll(void* w, int h, int v) {}
    // The screen (frame) bounds that hold the window; false when unknown.
    virtual bool screen_bounds(void* w, t_rect* r) { return false; }
    // A box showing a patcher inside itself (bpatcher), drawn from its
    // `update` with the outer window's port current: the inner patcher's
    // boxes and cords (null: none), clipped to the box, the frame when
    // asked, and a note (null: none) in the box's top-left corner over the
    // rest. The inner boxes hold the outer window's coordinates.
    virtual void draw_inside(t_box* box, t_patcher* inner, bool frame, const char* note) {}
    // A click (outer window coordinates) passed to the inner patcher's boxes.
    virtual void click_inside(t_box* box, t_patcher* inner, t_point pt, bool dbl, long mods) {}
    // From a click's handling (its window's port current): the pointer is
    // followed until the button is released; fn(data, point, 1) at each
    // movement and fn(data, point, 0) at the release, with points in the
    // coordinates of start. False when no drag can start.
    virtual bool drag(t_point start, void (*fn)(void* data, t_point pt, short down), void* data) {
        return false;
    }
    // Whether a drag is still followed (one can end without its release
    // call: its window was hidden or closed).
    virtual bool dragging() { return false; }
    // A pop-up menu of items (Mac Roman) at the pointer of the click being
    // handled; returns once it is answered: the index chosen, or -1
    // (dismissed, or no one to answer).
    virtual int popup(const std::vector<std::string>& items) { return -1; }
    // The drawing port of the window that shows p's boxes, made current:
    // the previous port, or null when p shows nowhere (patcher_setport).
    virtual void* setport(t_patcher* p) { return nullptr; }
    // The operating-system window that shows p's boxes, or null
    // (patcher_gethwnd).
    virtual void* native_window(t_patcher* p) { return nullptr; }
    // Limits the current port's clip to r as well.
    virtual void clip_to(const t_rect& r) {}
};
void set_window_service(WindowService* s); // null: none
// The patcher whose window p's boxes are drawn in: p itself, or for a
// patcher shown inside a bpatcher box (without its own window showing) the
// patcher around that box, and so on outwards.
t_patcher* drawing_patcher(t_patcher* p);
// Every patcher forgets its window (the service that made them is going).
void detach_windows();

// ---------------------------------------------------------------------------
// Hooks for the environment (each may stay null).
struct Hooks {
    // A file that is not a patch document, opened as text (name, path).
    void (*open_as_text)(const char* name, t_path path, bool binary) = nullptr;
    // A table document (the binbuf) opened as a table window; false when it
    // is no table after all (reported).
    bool (*open_table)(struct kiv_binbuf* doc, const char* name, t_path path) = nullptr;
};
extern Hooks g_hooks;

} // namespace kiv::patcher
