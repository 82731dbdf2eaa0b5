// Real games: the fast search against the plain one on every board of
// games played with the real rules, and the stakko-selfplay program itself.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/search/differential.h"
#include "tools/selfplay/play.h"

namespace {

int64_t Checked = 0;
std::string FirstDifference;

// Runs both searches on the board the game is about to search.
void CheckPiece(const SearchJob& search, void*) {
  if (!FirstDifference.empty()) return;
  BoardJob job;
  job.columns = search.columns;
  job.rows = search.rows;
  job.board.assign(search.board, search.board + size_t(search.columns) * size_t(search.rows));
  job.orientation = search.orientation;
  job.row = search.row;
  job.lookAhead = search.lookAhead;
  job.evaluation = search.evaluation;
  FirstDifference = CompareSearches(job);
  ++Checked;
}

TEST(SelfPlay, FastAndPlainSearchAgreeOnRealGames) {
  struct Case {
    int32_t columns, rows;
    bool lookAhead, strong;
    int64_t maxPieces;
    uint32_t seed;
  } cases[] = {
      {10, 25, false, false, 400, 1}, {10, 25, false, false, 400, 2}, {6, 12, false, false, 0, 3},
      {17, 40, false, false, 150, 4}, {5, 12, false, false, 0, 5},    {6, 10, true, false, 60, 6},
      {10, 25, true, false, 12, 7},   {10, 20, false, true, 600, 8},  {6, 12, false, true, 2000, 9},
      {17, 40, false, true, 150, 10}, {6, 10, true, true, 60, 11},    {10, 25, true, true, 12, 12},
  };
  for (const Case& k : cases) {
    GameSetup setup;
    setup.columns = k.columns;
    setup.rows = k.rows;
    setup.lookAhead = k.lookAhead;
    setup.strong = k.strong;
    setup.maxPieces = k.maxPieces;
    GameMemory memory;
    ASSERT_TRUE(PrepareGames(setup, &memory));
    Checked = 0;
    FirstDifference.clear();
    GameResult r = PlayGame(setup, &memory, k.seed, nullptr, nullptr, CheckPiece);
    EndGames(&memory);
    EXPECT_EQ(FirstDifference, "") << k.columns << "x" << k.rows << " seed " << k.seed;
    EXPECT_EQ(Checked, r.pieces);
    EXPECT_GT(r.pieces, 5);
  }
}

std::string RunProgram(const std::string& arguments, int* status) {
  std::string command = std::string(SELFPLAY_PROGRAM) + " " + arguments + " 2>/dev/null";
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  int s = pclose(p);
  *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

// Everything but the timings.
std::string Games(const std::string& out) {
  std::istringstream in(out);
  std::string line, kept;
  while (std::getline(in, line))
    if (line.rfind("game ", 0) == 0 || line.rfind("lines per game", 0) == 0 || line.rfind("pieces ", 0) == 0)
      kept += line + "\n";
  return kept;
}

TEST(SelfPlay, ProgramPlaysTheSameGamesFromOneSeed) {
  std::string plot = ::testing::TempDir() + "selfplay-" + std::to_string(getpid()) + ".svg";
  int status = -1;
  std::string one = RunProgram("--games 3 --seed 11 --jobs 1 --list --columns 8 --rows 14", &status);
  ASSERT_EQ(status, 0) << one;
  std::string two = RunProgram("--games 3 --seed 11 --jobs 3 --list --columns 8 --rows 14 --plot " + plot, &status);
  ASSERT_EQ(status, 0) << two;
  EXPECT_NE(Games(one).find("game 3: seed 13"), std::string::npos) << one;
  EXPECT_NE(one.find("placements/s"), std::string::npos) << one;
  EXPECT_EQ(Games(one), Games(two));
  EXPECT_NE(Games(RunProgram("--games 3 --seed 12 --list --columns 8 --rows 14", &status)), Games(one));

  std::ifstream svg(plot);
  std::string first;
  std::getline(svg, first);
  EXPECT_EQ(first.rfind("<svg", 0), 0u) << first;
  std::remove(plot.c_str());

  for (const char* bad :
       {"--games 0", "--games 1000001", "--columns 3", "--level 17", "--jobs", "--frobnicate", "--rows 25x"}) {
    RunProgram(bad, &status);
    EXPECT_EQ(status, 5) << bad;
  }
}

}  // namespace
