/* Drawing services: colours, strings, cursors, the pointer, mouse drags,
 * and pictures through offscreen worlds.
 *
 * Points, rectangles and colours have the toolbox's layouts: a point is
 * vertical then horizontal, a rectangle top, left, bottom, right (bottom and
 * right exclusive), a colour three unsigned 16-bit components. Offscreen
 * worlds and bit maps are the toolbox's; plug-ins hold them as opaque
 * pointers. Every function here runs on the main thread only: the scheduler
 * thread never draws (it defers drawing, see kiv/sched.h). */
#ifndef KIV_DRAWING_H
#define KIV_DRAWING_H

#include "kiv/base.h"

KIV_BEGIN_DECLS

typedef struct {
    int16_t v, h;
} t_point;

typedef struct {
    uint16_t red, green, blue;
} t_rgbcolor;

KIV_STATIC_ASSERT(sizeof(t_point) == 4, "point: vertical, horizontal");
KIV_STATIC_ASSERT(sizeof(t_rect) == 8, "rect: top, left, bottom, right");
KIV_STATIC_ASSERT(sizeof(t_rgbcolor) == 6, "colour: red, green, blue");

/* A toolbox offscreen world and a toolbox bit map (opaque). */
typedef struct kiv_gworld* t_gworld;
typedef struct kiv_bitmap t_bitmap;

/* Called for a mouse drag: pt in the coordinates of the port that was
 * current when the drag began; flag 1 while the button is down, 0 once at
 * the end. */
typedef void (*t_dragfn)(void* data, t_point pt, short flag);

/* Colours. */

/* Sets the foreground colour to the box colour table entry of the box's
 * colour index (the top four bits of the box's flags word). */
KIV_API void box_color(void* box);
/* Copies box colour table entry index (0 to 15) into *color; context is
 * ignored. Other indexes leave *color unchanged. */
KIV_API void box_getcolor(void* context, short index, t_rgbcolor* color);
/* Copies palette entry index into *color; context is ignored. An index the
 * palette does not hold gives black. */
KIV_API void palette_getcolor(void* context, short index, t_rgbcolor* color);
/* Sets the current port's foreground or background colour to palette entry
 * index (ignored when the palette does not hold it). */
KIV_API void forecolor(short index);
KIV_API void backcolor(short index);
/* Fills info[0..5] with 1, 32, 1, 1, 480, 640 and returns info. */
KIV_API short* colorinfo(short* info);
/* Whether drawing in the patcher's window is in colour (nonzero) or not. */
KIV_API short usecolor(void* patcher);

/* Strings. */

/* Draws the zero-terminated Mac Roman text (at most 255 characters) at the
 * pen in the current port's font; the pen advances. */
KIV_API void drawstr(const char* text);

/* Cursors and the pointer (screen coordinates; nothing happens without a
 * display). */

/* Shows cursor kind 1 to 8 (1 the arrow, 2 watch, 3 I-beam, 5 cross, 7 none)
 * unless it is the current kind; other kinds are only remembered. */
KIV_API void wind_setcursor(short kind);
/* Moves the pointer to pt. */
KIV_API void movecursor(t_point pt);
KIV_API void MoveMouseTo(t_point* pt);
/* Moves the pointer to the centre of *r. */
KIV_API void MoveToCenter(t_rect* r);

/* Mouse drags. */

/* Starts a drag: fn(data, point, 1) on each movement while the button is
 * down, fn(data, point, 0) once at the release. A drag in progress with
 * another function first gets its final call. */
KIV_API void wind_drag(t_dragfn fn, void* data, t_point pt);
/* Every movement of the current drag is passed on, even to the same point. */
KIV_API void wind_noworrymove(void);

/* Pictures through offscreen worlds. */

/* Copies src of the world's pixels to dst of the bit map dstbits (normally
 * the current port's) in copy mode, with the port's colours reset to black
 * and white. */
KIV_API void CopyFromGWorld(t_gworld world, const t_bitmap* dstbits, const t_rect* src, const t_rect* dst);
/* *world becomes a new world holding picture resource id drawn at its frame
 * moved to the origin, or NULL when the picture is missing. The caller owns
 * the world. */
KIV_API void GWorldFromPict(t_gworld* world, short id);

KIV_END_DECLS

#endif
