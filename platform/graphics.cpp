/*
 * Draws into bitmaps that hold one byte per pixel, so BytesPerRow serves both as row stride and as
 * width in pixels. The RastPort calls clip in 64 bits, mask the pen to the bitmap's depth and set
 * Dirty when they have drawn. Rectangles and straight lines share FillRect, while slanted lines
 * and single pixels go through PutPixel. The colour map is separate: its pens are counted by
 * users, obtained with ObtainBestPenA and given back with ReleasePen.
 */
#include "platform/graphics.h"

#include "messaging/fault.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int64_t MaxBitMapPixels = int64_t(1) << 28;

// Depth 3 gives 7 and depth 8 gives 255, so a masked pen fits the bitmap's planes.
uint8_t PenMask(const BitMap* bm) { return uint8_t((1u << bm->Depth) - 1u); }

// The rectangle's overlap with the bitmap, in 64 bits so that no argument
// can overflow; false when nothing of it lies inside.
struct Span {
  int32_t x0, y0, x1, y1;  // inclusive
};
// Both corners are inclusive: on a bitmap 10 wide, x from -5 to 20 becomes 0 to 9. The result fits
// in 32 bits because it lies inside the bitmap.
bool ClipToBitMap(const BitMap* bm, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Span* out) {
  if (!bm || x1 < x0 || y1 < y0) return false;
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, bm->BytesPerRow - 1);
  y1 = std::min<int64_t>(y1, bm->Rows - 1);
  if (x1 < x0 || y1 < y0) return false;
  *out = Span{int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)};
  return true;
}

// Does no clipping of its own; the span must come from ClipToBitMap.
void FillSpan(BitMap* bm, const Span& s, uint8_t pen) {
  for (int32_t y = s.y0; y <= s.y1; ++y) {
    std::memset(bm->Pixels + int64_t(y) * bm->BytesPerRow + s.x0, pen, size_t(s.x1 - s.x0 + 1));
  }
}

void FillRect(RastPort* rp, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t pen) {
  Span s;
  if (!rp || !ClipToBitMap(rp->BitMap, x0, y0, x1, y1, &s)) return;
  FillSpan(rp->BitMap, s, uint8_t(pen) & PenMask(rp->BitMap));
  rp->Dirty = true;
}

void PutPixel(BitMap* bm, int64_t x, int64_t y, int32_t pen) {
  // This test lets Draw pass points whose minor coordinate lies outside the bitmap.
  if (x < 0 || y < 0 || x >= bm->BytesPerRow || y >= bm->Rows) return;
  bm->Pixels[y * bm->BytesPerRow + x] = uint8_t(pen) & PenMask(bm);
}

// The minor coordinate at step i of a line whose major axis runs |dMajor|
// steps: start + dMinor * i / |dMajor|, rounded half away from zero. Both
// factors can reach 2^32, so the product is taken in 128 bits.
__extension__ typedef __int128 Wide;
// Adding half the divisor before the division does the rounding. For dMinor 3, steps 4 and i 2 the
// exact offset is 1.5: (12 + 4) / 8 gives 2, and with dMinor -3 it gives -2.
int64_t MinorAt(int64_t start, int64_t dMinor, int64_t steps, int64_t i) {
  if (steps == 0) return start;
  Wide num = Wide(dMinor) * i * 2;
  Wide q = (num >= 0 ? num + steps : num - steps) / (Wide(2) * steps);
  return start + int64_t(q);
}

}  // namespace

void InitRastPort(RastPort* rp) {
  if (!rp) return;
  *rp = RastPort{};
  rp->FgPen = 1;
}

void SetAPen(RastPort* rp, uint32_t pen) {
  if (rp) rp->FgPen = int32_t(pen & 0xFF);
}

void Move(RastPort* rp, int32_t x, int32_t y) {
  if (!rp) return;
  rp->cp_x = x;
  rp->cp_y = y;
}

