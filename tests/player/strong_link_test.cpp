// The Player with STRONG against the fake game process on the test bus: it
// reads each piece in one exchange and takes the returns in any order, a
// failed post drops that reading, and it searches from the row the piece
// will be at: the rows counted from tick notices since "Y" plus the lag its
// moves took on the pieces before.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "player/moves.h"
#include "search/placement.h"
#include "tests/player/player_harness.h"
#include "tests/search/test_boards.h"

namespace {
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const Strings Reading = {"BOARD", "P", "X", "Y"};

bool IsMove(const std::string& c) { return c == "ROT" || c == "LEFT" || c == "RIGHT" || c == "DROP"; }

Strings Moves(const Strings& commands, size_t from = 0) {
  Strings moves;
  for (size_t i = from; i < commands.size(); ++i)
    if (IsMove(commands[i])) moves.push_back(commands[i]);
  return moves;
}

// The reading commands the fake game holds, in the order they arrived.
Strings Held(const Child& game) {
  Strings held;
  for (const auto& line : game.Lines())
    if (line.rfind("held ", 0) == 0) held.push_back(line.substr(5));
  return held;
}

bool Await(const std::function<bool()>& done, int ms = 20000) {
  for (int i = 0; i < ms; i += 5) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

size_t Drops(const Child& game) {
  Strings got = Commands(game);
  return size_t(std::count(got.begin(), got.end(), "DROP"));
}

// The board of these tests, 10 x 25: a tower in column 3 from row 6 down
// and the columns right of it five rows high, so the deep left side is the
// best place for the J while it can still pass over the tower.
struct Fill {
  int32_t column, row;
};
const std::vector<Fill> Tower = {{3, 6}, {4, 20}, {5, 20}, {6, 20}, {7, 20}, {8, 20}, {9, 20}};

// What the Player is to send for the J entering at x 4, row 1, searched
// from the arrival row at the pacing.
Strings ExpectedMoves(const std::vector<Fill>& fills, int32_t arrival, SearchPacing pacing) {
  TestBoards boards(10, 25);
  for (const Fill& f : fills)
    for (int32_t r = f.row; r < 25; ++r) boards.Set(boards.copy, f.column, r);
  boards.job.evaluation = SearchEvaluation::Strong;
  boards.job.orientation = 0;
  boards.job.row = 1;
  boards.job.x = 4;
  boards.job.arrival = arrival;
  boards.job.pacing = pacing;
  const SearchResult best = boards.Search();
  Strings moves;
  PieceRecord piece{0, 4};
  auto note = [](const char* text, int32_t length, void* data) {
    static_cast<Strings*>(data)->emplace_back(text, size_t(length));
    return true;
  };
  while (NextMove(best.orientation, best.column, &piece, note, &moves)) {
  }
  return moves;
}

class StrongLink : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }
  void Stop() { StopPlayerAndFakeGame(&player, &game); }
  // The fake game holding the reading commands, and the Player with STRONG;
  // returns once the link is made and the first reading is held.
  void Start(Strings playerArgs, const Strings& env = {}, const std::vector<Fill>& fills = {}) {
    ++starts;
    gamePort = UniqueName("sgame" + std::to_string(starts));
    playerPort = UniqueName("splay" + std::to_string(starts));
    ASSERT_TRUE(StartFakeGame(&game, gamePort, {"holdreading=1"})) << game.Output();
    for (const Fill& f : fills)
      ASSERT_TRUE(CueAndAwait(game, "set fill " + std::to_string(f.column) + " " + std::to_string(f.row)));
    playerArgs.push_back("STRONG");
    playerArgs.push_back("HOSTNAME=" + gamePort);
    playerArgs.push_back("PORTNAME=" + playerPort);
    ASSERT_TRUE(StartPlayer(&player, playerArgs, env));
    ASSERT_TRUE(AwaitLine(game, "cmd TOP", 20000)) << game.Output();
    ASSERT_TRUE(Await([&] { return Held(game).size() >= 4; })) << game.Output();
  }
  // One notice to the Player; waits for its return, by which time the
  // Player has handled every return and notice the game sent before it.
  void Notice(const std::string& text, int rc = 0) { ASSERT_TRUE(NoticeAndAwait(game, text, rc)) << game.Output(); }
  void Barrier() { Notice("BARRIER", 5); }
  void Answer(const std::string& text) { ASSERT_TRUE(CueAndAwait(game, "answer " + text)) << game.Output(); }
  void AnswerReading() {
    for (const std::string& text : Reading) Answer(text);
  }
  // The scripted game moves its piece with the moves: the next piece enters
  // as the J at x 4 again.
  void NextJ() {
    ASSERT_TRUE(CueAndAwait(game, "set p 0"));
    ASSERT_TRUE(CueAndAwait(game, "set x 4"));
  }
  // One move a tick notice until the "DROP" is in. The tick notices sent
  // until the first move came: those before the search's result count as
  // fall steps too.
  int32_t TickUntilDrop(size_t drops) {
    int32_t untilFirst = 0;
    const size_t moves = Moves(Commands(game)).size();
    for (int i = 0; i < 1000 && Drops(game) < drops && !HasFatalFailure(); ++i) {
      Notice("TOP");
      if (Moves(Commands(game)).size() == moves) ++untilFirst;
    }
    return untilFirst + 1;
  }

