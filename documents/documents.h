// The documents library's interface to the rest of the program: binbufs
// (message text, its parsing, printing and evaluation), atom buffers (box
// text) and the document files they are read from and written to.
//
// The C functions of include/kiv/binbuf.h are the plug-in face of the same
// code; what follows are the extra entry points that the patcher loader, the
// box classes and the document formats use.
//
// Threads: see kiv/binbuf.h. Evaluation may run on the main thread and the
// scheduler thread at the same time (each thread has its own message stack);
// file functions run on the main thread.
#pragma once

#include "kiv/binbuf.h"
#include "kernel/kernel.h"

#include <string>
#include <string_view>

namespace kiv {

// Defines the binbuf class. Call once at start-up on the main thread, after
// kernel_init, so that the first binbuf_new (which may come from the
// scheduler thread) never defines a class. Without it the class is defined
// by the first binbuf_new.
void documents_init();

// ---------------------------------------------------------------------------
// Evaluation

// The ten evaluation arguments: args[0] is $0 (the unique number), args[1]
// to args[9] are $1 to $9.
struct EvalArgs {
    t_atom args[10];
};

// Arguments for a load or binbuf_eval: a new unique number (from 1000; any
// thread may take one), then the first
// nine atoms of argv; missing ones are the long 0.
EvalArgs make_eval_args(long argc, const t_atom* argv);

// A message that does not fit on the message stack: the handler gets the
// receiver, the atoms that fit (atoms[0] the selector, or the first atom),
// their number and the message's whole length. It returns true when it
// took the message (reported it its own way); otherwise the evaluator shows
// the "Message stack overflow" alert and drops it. Set once at start-up
// (the patcher); called on the evaluating thread.
using OverflowHandler = bool (*)(void* receiver, t_atom* atoms, long n, long total);
void set_overflow_handler(OverflowHandler h);

// Evaluates the binbuf with prepared arguments ($1..$9 always valid). The
// document loader uses it with the load's arguments and no receiver.
// outcome (optional): whether any message was sent (the result is the last
// one's), and whether evaluation stopped early because the thread's stack
// ran out (reported; what follows is not to be evaluated either).
struct EvalOutcome {
    bool sent = false;
    bool stopped = false;
};
void* binbuf_eval_args(t_binbuf* b, const EvalArgs& args, void* receiver,
                       EvalOutcome* outcome = nullptr);

// Atom-array evaluation: the evaluator of stored atom arrays (message-box
// contents). $n is argv[n-1] for n from 1 to argc; symbols "#i1".."#f9"
// become 0; diagnostics print atoms as plain text. The atoms must stay valid
// until it returns (a message box that may change its content meanwhile
// uses eval_atombuf).
void* eval_atoms(long count, const t_atom* atoms, void* receiver, long argc, const t_atom* argv);
// The same over the buffer *slot, read again after every message sent, so a
// receiver may replace the buffer (through slot) while it is evaluated; the
// walk goes on at the same atom index in the new content.
void* eval_atombuf(t_atombuf* const* slot, void* receiver, long argc, const t_atom* argv);

// ---------------------------------------------------------------------------
// Binbufs

// Number of atoms held.
long binbuf_count(const t_binbuf* b);
// Appends atoms exactly as given (no conversion), with generous growth.
// false when memory ran out (reported, nothing added).
bool binbuf_append_atoms(t_binbuf* b, long argc, const t_atom* argv);
// Empties the binbuf (its storage shrinks back to the minimum).
void binbuf_clear(t_binbuf* b);
// The text form of the binbuf (as binbuf_totext), for diagnostics and tests.
std::string binbuf_string(t_binbuf* b);
// Set when an append ran out of memory since the last parse began (this
// thread).
bool binbuf_grow_failed();

// ---------------------------------------------------------------------------
// Text form of atoms (shared by binbufs, atom buffers and the formats)

// Appends the float text form ("%f", trailing zeros removed, decimals
// tidied: 2.0 -> "2.", 1000.099976 -> "1000.1").
void float_text(double v, std::string& out);
// Appends the text form of one atom as it appears in message text.
void atom_message_text(const t_atom& a, std::string& out);
// The stored form of a box content atom (separators and $ atoms become
// symbols, symbols are escaped) and back.
t_atom atom_to_stored(const t_atom& a);
t_atom atom_from_stored(const t_atom& a);
// A stored-form symbol "#1" or "#1-x" (a default argument of a document
// opened directly) as the reference it came from: $1, or $1-x with the
// stored form's escapes kept, so the box reads back the same text ("#0-x"
// too, from $0-x; never a lone "#0", which no reference gives). False for
// any other atom. Box writers apply it after atom_to_stored.
bool stored_default_reference(const t_atom& stored, t_atom& out);

// ---------------------------------------------------------------------------
// Files (full POSIX paths; the exported functions name files by path
// identifier and name and end here). display is the name used in messages.

// Turns a path identifier and a file name into a full POSIX path: 0, or -1
// when there is none (same contract as the path service's full_path, which
// start-up installs). Until one is installed, folder 0 is the current
// folder, names beginning with "/" are full paths, and other folders are not
// found. Null restores that default.
using PathResolver = int (*)(t_path path, std::string_view name, std::string& out);
void set_path_resolver(PathResolver fn);

// The format of the last document read (binbuf_read).
enum class DocFormat { text = 0, old_binary = 1, binary = 2 };
DocFormat last_read_format();

short binbuf_read_path(t_binbuf* b, const char* path, bool binary, const char* display = nullptr);
short binbuf_write_path(t_binbuf* b, const char* path, bool binary, const char* display = nullptr);
short readtohandle_path(const char* path, char*** handle, long* size,
                        const char* display = nullptr);

// Reads a document for the document loader into b (emptied first): a file
// whose bytes begin with the binary form's header is read as a binary
// document whatever its type said (binary options files are named .txt);
// one typed binary (binary set) without that header is refused with "%s:
// can't open, bad header."; anything else is read as text, as
// binbuf_read_path does. Sets last_read_format. 0, or 1 after reporting.
short document_read_path(t_binbuf* b, const char* path, bool binary, const char* display);

// Reads a document for the loader a part at a time, so that a large text
// document is never held whole while its boxes are made: each part is whole
// messages (it ends after a ";" or at the end of the file), parsed exactly as
// document_read_path parses the whole text. The file is read through a
// window of some 64 KB that grows only for a token longer than it. A binary
// document (by its header, or typed binary) comes whole as the first part.
// Main thread; one reader per load.
class DocumentReader {
  public:
    // window: the size of the first window (tests and fuzzing use small
    // ones to reach its ends often).
    explicit DocumentReader(long window = 64 * 1024) : cap_(window < 16 ? 16 : window) {}
    DocumentReader(const DocumentReader&) = delete;
    DocumentReader& operator=(const DocumentReader&) = delete;
    ~DocumentReader();
    // Opens the file and reads its first window. 0, or 1 after reporting
    // with document_read_path's texts. Sets last_read_format.
    short open(const char* path, bool binary, const char* display);
    // Appends the next part to b: messages up to the first ";" after at
    // least `atoms` atoms, or to the end. 1 when it appended atoms, 0 at the
    // end of the document, -1 after reporting a failure (out of memory, a
    // read error, a damaged binary document).
    int next(t_binbuf* b, long atoms);

