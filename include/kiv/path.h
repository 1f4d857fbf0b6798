/* Paths and file search.
 *
 * A file is named by a path identifier (t_path: negative for a folder of the
 * path table, 0 for the default folder, positive for an open collective)
 * plus a file name of at most 255 bytes. Full names are POSIX paths; the
 * textual forms "./a/b" (the program's folder), "/a/b" (the root),
 * "R58:/a/b" (the shared common-files folder) and "vol:/a/b" (the folder
 * "/vol") are accepted, with "/", ":" and "\" treated alike.
 *
 * Results are 0 for success and nonzero otherwise (-1 for path and name
 * failures) unless a function says otherwise. Threads: main thread only;
 * the path table and the folder lists carry no locks. */
#ifndef KIV_PATH_H
#define KIV_PATH_H

#include "kiv/atoms.h"

KIV_BEGIN_DECLS

/* Buffer sizes: a full path name and a file name, terminator included. */
#define KIV_MAX_PATH_CHARS 4096
#define KIV_MAX_FILENAME_CHARS 256

/* A four-character type code, the first character in the most significant
 * byte ("TEXT" is 0x54455854). */
typedef uint32_t t_fourcc;
#define KIV_FOURCC(a, b, c, d)                                                                     \
    (((t_fourcc)(unsigned char)(a) << 24) | ((t_fourcc)(unsigned char)(b) << 16) |                 \
     ((t_fourcc)(unsigned char)(c) << 8) | (t_fourcc)(unsigned char)(d))

/* A file specification: a folder named by its identity on disk (device and
 * inode numbers) and a name in it. An empty name stands for the folder
 * itself. Specifications are made by path_tospec and friends; they stay
 * valid while the folder exists. */
typedef struct kiv_fsspec {
    uint64_t device; /* the folder's device number (the volume) */
    uint64_t folder; /* the folder's inode number (the directory) */
    char name[KIV_MAX_FILENAME_CHARS];
} t_fsspec;

KIV_STATIC_ASSERT(offsetof(t_fsspec, folder) == 8, "file specification: device, folder");
KIV_STATIC_ASSERT(offsetof(t_fsspec, name) == 16, "file specification: then the name");

/* File information (path_fileinfo). */
typedef struct kiv_fileinfo {
    t_fourcc type;    /* type code; "fold" for a folder; 0 when unknown */
    t_fourcc creator; /* creator code; 0 (files on disk carry none) */
    int16_t unused;
    int16_t flags; /* KIV_FILEINFO_ALIAS, KIV_FILEINFO_FOLDER */
    int32_t reserved[5];
} t_fileinfo;

enum { KIV_FILEINFO_ALIAS = 1, KIV_FILEINFO_FOLDER = 2 };

KIV_STATIC_ASSERT(offsetof(t_fileinfo, flags) == 10, "file information: type, creator, flags");
KIV_STATIC_ASSERT(sizeof(t_fileinfo) == 32, "file information size");

/* One node of a folder list. The symbols "__pathlist_search__",
 * "__pathlist_startup__", "__pathlist_action__", "__pathlist_help__" and
 * "__pathlist_default__" are bound (thing) to the address of their list's
 * head pointer (a t_pathlink**). Read only; main thread. */
typedef struct kiv_pathlink {
    int16_t path; /* the folder's path identifier */
    int16_t root; /* the folder the build that added it started from */
    int16_t mark; /* 0 when added; 1 once setsearchpath and friends ran */
    struct kiv_pathlink* next;
} t_pathlink;

KIV_STATIC_ASSERT(offsetof(t_pathlink, mark) == 4, "folder list node: path, root, mark");
KIV_STATIC_ASSERT(offsetof(t_pathlink, next) == sizeof(void*), "folder list node: then next");

/* Textual styles and kinds of path_nameconform. */
enum {
    KIV_STYLE_BACKSLASH = 1, /* "\" separators, "vol:\" volumes */
    KIV_STYLE_COLON = 2,     /* ":" separators */
    KIV_STYLE_SLASH = 3,     /* "/" separators (also any value outside 1 to 4) */
    KIV_STYLE_NATIVE = 4     /* the same as 1 */
};
enum {
    KIV_PATHTYPE_SAME = 0,     /* the same form, separators converted */
    KIV_PATHTYPE_ABSOLUTE = 1, /* a full name */
    KIV_PATHTYPE_APP = 2,      /* relative to the program's folder: "./..." */
    KIV_PATHTYPE_ROOT = 3,     /* relative to the root: "/..." */
    KIV_PATHTYPE_SHARED = 4    /* relative to the shared common-files folder: "R58:/..." */
};

