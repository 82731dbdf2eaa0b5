// Drawing into software bitmaps: exact pixels, clipping whatever the
// arguments (AddressSanitizer guards every write outside a bitmap), and the
// colour map's pen sharing.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/graphics.h"

namespace {

// Draws into small software bitmaps and compares the pixels with pictures written as text, with
// single pens or with a count of the pixels set. Canvas owns one bitmap and a RastPort aimed at
// it, and it frees its own bm, so a test may point rp.BitMap elsewhere. The table tests build a
// fresh Canvas for each row, so no row sees the pixels of the one before. Rows writes an expected
// picture in the form that Picture reads back. The colour map test stands apart: it follows the
// user counts of pens through one sequence in which later steps depend on earlier ones.
struct Canvas {
  BitMap* bm;
  RastPort rp;
  explicit Canvas(int32_t w, int32_t h, uint8_t fill = 0) {
    bm = AllocBitMap(w, h, 8, BMF_CLEAR, nullptr);
    InitRastPort(&rp);
    rp.BitMap = bm;
    if (fill) {
      SetAPen(&rp, fill);
      RectFill(&rp, 0, 0, w - 1, h - 1);
    }
    // Cleared after the fill, so that Dirty speaks only of what the test draws.
    rp.Dirty = false;
  }
  ~Canvas() { FreeBitMap(bm); }
  // The picture as text rows, one character per pixel: '.' for pen 0,
  // otherwise 'a' + pen - 1.
  std::string Picture() {
    std::string s;
    for (int32_t y = 0; y < bm->Rows; ++y) {
      for (int32_t x = 0; x < bm->BytesPerRow; ++x) {
        int32_t p = ReadPixel(&rp, x, y);
        s += p == 0 ? '.' : char('a' + p - 1);
      }
      s += '\n';
    }
    return s;
  }
};

std::string Rows(std::initializer_list<const char*> rows) {
  std::string s;
  for (const char* r : rows) s += std::string(r) + "\n";
  return s;
}

TEST(Graphics, ShapesIncludeBothEndsAndCorners) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table can capture nothing and get their
    // RastPort as the argument.
    void (*draw)(RastPort*);
    std::string want;
  };
  const Case cases[] = {
      {"RectFill includes both corners", [](RastPort* rp) { RectFill(rp, 1, 1, 3, 2); },
       Rows({".....", ".aaa.", ".aaa.", "....."})},
      {"horizontal line, drawn right to left",
       [](RastPort* rp) { Move(rp, 3, 1), Draw(rp, 1, 1); }, Rows({".....", ".aaa.", ".....", "....."})},
      {"vertical line", [](RastPort* rp) { Move(rp, 4, 0), Draw(rp, 4, 3); },
       Rows({"....a", "....a", "....a", "....a"})},
      {"diagonal", [](RastPort* rp) { Move(rp, 0, 0), Draw(rp, 3, 3); },
       Rows({"a....", ".a...", "..a..", "...a."})},
      {"shallow slope, rounded", [](RastPort* rp) { Move(rp, 0, 0), Draw(rp, 4, 2); },
       Rows({"a....", ".aa..", "...aa", "....."})},
      {"Draw continues from the last end point",
       [](RastPort* rp) { Move(rp, 0, 3), Draw(rp, 2, 3), Draw(rp, 2, 1); },
       Rows({".....", "..a..", "..a..", "aaa.."})},
      {"single pixel line", [](RastPort* rp) { Move(rp, 2, 2), Draw(rp, 2, 2); },
       Rows({".....", ".....", "..a..", "....."})},
      {"WritePixel", [](RastPort* rp) { WritePixel(rp, 4, 3); }, Rows({".....", ".....", ".....", "....a"})},
      {"inverted RectFill draws nothing", [](RastPort* rp) { RectFill(rp, 3, 1, 1, 2); },
       Rows({".....", ".....", ".....", "....."})},
  };
  for (const Case& c : cases) {
    Canvas cv(5, 4);
    SetAPen(&cv.rp, 1);
    c.draw(&cv.rp);
    // In the shallow slope y is x / 2 with halves rounded up: x 1 gives 0.5 and lands in row 1, x
    // 3 gives 1.5 and lands in row 2.
    EXPECT_EQ(cv.Picture(), c.want) << c.what;
  }
}

