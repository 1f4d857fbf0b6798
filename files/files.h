// Files, paths and file types: the interface to the rest of the program.
//
// Plug-ins see this subsystem through include/kiv/path.h and
// include/kiv/sysfile.h; the other subsystems use these C++ helpers as well.
// A file is named by a path identifier plus a name; full names are POSIX
// paths. Everything here runs on the main thread unless it says otherwise.
#pragma once

#include "kiv/kiv.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::files {

// ---------------------------------------------------------------------------
// Start-up and shutdown

struct InitOptions {
    // The program's folder; empty: the folder of /proc/self/exe.
    std::string app_folder;
    // Standalone mode (a collective runs the program): the search list holds
    // the program's folder alone and its "support" subfolder tree.
    bool standalone = false;
    // The shared common-files folder from the settings file. When unset
    // (has_common_files false) the error "Unable to get CommonFiles path from
    // registry.  Using default." is posted and default_common_files() used.
    bool has_common_files = false;
    std::string common_files;
    // Further folders (with their subfolders) appended to the search list
    // after the program's folder: the source tree's "support", "init", ...
    // when the program runs from its build folder.
    std::vector<std::string> extra_search;
};

// File types and sniffers, then the path table and folder lists (start-up
// step 7, without the collectives). Posts its errors. Runs once; a second
// call rebuilds the lists (tests).
void init(const InitOptions& options);
// Stops the asynchronous file service and removes the private temporary
// folder. Safe to call more than once.
void shutdown();

// The default shared common-files folder: $XDG_DATA_HOME/kiv/Common Files
// (default ~/.local/share/kiv/Common Files).
std::string default_common_files();

// ---------------------------------------------------------------------------
// Names to POSIX paths

// The full POSIX path of name in folder path, by the rules of path_tospec:
// an empty name gives the folder; a name with a separator that is not
// relative is a full name (path ignored); a relative name ("./a/b", ":a:b")
// stays inside the folder ("." and ".." components are refused). The file
// need not exist, but the folder that would hold it must. 0 or -1.
// Collectives (positive identifiers) have no POSIX path: -1.
int full_path(t_path path, std::string_view name, std::string& out);
// The POSIX path of a plain name (no separator, not "." or "..", at most 255
// bytes) inside folder path: the safe form for names that come from
// documents and messages and must not leave the folder. 0 or -1.
int child_path(t_path path, std::string_view name, std::string& out);
// The folder's canonical POSIX path. 0 or -1.
int folder_path(t_path path, std::string& out);
// The path identifier of a folder given by its POSIX path (made when new);
// 0 when it is no folder or the table is full.
t_path path_of_folder(const std::string& posix);
// True for a name that may be used inside a folder as it is (see child_path).
bool is_plain_name(std::string_view name);
// A name from the file system or the command line (UTF-8 bytes) as the
// program's text (Mac Roman, which the console turns back into UTF-8), so
// messages show it as the user typed it. Characters Mac Roman lacks become
// "?"; bytes that are not UTF-8 are kept as they are.
std::string display_name(std::string_view fs_name);
// Parses a full name (any textual form) into folder and file name, as
// path_frompathname. 0 or -1.
int parse_full_name(std::string_view text, t_path& path, std::string& name);

// ---------------------------------------------------------------------------
// File types

// "TEXT" -> code; shorter texts are padded with spaces ("abc" -> "abc ").
t_fourcc fourcc(std::string_view text);
std::string fourcc_text(t_fourcc code);
// The type of name in folder path: the extension, or (sniff true and the
// extension unknown) the first bytes among types. 0 when unknown.
t_fourcc type_of(t_path path, std::string_view name, const t_fourcc* types, int count, bool sniff);
// The same for a POSIX path.
t_fourcc type_of_file(const std::string& posix, std::string_view name, const t_fourcc* types,
                      int count, bool sniff);
// The application receiver's `fileformat`: type, extension (with or without
// its dot), secondary flag.
void fileformat(t_symbol* type, t_symbol* extension, long secondary);
// The application receiver's `definesniffer`: a symbol type, then one atom
// per byte (a long its value; "*" or anything else any byte).
void definesniffer(long argc, const t_atom* argv);
// The extensions registered for type in table order (primary ones only when
// primary_only).
std::vector<std::string> extensions_of(t_fourcc type, bool primary_only);

// ---------------------------------------------------------------------------
// Folder lists and options

