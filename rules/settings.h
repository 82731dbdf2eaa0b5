// The settings the rules and the playfield view read. Start-up fills them
// before the first game (defaults below until then) and they stay fixed while
// the game runs; HEIGHT, VDOTS and HDOTS are completed by the cell-size step.
#pragma once
#include <cstdint>

extern thread_local int32_t COLUMNS;  // board width in cells, at least 4 (default 10)
extern thread_local int32_t ROWS;     // board height in cells, at least 4 (default 25)
extern thread_local int32_t LEVEL;    // Level at the start of every game, 0..16 (default 3)
extern thread_local int32_t HEIGHT;   // playfield height in pixels, 0 = unset
extern thread_local int32_t VDOTS;    // cell height in pixels, 0 = unset
extern thread_local int32_t HDOTS;    // cell width in pixels, 0 = unset

// The largest board, in cells. A board is addressed with 32-bit row-major
// indices and travels whole as the reply to "BOARD", so its size is bounded
// well below both the 32-bit range and the bus's message limit.
constexpr int64_t MaxBoardCells = int64_t(1) << 24;

// True when a board of columns x rows cells is allowed: both at least 4 and
// the product at most MaxBoardCells. Computed without overflow.
bool BoardSizeFits(int32_t columns, int32_t rows);
