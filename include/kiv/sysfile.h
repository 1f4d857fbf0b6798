/* File types, system files, the asynchronous file service, temporary files,
 * sound file headers and the file dialogs.
 *
 * Type codes come from file name extensions (".txt" is "TEXT") and, when
 * an extension is shared by several types or unknown, from the file's first
 * bytes (sniffers). A system file is an open operating-system file, possibly
 * restricted to a byte range of a larger file, or a read-only view of
 * memory. Results are 0 for success; failures of the operating system
 * return its error number (errno), failures this layer detects itself a
 * negative code (-39 end of file, -40 bad position, -61 not writable,
 * -50 bad argument, -1 otherwise).
 *
 * Threads: main thread, except the sysfile_ functions, which any one thread
 * may call on a file it owns. */
#ifndef KIV_SYSFILE_H
#define KIV_SYSFILE_H

#include "kiv/path.h"

KIV_BEGIN_DECLS

/* An open system file. Owned by whoever opened it; closed with sysfile_close. */
typedef struct kiv_sysfile* t_filehandle;

/* Error codes besides errno values. */
enum {
    KIV_ERR_EOF = -39,      /* read past the end of a range or memory file */
    KIV_ERR_POSITION = -40, /* a position before the beginning */
    KIV_ERR_PARAM = -50,    /* a bad argument */
    KIV_ERR_WRITEPERM = -61 /* the file cannot be written */
};

/* Line endings of the text functions (flags): 0 none (bytes unchanged). */
enum {
    KIV_EOL_NATIVE = 1, /* carriage return + line feed (documents stay interchangeable) */
    KIV_EOL_CR = 2,     /* carriage return */
    KIV_EOL_CRLF = 4,   /* carriage return + line feed */
    KIV_EOL_LF = 8      /* line feed */
};

/* Positioning modes of sysfile_setpos. */
enum { KIV_SEEK_NONE = 0, KIV_SEEK_START = 1, KIV_SEEK_END = 2, KIV_SEEK_CURRENT = 3 };

/* A sniffer's test: nonzero when the count first bytes of a file (count may
 * be less than the sniffer examines, for short files) are of its type.
 * pattern is the sniffer's pattern (-1 entries match any byte), or NULL. */
typedef short (*t_sniffer_test)(const unsigned char* bytes, long count, const short* pattern);

/* Adds a sniffer for type examining count leading bytes: test, or when test
 * is NULL the pattern test on pattern[0..count) (copied). Ignored when type
 * already has a sniffer. */
KIV_API void fileformat_installsniffer(t_fourcc type, t_sniffer_test test, long count,
                                       const short* pattern);
/* Types the file name in path by its first bytes among types[0..count): 1
 * and *type when a sniffer recognised it, else 0. */
KIV_API short fileformat_sniff(const char* name, t_path path, t_fourcc* type, const t_fourcc* types,
                               short count);

/* Opens name in path with the operating system: permission 1 read, 2 write,
 * 3 read and write (anything else: read). Inside a collective, its entry
 * restricted to its bytes. The caller owns *file. */
KIV_API short path_opensysfile(const char* name, t_path path, t_filehandle* file, short permission);
/* Creates name in path (an existing file is kept, not truncated) and opens
 * it for reading and writing. The type is not recorded (see kiv/path.h). */
KIV_API short path_createsysfile(const char* name, t_path path, t_fourcc type, t_filehandle* file);

/* Reads up to *count bytes at the position into buffer; *count becomes the
 * number read. A range or memory file returns -39 when it could not give
 * all that was asked; a plain file returns 0 with a short count at its end. */
KIV_API short sysfile_read(t_filehandle file, long* count, void* buffer);
/* Writes *count bytes; *count becomes the number written. */
KIV_API short sysfile_write(t_filehandle file, long* count, const void* buffer);
/* Reads the whole file (or range) into a new handle (*h; the caller owns it). */
KIV_API short sysfile_readtohandle(t_filehandle file, t_handle* h);
/* Reads the whole file (or range) into a new block of sysmem_newptr (*p). */
KIV_API short sysfile_readtoptr(t_filehandle file, char** p);
/* The length in bytes (of the range for a range file). */
KIV_API short sysfile_geteof(t_filehandle file, long* length);
/* Sets the length (plain files only). */
KIV_API short sysfile_seteof(t_filehandle file, long length);
/* The position (relative to a range's start). */
KIV_API short sysfile_getpos(t_filehandle file, long* position);
/* Moves the position: KIV_SEEK_START, _END, _CURRENT, _NONE. */
KIV_API short sysfile_setpos(t_filehandle file, short mode, long offset);
/* Copies count bytes (0: the whole file from its start) from the position of
 * file to destination, in 1024-byte pieces. */
