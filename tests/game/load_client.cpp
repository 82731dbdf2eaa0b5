// load-client: one client of the game's command port under load. It sends
// COUNT commands one after another (each posted when the one before has come
// back), checks every answer against what the game must give, and prints
//   ok=N wrong=N lost=N slowest_us=N total_us=N
// "lost" counts commands that could not be posted or came back failed (10).
//
//   load-client PORT COUNT COLUMNS ROWS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "messaging/exec.h"
#include "messaging/posting.h"
#include "messaging/rexx.h"

namespace {
using Clock = std::chrono::steady_clock;

struct Command {
  const char* text;
  bool result;
};
// Answers that never change, queries of the falling piece, and texts refused.
const Command Commands[] = {
    {"COLUMNS", false}, {"ROWS", false}, {"P", false},   {"X", false},      {"Y", false},
    {"BOARD", true},    {"  rows", false}, {"FROB", false}, {"BOARD", false}, {"columns\t", false},
};

bool Right(const Command& c, const RexxMsg* m, int32_t columns, int32_t rows) {
  const std::string text = c.text;
  int32_t rc = m->rm_Result1;
  if (text == "BOARD" && c.result)
    return rc == 0 && m->rm_Result2 && LengthArgstring(m->rm_Result2) == size_t(columns) * size_t(rows);
  if (m->rm_Result2) return false;
  if (text == "COLUMNS") return rc == columns;
  if (text == "ROWS" || text == "  rows") return rc == rows;
  if (text == "P") return rc >= 0 && rc < 19;
  if (text == "X") return rc > -4 && rc < columns + 4;
  if (text == "Y") return rc >= 0 && rc < rows + 4;
  return rc == RC_WARN;  // "FROB", "BOARD" without a result, a trailing blank
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: load-client PORT COUNT COLUMNS ROWS\n");
    return 20;
  }
  const char* game = argv[1];
  long count = std::atol(argv[2]);
  int32_t columns = int32_t(std::atol(argv[3])), rows = int32_t(std::atol(argv[4]));
  MsgPort* port = CreateMsgPort();
  if (!port) return 20;
  long ok = 0, wrong = 0, lost = 0;
  int64_t slowest = 0;
  auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    const Command& c = Commands[size_t(i) % (sizeof Commands / sizeof Commands[0])];
    RexxMsg* m = CreateRexxMsg(port, nullptr, nullptr);
    if (!m) return 20;
    m->rm_Args[0] = CreateArgstring(c.text, std::string(c.text).size());
    m->rm_Action = RXCOMM | (c.result ? RXFF_RESULT : 0);
    auto sent = Clock::now();
    if (PostToPort(game, &m->rm_Node)) {
      for (;;) {  // only our own command comes back here
        WaitPort(port);
        if (GetMsg(port) == &m->rm_Node) break;
      }
      int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
      if (took > slowest) slowest = took;
      if (Right(c, m, columns, rows)) ++ok;
      else if (m->rm_Result1 == RC_ERROR && !m->rm_Result2) ++lost;  // the call failed
      else ++wrong;
    } else {
      ++lost;
    }
    DeleteArgstring(m->rm_Result2);
    DeleteArgstring(m->rm_Args[0]);
    DeleteRexxMsg(m);
  }
  int64_t total = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  std::printf("ok=%ld wrong=%ld lost=%ld slowest_us=%lld total_us=%lld\n", ok, wrong, lost, (long long)slowest,
              (long long)total);
  DeleteMsgPort(port);
  return 0;
}
