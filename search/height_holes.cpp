// The height-and-holes evaluation, fast: each source board is summarised once
// (per column: first occupied row and occupied count; per row: occupied
// count and, up to 64 columns, a bit row). A placement is then worked out
// from the summary alone whenever the copy top cuts nothing off the source
// and either
//   - the box drops straight onto the column tops (it starts above them)
//     and completes no row, or
//   - the board is at most 64 columns wide: the box is dropped on the bit
//     rows and one pass over them gives the board after the removals.
// Any other placement (a box that lands overlapping the stack, a copy top
// below the stack top, a completed row or a stack reaching into the start
// rows on a wide board) is made the plain way with the board operations, so
// the summaries never have to be right for them. Every value is exactly
// what the operations give.
#include <bit>
#include <cstring>

#include "search/engines.h"

size_t HeightAndHolesEngine::SummaryBytes(int32_t columns, int32_t rows) {
  Carver carve{nullptr};
  for (int i = 0; i < 2; ++i) {
    carve.Take<int32_t>(size_t(columns));
    carve.Take<int32_t>(size_t(columns));
    carve.Take<int32_t>(size_t(rows));
    carve.Take<uint64_t>(size_t(rows));
  }
  return carve.used;
}

HeightAndHolesEngine::HeightAndHolesEngine(const SearchJob& job, SearchScratch* scratch)
    : size_{job.columns, job.rows}, board_(job.board), scratch_(*scratch) {
  bitRows_ = size_.columns <= 64;
  fullRow_ = size_.columns >= 64 ? ~uint64_t{0} : (uint64_t{1} << size_.columns) - 1;
  Carver carve{static_cast<uint8_t*>(scratch->summaries)};
  for (Summary& s : summary_) {
    s.colTop = carve.Take<int32_t>(size_t(size_.columns));
    s.colCount = carve.Take<int32_t>(size_t(size_.columns));
    s.rowCount = carve.Take<int32_t>(size_t(size_.rows));
    s.rowBits = carve.Take<uint64_t>(size_t(size_.rows));
  }
  Summarise(board_, 0, summary_[0]);
  base_ = BaseRow(job.row, summary_[0].top, size_.rows);
  heightWeight_ = size_.rows - base_ + 1;
  holeWeight_ = (2 * size_.rows) / 3;
}

void HeightAndHolesEngine::Summarise(const uint8_t* b, int32_t from, Summary& s) const {
  const int32_t columns = size_.columns, rows = size_.rows;
  // Most of a board is the empty space above the stack: skip it by words.
  const size_t end = static_cast<size_t>(rows) * columns;
  size_t i = static_cast<size_t>(from) * columns;
  for (uint64_t word; i + 8 <= end; i += 8) {
    std::memcpy(&word, b + i, 8);
    if (word != 0) break;
  }
  while (i < end && b[i] == 0) ++i;
  const int32_t first = static_cast<int32_t>(i / columns);
  // Boxes dropped from above may reach rows over `from`: they are empty.
  for (int32_t r = 0; r < first; ++r) {
    s.rowCount[r] = 0;
    s.rowBits[r] = 0;
  }
  for (int32_t c = 0; c < columns; ++c) {
    s.colTop[c] = rows;
    s.colCount[c] = 0;
  }
  s.top = first;
  for (int32_t r = first; r < rows; ++r) {
    const uint8_t* row = b + static_cast<size_t>(r) * columns;
    if (bitRows_) {
      uint64_t bits = 0;
      for (int32_t c = 0; c < columns; ++c) bits |= static_cast<uint64_t>(row[c] != 0) << c;
      s.rowBits[r] = bits;
      s.rowCount[r] = std::popcount(bits);
      for (; bits != 0; bits &= bits - 1) {
        int32_t c = std::countr_zero(bits);
        ++s.colCount[c];
        if (s.colTop[c] == rows) s.colTop[c] = r;
      }
      continue;
    }
    int32_t count = 0;
    for (int32_t c = 0; c < columns; ++c) {
      if (row[c] == 0) continue;
      ++count;
      ++s.colCount[c];
      if (s.colTop[c] == rows) s.colTop[c] = r;
    }
    s.rowCount[r] = count;
    s.rowBits[r] = 0;
  }
  s.holes = 0;
  for (int32_t c = 0; c < columns; ++c) s.holes += rows - s.colTop[c] - s.colCount[c];
}

namespace {
constexpr Trial NotPlaced = {false, false, 0, 0, 0};

int64_t Value(int32_t heightWeight, int32_t holeWeight, int32_t rows, int32_t top, int64_t holes, int32_t landing) {
  int64_t v = int64_t{heightWeight} * (rows - top) + int64_t{holeWeight} * holes - landing;
  return static_cast<int32_t>(v);
}
}  // namespace

