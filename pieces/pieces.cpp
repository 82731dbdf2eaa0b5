#include "pieces/pieces.h"

const uint8_t ShapeSheet[SheetColumns * SheetRows] = {
    0xB3, 0xFD, 0xF7, 0xF9, 0xFB, 0x00, 0x00, 0xFB, 0xF7, 0xF5, 0xF9, 0x00, 0xFB, 0x00, 0x00, 0xB3, 0xFD, 0xF3, 0xF9,
    0xFA, 0x00, 0x00, 0xFA, 0xF6, 0xF9, 0xF7, 0xE8, 0x00, 0x00, 0xFE, 0xF7, 0xF4, 0xFD, 0xF7, 0xEC, 0x00, 0xF6, 0xFC,
    0xFE, 0x00, 0x00, 0xFE, 0x00, 0xFE, 0x00, 0xFE, 0xFB, 0x00, 0x00, 0xF7, 0xB1, 0xFD, 0xF7, 0xF9, 0x00, 0x00, 0xFB,
    0x00, 0xFB, 0xFB, 0x00, 0x00, 0xFB, 0xFB, 0x00, 0xF6, 0xF5, 0xFD, 0x00, 0xFE, 0x00, 0x00, 0xF6, 0xFD, 0x00, 0xFA,
    0x00, 0xFA, 0xFA, 0x00, 0xB3, 0xEC, 0xB2, 0xFD, 0xB3, 0xF5, 0xFD, 0x00, 0x00, 0xFB, 0x00, 0x00, 0x00, 0x00, 0xFA,
    0xF7, 0xEC, 0xF6, 0xFD, 0xFE, 0x00, 0xFE, 0x00, 0xFE, 0x00, 0x00, 0xF7, 0xF5, 0xEC, 0xF7, 0xF5, 0xF5, 0xFD, 0xFE,
};

// The one table both record forms are made from:
//   index: next, width, height, xOffset, yOffset, colour, sheetOffset, turns
#define ORIENTATION_TABLE(X)          \
  X(9, 2, 3, 0, 0, 1, 0, 4)    /*  0 J */ \
  X(11, 2, 3, 1, 0, 5, 63, 4)  /*  1 T */ \
  X(2, 2, 2, 0, 0, 6, 17, 1)   /*  2 O */ \
  X(13, 2, 3, 0, 0, 2, 59, 4)  /*  3 L */ \
  X(14, 2, 3, 0, 0, 3, 4, 2)   /*  4 S */ \
  X(15, 2, 3, 0, 0, 4, 61, 2)  /*  5 Z */ \
  X(18, 4, 1, 0, 0, 0, 109, 2) /*  6 I */ \
  X(8, 2, 3, 0, 0, 1, 57, 4)   /*  7 J */ \
  X(0, 3, 2, 0, 0, 1, 8, 4)    /*  8 J */ \
  X(7, 3, 2, 0, 0, 1, 46, 4)   /*  9 J */ \
  X(3, 3, 2, 0, 0, 2, 84, 4)   /* 10 L */ \
  X(17, 3, 2, 0, 0, 5, 11, 4)  /* 11 T */ \
  X(1, 3, 2, 0, 1, 5, 49, 4)   /* 12 T */ \
  X(16, 3, 2, 0, 0, 2, 87, 4)  /* 13 L */ \
  X(4, 3, 2, 0, 0, 3, 14, 2)   /* 14 S */ \
  X(5, 3, 2, 0, 0, 4, 52, 2)   /* 15 Z */ \
  X(10, 2, 3, 0, 0, 2, 2, 4)   /* 16 L */ \
  X(12, 2, 3, 0, 0, 5, 6, 4)   /* 17 T */ \
  X(6, 1, 4, 0, 0, 0, 56, 2)   /* 18 I */

namespace stakko {
#define STAKKO_FORM(next, w, h, xo, yo, colour, sheet, turns) {next, w, h, xo, yo, colour, sheet, 0, 0},
Orientation Orientations[OrientationCount] = {ORIENTATION_TABLE(STAKKO_FORM)};
#undef STAKKO_FORM
}  // namespace stakko

namespace player {
#define PLAYER_FORM(next, w, h, xo, yo, colour, sheet, turns) {next, w, h, xo, yo, sheet, turns},
const Orientation Orientations[OrientationCount] = {ORIENTATION_TABLE(PLAYER_FORM)};
#undef PLAYER_FORM
}  // namespace player
