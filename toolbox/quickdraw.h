// The toolbox's drawing layer: ports, pens, patterns, colours, rectangles,
// regions, offscreen worlds and bit copies, drawn by software into pixel
// buffers. No display is needed: every port draws into a pixel map in memory
// (an offscreen world's own buffer, or a window's backing store that the
// window layer shows).
//
// Coordinates are signed 16-bit; a point is vertical then horizontal; a
// rectangle is top, left, bottom, right with bottom and right exclusive, so
// it covers (bottom - top) x (right - left) pixels. Pixels are 32-bit words
// 0x00RRGGBB (the high byte is always 0), rows rowBytes apart.
//
// Drawing goes to the current port, through its clip region intersected with
// its visible region and its pixel map's bounds. Patterns are 8x8 bits,
// aligned to the pixel map (row 0 of the pattern is the map's top row): a 1
// bit draws the foreground colour, a 0 bit the background colour. Modes:
// copy (bits replace), or (1 bits draw, 0 bits leave), xor (1 bits invert
// the destination pixel), bic (1 bits draw the background); the "not" forms
// invert the bits first. Inverting a pixel flips its 24 colour bits, so xor
// drawing done twice leaves the original.
//
// Everything here runs on the main thread; the current port is global.
// Functions do nothing while no port is current.
#pragma once

#include "toolbox/memory.h"

#include <cstdint>

