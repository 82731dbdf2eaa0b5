// The game rules run with a recorder bound in place of the window, timer and
// port: each test checks the board, the counters and what the rules called,
// in order, with which arguments.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "pieces/pieces.h"
#include "rules/board.h"
#include "rules/game.h"
#include "rules/host.h"
#include "rules/score.h"
#include "rules/settings.h"

namespace {

// The log of host calls made by the rules. The callbacks can reach only globals, so it lives here.
// SetUp empties it, and tests that loop over cases clear it again for each one.
std::vector<std::string> Calls;

void Record(std::string s) { Calls.push_back(std::move(s)); }
std::string Pos(const char* what, int32_t o, int32_t x, int32_t y) {
  return std::string(what) + " " + std::to_string(o) + " " + std::to_string(x) + " " + std::to_string(y);
}

// The callbacks are positional, so their order must match the members of RulesHost. Each one
// writes a line of its name and arguments, which lets a test compare a whole call sequence with
// one vector. The notice text is built from its pointer and length and so needs no terminator.
const RulesHost Recorder = {
    [](int32_t o, int32_t x, int32_t y) { Record(Pos("draw", o, x, y)); },
    [](int32_t o, int32_t x, int32_t y) { Record(Pos("erase", o, x, y)); },
    [](int32_t row) { Record("rowremoval " + std::to_string(row)); },
    [] { Record("clear"); },
    [](const char* title) { Record(std::string("title ") + title); },
    [](uint32_t us) { Record("timer " + std::to_string(us)); },
    [](const char* text, int32_t length) { Record("notice " + std::string(text, size_t(length))); },
    [] { Record("gameover"); },
};

// A fresh board of the given size with the recorder bound.
class Rules : public ::testing::Test {
 protected:
  std::vector<uint8_t> cells;
  void UseBoard(int32_t columns, int32_t rows) {
    COLUMNS = columns;
    ROWS = rows;
    LEVEL = 3;
    cells.assign(size_t(columns) * size_t(rows), 0);
    Board = cells.data();
  }
  void SetUp() override {
    UseBoard(10, 25);
    BindRulesHost(&Recorder);
    Calls.clear();
    Score = 0;
    Level = 3;
    LevelRows = 0;
    Running = 1;
    GameFinished = 0;
    stakko::srand(1);
  }
  void TearDown() override { BindRulesHost(nullptr); }
  uint8_t& Cell(int32_t x, int32_t y) { return cells[size_t(y * COLUMNS + x)]; }
  void FillRow(int32_t y, int32_t gap = -1) {
    for (int32_t x = 0; x < COLUMNS; ++x) Cell(x, y) = x == gap ? 0 : 0xFF;
  }
};

// A seed whose first piece is `piece`.
uint32_t SeedFor(int piece) {
  // Finding the seed uses up its first draw, so the caller must pass the result to srand again
  // before taking a piece. The search has no upper bound and relies on each piece turning up for
  // some seed.
  for (uint32_t s = 1;; ++s) {
    stakko::srand(s);
    if (int(stakko::rand() % 7) == piece) return s;
  }
}

TEST_F(Rules, MovesAndRefusals) {
  struct Case {
    const char* name;
    int32_t o, x, y;     // current position
    int32_t po, px, py;  // proposal
    int32_t eo, ex, ey;  // position afterwards
    bool drawn;          // erase + draw happened
  };
  const Case cases[] = {
      {"unchanged proposal", 0, 4, 5, 0, 4, 5, 0, 4, 5, false},
      {"left", 0, 4, 5, 0, 3, 5, 0, 3, 5, true},
      {"left at the wall", 0, 0, 5, 0, -1, 5, 0, 0, 5, false},
      {"T left at the wall (box offset 1)", 1, -1, 5, 1, -2, 5, 1, -1, 5, false},
      {"right at the wall", 0, 8, 5, 0, 9, 5, 0, 8, 5, false},
      {"upright I rotated in the last column", 18, 9, 5, 6, 9, 5, 18, 9, 5, false},
      {"flat I rotated low", 6, 3, 21, 18, 3, 21, 18, 3, 21, true},
      {"flat I rotated too low", 6, 3, 22, 18, 3, 22, 6, 3, 22, false},
      {"fall step in the open", 0, 4, 5, 0, 4, 6, 0, 4, 6, true},
  };
  for (const auto& k : cases) {
    Calls.clear();
    int32_t o = k.po, x = k.px, y = k.py;
    ResolveMove(k.o, k.x, k.y, &o, &x, &y);
    EXPECT_EQ(o, k.eo) << k.name;
    EXPECT_EQ(x, k.ex) << k.name;
    EXPECT_EQ(y, k.ey) << k.name;
    std::vector<std::string> expected;
    if (k.drawn) expected = {Pos("erase", k.o, k.x, k.y), Pos("draw", k.eo, k.ex, k.ey)};
    EXPECT_EQ(Calls, expected) << k.name;
  }
  // None of these cases may lock a piece, so the board has to be as empty as before.
  for (int32_t v : cells) EXPECT_EQ(v, 0);
}

TEST_F(Rules, RefusedRotationIsNotNudged) {
  Cell(5, 3) = 0xFF;  // blocks the J's turn to orientation 9 at (4, 2)
  int32_t o = 9, x = 4, y = 2;
  ResolveMove(0, 4, 2, &o, &x, &y);
  EXPECT_EQ(o, 0);
  EXPECT_EQ(x, 4);
  EXPECT_TRUE(Calls.empty());
}

TEST_F(Rules, DropRowOnTheEmptyBoard) {
  EXPECT_EQ(DropRow(6, 4, 1), 24);
  EXPECT_EQ(DropRow(0, 4, 1), 22);
  EXPECT_EQ(DropRow(0, 4, 22), 22);  // resting: unchanged
  Cell(4, 10) = 0xFF;
  EXPECT_EQ(DropRow(6, 4, 1), 9);
}

TEST_F(Rules, DropNeverLocksTheNextFallStepDoes) {
  int32_t o = 0, x = 4, y = DropRow(0, 4, 1);
  ResolveMove(0, 4, 1, &o, &x, &y);
  EXPECT_EQ(y, 22);
  // A second drop from the resting position proposes the same place.
  int32_t y2 = DropRow(o, x, y);
  Calls.clear();
  // The proposal equals the current position, (4, 22), so it counts as no move: no lock and no
  // redraw.
  ResolveMove(o, x, y, &o, &x, &y2);
  EXPECT_TRUE(Calls.empty());
  for (int32_t v : cells) EXPECT_EQ(v, 0);

  // The fall step from there locks, scores, titles, and brings the next piece.
  int32_t no = o, nx = x, ny = y + 1;
  // Row 23 would put the J's stem in row 25, below the floor. A blocked step down locks the piece
  // where it stands, and the proposal comes back holding the next piece's position instead.
  ResolveMove(o, x, y, &no, &nx, &ny);
  EXPECT_EQ(Cell(4, 22), 0xB3);
  EXPECT_EQ(Cell(5, 22), 0xFD);
  EXPECT_EQ(Cell(4, 23), 0xFA);
  EXPECT_EQ(Cell(4, 24), 0xFE);
  EXPECT_EQ(Cell(5, 23), 0);
  EXPECT_EQ(Score, 3u);  // a lock without rows is worth Level
  // Seeding again with SetUp's value replays the draw that chose the next piece, so the test needs
  // no fixed number for it.
  stakko::srand(1);
  int32_t next = int32_t(stakko::rand() % 7);
  EXPECT_EQ(no, next);
  EXPECT_EQ(nx, 4);
  EXPECT_EQ(ny, 1);
  std::vector<std::string> expected = {"title 3 / 3", Pos("draw", next, 4, 1), "notice NEWP"};
  EXPECT_EQ(Calls, expected);
}

// Exactly four non-zero cells show that no block is lost or stamped over another, and that every
// block value counts as occupied.
TEST_F(Rules, StampedPieceNoLongerFits) {
  for (int32_t o = 0; o < OrientationCount; ++o) {
    std::fill(cells.begin(), cells.end(), 0);
    ASSERT_TRUE(PieceFits(o, 3, 10));
    StampPiece(o, 3, 10);
    EXPECT_FALSE(PieceFits(o, 3, 10)) << o;
    int occupied = 0;
    for (uint8_t v : cells) occupied += v != 0;
    EXPECT_EQ(occupied, 4) << o;
  }
}

TEST_F(Rules, StampOutsideTheBoardIsSkipped) {
  UseBoard(4, 6);
  // The flat I entering a 4-column board stands in columns 1..4: game over.
  StampPiece(6, 1, 1);
  EXPECT_EQ(Cell(1, 1), 0xF7);
  EXPECT_EQ(Cell(3, 1), 0xF5);
  EXPECT_EQ(Cell(0, 2), 0) << "column 4 must not wrap into the next row";
}

// All cases agree with 5 * (rows * level)^2 + level + rows: level 3 with four rows gives 720 + 3 +
// 4 = 727. Points use the level before it rises. Ten rows make a level and the remainder carries
// over, so 9 + 4 rows leave 3.
TEST_F(Rules, ScoresPerLock) {
  struct Case { uint32_t level, levelRows; int32_t rows; uint32_t points, newLevel, newLevelRows; };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},    {5, 3, 0, 5, 5, 3},     {1, 0, 1, 7, 1, 1},    {1, 0, 4, 85, 1, 4},
      {3, 0, 4, 727, 3, 4},  {10, 0, 4, 8014, 10, 4}, {3, 9, 4, 727, 4, 3}, {3, 9, 1, 49, 4, 0},
      {3, 8, 1, 49, 3, 9},
  };
  for (const auto& k : cases) {
    Score = 1000;
    Level = k.level;
    LevelRows = k.levelRows;
    ScoreRows(k.rows);
    EXPECT_EQ(Score, 1000 + k.points) << k.level << " " << k.rows;
    EXPECT_EQ(Level, k.newLevel) << k.level << " " << k.rows;
    EXPECT_EQ(LevelRows, k.newLevelRows) << k.level << " " << k.rows;
  }
}

