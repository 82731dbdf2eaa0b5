// Placements per second and time per search: the fast search against the
// plain transcription, each evaluation (the strong one with the built-in
// table and with the BCTS table), without and with the look-ahead, on
// an empty, a mid-game and a nearly full 10 x 25 board, a mid-game 10 x 20
// board and a mid-game 20 x 40 board.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "search/placement.h"
#include "tests/support/reference.h"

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
  const char* name;
};
const Setting Settings[] = {{10, 25, 0, "10x25-empty"},
                            {10, 25, 8, "10x25-midgame"},
                            {10, 25, 20, "10x25-nearlyfull"},
                            {10, 20, 7, "10x20-midgame"},
                            {20, 40, 14, "20x40-midgame"}};

// Every job of one board: each of the seven pieces as it enters.
struct Jobs {
  Setting setting;
  std::vector<uint8_t> board, placed, lookahead;
  std::vector<uint64_t> summaries;
  SearchJob job;
  SearchScratch scratch;
  uint64_t placements[7];
};

void Prepare(Jobs& j, const benchmark::State& state) {
  j.setting = Settings[state.range(0)];
  j.board = MakeBoard(j.setting.columns, j.setting.rows, j.setting.height);
  j.placed.assign(j.board.size(), 0);
  j.lookahead.assign(j.board.size(), 0);
  j.summaries.assign(SearchSummaryBytes(j.setting.columns, j.setting.rows) / 8 + 1, 0);
  j.scratch = {j.placed.data(), j.lookahead.data(), j.summaries.data()};
  j.job.columns = j.setting.columns;
  j.job.rows = j.setting.rows;
  j.job.board = j.board.data();
  j.job.row = 1;
  j.job.lookAhead = state.range(1) != 0;
  j.job.evaluation = state.range(2) != 0 ? SearchEvaluation::Strong : SearchEvaluation::HeightAndHoles;
  j.job.weights = state.range(2) == 2 ? &BctsWeights : &BuiltInWeights;
  for (int32_t p = 0; p < 7; ++p) {
    j.job.orientation = p;
    j.placements[p] = FindPlacement(j.job, &j.scratch).placements;
  }
}

std::string Label(const Jobs& j) {
  return std::string(j.setting.name) + (j.job.lookAhead ? " look-ahead" : "") +
         (j.job.evaluation == SearchEvaluation::Strong ? j.job.weights == &BctsWeights ? " strong bcts" : " strong" : "");
}

template <bool plain>
void Run(benchmark::State& state) {
  Jobs j;
  Prepare(j, state);
  uint64_t placements = 0;
  int32_t p = 0;
  for (auto _ : state) {
    j.job.orientation = p;
    SearchResult r = plain ? reference::FindPlacement(j.job, &j.scratch) : FindPlacement(j.job, &j.scratch);
    benchmark::DoNotOptimize(r);
    placements += j.placements[p];
    p = (p + 1) % 7;
  }
  state.counters["placements/s"] = benchmark::Counter(double(placements), benchmark::Counter::kIsRate);
  state.SetLabel(Label(j));
}

void Fast(benchmark::State& state) { Run<false>(state); }
void Plain(benchmark::State& state) { Run<true>(state); }

void Cases(benchmark::internal::Benchmark* b) {
  for (int64_t strong : {0, 1, 2})
    for (int64_t recurs : {0, 1})
      for (int64_t board = 0; board < 5; ++board) b->Args({board, recurs, strong});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(Fast)->Apply(Cases);
BENCHMARK(Plain)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
