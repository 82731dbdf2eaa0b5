// Where a piece landed, worked out from two board readings: the cells a
// chosen placement would leave, and the resting placement that explains the
// cells that did appear. Plain code over copies of the boards; the rules'
// own board is never touched.
#pragma once
#include <cstdint>
#include <vector>

// One board as "BOARD" returns it: columns x rows cell bytes, row 0 at the
// top, 0 = empty.
struct Grid {
  int32_t columns = 0, rows = 0;  // input
  std::vector<uint8_t> cells;     // input: columns x rows bytes
};

// A placement: an orientation and its box's leftmost column and top row.
struct Placement {
  int32_t orientation = 0;  // 0..18
  int32_t column = 0;       // the box's leftmost column
  int32_t row = 0;          // the box's top row where it rests
};

// The board after orientation o in box column `column` falls straight down
// from the top (box top at row 0) onto before, locks there and its full rows
// go. False, with *landed untouched, when the box does not fit at the top.
// Who calls: the observer, for every piece whose moves it saw.
bool DropFromTop(const Grid& before, int32_t orientation, int32_t column, Grid* after, Placement* landed);

// Whether the two boards hold the same cells (occupied or empty).
bool SameCells(const Grid& a, const Grid& b);

// A placement of the piece that orientation belongs to (any of its
// orientations, anywhere it rests) that turns before into after; false when
// none does (a reading missed, a game restarted). Who calls: the observer,
// for the pieces that did not land where chosen.
bool FindLanding(const Grid& before, const Grid& after, int32_t orientation, Placement* found);
