// The strong evaluation. A board of at most 62 rows is held as one 64-bit
// word a column (bit r = row r), which leaves room for the floor bit and the
// transition below it. The source board is summarised once: per column its
// transitions, holes, hole depth and well cells; per pair of neighbours
// their transitions; and running ORs of the hole rows and ANDs of the
// columns from both sides. A placement that removes no row and cuts nothing
// off the source above its copy top changes only its own columns (and the
// wells beside them), so it is valued from those columns and the summary.
// Any other placement makes the board's columns, removes the full rows from
// every column and measures them all. A taller board is placed with the
// board operations and measured cell by cell.
#include <algorithm>
#include <bit>
#include <cstring>

#include "search/engines.h"

namespace {

constexpr Trial NotPlaced = {false, false, 0, 0, 0};

struct Totals {
  int64_t rowT = 0, colT = 0, holes = 0, wells = 0, holeDepth = 0, rowsWithHoles = 0;
  int64_t danger = 0, maxHeight = 0, entryHeight = 0, tall = 0, aggregateHeight = 0, wellExcess = 0, deepWells = 0;
  int64_t unfit = 0;
};

// The placement's own terms: lh2 is twice the landing height, eroded the
// rows removed times the piece's cells in them.
int64_t OwnTerms(const StrongWeights& w, int64_t lh2, int64_t eroded) {
  return w.weight[FeatureLandingHeight] * lh2 + w.weight[FeatureErodedCells] * eroded;
}

int64_t BoardTerms(const StrongWeights& w, const Totals& f) {
  const int64_t* k = w.weight;
  return k[FeatureRowTransitions] * f.rowT + k[FeatureColumnTransitions] * f.colT + k[FeatureHoles] * f.holes +
         k[FeatureWells] * f.wells + k[FeatureHoleDepth] * f.holeDepth + k[FeatureRowsWithHoles] * f.rowsWithHoles +
         k[FeatureDanger] * f.danger + k[FeatureMaxHeight] * f.maxHeight + k[FeatureEntryHeight] * f.entryHeight +
         k[FeatureTall] * f.tall + k[FeatureAggregateHeight] * f.aggregateHeight +
         k[FeatureWellExcess] * f.wellExcess + k[FeatureDeepWells] * f.deepWells + k[FeatureUnfitPieces] * f.unfit;
}

// A box column's lowest piece cell lies d_i rows above the box's bottom row;
// an orientation rests flush at c when h_{c+i+1} - h_{c+i} = d_{i+1} - d_i
// for every i. The steps of a board of at most StepColumns columns are kept
// as bit masks: bit i of steps[v + 3] is set when h_{i+1} - h_i = v, for v
// from -3 to 3 (a box is at most 4 rows, so no pattern has a larger step);
// steps[AnyStep] has every bit set and stands for the steps a box narrower
// than 4 has not; steps[OtherStep] collects the larger steps, never read.
constexpr int32_t StepColumns = 65;
constexpr int32_t AnyStep = 7, OtherStep = 8;

struct FitPattern {
  int32_t width;
  int32_t step[3];  // d_{i+1} - d_i + 3, or AnyStep past the box's width
};
// Each piece's distinct orientations, the narrowest first: on most boards
// the first one fits, which ends the piece's tests.
struct FitTable {
  int32_t count[PieceCount];
  FitPattern pattern[PieceCount][4];
};

// From the piece tables (constant data, so this may run before main).
FitTable BuildFitTable() {
  FitTable t{};
  for (int32_t p = 0; p < PieceCount; ++p) {
    t.count[p] = player::Orientations[p].turns;
    for (int32_t turn = 0, o = p; turn < t.count[p]; ++turn, o = player::Orientations[o].next) {
      const player::Orientation& rec = player::Orientations[o];
      int32_t lift[4] = {};
      for (int32_t i = 0; i < rec.width; ++i)
        for (int32_t r = 0; r < rec.height; ++r)
          if (CellByte(rec.sheetOffset, r, i) != 0) lift[i] = rec.height - 1 - r;
      FitPattern& f = t.pattern[p][turn];
      f.width = rec.width;
      for (int32_t i = 0; i < 3; ++i) f.step[i] = i + 1 < rec.width ? lift[i + 1] - lift[i] + 3 : AnyStep;
    }
    FitPattern* first = t.pattern[p];
    std::stable_sort(first, first + t.count[p], [](const FitPattern& a, const FitPattern& b) { return a.width < b.width; });
  }
  return t;
}
const FitTable FitPatterns = BuildFitTable();

int32_t StepIndex(int64_t step) { return step >= -3 && step <= 3 ? int32_t(step + 3) : OtherStep; }

// The unfit pieces from a board's step masks: a pattern fits flush at c when
// bit c of its first step's mask, bit c + 1 of its second's and bit c + 2
// of its third's are all set.
// A step past the box's width is not shifted: shifting the all-ones mask
// would clear the top bits and lose the fits at the right of a board of 63
// columns or more.
int64_t UnfitFromSteps(const uint64_t* steps) {
  int64_t unfit = 0;
  for (int32_t p = 0; p < PieceCount; ++p) {
    int32_t k = 0;
    for (; k < FitPatterns.count[p]; ++k) {
      const FitPattern& f = FitPatterns.pattern[p][k];
      uint64_t at = steps[f.step[0]];
      if (f.step[1] != AnyStep) at &= steps[f.step[1]] >> 1;
      if (f.step[2] != AnyStep) at &= steps[f.step[2]] >> 2;
      if (at != 0) break;
    }
    unfit += k == FitPatterns.count[p];
  }
  return unfit;
}

// The unfit pieces from the column heights height(0 .. columns-1).
template <class Height>
int64_t UnfitPieces(int32_t columns, Height height) {
  if (columns <= StepColumns) {
    uint64_t steps[9] = {};
    steps[AnyStep] = ~uint64_t{0};
    for (int32_t i = 0; i + 1 < columns; ++i) steps[StepIndex(height(i + 1) - height(i))] |= uint64_t{1} << i;
    return UnfitFromSteps(steps);
  }
  int64_t unfit = 0;
  for (int32_t p = 0; p < PieceCount; ++p) {
    bool fits = false;
    for (int32_t k = 0; k < FitPatterns.count[p] && !fits; ++k) {
      const FitPattern& f = FitPatterns.pattern[p][k];
      for (int32_t c = 0; c + f.width <= columns && !fits; ++c) {
        fits = true;
        for (int32_t i = 0; i + 1 < f.width; ++i) fits &= height(c + i + 1) - height(c + i) + 3 == f.step[i];
      }
    }
    unfit += !fits;
  }
  return unfit;
}

// The height features from the column heights height(0 .. columns-1), the
// unfit pieces when fits; the walls count as infinitely high.
template <class Height>
void AddHeightFeatures(int32_t columns, int32_t rows, bool fits, Height height, Totals& f) {
  const int64_t high = rows - 6;
  const int32_t half = columns / 2;
  int64_t inDanger = 0, deep = 0;
  int64_t left = INT64_MAX, here = height(0);
  for (int32_t c = 0; c < columns; ++c) {
    const int64_t right = c + 1 < columns ? height(c + 1) : INT64_MAX;
    f.aggregateHeight += here;
    if (here > f.maxHeight) f.maxHeight = here;
    if (c >= half - 2 && c <= half + 1 && here > inDanger) inDanger = here;
    if (c >= half - 1 && c <= half + 2 && here > f.entryHeight) f.entryHeight = here;
    if (here > high) f.tall += (here - high) * (here - high);
    const int64_t d = (left < right ? left : right) - here;
    if (d > 3) f.wellExcess += d - 3;
    if (d >= 3) ++deep;
    left = here;
    here = right;
  }
  if (inDanger > high) f.danger = (inDanger - high) * (inDanger - high);
  f.deepWells = deep > 1 ? deep - 1 : 0;
  if (fits) f.unfit = UnfitPieces(columns, height);
}

int64_t ColumnHeight(uint64_t column, int32_t rows) { return column == 0 ? 0 : rows - std::countr_zero(column); }

int64_t TallPart(int64_t h, int32_t rows) {
  const int64_t over = h - (rows - 6);
  return over > 0 ? over * over : 0;
}

// The height features of a placement that only adds cells to the box's
// columns (their new words in box): the summary's totals corrected for those
// columns and, for the wells, their neighbours. Heights only grow here, so
// the maxima are the old ones or the box's. The steps change only at the
// box's columns and on either side of it.
void AddChangedHeights(const StrongEngine::Summary& s, int32_t w, int32_t rows, bool fits, int32_t x, int32_t width,
                       const uint64_t* box, Totals& f) {
  const int32_t half = w / 2;
  // Heights of columns x - 2 .. x + width + 1, walls infinitely high.
  int64_t h[8];
  for (int32_t i = x - 2, k = 0; i <= x + width + 1; ++i, ++k) h[k] = i < 0 || i >= w ? INT64_MAX : s.heights[i];
  int64_t aggregate = s.aggregateHeight, tall = s.tall;
  int64_t most = s.maxHeight, danger = s.dangerHeight, entry = s.entryHeight;
  for (int32_t c = 0; c < width; ++c) {
    const int32_t i = x + c;
    const int64_t now = ColumnHeight(box[c], rows), before = h[c + 2];
    h[c + 2] = now;
    aggregate += now - before;
    tall += TallPart(now, rows) - TallPart(before, rows);
    most = now > most ? now : most;
    if (i >= half - 2 && i <= half + 1) danger = now > danger ? now : danger;
    if (i >= half - 1 && i <= half + 2) entry = now > entry ? now : entry;
  }
  int64_t excess = s.wellExcess, deep = s.deepCount;
  const int32_t lo = x > 0 ? x - 1 : 0, hi = x + width < w ? x + width : w - 1;
  for (int32_t i = lo; i <= hi; ++i) {
    const int32_t k = i - x + 2;
    const int64_t low = h[k - 1] < h[k + 1] ? h[k - 1] : h[k + 1];
    const int64_t d = low - h[k];
    excess += (d > 3 ? d - 3 : 0) - s.excess[i];
    deep += (d >= 3) - s.deep[i];
  }
  const int64_t e = danger - (rows - 6);
  f.danger = e > 0 ? e * e : 0;
  f.maxHeight = most;
  f.entryHeight = entry;
  f.tall = tall;
  f.aggregateHeight = aggregate;
  f.wellExcess = excess;
  f.deepWells = deep > 1 ? deep - 1 : 0;
  if (!fits) return;
  if (w <= StepColumns) {
    uint64_t steps[9];
    const uint64_t keep = ~(((uint64_t{1} << (hi - lo)) - 1) << lo);  // steps lo .. hi-1 are redone
    for (int32_t v = 0; v < 7; ++v) steps[v] = s.steps[v] & keep;
    steps[AnyStep] = ~uint64_t{0};
    for (int32_t i = lo; i < hi; ++i) steps[StepIndex(h[i - x + 3] - h[i - x + 2])] |= uint64_t{1} << i;
    f.unfit = UnfitFromSteps(steps);
  } else {
    f.unfit = UnfitPieces(w, [&](int32_t i) -> int64_t {
      return i >= x - 2 && i <= x + width + 1 ? h[i - x + 2] : s.heights[i];
    });
  }
}

// Twice the height of the middle of a box of height h at landing row y.
int64_t DoubledLandingHeight(int32_t rows, int32_t y, int32_t h) { return 2 * int64_t{rows - y - h} + (h - 1); }

// One board's column words and the bits every measure needs.
struct Bits {
  uint64_t rowsMask, floorBit;

