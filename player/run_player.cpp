#include "player/run_player.h"

#include "messaging/exec.h"
#include "messaging/rexx.h"

#include <cstdio>
#include "platform/commodities.h"
#include "platform/dos.h"
#include "platform/timer.h"
#include "player/game_link.h"
#include "player/startup.h"
#include "player/trace.h"
#include "search/search_task.h"

// Forbid is the Player's one lock (search task creation and its handle, job
// hand-over, each look-up and post); nothing here takes another.
namespace {
MsgPort* BrokerPort = nullptr;
CxObj* Broker = nullptr;
int8_t GoneBit = -1;     // the game's program left the bus
int8_t BusLostBit = -1;  // this process lost the bus
int8_t NameBit = -1;     // the program holding the Player port's name left the bus
bool PortQueued = false; // another program held the name when the port was made public

uint32_t Bit(int8_t bit) { return bit >= 0 ? 1u << bit : 0; }

NewBroker BrokerRecord = {NB_VERSION, "Stakko Player", "Player " STAKKO_VERSION, "Plays Stakko", 0, 0, 0, nullptr, 0};

uint32_t PortSignal(const MsgPort* port) { return 1u << port->mp_SigBit; }

// Takes every queued message: a return is released, anything else is
// answered with 10. Once the port is no longer public, a return still queued
// (only after SIGF_ABORT cut the collecting short) is so released, never
// replied back to the port itself.
void EmptyPlayerPort() {
  while (Message* m = GetMsg(PlayerPort)) {
    if (m->mn_Node.ln_Type == NT_REPLYMSG) {
      ReleaseReturn(m);
    } else {
      reinterpret_cast<RexxMsg*>(m)->rm_Result1 = RC_ERROR;
      ReplyMsg(m);
    }
  }
}

// How long the tear-down waits for the commands still out: a game that is
// stopped (rather than gone) would otherwise hold the Player for ever.
constexpr uint32_t ReturnsWaitSeconds = 5;

// Every command still out comes back before we go, unless a second break
// (SIGF_ABORT) says not to wait, or 5 seconds pass (said on standard
// error). The port stays public meanwhile, so notices the game sends get 10
// rather than being lost. Without a timer (no memory) the wait has no limit.
void CollectReturns() {
  EmptyPlayerPort();
  if (PendingReplies <= 0) return;
  MsgPort* timerPort = CreateMsgPort();
  auto* timer = timerPort ? reinterpret_cast<timerequest*>(CreateIORequest(timerPort, sizeof(timerequest))) : nullptr;
  bool timed = timer && OpenDevice("timer.device", UNIT_MICROHZ, &timer->tr_node, 0) == 0;
  if (timed) {
    timer->tr_node.io_Command = TR_ADDREQUEST;
    timer->tr_time = {ReturnsWaitSeconds, 0};
    SendIO(&timer->tr_node);
  }
  const uint32_t timeUp = timed ? PortSignal(timerPort) : 0;
  while (PendingReplies > 0) {
    uint32_t got = Wait(PortSignal(PlayerPort) | SIGF_ABORT | timeUp);
    EmptyPlayerPort();
    if (PendingReplies <= 0 || (got & SIGF_ABORT)) break;
    if ((got & timeUp) && CheckIO(&timer->tr_node)) {
      std::fprintf(stderr, "stakko-player: Stakko did not answer within %u seconds; the Player ends without waiting\n",
                   unsigned(ReturnsWaitSeconds));
      break;
    }
  }
  if (timed) {
    AbortIO(&timer->tr_node);
    WaitIO(&timer->tr_node);
    CloseDevice(&timer->tr_node);
  }
  DeleteIORequest(timer ? &timer->tr_node : nullptr);
  DeleteMsgPort(timerPort);
}

// The Player port, the broker port, the broker (active), the Player port
// made public, the signals of the game's and the bus's going, and the search
// task, in this order; false at the first failure, which has been shown.
bool OpenPlayer() {
  PlayerPort = CreateMsgPort();
  if (PlayerPort) BrokerPort = CreateMsgPort();
  if (!BrokerPort) {
    ReportError("No memory.");
    return false;
  }
  BrokerRecord.nb_Pri = PlayerSettings.CXPRI;
  BrokerRecord.nb_Port = BrokerPort;
  Broker = CxBroker(&BrokerRecord, nullptr);
  if (!Broker) {
    ReportError("Can't create broker.");
    return false;
  }
  ActivateCxObj(Broker, 1);
  PlayerPort->mp_Node.ln_Pri = 2;
  PlayerPort->mp_Node.ln_Name = PlayerSettings.PORTNAME;
  AddPort(PlayerPort);  // a port that cannot be public still gets the returns
  PortQueued = PublicPortQueued(PlayerPort);
  if (PortQueued) SayPortInUse(PlayerSettings.PORTNAME);
  // Without these bits the Player still plays; it only cannot tell that the
  // game or the bus went away.
  GoneBit = AllocSignal(-1);
  BusLostBit = AllocSignal(-1);
  if (BusLostBit >= 0) WatchSessionBus(1u << BusLostBit);
  if (!StartSearchTask()) {
    ReportError("Can't create search task.");
    return false;
  }
  return true;
}

// The one tear-down, after a run and after a failed set-up alike; each part
// only when it was made. The search task is told to stop first, but is
// awaited only once every command still out has come back, so the two ends
// overlap; the boards it reads are freed once it has ended. The rest goes in
// the reverse of its making. Deleting the Player port cancels any call of
// ours still out (only after SIGF_ABORT), so the commands left are freed
// after it.
void ClosePlayer() {
  StopSearchTask();
  CollectReturns();
  AwaitSearchTaskEnd();
  SetSearchBlock(nullptr);
  FreeVec(SearchBlock);
  SearchBlock = nullptr;
  FreeSignal(BusLostBit);  // the watches stay, told to no one
  FreeSignal(GoneBit);
  FreeSignal(NameBit);
  BusLostBit = GoneBit = NameBit = -1;
  RemPort(PlayerPort);
  EmptyPlayerPort();
  DeleteCxObj(Broker);
  Broker = nullptr;
  while (Message* m = GetMsg(BrokerPort)) ReplyMsg(m);
  DeleteMsgPort(BrokerPort);
  BrokerPort = nullptr;
  DeleteMsgPort(PlayerPort);
  PlayerPort = nullptr;
  FreeUnreturnedCommands();
}

// Handles every message at the Player port, counted in *taken; true when
// the Player is to end.
bool TakePlayerPort(int32_t* taken = nullptr) {
  while (Message* m = GetMsg(PlayerPort)) {
    if (taken) ++*taken;
    bool end = m->mn_Node.ln_Type == NT_REPLYMSG ? HandleReply(m) : HandleNotice(m);
    if (end) return true;
  }
  return false;
}

// With STRONG a result is carried out only once everything that has
// arrived at the Player port has been taken in: a "NEWP" there, in this
// batch or behind it, drops the reading, and its "TOP" notices are fall
// steps the piece has made. The first empty GetMsg after a Wait does not
// read the connection again (the Wait has); every later one does, so the
// port is taken again, batch after batch, until a look finds nothing. A
// port that never empties (a script posting without pause) holds a result
// no longer than this many looks, and a break stops the looking at once,
// so that the break is seen.
constexpr int32_t MostLooksBeforeAResult = 64;
bool TakePortThenResults() {
  if (TakePlayerPort()) return true;
  for (int32_t looks = 0; ResultDue(); ++looks) {
    int32_t taken = 0;
    const bool broken = (SetSignal(0, 0) & SIGBREAKF_CTRL_C) != 0;
    if (looks < MostLooksBeforeAResult && !broken && TakePlayerPort(&taken)) return true;
    if (taken == 0) HandleResult();
  }
  return false;
}

// A Player queued behind another port of its name would only take that
// one's game away from it: the game sends the notices of its "CONNECT" to
// the name's owner, and its "DISCONNECT" ends the other's link for good. So
// it connects once its port holds the name, when the programs before it
// have gone; a break or the commodity's kill ends it before (false then).
// Where it cannot tell who holds the name, it goes on as before.
bool AwaitPortName() {
  if (!PortQueued) return true;
  if (NameBit < 0) NameBit = AllocSignal(-1);
  const uint32_t taken = Bit(NameBit), lost = Bit(BusLostBit);
  while (taken) {
    Forbid();
    MsgPort* holder = FindPort(PlayerSettings.PORTNAME);
    Permit();
    if (!holder || holder == PlayerPort || !WatchPortOwner(holder, taken)) return true;
    const uint32_t got = Wait(taken | lost | SIGBREAKF_CTRL_C | PortSignal(BrokerPort));
    if (got & SIGBREAKF_CTRL_C) return false;
    while (Message* m = GetMsg(BrokerPort)) {
      auto* cx = reinterpret_cast<CxMsg*>(m);
      const bool kill = CxMsgType(cx) == CXM_COMMAND && CxMsgID(cx) == CXCMD_KILL;
      ReplyMsg(m);
      if (kill) return false;
    }
    if (got & lost) return true;  // the link's start says what it finds
  }
  return true;
}

// Sleeps until the broker port, the Player port, a break, the done signal or
// the news that the game or the bus went away wakes it; returns when the
// Player is to end.
void EventLoop() {
  if (!AwaitPortName() || !StartLink(Bit(GoneBit))) return;
  const uint32_t gone = Bit(GoneBit) | Bit(BusLostBit);
  const uint32_t mask = PortSignal(BrokerPort) | PortSignal(PlayerPort) | SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F | gone;
  for (;;) {
    uint32_t got = Wait(mask);
    if (got & SIGBREAKF_CTRL_C) {
      SendCommand("DISCONNECT", 10, false);
      return;
    }
    while (Message* m = GetMsg(BrokerPort)) {
      auto* cx = reinterpret_cast<CxMsg*>(m);
      uint32_t type = CxMsgType(cx);
      int32_t id = CxMsgID(cx);
      ReplyMsg(m);
      if (type == CXM_COMMAND && id == CXCMD_KILL) {
        SendCommand("DISCONNECT", 10, false);
        return;
      }
      // Every other command, disable and enable among them, changes nothing.
    }
    if (STRONG) {
      if (got & SIGBREAKF_CTRL_F) NoteDoneSignal();
      if (TakePortThenResults()) return;
    } else {
      // The done signal first, then the port's messages, as the plain
      // Player's wake-up goes.
      if (got & SIGBREAKF_CTRL_F) {
        NoteDoneSignal();
        HandleResult();
      }
      if (TakePlayerPort()) return;
    }
    if (got & gone) {
      // The game may have said "QUIT" just before it went: what came first
      // is read first (a second look, since the first read what the Wait
      // saw). Then it is like "QUIT" without a notice: nobody to say goodbye to.
      if (TakePlayerPort()) return;
      LoseGame((got & Bit(BusLostBit)) != 0);
      return;
    }
  }
}

}  // namespace

int32_t RunPlayer() {
  int32_t exitCode = RETURN_WARN;
  OpenTrace();
  if (OpenPlayer()) {
    EventLoop();
    // A link that could not be made is a failed set-up: it has been shown.
    if (!LinkFailed) exitCode = RETURN_OK;
  }
  ClosePlayer();
  CloseTrace();
  return exitCode;
}