  Child game, player;
  int starts = 0;
  std::string gamePort, playerPort;
};

// Each reading is "BOARD", "P", "X" and "Y" posted before any is answered;
// the job comes with the last return, whichever it is, in all 24 orders.
TEST_F(StrongLink, ReadsInOneExchangeAndTakesTheReturnsInAnyOrder) {
  Start({"FAST"});
  EXPECT_EQ(Held(game), Reading) << "all four out before any answer";
  const Strings expected = ExpectedMoves({}, 1, SearchPacing::AtOnce);
  std::vector<int> order = {0, 1, 2, 3};
  size_t round = 0;
  do {
    if (round > 0) {
      NextJ();
      Notice("NEWP");
      ASSERT_TRUE(Await([&] { return Held(game).size() >= 4 * (round + 1); })) << game.Output();
    }
    const size_t drops = Drops(game);
    for (int i = 0; i < 3; ++i) Answer(Reading[size_t(order[size_t(i)])]);
    Barrier();
    EXPECT_EQ(Drops(game), drops) << "no job before the last return, round " << round;
    const size_t before = Commands(game).size();
    Answer(Reading[size_t(order[3])]);
    ASSERT_TRUE(Await([&] { return Drops(game) > drops; })) << game.Output();
    EXPECT_EQ(Moves(Commands(game), before), expected) << "round " << round;
    ++round;
  } while (std::next_permutation(order.begin(), order.end()));
}

// The Player's messages are "COLUMNS", "ROWS", "CONNECT", the first
// reading's four and "TOP" (1 to 8), the "NEWP" notice as it arrives (9),
// so the reading it brings is 10 to 13: the one that cannot be made stops
// that reading there, and its returns bring no job. The "NEWP" dropped the
// first reading, so its returns bring none either; the next reading plays.
TEST_F(StrongLink, AFailedPostDropsThatReading) {
  for (int failing = 10; failing <= 13; ++failing) {
    Start({"FAST"}, {"STAKKO_FAIL=rexxmsg:" + std::to_string(failing)});
    Notice("NEWP");
    Barrier();
    const Strings posted(Reading.begin(), Reading.begin() + (failing - 10));
    Strings want = Reading;
    want.insert(want.end(), posted.begin(), posted.end());
    EXPECT_EQ(Held(game), want) << "failing " << failing;
    AnswerReading();
    for (const std::string& text : posted) Answer(text);
    Barrier();
    EXPECT_EQ(Drops(game), 0u) << "the reading the NEWP dropped and the broken one: failing " << failing;
    NextJ();
    Notice("NEWP");
    ASSERT_TRUE(Await([&] { return Held(game).size() >= want.size() + 4; })) << game.Output();
    AnswerReading();
    EXPECT_TRUE(Await([&] { return Drops(game) >= 1; })) << "failing " << failing << "\n" << game.Output();
    Barrier();
    EXPECT_EQ(Drops(game), 1u) << "only the last reading brought a job: failing " << failing;
    Stop();
  }
}