  int32_t Transitions(uint64_t column) const {
    uint64_t e = column | floorBit;  // an occupied floor below, an open top above
    return std::popcount((e ^ (e << 1)) & ((floorBit << 1) - 1));
  }
  uint64_t HoleMask(uint64_t column) const {
    if (column == 0) return 0;
    return ~column & rowsMask & ~((column & (~column + 1)) - 1);  // empty rows below the top
  }
  static int32_t HoleDepth(uint64_t column, uint64_t holes) {
    int32_t depth = 0;
    for (; holes != 0; holes &= holes - 1)
      depth += std::popcount(column & ((uint64_t{1} << std::countr_zero(holes)) - 1));
    return depth;
  }
  // A run of d well cells adds d + (d - 1) + ... + 1: one popcount per depth.
  int32_t Wells(uint64_t column, uint64_t left, uint64_t right) const {
    int32_t sum = 0;
    for (uint64_t w = ~column & left & right & rowsMask; w != 0; w &= w >> 1) sum += std::popcount(w);
    return sum;
  }
  int32_t Pair(uint64_t left, uint64_t right) const { return std::popcount((left ^ right) & rowsMask); }
  // Removes the rows of full (ascending, so lower rows keep their index):
  // the rows above each move down one.
  static uint64_t RemoveRows(uint64_t column, uint64_t full) {
    for (; full != 0; full &= full - 1) {
      const uint64_t row = full & (~full + 1);
      column = (column & ~((row << 1) - 1)) | ((column & (row - 1)) << 1);
    }
    return column;
  }
};

}  // namespace

