// The placement search on hand-made boards: the values it gives each
// placement, the result, what it does at the top of the board, and the
// abort.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <map>
#include <thread>

#include "pieces/pieces.h"
#include "search/placement.h"
#include "tests/search/test_boards.h"

namespace {

struct Event {
  int32_t level, orientation, column;
  bool placed;
  int64_t value;
};
std::vector<Event> Events;
void Record(int32_t level, int32_t o, int32_t x, bool placed, int64_t value) {
  Events.push_back({level, o, x, placed, value});
}

// Values of one level for one orientation, column by column.
std::vector<int32_t> Values(int32_t level, int32_t o) {
  std::vector<int32_t> v;
  for (const Event& e : Events)
    if (e.level == level && e.orientation == o) v.push_back(e.placed ? int32_t(e.value) : INT32_MIN);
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

// A board for one search, watched by Record, with an abort word of its own.
struct Watched : TestBoards {
  std::atomic<uint32_t> abort{0};
  Watched(int32_t columns, int32_t rows) : TestBoards(columns, rows) {
    Events.clear();
    job.observer = Record;
    job.abort = &abort;
  }
};

std::vector<int32_t> Repeat(int32_t value, int32_t n) { return std::vector<int32_t>(n, value); }
std::vector<int32_t> Join(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Search, WorkedExamplesOnTenByTwentyFive) {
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
    Watched boards(10, 25);
    boards.Draw(boards.copy, k.picture);
    boards.job.lookAhead = k.recurs;
    boards.job.orientation = k.orientation;
    SearchResult r = boards.Search();
    for (const auto& [o, want] : k.values) EXPECT_EQ(Values(k.recurs ? 2 : 0, o), want) << k.what << " o " << o;
    EXPECT_TRUE(r.completed && r.found) << k.what;
    EXPECT_EQ(r.orientation, k.bestOrientation) << k.what;
    EXPECT_EQ(r.column, k.bestColumn) << k.what;
  }
}

TEST(Search, LookAheadTakesEachPieceAtItsBest) {
  Watched boards(10, 25);
  boards.job.lookAhead = true;
  boards.job.orientation = 2;
  SearchResult r = boards.Search();
  // The follow-ups of the first placement, the O in column 0.
  std::map<int32_t, int32_t> best;
  for (const Event& e : Events) {
    if (e.level == 2) break;
    if (e.level != 1) continue;
    int32_t p = PieceOf(e.orientation);
    if (!best.count(p) || e.value < best[p]) best[p] = int32_t(e.value);
  }
  std::map<int32_t, int32_t> want = {{0, -21}, {1, -21}, {2, -21}, {3, -21}, {4, -5}, {5, -5}, {6, -22}};
  EXPECT_EQ(best, want);
  EXPECT_EQ(r.placements, 9u * (1 + 162));
}

// Columns full to the top: no box fits there even at row 0. Those
// placements are left out, and nothing is read or written above row 0
// (the boards are separate blocks, so the sanitizer would see it).
TEST(Search, BoxesThatFitNotEvenAtRowZeroAreLeftOut) {
  for (bool recurs : {false, true}) {
    Watched boards(10, 6);
    for (int32_t r = 0; r < 6; ++r) {
      boards.Set(boards.copy, 0, r);
      boards.Set(boards.copy, 1, r);
    }
    boards.job.lookAhead = recurs;
    boards.job.orientation = 2;
    SearchResult result = boards.Search();
    std::vector<int32_t> first = Values(0, 2);
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(first[0], INT32_MIN);
    EXPECT_EQ(first[1], INT32_MIN);
    EXPECT_NE(first[2], INT32_MIN);
    EXPECT_EQ(result.orientation, 2);
    EXPECT_EQ(result.column, 2);
  }
}

// After the first placement no piece but the upright I fits anywhere: six
// bests stay at the largest value and their sum needs more than 32 bits.
TEST(Search, LookAheadWithPiecesThatFitNowhere) {
  Watched boards(4, 4);
  for (int32_t r = 0; r < 4; ++r) {
    boards.Set(boards.copy, 0, r);
    boards.Set(boards.copy, 1, r);
  }
  boards.job.lookAhead = true;
  boards.job.orientation = 18;
  SearchResult r = boards.Search();
  // Column 2 leaves columns 0-2 full: height 4 at height weight 4, no hole.
  // The upright I in column 3 then clears the board (value 0).
  const int64_t sum = 6 * int64_t{INT32_MAX} + 0;
  const int32_t want = int32_t((2 * 16 + sum / 7) / 2);
  EXPECT_EQ(Values(0, 18), (std::vector<int32_t>{INT32_MIN, INT32_MIN, 16, 16}));
  EXPECT_EQ(Values(2, 18), (std::vector<int32_t>{want, want}));
  EXPECT_EQ(Values(0, 6), std::vector<int32_t>{INT32_MIN});
  EXPECT_EQ(r.orientation, 18);
  EXPECT_EQ(r.column, 2);
}

TEST(Search, BadInputsMakeNoPlacement) {
  auto expectNothing = [](const SearchResult& r, const char* what) {
    EXPECT_EQ(r.placements, 0u) << what;
    EXPECT_FALSE(r.found) << what;
    EXPECT_TRUE(Events.empty()) << what;
  };
  for (int32_t o : {-1, 19, INT32_MAX}) {
    Watched boards(10, 25);
    boards.job.orientation = o;
    expectNothing(boards.Search(), "orientation");
  }
  {
    Watched boards(10, 25);
    boards.scratch.placed = nullptr;  // boards not made yet
    expectNothing(boards.Search(), "no scratch board");
  }
  {
    Watched boards(10, 25);
    boards.job.columns = 3;
    expectNothing(boards.Search(), "three columns");
  }
}

TEST(Search, AbortBeforeTheFirstColumn) {
  for (bool recurs : {false, true}) {
    Watched boards(10, 25);
    boards.job.lookAhead = recurs;
    boards.job.orientation = 13;
    boards.abort = 0x8000;
    SearchResult r = boards.Search();
    EXPECT_TRUE(Events.empty());
    EXPECT_EQ(r.placements, 0u);
    EXPECT_FALSE(r.found);
    EXPECT_FALSE(r.completed);
  }
}

// Another thread raises the abort while placement n is being made (the
// observer holds the search there until it is raised; a look-ahead value
// is no placement): no later placement is begun and the search reports
// itself abandoned.
TEST(Search, AbortFromAnotherThreadEndsWithinOnePlacement) {
  struct Case {
    bool recurs;
    size_t n;
  } cases[] = {{false, 3}, {true, 1}, {true, 200}, {true, 354}};
  static std::atomic<size_t> count;
  static std::atomic<bool> raise, raised;
  static size_t stopAt;
  static std::atomic<uint32_t>* word;
  for (const Case& k : cases) {
    Watched boards(20, 40);
    boards.Draw(boards.copy, {"##.####.#####...###.", "###.###############."});
    count = 0;
    raise = raised = false;
    stopAt = k.n;
    word = &boards.abort;
    boards.job.observer = [](int32_t level, int32_t, int32_t, bool, int64_t) {
      if (level == 2 || ++count != stopAt) return;
      raise = true;
      while (!raised) std::this_thread::yield();
    };
    std::thread aborter([] {
      while (!raise) std::this_thread::yield();
      word->fetch_or(0x8000);
      raised = true;
    });
    boards.job.lookAhead = k.recurs;
    boards.job.orientation = 0;
    SearchResult r = boards.Search();
    aborter.join();
    EXPECT_EQ(count, k.n) << "recurs " << k.recurs;
    EXPECT_EQ(r.placements, k.n);
    EXPECT_FALSE(r.completed);
  }
}

}  // namespace