// The score is unsigned and wraps: 0xFFFFFFFD plus 3 for a lock at level 3 is 0. The title prints
// the same bits as signed numbers.
TEST_F(Rules, ScoreWrapsAndTitlePrintsSigned) {
  Score = 0xFFFFFFFFu - 2;
  Level = 3;
  ScoreRows(0);
  EXPECT_EQ(Score, 0u);
  struct Case { uint32_t level, score; const char* title; };
  const Case cases[] = {
      {3, 727, "3 / 727"},
      {3, 0xFFFFFFFFu, "3 / -1"},
      {0x80000000u, 0x80000000u, "-2147483648 / -2147483648"},
  };
  for (const auto& k : cases) {
    Calls.clear();
    Level = k.level;
    Score = k.score;
    ShowScore();
    EXPECT_STREQ(TitleText, k.title);
    EXPECT_EQ(Calls, std::vector<std::string>{std::string("title ") + k.title});
  }
}

TEST_F(Rules, FallDelays) {
  // Levels 17 and 0xFFFFFFFF both give 1000, so the delay stops at a floor instead of wrapping for
  // huge levels.
  struct Case { uint32_t level, microseconds; };
  const Case cases[] = {{0, 990000}, {3, 760000}, {15, 30000}, {16, 10000}, {17, 1000}, {0xFFFFFFFFu, 1000}};
  for (const auto& k : cases) {
    EXPECT_EQ(FallDelayMicroseconds(k.level), k.microseconds) << k.level;
    Calls.clear();
    Level = k.level;
    ArmFallTimer();
    EXPECT_EQ(Calls, std::vector<std::string>{"timer " + std::to_string(k.microseconds)});
  }
}

