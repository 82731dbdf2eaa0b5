#include "tests/support/reference.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "pieces/pieces.h"

namespace reference {

Features MeasureFeatures(int32_t columns, int32_t rows, const uint8_t* board) {
  // Outside the board: the walls and the floor are occupied, above the top
  // row is empty.
  auto occupied = [&](int32_t c, int32_t r) {
    if (c < 0 || c >= columns || r >= rows) return true;
    if (r < 0) return false;
    return board[size_t(r) * columns + c] != 0;
  };
  auto hole = [&](int32_t c, int32_t r) {
    if (occupied(c, r)) return false;
    for (int32_t above = 0; above < r; ++above)
      if (occupied(c, above)) return true;
    return false;
  };
  Features f;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = -1; c < columns; ++c) f.rowTransitions += occupied(c, r) != occupied(c + 1, r);
  for (int32_t c = 0; c < columns; ++c)
    for (int32_t r = -1; r < rows; ++r) f.columnTransitions += occupied(c, r) != occupied(c, r + 1);
  for (int32_t c = 0; c < columns; ++c)
    for (int32_t r = 0; r < rows; ++r) {
      if (!hole(c, r)) continue;
      ++f.holes;
      for (int32_t above = 0; above < r; ++above) f.holeDepth += occupied(c, above);
    }
  for (int32_t r = 0; r < rows; ++r) {
    bool any = false;
    for (int32_t c = 0; c < columns; ++c) any |= hole(c, r);
    f.rowsWithHoles += any;
  }
  for (int32_t c = 0; c < columns; ++c) {
    int64_t depth = 0;
    for (int32_t r = 0; r <= rows; ++r) {
      bool well = r < rows && !occupied(c, r) && occupied(c - 1, r) && occupied(c + 1, r);
      if (well) {
        ++depth;
        continue;
      }
      f.wells += depth * (depth + 1) / 2;
      depth = 0;
    }
  }
  // Column heights: rows above the floor up to the column's highest cell.
  auto height = [&](int32_t c) -> int64_t {
    if (c < 0 || c >= columns) return INT64_MAX;  // a wall is infinitely high
    for (int32_t r = 0; r < rows; ++r)
      if (occupied(c, r)) return rows - r;
    return 0;
  };
  auto highest = [&](int32_t from, int32_t to) {
    int64_t h = 0;
    for (int32_t c = from; c <= to; ++c)
      if (c >= 0 && c < columns && height(c) > h) h = height(c);
    return h;
  };
  const int64_t e = highest(columns / 2 - 2, columns / 2 + 1) - (rows - 6);
  f.danger = e > 0 ? e * e : 0;
  f.maxHeight = highest(0, columns - 1);
  f.entryHeight = highest(columns / 2 - 1, columns / 2 + 2);
  int64_t deep = 0;
  for (int32_t c = 0; c < columns; ++c) {
    const int64_t over = height(c) - (rows - 6);
    if (over > 0) f.tall += over * over;
    f.aggregateHeight += height(c);
    const int64_t d = std::min(height(c - 1), height(c + 1)) - height(c);
    f.wellExcess += std::max<int64_t>(0, d - 3);
    deep += d >= 3;
  }
  f.deepWells = std::max<int64_t>(0, deep - 1);
  // A piece fits flush at box column c when, for each box column i, the
  // column's height less its lowest cell's rows above the box bottom is the
  // same: it then rests on every column it covers.
  for (int32_t p = 0; p < PieceCount; ++p) {
    bool fits = false;
    int32_t o = p;
    for (int32_t turn = 0; turn < player::Orientations[p].turns; ++turn, o = player::Orientations[o].next) {
      const auto& rec = player::Orientations[o];
      std::vector<int64_t> lift(rec.width);
      for (int32_t i = 0; i < rec.width; ++i)
        for (int32_t r = 0; r < rec.height; ++r)
          if (CellByte(rec.sheetOffset, r, i) != 0) lift[i] = rec.height - 1 - r;  // the lowest cell wins
      for (int32_t c = 0; c + rec.width <= columns; ++c) {
        bool flush = true;
        for (int32_t i = 0; i < rec.width; ++i) flush &= height(c + i) - lift[i] == height(c) - lift[0];
        fits |= flush;
      }
    }
    f.unfitPieces += !fits;
  }
  return f;
}