TEST(Graphics, ClippedSlantedLinesMatchTheirUnclippedPixels) {
  // A line drawn into a small bitmap shows exactly the pixels the same line
  // has, shifted, on a bitmap big enough to hold it whole.
  const int32_t lines[][4] = {{-7, -3, 12, 9}, {15, -4, -6, 11}, {2, 14, 5, -9}, {-20, 2, 30, 5}};
  for (const auto& l : lines) {
    Canvas big(60, 40), small(8, 6);
    SetAPen(&big.rp, 1);
    SetAPen(&small.rp, 1);
    // The shift by 25, 15 keeps the lines whole on the big bitmap: x runs from -20 to 30, so 5 to
    // 55 of 60, and y from -9 to 14, so 6 to 29 of 40.
    Move(&big.rp, l[0] + 25, l[1] + 15), Draw(&big.rp, l[2] + 25, l[3] + 15);
    Move(&small.rp, l[0], l[1]), Draw(&small.rp, l[2], l[3]);
    for (int32_t y = 0; y < 6; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        // Clipping must not restart the line at the edge, as a new start could round differently
        // and move the pixels inside.
        EXPECT_EQ(ReadPixel(&small.rp, x, y), ReadPixel(&big.rp, x + 25, y + 15))
            << "line " << l[0] << "," << l[1] << " to " << l[2] << "," << l[3] << " at " << x << "," << y;
      }
    }
  }
}

TEST(Graphics, WildArgumentsStayInsideTheBitmap) {
  struct Case {
    const char* what;
    void (*draw)(RastPort*);
    // The count follows from the clipped shape: the full diagonal crosses 5 rows, the line through
    // row 2 gives 7, and an inverting blit of a clear bitmap onto itself sets 7 x 5 = 35.
    int32_t pensSet;  // pixels no longer pen 0 afterwards, of 7 x 5
  };
  const Case cases[] = {
      {"RectFill over everything", [](RastPort* rp) { RectFill(rp, INT_MIN, INT_MIN, INT_MAX, INT_MAX); }, 35},
      {"RectFill far outside", [](RastPort* rp) { RectFill(rp, 100, 100, 200, 200); }, 0},
      {"RectFill left of the bitmap", [](RastPort* rp) { RectFill(rp, INT_MIN, 0, -1, 4); }, 0},
      {"RectFill inverted huge", [](RastPort* rp) { RectFill(rp, INT_MAX, INT_MAX, INT_MIN, INT_MIN); }, 0},
      {"Draw across the whole range",
       [](RastPort* rp) { Move(rp, INT_MIN, INT_MIN), Draw(rp, INT_MAX, INT_MAX); }, 5},
      {"Draw huge horizontal through row 2", [](RastPort* rp) { Move(rp, INT_MAX, 2), Draw(rp, INT_MIN, 2); }, 7},
      {"Draw below the bitmap", [](RastPort* rp) { Move(rp, 0, 5), Draw(rp, 6, 5); }, 0},
      {"Draw steep far outside", [](RastPort* rp) { Move(rp, -3, INT_MIN), Draw(rp, -1, INT_MAX); }, 0},
      {"WritePixel outside", [](RastPort* rp) { WritePixel(rp, -1, 0), WritePixel(rp, 7, 0), WritePixel(rp, 0, 5); },
       0},
      {"Blt from far outside the source",
       [](RastPort* rp) { BltBitMapRastPort(rp->BitMap, INT_MAX, INT_MAX, rp, 0, 0, INT_MAX, INT_MAX, 0x30); }, 0},
      {"Blt inverse with huge size", [](RastPort* rp) { BltBitMapRastPort(rp->BitMap, 0, 0, rp, 0, 0, INT_MAX, INT_MAX, 0x30); },
       35},
      {"Blt negative size", [](RastPort* rp) { BltBitMapRastPort(rp->BitMap, 0, 0, rp, 0, 0, -5, 3, 0x30); }, 0},
      {"Blt to negative destination",
       [](RastPort* rp) { BltBitMapRastPort(rp->BitMap, 0, 0, rp, INT_MIN, -2, INT_MAX, 4, 0x30); }, 0},
      {"Scroll by INT_MIN", [](RastPort* rp) { ScrollRasterBF(rp, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX); },
       0},
      {"Scroll inverted rectangle", [](RastPort* rp) { ScrollRasterBF(rp, 0, 1, 5, 5, 0, 0); }, 0},
      {"no bitmap at all", [](RastPort* rp) { rp->BitMap = nullptr, RectFill(rp, 0, 0, 9, 9), Draw(rp, 9, 9); }, 0},
  };
  for (const Case& c : cases) {
    Canvas cv(7, 5);
    // One case sets rp.BitMap to null, and the count below needs the bitmap back.
    BitMap* keep = cv.bm;
    SetAPen(&cv.rp, 1);
    c.draw(&cv.rp);
    cv.rp.BitMap = keep;
    int32_t count = 0;
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x) count += ReadPixel(&cv.rp, x, y) != 0;
    EXPECT_EQ(count, c.pensSet) << c.what;
  }
  // Null RastPorts and bitmaps are refused quietly.
  RectFill(nullptr, 0, 0, 1, 1);
  EXPECT_EQ(ReadPixel(nullptr, 0, 0), -1);
  EXPECT_EQ(WritePixel(nullptr, 0, 0), -1);
  BltBitMapRastPort(nullptr, 0, 0, nullptr, 0, 0, 1, 1, MINTERM_COPY);
}

