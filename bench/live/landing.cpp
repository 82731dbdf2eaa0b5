/*
 * Works out where a piece came to rest by replaying placements on copies of a board. One path
 * drops a given orientation straight down its column; the other tries the piece's turns, columns
 * and resting rows until the locked result matches a second reading. Both share the same fit test
 * and the same lock-and-clear step, which index the cells directly, so a grid's size is checked
 * before either is used.
 */
#include "bench/live/landing.h"

#include <cstddef>

#include "pieces/pieces.h"

namespace {
using player::Orientations;

// The bounds test comes first because it keeps the cell indexes below inside the grid. Only filled
// cells of the box collide, so its empty corners may lie over occupied cells.
bool Fits(const Grid& g, int32_t o, int32_t column, int32_t row) {
  const auto& rec = Orientations[o];
  if (column < 0 || row < 0 || column + rec.width > g.columns || row + rec.height > g.rows) return false;
  for (int r = 0; r < rec.height; ++r)
    for (int c = 0; c < rec.width; ++c)
      if (CellByte(rec.sheetOffset, r, c) != 0 && g.cells[size_t((row + r) * g.columns + column + c)] != 0)
        return false;
  return true;
}

// before with the box stamped at (column, row) and its full rows removed, the
// rows above moving down.
Grid Lock(const Grid& before, int32_t o, int32_t column, int32_t row) {
  Grid g = before;
  const auto& rec = Orientations[o];
  for (int r = 0; r < rec.height; ++r)
    for (int c = 0; c < rec.width; ++c)
      g.cells[size_t((row + r) * g.columns + column + c)] |= CellByte(rec.sheetOffset, r, c);
  Grid out = g;
  int32_t to = g.rows - 1;
  // The row index to falls behind from by one for each full row skipped. In a 20-row board with
  // only row 19 full, rows 18 to 0 are copied to 19 to 1, and the last loop empties row 0.
  for (int32_t from = g.rows - 1; from >= 0; --from) {
    bool full = true;
    for (int32_t c = 0; c < g.columns && full; ++c) full = g.cells[size_t(from * g.columns + c)] != 0;
    if (full) continue;
    for (int32_t c = 0; c < g.columns; ++c)
      out.cells[size_t(to * g.columns + c)] = g.cells[size_t(from * g.columns + c)];
    --to;
  }
  for (; to >= 0; --to)
    for (int32_t c = 0; c < g.columns; ++c) out.cells[size_t(to * g.columns + c)] = 0;
  return out;
}

bool Usable(const Grid& g) { return g.columns > 0 && g.rows > 0 && g.cells.size() == size_t(g.columns * g.rows); }
}  // namespace

bool DropFromTop(const Grid& before, int32_t o, int32_t column, Grid* after, Placement* landed) {
  if (!Usable(before) || o < 0 || o >= OrientationCount || !Fits(before, o, column, 0)) return false;
  int32_t row = 0;
  while (Fits(before, o, column, row + 1)) ++row;
  *after = Lock(before, o, column, row);
  *landed = {o, column, row};
  return true;
}

bool SameCells(const Grid& a, const Grid& b) {
  if (a.cells.size() != b.cells.size()) return false;
  for (size_t i = 0; i < a.cells.size(); ++i)
    if ((a.cells[i] != 0) != (b.cells[i] != 0)) return false;
  return true;
}

bool FindLanding(const Grid& before, const Grid& after, int32_t orientation, Placement* found) {
  if (!Usable(before) || !Usable(after) || before.columns != after.columns || before.rows != after.rows ||
      orientation < 0 || orientation >= OrientationCount)
    return false;
  int32_t o = orientation;
  // Starts at the given orientation and follows next through the piece's turns. The first match
  // wins when several placements leave the same cells.
  for (int turn = 0; turn < Orientations[orientation].turns; ++turn, o = Orientations[o].next) {
    for (int32_t column = 0; column + Orientations[o].width <= before.columns; ++column) {
      for (int32_t row = 0; row + Orientations[o].height <= before.rows; ++row) {
        if (!Fits(before, o, column, row) || Fits(before, o, column, row + 1)) continue;  // resting only
        if (SameCells(Lock(before, o, column, row), after)) {
          *found = {o, column, row};
          return true;
        }
      }
    }
  }
  return false;
}
