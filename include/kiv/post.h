/* The console and alerts.
 *
 * Posting works on any thread: on the scheduler thread the text waits in a
 * small ring that the main thread moves into the console. Text uses the
 * Mac Roman character set (0xA5 is the console's bullet). */
#ifndef KIV_POST_H
#define KIV_POST_H

#include "kiv/base.h"

KIV_BEGIN_DECLS

/* Writes a new console line (printf format, 1024 bytes at most). */
KIV_API void post(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/* Writes a new console line marked as an error and hands the text to the
 * error listeners (the patch's error objects). */
KIV_API void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/* Shows a modal alert with the text (256 bytes at most). From the scheduler
 * thread the alert is shown later on the main thread. */
KIV_API void ouchstring(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/* Asks a Yes/No/Cancel question; returns 1 Yes, 2 No, 3 Cancel. Main thread. */
KIV_API short advise(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/* The next advise offers only Yes and No. Main thread. */
KIV_API void wind_nocancel(void);

KIV_END_DECLS

#endif
