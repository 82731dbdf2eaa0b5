// One complete game with the real rules and the real search, played the way
// the Player does: for each new piece a search, then the moves NextMove
// sends, each settled by the rules like the game's command port does, then
// fall steps until the piece locks. The moves come all at once (FAST) or one
// a fall step, and may come some fall steps late; the Player then sees a
// lock as late, and the moves it sends meanwhile fall on the next piece, as
// the game carries them out. The rules' state belongs to the calling
// thread, so each thread plays its own games.
#pragma once
#include <atomic>
#include <cstdint>

#include "search/placement.h"
#include "search/weights.h"

struct GameSetup {
  int32_t columns = 10, rows = 25;  // input: the board
  int32_t level = 3;                // input: the level every game starts at
  bool lookAhead = false;           // input: RECURS
  bool strong = false;              // input: STRONG
  bool oneAStep = false;            // input: one move a fall step, a fall before each; false: all at once
  int32_t lag = 0;                  // input: fall steps from a piece's entry to its first move, 0 or more
  StrongWeights weights = BuiltInWeights;  // input: the strong evaluation's table
  int32_t lookAheadBreadth = DefaultLookAheadBreadth;  // input: the strong look-ahead's first placements expanded
  int64_t maxPieces = 0;            // input: end the game after this many pieces; 0 = never
  bool timed = true;                // input: read the thread's processor time around every search
};

struct GameResult {
  int64_t pieces = 0;      // output: pieces played (the one that did not fit not counted)
  int64_t lines = 0;       // output: rows removed
  uint32_t score = 0;      // output: Score at the end
  int64_t searches = 0;    // output: searches made, one per piece
  int64_t placements = 0;  // output: placements those searches tried
  int64_t searchNanoseconds = 0;  // output: processor time of the searching thread inside the searches (0 untimed)
  int64_t offTarget = 0;   // output: pieces that locked elsewhere than the search chose
  int64_t carried = 0;     // output: moves sent before their piece locked that the game carried out on a later one
  bool capped = false;     // output: ended by maxPieces, not by a piece that did not fit
  bool stopped = false;    // output: ended early by the stop word
};

// A game under way, for a progress line: updated by the playing thread
// every few thousand pieces, read by anyone.
struct GameProgress {
  std::atomic<int64_t> pieces{0};
  std::atomic<int64_t> lines{0};
};

// A thread's memory for its games: the board and the search's.
struct GameMemory {
  uint8_t* board = nullptr;  // the rules' Board
  uint8_t* copy = nullptr;   // what the search reads, like the Player's BoardCopy
  uint8_t* placed = nullptr;
  uint8_t* lookahead = nullptr;
  void* summaries = nullptr;
};

// Called with each new piece's search job, just before the search; for
// tests that look at real game boards.
using PieceHook = void (*)(const SearchJob& job, void* data);

// Makes the memory for setup's board and binds the calling thread's rules to
// a host that only listens for "NEWP". False when the size is not allowed or
// memory is short. Who calls: each playing thread, before its first game.
bool PrepareGames(const GameSetup& setup, GameMemory* memory);
// Frees what PrepareGames made and unbinds the rules.
void EndGames(GameMemory* memory);

// Plays one game from the given seed of the piece generator. The game ends
// early when *stop becomes true (checked before every piece; null: never).
GameResult PlayGame(const GameSetup& setup, GameMemory* memory, uint32_t seed, const std::atomic<bool>* stop,
                    GameProgress* progress, PieceHook hook = nullptr, void* hookData = nullptr);
