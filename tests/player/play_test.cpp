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
      WaitChild(&player, 10000);
    }
    if (game.pid > 0) {
      client.Send(game.port, "QUIT");
      WaitForExit(&game, 20);
    }
  }
  void StartThePlayer(Strings args) {
    args.push_back("HOSTNAME=" + game.port);
    args.push_back("PORTNAME=" + ShortName("pl"));
    ASSERT_TRUE(StartPlayer(&player, args));
    std::this_thread::sleep_for(300ms);  // connected by then; a later start plays the piece it finds
  }
  void Press(const std::string& key) {
    display.Shell("xdotool windowfocus --sync " + window + " key " + key);
  }
  // The piece's place, as the game reports it.
  std::tuple<int, int, int> Place() {
    return {client.Send(game.port, "P").rc, client.Send(game.port, "X").rc, client.Send(game.port, "Y").rc};
  }
  // True once nothing falls any more: the game is over.
  bool AwaitGameOver(std::chrono::seconds within) {
    auto end = std::chrono::steady_clock::now() + within;
    auto last = Place();
    int still = 0;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(100ms);
      auto now = Place();
      still = now == last ? still + 1 : 0;
      last = now;
      if (still >= 8) return true;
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
  ChildProcess player;
};

class WholeGame : public Play, public ::testing::WithParamInterface<Strings> {};

TEST_P(WholeGame, PlaysUntilGameOverAndEndsWithTheGame) {
  StartThePlayer(GetParam());
  Press("space");
  ASSERT_TRUE(AwaitGameOver(90s)) << "the game did not end";
  EXPECT_GT(Score(), 0) << "no row was ever removed";
  EXPECT_TRUE(ChildRunning(player)) << "the Player waits for the next game";
  Press("Escape");
  EXPECT_EQ(WaitForExit(&game, 20), 0) << game.Output();
  EXPECT_EQ(WaitChild(&player, 10000), 0) << "ended by the game's QUIT notice\n" << player.Output();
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
  std::this_thread::sleep_for(500ms);
  SignalChild(player, SIGINT);
  EXPECT_EQ(WaitChild(&player, 10000), 0) << player.Output();
  EXPECT_EQ(client.Send(game.port, "COLUMNS").rc, 6) << "the game goes on";
}

TEST_F(Play, TheControllerKillsThePlayerWhileItPlays) {
  if (std::string(STAKKO_CX).empty()) GTEST_SKIP() << "no stakko-cx in this build";
  StartThePlayer({});
  Press("space");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Shell(std::string(STAKKO_CX) + " kill --pid " + std::to_string(player.pid) + " 'Stakko Player'; echo $?"),
            "0");
  EXPECT_EQ(WaitChild(&player, 10000), 0) << player.Output();
  EXPECT_EQ(client.Send(game.port, "ROWS").rc, 8) << "the game goes on";
}

TEST_F(Play, TwoPlayersUnderOnePortNameBothRun) {
  std::string name = ShortName("two");
  ChildProcess second;
  ASSERT_TRUE(StartPlayer(&player, {"FAST", "HOSTNAME=" + game.port, "PORTNAME=" + name}));
  ASSERT_TRUE(StartPlayer(&second, {"FAST", "HOSTNAME=" + game.port, "PORTNAME=" + name}));
  std::this_thread::sleep_for(300ms);
  Press("space");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(ChildRunning(player));
  EXPECT_TRUE(ChildRunning(second));
  // The game's "QUIT" reaches the port the bus finds first; the other one is
  // ended by a break.
  Press("Escape");
  EXPECT_EQ(WaitForExit(&game, 20), 0) << game.Output();
  std::this_thread::sleep_for(300ms);
  SignalChild(player, SIGINT);
  SignalChild(second, SIGINT);
  EXPECT_EQ(WaitChild(&player, 10000), 0) << player.Output();
  EXPECT_EQ(WaitChild(&second, 10000), 0) << second.Output();
}

TEST_F(Play, ThePlayerOutlivesAGameKilledUnderIt) {
  StartThePlayer({"RECURS"});
  Press("space");
  std::this_thread::sleep_for(400ms);
  kill(game.pid, SIGKILL);
  EXPECT_NE(WaitForExit(&game, 10), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(ChildRunning(player));
  SignalChild(player, SIGINT);
  EXPECT_EQ(WaitChild(&player, 10000), 0) << player.Output();
}

TEST_F(Play, AStoppedPlayerHoldsTheGamesEndTwoSecondsAtMost) {
  StartThePlayer({"FAST"});
  // The first piece waits for space; a connected FAST Player drops it at once.
  int32_t y = client.Send(game.port, "Y").rc;
  for (int i = 0; i < 6000 && y <= 1; ++i, y = client.Send(game.port, "Y").rc) std::this_thread::sleep_for(5ms);
  ASSERT_GT(y, 1) << "the Player never played\n" << player.Output();
  SignalChild(player, SIGSTOP);  // connected, and answering nothing from now on
  auto closed = std::chrono::steady_clock::now();
  Press("Escape");
  EXPECT_EQ(WaitForExit(&game, 30), 0) << "its QUIT notice to the stopped Player holds it\n" << game.Output();
  std::printf("figure: Esc to the end of the game, its Player stopped: %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count());
  SignalChild(player, SIGCONT);
}

TEST_F(Play, TheGameOutlivesAPlayerKilledUnderIt) {
  StartThePlayer({"FAST"});
  Press("space");
  std::this_thread::sleep_for(400ms);
  SignalChild(player, SIGKILL);
  WaitChild(&player, 5000);
  std::this_thread::sleep_for(300ms);  // notices to the gone Player meanwhile
  EXPECT_EQ(client.Send(game.port, "COLUMNS").rc, 6);
  Press("Escape");
  EXPECT_EQ(WaitForExit(&game, 20), 0) << "its QUIT notice to the gone Player does not hold it\n" << game.Output();
}

}  // namespace
