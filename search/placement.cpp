#include "search/placement.h"

#include <algorithm>

#include "search/engines.h"
#include "search/reach.h"

namespace {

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
        s.columnBits[c] |= uint64_t{1} << r;
        s.rowBits[r] |= uint64_t{1} << c;
        ++s.rowCells[r];
      }
      s.columnSum += s.top[c] + s.count[c];
    }
  }
  return table;
}

bool Abandoned(const SearchJob& job) { return job.abort && job.abort->load() != 0; }

void Observe(const SearchJob& job, int32_t level, int32_t o, int32_t x, bool placed, int64_t value) {
  if (job.observer) job.observer(level, o, x, placed, value);
}

// The sum over the seven pieces of each one's best follow-up on the board a
// first placement leaves (made the engine's follow-up source). False when
// the abort cut it short; the sum is then discarded.
template <class Engine>
bool SumFollowUps(const SearchJob& job, Engine& engine, int32_t limit, SearchResult& result, int64_t* sum) {
  *sum = 0;
  for (int32_t p = 0; p < PieceCount; ++p) {
    int64_t best = Engine::Missing;
    int32_t q = p;
    for (int32_t turn = 0; turn < player::Orientations[p].turns; ++turn) {
      const int32_t last = job.columns - player::Orientations[q].width;
      for (int32_t x = 0; x <= last; ++x) {
        if (Abandoned(job)) return false;
        ++result.placements;
        Trial t = engine.FollowUp(q, x, limit);
        Observe(job, 1, q, x, t.placed, t.value);
        if (t.placed && t.value < best) best = t.value;
      }
      q = player::Orientations[q].next;
    }
    *sum += best;
  }
  return true;
}

// With a reach plan, a placement its moves cannot reach counts as one that
// does not fit: out of reach, or a drop from there would not come to rest
// where the value was taken (under an overhang).
void LeaveOutUnreached(const ReachPlan* reach, int32_t o, int32_t x, Trial* t) {
  if (!reach || !t->placed) return;
  const int32_t from = ReachedRow(*reach, o, x);
  if (from < 0 || t->landing < from) t->placed = false;
}

// Every orientation in every column, in the order of trial; the abort is
// read before each column, the first included. With a reach plan, a
// placement its moves cannot reach is left out like one that does not fit.
template <class Engine>
SearchResult Search(const SearchJob& job, Engine engine, ReachPlan* reach = nullptr) {
  SearchResult result;
  int64_t best = Engine::Worst;
  int32_t o = job.orientation;
  for (int32_t turn = 0; turn < player::Orientations[job.orientation].turns; ++turn) {
    const int32_t last = job.columns - player::Orientations[o].width;
    if (reach) PrepareReach(reach, o, turn);
    for (int32_t x = 0; x <= last && !Abandoned(job); ++x) {
      ++result.placements;
      Trial t = engine.Place(o, x);
      LeaveOutUnreached(reach, o, x, &t);
      Observe(job, 0, o, x, t.placed, t.value);
      if (!t.placed) continue;  // fits not even at row 0: left out
      int64_t v = t.value;
      if (job.lookAhead) {
        engine.PrepareFollowUps(o, x, t);
        int64_t sum = 0;
        if (!SumFollowUps(job, engine, t.copyTop, result, &sum)) break;
        v = Engine::LookAheadValue(t.value, sum);
        Observe(job, 2, o, x, true, v);
      }
      if (v < best) {
        best = v;
        result.found = true;
        result.orientation = o;
        result.column = x;
      }
    }
    o = player::Orientations[o].next;
  }
  result.completed = !Abandoned(job);
  return result;
}

// The strong look-ahead: every placement valued alone first; then only the
// K best of them (ties to the earlier trial), in the order of trial, each by
// seven times its own terms (landing height, eroded cells) plus the sum of
// the seven pieces' best follow-ups: the mean follow-up, kept exact. A reach
// plan limits the first placements only; the follow-ups go anywhere.
SearchResult ExpectationSearch(const SearchJob& job, StrongEngine engine, ReachPlan* reach) {
  struct First {
    int32_t o, x;
    int64_t value;
    int32_t trial;
  };
  First kept[MaxLookAheadBreadth];  // ascending by value, ties in the order of trial
  const int32_t k = std::clamp(job.lookAheadBreadth, 1, MaxLookAheadBreadth);
  int32_t n = 0, trial = 0;
  SearchResult result;
  int32_t o = job.orientation;
  for (int32_t turn = 0; turn < player::Orientations[job.orientation].turns; ++turn) {
    const int32_t last = job.columns - player::Orientations[o].width;
    if (reach) PrepareReach(reach, o, turn);
    for (int32_t x = 0; x <= last && !Abandoned(job); ++x, ++trial) {
      ++result.placements;
      Trial t = engine.Place(o, x);
      LeaveOutUnreached(reach, o, x, &t);
      Observe(job, 0, o, x, t.placed, t.value);
      if (!t.placed || (n == k && t.value >= kept[n - 1].value)) continue;
      int32_t i = n < k ? n++ : n - 1;
      for (; i > 0 && kept[i - 1].value > t.value; --i) kept[i] = kept[i - 1];
      kept[i] = {o, x, t.value, trial};
    }
    o = player::Orientations[o].next;
  }
  if (Abandoned(job)) return result;
  std::sort(kept, kept + n, [](const First& a, const First& b) { return a.trial < b.trial; });
  int64_t best = StrongEngine::Worst;
  for (int32_t i = 0; i < n; ++i) {
    const Trial t = engine.Place(kept[i].o, kept[i].x);  // again: later trials overwrote its board
    engine.PrepareFollowUps(kept[i].o, kept[i].x, t);
    int64_t sum = 0;
    if (!SumFollowUps(job, engine, t.copyTop, result, &sum)) return result;
    const int64_t v = 7 * t.own + sum;
    Observe(job, 2, kept[i].o, kept[i].x, true, v);
    if (v < best) {
      best = v;
      result.found = true;
      result.orientation = kept[i].o;
      result.column = kept[i].x;
    }
  }
  result.completed = true;
  return result;
}

}  // namespace

const ShapeTable Shapes = BuildShapes();

size_t SearchSummaryBytes(int32_t columns, int32_t rows) {
  if (columns < 0 || rows < 0) return 0;
  return std::max(HeightAndHolesEngine::SummaryBytes(columns, rows), StrongEngine::SummaryBytes(columns, rows));
}

SearchResult FindPlacement(const SearchJob& job, SearchScratch* scratch) {
  bool usable = job.board && scratch && scratch->placed && scratch->lookahead && scratch->summaries &&
                job.columns >= 4 && job.rows >= 4 && job.orientation >= 0 && job.orientation < OrientationCount;
  if (!usable) return {!Abandoned(job), false, 0, 0, 0};
  if (job.evaluation == SearchEvaluation::Strong) {
    StrongEngine engine(job, scratch);
    ReachPlan plan;
    ReachPlan* reach = nullptr;
    if (job.pacing != SearchPacing::Anywhere) {
      StartReach(&plan, job, engine.columnBits());
      reach = &plan;
    }
    SearchResult result = job.lookAhead ? ExpectationSearch(job, engine, reach) : Search(job, engine, reach);
    result.lockedFirst = reach && plan.lockedFirst;
    return result;
  }
  return Search(job, HeightAndHolesEngine(job, scratch));
}
