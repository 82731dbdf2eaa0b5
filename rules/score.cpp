/*
 * Removes full rows from Board, turns their number into points and levels, and derives the title
 * and fall delay from the counters. A lock needs ClearFullRows, ScoreRows and ShowScore in that
 * order, since each uses what the one before produced.
 */
#include "rules/score.h"

#include <cstdio>
#include <cstring>

#include "pieces/pieces.h"
#include "rules/board.h"
#include "rules/host_calls.h"
#include "rules/settings.h"

thread_local uint32_t Score = 0;
thread_local uint32_t Level = 0;
thread_local uint32_t LevelRows = 0;
thread_local char TitleText[TitleTextSize];

const uint8_t FallDelays[17] = {99, 92, 84, 76, 68, 60, 53, 46, 39, 32, 26, 20, 15, 10, 6, 3, 1};

namespace {
bool RowIsFull(int32_t row) {
  const uint8_t* cells = Board + row * COLUMNS;
  for (int32_t c = 0; c < COLUMNS; ++c)
    if (cells[c] == 0) return false;
  return true;
}
}  // namespace

int32_t ClearFullRows(int32_t o, int32_t y) {
  const auto& rec = stakko::Orientations[o];
  int32_t top = y + rec.yOffset;
  int32_t removed = 0;
  for (int i = 0; i < rec.height; ++i) {
    int32_t row = top + i;
    // Rows above the well or below it are never examined; row 0 is never full.
    if (row < 1 || row >= ROWS) continue;
    if (RowIsFull(row)) {
      // Only rows above this one shift, so the rows still to be examined keep their indices.
      RemoveRow(row);
      ++removed;
    }
  }
  return removed;
}

void RemoveRow(int32_t row) {
  HostDrawRowRemoval(row);
  std::memmove(Board + COLUMNS, Board, size_t(row) * size_t(COLUMNS));
  std::memset(Board, 0, size_t(COLUMNS));
}

void ScoreRows(int32_t rows) {
  uint32_t level = Level, n = uint32_t(rows);
  LevelRows += n;
  // Uses the level from before any rise: level 3 with 2 rows adds 3 + 2 + 5 * 9 * 4 = 185. A lock
  // without rows still adds the level.
  Score += level + n + 5u * level * level * n * n;
  if (LevelRows > 9) {
    LevelRows -= 10;
    Level += 1;
  }
}

void ShowScore() {
  std::snprintf(TitleText, sizeof TitleText, "%ld / %ld", long(int32_t(Level)), long(int32_t(Score)));
  HostSetWindowTitle(TitleText);
}

uint32_t FallDelayMicroseconds(uint32_t level) {
  // Level 3 gives 76 * 10000 = 760000 microseconds; the table ends at 16.
  return level <= 16 ? uint32_t(FallDelays[level]) * 10000u : 1000u;
}

void ArmFallTimer() { HostSendFallTimer(FallDelayMicroseconds(Level)); }
