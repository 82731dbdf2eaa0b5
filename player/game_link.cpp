#include "player/game_link.h"

#include <cstdio>
#include <cstring>

#include "messaging/exec.h"
#include "messaging/posting.h"
#include "messaging/rexx.h"
#include "pieces/pieces.h"
#include "platform/utility.h"
#include "player/moves.h"
#include "player/startup.h"
#include "search/search_task.h"

MsgPort* PlayerPort = nullptr;
uint8_t* SearchBlock = nullptr;
bool LinkFailed = false;

namespace {
// The link is made: the game took "CONNECT" and "TOP" went out.
bool LinkMade = false;
// FAST off: a result waits to go out, one move per "TOP" notice.
bool MovesPending = false;
// A job was handed over and no "NEWP"/"START" has come since: its done
// signal is to be carried out.
bool ResultWanted = false;
// Why the last SendCommand returned false: no memory for the message, its
// text or its record, or no port of the game's name.
PostResult LastSend = PostResult::Posted;
// Every command out, so that the tear-down can free those that never come
// back (a second break while it collects).
SentMessages CommandsOut;
}  // namespace

// Commands posted and not yet returned: the length of that list.
const int32_t& PendingReplies = CommandsOut.count;

namespace {
constexpr size_t ConnectNameLength = 21;  // characters of PORTNAME sent with "CONNECT"

void FreeCommand(RexxMsg* message) {
  DeleteArgstring(message->rm_Args[0]);
  DeleteRexxMsg(message);
}

// Every text, a return's or a notice's, ends at its first zero byte, as the
// compare of the game does: "NEWP\0x" is "NEWP".

// A return's text equals word exactly, case and all (our own texts come back
// unchanged).
bool IsText(const char* argstring, const char* word) { return argstring && std::strcmp(argstring, word) == 0; }

bool SendConnect() {
  char text[8 + ConnectNameLength + 1] = "CONNECT ";
  size_t length = strnlen(PlayerSettings.PORTNAME, ConnectNameLength);
  std::memcpy(text + 8, PlayerSettings.PORTNAME, length);
  text[8 + length] = 0;
  return SendCommand(text, int32_t(8 + length), false);
}

bool SendMove(const char* text, int32_t length, void*) { return SendCommand(text, length, false); }

// The next move of the search task's result, from the piece's record.
bool SendNextMove() {
  PieceRecord piece{PieceOrientation.load(), PieceX.load()};
  bool more = NextMove(BestOrientation, BestColumn, &piece, SendMove, nullptr);
  PieceOrientation.store(piece.orientation);
  PieceX.store(piece.x);
  return more;
}

// A command of the chain that connects could not be posted: says why, and
// the Player ends. A game whose port went away after "COLUMNS" is not the
// game that was never started.
bool FailLink(const char* reason) {
  ReportError(reason);
  LinkFailed = true;
  return true;
}
bool FailLink() { return FailLink(LastSend == PostResult::NoMemory ? "No memory." : "Stakko went away."); }

// The "BOARD" return: a string of exactly the board's size replaces the
// board; any other keeps the last one.
void TakeBoard(RexxMsg* message) {
  char* board = message->rm_Result2;
  message->rm_Result2 = nullptr;
  size_t cells = size_t(Columns) * size_t(Rows);
  if (message->rm_Result1 == 0 && board && LengthArgstring(board) == cells && ReceivedBoard) {
    Forbid();  // the search task copies it inside Forbid
    std::memcpy(ReceivedBoard, board, cells);
    Permit();
  }
  DeleteArgstring(board);
}

// The "ROWS" return: the block for the boards. Null when there is one, else
// why there is none: a size the search cannot take (a side under 4, or more
// cells than its sums count exactly), or no memory.
const char* MakeSearchBlock() {
  uint64_t size = SearchBlockSize(Columns, Rows);
  if (size == 0) return Columns < 4 || Rows < 4 ? "Board too small." : "Board too large.";
  SearchBlock = static_cast<uint8_t*>(AllocVec(size_t(size), 0));
  if (!SearchBlock) return "No memory.";
  SetSearchBlock(SearchBlock);
  // Until the first "BOARD" succeeds the search sees an empty board.
  std::memset(ReceivedBoard, 0, size_t(Columns) * size_t(Rows));
  return nullptr;
}
}  // namespace

bool SendCommand(const char* text, int32_t length, bool resultWanted) {
  LastSend = PostResult::NoMemory;
  RexxMsg* message = CreateRexxMsg(PlayerPort, nullptr, PlayerSettings.PORTNAME);
  if (!message) return false;
  message->rm_Args[0] = CreateArgstring(text, size_t(length));
  if (!message->rm_Args[0]) {
    FreeCommand(message);
    return false;
  }
  message->rm_Action = RXCOMM | (resultWanted ? RXFF_RESULT : 0);
  LastSend = PostAndNote(&CommandsOut, PlayerSettings.HOSTNAME, &message->rm_Node);
  if (LastSend == PostResult::Posted) return true;
  FreeCommand(message);
  return false;
}

