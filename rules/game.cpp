/*
 * Starts games and brings in pieces, recording in Running and GameFinished whether play goes on.
 * StartGame empties Board before NewPiece tests the first piece against it.
 */
#include "rules/game.h"

#include <cstring>

#include "pieces/pieces.h"
#include "rules/board.h"
#include "rules/host_calls.h"
#include "rules/score.h"
#include "rules/settings.h"

thread_local int16_t Running = 0;
thread_local int16_t GameFinished = 0;

namespace {
thread_local uint32_t RandomState = 1;
}

namespace stakko {
uint32_t rand() {
  // Wraps modulo 2^32; the remainder taken below shapes the returned value, not the state.
  RandomState = RandomState * 1103515245u + 12345u;
  return RandomState % 2147483647u;
}
void srand(uint32_t seed) { RandomState = seed; }
}  // namespace stakko

void NewPiece(int32_t* o, int32_t* x, int32_t* y) {
  *o = int32_t(stakko::rand() % PieceCount);
  *x = COLUMNS / 2 - 1;
  *y = 1;
  HostDrawPiece(*o, *x, 1);
  if (PieceFits(*o, *x, *y)) {
    GameFinished = 0;
    HostSendNotice("NEWP", 4);
  } else {
    Running = 0;
    GameFinished = 1;
    HostGameOver();
  }
}

void StartGame(int32_t* o, int32_t* x, int32_t* y) {
  HostClearPlayfield();
  std::memset(Board, 0, size_t(COLUMNS) * size_t(ROWS));
  // Sent before NewPiece so that the client gets START ahead of the first NEWP.
  HostSendNotice("START", 5);
  NewPiece(o, x, y);
  Score = 0;
  Level = uint32_t(LEVEL);
  LevelRows = 0;
  ShowScore();
}