size_t StrongEngine::SummaryBytes(int32_t columns, int32_t) {
  const size_t w = size_t(columns);
  Carver carve{nullptr};
  for (int i = 0; i < 2; ++i) {
    carve.Take<uint64_t>(w);
    carve.Take<uint64_t>(w);
    for (int k = 0; k < 4; ++k) carve.Take<int32_t>(w);
    carve.Take<int32_t>(w + 1);
    for (int k = 0; k < 4; ++k) carve.Take<uint64_t>(w + 1);
    for (int k = 0; k < 3; ++k) carve.Take<int32_t>(w);
  }
  carve.Take<uint64_t>(w);
  return carve.used;
}

StrongEngine::StrongEngine(const SearchJob& job, SearchScratch* scratch)
    : size_{job.columns, job.rows},
      board_(job.board),
      scratch_(*scratch),
      weights_(job.weights ? *job.weights : BuiltInWeights) {
  heights_ = UsesHeightFeatures(weights_);
  fits_ = weights_.weight[FeatureUnfitPieces] != 0;
  const size_t w = size_t(size_.columns);
  bits_ = size_.rows <= 62;
  floorBit_ = bits_ ? uint64_t{1} << size_.rows : 0;
  rowsMask_ = floorBit_ - 1;
  Carver carve{static_cast<uint8_t*>(scratch->summaries)};
  for (Summary& s : summary_) {
    s.column = carve.Take<uint64_t>(w);
    s.holeMask = carve.Take<uint64_t>(w);
    s.colTs = carve.Take<int32_t>(w);
    s.holeCounts = carve.Take<int32_t>(w);
    s.depths = carve.Take<int32_t>(w);
    s.wellSums = carve.Take<int32_t>(w);
    s.pairT = carve.Take<int32_t>(w + 1);
    s.holesLeft = carve.Take<uint64_t>(w + 1);
    s.holesRight = carve.Take<uint64_t>(w + 1);
    s.fullLeft = carve.Take<uint64_t>(w + 1);
    s.fullRight = carve.Take<uint64_t>(w + 1);
    s.heights = carve.Take<int32_t>(w);
    s.excess = carve.Take<int32_t>(w);
    s.deep = carve.Take<int32_t>(w);
  }
  destination_ = carve.Take<uint64_t>(w);
  int32_t top = size_.rows;
  if (bits_) {
    SummariseBoard(board_, summary_[0]);
    top = summary_[0].top;
  } else {
    size_t cells = size_t(size_.columns) * size_t(size_.rows);
    for (size_t i = 0; i < cells; ++i)
      if (board_[i] != 0) {
        top = int32_t(i / w);
        break;
      }
  }
  base_ = BaseRow(job.row, top, size_.rows);
}

