// Resources: typed, numbered blocks of data from resource files.
//
// A resource file is our own text format (see resources/README.md): blocks
// "resource TYPE ID ["name"]" ... "end", each giving the data in a form that
// suits its type (cursor art, picture art, colour lists, strings, patterns,
// menus, or plain hex bytes). Opening a file reads and checks all of it; the
// data of each resource is built then. GetResource hands out one handle per
// resource (the same handle on every call until it is released); the handle
// carries the resource state bit and belongs to the resource manager.
//
// Open files form a chain searched from the current file toward the oldest.
// Files can also be created, given resources and written back. Handle
// layouts by type (native byte order unless said):
//   CURS  the 68-byte cursor record;
//   PICT  the picture format (big-endian, see quickdraw.h);
//   clut  a colour table: seed (int32), flags (int16), count - 1 (int16),
//         then per entry value (int16) and red, green, blue (uint16);
//   STR#  count (int16), then length-prefixed strings;
//   STR   one length-prefixed string;
//   PAT#  count (int16), then 8-byte patterns;  PAT  one 8-byte pattern;
//   MENU  id (int16), enable bits (int32; bit 0 the title, bit i item i),
//         title, then per item its text, icon, key, mark and style bytes,
//         ended by an empty text;
//   any other type: the bytes given.
// Main thread.
#pragma once

#include "toolbox/cursor.h"
#include "toolbox/text.h"

#include <cstdint>
#include <string>

namespace tb {

using ResType = uint32_t;
constexpr ResType FourCC(const char (&s)[5]) {
    return (ResType)(uint8_t)s[0] << 24 | (ResType)(uint8_t)s[1] << 16 |
           (ResType)(uint8_t)s[2] << 8 | (ResType)(uint8_t)s[3];
}
std::string TypeText(ResType t);

enum : OSErr {
    resNotFound = -192,
    resFNotFound = -193,
    addResFailed = -194,
    rmvResFailed = -196,
    mapReadErr = -199,
    dupFNErr = -48,
    fnfErr = -43,
    ioErr = -36,
};

// Opens a resource file and makes it current; its reference number, or -1
// (ResError() and ResErrorText() say why: a missing file, the first
// malformed line with its number, or memFullErr when memory for a
// resource's data ran out).
short OpenResFile(const char* path);
// Parses text as a resource file (for tests and for data held in memory).
short OpenResText(const std::string& text, const char* name);
// Creates (or empties) a resource file at path, without opening it.
OSErr CreateResFile(const char* path);
// Writes changes back (when the file was changed), releases every handle
// the file gave out, and closes it. The next older file becomes current.
void CloseResFile(short refnum);
void UseResFile(short refnum);
short CurResFile();
OSErr ResError();
const std::string& ResErrorText();

// Searches the chain from the current file.
Handle GetResource(ResType type, short id);
// Searches the current file only.
Handle Get1Resource(ResType type, short id);
Handle GetNamedResource(ResType type, const char* name);
void GetResInfo(Handle h, short* id, ResType* type, std::string* name);
// Disposes a resource handle; the next GetResource makes a new one.
void ReleaseResource(Handle h);
// The handle stays with the caller, who must dispose it; the file keeps the
// data.
void DetachResource(Handle h);
// Adds a copy of h's data to the current file under type, id and name, and
// takes h over as its resource handle. addResFailed when h is a resource
// handle already.
void AddResource(Handle h, ResType type, short id, const char* name);
void RemoveResource(Handle h);
// Stores the handle's current data into its file's copy.
void ChangedResource(Handle h);
void WriteResource(Handle h);
void UpdateResFile(short refnum);
// An id not used for type in the current file (from 128 on).
short Unique1ID(ResType type);
int CountResources(ResType type);

// Typed helpers.
CursHandle GetCursor(short id);
PicHandle GetPicture(short id);
// A copy of a colour table (the caller disposes it).
Handle GetCTable(short id);
// String index (from 1) of string list id; empty when missing.
void GetIndString(Str255 out, short id, short index);
std::string IndString(short id, short index);
// Pattern index (from 1) of pattern list id; false when missing.
bool GetIndPattern(Pattern* out, short id, short index);

// The colour table layout (clut handles).
struct ColorSpec {
    int16_t value;
    RGBColor rgb;
};
struct ColorTable {
    int32_t ctSeed;
    int16_t ctFlags;
    int16_t ctSize; // entries - 1
    ColorSpec ctTable[1];
};
static_assert(sizeof(ColorSpec) == 8);

} // namespace tb
