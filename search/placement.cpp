#include "search/placement.h"

#include <bit>
#include <climits>
#include <cstring>

#include "messaging/exec.h"
#include "pieces/pieces.h"
#include "search/boards.h"

int32_t SearchOrientation = 0;
int32_t SearchRow = 0;
int32_t RECURS = 0;
std::atomic<uint32_t> AbortSignals{0};
int32_t BestOrientation = 0;
int32_t BestColumn = 0;
Task* SearchMainTask = nullptr;
uint64_t SearchPlacements = 0;
PlacementObserver SearchObserver = nullptr;

// How the search is fast and still gives exactly the values of the plain
// algorithm (drop row by row, copy, stamp, remove rows, scan every column):
// each source board is summarised once (per column: first occupied row and
// occupied count; per row: occupied count and, up to 64 columns, a bit row).
// A placement is then worked out from the summary alone whenever the copy
// top cuts nothing off the source and either
//   - the box drops straight onto the column tops (it starts above them)
//     and completes no row, or
//   - the board is at most 64 columns wide: the box is dropped on the bit
//     rows and one pass over them gives the board after the removals.
// Any other placement (a box that lands overlapping the stack, a copy top
// below the stack top, a completed row or a stack reaching into the start
// rows on a wide board) is made the plain way on the real boards.
// Nothing is allocated: the summaries live here, sized for any board of up
// to SummarySpan columns and rows; a larger board is searched the plain way
// throughout.
namespace {

constexpr int32_t SummarySpan = 32768;

struct Shape {
  int32_t width, height;
  int32_t top[4], bottom[4], count[4];  // per box column: first, last piece row, cells
  uint64_t rowBits[4];                  // per box row: piece cells as bits from column 0
  int32_t rowCells[4];
  int32_t columnSum;  // sum over box columns of top + count
};

struct ShapeTable {
  Shape shape[OrientationCount];
};

ShapeTable BuildShapes() {
  ShapeTable table{};
  for (int o = 0; o < OrientationCount; ++o) {
    const player::Orientation& rec = player::Orientations[o];
    Shape& s = table.shape[o];
    s.width = rec.width;
    s.height = rec.height;
    for (int c = 0; c < rec.width; ++c) {
      s.top[c] = -1;
      for (int r = 0; r < rec.height; ++r) {
        if (CellByte(rec.sheetOffset, r, c) == 0) continue;
        if (s.top[c] < 0) s.top[c] = r;
        s.bottom[c] = r;
        ++s.count[c];
        s.rowBits[r] |= uint64_t{1} << c;
        ++s.rowCells[r];
      }
      s.columnSum += s.top[c] + s.count[c];
    }
  }
  return table;
}

const ShapeTable& Shapes() {
  static const ShapeTable table = BuildShapes();
  return table;
}

// What a placement needs to know of its source board. Rows above the row it
// was made from are empty on that board.
struct Summary {
  int32_t top;      // first occupied row, Rows when empty
  int64_t holes;    // as EvaluateBoard counts them
  int32_t* colTop;  // first occupied row of each column, Rows when empty
  int32_t* colCount;
  int32_t* rowCount;
  uint64_t* rowBits;  // bit c = column c; kept only up to 64 columns
};

int32_t ColTop[2][SummarySpan], ColCount[2][SummarySpan];
int32_t RowCount[2][SummarySpan];
uint64_t RowBits[2][SummarySpan];
Summary Summaries[2] = {
    {0, 0, ColTop[0], ColCount[0], RowCount[0], RowBits[0]},
    {0, 0, ColTop[1], ColCount[1], RowCount[1], RowBits[1]},
};

// The fixed quantities of one search.
struct Search {
  const Shape* shapes;
  bool summarised;  // board small enough for the summaries
  bool bitRows;     // Columns <= 64
  uint64_t fullRow;
  int32_t heightWeight, holeWeight;
};

void Summarise(const uint8_t* b, int32_t from, Summary& s, const Search& k) {
  // Most of a board is the empty space above the stack: skip it by words.
  const size_t end = static_cast<size_t>(Rows) * Columns;
  size_t i = static_cast<size_t>(from) * Columns;
  for (uint64_t word; i + 8 <= end; i += 8) {
    std::memcpy(&word, b + i, 8);
    if (word != 0) break;
  }
  while (i < end && b[i] == 0) ++i;
  const int32_t first = static_cast<int32_t>(i / Columns);
  // Boxes dropped from above may reach rows over `from`: they are empty.
  for (int32_t r = 0; r < first; ++r) {
    s.rowCount[r] = 0;
    s.rowBits[r] = 0;
  }
  for (int32_t c = 0; c < Columns; ++c) {
    s.colTop[c] = Rows;
    s.colCount[c] = 0;
  }
  s.top = first;
  for (int32_t r = first; r < Rows; ++r) {
    const uint8_t* row = b + static_cast<size_t>(r) * Columns;
    if (k.bitRows) {
      uint64_t bits = 0;
      for (int32_t c = 0; c < Columns; ++c) bits |= static_cast<uint64_t>(row[c] != 0) << c;
      s.rowBits[r] = bits;
      s.rowCount[r] = std::popcount(bits);
      for (; bits != 0; bits &= bits - 1) {
        int32_t c = std::countr_zero(bits);
        ++s.colCount[c];
        if (s.colTop[c] == Rows) s.colTop[c] = r;
      }
      continue;
    }
    int32_t count = 0;
    for (int32_t c = 0; c < Columns; ++c) {
      if (row[c] == 0) continue;
      ++count;
      ++s.colCount[c];
      if (s.colTop[c] == Rows) s.colTop[c] = r;
    }
    s.rowCount[r] = count;
    s.rowBits[r] = 0;
  }
  s.holes = 0;
  for (int32_t c = 0; c < Columns; ++c) s.holes += Rows - s.colTop[c] - s.colCount[c];
}

struct Outcome {
  bool placed;     // false: the box does not fit even at row 0
  bool onBoard;    // the destination board holds the result
  int32_t value;
  int32_t landing;
  int32_t copyTop;
};

int32_t Value(const Search& k, int32_t top, int64_t holes, int32_t landing) {
  int64_t v = static_cast<int64_t>(k.heightWeight) * (Rows - top) + static_cast<int64_t>(k.holeWeight) * holes - landing;
  return static_cast<int32_t>(v);
}

// The placement made the plain way, on the real boards.
Outcome PlaceOnBoards(const Search& k, int32_t o, int32_t x, int32_t start, int32_t limit, const uint8_t* src,
                      uint8_t* dst) {
  const int32_t height = player::Orientations[o].height;
  int32_t y = start;
  while (SearchFits(o, x, y, src)) ++y;
  int32_t landing = y - 1;
  if (landing < 0) return {false, false, 0, 0, 0};
  int32_t t = landing < limit ? landing : limit;
  PlaceOnCopy(o, x, landing, t, src, dst);
  RemoveFullCopyRows(landing, height, t, dst);
  int64_t v = static_cast<int64_t>(EvaluateBoard(t, k.heightWeight, k.holeWeight, dst)) - landing;
  return {true, true, static_cast<int32_t>(v), landing, t};
}

// Orientation o in box column x dropped from above the limit row onto src,
// whose summary is s; the board after it goes to dst only when it has to be
// made the plain way (onBoard tells).
Outcome Place(const Search& k, int32_t o, int32_t x, int32_t limit, const uint8_t* src, const Summary& s,
              uint8_t* dst) {
  const Shape& sh = k.shapes[o];
  int32_t start = limit - sh.height;
  if (start < 0) start = 0;
  if (!k.summarised) return PlaceOnBoards(k, o, x, start, limit, src, dst);

  // First row at which some piece cell meets its column's top (or the floor,
  // an empty column's top being Rows).
  const int32_t* colTop = s.colTop + x;
  int32_t meet = INT32_MAX;
  int64_t topSum = 0;
  for (int32_t c = 0; c < sh.width; ++c) {
    int32_t m = colTop[c] - sh.bottom[c];
    if (m < meet) meet = m;
    topSum += colTop[c];
  }
  int32_t landing;
  bool onTops = meet >= start;  // the box comes to rest on its column tops
  if (onTops) {
    landing = meet - 1;
    if (landing < 0) return {false, false, 0, 0, 0};
  } else {
    // The stack reaches into the box at the start row, so what lies under
    // the column tops matters: drop row by row on the bit rows.
    if (!k.bitRows) return PlaceOnBoards(k, o, x, start, limit, src, dst);
    auto fits = [&](int32_t y) {
      if (y + sh.height > Rows) return false;
      for (int32_t r = 0; r < sh.height; ++r)
        if (s.rowBits[y + r] & (sh.rowBits[r] << x)) return false;
      return true;
    };
    if (!fits(start)) {
      if (start == 0) return {false, false, 0, 0, 0};
      return PlaceOnBoards(k, o, x, start, limit, src, dst);  // lands overlapping the stack
    }
    int32_t y = start + 1;
    while (fits(y)) ++y;
    landing = y - 1;
  }
  int32_t t = landing < limit ? landing : limit;
  if (t > s.top) return PlaceOnBoards(k, o, x, start, limit, src, dst);

  int32_t stackTop = s.top < landing ? s.top : landing;
  if (onTops) {
    bool completes = false;
    for (int32_t r = 0; r < sh.height; ++r)
      completes |= s.rowCount[landing + r] + sh.rowCells[r] == Columns;
    if (!completes) {
      // The piece lies on its column tops: only those columns gain holes.
      int64_t holes = s.holes + topSum - static_cast<int64_t>(sh.width) * landing - sh.columnSum;
      return {true, false, Value(k, stackTop, holes, landing), landing, t};
    }
    if (!k.bitRows) return PlaceOnBoards(k, o, x, start, limit, src, dst);
  }

  // Rows completed, or the piece under an overhang: walk the board after the
  // removals once. Removed rows drop out of the sequence and empty rows come
  // in on top, so the first kept occupied row moves down by the removals
  // below it.
  int64_t holes = 0;
  uint64_t covered = 0;
  int32_t removed = 0, firstKept = -1, removedAbove = 0;
  for (int32_t r = stackTop; r < Rows; ++r) {
    uint64_t row = s.rowBits[r];
    int32_t boxRow = r - landing;
    if (boxRow >= 0 && boxRow < sh.height) {
      row |= sh.rowBits[boxRow] << x;
      if (row == k.fullRow) {
        ++removed;
        continue;
      }
    }
    if (row != 0 && firstKept < 0) {
      firstKept = r;
      removedAbove = removed;
    }
    holes += std::popcount(covered & ~row);
    covered |= row;
  }
  int32_t top = firstKept < 0 ? Rows : firstKept + (removed - removedAbove);
  return {true, false, Value(k, top, holes, landing), landing, t};
}

void Observe(int32_t level, int32_t o, int32_t x, bool placed, int32_t value) {
  if (SearchObserver) SearchObserver(level, o, x, placed, value);
}

// The look-ahead value of a first placement with value v whose board is
// PlacedBoard from copy top t on; false when the abort cut it short.
bool LookAhead(const Search& k, int32_t v, int32_t t, int32_t* value) {
  const Summary& s = Summaries[1];
  // A piece that has no placement at all keeps INT32_MAX as its best; the
  // sum is 64-bit, and on boards of at most 32767 cells the result still
  // fits 32 bits, worse than any placement whose follow-ups all fit.
  int64_t sum = 0;
  for (int32_t p = 0; p < PieceCount; ++p) {
    int32_t best = INT32_MAX;
    int32_t q = p;
    for (int32_t turn = 0; turn < player::Orientations[p].turns; ++turn) {
      const int32_t last = Columns - player::Orientations[q].width;
      for (int32_t x = 0; x <= last; ++x) {
        if (AbortSignals.load() != 0) return false;
        ++SearchPlacements;
        Outcome out = Place(k, q, x, t, PlacedBoard, s, LookaheadBoard);
        Observe(1, q, x, out.placed, out.value);
        if (out.placed && out.value < best) best = out.value;
      }
      q = player::Orientations[q].next;
    }
    sum += best;
  }
  *value = static_cast<int32_t>((2 * static_cast<int64_t>(v) + sum / 7) / 2);
  return true;
}

}  // namespace