TEST(Graphics, ScrollMovesTheRectangleAndBackfillsTheUncoveredStrip) {
  struct Case {
    const char* what;
    // The pixel at x, y takes the one from x + dx, y + dy if that lies in the rectangle, else
    // ErasePen. With dy 2 row 0 takes d, e, f, a from row 2, so abcdef becomes adefaf; columns 0
    // and 5 lie outside and stay.
    int32_t dx, dy;
    std::string want;
  };
  // Columns 1..4 and rows 0..3 scroll; the picture's letters say where each
  // pixel came from. ErasePen 7 fills what is uncovered ('g').
  const std::string before = Rows({"abcdef", "bcdefa", "cdefab", "defabc", "efabcd"});
  const Case cases[] = {
      {"down one (dy -1)", 0, -1, Rows({"aggggf", "bbcdea", "ccdefb", "ddefac", "efabcd"})},
      {"up two", 0, 2, Rows({"adefaf", "befaba", "cggggb", "dggggc", "efabcd"})},
      {"left one (dx 1)", 1, 0, Rows({"acdegf", "bdefga", "cefagb", "dfabgc", "efabcd"})},
      {"right and down", -2, -1, Rows({"aggggf", "bggbca", "cggcdb", "dggdec", "efabcd"})},
      {"further than the rectangle", 0, -4, Rows({"aggggf", "bgggga", "cggggb", "dggggc", "efabcd"})},
      {"not at all", 0, 0, before},
  };
  for (const Case& c : cases) {
    Canvas cv(6, 5);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 6; ++x) SetAPen(&cv.rp, uint32_t(1 + (x + y) % 6)), WritePixel(&cv.rp, x, y);
    ASSERT_EQ(cv.Picture(), before);
    cv.rp.ErasePen = 7;
    cv.rp.Dirty = false;
    ScrollRasterBF(&cv.rp, c.dx, c.dy, 1, 0, 4, 3);
    EXPECT_EQ(cv.Picture(), c.want) << c.what;
    // The scroll by 0, 0 must set the flag as well, though no pixel changes.
    EXPECT_TRUE(cv.rp.Dirty) << c.what;
  }
}

