/* Message buffers: binbufs (message text, its parsing and evaluation) and
 * atom buffers (the content of text boxes).
 *
 * A binbuf is an object of the plain class "binbuf": make it with
 * binbuf_new and free it with freeobject. Its atoms live in a handle that
 * may move whenever the binbuf grows; walk it with binbuf_getatom, never
 * through remembered pointers.
 *
 * An atom buffer is one block holding a count and that many atoms. Every
 * operation that changes the content makes a new block and frees the old
 * one, so callers keep the buffer through a pointer that the operation
 * replaces (t_atombuf**).
 *
 * Threads: a binbuf or atom buffer belongs to one thread at a time (the main
 * thread, or the scheduler thread for data that timed code owns). The
 * evaluators may run on both threads at once; each thread has its own
 * message stack. File functions: main thread. */
#ifndef KIV_BINBUF_H
#define KIV_BINBUF_H

#include "kiv/atoms.h"
#include "kiv/path.h"

KIV_BEGIN_DECLS

typedef struct kiv_binbuf t_binbuf;

/* An atom buffer: count (never negative), then count packed atoms. */
typedef struct kiv_atombuf {
    int32_t count;
    t_atom atoms[1]; /* count atoms follow; the block is 4 + count * sizeof(t_atom) bytes */
} t_atombuf;

KIV_STATIC_ASSERT(offsetof(t_atombuf, atoms) == 4, "atom buffer: count, then the atoms");

/* ---- binbufs ---------------------------------------------------------- */

/* A new empty binbuf, or NULL when memory ran out. The caller owns it and
 * frees it with freeobject. */
KIV_API t_binbuf* binbuf_new(void);
/* Appends the atoms after converting them in place (";" and "," become
 * separators, "$1" a dollar atom, backslashes are removed); sel is ignored. */
KIV_API void binbuf_append(t_binbuf* b, t_symbol* sel, long argc, t_atom* argv);
/* Empties the binbuf and appends the atoms as binbuf_append does. */
KIV_API void binbuf_set(t_binbuf* b, t_symbol* sel, long argc, t_atom* argv);
/* Appends the atoms (at most 256) and a semicolon: one message. Symbols
 * "#1" become the dollar atom $1 (converted in the caller's array). */
KIV_API void binbuf_insert(t_binbuf* b, t_symbol* sel, long argc, t_atom* argv);
/* Inserts one message built from the letters (at most 32): l an int, f a
 * double, s a t_symbol*, o an object pointer; other letters are skipped. */
KIV_API void binbuf_vinsert(t_binbuf* b, const char* letters, ...);
/* Empties the binbuf and parses length characters of *text into it. 0, or
 * 1 when memory ran out (the binbuf is then empty). The text stays the
 * caller's. */
KIV_API short binbuf_text(t_binbuf* b, char** text, long length);
/* Replaces the contents of the handle text (from newhandle) by the text form
 * of the binbuf, without a NUL, and stores its length. 0, or nonzero when the
 * handle could not be grown (it then holds 1 byte and the length is 0). */
KIV_API short binbuf_totext(t_binbuf* b, char** text, long* length);
/* Reads the atom at the cursors *atom_index and *value_pos (both start at 0)
 * and advances them. 0 and the atom, or 1 at the end. */
KIV_API short binbuf_getatom(t_binbuf* b, long* atom_index, long* value_pos, t_atom* out);
/* Removes the atoms [first, end) whose values occupy [first_value, end_value)
 * (cursors as binbuf_getatom keeps them). Inconsistent cursors are reported
 * and nothing is removed. */
KIV_API void binbuf_delete(t_binbuf* b, long first, long end, long first_value, long end_value);
/* Evaluates the binbuf as messages, with $1..$9 from argv (missing ones are
 * 0) and $0 a new unique number; receiver (may be NULL) receives the
 * messages until a semicolon names another. Returns the result of the last
 * message sent, or NULL. A receiver may change the binbuf meanwhile; it must
 * not free it. */
KIV_API void* binbuf_eval(t_binbuf* b, long argc, t_atom* argv, void* receiver);
/* Appends a box record to the document binbuf doc: "#P" [hidden] [user] kind
 * a b c d and the atoms of the box text binbuf in stored form (at most 256). */
KIV_API void binbuf_savebox(t_binbuf* text, t_binbuf* doc, t_symbol* kind, long a, long b, long c,
                            long d, short hidden, short user);
/* Empties the binbuf and reads the file name in the folder path into it, as
 * message text or (binary nonzero) as a binary document. 0 or nonzero
 * (reported). */