void StrongEngine::SummariseBoard(const uint8_t* b, Summary& s) const {
  const int32_t columns = size_.columns;
  std::memset(s.column, 0, sizeof(uint64_t) * size_t(columns));
  const size_t end = size_t(size_.rows) * size_t(columns);
  size_t i = 0;
  for (uint64_t word; i + 8 <= end; i += 8) {  // skip the empty rows by words
    std::memcpy(&word, b + i, 8);
    if (word != 0) break;
  }
  for (int32_t r = int32_t(i / size_t(columns)); r < size_.rows; ++r) {
    const uint8_t* row = b + size_t(r) * size_t(columns);
    for (int32_t c = 0; c < columns; ++c) s.column[c] |= uint64_t{row[c] != 0} << r;
  }
  SummariseColumns(s);
}

void StrongEngine::SummariseColumns(Summary& s) const {
  const Bits k{rowsMask_, floorBit_};
  const int32_t w = size_.columns;
  auto at = [&](int32_t i) { return i < 0 || i >= w ? rowsMask_ : s.column[i]; };  // walls are occupied
  s.top = size_.rows;
  s.rowT = s.colT = s.holes = s.wells = s.holeDepth = 0;
  for (int32_t c = 0; c < w; ++c) {
    const uint64_t column = s.column[c];
    if (column != 0 && std::countr_zero(column) < s.top) s.top = std::countr_zero(column);
    s.colTs[c] = k.Transitions(column);
    s.holeMask[c] = k.HoleMask(column);
    s.holeCounts[c] = std::popcount(s.holeMask[c]);
    s.depths[c] = Bits::HoleDepth(column, s.holeMask[c]);
    s.wellSums[c] = k.Wells(column, at(c - 1), at(c + 1));
    s.colT += s.colTs[c];
    s.holes += s.holeCounts[c];
    s.holeDepth += s.depths[c];
    s.wells += s.wellSums[c];
  }
  for (int32_t i = 0; i <= w; ++i) {
    s.pairT[i] = k.Pair(at(i - 1), at(i));
    s.rowT += s.pairT[i];
  }
  s.holesLeft[0] = 0;
  s.fullLeft[0] = rowsMask_;
  for (int32_t i = 0; i < w; ++i) {
    s.holesLeft[i + 1] = s.holesLeft[i] | s.holeMask[i];
    s.fullLeft[i + 1] = s.fullLeft[i] & s.column[i];
  }
  s.holesRight[w] = 0;
  s.fullRight[w] = rowsMask_;
  for (int32_t i = w - 1; i >= 0; --i) {
    s.holesRight[i] = s.holesRight[i + 1] | s.holeMask[i];
    s.fullRight[i] = s.fullRight[i + 1] & s.column[i];
  }
  if (!heights_) return;
  const int32_t rows = size_.rows, half = w / 2;
  s.aggregateHeight = s.tall = s.wellExcess = s.deepCount = 0;
  s.maxHeight = s.dangerHeight = s.entryHeight = 0;
  for (int32_t c = 0; c < w; ++c) {
    const int32_t h = int32_t(ColumnHeight(s.column[c], rows));
    s.heights[c] = h;
    s.aggregateHeight += h;
    s.tall += TallPart(h, rows);
    s.maxHeight = h > s.maxHeight ? h : s.maxHeight;
    if (c >= half - 2 && c <= half + 1 && h > s.dangerHeight) s.dangerHeight = h;
    if (c >= half - 1 && c <= half + 2 && h > s.entryHeight) s.entryHeight = h;
  }
  for (int32_t c = 0; c < w; ++c) {
    const int64_t left = c > 0 ? s.heights[c - 1] : INT64_MAX, right = c + 1 < w ? s.heights[c + 1] : INT64_MAX;
    const int64_t d = (left < right ? left : right) - s.heights[c];
    s.excess[c] = d > 3 ? int32_t(d - 3) : 0;
    s.deep[c] = d >= 3;
    s.wellExcess += s.excess[c];
    s.deepCount += s.deep[c];
  }
  if (!fits_ || w > StepColumns) return;
  for (uint64_t& v : s.steps) v = 0;
  s.steps[AnyStep] = ~uint64_t{0};
  for (int32_t i = 0; i + 1 < w; ++i) s.steps[StepIndex(int64_t{s.heights[i + 1]} - s.heights[i])] |= uint64_t{1} << i;
}

