#include "tests/search/differential.h"

#include <sstream>
#include <vector>

#include "search/placement.h"
#include "tests/search/test_boards.h"

namespace {

struct Event {
  int32_t level, orientation, column;
  bool placed;
  int32_t value;  // 0 when not placed
  bool operator==(const Event&) const = default;
};
std::vector<Event>* Fast;

void RecordFast(int32_t level, int32_t o, int32_t x, bool placed, int32_t value) {
  Fast->push_back({level, o, x, placed, placed ? value : 0});
}

std::string Describe(const reference::Job& job) {
  std::ostringstream s;
  s << job.columns << "x" << job.rows << " o " << job.orientation << " row " << job.row << " recurs " << job.recurs
    << "\n";
  for (int32_t r = 0; r < job.rows; ++r) {
    for (int32_t c = 0; c < job.columns; ++c) s << (job.board[size_t(r) * job.columns + c] ? '#' : '.');
    s << "\n";
  }
  return s.str();
}

}  // namespace

std::string CompareSearches(const reference::Job& job) {
  std::vector<Event> plain, fast;
  reference::Result want = reference::Search(job, [&](int32_t level, int32_t o, int32_t x, bool placed, int32_t v) {
    plain.push_back({level, o, x, placed, placed ? v : 0});
  });

  TestBoards boards(job.columns, job.rows);
  boards.copy = job.board;
  BoardCopy = boards.copy.data();
  SearchOrientation = job.orientation;
  SearchRow = job.row;
  RECURS = job.recurs;
  AbortSignals = 0;
  const int32_t bestO = want.any ? -1 : 77, bestX = want.any ? -1 : 88;  // kept when nothing is placed
  BestOrientation = bestO;
  BestColumn = bestX;
  Fast = &fast;
  SearchObserver = RecordFast;
  FindPlacement();
  SearchObserver = nullptr;
  RECURS = 0;

  std::ostringstream why;
  if (fast.size() != plain.size()) why << "placements: fast " << fast.size() << " plain " << plain.size() << "\n";
  for (size_t i = 0; i < fast.size() && i < plain.size(); ++i) {
    if (fast[i] == plain[i]) continue;
    const Event &f = fast[i], &p = plain[i];
    why << "event " << i << ": level " << p.level << " o " << p.orientation << " x " << p.column << " plain "
        << (p.placed ? std::to_string(p.value) : "none") << " fast level " << f.level << " o " << f.orientation
        << " x " << f.column << " " << (f.placed ? std::to_string(f.value) : "none") << "\n";
    break;
  }
  int32_t wantO = want.any ? want.orientation : bestO, wantX = want.any ? want.column : bestX;
  if (BestOrientation != wantO || BestColumn != wantX)
    why << "result: fast " << BestOrientation << "/" << BestColumn << " plain " << wantO << "/" << wantX << "\n";
  if (SearchOrientation != want.orientationAfter)
    why << "orientation after: fast " << SearchOrientation << " plain " << want.orientationAfter << "\n";
  if (SearchPlacements != plain.size() - (job.recurs ? std::count_if(plain.begin(), plain.end(), [](const Event& e) {
                                                         return e.level == 2;
                                                       })
                                                     : 0))
    why << "placement count " << SearchPlacements << "\n";
  std::string out = why.str();
  return out.empty() ? out : out + Describe(job);
}
