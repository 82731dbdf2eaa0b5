/*
 * Works on plain byte boards passed in by the caller. A trial finds its row with SearchFits,
 * builds the result with PlaceOnCopy, drops full rows with RemoveFullCopyRows and is valued by
 * EvaluateBoard. The row t given to the last three marks where the copied part begins; above it
 * the copy is empty.
 */
#include "search/boards.h"

#include <cstring>

#include "pieces/pieces.h"

// Unlike PieceFits, this applies no orientation offsets and does not test the columns: x must
// already keep the box inside the board.
bool SearchFits(const SearchSize& size, int32_t o, int32_t x, int32_t y, const uint8_t* b) {
  const player::Orientation& rec = player::Orientations[o];
  if (y + rec.height > size.rows) return false;
  for (int32_t r = 0; r < rec.height; ++r) {
    const uint8_t* row = b + static_cast<size_t>(y + r) * size.columns + x;
    for (int32_t c = 0; c < rec.width; ++c)
      if (row[c] != 0 && CellByte(rec.sheetOffset, r, c) != 0) return false;
  }
  return true;
}

void PlaceOnCopy(const SearchSize& size, int32_t o, int32_t x, int32_t y, int32_t t, const uint8_t* s,
                 uint8_t* d) {
  const player::Orientation& rec = player::Orientations[o];
  size_t from = static_cast<size_t>(t) * size.columns;
  size_t cells = static_cast<size_t>(size.rows) * size.columns;
  // Clearing every row above t keeps whatever earlier trials (or a fresh,
  // uncleared block) left there out of sight; it costs less than tracking it.
  std::memset(d, 0, from);
  std::memcpy(d + from, s + from, cells - from);
  for (int32_t r = 0; r < rec.height; ++r) {
    uint8_t* row = d + static_cast<size_t>(y + r) * size.columns + x;
    for (int32_t c = 0; c < rec.width; ++c) row[c] |= CellByte(rec.sheetOffset, r, c);
  }
}

void ShiftOutRow(const SearchSize& size, int32_t r, int32_t t, uint8_t* b) {
  // When r equals t nothing is moved and the row is just cleared.
  size_t top = static_cast<size_t>(t) * size.columns;
  // memmove copies as if backward here: nothing is overwritten unread.
  std::memmove(b + top + size.columns, b + top, static_cast<size_t>(r - t) * size.columns);
  std::memset(b + top, 0, size.columns);
}

int32_t RemoveFullCopyRows(const SearchSize& size, int32_t y, int32_t n, int32_t t, uint8_t* b) {
  int32_t removed = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* row = b + static_cast<size_t>(y + i) * size.columns;
    bool full = true;
    for (int32_t c = 0; c < size.columns && full; ++c) full = row[c] != 0;
    if (!full) continue;
    // Rows below y + i stay in place, so going top to bottom needs no index correction after a
    // removal.
    ShiftOutRow(size, y + i, t, b);
    ++removed;
  }
  return removed;
}

int32_t EvaluateBoard(const SearchSize& size, int32_t t, int32_t w1, int32_t w2, const uint8_t* b) {
  const int32_t columns = size.columns, rows = size.rows;
  int32_t top = rows;
  int64_t holes = 0;
  for (int32_t c = 0; c < columns; ++c) {
    int32_t r = t;
    while (r < rows && b[static_cast<size_t>(r) * columns + c] == 0) ++r;
    if (r < top) top = r;
    // Starts below the column's topmost occupied cell; in an empty column r equals rows and
    // nothing is counted.
    for (int32_t i = r + 1; i < rows; ++i)
      if (b[static_cast<size_t>(i) * columns + c] == 0) ++holes;
  }
  // With 25 rows, top 20, 3 holes, w1 = 2 and w2 = 16 the value is 2 * 5 + 16 * 3 = 58.
  return static_cast<int32_t>(static_cast<int64_t>(w1) * (rows - top) + static_cast<int64_t>(w2) * holes);
}
