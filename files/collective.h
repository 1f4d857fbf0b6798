// Collectives: one file (type "kv@c", extension ".kvf") bundling the
// documents, externals and support libraries of a patch. An open collective
// behaves as a folder with a positive path identifier (10, 11, ...) that
// every file search looks into before the disk. Main thread.
#pragma once

#include "kiv/kiv.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kiv::files {

// One directory entry ("dire" chunk). Name, type, offset, size and flags
// are used; the other fields are kept as read.
struct CollectiveEntry {
    std::string name;
    t_fourcc type = 0; // "xdll" is read as "iLaF"
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t flags = 0; // kEntryOpenAtStart, kEntryHidden
    std::string resource_name, author;
    uint32_t resource_type = 0, resource_id = 0, version = 0, creator = 0, creator_version = 0,
             compression = 0, checksum = 0;
};
constexpr uint32_t kEntryOpenAtStart = 1; // opened when the collective starts
constexpr uint32_t kEntryHidden = 2;      // never found by name

// Reads the bytes [offset, offset + n) of the collective into out; false
// when they cannot all be read.
using CollectiveReader = std::function<bool(uint64_t offset, size_t n, unsigned char* out)>;

struct CollectiveProblem {
    std::string entry; // the entry's name (may be empty)
    std::string what;  // why it was left out
};

// Reads the directory of a collective of file_size bytes. Returns 0 with
// the usable entries in directory order (entries whose bytes lie outside the
// file, that overlap an earlier entry, or whose names are not plain file
// names are left out and listed in problems); otherwise the error code:
// -1 when the chunk at the directory offset is not "dlst" or a chunk is
// malformed, -39 when the header or the directory lie (partly) outside the
// file. Reads nothing outside [0, file_size).
int collective_read_directory(const CollectiveReader& read, uint64_t file_size,
                              std::vector<CollectiveEntry>& entries,
                              std::vector<CollectiveProblem>* problems = nullptr);

// One file to put into a collective.
struct CollectiveItem {
    std::string name; // a plain file name
    t_fourcc type = 0;
    uint32_t flags = 0;
    std::string bytes;
};
// The bytes of a collective holding items (header, the items' bytes, then
// the directory). Empty when an item cannot be stored (name not plain, or
// the whole past 4 GB).
std::string collective_build(const std::vector<CollectiveItem>& items);

// Opens the collective file at posix (shown as display in messages) and
// makes it searchable. When start is set it is started (support libraries
// extracted, "init*" and flagged entries opened with the arguments, the
// file's folder as the start path). The collective's path identifier, or 0
// after "%s: error opening file" or "%s: error %d making directory".
//
// Use counts: a started collective stays open while something holds it (a
// patcher its start opened, through `frontcoll`; an entry opened as a file,
// until that file closes and sends `fclose`) and is freed when the last
// holder lets go, so its entries are no longer found; one whose start
// opened nothing that keeps it is freed at the end of the start (the
// identifier returned then names no open collective). One opened without a
// start stays open until shutdown.
t_path collective_open(const std::string& posix, const std::string& display, bool start,
                       long argc = 0, const t_atom* argv = nullptr);
// A copy of the entries of an open collective (empty when path is none).
std::vector<CollectiveEntry> collective_entries(t_path coll);
// Whether coll names an open collective.
bool collective_is_open(t_path coll);
// The collective object (class "xpcoll") while its start runs, else null:
// the documents the start opens are sent `frontcoll` with it.
t_object* collective_starting(t_path coll);
// One more use of the collective object coll (false, and nothing done, when
// coll is no open collective); collective_release gives one back (the
// collective's `fclose`), freeing it at 0.
bool collective_hold(void* coll);
void collective_release(void* coll);
// The use count of an open collective (0 when none).
int collective_uses(t_path coll);
// Reads an entry's bytes whole (hidden entries too: they are hidden from
// searches only). 0, or -1 (no such entry, read failure).
int collective_read(t_path coll, const char* name, std::string& bytes, t_fourcc* type = nullptr);
// Copies the external entry name of collective coll (type "iLaF") into a
// new file of the private temporary folder (name prefix "kve") and gives its
// POSIX path. 0, or -1 (reported with the entry's name).
int collective_extract(t_path coll, const char* name, std::string& posix);
// Copies any entry into a new file of the private temporary folder (name
// prefix "doc"), for readers that take a file name. 0, or -1 (not reported).
int collective_copy_entry(t_path coll, const char* name, std::string& posix);
// Opening the documents of a starting collective belongs to the layers
// above (patchers): they install this. coll is the collective's path, type
// the entry's type; argc/argv the start's arguments (at most 10).
using CollectiveDocumentOpener = void (*)(t_path coll, const char* name, t_fourcc type, long argc,
                                          const t_atom* argv);
void set_collective_document_opener(CollectiveDocumentOpener fn);
// Closes every collective and numbers the next one 10 again (shutdown, and
// tests: nothing may hold an identifier of the closed ones).
void collectives_close_all();

} // namespace kiv::files
