// The Player's side of the conversation with Stakko's command port: sizing
// and connecting, then the messages of the pieces: the notices and returns
// go to the link's record of the pieces (link_session.h), whose commands
// are carried out here: posts, the board taken, the job handed to the
// search (the search task's, or the main task's own). Runs in the main task
// only, called from EventLoop; nothing here waits for an answer.
#pragma once
#include <cstdint>

struct Message;
struct MsgPort;

// The Player port: reply port of every command, where the notices arrive.
// Made and deleted by RunPlayer.
extern MsgPort* PlayerPort;

// Commands posted and not yet returned: 0 at the start; SendCommand adds
// one per post; every release takes one off (ReleaseReturn).
extern const int32_t& PendingReplies;
// The block holding ReceivedBoard and the search boards; null until the
// "ROWS" return. Freed by RunPlayer once the search task has ended.
extern uint8_t* SearchBlock;

// Posts one command to the game with the Player port as its reply port;
// false when it could not be posted (no game port, no memory). The moves of
// a result go out through it too.
bool SendCommand(const char* text, int32_t length, bool resultWanted);

// The link could not be made: a command of the chain that connects
// ("COLUMNS", "ROWS", "CONNECT", "TOP") could not be posted, or no block for
// the boards. The reason has been shown; RunPlayer ends with exit code 5.
extern bool LinkFailed;

// Sends "COLUMNS"; false when it could not be posted, after showing "Please
// start Stakko first." (no game port) or "No memory." (LinkFailed). Once it
// is posted, gameGone (0: none) is signalled when the game's program leaves
// the bus. Who calls: EventLoop, first thing.
bool StartLink(uint32_t gameGone);
// The game left the bus without "QUIT" (or, with busLost, this process lost
// the bus): the Player is to end. Before the link was made that is a failed
// start, shown like the others (LinkFailed); after it, the game's run is
// over and this is said on standard error. Who calls: EventLoop.
void LoseGame(bool busLost);
// A return of one of our commands: carries the chain on and releases it.
// True when the Player is to end: the link could not be made (LinkFailed).
bool HandleReply(Message* message);
// Any other message at the Player port: acts on its text and replies it.
// True on "QUIT".
bool HandleNotice(Message* message);
// The search task's done signal arrived: its result is due.
void NoteDoneSignal();
// A result is waiting to be carried out: the search task's, or that of the
// main task's own search (with STRONG, on a small board), made when a
// reading is complete.
bool ResultDue();
// Carries out one result that is due, the search task's first. Who calls:
// EventLoop, at once on the done signal without STRONG; with STRONG once
// everything that has arrived at the Player port has been taken in.
void HandleResult();

// Tear-down: releases one returned command (its text, the message, one off
// PendingReplies).
void ReleaseReturn(Message* message);
// Tear-down, after the Player port is deleted (so no call of ours is still
// out): frees every command that never came back.
void FreeUnreturnedCommands();