Trial HeightAndHolesEngine::PlaceOnBoards(int32_t o, int32_t x, int32_t start, int32_t limit, const uint8_t* src,
                                          uint8_t* dst) const {
  const int32_t height = player::Orientations[o].height;
  int32_t y = start;
  while (SearchFits(size_, o, x, y, src)) ++y;
  int32_t landing = y - 1;
  if (landing < 0) return NotPlaced;
  int32_t t = landing < limit ? landing : limit;
  PlaceOnCopy(size_, o, x, landing, t, src, dst);
  RemoveFullCopyRows(size_, landing, height, t, dst);
  int64_t v = int64_t{EvaluateBoard(size_, t, heightWeight_, holeWeight_, dst)} - landing;
  return {true, true, static_cast<int32_t>(v), landing, t};
}

// Orientation o in box column x dropped from above the limit row onto src,
// whose summary is s; the board after it goes to dst only when it has to be
// made the plain way (onBoard tells).
Trial HeightAndHolesEngine::Drop(int32_t o, int32_t x, int32_t limit, const uint8_t* src, const Summary& s,
                                 uint8_t* dst) const {
  const int32_t columns = size_.columns, rows = size_.rows;
  const Shape& sh = Shapes.shape[o];
  int32_t start = limit - sh.height;
  if (start < 0) start = 0;

  // First row at which some piece cell meets its column's top (or the floor,
  // an empty column's top being rows).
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
    if (landing < 0) return NotPlaced;
  } else {
    // The stack reaches into the box at the start row, so what lies under
    // the column tops matters: drop row by row on the bit rows.
    if (!bitRows_) return PlaceOnBoards(o, x, start, limit, src, dst);
    auto fits = [&](int32_t y) {
      if (y + sh.height > rows) return false;
      for (int32_t r = 0; r < sh.height; ++r)
        if (s.rowBits[y + r] & (sh.rowBits[r] << x)) return false;
      return true;
    };
    if (!fits(start)) {
      if (start == 0) return NotPlaced;
      return PlaceOnBoards(o, x, start, limit, src, dst);  // lands overlapping the stack
    }
    int32_t y = start + 1;
    while (fits(y)) ++y;
    landing = y - 1;
  }
  int32_t t = landing < limit ? landing : limit;
  if (t > s.top) return PlaceOnBoards(o, x, start, limit, src, dst);

  int32_t stackTop = s.top < landing ? s.top : landing;
  if (onTops) {
    bool completes = false;
    for (int32_t r = 0; r < sh.height; ++r) completes |= s.rowCount[landing + r] + sh.rowCells[r] == columns;
    if (!completes) {
      // The piece lies on its column tops: only those columns gain holes.
      int64_t holes = s.holes + topSum - int64_t{sh.width} * landing - sh.columnSum;
      return {true, false, Value(heightWeight_, holeWeight_, rows, stackTop, holes, landing), landing, t};
    }
    if (!bitRows_) return PlaceOnBoards(o, x, start, limit, src, dst);
  }

  // Rows completed, or the piece under an overhang: walk the board after the
  // removals once. Removed rows drop out of the sequence and empty rows come
  // in on top, so the first kept occupied row moves down by the removals
  // below it.
  int64_t holes = 0;
  uint64_t covered = 0;
  int32_t removed = 0, firstKept = -1, removedAbove = 0;
  for (int32_t r = stackTop; r < rows; ++r) {
    uint64_t row = s.rowBits[r];
    int32_t boxRow = r - landing;
    if (boxRow >= 0 && boxRow < sh.height) {
      row |= sh.rowBits[boxRow] << x;
      if (row == fullRow_) {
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
  int32_t top = firstKept < 0 ? rows : firstKept + (removed - removedAbove);
  return {true, false, Value(heightWeight_, holeWeight_, rows, top, holes, landing), landing, t};
}

Trial HeightAndHolesEngine::Place(int32_t o, int32_t x) {
  return Drop(o, x, base_, board_, summary_[0], scratch_.placed);
}

void HeightAndHolesEngine::PrepareFollowUps(int32_t o, int32_t x, const Trial& first) {
  if (!first.onBoard) {
    PlaceOnCopy(size_, o, x, first.landing, first.copyTop, board_, scratch_.placed);
    RemoveFullCopyRows(size_, first.landing, player::Orientations[o].height, first.copyTop, scratch_.placed);
  }
  Summarise(scratch_.placed, first.copyTop, summary_[1]);
}

Trial HeightAndHolesEngine::FollowUp(int32_t o, int32_t x, int32_t limit) {
  return Drop(o, x, limit, scratch_.placed, summary_[1], scratch_.lookahead);
}
