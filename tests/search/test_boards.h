// A search job for tests: the board and the scratch as separate blocks of
// exactly the board's size (so the sanitizer sees any access outside a
// board), the scratch boards and summaries filled with junk as a fresh
// uncleared block would be, and boards drawn as pictures ('#' occupied,
// '.' empty) standing on the bottom row.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "search/boards.h"
#include "search/placement.h"

struct TestBoards {
  SearchSize size;
  std::vector<uint8_t> copy, placed, lookahead;
  std::vector<uint64_t> summaries;
  SearchJob job;
  SearchScratch scratch;

  TestBoards(int32_t columns, int32_t rows)
      : size{columns, rows},
        copy(size_t(columns) * rows, 0),
        placed(copy.size(), 0xA5),
        lookahead(copy.size(), 0x5A),
        summaries((SearchSummaryBytes(columns, rows) + 7) / 8, 0x5A5A5A5A5A5A5A5Aull) {
    job.columns = columns;
    job.rows = rows;
    job.board = copy.data();
    job.row = 1;
    scratch = {placed.data(), lookahead.data(), summaries.data()};
  }
  TestBoards(const TestBoards&) = delete;
  TestBoards& operator=(const TestBoards&) = delete;

  SearchResult Search() { return FindPlacement(job, &scratch); }

  void Set(std::vector<uint8_t>& b, int32_t c, int32_t r, uint8_t v = 0xF7) const {
    b[size_t(r) * size.columns + c] = v;
  }
  uint8_t At(const std::vector<uint8_t>& b, int32_t c, int32_t r) const { return b[size_t(r) * size.columns + c]; }

  // The last picture line is the bottom row.
  void Draw(std::vector<uint8_t>& b, const std::vector<std::string>& picture) const {
    int32_t row = size.rows - int32_t(picture.size());
    for (const std::string& line : picture) {
      for (int32_t c = 0; c < int32_t(line.size()); ++c) b[size_t(row) * size.columns + c] = line[c] == '#' ? 0xF7 : 0;
      ++row;
    }
  }
};
