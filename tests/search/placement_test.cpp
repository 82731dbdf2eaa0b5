// The placement search on hand-made boards: the values it gives each
// placement, the result, what it does at the top of the board, the restored
// orientation, and the abort with and without the done signal.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <map>
#include <thread>

#include "messaging/exec.h"
#include "pieces/pieces.h"
#include "search/placement.h"
#include "tests/search/test_boards.h"

namespace {

struct Event {
  int32_t level, orientation, column;
  bool placed;
  int32_t value;
};
std::vector<Event> Events;
void Record(int32_t level, int32_t o, int32_t x, bool placed, int32_t value) {
  Events.push_back({level, o, x, placed, value});
}

// Values of one level for one orientation, column by column.
std::vector<int32_t> Values(int32_t level, int32_t o) {
  std::vector<int32_t> v;
  for (const Event& e : Events)
    if (e.level == level && e.orientation == o) v.push_back(e.placed ? e.value : INT32_MIN);
  return v;
}

int32_t PieceOf(int32_t o) {
  for (int32_t p = 0; p < PieceCount; ++p) {
    int32_t q = p;
    for (int32_t i = 0; i < player::Orientations[p].turns; ++i, q = player::Orientations[q].next)
      if (q == o) return p;
  }
  return -1;
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    Events.clear();
    SearchObserver = Record;
    AbortSignals = 0;
    RECURS = 0;
    SearchRow = 1;
    SearchMainTask = FindTask(nullptr);
    SetSignal(0, SIGBREAKF_CTRL_F);
  }
  void TearDown() override {
    SearchObserver = nullptr;
    SearchMainTask = nullptr;
    AbortSignals = 0;
    RECURS = 0;
  }
  static bool DoneSignalled() { return (SetSignal(0, SIGBREAKF_CTRL_F) & SIGBREAKF_CTRL_F) != 0; }
};

std::vector<int32_t> Repeat(int32_t value, int32_t n) { return std::vector<int32_t>(n, value); }
std::vector<int32_t> Join(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Search, WorkedExamplesOnTenByTwentyFive) {
  struct Case {
    const char* what;
    std::vector<std::string> picture;
    int32_t orientation;
    bool recurs;
    std::map<int32_t, std::vector<int32_t>> values;  // per orientation, per column
    int32_t bestOrientation, bestColumn;
  } cases[] = {
      {"J, empty board",
       {},
       0,
       false,
       {{0, Repeat(13, 9)}, {9, Repeat(-21, 8)}, {7, Repeat(-19, 9)}, {8, Repeat(11, 8)}},
       9,
       0},
      {"O, empty board", {}, 2, false, {{2, Repeat(-21, 9)}}, 2, 0},
      {"I, empty board", {}, 6, false, {{6, Repeat(-23, 7)}, {18, Repeat(-17, 10)}}, 6, 0},
      {"I, bottom row full but the last column",
       {"#########."},
       6,
       false,
       {{6, Join(Repeat(-19, 6), {-3})}, {18, Join(Repeat(-10, 9), {-15})}},
       6,
       0},
      {"O with the look-ahead", {}, 2, true, {{2, Repeat(-29, 9)}}, 2, 0},
      {"S with the look-ahead", {}, 4, true, {{4, Repeat(-3, 9)}, {14, Join({-6, -6}, Repeat(-7, 6))}}, 14, 2},
  };
  for (const Case& k : cases) {
    TestBoards boards(10, 25);
    TestBoards::Draw(boards.copy, k.picture);
    Events.clear();
    RECURS = k.recurs;
    SearchOrientation = k.orientation;
    FindPlacement();
    for (const auto& [o, want] : k.values) EXPECT_EQ(Values(k.recurs ? 2 : 0, o), want) << k.what << " o " << o;
    EXPECT_EQ(BestOrientation, k.bestOrientation) << k.what;
    EXPECT_EQ(BestColumn, k.bestColumn) << k.what;
    EXPECT_TRUE(DoneSignalled()) << k.what;
  }
}

TEST_F(Search, LookAheadTakesEachPieceAtItsBest) {
  TestBoards boards(10, 25);
  RECURS = 1;
  SearchOrientation = 2;
  FindPlacement();
  // The follow-ups of the first placement, the O in column 0.
  std::map<int32_t, int32_t> best;
  for (const Event& e : Events) {
    if (e.level == 2) break;
    if (e.level != 1) continue;
    int32_t p = PieceOf(e.orientation);
    if (!best.count(p) || e.value < best[p]) best[p] = e.value;
  }
  std::map<int32_t, int32_t> want = {{0, -21}, {1, -21}, {2, -21}, {3, -21}, {4, -5}, {5, -5}, {6, -22}};
  EXPECT_EQ(best, want);
  EXPECT_EQ(SearchPlacements, 9u * (1 + 162));
}

TEST_F(Search, OrientationRestoredForOneTwoAndFourTurns) {
  for (int32_t o : {2, 6, 18, 4, 14, 0, 8, 13, 12}) {
    for (bool recurs : {false, true}) {
      TestBoards boards(6, 8);
      TestBoards::Draw(boards.copy, {"#..##.", "##.###"});
      RECURS = recurs;
      SearchOrientation = o;
      FindPlacement();
      EXPECT_EQ(SearchOrientation, o) << "recurs " << recurs;
    }
  }
}

