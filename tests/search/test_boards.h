// Search boards for tests: three separate blocks of exactly Columns x Rows
// bytes (so the sanitizer sees any access outside a board), the scratch
// boards filled with junk as a fresh uncleared block would be, and boards
// drawn as pictures ('#' occupied, '.' empty) standing on the bottom row.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "search/boards.h"

struct TestBoards {
  std::vector<uint8_t> copy, placed, lookahead;

  TestBoards(int32_t columns, int32_t rows)
      : copy(size_t(columns) * rows, 0), placed(copy.size(), 0xA5), lookahead(copy.size(), 0x5A) {
    Columns = columns;
    Rows = rows;
    BoardCopy = copy.data();
    PlacedBoard = placed.data();
    LookaheadBoard = lookahead.data();
  }
  ~TestBoards() {
    BoardCopy = PlacedBoard = LookaheadBoard = nullptr;
    Columns = Rows = 0;
  }
  TestBoards(const TestBoards&) = delete;
  TestBoards& operator=(const TestBoards&) = delete;

  static void Set(std::vector<uint8_t>& b, int32_t c, int32_t r, uint8_t v = 0xF7) {
    b[size_t(r) * Columns + c] = v;
  }
  static uint8_t At(const std::vector<uint8_t>& b, int32_t c, int32_t r) { return b[size_t(r) * Columns + c]; }

  // The last picture line is the bottom row.
  static void Draw(std::vector<uint8_t>& b, const std::vector<std::string>& picture) {
    int32_t row = Rows - int32_t(picture.size());
    for (const std::string& line : picture) {
      for (int32_t c = 0; c < int32_t(line.size()); ++c) b[size_t(row) * Columns + c] = line[c] == '#' ? 0xF7 : 0;
      ++row;
    }
  }
};
