/* System time: the toolbox tick count. Any thread. */
#ifndef KIV_SYSTIME_H
#define KIV_SYSTIME_H

#include "kiv/base.h"

KIV_BEGIN_DECLS

/* The tick count: 60 ticks per second on the monotonic clock. */
KIV_API long systime_ticks(void);
/* The tick count in milliseconds: ticks * 1000 / 60. */
KIV_API long systime_ms(void);

KIV_END_DECLS

#endif
