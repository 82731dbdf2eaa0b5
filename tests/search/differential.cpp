/*
 * Runs the same board job through the plain reference search and the fast search and reports where
 * they disagree. Each run gets its own boards, and an observer logs every placement in the order
 * it is tried. The comparison then covers the two logs event by event, the chosen placement and
 * the placement counts. An empty string means agreement; otherwise the text ends with the job
 * itself, so that a failure can be rebuilt.
 */
#include "tests/search/differential.h"

#include <algorithm>
#include <sstream>

#include "tests/support/reference.h"
#include "tests/search/test_boards.h"

namespace {

struct Event {
  int32_t level, orientation, column;
  bool placed;
  int64_t value;  // 0 when not placed
  bool operator==(const Event&) const = default;
};
// The observer has no parameter for a destination, so Run points this at the caller's vector
// before searching. Two searches must not run at once.
std::vector<Event>* Recording;

void Record(int32_t level, int32_t o, int32_t x, bool placed, int64_t value) {
  // The value of a refused placement is replaced by 0, so that the default comparison of events
  // cannot fail on a number without meaning.
  Recording->push_back({level, o, x, placed, placed ? value : 0});
}

std::string Describe(const BoardJob& job) {
  std::ostringstream s;
  s << job.columns << "x" << job.rows << " o " << job.orientation << " row " << job.row << " look-ahead "
    << job.lookAhead << " strong " << (job.evaluation == SearchEvaluation::Strong) << " pacing " << int(job.pacing)
    << " x " << job.x << " arrival " << job.arrival << " breadth " << job.lookAheadBreadth << "\nweights";
  for (int64_t w : job.weights.weight) s << " " << w;
  s << "\n";
  for (int32_t r = 0; r < job.rows; ++r) {
    for (int32_t c = 0; c < job.columns; ++c) s << (job.board[size_t(r) * job.columns + c] ? '#' : '.');
    s << "\n";
  }
  return s.str();
}

// One search with every placement recorded, on fresh junk-filled scratch.
SearchResult Run(const BoardJob& job, bool plain, std::vector<Event>* events) {
  TestBoards boards(job.columns, job.rows);
  // The search works on a copy, which leaves the const job unchanged for the second run and for
  // Describe. The weights are only pointed to, so the job must outlive the search.
  boards.copy = job.board;
  boards.job.board = boards.copy.data();
  boards.job.orientation = job.orientation;
  boards.job.row = job.row;
  boards.job.lookAhead = job.lookAhead;
  boards.job.evaluation = job.evaluation;
  boards.job.pacing = job.pacing;
  boards.job.x = job.x;
  boards.job.arrival = job.arrival;
  boards.job.weights = &job.weights;
  boards.job.lookAheadBreadth = job.lookAheadBreadth;
  boards.job.observer = Record;
  Recording = events;
  return plain ? reference::FindPlacement(boards.job, &boards.scratch) : FindPlacement(boards.job, &boards.scratch);
}

}  // namespace

std::string CompareSearches(const BoardJob& job) {
  std::vector<Event> plain, fast;
  SearchResult want = Run(job, true, &plain);
  SearchResult got = Run(job, false, &fast);

  std::ostringstream why;
  if (fast.size() != plain.size()) why << "placements: fast " << fast.size() << " plain " << plain.size() << "\n";
  // Stops at the shorter log and reports only the first difference, since later events may differ
  // merely as a consequence.
  for (size_t i = 0; i < fast.size() && i < plain.size(); ++i) {
    if (fast[i] == plain[i]) continue;
    const Event &f = fast[i], &p = plain[i];
    why << "event " << i << ": level " << p.level << " o " << p.orientation << " x " << p.column << " plain "
        << (p.placed ? std::to_string(p.value) : "none") << " fast level " << f.level << " o " << f.orientation
        << " x " << f.column << " " << (f.placed ? std::to_string(f.value) : "none") << "\n";
    break;
  }
  // Orientation and column are compared only if the plain search found a placement.
  if (got.found != want.found || (want.found && (got.orientation != want.orientation || got.column != want.column)))
    why << "result: fast " << got.found << " " << got.orientation << "/" << got.column << " plain " << want.found
        << " " << want.orientation << "/" << want.column << "\n";
  if (!got.completed) why << "fast search not completed\n";
  // Events of level 2 are logged but not counted in placements, so they are left out before the
  // totals are compared.
  uint64_t tried = uint64_t(std::count_if(plain.begin(), plain.end(), [](const Event& e) { return e.level != 2; }));
  if (got.placements != tried || want.placements != tried)
    why << "placement count: fast " << got.placements << " plain " << want.placements << " events " << tried << "\n";
  std::string out = why.str();
  return out.empty() ? out : out + Describe(job);
}
