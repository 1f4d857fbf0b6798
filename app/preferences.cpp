// Options files and preference files, the defaults resources and the
// temporary resource file's copies (rescopy, resnamecopy).
//
// Both are message text addressed to `kiv`, read and evaluated as a
// document. They live in the preferences folder, $XDG_CONFIG_HOME/kiv/
// Preferences (default ~/.config/kiv/Preferences), made when missing. A
// missing file falls back to the defaults resource of its number; the
// program carries no defaults resource yet, so nothing happens then.
//
// Writers build a message list (a binbuf) with preferences_add and friends
// and write it out as text with preferences_close. Main thread only.
#include "app/app_int.h"

#include "documents/documents.h"
#include "files/files.h"
#include "kiv/binbuf.h"
#include "kiv/path.h"
#include "kiv/prefs.h"
#include "patcher/patcher.h"
#include "toolbox/resources.h"
#include "ui/ui.h"

#include <cstdarg>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::app {
namespace {

// Makes the folder (and its parent) when missing; true when it exists.
bool make_folder(const std::string& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::string parent = p.substr(0, p.rfind('/'));
    if (!parent.empty() && parent != p) make_folder(parent);
    return ::mkdir(p.c_str(), 0700) == 0 || (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// Appends atoms built from format letters: l long, f float (a double
// argument), s symbol, o object; other letters are skipped.
void add_atoms(t_binbuf* b, bool with_kiv, std::initializer_list<t_atom> head, const char* format,
               va_list ap) {
    std::vector<t_atom> atoms;
    if (with_kiv) atoms.push_back(atom_sym(sym::kiv));
    atoms.insert(atoms.end(), head.begin(), head.end());
    for (const char* f = format ? format : ""; *f; ++f) {
        switch (*f) {
        case 'l': atoms.push_back(atom_long(va_arg(ap, long))); break;
        case 'f': atoms.push_back(atom_float(va_arg(ap, double))); break;
        case 's': atoms.push_back(atom_sym(va_arg(ap, t_symbol*))); break;
        case 'o': atoms.push_back(atom_obj(va_arg(ap, void*))); break;
        default: break;
        }
    }
    t_atom semi;
    semi.kind = A_SEMICOLON;
    semi.value.i = 0;
    atoms.push_back(semi);
    binbuf_append_atoms(b, static_cast<long>(atoms.size()), atoms.data());
}

} // namespace

std::string preferences_folder() { return config_folder() + "/Preferences"; }

void read_options_file(const char* name, short resource) {
    t_path path = 0;
    if (preferences_path("", 1, &path) != 0) {
        preferences_default(resource);
        return;
    }
    std::string full;
    if (files::child_path(path, name, full) != 0 || ::access(full.c_str(), R_OK) != 0) {
        preferences_default(resource);
        return;
    }
    // An empty file holds no options (and is no damaged document).
    struct stat st;
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) return;
    // Loaded with the preferences folder as the default folder; the default
    // list is then put back as it was.
    files::DefaultList previous = files::default_list();
    patcher::load_document(full);
    files::set_default_list(previous);
}

} // namespace kiv::app

using namespace kiv;
using namespace kiv::app;

extern "C" {

KIV_API short preferences_path(const char* name, short create, t_path* path) {
    std::string folder = (name && *name) ? config_folder() + "/" + name : preferences_folder();
    if (!files::is_plain_name(name && *name ? name : "Preferences")) return -1;
    struct stat st;
    bool exists = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!exists && (!create || !make_folder(folder))) return -1;
    t_path p = files::path_of_folder(folder);
    if (!p) return -1;
    if (path) *path = p;
    return 0;
}

KIV_API short preferences_subpath(const char* name, t_path path, short create, t_path* newpath) {
    std::string folder;
    if (!name || files::child_path(path, name, folder) != 0) return -1;
    struct stat st;
    bool exists = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!exists && (!create || ::mkdir(folder.c_str(), 0700) != 0)) return -1;
    t_path p = files::path_of_folder(folder);
    if (!p) return -1;
    if (newpath) *newpath = p;
    return 0;
}

KIV_API short preferences_read(const char* name, short resource) {
    read_options_file(name, resource);
    return 0;
}

