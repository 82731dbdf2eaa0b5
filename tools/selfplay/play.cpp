#include "tools/selfplay/play.h"

#include <chrono>
#include <cstring>

#include "pieces/pieces.h"
#include "rules/board.h"
#include "rules/game.h"
#include "rules/host.h"
#include "rules/score.h"
#include "rules/settings.h"
#include "search/boards.h"
#include "search/placement.h"

namespace {

bool PieceCame = false;

void NoticeHeard(const char* text, int32_t length) {
  if (length == 4 && std::memcmp(text, "NEWP", 4) == 0) PieceCame = true;
}

const RulesHost ListeningHost = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, NoticeHeard};

size_t Cells() { return size_t(COLUMNS) * size_t(ROWS); }

int64_t Occupied() {
  int64_t n = 0;
  for (size_t i = 0, cells = Cells(); i < cells; ++i) n += Board[i] != 0;
  return n;
}

// One proposed move settled by the rules; the position follows the game.
void Propose(int32_t* o, int32_t* x, int32_t* y, int32_t no, int32_t nx, int32_t ny) {
  ResolveMove(*o, *x, *y, &no, &nx, &ny);
  *o = no;
  *x = nx;
  *y = ny;
}

}  // namespace

bool PrepareGames(const GameSetup& setup) {
  if (!BoardSizeFits(setup.columns, setup.rows)) return false;
  COLUMNS = setup.columns;
  ROWS = setup.rows;
  LEVEL = setup.level;
  Columns = setup.columns;
  Rows = setup.rows;
  Board = new (std::nothrow) uint8_t[Cells()];
  uint8_t* block = new (std::nothrow) uint8_t[3 * Cells()];
  if (!Board || !block) {
    delete[] Board;
    delete[] block;
    Board = nullptr;
    return false;
  }
  SetSearchBoards(block);
  BindRulesHost(&ListeningHost);
  RECURS = setup.lookAhead;
  SearchMainTask = nullptr;
  return true;
}

void EndGames() {
  BindRulesHost(nullptr);
  delete[] SearchBoards;
  SetSearchBoards(nullptr);
  delete[] Board;
  Board = nullptr;
}

GameResult PlayGame(const GameSetup& setup, uint32_t seed, PieceHook hook) {
  using Clock = std::chrono::steady_clock;
  GameResult result;
  stakko::srand(seed);
  int32_t o = 0, x = 0, y = 0;
  Running = 1;
  StartGame(&o, &x, &y);
  int64_t occupied = 0;
  while (Running) {
    if (setup.maxPieces > 0 && result.pieces >= setup.maxPieces) {
      result.capped = true;
      break;
    }
    ++result.pieces;
    std::memcpy(BoardCopy, Board, Cells());
    SearchOrientation = o;
    SearchRow = y;
    AbortSignals = 0;
    BestOrientation = -1;  // stays so when no box fits anywhere
    if (hook) hook(o, y);
    Clock::time_point start = Clock::now();
    FindPlacement();
    result.searchNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    ++result.searches;
    result.placements += int64_t(SearchPlacements);

    // The moves as the Player sends them: it keeps its own record of the
    // piece and assumes every move succeeds.
    int32_t recordO = o, recordX = x;
    for (bool found = BestOrientation >= 0; found;) {
      if (recordO != BestOrientation) {
        Propose(&o, &x, &y, stakko::Orientations[o].next, x, y);
        recordO = stakko::Orientations[recordO].next;
        continue;
      }
      int32_t column = recordX + stakko::Orientations[recordO].xOffset;
      if (column == BestColumn) break;
      int32_t step = column < BestColumn ? 1 : -1;
      Propose(&o, &x, &y, o, x + step, y);
      recordX += step;
    }
    Propose(&o, &x, &y, o, x, DropRow(o, x, y));

    PieceCame = false;
    while (Running && !PieceCame) Propose(&o, &x, &y, o, x, y + 1);
    int64_t now = Occupied();
    result.lines += (occupied + 4 - now) / COLUMNS;
    occupied = now;
  }
  result.score = Score;
  return result;
}