KIV_API short sysfile_spoolcopy(t_filehandle file, t_filehandle destination, long count);
/* Reads text from the position into handle h (resized). Without flags,
 * min(length, max) bytes unchanged (max <= 0: no limit); with a KIV_EOL_
 * flag the rest of the file with every CR, LF and CR LF made that ending. */
KIV_API short sysfile_readtextfile(t_filehandle file, t_handle h, long max, long flags);
/* Writes the text of h at the position, line endings made the flag's. */
KIV_API short sysfile_writetextfile(t_filehandle file, t_handle h, long flags);
/* Closes and frees the file (a memory file frees its memory; the owner set
 * with sysfile_setobject receives `fclose`). */
KIV_API short sysfile_close(t_filehandle file);
/* The object that receives `fclose` (a direct-only method) when file closes. */
KIV_API void sysfile_setobject(t_filehandle file, void* owner);

/* The asynchronous file service: one worker thread serves requests queued in
 * a ring of 4096. Completion functions run on the worker thread, right after
 * their request (before a waiting call returns): they may set flags, post,
 * and hand work to the main thread with a queue element or defer_low. */
typedef struct kiv_asyncfile {
    t_filehandle file; /* the open system file; NULL once closed */
    void* value;       /* the caller's value given to asyncfile_create */
    short permission;  /* as given to asyncfile_create */
} t_asyncfile;

enum {
    KIV_ASYNC_READ = 1,
    KIV_ASYNC_WRITE = 2,
    KIV_ASYNC_CLOSE = 3,
    KIV_ASYNC_GETEOF = 4,
    KIV_ASYNC_SETEOF = 5,
    KIV_ASYNC_STOP = 116
};
enum { KIV_ASYNC_WAIT = 1 }; /* flags: wait until the request is done */

typedef struct kiv_asyncfile_params t_asyncfile_params;
/* Called when a request is done, on the worker thread; may free the request. */
typedef void (*t_asyncfile_completion)(t_asyncfile_params* request);

/* A request. The caller owns it until its completion has run. */
struct kiv_asyncfile_params {
    t_asyncfile* file; /* the file */
    int32_t request;   /* KIV_ASYNC_READ ... */
    int32_t flags;     /* KIV_ASYNC_WAIT */
    long count;        /* bytes asked */
    long actual;       /* bytes done */
    char* buffer;      /* read into / written from */
    long position;     /* read, write: offset from the start; eof: the length */
    long reserved1;
    t_asyncfile_completion completion; /* may be NULL */
    long reserved2;
    long result; /* 0 or an error code; -1 without an open file */
};

KIV_STATIC_ASSERT(offsetof(t_asyncfile_params, request) == sizeof(void*), "request: file, kind");
KIV_STATIC_ASSERT(offsetof(t_asyncfile_params, count) == sizeof(void*) + 8, "request: counts");
KIV_STATIC_ASSERT(offsetof(t_asyncfile_params, completion) == 6 * sizeof(void*) + 8,
                  "request: completion");
KIV_STATIC_ASSERT(sizeof(t_asyncfile_params) == 9 * sizeof(void*) + 8, "request size");

/* Starts the service (also done by asyncfile_create). Any thread. */
KIV_API void asyncfile_init(void);
/* Opens name in path for the service: permission 2 or 3 creates the file
 * (read and write), anything else opens it for reading. *file is the
 * caller's until asyncfile_close. */
KIV_API short asyncfile_create(const char* name, t_path path, short permission, t_fourcc type,
                               t_asyncfile** file, void* value);
/* Queues a read / a write; with KIV_ASYNC_WAIT the call returns when it is
 * done (and its completion has run). -1 when refused (ring full, stopped,
 * no request). Any thread; waiting calls not at interrupt level. */
