// The host's own small services for plug-ins: the version number, named
// connections, the process accessors, system information and the entries
// kept for older plug-ins (include/kiv/host.h). Main thread unless said.
#include "app/app_int.h"

#include "kiv/host.h"
#include "display/display.h"
#include "windows/windows.h"

#include <dlfcn.h>
#include <string>

namespace kiv::app {

namespace {

// The connection record is a plain data object (no inlets or outlets);
// freeing it clears its name's binding.
t_method_entry* g_connection_class = nullptr;

void* connection_free(t_connection* c) {
    if (c->c_name && c->c_name->thing == c) c->c_name->thing = nullptr;
    return nullptr;
}

t_symbol* record_name(t_symbol* name) {
    std::string s = name->name;
    s += ".connect";
    return gensym(s.c_str());
}

// The live record bound to NAME.connect, or null.
t_connection* find_record(t_symbol* name) {
    if (!name) return nullptr;
    t_symbol* s = record_name(name);
    if (!s) return nullptr;
    auto* c = static_cast<t_connection*>(s->thing);
    if (!is_live(c) || c->c_ob.methods != g_connection_class) return nullptr;
    return c;
}

t_connection* make_record(t_symbol* name) {
    t_symbol* s = record_name(name);
    if (!s || !g_connection_class) return nullptr;
    auto* c = static_cast<t_connection*>(newobject(g_connection_class));
    if (!c) return nullptr;
    c->c_name = s;
    c->c_server = nullptr;
    c->c_client = nullptr;
    c->c_next = nullptr;
    s->thing = c;
    return c;
}

using ClientMethod = void* (*)(void* client, void* server, void* arg);

// Sends sel to every client as method(client, server, arg), through getfn
// (a client without the method is reported once per call).
void tell_clients(t_connection* c, t_symbol* sel, void* arg) {
    if (!c->c_next) return;
    void* x = c->c_client;
    // A bounded walk: a chain the clients' own link fields made circular
    // cannot hang the program.
    for (int guard = 0; x && guard < 1000000; ++guard) {
        void** slot = nullptr;
        void* following = c->c_next(x, &slot);
        auto fn = reinterpret_cast<ClientMethod>(getfn(static_cast<t_object*>(x), sel));
        if (fn) fn(x, c->c_server, arg);
        x = following;
    }
}

short g_osversion = -1;

} // namespace

void host_init() {
    if (g_connection_class) return;
    g_connection_class = class_define({
        .name = "connection",
        .freefn = as_method(connection_free),
        .size = sizeof(t_connection),
        .flags = kClassPlain,
    });
}

} // namespace kiv::app

using namespace kiv;
using namespace kiv::app;

