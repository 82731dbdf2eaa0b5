// The real game under load and under faults. Eight client processes send
// commands as fast as answers come while pieces fall at level 16 and a ninth
// client takes every notice and restarts the game: every answer right, every
// notice in its order. And every fault kind the game can meet, at each of its
// first counts: the game ends on its own, with a reason and exit code 5, or
// plays and ends with 0. Both print their figures ("figure: ...").
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "messaging/exec.h"
#include "messaging/rexx.h"

#include "tests/game/stakko_harness.h"
#include "tests/player/player_harness.h"

namespace {
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long Field(const std::string& line, const std::string& key) {
  size_t at = line.find(key + "=");
  return at == std::string::npos ? -1 : std::atol(line.c_str() + at + key.size() + 1);
}

TEST(Load, EightClientsAtLevel16GetEveryAnswerAndNoticesKeepTheirOrder) {
  // STAKKO_LOAD_COMMANDS sets the commands of each client (the full run: 10000).
  const char* asked = std::getenv("STAKKO_LOAD_COMMANDS");
  const long perClient = asked ? std::atol(asked) : 2000;
  constexpr int Clients = 8;
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  StakkoProcess game;
  ASSERT_TRUE(StartStakko(&game, "LEVEL=16", {}, true, &display)) << game.Output();
  Client watcher;
  ASSERT_EQ(watcher.Send(game.port, "CONNECT " + watcher.name()).rc, 0);
  ASSERT_EQ(watcher.Send(game.port, "TOP").rc, 0);
  std::string window = display.Shell("xdotool search --sync --pid " + std::to_string(game.pid) + " | head -1");
  ASSERT_FALSE(window.empty());
  display.Shell("xdotool windowfocus --sync " + window + " key space");  // the fall starts

  std::vector<Child> clients(Clients);
  auto start = Clock::now();
  for (auto& c : clients)
    ASSERT_TRUE(StartChild(&c, {LOAD_CLIENT, game.port, std::to_string(perClient), "10", "25"}, {},
                           {.out = Io::Log, .err = Io::Log}));
  // Meanwhile every notice is taken, and a new game started every five
  // pieces, before the stack reaches the top.
  size_t restarts = 0, piecesSince = 0, seen = 0;
  auto running = [&] {
    for (const auto& c : clients)
      if (ChildRunning(c)) return true;
    return false;
  };
  while (running()) {
    watcher.TakeNotices(1, 20);
    std::vector<std::string> notices = watcher.Notices();
    for (; seen < notices.size(); ++seen) piecesSince += notices[seen] == "NEWP";
    if (piecesSince >= 5) {
      EXPECT_EQ(watcher.Send(game.port, "RESTART").rc, 0);
      ++restarts;
      piecesSince = 0;
      seen = watcher.Notices().size();
    }
  }
  double wall = Seconds(Clock::now() - start);

  long answered = 0, slowest = 0;
  for (auto& c : clients) {
    EXPECT_EQ(WaitChild(&c, 60000), 0) << c.Output();
    std::string line = c.Output();
    EXPECT_EQ(Field(line, "ok"), perClient) << line;
    EXPECT_EQ(Field(line, "wrong"), 0) << line;
    EXPECT_EQ(Field(line, "lost"), 0) << line;
    answered += std::max(0L, Field(line, "ok"));
    slowest = std::max(slowest, Field(line, "slowest_us"));
  }
  // The order of the notices: "START" then "NEWP" (a new game), and after a
  // "NEWP" of a lock the "TOP" of the tick that locked; each "RESTART"
  // answered after its "START" and "NEWP".
  const std::vector<std::string>& events = watcher.events;
  size_t tops = 0, newps = 0, replies = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const std::string& e = events[i];
    tops += e == "notice TOP";
    newps += e == "notice NEWP";
    if (e == "notice START") {
      ASSERT_LT(i + 1, events.size());
      EXPECT_EQ(events[i + 1], "notice NEWP") << i;
    }
    if (e == "reply RESTART") {
      ++replies;
      ASSERT_GE(i, 2u);
      EXPECT_EQ(events[i - 2], "notice START") << i;
      EXPECT_EQ(events[i - 1], "notice NEWP") << i;
    }
    if (e == "notice NEWP" && i > 0 && events[i - 1] != "notice START" && i + 1 < events.size()) {
      EXPECT_EQ(events[i + 1], "notice TOP") << "a lock's NEWP before its tick's TOP, at " << i;
    }
  }
  EXPECT_EQ(replies, restarts);
  EXPECT_GT(tops, 0u) << "the pieces fell";
  std::printf("figure: %d clients x %ld commands at level 16: %ld answered right in %.2f s, %.0f commands/s, "
              "slowest answer %.1f ms; %zu TOP and %zu NEWP notices, %zu restarts\n",
              Clients, perClient, answered, wall, double(answered) / wall, double(slowest) / 1000.0, tops, newps,
              restarts);
  ASSERT_EQ(watcher.Send(game.port, "QUIT").rc, 0);
  watcher.TakeNotices(1, 20000);
  EXPECT_EQ(WaitChild(&game, 30000), 0) << game.Output();
}

