// The best scores: the file's text and the ten-best rule as plain code, the
// file kept on the real file system under a temporary XDG_DATA_HOME (new,
// appended, damaged, a directory that can't be written), and the real game
// recording its games, played through the command port and its window's
// keys, read back by --scores.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/score_keeper.h"
#include "game/scores.h"
#include "platform/files.h"
#include "platform/program.h"
#include "rules/host.h"
#include "rules/score.h"
#include "rules/settings.h"
#include "tests/game/stakko_harness.h"

namespace {

ScoreRecord Game(uint64_t score, int32_t columns = 10, int32_t rows = 25) {
  return {columns, rows, score, 3, uint32_t(score / 10), "2024-05-01T12:34:56+02:00"};
}

std::vector<uint32_t> Scores(const std::vector<ScoreRecord>& records) {
  std::vector<uint32_t> s;
  for (const ScoreRecord& r : records) s.push_back(r.score);
  return s;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return in ? s.str() : "(none)";
}

TEST(ScoreRule, TheTenBestOfEachBoardSize) {
  struct Case {
    const char* name;
    std::vector<uint32_t> before;  // all on 10 x 25, in the file's order
    uint32_t game;
    bool kept;
    std::vector<uint32_t> after;
  };
  const Case cases[] = {
      {"first", {}, 5, true, {5}},
      {"best", {9, 7}, 10, true, {10, 9, 7}},
      {"between", {9, 7}, 8, true, {9, 8, 7}},
      {"an equal score goes after the older", {9, 7}, 7, true, {9, 7, 7}},
      {"zero counts", {}, 0, true, {0}},
      {"tenth place", {10, 9, 8, 7, 6, 5, 4, 3, 2}, 1, true, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"the eleventh falls off", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 5, true, {10, 9, 8, 7, 6, 5, 5, 4, 3, 2}},
      {"not among the ten", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 0, false, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"equal to the tenth", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 1, false, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"a file out of order is put in order", {3, 9, 5}, 4, true, {9, 5, 4, 3}},
      {"a file with more than ten keeps ten", {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 12, true,
       {12, 11, 10, 9, 8, 7, 6, 5, 4, 3}},
  };
  for (const Case& k : cases) {
    std::vector<ScoreRecord> records;
    for (uint32_t s : k.before) records.push_back(Game(s));
    EXPECT_EQ(AddScore(&records, Game(k.game)), k.kept) << k.name;
    EXPECT_EQ(Scores(records), k.after) << k.name;
  }
}

TEST(ScoreRule, BoardSizesAreKeptApart) {
  std::vector<ScoreRecord> records = {Game(50, 12, 30), Game(9), Game(40, 12, 30)};
  for (uint32_t s : {100u, 90u, 80u, 70u, 60u, 55u, 45u, 35u, 25u, 15u, 5u}) AddScore(&records, Game(s, 12, 30));
  ASSERT_TRUE(AddScore(&records, Game(1)));
  EXPECT_EQ(Scores(records), (std::vector<uint32_t>{100, 90, 80, 70, 60, 55, 50, 45, 40, 35, 9, 1}))
      << "the 12 x 30 board keeps its ten in its place, the other board its own";
}

TEST(ScoreFile, TextRoundTripsAndDamageIsFound) {
  // Scores in 64 bits: past where the title's wraps, up to the largest.
  std::vector<ScoreRecord> records = {Game(UINT64_MAX), Game(4294967296u), Game(4294967295u), Game(0, 4, 4)};
  records[3].date = "2001-03-02T23:59:59Z";
  std::string text = FormatScores(records);
  std::vector<ScoreRecord> back;
  int32_t bad = -1;
  ASSERT_TRUE(ParseScores(text, &back, &bad)) << text;
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(FormatScores(back), text);
  EXPECT_EQ(back[0].score, UINT64_MAX);
  EXPECT_EQ(back[1].score, 4294967296u);
  EXPECT_EQ(back[2].score, 4294967295u);
  EXPECT_EQ(back[3].date, "2001-03-02T23:59:59Z");

  const char* good = "10 25 727 3 4 2024-05-01T12:34:56-05:30";
  struct Case {
    std::string text;
    int32_t badLine;  // 0: not damaged
  };
  const Case cases[] = {
      {"", 0},
      {"# a comment\n\n   \n" + std::string(good) + "\n", 0},
      {std::string(good), 0},  // no line feed at the end
      {"garbage\n", 1},
      {std::string(good) + "\n10 25 727 3 4\n", 2},                      // a field missing
      {std::string(good) + " extra\n", 1},                               // a field too many
      {"10 25 -1 3 4 2024-05-01T12:34:56Z\n", 1},                        // no sign
      {"10 25 4294967296 3 4 2024-05-01T12:34:56Z\n", 0},                // a score past 32 bits
      {"10 25 18446744073709551616 3 4 2024-05-01T12:34:56Z\n", 1},      // past 64 bits
      {"10 25 727 4294967296 4 2024-05-01T12:34:56Z\n", 1},              // a level past 32 bits
      {"3 25 727 3 4 2024-05-01T12:34:56Z\n", 1},                        // no such board
      {"100000 100000 727 3 4 2024-05-01T12:34:56Z\n", 1},               // a board too large
      {"10 25 727 3 4 yesterday\n", 1},
      {"10 25 727 3 4 2024-05-01 12:34:56\n", 1},
      {"10 25 727 3 4 2024-05-01T12:34:56+0200\n", 1},
      {std::string("10 25 727 3 4 2024-05-01T12:34:56Z\n") + '\0' + "\n", 2},
  };
  for (const Case& k : cases) {
    bad = -1;
    bool ok = ParseScores(k.text, &back, &bad);
    EXPECT_EQ(ok, k.badLine == 0) << k.text;
    if (!ok) {
      EXPECT_EQ(bad, k.badLine) << k.text;
      EXPECT_TRUE(back.empty());
    }
  }
}

TEST(ScoreFile, TheTableForPeople) {
  std::vector<ScoreRecord> records = {Game(727, 12, 30), Game(8014), Game(7)};
  EXPECT_EQ(ScoreTable(records),
            "10 x 25 cells\n"
            "    #       SCORE  LEVEL   ROWS  DATE\n"
            "    1        8014      3    801  2024-05-01T12:34:56+02:00\n"
            "    2           7      3      0  2024-05-01T12:34:56+02:00\n"
            "\n"
            "12 x 30 cells\n"
            "    #       SCORE  LEVEL   ROWS  DATE\n"
            "    1         727      3     72  2024-05-01T12:34:56+02:00\n");
}

TEST(ScoreFile, WhereItIsKept) {
  struct Case {
    const char* data;  // XDG_DATA_HOME, null for unset
    const char* home;
    std::string want;
  };
  const Case cases[] = {
      {"/data", "/home/u", "/data/stakko"},
      {nullptr, "/home/u", "/home/u/.local/share/stakko"},
      {"", "/home/u", "/home/u/.local/share/stakko"},
      {"relative/path", "/home/u", "/home/u/.local/share/stakko"},  // only an absolute path counts
  };
  const char* savedData = std::getenv("XDG_DATA_HOME");
  const char* savedHome = std::getenv("HOME");
  std::string data = savedData ? savedData : "", home = savedHome ? savedHome : "";
  for (const Case& k : cases) {
    if (k.data) setenv("XDG_DATA_HOME", k.data, 1);
    else unsetenv("XDG_DATA_HOME");
    setenv("HOME", k.home, 1);
    EXPECT_EQ(DataDirectory("stakko"), k.want) << (k.data ? k.data : "(unset)");
  }
  if (savedData) setenv("XDG_DATA_HOME", data.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
  if (savedHome) setenv("HOME", home.c_str(), 1);
}

// Makes a directory that this process cannot write; false where even that
// is not possible (root on a file system without the immutable flag).
bool MakeUnwritable(const std::string& dir, bool* immutable) {
  chmod(dir.c_str(), 0555);
  std::string probe = dir + "/probe";
  auto writable = [&] {
    if (FILE* f = std::fopen(probe.c_str(), "w")) {
      std::fclose(f);
      std::remove(probe.c_str());
      return true;
    }
    return false;
  };
  if (!writable()) return true;
  *immutable = std::system(("chattr +i " + dir + " 2>/dev/null").c_str()) == 0;
  return !writable();
}

// One game recorded into a file prepared as each case says.
TEST(ScoreFile, RecordingANewAppendedDamagedOrUnwritableFile) {
  SetProgramName("stakko");  // as the game, invoked as stakko, names itself
  std::string home = ::testing::TempDir() + UniqueName("data");
  ASSERT_EQ(Shell("rm -rf " + home + " && mkdir -p " + home + " && echo ok"), "ok");
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  const std::string dir = home + "/stakko", path = dir + "/scores";
  const std::string heading = "# Stakko best scores: columns rows score level lines date\n";
  const std::string newGame = "10 25 700 3 70 2024-05-01T12:34:56+02:00\n";
  struct Case {
    const char* name;
    const char* before;          // the file's text first; null: no file (nor directory)
    const char* besideBefore;    // scores.damaged already there, or null
    bool unwritable;
    std::string after;           // the file afterwards
    std::string aside;           // what was set aside, "(none)" for nothing
    std::string said;            // on standard error, up to the first path
  };
  const std::string older = "10 25 900 5 90 2001-03-02T10:00:00Z\n12 30 50 3 2 2001-03-02T11:00:00Z\n";
  const Case cases[] = {
      {"new", nullptr, nullptr, false, heading + newGame, "(none)", ""},
      {"appended", older.c_str(), nullptr, false,
       heading + "10 25 900 5 90 2001-03-02T10:00:00Z\n" + newGame + "12 30 50 3 2 2001-03-02T11:00:00Z\n", "(none)",
       ""},
      {"damaged", "10 25 900\n", nullptr, false, heading + newGame, "10 25 900\n",
       "stakko: " + path + " is damaged (line 1): it is kept as " + path + ".damaged and a new one is begun\n"},
      {"damaged twice", "garbage", "earlier garbage", false, heading + newGame, "garbage",
       "stakko: " + path + " is damaged (line 1): it is kept as " + path + ".damaged.1 and a new one is begun\n"},
      {"unwritable directory", older.c_str(), nullptr, true, older, "(none)", "stakko: can't keep the score: "},
  };
  bool noUnwritable = false;
  for (const Case& k : cases) {
    Shell("chattr -i " + dir + " 2>/dev/null; chmod 0700 " + dir + " 2>/dev/null; rm -rf " + dir);
    if (k.before) {
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      std::ofstream(path) << k.before;
    }
    if (k.besideBefore) std::ofstream(path + ".damaged") << k.besideBefore;
    bool immutable = false;
    if (k.unwritable && !MakeUnwritable(dir, &immutable)) {
      noUnwritable = true;  // root on a file system without the immutable flag
      continue;
    }
    ::testing::internal::CaptureStderr();
    ScoreRecord game = Game(700);
    RecordScore(game);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.substr(0, k.said.size()), k.said) << k.name << ": " << said;
    if (k.said.empty()) {
      EXPECT_EQ(said, "") << k.name;
    }
    EXPECT_EQ(ReadFile(path), k.after) << k.name;
    std::string aside = k.besideBefore ? path + ".damaged.1" : path + ".damaged";
    EXPECT_EQ(ReadFile(aside), k.aside) << k.name;
    if (k.besideBefore) {
      EXPECT_EQ(ReadFile(path + ".damaged"), k.besideBefore) << k.name << ": never overwritten";
    }
    EXPECT_EQ(Shell("ls -a " + dir + " | grep -c new- || true"), "0") << k.name << ": no temporary file left";
    if (immutable) Shell("chattr -i " + dir);
  }
  unsetenv("XDG_DATA_HOME");
  Shell("chmod -R u+w " + home + "; rm -rf " + home);
  if (noUnwritable) GTEST_SKIP() << "the other cases ran; no directory here could be made unwritable to this process";
}

// Which games are recorded, from what the rules tell their host: "S" a new
// game ("START"), "N" a piece that came in ("NEWP"), "R" a row removed, "G"
// game over, "E" the end of the run.
TEST(ScoreKeeping, AGameIsRecordedOnceWhenItEndsIfAPieceLocked) {
  std::string home = ::testing::TempDir() + UniqueName("keep");
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  struct Case {
    const char* events;
    std::vector<std::string> kept;  // "score lines" of each record
  };
  const Case cases[] = {
      {"SNNRRG", {"1 2"}},
      {"SNG", {"1 0"}},    // the first piece locked, the second did not fit
      {"SG", {}},          // the first piece did not fit: nothing was played
      {"SNE", {}},         // no piece locked
      {"SNNE", {"1 0"}},
      {"SNNRGE", {"1 1"}}, // over, then the end of the run: once
      {"SNNRGG", {"1 1"}}, // over told twice: once
      {"SNNRSNE", {"1 1"}},
      {"SNNRGSNNRRE", {"1 1", "2 2"}},
      {"SNNSNNSNNE", {"1 0", "2 0", "3 0"}},
  };
  int noticesPassed = 0, rowsPassed = 0;
  static int* passedNotices = &noticesPassed;
  static int* passedRows = &rowsPassed;
  for (const Case& k : cases) {
    Shell("rm -rf " + home);
    RulesHost host = {};
    host.SendNotice = [](const char*, int32_t) { ++*passedNotices; };
    host.DrawRowRemoval = [](int32_t) { ++*passedRows; };
    KeepBestScores(&host);
    noticesPassed = rowsPassed = 0;
    int notices = 0, rows = 0;
    uint32_t game = 0;
    for (const char* e = k.events; *e; ++e) {
      switch (*e) {
        case 'S':
          host.SendNotice("START", 5), ++notices;
          Score = ++game;  // the rules reset the score after "START"; each game here scores its number
          break;
        case 'N': host.SendNotice("NEWP", 4), ++notices; break;
        case 'R': host.DrawRowRemoval(3), ++rows; break;
        case 'G': host.GameOver(); break;
        case 'E': RecordGameInProgress(); break;
      }
    }
    EXPECT_EQ(noticesPassed, notices) << k.events << ": every notice still reaches the client";
    EXPECT_EQ(rowsPassed, rows) << k.events << ": every row removal is still drawn";
    std::vector<std::string> kept;
    std::istringstream in(ReadFile(home + "/stakko/scores"));
    for (std::string line; std::getline(in, line);) {
      if (line[0] == '#' || line == "(none)") continue;
      std::istringstream words(line);
      std::string columns, rowsWord, score, level, lines;
      words >> columns >> rowsWord >> score >> level >> lines;
      kept.push_back(score + " " + lines);
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, k.kept) << k.events;
  }
  unsetenv("XDG_DATA_HOME");
  Shell("rm -rf " + home);
}

// The title's score wraps at 2^32, as the game counts it; the file keeps the
// true score. The real rules score the locks (rows removed at a high level
// and a lock without rows), telling the host as in play.
TEST(ScoreKeeping, TheTrueScoreIsKeptWhereTheTitleWraps) {
  std::string home = ::testing::TempDir() + UniqueName("wrap");
  ASSERT_EQ(Shell("rm -rf " + home + " && mkdir -p " + home + " && echo ok"), "ok");
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  static std::string shownTitle;
  RulesHost host = {};
  host.SetWindowTitle = [](const char* title) { shownTitle = title; };
  KeepBestScores(&host);
  BindRulesHost(&host);
  // A lock as the rules make it: its rows drawn away, its points, the title.
  auto lock = [&host](int32_t rows) {
    for (int32_t i = 0; i < rows; ++i) host.DrawRowRemoval(1);
    ScoreRows(rows);
    ShowScore();
  };
  host.SendNotice("START", 5);
  host.SendNotice("NEWP", 4);
  Score = 0;
  Level = 100000;
  LevelRows = 0;
  ShowScore();
  uint64_t want = 0;
  for (int32_t rows : {4, 0, 4, 1}) {
    uint64_t level = Level;
    want += level + uint64_t(rows) + 5 * level * level * uint64_t(rows) * uint64_t(rows);
    lock(rows);
    host.SendNotice("NEWP", 4);
  }
  ASSERT_GT(want, uint64_t(UINT32_MAX));
  EXPECT_EQ(Score, uint32_t(want)) << "the rules' score wraps";
  EXPECT_EQ(shownTitle, std::to_string(int32_t(Level)) + " / " + std::to_string(int32_t(uint32_t(want))));
  host.GameOver();
  BindRulesHost(nullptr);
  std::string text = ReadFile(home + "/stakko/scores");
  EXPECT_NE(text.find("\n" + std::to_string(COLUMNS) + " " + std::to_string(ROWS) + " " + std::to_string(want) + " " +
                      std::to_string(Level) + " 9 "),
            std::string::npos)
      << text;
  ProgramResult shown = RunToEnd({STAKKO_BIN, "--scores"}, {"XDG_DATA_HOME=" + home});
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find("    1  " + std::to_string(want) + "  "), std::string::npos) << shown.out;
  unsetenv("XDG_DATA_HOME");
  Shell("rm -rf " + home);
}

// --- the real game ----------------------------------------------------------

class RecordedGames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test run's virtual display";
    data = ::testing::TempDir() + UniqueName("data");
    ASSERT_EQ(Shell("rm -rf " + data + " && mkdir -p " + data + " && echo ok"), "ok");
  }
  void TearDown() override {
    if (game.pid > 0) Quit();
    Shell("rm -rf " + data);
  }
  void Start(const std::string& toolTypes = "LEVEL=3", const PrivateDisplay* display = nullptr) {
    ASSERT_TRUE(StartStakko(&game, toolTypes, {"XDG_DATA_HOME=" + data}, true, display)) << game.Output();
    ASSERT_EQ(client.Send(game.port, "CONNECT " + client.name()).rc, 0);
    ASSERT_EQ(client.Send(game.port, "TOP").rc, 0);
  }
  // Drops the piece and gives one fall step, which locks it; true when a
  // new piece came in, false at game over. Each step ends with its "TOP".
  bool LockOnePiece() {
    client.events.clear();
    client.Send(game.port, "DROP");
    client.Send(game.port, "CONTINUE");
    for (int i = 0; i < 100; ++i) {
      std::vector<std::string> n = client.Notices();
      if (!n.empty() && n.back() == "TOP") return std::find(n.begin(), n.end(), "NEWP") != n.end();
      client.TakeNotices(1, 200);
    }
    ADD_FAILURE() << "no fall step";
    return false;
  }
  // "QUIT", replying the game's last notices until it has ended.
  void Quit() {
    client.Send(game.port, "QUIT");
    for (int i = 0; i < 200 && ChildRunning(game); ++i) client.TakeNotices(1, 100);
    EXPECT_EQ(WaitChild(&game, 20000), 0) << game.Output();
  }
  // The records of the file, one line each, without their dates.
  std::vector<std::string> Kept() {
    std::string text = ReadFile(data + "/stakko/scores");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (line[0] != '#') lines.push_back(line.substr(0, line.rfind(' ')));
    return lines;
  }
  std::string data;
  std::unique_ptr<PrivateDisplay> keys;  // the game's display when keys are pressed; outlives the game
  StakkoProcess game;
  Client client;
};

