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

// A message has come back: its record is freed. False when it was not in
// the list (not one of ours). Who calls: the handler of returned messages.
bool ForgetSent(SentMessages* sent, Message* message);

// The oldest message still out, its record freed, or nullptr when none is.
// Who calls: a tear-down, once the reply port is deleted (which cancels the
// calls still out), to free every message that never came back.
Message* TakeUnreturned(SentMessages* sent);