KIV_API short preferences_default(short resource) {
    short app = ui::resource_file();
    if (app <= 0) return 0;
    short saved = tb::CurResFile();
    tb::UseResFile(app);
    tb::Handle h = tb::Get1Resource(tb::FourCC("PREF"), resource);
    tb::UseResFile(saved);
    if (!h) return 0; // no defaults: the settings stay as they are
    t_binbuf* b = binbuf_new();
    if (!b) return -1;
    char* text = *h;
    short rc = binbuf_text(b, &text, tb::GetHandleSize(h)) == 0 ? 0 : -1;
    if (rc == 0) binbuf_eval(b, 0, nullptr, nullptr);
    freeobject(reinterpret_cast<t_object*>(b));
    return rc;
}

// rescopy and resnamecopy: a resource of the current chain copied into the
// temporary resource file, so that it outlives the file it came from (a
// plug-in's, closed when the plug-in is done with it).
static short copy_resource(tb::Handle h, t_fourcc type, const std::string& what, bool new_id) {
    short temp = files::pref_resfile();
    short id = 0;
    tb::ResType t = 0;
    std::string name;
    tb::GetResInfo(h, &id, &t, &name);
    tb::DetachResource(h); // the handle is ours now; the file keeps its copy
    short saved = tb::CurResFile();
    tb::UseResFile(temp);
    if (new_id) id = tb::Unique1ID(type);
    tb::AddResource(h, type, id, name.c_str());
    tb::OSErr e = tb::ResError();
    if (e == tb::noErr) {
        tb::WriteResource(h);
        tb::UpdateResFile(temp);
        e = tb::ResError();
    } else {
        tb::DisposeHandle(h);
    }
    tb::UseResFile(saved);
    if (e != tb::noErr && e != tb::addResFailed)
        error("%s: failed to add %s, error %ld (%s)", new_id ? "resnamecopy" : "rescopy", what.c_str(),
              static_cast<long>(e), e == tb::ioErr ? "input/output error" : "resource manager error");
    return e;
}

KIV_API short rescopy(t_fourcc type, short id) {
    std::string what = tb::TypeText(type) + " " + std::to_string(id);
    if (files::pref_resfile() < 0) {
        error("rescopy: no temp file, not copying %s", what.c_str());
        return -1;
    }
    tb::Handle h = tb::GetResource(type, id);
    if (!h) {
        error("rescopy: failed to get %s", what.c_str());
        return tb::resNotFound;
    }
    return copy_resource(h, type, what, false);
}

KIV_API short resnamecopy(t_fourcc type, const char* name) {
    std::string what = tb::TypeText(type) + " " + (name ? name : "");
    if (files::pref_resfile() < 0) {
        error("resnamecopy: no temp file, not copying %s", what.c_str());
        return -1;
    }
    tb::Handle h = name ? tb::GetNamedResource(type, name) : nullptr;
    if (!h) {
        error("resnamecopy: failed to get %s", what.c_str());
        return tb::resNotFound;
    }
    return copy_resource(h, type, what, true);
}

KIV_API t_binbuf* preferences_open(void) { return binbuf_new(); }

KIV_API void preferences_add(t_binbuf* b, const char* format, ...) {
    if (!b) return;
    va_list ap;
    va_start(ap, format);
    add_atoms(b, true, {}, format, ap);
    va_end(ap);
}

KIV_API void preferences_addraw(t_binbuf* b, const char* format, ...) {
    if (!b) return;
    va_list ap;
    va_start(ap, format);
    add_atoms(b, false, {}, format, ap);
    va_end(ap);
}

KIV_API void preferences_addoption(t_binbuf* b, const char* format, ...) {
    if (!b) return;
    va_list ap;
    va_start(ap, format);
    add_atoms(b, true, {atom_sym(gensym("setoption"))}, format, ap);
    va_end(ap);
}

KIV_API void preferences_addrect(t_binbuf* b, const char* name, long a, long c, long d, long e) {
    if (!b || !name) return;
    t_atom atoms[] = {atom_sym(sym::kiv), atom_sym(gensym(name)), atom_long(a), atom_long(c),
                      atom_long(d), atom_long(e)};
    binbuf_append_atoms(b, 6, atoms);
    t_atom semi;
    semi.kind = A_SEMICOLON;
    semi.value.i = 0;
    binbuf_append_atoms(b, 1, &semi);
}

KIV_API short preferences_close(t_binbuf* b, const char* name, t_path path) {
    if (!b) return -1;
    short rc = (name && files::is_plain_name(name)) ? binbuf_write(b, name, path, 0) : -1;
    freeobject(reinterpret_cast<t_object*>(b));
    return rc;
}

} // extern "C"
