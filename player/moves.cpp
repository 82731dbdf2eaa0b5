/*
 * Picks one move per call from the record alone, so repeated calls with the same target walk the
 * piece there step by step.
 */
#include "player/moves.h"

#include "pieces/pieces.h"

namespace {
// Whether rotating o reaches target.
bool TurnsInto(int32_t o, int32_t target) {
  int32_t turns = player::Orientations[o].turns;
  for (int32_t k = 0; k < turns; ++k, o = player::Orientations[o].next)
    if (o == target) return true;
  return false;
}
}  // namespace

bool NextMove(int32_t bestOrientation, int32_t bestColumn, PieceRecord* piece, MoveSender send, void* data) {
  const int32_t o = piece->orientation;
  if (o != bestOrientation && TurnsInto(o, bestOrientation)) {
    send("ROT", 3, data);
    piece->orientation = player::Orientations[o].next;
    return true;
  }
  // The current orientation's offset turns x into the box column: with x 3 and offset 1, a
  // bestColumn of 5 takes one "RIGHT", then "DROP".
  const int32_t column = piece->x + player::Orientations[o].xOffset;
  if (column < bestColumn) {
    send("RIGHT", 5, data);
    ++piece->x;
    return true;
  }
  if (column > bestColumn) {
    send("LEFT", 4, data);
    --piece->x;
    return true;
  }
  send("DROP", 4, data);
  return false;
}