namespace {

// The columns a placement leaves: the source from row t down, the box ORed
// in at (x, landing), the full rows among the box's removed. Returns the
// eroded cells: rows removed times the piece's cells in them.
int64_t MakeColumns(int32_t width, const Shape& sh, int32_t x, int32_t landing, int32_t t,
                    const uint64_t* source, uint64_t* d) {
  const uint64_t keep = ~((uint64_t{1} << t) - 1);
  for (int32_t i = 0; i < width; ++i) d[i] = source[i] & keep;
  for (int32_t c = 0; c < sh.width; ++c) d[x + c] |= sh.columnBits[c] << landing;
  uint64_t full = ((uint64_t{1} << sh.height) - 1) << landing;
  for (int32_t i = 0; i < width && full != 0; ++i) full &= d[i];
  if (full == 0) return 0;
  int64_t cells = 0;
  for (uint64_t f = full; f != 0; f &= f - 1) cells += sh.rowCells[std::countr_zero(f) - landing];
  for (int32_t i = 0; i < width; ++i) d[i] = Bits::RemoveRows(d[i], full);
  return std::popcount(full) * cells;
}

Totals Measure(const Bits& k, int32_t width, int32_t rows, bool heights, bool fits, const uint64_t* d) {
  Totals f;
  if (heights) AddHeightFeatures(width, rows, fits, [&](int32_t c) { return ColumnHeight(d[c], rows); }, f);
  uint64_t holeRows = 0, left = k.rowsMask;
  for (int32_t c = 0; c < width; ++c) {
    const uint64_t column = d[c], right = c + 1 < width ? d[c + 1] : k.rowsMask;
    const uint64_t holes = k.HoleMask(column);
    f.rowT += k.Pair(left, column);
    f.colT += k.Transitions(column);
    f.holes += std::popcount(holes);
    f.holeDepth += Bits::HoleDepth(column, holes);
    f.wells += k.Wells(column, left, right);
    holeRows |= holes;
    left = column;
  }
  f.rowT += k.Pair(left, k.rowsMask);
  f.rowsWithHoles = std::popcount(holeRows);
  return f;
}

}  // namespace