KIV_API long asyncfile_read(t_asyncfile_params* request);
KIV_API long asyncfile_write(t_asyncfile_params* request);
/* Queued and waited for. Close frees the file record. */
KIV_API long asyncfile_geteof(t_asyncfile* file, long* length);
KIV_API long asyncfile_seteof(t_asyncfile* file, long length);
KIV_API long asyncfile_close(t_asyncfile* file);
/* A new zeroed request (the caller frees it), free it, zero it. */
KIV_API t_asyncfile_params* asyncfile_params_new(void);
KIV_API void asyncfile_params_free(t_asyncfile_params* request);
KIV_API void asyncfile_params_default(t_asyncfile_params* request);

/* Writes the bytes of handle to a new file in the program's private
 * temporary folder named "mtf_<n>-tmp" (the first n not in use) plus the
 * extension of name (from its last "."; dropped unless a plain name); a
 * "PICT" file starts with 512 zero bytes. spec receives the file, which
 * lives until shutdown. 0 or an error code. Main thread. */
KIV_API short handle2tempfile(t_fsspec* spec, t_fourcc type, t_handle handle, const char* name);

/* Sound file header information (sndfile_info). */
typedef struct kiv_sndfileinfo {
    uint32_t rate;        /* samples per second per channel */
    int32_t datasize;     /* bytes of sample data */
    int32_t samplesize;   /* bytes per sample of one channel */
    t_fourcc filetype;    /* the type the file was read as */
    t_fourcc compression; /* "NONE", "UNSN", "ULAW", "ALAW", "FL32", "FL64", "????", ... */
    uint32_t unused;      /* not written */
    char name[128];       /* the name as given */
    uint32_t bigendian;   /* 1: samples are big-endian */
    int32_t channels;
    int32_t frames;      /* datasize / framesize */
    void* inst;          /* AIFF: copy of the "INST" chunk, or NULL; the caller frees it (free) */
    void* mark;          /* AIFF: copy of the "MARK" chunk, or NULL; the caller frees it (free) */
    int32_t framesize;   /* samplesize * channels */
    uint32_t dataoffset; /* position of the first sample byte */
} t_sndfileinfo;

KIV_STATIC_ASSERT(offsetof(t_sndfileinfo, name) == 24, "sound file info: header fields");
KIV_STATIC_ASSERT(offsetof(t_sndfileinfo, bigendian) == 152, "sound file info: after the name");
KIV_STATIC_ASSERT(offsetof(t_sndfileinfo, inst) == 168, "sound file info: chunk copies");
KIV_STATIC_ASSERT(offsetof(t_sndfileinfo, dataoffset) == 188, "sound file info: data offset");

/* Reads a WAVE, AIFF/AIFC or NeXT header. type 0: the file's own type.
 * The caller sets info->inst / info->mark to non-NULL to ask for AIFF
 * instrument and marker chunks (they are then replaced by the copies or
 * NULL). 0, -1 (unknown type, bad header), or the lookup or open error. */
KIV_API short sndfile_info(const char* name, t_path path, t_fourcc type, t_sndfileinfo* info);

/* Dialogs (drawn by the program; tests script them). Each returns 0 when
 * the user chose, 1 when cancelled. name: KIV_MAX_FILENAME_CHARS bytes. */
/* The titles of the next open / save dialogs (kept until changed; NULL or
 * "" restores the default). */
KIV_API void open_promptset(const char* text);
KIV_API void saveas_promptset(const char* text);
/* Chooses a file to open among types[0..count); *type its type. */
KIV_API short open_dialog(char* name, t_path* path, t_fourcc* type, const t_fourcc* types,
                          short count);
/* Chooses a name to save a patch under. binary: NULL offers "TEXT"; else
 * "kivb" first when *binary is nonzero. On return *binary is 2 for "kivb",
 * else 0. name holds the suggested name on entry. */
KIV_API short saveas_dialog(char* name, t_path* path, short* binary);
/* Chooses a name to save a file of one of types[0..count); *type the type. */
KIV_API short saveasdialog_extended(char* name, t_path* path, t_fourcc* type, const t_fourcc* types,
                                    short count);
/* Chooses a folder: its path identifier, or -1 when cancelled (*result 1). */
KIV_API t_path getfolder(short* result);

KIV_END_DECLS

#endif
