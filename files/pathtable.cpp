// The path table, the folder lists and the path preferences.
//
// The path table maps path identifiers (-1, -2, ...) to folders. A folder
// is known by its identity on disk (device, inode) and remembered with its
// canonical path; an index by identity makes genpath O(1) (the answers are
// those of a scan of the table). Entries are never removed, so an
// identifier stays valid for the whole run; a folder moved while the
// program runs is not followed. An identity met again under another path
// whose remembered folder no longer has it (the folder was removed or
// moved, and the file system gave its inode to a new folder) is a new
// folder: it gets a new identifier and the index points there, so the old
// identifier never names a folder it did not mean.
//
// Folder lists are singly linked t_pathlink nodes from the block pool. The
// list symbols are bound to the addresses of the head pointers so that
// plug-ins can walk them. The search, help and action lists only grow; the
// default list is rebuilt by path_setdefault.
//
// Main thread only; no locks.
#include "files/files_int.h"
#include "toolbox/fault.h"

#include <cstring>

namespace kiv::files {

namespace {
constexpr int kInitialCapacity = 1024;
constexpr int kGrowBy = 512;
constexpr int kMaxSlots = 32768; // identifiers are 16-bit: -1 .. -32767
// Search path preferences are numbered from 1; an index from a document or
// an options file never grows the array without bound.
constexpr long kMaxSearchPrefs = 4096;

short g_pref_resfile = -1; // bound to "__pref_resfile__"

t_pathlink** list_head(List which) {
    State& s = st();
    switch (which) {
    case List::search:
        return &s.search;
    case List::startup:
        return &s.startup;
    case List::action:
        return &s.action;
    case List::help:
        return &s.help;
    case List::default_:
        return &s.default_;
    }
    return &s.search;
}

void list_append(t_pathlink** list, t_path path, t_path root) {
    auto* node = static_cast<t_pathlink*>(getbytes(sizeof(t_pathlink)));
    if (!node) return; // reported by the pool
    node->path = path;
    node->root = root;
    node->mark = 0;
    node->next = nullptr;
    t_pathlink** at = list;
    while (*at)
        at = &(*at)->next;
    *at = node;
}

void walk(t_pathlink** list, const std::string& folder, t_path root, int depth) {
    if (depth > 200) return; // deeper trees than any path length allows
    std::vector<DirEntry> entries;
    if (!sys_list(folder, entries)) return;
    for (const DirEntry& e : entries) {
        if (!e.folder) continue;
        std::string sub = sys_realpath(sys_join(folder, e.name));
        FolderId id;
        if (sub.empty() || !sys_folder_id(sub, id)) continue;
        t_path p = path_new_id(sub, id);
        if (!p || list_has(*list, p)) continue; // reached twice: listed and walked once
        list_append(list, p, root);
        walk(list, sub, root, depth + 1);
    }
}

void mark_all(t_pathlink* list) {
    for (; list; list = list->next)
        list->mark = 1;
}

t_symbol* conform_pref(t_symbol* s) {
    if (!s || !*s->name) return s ? s : gensym("");
    char buf[KIV_MAX_PATH_CHARS];
    if (path_nameconform(s->name, buf, KIV_STYLE_SLASH, KIV_PATHTYPE_SAME) != 0) return s;
    return gensym(buf);
}

void add_tree(t_pathlink** list, t_symbol* text) {
    t_path folder = 0;
    std::string name;
    if (parse_full_name(text->name, folder, name) != 0 || folder >= 0) {
        error("%s: can't find folder", text->name);
        return;
    }
    if (!name.empty()) { // a name inside a folder: it must be a folder itself
        std::string p;
        if (child_path(folder, name, p) != 0 || !(folder = path_of_folder(p))) {
            error("%s: can't find folder", text->name);
            return;
        }
    }
    path_build(list, folder, true);
}

} // namespace

State& st() {
    // Lives for the whole process (entries are never removed), past static
    // destructors that may still look folders up.
    static State* s = new State;
    return *s;
}

const PathEntry* entry_of(t_path path) {
    State& s = st();
    if (path == 0) {
        if (!s.default_) return nullptr;
        path = s.default_->path;
    }
    if (path >= 0) return nullptr;
    int slot = -static_cast<int>(path);
    if (slot > s.highest) return nullptr;
    return s.table[slot];
}

t_path path_new_id(const std::string& canonical, const FolderId& id) {
    State& s = st();
    auto it = s.index.find(id);
    if (it != s.index.end()) {
        const PathEntry* e = entry_of(it->second);
        FolderId now;
        if (e->path == canonical || (sys_folder_id(e->path, now) && now == id)) return it->second;
    }
    int slot = s.highest + 1;
    if (slot >= kMaxSlots) return 0;
    if (slot >= s.capacity) {
        if (fault::should_fail()) return 0; // growing the table failed
        s.capacity += kGrowBy;
        s.table.resize(s.capacity, nullptr);
    }
    s.table[slot] = new PathEntry{id, canonical};
    s.highest = slot;
    t_path p = static_cast<t_path>(-slot);
    s.index.insert_or_assign(id, p);
    return p;
}

t_path path_of_folder(const std::string& posix) {
    std::string c = sys_realpath(posix);
    FolderId id;
    if (c.empty() || !sys_folder_id(c, id)) return 0;
    return path_new_id(c, id);
}

int folder_path(t_path path, std::string& out) {
    const PathEntry* e = entry_of(path);
    if (!e) return -1;
    out = e->path;
    return 0;
}

bool list_has(const t_pathlink* list, t_path path) {
    for (; list; list = list->next)
        if (list->path == path) return true;
    return false;
}

void list_free(t_pathlink** list) {
    t_pathlink* n = *list;
    while (n) {
        t_pathlink* next = n->next;
        freebytes(n, sizeof(t_pathlink));
        n = next;
    }
    *list = nullptr;
}

void path_build(t_pathlink** list, t_path folder, bool recursive) {
    const PathEntry* e = entry_of(folder);
    if (!e || folder == 0) return;
    if (recursive && sys_is_volume_root(e->path)) {
        error("cannot build search path from root directory");
        return;
    }
    std::string top = e->path; // the entry may move when the table grows
    if (!list_has(*list, folder)) list_append(list, folder, folder);
    if (recursive) walk(list, top, folder, 0);
}

std::vector<t_path> list_folders(List which) {
    std::vector<t_path> out;
    for (t_pathlink* n = *list_head(which); n; n = n->next)
        out.push_back(n->path);
    return out;
}

void setsearchpath(long index, t_symbol* text) {
    if (index > kMaxSearchPrefs) {
        error("setsearchpath: index %ld out of range (1 to %ld)", index, kMaxSearchPrefs);
        return;
    }
    mark_all(st().search);
    if (text && *text->name) add_tree(&st().search, text);
    path_setprefstring(1, index, text ? text : gensym(""));
}

void sethelppath(t_symbol* text) {
    mark_all(st().help);
    if (text && *text->name) add_tree(&st().help, text);
    path_setprefstring(3, 0, text ? text : gensym(""));
}

void setactionpath(t_symbol* text) {
    mark_all(st().action);
    if (text && *text->name) add_tree(&st().action, text);
    path_setprefstring(2, 0, text ? text : gensym(""));
}

void post_paths() {
    static const struct {
        const char* title;
        List which;
    } lists[] = {{"-- startup paths:", List::startup},
                 {"-- search paths:", List::search},
                 {"-- help paths:", List::help},
                 {"-- action paths:", List::action},
                 {"-- current default paths:", List::default_}};
    for (const auto& l : lists) {
        post("%s", l.title);
        for (t_path p : list_folders(l.which))
            if (const PathEntry* e = entry_of(p)) post(" %s", e->path.c_str());
    }
}

DefaultList default_list() {
    DefaultList d;
    for (t_pathlink* n = st().default_; n; n = n->next)
        d.nodes.emplace_back(n->path, n->root);
    return d;
}

void set_default_list(const DefaultList& d) {
    State& s = st();
    list_free(&s.default_);
    for (const auto& [path, root] : d.nodes)
        list_append(&s.default_, path, root);
}

void set_document_folder(t_path folder) {
    State& s = st();
    if (folder >= 0 || !entry_of(folder)) return;
    if (s.default_ && s.default_->path == folder && !s.default_->next) return;
    list_free(&s.default_);
    path_build(&s.default_, folder, false);
}

void use_full_search_path() {
    State& s = st();
    if (s.shared_root) path_build(&s.search, s.shared_root, true);
    path_build(&s.search, s.app_path, true);
}

void set_missing_file_search(bool on) {
    st().missing_search_off = !on;
}
void set_untyped_files(bool on) {
    st().untyped = on;
}
bool untyped_files() {
    return st().untyped;
}
t_path shared_root() {
    return st().shared_root;
}

short pref_resfile() {
    return g_pref_resfile;
}
void set_pref_resfile(short refnum) {
    g_pref_resfile = refnum;
}

std::string default_common_files() {
    std::string base = sys_env("XDG_DATA_HOME");
    if (base.empty()) {
        std::string home = sys_env("HOME");
        if (home.empty()) return {};
        base = sys_join(home, ".local/share");
    }
    return sys_join(base, "kiv/Common Files");
}

void init(const InitOptions& o) {
    State& s = st();
    // Start afresh (a second call happens only in tests).
    for (t_pathlink** l : {&s.search, &s.startup, &s.action, &s.help, &s.default_})
        list_free(l);
    for (PathEntry* e : s.table)
        delete e;
    s.table.assign(kInitialCapacity, nullptr);
    s.capacity = kInitialCapacity;
    s.highest = 0;
    s.index.clear();
    s.search_prefs.assign(16, gensym(""));
    s.action_pref = s.help_pref = gensym("");
    s.missing_search_off = false;
    s.untyped = false;

    filetypes_init();

    s.app_folder = sys_realpath(o.app_folder.empty() ? sys_program_folder() : o.app_folder);
    s.app_path = s.app_folder.empty() ? 0 : path_of_folder(s.app_folder);
    if (s.app_path) path_build(&s.default_, s.app_path, false);

    s.shared_root = 0;
    s.shared_folder.clear();
    if (!o.standalone) {
        std::string shared = o.common_files;
        if (!o.has_common_files) {
            error("Unable to get CommonFiles path from registry.  Using default.");
            shared = default_common_files();
        }
        std::string c = sys_realpath(shared);
        if (!c.empty()) {
            s.shared_root = path_of_folder(c);
            if (s.shared_root) {
                s.shared_folder = c;
                path_build(&s.search, s.shared_root, true);
            }
        }
        if (s.app_path) path_build(&s.search, s.app_path, true);
    } else if (s.app_path) {
        path_build(&s.search, s.app_path, false);
        std::string support = sys_join(s.app_folder, "support");
        if (sys_kind(support) == 2)
            if (t_path sp = path_of_folder(support)) path_build(&s.search, sp, true);
    }
    for (const std::string& extra : o.extra_search)
        if (t_path p = path_of_folder(extra)) path_build(&s.search, p, true);

    sym::hook_pathlist_search->thing = &s.search;
    sym::hook_pathlist_startup->thing = &s.startup;
    sym::hook_pathlist_action->thing = &s.action;
    sym::hook_pathlist_help->thing = &s.help;
    sym::hook_pathlist_default->thing = &s.default_;
    sym::hook_pref_resfile->thing = &g_pref_resfile;
    s.ready = true;
}

} // namespace kiv::files