Trial StrongEngine::Drop(int32_t o, int32_t x, int32_t limit, const Summary& s, uint64_t* destination) const {
  const Bits k{rowsMask_, floorBit_};
  const Shape& sh = Shapes.shape[o];
  const int32_t rows = size_.rows, w = size_.columns;
  const int32_t start = limit - sh.height < 0 ? 0 : limit - sh.height;
  // The first box row at which a piece cell meets an occupied cell or the
  // floor, column by column (each column's piece cells are contiguous).
  int32_t first = INT32_MAX;
  for (int32_t c = 0; c < sh.width; ++c) {
    const int32_t from = start + sh.top[c];
    const int32_t hit = from + std::countr_zero((s.column[x + c] | floorBit_) >> from);
    const int32_t y = hit - sh.bottom[c] < start ? start : hit - sh.bottom[c];
    if (y < first) first = y;
  }
  const int32_t landing = first - 1;
  if (landing < 0) return NotPlaced;
  const int32_t t = landing < limit ? landing : limit;
  const int64_t lh2 = DoubledLandingHeight(rows, landing, sh.height);

  if (t <= s.top) {  // nothing above the copy top is cut off
    uint64_t box[4];
    uint64_t full = s.fullLeft[x] & s.fullRight[x + sh.width] & (((uint64_t{1} << sh.height) - 1) << landing);
    for (int32_t c = 0; c < sh.width; ++c) {
      box[c] = s.column[x + c] | (sh.columnBits[c] << landing);
      full &= box[c];
    }
    if (full == 0) {
      auto at = [&](int32_t i) {
        if (i < 0 || i >= w) return rowsMask_;
        return i >= x && i < x + sh.width ? box[i - x] : s.column[i];
      };
      Totals f{s.rowT, s.colT, s.holes, s.wells, s.holeDepth, 0};
      uint64_t holeRows = s.holesLeft[x] | s.holesRight[x + sh.width];
      for (int32_t c = 0; c < sh.width; ++c) {
        const int32_t i = x + c;
        const uint64_t holes = k.HoleMask(box[c]);
        const int32_t count = std::popcount(holes);
        holeRows |= holes;
        f.colT += k.Transitions(box[c]) - s.colTs[i];
        f.holes += count - s.holeCounts[i];
        // Piece cells that came to rest on the column lie above every hole
        // in it, old or new: each hole has that many more cells above.
        const uint64_t under = s.column[i];
        if (under == 0 || landing + sh.bottom[c] < std::countr_zero(under))
          f.holeDepth += int64_t{sh.count[c]} * count;
        else
          f.holeDepth += Bits::HoleDepth(box[c], holes) - s.depths[i];
      }
      const int32_t lo = x > 0 ? x - 1 : 0, hi = x + sh.width < w ? x + sh.width : w - 1;
      for (int32_t i = lo; i <= hi; ++i) f.wells += k.Wells(at(i), at(i - 1), at(i + 1)) - s.wellSums[i];
      for (int32_t i = x; i <= x + sh.width; ++i) f.rowT += k.Pair(at(i - 1), at(i)) - s.pairT[i];
      f.rowsWithHoles = std::popcount(holeRows);
      if (heights_) AddChangedHeights(s, w, rows, fits_, x, sh.width, box, f);
      const int64_t own = OwnTerms(weights_, lh2, 0);
      return {true, false, own + BoardTerms(weights_, f), landing, t, own};
    }
  }
  const int64_t eroded = MakeColumns(w, sh, x, landing, t, s.column, destination);
  const int64_t own = OwnTerms(weights_, lh2, eroded);
  return {true, false, own + BoardTerms(weights_, Measure(k, w, rows, heights_, fits_, destination)), landing, t, own};
}

