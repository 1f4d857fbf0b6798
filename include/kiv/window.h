/* Document windows: the window record ("wind") and the program's window list.
 *
 * A window record is an object of the program's own record class (its class
 * name is empty) that keeps one document window inside the main frame for
 * its owner object: its place, title, scroll values, dirty state and file
 * identity. The program turns events for the window into messages to the
 * owner (below) and runs the close-and-save question. Freeing the record
 * (freeobject) hides its window. Points and rectangles are in the frame's
 * coordinates ("screen" below) unless a message says "local": local points
 * have the scroll values at the drawing area's top-left.
 *
 * Messages the owner may define (looked up by name when needed; a message
 * the owner lacks is skipped). Each is called with the window's port
 * current, as the prototype written after it, with `x` the owner:
 *   update    void* (*)(x)                      draw; the clip is the area to draw, already
 *                                               erased, the pen at the first text line
 *   click     void* (*)(x, t_point local, long double_click, long modifiers)
 *   mouseup   void* (*)(x, t_point local, long modifiers)
 *   key       void* (*)(x, long character, long modifiers, long keycode)  non-NULL: used
 *   activate  void* (*)(x, long active)
 *   idle      void* (*)(x, t_point local, long modifiers)   the pointer moved over the
 *                                               content; sets the cursor (the arrow without it)
 *   scroll    void* (*)(x)                      wind_defaultscroll changed a scroll value
 *   oksize    void* (*)(x, short* width, short* height)    before a resize; may change them
 *   wsize     void* (*)(x, long width, long height)        after a resize or zoom
 *   otclick   void* (*)(x, t_point screen)      Alt-click in the title bar
 *   close     void* (*)(x)                      the window is closed (wind_close)
 *   invis     void* (*)(x)                      closed while it may only be hidden
 *   okclose   void* (*)(x, char* prompt, short* answer)    before the save question:
 *                                               answer 2 don't save, 3 close without asking,
 *                                               4 cancel, anything else asks the user
 *   saveto    void* (*)(x, const char* name, long path)    save; NULL (0) when saved
 *   wdrop     void* (*)(x, t_point local, long count, const char** names)  files
 *                                               dropped on the window (full names)
 *   fixwind   void* (*)(x)                      the front window changed after a close
 *   chkmenu   void* (*)(x, t_menustate* state)  before the menus show, while the window is
 *                                               in front: the Edit items it offers (below).
 *                                               Without it Cut, Copy, Paste and Clear stay
 *                                               enabled and Undo is as wind_setundo set it
 *   undoitem  void* (*)(x, char* text)          before the menus show: the Undo item's text
 *                                               into 256 zeroed bytes; left empty, "Undo"
 *   undo, cut, copy, paste, clr  void* (*)(x)   the Edit menu's commands, window in front
 *
 * Creation flags (the flags word of wind_new): */
#ifndef KIV_WINDOW_H
#define KIV_WINDOW_H

#include "kiv/base.h"
#include "kiv/classes.h"
#include "kiv/drawing.h"

KIV_BEGIN_DECLS

enum {
    WIND_SHOW = 0x1,         /* show at once */
    WIND_GROWBOX = 0x2,      /* grow box (the drawing area leaves out the bar strips) */
    WIND_HSCROLL = 0x4,      /* horizontal scroll bar */
    WIND_VSCROLL = 0x8,      /* vertical scroll bar */
    WIND_CLOSEBOX = 0x10,    /* close box */
    WIND_KEEPTITLE = 0x20,   /* saving under a new name keeps the title */
    WIND_CORNERGROW = 0x40,  /* the 15 by 15 corner at bottom right sizes the window */
    WIND_KIND512 = 0x100,    /* window kind 512 */
    WIND_NOTITLE = 0x200,    /* kind 2: no title bar text, no close box */
    WIND_DIVIDER = 0x400,    /* with WIND_HSCROLL: room reserved left of the bar */
    WIND_ZOOMBOX = 0x800,    /* zoom (maximise) box */
    WIND_CLICKFRONT = 0x1000, /* a click while behind only brings it to front */
    WIND_FLOATING = 0x4000,  /* kind 1057: floating palette, above document windows */
    WIND_TOPLEVEL = 0x40000  /* free-standing (kept as a window of the frame here) */
};

/* A toolbox window of the frame (opaque). */
typedef struct kiv_syswind t_syswind;
/* A drawing port (opaque). */
typedef struct kiv_grafport t_grafport;

/* The window record. Field order and sizes are fixed (64-bit, natural
 * alignment). The program writes every field; owners read them and may set
 * w_hideonly, w_nosave and w_scrollstep directly. */