using namespace kiv::files;

extern "C" {

KIV_API t_path path_getapppath(void) {
    return st().app_path;
}

KIV_API t_path genpath(const t_fsspec* spec) {
    if (!spec) return 0;
    State& s = st();
    auto it = s.index.find(FolderId{spec->device, spec->folder});
    if (it == s.index.end()) return 0;
    if (!spec->name[0]) return it->second;
    std::string name(spec->name, strnlen(spec->name, sizeof spec->name));
    if (!is_plain_name(name)) return 0;
    return path_of_folder(sys_join(s.table[-it->second]->path, name));
}

KIV_API void path_setdefault(t_path path, short recursive) {
    State& s = st();
    if (path >= 0 || !entry_of(path)) return;
    if (list_has(s.search, path)) return;
    list_free(&s.default_);
    path_build(&s.default_, path, recursive != 0);
}

KIV_API t_path path_getdefault(void) {
    return st().default_ ? st().default_->path : 0;
}

KIV_API t_path defvolume(void) {
    return path_getdefault();
}

KIV_API void path_removefromlist(t_pathlink** list, t_path root) {
    if (!list) return;
    t_pathlink** at = list;
    while (*at) {
        t_pathlink* n = *at;
        if (n->root == root) {
            *at = n->next;
            freebytes(n, sizeof(t_pathlink));
        } else {
            at = &n->next;
        }
    }
}

KIV_API short nameinpath(const char* name, t_path* path) {
    if (!name) return -1;
    for (t_pathlink* n = st().search; n; n = n->next) {
        const PathEntry* e = entry_of(n->path);
        if (!e) continue;
        if (last_component(e->path) == name) {
            if (path) *path = n->path;
            return 0;
        }
    }
    return -1;
}

KIV_API void path_setprefstring(long kind, long index, t_symbol* value) {
    State& s = st();
    t_symbol* v = conform_pref(value);
    switch (kind) {
    case 1:
        if (index < 1) return;
        if (index > kMaxSearchPrefs) {
            error("path_setprefstring: index %ld out of range (1 to %ld)", index, kMaxSearchPrefs);
            return;
        }
        if (static_cast<size_t>(index) > s.search_prefs.size())
            s.search_prefs.resize(static_cast<size_t>(index), gensym(""));
        s.search_prefs[static_cast<size_t>(index - 1)] = v;
        break;
    case 2:
        s.action_pref = v;
        break;
    case 3:
        s.help_pref = v;
        break;
    default:
        break;
    }
}

KIV_API short path_getprefstring(long kind, long index, t_symbol** result) {
    State& s = st();
    t_symbol* v = gensym("");
    switch (kind) {
    case 0:
        v = gensym("kiv-startup");
        break;
    case 1:
        if (s.search_prefs.empty()) break;
        if (index <= 0) index = 1;
        if (static_cast<size_t>(index) > s.search_prefs.size())
            index = static_cast<long>(s.search_prefs.size());
        v = s.search_prefs[static_cast<size_t>(index - 1)];
        break;
    case 2:
        v = s.action_pref ? s.action_pref : v;
        break;
    case 3:
        v = s.help_pref ? s.help_pref : v;
        break;
    default:
        break;
    }
    if (*v->name) {
        char buf[KIV_MAX_PATH_CHARS];
        if (path_nameconform(v->name, buf, KIV_STYLE_SLASH, KIV_PATHTYPE_SAME) != 0)
            error("path_getprefstring: path_nameconform");
        else
            v = gensym(buf);
    }
    if (result) *result = v;
    return *v->name ? 0 : 1;
}

} // extern "C"
