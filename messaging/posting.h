// Posting to another program's port by its name, and the messages a task
// has out until they come back: the one way both programs post to each
// other (the game its notices, the Player its commands, stakko-send its one
// command).
#pragma once
#include <cstdint>

#include "messaging/exec.h"

// Looks the public port `name` up and posts the message to it, both inside
// Forbid, so that the port cannot go away between the two. The name is
// looked up afresh each time. False when no port of that name exists now:
// the message then stays the caller's, to free.
bool PostToPort(const char* name, Message* message);

// A port name the calling task watches for its owner, so that a post to
// it costs no look-up and a post to a name without an owner costs nothing:
// the bus is asked to tell of the name's owner changes, then asked once for
// its owner, both without waiting, on the connection the task's posts with
// replyPort go out on; the task's own Wait reads the answers. Until the
// first answer, posts go to the name itself (the bus delivers them to its
// owner, or they come back with 10). A client that takes the name and
// then sends a command on that connection is the owner by the time the
// command is handled. nullptr only without memory. The watch is the
// task's alone: it alone uses and ends it, before it deletes replyPort;
// the watch ends with the task. Who calls: the game, for its client's name
// on "CONNECT".
struct PortWatch;
PortWatch* WatchPortName(const char* name, MsgPort* replyPort);
// The match is let go (the bus is told, without waiting). nullptr does nothing.
void UnwatchPortName(PortWatch* watch);
// Inside Forbid right before PutMsg: the port that owns the name as last
// heard, the name itself while that is not known, or nullptr when the name
// has no owner. Valid for that one PutMsg.
MsgPort* WatchedPort(PortWatch* watch);

// Posts the message to the watched name's owner inside Forbid, as
// PostToPort does; false when the name has no owner now: the message then
// stays the caller's, to free.
bool PostToWatched(PortWatch* watch, Message* message);

// The messages one task has posted and not yet had back, each noted in a
// record of its own, so that a tear-down that cannot wait for them all can
// still free those that never return. Used by that task only: no lock.
struct SentMessage;  // a record: the message and its neighbours
struct SentMessages {
  SentMessage* oldest = nullptr;  // the list's own
  SentMessage* newest = nullptr;  // the list's own
  int32_t count = 0;              // output: messages posted and not yet back
};

enum class PostResult {
  Posted,    // the message is out, noted in the list
  NoMemory,  // no record could be made; nothing was posted
  NoPort,    // no port of that name exists now
};
// PostToPort, noting the message in `sent` once it is posted. The record is
// made first (AllocVec), so a message is never out without one. Unless
// Posted, the message stays the caller's. Who calls: the senders of notices
// and commands, once the message and its text are made.
PostResult PostAndNote(SentMessages* sent, const char* name, Message* message);
// The same, to a watched name (PostToWatched).
PostResult PostAndNote(SentMessages* sent, PortWatch* watch, Message* message);

// A message has come back: its record is freed. False when it was not in
// the list (not one of ours). Who calls: the handler of returned messages.
bool ForgetSent(SentMessages* sent, Message* message);

// The oldest message still out, its record freed, or nullptr when none is.
// Who calls: a tear-down, once the reply port is deleted (which cancels the
// calls still out), to free every message that never came back.
Message* TakeUnreturned(SentMessages* sent);
