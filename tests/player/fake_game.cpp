// fake-stakko: a stand-in for the game on the test bus. It owns a public
// port, answers the command texts the way the game does, writes every
// command, notice and returned notice to standard output in the order they
// happen, and sends notices when told to on standard input.
//
//   fake-stakko PORT [name=value...]
//     columns= rows= p= x= y=   the answers of "COLUMNS", "ROWS", "P", "X", "Y"
//     boardlen=N                 "BOARD" answers N bytes (default columns x rows)
//     boardrc=N                  "BOARD" answers N without a string
//     wells=N                    the bottom N rows are full but column 0
//     holddisconnect=1           "DISCONNECT" is answered on the cue "release"
//     holdreading=1              "BOARD", "P", "X" and "Y" are answered on the
//                                cue "answer TEXT", each when its cue comes
//     rules=1                    play real games with the real rules instead:
//       tick=US                  a fall step every US microseconds; 0: a piece
//                                locks right after its "DROP"
//       pieces=N                 after N pieces: "QUIT" notice, statistics, end
//       recurs=0|1               how the Player searches, to check its choices
//
// Standard output lines: "cmd TEXT", "sent TEXT", "returned=RC TEXT", "cued
// LINE" once a cue has been carried out, and in
// rules mode at the end "stats ..." (see PrintStats: "checked" pieces had a
// "Y" asked, "matched" of those locked where the search chooses on that
// board and place, "late" locked before their "DROP" came). Standard input lines:
// "notice TEXT", "set p|x|y|boardlen|boardrc|wells N", "release" (the held
// "DISCONNECT"), "answer TEXT" (a held reading command), "set fill C R" (the
// scripted board's column C occupied from row R down), "set topsbeforemove N"
// (the next move command is answered after N "TOP" notices), "quit" (the game's end:
// "QUIT" notice, wait for the notices, exit), "exit" (at once). End of input
// is "exit" unless rules=1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/exec.h"
#include "messaging/posting.h"
#include "messaging/rexx.h"
#include "pieces/pieces.h"
#include "platform/utility.h"
#include "rules/board.h"
#include "rules/game.h"
#include "rules/host.h"
#include "rules/settings.h"
#include "search/placement.h"

