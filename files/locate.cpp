// File search: locatefile and its variants.
//
// Order: the open collectives (through the seam), then, unless the
// missing-file search is off, the default list and the search list folder
// by folder. A folder holds a name when lstat finds it there; the name must
// be a plain name or a relative one ("./sub/x") whose components are plain,
// so a name from a document never reaches outside the folder searched.
// Names are compared as the file system does (exactly) first; extensions
// are compared without case. An alias (symbolic link) is followed: the match is
// its target, in the target's folder, under the target's name.
//
// One lstat per folder for a miss; the type is worked out only for a file
// that exists (sniffing only then). Main thread only.
//
// Names without case: documents made on case-insensitive disks name files
// in any case. When a search finds nothing as written (extension retry
// included), it runs again comparing plain names without ASCII case, folder
// by folder in the same order; within a folder the names equal but for case
// are tried in the folder's name order. Exact matches thus always win. Each
// folder's names by lower-case form are kept and read again only when the
// folder's modification time changes, so a caseless miss costs one stat
// per folder.
#include "files/files_int.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unordered_map>

namespace kiv::files {

namespace {

const CollectiveSeam* g_seam = nullptr;

struct Match {
    t_path path = 0;
    t_fourcc type = 0;
    std::string name; // set when the match is under another name (an alias)
};

bool wanted(t_fourcc t, const t_fourcc* types, int count) {
    return count <= 0 || std::find(types, types + count, t) != types + count;
}

// Looks for name in folder f (identifier id).
bool match_in(const PathEntry& f, t_path id, std::string_view name, bool relative,
              const t_fourcc* types, int count, Match& m) {
    thread_local std::string p;
    p.assign(f.path);
    if (p.back() != '/') p += '/';
    if (relative) {
        std::vector<std::string_view> comps;
        if (!relative_components(name, comps)) return false;
        for (size_t i = 0; i < comps.size(); ++i) {
            if (i) p += '/';
            p.append(comps[i]);
        }
    } else {
        p.append(name);
    }
    struct stat sb;
    if (lstat(p.c_str(), &sb) != 0) return false;
    t_path where = id;
    std::string target_name;
    std::string file = p;
    if (S_ISLNK(sb.st_mode)) {
        std::string target = sys_realpath(p);
        if (target.empty() || stat(target.c_str(), &sb) != 0) return false;
        size_t slash = target.rfind('/');
        std::string parent = slash == 0 ? "/" : target.substr(0, slash);
        target_name = target.substr(slash + 1);
        where = path_of_folder(parent);
        if (!where) return false;
        file = target;
    } else if (relative) {
        // The file's own folder is the last folder of the relative name.
        size_t slash = p.rfind('/');
        where = path_of_folder(p.substr(0, slash));
        if (!where) return false;
        target_name = p.substr(slash + 1);
    }
    t_fourcc t;
    if (S_ISDIR(sb.st_mode))
        t = kFolder;
    else
        t = type_of_file(file,
                         target_name.empty() ? last_component(name) : std::string_view(target_name),
                         types, count, true);
    if (t == kFolder && !(count > 0 && wanted(t, types, count))) return false;
    if (!wanted(t, types, count)) return false;
    m.path = where;
    m.type = t;
    m.name = target_name;
    return true;
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// A folder's names by their lower-case form, in the folder's name order.
struct FolderNames {
    struct timespec mtime = {};
    std::unordered_map<std::string, std::vector<std::string>> by_lower;
};

// The names of folder f equal to name but for case (name itself left out).
const std::vector<std::string>* caseless_names(const PathEntry& f, t_path id,
                                               std::string_view name) {
    static std::unordered_map<t_path, FolderNames> cache;
    struct stat sb;
    if (stat(f.path.c_str(), &sb) != 0) return nullptr;
    FolderNames& fn = cache[id];
    if (fn.by_lower.empty() || sb.st_mtim.tv_sec != fn.mtime.tv_sec ||
        sb.st_mtim.tv_nsec != fn.mtime.tv_nsec) {
        fn.by_lower.clear();
        fn.mtime = sb.st_mtim;
        std::vector<DirEntry> entries;
        if (sys_list(f.path, entries))
            for (const DirEntry& e : entries) // byte order
                fn.by_lower[lower(e.name)].push_back(e.name);
    }
    auto it = fn.by_lower.find(lower(name));
    return it == fn.by_lower.end() ? nullptr : &it->second;
}

// The default list, then the search list. caseless: plain names compared
// without case (the second pass).
bool search_lists(std::string_view name, const t_fourcc* types, int count, Match& m,
                  bool caseless = false) {
    bool relative = false;
    if (has_sep(name)) {
        if (caseless || !path_nameisrelative(std::string(name).c_str(), 0)) return false;
        relative = true;
    } else if (!is_plain_name(name)) {
        return false;
    }
    const State& s = st();
    for (t_pathlink* list : {s.default_, s.search}) {
        for (t_pathlink* n = list; n; n = n->next) {
            const PathEntry* e = entry_of(n->path);
            if (!e) continue;
            if (!caseless) {
                if (match_in(*e, n->path, name, relative, types, count, m)) return true;
                continue;
            }
            const std::vector<std::string>* names = caseless_names(*e, n->path, name);
            if (!names) continue;
            for (const std::string& actual : *names) {
                if (actual == name || !match_in(*e, n->path, actual, false, types, count, m)) continue;
                if (m.name.empty()) m.name = actual;
                return true;
            }
        }
    }
    return false;
}

bool search_collectives(const char* name, const t_fourcc* types, int count, Match& m,
                        bool caseless) {
    if (!g_seam) return false;
    auto* find = caseless ? g_seam->find_caseless : g_seam->find;
    if (!find) return false;
    t_path found = 0;
    t_fourcc type = 0;
    if (find(name, 0, types, count, &found, &type) != 0) return false;
    m.path = found;
    m.type = type;
    return true;
}

// Writes a result name into the caller's name buffer.
void put_name(char* name, const std::string& s) {
    if (s.size() < KIV_MAX_FILENAME_CHARS) std::memcpy(name, s.c_str(), s.size() + 1);
}

// Steps 2 and 4 of the extended search for one name (the caseless pass
// searches the lists only).
bool find_plain(const std::string& name, const t_fourcc* types, int count, Match& m,
                bool caseless) {
    // The open collectives before the disk, in each pass.
    if (search_collectives(name.c_str(), types, count, m, caseless)) return true;
    if (st().missing_search_off) return false;
    return search_lists(name, types, count, m, caseless);
}

} // namespace

const CollectiveSeam* seam() {
    return g_seam;
}
void set_collective_seam(const CollectiveSeam* s) {
    g_seam = s;
}

} // namespace kiv::files

using namespace kiv::files;

extern "C" {

KIV_API short locatefile(char* name, t_path* path, short* binary) {
    if (!name || !*name) return 1;
    static const t_fourcc docs[2] = {kBinary, kText};
    Match m;
    if (search_collectives(name, nullptr, 0, m, false)) {
        if (path) *path = m.path;
        if (binary) *binary = m.type == kBinary;
        return 0;
    }
    if (st().missing_search_off) {
        error("%s: can't find in collective", name);
        return 1;
    }
    if (!search_lists(name, docs, 2, m) && !search_lists(name, docs, 2, m, true)) return 1;
    if (!m.name.empty()) put_name(name, m.name);
    if (path) *path = m.path;
    if (binary) *binary = m.type == kBinary;
    return 0;
}

KIV_API short locatefile_extended(char* name, t_path* path, t_fourcc* type, const t_fourcc* types,
                                  short count) {
    if (!name || !*name) return 1;
    if (!types) count = 0;
    std::string n(name, strnlen(name, KIV_MAX_PATH_CHARS));
    bool folder_given = false;
    Match m;
    auto done = [&](const Match& r, const std::string& found_name) {
        if (path) *path = r.path;
        if (type) *type = r.type;
        put_name(name, found_name);
        return short(0);
    };

    // 1. A full name.
    if (has_sep(n) && !path_nameisrelative(n.c_str(), 0)) {
        std::string abs = absolute_of(n);
        std::string real = abs.empty() ? std::string() : sys_realpath(abs);
        if (!real.empty() && sys_kind(real) == 1) {
            size_t slash = real.rfind('/');
            std::string leaf = real.substr(slash + 1);
            t_fourcc t = type_of_file(real, leaf, types, count, true);
            t_path folder = path_of_folder(slash == 0 ? "/" : real.substr(0, slash));
            if (folder && (count <= 0 || wanted(t, types, count))) {
                m.path = folder;
                m.type = t;
                return done(m, leaf);
            }
        }
        n = std::string(last_component(n));
        folder_given = true;
        if (n.empty()) return 1;
    }
    // 2. The collectives.
    if (search_collectives(n.c_str(), types, count, m, false)) return done(m, n);
    // 3. A folder was named: only the collectives may hold the file.
    if (folder_given) return 1;
    // 4. The default and search lists, then 5. the extension retry; all of
    // it once with names as written and once without case.
    for (bool caseless : {false, true}) {
        // The collectives again without case (entries are then opened by
        // the name as given, which finds them the same way).
        if (caseless && search_collectives(n.c_str(), types, count, m, true)) return done(m, n);
        if (!st().missing_search_off && search_lists(n, types, count, m, caseless))
            return done(m, m.name.empty() ? n : m.name);
        if (count > 0 && !has_extension_of(n, types, count)) {
            for (short i = 0; i < count; ++i) {
                for (const std::string& ext : extensions_of(types[i], true)) {
                    std::string x = n + ext;
                    if (x.size() >= KIV_MAX_FILENAME_CHARS) continue;
                    if (find_plain(x, types, count, m, caseless))
                        return done(m, m.name.empty() ? x : m.name);
                }
            }
        }
    }
    // 6.
    if (st().missing_search_off) error("%s: no such file in collective", n.c_str());
    return 1;
}

KIV_API short locatefilelist(char* name, t_path* path, t_fourcc* type, const t_fourcc* types,
                             short count) {
    if (!name || !*name) return 1;
    if (!types) count = 0;
    Match m;
    if (!search_lists(name, types, count, m) && !search_lists(name, types, count, m, true)) return 1;
    if (!m.name.empty()) put_name(name, m.name);
    if (path) *path = m.path;
    if (type) *type = m.type;
    return 0;
}

KIV_API short locatefiletype(char* name, t_path* path, t_fourcc type, t_fourcc creator) {
    // Files on disk carry no creator; the creator is not compared.
    if (!name || !*name) return 1;
    int count = type ? 1 : 0;
    Match m;
    if (!search_collectives(name, &type, count, m, false)) {
        if (st().missing_search_off) return 1;
        if (!search_lists(name, &type, count, m) && !search_lists(name, &type, count, m, true))
            return 1;
    }
    if (!m.name.empty()) put_name(name, m.name);
    if (path) *path = m.path;
    return 0;
}

} // extern "C"