namespace tb {

struct Point {
    int16_t v, h;
};
struct Rect {
    int16_t top, left, bottom, right;
};
struct RGBColor {
    uint16_t red, green, blue;
};
struct Pattern {
    uint8_t pat[8];
};
static_assert(sizeof(Point) == 4 && sizeof(Rect) == 8 && sizeof(RGBColor) == 6);

inline bool operator==(Point a, Point b) {
    return a.v == b.v && a.h == b.h;
}
inline bool operator==(const Rect& a, const Rect& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}
inline bool operator==(const RGBColor& a, const RGBColor& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// ---------------------------------------------------------------------------
// Regions

// A region record: its size in bytes and bounding box, followed by bands.
// Each band is int16 words: top, bottom, span count n, then n pairs of left
// and right (sorted, disjoint, not touching). Bands are sorted, disjoint, and
// two touching bands never carry the same spans. An empty region has no band
// and the bounding box (0, 0, 0, 0). A region lives in a handle owned by its
// creator (NewRgn ... DisposeRgn).
struct MacRegion {
    int32_t rgnSize;
    Rect rgnBBox;
};
using RgnPtr = MacRegion*;
using RgnHandle = MacRegion**;

RgnHandle NewRgn();
void DisposeRgn(RgnHandle rgn);
void CopyRgn(RgnHandle src, RgnHandle dst);
void SetEmptyRgn(RgnHandle rgn);
void SetRectRgn(RgnHandle rgn, short left, short top, short right, short bottom);
void RectRgn(RgnHandle rgn, const Rect* r);
void OffsetRgn(RgnHandle rgn, short dh, short dv);
// Shrinks (positive) or grows (negative) the region by dh at the sides and
// dv at top and bottom.
void InsetRgn(RgnHandle rgn, short dh, short dv);
void SectRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void XorRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
bool EmptyRgn(RgnHandle rgn);
bool EqualRgn(RgnHandle a, RgnHandle b);
bool PtInRgn(Point pt, RgnHandle rgn);
bool RectInRgn(const Rect* r, RgnHandle rgn);
// The bounding box.
Rect GetRegionBounds(RgnHandle rgn);
// The region as a list of rectangles, band by band, left to right (for tests
// and for code that walks a region). Returns the count written (at most max);
// the full count when out is null.
int RegionRects(RgnHandle rgn, Rect* out, int max);

// Recording a region from framed rectangles: OpenRgn starts recording into
// the current port; each FrameRect (and FrameRgn) adds its outline instead of
// drawing; CloseRgn puts the enclosed area into rgn (areas enclosed an even
// number of times drop out, as outlines cancel) and stops recording.
void OpenRgn();
void CloseRgn(RgnHandle rgn);

// ---------------------------------------------------------------------------
// Rectangles and points

void SetRect(Rect* r, short left, short top, short right, short bottom);
void OffsetRect(Rect* r, short dh, short dv);
void InsetRect(Rect* r, short dh, short dv);
// The intersection; true when it is not empty (an empty result is 0,0,0,0).
bool SectRect(const Rect* a, const Rect* b, Rect* dst);
void UnionRect(const Rect* a, const Rect* b, Rect* dst);
bool PtInRect(Point pt, const Rect* r);
bool EmptyRect(const Rect* r);
bool EqualRect(const Rect* a, const Rect* b);
void SetPt(Point* pt, short h, short v);
void AddPt(Point src, Point* dst);
void SubPt(Point src, Point* dst);

// ---------------------------------------------------------------------------
// Pixel maps, ports and devices

// A pixel map: base address, bytes per row, the bounds in the port's local
// coordinates (the pixel at (bounds.left, bounds.top) is the first of the
// buffer) and the pixel size. Ports always draw into 32-bit maps; 1-bit maps
// (cursors, masks, picture bitmaps) can be copy sources: a 1 bit is the
// foreground colour, a 0 bit the background colour. A BitMap is the same
// record.
struct PixMap {
    char* baseAddr;
    int32_t rowBytes;
    Rect bounds;
    int16_t pixelSize; // 1 or 32
};
using BitMap = PixMap;
using PixMapPtr = PixMap*;
using PixMapHandle = PixMap**;

struct PenState {
    Point pnLoc;
    Point pnSize;
    int16_t pnMode;
    Pattern pnPat;
};

// Transfer modes.
enum : int16_t {
    srcCopy = 0,
    srcOr = 1,
    srcXor = 2,
    srcBic = 3,
    notSrcCopy = 4,
    notSrcOr = 5,
    notSrcXor = 6,
    notSrcBic = 7,
    patCopy = 8,
    patOr = 9,
    patXor = 10,
    patBic = 11,
    notPatCopy = 12,
    notPatOr = 13,
    notPatXor = 14,
    notPatBic = 15,
    // Copies every source pixel that differs from the background colour.
    transparent = 36,
};

// Text style bits.
enum : int16_t {
    normal = 0,
    bold = 1,
    italic = 2,
    underline = 4,
    outline = 8,
    shadow = 16,
    condense = 32,
    extend = 64,
};
using Style = int16_t;

struct PortCache; // private: the port's effective clip

// A graphics port. A port made by NewGWorld owns its pixel buffer; a port
// opened with OpenPort on a caller's pixel map does not.
struct GrafPort {
    PixMap portPixMap;
    PixMap* portPixMapPtr; // master pointer of the PixMapHandle (&portPixMap)
    Rect portRect;
    RgnHandle visRgn;
    RgnHandle clipRgn;
    Pattern bkPat;
    Pattern fillPat;
    Point pnLoc;
    Point pnSize;
    int16_t pnMode;
    Pattern pnPat;
    int16_t pnVis; // 0 visible, negative hidden
    int16_t txFont;
    Style txFace;
    int16_t txMode;
    int16_t txSize;
    RGBColor rgbFgColor;
    RGBColor rgbBkColor;
    // Screen coordinates of the local point (0, 0): LocalToGlobal adds it.
    // The window layer keeps it current for window ports.
    Point screenOrigin;
    void* refCon; // free for the port's owner
    bool ownsPixels;
    PortCache* cache;
};
using GrafPtr = GrafPort*;
using CGrafPtr = GrafPort*;
using GWorldPtr = GrafPort*;

// A graphics device: the screen area it covers in global coordinates and
// its pixel depth. Without a display there is one device, 640 by 480.
struct GDevice {
    Rect gdRect;
    int16_t pixelSize;
    GDevice* next;
};
using GDPtr = GDevice*;
using GDHandle = GDevice**;

// The port record's fields are set to their defaults for the pixel map:
// portRect and the visible region are the map's bounds, the clip region is
// wide open, pen 1x1 copy black at (0, 0), black on white, font 0 size 0
// plain in or mode. OpenPort also makes the port current.
void OpenPort(GrafPtr port, const PixMap* pm);
// Frees what OpenPort allocated (not the pixels of a caller's map).
void ClosePort(GrafPtr port);
void GetPort(GrafPtr* port);
void SetPort(GrafPtr port);
inline void MacSetPort(GrafPtr port) {
    SetPort(port);
}
// The current port (null when none).
GrafPtr CurrentPort();
// Moves the local coordinate system so that portRect's top-left is (h, v);
// the pixels and the screen position stay.
void SetOrigin(short h, short v);
void PortSize(short width, short height);
void GetClip(RgnHandle rgn);
void SetClip(RgnHandle rgn);
void ClipRect(const Rect* r);
void LocalToGlobal(Point* pt);
void GlobalToLocal(Point* pt);
const BitMap* GetPortBitMapForCopyBits(CGrafPtr port);
Rect* GetPortBounds(CGrafPtr port, Rect* r);

GDHandle GetMainDevice();
GDHandle GetGDevice();
void SetGDevice(GDHandle gd);
GDHandle GetDeviceList();
GDHandle GetNextDevice(GDHandle gd);
// The display layer states the screens (global rectangles); none given
// keeps the single default device.
void SetDevices(const Rect* screens, int count);
int DeviceCount();

// ---------------------------------------------------------------------------
// Pens and colours

void GetPen(Point* pt);
void GetPenState(PenState* ps);
void SetPenState(const PenState* ps);
// Size 1x1, copy mode, black pattern (position unchanged).
void PenNormal();
void PenSize(short width, short height);
// Accepts the pattern modes or their source forms (srcXor means patXor).
void PenMode(short mode);
void PenPat(const Pattern* pat);
void BackPat(const Pattern* pat);
void HidePen();
void ShowPen();
void MoveTo(short h, short v);
void Move(short dh, short dv);
// Draws a line with the pen: the pen rectangle (its top-left on the line)
// sweeps from the pen position to (h, v), covering both ends. The pen moves.
void LineTo(short h, short v);
void Line(short dh, short dv);

void RGBForeColor(const RGBColor* c);
void RGBBackColor(const RGBColor* c);
void GetForeColor(RGBColor* c);
void GetBackColor(RGBColor* c);
// The eight colours of the old colour model, by their numbers.
enum : long {
    blackColor = 33,
    whiteColor = 30,
    redColor = 205,
    greenColor = 341,
    blueColor = 409,
    cyanColor = 273,
    magentaColor = 137,
    yellowColor = 69,
};
void ForeColor(long color);
void BackColor(long color);

// The system patterns kept by the toolbox (black, dark gray, gray, light
// gray, white). The system pattern list (resource 'PAT#' 0) holds them at
// entries 1 (black), 4 (gray) and 20 (light gray).
const Pattern& BlackPattern();
const Pattern& DkGrayPattern();
const Pattern& GrayPattern();
const Pattern& LtGrayPattern();
const Pattern& WhitePattern();

// ---------------------------------------------------------------------------
// Shapes

// Frame draws the pen-wide border inside the shape with the pen; Paint fills
// it with the pen's pattern and mode; Erase fills it with the background
// pattern in copy mode; Invert flips every pixel; Fill uses the given pattern
// in copy mode.
void FrameRect(const Rect* r);
void PaintRect(const Rect* r);
void EraseRect(const Rect* r);
void InvertRect(const Rect* r);
void FillRect(const Rect* r, const Pattern* pat);
void FrameOval(const Rect* r);
void PaintOval(const Rect* r);
void EraseOval(const Rect* r);
void InvertOval(const Rect* r);
void FillOval(const Rect* r, const Pattern* pat);
void FrameRgn(RgnHandle rgn);
void PaintRgn(RgnHandle rgn);
void EraseRgn(RgnHandle rgn);
void InvertRgn(RgnHandle rgn);
void FillRgn(RgnHandle rgn, const Pattern* pat);

// Shifts the pixels inside r by (dh, dv) (clipped to the port's clip and
// visible regions), erases the uncovered part of r and, when updateRgn is
// given, sets it to that part.
void ScrollRect(const Rect* r, short dh, short dv, RgnHandle updateRgn);

// Copies srcRect of src to dstRect of dst (scaled, nearest pixel, when the
// sizes differ) through the current port's clip and the optional mask region
// (in dst coordinates). dst is normally the current port's map. 32-bit
// sources: srcCopy copies, srcOr keeps the darker bits (AND), srcXor inverts
// where the source is dark (XOR with the inverted source), srcBic whitens
// (OR), the not-forms invert the source first, transparent copies the pixels
// that differ from the background colour. 1-bit sources draw the foreground
// for 1 bits and the background for 0 bits, by the same bit rules as
// patterns.
void CopyBits(const BitMap* src, const BitMap* dst, const Rect* srcRect, const Rect* dstRect,
              short mode, RgnHandle maskRgn);
// Copies the pixels of src whose mask pixel is set (a 1 bit, or a 32-bit
// pixel that is not white); maskRect is in the mask's coordinates.
void CopyMask(const BitMap* src, const BitMap* mask, const BitMap* dst, const Rect* srcRect,
              const Rect* maskRect, const Rect* dstRect);

// One pixel (for tests and small tools): the current port's pixel at a local
// point, 0 when outside its map.
uint32_t GetPixel32(short h, short v);
// Colour of a 32-bit pixel and back.
uint32_t PixelOf(const RGBColor& c);
RGBColor ColorOfPixel(uint32_t px);

// ---------------------------------------------------------------------------
// Offscreen worlds

using QDErr = int16_t;
using GWorldFlags = uint32_t;
enum : GWorldFlags {
    pixPurge = 1,
    noNewDevice = 2,
    useTempMem = 4,
    keepLocal = 8,
    clipPix = 0x10000,
    stretchPix = 0x20000,
    ditherPix = 0x40000
};
enum : QDErr { paramErr = -50, cDepthErr = -157 };

// A world for bounds (its portRect, local coordinates as given) with 32-bit
// pixels whatever the depth asked (0 = the deepest screen; 1, 2, 4, 8, 16, 32
// accepted), erased to white. ctab and gd are ignored. 0, or memFullErr /
// paramErr (empty bounds, bad depth).
QDErr NewGWorld(GWorldPtr* world, short depth, const Rect* bounds, void* ctab, GDHandle gd,
                GWorldFlags flags);
void DisposeGWorld(GWorldPtr world);
// Gives the world new bounds (the pixels of the overlapping area are kept
// with clipPix or no flag; with stretchPix they are scaled). Returns the
// flags, or a negative error with *world unchanged.
GWorldFlags UpdateGWorld(GWorldPtr* world, short depth, const Rect* bounds, void* ctab, GDHandle gd,
                         GWorldFlags flags);
void GetGWorld(CGrafPtr* port, GDHandle* gd);
void SetGWorld(CGrafPtr port, GDHandle gd);
PixMapHandle GetGWorldPixMap(GWorldPtr world);
PixMapHandle GetPortPixMap(CGrafPtr port);
// Pixels never move: locking always succeeds.
bool LockPixels(PixMapHandle pm);
void UnlockPixels(PixMapHandle pm);
char* GetPixBaseAddr(PixMapHandle pm);
int32_t GetPixRowBytes(PixMapHandle pm);

// ---------------------------------------------------------------------------
// Pictures

// A picture: a handle whose data is the picture format (big-endian words):
// a 16-bit size, the frame rectangle, then opcodes. Drawn: the version-2
// header, clip region, colours, comments and highlight opcodes (read and
// skipped or used) and the bitmap opcodes (1, 2, 4 and 8-bit pixel maps with
// their colour tables and 1-bit bitmaps, packed or not; 16 and 32-bit direct
// pixel maps in any of the packing forms), with or without mask regions.
// Drawing stops at the end opcode, at an opcode outside this subset, or at
// data that runs past the handle; nothing is read outside the handle.
struct Picture {
    int16_t picSize;
    Rect picFrame;
};
using PicPtr = Picture*;
using PicHandle = Picture**;

// Draws the picture scaled from its frame to dst, into the current port.
// Returns the number of opcodes drawn (for tests), or -1 when the data is
// not a picture.
int DrawPicture(PicHandle pic, const Rect* dst);
void KillPicture(PicHandle pic);
// The frame of a picture (its own coordinates), read from the data.
Rect PictureFrame(PicHandle pic);
// A picture holding srcRect of a 32-bit map as one direct-bits opcode,
// framed at (0, 0). The caller owns it (KillPicture).
PicHandle PictureFromPixels(const PixMap* pm, const Rect* srcRect);

// ---------------------------------------------------------------------------
// Pixel images in PNG files

// Writes a 32-bit map's rectangle as an RGB PNG file. 0 or -1.
int WritePNG(const char* path, const PixMap* pm, const Rect* r);
// Reads a PNG file into a new offscreen world framed at (0, 0). 0 or -1.
int ReadPNG(const char* path, GWorldPtr* world);

} // namespace tb
