/* KivRT plug-in interface: everything an external object or MIDI driver may
 * call. Include this one header. */
#ifndef KIV_KIV_H
#define KIV_KIV_H

#include "kiv/base.h"
#include "kiv/atoms.h"
#include "kiv/classes.h"
#include "kiv/outlets.h"
#include "kiv/post.h"
#include "kiv/memory.h"
#include "kiv/sched.h"
#include "kiv/prefs.h"
#include "kiv/qelem.h"
#include "kiv/systime.h"
#include "kiv/keys.h"
#include "kiv/binbuf.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "kiv/setclock.h"
#include "kiv/patcher.h"
#include "kiv/drawing.h"
#include "kiv/window.h"
#include "kiv/controls.h"
#include "kiv/table.h"
#include "kiv/expr.h"
#include "kiv/host.h"
#include "kiv/midi.h"

#endif
