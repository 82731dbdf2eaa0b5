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
#include "player/trace.h"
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

RexxMsg* PostCommand(const char* text, int32_t length, bool resultWanted);

// With STRONG: where the piece is, and where it will be when its moves land.
// Every "TOP" notice is one fall step, so the rows the piece has fallen
// since a reading are counted, not asked. The fall steps a job's moves then
// take to land are measured on each piece's first move: the game answers it
// after the tick notices of the fall steps before it, on the same connection.
uint32_t TicksSeen = 0;  // "TOP" notices so far

// A reading in one exchange: "BOARD", "P", "X" and "Y" posted back to back,
// their returns taken in whatever order they come. A post that fails, or a
// "P" outside 0..18, drops the reading: no job comes of it.
constexpr int32_t ReadingParts = 4;
const char* const PartText[ReadingParts] = {"BOARD", "P", "X", "Y"};
struct Reading {
  RexxMsg* part[ReadingParts];  // posted and not yet returned
  int32_t missing;              // returns still to come; 0: the slot is free
  bool dropped;
  int32_t o, x, y;
  uint32_t ticksAtY;  // TicksSeen at the return of "Y"
  uint64_t order;     // when it was started: the oldest slot is reused
};
constexpr int32_t MaxReadings = 8;
Reading Readings[MaxReadings];
uint64_t ReadingsStarted = 0;

// The job handed over last: the piece's row then, and the tick count then.
int32_t JobRow = 0;
uint32_t JobTicks = 0;
bool Researched = false;  // that job has been searched again from a lower row

// The first move of a result, until its return measures the lag.
bool WatchFirstMove = false;
RexxMsg* FirstMove = nullptr;
uint32_t FirstMoveJobTicks = 0;

// Fall steps from a job's hand-over to the landing of its first move (at
// one a step, to the fall before it), for this game's last pieces; the
// largest is the estimate, so one late arrival counts for a while.
constexpr int32_t LagWindow = 8;
int32_t Lags[LagWindow];
int32_t LagCount = 0, LagNext = 0;

int32_t LagEstimate() {
  int32_t most = 0;
  for (int32_t i = 0; i < LagCount; ++i) most = Lags[i] > most ? Lags[i] : most;
  return most;
}

void MeasureLag() {
  int32_t falls = int32_t(TicksSeen - FirstMoveJobTicks);
  if (!PlayerSettings.FAST) --falls;  // the fall before the first move is the pacing's own
  Lags[LagNext] = falls > 0 ? falls : 0;
  LagNext = (LagNext + 1) % LagWindow;
  if (LagCount < LagWindow) ++LagCount;
}

bool SendMove(const char* text, int32_t length, void*) {
  RexxMsg* posted = PostCommand(text, length, false);
  if (WatchFirstMove) {
    WatchFirstMove = false;
    FirstMove = posted;
    FirstMoveJobTicks = JobTicks;
  }
  return posted != nullptr;
}

// Hands the job over, to be searched from where the piece will be when its
// first move lands: the row it is at now plus the lag.
void HandOver(const Reading& r) {
  PieceOrientation.store(r.o);
  PieceX.store(r.x);
  PieceY.store(r.y);
  JobRow = r.y + int32_t(TicksSeen - r.ticksAtY);
  JobTicks = TicksSeen;
  PieceArrival.store(JobRow + LagEstimate());
  Researched = false;
  ResultWanted = true;
  PostSearchJob();
  CountTraceWakeUp();  // the search task's
  MarkTrace(TraceStep::HandedOver);
}

