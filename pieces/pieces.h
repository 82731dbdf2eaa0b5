// The seven pieces in their 19 orientations: the shape sheet of cell bytes and
// the orientation records. One source for both programs; Stakko reads the
// stakko:: form (with drawing fields), the Player the player:: form (with turns).
#pragma once
#include <cstdint>

constexpr int SheetColumns = 19;  // row stride of the ShapeSheet
constexpr int SheetRows = 6;
constexpr int OrientationCount = 19;
constexpr int PieceCount = 7;  // piece p enters in orientation p

// Cell byte bits: set = an open side (an edge is drawn there) or no corner pixel.
enum CellBits : uint8_t {
  CellOpenTop = 0x01,
  CellOpenLeft = 0x02,
  CellOpenBottom = 0x04,
  CellOpenRight = 0x08,
  CellNoTopLeftPixel = 0x10,
  CellNoBottomRightPixel = 0x40,
  CellAlwaysSet = 0xA0,  // bits 5 and 7: an occupied cell is never 0
};

extern const uint8_t ShapeSheet[SheetColumns * SheetRows];

namespace stakko {
struct Orientation {
  uint8_t next;         // orientation after one (counter-clockwise) rotation
  uint8_t width;        // box size in cells
  uint8_t height;
  uint8_t xOffset;      // box offset from the piece position
  uint8_t yOffset;
  uint8_t colour;       // index into the piece colours
  uint8_t sheetOffset;  // box's top-left cell: 19 * sheet row + sheet column
  int16_t imageX;       // output of drawing set-up: pixel column of the box in the block images
  int16_t imageY;       // output of drawing set-up: pixel row
};
// Constant but for imageX/imageY, which drawing set-up writes once.
extern Orientation Orientations[OrientationCount];
}  // namespace stakko

namespace player {
struct Orientation {
  uint8_t next, width, height, xOffset, yOffset, sheetOffset;
  uint8_t turns;  // distinct orientations of the piece: 4, 2 or 1
};
extern const Orientation Orientations[OrientationCount];
}  // namespace player

// Cell byte of orientation o at box row r, box column c.
inline uint8_t CellByte(int sheetOffset, int r, int c) {
  return ShapeSheet[sheetOffset + SheetColumns * r + c];
}
