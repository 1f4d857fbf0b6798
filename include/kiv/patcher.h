/* Patchers, boxes and documents.
 *
 * A patcher holds one patch: its boxes (most recent first), the patch cords
 * between them and, when the program has windows, its window. Every box
 * class begins with the box record below; a box either is its object
 * (user-interface boxes) or holds one (an object box holds the object made
 * from its text). A patcher owns its boxes and cords, a box owns its object.
 *
 * Threads: everything here runs on the main thread (document loading,
 * building and freeing boxes, drawing). */
#ifndef KIV_PATCHER_H
#define KIV_PATCHER_H

#include "kiv/classes.h"
#include "kiv/outlets.h"

KIV_BEGIN_DECLS

typedef struct kiv_patcher t_patcher;
struct kiv_binbuf;
struct kiv_atombuf;

/* Box flags (b_flags). */
enum {
    BOX_INLETBOX = 0x0001,  /* a subpatcher's inlet box */
    BOX_OUTLETBOX = 0x0002, /* a subpatcher's outlet box */
    BOX_RECEIVES = 0x0008,  /* the object receives at the leftmost inlet itself */
    BOX_FRAME = 0x0010,     /* draw a frame */
    BOX_DRAWN = 0x0020,     /* has been drawn on screen */
    BOX_REDRAW = 0x0040,    /* a redraw is pending */
    BOX_CREATOR1 = 0x0080,  /* creator bit 1 */
    BOX_SELECTED = 0x0800,  /* selected (for one ordering operation) */
    BOX_COLORMASK = 0xF000  /* box colour index (bits 12 to 15) */
};
/* More flags (b_moreflags). */
enum {
    BOX_HIDDEN = 0x0004,       /* not drawn while the patcher is locked */
    BOX_TARGET = 0x0010,       /* highlighted as the keyboard target */
    BOX_GROWS = 0x0800,        /* makes missing inlets and outlets when a cord needs them */
    BOX_SHOWSPATCHER = 0x1000, /* shows a patcher inside itself */
    BOX_OUTERSHOWN = 0x2000    /* that box's outer window is showing */
};
/* Layer flags (b_layer). */
enum {
    BOX_LAYER_FRONTDRAW = 0x01,   /* boxes in front of it are being redrawn */
    BOX_LAYER_NOCLICK = 0x02,     /* clicks ignored */
    BOX_LAYER_BACKGROUND = 0x04,  /* in the background layer */
    BOX_LAYER_TRANSPARENT = 0x08, /* transparent */
    BOX_LAYER_CLIPPED = 0x10      /* drawn clipped against the boxes in front of it */
};

/* Creator words of box_new for object boxes and for a subpatcher's inlet
 * and outlet boxes. */
#define BOX_CREATOR_OBJECT 2560
#define BOX_CREATOR_INOUTLET 2562

/* The box record every box class begins with. */
typedef struct kiv_box {
    t_object b_ob;    /* for a box holding an object: that object's inlet and outlet chains */
    uint16_t b_flags; /* BOX_... above and the colour index */
    int16_t b_fontsize;
    int16_t b_fontnum;
    uint16_t b_moreflags; /* BOX_HIDDEN ... and the creator bits */
    uint8_t b_layer;      /* BOX_LAYER_... */
    uint8_t b_private;    /* the patcher's own marks; plug-ins leave it alone */
    int16_t b_unused;
    int32_t b_saveindex;        /* position in the box list while the patcher is written */
    struct kiv_box* b_savelink; /* the previous box while the patcher is written */
    t_handle b_region;          /* clip region of the drawing bracket, or NULL */
    t_rect b_rect;              /* window coordinates */
    struct kiv_box* b_next;     /* next box of the box list (toward older boxes) */
    t_patcher* b_patcher;       /* the patcher owning the box */
    t_object* b_object;         /* the object shown (the box itself for interface boxes), or NULL */
} t_box;

KIV_STATIC_ASSERT(offsetof(t_box, b_flags) == sizeof(t_object), "box: flags follow the header");
KIV_STATIC_ASSERT(offsetof(t_box, b_layer) == sizeof(t_object) + 8, "box: layer flags");
KIV_STATIC_ASSERT(offsetof(t_box, b_saveindex) == sizeof(t_object) + 12, "box: save index");
KIV_STATIC_ASSERT(offsetof(t_box, b_savelink) == sizeof(t_object) + 16, "box: save link");
KIV_STATIC_ASSERT(offsetof(t_box, b_rect) == sizeof(t_object) + 16 + 2 * sizeof(void*),
                  "box: rectangle");
KIV_STATIC_ASSERT(offsetof(t_box, b_object) == sizeof(t_object) + 24 + 4 * sizeof(void*),
                  "box: object last");
KIV_STATIC_ASSERT(sizeof(t_box) == sizeof(t_object) + 24 + 5 * sizeof(void*), "box size");

/* ---- boxes ------------------------------------------------------------- */

/* Initialises the box part of a freshly made box object of patcher p: the
 * rectangle (plus the loading origin offset), the creator word's flags, the
 * pending hidden mark, the default font; puts it at the front of the box
 * list and marks it for redrawing. */
KIV_API void box_new(t_box* b, t_patcher* p, short creator, short left, short top, short right,
                     short bottom);