KIV_API short binbuf_read(t_binbuf* b, const char* name, t_path path, short binary);
/* Writes the binbuf to the file name in the folder path as message text
 * (each ";" followed by CR LF) or as a binary document. The file is replaced
 * only once the new contents are complete. 0 or nonzero (reported). */
KIV_API short binbuf_write(t_binbuf* b, const char* name, t_path path, short binary);
/* Reads a whole text file into a new handle (line endings become LF) that
 * the caller owns; stores it and its size. 0, or 1 (reported). */
KIV_API short readtohandle(const char* name, t_path path, char*** handle, long* size);

/* ---- atom buffers ----------------------------------------------------- */

/* A new buffer holding a copy of count atoms (a negative count is 0; NULL
 * atoms gives empty atoms of kind A_NOTHING). NULL when memory ran out. */
KIV_API t_atombuf* atombuf_new(long count, const t_atom* atoms);
/* Frees a buffer; NULL is ignored. */
KIV_API void atombuf_free(t_atombuf* b);
/* Replaces *b by the atoms parsed from length characters of *text. More than
 * 256 atoms are reported and the first 256 are kept. 0, or 1 when memory ran
 * out (*b is then unchanged). */
KIV_API short atombuf_text(t_atombuf** b, char** text, long length);
/* Replaces *b by the stored atoms converted to box content (";" and "," back
 * to separators, "$1" back to a dollar atom, backslashes removed). */
KIV_API short atombuf_set(t_atombuf** b, const t_atom* atoms, short count);
/* Replaces *b by the converted stored atoms followed by the old content. */
KIV_API short atombuf_prepend(t_atombuf** b, const t_atom* atoms, long count);
/* Replaces *b by the old content followed by the converted stored atoms. */
KIV_API short atombuf_append(t_atombuf** b, const t_atom* atoms, long count);
/* Replaces the contents of the handle text by the text form of the buffer;
 * returns its length, or -1 when the handle could not be grown (it is then
 * empty). */
KIV_API long atombuf_totext(const t_atombuf* b, char** text);
/* Writes the content in stored form to dst (room for b->count atoms). */
KIV_API void atombuf_tostored(const t_atombuf* b, t_atom* dst);
/* Appends a box record to the document binbuf: "#P" [hidden] [user] cls left
 * top width font and the content in stored form (at most 256 atoms). */
KIV_API void atombuf_savebox(const t_atombuf* b, t_binbuf* doc, t_symbol* cls, long left, long top,
                             long width, long font, short hidden, short user);
/* 1 when the buffer holds exactly these atoms (same kinds, same values). */
KIV_API short atombuf_equal(const t_atombuf* b, long count, const t_atom* atoms);
/* Bit 0: the first atom is the symbol patcher or p. Bit 1: a semicolon or
 * comma stands anywhere but last. */
KIV_API long atombuf_check(const t_atombuf* b);
/* Evaluates count atoms as message-box content: $n is the n-th of the argc
 * incoming atoms. The atoms must stay valid until it returns. Returns the
 * result of the last message sent, or NULL. */
KIV_API void* atombuf_eval(long count, t_atom* atoms, void* receiver, long argc, t_atom* argv);
/* When atoms begin with the symbol sel: a new handle (the caller's) of the
 * 32-bit values of the longs after it, their number in *n. NULL otherwise. */
KIV_API char** atombuf_numbers(const t_atom* atoms, long count, t_symbol* sel, long* n);
/* The display text of one atom ("None", "%ld", "%f", the symbol's text) in
 * text (size bytes, NUL-terminated). */
KIV_API void atombuf_atomstring(const t_atom* a, char* text, long size);

/* Toolfiles: a file read or written through a 512-byte buffer. A toolfile
 * is an object: freeobject flushes what is written and closes it. One
 * thread at a time per toolfile. */
typedef struct kiv_toolfile t_toolfile;
/* Opens name in folder path: for reading when type is 0; otherwise created
 * (emptied when it exists) for writing. NULL when it cannot be opened
 * (reported). The caller owns it. */
KIV_API t_toolfile* toolfile_new(const char* name, t_path path, t_fourcc type);
/* The next byte (0 to 255), or -1 at the end or after an error. */
KIV_API long toolfile_getc(t_toolfile* f);
/* Reads up to count bytes into buffer; the number read. */
KIV_API long toolfile_fread(t_toolfile* f, void* buffer, long count);
/* Writes count bytes (buffered); the number taken, less than count after an
 * error. */
KIV_API long toolfile_fwrite(t_toolfile* f, const void* data, long count);

KIV_END_DECLS

#endif
