// The search task on real threads: job hand-over, abandoning a search for a
// newer job, the stop order, the end handshake, and the evaluation switch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "messaging/exec.h"
#include "search/search_task.h"

namespace {
using namespace std::chrono_literals;

// The O has one orientation: each search of it is 9 placements in columns
// 0..8, so a placement in column 0 starts a search. The row it reports tells
// the jobs apart.
constexpr int32_t PieceO = 2;

std::atomic<int> Starts{0};
std::atomic<int> Placements{0};
std::atomic<int32_t> LastStartRow{-1};
std::atomic<int32_t> GateRow{-1};   // a search with this row holds at its first placement
std::atomic<bool> Held{false};      // it is holding
std::atomic<bool> Release{false};

void Observe(int32_t level, int32_t, int32_t column, bool, int64_t) {
  if (level != 0) return;
  Placements.fetch_add(1);
  if (column != 0) return;
  Starts.fetch_add(1);
  LastStartRow.store(SearchRow);
  if (SearchRow == GateRow.load()) {
    Held.store(true);
    while (!Release.load()) std::this_thread::sleep_for(100us);
  }
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds within = 5000ms) {
  auto end = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

// The main task's received signals of mask, taken.
uint32_t Take(uint32_t mask) { return SetSignal(0, mask) & mask; }
bool Pending(uint32_t mask) { return (SetSignal(0, 0) & mask) != 0; }

bool TaskGone() {
  Forbid();
  bool gone = SearchTask == nullptr;
  Permit();
  return gone;
}

class SearchTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Columns = 10;
    Rows = 25;
    block = static_cast<uint8_t*>(AllocVec(size_t(SearchBlockSize(Columns, Rows)), MEMF_CLEAR));
    ASSERT_NE(block, nullptr);
    SetSearchBlock(block);
    RECURS = 0;
    STRONG = 0;
    Starts = Placements = 0;
    LastStartRow = GateRow = -1;
    Held = Release = false;
    SearchObserver = Observe;
    Take(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F);
    ASSERT_TRUE(StartSearchTask());
    EXPECT_EQ(SearchMainTask, FindTask(nullptr));
  }
  void TearDown() override {
    Release.store(true);
    StopSearchTask();
    EXPECT_TRUE(Eventually(TaskGone));
    SearchObserver = nullptr;
    STRONG = 0;
    SetSearchBlock(nullptr);
    FreeVec(block);
  }
  void Post(int32_t row) { PostSearchJob({uint32_t(row), PieceO, row, 0, 0}); }
  uint8_t* block = nullptr;
};

TEST_F(SearchTaskTest, AJobWhileWaitingGivesOneSearchAndOneDoneSignal) {
  Post(1);
  ASSERT_TRUE(Eventually([] { return Pending(SIGBREAKF_CTRL_F); }));
  EXPECT_EQ(Take(SIGBREAKF_CTRL_F), SIGBREAKF_CTRL_F);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Starts.load(), 1);
  EXPECT_EQ(Placements.load(), 9);
  EXPECT_FALSE(Pending(SIGBREAKF_CTRL_F));
  const SearchTaskResult result = TakeSearchResult();
  EXPECT_EQ(result.piece, 1u) << "the job's number comes back with its result";
  EXPECT_EQ(result.orientation, PieceO);
  EXPECT_EQ(result.column, 0);
}

TEST_F(SearchTaskTest, TwoJobsDuringASearchGiveOneNewSearchWithTheLastInputs) {
  GateRow.store(5);
  Post(5);
  ASSERT_TRUE(Eventually([] { return Held.load(); }));
  Post(6);
  Post(7);
  Release.store(true);
  ASSERT_TRUE(Eventually([] { return Pending(SIGBREAKF_CTRL_F); }));
  Take(SIGBREAKF_CTRL_F);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Starts.load(), 2) << "the abandoned search, then one for the newest job";
  EXPECT_EQ(LastStartRow.load(), 7);
  EXPECT_EQ(TakeSearchResult().piece, 7u);
  EXPECT_EQ(Placements.load(), 1 + 9) << "the abandoned search stops after the placement it was making";
  EXPECT_FALSE(Pending(SIGBREAKF_CTRL_F)) << "no done signal for the abandoned search";
}

TEST_F(SearchTaskTest, StopDuringASearchEndsItWithinOnePlacement) {
  GateRow.store(3);
  Post(3);
  ASSERT_TRUE(Eventually([] { return Held.load(); }));
  StopSearchTask();
  Release.store(true);
  ASSERT_TRUE(Eventually([] { return Pending(SIGBREAKF_CTRL_C); }));
  EXPECT_TRUE(TaskGone()) << "the handle is cleared before the main task hears of the end";
  AwaitSearchTaskEnd();  // returns at once now
  EXPECT_EQ(Placements.load(), 1);
  EXPECT_FALSE(Pending(SIGBREAKF_CTRL_F));
}

TEST_F(SearchTaskTest, StopAndJobTogetherBeforeTheFirstJobEndWithoutSearching) {
  Forbid();
  Signal(SearchTask, SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F);
  Permit();
  ASSERT_TRUE(Eventually([] { return Pending(SIGBREAKF_CTRL_C); }));
  EXPECT_TRUE(TaskGone());
  EXPECT_EQ(Placements.load(), 0);
  EXPECT_FALSE(Pending(SIGBREAKF_CTRL_F));
}

