/*
 * Tests and settles moves of the falling piece against Board. The piece is not in Board while it
 * falls, so PieceFits does not collide with the piece's own cells; ResolveMove stamps it there
 * when it locks.
 */
#include "rules/board.h"

#include "pieces/pieces.h"
#include "rules/game.h"
#include "rules/host_calls.h"
#include "rules/score.h"
#include "rules/settings.h"

using stakko::Orientations;

thread_local uint8_t* Board = nullptr;

bool PieceFits(int32_t o, int32_t x, int32_t y) {
  const auto& rec = Orientations[o];
  int32_t left = x + rec.xOffset;
  if (left < 0 || left + rec.width > COLUMNS) return false;
  int32_t top = y + rec.yOffset;
  if (top + rec.height > ROWS) return false;
  for (int r = 0; r < rec.height; ++r) {
    const uint8_t* row = Board + (top + r) * COLUMNS + left;
    for (int c = 0; c < rec.width; ++c)
      if (CellByte(rec.sheetOffset, r, c) != 0 && row[c] != 0) return false;
  }
  return true;
}

int32_t DropRow(int32_t o, int32_t x, int32_t y) {
  // The search stops at the first row that does not fit: from y = 5 with 6 and 7 free and 8
  // blocked, r ends at 8 and 7 is returned.
  int32_t r = y + 1;
  while (PieceFits(o, x, r)) ++r;
  return r - 1;
}

void StampPiece(int32_t o, int32_t x, int32_t y) {
  const auto& rec = Orientations[o];
  for (int r = 0; r < rec.height; ++r) {
    int32_t row = y + rec.yOffset + r;
    if (row < 0 || row >= ROWS) continue;
    for (int c = 0; c < rec.width; ++c) {
      int32_t column = x + rec.xOffset + c;
      // Without this skip, column -1 would index the last cell of the row above.
      if (column < 0 || column >= COLUMNS) continue;
      Board[row * COLUMNS + column] |= CellByte(rec.sheetOffset, r, c);
    }
  }
}

void ResolveMove(int32_t oldO, int32_t oldX, int32_t oldY, int32_t* o, int32_t* x, int32_t* y) {
  if (*o == oldO && *x == oldX && *y == oldY) return;
  if (GameFinished) {  // the piece that did not fit stays where it came in
    *o = oldO;
    *x = oldX;
    *y = oldY;
    return;
  }
  if (PieceFits(*o, *x, *y)) {
    HostErasePiece(oldO, oldX, oldY);
    HostDrawPiece(*o, *x, *y);
    return;
  }
  if (*y == oldY) {  // sideways or rotation: refused, no nudge
    *o = oldO;
    *x = oldX;
    return;
  }
  // It cannot go down: it locks where it was last shown.
  StampPiece(oldO, oldX, oldY);
  // Needs the stamp done first, as the piece's cells are what can fill a row; the score is then
  // updated before the title shows it.
  int32_t rows = ClearFullRows(oldO, oldY);
  ScoreRows(rows);
  ShowScore();
  NewPiece(o, x, y);
}