// The next move of the search task's result, from the piece's record.
bool SendNextMove() {
  PieceRecord piece{PieceOrientation.load(), PieceX.load()};
  bool more = NextMove(BestOrientation, BestColumn, &piece, SendMove, nullptr);
  PieceOrientation.store(piece.orientation);
  PieceX.store(piece.x);
  if (!more) MarkTrace(TraceStep::DropPosted);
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

namespace {
// SendCommand's post, giving the message posted (null: not posted).
RexxMsg* PostCommand(const char* text, int32_t length, bool resultWanted) {
  LastSend = PostResult::NoMemory;
  RexxMsg* message = CreateRexxMsg(PlayerPort, nullptr, PlayerSettings.PORTNAME);
  if (!message) return nullptr;
  message->rm_Args[0] = CreateArgstring(text, size_t(length));
  if (!message->rm_Args[0]) {
    FreeCommand(message);
    return nullptr;
  }
  message->rm_Action = RXCOMM | (resultWanted ? RXFF_RESULT : 0);
  LastSend = PostAndNote(&CommandsOut, PlayerSettings.HOSTNAME, &message->rm_Node);
  if (LastSend == PostResult::Posted) return message;
  FreeCommand(message);
  return nullptr;
}

// STRONG: posts the four commands of a reading back to back.
void StartReading() {
  Reading* r = &Readings[0];
  for (Reading& slot : Readings) {
    if (slot.missing == 0) {
      r = &slot;
      break;
    }
    if (slot.order < r->order) r = &slot;  // all busy: the oldest is forgotten
  }
  *r = {};
  r->order = ++ReadingsStarted;
  for (int32_t i = 0; i < ReadingParts; ++i) {
    r->part[i] = PostCommand(PartText[i], int32_t(std::strlen(PartText[i])), i == 0);
    if (!r->part[i]) {
      r->dropped = true;
      break;
    }
    ++r->missing;
  }
}

// STRONG: the return of a reading's command; false when it is none.
bool TakeReadingReturn(RexxMsg* m) {
  for (Reading& r : Readings)
    for (int32_t i = 0; i < ReadingParts && r.missing > 0; ++i) {
      if (r.part[i] != m) continue;
      r.part[i] = nullptr;
      --r.missing;
      const int32_t value = m->rm_Result1;
      if (i == 0) {
        TakeBoard(m);  // a refused board keeps the last, as without STRONG
      } else if (i == 1) {
        r.o = value;
        if (value < 0 || value >= OrientationCount) r.dropped = true;
      } else if (i == 2) {
        r.x = value;
      } else {
        r.y = value;
        r.ticksAtY = TicksSeen;
      }
      if (r.missing == 0 && !r.dropped) HandOver(r);
      return true;
    }
  return false;
}

// STRONG, at the done signal: a piece that has fallen past the row the job
// was searched from before any move went out is searched again, once, from
// where it will be now.
bool SearchAgainIfLate() {
  const int32_t lag = LagEstimate(), fallen = int32_t(TicksSeen - JobTicks);
  if (Researched || fallen <= lag) return false;
  Researched = true;
  PieceArrival.store(JobRow + fallen + lag);
  PostSearchJob();
  CountTraceWakeUp();  // the search task's
  return true;
}
}  // namespace

bool SendCommand(const char* text, int32_t length, bool resultWanted) {
  return PostCommand(text, length, resultWanted) != nullptr;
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
  if (m == FirstMove) {
    FirstMove = nullptr;
    MeasureLag();
  }
  if (STRONG && (TakeReadingReturn(m) || IsText(text, "BOARD") || IsText(text, "P") || IsText(text, "X") ||
                 IsText(text, "Y"))) {
    // A reading's return, or one of a reading forgotten: nothing more.
  } else if (IsText(text, "P")) {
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
    CountTraceWakeUp();  // the search task's
    MarkTrace(TraceStep::HandedOver);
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
    if (STRONG) StartReading();
    else SendCommand("BOARD", 5, true);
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
  bool newPiece = false;
  m->rm_Result1 = 0;
  m->rm_Result2 = nullptr;
  if (IsWord(rest, "TOP")) {
    ++TicksSeen;
    if (MovesPending) MovesPending = SendNextMove();
  } else if (IsWord(rest, "NEWP") || IsWord(rest, "START")) {
    newPiece = true;
    MarkTrace(TraceStep::Notice);
    if (STRONG && IsWord(rest, "START")) LagCount = LagNext = 0;  // a new game: its own lag
    if (STRONG) StartReading();
    else SendCommand("BOARD", 5, true);
    MarkTrace(TraceStep::ReadingPosted);
    MovesPending = false;
    WatchFirstMove = false;
    ResultWanted = false;  // a result still to come belongs to the old piece
  } else if (IsWord(rest, "QUIT")) {
    ReplyMsg(message);
    return true;
  } else {
    m->rm_Result1 = RC_WARN;
  }
  ReplyMsg(message);
  if (newPiece) MarkTrace(TraceStep::NoticeReplied);
  return false;
}

void HandleResult() {
  if (!ResultWanted) return;  // a stale job's result: not carried out
  if (STRONG && SearchAgainIfLate()) return;
  ResultWanted = false;
  MarkTrace(TraceStep::DoneSeen);
  WatchFirstMove = STRONG != 0;
  if (PlayerSettings.FAST) {
    while (SendNextMove()) {
    }
  } else {
    MovesPending = true;
  }
}
