// The placement search written the plain way, step by step as the algorithm
// reads: a drop row by row, a full copy of the rows from the copy top, a
// stamp, the row removal and a scan of every cell, on the scratch boards.
// Slow and obviously right; the fast search must give exactly its results.
// The strong evaluation's features are measured here one definition at a
// time, cell by cell.
#pragma once
#include <cstdint>

#include "search/placement.h"
#include "search/weights.h"

namespace reference {

// The features of the strong evaluation, but for the two that depend on the
// placement (the landing height and the eroded cells).
struct Features {
  int64_t rowTransitions = 0, columnTransitions = 0, holes = 0, wells = 0, holeDepth = 0, rowsWithHoles = 0;
  int64_t danger = 0, maxHeight = 0, entryHeight = 0, tall = 0, aggregateHeight = 0, wellExcess = 0, deepWells = 0;
  int64_t unfitPieces = 0;
  bool operator==(const Features&) const = default;
};

// The features of a whole columns x rows board.
Features MeasureFeatures(int32_t columns, int32_t rows, const uint8_t* board);

// The strong value of a placement: lh2 twice the landing height, eroded the
// rows removed times the piece's cells in them; the weights' own terms alone
// are StrongValue(lh2, eroded, {}, weights).
int64_t StrongValue(int64_t lh2, int64_t eroded, const Features& f, const StrongWeights& weights = BctsWeights);

// Where the moves toward orientation o in box column x leave the piece once
// "DROP" has been carried out, played out move by move as the game carries
// them out at the job's pacing (the fall steps before the first move, then
// the rotations and the sideways steps, a fall before each at one a step):
// the box row it comes to rest at, or -1 when a move is refused or a fall
// step it cannot make locks it elsewhere.
int32_t ReachedLanding(const SearchJob& job, int32_t o, int32_t x);

// The same signature and results as the fast search; the abort is not read.
// With the strong evaluation and a pacing, a placement is a candidate only
// when ReachedLanding is the row its straight drop comes to rest at.
SearchResult FindPlacement(const SearchJob& job, SearchScratch* scratch);

}  // namespace reference