typedef struct kiv_wind {
    t_object w_ob;
    int16_t w_left, w_right, w_top, w_bottom; /* content rectangle, screen (note the order) */
    int16_t w_hsval, w_vsval;                 /* scroll values */
    int16_t w_scrollstep;                     /* arrow step, 10 */
    int16_t w_hideonly;                       /* nonzero: closing only hides */
    char w_open;                              /* the toolbox window exists and shows */
    char w_hasfile;                           /* the title names a file saving writes to */
    char w_growbox, w_closebox, w_hscroll, w_vscroll;
    char w_dirty;                             /* changed since saved */
    char w_nosave;                            /* nonzero: no save question */
    char w_binformat;                         /* save format, 2 by default */
    char w_fontnum;                           /* the application's default font */
    int16_t w_fontsize;
    int16_t w_sizeindex;                      /* of w_fontsize in 9 10 12 14 16 18 20 24, else 0 */
    int16_t w_vsmax;                          /* vertical scroll maximum */
    void* w_vbar;                             /* scroll bar controls: the window draws its */
    int16_t w_hsmax;                          /* bars itself, so these stay NULL */
    void* w_hbar;
    t_object* w_owner;
    method w_idle;                            /* the owner's "idle", or NULL */
    char w_title[80];                         /* zero-terminated, "Untitled" at first */
    t_path w_path;                            /* the file's folder */
    int16_t w_kind;                           /* 512, 2, 1057 or 0 (from the flags) */
    char w_slot;                              /* placement slot, 127 none */
    int32_t w_flags;                          /* as given to wind_new */
    char w_cornergrow, w_kind512, w_notitle, w_divider, w_zoombox, w_clickfront, w_floating,
        w_toplevel;                           /* one byte per flag bit */
    int16_t w_reserve;                        /* width reserved left of the horizontal bar */
    t_syswind* w_syswind;                     /* the toolbox window, NULL while hidden
                                                 (the program's own windows keep theirs) */
    char w_createonshow;                      /* 1 until the toolbox window is made */
} t_wind;

KIV_STATIC_ASSERT(offsetof(t_wind, w_left) == 32, "wind: rectangle after the header");
KIV_STATIC_ASSERT(offsetof(t_wind, w_open) == 48, "wind: flags after the scroll words");
KIV_STATIC_ASSERT(offsetof(t_wind, w_fontsize) == 58, "wind: font size");
KIV_STATIC_ASSERT(offsetof(t_wind, w_vbar) == 64, "wind: vertical bar");
KIV_STATIC_ASSERT(offsetof(t_wind, w_hbar) == 80, "wind: horizontal bar");
KIV_STATIC_ASSERT(offsetof(t_wind, w_owner) == 88, "wind: owner");
KIV_STATIC_ASSERT(offsetof(t_wind, w_title) == 104, "wind: title");
KIV_STATIC_ASSERT(offsetof(t_wind, w_path) == 184, "wind: path");
KIV_STATIC_ASSERT(offsetof(t_wind, w_flags) == 192, "wind: flags word");
KIV_STATIC_ASSERT(offsetof(t_wind, w_reserve) == 204, "wind: reserved width");
KIV_STATIC_ASSERT(offsetof(t_wind, w_syswind) == 208, "wind: toolbox window");
KIV_STATIC_ASSERT(sizeof(t_wind) == 224, "wind: size");

/* The menu-state record "chkmenu" fills. The program sets each field to its
 * initial value before the call; the owner sets the answers it has. Undo
 * left at -1 keeps the state (and, without an "undoitem" text, the text)
 * wind_setundo last set. */
typedef struct kiv_menustate {
    int16_t m_undo;  /* Undo: 1 enabled, 0 disabled, -1 (initial) left alone */
    int16_t m_edit;  /* Cut, Copy and Clear together: 1 enabled, 0 (initial) disabled */
    int16_t m_paste; /* Paste: 1 enabled, 0 (initial) disabled */
} t_menustate;
KIV_STATIC_ASSERT(offsetof(t_menustate, m_edit) == 2, "menu state: Cut, Copy and Clear");
KIV_STATIC_ASSERT(offsetof(t_menustate, m_paste) == 4, "menu state: Paste");
KIV_STATIC_ASSERT(sizeof(t_menustate) == 6, "menu state size");

/* All of these run on the main thread only. */

/* Makes a window record for owner (not owned; owner should outlive it or free
 * it first). With left and top 0, right and bottom are the size and the
 * window is placed in the least used of 12 staggered slots. The caller owns
 * the record (freeobject). Shown at once with WIND_SHOW. NULL without a frame. */
