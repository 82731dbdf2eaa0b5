// The paths of a placement's moves, as the game carries them out: worked out
// once per orientation as the rotations' rows and the reach of the sideways
// steps to each side, so that each placement costs one comparison. Fit tests
// run on the strong evaluation's bit columns (one shift and AND per box
// column), or on the board for boards too tall for them.
#include "search/reach.h"

#include <bit>
#include <initializer_list>

#include "pieces/pieces.h"
#include "search/boards.h"
#include "search/engines.h"

namespace {

// Whether o's box fits with its top-left cell at (bx, by).
bool FitsBox(const ReachPlan& p, int32_t o, int32_t bx, int32_t by) {
  const SearchJob& job = *p.job;
  const Shape& sh = Shapes.shape[o];
  if (bx < 0 || bx + sh.width > job.columns || by < 0 || by + sh.height > job.rows) return false;
  if (!p.columns) return SearchFits({job.columns, job.rows}, o, bx, by, job.board);
  for (int32_t c = 0; c < sh.width; ++c)
    if ((sh.columnBits[c] << by) & p.columns[bx + c]) return false;
  return true;
}

// The same for a piece position, as the game tests one.
bool Fits(const ReachPlan& p, int32_t o, int32_t x, int32_t y) {
  const player::Orientation& rec = player::Orientations[o];
  return FitsBox(p, o, x + rec.xOffset, y + rec.yOffset);
}

bool OneAStep(const ReachPlan& p) { return p.job->pacing == SearchPacing::OneAStep; }

// The reported row, a row above the board counting as row 0, and the row of
// the first move, never above it.
int32_t ReportedRow(const SearchJob& job) { return job.row < 0 ? 0 : job.row; }
int32_t ArrivalRow(const SearchJob& job) { return job.arrival > ReportedRow(job) ? job.arrival : ReportedRow(job); }

}  // namespace

void StartReach(ReachPlan* plan, const SearchJob& job, const uint64_t* columns) {
  *plan = {};
  plan->job = &job;
  plan->columns = columns;
  if (columns) {  // the stack top: a box wholly above it fits wherever it is
    plan->clearAbove = job.rows;
    for (int32_t c = 0; c < job.columns; ++c)
      if (columns[c] != 0 && std::countr_zero(columns[c]) < plan->clearAbove) plan->clearAbove = std::countr_zero(columns[c]);
  }
  // The fall steps before the first move lands, from the reported row: the
  // first the piece cannot make locks it.
  for (int32_t y = ReportedRow(job); y < ArrivalRow(job); ++y)
    if (!Fits(*plan, job.orientation, job.x, y + 1)) {
      plan->locked = true;
      plan->lockedRow = y;
      break;
    }
  plan->lockedFirst =
      plan->locked || (OneAStep(*plan) && !Fits(*plan, job.orientation, job.x, ArrivalRow(job) + 1));
}

void PrepareReach(ReachPlan* plan, int32_t o, int32_t turns) {
  const ReachPlan& p = *plan;
  const SearchJob& job = *p.job;
  const int32_t yOffset = player::Orientations[o].yOffset;
  int32_t q = job.orientation, y = p.locked ? p.lockedRow : ArrivalRow(job);
  bool turned = !p.locked || turns == 0;  // a locked piece makes no move
  for (int32_t k = 0; k < turns && turned; ++k) {
    const int32_t next = player::Orientations[q].next;
    if (OneAStep(p) && !Fits(p, q, job.x, ++y)) turned = false;  // the fall before it: a lock
    else if (!Fits(p, next, job.x, y)) turned = false;           // refused
    q = next;
  }
  plan->turned = turned;
  plan->startColumn = job.x + player::Orientations[o].xOffset;
  plan->startRow = y;
  plan->lowest = plan->highest = plan->startColumn;
  if (!turned || p.locked) return;
  const int32_t last = job.columns - player::Orientations[o].width;
  const int32_t deepest = y + (OneAStep(p) ? job.columns : 0) + 4;  // the lowest box row a step can cover
  if (deepest < p.clearAbove && plan->startColumn >= 0 && plan->startColumn <= last) {
    plan->lowest = 0;  // every step fits, up to the walls
    plan->highest = last;
    return;
  }
  // Step by step to each side: a fall first at one a step (a piece that
  // cannot fall locks there), then the step at the row it is carried out.
  for (int32_t dir : {-1, 1}) {
    int32_t c = plan->startColumn, r = y;
    for (;;) {
      const int32_t at = OneAStep(p) ? r + 1 : r;
      if (at != r && !FitsBox(p, o, c, at + yOffset)) break;
      if (!FitsBox(p, o, c + dir, at + yOffset)) break;
      c += dir;
      r = at;
    }
    (dir < 0 ? plan->lowest : plan->highest) = c;
  }
}

int32_t ReachedRow(const ReachPlan& plan, int32_t o, int32_t x) {
  if (!plan.turned || x < plan.lowest || x > plan.highest) return -1;
  const int32_t steps = x > plan.startColumn ? x - plan.startColumn : plan.startColumn - x;
  return plan.startRow + (OneAStep(plan) ? steps : 0) + player::Orientations[o].yOffset;
}
