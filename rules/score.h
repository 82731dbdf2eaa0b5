// Row removal, scoring, the title and the fall speed. Called from the main
// loop only (through ResolveMove, StartGame and the level keys).
#pragma once
#include <cstdint>

extern thread_local uint32_t Score;      // points, wrapping modulo 2^32
extern thread_local uint32_t Level;      // current level; sets the fall delay
extern thread_local uint32_t LevelRows;  // rows removed since the last level rise, 0..9 between locks

// The window title "<Level> / <Score>", both printed signed. The window shows
// this buffer itself, so it lives as long as the program.
constexpr int TitleTextSize = 26;  // two signed 32-bit numbers, " / ", the zero
extern thread_local char TitleText[TitleTextSize];

// Fall delays in hundredths of a second for levels 0..16.
extern const uint8_t FallDelays[17];

// Removes the full rows under a locked piece, top to bottom, each as soon as
// it is found; returns how many (0..4).
int32_t ClearFullRows(int32_t orientation, int32_t y);

// Removes full row `row` (>= 1): the view patches the picture first, then the
// rows above move down one and row 0 is cleared.
void RemoveRow(int32_t row);

// Adds the points of a lock that removed `rows` rows; at most one level a lock.
void ScoreRows(int32_t rows);

// Formats TitleText and makes it the window title.
void ShowScore();

// The delay of the next fall step at `level`: FallDelays in microseconds up
// to level 16, one millisecond above.
uint32_t FallDelayMicroseconds(uint32_t level);

// Sends the one-shot fall timer request for the current Level. The caller
// keeps the request idle before calling (never two sends out).
void ArmFallTimer();
