/* kvhub: named connections. "kvhub server NAME" is the server of NAME,
 * "kvhub client NAME" one of its clients. A number sent to the server goes
 * to every client (connection_send), which outputs it. Clients hear when a
 * server comes (newserver) and goes (freeserver), in either order of
 * creation.
 *
 * The clients of a name form a chain through their own link field; the
 * program walks it with the chaining function kvhub_next. */
#include "kiv/kiv.h"

typedef struct kvhub {
    t_object ob;
    t_outlet* out;
    t_symbol* name;
    int server;
    struct kvhub* link; /* the next client of the same name */
} t_kvhub;

static t_method_entry* kvhub_class;

/* The client after x, and where that successor is stored. */
static void* kvhub_next(void* client, void*** where) {
    t_kvhub* x = (t_kvhub*)client;
    *where = (void**)&x->link;
    return x->link;
}

static void* kvhub_newserver(t_kvhub* x, t_kvhub* server, void* arg) {
    (void)arg;
    post("kvhub: client of %s has a server", x->name->name);
    (void)server;
    return NULL;
}

static void* kvhub_freeserver(t_kvhub* x, t_kvhub* server, void* arg) {
    (void)arg;
    (void)server;
    post("kvhub: client of %s lost its server", x->name->name);
    return NULL;
}

/* Sent by the server through connection_send: arg carries the number. */
static void* kvhub_value(t_kvhub* x, t_kvhub* server, void* arg) {
    (void)server;
    outlet_int(x->out, (long)(intptr_t)arg);
    return NULL;
}

static void* kvhub_int(t_kvhub* x, long n) {
    if (x->server) connection_send(&x->ob, x->name, gensym("value"), (void*)(intptr_t)n);
    return NULL;
}

static void* kvhub_free(t_kvhub* x) {
    connection_delete(x, x->name);
    return NULL;
}

static void* kvhub_new(t_symbol* role, t_symbol* name) {
    t_kvhub* x = (t_kvhub*)newobject(kvhub_class);
    if (!x) return NULL;
    x->out = intout(x);
    x->name = name && name->name[0] ? name : gensym("kvhub");
    x->link = NULL;
    x->server = role == gensym("server");
    if (x->server) {
        connection_server(&x->ob, x->name);
    } else {
        void* s = connection_client(x, x->name, gensym("kvhub"), kvhub_next);
        if (s == (void*)-1L) error("kvhub: %s is served by another class", x->name->name);
        else if (s) post("kvhub: client of %s joined its server", x->name->name);
    }
    return x;
}

int main(void) {
    setup(&kvhub_class, (method)kvhub_new, (method)kvhub_free, (short)sizeof(t_kvhub), NULL,
          A_DEFAULT_SYMBOL, A_DEFAULT_SYMBOL, 0);
    addint((method)kvhub_int);
    addmess((method)kvhub_newserver, "newserver", A_DIRECT_ONLY, 0);
    addmess((method)kvhub_freeserver, "freeserver", A_DIRECT_ONLY, 0);
    addmess((method)kvhub_value, "value", A_DIRECT_ONLY, 0);
    return 0;
}
