/* The user-interface controls' services for plug-ins: the small number
 * field (num_*) that draws and drags a number inside a plug-in's own box,
 * and the preset collection calls (preset_*) by which an object answers
 * "preset" with one record of its state.
 *
 * Threads: main thread only (drawing, mouse tracking, preset capture). */
#ifndef KIV_CONTROLS_H
#define KIV_CONTROLS_H

#include "kiv/classes.h"
#include "kiv/drawing.h"

KIV_BEGIN_DECLS

typedef struct kiv_numfield t_numfield;

/* Text of a value: writes into buffer (at least 256 bytes) and returns the
 * text to draw, or NULL for the plain decimal value. */
typedef char* (*t_numformat)(t_numfield* field, long value, char* buffer);
/* The new value of a drag step of delta (positive: upward). */
typedef long (*t_numtrack)(t_numfield* field, long value, long delta);
/* Told of the value while dragging and once at the end. */
typedef void (*t_numaction)(void* data, t_numfield* field, long value);

/* Number field options. */
enum {
    NUM_RIGHT = 0x2,    /* right-aligned, 2 pixels from the right edge */
    NUM_LEFT = 0x4,     /* left-aligned, 3 pixels from the left edge */
    NUM_FRAME = 0x8,    /* framed */
    NUM_NOACTION = 0x20, /* the action is called only at mouse-up */
    NUM_BOLD = 0x40,    /* bold text */
    NUM_FREE = 0x80     /* the field frees itself at the end of num_track */
};

/* The number field record. */
struct kiv_numfield {
    t_object n_ob;
    int32_t n_max, n_min;
    int32_t n_value;
    t_numformat n_format;
    t_numaction n_action;
    t_numtrack n_track;
    void* n_data;
    t_rect n_rect;
    int16_t n_lastv;
    int16_t n_hilite;
    int16_t n_font, n_size;
    int32_t n_options;
    void* n_port; /* the port current when the field was made */
};

KIV_STATIC_ASSERT(offsetof(struct kiv_numfield, n_max) == sizeof(t_object), "numfield: limits first");
KIV_STATIC_ASSERT(offsetof(struct kiv_numfield, n_format) == sizeof(t_object) + 16,
                  "numfield: functions after the value");
KIV_STATIC_ASSERT(offsetof(struct kiv_numfield, n_rect) == sizeof(t_object) + 16 + 4 * sizeof(void*),
                  "numfield: rectangle after the user data");

/* A new number field in the rectangle (local coordinates of the current
 * port), value clamped to minimum..maximum. The caller owns it (freeobject)
 * unless NUM_FREE hands it to num_track. format and track may be NULL. */
KIV_API t_numfield* num_new(short top, short left, short bottom, short right, t_numformat format,
                            t_numtrack track, long options, long minimum, long maximum, long value,
                            short font, short size);
/* Draws the field into the current port. */
KIV_API void num_draw(t_numfield* field);
/* Highlights (1) or unhighlights (0) the field: inverts its rectangle when
 * the state changes. */
KIV_API void num_hilite(t_numfield* field, short state);
/* Nonzero when pt lies in the field's rectangle. */
KIV_API short num_test(t_numfield* field, t_point pt);
/* Clamps and stores the value; draws it when redraw is nonzero and the
 * value changed. */
KIV_API void num_setvalue(t_numfield* field, long value, short redraw);
/* Starts dragging the field from pt (the button is down): the value follows
 * the vertical movement; action(data, field, value) is told as described at
 * t_numaction. Returns at once; the drag ends at the button's release. */
KIV_API void num_track(t_numfield* field, t_point pt, t_numaction action, void* data);

/* Preset capture: each appends one record to the snapshot a preset box is
 * collecting and does nothing when none is. */
/* Appends a message built from the letters (l a long, f a double, s a
 * t_symbol*, o an object pointer; at most 32). */
KIV_API void preset_store(const char* letters, ...);
/* Appends: the object, its class name, int, value. */
KIV_API void preset_int(void* object, long value);
/* Appends: the object, its class name, set, value. */
KIV_API void preset_set(void* object, long value);

KIV_END_DECLS

#endif
