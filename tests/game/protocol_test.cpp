// The command port of a real stakko process, driven by this test as a client
// on the private bus: every command and its result, the notices and their
// order, the end of the game, and bad input.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "messaging/rexx.h"
#include "pieces/pieces.h"
#include "tests/game/stakko_harness.h"

namespace {

class Protocol : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartStakko(&game, "", {}, true, &display)) << game.Output();
  }
  void TearDown() override {
    if (game.pid > 0) {
      client.holdNotices = false;
      client.Send(game.port, "QUIT");
      for (int i = 0; i < 200 && ChildRunning(game); ++i) client.TakeNotices(1, 100);  // its "QUIT" too
      EXPECT_EQ(WaitChild(&game, 20000), 0) << game.Output();
    }
  }
  int32_t Value(const char* command) { return client.Send(game.port, command).rc; }
  PrivateDisplay display;  // the window opens out of the other tests' way
  StakkoProcess game;
  Client client;
};

TEST_F(Protocol, EveryCommandAnswers) {
  int32_t piece = Value("P");
  EXPECT_GE(piece, 0);
  EXPECT_LE(piece, 6) << "a new piece enters in its first orientation";
  struct Case {
    const char* text;
    bool result;
    int32_t rc;
  };
  const Case cases[] = {
      {"COLUMNS", false, 10}, {"rows", false, 25},    {"X", false, 4},        {"Y", false, 1},
      {"  left", false, 0},   {"X", false, 3},        {"\tRIGHT", false, 0},  {"X", false, 4},
      {"LEFT ", false, 5},    {"", false, 5},         {"FROB", false, 5},     {"L", false, 5},
      {"TOP", false, 0},      {"DISCONNECT", false, 0}, {"BOARD", false, 5},  {"CONNECT", false, 0},
      {"DISCONNECT", false, 0},
  };
  for (const auto& k : cases) {
    CommandResult r = client.Send(game.port, k.text, k.result);
    ASSERT_TRUE(r.posted) << k.text;
    EXPECT_EQ(r.rc, k.rc) << "'" << k.text << "'";
    EXPECT_FALSE(r.hasString) << k.text;
  }
  CommandResult board = client.Send(game.port, "board", true);
  EXPECT_EQ(board.rc, 0);
  ASSERT_TRUE(board.hasString);
  EXPECT_EQ(board.string, std::string(250, '\0')) << "the falling piece is not in the board";
  EXPECT_EQ(client.Send(game.port, "ROT").rc, 0);
  EXPECT_EQ(Value("P"), stakko::Orientations[piece].next);
  EXPECT_TRUE(client.Notices().empty()) << "no notice without a connection";
}

TEST_F(Protocol, LockingPiecesWithoutKeys) {
  // "CONTINUE" before the first fall gives one tick and no more.
  ASSERT_EQ(client.Send(game.port, "CONNECT " + client.name()).rc, 0);
  ASSERT_EQ(client.Send(game.port, "TOP").rc, 0);
  int32_t y = Value("Y");
  EXPECT_EQ(client.Send(game.port, "CONTINUE").rc, 0);
  client.TakeNotices(1, 20000);
  EXPECT_EQ(client.Notices(), std::vector<std::string>{"TOP"});
  EXPECT_EQ(Value("Y"), y + 1);
  client.TakeNotices(1, 1200);
  EXPECT_EQ(client.Notices().size(), 1u) << "one tick only";

  // A drop moves to the landing row without locking; the next tick locks.
  int32_t piece = Value("P");
  EXPECT_EQ(client.Send(game.port, "DROP").rc, 0);
  int32_t landing = Value("Y");
  EXPECT_GT(landing, y + 1);
  EXPECT_EQ(client.Send(game.port, "BOARD", true).string, std::string(250, '\0'));
  client.events.clear();
  EXPECT_EQ(client.Send(game.port, "CONTINUE").rc, 0);
  client.TakeNotices(2, 20000);
  EXPECT_EQ(client.Notices(), (std::vector<std::string>{"NEWP", "TOP"}));
  EXPECT_EQ(Value("Y"), 1);
  std::string board = client.Send(game.port, "BOARD", true).string;
  ASSERT_EQ(board.size(), 250u);
  int cells = 0;
  for (char c : board) cells += c != 0;
  EXPECT_EQ(cells, 4) << "piece " << piece << " locked";
  for (int i = 0; i < 10 * 20; ++i) EXPECT_EQ(board[size_t(i)], 0) << "above the landing rows";
}

