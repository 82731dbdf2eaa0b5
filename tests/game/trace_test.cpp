// The game's trace (STAKKO_GAME_TRACE), written by the real stakko while
// this test plays it as a client: every command and notice in the order
// the client met them, the board of every piece as the client read it, and
// the texts in their one-word form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/game/stakko_harness.h"

namespace {
using Strings = std::vector<std::string>;

std::string MakeDir() {
  char dir[] = "/tmp/stakko-trace-XXXXXX";
  return mkdtemp(dir) ? dir : "";
}

long long SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Record {
  char kind = 0;
  long long ns = 0;
  Strings fields;    // after the time; a text, always last, may be empty
};

// The records of the file, its comment lines left out.
std::vector<Record> ReadRecords(const std::string& path) {
  std::vector<Record> records;
  std::istringstream in(FileText(path));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    Record r;
    r.kind = line[0];
    size_t at = line.find(' ', 2);
    r.ns = std::atoll(line.c_str() + 2);
    while (at != std::string::npos) {
      size_t next = line.find(' ', at + 1);
      r.fields.push_back(line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
      at = next;
    }
    records.push_back(r);
  }
  return records;
}

// A text word back to its bytes: \xHH is the byte, "\..." (a cut) and "\-"
// (no text) stay as they are.
std::string Bytes(const std::string& word) {
  std::string bytes;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\\' && i + 3 < word.size() && word[i + 1] == 'x') {
      bytes += char(std::stoi(word.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      bytes += word[i];
    }
  }
  return bytes;
}

// The occupied cells of a board as the trace writes them.
std::string Occupancy(const std::string& board) {
  static const char Hex[] = "0123456789abcdef";
  std::string digits;
  for (size_t i = 0; i < board.size(); i += 4) {
    int digit = 0;
    for (size_t b = 0; b < 4; ++b) digit = digit << 1 | (i + b < board.size() && board[i + b] != 0);
    digits += Hex[digit];
  }
  return digits;
}

class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeDir();
    ASSERT_FALSE(dir.empty());
    path = dir + "/trace";
  }
  void TearDown() override {
    if (game.pid > 0) {
      client.Send(game.port, "QUIT");
      WaitChild(&game, 20000);
    }
    std::remove(path.c_str());
    rmdir(dir.c_str());
  }
  CommandResult Send(const std::string& text, bool result = false) { return client.Send(game.port, text, result); }
  PrivateDisplay display;
  StakkoProcess game;
  Client client;
  std::string dir, path;
};

