// Runs the fast search and the plain one on the same job and compares the
// results and every placement value, in order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "search/placement.h"
#include "search/weights.h"

// A job with a board of its own.
struct BoardJob {
  int32_t columns = 10, rows = 25;
  std::vector<uint8_t> board;  // columns x rows, row-major, 0 = empty
  int32_t orientation = 0;
  int32_t row = 1;
  bool lookAhead = false;
  SearchEvaluation evaluation = SearchEvaluation::HeightAndHoles;
  SearchPacing pacing = SearchPacing::Anywhere;  // with x and arrival: what the moves reach
  int32_t x = 4, arrival = 1;
  StrongWeights weights = BuiltInWeights;  // the strong evaluation's table
  int32_t lookAheadBreadth = 6;
};

// Empty when both agree, else what differs first and the board.
std::string CompareSearches(const BoardJob& job);
