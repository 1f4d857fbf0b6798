/* Preference files: message lists addressed to `kiv` in the preferences
 * folder. Main thread only. */
#ifndef KIV_PREFS_H
#define KIV_PREFS_H

#include "kiv/base.h"
#include "kiv/path.h"

KIV_BEGIN_DECLS

typedef struct kiv_binbuf t_binbuf;

/* The path identifier of the preferences folder ("" or NULL name), or of the
 * named folder beside it; made when missing if create. 0 or -1. */
KIV_API short preferences_path(const char* name, short create, t_path* path);
/* The path identifier of the subfolder name of path; made when missing if
 * create. 0 or -1. */
KIV_API short preferences_subpath(const char* name, t_path path, short create, t_path* newpath);
/* Reads and evaluates the preference file name from the preferences folder,
 * or the defaults resource of that number when the file is missing. */
KIV_API short preferences_read(const char* name, short resource);
/* Evaluates the defaults resource ("PREF" of that number in the program's
 * resource file): 0 when it was evaluated or there is none, -1 when its
 * text could not be parsed. */
KIV_API short preferences_default(short resource);
/* Copies the resource type/id found in the current resource chain into the
 * temporary resource file (bound to "__pref_resfile__"), so it stays after
 * its own file is closed. 0, or an error (reported on the console). */
KIV_API short rescopy(t_fourcc type, short id);
/* The same for a resource found by name; the copy gets a free id. */
KIV_API short resnamecopy(t_fourcc type, const char* name);
/* A new empty message list; the caller owns it until preferences_close. */
KIV_API t_binbuf* preferences_open(void);
/* Appends "kiv" and atoms built from format: l long, f float (double), s
 * symbol, o object; other letters are skipped. */
KIV_API void preferences_add(t_binbuf* list, const char* format, ...);
/* The same without the leading "kiv". */
KIV_API void preferences_addraw(t_binbuf* list, const char* format, ...);
/* Appends "kiv setoption" and the atoms. */
KIV_API void preferences_addoption(t_binbuf* list, const char* format, ...);
/* Appends "kiv name a b c d". */
KIV_API void preferences_addrect(t_binbuf* list, const char* name, long a, long b, long c, long d);
/* Writes the list as text to the file name (a plain name) in folder path,
 * created or truncated, and frees the list. 0, or nonzero on failure. */
KIV_API short preferences_close(t_binbuf* list, const char* name, t_path path);

KIV_END_DECLS

#endif
