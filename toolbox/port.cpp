// Ports, pens, colours, patterns, devices, and the painting core.
//
// The current port is one global (drawing is main-thread only). Each port
// keeps a private cache of its effective clip (clip ∩ visible region ∩ map
// bounds). The cache remembers copies of the words of both regions and the
// bounds it was built from and is rebuilt when any of them differs, so code
// that changes a port's regions directly (as toolbox code does) never draws
// through a stale clip. The common case, a rectangular clip, compares a few
// words and then paints each run straight into the pixels.
#include "toolbox/toolbox_int.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tb {
namespace {

// Not owned: SetPort stores whatever pointer it is given, and ClosePort clears it when the closed
// port is the current one, so no dangling port stays current.
GrafPort* g_port = nullptr;

GDevice g_default_device{Rect{0, 0, 480, 640}, 32, nullptr};
// Device records and their master pointers sit in two parallel vectors. A GDHandle is the address
// of an element of g_device_ptrs, so resizing either vector invalidates the handles given out
// earlier.
std::vector<GDevice> g_devices;      // stated by the display layer
std::vector<GDevice*> g_device_ptrs; // master pointers of the GDHandles
// Gives the built-in device a master pointer too, so GetMainDevice can return a handle of the same
// shape when no screens were stated.
GDevice* g_default_ptr = &g_default_device;
// Null means no explicit choice, and GetGDevice then falls back to the main device.
GDHandle g_current_device = nullptr;

const Pattern kBlack{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
const Pattern kDkGray{{0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD}};
const Pattern kGray{{0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}};
const Pattern kLtGray{{0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22}};
const Pattern kWhite{{0, 0, 0, 0, 0, 0, 0, 0}};

// The lengths are compared first so that memcmp never reads past the shorter list. Words are
// 16-bit, hence n * 2 bytes.
bool same_words(const Bands& copy, RgnHandle r) {
    size_t n = detail::rgn_nwords(r);
    return copy.size() == n && std::memcmp(copy.data(), detail::rgn_words(r), n * 2) == 0;
}

} // namespace

const Pattern& BlackPattern() {
    return kBlack;
}
const Pattern& DkGrayPattern() {
    return kDkGray;
}
const Pattern& GrayPattern() {
    return kGray;
}
const Pattern& LtGrayPattern() {
    return kLtGray;
}
const Pattern& WhitePattern() {
    return kWhite;
}

namespace detail {

// Needs a port whose cache exists, so one between OpenPort and ClosePort. The returned reference
// points into that cache: a later call for the same port may rewrite it, and ClosePort frees it.
const PortCache& effective_clip(GrafPort* port) {
    PortCache& c = *port->cache;
    const Rect& bounds = port->portPixMap.bounds;
    if (c.valid && c.bounds == bounds && same_words(c.clip_copy, port->clipRgn) &&
        same_words(c.vis_copy, port->visRgn))
        return c;
    // The copies are taken before combining, and they serve both as the operands below and as the
    // key the next call compares against.
    c.clip_copy.assign(rgn_words(port->clipRgn),
                       rgn_words(port->clipRgn) + rgn_nwords(port->clipRgn));
    c.vis_copy.assign(rgn_words(port->visRgn), rgn_words(port->visRgn) + rgn_nwords(port->visRgn));
    c.bounds = bounds;
    Bands b, tmp;
    rect_bands(bounds.top, bounds.left, bounds.bottom, bounds.right, b);
    // combine takes two operands and clears its output first, so the three-way intersection runs
    // in two steps through tmp, never writing to a list it is still reading.
    combine(c.clip_copy.data(), c.clip_copy.size(), c.vis_copy.data(), c.vis_copy.size(), Op::Sect,
            tmp);
    combine(tmp.data(), tmp.size(), b.data(), b.size(), Op::Sect, c.eff);
    c.eff_box = bands_box(c.eff.data(), c.eff.size());
    // A band takes 3 + 2 * n words: one band with one span is 5, one with two spans is 7, and two
    // bands take at least 10. A size of 5 or less therefore proves a single rectangle or nothing.
    c.eff_is_rect = c.eff.size() <= 5; // empty, or one band of one span
    c.valid = true;
    return c;
}

// Takes a snapshot of the map, colours and pattern, so later changes to the port do not affect a
// Paint already made. The clip is not part of it; paint_rect looks that up from the port.
Paint make_paint(GrafPort* port, const Pattern& pat, int mode) {
    Paint p;
    const PixMap& pm = port->portPixMap;
    p.base = reinterpret_cast<uint32_t*>(pm.baseAddr);
    // Counted in pixels, not bytes, because paint_run steps through uint32_t.
    p.stride = pm.rowBytes / 4;
    p.bounds = pm.bounds;
    p.fg = pixel_of(port->rgbFgColor);
    p.bg = pixel_of(port->rgbBkColor);
    p.pat = pat;
    // Source modes 0-7 and pattern modes 8-15 fold onto the same eight operations: patXor (10) and
    // srcXor (2) both become 2. A mode outside 0-15, such as transparent (36), paints as copy.
    p.mode = (mode >= 0 && mode < 16) ? (mode & 7) : 0;
    return p;
}

// Paints pixels h0 up to but not including h1 of row v. It does no clipping, so the run must
// already lie inside p.bounds; paint_rect gets its runs from for_clipped for this reason.
void paint_run(const Paint& p, int v, int h0, int h1) {
    int y = v - p.bounds.top;
    uint32_t* d = p.base + (size_t)y * (size_t)p.stride + (h0 - p.bounds.left);
    int n = h1 - h0;
    // The pattern row is counted from the map's top, not from the shape's, so neighbouring shapes
    // join without a seam. SetOrigin moves the bounds along with the coordinates, which keeps the
    // pattern fixed to the pixels.
    uint8_t bits = p.pat.pat[y & 7];
    // Bit 2 of the mode marks the "not" forms, and the low two bits choose copy, or, xor or bic.
    // Mode 6 thus inverts the pattern and then runs op 2, xor.
    if (p.mode & 4) bits = (uint8_t)~bits;
    int op = p.mode & 3;
    // A solid pattern row gives every pixel the same treatment, so whole runs are filled without
    // testing bits. In or, xor and bic an all-zero row leaves the pixels alone.
    if (bits == 0xFF || bits == 0) {
        bool on = bits != 0;
        switch (op) {
        case 0:
            std::fill_n(d, n, on ? p.fg : p.bg);
            break;
        case 1:
            if (on) std::fill_n(d, n, p.fg);
            break;
        case 2:
            // Only the 24 colour bits flip, which keeps the high byte at 0 as the pixel format
            // requires.
            if (on)
                for (int i = 0; i < n; ++i)
                    d[i] ^= 0xFFFFFFu;
            break;
        case 3:
            if (on) std::fill_n(d, n, p.bg);
            break;
        }
        return;
    }
    // Bit 7 of the pattern byte is the leftmost column. With bounds.left 0 and h0 9, x starts at 1
    // and the first pixel tests bit 6; x wraps to 0 after 7.
    int x = (h0 - p.bounds.left) & 7;
    for (int i = 0; i < n; ++i, x = (x + 1) & 7) {
        bool on = (bits >> (7 - x)) & 1;
        switch (op) {
        case 0:
            d[i] = on ? p.fg : p.bg;
            break;
        case 1:
            if (on) d[i] = p.fg;
            break;
        case 2:
            if (on) d[i] ^= 0xFFFFFFu;
            break;
        case 3:
            if (on) d[i] = p.bg;
            break;
        }
    }
}

void paint_rect(GrafPort* port, const Paint& p, int top, int left, int bottom, int right) {
    // A map without pixels has a null base, and drawing into it does nothing.
    if (rect_empty(top, left, bottom, right) || !p.base) return;
    for_clipped(port, top, left, bottom, right, [&](int v0, int v1, int h0, int h1) {
        for (int v = v0; v < v1; ++v)
            paint_run(p, v, h0, h1);
    });
}

// Takes a region's words and paints each span of each band as a rectangle, so clipping is left to
// paint_rect. For band 0, 10, 2, 5, 8, 20, 30 it paints rows 0-9 over columns 5-7 and 20-29.
void paint_bands(GrafPort* port, const Paint& p, const int16_t* w, size_t n) {
    const int16_t* end = w + n;
    for (; w < end; w += 3 + 2 * w[2])
        for (int i = 0; i < w[2]; ++i)
            paint_rect(port, p, w[0], w[3 + 2 * i], w[1], w[4 + 2 * i]);
}

} // namespace detail

using namespace detail;

// ---------------------------------------------------------------------------
// Ports

void OpenPort(GrafPtr port, const PixMap* pm) {
    // Below this check the record is only written, so it may start out uninitialised. A port that
    // is already open needs ClosePort first, or its regions and cache are lost when the fields are
    // overwritten.
    if (!port || !pm) return;
    port->portPixMap = *pm;
    // Points into the record itself, so a GrafPort must stay at its address: a byte copy would
    // still refer to the original's map.
    port->portPixMapPtr = &port->portPixMap;
    port->portRect = pm->bounds;
    port->visRgn = NewRgn();
    port->clipRgn = NewRgn();
    RectRgn(port->visRgn, &pm->bounds);
    SetRectRgn(port->clipRgn, -32767, -32767, 32767, 32767);
    port->bkPat = kWhite;
    port->fillPat = kBlack;
    port->pnLoc = Point{0, 0};
    port->pnSize = Point{1, 1};
    port->pnMode = patCopy;
    port->pnPat = kBlack;
    port->pnVis = 0;
    port->txFont = 0;
    port->txFace = normal;
    port->txMode = srcOr;
    port->txSize = 0;
    port->rgbFgColor = RGBColor{0, 0, 0};
    port->rgbBkColor = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
    // Places the map's first pixel at global (0, 0): with bounds.left 10 the origin's h is -10, so
    // local 10 becomes global 0.
    port->screenOrigin = Point{(int16_t)-pm->bounds.top, (int16_t)-pm->bounds.left};
    port->refCon = nullptr;
    port->ownsPixels = false;
    port->cache = new PortCache();
    g_port = port;
}

// Pointers are cleared after being freed, so closing the same port again does nothing more. A
// region recording on this port also ends here.
void ClosePort(GrafPtr port) {
    if (!port) return;
    DisposeRgn(port->visRgn);
    DisposeRgn(port->clipRgn);
    port->visRgn = port->clipRgn = nullptr;
    delete port->cache;
    port->cache = nullptr;
    if (g_port == port) g_port = nullptr;
    if (g_recording_port == port) g_recording_port = nullptr;
}

void GetPort(GrafPtr* port) {
    if (port) *port = g_port;
}
void SetPort(GrafPtr port) {
    g_port = port;
}
GrafPtr CurrentPort() {
    return g_port;
}

// Moves portRect, the map bounds and the visible region by the same amount, so each still names
// the same pixels. The clip region keeps its numbers and therefore covers different pixels
// afterwards.
void SetOrigin(short h, short v) {
    GrafPort* p = g_port;
    if (!p) return;
    int dh = h - p->portRect.left, dv = v - p->portRect.top;
    if (!dh && !dv) return;
    OffsetRect(&p->portRect, (short)dh, (short)dv);
    OffsetRect(&p->portPixMap.bounds, (short)dh, (short)dv);
    OffsetRgn(p->visRgn, (short)dh, (short)dv);
    // Offsets the shift. Going from left 0 to left 10 lowers the origin's h by 10, so the pixel
    // now called 10 keeps the global position it had as 0.
    p->screenOrigin.h = clamp16(p->screenOrigin.h - dh);
    p->screenOrigin.v = clamp16(p->screenOrigin.v - dv);
}

// Changes portRect only. The visible region and the map bounds, which limit drawing, stay as they
// were.
void PortSize(short width, short height) {
    if (!g_port) return;
    g_port->portRect.right = clamp16(g_port->portRect.left + width);
    g_port->portRect.bottom = clamp16(g_port->portRect.top + height);
}

void GetClip(RgnHandle rgn) {
    if (g_port) CopyRgn(g_port->clipRgn, rgn);
}
// Copies the words, so the caller keeps ownership of rgn. No cache reset is needed, because
// effective_clip notices the changed words at the next drawing call.
void SetClip(RgnHandle rgn) {
    if (g_port) CopyRgn(rgn, g_port->clipRgn);
}
void ClipRect(const Rect* r) {
    if (g_port) RectRgn(g_port->clipRgn, r);
}

void LocalToGlobal(Point* pt) {
    if (g_port && pt) AddPt(g_port->screenOrigin, pt);
}
void GlobalToLocal(Point* pt) {
    if (g_port && pt) SubPt(g_port->screenOrigin, pt);
}

const BitMap* GetPortBitMapForCopyBits(CGrafPtr port) {
    return port ? &port->portPixMap : nullptr;
}
Rect* GetPortBounds(CGrafPtr port, Rect* r) {
    if (port && r) *r = port->portRect;
    return r;
}

// ---------------------------------------------------------------------------
// Devices

GDHandle GetMainDevice() {
    return g_device_ptrs.empty() ? &g_default_ptr : &g_device_ptrs[0];
}
GDHandle GetGDevice() {
    return g_current_device ? g_current_device : GetMainDevice();
}
void SetGDevice(GDHandle gd) {
    g_current_device = gd;
}
GDHandle GetDeviceList() {
    return GetMainDevice();
}
// Returns the address of the matching master pointer, not of the record, which is why the list is
// searched. The last device gives null, which ends a walk begun at GetDeviceList.
GDHandle GetNextDevice(GDHandle gd) {
    if (!gd || !*gd || !(*gd)->next) return nullptr;
    for (auto& p : g_device_ptrs)
        if (p == (*gd)->next) return &p;
    return nullptr;
}
// Every handle from an earlier call becomes invalid here, so the current device is reset along
// with the lists.
void SetDevices(const Rect* screens, int count) {
    g_current_device = nullptr;
    g_devices.clear();
    g_device_ptrs.clear();
    if (!screens || count <= 0) return;
    // Both vectors get their full size before any address is taken; growing them inside the loop
    // could move the records the pointers refer to.
    g_devices.resize((size_t)count);
    g_device_ptrs.resize((size_t)count);
    for (int i = 0; i < count; ++i) {
        g_devices[(size_t)i] = GDevice{screens[i], 32, nullptr};
        g_device_ptrs[(size_t)i] = &g_devices[(size_t)i];
    }
    for (int i = 0; i + 1 < count; ++i)
        g_devices[(size_t)i].next = &g_devices[(size_t)i + 1];
}
int DeviceCount() {
    return g_devices.empty() ? 1 : (int)g_devices.size();
}

// ---------------------------------------------------------------------------
// Pens

void GetPen(Point* pt) {
    if (g_port && pt) *pt = g_port->pnLoc;
}
// The hide count pnVis is not saved, so HidePen and ShowPen calls have to balance on their own.
void GetPenState(PenState* ps) {
    if (!g_port || !ps) return;
    *ps = PenState{g_port->pnLoc, g_port->pnSize, g_port->pnMode, g_port->pnPat};
}
void SetPenState(const PenState* ps) {
    if (!g_port || !ps) return;
    g_port->pnLoc = ps->pnLoc;
    g_port->pnSize = ps->pnSize;
    g_port->pnMode = ps->pnMode;
    g_port->pnPat = ps->pnPat;
}
void PenNormal() {
    if (!g_port) return;
    g_port->pnSize = Point{1, 1};
    g_port->pnMode = patCopy;
    g_port->pnPat = kBlack;
}
// Negative sizes become 0. A Point holds the vertical part first, so height comes before width.
void PenSize(short width, short height) {
    if (g_port)
        g_port->pnSize =
            Point{(int16_t)std::max<short>(height, 0), (int16_t)std::max<short>(width, 0)};
}
void PenMode(short mode) {
    if (!g_port) return;
    // Moves source forms up to the pattern forms, so 2 is stored as 10. Other values are stored
    // unchanged, and make_paint turns those outside 0-15 into copy.
    g_port->pnMode = (mode >= 0 && mode < 8) ? (short)(mode + 8) : mode;
}
void PenPat(const Pattern* pat) {
    if (g_port && pat) g_port->pnPat = *pat;
}
void BackPat(const Pattern* pat) {
    if (g_port && pat) g_port->bkPat = *pat;
}
// A counter, not a flag: after two HidePen calls it takes two ShowPen calls to come back to 0.
void HidePen() {
    if (g_port) --g_port->pnVis;
}
void ShowPen() {
    if (g_port) ++g_port->pnVis;
}
void MoveTo(short h, short v) {
    if (g_port) g_port->pnLoc = Point{v, h};
}
void Move(short dh, short dv) {
    if (g_port) AddPt(Point{dv, dh}, &g_port->pnLoc);
}

// ---------------------------------------------------------------------------
// Colours

void RGBForeColor(const RGBColor* c) {
    if (g_port && c) g_port->rgbFgColor = *c;
}
void RGBBackColor(const RGBColor* c) {
    if (g_port && c) g_port->rgbBkColor = *c;
}
void GetForeColor(RGBColor* c) {
    if (g_port && c) *c = g_port->rgbFgColor;
}
void GetBackColor(RGBColor* c) {
    if (g_port && c) *c = g_port->rgbBkColor;
}

// Black comes from the default case, which also catches numbers that are not one of the eight
// colours.
static RGBColor old_color(long color) {
    switch (color) {
    case whiteColor:
        return RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
    case redColor:
        return RGBColor{0xDD6B, 0x08C2, 0x06A2};
    case greenColor:
        return RGBColor{0x0000, 0x8000, 0x11B0};
    case blueColor:
        return RGBColor{0x0000, 0x0000, 0xD400};
    case cyanColor:
        return RGBColor{0x0241, 0xAB54, 0xEAFF};
    case magentaColor:
        return RGBColor{0xF2D7, 0x0856, 0x84EC};
    case yellowColor:
        return RGBColor{0xFC00, 0xF37D, 0x052F};
    default:
        return RGBColor{0, 0, 0};
    }
}
void ForeColor(long color) {
    RGBColor c = old_color(color);
    RGBForeColor(&c);
}
void BackColor(long color) {
    RGBColor c = old_color(color);
    RGBBackColor(&c);
}

uint32_t PixelOf(const RGBColor& c) {
    return pixel_of(c);
}
RGBColor ColorOfPixel(uint32_t px) {
    // Repeats the byte in both halves so that the ends of the range match: 0xFF becomes 0xFFFF and
    // 0x80 becomes 0x8080. A plain shift would leave white at 0xFF00.
    auto up = [](uint32_t b) { return (uint16_t)(b << 8 | b); };
    return RGBColor{up(px >> 16 & 0xFF), up(px >> 8 & 0xFF), up(px & 0xFF)};
}

// Tests the map's bounds only, not the clip, so it also reads pixels that drawing could not reach.
// That test keeps both offsets below non-negative.
uint32_t GetPixel32(short h, short v) {
    if (!g_port) return 0;
    const PixMap& pm = g_port->portPixMap;
    if (!PtInRect(Point{v, h}, &pm.bounds) || pm.pixelSize != 32) return 0;
    auto* row = reinterpret_cast<const uint32_t*>(pm.baseAddr + (size_t)(v - pm.bounds.top) *
                                                                    (size_t)pm.rowBytes);
    return row[h - pm.bounds.left];
}

} // namespace tb
