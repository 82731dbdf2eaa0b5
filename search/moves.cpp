#include "search/moves.h"

#include "pieces/pieces.h"
#include "search/placement.h"
#include "search/search_task.h"

bool NextMove() {
  int32_t o = PieceOrientation.load();
  if (o != BestOrientation) {
    SendCommand("ROT", 3, false);
    PieceOrientation.store(player::Orientations[o].next);
    return true;
  }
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
  SendCommand("DROP", 4, false);
  return false;
}
