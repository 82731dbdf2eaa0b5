// The strong evaluation's features on small boards worked out by hand, and
// the value the search gives a placement that removes rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/reference.h"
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
