// Which placements the falling piece's moves can carry it to, at the pacing
// they reach the game with: the rotations first, then the sideways steps
// (NextMove's order), each carried out at the row the piece has fallen to by
// then, then "DROP" from where they leave it. A move that does not fit there
// is refused by the game, and a piece that cannot fall a row when a fall
// step comes locks where it is; a placement whose path meets either is no
// candidate. Internal to search/: the placement search asks it.
#pragma once
#include <cstdint>

#include "search/placement.h"

// The paths of one search, worked out once per orientation.
struct ReachPlan {
  const SearchJob* job;
  const uint64_t* columns;  // the board as bit columns (bit r = row r), or null: fit on the board itself
  bool locked;              // the piece lands and locks before its first move comes
  int32_t lockedRow;        // then: the row it locks at
  bool lockedFirst;         // locked, or one a step, the fall before the first move locks it
  int32_t clearAbove;       // every row above this one is empty (0: not known)
  // Of the orientation last prepared:
  bool turned;            // its rotations all fit where they are carried out
  int32_t startColumn;    // its box column after the rotations
  int32_t startRow;       // the piece's row after the rotations
  int32_t lowest, highest;  // the box columns its sideways steps reach
};

// Starts the plan for job (its pacing is not Anywhere); columns as above.
// Who calls: FindPlacement, once per search.
void StartReach(ReachPlan* plan, const SearchJob& job, const uint64_t* columns);
// Prepares orientation o, reached by `turns` rotations from the job's.
// Who calls: the search, before the columns of each orientation.
void PrepareReach(ReachPlan* plan, int32_t o, int32_t turns);
// The box row the drop of o (the orientation prepared) in box column x starts
// from once its moves are carried out; -1 when they cannot all be.
int32_t ReachedRow(const ReachPlan& plan, int32_t o, int32_t x);