TEST_F(Rules, RemovesTwoOfFourRowsUnderTheUprightI) {
  // Rows 20 and 22 full but for column 3; rows 19 and 21 with their own marks.
  FillRow(20, 3);
  FillRow(22, 3);
  Cell(0, 19) = 0x11;
  Cell(0, 21) = 0x22;
  Cell(9, 18) = 0x33;
  ASSERT_TRUE(PieceFits(18, 3, 19));
  StampPiece(18, 3, 19);
  Calls.clear();
  // Rows go from the top down. Removing row 20 shifts only what lies above it, so row 22 is still
  // at its own index when its turn comes. Former row 19 moves to 20 and then to 21.
  EXPECT_EQ(ClearFullRows(18, 19), 2);
  EXPECT_EQ(Calls, (std::vector<std::string>{"rowremoval 20", "rowremoval 22"}));
  EXPECT_EQ(Cell(0, 21), 0x11);  // former row 19
  EXPECT_EQ(Cell(3, 21), 0xFB);  // the I's top block came down with it
  EXPECT_EQ(Cell(0, 22), 0x22);  // former row 21
  EXPECT_EQ(Cell(3, 22), 0xFA);
  EXPECT_EQ(Cell(9, 20), 0x33);  // row 18 moved down two
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < COLUMNS; ++x) EXPECT_EQ(Cell(x, y), 0) << x << "," << y;
}