void FindPlacement() {
  SearchPlacements = 0;
  bool usable = BoardCopy && PlacedBoard && LookaheadBoard && Columns >= 4 && Rows >= 4 &&
                SearchOrientation >= 0 && SearchOrientation < OrientationCount;
  if (usable) {
    Search k{};
    k.shapes = Shapes().shape;
    k.summarised = Columns <= SummarySpan && Rows <= SummarySpan;
    k.bitRows = Columns <= 64;
    k.fullRow = Columns >= 64 ? ~uint64_t{0} : (uint64_t{1} << Columns) - 1;
    Summary& first = Summaries[0];
    int32_t stackTop = Rows;
    if (k.summarised) {
      Summarise(BoardCopy, 0, first, k);
      stackTop = first.top;
    } else {
      for (size_t i = 0, cells = static_cast<size_t>(Columns) * Rows; i < cells; ++i)
        if (BoardCopy[i] != 0) {
          stackTop = static_cast<int32_t>(i / Columns);
          break;
        }
    }
    // A reported row below the board would drop boxes past the floor.
    int32_t base = SearchRow > stackTop ? SearchRow : stackTop;
    if (base > Rows) base = Rows;
    k.heightWeight = Rows - base + 1;
    k.holeWeight = (2 * Rows) / 3;

    int32_t best = INT32_MAX;
    const int32_t turns = player::Orientations[SearchOrientation].turns;
    for (int32_t turn = 0; turn < turns; ++turn) {
      const int32_t o = SearchOrientation;
      const int32_t last = Columns - player::Orientations[o].width;
      for (int32_t x = 0; x <= last && AbortSignals.load() == 0; ++x) {
        ++SearchPlacements;
        Outcome out = Place(k, o, x, base, BoardCopy, first, PlacedBoard);
        Observe(0, o, x, out.placed, out.value);
        // A box that fits nowhere, not even at row 0, is left out.
        if (!out.placed) continue;
        int32_t v = out.value;
        if (RECURS) {
          if (!out.onBoard) {
            PlaceOnCopy(o, x, out.landing, out.copyTop, BoardCopy, PlacedBoard);
            RemoveFullCopyRows(out.landing, player::Orientations[o].height, out.copyTop, PlacedBoard);
          }
          if (k.summarised) Summarise(PlacedBoard, out.copyTop, Summaries[1], k);
          if (!LookAhead(k, out.value, out.copyTop, &v)) break;  // abandoned: discarded
          Observe(2, o, x, true, v);
        }
        if (v < best) {
          best = v;
          BestOrientation = o;
          BestColumn = x;
        }
      }
      SearchOrientation = player::Orientations[o].next;
    }
  }
  Forbid();
  if (AbortSignals.load() == 0 && SearchMainTask) Signal(SearchMainTask, SIGBREAKF_CTRL_F);
  Permit();
}
