// The user-interface controls: number boxes (number, flonum), button,
// toggle, slider, the picture box and its data object, the preset box, and
// the box that keeps a plug-in's record when its class is missing
// (uibogus). The program's interface to them.
//
// Each control is a box that is its own object. It draws itself when sent
// "update" (the window layer calls it with the patcher window's port
// current and the clip set) and takes the mouse through "click" and the
// keyboard through "key" (direct calls, prototypes below). Values may
// arrive from timed code: they are stored at once and the redraw goes
// through the control's queue element, so drawing stays on the main
// thread. Headless, every control loads, runs and writes its record back
// the same way; nothing is drawn.
//
// Threads: main thread, except the value messages (int, float, set, bang)
// of number boxes, toggles and sliders, which timed code may send.
#pragma once

#include "kiv/controls.h"
#include "kiv/patcher.h"

namespace kiv::controls {

// Defines every control class and registers the document records that
// make them. Later calls do nothing. Needs objects::register_all() first.
void register_all();

// Prototypes of the direct methods the window layer calls.
//   "update":  void* update(t_box*)
//   "click":   void* click(t_box*, t_point local, long double_click, long modifiers)
//   "key":     void* key(t_box*, long character, long modifiers)  -> non-null when used
using UpdateFn = void* (*)(t_box*);
using ClickFn = void* (*)(t_box*, t_point, long, long);
using KeyFn = void* (*)(t_box*, long, long);

} // namespace kiv::controls