// Taller boards: the board operations, then every feature cell by cell in
// one pass of rows, with the per-column state in the summary memory.
Trial StrongEngine::PlaceOnBoards(int32_t o, int32_t x, int32_t limit, const uint8_t* src, uint8_t* dst) const {
  const int32_t columns = size_.columns, rows = size_.rows;
  const Shape& sh = Shapes.shape[o];
  int32_t y = limit - sh.height < 0 ? 0 : limit - sh.height;
  while (SearchFits(size_, o, x, y, src)) ++y;
  const int32_t landing = y - 1;
  if (landing < 0) return NotPlaced;
  const int32_t t = landing < limit ? landing : limit;
  PlaceOnCopy(size_, o, x, landing, t, src, dst);
  int64_t cells = 0, removed = 0;
  for (int32_t r = 0; r < sh.height; ++r) {
    const uint8_t* row = dst + size_t(landing + r) * size_t(columns);
    bool full = true;
    for (int32_t c = 0; c < columns && full; ++c) full = row[c] != 0;
    if (full) {
      ++removed;
      cells += sh.rowCells[r];
    }
  }
  RemoveFullCopyRows(size_, landing, sh.height, t, dst);

  int32_t* above = summary_[0].depths;  // occupied cells above, per column
  int32_t* last = summary_[0].colTs;        // occupancy of the row above, per column
  int32_t* run = summary_[0].wellSums;        // well cells in a row up to here, per column
  int32_t* first = summary_[0].holeCounts;    // first occupied row, per column
  for (int32_t c = 0; c < columns; ++c) {
    above[c] = last[c] = run[c] = 0;
    first[c] = rows;
  }
  Totals f;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* row = dst + size_t(r) * size_t(columns);
    bool rowHasHole = false;
    int32_t leftOccupied = 1;
    for (int32_t c = 0; c < columns; ++c) {
      const int32_t occupied = row[c] != 0;
      const int32_t rightOccupied = c + 1 < columns ? row[c + 1] != 0 : 1;
      f.rowT += occupied != leftOccupied;
      f.colT += occupied != last[c];
      if (!occupied && above[c] > 0) {
        ++f.holes;
        f.holeDepth += above[c];
        rowHasHole = true;
      }
      run[c] = !occupied && leftOccupied && rightOccupied ? run[c] + 1 : 0;
      f.wells += run[c];
      if (occupied && above[c] == 0) first[c] = r;
      above[c] += occupied;
      last[c] = occupied;
      leftOccupied = occupied;
    }
    f.rowT += leftOccupied != 1;
    f.rowsWithHoles += rowHasHole;
  }
  for (int32_t c = 0; c < columns; ++c) f.colT += last[c] != 1;  // the floor is occupied
  if (heights_) AddHeightFeatures(columns, rows, fits_, [&](int32_t c) { return int64_t{rows - first[c]}; }, f);
  const int64_t own = OwnTerms(weights_, DoubledLandingHeight(rows, landing, sh.height), removed * cells);
  return {true, true, own + BoardTerms(weights_, f), landing, t, own};
}

Trial StrongEngine::Place(int32_t o, int32_t x) {
  if (!bits_) return PlaceOnBoards(o, x, base_, board_, scratch_.placed);
  return Drop(o, x, base_, summary_[0], destination_);
}

void StrongEngine::PrepareFollowUps(int32_t o, int32_t x, const Trial& first) {
  if (!bits_) return;  // the placement is on the placed board already
  MakeColumns(size_.columns, Shapes.shape[o], x, first.landing, first.copyTop, summary_[0].column,
              summary_[1].column);
  SummariseColumns(summary_[1]);
}

Trial StrongEngine::FollowUp(int32_t o, int32_t x, int32_t limit) {
  if (!bits_) return PlaceOnBoards(o, x, limit, scratch_.placed, scratch_.lookahead);
  return Drop(o, x, limit, summary_[1], destination_);
}