void Draw(RastPort* rp, int32_t x, int32_t y) {
  if (!rp) return;
  int64_t x0 = rp->cp_x, y0 = rp->cp_y, x1 = x, y1 = y;
  // The position moves before the bitmap is looked at, so the next line starts at this end even if
  // nothing was drawn.
  rp->cp_x = x;
  rp->cp_y = y;
  BitMap* bm = rp->BitMap;
  if (!bm) return;
  // A line whose ends coincide also takes this branch and sets one pixel.
  if (y0 == y1) {
    FillRect(rp, std::min(x0, x1), y0, std::max(x0, x1), y0, rp->FgPen);
    return;
  }
  if (x0 == x1) {
    FillRect(rp, x0, std::min(y0, y1), x0, std::max(y0, y1), rp->FgPen);
    return;
  }
  // A slanted line: walk only the steps of its major axis that fall inside
  // the bitmap, so a huge line costs no more than the bitmap is wide or high.
  int64_t dx = x1 - x0, dy = y1 - y0;
  // The longer direction is the major axis, which gives one pixel per step and leaves no gaps; a
  // tie counts as x.
  bool xMajor = std::llabs(dx) >= std::llabs(dy);
  int64_t steps = xMajor ? std::llabs(dx) : std::llabs(dy);
  int64_t start = xMajor ? x0 : y0, dir = (xMajor ? dx : dy) > 0 ? 1 : -1;
  int64_t limit = xMajor ? bm->BytesPerRow : bm->Rows;
  // Steps i with 0 <= start + dir * i < limit.
  int64_t lo = dir > 0 ? -start : start - (limit - 1);
  // For x from -10 to 30 on a bitmap 20 wide, lo is 10 and hi is 29, which are the steps at x 0 to
  // 19. The clamps that follow keep i within the line's own ends.
  int64_t hi = dir > 0 ? limit - 1 - start : start;
  lo = std::max<int64_t>(lo, 0);
  hi = std::min<int64_t>(hi, steps);
  for (int64_t i = lo; i <= hi; ++i) {
    int64_t major = start + dir * i;
    int64_t minor = xMajor ? MinorAt(y0, dy, steps, i) : MinorAt(x0, dx, steps, i);
    if (xMajor) PutPixel(bm, major, minor, rp->FgPen);
    else PutPixel(bm, minor, major, rp->FgPen);
  }
  rp->Dirty = true;
}

void RectFill(RastPort* rp, int32_t xMin, int32_t yMin, int32_t xMax, int32_t yMax) {
  if (rp) FillRect(rp, xMin, yMin, xMax, yMax, rp->FgPen);
}

int32_t WritePixel(RastPort* rp, int32_t x, int32_t y) {
  if (!rp || !rp->BitMap) return -1;
  BitMap* bm = rp->BitMap;
  if (x < 0 || y < 0 || x >= bm->BytesPerRow || y >= bm->Rows) return -1;
  PutPixel(bm, x, y, rp->FgPen);
  rp->Dirty = true;
  return 0;
}

// Returns the pen number, or -1 outside the bitmap, a value no stored pixel can have.
int32_t ReadPixel(RastPort* rp, int32_t x, int32_t y) {
  if (!rp || !rp->BitMap) return -1;
  const BitMap* bm = rp->BitMap;
  if (x < 0 || y < 0 || x >= bm->BytesPerRow || y >= bm->Rows) return -1;
  return bm->Pixels[int64_t(y) * bm->BytesPerRow + x];
}

void EraseRect(RastPort* rp, int32_t xMin, int32_t yMin, int32_t xMax, int32_t yMax) {
  if (rp) FillRect(rp, xMin, yMin, xMax, yMax, rp->ErasePen);
}