int64_t StrongValue(int64_t lh2, int64_t eroded, const Features& f, const StrongWeights& weights) {
  const int64_t* w = weights.weight;
  return w[FeatureLandingHeight] * lh2 + w[FeatureErodedCells] * eroded +
         w[FeatureRowTransitions] * f.rowTransitions + w[FeatureColumnTransitions] * f.columnTransitions +
         w[FeatureHoles] * f.holes + w[FeatureWells] * f.wells + w[FeatureHoleDepth] * f.holeDepth +
         w[FeatureRowsWithHoles] * f.rowsWithHoles + w[FeatureDanger] * f.danger +
         w[FeatureMaxHeight] * f.maxHeight + w[FeatureEntryHeight] * f.entryHeight + w[FeatureTall] * f.tall +
         w[FeatureAggregateHeight] * f.aggregateHeight + w[FeatureWellExcess] * f.wellExcess +
         w[FeatureDeepWells] * f.deepWells + w[FeatureUnfitPieces] * f.unfitPieces;
}

namespace {

struct Boards {
  int32_t columns, rows;
  bool strong;
  const StrongWeights& weights;
  int32_t w1 = 0, w2 = 0;

  uint8_t& At(uint8_t* b, int32_t c, int32_t r) const { return b[static_cast<size_t>(r) * columns + c]; }
  uint8_t At(const uint8_t* b, int32_t c, int32_t r) const { return b[static_cast<size_t>(r) * columns + c]; }

  bool Fits(int32_t o, int32_t x, int32_t y, const uint8_t* b) const {
    const auto& rec = player::Orientations[o];
    if (y + rec.height > rows) return false;
    for (int32_t r = 0; r < rec.height; ++r)
      for (int32_t c = 0; c < rec.width; ++c)
        if (At(b, x + c, y + r) != 0 && CellByte(rec.sheetOffset, r, c) != 0) return false;
    return true;
  }

  void Place(int32_t o, int32_t x, int32_t y, int32_t t, const uint8_t* s, uint8_t* d) const {
    const auto& rec = player::Orientations[o];
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c) At(d, c, r) = r >= t ? At(s, c, r) : 0;
    for (int32_t r = 0; r < rec.height; ++r)
      for (int32_t c = 0; c < rec.width; ++c) At(d, x + c, y + r) |= CellByte(rec.sheetOffset, r, c);
  }

  bool Full(const uint8_t* b, int32_t r) const {
    for (int32_t c = 0; c < columns; ++c)
      if (At(b, c, r) == 0) return false;
    return true;
  }

  void ShiftOut(int32_t row, int32_t t, uint8_t* b) const {
    for (int32_t r = row; r > t; --r)
      for (int32_t c = 0; c < columns; ++c) At(b, c, r) = At(b, c, r - 1);
    for (int32_t c = 0; c < columns; ++c) At(b, c, t) = 0;
  }

  int32_t Evaluate(int32_t t, const uint8_t* b) const {
    int32_t top = rows;
    int64_t holes = 0;
    for (int32_t c = 0; c < columns; ++c) {
      int32_t r = t;
      while (r < rows && At(b, c, r) == 0) ++r;
      if (r < top) top = r;
      for (int32_t i = r + 1; i < rows; ++i)
        if (At(b, c, i) == 0) ++holes;
    }
    return static_cast<int32_t>(int64_t{w1} * (rows - top) + int64_t{w2} * holes);
  }

