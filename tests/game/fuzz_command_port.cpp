// Command texts of any bytes handled as the main loop handles them, on boards
// of any allowed small size, some allocations failing: every answer must be
// the one the text's command gives, "BOARD" must return the board, the
// client name must be the text's, and the piece must stay a piece.
//
// Input: two bytes choosing COLUMNS and ROWS, then one command per line: a
// flag byte (bit 0: a result string asked for, bit 1: no text at all, bit 2:
// the next allocation and argstring fail) and the text up to the line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/command_port.h"
#include "game/main_loop.h"
#include "messaging/fault.h"
#include "messaging/rexx.h"
#include "pieces/pieces.h"
#include "rules/board.h"
#include "rules/game.h"
#include "rules/host.h"
#include "rules/settings.h"

namespace {

void NoTimer(uint32_t) {}
void NoNotice(const char*, int32_t) {}

// The command a text names: the word after the leading bytes 1 to 32, up to
// its first zero, in capitals.
std::string Word(const char* text) {
  while (uint8_t(*text) >= 1 && uint8_t(*text) <= 32) ++text;
  std::string word;
  for (; *text; ++text) word += char(*text >= 'a' && *text <= 'z' ? *text - 32 : *text);
  return word;
}

// The name "CONNECT" names: past its seven letters and the one character
// after them, past blanks and tabs, up to the zero.
std::string ConnectName(const char* text) {
  while (uint8_t(*text) >= 1 && uint8_t(*text) <= 32) ++text;
  const char* name = text + 7;
  if (*name) ++name;
  while (*name == ' ' || *name == '\t') ++name;
  return name;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// The text rules need no bus: a "CONNECT" then watches its name on none.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  COLUMNS = 4 + data[0] % 13;
  ROWS = 4 + data[1] % 22;
  Board = static_cast<uint8_t*>(AllocVec(size_t(COLUMNS) * size_t(ROWS), 0));
  RulesHost host = {};
  host.SendFallTimer = NoTimer;
  host.SendNotice = NoNotice;
  BindRulesHost(&host);
  ResetClientState();
  Paused = false;
  PiecePosition p;
  Running = 1;  // falling, as after the space key; a first piece that does not fit ends it
  StartGame(&p.orientation, &p.x, &p.y);

  const char* at = reinterpret_cast<const char*>(data) + 2;
  const char* end = reinterpret_cast<const char*>(data) + size;
  while (at < end) {
    const char* line = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
    if (!line) line = end;
    uint8_t flags = uint8_t(*at);
    const char* text = at + 1 < line ? at + 1 : line;
    size_t length = size_t(line - text);
    at = line + 1;

    RexxMsg* m = CreateRexxMsg(nullptr, nullptr, nullptr);
    Check(m != nullptr);
    m->rm_Action = RXCOMM | ((flags & 1) ? RXFF_RESULT : 0);
    if (!(flags & 2)) m->rm_Args[0] = CreateArgstring(text, length);
    std::string word = m->rm_Args[0] ? Word(m->rm_Args[0]) : std::string();
    std::string name = ClientName ? ClientName : "";
    bool hadName = ClientName != nullptr;
    bool failing = flags & 4;
    if (failing) {
      ArmFault(FAULT_ALLOC, 1);
      ArmFault(FAULT_ARGSTRING, 1);
    }
    PiecePosition before = p, asked = p;
    const bool finished = GameFinished;
    PortMessage kind = HandlePortMessage(&m->rm_Node, &p, &before);
    ClearFaults();

    bool connect = m->rm_Args[0] && word.compare(0, 7, "CONNECT") == 0;
    int32_t rc = m->rm_Result1;
    if (!m->rm_Args[0]) Check(rc == RC_WARN);
    else if (word == "P") Check(rc == asked.orientation);
    else if (word == "X") Check(rc == asked.x);
    else if (word == "Y") Check(rc == asked.y);
    else if (word == "COLUMNS") Check(rc == COLUMNS);
    else if (word == "ROWS") Check(rc == ROWS);
    else if (word == "BOARD") {
      if (!(flags & 1)) {
        Check(rc == RC_WARN && !m->rm_Result2);
      } else if (failing) {
        Check(rc == RC_ERROR && !m->rm_Result2);
      } else {
        size_t cells = size_t(COLUMNS) * size_t(ROWS);
        Check(rc == 0 && m->rm_Result2 && LengthArgstring(m->rm_Result2) == cells);
        Check(std::memcmp(m->rm_Result2, Board, cells) == 0);
      }
    } else if (connect) {
      std::string want = failing ? name : ConnectName(m->rm_Args[0]);
      Check(rc == (failing ? RC_WARN : 0));
      Check((ClientName != nullptr) == (hadName || !failing));
      if (ClientName) Check(want == ClientName);
    } else if (word == "LEFT" || word == "RIGHT" || word == "ROT" || word == "DROP" || word == "TOP" ||
               word == "DISCONNECT" || word == "PAUSE" || word == "CONTINUE" || word == "RESTART" ||
               word == "QUIT") {
      Check(rc == 0);
    } else {
      Check(rc == RC_WARN);
    }
    if (word != "BOARD") Check(m->rm_Result2 == nullptr);
    Check((kind == PortMessage::Quit) == (m->rm_Args[0] && word == "QUIT"));
    if (word == "DISCONNECT") Check(!ClientName && !TickNotices);
    if (word == "TOP") Check(TickNotices == (ClientName != nullptr));

    DeleteArgstring(m->rm_Result2);
    DeleteArgstring(m->rm_Args[0]);
    DeleteRexxMsg(m);
    if (kind == PortMessage::Quit) break;
    // As the main loop settles a command: a paused game puts the piece back.
    if (Paused) p = before;
    else ResolveMove(before.orientation, before.x, before.y, &p.orientation, &p.x, &p.y);
    Check(p.orientation >= 0 && p.orientation < 19);
    Check(!Running || PieceFits(p.orientation, p.x, p.y));
    // A finished game stays as it ended until a new one begins.
    if (finished && word != "RESTART") Check(p.orientation == asked.orientation && p.x == asked.x && p.y == asked.y);
  }

  FreeClientState();
  BindRulesHost(nullptr);
  FreeVec(Board);
  Board = nullptr;
  return 0;
}
