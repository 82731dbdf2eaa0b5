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
#include <string>
#include <vector>

#include "pieces/pieces.h"
#include "player/moves.h"
#include "rules/board.h"
#include "rules/game.h"
#include "rules/host.h"
#include "rules/score.h"
#include "rules/settings.h"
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

// The game of one seed played out by the game's own rules tick by tick, as
// the game sees it: on each fall step first the commands that have reached
// it, carried out on the piece falling then, then the fall. The Player's
// moves for a piece go out (all at once as it enters, or one a fall step's
// notice, the first reaching the game the lag's steps late) until the
// "NEWP" of the next piece stops those not yet sent. Gives the board each
// piece was searched on, and the moves that fell on a later piece.
struct Replay {
  std::vector<std::vector<uint8_t>> boards;
  int64_t carried = 0;
  uint32_t score = 0;
};
thread_local bool ReplayNewPiece = false;
void ReplayNotice(const char* text, int32_t length) {
  if (std::string(text, size_t(length)) == "NEWP") ReplayNewPiece = true;
}

Replay ReplayWithTheRules(const GameSetup& setup, uint32_t seed) {
  struct Sent {
    int64_t sent, at, piece;
    std::string text;
  };
  const RulesHost host = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ReplayNotice, nullptr};
  BindRulesHost(&host);
  const size_t cells = size_t(COLUMNS) * size_t(ROWS);
  std::vector<uint8_t> copy(cells), placed(cells), lookahead(cells);
  std::vector<uint64_t> summaries(SearchSummaryBytes(COLUMNS, ROWS) / 8 + 1);
  SearchScratch scratch{placed.data(), lookahead.data(), summaries.data()};
  Replay replay;
  std::vector<Sent> way;  // in the order they reach the game
  int32_t o = 0, x = 0, y = 0;
  int64_t tick = 0, piece = 0;
  auto enter = [&] {
    ++piece;
    copy.assign(Board, Board + cells);
    replay.boards.push_back(copy);
    SearchJob job;
    job.columns = COLUMNS;
    job.rows = ROWS;
    job.board = copy.data();
    job.lookAhead = setup.lookAhead;
    job.evaluation = setup.strong ? SearchEvaluation::Strong : SearchEvaluation::HeightAndHoles;
    job.pacing = setup.oneAStep ? SearchPacing::OneAStep : SearchPacing::AtOnce;
    job.weights = &setup.weights;
    job.orientation = o;
    job.row = y;
    job.x = x;
    job.arrival = y + setup.lag;
    const SearchResult found = FindPlacement(job, &scratch);
    if (setup.strong && found.lockedFirst) return;
    PieceRecord record{o, x};
    const int32_t bestO = found.found ? found.orientation : o;
    const int32_t bestColumn = found.found ? found.column : x + player::Orientations[o].xOffset;
    std::vector<std::string> moves;
    auto note = [](const char* text, int32_t length, void* data) {
      static_cast<std::vector<std::string>*>(data)->emplace_back(text, size_t(length));
      return true;
    };
    while (NextMove(bestO, bestColumn, &record, note, &moves)) {
    }
    for (size_t k = 0; k < moves.size(); ++k) {
      const int64_t at = tick + setup.lag + (setup.oneAStep ? int64_t(k) + 1 : 0);
      const int64_t sent = !setup.oneAStep ? tick : k == 0 ? tick + 1 : at;
      way.push_back({sent, at, piece, moves[k]});
    }
  };
  auto propose = [&](int32_t no, int32_t nx, int32_t ny) { ResolveMove(o, x, y, &no, &nx, &ny), o = no, x = nx, y = ny; };
  stakko::srand(seed);
  Running = 1;
  StartGame(&o, &x, &y);
  enter();
  while (Running && (setup.maxPieces == 0 || piece <= setup.maxPieces)) {
    while (!way.empty() && way.front().at <= tick) {
      const Sent m = way.front();
      way.erase(way.begin());
      replay.carried += m.piece != piece;
      if (m.text == "ROT") propose(stakko::Orientations[o].next, x, y);
      else if (m.text == "LEFT") propose(o, x - 1, y);
      else if (m.text == "RIGHT") propose(o, x + 1, y);
      else propose(o, x, DropRow(o, x, y));
    }
    ReplayNewPiece = false;
    ++tick;
    propose(o, x, y + 1);
    if (!Running) break;
    if (ReplayNewPiece) {
      // The notice stops what is not sent yet of the piece before.
      std::erase_if(way, [&](const Sent& m) { return m.piece == piece && m.sent >= tick; });
      enter();
    }
  }
  replay.score = Score;
  BindRulesHost(nullptr);
  return replay;
}