extern "C" {

KIV_API short kivversion(void) {
    return settings().standalone ? 0x4430 : 0x430;
}

KIV_API void connection_server(t_object* server, t_symbol* name) {
    if (!name) return;
    t_connection* c = find_record(name);
    if (!c) {
        c = make_record(name);
        if (c) c->c_server = server;
        return;
    }
    if (c->c_server) tell_clients(c, gensym("freeserver"), nullptr);
    c->c_server = server;
    tell_clients(c, gensym("newserver"), nullptr);
}

KIV_API void* connection_client(void* client, t_symbol* name, t_symbol* classname,
                                t_connection_next next) {
    if (!client || !name) return nullptr;
    t_connection* c = find_record(name);
    if (!c) c = make_record(name);
    if (!c) return nullptr;
    if (c->c_server && class_name(c->c_server) != classname) return reinterpret_cast<void*>(-1L);
    c->c_next = next;
    if (!next) return c->c_server;
    if (!c->c_client) {
        c->c_client = client;
        void** slot = nullptr;
        next(client, &slot);
        if (slot) *slot = nullptr;
        return c->c_server;
    }
    void* x = c->c_client;
    for (int guard = 0; guard < 1000000; ++guard) {
        if (x == client) return c->c_server; // already a client
        void** slot = nullptr;
        void* following = next(x, &slot);
        if (!following) {
            if (slot) {
                *slot = client;
                void** own = nullptr;
                next(client, &own);
                if (own) *own = nullptr;
            }
            break;
        }
        x = following;
    }
    return c->c_server;
}

KIV_API void connection_delete(void* object, t_symbol* name) {
    t_connection* c = find_record(name);
    if (!c || !object) return;
    if (object == c->c_server) {
        if (c->c_client) {
            tell_clients(c, gensym("freeserver"), nullptr);
            c->c_server = nullptr;
        } else {
            freeobject(&c->c_ob);
        }
        return;
    }
    if (!c->c_next) return;
    void** link = &c->c_client;
    for (int guard = 0; *link && guard < 1000000; ++guard) {
        void* x = *link;
        void** slot = nullptr;
        void* following = c->c_next(x, &slot);
        if (x == object) {
            *link = following;
            if (slot) *slot = nullptr;
            break;
        }
        if (!slot) break;
        link = slot;
    }
}

KIV_API void connection_send(t_object* server, t_symbol* name, t_symbol* selector, void* arg) {
    t_connection* c = find_record(name);
    if (!c || !server || c->c_server != server || !selector) return;
    tell_clients(c, selector, arg);
}

KIV_API void* main_get_instance(void) {
    static void* self = dlopen(nullptr, RTLD_NOW);
    return self;
}

KIV_API const char* main_get_commandline(void) {
    return command_line().c_str();
}

KIV_API const char* main_get_appfilename(void) {
    return program_file().c_str();
}

KIV_API void t_cpytext(void) {}

KIV_API void* main_get_frame(void) {
    return display::native_window();
}

KIV_API void* main_get_client(void) {
    return windows::client_handle();
}

KIV_API short sysinfo_get_osversion(long* version, long* sub) {
    // The newest system the interface names (code 1).
    if (g_osversion < 0) g_osversion = 1;
    if (version) *version = g_osversion;
    if (sub) *sub = 0;
    return g_osversion;
}

KIV_API short sysinfo_iswinxp(void) {
    return sysinfo_get_osversion(nullptr, nullptr) == 1;
}

KIV_API short sysinfo_iswin2k(void) {
    return sysinfo_get_osversion(nullptr, nullptr) == 2;
}

KIV_API short sysinfo_is_supported_os(void) {
    short v = sysinfo_get_osversion(nullptr, nullptr);
    return v == 1 || v == 2;
}

KIV_API short sysinfo_query(long selector, long* result) {
    // The toolbox layer keeps no selector table: every selector is unknown.
    (void)selector;
    if (result) *result = 0;
    return -5551;
}

KIV_API void* callback_new(void) {
    return nullptr;
}

// The shared do-nothing entry behind the obsolete names below (one
// function, one address, many names).
static void* kiv_host_nothing(void) {
    return nullptr;
}

// The aliases are declared by the interface header without the nothrow the
// compiler infers for the entry; they are the same function.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-attributes"

#define KIV_NOTHING(n) KIV_API void* n(void) __attribute__((alias("kiv_host_nothing")));
KIV_NOTHING(appbuilder_keyword)
KIV_NOTHING(appbuilder_register)
KIV_NOTHING(assist_drawstr)
KIV_NOTHING(assist_queue)
KIV_NOTHING(assist_string)
KIV_NOTHING(asyncfile_callback_free)
KIV_NOTHING(debug_breakpoint)
KIV_NOTHING(debug_print)
KIV_NOTHING(debug_printf)
KIV_NOTHING(finder_addclass)
KIV_NOTHING(patcher_deselectbox)
KIV_NOTHING(patcher_dirty)
KIV_NOTHING(patcher_selectbox)
#undef KIV_NOTHING
#pragma GCC diagnostic pop

} // extern "C"
