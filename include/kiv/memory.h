/* Memory: the kernel's block pool and relocatable handles. */
#ifndef KIV_MEMORY_H
#define KIV_MEMORY_H

#include "kiv/base.h"

KIV_BEGIN_DECLS

/* A block of size bytes (at most 32767) from the kernel's pool, or NULL.
 * Return it with freebytes and the same size. Any thread. */
KIV_API void* getbytes(short size);
/* Returns a block to the pool; size must be the size it was got with; a size
 * of 0 does nothing. Any thread. */
KIV_API void freebytes(void* block, short size);

/* A relocatable block of size bytes, or NULL. The caller owns it; free with
 * disposhandle. Main thread (reported, but done, at interrupt level). */
KIV_API t_handle newhandle(long size);
/* Resizes h to size bytes; *h may move, h stays. 0 on success. */
KIV_API short growhandle(t_handle h, long size);
/* Frees a handle; NULL is ignored. */
KIV_API void disposhandle(t_handle h);
/* The same as disposhandle, under the toolbox's name. */
KIV_API void DisposeHandle(t_handle h);

/* The standard allocator, for plug-ins. Any thread. */
KIV_API char* sysmem_newptr(long size);
KIV_API char* sysmem_newptrclear(long size);
KIV_API char* sysmem_resizeptr(void* p, long size);
KIV_API long sysmem_ptrsize(void* p);
KIV_API void sysmem_freeptr(void* p);
KIV_API void sysmem_copyptr(const void* src, void* dst, long size);

/* Handles, for plug-ins. Main thread. */
KIV_API t_handle sysmem_newhandle(long size);
/* Resizes; returns 0 or the toolbox's negative error code. */
KIV_API short sysmem_resizehandle(t_handle h, long size);
KIV_API long sysmem_handlesize(t_handle h);
/* Locks (nonzero) or unlocks the handle; returns the previous locked state. */
KIV_API short sysmem_lockhandle(t_handle h, short lock);
/* Appends size bytes at p to the handle; 0 or the toolbox's error code. */
KIV_API short sysmem_ptrandhand(const void* p, t_handle h, long size);
KIV_API void sysmem_freehandle(t_handle h);

KIV_END_DECLS

#endif
