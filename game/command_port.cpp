#include "game/command_port.h"

#include <cstring>

#include "game/main_loop.h"
#include "game/trace.h"
#include "messaging/posting.h"
#include "messaging/rexx.h"
#include "pieces/pieces.h"
#include "platform/utility.h"
#include "rules/board.h"
#include "rules/game.h"
#include "rules/settings.h"

MsgPort* CommandPort = nullptr;
Library* RexxSysBase = nullptr;
char* ClientName = nullptr;
bool TickNotices = false;

namespace {
// The client's name, watched for its owner from its "CONNECT" on: a notice
// goes to the owner without a look-up, and a notice to a name without an
// owner is dropped at no cost. Ended with the connection.
PortWatch* ClientWatch = nullptr;

constexpr uint32_t NoticeWaitSeconds = 2;  // the longest exit wait for notices out

char* TickNoticeText = nullptr;  // the shared "TOP" argstring, made on first use

// Notices posted and not yet back, so that an exit cut short by SIGF_ABORT
// can still cancel and free them before their reply port goes.
SentMessages NoticesOut;
// Notices posted and not yet returned: the length of that list.
const int32_t& PendingNotices = NoticesOut.count;

void FreeNotice(RexxMsg* notice) {
  if (notice->rm_Args[0] != TickNoticeText) DeleteArgstring(notice->rm_Args[0]);
  DeleteRexxMsg(notice);
}

void FreeReturnedNotice(RexxMsg* notice) {
  ForgetSent(&NoticesOut, &notice->rm_Node);
  FreeNotice(notice);
}

// Posts a notice whose text is already in place to the client port; false
// when it did not go out (the name has no owner now, no memory for its
// record).
bool PostNotice(RexxMsg* notice) {
  TraceNotice(notice->rm_Args[0]);
  return PostAndNote(&NoticesOut, ClientWatch, &notice->rm_Node) == PostResult::Posted;
}

RexxMsg* MakeNotice() {
  if (!ClientWatch || !RexxSysBase) return nullptr;
  RexxMsg* notice = CreateRexxMsg(CommandPort, nullptr, CommandPort->mp_Node.ln_Name);
  if (notice) notice->rm_Action = RXCOMM;
  return notice;
}

// The client's name and its watch go.
void EndConnection() {
  UnwatchPortName(ClientWatch);
  ClientWatch = nullptr;
  FreeVec(ClientName);
  ClientName = nullptr;
}

void Connect(RexxMsg* m, const char* rest) {
  // "CONNECT", one character skipped (normally a blank), blanks and tabs,
  // then the name to the end. "CONNECT" alone names the empty text.
  const char* name = rest + 7;
  if (*name) ++name;
  while (*name == ' ' || *name == '\t') ++name;
  size_t length = std::strlen(name);
  char* copy = static_cast<char*>(AllocVec(length + 1, MEMF_PUBLIC));
  PortWatch* watch = copy ? WatchPortName(name, CommandPort) : nullptr;
  if (!watch) {
    FreeVec(copy);
    m->rm_Result1 = RC_WARN;
    return;
  }
  std::memcpy(copy, name, length + 1);
  EndConnection();
  ClientName = copy;
  ClientWatch = watch;
}

void ReturnBoard(RexxMsg* m) {
  if (!(m->rm_Action & RXFF_RESULT)) {
    m->rm_Result1 = RC_WARN;
    return;
  }
  if (!RexxSysBase) return;
  m->rm_Result2 = CreateArgstring(reinterpret_cast<const char*>(Board), size_t(COLUMNS) * size_t(ROWS));
  if (!m->rm_Result2) m->rm_Result1 = RC_ERROR;
}
}  // namespace

void ResetClientState() {
  // No notice is out before the loop has run: the list is empty.
  TickNoticeText = nullptr;
  ClientName = nullptr;
  ClientWatch = nullptr;
  TickNotices = false;
}

void SendNotice(const char* text, int32_t length) {
  RexxMsg* notice = MakeNotice();
  if (!notice) return;
  notice->rm_Args[0] = CreateArgstring(text, size_t(length));
  if (!notice->rm_Args[0]) {
    DeleteRexxMsg(notice);
    return;
  }
  if (!PostNotice(notice)) {
    DeleteArgstring(notice->rm_Args[0]);
    DeleteRexxMsg(notice);
  }
}

void SendTickNotice() {
  if (!ClientWatch || !RexxSysBase) return;
  if (!TickNoticeText) TickNoticeText = CreateArgstring("TOP", 3);
  if (!TickNoticeText) return;  // the next tick tries again
  RexxMsg* notice = MakeNotice();
  if (!notice) return;
  notice->rm_Args[0] = TickNoticeText;
  if (!PostNotice(notice)) DeleteRexxMsg(notice);
}

