// One complete game in this process with the real rules and the real search,
// played the way the Player does with its moves sent all at once: for each
// new piece a search, then the rotations, the sideways steps and the drop,
// then fall steps until the piece locks. The rules and the search hold
// program-wide state, so one process plays one game at a time.
#pragma once
#include <cstdint>

struct GameSetup {
  int32_t columns = 10, rows = 25;  // input: the board
  int32_t level = 3;                // input: the level every game starts at
  bool lookAhead = false;           // input: RECURS
  int64_t maxPieces = 0;            // input: end the game after this many pieces; 0 = never
};

struct GameResult {
  int64_t pieces = 0;      // output: pieces played (the one that did not fit not counted)
  int64_t lines = 0;       // output: rows removed
  uint32_t score = 0;      // output: Score at the end
  int64_t searches = 0;    // output: searches made, one per piece
  int64_t placements = 0;  // output: placements those searches tried
  int64_t searchNanoseconds = 0;  // output: time spent inside the searches
  bool capped = false;     // output: ended by maxPieces, not by a piece that did not fit
};

// Called with each new piece's orientation and row, BoardCopy filled, just
// before its search; for tests that look at real game boards.
using PieceHook = void (*)(int32_t orientation, int32_t row);

// Allocates the board and the search boards for setup's size and binds the
// rules to a host that only listens for "NEWP". false when the size is not
// allowed or memory is short. Who calls: once per process, before PlayGame.
bool PrepareGames(const GameSetup& setup);
// Frees what PrepareGames made.
void EndGames();

// Plays one game from the given seed of the piece generator.
GameResult PlayGame(const GameSetup& setup, uint32_t seed, PieceHook hook = nullptr);