// Moves the contents by -dx and -dy inside the clipped rectangle and fills what is uncovered with
// the erase pen, so a positive dx shifts the picture left.
void ScrollRasterBF(RastPort* rp, int32_t dx, int32_t dy, int32_t xMin, int32_t yMin,
                    int32_t xMax, int32_t yMax) {
  Span s;
  if (!rp || !ClipToBitMap(rp->BitMap, xMin, yMin, xMax, yMax, &s)) return;
  BitMap* bm = rp->BitMap;
  uint8_t bg = uint8_t(rp->ErasePen) & PenMask(bm);
  int64_t w = int64_t(s.x1) - s.x0 + 1, h = int64_t(s.y1) - s.y0 + 1;
  int64_t mx = -int64_t(dx), my = -int64_t(dy);  // how far the contents move
  rp->Dirty = true;
  // The shift is at least as large as the rectangle, so no old pixel stays in it; returning here
  // also keeps the width to copy positive below.
  if (std::llabs(mx) >= w || std::llabs(my) >= h) {
    FillSpan(bm, s, bg);
    return;
  }
  // Rows are visited away from the direction of movement so that each source
  // row is read before it is overwritten; memmove handles the sideways part.
  int64_t keep = w - std::llabs(mx);
  // With x0 10, width 8 and dx 2, six pixels go from column 12 to column 10, and columns 16 and 17
  // are erased.
  int64_t srcX = s.x0 + std::max<int64_t>(-mx, 0), dstX = s.x0 + std::max<int64_t>(mx, 0);
  for (int64_t k = 0; k < h; ++k) {
    int64_t y = my > 0 ? s.y1 - k : s.y0 + k;
    uint8_t* row = bm->Pixels + y * bm->BytesPerRow;
    int64_t from = y - my;
    // The source row lies outside the rectangle, so nothing moves in and the whole row is erased.
    if (from < s.y0 || from > s.y1) {
      std::memset(row + s.x0, bg, size_t(w));
      continue;
    }
    std::memmove(row + dstX, bm->Pixels + from * bm->BytesPerRow + srcX, size_t(keep));
    if (mx > 0) std::memset(row + s.x0, bg, size_t(mx));
    if (mx < 0) std::memset(row + s.x1 + mx + 1, bg, size_t(-mx));
  }
}

void BltBitMapRastPort(const BitMap* src, int32_t xSrc, int32_t ySrc, RastPort* dest,
                       int32_t xDest, int32_t yDest, int32_t width, int32_t height,
                       uint8_t minterm) {
  if (!src || !dest || !dest->BitMap || width <= 0 || height <= 0) return;
  BitMap* dst = dest->BitMap;
  // Trim the rectangle to both bitmaps, moving source and destination together.
  int64_t sx = xSrc, sy = ySrc, dx = xDest, dy = yDest, w = width, h = height;
  int64_t cut;
  // The cut is the larger overhang at the left: xSrc -3 with xDest 5 cuts 3, giving source 0,
  // destination 8 and a width 3 smaller. The top is treated alike.
  cut = std::max<int64_t>({0, -sx, -dx});
  sx += cut, dx += cut, w -= cut;
  cut = std::max<int64_t>({0, -sy, -dy});
  sy += cut, dy += cut, h -= cut;
  w = std::min<int64_t>({w, src->BytesPerRow - sx, dst->BytesPerRow - dx});
  h = std::min<int64_t>({h, src->Rows - sy, dst->Rows - dy});
  if (w <= 0 || h <= 0) return;
  // A deeper source may hold pens the destination has no planes for; the mask drops those bits.
  uint8_t mask = PenMask(dst);
  // Within one bitmap, rows go through a copy so an overlap reads old pixels.
  std::vector<uint8_t> rows;
  const uint8_t* base = src->Pixels;
  int64_t stride = src->BytesPerRow;
  if (src == dst) {
    rows.resize(size_t(w * h));
    for (int64_t r = 0; r < h; ++r) {
      std::memcpy(rows.data() + r * w, src->Pixels + (sy + r) * stride + sx, size_t(w));
    }
    // The copy holds just the trimmed rectangle, so its origin is 0,0 and its stride is w.
    base = rows.data(), stride = w, sx = 0, sy = 0;
  }
  for (int64_t r = 0; r < h; ++r) {
    const uint8_t* in = base + (sy + r) * stride + sx;
    uint8_t* out = dst->Pixels + (dy + r) * dst->BytesPerRow + dx;
    if (minterm == MINTERM_COPY) {
      for (int64_t i = 0; i < w; ++i) out[i] = in[i] & mask;
      continue;
    }
    for (int64_t i = 0; i < w; ++i) {
      uint8_t b = in[i], c = out[i], v = 0;
      // Each of the four high bits admits one combination of source b and destination c, applied
      // to all bits of the pixel at once. Minterm 0x60 is an exclusive or: b 5 and c 3 give 6.
      if (minterm & 0x80) v |= b & c;
      if (minterm & 0x40) v |= b & ~c;
      if (minterm & 0x20) v |= ~b & c;
      if (minterm & 0x10) v |= ~b & ~c;
      out[i] = v & mask;
    }
  }
  dest->Dirty = true;
}

