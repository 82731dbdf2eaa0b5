#include "player/game_link.h"

#include <cstdio>
#include <cstring>

#include "messaging/exec.h"
#include "messaging/posting.h"
#include "messaging/rexx.h"
#include "platform/utility.h"
#include "player/link_session.h"
#include "player/startup.h"
#include "player/trace.h"
#include "search/search_task.h"

MsgPort* PlayerPort = nullptr;
uint8_t* SearchBlock = nullptr;
bool LinkFailed = false;

namespace {
// The link's record of the pieces and their transitions (link_session.h).
LinkSession Session;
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

// The tags of the commands out that have one (a reading's four with STRONG,
// the first move of a result): given back with their returns. Those of an
// earlier piece's reading lead to nothing and make room first.
struct Tagged {
  RexxMsg* message;  // null: a free slot
  CommandTag tag;
};
constexpr int32_t TagSlots = 16;
Tagged TaggedOut[TagSlots];
int32_t NextTagSlot = 0;

void NoteTag(RexxMsg* message, const CommandTag& tag) {
  int32_t slot = -1;
  for (int32_t i = 0; i < TagSlots && slot < 0; ++i)
    if (!TaggedOut[i].message) slot = i;
  for (int32_t i = 0; i < TagSlots && slot < 0; ++i)
    if (!TaggedOut[i].tag.firstMove && TaggedOut[i].tag.piece != Session.piece.number) slot = i;
  if (slot < 0) slot = NextTagSlot = (NextTagSlot + 1) % TagSlots;  // all live: the oldest goes untold
  TaggedOut[slot] = {message, tag};
}

// The tag of a command come back, no longer kept; none (piece 0) when it had
// none.
CommandTag TakeTag(const RexxMsg* message) {
  for (Tagged& t : TaggedOut)
    if (t.message == message) {
      t.message = nullptr;
      return t.tag;
    }
  return {};
}

// The return being handled, for a KeepBoard; and whether a Fail came of it.
RexxMsg* Handling = nullptr;
bool FailedNow = false;

// Results waiting to be carried out: the search task's (its done signal
// came), or the main task's own search's.
bool TaskResultDue = false;
bool HereResultDue = false;
SearchTaskResult HereResult;

bool FailLink(const char* reason);
bool FailLink();
void TakeBoard(RexxMsg* message);

// Carries out one command of the session.
bool CarryOut(const LinkCommand& c, void*) {
  switch (c.kind) {
    case LinkCommandKind::Post: {
      RexxMsg* posted = PostCommand(c.text, c.length, c.resultWanted);
      if (posted && c.tag.piece != 0) NoteTag(posted, c.tag);
      return posted != nullptr;
    }
    case LinkCommandKind::KeepBoard:
      if (Handling) TakeBoard(Handling);
      return true;
    case LinkCommandKind::Search: {
      const SearchTaskJob job{c.job.piece, c.job.orientation, c.job.row, c.job.x, c.job.arrival};
      if (SearchesOnMainTask()) {
        HereResult = SearchOnMainTask(job);
        HereResultDue = true;
      } else {
        PostSearchJob(job);  // drops an earlier job's done signal not yet seen
        TaskResultDue = false;
        CountTraceWakeUp();  // the search task's
      }
      return true;
    }
    case LinkCommandKind::Trace:
      MarkTrace(c.step);
      return true;
    case LinkCommandKind::Fail:
      FailedNow = FailLink();
      return true;
  }
  return true;
}

void Step(const LinkEvent& event) { StepSession(&Session, event, {CarryOut, nullptr}); }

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
}  // namespace

bool SendCommand(const char* text, int32_t length, bool resultWanted) {
  return PostCommand(text, length, resultWanted) != nullptr;
}

bool StartLink(uint32_t gameGone) {
  // PendingReplies is 0: nothing has been posted before.
  Session = StartSession(STRONG != 0, PlayerSettings.FAST);
  for (Tagged& t : TaggedOut) t = {};
  TaskResultDue = HereResultDue = false;
  LinkFailed = false;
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
  if (!Session.linked) {
    FailLink(busLost ? "The session bus went away." : "Stakko went away.");
    return;
  }
  std::fputs(busLost ? "stakko-player: the session bus went away; the Player ends\n"
                     : "stakko-player: Stakko went away, with no \"QUIT\" to this Player; the Player ends\n",
             stderr);
}

void ReleaseReturn(Message* message) {
  auto* m = reinterpret_cast<RexxMsg*>(message);
  TakeTag(m);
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
  if (SearchBlock && (IsText(text, "COLUMNS") || IsText(text, "ROWS"))) {
    // The size is set once: the search reads it with the block made for it.
  } else if (IsText(text, "COLUMNS")) {
    Columns = value;
    if (!SendCommand("ROWS", 4, false)) end = FailLink();
  } else if (IsText(text, "ROWS")) {
    Rows = value;
    if (const char* reason = MakeSearchBlock()) end = FailLink(reason);
    else if (!SendConnect()) end = FailLink();
  } else {
    LinkEvent event;
    event.kind = text && std::strncmp(text, "CONNECT", 7) == 0 ? LinkEventKind::Connected : LinkEventKind::Return;
    event.text = text;
    event.value = value;
    event.tag = TakeTag(m);
    Handling = m;
    FailedNow = false;
    Step(event);
    Handling = nullptr;
    end = FailedNow;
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
  LinkEvent event;
  if (IsWord(rest, "TOP")) {
    event.kind = LinkEventKind::Tick;
    Step(event);
  } else if (IsWord(rest, "NEWP") || IsWord(rest, "START")) {
    newPiece = true;
    event.kind = IsWord(rest, "NEWP") ? LinkEventKind::NewPiece : LinkEventKind::NewGame;
    Step(event);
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

void NoteDoneSignal() { TaskResultDue = true; }

bool ResultDue() { return TaskResultDue || HereResultDue; }

void HandleResult() {
  SearchTaskResult result;
  if (TaskResultDue) {
    TaskResultDue = false;
    result = TakeSearchResult();
  } else if (HereResultDue) {
    HereResultDue = false;
    result = HereResult;
  } else {
    return;
  }
  LinkEvent event;
  event.kind = LinkEventKind::Result;
  event.piece = result.piece;
  event.orientation = result.orientation;
  event.column = result.column;
  event.lockedFirst = result.lockedFirst;
  Step(event);
}
