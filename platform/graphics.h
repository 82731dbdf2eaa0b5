// Software graphics: bitmaps of 8-bit pens, a RastPort that draws into them,
// and a 256-pen colour map that pens are obtained from. Drawing is exact to
// the pixel and clipped to the bitmap: no call writes outside it, whatever
// its arguments. Only one task draws into a given RastPort (the one that owns
// it); nothing here takes a lock.
#pragma once
#include <cstdint>
#include "platform/tags.h"

struct BitMap {
  int32_t BytesPerRow;  // output: row stride in bytes (= width, one pen a byte)
  int32_t Rows;         // output: height in pixels
  uint8_t Depth;        // output: significant bits of a pen, 1..8
  uint8_t* Pixels;      // output: Rows * BytesPerRow pens, row-major
};

struct RastPort {
  int32_t FgPen;      // input (SetAPen): pen of RectFill, Draw, WritePixel
  int32_t cp_x;       // input (Move/Draw): current position
  int32_t cp_y;
  int32_t ErasePen;   // input: background of EraseRect and ScrollRasterBF; 0
                      // after InitRastPort, a window sets its own
  bool Dirty;         // output: set by every drawing call that may change the
                      // bitmap; the window that shows it clears it
  struct BitMap* BitMap;  // input: where drawing goes; null draws nothing
};

// Who calls: whoever makes a RastPort for a bitmap, before the first drawing.
// Pen 1, position (0, 0), background pen 0, no bitmap.
void InitRastPort(RastPort* rp);
void SetAPen(RastPort* rp, uint32_t pen);
void Move(RastPort* rp, int32_t x, int32_t y);
// A line from the current position to (x, y), both end points drawn; the
// current position becomes (x, y).
void Draw(RastPort* rp, int32_t x, int32_t y);
// Both corners included; nothing is drawn when xMax < xMin or yMax < yMin.
void RectFill(RastPort* rp, int32_t xMin, int32_t yMin, int32_t xMax, int32_t yMax);
// 0 when the pixel was written, -1 when it lies outside the bitmap.
int32_t WritePixel(RastPort* rp, int32_t x, int32_t y);
// The pen at (x, y), or -1 outside the bitmap.
int32_t ReadPixel(RastPort* rp, int32_t x, int32_t y);
// Fills the rectangle with the RastPort's background pen.
void EraseRect(RastPort* rp, int32_t xMin, int32_t yMin, int32_t xMax, int32_t yMax);
// Moves the rectangle's contents by (-dx, -dy) (positive values scroll toward
// the top-left) and fills the strips uncovered with the background pen.
// Pixels outside the rectangle (or the bitmap) neither move nor change.
void ScrollRasterBF(RastPort* rp, int32_t dx, int32_t dy, int32_t xMin, int32_t yMin,
                    int32_t xMax, int32_t yMax);

// Minterms of BltBitMapRastPort: 0xC0 copies the source, 0x30 its inverse,
// 0x50 inverts the destination; any other combination of the source (B) and
// destination (C) terms works the same way, bit by bit.
constexpr uint8_t MINTERM_COPY = 0xC0;
// Copies width x height pixels from (xSrc, ySrc) of src to (xDest, yDest) of
// the RastPort's bitmap, combining them by minterm; the part that lies outside
// either bitmap is left out. Overlapping copies within one bitmap are exact.
void BltBitMapRastPort(const BitMap* src, int32_t xSrc, int32_t ySrc, RastPort* dest,
                       int32_t xDest, int32_t yDest, int32_t width, int32_t height,
                       uint8_t minterm);

constexpr uint32_t BMF_CLEAR = 1;  // all pens 0; otherwise the contents are undefined
// A bitmap of width x height pixels and the given depth (1..8), or null when
// the size is not positive, too large (over 2^28 pixels) or memory runs out.
// The friend bitmap only says the new one is for blitting to it; every
// bitmap here has the same layout, so it changes nothing.
// Who calls: window set-up and drawing set-up; freed with FreeBitMap.
BitMap* AllocBitMap(int32_t width, int32_t height, int32_t depth, uint32_t flags,
                    const BitMap* friendBitMap);
void FreeBitMap(BitMap* bm);  // null does nothing
// Drawing is done when each call returns; kept so callers order their work.
void WaitBlit();

// The colour map: 256 pens, each with an 8-bit red, green and blue. Pens 0 to
// 3 are the screen's own (background grey, shadow black, shine white, fill
// blue) and are never freed; the others are free until obtained.
constexpr int32_t ColorMapPens = 256;
struct ColorEntry {
  uint8_t Red, Green, Blue;  // output: the pen's colour
  int32_t Users;             // output: how many holders; 0 = free to allocate
  bool Fixed;                // output: the screen's own pen
};
struct ColorMap {
  ColorEntry Entries[ColorMapPens];
};
// A colour map with the screen's four pens set and the rest free.
// Who calls: screen set-up; tests that want a map of their own.
void InitColorMap(ColorMap* cm);

constexpr uint32_t OBP_Precision = TAG_USER + 0x84000;  // value: a PRECISION_ constant
constexpr uint32_t OBP_FailIfBad = TAG_USER + 0x84001;  // value: true = -1 instead of a poor match
constexpr int32_t PRECISION_EXACT = -1;
constexpr int32_t PRECISION_IMAGE = 0;
constexpr int32_t PRECISION_ICON = 16;
constexpr int32_t PRECISION_GUI = 32;
// A pen of the colour given by the top bytes of r, g and b: an allocated pen
// of exactly that colour is shared; failing that a free pen is allocated with
// it; failing that (the map is full) the closest pen is shared, unless the
// precision is PRECISION_EXACT or OBP_FailIfBad is set, which give -1.
// Each success must be matched by one ReleasePen.
int32_t ObtainBestPenA(ColorMap* cm, uint32_t r, uint32_t g, uint32_t b, const TagItem* tags);
// Gives back one hold on the pen; -1, out-of-range pens and the screen's own
// do nothing. Who calls: the holder, once per ObtainBestPenA.
void ReleasePen(ColorMap* cm, int32_t pen);
