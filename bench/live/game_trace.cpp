/*
 * Replays a recorded run from its text lines into a Conversation. Each line's kind letter picks
 * the parsing: "S" checks the board size, "B" replaces the current board, "N" goes to
 * FollowNotice, and "C" goes to FollowCommand and then FollowReturn, with the latest board
 * standing in for the result of a "BOARD". The first bad line ends the reading and leaves in c
 * what was fed before it. TraceShowsConnect searches the raw text instead and builds nothing.
 */
#include "bench/live/game_trace.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/process.h"

namespace {

// Takes lowercase digits alone; -1 tells the callers to refuse the word.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A text word back to its bytes: \xHH the byte, "\-" (no text) the empty
// text; a cut text keeps its "\...".
bool TextOf(const std::string& word, std::string* text) {
  text->clear();
  if (word == "\\-") return true;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '\\' || word.compare(i, 4, "\\...") == 0) {
      *text += word[i];
      continue;
    }
    // Four characters are needed from the backslash on: "\x41" gives 4 * 16 + 1 = 65, the letter
    // A.
    if (i + 3 >= word.size() || word[i + 1] != 'x' || Hex(word[i + 2]) < 0 || Hex(word[i + 3]) < 0) return false;
    *text += char(Hex(word[i + 2]) * 16 + Hex(word[i + 3]));
    // Together with the loop's own step this passes all four characters.
    i += 3;
  }
  return true;
}

// The cells of a "B" record, one byte each (1: occupied).
bool CellsOf(const std::string& digits, size_t cells, std::vector<uint8_t>* out) {
  // Four cells go to a digit, rounded up: 200 cells take 50 digits, 10 cells take 3.
  if (digits.size() != (cells + 3) / 4) return false;
  out->assign(cells, 0);
  for (size_t i = 0; i < cells; ++i) {
    // The highest bit is the first cell, so the digit "a" (1010) fills the first and third of its
    // four.
    int digit = Hex(digits[i / 4]);
    if (digit < 0) return false;
    (*out)[i] = uint8_t(digit >> (3 - i % 4) & 1);
  }
  return true;
}

}  // namespace

bool ReadGameTrace(const std::string& path, int64_t startNanos, Conversation* c, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  const size_t cells = size_t(c->columns) * size_t(c->rows);
  std::vector<uint8_t> board(cells, 0);  // a run begins on an empty board
  bool started = false;
  long number = 0;
  std::string text;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind;
    long long ns = 0;
    fields >> kind >> ns;
    double micros = double(ns - startNanos) / 1000.0;
    // No record counts before the "S" line, and a second "S" is refused below because started is
    // already set.
    bool ok = !fields.fail() && kind.size() == 1 && (kind[0] == 'S' || started);
    if (ok && kind == "S") {
      int32_t columns = 0, rows = 0;
      fields >> columns >> rows;
      ok = !started && !fields.fail() && columns == c->columns && rows == c->rows;
      started = true;
    } else if (ok && kind == "B") {
      std::string digits;
      fields >> digits;
      ok = CellsOf(digits, cells, &board);
    } else if (ok && kind == "N") {
      std::string word;
      fields.get();  // the blank before the word, which may be empty
      std::getline(fields, word);
      ok = TextOf(word, &text);
      if (ok) FollowNotice(c, text, micros);
    } else if (ok && kind == "C") {
      int32_t result = 0;
      std::string length, word;
      fields >> result >> length;
      fields.get();
      std::getline(fields, word);
      // An empty word makes getline set the fail bit, so the test here is for bad() alone.
      ok = !fields.bad() && TextOf(word, &text);
      if (ok) {
        FollowCommand(c, text, micros);
        // The record holds a length but not the cells. When the length is not a full board,
        // FollowReturn gets null and ignores the "BOARD".
        bool whole = text == "BOARD" && length == std::to_string(cells);
        FollowReturn(c, text, result, whole ? board.data() : nullptr, whole ? cells : 0, micros);
      }
    } else {
      ok = false;
    }
    if (!ok) {
      *error = path + ":" + std::to_string(number) + ": " + (started ? "not a record: " : "no start line before: ") +
               line.substr(0, 80);
      return false;
    }
  }
  if (!started) *error = path + " holds no start line";
  return started;
}

bool TraceShowsConnect(const std::string& path) {
  std::istringstream in(FileText(path));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("C ", 0) != 0) continue;
    size_t text = 0;
    // Steps over four blanks to reach the text: in "C 5000 0 0 CONNECT" they are at 1, 6, 8 and
    // 10, and the word starts at 11. A line with fewer blanks stops the loop at npos.
    for (int field = 0; field < 4 && text != std::string::npos; ++field) text = line.find(' ', text + 1);
    if (text != std::string::npos && line.compare(text + 1, 7, "CONNECT") == 0) return true;
  }
  return false;
}