TEST_F(Rules, RemovesTheBottomRow) {
  FillRow(24);
  Cell(2, 23) = 0x44;
  Cell(7, 1) = 0x55;
  RemoveRow(24);
  EXPECT_EQ(Calls, std::vector<std::string>{"rowremoval 24"});
  EXPECT_EQ(Cell(2, 24), 0x44);
  EXPECT_EQ(Cell(7, 2), 0x55);
  for (int32_t x = 0; x < COLUMNS; ++x) EXPECT_EQ(Cell(x, 0), 0);
}

TEST_F(Rules, StartGameAnnouncesBeforeTheFirstPieceAndResetsCounters) {
  LEVEL = 5;
  Score = 99;
  LevelRows = 4;
  std::fill(cells.begin(), cells.end(), 0x77);
  // Running starts at 0 here, so a StartGame that set it would be noticed.
  int16_t running = Running = 0;
  int32_t o, x, y;
  StartGame(&o, &x, &y);
  EXPECT_EQ(o, 4);  // the first piece of the unseeded generator is the S
  std::vector<std::string> expected = {"clear", "notice START", Pos("draw", 4, 4, 1), "notice NEWP", "title 5 / 0"};
  EXPECT_EQ(Calls, expected);
  EXPECT_EQ(Score, 0u);
  EXPECT_EQ(Level, 5u);
  EXPECT_EQ(LevelRows, 0u);
  EXPECT_EQ(Running, running) << "StartGame leaves Running as it is";
  for (uint8_t v : cells) EXPECT_EQ(v, 0);
}

TEST_F(Rules, EntryColumnAndTheFlatIOnNarrowBoards) {
  struct Case { int32_t columns; int piece; int32_t x; bool fits; };
  const Case cases[] = {{4, 6, 1, false}, {5, 6, 1, true}, {7, 0, 2, true}, {10, 6, 4, true}, {11, 2, 4, true}};
  for (const auto& k : cases) {
    UseBoard(k.columns, 25);
    stakko::srand(SeedFor(k.piece));
    Running = 1;
    Calls.clear();
    int32_t o, x, y;
    NewPiece(&o, &x, &y);
    EXPECT_EQ(o, k.piece) << k.columns;
    EXPECT_EQ(x, k.x) << k.columns;
    EXPECT_EQ(y, 1);
    EXPECT_EQ(Running, k.fits ? 1 : 0) << k.columns;
    EXPECT_EQ(GameFinished, k.fits ? 0 : 1) << k.columns;
    std::vector<std::string> expected = {Pos("draw", k.piece, k.x, 1)};
    expected.push_back(k.fits ? "notice NEWP" : "gameover");
    EXPECT_EQ(Calls, expected) << k.columns;
  }
}

TEST_F(Rules, GameOverKeepsScoreAndDrawsThePiece) {
  // Every row keeps one gap, so none is full, and row 1 is filled where the new piece enters.
  for (int32_t y = 1; y < ROWS; ++y) FillRow(y, y % COLUMNS);
  Score = 4321;
  Level = 7;
  std::vector<uint8_t> before = cells;
  int32_t o, x, y;
  NewPiece(&o, &x, &y);
  EXPECT_EQ(Running, 0);
  EXPECT_EQ(Calls, (std::vector<std::string>{Pos("draw", o, x, 1), "gameover"}));
  EXPECT_EQ(Score, 4321u);
  EXPECT_EQ(Level, 7u);
  // The piece that ends the game is drawn but never stamped on the board.
  EXPECT_EQ(cells, before);
  ShowScore();
  EXPECT_STREQ(TitleText, "7 / 4321");
}