/* Takes the object's inlet and outlet chains as the box's and lays out
 * their positions. */
KIV_API void box_ready(t_box* b);
/* Removes the box from its patcher: its cords, then the box and its object. */
KIV_API void box_free(t_box* b);
/* Nonzero when the box may be drawn now. */
KIV_API short box_visible(t_box* b);
/* 0 when the caller may draw the box now (then call box_enddraw), nonzero
 * when it must not draw. */
KIV_API short box_nodraw(t_box* b);
/* Ends the drawing bracket begun by box_nodraw. */
KIV_API void box_enddraw(t_box* b);
/* Erases the box's area and schedules the redraw of what was behind it. */
KIV_API void box_erase(t_box* b);
/* Redraws the box and whatever overlaps it now. */
KIV_API void box_invalnow(t_box* b);
/* Resizes the box (width, height), lays it out again, moves its cord ends. */
KIV_API void box_size(t_box* b, short width, short height);
/* The box's patcher's locked state. */
KIV_API short box_ownerlocked(t_box* b);
/* Makes the box the program's keyboard target (NULL: none). */
KIV_API void hilite_settarget(t_patcher* p, t_box* b);
/* The horizontal offset of inlet n (0: the leftmost) or outlet n of the box
 * from its left edge; -1 when there is no such inlet or outlet. */
KIV_API short box_inletoffset(t_box* b, short n);
KIV_API short box_outletoffset(t_box* b, short n);
/* Reads a box record's numbers: values[0] left and values[1] top (50 and 50
 * unless both are longs), values[2] width (default_width unless a long),
 * values[3..7] the next five longs (0 when absent or not longs). */
KIV_API void patchbox(long argc, const t_atom* argv, short default_width, long* values);

/* ---- patchers ---------------------------------------------------------- */

/* True when the object is a patcher (false for NULL). */
KIV_API short ispatcher(const void* x);
/* The object's answer to `subpatcher` for *index (a patcher it holds), or
 * NULL when it has no such method; then *index += 1. The method is called
 * as m(x, index, arg) with index a long. Main thread. */
KIV_API void* object_subpatcher(t_object* x, long* index, void* arg);
/* Calls fn(p, arg) for every open top-level patcher and, depth first, for
 * every patcher inside it (subpatchers, abstractions, and the answers of
 * object_subpatcher for its other boxes); stops as soon as fn returns
 * nonzero. fn may not free patchers. Main thread. */
typedef long (*t_patcher_eachdo_fn)(t_patcher* p, void* arg);
KIV_API void patcher_eachdo(t_patcher_eachdo_fn fn, void* arg);
/* Writes the font record "#P window setfont name size" into doc when the
 * font differs from the last one written for this patcher. */
KIV_API void patcher_saveboxfont(t_patcher* p, struct kiv_binbuf* doc, short fontnum,
                                 short fontsize);
KIV_API void box_savefont(t_box* b, struct kiv_binbuf* doc);
/* While a "window setfont" record is in force, replaces *fontnum and
 * *fontsize by that font's. */
KIV_API void patcher_getboxfont(t_patcher* p, short* fontnum, short* fontsize);
/* Forgets the "window setfont" font. */
KIV_API void patcher_clearsetfont(t_patcher* p);
/* Decodes the font value of a text box record into *fontnum and *fontsize. */
KIV_API void patcher_decodefont(long value, short* fontnum, short* fontsize);

/* Nonzero when the box is an object box (one made from a text). */
KIV_API short isnewex(t_box* b);
/* Nonzero when the object box's object has a method for the selector. */
KIV_API short newex_knows(t_box* b, t_symbol* selector);
/* The stored text of an object box (owned by the box; read only), or NULL
 * for other boxes. Main thread. */
KIV_API const struct kiv_atombuf* textbox(t_box* b);
/* Registers x as the object the patcher's close question (`okclose`) is
 * forwarded to (NULL: none). x is not owned. Main thread. */
KIV_API void patcher_okclose(t_patcher* p, t_object* x);
/* Moves the bounds of the dialog resource ('DLOG' id, found through the open
 * resource files) so that the dialog does not cover r, a rectangle in the
 * patcher's window (local coordinates): below it, else above it, else to
 * its right. The resource keeps its other data; nothing happens when there
 * is no such resource or they do not meet. Main thread. */
KIV_API void patcher_avoidrect(const t_rect* r, short dialog_id, t_patcher* p);

/* ---- documents --------------------------------------------------------- */

/* Finds a patch document of that name in the search path, loads it with the
 * default arguments and brings it to the front; the loaded patcher or NULL. */
KIV_API void* stringload(const char* name);
/* Loads the document name in folder path with the default arguments; a file
 * that is not a patch is opened as text. The loaded patcher or NULL. */
KIV_API void* fileload(const char* name, t_path path);
/* Loads with real arguments: $0 a new unique number, $1 to $9 the first nine
 * of argv. The third argument is not read. NULL while memory is low. */
KIV_API void* intload(const char* name, t_path path, t_symbol* ignored, long argc, t_atom* argv,
                      short flag);
/* Holds the loadbang pass of documents loaded from now on. */
KIV_API void loadbang_suspend(void);
/* Releases it and, when no document is loading, runs the queued loadbangs. */
KIV_API void loadbang_resume(void);

KIV_END_DECLS

#endif
