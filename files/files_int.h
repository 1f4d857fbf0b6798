// Private to the files subsystem.
#pragma once

#include "files/files.h"
#include "kernel/kernel.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kiv::files {

// ---------------------------------------------------------------------------
// Operating-system helpers (sys_fs.cpp)

// A folder's identity on disk.
struct FolderId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FolderId& o) const { return dev == o.dev && ino == o.ino; }
};
struct FolderIdHash {
    size_t operator()(const FolderId& f) const { return f.ino * 0x9E3779B97F4A7C15ull ^ f.dev; }
};

struct DirEntry {
    std::string name;
    bool folder = false; // a folder, or an alias (symbolic link) to one
    bool alias = false;  // a symbolic link
};

// The folder of /proc/self/exe.
std::string sys_program_folder();
// The canonical (symbolic links resolved) absolute path, or "" when missing.
std::string sys_realpath(const std::string& p);
// Identity of the folder at p (links followed); false when p is no folder.
bool sys_folder_id(const std::string& p, FolderId& id);
// True for "/" and mount points: folders whose device differs from their
// parent's. canonical must be canonical.
bool sys_is_volume_root(const std::string& canonical);
// A folder's entries by name, leaving out names that begin with ".".
bool sys_list(const std::string& folder, std::vector<DirEntry>& out);
// Kind of the item at p: 0 missing, 1 file, 2 folder (links followed);
// *alias set when p itself is a symbolic link.
int sys_kind(const std::string& p, bool* alias = nullptr);
// The value of an environment variable, "" when unset.
std::string sys_env(const char* name);
// Seconds since 1 January 1904, local time.
unsigned long sys_toolbox_seconds(long unix_seconds);
// Makes a private folder (mode 0700) under the runtime or temporary folder.
std::string sys_make_private_tempdir();
// Removes a folder tree without following links. Returns true on success.
bool sys_remove_tree(const std::string& folder);
// Joins a folder path and a name.
inline std::string sys_join(const std::string& folder, std::string_view name) {
    std::string r = folder;
    if (r.empty() || r.back() != '/') r += '/';
    r.append(name);
    return r;
}

// ---------------------------------------------------------------------------
// The path table and folder lists (pathtable.cpp)

struct PathEntry {
    FolderId id;
    std::string path; // canonical, no trailing "/" except for the root
};

struct State {
    std::vector<PathEntry*> table; // slot 0 unused; null: free
    int capacity = 0;
    int highest = 0;
    std::unordered_map<FolderId, t_path, FolderIdHash> index;

    t_pathlink* search = nullptr;
    t_pathlink* startup = nullptr;
    t_pathlink* action = nullptr;
    t_pathlink* help = nullptr;
    t_pathlink* default_ = nullptr;

    t_path app_path = 0;
    t_path shared_root = 0;
    std::string app_folder;    // canonical
    std::string shared_folder; // canonical, "" when none

    std::vector<t_symbol*> search_prefs; // at least 16
    t_symbol* action_pref = nullptr;
    t_symbol* help_pref = nullptr;

    bool missing_search_off = false;
    bool untyped = false;
    bool ready = false;
};
State& st();

// The entry of a disk path identifier (path 0: the default folder); null.
const PathEntry* entry_of(t_path path);
// The identifier of the folder at canonical path p with identity id; made
// when new (0 when the table is full).
t_path path_new_id(const std::string& canonical, const FolderId& id);
// Appends the folder (and its subfolders when recursive) to list; root is
// recorded in each node. Posts the root-folder error.
void path_build(t_pathlink** list, t_path folder, bool recursive);
bool list_has(const t_pathlink* list, t_path path);
void list_free(t_pathlink** list);

// ---------------------------------------------------------------------------
// Path names (pathname.cpp)

inline bool is_sep(char c) {
    return c == '/' || c == ':' || c == '\\';
}
bool has_sep(std::string_view s);
// The POSIX absolute form of a full name in any textual form (conforming
// with type 1); "" when it cannot be made.
std::string absolute_of(std::string_view text);
// Relative names ("./a", ".\a", ":a"): the components after the prefix,
// each a plain name; false when some component is not.
bool relative_components(std::string_view text, std::vector<std::string_view>& out);
// The last component of a name with separators.
std::string_view last_component(std::string_view text);

// ---------------------------------------------------------------------------
// File types (filetypes.cpp)

void filetypes_init();
// Type from the extension table: 0 when the extension is unknown. When the
// extension is shared (sniff mark), the types registered for it are
// returned in *shared (and the result is the first).
t_fourcc type_by_extension(std::string_view name, std::vector<t_fourcc>* shared);
// Sniffs the file at posix among types; 0 when none matched.
t_fourcc sniff_file(const std::string& posix, const t_fourcc* types, int count);
// True when name ends in an extension registered for one of types.
bool has_extension_of(std::string_view name, const t_fourcc* types, int count);

constexpr t_fourcc kText = KIV_FOURCC('T', 'E', 'X', 'T');
constexpr t_fourcc kBinary = KIV_FOURCC('k', 'i', 'v', 'b');
constexpr t_fourcc kFolder = KIV_FOURCC('f', 'o', 'l', 'd');
constexpr t_fourcc kPict = KIV_FOURCC('P', 'I', 'C', 'T');

// ---------------------------------------------------------------------------
// Collectives seam (locate.cpp)

const CollectiveSeam* seam();

// ---------------------------------------------------------------------------
// System files (sysfile.cpp)

// Opens a POSIX path: flags as open(2). 0 or errno.
int sysfile_open_path(const std::string& posix, int oflags, t_filehandle* file);
// Keeps the set of files that have an owner (owner null: f has none now).
void owned_files(t_filehandle f, void* owner);
// Every open file owned by owner forgets it (the owner is being freed).
void sysfile_forget_owner(void* owner);

// ---------------------------------------------------------------------------
// The asynchronous file service (asyncfile.cpp)

// Stops the worker for good (the quit task): later requests are refused.
// Safe to call more than once.
void asyncfile_stop();
// Tests: lets asyncfile_init start the service again after a stop.
void asyncfile_reopen();
// Tests: holds the worker so requests stay queued (true), or lets it go.
void asyncfile_hold(bool hold);

// ---------------------------------------------------------------------------
// Sound file headers (sndfile.cpp)

// Reads the header of an open file as type into info (the name is not
// set). 0 or -1. Reading only: the fuzz target drives it over memory.
int sndfile_read_header(t_filehandle f, t_fourcc type, t_sndfileinfo* info);

// ---------------------------------------------------------------------------
// Temporary files (tempfile.cpp)

void tempfile_shutdown();

} // namespace kiv::files
