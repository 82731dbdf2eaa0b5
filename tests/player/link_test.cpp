// The Player as a real process against the fake game process on the test
// bus: the exact command chain, both pacings, the notices it accepts, bad
// answers from the game, and how it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/game/stakko_harness.h"
#include "tests/player/player_harness.h"

namespace {
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Waits until the fake game has received `count` commands.
bool AwaitCommands(const Child& game, size_t count, int ms = 20000) {
  for (int i = 0; i < ms; i += 5) {
    if (Commands(game).size() >= count) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Waits until the fake game has received `count` "DROP"s.
bool AwaitDrops(const Child& game, size_t count, int ms = 20000) {
  for (int i = 0; i < ms; i += 5) {
    Strings got = Commands(game);
    if (size_t(std::count(got.begin(), got.end(), "DROP")) >= count) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

size_t Drops(const Child& game) {
  Strings got = Commands(game);
  return size_t(std::count(got.begin(), got.end(), "DROP"));
}

// A command line's exit code, after its output.
std::string ExitCodeOf(const std::string& command) { return Shell(command + " >/dev/null 2>&1; echo $?"); }

Strings Tail(const Strings& all, size_t from) { return from < all.size() ? Strings(all.begin() + long(from), all.end()) : Strings(); }

const Strings Reading = {"BOARD", "P", "X", "Y"};
const Strings JMoves = {"ROT", "LEFT", "LEFT", "LEFT", "LEFT", "DROP"};  // the J, orientation 0 at x 4, empty board
Strings Join(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Link : public ::testing::Test {
 protected:
  void TearDown() override { StopPlayerAndFakeGame(&player, &game); }
  // Starts both; the Player's port name is returned in playerPort.
  void Start(const Strings& gameOptions, Strings playerArgs, const Strings& env = {}) {
    NameThisStart();
    if (playerPort.empty()) playerPort = UniqueName("player" + std::to_string(starts));
    ASSERT_TRUE(StartFakeGame(&game, gamePort, gameOptions, env)) << game.Output();
    playerArgs.push_back("HOSTNAME=" + gamePort);
    playerArgs.push_back("PORTNAME=" + playerPort);
    ASSERT_TRUE(StartPlayer(&player, playerArgs, env));
  }
  // One notice to the Player; waits for its return. The layer keeps a
  // port's calls and its replies in the order they were made, so every
  // command the Player sent on this notice has reached the game by then.
  void Notice(const std::string& text, int rc = 0) { ASSERT_TRUE(NoticeAndAwait(game, text, rc)) << game.Output(); }
  // After the returns of commands already seen by the game: the Player has
  // handled them (and sent what they lead to) once a notice sent after them
  // has come back. An unknown text, answered 5, changes nothing.
  void Barrier() { Notice("BARRIER", 5); }
  // Tick notices until one brings a command: one that brings none came
  // before the search's result. The number of commands then.
  size_t TickUntilACommand() {
    size_t before = Commands(game).size();
    for (int i = 0; i < 10000; ++i) {
      Notice("TOP");
      if (HasFatalFailure() || Commands(game).size() > before) break;
    }
    return Commands(game).size();
  }
  Child game, player;
  // Port names of each start, as the processes before may still hold theirs;
  // short, as a client name over 21 characters is cut in "CONNECT".
  void NameThisStart() { gamePort = UniqueName("game" + std::to_string(++starts)); }
  int starts = 0;
  std::string gamePort, playerPort;
};

TEST_F(Link, WithTheDefaultsOneMovePerTickAfterTheDoneSignal) {
  OwnBus bus;  // the default names, STAKKO and PLAYER, on a bus of our own
  ASSERT_TRUE(bus.ok());
  ASSERT_TRUE(StartFakeGame(&game, "STAKKO", {}, {bus.Env()})) << game.Output();
  ASSERT_TRUE(StartPlayer(&player, {}, {bus.Env()}));
  ASSERT_TRUE(AwaitCommands(game, 8));
  Barrier();
  EXPECT_EQ(Commands(game), Join({"COLUMNS", "ROWS", "CONNECT PLAYER", "BOARD", "TOP"}, {"P", "X", "Y"}))
      << "no move before the first tick notice";
  EXPECT_EQ(TickUntilACommand(), 9u) << "one command per tick notice";
  for (size_t i = 1; i < JMoves.size(); ++i) {
    Notice("TOP");
    EXPECT_EQ(Commands(game).size(), 9 + i) << "one command per tick notice";
  }
  Notice("TOP");
  EXPECT_EQ(Tail(Commands(game), 8), JMoves) << "nothing after the drop";
  SignalChild(player, SIGINT);
  EXPECT_EQ(WaitChild(&player, 20000), 0) << player.Output();
  EXPECT_EQ(Commands(game).back(), "DISCONNECT");
  EXPECT_EQ(player.Output(), "");
}

TEST_F(Link, FastSendsEveryMoveAtOnceAndQuitEndsWithoutDisconnect) {
  Start({}, {"FAST"});
  ASSERT_TRUE(AwaitCommands(game, 14));
  EXPECT_EQ(Tail(Commands(game), 5), Join(Strings{"P", "X", "Y"}, JMoves));
  Notice("TOP");
  Notice("top");
  EXPECT_EQ(Commands(game).size(), 14u) << "tick notices change nothing with FAST";
  Cue(game, "quit");
  EXPECT_EQ(WaitChild(&player, 20000), 0) << player.Output();
  EXPECT_EQ(Commands(game).back(), "DROP") << "no DISCONNECT after QUIT";
  EXPECT_TRUE(AwaitLine(game, "returned=0 QUIT", 20000));
  EXPECT_EQ(WaitChild(&game, 20000), 0);
}

TEST_F(Link, ANewPieceStopsTheMovesStillToGo) {
  Start({}, {});
  ASSERT_TRUE(AwaitCommands(game, 8));
  ASSERT_EQ(TickUntilACommand(), 9u);
  Notice("NEWP");  // the game turned the J to 9; at x 4 it now only needs to go left
  ASSERT_TRUE(AwaitCommands(game, 13));
  ASSERT_EQ(TickUntilACommand(), 14u);
  EXPECT_EQ(Tail(Commands(game), 8), Join(Join({"ROT"}, Reading), {"LEFT"}));
}

TEST_F(Link, NoticesFromAScript) {
  Start({}, {"FAST"});
  ASSERT_TRUE(AwaitCommands(game, 14));
  struct Case {
    const char* text;
    int rc;
    bool reads;
  };
  const Case cases[] = {
      {"  newp", 0, true}, {"\tStart", 0, true}, {"NEWP ", 5, false}, {"NEW", 5, false}, {"", 5, false},
      {"HELLO", 5, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(CueAndAwait(game, "set x 4"));
    size_t before = Commands(game).size(), drops = Drops(game);
    Notice(c.text, c.rc);
    if (c.reads) {
      EXPECT_TRUE(AwaitDrops(game, drops + 1)) << "'" << c.text << "'";  // its moves are all out
    }
    Strings added = Tail(Commands(game), before);
    if (c.reads) {
      ASSERT_GE(added.size(), 4u) << "'" << c.text << "'";
      EXPECT_EQ(Strings(added.begin(), added.begin() + 4), Reading) << "'" << c.text << "'";
    } else {
      EXPECT_TRUE(added.empty()) << "'" << c.text << "'";
    }
  }
  // An orientation the game cannot have stops that reading before "X".
  ASSERT_TRUE(CueAndAwait(game, "set p 19"));
  size_t before = Commands(game).size();
  Notice("NEWP");
  ASSERT_TRUE(AwaitCommands(game, before + 2));
  Barrier();  // after the return of "P"
  EXPECT_EQ(Tail(Commands(game), before), (Strings{"BOARD", "P"}));
  ASSERT_TRUE(CueAndAwait(game, "set p 0"));
  Notice("NEWP");
  ASSERT_TRUE(AwaitCommands(game, before + 6 + 2));
  Notice("QUIT");
  EXPECT_EQ(WaitChild(&player, 20000), 0);
}

TEST_F(Link, ATextEndsAtItsFirstZeroByte) {
  Start({}, {"FAST"});
  ASSERT_TRUE(AwaitCommands(game, 14));
  Client script;  // a script's own port, sending texts straight to the Player's
  struct Case {
    std::string bytes;
    int rc;
    bool reads;
  };
  const Case cases[] = {
      {std::string("NEWP\0x", 6), 0, true},    {std::string(" start\0\0", 9), 0, true},
      {std::string("\0NEWP", 5), 5, false},    {std::string("NEWP \0", 6), 5, false},
      {std::string("top\0NEWP", 8), 0, false}, {std::string("NE\0WP", 5), 5, false},
  };
  size_t drops = 1;
  for (const auto& c : cases) {
    std::string shown = c.bytes;
    for (char& ch : shown) ch = ch ? ch : '@';
    ASSERT_TRUE(CueAndAwait(game, "set p 0"));
    ASSERT_TRUE(CueAndAwait(game, "set x 4"));
    size_t before = Commands(game).size();
    CommandResult r = script.SendBytes(playerPort, c.bytes, false);
    ASSERT_TRUE(r.posted);
    EXPECT_EQ(r.rc, c.rc) << shown;
    // A text that reads nothing is followed by one that does: the commands
    // up to its "DROP" then show whether the first read as well.
    if (!c.reads) {
      EXPECT_EQ(script.Send(playerPort, "NEWP").rc, 0);
    }
    ASSERT_TRUE(AwaitDrops(game, ++drops)) << shown << "\n" << game.Output();
    EXPECT_EQ(Tail(Commands(game), before), Join(Reading, JMoves)) << shown;
  }
  CommandResult quit = script.SendBytes(playerPort, std::string("QUIT\0junk", 9), false);
  EXPECT_EQ(quit.rc, 0);
  EXPECT_EQ(WaitChild(&player, 20000), 0) << player.Output();
  EXPECT_EQ(Commands(game).back(), "DROP") << "no DISCONNECT after QUIT";
}

TEST_F(Link, ABoardTheGameRefusesOrGetsWrongKeepsTheLastOne) {
  // The I, flat at x 4. Over four rows full but column 0 it stands upright in
  // column 0; on an empty board it lies flat there.
  const Strings upright = {"ROT", "LEFT", "LEFT", "LEFT", "LEFT", "DROP"};
  const Strings flat = {"LEFT", "LEFT", "LEFT", "LEFT", "DROP"};
  Start({"p=6", "wells=4"}, {"FAST"});
  ASSERT_TRUE(AwaitCommands(game, 14));
  EXPECT_EQ(Tail(Commands(game), 8), upright);
  const char* faults[] = {"boardrc 10", "boardlen 249", "boardlen 251", "boardlen 0"};
  for (const char* fault : faults) {
    Cue(game, "set wells 0");  // the game's board is now empty, but its answer is refused
    Cue(game, std::string("set ") + fault);
    Cue(game, "set p 6");
    Cue(game, "set x 4");
    size_t before = Commands(game).size();
    Notice("NEWP");
    ASSERT_TRUE(AwaitCommands(game, before + 4 + upright.size())) << fault;
    Barrier();
    EXPECT_EQ(Tail(Commands(game), before + 4), upright) << fault;
    Cue(game, "set boardrc 0");
    Cue(game, "set boardlen -1");
  }
  Cue(game, "set p 6");
  Cue(game, "set x 4");
  size_t before = Commands(game).size();
  Notice("NEWP");
  ASSERT_TRUE(AwaitCommands(game, before + 4 + flat.size()));
  Barrier();
  EXPECT_EQ(Tail(Commands(game), before + 4), flat) << "a good board replaces the copy";
}

// The game keeps 21 characters of the connect name: a name of exactly 21 is
// sent whole; a longer one would never get a notice, so the Player refuses
// it before it sends anything.
TEST_F(Link, APortNameOverTwentyOneCharactersIsRefusedBeforeAnyCommand) {
  playerPort = "P" + std::to_string(getpid()) + "_cut_";
  playerPort += std::string(21 - playerPort.size(), 'x');
  Start({}, {"FAST"});
  ASSERT_TRUE(AwaitCommands(game, 3));
  EXPECT_EQ(Commands(game)[2], "CONNECT " + playerPort);
  SignalChild(player, SIGINT);
  EXPECT_EQ(WaitChild(&player, 20000), 0);
  Cue(game, "exit");
  WaitChild(&game, 20000);

  playerPort += "y";
  Start({}, {"FAST"});
  EXPECT_EQ(WaitChild(&player, 20000), 5);
  EXPECT_EQ(player.Output(), "PORTNAME is longer than 21 characters: the game would send its notices to no port.\n");
  EXPECT_EQ(Commands(game), Strings{}) << "nothing sent to the game";
}

TEST_F(Link, ABoardSizeWithNoUsableBlockEndsThePlayerSayingWhy) {
  const std::pair<Strings, std::string> sizes[] = {
      {{"columns=3"}, "Board too small.\n"},
      {{"rows=0"}, "Board too small.\n"},
      {{"columns=-5"}, "Board too small.\n"},
      {{"columns=200", "rows=200"}, "Board too large.\n"},
      {{"columns=128", "rows=256"}, "Board too large.\n"},  // 32768 cells: one more than the search counts
  };
  for (const auto& [size, text] : sizes) {
    Start(size, {});
    EXPECT_EQ(WaitChild(&player, 20000), 5) << size[0];
    EXPECT_EQ(player.Output(), text) << size[0];
    EXPECT_EQ(Commands(game), (Strings{"COLUMNS", "ROWS"})) << size[0];
    Cue(game, "exit");
    WaitChild(&game, 20000);
  }
  // The largest board it plays.
  Start({"columns=127", "rows=258"}, {});
  ASSERT_TRUE(AwaitCommands(game, 8)) << player.Output();
  EXPECT_EQ(Commands(game)[2], "CONNECT " + playerPort);
}

// Every fault kind the Player meets, at counts 1 to 20: a Player whose chain
// to the game stops before "TOP" is in ends on its own, saying why, with exit
// code 5 ("No memory." for a command of the chain), leaving the game with
// "DISCONNECT" once it had connected; any other run connects and plays, and
// ends with 0 on a break.
class PlayerFaults : public Link, public ::testing::WithParamInterface<const char*> {};

TEST_P(PlayerFaults, EndThePlayerSayingWhyOrLetItPlay) {
  using Clock = std::chrono::steady_clock;
  const std::string kind = GetParam();
  const bool chain = kind == "alloc" || kind == "argstring" || kind == "rexxmsg";
  const Strings reasons = {"No memory.\n", "Can't create broker.\n", "Can't create search task.\n"};
  int ended = 0;
  double slowest = 0;
  for (int n = 1; n <= 20; ++n) {
    const std::string fault = kind + ":" + std::to_string(n);
    NameThisStart();
    playerPort = UniqueName("player" + std::to_string(starts));
    ASSERT_TRUE(StartFakeGame(&game, gamePort)) << game.Output();
    auto started = Clock::now();
    ASSERT_TRUE(StartPlayer(&player, {"HOSTNAME=" + gamePort, "PORTNAME=" + playerPort}, {"STAKKO_FAIL=" + fault}));
    auto connected = [&] {
      Strings got = Commands(game);
      return std::find(got.begin(), got.end(), "TOP") != got.end();
    };
    for (int i = 0; i < 30000 && ChildRunning(player) && !connected(); i += 5) std::this_thread::sleep_for(5ms);
    if (connected()) {
      SignalChild(player, SIGINT);
      EXPECT_EQ(WaitChild(&player, 20000), 0) << fault << "\n" << player.Output();
    } else {
      ++ended;
      int code = WaitChild(&player, 20000);
      double took = std::chrono::duration<double>(Clock::now() - started).count();
      slowest = std::max(slowest, took);
      EXPECT_EQ(code, 5) << fault << " stalls or says nothing\n" << game.Output();
      std::string said = player.Output();
      EXPECT_NE(std::find(reasons.begin(), reasons.end(), said), reasons.end()) << fault << ": " << said;
      if (chain) {
        EXPECT_EQ(said, "No memory.\n") << fault;
      }
      std::printf("figure: stakko-player %s ended in %.3f s: %s", fault.c_str(), took, said.c_str());
      // Its tear-down took the return of "DISCONNECT": the game has it.
      Strings got = Commands(game);
      if (std::find(got.begin(), got.end(), "CONNECT " + playerPort) != got.end()) {
        EXPECT_EQ(got.back(), "DISCONNECT") << fault;
      }
    }
    Cue(game, "exit");
    WaitChild(&game, 20000);
  }
  // "COLUMNS", "ROWS", "CONNECT" and "TOP" each need one of every such kind.
  if (chain) {
    EXPECT_GE(ended, 4) << "the faults never reached the chain";
  }
  std::printf("figure: stakko-player %s: %d of 20 counts end it, the slowest in %.3f s\n", kind.c_str(), ended,
              slowest);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlayerFaults,
                         ::testing::Values("alloc", "argstring", "rexxmsg", "port", "proc", "broker"));

TEST_F(Link, BreakWaitsForTheReturnOfDisconnectAndRefusesNoticesMeanwhile) {
  Start({"holddisconnect=1"}, {"FAST"});
  ASSERT_TRUE(AwaitCommands(game, 14));
  SignalChild(player, SIGINT);
  ASSERT_TRUE(AwaitCommands(game, 15));
  EXPECT_EQ(Commands(game).back(), "DISCONNECT");
  Notice("NEWP", 10);
  Notice("TOP", 10);
  EXPECT_TRUE(ChildRunning(player)) << "it left before DISCONNECT came back";
  Cue(game, "release");
  EXPECT_EQ(WaitChild(&player, 20000), 0) << player.Output();
  EXPECT_EQ(Commands(game).size(), 15u);
}

TEST_F(Link, ASecondBreakStopsWaitingForTheReturns) {
  Start({"holddisconnect=1"}, {"FAST"});
  ASSERT_TRUE(AwaitCommands(game, 14));
  SignalChild(player, SIGINT);
  ASSERT_TRUE(AwaitCommands(game, 15));
  SignalChild(player, SIGINT);  // a break while it ends
  EXPECT_EQ(WaitChild(&player, 20000), 0) << "the command still out is freed, not waited for\n" << player.Output();
  Cue(game, "release");  // its answer goes to a Player that has gone
  Cue(game, "set x 4");
  EXPECT_TRUE(ChildRunning(game));
}

// A game that is stopped (not gone) never answers "DISCONNECT": the
// Player's tear-down waits 5 seconds for it, says so, and ends.
TEST_F(Link, AStoppedGameHoldsTheBreaksEndFiveSecondsAtMost) {
  Start({}, {"FAST"});
  ASSERT_TRUE(AwaitCommands(game, 14));
  SignalChild(game, SIGSTOP);
  SignalChild(player, SIGINT);
  EXPECT_EQ(WaitChild(&player, 60000), 0) << player.Output();
  EXPECT_EQ(player.Output(), "stakko-player: Stakko did not answer within 5 seconds; the Player ends without waiting\n");
  SignalChild(game, SIGCONT);
}

// "QUIT" and the game's going reach the Player together (it was stopped
// meanwhile, and the game did not wait for the return): the notice is
// read first, and the Player ends on it without a word.
TEST_F(Link, AQuitThatComesWithTheGamesGoingEndsThePlayerQuietly) {
  Start({}, {"FAST"});
  ASSERT_TRUE(AwaitCommands(game, 14));
  SignalChild(player, SIGSTOP);
  Cue(game, "quit");
  ASSERT_TRUE(AwaitLine(game, "sent QUIT", 20000)) << game.Output();
  SignalChild(game, SIGINT);  // stops waiting for the return
  WaitChild(&game, 20000);
  SignalChild(player, SIGCONT);
  EXPECT_EQ(WaitChild(&player, 20000), 0) << player.Output();
  EXPECT_EQ(player.Output(), "");
}

// A game's port name too long for a bus name can never be found: the
// Player says so rather than asking for a game to be started.
TEST(LinkStart, AHostNameTooLongForTheBusIsSaidSo) {
  const struct {
    std::string host;
    int code;
    std::string said;
  } cases[] = {
      {std::string(243, 'h'), 5, "HOSTNAME is too long for a port name on the bus.\n"},
      {UniqueName("nogame"), 0, "Please start Stakko first.\n"},
  };
  for (const auto& c : cases) {
    Child player;
    ASSERT_TRUE(StartPlayer(&player, {"PORTNAME=" + UniqueName("pl"), "HOSTNAME=" + c.host}));
    EXPECT_EQ(WaitChild(&player, 20000), c.code) << c.host.size();
    EXPECT_EQ(player.Output(), c.said) << c.host.size();
  }
}

TEST_F(Link, TheBrokerAsTheControllerListsIt) {
  if (std::string(STAKKO_CX).empty()) GTEST_SKIP() << "no stakko-cx in this build";
  const std::pair<std::string, std::string> priorities[] = {{"CXPRI=300", "44"}, {"CXPRI=-1", "-1"}, {"FAST", "0"}};
  for (const auto& [arg, shown] : priorities) {
    Start({}, {arg});
    ASSERT_TRUE(AwaitCommands(game, 8));
    std::string list = RunToEnd({STAKKO_CX, "list"}).out;
    std::string want = "Stakko Player\tPlayer " STAKKO_VERSION "\tPlays Stakko\t" + shown + "\t" +
                       std::to_string(player.pid) + "\tactive";
    EXPECT_NE(list.find(want), std::string::npos) << arg << "\n" << list;
    SignalChild(player, SIGINT);
    EXPECT_EQ(WaitChild(&player, 20000), 0);
    Cue(game, "exit");
    WaitChild(&game, 20000);
  }
}

// The bus holds a name once: a second Player of the same port name says so
// and sends nothing while the first plays, so the notices stay the first
// one's, and its end leaves the first one's link as it was.
TEST_F(Link, TheSecondOfTwoPlayersUnderOnePortNameWaits) {
  Start({}, {"FAST"});
  ASSERT_TRUE(AwaitCommands(game, 14));
  Child second;
  ASSERT_TRUE(StartPlayer(&second, {"FAST", "HOSTNAME=" + gamePort, "PORTNAME=" + playerPort}));
  ASSERT_TRUE(AwaitLine(
      second, "stakko-player: port " + playerPort + " is in use; this Player will play once the other ends", 20000))
      << second.Output();
  ASSERT_TRUE(CueAndAwait(game, "set x 4"));
  Notice("NEWP");
  ASSERT_TRUE(AwaitCommands(game, 14 + 7)) << "the first one reads and plays the new piece";
  SignalChild(second, SIGINT);
  EXPECT_EQ(WaitChild(&second, 20000), 0) << second.Output();
  Barrier();
  Strings got = Commands(game);
  EXPECT_EQ(std::count(got.begin(), got.end(), "CONNECT " + playerPort.substr(0, 21)), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "DISCONNECT"), 0);
  EXPECT_TRUE(ChildRunning(player));
}

TEST_F(Link, TheControllerDisablesNothingAndKills) {
  if (std::string(STAKKO_CX).empty()) GTEST_SKIP() << "no stakko-cx in this build";
  Start({}, {"FAST"});
  ASSERT_TRUE(AwaitCommands(game, 14));
  const std::string cx = std::string(STAKKO_CX) + " --pid " + std::to_string(player.pid) + " ";
  EXPECT_EQ(ExitCodeOf(cx + "disable 'Stakko Player'"), "0");
  Cue(game, "set x 4");
  Notice("NEWP");
  ASSERT_TRUE(AwaitCommands(game, 14 + 4)) << "a disabled Player goes on playing";
  EXPECT_EQ(ExitCodeOf(cx + "enable 'stakko player'"), "0");
  EXPECT_EQ(ExitCodeOf(cx + "kill 'Stakko Player'"), "0");
  EXPECT_EQ(WaitChild(&player, 20000), 0) << player.Output();
  EXPECT_EQ(Commands(game).back(), "DISCONNECT");
}

// A game that leaves the bus without "QUIT" (killed) ends the Player as its
// "QUIT" would, with a word on standard error; so does the bus itself going.
TEST_F(Link, TheGameOrTheBusGoingAwayEndsThePlayerSayingSo) {
  Start({}, {"FAST"});
  ASSERT_TRUE(AwaitCommands(game, 14));
  SignalChild(game, SIGKILL);
  WaitChild(&game, 20000);
  EXPECT_EQ(WaitChild(&player, 20000), 0) << player.Output();
  EXPECT_EQ(player.Output(), "stakko-player: Stakko went away, with no \"QUIT\" to this Player; the Player ends\n");

  OwnBus bus;
  ASSERT_TRUE(bus.ok());
  Start({}, {"FAST"}, {bus.Env()});
  ASSERT_TRUE(AwaitCommands(game, 14));
  bus.Kill();
  EXPECT_EQ(WaitChild(&player, 20000), 0) << player.Output();
  EXPECT_EQ(player.Output(), "stakko-player: the session bus went away; the Player ends\n");
}

}  // namespace