namespace {
using Clock = std::chrono::steady_clock;

MsgPort* Port = nullptr;
std::string PortName;
std::string ClientName;  // empty: no client
bool TickNotices = false;
int32_t PendingNotices = 0;
int32_t Answers[3] = {0, 4, 1};  // P, X, Y in scripted mode: the J entering
int32_t BoardLength = -1;
int32_t BoardRc = 0;
int32_t Wells = 0;           // scripted board: this many bottom rows full but column 0
bool HoldDisconnect = false;  // "DISCONNECT" waits for the cue "release"
RexxMsg* HeldDisconnect = nullptr;
bool HoldReading = false;        // "BOARD", "P", "X", "Y" wait for their "answer" cue
std::vector<RexxMsg*> HeldReading;
std::vector<int32_t> FillFrom;   // scripted board: per column, the first occupied row
int32_t TopsBeforeMove = 0;      // the next move command's answer comes after this many "TOP"s
bool RulesMode = false;
int64_t TickMicros = 1000;
int64_t PieceLimit = 1000;
bool Recurs = false;
bool Strong = false;

Task* MainTask = nullptr;
int8_t CueBit = -1;
std::mutex CueLock;
std::deque<std::string> Cues;  // under CueLock
bool InputEnded = false;       // under CueLock

// Rules mode.
int32_t PieceO = 0, PieceXPos = 0, PieceYPos = 0;
bool Locked = false;  // a lock happened in the ResolveMove just made
int64_t Pieces = 0, Games = 0, Checked = 0, Matched = 0, Late = 0;
bool ExpectedKnown = false;
int32_t ExpectedO = 0, ExpectedColumn = 0;
Clock::time_point NewPieceAt;
bool AwaitingDrop = false;
bool AwaitingDropAtMove = false;  // no "DROP" yet for the piece being moved
// "Y" was answered: the search the Player is about to run is run here too,
// once the answer is on its way, so the Player's reaction does not include
// this check's own search.
bool ExpectedDue = false;
std::vector<int64_t> Reactions;  // microseconds, NEWP sent to DROP arrived
uint8_t* SearchBlockOfOurs = nullptr;  // the board copy, two scratch boards, the summaries
SearchScratch Scratch;

void Line(const std::string& kind, const char* text, size_t length) {
  std::string line = kind + " " + std::string(text, length) + "\n";
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

std::string Text(const char* argstring) { return std::string(argstring, LengthArgstring(argstring)); }

void SendNoticeText(const char* text, int32_t length) {
  if (std::string(text, size_t(length)) == "NEWP") {
    Locked = true;
    NewPieceAt = Clock::now();
    AwaitingDrop = true;
    ++Pieces;
    ExpectedKnown = false;
  }
  if (ClientName.empty()) return;
  RexxMsg* m = CreateRexxMsg(Port, nullptr, PortName.c_str());
  if (!m) return;
  m->rm_Args[0] = CreateArgstring(text, size_t(length));
  m->rm_Action = RXCOMM;
  if (!PostToPort(ClientName.c_str(), &m->rm_Node)) {
    DeleteArgstring(m->rm_Args[0]);
    DeleteRexxMsg(m);
    return;
  }
  ++PendingNotices;
  if (!RulesMode) Line("sent", text, size_t(length));
}

void FreeReturnedNotice(RexxMsg* m) {
  if (!RulesMode) Line("returned=" + std::to_string(m->rm_Result1), m->rm_Args[0], LengthArgstring(m->rm_Args[0]));
  DeleteArgstring(m->rm_Args[0]);
  DeleteRexxMsg(m);
  --PendingNotices;
}

// Rules mode: the choice the Player's search makes on this board and piece.
void ComputeExpected() {
  ExpectedKnown = false;
  size_t cells = size_t(COLUMNS) * size_t(ROWS);
  std::memcpy(SearchBlockOfOurs, Board, cells);
  SearchJob job;
  job.columns = COLUMNS;
  job.rows = ROWS;
  job.board = SearchBlockOfOurs;
  job.orientation = PieceO;
  job.row = PieceYPos;
  job.lookAhead = Recurs;
  job.evaluation = Strong ? SearchEvaluation::Strong : SearchEvaluation::HeightAndHoles;
  SearchResult found = FindPlacement(job, &Scratch);
  if (!found.found) return;  // the Player then moves with a stale result: nothing to compare
  ExpectedKnown = true;
  ExpectedO = found.orientation;
  ExpectedColumn = found.column;
}

// Rules mode: settles a move like the game's main loop.
void Move(int32_t o, int32_t x, int32_t y) {
  int32_t oldO = PieceO, oldX = PieceXPos, oldY = PieceYPos;
  Locked = false;
  AwaitingDropAtMove = AwaitingDrop;
  bool expected = ExpectedKnown;
  int32_t wantO = ExpectedO, wantColumn = ExpectedColumn;
  PieceO = o;
  PieceXPos = x;
  PieceYPos = y;
  ResolveMove(oldO, oldX, oldY, &PieceO, &PieceXPos, &PieceYPos);
  if (!Locked && Running) return;
  // The piece at (oldO, oldX, oldY) has locked.
  if (AwaitingDropAtMove) ++Late;  // it fell into place before its "DROP" came
  if (expected) {
    ++Checked;
    if (oldO == wantO && oldX + player::Orientations[oldO].xOffset == wantColumn) ++Matched;
  }
  if (!Running) {  // game over: the next game at once
    ++Games;
    StartGame(&PieceO, &PieceXPos, &PieceYPos);
    Running = 1;
  }
}

// The answer to one command, as the game gives it.
void Answer(RexxMsg* m, bool* quit) {
  if (!RulesMode) Line("cmd", m->rm_Args[0] ? m->rm_Args[0] : "", LengthArgstring(m->rm_Args[0]));
  // Like the game: a text ends at its first zero byte.
  const char* text = SkipLeadingBlanks(m->rm_Args[0]);
  auto is = [&](const char* w) { return IsWord(text, w); };
  m->rm_Result1 = 0;
  m->rm_Result2 = nullptr;
  int32_t& o = RulesMode ? PieceO : Answers[0];
  int32_t& x = RulesMode ? PieceXPos : Answers[1];
  int32_t& y = RulesMode ? PieceYPos : Answers[2];
  if (is("LEFT") || is("RIGHT") || is("ROT") || is("DROP")) {
    int32_t no = o, nx = x, ny = y;
    if (is("LEFT")) nx -= 1;
    if (is("RIGHT")) nx += 1;
    if (is("ROT")) no = stakko::Orientations[o].next;
    if (RulesMode) {
      if (is("DROP")) {
        ny = DropRow(no, nx, ny);
        if (AwaitingDrop) {
          Reactions.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - NewPieceAt).count());
          AwaitingDrop = false;
        }
      }
      Move(no, nx, ny);
      if (is("DROP") && TickMicros == 0) Move(PieceO, PieceXPos, PieceYPos + 1);  // locks at once
    } else {
      o = no;
      x = nx;
    }
  } else if (is("P")) {
    m->rm_Result1 = o;
  } else if (is("X")) {
    m->rm_Result1 = x;
  } else if (is("Y")) {
    m->rm_Result1 = y;
    ExpectedDue = RulesMode;
  } else if (is("BOARD")) {
    if (!(m->rm_Action & RXFF_RESULT)) {
      m->rm_Result1 = RC_WARN;
    } else if (RulesMode) {
      m->rm_Result2 = CreateArgstring(reinterpret_cast<const char*>(Board), size_t(COLUMNS) * size_t(ROWS));
    } else if (BoardRc != 0) {
      m->rm_Result1 = BoardRc;
    } else {
      int32_t n = BoardLength >= 0 ? BoardLength : COLUMNS * ROWS;
      std::string bytes(size_t(n), '\0');
      for (int32_t i = 0; i < n; ++i) {
        const int32_t c = i % COLUMNS, r = i / COLUMNS;
        if ((r >= ROWS - Wells && c != 0) || (size_t(c) < FillFrom.size() && r >= FillFrom[size_t(c)]))
          bytes[size_t(i)] = char(0xAF);
      }
      m->rm_Result2 = CreateArgstring(bytes.data(), bytes.size());
    }
  } else if (is("COLUMNS")) {
    m->rm_Result1 = COLUMNS;
  } else if (is("ROWS")) {
    m->rm_Result1 = ROWS;
  } else if (Strnicmp(text, "CONNECT", 7) == 0) {
    const char* name = text + 7;
    if (*name) ++name;
    while (*name == ' ' || *name == '\t') ++name;
    ClientName = name;
  } else if (is("TOP")) {
    TickNotices = !ClientName.empty();
  } else if (is("DISCONNECT")) {
    TickNotices = false;
    ClientName.clear();
  } else if (is("QUIT")) {
    *quit = true;
  } else {
    m->rm_Result1 = RC_WARN;
  }
}