// From game over to the next StartGame nothing moves, locks or scores: not a
// fall step, which would lock the piece that did not fit, nor a move into
// room beside the stack.
TEST_F(Rules, AFinishedGameStaysAsItEndedUntilANewGame) {
  for (int32_t y = 1; y < ROWS; ++y)
    for (int32_t x = 4; x < 8; ++x) Cell(x, y) = 0xFF;
  stakko::srand(SeedFor(6));  // the flat I, entering over columns 4 to 7
  Score = 4321;
  Level = 7;
  int32_t o, x, y;
  NewPiece(&o, &x, &y);
  ASSERT_EQ(GameFinished, 1);
  ASSERT_EQ(Running, 0);
  const std::vector<uint8_t> board = cells;
  struct Case {
    const char* name;
    int32_t o, x, y;  // proposal
  };
  const Case cases[] = {
      {"a fall step", o, x, y + 1},
      {"a drop", o, x, ROWS - 2},
      {"sideways into room", o, 0, y},
      {"a rotation", stakko::Orientations[o].next, x, y},
  };
  for (const Case& k : cases) {
    Calls.clear();
    int32_t no = k.o, nx = k.x, ny = k.y;
    ResolveMove(o, x, y, &no, &nx, &ny);
    EXPECT_EQ(Pos("at", no, nx, ny), Pos("at", o, x, y)) << k.name;
    EXPECT_EQ(Calls, std::vector<std::string>{}) << k.name << ": nothing drawn, locked or told";
    EXPECT_EQ(cells, board) << k.name;
    EXPECT_EQ(Score, 4321u) << k.name;
    EXPECT_EQ(Level, 7u) << k.name;
    EXPECT_EQ(GameFinished, 1) << k.name;
  }
  // A new game moves again.
  StartGame(&o, &x, &y);
  EXPECT_EQ(GameFinished, 0);
  Calls.clear();
  int32_t no = o, nx = x, ny = y + 1;
  ResolveMove(o, x, y, &no, &nx, &ny);
  EXPECT_EQ(Calls, (std::vector<std::string>{Pos("erase", o, x, y), Pos("draw", o, x, y + 1)}));
}

TEST_F(Rules, TheGeneratorFromItsFirstState) {
  EXPECT_EQ(stakko::rand(), 1103527590u);
  EXPECT_EQ(stakko::rand(), 377401576u);
  stakko::srand(1);
  int32_t o, x, y;
  NewPiece(&o, &x, &y);
  EXPECT_EQ(o, 4);
  NewPiece(&o, &x, &y);
  EXPECT_EQ(o, 6);
  // Spread over the seven pieces.
  int counts[7] = {};
  stakko::srand(12345);
  for (int i = 0; i < 70000; ++i) ++counts[stakko::rand() % 7];
  for (int c : counts) EXPECT_NEAR(c, 10000, 500);
}

// The product of -10 and -10 is a valid-looking 100, so the sides must be checked as well as the
// product.
TEST(BoardSize, RefusedBeforeAnythingOverflows) {
  struct Case { int32_t columns, rows; bool fits; };
  const Case cases[] = {
      {4, 4, true},          {10, 25, true},        {3, 25, false},          {10, 3, false},
      {4096, 4096, true},    {4097, 4096, false},   {65536, 65536, false},  // wraps to 0 in 32 bits
      {INT32_MAX, 4, false}, {4, INT32_MAX, false}, {INT32_MAX, INT32_MAX, false}, {-10, -10, false},
  };
  for (const auto& k : cases) EXPECT_EQ(BoardSizeFits(k.columns, k.rows), k.fits) << k.columns << "x" << k.rows;
}

TEST_F(Rules, NullHostDrawsNothingAndStillPlays) {
  BindRulesHost(nullptr);
  int32_t o, x, y;
  StartGame(&o, &x, &y);
  // StartGame does not set Running, so the loop depends on SetUp's 1. The limit of 200 steps keeps
  // a game that never ends from hanging the test.
  for (int step = 0; step < 200 && Running; ++step) {
    int32_t no = o, nx = x, ny = y + 1;
    ResolveMove(o, x, y, &no, &nx, &ny);
    o = no, x = nx, y = ny;
  }
  EXPECT_EQ(Running, 0) << "pieces dropped in one column end the game";
  EXPECT_TRUE(Calls.empty());
}

}  // namespace
