// The search boards' five operations: a fit test, a copy-and-place, the
// removal of one row, the removal of the full rows under a placed box, and
// the height-and-holes evaluation. Plain functions of their arguments and the
// piece tables; they keep no state and report nothing. Callers keep the
// arguments in range (see each entry).
//
// Every board is size.columns x size.rows bytes, row-major, row 0 at the top,
// 0 = an empty cell. A box is addressed by its top-left cell: box column x,
// box row y.
#pragma once
#include <cstdint>

// The board size of one search: each side at least 4.
struct SearchSize {
  int32_t columns;
  int32_t rows;
};

// True if orientation o's box fits with its top-left cell at (x, y) on b: no
// cell occupied in both board and sheet, and the box not reaching below the
// last row. Needs 0 <= x <= columns - width, 0 <= y.
bool SearchFits(const SearchSize& size, int32_t o, int32_t x, int32_t y, const uint8_t* b);

// d := rows t .. rows-1 of s, rows above t empty, with o's box ORed in at
// (x, y). Needs t <= y and y + height <= rows; s and d distinct.
void PlaceOnCopy(const SearchSize& size, int32_t o, int32_t x, int32_t y, int32_t t, const uint8_t* s,
                 uint8_t* d);

// Removes row r of b: rows t .. r-1 move down one row, row t becomes empty,
// rows above t are not touched. Needs 0 <= t <= r < rows.
void ShiftOutRow(const SearchSize& size, int32_t r, int32_t t, uint8_t* b);

// Removes the full rows among y .. y+n-1 of b (top to bottom, each with
// ShiftOutRow(., t, b)); returns how many. Needs 0 <= t <= y, y + n <= rows.
int32_t RemoveFullCopyRows(const SearchSize& size, int32_t y, int32_t n, int32_t t, uint8_t* b);

// w1 x stack height + w2 x holes of b, looking only at rows t .. rows-1;
// smaller is better. A hole is an empty cell below the topmost occupied cell
// of its column. Exact for boards of at most 32767 cells; on larger boards
// the sum wraps modulo 2^32 (never undefined).
int32_t EvaluateBoard(const SearchSize& size, int32_t t, int32_t w1, int32_t w2, const uint8_t* b);
