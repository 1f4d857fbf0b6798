/* System time: the toolbox tick count. Any thread. */
#ifndef KIV_SYSTIME_H
#define KIV_SYSTIME_H

#include "kiv/base.h"

KIV_BEGIN_DECLS

/* The tick count: 60 ticks per second on the monotonic clock. */
KIV_API long systime_ticks(void);
/* The tick count in milliseconds: ticks * 1000 / 60. */
KIV_API long systime_ms(void);

/* A date and time of the local time zone. */
typedef struct kiv_datetime {
    int32_t year;   /* 1904 and later */
    int32_t month;  /* 1 to 12 */
    int32_t day;    /* 1 to 31 */
    int32_t hour;   /* 0 to 23 */
    int32_t minute; /* 0 to 59 */
    int32_t second; /* 0 to 59 */
    int32_t reserved; /* 0 */
} t_datetime;
KIV_STATIC_ASSERT(sizeof(t_datetime) == 28, "date record: seven 32-bit words");

/* Seconds since midnight, January 1 1904, local time (the toolbox's date
 * origin). */
KIV_API unsigned long systime_seconds(void);
/* The current local date and time into *d. */
KIV_API void systime_datetime(t_datetime* d);
/* Seconds since the date origin as a local date and time into *d. */
KIV_API void systime_secondstodate(unsigned long secs, t_datetime* d);
/* A local date and time as seconds since the date origin (fields out of
 * range are carried over, as the C library's mktime does). */
KIV_API unsigned long systime_datetoseconds(const t_datetime* d);

KIV_END_DECLS

#endif
