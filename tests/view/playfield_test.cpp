// The playfield view on a bitmap in memory: block images pixel by pixel,
// pieces drawn and erased cell by cell, row removal, clearing. The playfield
// sits inside borders of its own sizes so that every offset shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pieces/pieces.h"
#include "platform/graphics.h"
#include "rules/board.h"
#include "rules/host.h"
#include "rules/settings.h"
#include "view/playfield.h"

namespace {

// Runs the view's drawing calls on a small 8-bit bitmap and compares pens pixel by pixel. Each
// test starts from a fixture that sets the global board and cell sizes, hands the view its target
// and builds the block images, so the tests share no drawing state. Most checks copy the window's
// pixels first, make one drawing call, then work out for each pixel whether it should be new or as
// before. Expected block pixels come from a small model of the edge rules, and that model is
// backed by a table of hand-picked pixels.
constexpr int32_t Left = 3, Top = 2, Right = 4, Bottom = 5;
constexpr int32_t Shine = 2, Shadow = 1, Background = 0, Outside = 200;

// The view works through globals (COLUMNS, ROWS, HDOTS, VDOTS, Board, BlockImages), so the fixture
// sets them before each test and clears the pointers after it. With these sizes the window is 3 +
// 6 * 7 + 4 = 49 pixels wide and 2 + 5 * 5 + 5 = 32 high.
class Playfield : public ::testing::Test {
 protected:
  void SetUp() override {
    // These come first: the board's size, both bitmaps and the target's measures are computed from
    // them.
    COLUMNS = 6, ROWS = 5, HDOTS = 7, VDOTS = 5;
    board.assign(size_t(COLUMNS * ROWS), 0);
    Board = board.data();
    InitColorMap(&colours);
    width = Left + COLUMNS * HDOTS + Right, height = Top + ROWS * VDOTS + Bottom;
    window = AllocBitMap(width, height, 8, BMF_CLEAR, nullptr);
    // The sheet is 19 cells wide and 6 high, the layout that turns a sheet offset into a column
    // (offset % 19) and a row (offset / 19).
    BlockImages = AllocBitMap(19 * HDOTS, 6 * VDOTS, 8, BMF_CLEAR, window);
    InitRastPort(&rp);
    rp.BitMap = window;
    PlayfieldTarget t = {&rp, Left, Top, Right, Bottom, width, height, &colours, Shine, Shadow};
    SetPlayfieldTarget(&t);
    // This takes no arguments, so the target, the cell size and the sheet bitmap must all be in
    // place by now.
    MakeBlockImages();
    InitRastPort(&images);
    images.BitMap = BlockImages;
    // The borders hold a pen the view never uses, so a stray write shows.
    SetAPen(&rp, Outside);
    RectFill(&rp, 0, 0, width - 1, height - 1);
    // Only the playfield goes back to background; the borders keep pen 200 for the tests to find.
    ClearPlayfield();
  }
  void TearDown() override {
    // A test may have released the pens already, so a second release must do no harm.
    ReleasePiecePens();
    FreeBitMap(BlockImages);
    BlockImages = nullptr;
    FreeBitMap(window);
    Board = nullptr;
  }
  int32_t At(int32_t x, int32_t y) { return ReadPixel(&rp, x, y); }
  // Half-open ranges: x from 3 to 44 and y from 2 to 26 are inside. The tests need this check
  // before they trust a cell index, because division rounds toward zero and maps a left border
  // pixel to column 0.
  bool InPlayfield(int32_t x, int32_t y) {
    return x >= Left && y >= Top && x < Left + COLUMNS * HDOTS && y < Top + ROWS * VDOTS;
  }
  // Each playfield cell painted with a pen of its own (10 + cell index).
  void PaintCells() {
    for (int32_t r = 0; r < ROWS; ++r)
      for (int32_t c = 0; c < COLUMNS; ++c) {
        // The pens run from 10 to 39, clear of background, shadow, shine and the border's 200, so
        // a cell that moved or was overwritten can be told from its neighbours.
        SetAPen(&rp, uint32_t(10 + r * COLUMNS + c));
        RectFill(&rp, Left + c * HDOTS, Top + r * VDOTS, Left + (c + 1) * HDOTS - 1, Top + (r + 1) * VDOTS - 1);
      }
  }