  // One placement; false when the box fits not even at row 0.
  bool Placement(int32_t o, int32_t x, int32_t limit, const uint8_t* s, uint8_t* d, int64_t* value,
                 int32_t* copyTop, int32_t* landingRow = nullptr, int64_t* own = nullptr) const {
    const auto& rec = player::Orientations[o];
    int32_t start = limit - rec.height;
    if (start < 0) start = 0;
    int32_t y = start;
    while (Fits(o, x, y, s)) ++y;
    int32_t landing = y - 1;
    if (landing < 0) return false;
    if (landingRow) *landingRow = landing;
    int32_t t = landing < limit ? landing : limit;
    Place(o, x, landing, t, s, d);
    int64_t removed = 0, pieceCells = 0;
    for (int32_t i = 0; i < rec.height; ++i) {
      if (!Full(d, landing + i)) continue;
      ShiftOut(landing + i, t, d);
      ++removed;
      for (int32_t c = 0; c < rec.width; ++c) pieceCells += CellByte(rec.sheetOffset, i, c) != 0;
    }
    if (strong) {
      int64_t lh2 = 2 * int64_t{rows - landing - rec.height} + (rec.height - 1);
      *value = StrongValue(lh2, removed * pieceCells, MeasureFeatures(columns, rows, d), weights);
      if (own) *own = StrongValue(lh2, removed * pieceCells, {}, weights);
    } else {
      *value = static_cast<int32_t>(int64_t{Evaluate(t, d)} - landing);
    }
    *copyTop = t;
    return true;
  }
};

}  // namespace

int32_t ReachedLanding(const SearchJob& job, int32_t target, int32_t column) {
  // A piece position fits as the game tests it: inside the board, on empty
  // cells; a row above the board does not fit.
  auto fits = [&](int32_t o, int32_t x, int32_t y) {
    const auto& rec = player::Orientations[o];
    const int32_t left = x + rec.xOffset, top = y + rec.yOffset;
    if (left < 0 || left + rec.width > job.columns || top < 0 || top + rec.height > job.rows) return false;
    for (int32_t r = 0; r < rec.height; ++r)
      for (int32_t c = 0; c < rec.width; ++c)
        if (CellByte(rec.sheetOffset, r, c) != 0 && job.board[size_t(top + r) * job.columns + left + c] != 0)
          return false;
    return true;
  };
  int32_t o = job.orientation, x = job.x, y = job.row < 0 ? 0 : job.row;  // a row above the board: row 0
  auto boxColumn = [&] { return x + player::Orientations[o].xOffset; };
  auto there = [&] { return o == target && boxColumn() == column; };
  auto landed = [&] { return there() ? y + player::Orientations[o].yOffset : -1; };
  // The fall steps before the first move: one the piece cannot make locks it.
  for (; y < job.arrival; ++y)
    if (!fits(o, x, y + 1)) return landed();
  // The moves in NextMove's order: rotations, then steps, then the drop.
  while (!there()) {
    bool turn = o != target;
    if (job.pacing == SearchPacing::OneAStep) {
      if (!fits(o, x, y + 1)) return -1;  // the fall before the move locks it
      ++y;
    }
    int32_t no = turn ? player::Orientations[o].next : o;
    int32_t nx = turn ? x : x + (boxColumn() < column ? 1 : -1);
    if (!fits(no, nx, y)) return -1;  // refused: the piece stays, the record goes on elsewhere
    o = no;
    x = nx;
  }
  // "DROP" (at one a step after one more fall, which changes nothing: a piece
  // that cannot fall is at its drop row), then the fall steps until it locks.
  while (fits(o, x, y + 1)) ++y;
  return landed();
}

