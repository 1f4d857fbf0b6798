/* Tables: named arrays of 32-bit ints shared by every patcher. A table's
 * data is bound to its name; `table` objects of that name use it. */
#ifndef KIV_TABLE_H
#define KIV_TABLE_H

#include "kiv/atoms.h"

KIV_BEGIN_DECLS

/* The values and element count of the table named name: 0 with *values
 * (a handle of *size ints, owned by the table; it may move when the table is
 * resized, so read it again after anything that may resize) and *size set;
 * 1 when name is not bound to a table. Main thread or timed code. */
KIV_API short table_get(t_symbol* name, int32_t*** values, long* size);
/* Marks the table named name changed and, while its window shows, redraws it
 * 1000 ms later (once until then). 0, or 1 when name is not a table. Main
 * thread or timed code. */
KIV_API short table_dirty(t_symbol* name);
/* New unnamed table data that takes over values (a handle from newhandle of
 * at least count ints, 1 <= count <= 16777216) as its contents: range 128,
 * no flags, its window not shown. The caller owns the data and frees it with
 * freeobject (the handle goes with it). NULL when refused (reported) or out
 * of memory. Main thread. */
KIV_API void* tabfromhandle(int32_t** values, long count);

KIV_END_DECLS

#endif