TEST(Graphics, BlitCopiesClipsAndCombines) {
  Canvas src(4, 3);
  // The source reads abcd, efgh, ijkl, so a letter tells where a copied pixel came from.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) SetAPen(&src.rp, uint32_t(1 + x + 4 * y)), WritePixel(&src.rp, x, y);
  struct Case {
    const char* what;
    // What is cut from one side is cut from the other. With sx -1 and w 2 the first column has no
    // source, so column 0 of the destination keeps its pen and column 1 gets a.
    int32_t sx, sy, dx, dy, w, h;
    uint8_t minterm;
    std::string want;
  };
  const Case cases[] = {
      {"plain copy", 1, 1, 0, 0, 2, 2, MINTERM_COPY, Rows({"fg...", "jk...", ".....", "....."})},
      {"partly left of and above the destination", 0, 0, -1, -1, 4, 3, MINTERM_COPY,
       Rows({"fgh..", "jkl..", ".....", "....."})},
      {"partly past the source's edge", 2, 1, 3, 2, 5, 5, MINTERM_COPY, Rows({".....", ".....", "...gh", "...kl"})},
      {"source only where it starts inside", -1, 0, 0, 0, 2, 1, MINTERM_COPY, Rows({".a...", ".....", ".....", "....."})},
  };
  for (const Case& c : cases) {
    Canvas dst(5, 4);
    BltBitMapRastPort(src.bm, c.sx, c.sy, &dst.rp, c.dx, c.dy, c.w, c.h, c.minterm);
    EXPECT_EQ(dst.Picture(), c.want) << c.what;
  }
  // Minterms bit by bit: pens 0b1100 (source) onto 0b1010 (destination).
  const struct {
    // Each of the four high bits of the minterm switches on one pairing of source and destination
    // bits: 0x80 both set, 0x40 source only, 0x20 destination only, 0x10 neither. 0x60 is
    // therefore an exclusive or, and 1100 with 1010 gives 0110. The pens hold all four pairings in
    // their low bits and 0 in their high bits, so a minterm with 0x10 gives F there.
    uint8_t minterm, want;
  } terms[] = {{0xC0, 0x0C}, {0x30, 0xF3}, {0x50, 0xF5}, {0xA0, 0x0A}, {0x60, 0x06}, {0x80, 0x08}, {0xE0, 0x0E}};
  for (auto t : terms) {
    Canvas a(1, 1, 0x0C), b(1, 1, 0x0A);
    BltBitMapRastPort(a.bm, 0, 0, &b.rp, 0, 0, 1, 1, t.minterm);
    EXPECT_EQ(ReadPixel(&b.rp, 0, 0), t.want) << "minterm " << int(t.minterm);
  }
}

TEST(Graphics, OverlappingBlitWithinOneBitmapReadsTheOldPixels) {
  Canvas cv(6, 1);
  for (int32_t x = 0; x < 6; ++x) SetAPen(&cv.rp, uint32_t(x + 1)), WritePixel(&cv.rp, x, 0);
  // Copying in place from the left would read columns 2 and 3 after they were overwritten and give
  // ababab. The copy back tries the other direction, where starting from the right would give
  // cdcdcd.
  BltBitMapRastPort(cv.bm, 0, 0, &cv.rp, 2, 0, 4, 1, MINTERM_COPY);
  EXPECT_EQ(cv.Picture(), "abab" "cd\n");
  BltBitMapRastPort(cv.bm, 2, 0, &cv.rp, 0, 0, 4, 1, MINTERM_COPY);
  EXPECT_EQ(cv.Picture(), "abcd" "cd\n");
}

TEST(Graphics, BitMapsOfBadSizeAreRefusedAndDepthMasksPens) {
  // A side of 0 or less, a depth outside 1 to 8, and a product beyond 32 bits. The last one, 2^29
  // pixels, would fit in an int32_t and is still refused.
  const int32_t bad[][3] = {{0, 5, 8}, {5, 0, 8}, {-1, 5, 8}, {5, 5, 0}, {5, 5, 9}, {INT_MAX, INT_MAX, 8}, {1 << 15, 1 << 14, 8}};
  for (const auto& b : bad) EXPECT_EQ(AllocBitMap(b[0], b[1], b[2], BMF_CLEAR, nullptr), nullptr) << b[0] << "x" << b[1];
  FreeBitMap(nullptr);

  BitMap* bm = AllocBitMap(3, 2, 2, BMF_CLEAR, nullptr);
  ASSERT_NE(bm, nullptr);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(bm->Pixels[i], 0);
  RastPort rp;
  InitRastPort(&rp);
  rp.BitMap = bm;
  SetAPen(&rp, 7);  // only two bits of it fit
  WritePixel(&rp, 0, 0);
  EXPECT_EQ(ReadPixel(&rp, 0, 0), 3);
  FreeBitMap(bm);
}

