/* kvwindow: an object with a window of its own. "open" shows the window;
 * it shows how many clicks it heard and where the last one was; each click
 * is posted and its count goes out of the outlet. "dirty" marks the window
 * changed, so closing it asks whether to save.
 *
 * Shows the window record (kiv/window.h): wind_new with creation flags, the
 * messages the program sends to a window's owner (update, click, key,
 * wsize, saveto, close), wind_vis to show and draw again, wind_settitle,
 * wind_dirty, and freeing the record with the object.
 * "kvwindow 240 120": a window of 240 by 120 pixels, placed automatically. */
#include "kiv/kiv.h"

#include <stdio.h>

typedef struct {
    t_object ob;
    t_outlet* out;
    t_wind* wind;
    long clicks;
    t_point last;
} t_kvwindow;

static t_method_entry* kvwindow_class;

/* The port is the window's, the pen at the first text line. */
static void* kvwindow_update(t_kvwindow* x) {
    char text[128];
    if (x->clicks)
        snprintf(text, sizeof text, "%ld clicks, the last at %d %d", x->clicks, x->last.h, x->last.v);
    else
        snprintf(text, sizeof text, "click me");
    forecolor(1);
    drawstr(text);
    return NULL;
}

static void* kvwindow_click(t_kvwindow* x, t_point pt, long dbl, long modifiers) {
    (void)modifiers;
    x->clicks++;
    x->last = pt;
    post("kvwindow: %s at %d %d", dbl ? "double click" : "click", pt.h, pt.v);
    outlet_int(x->out, x->clicks);
    wind_vis(x->wind); /* in front already: drawn again */
    return NULL;
}

/* Keys while the window is in front: used (non-NULL) when it is a digit. */
static void* kvwindow_key(t_kvwindow* x, long c, long modifiers, long code) {
    (void)modifiers;
    (void)code;
    if (c < '0' || c > '9') return NULL;
    post("kvwindow: key %c", (int)c);
    return x;
}

static void* kvwindow_wsize(t_kvwindow* x, long width, long height) {
    (void)x;
    post("kvwindow: size %ld %ld", width, height);
    return NULL;
}

/* Saving for the close question: NULL when saved. */
static void* kvwindow_saveto(t_kvwindow* x, const char* name, long path) {
    (void)x;
    post("kvwindow: saved as %s in %ld", name, path);
    return NULL;
}

static void* kvwindow_close(t_kvwindow* x) {
    post("kvwindow: closed");
    wind_invis(x->wind);
    return NULL;
}

static void* kvwindow_open(t_kvwindow* x) {
    wind_vis(x->wind);
    return NULL;
}

static void* kvwindow_dirty(t_kvwindow* x) {
    wind_dirty(x->wind);
    return NULL;
}

static void* kvwindow_new(long width, long height) {
    t_kvwindow* x = (t_kvwindow*)newobject(kvwindow_class);
    if (!x) return NULL;
    x->out = intout(x);
    x->clicks = 0;
    x->last.h = x->last.v = 0;
    x->wind = wind_new(x, 0, 0, (short)(width > 0 ? width : 200), (short)(height > 0 ? height : 100),
                       WIND_CLOSEBOX | WIND_GROWBOX | WIND_VSCROLL | WIND_ZOOMBOX);
    if (x->wind) {
        wind_settitle(x->wind, "kvwindow", 0);
        wind_setsmax(x->wind, 0, 50);
    }
    return x;
}

static void* kvwindow_free(t_kvwindow* x) {
    /* Freeing the record hides its window. */
    if (x->wind) freeobject((t_object*)x->wind);
    return NULL;
}

int main(void) {
    setup(&kvwindow_class, (method)kvwindow_new, (method)kvwindow_free, (short)sizeof(t_kvwindow), 0,
          A_DEFAULT_LONG, A_DEFAULT_LONG, 0);
    addmess((method)kvwindow_open, "open", 0);
    addmess((method)kvwindow_dirty, "dirty", 0);
    addmess((method)kvwindow_update, "update", A_DIRECT_ONLY, 0);
    addmess((method)kvwindow_click, "click", A_DIRECT_ONLY, 0);
    addmess((method)kvwindow_key, "key", A_DIRECT_ONLY, 0);
    addmess((method)kvwindow_wsize, "wsize", A_DIRECT_ONLY, 0);
    addmess((method)kvwindow_saveto, "saveto", A_DIRECT_ONLY, 0);
    addmess((method)kvwindow_close, "close", A_DIRECT_ONLY, 0);
    return 0;
}
