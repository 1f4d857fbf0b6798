/* KivRT plug-in interface: common definitions.
 *
 * Every header under kiv/ is valid C11 and C++20. Functions marked KIV_API
 * are exported by the kivrt program with C linkage; external objects (.kve
 * libraries) resolve them at load time. Threads: unless a declaration says
 * otherwise, call from the main thread or from the scheduler thread while
 * it runs timed work ("interrupt level"). */
#ifndef KIV_BASE_H
#define KIV_BASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KIV_BEGIN_DECLS extern "C" {
#define KIV_END_DECLS }
#define KIV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KIV_BEGIN_DECLS
#define KIV_END_DECLS
#define KIV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Marks a function of the plug-in interface. */
#define KIV_API __attribute__((visibility("default")))

KIV_BEGIN_DECLS

struct kiv_symbol;
struct kiv_object;
struct kiv_method_entry;

/* An opaque method pointer. A method is always called through the
 * prototype that its argument kinds give (see kiv/classes.h), never through
 * this type. */
typedef void* (*method)(void);

/* A relocatable memory block: a stable pointer to a pointer that may move
 * when the block is resized. */
typedef char** t_handle;

/* A path identifier: 0 the default folder, negative a folder of the path
 * table, positive an open collective. */
typedef int16_t t_path;

/* A rectangle: signed 16-bit top, left, bottom, right; bottom and right are
 * exclusive. */
typedef struct kiv_rect {
    int16_t top, left, bottom, right;
} t_rect;

KIV_END_DECLS

#endif
