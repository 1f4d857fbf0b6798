/* Key-state queries: the keyboard as it is at the moment of the call, not
 * as a past event saw it. Without a display no key is ever down. Any
 * thread. */
#ifndef KIV_KEYS_H
#define KIV_KEYS_H

#include "kiv/base.h"

KIV_BEGIN_DECLS

/* 1 while any key is held, else 0. */
KIV_API short AnyKeyDown(void);
/* Nonzero while Ctrl is held (the command modifier). */
KIV_API short CmdKeyDown(void);
/* Nonzero while Ctrl is held. */
KIV_API short CtrlKeyDown(void);
/* Nonzero while Alt (the option modifier) is held. */
KIV_API short OptionKeyDown(void);
/* Nonzero while Shift is held. */
KIV_API short ShiftKeyDown(void);
/* The modifier mask: 0x0100 Ctrl, 0x0200 Shift, 0x0400 Caps Lock on,
 * 0x0800 Alt, 0x1000 Ctrl again (Ctrl alone gives 0x1100). */
KIV_API short CurrentOptionKeysDown(void);
/* A modifier by its toolbox key code: 0x37 and 0x3B Ctrl, 0x38 Shift,
 * 0x39 Caps Lock on, 0x3A Alt; any other code gives 0. */
KIV_API short IsKeyDown(short code);

KIV_END_DECLS

#endif
