// Placements per second and time per search, the fast search against the
// plain transcription, without and with the look-ahead, on an empty, a
// mid-game and a nearly full 10 x 25 board and a mid-game 20 x 40 board.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "search/boards.h"
#include "search/placement.h"
#include "tests/search/reference.h"

namespace {

// A stack of about `height` rows, each row one or two cells short of full,
// under a ragged surface: what a game looks like after a while.
std::vector<uint8_t> MakeBoard(int32_t columns, int32_t rows, int32_t height) {
  std::vector<uint8_t> board(size_t(columns) * rows, 0);
  std::mt19937 random(uint32_t(columns * 1000 + height));
  std::vector<int32_t> top(columns);
  for (int32_t c = 0; c < columns; ++c)
    top[c] = height == 0 ? rows : rows - height + std::uniform_int_distribution<int32_t>(-2, 2)(random);
  for (int32_t r = 0; r < rows; ++r) {
    int32_t gap1 = std::uniform_int_distribution<int32_t>(0, columns - 1)(random);
    int32_t gap2 = std::uniform_int_distribution<int32_t>(0, columns - 1)(random);
    for (int32_t c = 0; c < columns; ++c)
      if (r >= top[c] && r >= 0 && c != gap1 && (c != gap2 || r % 3 != 0)) board[size_t(r) * columns + c] = 0xF7;
  }
  return board;
}

struct Setting {
  int32_t columns, rows, height;
};
const Setting Settings[] = {{10, 25, 0}, {10, 25, 8}, {10, 25, 20}, {20, 40, 14}};

const char* BoardName(int64_t index) {
  static const char* names[] = {"10x25-empty", "10x25-midgame", "10x25-nearlyfull", "20x40-midgame"};
  return names[index];
}

// Every job of one board: each of the seven pieces as it enters.
struct Jobs {
  Setting setting;
  std::vector<uint8_t> board, block;
  uint64_t placements[7];
};

Jobs Prepare(int64_t index, bool recurs) {
  Jobs j;
  j.setting = Settings[index];
  j.board = MakeBoard(j.setting.columns, j.setting.rows, j.setting.height);
  Columns = j.setting.columns;
  Rows = j.setting.rows;
  j.block.assign(3 * j.board.size(), 0);
  SetSearchBoards(j.block.data());
  std::copy(j.board.begin(), j.board.end(), BoardCopy);
  RECURS = recurs;
  for (int32_t p = 0; p < 7; ++p) {
    SearchOrientation = p;
    SearchRow = 1;
    FindPlacement();
    j.placements[p] = SearchPlacements;
  }
  return j;
}

void Fast(benchmark::State& state) {
  bool recurs = state.range(1) != 0;
  Jobs j = Prepare(state.range(0), recurs);
  uint64_t placements = 0;
  int32_t p = 0;
  for (auto _ : state) {
    SearchOrientation = p;
    SearchRow = 1;
    FindPlacement();
    benchmark::DoNotOptimize(BestColumn);
    placements += j.placements[p];
    p = (p + 1) % 7;
  }
  state.counters["placements/s"] = benchmark::Counter(double(placements), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(BoardName(state.range(0))) + (recurs ? " look-ahead" : ""));
  RECURS = 0;
  SetSearchBoards(nullptr);
}

void Plain(benchmark::State& state) {
  bool recurs = state.range(1) != 0;
  Jobs j = Prepare(state.range(0), recurs);
  reference::Job job;
  job.columns = j.setting.columns;
  job.rows = j.setting.rows;
  job.board = j.board;
  job.recurs = recurs;
  uint64_t placements = 0;
  int32_t p = 0;
  for (auto _ : state) {
    job.orientation = p;
    reference::Result r = reference::Search(job);
    benchmark::DoNotOptimize(r);
    placements += j.placements[p];
    p = (p + 1) % 7;
  }
  state.counters["placements/s"] = benchmark::Counter(double(placements), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(BoardName(state.range(0))) + (recurs ? " look-ahead" : ""));
  RECURS = 0;
  SetSearchBoards(nullptr);
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int64_t recurs : {0, 1})
    for (int64_t board = 0; board < 4; ++board) b->Args({board, recurs});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(Fast)->Apply(Cases);
BENCHMARK(Plain)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
