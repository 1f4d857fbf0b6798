// Text of the toolbox: fonts by number and name, size, style bits, transfer
// mode; drawing at the pen, which advances; widths and metrics.
//
// Glyphs come from FreeType as monochrome bitmaps (hinted for black and
// white), from the DejaVu fonts of fonts-dejavu-core. Every font number has
// a face: 4 and 22 are DejaVu Sans Mono, 2 and 20 DejaVu Serif, every other
// number (3 among them) DejaVu Sans. Bold uses the bold face, italic a
// slanted outline, underline a line one pixel below the baseline, condense
// and extend take one pixel from or add one to each advance; outline draws
// the ring of pixels around each glyph (one pixel wider), shadow that ring
// and another one pixel right and down (two pixels wider). A size is pixels per em; size 0 means 12.
//
// Characters are Mac Roman bytes (0xC9 is the ellipsis). A character the
// face lacks draws as the face's missing-glyph box. The width of a text is
// exactly how far drawing it moves the pen. Text draws in the port's text
// mode: srcOr (default) puts the foreground colour on the glyph's pixels,
// srcCopy also fills the rest of each character cell with the background,
// srcXor inverts, srcBic puts the background colour. Main thread.
#pragma once

#include "toolbox/quickdraw.h"

#include <string>

namespace tb {

using Str255 = unsigned char[256]; // length byte, then up to 255 characters
using ConstStr255Param = const unsigned char*;

struct FontInfo {
    int16_t ascent, descent, widMax, leading;
};

void TextFont(short font);
void TextFace(Style face);
void TextMode(short mode);
void TextSize(short size);
// The font number for a name (the DejaVu names and common family names map
// to their numbers), 0 when unknown.
void GetFNum(ConstStr255Param name, short* num);
short FontNumber(const char* name);
// The name of a font number (as a length-prefixed string).
void GetFontName(short num, Str255 name);
std::string FontName(short num);
// True for the numbers with a face of their own (0 to 4, 20 to 22).
bool RealFont(short num, short size);

void DrawChar(unsigned char ch);
void DrawString(ConstStr255Param s);
void DrawText(const void* text, short first, short count);
short CharWidth(unsigned char ch);
short StringWidth(ConstStr255Param s);
short TextWidth(const void* text, short first, short count);
void GetFontInfo(FontInfo* info);

// Where the fonts are read from (default /usr/share/fonts/truetype/dejavu).
// Tests and installs with other layouts may change it before first use.
void SetFontFolder(const char* folder);
// False when FreeType or the fonts could not be loaded: text then draws
// nothing and measures 0. The reason is in FontError().
bool FontsAvailable();
const char* FontError();

// Length-prefixed string helpers.
void CopyCToPascal(const char* src, Str255 dst);
std::string PascalToString(ConstStr255Param s);

} // namespace tb