std::vector<std::vector<uint8_t>> Searched;
void NoteBoard(const SearchJob& job, void*) {
  Searched.emplace_back(job.board, job.board + size_t(job.columns) * size_t(job.rows));
}

// A lock before the first move lands (a high stack, the moves late) carries
// the moves sent for that piece over to the next one, as the game carries
// them out: the harness's games are the games the rules give tick by tick,
// board for board, with as many moves fallen on a later piece. With STRONG
// a piece predicted to lock first sends nothing, so nothing is carried.
TEST(SelfPlay, MovesSentAfterALockFallOnTheNextPieceAsInTheGame) {
  struct Case {
    bool strong, steps;
    int32_t lag, columns, rows, games;
  } cases[] = {{false, false, 3, 10, 14, 30}, {false, true, 2, 10, 14, 30}, {false, true, 0, 10, 14, 10},
               {true, false, 2, 8, 12, 5},    {true, true, 2, 8, 12, 5}};
  for (const Case& k : cases) {
    GameSetup setup;
    setup.columns = k.columns;
    setup.rows = k.rows;
    setup.strong = k.strong;
    setup.oneAStep = k.steps;
    setup.lag = k.lag;
    setup.maxPieces = 2000;
    const std::string what = std::string(k.strong ? "strong" : "plain") + (k.steps ? ", one a step" : ", at once") +
                             ", lag " + std::to_string(k.lag);
    int64_t pieces = 0, carried = 0;
    for (uint32_t seed = 1; seed <= uint32_t(k.games); ++seed) {
      GameMemory memory;
      ASSERT_TRUE(PrepareGames(setup, &memory));
      Searched.clear();
      const GameResult played = PlayGame(setup, &memory, seed, nullptr, nullptr, NoteBoard);
      const uint32_t score = Score;
      const Replay replay = ReplayWithTheRules(setup, seed);
      EndGames(&memory);
      ASSERT_EQ(Searched.size(), size_t(played.pieces)) << what << ", seed " << seed;
      ASSERT_GE(replay.boards.size(), Searched.size()) << what << ", seed " << seed;
      for (size_t i = 0; i < Searched.size(); ++i)
        ASSERT_EQ(Searched[i], replay.boards[i]) << what << ", seed " << seed << ", piece " << i + 1;
      EXPECT_EQ(played.carried, replay.carried) << what << ", seed " << seed;
      EXPECT_EQ(score, replay.score) << what << ", seed " << seed;
      if (k.strong) EXPECT_EQ(played.offTarget, 0) << what << ", seed " << seed;
      pieces += played.pieces;
      carried += played.carried;
    }
    std::printf("figure: %s, %d games on %d x %d: %lld pieces, %lld moves carried out on a later piece\n",
                what.c_str(), k.games, k.columns, k.rows, (long long)pieces, (long long)carried);
    if (k.strong || k.lag == 0) {
      EXPECT_EQ(carried, 0) << what << ": a piece that locks first gets no move; without a lag none is late";
    } else {
      EXPECT_GT(carried, 0) << what << ": no piece locked before its moves landed";
    }
  }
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
