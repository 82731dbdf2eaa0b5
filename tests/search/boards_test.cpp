// The board operations on small hand-made boards: where a box fits, what a
// copy leaves above its copy top, how rows are shifted out and removed, and
// how a board is scored.
#include <gtest/gtest.h>

#include "pieces/pieces.h"
#include "search/boards.h"
#include "tests/search/test_boards.h"

namespace {

struct Cell {
  int32_t column, row;
};

TEST(SearchFits, FloorAndOccupiedCells) {
  struct Case {
    const char* what;
    int32_t o, x, y;
    std::vector<Cell> blocks;
    bool fits;
  } cases[] = {
      {"flat I on the bottom row", 6, 0, 24, {}, true},
      {"flat I below the bottom", 6, 0, 25, {}, false},
      {"upright I ending on the bottom row", 18, 0, 21, {}, true},
      {"upright I one row lower", 18, 0, 22, {}, false},
      {"J beside a block under its empty cell", 0, 0, 10, {{1, 11}}, true},
      {"J on a block under its stem", 0, 0, 10, {{0, 11}}, false},
      {"J on a block under its hook", 0, 0, 10, {{1, 10}}, false},
      {"J in the last columns", 0, 8, 22, {{7, 22}, {9, 23}, {9, 24}}, true},
  };
  for (const Case& k : cases) {
    TestBoards boards(10, 25);
    for (Cell b : k.blocks) boards.Set(boards.copy, b.column, b.row);
    EXPECT_EQ(SearchFits(boards.size, k.o, k.x, k.y, boards.copy.data()), k.fits) << k.what;
  }
}

TEST(PlaceOnCopy, CopiesFromTheCopyTopAndOrsTheBox) {
  TestBoards boards(10, 25);
  boards.Set(boards.copy, 3, 5, 0x11);   // above the copy top: not copied
  boards.Set(boards.copy, 4, 20, 0x22);  // below it: copied
  boards.Set(boards.copy, 1, 22, 0x40);  // under the J's hook: ORed with it
  PlaceOnCopy(boards.size, 0, 0, 22, 20, boards.copy.data(), boards.placed.data());  // J: ## / #. / #.
  for (int32_t r = 0; r < 20; ++r)
    for (int32_t c = 0; c < 10; ++c) ASSERT_EQ(boards.At(boards.placed, c, r), 0) << c << "," << r;
  EXPECT_EQ(boards.At(boards.placed, 4, 20), 0x22);
  EXPECT_EQ(boards.At(boards.placed, 0, 22), 0xB3);
  EXPECT_EQ(boards.At(boards.placed, 1, 22), 0x40 | 0xFD);
  EXPECT_EQ(boards.At(boards.placed, 0, 23), 0xFA);
  EXPECT_EQ(boards.At(boards.placed, 0, 24), 0xFE);
  EXPECT_EQ(boards.At(boards.placed, 1, 23), 0);
  EXPECT_EQ(boards.At(boards.placed, 1, 24), 0);
}

// Rows hold their own number in every cell, so moves are visible.
void NumberRows(const TestBoards& boards, std::vector<uint8_t>& b) {
  for (int32_t r = 0; r < boards.size.rows; ++r)
    for (int32_t c = 0; c < boards.size.columns; ++c) boards.Set(b, c, r, uint8_t(r + 1));
}

TEST(ShiftOutRow, MovesOnlyTheRowsFromTheCopyTop) {
  struct Case {
    int32_t r, t;
    std::vector<int32_t> after;  // row number now held by rows 0..7, 0 = empty
  } cases[] = {
      {3, 3, {1, 2, 3, 0, 5, 6, 7, 8}},  // r = t: row t only cleared
      {5, 3, {1, 2, 3, 0, 4, 5, 7, 8}},  // r = t + 2: rows t, t+1 move down
      {7, 0, {0, 1, 2, 3, 4, 5, 6, 7}},  // the bottom row, from the top
  };
  for (const Case& k : cases) {
    TestBoards boards(4, 8);
    NumberRows(boards, boards.copy);
    ShiftOutRow(boards.size, k.r, k.t, boards.copy.data());
    for (int32_t r = 0; r < 8; ++r)
      for (int32_t c = 0; c < 4; ++c)
        EXPECT_EQ(boards.At(boards.copy, c, r), k.after[r]) << "r " << k.r << " t " << k.t << " row " << r;
  }
}

TEST(RemoveFullCopyRows, RemovesAdjacentFullRowsOnlyInItsRange) {
  TestBoards boards(10, 25);
  boards.Draw(boards.copy, {
                                    "#.........",  // row 20
                                    ".#........",  // row 21
                                    "##########",  // row 22
                                    "##########",  // row 23
                                    "##########",  // row 24: full, outside the range
                                });
  EXPECT_EQ(RemoveFullCopyRows(boards.size, 21, 3, 19, boards.copy.data()), 2);
  std::vector<uint8_t> want(boards.copy.size(), 0);
  boards.Draw(want, {
                             "#.........",  // row 22
                             ".#........",  // row 23
                             "##########",  // row 24
                         });
  EXPECT_EQ(boards.copy, want);
  EXPECT_EQ(RemoveFullCopyRows(boards.size, 21, 3, 19, boards.copy.data()), 0);
}

TEST(EvaluateBoard, HeightAndHolesFromTheCopyTop) {
  const std::vector<std::string> j = {"##", "#.", "#."};
  const std::vector<std::string> o = {"##", "##"};
  struct Case {
    const char* what;
    std::vector<std::string> picture;
    std::vector<Cell> above;  // cells above the copy top
    int32_t t, w1, w2, value;
  } cases[] = {
      {"empty board", {}, {}, 0, 1, 16, 0},
      {"empty board, other weights", {}, {}, 12, 25, 7, 0},
      {"J: height 3, two holes", j, {}, 22, 1, 16, 35},
      {"O in the corner", o, {}, 23, 1, 16, 2},
      {"J with cells above the copy top", j, {{5, 0}, {9, 21}, {1, 10}}, 22, 1, 16, 35},
      {"J seen from row 0", j, {}, 0, 2, 3, 12},
  };
  for (const Case& k : cases) {
    TestBoards boards(10, 25);
    boards.Draw(boards.copy, k.picture);
    for (Cell c : k.above) boards.Set(boards.copy, c.column, c.row);
    EXPECT_EQ(EvaluateBoard(boards.size, k.t, k.w1, k.w2, boards.copy.data()), k.value) << k.what;
  }
}

}  // namespace
