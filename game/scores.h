// The best scores as plain data: the text of the scores file, the ten-best
// rule per board size, and the table that `stakko --scores` prints. No file
// is touched here (score_keeper.h does that).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One game, as kept.
struct ScoreRecord {
  int32_t columns;   // the board it was played on
  int32_t rows;
  uint64_t score;    // the true score at its end (the title's Score wraps at 2^32)
  uint32_t level;    // Level at its end
  uint32_t lines;    // rows removed in the game
  std::string date;  // when it ended, local time: "2024-05-01T12:34:56+02:00"
};

constexpr size_t BestScoresPerBoard = 10;

// The file's text into records, in the file's order. False when the text is
// damaged: *badLine then holds the number (from 1) of the first line that is
// not a record, a comment or blank.
bool ParseScores(const std::string& text, std::vector<ScoreRecord>* records, int32_t* badLine);

// The records as the file's text: a comment naming the fields, then one
// line per record.
std::string FormatScores(const std::vector<ScoreRecord>& records);

// Puts the game among the records if it is one of the BestScoresPerBoard
// best of its board size: after every record of that size scoring as much or
// more (an older score keeps its place before an equal new one), the one that
// falls off the end removed. Returns whether the game was kept.
bool AddScore(std::vector<ScoreRecord>* records, const ScoreRecord& game);

// The table for people: each board size, smallest first, its scores best first.
std::string ScoreTable(const std::vector<ScoreRecord>& records);
