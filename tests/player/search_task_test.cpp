// The search task on real threads: job hand-over, abandoning a search for a
// newer job, the stop order, the end handshake; and NextMove's commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "messaging/exec.h"
#include "search/boards.h"
#include "search/moves.h"
#include "search/placement.h"
#include "search/search_task.h"

// NextMove posts through the game link; here the commands are only recorded.
std::vector<std::string> SentCommands;
bool SendCommand(const char* text, int32_t length, bool) {
  SentCommands.emplace_back(text, size_t(length));
  return true;
}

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

void Observe(int32_t level, int32_t, int32_t column, bool, int32_t) {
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
    SetSearchBlock(nullptr);
    FreeVec(block);
  }
  void Post(int32_t row) {
    PieceOrientation.store(PieceO);
    PieceY.store(row);
    PostSearchJob();
  }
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
  EXPECT_EQ(BestOrientation, PieceO);
  EXPECT_EQ(BestColumn, 0);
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
  PieceOrientation.store(PieceO);
  PieceY.store(1);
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
  PieceOrientation.store(6);
  PieceY.store(4);
  PostSearchJob();
  ASSERT_TRUE(Eventually([] { return Held.load(); }));
  Forbid();
  std::memset(ReceivedBoard, 0, 250);
  Permit();
  Release.store(true);
  ASSERT_TRUE(Eventually([] { return Pending(SIGBREAKF_CTRL_F); }));
  EXPECT_EQ(BestOrientation, 18);
  EXPECT_EQ(BestColumn, 0);
}

// NextMove: the commands for a piece, and where it leaves its record.
TEST(NextMove, SendsRotationsThenStepsThenDrop) {
  struct Case {
    int32_t orientation, x, bestOrientation, bestColumn;
    std::vector<std::string> commands;
    int32_t endX;
  };
  const Case cases[] = {
      // The J entering in orientation 0 at x 4, best in orientation 9 at column 0.
      {0, 4, 9, 0, {"ROT", "LEFT", "LEFT", "LEFT", "LEFT", "DROP"}, 0},
      // The T in orientation 1 stands in box column 5 (xOffset 1) ...
      {1, 4, 1, 5, {"DROP"}, 4},
      {1, 4, 1, 7, {"RIGHT", "RIGHT", "DROP"}, 6},
      // ... and once turned to 11, in box column 4.
      {1, 4, 11, 4, {"ROT", "DROP"}, 4},
      {1, 4, 11, 5, {"ROT", "RIGHT", "DROP"}, 5},
      // The L turned three times.
      {3, 4, 10, 7, {"ROT", "ROT", "ROT", "RIGHT", "RIGHT", "RIGHT", "DROP"}, 7},
      // An orientation the O cannot take (an earlier search's result): no rotation.
      {2, 4, 9, 2, {"LEFT", "LEFT", "DROP"}, 2},
  };
  for (const auto& c : cases) {
    SentCommands.clear();
    PieceOrientation.store(c.orientation);
    PieceX.store(c.x);
    BestOrientation = c.bestOrientation;
    BestColumn = c.bestColumn;
    int calls = 0;
    while (NextMove() && ++calls < 20) {
    }
    EXPECT_EQ(SentCommands, c.commands) << "orientation " << c.orientation << " to " << c.bestOrientation;
    EXPECT_EQ(PieceX.load(), c.endX);
    if (c.orientation != 2) {
      EXPECT_EQ(PieceOrientation.load(), c.bestOrientation);
    }
  }
}

}  // namespace
