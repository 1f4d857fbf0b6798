// The toolbox layer's interface to the rest of the program: our own
// implementation of the desktop toolbox the program was designed around, in
// namespace tb with the toolbox's own names. Memory (handles and pointers),
// drawing (ports, pens, patterns, colours, rectangles, regions, offscreen
// worlds, bit copies, pictures), text, cursors and the mouse, resources.
// Nothing here is exported to plug-ins. Main thread, except memory (see
// memory.h).
#pragma once

#include "toolbox/memory.h"
#include "toolbox/quickdraw.h"
#include "toolbox/text.h"
#include "toolbox/cursor.h"
#include "toolbox/resources.h"
#include "toolbox/events.h"