TEST_F(RecordedGames, AtGameOverOnceAndAtTheEndOfAGameInProgress) {
  Start();
  int pieces = 0;
  while (LockOnePiece()) ASSERT_LT(++pieces, 200);
  // Game over: recorded at once, while the game still runs. Every lock at
  // level 3 without a row is worth 3 points.
  std::string score = std::to_string(3 * (pieces + 1));
  EXPECT_EQ(Kept(), std::vector<std::string>{"10 25 " + score + " 3 0"}) << game.Output();
  // A new game, one piece locked in it, then a newer game: the first of
  // them ends in progress and is recorded then.
  client.Send(game.port, "RESTART");
  ASSERT_TRUE(LockOnePiece());
  client.Send(game.port, "RESTART");
  EXPECT_EQ(Kept(), (std::vector<std::string>{"10 25 " + score + " 3 0", "10 25 3 3 0"}));
  // One more piece, then the end of the run: that game is recorded too; the
  // game over was not recorded twice.
  ASSERT_TRUE(LockOnePiece());
  Quit();
  EXPECT_EQ(Kept(), (std::vector<std::string>{"10 25 " + score + " 3 0", "10 25 3 3 0", "10 25 3 3 0"}));
  ProgramResult shown = RunToEnd({STAKKO_BIN, "--scores"}, {"XDG_DATA_HOME=" + data});
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out.find("10 x 25 cells\n    #       SCORE  LEVEL   ROWS  DATE\n"), 0u) << shown.out;
  EXPECT_NE(shown.out.find("    1  " + std::string(10 - score.size(), ' ') + score + "      3      0  "),
            std::string::npos)
      << shown.out;
}

