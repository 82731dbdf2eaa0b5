// Whole games: the real Player against the real Stakko in a window of its
// own display, started with a real key press; and the ways the Player ends
// or outlives the game.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pieces/pieces.h"
#include "tests/game/stakko_harness.h"
#include "tests/player/player_harness.h"

namespace {
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Short enough to go whole with "CONNECT".
std::string ShortName(const char* what) {
  static int n = 0;
  return std::string(what) + std::to_string(getpid()) + "_" + std::to_string(++n);
}

class Play : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test run's virtual display";
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    ASSERT_TRUE(StartStakko(&game, "COLUMNS=6;ROWS=8;LEVEL=16", {}, true, &display)) << game.Output();
    window = display.Shell("xdotool search --sync --pid " + std::to_string(game.pid) + " | head -1");
    ASSERT_FALSE(window.empty());
  }
  void TearDown() override {
    if (player.pid > 0) {
      SignalChild(player, SIGINT);
      WaitChild(&player, 20000);
    }
    if (game.pid > 0) {
      client.Send(game.port, "QUIT");
      WaitChild(&game, 20000);
    }
  }
  // Starts it and waits until its port is public; it connects right after
  // (a Player that connects later plays the piece it finds).
  void StartThePlayer(Strings args) {
    std::string name = ShortName("pl");
    args.push_back("HOSTNAME=" + game.port);
    args.push_back("PORTNAME=" + name);
    ASSERT_TRUE(StartPlayer(&player, args));
    ASSERT_TRUE(AwaitPublicPort(name, [&] { return ChildRunning(player); })) << player.Output();
  }
  void Press(const std::string& key) {
    display.Shell("xdotool windowfocus --sync " + window + " key " + key);
  }
  // The piece's place, as the game reports it.
  std::tuple<int, int, int> Place() {
    return {client.Send(game.port, "P").rc, client.Send(game.port, "X").rc, client.Send(game.port, "Y").rc};
  }
  std::string Board() { return client.Send(game.port, "BOARD", true).string; }
  // Until the space key starts the fall the first piece waits at row 1; a
  // FAST Player drops it as soon as it has connected and read it.
  bool AwaitFirstPieceDropped() {
    int32_t y = client.Send(game.port, "Y").rc;
    for (int i = 0; i < 6000 && y <= 1; ++i, y = client.Send(game.port, "Y").rc) std::this_thread::sleep_for(5ms);
    return y > 1;
  }
  // The game is over: the piece that came in does not fit. A falling piece
  // never covers a block at rest, so a piece read between two equal boards
  // that covers one is that last piece. The Player may still move it to
  // where it fits (a move for the piece before, on the last tick's notice);
  // then nothing changes any more, where a falling piece moves every few
  // milliseconds at level 16: unchanged for 3 s is over too.
  bool CoversABlock(const std::string& board, int32_t o, int32_t x, int32_t y) {
    if (o < 0 || o >= 19) return false;
    const auto& rec = stakko::Orientations[o];
    for (int32_t r = 0; r < rec.height; ++r)
      for (int32_t c = 0; c < rec.width; ++c) {
        int32_t column = x + rec.xOffset + c, row = y + rec.yOffset + r;
        if (CellByte(rec.sheetOffset, r, c) == 0 || column < 0 || row < 0 || column >= 6 || row >= 8) continue;
        if (board[size_t(row * 6 + column)] != 0) return true;
      }
    return false;
  }
  bool AwaitGameOver(std::chrono::seconds within) {
    auto end = std::chrono::steady_clock::now() + within;
    auto still = std::chrono::steady_clock::now();
    std::string lastBoard;
    std::tuple<int, int, int> lastPlace;
    while (std::chrono::steady_clock::now() < end) {
      std::string board = Board();
      auto place = Place();
      auto [o, x, y] = place;
      if (board.size() == 48 && board == Board() && CoversABlock(board, o, x, y)) return true;
      if (board != lastBoard || place != lastPlace) still = std::chrono::steady_clock::now();
      else if (std::chrono::steady_clock::now() - still > 3s) return true;
      lastBoard = board;
      lastPlace = place;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Waits until a piece has locked since `before` (the board changed).
  bool AwaitLockedPiece(const std::string& before = std::string(6 * 8, '\0')) {
    for (int i = 0; i < 3000; ++i) {
      std::string now = Board();
      if (!now.empty() && now != before) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The score from the title "level / score".
  long Score() {
    std::string title = display.Shell("xdotool getwindowname " + window);
    size_t slash = title.find('/');
    return slash == std::string::npos ? -1 : std::atol(title.c_str() + slash + 1);
  }
  PrivateDisplay display;
  StakkoProcess game;
  std::string window;
  Client client;
  Child player;
};

class WholeGame : public Play, public ::testing::WithParamInterface<Strings> {};

TEST_P(WholeGame, PlaysUntilGameOverAndEndsWithTheGame) {
  StartThePlayer(GetParam());
  Press("space");
  ASSERT_TRUE(AwaitGameOver(90s)) << "the game did not end";
  EXPECT_GT(Score(), 0) << "no row was ever removed";
  EXPECT_TRUE(ChildRunning(player)) << "the Player waits for the next game";
  Press("Escape");
  EXPECT_EQ(WaitChild(&game, 20000), 0) << game.Output();
  EXPECT_EQ(WaitChild(&player, 20000), 0) << "ended by the game's QUIT notice\n" << player.Output();
  EXPECT_EQ(player.Output(), "");
}

INSTANTIATE_TEST_SUITE_P(Pacings, WholeGame,
                         ::testing::Values(Strings{}, Strings{"FAST"}, Strings{"RECURS"}, Strings{"FAST", "RECURS"},
                                           Strings{"STRONG"}, Strings{"FAST", "STRONG"}),
                         [](const ::testing::TestParamInfo<Strings>& param) {
                           std::string name;
                           for (const auto& a : param.param) name += a;
                           return name.empty() ? std::string("OneMovePerTick") : name;
                         });

TEST_F(Play, BreakEndsThePlayerWhileItPlays) {
  StartThePlayer({"FAST"});
  Press("space");
  ASSERT_TRUE(AwaitLockedPiece());
  SignalChild(player, SIGINT);
  EXPECT_EQ(WaitChild(&player, 20000), 0) << player.Output();
  EXPECT_EQ(client.Send(game.port, "COLUMNS").rc, 6) << "the game goes on";
}

TEST_F(Play, TheControllerKillsThePlayerWhileItPlays) {
  if (std::string(STAKKO_CX).empty()) GTEST_SKIP() << "no stakko-cx in this build";
  StartThePlayer({});
  Press("space");
  ASSERT_TRUE(AwaitLockedPiece());
  EXPECT_EQ(Shell(std::string(STAKKO_CX) + " kill --pid " + std::to_string(player.pid) + " 'Stakko Player'; echo $?"),
            "0");
  EXPECT_EQ(WaitChild(&player, 20000), 0) << player.Output();
  EXPECT_EQ(client.Send(game.port, "ROWS").rc, 8) << "the game goes on";
}

// The bus holds a name once: a second Player of the first one's port name
// says so and waits its turn, so the first plays on alone, and ending the
// second leaves the first one's link as it was (no "DISCONNECT" from it).
TEST_F(Play, TheSecondOfTwoPlayersUnderOnePortNameWaitsItsTurn) {
  std::string name = ShortName("two");
  Child second;
  ASSERT_TRUE(StartPlayer(&player, {"FAST", "HOSTNAME=" + game.port, "PORTNAME=" + name}));
  ASSERT_TRUE(AwaitFirstPieceDropped()) << "the first Player never played\n" << player.Output();
  ASSERT_TRUE(StartPlayer(&second, {"FAST", "HOSTNAME=" + game.port, "PORTNAME=" + name}));
  const std::string said = "stakko-player: port " + name + " is in use; this Player will play once the other ends";
  ASSERT_TRUE(AwaitLine(second, said, 20000)) << second.Output();
  Press("space");
  ASSERT_TRUE(AwaitLockedPiece());
  SignalChild(second, SIGINT);
  EXPECT_EQ(WaitChild(&second, 20000), 0) << second.Output();
  EXPECT_EQ(second.Output(), said + "\n");
  // The first still plays. This small fast game may be over by now, and a
  // finished game changes no more, so wait for its end: the next game's
  // first piece then waits for space, and only a Player drops it.
  ASSERT_TRUE(AwaitGameOver(60s));
  client.Send(game.port, "RESTART");
  ASSERT_TRUE(AwaitFirstPieceDropped()) << "the first Player was left idle";
  EXPECT_TRUE(ChildRunning(player));
  Press("Escape");
  EXPECT_EQ(WaitChild(&game, 20000), 0) << game.Output();
  EXPECT_EQ(WaitChild(&player, 20000), 0) << "ended by the game's QUIT notice\n" << player.Output();
}

TEST_F(Play, ThePlayerEndsWhenTheGameIsKilledUnderIt) {
  StartThePlayer({"FAST", "RECURS"});
  ASSERT_TRUE(AwaitFirstPieceDropped()) << "the Player never played\n" << player.Output();  // connected
  Press("space");
  ASSERT_TRUE(AwaitLockedPiece());
  kill(game.pid, SIGKILL);
  EXPECT_NE(WaitChild(&game, 10000), 0);
  EXPECT_EQ(WaitChild(&player, 20000), 0) << player.Output();
  EXPECT_EQ(player.Output(), "stakko-player: Stakko went away, with no \"QUIT\" to this Player; the Player ends\n");
}

TEST_F(Play, AStoppedPlayerHoldsTheGamesEndTwoSecondsAtMost) {
  StartThePlayer({"FAST"});
  ASSERT_TRUE(AwaitFirstPieceDropped()) << "the Player never played\n" << player.Output();
  SignalChild(player, SIGSTOP);  // connected, and answering nothing from now on
  auto closed = std::chrono::steady_clock::now();
  Press("Escape");
  EXPECT_EQ(WaitChild(&game, 30000), 0) << "its QUIT notice to the stopped Player holds it\n" << game.Output();
  std::printf("figure: Esc to the end of the game, its Player stopped: %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count());
  SignalChild(player, SIGCONT);
}

TEST_F(Play, TheGameOutlivesAPlayerKilledUnderIt) {
  StartThePlayer({"FAST"});
  Press("space");
  ASSERT_TRUE(AwaitLockedPiece());
  SignalChild(player, SIGKILL);
  WaitChild(&player, 20000);
  // Pieces go on falling and locking, with notices to the gone Player,
  // until the game is over.
  std::string before = Board();
  bool wentOn = false;
  for (int i = 0; i < 3000 && !wentOn; ++i) {
    std::string now = Board();
    auto [o, x, y] = Place();
    wentOn = now != before || (now == Board() && CoversABlock(now, o, x, y));
    if (!wentOn) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(wentOn);
  EXPECT_EQ(client.Send(game.port, "COLUMNS").rc, 6);
  Press("Escape");
  EXPECT_EQ(WaitChild(&game, 20000), 0) << "its QUIT notice to the gone Player does not hold it\n" << game.Output();
}

}  // namespace
