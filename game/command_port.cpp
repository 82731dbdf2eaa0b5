#include "game/command_port.h"

#include <cstring>
#include <vector>

#include "game/main_loop.h"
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
char* TickNoticeText = nullptr;
int32_t PendingNotices = 0;

namespace {
// Notices posted and not yet back, so that an exit cut short by SIGF_ABORT
// can still cancel and free them before their reply port goes.
std::vector<RexxMsg*> NoticesOut;

void ForgetNotice(RexxMsg* notice) {
  for (size_t i = 0; i < NoticesOut.size(); ++i)
    if (NoticesOut[i] == notice) {
      NoticesOut[i] = NoticesOut.back();
      NoticesOut.pop_back();
      return;
    }
}

void FreeNotice(RexxMsg* notice) {
  if (notice->rm_Args[0] != TickNoticeText) DeleteArgstring(notice->rm_Args[0]);
  DeleteRexxMsg(notice);
}

void FreeReturnedNotice(RexxMsg* notice) {
  ForgetNotice(notice);
  FreeNotice(notice);
  --PendingNotices;
}

// Posts a notice whose text is already in place; false when no client port
// of that name exists now.
bool PostNotice(RexxMsg* notice) {
  Forbid();
  MsgPort* client = FindPort(ClientName);
  if (client) PutMsg(client, &notice->rm_Node);
  Permit();
  if (!client) return false;
  ++PendingNotices;
  NoticesOut.push_back(notice);
  return true;
}

RexxMsg* MakeNotice() {
  if (!ClientName || !RexxSysBase) return nullptr;
  RexxMsg* notice = CreateRexxMsg(CommandPort, nullptr, CommandPort->mp_Node.ln_Name);
  if (notice) notice->rm_Action = RXCOMM;
  return notice;
}

// A command matches when its text, after the leading control characters and
// blanks, equals the name ignoring case. The compare stops at the first zero
// byte of either side, so "LEFT\0junk" is "LEFT": every text, the client name
// of "CONNECT" included, ends at its first zero.
bool Is(const char* rest, const char* command) { return Stricmp(rest, command) == 0; }

void Connect(RexxMsg* m, const char* rest) {
  // "CONNECT", one character skipped (normally a blank), blanks and tabs,
  // then the name to the end. "CONNECT" alone names the empty text.
  const char* name = rest + 7;
  if (*name) ++name;
  while (*name == ' ' || *name == '\t') ++name;
  size_t length = std::strlen(name);
  char* copy = static_cast<char*>(AllocVec(length + 1, MEMF_PUBLIC));
  if (!copy) {
    m->rm_Result1 = RC_WARN;
    return;
  }
  std::memcpy(copy, name, length + 1);
  FreeVec(ClientName);
  ClientName = copy;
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
  PendingNotices = 0;
  TickNoticeText = nullptr;
  ClientName = nullptr;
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
  if (!ClientName || !RexxSysBase) return;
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
  const char* t = m->rm_Args[0] ? m->rm_Args[0] : "";
  while (uint8_t(*t) >= 1 && uint8_t(*t) <= 32) ++t;
  m->rm_Result1 = 0;
  m->rm_Result2 = nullptr;
  if (!RexxSysBase) RexxSysBase = OpenLibrary("rexxsyslib.library", 0);

  if (!m->rm_Args[0]) m->rm_Result1 = RC_WARN;
  else if (Is(t, "LEFT")) position->x -= 1;
  else if (Is(t, "RIGHT")) position->x += 1;
  else if (Is(t, "ROT")) position->orientation = stakko::Orientations[position->orientation].next;
  else if (Is(t, "DROP")) position->y = DropRow(position->orientation, position->x, position->y);
  else if (Is(t, "P")) m->rm_Result1 = position->orientation;
  else if (Is(t, "X")) m->rm_Result1 = position->x;
  else if (Is(t, "Y")) m->rm_Result1 = position->y;
  else if (Is(t, "BOARD")) ReturnBoard(m);
  else if (Is(t, "COLUMNS")) m->rm_Result1 = COLUMNS;
  else if (Is(t, "ROWS")) m->rm_Result1 = ROWS;
  else if (Strnicmp(t, "CONNECT", 7) == 0) Connect(m, t);
  else if (Is(t, "TOP")) TickNotices = ClientName != nullptr;
  else if (Is(t, "DISCONNECT")) {
    TickNotices = false;
    FreeVec(ClientName);
    ClientName = nullptr;
  } else if (Is(t, "PAUSE")) {
    Paused = true;
    StopFallTimer();
  } else if (Is(t, "CONTINUE")) {
    Paused = false;
    StartFallTimer();
  } else if (Is(t, "RESTART")) {
    StartGame(&position->orientation, &position->x, &position->y);
    *before = *position;
  } else if (Is(t, "QUIT")) {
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
  FreeVec(ClientName);
  ClientName = nullptr;
  if (NoticesOut.empty()) {  // else CloseCommandPort frees it after them
    DeleteArgstring(TickNoticeText);
    TickNoticeText = nullptr;
  }
}

void CloseCommandPort() {
  RemPort(CommandPort);
  RefuseQueued();
  // Left by SIGF_ABORT: their calls are cancelled as they are freed, so no
  // reply can reach the port after it is gone.
  for (RexxMsg* notice : NoticesOut) FreeNotice(notice);
  NoticesOut.clear();
  PendingNotices = 0;
  DeleteArgstring(TickNoticeText);
  TickNoticeText = nullptr;
  DeleteMsgPort(CommandPort);
  CommandPort = nullptr;
}