bool StartLink(uint32_t gameGone) {
  // PendingReplies is 0: nothing has been posted before.
  MovesPending = false;
  ResultWanted = false;
  LinkFailed = false;
  LinkMade = false;
  if (SendCommand("COLUMNS", 7, false)) {
    Forbid();
    MsgPort* game = FindPort(PlayerSettings.HOSTNAME);
    Permit();
    if (game && gameGone) WatchPortOwner(game, gameGone);  // a port of ours (tests) cannot be watched
    return true;
  }
  if (LastSend == PostResult::NoMemory) FailLink("No memory.");
  else if (!PortNameFitsBus(PlayerSettings.HOSTNAME)) FailLink("HOSTNAME is too long for a port name on the bus.");
  else ReportError("Please start Stakko first.");
  return false;
}

void LoseGame(bool busLost) {
  if (!LinkMade) {
    FailLink(busLost ? "The session bus went away." : "Stakko went away.");
    return;
  }
  std::fputs(busLost ? "stakko-player: the session bus went away; the Player ends\n"
                     : "stakko-player: Stakko went away, with no \"QUIT\" to this Player; the Player ends\n",
             stderr);
}

void ReleaseReturn(Message* message) {
  auto* m = reinterpret_cast<RexxMsg*>(message);
  ForgetSent(&CommandsOut, message);
  DeleteArgstring(m->rm_Result2);
  FreeCommand(m);
}

void FreeUnreturnedCommands() {
  while (Message* message = TakeUnreturned(&CommandsOut)) FreeCommand(reinterpret_cast<RexxMsg*>(message));
}

bool HandleReply(Message* message) {
  auto* m = reinterpret_cast<RexxMsg*>(message);
  const char* text = m->rm_Args[0];
  int32_t value = m->rm_Result1;
  bool end = false;
  if (IsText(text, "P")) {
    if (value >= 0 && value < OrientationCount) {  // anything else stops this reading
      PieceOrientation.store(value);
      SendCommand("X", 1, false);
    }
  } else if (IsText(text, "X")) {
    PieceX.store(value);
    SendCommand("Y", 1, false);
  } else if (IsText(text, "Y")) {
    PieceY.store(value);
    ResultWanted = true;
    PostSearchJob();
  } else if (IsText(text, "BOARD")) {
    TakeBoard(m);
    SendCommand("P", 1, false);
  } else if (SearchBlock && (IsText(text, "COLUMNS") || IsText(text, "ROWS"))) {
    // The size is set once: the search reads it with the block made for it.
  } else if (IsText(text, "COLUMNS")) {
    Columns = value;
    if (!SendCommand("ROWS", 4, false)) end = FailLink();
  } else if (IsText(text, "ROWS")) {
    Rows = value;
    if (const char* reason = MakeSearchBlock()) end = FailLink(reason);
    else if (!SendConnect()) end = FailLink();
  } else if (text && std::strncmp(text, "CONNECT", 7) == 0) {
    // "BOARD" is a reading like any other (the next "NEWP" reads again);
    // without "TOP" no tick notice would ever come.
    SendCommand("BOARD", 5, true);
    if (!SendCommand("TOP", 3, false)) {
      end = FailLink();
      SendCommand("DISCONNECT", 10, false);  // we are its client: leave as on a break
    } else {
      LinkMade = true;
    }
  }
  ReleaseReturn(message);
  return end;
}

bool HandleNotice(Message* message) {
  auto* m = reinterpret_cast<RexxMsg*>(message);
  const char* rest = SkipLeadingBlanks(m->rm_Args[0]);
  m->rm_Result1 = 0;
  m->rm_Result2 = nullptr;
  if (IsWord(rest, "TOP")) {
    if (MovesPending) MovesPending = SendNextMove();
  } else if (IsWord(rest, "NEWP") || IsWord(rest, "START")) {
    SendCommand("BOARD", 5, true);
    MovesPending = false;
    ResultWanted = false;  // a result still to come belongs to the old piece
  } else if (IsWord(rest, "QUIT")) {
    ReplyMsg(message);
    return true;
  } else {
    m->rm_Result1 = RC_WARN;
  }
  ReplyMsg(message);
  return false;
}

void HandleResult() {
  if (!ResultWanted) return;  // a stale job's result: not carried out
  ResultWanted = false;
  if (PlayerSettings.FAST) {
    while (SendNextMove()) {
    }
  } else {
    MovesPending = true;
  }
}
