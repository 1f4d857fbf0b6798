// The plug-in loader: external objects are ELF shared objects ("NAME.kve",
// type "iLaF") loaded with dlopen(RTLD_NOW | RTLD_LOCAL). Their entry point
// is the function "main", looked up with dlsym on the library's own handle
// (and checked to lie inside that library, so the program's own main is
// never taken for it). The loader opens a class definition around main
// (kiv::class_begin with the class name, the folder and the file), so
// the setup and addmess calls main makes define the class, and
// kiv::class_end enters it in the registry's external table with its file.
//
// Every library that loaded stays loaded (also one without main) until
// shutdown, which closes them newest first. A signal raised by main (a
// crash) is caught while main runs: the half-made class is dropped, the
// error is posted and the program goes on; the library stays loaded, as its
// code may still be referenced.
//
// Main thread only.
#include "app/app_int.h"

#include "files/collective.h"
#include "files/files.h"

#include <dlfcn.h>
#include <link.h>
#include <setjmp.h>
#include <signal.h>
#include <cstring>
#include <string>
#include <vector>

namespace kiv::app {

namespace {

constexpr t_fourcc kExternal = KIV_FOURCC('i', 'L', 'a', 'F');
constexpr t_fourcc kBinaryDoc = KIV_FOURCC('k', 'i', 'v', 'b');
constexpr t_fourcc kTextDoc = KIV_FOURCC('T', 'E', 'X', 'T');

std::vector<void*>& loaded() {
    static auto* v = new std::vector<void*>; // oldest first
    return *v;
}

// The signal handler's way back out of a crashing entry point.
sigjmp_buf g_main_jump;
volatile sig_atomic_t g_in_main = 0;

void on_main_crash(int sig) {
    if (g_in_main) siglongjmp(g_main_jump, sig);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Runs entry(); returns 0, or the number of the signal it raised.
int call_guarded(int (*entry)(void)) {
    constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
    struct sigaction sa = {}, old[4];
    sa.sa_handler = on_main_crash;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NODEFER;
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &sa, &old[i]);
    int sig = sigsetjmp(g_main_jump, 1);
    if (sig == 0) {
        g_in_main = 1;
        entry();
    }
    g_in_main = 0;
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &old[i], nullptr);
    return sig;
}

// True when address lies in the library opened as handle.
bool inside(void* handle, void* address) {
    struct link_map* map = nullptr;
    Dl_info info;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return false;
    if (!dladdr(address, &info)) return false;
    return info.dli_fbase && reinterpret_cast<ElfW(Addr)>(info.dli_fbase) == map->l_addr;
}

void* (*g_prev_resolve)(t_symbol*, long, t_atom*, bool*) = nullptr;

// The registry's fallback for a class name no table holds: one search along
// the paths for a patch document or a plug-in of that name. A plug-in is
// loaded (or, when a class from the same file is known already, the name
// joins that class) and the message is sent to the registry again; patch
// documents go on to the abstraction resolver.
void* resolve_external(t_symbol* name, long argc, t_atom* argv, bool* found) {
    if (!name || !name->name[0] || std::strlen(name->name) >= KIV_MAX_FILENAME_CHARS)
        return g_prev_resolve ? g_prev_resolve(name, argc, argv, found) : nullptr;
    char buf[KIV_MAX_FILENAME_CHARS];
    std::strcpy(buf, name->name);
    t_path path = 0;
    t_fourcc type = 0;
    const t_fourcc types[3] = {kBinaryDoc, kTextDoc, kExternal};
    if (locatefile_extended(buf, &path, &type, types, 3) != 0)
        return g_prev_resolve ? g_prev_resolve(name, argc, argv, found) : nullptr;
    record_used(path, buf, type);
    if (type != kExternal) return g_prev_resolve ? g_prev_resolve(name, argc, argv, found) : nullptr;
    if (found) *found = true;
    t_symbol* file = gensym(buf);
    t_path known_path = 0;
    if (const t_method_entry* e = registry_find_file(file, &known_path)) {
        registry_enter(name, *e, known_path, file);
        return typedmess(registry(), name, argc, argv);
    }
    // Dispatch is tried again whether or not the library loaded; a library
    // that failed has already said why.
    load_external_at(path, buf, name->name);
    if (!registry_find_external(name)) {
        error("%s: try again", name->name);
        return nullptr;
    }
    return typedmess(registry(), name, argc, argv);
}

} // namespace

int load_external(const std::string& posix, t_path path, const char* file, const char* classname) {
    // 2. The operating system's loader; every reference resolved now.
    void* handle = dlopen(posix.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error("unable to load external %s", classname);
        // The system loader's reason, with the file's own name for its path.
        if (const char* why = dlerror()) {
            std::string text = why;
            if (text.compare(0, posix.size(), posix) == 0) text.replace(0, posix.size(), file);
            post("%s", text.c_str());
        }
        return -1;
    }
    // 3. On the list, then the entry point, from this library only.
    loaded().push_back(handle);
    dlerror();
    void* entry = dlsym(handle, "main");
    if (!entry || !inside(handle, entry)) {
        error("invalid external %s, undefined main", classname);
        return -1;
    }
    // 4-6. The class definition around the entry point.
    class_begin(gensym(classname), path, gensym(file));
    int (*fn)(void);
    static_assert(sizeof fn == sizeof entry);
    std::memcpy(&fn, &entry, sizeof fn);
    if (int sig = call_guarded(fn)) {
        class_discard();
        error("external %s crashed in main (signal %d: %s)", classname, sig, strsignal(sig));
        return -1;
    }
    class_end();
    return 0;
}

int load_external_at(t_path path, const char* file, const char* classname) {
    std::string posix;
    if (path > 0) {
        // 1. A collective's entry is copied into the private temporary
        //    folder and loaded from there.
        if (files::collective_extract(path, file, posix) != 0) return -1;
    } else if (files::full_path(path, file, posix) != 0) {
        error("unable to load external %s", classname);
        return -1;
    }
    return load_external(posix, path, file, classname);
}

void install_external_resolver() {
    if (g_hooks.resolve_file == resolve_external) return;
    // patcher::init installed the abstraction resolver already; the
    // plug-in search runs first and hands patch documents on to it.
    g_prev_resolve = g_hooks.resolve_file;
    g_hooks.resolve_file = resolve_external;
}

void unload_externals() {
    auto& v = loaded();
    while (!v.empty()) {
        dlclose(v.back());
        v.pop_back();
    }
}

size_t loaded_library_count() {
    return loaded().size();
}

} // namespace kiv::app
