// The strong search with a pacing: on small hand-made boards, which
// placements the moves can reach from the row the piece will be at, and
// that those it can keep the values the search without a pacing gives them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pieces/pieces.h"
#include "search/placement.h"
#include "tests/search/test_boards.h"

namespace {

struct Event {
  int32_t orientation, column;
  bool placed;
  int64_t value;
};
// The observer is a plain function with no context argument, so what it sees collects here. A
// search only adds to the list, so it is cleared before each run that is read.
std::vector<Event> Events;
void Record(int32_t level, int32_t o, int32_t x, bool placed, int64_t value) {
  // Level 0 is a first placement. Keeping nothing else leaves one event per orientation and
  // column.
  if (level == 0) Events.push_back({o, x, placed, value});
}

// '#' for each box column whose placement is a candidate, per orientation.
std::map<int32_t, std::string> Candidates() {
  // An orientation's columns are reported in order from 0, so appending makes the string index the
  // box column. An orientation that was not reported has no entry, which also fails the comparison
  // with the table.
  std::map<int32_t, std::string> got;
  for (const Event& e : Events) got[e.orientation] += e.placed ? '#' : '.';
  return got;
}

constexpr SearchPacing AtOnce = SearchPacing::AtOnce, OneAStep = SearchPacing::OneAStep;

TEST(Reach, FarPlacementsBlockedAtTheRowThePieceWillBeAt) {
  const std::vector<std::string> tower2(10, "...#......"), tower3(9, "...#......"), shelf(6, "####......"),
      pillar(8, "....##....");
  struct Case {
    const char* what;
    std::vector<std::string> picture;  // 10 x 12, standing on the bottom row
    std::vector<std::pair<int32_t, int32_t>> cells;  // loose cells (column, row)
    int32_t orientation, x, row, arrival;
    SearchPacing pacing;
    std::map<int32_t, std::string> candidates;
    bool lockedFirst = false;  // it locks before its first move can land
  } cases[] = {
      {"a tower beside the entry, as high as the piece", tower2, {}, 2, 4, 1, 1, AtOnce, {{2, "....#####"}}},
      {"a tower a row lower: all at once the piece passes over it", tower3, {}, 2, 4, 1, 1, AtOnce,
       {{2, "#########"}}},
      {"the same tower: one a step the piece has fallen beside it", tower3, {}, 2, 4, 1, 1, OneAStep,
       {{2, "....#####"}}},
      {"the flat I cannot turn upright over a cell four rows down", {}, {{3, 4}}, 6, 3, 1, 1, AtOnce,
       {{6, "#######"}, {18, ".........."}}},
      {"a cell five rows down: it turns at once, not a row later", {}, {{3, 5}}, 6, 3, 1, 1, AtOnce,
       {{6, "#######"}, {18, "##########"}}},
      {"the same cell, one a step", {}, {{3, 5}}, 6, 3, 1, 1, OneAStep, {{6, "#######"}, {18, ".........."}}},
      {"three rows late the piece still passes over the ledge", shelf, {}, 2, 4, 1, 4, AtOnce, {{2, "#########"}}},
      {"four rows late it is below the ledge", shelf, {}, 2, 4, 1, 5, AtOnce, {{2, "....#####"}}},
      {"landed at row 2 and moved there", pillar, {}, 2, 4, 1, 2, AtOnce, {{2, "#########"}}},
      {"landed at row 2, locked by the fall step to row 3 before its moves", pillar, {}, 2, 4, 1, 3, AtOnce,
       {{2, "....#...."}}, true},
      {"landed, and the fall before the first step locks it", pillar, {}, 2, 4, 1, 2, OneAStep,
       {{2, "....#...."}}, true},
      {"under a loose cell the drop would not come to rest where it is valued", {}, {{2, 6}}, 2, 4, 1, 8, AtOnce,
       {{2, "#..######"}}},
  };
  for (const Case& k : cases) {
    TestBoards boards(10, 12);
    boards.Draw(boards.copy, k.picture);
    for (auto [c, r] : k.cells) boards.Set(boards.copy, c, r);
    boards.job.evaluation = SearchEvaluation::Strong;
    boards.job.orientation = k.orientation;
    boards.job.row = k.row;
    boards.job.observer = Record;

    Events.clear();
    const SearchResult anywhere = boards.Search();
    const std::vector<Event> everywhere = Events;
    for (const Event& e : everywhere) ASSERT_TRUE(e.placed) << k.what << ": every box fits somewhere";

    boards.job.pacing = k.pacing;
    boards.job.x = k.x;
    boards.job.arrival = k.arrival;
    Events.clear();
    const SearchResult reached = boards.Search();
    EXPECT_EQ(Candidates(), k.candidates) << k.what;
    ASSERT_EQ(Events.size(), everywhere.size()) << k.what;
    for (size_t i = 0; i < Events.size(); ++i)
      if (Events[i].placed) EXPECT_EQ(Events[i].value, everywhere[i].value) << k.what << ": event " << i;
    ASSERT_TRUE(reached.found) << k.what;
    EXPECT_EQ(k.candidates.at(reached.orientation)[size_t(reached.column)], '#') << k.what;
    EXPECT_EQ(reached.lockedFirst, k.lockedFirst) << k.what;
    EXPECT_FALSE(anywhere.lockedFirst) << k.what << ": without a pacing nothing is predicted";
  }
}

// Without STRONG the pacing changes nothing: every placement is tried and
// the result is the one the Parts' search gives.
TEST(Reach, HeightAndHolesIgnoresThePacing) {
  TestBoards boards(10, 12);
  boards.Draw(boards.copy, std::vector<std::string>(10, "...#......"));
  boards.job.orientation = 2;
  const SearchResult plain = boards.Search();
  // At row 6 the ten-row tower in column 3 stands between x 4 and the columns to its left, so a
  // search that heeded the pacing would lose placements here.
  boards.job.pacing = OneAStep;
  boards.job.x = 4;
  boards.job.arrival = 6;
  const SearchResult paced = boards.Search();
  EXPECT_EQ(paced.orientation, plain.orientation);
  EXPECT_EQ(paced.column, plain.column);
  EXPECT_EQ(paced.placements, plain.placements);
}

}  // namespace
