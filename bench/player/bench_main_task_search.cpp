// How long the strong search without the look-ahead takes, as the Player
// runs it (only what its moves reach, at both pacings), on boards of every
// shape the Player plays: the figure behind the largest board it searches on
// its main task (MainTaskSearchCells, search/search_task.h), where a search
// is to stay under 50 us. Per board: the slowest of the seven pieces as they
// enter, each the least of a few runs of many searches, on a mid-game stack.
// Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "search/placement.h"
#include "search/search_task.h"

namespace {
using Clock = std::chrono::steady_clock;

// A stack about a third of the board high, each row one or two cells short
// of full, under a ragged surface.
std::vector<uint8_t> MidGame(int32_t columns, int32_t rows) {
  std::vector<uint8_t> board(size_t(columns) * size_t(rows), 0);
  std::mt19937 random(uint32_t(columns * 7919 + rows));
  const int32_t height = rows / 3;
  std::vector<int32_t> top(static_cast<size_t>(columns));
  for (int32_t c = 0; c < columns; ++c)
    top[size_t(c)] = rows - height + std::uniform_int_distribution<int32_t>(-2, 2)(random);
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t gap = std::uniform_int_distribution<int32_t>(0, columns - 1)(random);
    for (int32_t c = 0; c < columns; ++c)
      if (r >= top[size_t(c)] && c != gap) board[size_t(r) * size_t(columns) + size_t(c)] = 0xF7;
  }
  return board;
}

// Microseconds a search, the slowest piece of the seven.
double SlowestPiece(int32_t columns, int32_t rows, SearchPacing pacing) {
  std::vector<uint8_t> board = MidGame(columns, rows), placed(board.size()), lookahead(board.size());
  std::vector<uint64_t> summaries(SearchSummaryBytes(columns, rows) / 8 + 1);
  SearchScratch scratch{placed.data(), lookahead.data(), summaries.data()};
  SearchJob job;
  job.columns = columns;
  job.rows = rows;
  job.board = board.data();
  job.evaluation = SearchEvaluation::Strong;
  job.pacing = pacing;
  job.row = 1;
  job.x = columns / 2 - 2;
  job.arrival = 2;
  double slowest = 0;
  for (int32_t piece = 0; piece < 7; ++piece) {
    job.orientation = piece;
    // Enough searches for a few milliseconds a run.
    const auto once = Clock::now();
    FindPlacement(job, &scratch);
    const double first = std::chrono::duration<double, std::micro>(Clock::now() - once).count();
    const int32_t n = std::clamp(int32_t(2000.0 / std::max(first, 0.05)), 3, 20000);
    double least = 1e30;
    for (int run = 0; run < 5; ++run) {
      const auto start = Clock::now();
      uint64_t sink = 0;
      for (int32_t i = 0; i < n; ++i) sink += FindPlacement(job, &scratch).placements;
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
      if (sink == 0) std::fprintf(stderr, "no placement tried\n");
      least = std::min(least, us);
    }
    slowest = std::max(slowest, least);
  }
  return slowest;
}

std::string LoadAverage() {
  char text[128] = "?";
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(text, sizeof text, f)) text[0] = 0;
    std::fclose(f);
  }
  std::string s = text;
  while (!s.empty() && (s.back() == '\n')) s.pop_back();
  return s;
}
// The slowest board of at most `cells` cells: for each width, the tallest
// board of that width within the size (at a given width a search costs more
// the more rows there are, and most past the 62 rows of the bit columns).
double SlowestUpTo(int32_t cells, int32_t* worstColumns, int32_t* worstRows) {
  double slowest = 0;
  for (int32_t c = 4; c * 4 <= cells; ++c) {
    const int32_t r = cells / c;
    if (SearchBlockSize(c, r) == 0) continue;
    const double t = std::max(SlowestPiece(c, r, SearchPacing::AtOnce), SlowestPiece(c, r, SearchPacing::OneAStep));
    if (t > slowest) {
      slowest = t;
      *worstColumns = c;
      *worstRows = r;
    }
  }
  return slowest;
}
}  // namespace

int main() {
  std::printf("The strong search without the look-ahead, as the Player runs it: the slowest of the seven pieces\n");
  std::printf("on a mid-game board, us a search (load average %s at the start)\n\n", LoadAverage().c_str());
  std::printf("%8s %6s %8s %12s %12s\n", "columns", "rows", "cells", "all at once", "one a step");
  const struct {
    int32_t columns, rows;
  } boards[] = {{10, 14}, {10, 20}, {10, 25}, {20, 40}, {10, 62}, {10, 63}, {6, 80}, {64, 8}, {100, 4}, {128, 4}};
  for (const auto& b : boards)
    std::printf("%8d %6d %8d %12.2f %12.2f\n", b.columns, b.rows, b.columns * b.rows,
                SlowestPiece(b.columns, b.rows, SearchPacing::AtOnce),
                SlowestPiece(b.columns, b.rows, SearchPacing::OneAStep));
  std::printf("\nthe slowest board of every width up to a size (the tallest of each width within it):\n");
  std::printf("%8s %12s %14s\n", "cells", "slowest us", "on the board");
  double atBound = 0;
  for (int32_t cells : {140, 200, 256, 300, 400, 500}) {
    int32_t c = 0, r = 0;
    const double t = SlowestUpTo(cells, &c, &r);
    if (cells == MainTaskSearchCells) atBound = t;
    std::printf("%8d %12.2f %8d x %d%s\n", cells, t, c, r, cells == MainTaskSearchCells ? "   <- the Player's bound" : "");
  }
  if (atBound == 0) {
    int32_t c = 0, r = 0;
    atBound = SlowestUpTo(MainTaskSearchCells, &c, &r);
  }
  std::printf("\nthe Player searches on its main task up to %d cells (STRONG without RECURS): at most %.2f us a "
              "search there, against the 50 us allowed\n",
              MainTaskSearchCells, atBound);
  std::printf("(load average %s at the end)\n", LoadAverage().c_str());
  return 0;
}
