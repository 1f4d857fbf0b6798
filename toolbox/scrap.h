// The scrap: the toolbox's clipboard, data by type ("TEXT" in Mac Roman
// with carriage returns ending lines, "PICT" pictures, any other type).
//
// The scrap holds one block per type; ZeroScrap empties it and counts a
// change. Putting a block hands it to the export hook (the window layer
// puts text on the system clipboard); pictures and other types stay in the
// program. The window layer reloads the scrap from the system clipboard
// when the program gets the keyboard back (LoadScrapText, without export).
// Main thread.
#pragma once

#include "toolbox/memory.h"
#include "toolbox/resources.h"

#include <string>
#include <string_view>

namespace tb {

enum : OSErr { noScrapErr = -100, noTypeErr = -102, scrapParamErr = -50 };

// Empties the scrap (a change). 0.
OSErr ZeroScrap();
// Adds a block of a type (replacing one of that type). 0, or memFullErr.
OSErr PutScrap(long length, ResType type, const void* source);
// Copies the block of a type into dest (resized; may be null to ask the
// length only). Its length, or noTypeErr when the scrap has none. *offset
// (may be null) is 0.
long GetScrap(Handle dest, ResType type, int32_t* offset);
// Changes so far (each ZeroScrap and each load counts).
int16_t ScrapCount();
// The hook told of every PutScrap (null: none).
void SetScrapExport(void (*fn)(ResType type, std::string_view data));
// Replaces the scrap with one "TEXT" block without telling the export hook.
void LoadScrapText(std::string_view macroman);

} // namespace tb
