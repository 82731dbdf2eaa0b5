// Real games: the fast search against the plain one on every board of
// games played with the real rules, and the stakko-selfplay program itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/search/differential.h"
#include "tests/support/process.h"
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
  job.pacing = search.pacing;
  job.x = search.x;
  job.arrival = search.arrival;
  if (search.weights) job.weights = *search.weights;
  FirstDifference = CompareSearches(job);
  ++Checked;
}

struct GameCase {
  int32_t columns, rows;
  bool lookAhead, strong;
  int64_t maxPieces;
  uint32_t seed;
  bool steps = false;
  int32_t lag = 0;
  int64_t unfitPieces = BuiltInWeights.weight[FeatureUnfitPieces];  // the built-in table with this weight for it
};

// Every board of the game, for both evaluations; with STRONG also at both
// pacings and with the first move late, where the plain search plays every
// move out cell by cell as the game does. There, every piece also locks
// where the search chose: the harness carries the moves out with the rules,
// and the pacing model predicts them.
void PlayAndCompare(const GameCase& k) {
  GameSetup setup;
  setup.columns = k.columns;
  setup.rows = k.rows;
  setup.lookAhead = k.lookAhead;
  setup.strong = k.strong;
  setup.maxPieces = k.maxPieces;
  setup.oneAStep = k.steps;
  setup.lag = k.lag;
  setup.weights.weight[FeatureUnfitPieces] = k.unfitPieces;
  GameMemory memory;
  ASSERT_TRUE(PrepareGames(setup, &memory));
  Checked = 0;
  FirstDifference.clear();
  GameResult r = PlayGame(setup, &memory, k.seed, nullptr, nullptr, CheckPiece);
  EndGames(&memory);
  EXPECT_EQ(FirstDifference, "") << k.columns << "x" << k.rows << " seed " << k.seed;
  EXPECT_EQ(Checked, r.pieces);
  EXPECT_GT(r.pieces, 5);
  if (k.strong) EXPECT_EQ(r.offTarget, 0) << k.columns << "x" << k.rows << " seed " << k.seed;
}

// Split in four, so each test stays short on a loaded machine.
TEST(SelfPlay, FastAndPlainSearchAgreeOnRealGames) {
  const GameCase cases[] = {
      {10, 25, false, false, 400, 1}, {10, 25, false, false, 400, 2}, {6, 12, false, false, 0, 3},
      {17, 40, false, false, 150, 4}, {5, 12, false, false, 0, 5},    {6, 10, true, false, 60, 6},
      {10, 25, true, false, 12, 7},
  };
  for (const GameCase& k : cases) PlayAndCompare(k);
}

TEST(SelfPlay, FastAndPlainStrongSearchAgreeOnRealGames) {
  const GameCase cases[] = {{10, 20, false, true, 600, 8},
                            {6, 12, false, true, 2000, 9},
                            {10, 14, false, true, 600, 27, false, 0, 2000},
                            {6, 10, true, true, 60, 28, true, 1, -3000}};
  for (const GameCase& k : cases) PlayAndCompare(k);
}

TEST(SelfPlay, FastAndPlainStrongSearchAgreeOnRealGamesLargeOrLookingAhead) {
  const GameCase cases[] = {{17, 40, false, true, 150, 10}, {6, 10, true, true, 60, 11}, {10, 25, true, true, 12, 12}};
  for (const GameCase& k : cases) PlayAndCompare(k);
}

TEST(SelfPlay, FastAndPlainStrongSearchAgreeOnPacedGames) {
  const GameCase cases[] = {
      {10, 14, false, true, 800, 13, true},     {10, 14, false, true, 800, 14, false, 2},
      {10, 20, false, true, 800, 15, true, 1},  {8, 12, false, true, 0, 16, true, 3},
      {10, 25, false, true, 800, 17, false, 9}, {5, 70, false, true, 200, 18, true, 4},
      {6, 10, true, true, 60, 19, true, 1},
  };
  for (const GameCase& k : cases) PlayAndCompare(k);
}

