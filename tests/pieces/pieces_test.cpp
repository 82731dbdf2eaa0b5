// The table invariants: rotation cycles, boxes inside the sheet, four cells
// each, no shared cell, open-side bits matching the box picture, the T centre,
// and both record forms agreeing.
#include <gtest/gtest.h>

#include <set>

#include "pieces/pieces.h"

using stakko::Orientations;

namespace {

// Checks the orientation tables and the sheet of cell bytes against each other and against literal
// values. An orientation's sheetOffset, width and height cut a box out of the sheet, and the tests
// walk such boxes cell by cell through CellByte. Occupied answers no outside the box before it
// reads the sheet, since the byte there may belong to another box. The tests that compare a cell
// with its neighbours rest on that answer.
bool Occupied(int o, int r, int c) {
  const auto& rec = Orientations[o];
  if (r < 0 || c < 0 || r >= rec.height || c >= rec.width) return false;
  return CellByte(rec.sheetOffset, r, c) != 0;
}

TEST(Pieces, RotationReturnsAfterExactlyTurnsSteps) {
  for (int o = 0; o < OrientationCount; ++o) {
    int turns = player::Orientations[o].turns;
    int q = o;
    for (int step = 1; step <= turns; ++step) {
      q = Orientations[q].next;
      // Coming back early must fail too: a cycle of two with turns 4 would also stand at its start
      // after four steps.
      if (step < turns) EXPECT_NE(q, o) << "orientation " << o << " step " << step;
    }
    EXPECT_EQ(q, o) << "orientation " << o;
  }
}

TEST(Pieces, CyclesAndColoursOfEachPiece) {
  struct Case { int piece; std::vector<int> cycle; int colour; int turns; };
  const Case cases[] = {
      {0, {0, 9, 7, 8}, 1, 4},  {1, {1, 11, 17, 12}, 5, 4}, {2, {2}, 6, 1},
      {3, {3, 13, 16, 10}, 2, 4}, {4, {4, 14}, 3, 2},       {5, {5, 15}, 4, 2},
      {6, {6, 18}, 0, 2},
  };
  for (const auto& k : cases) {
    for (size_t i = 0; i < k.cycle.size(); ++i) {
      int o = k.cycle[i];
      EXPECT_EQ(Orientations[o].next, k.cycle[(i + 1) % k.cycle.size()]) << o;
      EXPECT_EQ(Orientations[o].colour, k.colour) << o;
      EXPECT_EQ(player::Orientations[o].turns, k.turns) << o;
    }
  }
}

TEST(Pieces, BoxesInsideSheetWithFourCellsAndNoSharedCell) {
  std::set<int> used;
  for (int o = 0; o < OrientationCount; ++o) {
    const auto& rec = Orientations[o];
    int row = rec.sheetOffset / SheetColumns, col = rec.sheetOffset % SheetColumns;
    // Without this bound a box could run over the right edge and go on in the next sheet row,
    // where the indexes are still valid.
    EXPECT_LE(col + rec.width, SheetColumns) << o;
    EXPECT_LE(row + rec.height, SheetRows) << o;
    int cells = 0;
    for (int r = 0; r < rec.height; ++r)
      for (int c = 0; c < rec.width; ++c) {
        // Empty cells of a box count as used too, so two boxes may not overlap even where neither
        // has a block.
        EXPECT_TRUE(used.insert(rec.sheetOffset + SheetColumns * r + c).second) << o;
        if (CellByte(rec.sheetOffset, r, c) != 0) ++cells;
      }
    EXPECT_EQ(cells, 4) << o;
  }
  // Six cells belong to no box, and they hold 0.
  const int free_cells[] = {2 * 19 + 17, 3 * 19 + 17, 4 * 19 + 14, 4 * 19 + 15, 4 * 19 + 16, 4 * 19 + 17};
  EXPECT_EQ(used.size(), size_t(SheetColumns * SheetRows - 6));
  for (int i : free_cells) {
    EXPECT_EQ(used.count(i), 0u);
    EXPECT_EQ(ShapeSheet[i], 0);
  }
}

TEST(Pieces, CellBytesMatchTheBoxPicture) {
  for (int o = 0; o < OrientationCount; ++o) {
    const auto& rec = Orientations[o];
    for (int r = 0; r < rec.height; ++r)
      for (int c = 0; c < rec.width; ++c) {
        uint8_t b = CellByte(rec.sheetOffset, r, c);
        if (b == 0) continue;
        uint8_t open = (Occupied(o, r - 1, c) ? 0 : CellOpenTop) | (Occupied(o, r, c - 1) ? 0 : CellOpenLeft) |
                       (Occupied(o, r + 1, c) ? 0 : CellOpenBottom) | (Occupied(o, r, c + 1) ? 0 : CellOpenRight);
        EXPECT_EQ(b & 0x0F, open) << "orientation " << o << " cell " << r << "," << c;
        EXPECT_EQ(b & CellAlwaysSet, CellAlwaysSet) << o;
        // An inner corner: both neighbours are there but the cell diagonally between them is not.
        // The matching bit must be clear at such a corner and set in the other cells.
        bool inner_top_left = Occupied(o, r - 1, c) && Occupied(o, r, c - 1) && !Occupied(o, r - 1, c - 1);
        bool inner_bottom_right = Occupied(o, r + 1, c) && Occupied(o, r, c + 1) && !Occupied(o, r + 1, c + 1);
        // The sheet is the authority; its one exception is orientation 11's F4.
        bool exception = (o == 11 && r == 1 && c == 1);
        EXPECT_EQ((b & CellNoTopLeftPixel) == 0, inner_top_left && !exception) << o << " " << r << "," << c;
        EXPECT_EQ((b & CellNoBottomRightPixel) == 0, inner_bottom_right) << o << " " << r << "," << c;
      }
  }
  EXPECT_EQ(CellByte(Orientations[11].sheetOffset, 1, 1), 0xF4);
  const uint8_t flat_i[] = {0xF7, 0xF5, 0xF5, 0xFD};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(CellByte(Orientations[6].sheetOffset, 0, c), flat_i[c]);
}

TEST(Pieces, TCentreStaysInPlace) {
  for (int o : {1, 11, 17, 12}) {
    const auto& rec = Orientations[o];
    // Cell (x+1, y+1) relative to the piece position, inside the box:
    int r = 1 - rec.yOffset, c = 1 - rec.xOffset;
    ASSERT_TRUE(Occupied(o, r, c)) << o;
    // The T's centre touches three cells and an arm only one, so a count of 3 proves that this is
    // the centre.
    int neighbours = Occupied(o, r - 1, c) + Occupied(o, r + 1, c) + Occupied(o, r, c - 1) + Occupied(o, r, c + 1);
    EXPECT_EQ(neighbours, 3) << o;
  }
}

TEST(Pieces, BothFormsAgreeAndDrawingFieldsStartAtZero) {
  for (int o = 0; o < OrientationCount; ++o) {
    const auto& s = stakko::Orientations[o];
    const auto& p = player::Orientations[o];
    EXPECT_EQ(s.next, p.next);
    EXPECT_EQ(s.width, p.width);
    EXPECT_EQ(s.height, p.height);
    EXPECT_EQ(s.xOffset, p.xOffset);
    EXPECT_EQ(s.yOffset, p.yOffset);
    EXPECT_EQ(s.sheetOffset, p.sheetOffset);
    EXPECT_EQ(s.imageX, 0);
    EXPECT_EQ(s.imageY, 0);
  }
  // Two literals, because tables that agree could still share the same wrong value.
  EXPECT_EQ(stakko::Orientations[1].xOffset, 1);
  EXPECT_EQ(stakko::Orientations[12].yOffset, 1);
}

}  // namespace