// Columns full to the top: no box fits there even at row 0. Those
// placements are left out, and nothing is read or written above row 0
// (the boards are separate blocks, so the sanitizer would see it).
TEST_F(Search, BoxesThatFitNotEvenAtRowZeroAreLeftOut) {
  TestBoards boards(10, 6);
  for (int32_t r = 0; r < 6; ++r) {
    TestBoards::Set(boards.copy, 0, r);
    TestBoards::Set(boards.copy, 1, r);
  }
  for (bool recurs : {false, true}) {
    Events.clear();
    RECURS = recurs;
    SearchOrientation = 2;
    FindPlacement();
    std::vector<int32_t> first = Values(0, 2);
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(first[0], INT32_MIN);
    EXPECT_EQ(first[1], INT32_MIN);
    EXPECT_NE(first[2], INT32_MIN);
    EXPECT_EQ(BestOrientation, 2);
    EXPECT_EQ(BestColumn, 2);
  }
}

// After the first placement no piece but the upright I fits anywhere: six
// bests stay at the largest value and their sum needs more than 32 bits.
TEST_F(Search, LookAheadWithPiecesThatFitNowhere) {
  TestBoards boards(4, 4);
  for (int32_t r = 0; r < 4; ++r) {
    TestBoards::Set(boards.copy, 0, r);
    TestBoards::Set(boards.copy, 1, r);
  }
  RECURS = 1;
  SearchOrientation = 18;
  FindPlacement();
  // Column 2 leaves columns 0-2 full: height 4 at height weight 4, no hole.
  // The upright I in column 3 then clears the board (value 0).
  const int64_t sum = 6 * int64_t{INT32_MAX} + 0;
  const int32_t want = int32_t((2 * 16 + sum / 7) / 2);
  EXPECT_EQ(Values(0, 18), (std::vector<int32_t>{INT32_MIN, INT32_MIN, 16, 16}));
  EXPECT_EQ(Values(2, 18), (std::vector<int32_t>{want, want}));
  EXPECT_EQ(Values(0, 6), std::vector<int32_t>{INT32_MIN});
  EXPECT_EQ(BestOrientation, 18);
  EXPECT_EQ(BestColumn, 2);
}

TEST_F(Search, BadInputsMakeNoPlacement) {
  BestOrientation = 3;
  BestColumn = 4;
  for (int32_t o : {-1, 19, INT32_MAX}) {
    TestBoards boards(10, 25);
    SearchOrientation = o;
    FindPlacement();
    EXPECT_EQ(SearchPlacements, 0u);
    EXPECT_EQ(SearchOrientation, o);
  }
  {
    TestBoards boards(10, 25);
    PlacedBoard = nullptr;  // boards not made yet
    SearchOrientation = 0;
    FindPlacement();
    EXPECT_EQ(SearchPlacements, 0u);
  }
  EXPECT_EQ(BestOrientation, 3);
  EXPECT_EQ(BestColumn, 4);
}

TEST_F(Search, AbortBeforeTheFirstColumn) {
  TestBoards boards(10, 25);
  for (bool recurs : {false, true}) {
    RECURS = recurs;
    BestOrientation = 5;
    BestColumn = 3;
    SearchOrientation = 13;
    AbortSignals = SIGBREAKF_CTRL_F;
    FindPlacement();
    EXPECT_TRUE(Events.empty());
    EXPECT_EQ(SearchPlacements, 0u);
    EXPECT_EQ(BestOrientation, 5);
    EXPECT_EQ(BestColumn, 3);
    EXPECT_EQ(SearchOrientation, 13);
    EXPECT_FALSE(DoneSignalled());
  }
}

// Another thread raises the abort while placement n is being made (the
// observer holds the search there until it is raised; a look-ahead value
// is no placement): no later placement
// is begun and no done signal is sent.
TEST_F(Search, AbortFromAnotherThreadEndsWithinOnePlacement) {
  struct Case {
    bool recurs;
    size_t n;
  } cases[] = {{false, 3}, {true, 1}, {true, 200}, {true, 354}};
  static std::atomic<size_t> count;
  static std::atomic<bool> raise, raised;
  static size_t stopAt;
  for (const Case& k : cases) {
    TestBoards boards(20, 40);
    TestBoards::Draw(boards.copy, {"##.####.#####...###.", "###.###############."});
    count = 0;
    raise = raised = false;
    stopAt = k.n;
    SearchObserver = [](int32_t level, int32_t, int32_t, bool, int32_t) {
      if (level == 2 || ++count != stopAt) return;
      raise = true;
      while (!raised) std::this_thread::yield();
    };
    std::thread aborter([] {
      while (!raise) std::this_thread::yield();
      AbortSignals.fetch_or(SIGBREAKF_CTRL_F);
      raised = true;
    });
    RECURS = k.recurs;
    SearchOrientation = 0;
    FindPlacement();
    aborter.join();
    EXPECT_EQ(count, k.n) << "recurs " << k.recurs;
    EXPECT_EQ(SearchPlacements, k.n);
    EXPECT_EQ(SearchOrientation, 0);
    EXPECT_FALSE(DoneSignalled());
    AbortSignals = 0;
  }
}

}  // namespace