// Returns null for a refused size or depth as well as for lack of memory. Without BMF_CLEAR the
// pixels are uninitialised. The caller owns the result and releases it with FreeBitMap.
BitMap* AllocBitMap(int32_t width, int32_t height, int32_t depth, uint32_t flags,
                    const BitMap* friendBitMap) {
  (void)friendBitMap;
  if (ShouldFail(FAULT_BITMAP)) return nullptr;
  // Depth stops at 8 because a pixel is one byte.
  if (width <= 0 || height <= 0 || depth < 1 || depth > 8) return nullptr;
  if (int64_t(width) * height > MaxBitMapPixels) return nullptr;
  BitMap* bm = new (std::nothrow) BitMap{};
  if (!bm) return nullptr;
  bm->Pixels = new (std::nothrow) uint8_t[size_t(width) * size_t(height)];
  if (!bm->Pixels) {
    delete bm;
    return nullptr;
  }
  bm->BytesPerRow = width;
  bm->Rows = height;
  bm->Depth = uint8_t(depth);
  if (flags & BMF_CLEAR) std::memset(bm->Pixels, 0, size_t(width) * size_t(height));
  return bm;
}

void FreeBitMap(BitMap* bm) {
  if (!bm) return;
  delete[] bm->Pixels;
  delete bm;
}

// The drawing calls finish their work before they return, so there is nothing to wait for.
void WaitBlit() {}

// The first four pens start with one user and Fixed set, which keeps them allocated; the rest
// start from the default entry.
void InitColorMap(ColorMap* cm) {
  static const uint8_t ScreenPens[4][3] = {
      {0xAA, 0xAA, 0xAA},  // background
      {0x00, 0x00, 0x00},  // shadow and text
      {0xFF, 0xFF, 0xFF},  // shine
      {0x66, 0x88, 0xBB},  // fill
  };
  for (int32_t i = 0; i < ColorMapPens; ++i) cm->Entries[i] = ColorEntry{};
  for (int32_t i = 0; i < 4; ++i) {
    cm->Entries[i] = ColorEntry{ScreenPens[i][0], ScreenPens[i][1], ScreenPens[i][2], 1, true};
  }
}

// Prefers sharing an exact match, then takes the lowest free pen for the exact colour, and settles
// for the nearest colour only when the map is full. Each success adds a user, to be undone with
// ReleasePen.
int32_t ObtainBestPenA(ColorMap* cm, uint32_t r, uint32_t g, uint32_t b, const TagItem* tags) {
  if (!cm) return -1;
  int32_t precision = int32_t(GetTagValue(tags, OBP_Precision, uintptr_t(PRECISION_IMAGE)));
  bool failIfBad = GetTagValue(tags, OBP_FailIfBad, 0) != 0;
  // Components are 32 bits wide and their top byte counts: 0xAAAAAAAA becomes 0xAA.
  int32_t red = int32_t(r >> 24), green = int32_t(g >> 24), blue = int32_t(b >> 24);
  int32_t freePen = -1, best = -1;
  int64_t bestDistance = INT64_MAX;
  for (int32_t i = 0; i < ColorMapPens; ++i) {
    ColorEntry& e = cm->Entries[i];
    if (e.Users == 0) {
      if (freePen < 0) freePen = i;
      continue;
    }
    int64_t d = int64_t(e.Red - red) * (e.Red - red) + int64_t(e.Green - green) * (e.Green - green) +
                int64_t(e.Blue - blue) * (e.Blue - blue);
    if (d < bestDistance) bestDistance = d, best = i;
  }
  if (best >= 0 && bestDistance == 0) {
    ++cm->Entries[best].Users;
    return best;
  }
  if (freePen >= 0) {
    cm->Entries[freePen] = ColorEntry{uint8_t(red), uint8_t(green), uint8_t(blue), 1, false};
    return freePen;
  }
  // The map is full and has no exact match, so a caller that insists on a precise colour gets -1.
  if (best < 0 || precision == PRECISION_EXACT || failIfBad) return -1;
  ++cm->Entries[best].Users;
  return best;
}

void ReleasePen(ColorMap* cm, int32_t pen) {
  if (!cm || pen < 0 || pen >= ColorMapPens) return;
  ColorEntry& e = cm->Entries[pen];
  // A fixed pen keeps its last user. Another pen that drops to zero becomes free, and a later
  // request may give it a different colour.
  if (e.Users == 0 || (e.Fixed && e.Users == 1)) return;
  --e.Users;
}