// Tick notices that come after the return of "Y" and before the reading is
// complete are rows the piece has fallen: the search starts that much
// lower, where the tower keeps it from the left side.
TEST_F(StrongLink, CountsTheRowsFallenSinceTheReturnOfY) {
  const Strings high = ExpectedMoves(Tower, 1, SearchPacing::AtOnce), low = ExpectedMoves(Tower, 5, SearchPacing::AtOnce);
  ASSERT_NE(high, low) << "the board must tell the rows apart";
  for (int32_t ticks : {0, 4}) {
    Start({"FAST"}, {}, Tower);
    Answer("Y");
    for (int32_t i = 0; i < ticks; ++i) Notice("TOP");
    Answer("BOARD");
    Answer("P");
    Answer("X");
    ASSERT_TRUE(Await([&] { return Drops(game) == 1; })) << game.Output();
    EXPECT_EQ(Moves(Commands(game)), ticks == 0 ? high : low) << ticks << " ticks";
    Stop();
  }
}

// The fall steps a piece's first move took to land (the tick notices the
// game sent before answering it) are the lag the next piece is searched
// with, for both pacings.
TEST_F(StrongLink, SearchesTheNextPieceWithTheLagTheMovesTook) {
  struct Case {
    bool fast;
    int32_t ticks;  // tick notices before the game answers the first move
  } cases[] = {{true, 0}, {true, 4}, {false, 0}, {false, 3}};
  for (const Case& k : cases) {
    const SearchPacing pacing = k.fast ? SearchPacing::AtOnce : SearchPacing::OneAStep;
    if (k.fast && k.ticks > 0) ASSERT_NE(ExpectedMoves(Tower, 1, pacing), ExpectedMoves(Tower, 1 + k.ticks, pacing));
    Start(k.fast ? Strings{"FAST"} : Strings{}, {}, Tower);
    ASSERT_TRUE(CueAndAwait(game, "set topsbeforemove " + std::to_string(k.ticks)));
    AnswerReading();
    // The lag: at one a step, the tick notice that sends the first move is
    // the fall before it, and those before it (while the search ran) are lag.
    int32_t lag = k.ticks, early = 0;
    if (k.fast) ASSERT_TRUE(Await([&] { return Drops(game) == 1; })) << game.Output();
    else early = TickUntilDrop(1) - 1;
    lag += early;
    // No lag is known yet; tick notices that came before the search's result
    // had the piece searched again from up to that many rows lower.
    bool searched = false;
    for (int32_t row = 1; row <= 1 + early; ++row) searched |= Moves(Commands(game)) == ExpectedMoves(Tower, row, pacing);
    EXPECT_TRUE(searched) << "the first piece: " << ::testing::PrintToString(Moves(Commands(game)));

    NextJ();
    Notice("NEWP");
    ASSERT_TRUE(Await([&] { return Held(game).size() >= 8; })) << game.Output();
    const size_t before = Commands(game).size();
    AnswerReading();
    if (k.fast) ASSERT_TRUE(Await([&] { return Drops(game) == 2; })) << game.Output();
    else TickUntilDrop(2);
    EXPECT_EQ(Moves(Commands(game), before), ExpectedMoves(Tower, 1 + lag, pacing))
        << (k.fast ? "FAST" : "one a step") << ", " << k.ticks << " ticks";
    Stop();
  }
}

}  // namespace