KIV_API t_wind* wind_new(void* owner, short left, short top, short right, short bottom, long flags);
/* Shows the window (making its toolbox window the first time), brings it to
 * the front and draws it again. */
KIV_API void wind_vis(t_wind* w);
/* As wind_vis, but a newly shown window goes behind the front window. */
KIV_API void wind_backvis(t_wind* w);
/* Hides the window: its toolbox window goes, the record stays. */
KIV_API void wind_invis(t_wind* w);
/* Closes as the close box does, with the save question for a dirty window:
 * 0, or -1 when the user (or the owner's okclose) cancelled. */
KIV_API short wind_close(t_wind* w);
/* Sets the title (cut to 79 characters, copied); clears w_hasfile and sets
 * save format 2. flag is unused. */
KIV_API void wind_settitle(t_wind* w, const char* title, short flag);
/* Sets the title to a file name (copied) with its folder and save format,
 * and sets w_hasfile. */
KIV_API void wind_filename(t_wind* w, const char* name, t_path path, short format);
/* Sets the dirty flag. */
KIV_API void wind_dirty(t_wind* w);
/* Sets the scroll values, clamped to 0 .. maximum - 1, and moves the bars. */
KIV_API void wind_setsval(t_wind* w, short h, short v);
/* Sets the scroll maxima (negative becomes 0). */
KIV_API void wind_setsmax(t_wind* w, short hmax, short vmax);
/* Standard scroll-bar handling of a click at the screen point pt: 1 when pt
 * was in one of the window's bars (then the value moved and the owner got
 * "scroll"), else 0. page: the page step, 0 the bar's length less a step,
 * -1 half of it. */
KIV_API short wind_defaultscroll(t_wind* w, t_point pt, short page);
/* 1 when the screen point pt lies in the horizontal scroll bar. */
KIV_API short wind_inhscroll(t_wind* w, t_point pt);
/* Sets the save format. */
KIV_API void wind_setbin(t_wind* w, short format);
/* Makes the window's port current; returns the previous port (to give to
 * wind_restoreport), or NULL (nothing changed) when the window is not shown. */
KIV_API t_grafport* wind_setport(t_wind* w);
/* Makes port current again. */
KIV_API void wind_restoreport(t_grafport* port);
/* The same as wind_restoreport, under the patcher family's name. */
KIV_API void patcher_restoreport(t_grafport* port);
/* Sets the Undo item's text (copied, at most 255 characters) and state, shown
 * while the front window's owner leaves the Undo answer of chkmenu at -1. */
KIV_API void wind_setundo(const char* text, short enabled);
/* The toolbox window most recently added to the window list, or NULL. */
KIV_API t_syswind* wind_validwind(void);
/* The record's toolbox window, NULL while hidden (the program's own windows,
 * such as patcher windows, keep theirs). */
KIV_API t_syswind* wind_syswind(t_wind* w);
/* The window's native handle. Windows inside the frame have no system
 * window of their own: the handle is the toolbox window. NULL while hidden. */
KIV_API void* wind_gethwnd(t_wind* w);
/* The record whose toolbox window has the native handle, or NULL (also when
 * its owner is not a live object). */
KIV_API t_wind* wind_fromhwnd(void* native);

/* The program's window list: toolbox windows shown, newest last. */

/* Shows the toolbox window (and adds it to the list). */
KIV_API void syswindow_show(t_syswind* w);
/* Hides the toolbox window (and drops it from the list). */
KIV_API void syswindow_hide(t_syswind* w);
/* 1 when the toolbox window is in the list. */
KIV_API short syswindow_inlist(t_syswind* w);
/* 1 when the toolbox window shows. */
KIV_API short syswindow_isvisible(t_syswind* w);
/* 1 for a floating window. */
KIV_API short syswindow_isfloating(t_syswind* w);
/* The window record of a toolbox window, or NULL. */
KIV_API t_wind* syswindow_wind(t_syswind* w);
/* Moves the content's top-left corner to (left, top), screen. */
KIV_API void syswindow_move(t_syswind* w, short left, short top);
/* Sets the content's size. */
KIV_API void syswindow_size(t_syswind* w, short width, short height);

/* Patcher windows (the patcher is a t_patcher, kiv/patcher.h). */

/* The native handle of the patcher's window (see wind_gethwnd), or NULL. */
KIV_API void* patcher_gethwnd(void* patcher);
/* Makes the patcher window's port current; the previous port, or NULL
 * (nothing changed) when the patcher has no shown window. */
KIV_API t_grafport* patcher_setport(void* patcher);

KIV_END_DECLS

#endif