void ReadCues() {
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, stdin)) {
    std::string line(buffer);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard<std::mutex> hold(CueLock);
    Cues.push_back(line);
    Signal(MainTask, 1u << CueBit);
  }
  std::lock_guard<std::mutex> hold(CueLock);
  InputEnded = true;
  Signal(MainTask, 1u << CueBit);
}

// Scripted mode: one line from standard input. False when the game ends.
bool Cue(const std::string& line, bool* sendQuit) {
  if (line.rfind("notice ", 0) == 0) {
    SendNoticeText(line.c_str() + 7, int32_t(line.size() - 7));
  } else if (line.rfind("set fill ", 0) == 0) {
    int column = 0, row = 0;
    if (sscanf(line.c_str() + 9, "%d %d", &column, &row) == 2 && column >= 0 && column < COLUMNS) {
      if (FillFrom.size() < size_t(COLUMNS)) FillFrom.resize(size_t(COLUMNS), ROWS);
      FillFrom[size_t(column)] = row;
    }
  } else if (line.rfind("set topsbeforemove ", 0) == 0) {
    TopsBeforeMove = std::atoi(line.c_str() + 19);
  } else if (line.rfind("set ", 0) == 0) {
    char what[32] = {};
    long value = 0;
    if (sscanf(line.c_str() + 4, "%31s %ld", what, &value) == 2) {
      std::string w = what;
      if (w == "p") Answers[0] = int32_t(value);
      if (w == "x") Answers[1] = int32_t(value);
      if (w == "y") Answers[2] = int32_t(value);
      if (w == "boardlen") BoardLength = int32_t(value);
      if (w == "boardrc") BoardRc = int32_t(value);
      if (w == "wells") Wells = int32_t(value);
    }
  } else if (line.rfind("answer ", 0) == 0) {
    for (auto i = HeldReading.begin(); i != HeldReading.end(); ++i)
      if (Text((*i)->rm_Args[0]) == line.substr(7)) {
        RexxMsg* m = *i;
        HeldReading.erase(i);
        bool quit = false;
        Answer(m, &quit);
        ReplyMsg(&m->rm_Node);
        break;
      }
  } else if (line == "release") {
    if (HeldDisconnect) {
      TickNotices = false;
      ClientName.clear();
      ReplyMsg(&HeldDisconnect->rm_Node);
    }
    HeldDisconnect = nullptr;
  } else if (line == "quit") {
    *sendQuit = true;
    return false;
  } else if (line == "exit") {
    return false;
  }
  return true;
}