std::string RunSelfPlay(const std::string& arguments, int* status, const std::string& errors = "/dev/null") {
  std::string command = std::string(SELFPLAY_PROGRAM) + " " + arguments + " 2>" + errors;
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
  std::string one = RunSelfPlay("--games 3 --seed 11 --jobs 1 --list --columns 8 --rows 14", &status);
  ASSERT_EQ(status, 0) << one;
  std::string two = RunSelfPlay("--games 3 --seed 11 --jobs 3 --list --columns 8 --rows 14 --plot " + plot, &status);
  ASSERT_EQ(status, 0) << two;
  EXPECT_NE(Games(one).find("game 3: seed 13"), std::string::npos) << one;
  EXPECT_NE(one.find("placements/s"), std::string::npos) << one;
  EXPECT_EQ(Games(one), Games(two));
  EXPECT_NE(Games(RunSelfPlay("--games 3 --seed 12 --list --columns 8 --rows 14", &status)), Games(one));

  std::ifstream svg(plot);
  std::string first;
  std::getline(svg, first);
  EXPECT_EQ(first.rfind("<svg", 0), 0u) << first;
  std::remove(plot.c_str());

  for (const char* bad :
       {"--games 0", "--games 1000001", "--columns 3", "--level 17", "--jobs", "--frobnicate", "--rows 25x",
        "--pacing slow", "--pacing", "--lag -1", "--lag"}) {
    RunSelfPlay(bad, &status);
    EXPECT_EQ(status, 5) << bad;
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Games that reach the piece cap count apart: the mean is over the games
// that ended, and the estimate divides all lines by those games alone.
TEST(SelfPlay, CappedGamesAndTheEstimate) {
  int status = -1;
  // From seed 11 on 8 x 14 the strong games with the BCTS table last 94,
  // 1709 and 508 pieces.
  std::string out =
      RunSelfPlay("--games 3 --seed 11 --columns 8 --rows 14 --strong --weights bcts --max-pieces 300 --list", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("game 1: seed 11, pieces 94,"), std::string::npos) << out;
  EXPECT_NE(out.find("game 2: seed 12, pieces 300, lines 148, score"), std::string::npos) << out;
  EXPECT_NE(out.find("games ended by the piece cap: 2"), std::string::npos) << out;
  EXPECT_NE(out.find("lines per game: mean 38.0, median 38.0, min 38, max 38 (1 game that ended)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("estimated lines per game, the capped games counted:"), std::string::npos) << out;
  out = RunSelfPlay("--games 2 --columns 10 --rows 20 --strong --max-pieces 40", &status);
  EXPECT_NE(out.find("every game reached the cap"), std::string::npos) << out;
}

TEST(SelfPlay, JsonHoldsTheSummaryAndEveryGame) {
  int status = -1;
  std::string out = RunSelfPlay("--games 3 --seed 11 --columns 8 --rows 14 --json -", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out.rfind("{\"columns\": 8, \"rows\": 14,", 0), 0u) << out;
  EXPECT_NE(out.find("\"finished\": 3, \"ended\": 3, \"capped\": 0"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"game\": 3, \"seed\": 13,"), std::string::npos) << out;
  EXPECT_EQ(out.find("lines per game"), std::string::npos) << "the JSON replaces the text on standard output";
  EXPECT_EQ(out.substr(out.size() - 4), " ]}\n");

  std::string path = ::testing::TempDir() + "selfplay-" + std::to_string(getpid()) + ".json";
  std::string text = RunSelfPlay("--games 2 --columns 8 --rows 14 --json " + path, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(text.find("lines per game"), std::string::npos);
  EXPECT_EQ(ReadFile(path).rfind("{\"columns\"", 0), 0u);
  std::remove(path.c_str());
}

// The default pacing and lag are the games as they always were; with
// --strong at any pacing every piece locks where the search chose.
TEST(SelfPlay, PacingAndLagOptions) {
  int status = -1;
  const std::string plain = RunSelfPlay("--games 4 --seed 21 --list --columns 8 --rows 14", &status);
  ASSERT_EQ(status, 0) << plain;
  EXPECT_EQ(Games(RunSelfPlay("--games 4 --seed 21 --list --columns 8 --rows 14 --pacing fast --lag 0", &status)),
            Games(plain));
  EXPECT_EQ(plain.find("fall step"), std::string::npos) << "the default summary names no pacing";
  for (const char* paced : {"--pacing steps", "--pacing fast --lag 2", "--pacing steps --lag 1"}) {
    std::string out = RunSelfPlay(std::string("--games 4 --seed 21 --columns 8 --rows 14 --strong ") + paced, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("fall steps after the piece enters"), std::string::npos) << out;
    size_t at = out.find("pieces that locked where the search chose: ");
    ASSERT_NE(at, std::string::npos) << out;
    long locked = 0, pieces = 0;
    std::sscanf(out.c_str() + at, "pieces that locked where the search chose: %ld of %ld", &locked, &pieces);
    EXPECT_EQ(locked, pieces) << paced;
    EXPECT_GT(pieces, 4) << paced;
  }
}

// Files that cannot be written are refused before any game is played.
TEST(SelfPlay, AnUnwritableOutputIsRefusedFirst) {
  std::string errors = ::testing::TempDir() + "selfplay-err-" + std::to_string(getpid());
  for (const char* option : {"--plot", "--json"}) {
    int status = -1;
    std::string out = RunSelfPlay(std::string("--games 1000000 --max-pieces 0 --strong ") + option +
                                     " /nonexistent-dir/out",
                                 &status, errors);
    EXPECT_EQ(status, 5) << option;
    EXPECT_EQ(out, "") << option;
    EXPECT_NE(ReadFile(errors).find("cannot write " + std::string(option) + " /nonexistent-dir/out"),
              std::string::npos)
        << ReadFile(errors);
  }
  std::remove(errors.c_str());
}

// Progress goes to standard error only when that is a terminal.
TEST(SelfPlay, ProgressOnlyOnATerminal) {
  std::string errors = ::testing::TempDir() + "selfplay-err-" + std::to_string(getpid());
  int status = -1;
  RunSelfPlay("--games 2 --columns 8 --rows 14", &status, errors);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(errors), "");
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script command for a terminal";
  std::string shown = ::testing::TempDir() + "selfplay-tty-" + std::to_string(getpid());
  // On a terminal 40 columns wide: the line fits (the last column stays
  // empty) and the last one drawn counts every game.
  std::string command = "script -qec 'stty cols 40 rows 24; " + std::string(SELFPLAY_PROGRAM) +
                        " --games 2 --columns 8 --rows 14 >/dev/null' /dev/null > " + shown;
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::string text = ReadFile(shown);
  EXPECT_NE(text.find("games 2/2,"), std::string::npos) << text;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
    EXPECT_LE(i - start, 39u) << text.substr(start, i - start);
    start = i + 1;
  }
  std::remove(errors.c_str());
  std::remove(shown.c_str());
}

// Whether the process catches SIGINT yet (its break handler is in place).
bool CatchesInterrupt(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::strtoull(line.c_str() + 7, nullptr, 16) >> (SIGINT - 1)) & 1;
  return false;
}

// Ctrl-C ends the games under way and prints the summary of those finished.
TEST(SelfPlay, InterruptPrintsTheGamesFinishedAndExits130) {
  Child child;
  ASSERT_TRUE(StartChild(&child,
                         {SELFPLAY_PROGRAM, "--games", "1000000", "--max-pieces", "0", "--columns", "10", "--rows", "20",
                          "--strong", "--jobs", "2"},
                         {}, {.out = Io::Pipe}));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!CatchesInterrupt(child.pid)) {
    if (std::chrono::steady_clock::now() > limit) {
      WaitChild(&child, 0);
      FAIL() << "the break handler never came";
    }
    usleep(1000);
  }
  SignalChild(child, SIGINT);
  std::string text = ReadAll(child.out);
  EXPECT_EQ(WaitChild(&child), 130) << text;
  EXPECT_NE(text.find("interrupted: "), std::string::npos) << text;
  EXPECT_NE(text.find(" of 1000000 games finished"), std::string::npos) << text;
}

}  // namespace