TEST(Graphics, EraseRectFillsWithTheBackgroundPen) {
  // The fill leaves pen 5 as the drawing pen, so the erased pixels show that EraseRect goes by
  // ErasePen instead.
  Canvas cv(4, 2, 5);
  EraseRect(&cv.rp, 1, 0, 2, 1);
  EXPECT_EQ(cv.Picture(), Rows({"e..e", "e..e"}));
  cv.rp.ErasePen = 3;
  EraseRect(&cv.rp, 0, 1, 10, 1);
  EXPECT_EQ(cv.Picture(), Rows({"e..e", "cccc"}));
}

TEST(ColorMap, PensAreSharedAllocatedExactlyOrMatchedClosest) {
  ColorMap cm;
  InitColorMap(&cm);
  const TagItem image[] = {{OBP_Precision, uintptr_t(PRECISION_IMAGE)}, {TAG_DONE, 0}};
  const TagItem exact[] = {{OBP_Precision, uintptr_t(PRECISION_EXACT)}, {TAG_DONE, 0}};
  // Colour components are 32 bits wide and the map keeps their top byte, so 0xDA << 24 is stored
  // as 0xDA.
  auto top = [](uint32_t v) { return v << 24; };

  // The screen's black is shared; a new colour gets the first free pen.
  EXPECT_EQ(ObtainBestPenA(&cm, 0, 0, 0, image), 1);
  int32_t red = ObtainBestPenA(&cm, top(0xDA), 0, 0, image);
  // Pens 0 to 3 are taken from the start, so the first free one is 4.
  EXPECT_EQ(red, 4);
  EXPECT_EQ((cm.Entries[4].Red), 0xDA);
  EXPECT_EQ(ObtainBestPenA(&cm, top(0xDA), 0, 0, image), red);
  EXPECT_EQ(cm.Entries[red].Users, 2);

  // Fill the map; then the closest pen is shared, and exact asks fail.
  for (int32_t i = 5; i < ColorMapPens; ++i) ASSERT_EQ(ObtainBestPenA(&cm, top(uint32_t(i)), top(0x80), top(0x80), image), i);
  // This takes the third hold on red, after the two above, and the refused asks below take none.
  // So three releases bring Users to 0.
  EXPECT_EQ(ObtainBestPenA(&cm, top(0xD0), 0, 0, image), red);
  EXPECT_EQ(ObtainBestPenA(&cm, top(0xD0), 0, 0, exact), -1);
  const TagItem failIfBad[] = {{OBP_FailIfBad, 1}, {TAG_DONE, 0}};
  EXPECT_EQ(ObtainBestPenA(&cm, top(0xD0), 0, 0, failIfBad), -1);

  // Releasing frees a pen only when its last holder lets go; the screen's own
  // pens are never freed.
  for (int32_t i = 0; i < 3; ++i) ReleasePen(&cm, red);
  EXPECT_EQ(cm.Entries[red].Users, 0);
  ReleasePen(&cm, red);
  EXPECT_EQ(cm.Entries[red].Users, 0);
  for (int32_t i = 0; i < 5; ++i) ReleasePen(&cm, 1);
  // The ask for black added a user, and five releases take the count back to 1 and no lower.
  EXPECT_EQ(cm.Entries[1].Users, 1);
  ReleasePen(&cm, -1);
  ReleasePen(&cm, ColorMapPens);
  EXPECT_EQ(ObtainBestPenA(&cm, top(9), top(9), top(9), exact), red);  // the freed pen is reused
  EXPECT_EQ(ObtainBestPenA(nullptr, 0, 0, 0, image), -1);
}

}  // namespace