TEST_F(Trace, HoldsEveryCommandNoticeAndBoardInTheOrderTheClientMetThem) {
  long long began = SteadyNanos();
  ASSERT_TRUE(StartStakko(&game, "LEVEL=16", {"STAKKO_GAME_TRACE=" + path}, true, &display)) << game.Output();
  ASSERT_EQ(Send("CONNECT " + client.name()).rc, 0);
  ASSERT_EQ(Send("TOP").rc, 0);
  Strings boards;  // every answer to "BOARD", as the client read it
  auto readBoard = [&] {
    CommandResult board = Send("BOARD", true);
    ASSERT_EQ(board.string.size(), 250u);
    boards.push_back(Occupancy(board.string));
  };
  readBoard();  // the first piece came in before the client connected
  // Pieces locked one by one: moves, a drop, then the one fall step that
  // "CONTINUE" gives before the fall has begun; a new game after four. Then
  // pieces dropped where they come in until one does not fit: the game is
  // over, that piece stamped where it entered, and no "NEWP" says so.
  for (int piece = 0;; ++piece) {
    ASSERT_LT(piece, 60) << "the game never ended";
    if (piece == 4) {
      ASSERT_EQ(Send("RESTART").rc, 0);
      readBoard();
    }
    if (piece < 8) {
      for (int turn = 0; turn < piece % 4; ++turn) Send("ROT");
      for (int step = 0; step < piece % 5; ++step) Send(piece % 2 ? "LEFT" : "RIGHT");
      Send("P");
      Send("X");
    }
    Send("DROP");
    size_t before = client.Notices().size();
    ASSERT_EQ(Send("CONTINUE").rc, 0);
    while (client.Notices().size() == before || client.Notices().back() != "TOP") {  // "NEWP" first, if it came
      size_t seen = client.Notices().size();
      client.TakeNotices(1, 20000);
      ASSERT_GT(client.Notices().size(), seen) << "no notice after the fall step";
    }
    readBoard();
    if (client.Notices().size() == before + 1) break;  // "TOP" alone: over
  }
  Send(std::string("FROB\0x y", 8));
  Send("a\\b\t\n\xff");
  Send(std::string(100, 'z'));
  ASSERT_EQ(Send("QUIT").rc, 0);
  client.TakeNotices(1, 20000);  // "QUIT"
  ASSERT_EQ(WaitChild(&game, 20000), 0) << game.Output();
  long long ended = SteadyNanos();

  std::vector<Record> records = ReadRecords(path);
  ASSERT_FALSE(records.empty()) << FileText(path);
  EXPECT_EQ(records[0].kind, 'S');
  EXPECT_EQ(records[0].fields, (Strings{"10", "25"}));
  // The commands and notices, in the game's order, are the client's events
  // (a notice made while a command was carried out, as by "RESTART", comes
  // before its reply); each piece's board comes right before its "NEWP".
  Strings events, traced;
  for (std::string e : client.events) {
    if (e.size() > 6 + 64) e = e.substr(0, 6 + 64) + "\\...";  // "reply " and the cut text
    events.push_back(e);
  }
  Strings answered;  // the cells of the last "B" record before each "BOARD"
  std::string board;
  long boardRecords = 0, newps = 0;
  EXPECT_GE(records[0].ns, began) << "the steady clock, the test's own";
  long long last = records[0].ns;
  for (size_t i = 1; i < records.size(); ++i) {
    const Record& r = records[i];
    EXPECT_GE(r.ns, last) << "times go forward";
    last = r.ns;
    if (r.kind == 'C') {
      ASSERT_EQ(r.fields.size(), 3u) << i;
      traced.push_back("reply " + Bytes(r.fields[2]));
      if (r.fields[2] == "BOARD") answered.push_back(board);
    } else if (r.kind == 'N') {
      ASSERT_EQ(r.fields.size(), 1u) << i;
      traced.push_back("notice " + r.fields[0]);
      if (r.fields[0] == "NEWP") {
        ++newps;
        EXPECT_EQ(records[i - 1].kind, 'B') << "the board before each NEWP";
      }
    } else {
      ASSERT_EQ(r.kind, 'B') << i;
      ASSERT_EQ(r.fields.size(), 1u) << i;
      board = r.fields[0];
      ++boardRecords;
    }
  }
  EXPECT_LE(last, ended);
  EXPECT_EQ(traced, events);
  EXPECT_EQ(answered, boards);
  EXPECT_EQ(boardRecords, newps + 2) << "one for each piece, the empty board read first, the game over's";

  // The results, and each text as one word.
  struct Case {
    std::string word, result1, length;
  };
  const Case cases[] = {
      {"CONNECT\\x20" + client.name(), "0", "-"},
      {"BOARD", "0", "250"},
      {"FROB\\x00x\\x20y", "5", "-"},
      {"a\\x5cb\\x09\\x0a\\xff", "5", "-"},
      {std::string(64, 'z') + "\\...", "5", "-"},
      {"QUIT", "0", "-"},
  };
  for (const Case& k : cases) {
    bool found = false;
    for (const Record& r : records)
      if (r.kind == 'C' && r.fields.at(2) == k.word) {
        found = true;
        EXPECT_EQ(r.fields[0], k.result1) << k.word;
        EXPECT_EQ(r.fields[1], k.length) << k.word;
        break;
      }
    EXPECT_TRUE(found) << k.word;
  }
}

TEST_F(Trace, AFileThatCannotBeWrittenIsSaidAndTheGamePlays) {
  ASSERT_TRUE(StartStakko(&game, "", {"STAKKO_GAME_TRACE=" + dir + "/no/such/dir/trace"}, true, &display))
      << game.Output();
  EXPECT_EQ(Send("COLUMNS").rc, 10);
  ASSERT_EQ(Send("QUIT").rc, 0);
  EXPECT_EQ(WaitChild(&game, 20000), 0);
  EXPECT_NE(game.Output().find("cannot write the trace " + dir + "/no/such/dir/trace"), std::string::npos)
      << game.Output();
}

}  // namespace
