// The command port: commands from any client, notices to the one connected
// client. Runs inside the main loop; SendNotice is also the rules' notice hook.
#pragma once
#include <cstdint>

#include "messaging/exec.h"
#include "platform/libraries.h"
#include "platform/timer.h"

struct PiecePosition {
  int32_t orientation, x, y;
};

// Made public by RunGame under PORTNAME or "STAKKO", priority 2; also the
// reply port of every notice.
extern MsgPort* CommandPort;
extern Library* RexxSysBase;  // opened by the first command, closed at exit

// Client state, reset by ResetClientState at the start of the main loop.
extern char* ClientName;          // private copy of the client port's name, or null
extern bool TickNotices;          // send "TOP" after every tick
void ResetClientState();

// Sends a notice to the connected client, if any; never reports a failure.
void SendNotice(const char* text, int32_t length);
// The "TOP" notice after a tick, sharing one argstring.
void SendTickNotice();

enum class PortMessage { ReturnedNotice, Command, Quit };
// Handles one message taken from the command port. A command gets its
// results written; the caller replies it and settles the move from
// `before` to `position` (RESTART moves `before` to the new piece).
PortMessage HandlePortMessage(Message* message, PiecePosition* position, PiecePosition* before);

// Exit wait: until every notice is back, refusing commands with 10, but at
// most 2 seconds: a client that never replies does not hold the game's end.
// A break (SIGBREAKF_CTRL_C, or SIGF_ABORT after the one that ended the
// game) ends it at once. Notices still out are left to
// CloseCommandPort, which cancels them. timer: an open timer request that is
// not pending, of the caller's task. Who calls: RunGame, after the window
// has closed, with the fall timer stopped.
void AwaitNotices(timerequest* timer);
// Frees the client name, and the tick text unless a notice still uses it.
void FreeClientState();
// Takes the port out of the public list, answers what is queued with 10,
// frees notices still out (their calls are cancelled) and deletes the port.
void CloseCommandPort();