  std::vector<uint8_t> board;
  ColorMap colours;
  int32_t width = 0, height = 0;
  BitMap* window = nullptr;
  RastPort rp, images;
};

// The pen a block image must have at (i, j) within its cell: dark bottom and
// right edges, light top and left edges over them, a light top-left pixel
// unless 0x10, a dark bottom-right pixel unless 0x40, else the fill.
int32_t ExpectedBlockPixel(uint8_t b, int32_t fill, int32_t i, int32_t j) {
  // The order of the tests below is the rule. The dark corner wins over everything, then light
  // wins over dark: a cell open at the left and the bottom is light at its bottom-left pixel,
  // though the dark bottom edge also reaches it.
  bool lastX = i == HDOTS - 1, lastY = j == VDOTS - 1;
  if (lastX && lastY && !(b & CellNoBottomRightPixel)) return Shadow;
  if ((j == 0 && (b & CellOpenTop)) || (i == 0 && (b & CellOpenLeft)) ||
      (i == 0 && j == 0 && !(b & CellNoTopLeftPixel)))
    return Shine;
  if ((lastY && (b & CellOpenBottom)) || (lastX && (b & CellOpenRight))) return Shadow;
  return fill;
}

TEST_F(Playfield, PiecePensHoldThePieceColours) {
  for (int32_t i = 0; i < 7; ++i) {
    // An assertion that stops the test, since the pen indexes the colour map on the next line and
    // an unallocated one is -1. Pens 0 to 2 are the background, shadow and shine.
    ASSERT_GE(PiecePens[i], 4);
    const ColorEntry& e = colours.Entries[PiecePens[i]];
    EXPECT_EQ(e.Red, PieceColours[i][0]);
    EXPECT_EQ(e.Green, PieceColours[i][1]);
    EXPECT_EQ(e.Blue, PieceColours[i][2]);
  }
  EXPECT_EQ(PieceColours[5][2], 0xFF);  // T: 7C 7A FF
  ReleasePiecePens();
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(PiecePens[i], -1);
  // The pen itself must be given back to the colour map, not just forgotten by the view.
  EXPECT_EQ(colours.Entries[4].Users, 0);
}

// For a sheet offset of 20 the image must start at x = (20 % 19) * 7 = 7 and y = (20 / 19) * 5 =
// 5. Cells of the box that hold no block must stay pen 0 in the sheet.
TEST_F(Playfield, EveryBlockImageHasItsFillEdgesAndCorners) {
  for (int32_t o = 0; o < OrientationCount; ++o) {
    const stakko::Orientation& ori = stakko::Orientations[o];
    EXPECT_EQ(ori.imageX, (ori.sheetOffset % 19) * HDOTS) << o;
    EXPECT_EQ(ori.imageY, (ori.sheetOffset / 19) * VDOTS) << o;
    for (int32_t r = 0; r < ori.height; ++r)
      for (int32_t c = 0; c < ori.width; ++c) {
        uint8_t b = CellByte(ori.sheetOffset, r, c);
        for (int32_t j = 0; j < VDOTS; ++j)
          for (int32_t i = 0; i < HDOTS; ++i) {
            int32_t want = b ? ExpectedBlockPixel(b, PiecePens[ori.colour], i, j) : 0;
            ASSERT_EQ(ReadPixel(&images, ori.imageX + c * HDOTS + i, ori.imageY + r * VDOTS + j), want)
                << "orientation " << o << " cell " << r << "," << c << " pixel " << i << "," << j;
          }
      }
  }
}

// The wanted pens are written out here instead of taken from ExpectedBlockPixel, so a mistake in
// that model cannot hide the same mistake in the images.
TEST_F(Playfield, NamedBlocksShowTheirCornerPixels) {
  const int32_t T = PiecePens[5];
  const int32_t X = HDOTS - 1, Y = VDOTS - 1;
  struct Case {
    const char* what;
    int32_t orientation, r, c, i, j, want;
  };
  const Case cases[] = {
      {"11's F4: no top-left pixel", 11, 1, 1, 0, 0, T},
      {"11's F4: dark bottom edge", 11, 1, 1, 2, Y, Shadow},
      {"11's F4: no right edge", 11, 1, 1, X, 1, T},
      {"12's B1: light top edge", 12, 0, 1, 3, 0, Shine},
      {"12's B1: bottom-right pixel", 12, 0, 1, X, Y, Shadow},
      {"12's B1: no bottom edge", 12, 0, 1, X - 1, Y, T},
      {"12's B1: no left edge", 12, 0, 1, 0, 1, T},
      {"6's left F7: light over dark at bottom-left", 6, 0, 0, 0, Y, Shine},
      {"6's right FD: light over dark at top-right", 6, 0, 3, X, 0, Shine},
      {"6's right FD: dark bottom-right", 6, 0, 3, X, Y, Shadow},
      {"2's FC: joined above, left and diagonally: plain fill at top-left", 2, 1, 1, 0, 0, PiecePens[6]},
      {"2's F3: the outer top-left corner is light", 2, 0, 0, 0, 0, Shine},
  };
  for (const Case& k : cases) {
    const stakko::Orientation& ori = stakko::Orientations[k.orientation];
    EXPECT_EQ(ReadPixel(&images, ori.imageX + k.c * HDOTS + k.i, ori.imageY + k.r * VDOTS + k.j), k.want)
        << k.what;
  }
}

TEST_F(Playfield, PiecesAreDrawnAndErasedInExactlyTheirFourCells) {
  for (int32_t o = 0; o < OrientationCount; ++o) {
    const stakko::Orientation& ori = stakko::Orientations[o];
    PaintCells();
    // The copy and the index py * width + px below rely on one byte per pixel and rows exactly
    // width bytes long.
    std::vector<uint8_t> before(window->Pixels, window->Pixels + width * height);
    const int32_t x = 1, y = 1;
    DrawPiece(o, x, y);
    int32_t cellsChanged = 0;
    for (int32_t row = 0; row < ROWS; ++row)
      for (int32_t col = 0; col < COLUMNS; ++col) {
        // Turns a playfield cell into a cell of the piece's box by taking off the position and the
        // orientation's own offset. Negative results lie outside the box and must be ruled out
        // before CellByte is called.
        int32_t br = row - y - ori.yOffset, bc = col - x - ori.xOffset;
        bool block = br >= 0 && bc >= 0 && br < ori.height && bc < ori.width && CellByte(ori.sheetOffset, br, bc);
        cellsChanged += block;
        for (int32_t j = 0; j < VDOTS; ++j)
          for (int32_t i = 0; i < HDOTS; ++i) {
            int32_t px = Left + col * HDOTS + i, py = Top + row * VDOTS + j;
            int32_t want = block ? ReadPixel(&images, ori.imageX + bc * HDOTS + i, ori.imageY + br * VDOTS + j)
                                 : before[size_t(py * width + px)];
            ASSERT_EQ(At(px, py), want) << "orientation " << o << " cell " << col << "," << row;
          }
      }
    // Guards the test itself: were a part of the piece to fall outside the board, fewer than four
    // cells would have been compared.
    EXPECT_EQ(cellsChanged, 4);
    // Erasing paints the four cells with background; it does not bring back the pens that were
    // there before the draw.
    ErasePiece(o, x, y);
    for (int32_t py = 0; py < height; ++py)
      for (int32_t px = 0; px < width; ++px) {
        int32_t was = before[size_t(py * width + px)];
        int32_t col = (px - Left) / HDOTS - x - ori.xOffset, row = (py - Top) / VDOTS - y - ori.yOffset;
        bool block = InPlayfield(px, py) && row >= 0 && col >= 0 && row < ori.height && col < ori.width &&
                     CellByte(ori.sheetOffset, row, col);
        ASSERT_EQ(At(px, py), block ? Background : was) << "orientation " << o << " pixel " << px << "," << py;
      }
  }
}

// The removed row's neighbours lose a join, so blocks above it that were joined downward need a
// dark bottom edge and blocks below it that were joined upward need a light top edge. The cells
// are painted plain beforehand, so these patches stand out from the scrolled pixels.
TEST_F(Playfield, RowRemovalPatchesEdgesAndScrollsOneCellDown) {
  const uint8_t openLeftJoinedBelow = 0xFA;   // open top, left, right
  const uint8_t joinedLeftAndBelow = 0xF8;    // open top, right
  const uint8_t openBottom = 0xFE;            // not joined below: no new edge
  const uint8_t joinedAbove = 0xFE & ~0x01;   // gets a light top edge
  struct Case {
    const char* what;
    int32_t row;
  };
  for (const Case& k : {Case{"a middle row", 2}, Case{"the bottom row", 4}}) {
    std::fill(board.begin(), board.end(), 0);
    const int32_t R = k.row;
    uint8_t* above = Board + (R - 1) * COLUMNS;
    above[1] = openLeftJoinedBelow, above[2] = joinedLeftAndBelow, above[4] = openBottom;
    for (int32_t c = 0; c < COLUMNS; ++c) Board[R * COLUMNS + c] = 0xF5;
    // With the bottom row removed there is no row below, and these writes would run past the 30
    // cells of the board.
    if (R + 1 < ROWS) Board[(R + 1) * COLUMNS + 3] = joinedAbove, Board[(R + 1) * COLUMNS + 5] = 0xFF;
    PaintCells();
    std::vector<uint8_t> before(window->Pixels, window->Pixels + width * height);
    auto was = [&](int32_t px, int32_t py) { return int32_t(before[size_t(py * width + px)]); };

    DrawRowRemoval(R);

    for (int32_t py = 0; py < height; ++py)
      for (int32_t px = 0; px < width; ++px) {
        int32_t want = was(px, py);
        int32_t col = (px - Left) / HDOTS, i = (px - Left) % HDOTS;
        // With R = 2, pixel (3, 12) is in cell row 2 at j = 0, so it must now show what was at (3,
        // 7), the pen 16 of row 1's first cell.
        int32_t cellRow = (py - Top) / VDOTS, j = (py - Top) % VDOTS;
        if (InPlayfield(px, py) && cellRow <= R) {
          // Moved down one cell: rows 0..R-1 now show at 1..R, with row R-1's
          // new dark bottom edges; the top row is background.
          want = cellRow == 0 ? Background : was(px, py - VDOTS);
          if (cellRow == R && j == VDOTS - 1) {
            // Column 1 is open at the left, so its light left edge keeps the pixel at i = 0.
            // Column 2 is joined to it and gets the dark edge over its full width.
            if (col == 1 && i >= 1) want = Shadow;
            if (col == 2) want = Shadow;
          }
        }
        // Column 5 below is already open at the top, so only column 3 changes; rows below the
        // removed one do not scroll.
        if (InPlayfield(px, py) && cellRow == R + 1 && j == 0 && col == 3) want = Shine;
        ASSERT_EQ(At(px, py), want) << k.what << " pixel " << px << "," << py;
      }
  }
}

TEST_F(Playfield, ClearPlayfieldLeavesOnlyBackgroundAndTheBordersAlone) {
  PaintCells();
  DrawPiece(6, 0, 0);
  ClearPlayfield();
  for (int32_t py = 0; py < height; ++py)
    for (int32_t px = 0; px < width; ++px)
      ASSERT_EQ(At(px, py), InPlayfield(px, py) ? Background : Outside) << px << "," << py;
}

// Binding must fill in the four drawing calls and leave the host's other members alone, whether
// set or null.
TEST_F(Playfield, BoundIntoTheRulesHost) {
  RulesHost host = {};
  host.SendNotice = [](const char*, int32_t) {};
  BindPlayfieldView(&host);
  EXPECT_EQ(host.DrawPiece, &DrawPiece);
  EXPECT_EQ(host.ErasePiece, &ErasePiece);
  EXPECT_EQ(host.DrawRowRemoval, &DrawRowRemoval);
  EXPECT_EQ(host.ClearPlayfield, &ClearPlayfield);
  EXPECT_NE(host.SendNotice, nullptr);
  EXPECT_EQ(host.SetWindowTitle, nullptr);
}

// Covers one below and one past the orientations, row 0, which has no row above it to scroll down,
// and one past the last row. The far position times the cell width is 7340032 pixels, still within
// 32 bits, so it cannot wrap round into view.
TEST_F(Playfield, OutOfRangeCallsDrawNothing) {
  std::vector<uint8_t> before(window->Pixels, window->Pixels + width * height);
  DrawPiece(-1, 0, 0);
  DrawPiece(OrientationCount, 0, 0);
  ErasePiece(99, 0, 0);
  DrawRowRemoval(0);
  DrawRowRemoval(ROWS);
  // A piece far outside the playfield is clipped by the bitmap.
  DrawPiece(6, 1 << 20, -(1 << 20));
  EXPECT_EQ(std::memcmp(before.data(), window->Pixels, before.size()), 0);
}

}  // namespace
