/*
 * Holds each thread's settings with their defaults and checks board dimensions.
 */
#include "rules/settings.h"

thread_local int32_t COLUMNS = 10;
thread_local int32_t ROWS = 25;
thread_local int32_t LEVEL = 3;
thread_local int32_t HEIGHT = 0;
thread_local int32_t VDOTS = 0;
thread_local int32_t HDOTS = 0;

bool BoardSizeFits(int32_t columns, int32_t rows) {
  if (columns < 4 || rows < 4) return false;
  // Widened first: 65536 x 65536 does not fit in 32 bits.
  return int64_t(columns) * int64_t(rows) <= MaxBoardCells;
}
