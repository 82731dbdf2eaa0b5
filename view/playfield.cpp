/*
 * Paints pieces by copying block images rendered once in advance, so drawing during play needs no
 * edge logic of its own. The target must be set first, since the drawing calls take their
 * RastPort, pens and borders from it. MakeBlockImages then fills BlockImages and notes in each
 * orientation where its images lie, which DrawPiece relies on. Drawing and erasing share one walk
 * over a piece's blocks, while row removal reads Board instead. The rules reach these operations
 * through the pointers set by BindPlayfieldView.
 */
#include "view/playfield.h"

#include "pieces/pieces.h"
#include "rules/board.h"
#include "rules/host.h"
#include "rules/settings.h"

const uint8_t PieceColours[7][3] = {
    {0xDD, 0xB1, 0x00},  // I
    {0x9D, 0x00, 0xE2},  // J
    {0x00, 0xB9, 0xF5},  // L
    {0xDA, 0x00, 0x00},  // S
    {0x00, 0xCA, 0x00},  // Z
    {0x7C, 0x7A, 0xFF},  // T
    {0xB1, 0x62, 0x00},  // O
};
int32_t PiecePens[7] = {-1, -1, -1, -1, -1, -1, -1};
BitMap* BlockImages = nullptr;

namespace {

PlayfieldTarget Target = {};

void Line(RastPort* rp, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  Move(rp, x0, y0);
  Draw(rp, x1, y1);
}

// Fills one cell, then adds an edge on each side whose open bit is set. The two corner pixels come
// last and have their own bits, so they are drawn even where neither adjoining side is open.
void RenderBlock(RastPort* rp, uint8_t b, int32_t pen, int32_t x0, int32_t y0) {
  int32_t x1 = x0 + HDOTS - 1, y1 = y0 + VDOTS - 1;
  SetAPen(rp, uint32_t(pen));
  RectFill(rp, x0, y0, x1, y1);
  // Dark edges first, so the light ones win at the corners they share.
  SetAPen(rp, uint32_t(Target.ShadowPen));
  if (b & CellOpenBottom) Line(rp, x0, y1, x1, y1);
  if (b & CellOpenRight) Line(rp, x1, y0, x1, y1);
  SetAPen(rp, uint32_t(Target.ShinePen));
  if (b & CellOpenTop) Line(rp, x0, y0, x1, y0);
  if (b & CellOpenLeft) Line(rp, x0, y0, x0, y1);
  if (!(b & CellNoTopLeftPixel)) WritePixel(rp, x0, y0);
  SetAPen(rp, uint32_t(Target.ShadowPen));
  if (!(b & CellNoBottomRightPixel)) WritePixel(rp, x1, y1);
}

// Calls f(orientation, left, top, r, c) for each block of the piece, with the window
// pixel of the block's top-left corner.
template <typename F>
void ForEachBlock(int32_t o, int32_t x, int32_t y, F f) {
  if (o < 0 || o >= OrientationCount) return;
  const stakko::Orientation& ori = stakko::Orientations[o];
  for (int32_t r = 0; r < ori.height; ++r) {
    for (int32_t c = 0; c < ori.width; ++c) {
      // A zero byte is an empty cell of the piece's box, so whatever is on screen there stays.
      if (!CellByte(ori.sheetOffset, r, c)) continue;
      // With BorderLeft 4, HDOTS 16, x 3, xOffset 0 and c 1, left is 4 + 4 x 16 = 68.
      int32_t left = Target.BorderLeft + (x + ori.xOffset + c) * HDOTS;
      int32_t top = Target.BorderTop + (y + ori.yOffset + r) * VDOTS;
      f(ori, left, top, r, c);
    }
  }
}

}  // namespace

// Null resets the record to zeros, leaving no RastPort to draw into until another target is set.
void SetPlayfieldTarget(const PlayfieldTarget* target) { Target = target ? *target : PlayfieldTarget{}; }