enum class List { search, startup, action, help, default_ };
// The folders of a list in order.
std::vector<t_path> list_folders(List which);
// The application receiver's `setsearchpath`, `sethelppath`, `setactionpath`:
// marks the list, adds the folder and its subfolders when the text is not
// empty, and records the preference.
void setsearchpath(long index, t_symbol* text);
void sethelppath(t_symbol* text);
void setactionpath(t_symbol* text);
// The application receiver's `paths`: posts every list.
void post_paths();
// The default list as it stands, to be put back later (a document load
// makes its own folder the default while it loads and hands the list back
// to the load around it).
struct DefaultList {
    std::vector<std::pair<t_path, t_path>> nodes; // (path, root), in order
};
DefaultList default_list();
void set_default_list(const DefaultList& list);
// Makes folder (a disk folder) the default list alone, also when it is in
// the search list: files beside a document are found before any folder of
// the search path. Unknown identifiers change nothing.
void set_document_folder(t_path folder);
// Standalone `usesearchpath`: adds the program folder's subfolders and the
// shared common-files folder to the search list.
void use_full_search_path();
// Standalone `searchformissingfiles 0`: searches stop at the collectives.
void set_missing_file_search(bool on);
// `notypeinfo`: new files get no type (recorded for the writers).
void set_untyped_files(bool on);
bool untyped_files();
// The shared common-files folder's identifier, 0 when none.
t_path shared_root();

// ---------------------------------------------------------------------------
// Collectives: a seam searched before the disk. The collectives subsystem
// installs it; until then no collective exists.

struct CollectiveSeam {
    // Finds name in collective coll (0: every open one, in the order opened),
    // with one of types (count 0: any). 0 and *found, *type; else nonzero.
    int (*find)(const char* name, t_path coll, const t_fourcc* types, int count, t_path* found,
                t_fourcc* type) = nullptr;
    // Opens the entry name of collective coll as a system file restricted to
    // its bytes. 0 or an error code.
    int (*open)(t_path coll, const char* name, t_filehandle* file) = nullptr;
    // Entry index of collective coll for folder iteration: 0 and name and
    // type, nonzero past the end.
    int (*entry)(t_path coll, int index, std::string* name, t_fourcc* type) = nullptr;
    // As find, comparing names without ASCII case (the search's second pass).
    int (*find_caseless)(const char* name, t_path coll, const t_fourcc* types, int count,
                         t_path* found, t_fourcc* type) = nullptr;
};
void set_collective_seam(const CollectiveSeam* seam); // null: none

// ---------------------------------------------------------------------------
// System files (see kiv/sysfile.h)

// A file restricted to the bytes [start, start + length) of an open
// descriptor, which it takes over (closed with the file).
t_filehandle sysfile_open_range(int fd, long start, long length);
// A read-only file over memory. plain: bytes came from sysmem_newptr (freed
// with sysmem_freeptr); otherwise a toolbox handle (disposed). The file
// owns the memory from now on.
t_filehandle sysfile_open_memory(void* memory, long length, bool plain);

// Files opened for the toolbox layer (path_openfile, path_createfile).
// The descriptor of a reference number, or -1.
int refnum_fd(short refnum);

// ---------------------------------------------------------------------------
// Temporary files

// The temporary resource file's reference number (-1 when none), the value
// bound to "__pref_resfile__".
short pref_resfile();
void set_pref_resfile(short refnum);

// The private temporary folder (made on first use with mkdtemp, mode 0700,
// under $XDG_RUNTIME_DIR, $TMPDIR or /tmp). Empty when it cannot be made
// (reported).
const std::string& temp_folder();
// Its path identifier, 0 when none.
t_path temp_path();

// ---------------------------------------------------------------------------
// Dialogs: the open, save and folder dialogs go through a replaceable
// service. The default (no windows) cancels every dialog.

struct DialogFilter {
    std::string label;   // "TEXT Files (*.txt)"
    std::string pattern; // "*.txt;*.pat"
};
struct DialogRequest {
    enum Kind { open, save, folder } kind = open;
    std::string prompt;                // the title (open_promptset, saveas_promptset)
    std::vector<DialogFilter> filters; // in order
    int selected_filter = 0;           // index of the initially chosen filter
    std::string default_extension;     // save: without its dot
    std::string initial_name;          // save: the suggested name
    std::string initial_folder;        // POSIX, may be empty
};
struct DialogResult {
    std::string chosen; // the chosen full POSIX name (file or folder)
    int filter = -1;    // the filter in use when the user chose, -1 unknown
};
struct DialogService {
    virtual ~DialogService() = default;
    // Shows the dialog. Returns 0 with the result, 1 when cancelled, another
    // value when the dialog failed.
    virtual int run(const DialogRequest& request, DialogResult& result) = 0;
};
void set_dialog_service(DialogService* service); // null: the default
// The filter list the open (save false) or save dialog shows for types;
// *selected the initially chosen one; filter_types (when given) receives
// the type of each filter (0 for the "All" items).
std::vector<DialogFilter> dialog_filters(const t_fourcc* types, int count, bool save, int* selected,
                                         std::vector<t_fourcc>* filter_types = nullptr);

} // namespace kiv::files
