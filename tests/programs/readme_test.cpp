// The README's scripting examples, run as they stand against the real game:
// its busctl lines, and its Python script, which must find the game by the
// bus name encoding, receive the notices on a port of its own, reply them,
// and drop each new piece. Names with blanks and other bytes test the encoding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/game/stakko_harness.h"

namespace {

// The lines of the README between a line equal to `open` and the next equal to `close`.
std::string Block(const std::string& open, const std::string& close) {
  std::istringstream in(FileText(README));
  std::string line, block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line == open) inside = true;
    else if (inside && line == close) return block;
    else if (inside) block += line + "\n";
  }
  return "";
}

std::vector<std::string> BusctlLines() {
  std::istringstream in(FileText(README));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("    busctl --user call ", 0) == 0) lines.push_back(line.substr(4));
  return lines;
}

// The examples call the programs by name: the README's line that puts the
// build tree's program folders on the PATH finds every one of them there.
TEST(Readme, ThePathLineFindsEveryProgramInTheBuildTree) {
  std::istringstream in(FileText(README));
  std::string line;
  const std::string start = "    export PATH=\"$PWD/build/play/";
  while (std::getline(in, line) && line.rfind(start, 0) != 0) {
  }
  ASSERT_EQ(line.rfind(start, 0), 0u) << "the README's PATH line";
  line = line.substr(4);
  for (size_t at; (at = line.find("$PWD/build/play")) != std::string::npos;) line.replace(at, 15, BUILD_DIR);
  for (const char* program : {"stakko", "stakko-player", "stakko-send", "stakko-cx", "stakko-launch", "stakko-selfplay"})
    EXPECT_EQ(Shell("PATH=/usr/bin:/bin; " + line + "; command -v " + program),
              Shell("find " BUILD_DIR " -name " + std::string(program) + " -type f -perm -u+x | head -1"))
        << program << " from " << line;
}

TEST(Readme, TheBusctlLinesAnswerAsItSays) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test run's virtual display";
  OwnBus bus;  // the lines name the default port, STAKKO
  ASSERT_TRUE(bus.ok());
  StakkoProcess game;
  ASSERT_TRUE(StartStakko(&game, "PORTNAME=STAKKO", {bus.Env()}, false));
  std::vector<std::string> lines = BusctlLines();
  ASSERT_EQ(lines.size(), 2u) << "the README shows LEFT and BOARD";
  std::string left, board;
  for (int i = 0; i < 6000 && left.rfind("iayb", 0) != 0; ++i) {  // until the game's port is there
    left = Shell(bus.Env() + " " + lines[0] + " 2>&1");
    if (left.rfind("iayb", 0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(left, "iayb 0 0 false");
  board = Shell(bus.Env() + " " + lines[1] + " 2>&1");
  std::string empty;
  for (int i = 0; i < 250; ++i) empty += " 0";
  EXPECT_EQ(board, "iayb 0 250" + empty + " true");
  Shell(bus.Env() + " " + lines[0].substr(0, lines[0].find("uayb")) + "uayb 16777216 4 81 85 73 84 true");  // QUIT
  EXPECT_EQ(WaitChild(&game, 20000), 0) << game.Output();
}

TEST(Readme, ThePythonScriptConnectsTakesTheNoticesAndDrops) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test run's virtual display";
  std::string script = Block("```python", "```");
  ASSERT_NE(script, "") << "the README's Python block";
  std::string dir = ::testing::TempDir() + UniqueName("py");
  ASSERT_EQ(Shell("rm -rf " + dir + " && mkdir -p " + dir + " && echo ok"), "ok");
  std::ofstream(dir + "/dropper.py") << script;

  StakkoProcess game;
  const std::string gamePort = "Stakko game-" + std::to_string(getpid());
  ASSERT_TRUE(StartStakko(&game, "PORTNAME=" + gamePort)) << game.Output();
  const std::string scriptPort = "Drop per_" + std::to_string(getpid()) + "/\xc3\xa9";  // UTF-8 é
  Child python;
  ASSERT_TRUE(StartChild(&python, {PYTHON, dir + "/dropper.py", gamePort, scriptPort}, {},
                         {.out = Io::Log, .err = Io::Log}));
  // The script prints the board once it is connected, so the notices of a
  // new game reach it from here on.
  ASSERT_TRUE(AwaitLine(python, "board 10 x 25, 0 blocks", 60000)) << python.Output();
  Client client;
  // A new game: "START", then "NEWP", on which the script drops the piece.
  client.Send(gamePort, "RESTART");
  ASSERT_TRUE(AwaitLine(python, "NEWP", 60000)) << python.Output();
  int32_t y = client.Send(gamePort, "Y").rc;
  for (int i = 0; i < 6000 && y < 3; ++i, y = client.Send(gamePort, "Y").rc)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(y, 15) << "the script dropped the piece";
  // One fall step locks it: the next "NEWP", then that step's "TOP".
  client.Send(gamePort, "CONTINUE");
  ASSERT_TRUE(AwaitLine(python, "TOP", 60000)) << python.Output();
  client.Send(gamePort, "QUIT");
  EXPECT_EQ(WaitChild(&python), 0) << python.Output();
  EXPECT_EQ(python.Output(), "board 10 x 25, 0 blocks\nSTART\nNEWP\nNEWP\nTOP\nQUIT\n");
  EXPECT_EQ(WaitChild(&game, 20000), 0) << "every notice was replied: " << game.Output();
  Shell("rm -rf " + dir);
}

}  // namespace