/* Permissions of path_opensysfile. */
enum { KIV_PERM_READ = 1, KIV_PERM_WRITE = 2, KIV_PERM_READWRITE = 3 };

/* The program's folder. */
KIV_API t_path path_getapppath(void);
/* The path identifier of the folder a specification names (the folder
 * itself for an empty name, else the subfolder name); made when new; 0 when
 * the specification names no folder or the table cannot grow. */
KIV_API t_path genpath(const t_fsspec* spec);
/* The specification of name in folder path. A name with a separator that is
 * not relative ("./a", ":a") is a full name and path is ignored; a relative
 * name is taken inside the folder and may not climb out of it with "..".
 * An empty name gives the folder itself. Fails (-1) for collectives and
 * unknown identifiers, and when the folder that would hold the file does not
 * exist. */
KIV_API short path_tospec(t_path path, const char* name, t_fsspec* spec);
/* The full name (POSIX, "/" form) of name in path into text
 * (KIV_MAX_PATH_CHARS bytes); fails when the file does not exist. */
KIV_API short path_topathname(t_path path, const char* name, char* text);
/* The same; checks that the file exists only when check is nonzero. */
KIV_API short path_topotentialname(t_path path, const char* name, char* text, short check);
/* Parses a full name into a folder identifier and a file name (name:
 * KIV_MAX_FILENAME_CHARS bytes). A folder gives its own identifier and an
 * empty name. A missing file in an existing folder is accepted. */
KIV_API short path_frompathname(const char* text, t_path* path, char* name);
/* The folder identifier and name of a specification. */
KIV_API short path_translate(const t_fsspec* spec, char* name, t_path* path);
/* Follows an alias (a symbolic link) named name in path: on return name and
 * *newpath are the target's. 0 also when name is no alias (unchanged). */
KIV_API short path_resolvefile(char* name, t_path path, t_path* newpath);
/* File information; the type from the extension only. */
KIV_API short path_fileinfo(const char* name, t_path path, t_fileinfo* info);
/* File information; when sniff is nonzero and the extension says nothing,
 * the type is taken from the file's first bytes, among types[0..count). */
KIV_API short path_extendedfileinfo(const char* name, t_path path, t_fileinfo* info,
                                    const t_fourcc* types, short count, short sniff);
/* Checks that the file exists. Types and creators are not stored with files
 * on this system (they come from names and contents), so nothing changes. */
KIV_API short path_setfileinfo(const char* name, t_path path, const t_fileinfo* info);
/* Opens the file for the toolbox layer; *refnum receives its reference
 * number. permission as path_opensysfile. */
KIV_API short path_openfile(const char* name, t_path path, short* refnum, short permission);
/* Opens the resource file name in path (read whole; changes are written
 * back when it is closed) and makes it the current resource file; *refnum
 * receives its reference number. 0, -1 for a bad name or folder, or the
 * resource manager's error (a missing or malformed file). */
KIV_API short path_openresfile(const char* name, t_path path, short* refnum, short permission);
/* Creates the file (an existing one is kept) and opens it for reading and
 * writing for the toolbox layer. type is recorded nowhere (see above). */
KIV_API short path_createfile(const char* name, t_path path, t_fourcc type, short* refnum);
/* Creates an empty resource file name in path (replacing an existing file)
 * and opens it as path_openresfile does. type is recorded nowhere. */
KIV_API short path_createresfile(const char* name, t_path path, t_fourcc type, short* refnum);
/* Makes the folder name (a plain name: no separators, not "." or "..")
 * inside path, deleting a file of that name first; *newpath is its
 * identifier. An existing folder is accepted. */
KIV_API short path_createfolder(t_path path, const char* name, t_path* newpath);
/* Copies name in path into destpath as newname (a plain name; NULL or ""
 * keeps the name), replacing a file of that name. */