// From game over until a new game, nothing changes the board, the piece,
// the title (level and score) or the records: each case acts on a game just
// ended, by command or by key on its window, and waits a second for the fall
// step it must not bring (at level 16 one would come within 10 ms). A new
// game, by "RESTART" or /, clears the board, records nothing more, and waits
// for space. The keys are pressed on a display of the test's own.
TEST_F(RecordedGames, AFinishedGameStaysAsItEndedAndIsRecordedOnce) {
  keys = std::make_unique<PrivateDisplay>();
  const PrivateDisplay& display = *keys;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  Start("LEVEL=16;ROWS=10", &display);
  const std::string window = display.Shell("xdotool search --sync --pid " + std::to_string(game.pid) + " | head -1");
  ASSERT_FALSE(window.empty());
  auto press = [&](const std::string& names) {
    display.Shell("xdotool windowfocus --sync " + window + " key --delay 40 " + names);
  };
  auto title = [&] { return display.Shell("xdotool getwindowname " + window); };
  auto value = [&](const char* command) { return client.Send(game.port, command).rc; };
  auto position = [&] { return std::vector<int32_t>{value("P"), value("X"), value("Y")}; };
  // Notices from now on: `count` awaited, then a second for any more.
  auto noticesAfter = [&](size_t count) {
    size_t have = client.Notices().size();
    if (have < count) client.TakeNotices(count - have, 20000);
    client.TakeNotices(1, 1000);
    return client.Notices();
  };
  const std::vector<std::string> newGame = {"START", "NEWP"};
  struct Case {
    const char* name;
    const char* command;  // sent to the command port, else
    const char* keys;     // pressed on the window
    bool startsAGame;
  };
  const Case cases[] = {
      {"CONTINUE", "CONTINUE", nullptr, false},
      {"space", nullptr, "space", false},
      {"p twice", nullptr, "p p", false},
      {"DROP", "DROP", nullptr, false},
      {"moves", nullptr, "Left Right Down 4 5 6", false},
      {"+ and -", nullptr, "plus minus minus", false},
      {"RESTART", "RESTART", nullptr, true},
      {"/", nullptr, "slash", true},
  };
  std::vector<std::string> kept;
  for (const Case& k : cases) {
    int pieces = 0;
    while (LockOnePiece()) ASSERT_LT(++pieces, 100) << k.name;
    // Recorded at game over; the title shows the record's level and score.
    const std::vector<std::string> now = Kept();
    std::vector<std::string> added = now;
    for (const std::string& line : kept)
      if (auto at = std::find(added.begin(), added.end(), line); at != added.end()) added.erase(at);
    ASSERT_EQ(added.size(), 1u) << k.name << ": recorded at game over";
    kept = now;
    std::istringstream fields(added[0]);
    std::string columns, rows, score, level;
    fields >> columns >> rows >> score >> level;
    const std::string shown = level + " / " + score;
    for (int i = 0; i < 3000 && title() != shown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(title(), shown) << k.name;
    const std::string board = client.Send(game.port, "BOARD", true).string;
    const std::vector<int32_t> piece = position();

    client.events.clear();
    if (k.command) EXPECT_EQ(client.Send(game.port, k.command).rc, 0) << k.name;
    else press(k.keys);
    if (k.startsAGame) {
      EXPECT_EQ(noticesAfter(2), newGame) << k.name << ": and no fall step";
      EXPECT_EQ(client.Send(game.port, "BOARD", true).string, std::string(board.size(), '\0')) << k.name;
      EXPECT_EQ(value("Y"), 1) << k.name << ": the new game waits for space";
    } else {
      EXPECT_EQ(noticesAfter(0), std::vector<std::string>{}) << k.name << ": no fall step";
      EXPECT_EQ(client.Send(game.port, "BOARD", true).string, board) << k.name;
      EXPECT_EQ(position(), piece) << k.name;
      EXPECT_EQ(title(), shown) << k.name;
      // The next game; keys pressed before the / are handled before it.
      client.events.clear();
      if (k.command) client.Send(game.port, "RESTART");
      else press("slash");
      EXPECT_EQ(noticesAfter(2), newGame) << k.name;
    }
    EXPECT_EQ(Kept(), kept) << k.name << ": recorded once";
    kept = Kept();
  }
}

TEST_F(RecordedGames, AGameWithoutALockIsNotRecorded) {
  Start();
  client.Send(game.port, "RESTART");  // nothing locked in the first game either
  Quit();
  EXPECT_EQ(ReadFile(data + "/stakko/scores"), "(none)");
  ProgramResult shown = RunToEnd({STAKKO_BIN, "--scores"}, {"XDG_DATA_HOME=" + data});
  EXPECT_EQ(shown.code, 0);
  EXPECT_EQ(shown.out, "No best scores yet (they are kept in " + data + "/stakko/scores).\n");
  // A damaged file is named, not read past.
  Shell("mkdir -p " + data + "/stakko && echo nonsense > " + data + "/stakko/scores");
  shown = RunToEnd({STAKKO_BIN, "--scores"}, {"XDG_DATA_HOME=" + data});
  EXPECT_EQ(shown.code, 5);
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(shown.err, "stakko: " + data + "/stakko/scores is damaged (line 1); the next game's end sets it aside\n");
}

}  // namespace
