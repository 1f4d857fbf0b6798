/* Services of the host program that belong to no other family: the
 * version, named connections between a server and its clients, system
 * information, and entries kept so that older plug-ins load. */
#ifndef KIV_HOST_H
#define KIV_HOST_H

#include "kiv/base.h"
#include "kiv/classes.h"

KIV_BEGIN_DECLS

/* The program's version number: 1072 (0x430), or 17456 (0x4430) when it
 * runs a collective as a standalone application. Any thread. */
KIV_API short kivversion(void);

/* Named connections: one server object and any number of client objects
 * meet through a name. The record for a name is bound to the symbol
 * "NAME.connect" and owned by the program. Clients receive the messages
 * `newserver` and `freeserver` as method(client, server, 0). Main thread. */

/* Returns the client that follows client in the chain, and stores in *where
 * the address of the slot that holds that successor (the client's own
 * link field). */
typedef void* (*t_connection_next)(void* client, void*** where);

/* The record bound to "NAME.connect". Owned by the program. */
typedef struct kiv_connection {
    t_object c_ob;
    t_symbol* c_name;       /* the symbol it is bound to */
    t_object* c_server;     /* the server, or NULL */
    void* c_client;         /* the first client, or NULL */
    t_connection_next c_next;
} t_connection;
KIV_STATIC_ASSERT(offsetof(t_connection, c_name) == sizeof(t_object), "connection: name");
KIV_STATIC_ASSERT(offsetof(t_connection, c_next) == sizeof(t_object) + 3 * sizeof(void*),
                  "connection: next");

/* Makes server the server of name: clients of an earlier server receive
 * `freeserver`, then every client receives `newserver`. */
KIV_API void connection_server(t_object* server, t_symbol* name);
/* Joins client to name's clients (appended through next) and returns the
 * server, or NULL when there is none yet; -1 (as a pointer) without joining
 * when the server's class name differs from classname. A client already in
 * the chain is not added twice. */
KIV_API void* connection_client(void* client, t_symbol* name, t_symbol* classname,
                                t_connection_next next);
/* Leaves name: a server's clients receive `freeserver` (the record goes
 * when none is left); a client is unlinked from the chain. */
KIV_API void connection_delete(void* object, t_symbol* name);
/* Sends selector to every client of name as method(client, server, arg),
 * only when server is name's server. */
KIV_API void connection_send(t_object* server, t_symbol* name, t_symbol* selector, void* arg);

/* The running process and its command line. Main thread; the strings are
 * the program's and stay valid until it ends. */

/* The program's own module handle (as dlopen(NULL) gives it). */
KIV_API void* main_get_instance(void);
/* The document named on the command line, "" when none. */
KIV_API const char* main_get_commandline(void);
/* The program file's full name. */
KIV_API const char* main_get_appfilename(void);
/* Does nothing: the main frame keeps no text state that anything reads. */
KIV_API void t_cpytext(void);
/* The main frame's native window (an SDL_Window*), NULL without a display. */
KIV_API void* main_get_frame(void);
/* The client area that holds the document windows: the port over the
 * frame's pixels (an opaque handle), NULL without a frame. */
KIV_API void* main_get_client(void);

/* System information. Any thread. This program answers as the newest system
 * the interface knows, so that plug-ins that check keep running. */

/* The system's version code (1 on this program), also stored in *version
 * when given; *sub (when given) receives 0. */
KIV_API short sysinfo_get_osversion(long* version, long* sub);
/* 1 when the version code is 1. */
KIV_API short sysinfo_iswinxp(void);
/* 1 when the version code is 2 (never here). */
KIV_API short sysinfo_iswin2k(void);
/* 1 when the version code is 1 or 2. */
KIV_API short sysinfo_is_supported_os(void);
/* The toolbox's answer for a four-character selector in *result: 0, or
 * -5551 for a selector it does not know (then *result is 0). */
KIV_API short sysinfo_query(long selector, long* result);

/* Entries kept for older plug-ins. Any thread. */

/* Returns 0. */
KIV_API void* callback_new(void);
/* One shared entry that does nothing and returns 0, under every one of
 * these names. */
KIV_API void* appbuilder_keyword(void);
KIV_API void* appbuilder_register(void);
KIV_API void* assist_drawstr(void);
KIV_API void* assist_queue(void);
KIV_API void* assist_string(void);
KIV_API void* asyncfile_callback_free(void);
KIV_API void* debug_breakpoint(void);
KIV_API void* debug_print(void);
KIV_API void* debug_printf(void);
KIV_API void* finder_addclass(void);
KIV_API void* patcher_deselectbox(void);
KIV_API void* patcher_dirty(void);
KIV_API void* patcher_selectbox(void);

KIV_END_DECLS

#endif
