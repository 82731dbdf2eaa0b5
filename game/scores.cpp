/*
 * Turns the text of a score list into records and back, ranks a new game within its board size,
 * and lays the list out for reading. Parsing is all or nothing: one bad line empties the result,
 * so a caller never goes on with part of a list. The order of the vector carries meaning, since
 * ranking keeps each changed board best first and the table numbers places by that order without
 * looking at the scores. The functions share no state; the caller owns the vector and passes it
 * from one to the next.
 */
#include "game/scores.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "rules/settings.h"

namespace {
constexpr char Heading[] = "# Stakko best scores: columns rows score level lines date\n";

// The bounds test comes first, so a text that ends early gives false and is not read past its end.
bool IsDigits(const std::string& s, size_t at, size_t count) {
  if (at + count > s.size()) return false;
  for (size_t i = at; i < at + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// "YYYY-MM-DDTHH:MM:SS" then "Z" or "+HH:MM" / "-HH:MM".
bool IsDate(const std::string& s) {
  // The length test guards the fixed indexes up to 19. Digits are checked for their places, not
  // for the range of a month or an hour.
  if (s.size() < 20 || !IsDigits(s, 0, 4) || s[4] != '-' || !IsDigits(s, 5, 2) || s[7] != '-' ||
      !IsDigits(s, 8, 2) || s[10] != 'T' || !IsDigits(s, 11, 2) || s[13] != ':' || !IsDigits(s, 14, 2) ||
      s[16] != ':' || !IsDigits(s, 17, 2))
    return false;
  // 20 characters is the form ending in Z; an offset such as "+02:00" takes the place of the Z and
  // makes 25.
  if (s.size() == 20) return s[19] == 'Z';
  return s.size() == 25 && (s[19] == '+' || s[19] == '-') && IsDigits(s, 20, 2) && s[22] == ':' &&
         IsDigits(s, 23, 2);
}

// A whole decimal word, no sign, within [low, high].
bool ParseWord(const std::string& word, uint64_t low, uint64_t high, uint64_t* value) {
  // UINT64_MAX has 20 digits, so a longer word is refused outright, leading zeros included.
  if (word.empty() || word.size() > 20 || !IsDigits(word, 0, word.size())) return false;
  // strtoull sets errno on overflow but never clears it, so an older ERANGE would spoil a good
  // word. A 20-digit word such as 99999999999999999999 is caught this way.
  errno = 0;
  uint64_t v = std::strtoull(word.c_str(), nullptr, 10);
  if (errno == ERANGE || v < low || v > high) return false;
  *value = v;
  return true;
}

bool ParseRecord(const std::string& line, ScoreRecord* r) {
  std::istringstream in(line);
  // The seventh word is there to catch a surplus field: reading past the end leaves a word empty,
  // so a good line fills exactly w[0] to w[5].
  std::string w[7];
  for (std::string& word : w) in >> word;
  if (w[5].empty() || !w[6].empty()) return false;  // six fields exactly
  // The score in 64 bits; files from before, with 32-bit scores, read the same.
  uint64_t columns, rows, score, level, lines;
  // The ranges are tested before BoardSizeFits, so the narrowing casts lose nothing. The record is
  // written only once every field has passed.
  if (!ParseWord(w[0], 4, INT32_MAX, &columns) || !ParseWord(w[1], 4, INT32_MAX, &rows) ||
      !ParseWord(w[2], 0, UINT64_MAX, &score) || !ParseWord(w[3], 0, UINT32_MAX, &level) ||
      !ParseWord(w[4], 0, UINT32_MAX, &lines) || !IsDate(w[5]) || !BoardSizeFits(int32_t(columns), int32_t(rows)))
    return false;
  *r = {int32_t(columns), int32_t(rows), score, uint32_t(level), uint32_t(lines), w[5]};
  return true;
}

bool SameBoard(const ScoreRecord& a, const ScoreRecord& b) { return a.columns == b.columns && a.rows == b.rows; }
}  // namespace

bool ParseScores(const std::string& text, std::vector<ScoreRecord>* records, int32_t* badLine) {
  records->clear();
  std::istringstream in(text);
  std::string line;
  for (int32_t number = 1; std::getline(in, line); ++number) {
    // The blank test must come first, as it keeps line[0] from being read on an empty line. A '#'
    // after leading spaces does not make a comment; such a line is parsed as a record and fails.
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
    ScoreRecord r;
    if (!ParseRecord(line, &r)) {
      records->clear();
      *badLine = number;
      return false;
    }
    records->push_back(r);
  }
  return true;
}

std::string FormatScores(const std::vector<ScoreRecord>& records) {
  std::string text = Heading;
  // With a 25-character date the longest line is 91 characters, so nothing is cut.
  char line[128];
  for (const ScoreRecord& r : records) {
    std::snprintf(line, sizeof line, "%d %d %" PRIu64 " %u %u %s\n", r.columns, r.rows, r.score, r.level, r.lines,
                  r.date.c_str());
    text += line;
  }
  return text;
}

bool AddScore(std::vector<ScoreRecord>* records, const ScoreRecord& game) {
  // The game's board apart, best first; the other boards keep their order,
  // and this one its place (a board not kept yet comes last).
  std::vector<ScoreRecord> board, others;
  // The number of other boards' records before this board's first one, or SIZE_MAX while none is
  // found. For boards A A B B and a game on B it becomes 2.
  size_t at = SIZE_MAX;
  for (const ScoreRecord& r : *records) {
    if (SameBoard(r, game)) {
      if (at == SIZE_MAX) at = others.size();
      board.push_back(r);
    } else {
      others.push_back(r);
    }
  }
  // The binary search below needs descending scores, which a parsed text does not promise. A
  // stable sort leaves equal scores in their kept order.
  std::stable_sort(board.begin(), board.end(),
                   [](const ScoreRecord& a, const ScoreRecord& b) { return a.score > b.score; });
  // After every record scoring as much or more.
  auto place = std::upper_bound(board.begin(), board.end(), game.score,
                                [](uint64_t score, const ScoreRecord& r) { return score > r.score; });
  // With scores 900, 700, 700, 500 a new 700 gets index 3. When ten records score as much or more
  // the index is 10, and the caller's vector is left untouched.
  if (size_t(place - board.begin()) >= BestScoresPerBoard) return false;
  board.insert(place, game);
  if (board.size() > BestScoresPerBoard) board.resize(BestScoresPerBoard);
  if (at == SIZE_MAX) at = others.size();
  others.insert(others.begin() + ptrdiff_t(at), board.begin(), board.end());
  *records = std::move(others);
  return true;
}

std::string ScoreTable(const std::vector<ScoreRecord>& records) {
  // Pointers into records, so sorting copies no record and leaves the caller's order alone.
  std::vector<const ScoreRecord*> sorted;
  for (const ScoreRecord& r : records) sorted.push_back(&r);
  // By board size; within a board the kept order (best first) stays.
  std::stable_sort(sorted.begin(), sorted.end(), [](const ScoreRecord* a, const ScoreRecord* b) {
    return a->columns != b->columns ? a->columns < b->columns : a->rows < b->rows;
  });
  std::string text;
  char line[160];
  const ScoreRecord* board = nullptr;
  int place = 0;
  for (const ScoreRecord* r : sorted) {
    // A change of board starts a new heading and restarts the count. Equal scores still get
    // successive places.
    if (!board || !SameBoard(*board, *r)) {
      std::snprintf(line, sizeof line, "%s%d x %d cells\n    #       SCORE  LEVEL   ROWS  DATE\n",
                    board ? "\n" : "", r->columns, r->rows);
      text += line;
      board = r;
      place = 0;
    }
    std::snprintf(line, sizeof line, "   %2d  %10" PRIu64 "  %5u  %5u  %s\n", ++place, r->score, r->level, r->lines,
                  r->date.c_str());
    text += line;
  }
  return text;
}
