// The strong evaluation's features on small boards worked out by hand, and
// the value the search gives a placement that removes rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/reference.h"
#include "tests/search/differential.h"
#include "tests/search/test_boards.h"

namespace {

// Four columns and six rows; the pictures stand on the bottom row.
TEST(StrongFeatures, WorkedOutByHand) {
  struct Case {
    const char* what;
    std::vector<std::string> picture;
    reference::Features want;  // row and column transitions, holes, wells, hole depth, rows with holes
  } cases[] = {
      // Every empty row has its two walls; every column ends on the floor.
      {"empty board", {}, {12, 4, 0, 0, 0, 0}},
      // (1,5) lies under (1,4); (0,4) is a well cell between the wall and (1,4).
      {"a single hole", {".#..", "...."}, {14, 6, 1, 1, 1, 1}},
      // Column 1 between two full columns, three rows deep: 1 + 2 + 3.
      {"a well of depth 3", {"#.##", "#.##", "#.##"}, {12, 4, 0, 6, 0, 0}},
      // (0,5) lies under two cells and (1,4) under one; (0,5) is a well cell
      // too, between the wall and (1,5).
      {"holes under a roof", {"##..", "#...", ".#.."}, {14, 8, 2, 1, 3, 2}},
  };
  for (const Case& k : cases) {
    TestBoards boards(4, 6);
    boards.Draw(boards.copy, k.picture);
    reference::Features got = reference::MeasureFeatures(4, 6, boards.copy.data());
    EXPECT_EQ(got.rowTransitions, k.want.rowTransitions) << k.what;
    EXPECT_EQ(got.columnTransitions, k.want.columnTransitions) << k.what;
    EXPECT_EQ(got.holes, k.want.holes) << k.what;
    EXPECT_EQ(got.wells, k.want.wells) << k.what;
    EXPECT_EQ(got.holeDepth, k.want.holeDepth) << k.what;
    EXPECT_EQ(got.rowsWithHoles, k.want.rowsWithHoles) << k.what;
  }
}

// The seven height features on a 10 x 8 board of full columns of heights
// 0 5 3 0 4 1 1 5 2 3 (R - 6 = 2): the entry columns 3..6 reach 4, so e = 2;
// columns 4..7 reach 5; column 0 is a well 5 deep against the wall (excess
// 2) and column 3 one 3 deep (excess 0): two deep wells.
TEST(StrongFeatures, HeightsWorkedOutByHand) {
  TestBoards boards(10, 8);
  boards.Draw(boards.copy, {".#.....#..", ".#..#..#..", ".##.#..#.#", ".##.#..###", ".##.######"});
  const reference::Features f = reference::MeasureFeatures(10, 8, boards.copy.data());
  EXPECT_EQ(f.danger, 4);
  EXPECT_EQ(f.maxHeight, 5);
  EXPECT_EQ(f.entryHeight, 5);
  EXPECT_EQ(f.tall, 9 + 1 + 4 + 9 + 1);
  EXPECT_EQ(f.aggregateHeight, 24);
  EXPECT_EQ(f.wellExcess, 2);
  EXPECT_EQ(f.deepWells, 1);
  // A hole under a column's top leaves its height as it is.
  boards.Set(boards.copy, 1, 5, 0);
  EXPECT_EQ(reference::MeasureFeatures(10, 8, boards.copy.data()).aggregateHeight, 24);
}

// Heights 0, 4, 0, 4, ... over columns, the last ones given by last.
std::vector<int32_t> Comb(int32_t columns, std::vector<int32_t> last) {
  std::vector<int32_t> h(static_cast<size_t>(columns), 0);
  for (int32_t c = 0; c < columns; ++c) h[size_t(c)] = c % 2 ? 4 : 0;
  std::copy(last.begin(), last.end(), h.end() - std::ptrdiff_t(last.size()));
  return h;
}

// The pieces with no flush placement, on boards of full columns of the
// heights given. S lies flat only on a step up of one to its right (height
// differences 0, +1) or upright on a step down (-1); Z mirrored. Each board
// is also searched by both evaluations with a table that weighs
// unfit_pieces alone and with the other height features.
TEST(StrongFeatures, UnfitPiecesWorkedOutByHand) {
  struct Case {
    const char* what;
    std::vector<int32_t> heights;
    int32_t rows;
    int64_t want;
  } cases[] = {
      // Flat: S and Z leave a cell open under their raised end.
      {"empty board", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, 2},
      {"flat stack", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 8, 2},
      // A single step up at the left: Z stands on it upright, S finds no step.
      {"only S unfit", {1, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 8, 1},
      {"only Z unfit", {2, 2, 2, 2, 2, 2, 2, 2, 2, 1}, 8, 1},
      // Steps of +1 only: the upright I, the upright T and Z fit; O, S, L
      // and J need a flat step or a step down.
      {"staircase of one", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 12, 4},
      // Steps of +2: the upright I and the one upright L or J whose foot
      // hangs off its right column.
      {"staircase of two", {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}, 20, 5},
      // Steps of 4: the upright I alone.
      {"comb", {0, 4, 0, 4, 0, 4, 0, 4, 0, 4}, 8, 6},
      // Flat ledges two wide between drops of 4: O and the upright L and J
      // stand on them, T, S and Z need a third column.
      {"ledges two wide", {0, 4, 4, 0, 4, 4, 0, 4, 4, 0}, 8, 3},
      // Combs as wide as the step masks hold, flat only at their right
      // edge, where O and the upright L and J stand: T, S and Z are unfit.
      {"65 columns, flat at the right edge", Comb(65, {4, 4}), 8, 3},
      {"64 columns, flat at the right edge", Comb(64, {0, 0}), 8, 3},
  };
  StrongWeights alone{}, mixed = BuiltInWeights;
  alone.weight[FeatureUnfitPieces] = 1000;
  mixed.weight[FeatureUnfitPieces] = -700;
  for (const Case& k : cases) {
    const int32_t columns = int32_t(k.heights.size());
    TestBoards boards(columns, k.rows);
    for (int32_t c = 0; c < columns; ++c)
      for (int32_t r = k.rows - k.heights[size_t(c)]; r < k.rows; ++r) boards.Set(boards.copy, c, r);
    EXPECT_EQ(reference::MeasureFeatures(columns, k.rows, boards.copy.data()).unfitPieces, k.want) << k.what;
    for (const StrongWeights& w : {alone, mixed})
      for (int32_t piece = 0; piece < 7; ++piece) {
        BoardJob job;
        job.columns = columns;
        job.rows = k.rows;
        job.board = boards.copy;
        job.evaluation = SearchEvaluation::Strong;
        job.weights = w;
        job.orientation = piece;
        job.row = 0;
        EXPECT_EQ(CompareSearches(job), "") << k.what << " piece " << piece;
      }
  }
}

struct Event {
  int32_t level, o, x;
  int64_t value;
};
std::vector<Event> Events;

// With the strong look-ahead only the K best placements alone are judged by
// their follow-ups, in the order of trial, and the best judged one wins.
TEST(StrongLookAhead, JudgesOnlyTheBestPlacementsAlone) {
  TestBoards boards(10, 16);
  boards.Draw(boards.copy, {"#.......##", "##.#..####", "####.#####", "#####.####"});
  boards.job.evaluation = SearchEvaluation::Strong;
  boards.job.lookAhead = true;
  boards.job.observer = [](int32_t level, int32_t o, int32_t x, bool placed, int64_t value) {
    if (placed) Events.push_back({level, o, x, value});
  };
  for (int32_t breadth : {1, 3, 6}) {
    for (int32_t piece = 0; piece < 7; ++piece) {
      Events.clear();
      boards.job.orientation = piece;
      boards.job.lookAheadBreadth = breadth;
      const SearchResult r = boards.Search();
      std::vector<Event> alone, judged;
      for (const Event& e : Events) (e.level == 0 ? alone : judged).push_back(e);
      std::erase_if(judged, [](const Event& e) { return e.level != 2; });
      std::vector<Event> best = alone;
      std::stable_sort(best.begin(), best.end(), [](const Event& a, const Event& b) { return a.value < b.value; });
      best.resize(std::min(best.size(), size_t(breadth)));
      ASSERT_EQ(judged.size(), best.size()) << breadth;
      // The judged ones are the best alone, in the order they were tried.
      size_t at = 0;
      for (const Event& e : alone)
        if (at < judged.size() && std::any_of(best.begin(), best.end(), [&](const Event& b) {
              return b.o == e.o && b.x == e.x;
            })) {
          EXPECT_EQ(judged[at].o, e.o);
          EXPECT_EQ(judged[at].x, e.x);
          ++at;
        }
      EXPECT_EQ(at, judged.size());
      const Event* winner = &judged[0];
      for (const Event& e : judged)
        if (e.value < winner->value) winner = &e;
      EXPECT_TRUE(r.found);
      EXPECT_EQ(r.orientation, winner->o) << "breadth " << breadth << " piece " << piece;
      EXPECT_EQ(r.column, winner->x) << "breadth " << breadth << " piece " << piece;
    }
  }
}

int64_t Seen = 0;

// The upright I dropped into column 2 fills rows 4 and 5 with two of its
// cells and they go: eroded 2 x 2. It lands at row 2, four rows high, so
// twice its middle's height is 2 x (6 - 2 - 4) + 3. Left behind: "..#." over
// "#.#.", with 16 row and 4 column transitions and well cells at (1,5),
// (3,4) and (3,5): 1 + (1 + 2).
TEST(StrongFeatures, APlacementThatRemovesTwoRowsWithTwoOfItsCells) {
  TestBoards boards(4, 6);
  boards.Draw(boards.copy, {"#...", "##.#", "##.#"});
  boards.job.orientation = 18;
  boards.job.evaluation = SearchEvaluation::Strong;
  boards.job.weights = &BctsWeights;
  boards.job.observer = [](int32_t level, int32_t o, int32_t x, bool placed, int64_t value) {
    if (level == 0 && o == 18 && x == 2 && placed) Seen = value;
  };
  const int64_t want = reference::StrongValue(3, 4, {16, 4, 0, 4, 0, 0});
  EXPECT_EQ(want, 1263 * 3 - 1320 * 4 + 1844 * 16 + 3954 * 4 + 2098 * 4);
  Seen = 0;
  boards.Search();
  EXPECT_EQ(Seen, want);
  Seen = 0;
  reference::FindPlacement(boards.job, &boards.scratch);
  EXPECT_EQ(Seen, want);
}

}  // namespace
