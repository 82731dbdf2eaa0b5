/*
 * Works out each command afresh from the stored orientation and x, so progress through a move
 * sequence lives only in PieceOrientation and PieceX.
 */
#include "search/moves.h"

#include "pieces/pieces.h"
#include "search/placement.h"
#include "search/search_task.h"

namespace {
// Whether rotating o reaches target.
bool TurnsInto(int32_t o, int32_t target) {
  int32_t turns = player::Orientations[o].turns;
  // The turn count bounds the walk, so an unreachable target cannot loop forever.
  for (int32_t k = 0; k < turns; ++k, o = player::Orientations[o].next)
    if (o == target) return true;
  return false;
}
}  // namespace

bool NextMove() {
  int32_t o = PieceOrientation.load();
  if (o != BestOrientation && TurnsInto(o, BestOrientation)) {
    SendCommand("ROT", 3, false);
    PieceOrientation.store(player::Orientations[o].next);
    return true;
  }
  // BestColumn is a box column, hence the offset: x 4 with xOffset -1 gives 3.
  int32_t column = PieceX.load() + player::Orientations[o].xOffset;
  if (column < BestColumn) {
    SendCommand("RIGHT", 5, false);
    PieceX.store(PieceX.load() + 1);
    return true;
  }
  if (column > BestColumn) {
    SendCommand("LEFT", 4, false);
    PieceX.store(PieceX.load() - 1);
    return true;
  }
  // Nothing is stored here, so another call with unchanged state sends DROP again.
  SendCommand("DROP", 4, false);
  return false;
}
