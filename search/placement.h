// The placement search: every distinct orientation of the falling piece in
// every column, dropped straight down onto the board and valued, optionally
// judged by the best follow-up of each of the seven pieces. A function over
// one job: it reads the job, writes the caller's scratch, returns the result
// and keeps no state, so searches on different scratch run side by side.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "search/weights.h"

// How a placement is valued; smaller is better.
enum class SearchEvaluation : uint8_t {
  // The stack height and the holes left, weighted by how high the piece
  // stands, less the landing row (32-bit values).
  HeightAndHoles,
  // Sixteen features of the placement and the board it leaves, weighed by a
  // table, in 64 bits (search/README.md gives the definitions).
  Strong,
};

// Which placements the falling piece's moves can reach; read with the strong
// evaluation only (the height-and-holes search always takes every one).
enum class SearchPacing : uint8_t {
  // Every placement is a candidate: the piece is assumed to go anywhere.
  Anywhere,
  // All moves land together at the arrival row (the Player's FAST).
  AtOnce,
  // One move a fall step: the piece falls a row before each move.
  OneAStep,
};

// The strong look-ahead expands at most this many first placements, and by
// default this many: on 10 x 14 twelve gave about twice the lines of six and
// as many as 24, at about 1.7 times the time of six.
constexpr int32_t MaxLookAheadBreadth = 64;
constexpr int32_t DefaultLookAheadBreadth = 12;

// Tests: each placement as it is valued. level 0 = a placement of the
// falling piece, 1 = a look-ahead placement, 2 = the look-ahead value of a
// level-0 placement. placed is false for a box that does not fit even at
// row 0, or that its moves cannot reach (both left out of every comparison).
using PlacementObserver = void (*)(int32_t level, int32_t orientation, int32_t column, bool placed,
                                   int64_t value);

struct SearchJob {
  int32_t columns = 0, rows = 0;        // input: the board size, each side at least 4
  const uint8_t* board = nullptr;       // input: columns x rows cells, row-major, 0 = empty
  int32_t orientation = 0;              // input: the falling piece's orientation, 0..18
  int32_t row = 0;                      // input: its row y as the game reports it
  bool lookAhead = false;               // input: judge each placement by the best follow-ups
  SearchEvaluation evaluation = SearchEvaluation::HeightAndHoles;  // input
  const StrongWeights* weights = nullptr;  // input: the strong evaluation's table; null = BuiltInWeights
  int32_t lookAheadBreadth = DefaultLookAheadBreadth;  // input: strong look-ahead: the best first placements expanded (1..64, clamped)
  const std::atomic<uint32_t>* abort = nullptr;  // input: non-zero = abandon; read before every column
  PlacementObserver observer = nullptr;          // input: tests only; null costs one test a placement
  // Inputs read with the strong evaluation when pacing is not Anywhere: a
  // placement is a candidate only when the rotations and then the sideways
  // steps all fit at the rows where the game carries them out, starting at
  // the arrival row, and the drop from where they leave the piece comes to
  // rest where the straight drop does.
  SearchPacing pacing = SearchPacing::Anywhere;  // input: how the moves reach the game
  int32_t x = 0;        // input: the piece's x as the game reports it
  int32_t arrival = 0;  // input: the row it will have fallen to when the first move lands (at least row)
};

// The caller's memory for one search at a time: two boards the size of the
// job's and SearchSummaryBytes for the board summaries. Never allocated by
// the search.
struct SearchScratch {
  uint8_t* placed = nullptr;     // a trial placement's board
  uint8_t* lookahead = nullptr;  // a follow-up's board
  void* summaries = nullptr;     // SearchSummaryBytes(columns, rows) bytes, 8-byte aligned
};

struct SearchResult {
  bool completed = false;   // output: every placement tried (false: abandoned at the abort)
  bool found = false;       // output: some placement was compared (false: none fits even at row 0)
  int32_t orientation = 0;  // output: the best placement's orientation (when found)
  int32_t column = 0;       // output: its box column, the leftmost column of the box
  uint64_t placements = 0;  // output: placements tried, both levels
  // output: with the strong evaluation and a pacing, the piece locks before
  // its first move can land: in the fall steps before it comes or, one move
  // a fall step, in the fall before it. No move reaches it, and one sent
  // would fall on the next piece.
  bool lockedFirst = false;
};

// Bytes of summaries a search of a columns x rows board needs.
size_t SearchSummaryBytes(int32_t columns, int32_t rows);

// One complete search of the job. Ties go to the placement tried first: the
// present orientation, then one, two and three rotations, columns from left
// to right. A job with no usable board or scratch, or an orientation outside
// 0..18, tries nothing and finds nothing. Allocates nothing.
// Who calls: the Player's search task once per job, the self-play harness,
// tests and benchmarks.
SearchResult FindPlacement(const SearchJob& job, SearchScratch* scratch);