// Every fault kind the game meets, at counts 1 to 20: from a shell, on a bus
// of the test's own (a shell start always takes the name "STAKKO").
class StakkoFaults : public ::testing::TestWithParam<const char*> {};

TEST_P(StakkoFaults, EndTheGameWithAReasonOrLetItPlay) {
  OwnBus bus;
  ASSERT_TRUE(bus.ok());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Env().substr(std::string("DBUS_SESSION_BUS_ADDRESS=").size()).c_str(), 1);
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  const std::set<std::string> reasons = {"No memory\n", "Can't open timer.device\n", "Can't open window\n"};
  double slowestEnd = 0;
  int ended = 0;
  Client client;
  for (int n = 1; n <= 20; ++n) {
    const std::string fault = std::string(GetParam()) + ":" + std::to_string(n);
    // The name of the game before is gone here too.
    auto gone = [] {
      Forbid();
      bool none = FindPort("STAKKO") == nullptr;
      Permit();
      return none;
    };
    for (int i = 0; i < 3000 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(gone());
    StakkoProcess game;
    auto started = Clock::now();
    ASSERT_TRUE(StartStakkoFromShell(&game, {}, {"STAKKO_FAIL=" + fault, "DISPLAY=" + display.name(), bus.Env()}));
    // The port is public before the window opens: the start is through once
    // a command is answered (during set-up it waits, and is refused with 10
    // when the start fails). A fault may refuse one command on its way in.
    bool through = false;
    if (AwaitPublicPort("STAKKO", [&] { return ChildRunning(game); }))
      for (int i = 0; i < 3000 && !through && ChildRunning(game); ++i) through = client.Send("STAKKO", "ROWS").rc == 25;
    if (!through) {
      int code = WaitChild(&game, 30000);
      double took = Seconds(Clock::now() - started);
      EXPECT_EQ(code, 5) << fault << "\n" << game.Output();
      EXPECT_EQ(reasons.count(game.Output()), 1u) << fault << ": " << game.Output();
      std::printf("figure: stakko %s ended in %.3f s: %s", fault.c_str(), took, game.Output().c_str());
      slowestEnd = std::max(slowestEnd, took);
      ++ended;
      continue;
    }
    {
      // It runs: every command still answers, whatever the fault took from
      // it. One that the fault took on its way in is refused with 10 and
      // sent again (a fault strikes once).
      auto send = [&](const std::string& text, bool result = false) {
        CommandResult r = client.Send("STAKKO", text, result);
        return r.rc == RC_ERROR && !r.hasString ? client.Send("STAKKO", text, result) : r;
      };
      std::set<int32_t> codes = {0, 5};
      EXPECT_EQ(codes.count(send("CONNECT " + client.name()).rc), 1u) << fault;
      EXPECT_EQ(send("TOP").rc, 0) << fault;
      EXPECT_EQ(send("RESTART").rc, 0) << fault;
      CommandResult board = send("BOARD", true);
      EXPECT_TRUE(board.rc == 0 ? board.string.size() == 250 : board.rc == RC_ERROR) << fault;
      EXPECT_EQ(send("ROWS").rc, 25) << fault;
      EXPECT_EQ(send("QUIT").rc, 0) << fault;
      for (int i = 0; i < 3000 && ChildRunning(game); ++i) client.TakeNotices(1, 20);  // its "QUIT", replied
    }
    EXPECT_EQ(WaitChild(&game, 30000), 0) << fault << "\n" << game.Output();
    EXPECT_EQ(game.Output(), "") << fault;
    std::printf("figure: stakko %s played, start to end %.3f s\n", fault.c_str(), Seconds(Clock::now() - started));
  }
  std::printf("figure: stakko %s: %d of 20 counts end the start, the slowest in %.3f s\n", GetParam(), ended,
              slowestEnd);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StakkoFaults,
                         ::testing::Values("alloc", "port", "argstring", "rexxmsg", "bitmap", "device"));

}  // namespace
