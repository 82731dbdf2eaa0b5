/*
 * Posts a message to a port found by name or through a watch, and keeps a doubly linked list of
 * the messages still out. Both PostAndNote forms hand their posting step to NoteIfPosted, which
 * links the record in at the newest end only once a port was found. ForgetSent and TakeUnreturned
 * remove records through Unlink, which leaves the message itself alone.
 */
#include "messaging/posting.h"

struct SentMessage {
  SentMessage* newer;
  SentMessage* older;
  Message* message;
};

namespace {
// Removing the only record leaves oldest and newest both nullptr. The record is freed here, so its
// message must be read beforehand.
void Unlink(SentMessages* sent, SentMessage* record) {
  if (record->older) record->older->newer = record->newer;
  else sent->oldest = record->newer;
  if (record->newer) record->newer->older = record->older;
  else sent->newest = record->older;
  FreeVec(record);
  --sent->count;
}

// The record is made first, so a message is never out without one.
template <class Post>
PostResult NoteIfPosted(SentMessages* sent, Message* message, Post post) {
  auto* record = static_cast<SentMessage*>(AllocVec(sizeof(SentMessage), MEMF_ANY));
  if (!record) return PostResult::NoMemory;
  if (!post()) {
    FreeVec(record);
    return PostResult::NoPort;
  }
  *record = {nullptr, sent->newest, message};
  // With A already out, noting B sets A's newer and the list's newest to B; oldest stays A.
  if (sent->newest) sent->newest->newer = record;
  else sent->oldest = record;
  sent->newest = record;
  ++sent->count;
  return PostResult::Posted;
}
}  // namespace

bool PostToPort(const char* name, Message* message) {
  Forbid();
  MsgPort* port = FindPort(name);
  if (port) PutMsg(port, message);
  Permit();
  // True means a port was found, not that it took the message: PutMsg may have sent it back as a
  // reply.
  return port != nullptr;
}

bool PostToWatched(PortWatch* watch, Message* message) {
  Forbid();
  MsgPort* port = WatchedPort(watch);
  if (port) PutMsg(port, message);
  Permit();
  return port != nullptr;
}

PostResult PostAndNote(SentMessages* sent, const char* name, Message* message) {
  return NoteIfPosted(sent, message, [&] { return PostToPort(name, message); });
}

PostResult PostAndNote(SentMessages* sent, PortWatch* watch, Message* message) {
  return NoteIfPosted(sent, message, [&] { return PostToWatched(watch, message); });
}

bool ForgetSent(SentMessages* sent, Message* message) {
  // Returns come back mostly in the order they went out: the oldest first.
  for (SentMessage* record = sent->oldest; record; record = record->newer)
    if (record->message == message) {
      Unlink(sent, record);
      return true;
    }
  return false;
}

Message* TakeUnreturned(SentMessages* sent) {
  if (!sent->oldest) return nullptr;
  Message* message = sent->oldest->message;
  Unlink(sent, sent->oldest);
  return message;
}