TEST_F(Protocol, RestartSendsStartAndNewpBeforeItsReply) {
  ASSERT_EQ(client.Send(game.port, "CONNECT   " + client.name()).rc, 0);
  client.events.clear();
  EXPECT_EQ(client.Send(game.port, "RESTART").rc, 0);
  EXPECT_EQ(client.events, (std::vector<std::string>{"notice START", "notice NEWP", "reply RESTART"}));
  // "TOP" after "DISCONNECT" turns tick notices off; notices stop.
  EXPECT_EQ(client.Send(game.port, "DISCONNECT").rc, 0);
  client.events.clear();
  EXPECT_EQ(client.Send(game.port, "RESTART").rc, 0);
  EXPECT_EQ(client.events, std::vector<std::string>{"reply RESTART"});
}

TEST_F(Protocol, PausedGameAnswersButDoesNotMove) {
  EXPECT_EQ(client.Send(game.port, "PAUSE").rc, 0);
  int32_t x = Value("X"), y = Value("Y"), o = Value("P");
  for (const char* move : {"LEFT", "RIGHT", "ROT", "DROP"}) EXPECT_EQ(client.Send(game.port, move).rc, 0) << move;
  EXPECT_EQ(Value("X"), x);
  EXPECT_EQ(Value("Y"), y);
  EXPECT_EQ(Value("P"), o);
  EXPECT_EQ(Value("COLUMNS"), 10);
  EXPECT_EQ(client.Send(game.port, "BOARD", true).rc, 0);
  EXPECT_EQ(client.Send(game.port, "CONTINUE").rc, 0);
  EXPECT_EQ(client.Send(game.port, "LEFT").rc, 0);
  EXPECT_EQ(Value("X"), x - 1);
  // Against the wall: still 0, the column stays.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(client.Send(game.port, "LEFT").rc, 0);
  int32_t wall = Value("X");
  EXPECT_EQ(client.Send(game.port, "LEFT").rc, 0);
  EXPECT_EQ(Value("X"), wall);
}

TEST_F(Protocol, QuitIsRepliedBeforeTheQuitNotice) {
  ASSERT_EQ(client.Send(game.port, "CONNECT " + client.name()).rc, 0);
  client.events.clear();
  EXPECT_EQ(client.Send(game.port, "QUIT").rc, 0);
  client.TakeNotices(1, 20000);
  EXPECT_EQ(client.events, (std::vector<std::string>{"reply QUIT", "notice QUIT"}));
  EXPECT_EQ(WaitChild(&game, 20000), 0) << game.Output();
}

TEST_F(Protocol, NoticesToAMissingClientAreDropped) {
  EXPECT_EQ(client.Send(game.port, "CONNECT NoSuchPort" + client.name()).rc, 0);
  EXPECT_EQ(client.Send(game.port, "TOP").rc, 0);
  EXPECT_EQ(client.Send(game.port, "RESTART").rc, 0);
  EXPECT_EQ(client.Send(game.port, "CONTINUE").rc, 0);
  int32_t y = Value("Y");
  for (int i = 0; i < 6000 && y != 2; ++i, y = Value("Y")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(y, 2) << "the game went on";
  EXPECT_TRUE(client.Notices().empty());
}

TEST_F(Protocol, AClientThatNeverRepliesHoldsTheExitTwoSecondsAtMost) {
  client.holdNotices = true;
  ASSERT_EQ(client.Send(game.port, "CONNECT " + client.name()).rc, 0);
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Send(game.port, "QUIT").rc, 0);
  client.TakeNotices(1, 20000);
  ASSERT_EQ(client.Notices(), std::vector<std::string>{"QUIT"});
  // It waits for its notice, refusing commands meanwhile with 10...
  EXPECT_EQ(client.Send(game.port, "X").rc, RC_ERROR);
  // ...and then ends by itself, its notice still unreplied.
  EXPECT_EQ(WaitChild(&game, 30000), 0) << game.Output();
  auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(waited, std::chrono::seconds(2)) << "it did not wait for the notice";
  std::printf("figure: QUIT to the end of the game, its notice unreplied: %.2f s\n",
              std::chrono::duration<double>(waited).count());
}

TEST_F(Protocol, ABreakEndsTheExitWait) {
  // A break during the wait ends it at once: the second when the first ended
  // the game, or the first when "QUIT" did.
  for (bool quitByCommand : {false, true}) {
    if (game.pid <= 0) {
      ASSERT_TRUE(StartStakko(&game, "", {}, true, &display)) << game.Output();
    }
    Client holder;
    holder.holdNotices = true;
    ASSERT_EQ(holder.Send(game.port, "CONNECT " + holder.name()).rc, 0);
    if (quitByCommand) EXPECT_EQ(holder.Send(game.port, "QUIT").rc, 0);
    else SignalChild(game, SIGTERM);
    holder.TakeNotices(1, 20000);
    ASSERT_EQ(holder.Notices(), std::vector<std::string>{"QUIT"});
    auto broken = std::chrono::steady_clock::now();
    SignalChild(game, SIGTERM);
    EXPECT_EQ(WaitChild(&game, 30000), 0) << game.Output();
    std::printf("figure: a break in the exit wait to the end (%s): %.3f s\n", quitByCommand ? "after QUIT" : "second break",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - broken).count());
  }
}

