// The placement search written the plain way, step by step as the algorithm
// reads: its own boards, a drop row by row, a full copy of the rows from the
// copy top, a stamp, the row removal and a scan of every column. Slow and
// obviously right; the fast search must give exactly its results.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace reference {

struct Job {
  int32_t columns = 10, rows = 25;
  std::vector<uint8_t> board;  // columns x rows, row-major, 0 = empty
  int32_t orientation = 0;     // the falling piece's orientation
  int32_t row = 1;             // its reported row
  bool recurs = false;
};

struct Result {
  bool any = false;  // some placement was compared
  int32_t orientation = 0, column = 0;
  int32_t orientationAfter = 0;  // the search orientation once every one was tried
};

// Same meaning as the search's observer (level 0, 1 and 2).
using Observer = std::function<void(int32_t level, int32_t orientation, int32_t column, bool placed, int32_t value)>;

Result Search(const Job& job, const Observer& observe = nullptr);

}  // namespace reference