void MakeBlockImages() {
  static const TagItem precision[] = {{OBP_Precision, uintptr_t(PRECISION_IMAGE)}, {TAG_DONE, 0}};
  for (int32_t i = 0; i < 7; ++i) {
    // ObtainBestPenA takes 32-bit colour fractions, so each 8-bit value moves to the top byte:
    // 0xDD becomes 0xDD000000.
    PiecePens[i] = ObtainBestPenA(Target.Colours, uint32_t(PieceColours[i][0]) << 24,
                                  uint32_t(PieceColours[i][1]) << 24,
                                  uint32_t(PieceColours[i][2]) << 24, precision);
  }
  RastPort rp;
  InitRastPort(&rp);
  rp.BitMap = BlockImages;
  for (stakko::Orientation& ori : stakko::Orientations) {
    // The sheet offset counts cells row by row: in a sheet 19 cells wide, offset 21 is column 2,
    // row 1.
    ori.imageX = int16_t((ori.sheetOffset % SheetColumns) * HDOTS);
    ori.imageY = int16_t((ori.sheetOffset / SheetColumns) * VDOTS);
    for (int32_t r = 0; r < ori.height; ++r) {
      for (int32_t c = 0; c < ori.width; ++c) {
        uint8_t b = CellByte(ori.sheetOffset, r, c);
        if (b) RenderBlock(&rp, b, PiecePens[ori.colour], ori.imageX + c * HDOTS, ori.imageY + r * VDOTS);
      }
    }
  }
  // Rendering may still be under way in the blitter; waiting makes the images complete before
  // anyone copies from them.
  WaitBlit();
}

void ReleasePiecePens() {
  for (int32_t& pen : PiecePens) {
    // Pens go back to the current target's colour map, so release them before the target changes.
    if (pen >= 0) ReleasePen(Target.Colours, pen);
    pen = -1;
  }
}

void DrawPiece(int32_t orientation, int32_t x, int32_t y) {
  ForEachBlock(orientation, x, y, [](const stakko::Orientation& ori, int32_t left, int32_t top,
                                     int32_t r, int32_t c) {
    BltBitMapRastPort(BlockImages, ori.imageX + c * HDOTS, ori.imageY + r * VDOTS, Target.RPort,
                      left, top, HDOTS, VDOTS, MINTERM_COPY);
  });
}

void ErasePiece(int32_t orientation, int32_t x, int32_t y) {
  ForEachBlock(orientation, x, y, [](const stakko::Orientation&, int32_t left, int32_t top, int32_t,
                                     int32_t) {
    EraseRect(Target.RPort, left, top, left + HDOTS - 1, top + VDOTS - 1);
  });
}

void DrawRowRemoval(int32_t row) {
  if (row < 1 || row >= ROWS || !Board) return;
  RastPort* rp = Target.RPort;
  SetAPen(rp, uint32_t(Target.ShadowPen));
  const uint8_t* above = Board + (row - 1) * COLUMNS;
  // The lowest pixel line of the row above: for row 5 and VDOTS 16 it is 79 below BorderTop, as
  // row 4 covers 64 to 79.
  int32_t y = Target.BorderTop + row * VDOTS - 1;
  for (int32_t k = 0; k < COLUMNS; ++k) {
    uint8_t b = above[k];
    if (!b || (b & CellOpenBottom)) continue;
    // Starts one pixel in when the block has a light left edge, so the dark line does not
    // overwrite its last pixel.
    int32_t s = (b & CellOpenLeft) ? 1 : 0;
    Line(rp, Target.BorderLeft + k * HDOTS + s, y, Target.BorderLeft + (k + 1) * HDOTS - 1, y);
  }
  if (row + 1 < ROWS) {
    SetAPen(rp, uint32_t(Target.ShinePen));
    const uint8_t* below = Board + (row + 1) * COLUMNS;
    int32_t y2 = Target.BorderTop + (row + 1) * VDOTS;
    for (int32_t k = 0; k < COLUMNS; ++k) {
      uint8_t b = below[k];
      if (!b || (b & CellOpenTop)) continue;
      Line(rp, Target.BorderLeft + k * HDOTS, y2, Target.BorderLeft + (k + 1) * HDOTS - 1, y2);
    }
  }
  // Must follow the edge drawing: the dark edges move down with their blocks, while the light ones
  // lie just below the scrolled area and stay put. The removed row is overwritten, and the cell
  // row freed at the top is filled with the background.
  ScrollRasterBF(rp, 0, -VDOTS, Target.BorderLeft, Target.BorderTop,
                 Target.Width - Target.BorderRight - 1, Target.BorderTop + (row + 1) * VDOTS - 1);
}

void ClearPlayfield() {
  EraseRect(Target.RPort, Target.BorderLeft, Target.BorderTop, Target.Width - Target.BorderRight - 1,
            Target.Height - Target.BorderBottom - 1);
}

void BindPlayfieldView(RulesHost* host) {
  if (!host) return;
  host->DrawPiece = DrawPiece;
  host->ErasePiece = ErasePiece;
  host->DrawRowRemoval = DrawRowRemoval;
  host->ClearPlayfield = ClearPlayfield;
}