TEST_F(SearchTaskTest, ADoneSignalNotYetSeenIsDroppedWhenTheNextJobIsPosted) {
  Post(1);
  ASSERT_TRUE(Eventually([] { return Pending(SIGBREAKF_CTRL_F); }));
  GateRow.store(2);
  Post(2);
  EXPECT_FALSE(Pending(SIGBREAKF_CTRL_F)) << "the first job's done signal belongs to a stale job";
  ASSERT_TRUE(Eventually([] { return Held.load(); }));
  EXPECT_FALSE(Pending(SIGBREAKF_CTRL_F));
  Release.store(true);
  ASSERT_TRUE(Eventually([] { return Pending(SIGBREAKF_CTRL_F); }));
  EXPECT_EQ(LastStartRow.load(), 2);
}

TEST_F(SearchTaskTest, TheSearchReadsTheBoardOfTheJobNotOneWrittenLater) {
  // Four bottom rows full but column 0: the I stands upright in column 0 and
  // clears them. The board is then emptied while the search holds (where the
  // I would lie flat); the result still belongs to the board it took.
  for (int row = 21; row < 25; ++row) std::memset(ReceivedBoard + row * 10 + 1, 0xAF, 9);
  GateRow.store(4);
  PostSearchJob({1, 6, 4, 0, 0});
  ASSERT_TRUE(Eventually([] { return Held.load(); }));
  Forbid();
  std::memset(ReceivedBoard, 0, 250);
  Permit();
  Release.store(true);
  ASSERT_TRUE(Eventually([] { return Pending(SIGBREAKF_CTRL_F); }));
  EXPECT_EQ(TakeSearchResult().orientation, 18);
  EXPECT_EQ(TakeSearchResult().column, 0);
}

// The search task values placements the way STRONG says: its results are
// FindPlacement's with that evaluation, on a board where the two differ (the
// flat I in column 3, or upright into the gap of column 9). The main task's
// own search, which STRONG without RECURS makes on boards this small, gives
// the same.
TEST_F(SearchTaskTest, StrongChoosesTheStrongEvaluation) {
  const char* rows[] = {"#.........", "##.######."};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 10; ++c) ReceivedBoard[(23 + r) * 10 + c] = rows[r][c] == '#' ? 0xF7 : 0;
  std::vector<uint8_t> board(ReceivedBoard, ReceivedBoard + 250), placed(250), lookahead(250);
  std::vector<uint64_t> summaries(SearchSummaryBytes(10, 25) / 8 + 1);
  SearchScratch scratch{placed.data(), lookahead.data(), summaries.data()};
  SearchJob job;
  job.columns = 10;
  job.rows = 25;
  job.board = board.data();
  job.orientation = 6;
  job.row = 1;
  SearchResult plain = FindPlacement(job, &scratch);
  job.evaluation = SearchEvaluation::Strong;
  SearchResult strong = FindPlacement(job, &scratch);
  ASSERT_TRUE(plain.orientation != strong.orientation || plain.column != strong.column);

  for (int32_t on : {0, 1}) {
    STRONG = on;
    PostSearchJob({1, 6, 1, 0, 0});
    ASSERT_TRUE(Eventually([] { return Pending(SIGBREAKF_CTRL_F); }));
    Take(SIGBREAKF_CTRL_F);
    const SearchResult& want = on ? strong : plain;
    EXPECT_EQ(TakeSearchResult().orientation, want.orientation) << "STRONG " << on;
    EXPECT_EQ(TakeSearchResult().column, want.column) << "STRONG " << on;
    EXPECT_EQ(SearchesOnMainTask(), on != 0) << "10 x 25 is within the main task's boards";
    if (!on) continue;
    // The search task waits: the main task's own search, with its number.
    const SearchTaskResult here = SearchOnMainTask({2, 6, 1, 0, 0});
    EXPECT_EQ(here.piece, 2u);
    EXPECT_EQ(here.orientation, want.orientation);
    EXPECT_EQ(here.column, want.column);
  }
  RECURS = 1;
  EXPECT_FALSE(SearchesOnMainTask()) << "the look-ahead stays on the search task";
  RECURS = 0;
  Columns = 20;  // 500 cells: past the main task's boards
  EXPECT_FALSE(SearchesOnMainTask());
  Columns = 10;
}

// The block holds the received board, the three search boards back to back
// and the summaries, all inside its size.
TEST(SearchBlock, LayoutInsideItsSize) {
  Columns = 7;
  Rows = 9;
  const uint64_t size = SearchBlockSize(7, 9);
  ASSERT_GE(size, 4u * 63 + SearchSummaryBytes(7, 9));
  std::vector<uint8_t> block(size);
  SetSearchBlock(block.data());
  EXPECT_EQ(ReceivedBoard, block.data());
  EXPECT_EQ(SearchBoards, block.data() + 63);
  EXPECT_EQ(BoardCopy, SearchBoards);
  EXPECT_EQ(PlacedBoard, SearchBoards + 63);
  EXPECT_EQ(LookaheadBoard, SearchBoards + 126);
  SetSearchBlock(nullptr);
  EXPECT_EQ(BoardCopy, nullptr);
  EXPECT_EQ(PlacedBoard, nullptr);
  EXPECT_EQ(SearchBlockSize(3, 9), 0u);
  EXPECT_EQ(SearchBlockSize(4, 8192), 0u);
}

}  // namespace
