// The fast search against the plain one on many random boards, from 4 x 4
// to 20 x 50 and a few wider than 64 columns: stacks with holes, rows one
// cell short of full, loose cells high above the stack, cells at row 0, and
// reported rows above, inside and below the stack. The strong cases take
// turns with the BCTS table, the built-in one and a random table each, and
// the look-ahead cases expand from 1 to all first placements.
#include <gtest/gtest.h>

#include <random>

#include "pieces/pieces.h"
#include "tests/search/differential.h"

namespace {

struct Generator {
  std::mt19937 random;
  int32_t tables = 0;
  explicit Generator(uint32_t seed) : random(seed) {}

  int32_t Between(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(random); }
  uint8_t Block() {
    static const uint8_t bytes[] = {0xF7, 0x01, 0x80, 0xFF, 0xB3, 0x20};
    return bytes[Between(0, 5)];
  }

  BoardJob Make(int32_t columns, int32_t rows, bool lookAhead, SearchEvaluation evaluation) {
    BoardJob job;
    job.columns = columns;
    job.rows = rows;
    job.lookAhead = lookAhead;
    job.evaluation = evaluation;
    job.board.assign(size_t(columns) * rows, 0);
    auto set = [&](int32_t c, int32_t r) { job.board[size_t(r) * columns + c] = Block(); };
    int32_t style = Between(0, 4);
    int32_t maxHeight = Between(0, rows);
    double holes = Chance(0.5) ? 0.0 : 0.15;
    switch (style) {
      case 0:  // a stack of column heights, with some holes
      case 1:
        for (int32_t c = 0; c < columns; ++c) {
          int32_t h = Between(0, maxHeight);
          for (int32_t r = rows - h; r < rows; ++r)
            if (!Chance(holes)) set(c, r);
        }
        break;
      case 2: {  // rows one cell short of full, the gaps often in one column
        int32_t gap = Between(0, columns - 1);
        for (int32_t r = rows - Between(1, std::min(rows, 8)); r < rows; ++r) {
          int32_t g = Chance(0.7) ? gap : Between(0, columns - 1);
          for (int32_t c = 0; c < columns; ++c)
            if (c != g) set(c, r);
        }
        break;
      }
      case 3:  // noise
        for (int32_t r = rows - maxHeight; r < rows; ++r)
          for (int32_t c = 0; c < columns; ++c)
            if (Chance(0.45)) set(c, r);
        break;
      case 4:  // a flat stack with a well and loose cells high up
        for (int32_t r = rows - Between(0, rows / 2); r < rows; ++r)
          for (int32_t c = 0; c < columns; ++c)
            if (c != columns / 3) set(c, r);
        for (int32_t i = Between(0, 4); i > 0; --i) set(Between(0, columns - 1), Between(0, rows - 1));
        break;
    }
    if (evaluation == SearchEvaluation::Strong) {
      switch (++tables % 3) {
        case 0: job.weights = BctsWeights; break;
        case 1: job.weights = BuiltInWeights; break;
        default:
          for (int64_t& w : job.weights.weight) {
            const int32_t kind = Between(0, 9);
            w = kind < 3 ? 0 : kind == 3 ? (Chance(0.5) ? MaxStrongWeight : -MaxStrongWeight) : Between(-6000, 6000);
          }
      }
      job.lookAheadBreadth = Chance(0.2) ? Between(-1, 80) : Between(1, 8);
    }
    job.orientation = Between(0, 18);
    switch (Between(0, 5)) {
      case 0: job.row = Between(0, rows + 3); break;  // often below the stack top
      case 1: job.row = Chance(0.5) ? -Between(1, 5) : rows + Between(0, 100); break;
      default: job.row = 1; break;
    }
    return job;
  }
};

// With paced, the piece also stands somewhere (mostly on the board, now and
// then beside it) and its first move comes at the reported row or some rows
// below, all at once or one a fall step.
void RunMany(uint32_t seed, int32_t count, int32_t minColumns, int32_t maxColumns, int32_t minRows, int32_t maxRows,
             bool lookAhead, SearchEvaluation evaluation = SearchEvaluation::HeightAndHoles, bool paced = false) {
  Generator g(seed);
  for (int32_t i = 0; i < count; ++i) {
    BoardJob job = g.Make(g.Between(minColumns, maxColumns), g.Between(minRows, maxRows), lookAhead, evaluation);
    if (paced) {
      const auto& rec = player::Orientations[job.orientation];
      job.pacing = g.Chance(0.5) ? SearchPacing::AtOnce : SearchPacing::OneAStep;
      job.x = g.Chance(0.9) ? g.Between(-rec.xOffset, job.columns - rec.width - rec.xOffset) : g.Between(-3, job.columns + 2);
      if (g.Chance(0.6)) job.row = g.Between(1, 3);  // near the entry, where the stack can block the moves
      job.arrival = job.row + (g.Chance(0.3) ? 0 : g.Between(1, 8));
    }
    std::string diff = CompareSearches(job);
    ASSERT_TRUE(diff.empty()) << "case " << i << " of seed " << seed << "\n" << diff;
  }
}

TEST(Differential, SmallBoards) { RunMany(1, 1500, 4, 8, 4, 10, false); }
TEST(Differential, MediumBoards) { RunMany(2, 600, 8, 14, 10, 30, false); }
TEST(Differential, LargeBoards) { RunMany(3, 150, 14, 20, 30, 50, false); }
TEST(Differential, WideBoards) { RunMany(4, 40, 60, 90, 4, 8, false); }
TEST(Differential, SmallBoardsWithLookAhead) { RunMany(5, 60, 4, 7, 4, 10, true); }
TEST(Differential, MediumBoardsWithLookAhead) { RunMany(6, 10, 9, 12, 14, 25, true); }

constexpr SearchEvaluation Strong = SearchEvaluation::Strong;
TEST(Differential, StrongSmallBoards) { RunMany(11, 1500, 4, 8, 4, 10, false, Strong); }
TEST(Differential, StrongMediumBoards) { RunMany(12, 600, 8, 14, 10, 30, false, Strong); }
TEST(Differential, StrongLargeBoards) { RunMany(13, 150, 14, 20, 30, 62, false, Strong); }
TEST(Differential, StrongWideBoards) { RunMany(14, 40, 60, 90, 4, 8, false, Strong); }
TEST(Differential, StrongBoardsTallerThanTheBitColumns) { RunMany(15, 40, 4, 12, 63, 80, false, Strong); }
TEST(Differential, StrongSmallBoardsWithLookAhead) { RunMany(16, 60, 4, 7, 4, 10, true, Strong); }
TEST(Differential, StrongMediumBoardsWithLookAhead) { RunMany(17, 10, 9, 12, 14, 25, true, Strong); }
TEST(Differential, StrongTallBoardsWithLookAhead) { RunMany(18, 4, 4, 6, 60, 66, true, Strong); }
TEST(Differential, StrongPacedSmallBoards) { RunMany(21, 3000, 4, 8, 4, 10, false, Strong, true); }
TEST(Differential, StrongPacedMediumBoards) { RunMany(22, 1500, 8, 14, 10, 30, false, Strong, true); }
TEST(Differential, StrongPacedWideAndTallBoards) {
  RunMany(23, 60, 60, 90, 4, 8, false, Strong, true);
  RunMany(24, 60, 4, 12, 63, 80, false, Strong, true);
}
TEST(Differential, StrongPacedWithLookAhead) { RunMany(25, 60, 4, 7, 4, 10, true, Strong, true); }
// The height-and-holes search takes every placement whatever the pacing.
TEST(Differential, PacingLeavesHeightAndHolesAlone) { RunMany(26, 600, 4, 14, 4, 30, false, SearchEvaluation::HeightAndHoles, true); }

}  // namespace

// Very tall boards, beyond what the Player accepts: the height-and-holes
// summaries and the strong evaluation's cell-by-cell path.
TEST(Differential, VeryTallBoards) {
  Generator g(8);
  for (bool recurs : {false, true}) {
    BoardJob job = g.Make(4, 32769, recurs, SearchEvaluation::HeightAndHoles);
    job.orientation = recurs ? 2 : 0;
    std::string diff = CompareSearches(job);
    ASSERT_TRUE(diff.empty()) << diff.substr(0, 2000);
  }
  {
    BoardJob job = g.Make(5, 300, false, SearchEvaluation::Strong);
    std::string diff = CompareSearches(job);
    ASSERT_TRUE(diff.empty()) << diff.substr(0, 2000);
  }
}