  private:
    bool fill();
    int fd_ = -1;
    char** window_ = nullptr;
    long cap_, len_ = 0, pos_ = 0;
    bool eof_ = false, binary_ = false, done_ = false;
    std::string display_;
};

// ---------------------------------------------------------------------------
// The binary document form (binary.cpp; the layout is described there).

// Which reader's messages a bad header gets: "%s: bad magic number" (the
// binbuf_read of plug-ins) or "%s: can't open, bad header." (the loader,
// which also reports running out of memory as "%s: can't read, out of
// memory").
enum class BinaryReader { generic, loader };

// True when data begins with the header of a readable binary document
// (format number 2 or 3).
bool binary_header(const unsigned char* data, size_t n);
// out := the binary document of b's atoms, header included. Objects and $
// numbers above 15, which the form cannot hold, are reported as the check
// failure "bf_putatom" and left out. May throw std::bad_alloc.
void binary_encode(t_binbuf* b, std::string& out);
// Appends the atoms of the binary document data[0, n) to b. 1 (reported)
// when the header does not check or memory ran out (b is then emptied);
// otherwise 0, also when the atoms end in damage: the damage is reported
// with display and the atoms before it are kept.
short binary_decode(const unsigned char* data, size_t n, t_binbuf* b, const char* display,
                    BinaryReader reader);

} // namespace kiv