PortMessage HandlePortMessage(Message* message, PiecePosition* position, PiecePosition* before) {
  auto* m = reinterpret_cast<RexxMsg*>(message);
  if (message->mn_Node.ln_Type == NT_REPLYMSG) {
    FreeReturnedNotice(m);
    return PortMessage::ReturnedNotice;
  }
  // A command matches when the rest of its text equals the name ignoring
  // case. The compare stops at the first zero byte of either side, so
  // "LEFT\0junk" is "LEFT": every text, the client name of "CONNECT"
  // included, ends at its first zero.
  const char* t = SkipLeadingBlanks(m->rm_Args[0]);
  m->rm_Result1 = 0;
  m->rm_Result2 = nullptr;
  if (!RexxSysBase) RexxSysBase = OpenLibrary("rexxsyslib.library", 0);

  if (!m->rm_Args[0]) m->rm_Result1 = RC_WARN;
  else if (IsWord(t, "LEFT")) position->x -= 1;
  else if (IsWord(t, "RIGHT")) position->x += 1;
  else if (IsWord(t, "ROT")) position->orientation = stakko::Orientations[position->orientation].next;
  else if (IsWord(t, "DROP")) position->y = DropRow(position->orientation, position->x, position->y);
  else if (IsWord(t, "P")) m->rm_Result1 = position->orientation;
  else if (IsWord(t, "X")) m->rm_Result1 = position->x;
  else if (IsWord(t, "Y")) m->rm_Result1 = position->y;
  else if (IsWord(t, "BOARD")) ReturnBoard(m);
  else if (IsWord(t, "COLUMNS")) m->rm_Result1 = COLUMNS;
  else if (IsWord(t, "ROWS")) m->rm_Result1 = ROWS;
  else if (Strnicmp(t, "CONNECT", 7) == 0) Connect(m, t);
  else if (IsWord(t, "TOP")) TickNotices = ClientName != nullptr;
  else if (IsWord(t, "DISCONNECT")) {
    TickNotices = false;
    EndConnection();
  } else if (IsWord(t, "PAUSE")) {
    Paused = true;
    StopFallTimer();
  } else if (IsWord(t, "CONTINUE")) {
    Paused = false;
    StartFallTimer();
  } else if (IsWord(t, "RESTART")) {
    StartGame(&position->orientation, &position->x, &position->y);
    *before = *position;
  } else if (IsWord(t, "QUIT")) {
    return PortMessage::Quit;
  } else {
    m->rm_Result1 = RC_WARN;
  }
  return PortMessage::Command;
}

namespace {
// Takes every queued message: returned notices are freed, commands refused.
void RefuseQueued() {
  while (Message* message = GetMsg(CommandPort)) {
    auto* m = reinterpret_cast<RexxMsg*>(message);
    if (message->mn_Node.ln_Type == NT_REPLYMSG) {
      FreeReturnedNotice(m);
      continue;
    }
    m->rm_Result1 = RC_ERROR;
    m->rm_Result2 = nullptr;
    TraceCommand(message);
    ReplyMsg(message);
  }
}
}  // namespace

void AwaitNotices(timerequest* timer) {
  RefuseQueued();
  if (PendingNotices <= 0) return;
  timer->tr_node.io_Command = TR_ADDREQUEST;
  timer->tr_time = {NoticeWaitSeconds, 0};
  SendIO(&timer->tr_node);
  const uint32_t mask = (1u << CommandPort->mp_SigBit) | (1u << timer->tr_node.io_Message.mn_ReplyPort->mp_SigBit) |
                        SIGBREAKF_CTRL_C | SIGF_ABORT;
  while (PendingNotices > 0) {
    uint32_t got = Wait(mask);
    RefuseQueued();
    if ((got & (SIGBREAKF_CTRL_C | SIGF_ABORT)) || CheckIO(&timer->tr_node)) break;
  }
  AbortIO(&timer->tr_node);  // nothing when it has come back already
  WaitIO(&timer->tr_node);
}

void FreeClientState() {
  EndConnection();
  if (PendingNotices == 0) {  // else CloseCommandPort frees it after them
    DeleteArgstring(TickNoticeText);
    TickNoticeText = nullptr;
  }
}

void CloseCommandPort() {
  RemPort(CommandPort);
  RefuseQueued();
  // Left by SIGF_ABORT: their calls are cancelled as they are freed, so no
  // reply can reach the port after it is gone.
  while (Message* notice = TakeUnreturned(&NoticesOut)) FreeNotice(reinterpret_cast<RexxMsg*>(notice));
  DeleteArgstring(TickNoticeText);
  TickNoticeText = nullptr;
  DeleteMsgPort(CommandPort);
  CommandPort = nullptr;
}
