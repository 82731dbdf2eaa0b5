#include "game/main_loop.h"

#include <cstdio>

#include "game/command_port.h"
#include "game/run_game.h"
#include "game/trace.h"
#include "messaging/rexx.h"
#include "pieces/pieces.h"
#include "platform/intuition.h"
#include "platform/program.h"
#include "platform/timer.h"
#include "rules/board.h"
#include "rules/game.h"
#include "rules/score.h"

bool Paused = false;

namespace {
bool TimerOut = false;  // a send of the fall timer is outstanding

// Vanilla keys: character codes.
constexpr uint16_t KeyEsc = 27, KeySpace = 32, KeyPlus = 43, KeyMinus = 45, KeySlash = 47;
constexpr uint16_t KeyLeft4 = 52, KeyRotate5 = 53, KeyRight6 = 54, KeyPause = 112;
// Raw keys.
constexpr uint16_t RawCursorLeft = 0x4F, RawCursorRight = 0x4E, RawCursorDown = 0x4D;

void Rotate(PiecePosition* p) { p->orientation = stakko::Orientations[p->orientation].next; }

// Acts on one window message; false when the game is to end.
bool HandleWindowMessage(const IntuiMessage* msg, PiecePosition* p, PiecePosition* before) {
  if (msg->Class == IDCMP_CLOSEWINDOW) return false;
  if (msg->Class == IDCMP_VANILLAKEY) {
    switch (msg->Code) {
      case KeyEsc: return false;
      case KeySpace:
        if (Running) {
          p->y = DropRow(p->orientation, p->x, p->y);
        } else if (!GameFinished) {  // a finished game has no fall to start
          Running = 1;
          StartFallTimer();
        }
        break;
      // The level of a finished game is the one it ended at, as the title
      // and its record show it; the next game starts at LEVEL anyway.
      case KeyPlus:
        if (GameFinished) break;
        if (Level <= 16) ++Level;
        ShowScore();
        break;
      case KeyMinus:
        if (GameFinished) break;
        if (Level > 0) --Level;
        ShowScore();
        break;
      case KeySlash:
        StartGame(&p->orientation, &p->x, &p->y);
        *before = *p;
        break;
      case KeyLeft4: p->x -= 1; break;
      case KeyRotate5: Rotate(p); break;
      case KeyRight6: p->x += 1; break;
      case KeyPause:
        if (Paused) StartFallTimer();
        else StopFallTimer();
        Paused = !Paused;
        break;
      default: break;
    }
  } else if (msg->Class == IDCMP_RAWKEY) {
    switch (msg->Code) {  // releases carry 0x80 and match nothing here
      case RawCursorLeft: p->x -= 1; break;
      case RawCursorRight: p->x += 1; break;
      case RawCursorDown: Rotate(p); break;
      default: break;
    }
  }
  return true;
}

// After a key or a command: a paused game puts the piece back.
void Settle(const PiecePosition& before, PiecePosition* p) {
  if (Paused) {
    *p = before;
    return;
  }
  ResolveMove(before.orientation, before.x, before.y, &p->orientation, &p->x, &p->y);
}
}  // namespace


void SendFallTimerRequest(uint32_t microseconds) {
  FallTimer->tr_node.io_Command = TR_ADDREQUEST;
  FallTimer->tr_time.tv_secs = 0;
  FallTimer->tr_time.tv_micro = microseconds;
  SendIO(&FallTimer->tr_node);
  TimerOut = true;
}

void StartFallTimer() {
  if (!TimerOut && !GameFinished) ArmFallTimer();
}

void StopFallTimer() {
  if (!TimerOut) return;
  AbortIO(&FallTimer->tr_node);
  WaitIO(&FallTimer->tr_node);
  TimerOut = false;
}

namespace {
// Keys, commands and ticks until the game is to end. busLost: the signal
// that says the session bus went away (0 when none could be had).
void RunLoop(uint32_t busLost) {
  uint32_t mask = (1u << TimerPort->mp_SigBit) | (1u << GameWindow->UserPort->mp_SigBit) |
                  (1u << CommandPort->mp_SigBit) | SIGBREAKF_CTRL_C | busLost;
  Paused = false;
  PiecePosition p;
  StartGame(&p.orientation, &p.x, &p.y);
  Running = 0;  // the first game waits for the space key

  for (;;) {
    uint32_t got = Wait(mask);
    if (got & SIGBREAKF_CTRL_C) return;
    if (got & busLost)  // told once a run; no command comes any more
      std::fprintf(stderr, "%s: the session bus went away; the game goes on without its command port\n",
                   ProgramName());

    while (Message* m = GetMsg(GameWindow->UserPort)) {
      PiecePosition before = p;
      bool goOn = HandleWindowMessage(reinterpret_cast<IntuiMessage*>(m), &p, &before);
      ReplyMsg(m);
      if (!goOn) return;
      Settle(before, &p);
    }

    while (Message* m = GetMsg(CommandPort)) {
      PiecePosition before = p;
      PortMessage kind = HandlePortMessage(m, &p, &before);
      if (kind == PortMessage::ReturnedNotice) continue;
      TraceCommand(m);
      ReplyMsg(m);
      if (kind == PortMessage::Quit) return;
      Settle(before, &p);
    }

    while (GetMsg(TimerPort)) {
      TimerOut = false;
      PiecePosition before = p;
      p.y += 1;
      ResolveMove(before.orientation, before.x, before.y, &p.orientation, &p.x, &p.y);
      if (Running) StartFallTimer();
      if (TickNotices) SendTickNotice();
    }
  }
}
}  // namespace

void MainLoop() {
  ResetClientState();
  const int8_t busBit = AllocSignal(-1);
  const uint32_t busLost = busBit >= 0 ? 1u << busBit : 0;
  if (busLost) WatchSessionBus(busLost);
  RunLoop(busLost);
  // The bit stays the watch's for the rest of the run: a loss during the
  // exit wait is then told to no one.
}