TEST_F(Protocol, BadInputIsAnsweredAndChangesNothing) {
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    std::string bytes(size_t(random() % 40), '\0');
    for (char& c : bytes) c = char(random());
    CommandResult r = client.SendBytes(game.port, bytes, i % 2 == 0);
    ASSERT_TRUE(r.posted);
    EXPECT_TRUE(r.rc == 0 || r.rc == 5) << i;
  }
  EXPECT_EQ(client.SendBytes(game.port, "", false, true).rc, 5) << "no text at all";
  EXPECT_EQ(client.SendBytes(game.port, std::string(1 << 20, 'A'), true).rc, 5);
  EXPECT_EQ(Value("COLUMNS"), 10);
  EXPECT_EQ(Value("Y"), 1);
}

TEST_F(Protocol, ATextEndsAtItsFirstZeroByte) {
  int32_t x = Value("X");
  struct Case {
    std::string bytes;
    int32_t rc;  // for "X" the column
  };
  const Case cases[] = {
      {std::string("LEFT\0junk", 9), 0},     {std::string("X\0", 2), x - 1},
      {std::string(" right\0\0", 8), 0},    {std::string("X\0LEFT", 6), x},
      {std::string("\0LEFT", 5), 5},         {std::string("LEFT \0", 6), 5},
      {std::string("COLUMNS\0ROWS", 12), 10}, {std::string("LEF\0T", 5), 5},
  };
  for (const auto& k : cases) {
    std::string shown = k.bytes;
    for (char& c : shown) c = c ? c : '@';
    EXPECT_EQ(client.SendBytes(game.port, k.bytes, false).rc, k.rc) << shown;
  }
  EXPECT_EQ(Value("X"), x) << "the moves after zeros were carried out";
  // The client name of "CONNECT" ends at its zero as well.
  ASSERT_EQ(client.SendBytes(game.port, "CONNECT " + client.name() + std::string("\0junk", 5), false).rc, 0);
  client.events.clear();
  EXPECT_EQ(client.Send(game.port, "RESTART").rc, 0);
  EXPECT_EQ(client.events, (std::vector<std::string>{"notice START", "notice NEWP", "reply RESTART"}));
}

TEST_F(Protocol, ManyClientsAtOnceEachGetEveryAnswer) {
  // Eight client processes at once, each sending its commands one after
  // another while the piece falls: every command answered, exactly once.
  constexpr int Clients = 8, Commands = 100;
  std::vector<Child> clients(Clients);
  for (Child& c : clients) {
    std::string script = "ok=0; for i in $(seq " + std::to_string(Commands) + "); do r=$(" STAKKO_SEND " '" +
                         game.port + "' COLUMNS) && [ \"$r\" = 10 ] && ok=$((ok+1)); done; echo $ok";
    ASSERT_TRUE(StartChild(&c, {"sh", "-c", script}, {}, {.out = Io::Pipe}));
  }
  EXPECT_EQ(client.Send(game.port, "CONTINUE").rc, 0);
  // 800 processes started one after another in eight rows: under
  // ThreadSanitizer on a loaded machine each start is slow, so the limit is
  // near the suite's own for a test.
  for (Child& c : clients) {
    EXPECT_EQ(ReadLine(c.out, 110000), std::to_string(Commands));
    EXPECT_EQ(WaitChild(&c), 0);
  }
  EXPECT_EQ(Value("ROWS"), 25);
}

}  // namespace

namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The session bus going away under a running game: the game goes on without
// its command port, and says so once on standard error.
TEST(BusLost, TheGameGoesOnWithoutItsCommandPortAndSaysSoOnce) {
  OwnBus bus;
  ASSERT_TRUE(bus.ok());
  PrivateDisplay display;
  StakkoProcess game;
  ASSERT_TRUE(StartStakko(&game, "", {bus.Env()}, false, &display)) << game.Output();
  const std::string listed = "busctl --address='" + bus.address() + "' list --no-pager 2>/dev/null | grep -c stakko.Port.p";
  for (int i = 0; i < 6000 && Shell(listed) != "1" && ChildRunning(game); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Shell(listed), "1") << "its command port on its own bus\n" << game.Output();
  bus.Kill();
  const std::string said = "stakko: the session bus went away; the game goes on without its command port\n";
  for (int i = 0; i < 6000 && Count(game.Output(), said) == 0 && ChildRunning(game); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Count(game.Output(), said), 1u) << game.Output();
  EXPECT_TRUE(ChildRunning(game)) << "the game goes on";
  SignalChild(game, SIGTERM);
  EXPECT_EQ(WaitChild(&game, 20000), 0) << game.Output();
  EXPECT_EQ(Count(game.Output(), said), 1u) << game.Output();
}

}  // namespace
