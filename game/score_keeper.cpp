#include "game/score_keeper.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "game/scores.h"
#include "platform/files.h"
#include "platform/program.h"
#include "rules/host.h"
#include "rules/score.h"
#include "rules/settings.h"

namespace {
// The game being played, noted through the rules' host (main task only).
uint32_t GameLines = 0;     // rows removed
uint32_t GamePieces = 0;    // pieces that came in ("NEWP"), the first included
bool GameEnded = false;     // over, or recorded
void (*PassNotice)(const char*, int32_t) = nullptr;
void (*PassRowRemoval)(int32_t) = nullptr;
void (*PassTitle)(const char*) = nullptr;

// The true score of the game, in 64 bits: the rules' Score wraps at 2^32
// (the title shows it so), and so does the sum of one lock's points at the
// highest levels. Each change of Score is added as it is seen; a lock that
// removed rows is added as its points come exactly (the level it was made
// at, the rows), as long as they agree with Score's change.
uint64_t TrueScore = 0;
uint32_t ScoreSeen = 0;  // Score when TrueScore was last brought up to date
uint32_t LockRows = 0;   // rows removed by the lock not yet added
uint32_t LockLevel = 0;  // the level of that lock, before its rows raise it

// a + b, or the largest value where that does not fit.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t SaturatingMultiply(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// Adds what Score gained since it was last seen.
void BringScoreUpToDate() {
  uint32_t gained = Score - ScoreSeen;  // modulo 2^32, as Score counts
  uint64_t points = gained;
  if (LockRows > 0) {
    uint64_t level = LockLevel, rows = LockRows;
    uint64_t exact = SaturatingAdd(level + rows, SaturatingMultiply(5, SaturatingMultiply(level * level, rows * rows)));
    if (uint32_t(exact) == gained) points = exact;
  }
  TrueScore = SaturatingAdd(TrueScore, points);
  ScoreSeen = Score;
  LockRows = 0;
}

void Say(const std::string& text) { std::fprintf(stderr, "%s: %s\n", ProgramName(), text.c_str()); }

// A piece has locked once a second piece came in, or the game ended on one
// that did not fit after the first.
bool GameWasPlayed() { return GamePieces >= 2 || (GameEnded && GamePieces >= 1); }

void RecordThisGame() {
  BringScoreUpToDate();
  RecordScore({COLUMNS, ROWS, TrueScore, Level, GameLines, LocalDateTime()});
}

void NoticeNoted(const char* text, int32_t length) {
  if (length == 5 && std::memcmp(text, "START", 5) == 0) {
    // A new game: the one before ends here unless it ended already. Score
    // and Level are still the old game's at this point.
    RecordGameInProgress();
    GameLines = GamePieces = 0;
    GameEnded = false;
    TrueScore = 0;
    ScoreSeen = 0;  // the rules set Score to 0 once the first piece is in
    LockRows = 0;
  } else if (length == 4 && std::memcmp(text, "NEWP", 4) == 0) {
    ++GamePieces;
  }
  if (PassNotice) PassNotice(text, length);
}

void RowRemovalNoted(int32_t row) {
  ++GameLines;
  if (LockRows++ == 0) LockLevel = Level;  // drawn before the lock's points and level rise
  if (PassRowRemoval) PassRowRemoval(row);
}

// The title is shown after every change of Score (a lock, a new game, the
// level keys).
void TitleNoted(const char* title) {
  BringScoreUpToDate();
  if (PassTitle) PassTitle(title);
}

void GameOverNoted() {
  if (GameEnded) return;  // one record a game, whatever else the rules report
  GameEnded = true;
  if (GameWasPlayed()) RecordThisGame();
}
}  // namespace

namespace {
// The scores file's path, empty when there is no data directory.
std::string ScoresPath() {
  std::string directory = DataDirectory("stakko");
  return directory.empty() ? "" : directory + "/scores";
}
}  // namespace

void KeepBestScores(RulesHost* host) {
  PassNotice = host->SendNotice;
  PassRowRemoval = host->DrawRowRemoval;
  PassTitle = host->SetWindowTitle;
  host->SendNotice = NoticeNoted;
  host->DrawRowRemoval = RowRemovalNoted;
  host->SetWindowTitle = TitleNoted;
  host->GameOver = GameOverNoted;
  GameLines = GamePieces = 0;
  GameEnded = false;
  TrueScore = 0;
  ScoreSeen = Score;
  LockRows = 0;
}

void RecordGameInProgress() {
  if (GameEnded || !GameWasPlayed()) return;
  GameEnded = true;
  RecordThisGame();
}

void RecordScore(const ScoreRecord& game) {
  std::string directory = DataDirectory("stakko"), why;
  if (directory.empty()) {
    Say("no place to keep the score: neither XDG_DATA_HOME nor HOME names a directory");
    return;
  }
  std::string path = directory + "/scores";
  if (!MakeDirectories(directory, &why)) {
    Say("can't keep the score: " + why);
    return;
  }
  int lock = LockDirectory(directory, &why);
  if (lock < 0) {
    Say("can't keep the score: " + why);
    return;
  }
  std::string text;
  std::vector<ScoreRecord> records;
  int32_t badLine = 0;
  int read = ReadWholeFile(path, &text, &why);
  bool damaged = read > 0 && !ParseScores(text, &records, &badLine);
  std::string aside = damaged ? SetFileAside(path, &why) : "";
  if (read < 0) {
    Say("can't keep the score: " + why);  // a file that can't be read is never replaced
  } else if (damaged && aside.empty()) {
    Say(path + " is damaged (line " + std::to_string(badLine) + ") and can't be set aside: " + why +
        "; the score is not kept");
  } else {
    if (damaged)
      Say(path + " is damaged (line " + std::to_string(badLine) + "): it is kept as " + aside +
          " and a new one is begun");
    // A game that is not among the best leaves the file as it is.
    if (AddScore(&records, game) && !ReplaceFileAtomically(path, FormatScores(records), &why))
      Say("can't keep the score: " + why);
  }
  UnlockDirectory(lock);
}

int32_t PrintBestScores() {
  std::string path = ScoresPath(), text, why;
  if (path.empty()) {
    Say("no best scores: neither XDG_DATA_HOME nor HOME names a directory");
    return 5;
  }
  int read = ReadWholeFile(path, &text, &why);
  if (read < 0) {
    Say("can't read the best scores: " + why);
    return 5;
  }
  std::vector<ScoreRecord> records;
  int32_t badLine = 0;
  if (!ParseScores(text, &records, &badLine)) {
    Say(path + " is damaged (line " + std::to_string(badLine) + "); the next game's end sets it aside");
    return 5;
  }
  if (records.empty()) {
    std::printf("No best scores yet (they are kept in %s).\n", path.c_str());
    return 0;
  }
  std::fputs(ScoreTable(records).c_str(), stdout);
  return 0;
}