void Ticker(const std::atomic<bool>* stop) {
  auto next = Clock::now();
  while (!stop->load()) {
    next += std::chrono::microseconds(TickMicros);
    std::this_thread::sleep_until(next);
    Signal(MainTask, SIGBREAKF_CTRL_E);
  }
}

void PrintStats() {
  std::sort(Reactions.begin(), Reactions.end());
  auto at = [&](double q) { return Reactions.empty() ? 0 : Reactions[size_t(q * double(Reactions.size() - 1))]; };
  std::printf("stats pieces=%lld games=%lld checked=%lld matched=%lld drops=%zu median_us=%lld p90_us=%lld max_us=%lld "
              "late=%lld\n",
              (long long)Pieces, (long long)Games, (long long)Checked, (long long)Matched, Reactions.size(),
              (long long)at(0.5), (long long)at(0.9), (long long)(Reactions.empty() ? 0 : Reactions.back()),
              (long long)Late);
  fflush(stdout);
}

void TakeCommandsAndReturns(bool* quit) {
  while (Message* got = GetMsg(Port)) {
    auto* m = reinterpret_cast<RexxMsg*>(got);
    if (got->mn_Node.ln_Type == NT_REPLYMSG) {
      FreeReturnedNotice(m);
      continue;
    }
    if (HoldReading && m->rm_Args[0]) {
      const std::string text = Text(m->rm_Args[0]);
      if (text == "BOARD" || text == "P" || text == "X" || text == "Y") {
        Line("held", text.data(), text.size());
        HeldReading.push_back(m);
        continue;
      }
    }
    if (TopsBeforeMove > 0 && m->rm_Args[0]) {
      const std::string text = Text(m->rm_Args[0]);
      if (text == "LEFT" || text == "RIGHT" || text == "ROT" || text == "DROP") {
        for (; TopsBeforeMove > 0; --TopsBeforeMove) SendNoticeText("TOP", 3);
      }
    }
    if (HoldDisconnect && !HeldDisconnect && m->rm_Args[0] && Text(m->rm_Args[0]) == "DISCONNECT") {
      Line("cmd", "DISCONNECT", 10);  // carried out on "release": notices still go out meanwhile
      HeldDisconnect = m;
      continue;
    }
    Answer(m, quit);
    ReplyMsg(got);
    if (ExpectedDue) {
      ExpectedDue = false;
      ComputeExpected();
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake-stakko PORT [name=value...]\n");
    return 20;
  }
  PortName = argv[1];
  COLUMNS = 10;
  ROWS = 25;
  LEVEL = 16;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    size_t eq = a.find('=');
    if (eq == std::string::npos) continue;
    std::string key = a.substr(0, eq);
    long value = std::strtol(a.c_str() + eq + 1, nullptr, 10);
    if (key == "columns") COLUMNS = int32_t(value);
    if (key == "rows") ROWS = int32_t(value);
    if (key == "p") Answers[0] = int32_t(value);
    if (key == "x") Answers[1] = int32_t(value);
    if (key == "y") Answers[2] = int32_t(value);
    if (key == "boardlen") BoardLength = int32_t(value);
    if (key == "boardrc") BoardRc = int32_t(value);
    if (key == "wells") Wells = int32_t(value);
    if (key == "holddisconnect") HoldDisconnect = value != 0;
    if (key == "holdreading") HoldReading = value != 0;
    if (key == "rules") RulesMode = value != 0;
    if (key == "tick") TickMicros = value;
    if (key == "pieces") PieceLimit = value;
    if (key == "recurs") Recurs = value != 0;
    if (key == "strong") Strong = value != 0;
  }
  MainTask = FindTask(nullptr);
  CueBit = AllocSignal(-1);
  Port = CreateMsgPort();
  if (!Port || CueBit < 0) return 20;
  Port->mp_Node.ln_Name = PortName.c_str();
  Port->mp_Node.ln_Pri = 2;
  if (!AddPort(Port)) return 20;
  std::printf("ready\n");
  fflush(stdout);

  RulesHost host = {};
  std::atomic<bool> stopTicker{false};
  std::thread ticker;
  if (RulesMode) {
    Board = static_cast<uint8_t*>(AllocVec(size_t(COLUMNS) * size_t(ROWS), MEMF_CLEAR));
    const size_t cells = size_t(COLUMNS) * size_t(ROWS), boards = (3 * cells + 7) & ~size_t{7};
    SearchBlockOfOurs =
        static_cast<uint8_t*>(AllocVec(boards + SearchSummaryBytes(COLUMNS, ROWS), MEMF_CLEAR));
    if (SearchBlockOfOurs)
      Scratch = {SearchBlockOfOurs + cells, SearchBlockOfOurs + 2 * cells, SearchBlockOfOurs + boards};
    host.SendNotice = SendNoticeText;
    BindRulesHost(&host);
    stakko::srand(12345);
    StartGame(&PieceO, &PieceXPos, &PieceYPos);
    Running = 1;
    if (TickMicros > 0) ticker = std::thread(Ticker, &stopTicker);
  }
  std::thread reader(ReadCues);
  reader.detach();  // blocked in fgets until the test closes our input

  bool quit = false, sendQuit = false, running = true;
  const uint32_t mask = (1u << Port->mp_SigBit) | (1u << CueBit) | SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_E;
  while (running && !quit) {
    uint32_t got = Wait(mask);
    if (got & SIGBREAKF_CTRL_C) break;
    TakeCommandsAndReturns(&quit);
    if (got & SIGBREAKF_CTRL_E) {  // a fall step, then the tick notice
      Move(PieceO, PieceXPos, PieceYPos + 1);
      if (TickNotices) SendNoticeText("TOP", 3);
    }
    if (RulesMode && Pieces >= PieceLimit) {
      sendQuit = true;
      running = false;
    }
    std::deque<std::string> cues;
    bool ended;
    {
      std::lock_guard<std::mutex> hold(CueLock);
      cues.swap(Cues);
      ended = InputEnded;
    }
    for (const auto& line : cues)
      if (running && !RulesMode) {
        running = Cue(line, &sendQuit);
        Line("cued", line.data(), line.size());
      }
    if (ended && !RulesMode && cues.empty()) running = false;
  }
  if (quit) sendQuit = true;
  stopTicker = true;
  if (ticker.joinable()) ticker.join();
  if (HeldDisconnect) ReplyMsg(&HeldDisconnect->rm_Node);
  for (RexxMsg* m : HeldReading) ReplyMsg(&m->rm_Node);
  if (sendQuit) SendNoticeText("QUIT", 4);
  // Like the game: every notice comes back before the port goes; commands
  // meanwhile are refused with 10.
  while (PendingNotices > 0) {
    while (Message* got = GetMsg(Port)) {
      auto* m = reinterpret_cast<RexxMsg*>(got);
      if (got->mn_Node.ln_Type == NT_REPLYMSG) {
        FreeReturnedNotice(m);
      } else {
        Line("late", m->rm_Args[0], LengthArgstring(m->rm_Args[0]));
        m->rm_Result1 = RC_ERROR;
        ReplyMsg(got);
      }
    }
    if (PendingNotices > 0 && (Wait((1u << Port->mp_SigBit) | SIGF_ABORT | SIGBREAKF_CTRL_C) & ~(1u << Port->mp_SigBit)))
      break;
  }
  if (RulesMode) PrintStats();
  RemPort(Port);
  while (Message* got = GetMsg(Port)) {
    if (got->mn_Node.ln_Type == NT_REPLYMSG) {
      FreeReturnedNotice(reinterpret_cast<RexxMsg*>(got));
    } else {
      reinterpret_cast<RexxMsg*>(got)->rm_Result1 = RC_ERROR;
      ReplyMsg(got);
    }
  }
  DeleteMsgPort(Port);
  BindRulesHost(nullptr);
  FreeVec(SearchBlockOfOurs);
  FreeVec(Board);
  std::printf("end\n");
  fflush(stdout);
  _exit(0);  // the cue reader may still sit in fgets
}
