/*
 * Tries each orientation and column of the falling piece by dropping it cell by cell, clearing
 * full rows and scoring the board that results; the lowest value wins. Search sets the two weights
 * once from the starting board, then runs Placement from the input board into a second one. With
 * the look-ahead, that second board is the source for every follow-up piece, which is written to a
 * third, so the first placement stays intact meanwhile.
 */
#include "tests/search/reference.h"

#include <climits>

#include "pieces/pieces.h"

namespace reference {
namespace {

struct Boards {
  int32_t columns, rows;
  std::vector<uint8_t> copy, placed, lookahead;
  int32_t w1 = 0, w2 = 0;

  // The cast comes before the multiplication, so the index is worked out in size_t and not in 32
  // bits.
  uint8_t& At(std::vector<uint8_t>& b, int32_t c, int32_t r) { return b[static_cast<size_t>(r) * columns + c]; }
  uint8_t At(const std::vector<uint8_t>& b, int32_t c, int32_t r) const {
    return b[static_cast<size_t>(r) * columns + c];
  }

  bool Fits(int32_t o, int32_t x, int32_t y, const std::vector<uint8_t>& b) const {
    const auto& rec = player::Orientations[o];
    // The floor ends every drop, and testing it first keeps the cell reads below inside the board.
    if (y + rec.height > rows) return false;
    for (int32_t r = 0; r < rec.height; ++r)
      for (int32_t c = 0; c < rec.width; ++c)
        if (At(b, x + c, y + r) != 0 && CellByte(rec.sheetOffset, r, c) != 0) return false;
    return true;
  }

  void Place(int32_t o, int32_t x, int32_t y, int32_t t, const std::vector<uint8_t>& s, std::vector<uint8_t>& d) {
    const auto& rec = player::Orientations[o];
    // Every row of d is written, so nothing survives from the placement tried before. Rows above t
    // come out empty even where s has cells.
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c) At(d, c, r) = r >= t ? At(s, c, r) : 0;
    for (int32_t r = 0; r < rec.height; ++r)
      for (int32_t c = 0; c < rec.width; ++c) At(d, x + c, y + r) |= CellByte(rec.sheetOffset, r, c);
  }

  void ShiftOut(int32_t row, int32_t t, std::vector<uint8_t>& b) {
    // Working upward from the removed row reads each row before it is overwritten.
    for (int32_t r = row; r > t; --r)
      for (int32_t c = 0; c < columns; ++c) At(b, c, r) = At(b, c, r - 1);
    for (int32_t c = 0; c < columns; ++c) At(b, c, t) = 0;
  }

  void RemoveFull(int32_t y, int32_t n, int32_t t, std::vector<uint8_t>& b) {
    // Top to bottom matters: a removal moves only the rows above it, so y + i still names the next
    // unchecked row.
    for (int32_t i = 0; i < n; ++i) {
      bool full = true;
      for (int32_t c = 0; c < columns; ++c)
        if (At(b, c, y + i) == 0) full = false;
      if (full) ShiftOut(y + i, t, b);
    }
  }

  int32_t Evaluate(int32_t t, const std::vector<uint8_t>& b) const {
    int32_t top = rows;
    int64_t holes = 0;
    for (int32_t c = 0; c < columns; ++c) {
      // An empty column ends with r at rows, which leaves top alone and counts no holes.
      int32_t r = t;
      while (r < rows && At(b, c, r) == 0) ++r;
      if (r < top) top = r;
      for (int32_t i = r + 1; i < rows; ++i)
        if (At(b, c, i) == 0) ++holes;
    }
    return static_cast<int32_t>(int64_t{w1} * (rows - top) + int64_t{w2} * holes);
  }

  // One placement; false when the box fits not even at row 0.
  bool Placement(int32_t o, int32_t x, int32_t limit, const std::vector<uint8_t>& s, std::vector<uint8_t>& d,
                 int32_t* value, int32_t* copyTop) {
    // The drop starts with the box's bottom edge at limit. An O on an empty 10 x 25 board starts
    // at row 23, fails at 24 and lands at 23.
    int32_t start = limit - player::Orientations[o].height;
    if (start < 0) start = 0;
    int32_t y = start;
    while (Fits(o, x, y, s)) ++y;
    int32_t landing = y - 1;
    if (landing < 0) return false;
    // The copy top may not lie below the landing row, or the scoring scan would miss the top of
    // the piece.
    int32_t t = landing < limit ? landing : limit;
    Place(o, x, landing, t, s, d);
    RemoveFull(landing, player::Orientations[o].height, t, d);
    *value = static_cast<int32_t>(int64_t{Evaluate(t, d)} - landing);
    *copyTop = t;
    return true;
  }
};

}  // namespace

Result Search(const Job& job, const Observer& observe) {
  Boards b{job.columns, job.rows, job.board, job.board, job.board};
  auto note = [&](int32_t level, int32_t o, int32_t x, bool placed, int32_t value) {
    if (observe) observe(level, o, x, placed, value);
  };
  int32_t stackTop = b.rows;
  // The scan runs upward without stopping, so the last hit is the highest filled row; an empty
  // board leaves rows.
  for (int32_t r = b.rows - 1; r >= 0; --r)
    for (int32_t c = 0; c < b.columns; ++c)
      if (b.At(b.copy, c, r) != 0) stackTop = r;
  int32_t base = job.row > stackTop ? job.row : stackTop;
  if (base > b.rows) base = b.rows;
  // On an empty 10 x 25 board base is 25, giving weights 1 and 16. An O landing at row 23 then
  // scores 1 * 2 + 16 * 0 - 23 = -21.
  b.w1 = b.rows - base + 1;
  b.w2 = (2 * b.rows) / 3;

  Result result;
  int32_t best = INT32_MAX;
  int32_t orientation = job.orientation;
  for (int32_t turn = 0; turn < player::Orientations[job.orientation].turns; ++turn) {
    int32_t o = orientation;
    for (int32_t x = 0; x <= b.columns - player::Orientations[o].width; ++x) {
      int32_t v = 0, t = 0;
      bool placed = b.Placement(o, x, base, b.copy, b.placed, &v, &t);
      note(0, o, x, placed, v);
      if (!placed) continue;
      if (job.recurs) {
        int64_t sum = 0;
        for (int32_t p = 0; p < PieceCount; ++p) {
          // A piece that fits nowhere keeps this maximum, and several of them need the 64-bit sum.
          int32_t bestOfP = INT32_MAX;
          int32_t q = p;
          for (int32_t turn2 = 0; turn2 < player::Orientations[p].turns; ++turn2) {
            for (int32_t x2 = 0; x2 <= b.columns - player::Orientations[q].width; ++x2) {
              int32_t s = 0, t2 = 0;
              bool placed2 = b.Placement(q, x2, t, b.placed, b.lookahead, &s, &t2);
              note(1, q, x2, placed2, s);
              if (placed2 && s < bestOfP) bestOfP = s;
            }
            q = player::Orientations[q].next;
          }
          sum += bestOfP;
        }
        // With v = -21 and a sum of -116, the division gives -16 (it truncates toward zero) and
        // the result is (-42 - 16) / 2 = -29.
        v = static_cast<int32_t>((2 * int64_t{v} + sum / 7) / 2);
        note(2, o, x, true, v);
      }
      // Strictly less, so on a tie the earlier orientation and the lower column stay.
      if (v < best) {
        best = v;
        result.any = true;
        result.orientation = o;
        result.column = x;
      }
    }
    orientation = player::Orientations[o].next;
  }
  result.orientationAfter = orientation;
  return result;
}

}  // namespace reference