KIV_API short path_copyfile(t_path path, const char* name, t_path destpath, const char* newname);
/* Deletes a file (not a folder). */
KIV_API short path_deletefile(const char* name, t_path path);
/* The references of the toolbox layer's open files are closed with this. */
KIV_API short path_closefile(short refnum);
/* Resource-file forms of the operating-system calls: always -1. */
KIV_API short path_openressysfile(const char* name, t_path path, void* file, short permission);
KIV_API short path_createressysfile(const char* name, t_path path, t_fourcc type, void* file);
KIV_API short path_infoforopensysfile(void* file, t_fileinfo* info);

/* Folder iteration: a folder's files in name order (entries beginning with
 * "." are left out). path_openfolder returns NULL for an unknown folder;
 * the caller closes what it opened. path_foldernextfile gives the next name
 * (into KIV_MAX_FILENAME_CHARS bytes) and its type ("fold" for a subfolder,
 * which is not entered; 0 for an unknown extension) and returns 1, or 0 at
 * the end; descend is reserved (pass 0). For an open collective, its
 * entries. path_foldergetspec gives the folder's own specification. */
KIV_API void* path_openfolder(t_path path);
KIV_API short path_foldernextfile(void* folder, t_fourcc* type, char* name, short descend);
KIV_API short path_foldergetspec(void* folder, t_fsspec* spec);
KIV_API void path_closefolder(void* folder);

/* Modification dates in toolbox seconds (since 1 January 1904, local time):
 * of a folder, of a file. */
KIV_API short path_getmoddate(t_path path, unsigned long* date);
KIV_API short path_getfilemoddate(const char* name, t_path path, unsigned long* date);

/* Makes path the default folder (rebuilding the default list, with its
 * subfolders when recursive is nonzero) unless it is on the search list. */
KIV_API void path_setdefault(t_path path, short recursive);
/* The first folder of the default list, 0 when it is empty. */
KIV_API t_path path_getdefault(void);
/* The default volume: the same as path_getdefault. */
KIV_API t_path defvolume(void);
/* Removes from *list every node whose root is root. */
KIV_API void path_removefromlist(t_pathlink** list, t_path root);
/* Nonzero when text is relative: kind 1 begins with ":", kind 2 with "./"
 * or ".\". Any other kind: either. */
KIV_API short path_nameisrelative(const char* text, short kind);
/* The separator text uses, or 0. */
KIV_API char path_getseparator(const char* text);
/* Converts a path name between forms (KIV_STYLE_..., KIV_PATHTYPE_...);
 * dst has KIV_MAX_PATH_CHARS bytes. -1 (and dst empty) on failure. */
KIV_API short path_nameconform(const char* src, char* dst, long style, long type);
/* Path preferences: kind 0 the startup folder name, 1 the search path
 * preference index, 2 the action path, 3 the help path. getprefstring
 * returns 1 when the result is the empty symbol. */
KIV_API short path_getprefstring(long kind, long index, t_symbol** result);
KIV_API void path_setprefstring(long kind, long index, t_symbol* value);
/* The first folder of the search list whose own name equals name exactly:
 * 0 and *path, or -1. */
KIV_API short nameinpath(const char* name, t_path* path);

/* File search. Each returns 0 when found (setting *path and, where given,
 * the type) and 1 otherwise. name is a buffer of KIV_MAX_FILENAME_CHARS
 * bytes: the extended forms may replace it with the name found. */
/* A patch document ("kivb" or "TEXT"): *binary := 1 for "kivb". */
KIV_API short locatefile(char* name, t_path* path, short* binary);
/* A file of one of types[0..count) (any type when count is 0), with full
 * names, collectives and the extension retry. */
KIV_API short locatefile_extended(char* name, t_path* path, t_fourcc* type, const t_fourcc* types,
                                  short count);
/* The default and search folders only. */
KIV_API short locatefilelist(char* name, t_path* path, t_fourcc* type, const t_fourcc* types,
                             short count);
/* A file of one type (and creator, ignored: files carry none). */
KIV_API short locatefiletype(char* name, t_path* path, t_fourcc type, t_fourcc creator);

/* A full name to a specification, and back (the "/" form, KIV_MAX_PATH_CHARS). */
KIV_API short file_getfsspec_from_elaboratedname(const char* text, t_fsspec* spec);
KIV_API short file_getelaboratedname_from_fsspec(const t_fsspec* spec, char* text);

KIV_END_DECLS

#endif
