// What the placement search shares with its two evaluations (internal to
// search/): the pieces' shapes by column and row, the carving of the
// caller's summary memory, and the two engines. An engine summarises the
// job's board once, then values each placement of the falling piece and,
// for the look-ahead, each follow-up on the board a placement leaves.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>

#include "pieces/pieces.h"
#include "search/boards.h"
#include "search/placement.h"

// An orientation's cells by box column and box row. A tetromino's cells in
// one box column are always contiguous.
struct Shape {
  int32_t width, height;
  int32_t top[4], bottom[4], count[4];  // per box column: first, last piece row, cells
  uint64_t columnBits[4];               // per box column: piece rows as bits from box row 0
  uint64_t rowBits[4];                  // per box row: piece cells as bits from box column 0
  int32_t rowCells[4];                  // per box row: piece cells
  int32_t columnSum;                    // sum over box columns of top + count
};
struct ShapeTable {
  Shape shape[OrientationCount];
};
extern const ShapeTable Shapes;  // made from the piece tables before main

// Hands out 8-byte aligned arrays from a block; with a null block it only
// counts, so the same code gives the size and the layout.
struct Carver {
  uint8_t* at;
  size_t used = 0;
  template <class T>
  T* Take(size_t n) {
    used = (used + 7) & ~size_t{7};
    T* p = at ? reinterpret_cast<T*>(at + used) : nullptr;
    used += n * sizeof(T);
    return p;
  }
};

// The base row: the falling piece's reported row, or the stack top when
// that is lower; a row below the board counts as the floor.
inline int32_t BaseRow(int32_t row, int32_t stackTop, int32_t rows) {
  int32_t base = row > stackTop ? row : stackTop;
  return base > rows ? rows : base;
}

// One placement's outcome.
struct Trial {
  bool placed;      // false: the box fits not even at row 0, left out
  bool onBoard;     // the destination board already holds the result
  int64_t value;    // smaller is better
  int32_t landing;  // the box row it comes to rest at
  int32_t copyTop;  // rows above this are empty on the result
  int64_t own = 0;  // strong: the weighed landing height and eroded cells alone
};

// The stack height and holes, weighted by how high the piece stands, less
// the landing row: exactly EvaluateBoard on the boards the operations make,
// worked out from summaries wherever it can be.
class HeightAndHolesEngine {
 public:
  static size_t SummaryBytes(int32_t columns, int32_t rows);
  HeightAndHolesEngine(const SearchJob& job, SearchScratch* scratch);
  int32_t base() const { return base_; }
  Trial Place(int32_t o, int32_t x);
  // Makes the board after the placement (o, x) the source of FollowUp.
  void PrepareFollowUps(int32_t o, int32_t x, const Trial& first);
  Trial FollowUp(int32_t o, int32_t x, int32_t limit);
  // A follow-up piece with no placement, and the start of the best value.
  static constexpr int64_t Missing = INT32_MAX;
  static constexpr int64_t Worst = INT32_MAX;
  static int64_t LookAheadValue(int64_t value, int64_t sum) {
    return static_cast<int32_t>((2 * value + sum / 7) / 2);
  }

  struct Summary {
    int32_t top;      // first occupied row, rows when empty
    int64_t holes;    // as EvaluateBoard counts them
    int32_t* colTop;  // first occupied row of each column, rows when empty
    int32_t* colCount;
    int32_t* rowCount;
    uint64_t* rowBits;  // bit c = column c; kept only up to 64 columns
  };

 private:
  Trial PlaceOnBoards(int32_t o, int32_t x, int32_t start, int32_t limit, const uint8_t* src, uint8_t* dst) const;
  Trial Drop(int32_t o, int32_t x, int32_t limit, const uint8_t* src, const Summary& s, uint8_t* dst) const;
  void Summarise(const uint8_t* b, int32_t from, Summary& s) const;

  SearchSize size_;
  const uint8_t* board_;
  SearchScratch scratch_;
  bool bitRows_;  // columns <= 64
  uint64_t fullRow_;
  int32_t base_, heightWeight_, holeWeight_;
  Summary summary_[2];  // of the board, and of the board after a first placement
};

// The features of the strong evaluation with the job's weights, from
// column bitmaps when the board has at most 62 rows (the floor and the
// transitions need two more bits), else cell by cell on the real boards.
class StrongEngine {
 public:
  static size_t SummaryBytes(int32_t columns, int32_t rows);
  StrongEngine(const SearchJob& job, SearchScratch* scratch);
  int32_t base() const { return base_; }
  // The job's board as bit columns (bit r = row r); null on boards too tall.
  const uint64_t* columnBits() const { return bits_ ? summary_[0].column : nullptr; }
  Trial Place(int32_t o, int32_t x);
  void PrepareFollowUps(int32_t o, int32_t x, const Trial& first);
  Trial FollowUp(int32_t o, int32_t x, int32_t limit);
  static constexpr int64_t Missing = int64_t{1} << 40;
  static constexpr int64_t Worst = INT64_MAX;
  static int64_t LookAheadValue(int64_t value, int64_t sum) { return (2 * value + sum / 7) / 2; }

  // A board as columns of bits (bit r = row r), with what the features need
  // of each column, so a placement recomputes only the columns it changes.
  struct Summary {
    int32_t top;  // first occupied row, rows when empty
    int64_t rowT, colT, holes, wells, holeDepth;  // totals over the board
    uint64_t* column;     // occupied rows
    uint64_t* holeMask;   // empty rows below the column's top
    int32_t* colTs;       // vertical transitions, floor and open top included
    int32_t* holeCounts;
    int32_t* depths;      // over the column's holes, occupied cells above each
    int32_t* wellSums;    // over the column's runs of d well cells, d (d + 1) / 2
    int32_t* pairT;       // [i]: horizontal transitions between columns i-1 and i (walls at -1 and columns)
    uint64_t* holesLeft;  // [i]: holeMask of columns 0 .. i-1 ORed
    uint64_t* holesRight; // [i]: of columns i .. columns-1
    uint64_t* fullLeft;   // [i]: columns 0 .. i-1 ANDed
    uint64_t* fullRight;  // [i]: columns i .. columns-1
    // The height features' parts, kept when some height feature weighs.
    int32_t* heights;     // rows from the floor to the column's top
    int32_t* excess;      // max(0, d - 3), d the column's depth below its lower neighbour
    int32_t* deep;        // 1 when d >= 3
    int64_t aggregateHeight, tall, wellExcess, deepCount;
    int32_t maxHeight, dangerHeight, entryHeight;  // over all, the danger and the entry columns
    // Kept when unfit_pieces weighs, up to 65 columns: bit i of steps[v + 3]
    // is set when h_{i+1} - h_i = v (-3 <= v <= 3); [8] takes the others.
    uint64_t steps[9];
  };

 private:
  Trial PlaceOnBoards(int32_t o, int32_t x, int32_t limit, const uint8_t* src, uint8_t* dst) const;
  Trial Drop(int32_t o, int32_t x, int32_t limit, const Summary& s, uint64_t* destination) const;
  void SummariseBoard(const uint8_t* b, Summary& s) const;
  void SummariseColumns(Summary& s) const;

  SearchSize size_;
  const uint8_t* board_;
  SearchScratch scratch_;
  bool bits_;  // rows <= 62: column bitmaps
  bool heights_;  // some height feature weighs anything
  bool fits_;     // unfit_pieces weighs anything
  StrongWeights weights_;
  uint64_t rowsMask_, floorBit_;
  int32_t base_;
  Summary summary_[2];
  uint64_t* destination_;  // the columns a placement leaves
};