SearchResult FindPlacement(const SearchJob& job, SearchScratch* scratch) {
  const bool strong = job.evaluation == SearchEvaluation::Strong;
  Boards b{job.columns, job.rows, strong, job.weights ? *job.weights : BuiltInWeights};
  auto note = [&](int32_t level, int32_t o, int32_t x, bool placed, int64_t value) {
    if (job.observer) job.observer(level, o, x, placed, value);
  };
  SearchResult result;
  result.completed = true;
  if (!job.board || job.orientation < 0 || job.orientation >= OrientationCount) return result;
  int32_t stackTop = b.rows;
  for (int32_t r = b.rows - 1; r >= 0; --r)
    for (int32_t c = 0; c < b.columns; ++c)
      if (b.At(job.board, c, r) != 0) stackTop = r;
  int32_t base = job.row > stackTop ? job.row : stackTop;
  if (base > b.rows) base = b.rows;
  b.w1 = b.rows - base + 1;
  b.w2 = (2 * b.rows) / 3;
  const int64_t missing = strong ? int64_t{1} << 40 : INT32_MAX;

  // The sum over the seven pieces of the best follow-up on the placed board,
  // each dropped from above the first placement's copy top t.
  auto followUps = [&](int32_t t) {
    int64_t sum = 0;
    for (int32_t p = 0; p < PieceCount; ++p) {
      int64_t bestOfP = missing;
      int32_t q = p;
      for (int32_t turn2 = 0; turn2 < player::Orientations[p].turns; ++turn2) {
        for (int32_t x2 = 0; x2 <= b.columns - player::Orientations[q].width; ++x2) {
          int64_t s = 0;
          int32_t t2 = 0;
          ++result.placements;
          bool placed2 = b.Placement(q, x2, t, scratch->placed, scratch->lookahead, &s, &t2);
          note(1, q, x2, placed2, s);
          if (placed2 && s < bestOfP) bestOfP = s;
        }
        q = player::Orientations[q].next;
      }
      sum += bestOfP;
    }
    return sum;
  };

  struct First {
    int32_t o, x;
    int64_t value;
  };
  std::vector<First> firsts;  // the strong look-ahead's candidates, in the order of trial
  int64_t best = strong ? INT64_MAX : INT32_MAX;
  auto consider = [&](int32_t o, int32_t x, int64_t v) {
    if (v < best) {
      best = v;
      result.found = true;
      result.orientation = o;
      result.column = x;
    }
  };
  int32_t o = job.orientation;
  for (int32_t turn = 0; turn < player::Orientations[job.orientation].turns; ++turn) {
    for (int32_t x = 0; x <= b.columns - player::Orientations[o].width; ++x) {
      int64_t v = 0;
      int32_t t = 0;
      ++result.placements;
      int32_t landing = 0;
      bool placed = b.Placement(o, x, base, job.board, scratch->placed, &v, &t, &landing);
      if (placed && strong && job.pacing != SearchPacing::Anywhere && ReachedLanding(job, o, x) != landing)
        placed = false;
      note(0, o, x, placed, v);
      if (!placed) continue;
      if (job.lookAhead && strong) {
        firsts.push_back({o, x, v});
        continue;
      }
      if (job.lookAhead) {
        v = (2 * v + followUps(t) / 7) / 2;
        v = static_cast<int32_t>(v);
        note(2, o, x, true, v);
      }
      consider(o, x, v);
    }
    o = player::Orientations[o].next;
  }
  if (job.lookAhead && strong) {
    // The K best one-piece values, ties to the earlier trial, each judged
    // by seven times its own terms plus its seven best follow-ups.
    const size_t k = size_t(std::clamp(job.lookAheadBreadth, 1, MaxLookAheadBreadth));
    std::vector<size_t> order(firsts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t c) { return firsts[a].value < firsts[c].value; });
    if (order.size() > k) order.resize(k);
    std::sort(order.begin(), order.end());
    for (size_t i : order) {
      const First& f = firsts[i];
      int64_t v = 0, own = 0;
      int32_t t = 0;
      b.Placement(f.o, f.x, base, job.board, scratch->placed, &v, &t, nullptr, &own);
      v = 7 * own + followUps(t);
      note(2, f.o, f.x, true, v);
      consider(f.o, f.x, v);
    }
  }
  return result;
}

}  // namespace reference
