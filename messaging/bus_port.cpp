// Public ports and posts on the session bus, read and written by the tasks
// themselves. Each connection belongs to one thread, which alone touches
// it: a public port's connection to the port's task, which reads the Posts
// that arrive in its Wait and answers them from ReplyMsg; a task's client
// connection (posts whose reply port is private, look-ups) to that task; a
// post goes out on the connection of its reply port's task (the reply
// port's own connection when that port is public, so a peer gets this
// port's calls and its answers to the peer's calls over one pair of
// connections, in the order they were made), and its reply is read by that
// task's Wait. What a thread cannot do on a connection of another's it
// gives to the connection's owner (QueueWork), read under the calls lock.
// Locks: see the lock order in internal.h.
#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messaging/bus_conn.h"
#include "messaging/bus_post.h"
#include "messaging/direct_socket.h"
#include "messaging/internal.h"

namespace {

constexpr uint64_t kDaemonTimeoutUsec = 10 * 1000 * 1000;  // calls to the bus itself
constexpr uint64_t kNoTimeout = UINT64_MAX;                 // posts wait for their peer
constexpr uint32_t kNamePrimaryOwner = 1;                   // RequestName answers
constexpr uint32_t kNameInQueue = 2;
constexpr uint32_t kNameAlreadyOwner = 4;  // a request made again after a signal cut its wait
constexpr const char* kClosingError = "stakko.Port1.Error.NoPort";
// Messages one connection gives its task in one wake-up, at most: a bus
// connection carries every client of the bus, a direct link one peer, so a
// link's share is smaller. A wake-up with every link flooded then takes
// 8 x links messages, and each other client and the task's own timer wait
// one such round at most (the Player's moves for a piece still come in one).
constexpr int kReadsPerWake = 32;
constexpr int kLinkReadsPerWake = 8;
// RemPort of another task's port waits this long for that task's Wait.
constexpr int kRemPortWaitMs = 2000;

// The calls lock, lock order 4.
Lasting<std::mutex> calls_lock_storage;
std::mutex& calls_lock = calls_lock_storage.value;

const char* BusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address && *address ? address : nullptr;
}

}  // namespace

std::mutex& CallsLock() { return calls_lock; }

uint64_t NowUsec() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

// Links a connection to its owner's list, on the owner's thread; false,
// leaving it unlinked, when the owner's one poll has no room for it (beside
// its eventfd and the display): every descriptor the task polls counts,
// its listeners and direct links too. conn->owner is set already.
bool LinkConnection(BusConn* conn) {
  Task* owner = conn->owner;
  if (ConnectionCount(owner) + 2 >= kMaxPolled) return false;
  conn->next = owner->tc_Private->conns;
  owner->tc_Private->conns = conn;
  return true;
}

namespace {

void UnlinkConnection(BusConn* conn) {
  if (!conn->owner) return;
  for (BusConn** link = &conn->owner->tc_Private->conns; *link; link = &(*link)->next) {
    if (*link == conn) {
      *link = conn->next;
      break;
    }
  }
  if (conn->owner->tc_Private->client == conn) conn->owner->tc_Private->client = nullptr;
}

// --- the posts of one task ------------------------------------------------------------

// Caller holds the calls lock.
void LinkPendingLocked(Pending* pending) {
  TaskPrivate* p = pending->owner->tc_Private;
  pending->prev = nullptr;
  pending->next = p->pendings;
  if (p->pendings) p->pendings->prev = pending;
  p->pendings = pending;
}

void UnlinkPendingLocked(Pending* pending) {
  TaskPrivate* p = pending->owner->tc_Private;
  if (pending->prev) pending->prev->next = pending->next;
  else if (p->pendings == pending) p->pendings = pending->next;
  if (pending->next) pending->next->prev = pending->prev;
  pending->next = pending->prev = nullptr;
}

// Owner's thread, calls lock not held: the post is over; its call, if one
// went out, is dropped, so an answer coming later is never delivered.
void FreePending(Pending* pending) {
  Unhold(&pending->hold);
  if (pending->conn) pending->conn->calls--;
  sd_bus_slot_unref(pending->slot);
  NotePostOver(pending);
  FreeRecord(pending);
}

// Caller holds the calls lock. The message back to its sender with
// rm_Result1 10 and no string; a message is never lost.
void ReturnFailedLocked(Message* message, MsgPort* replyPort) {
  RexxMsg* rexx = reinterpret_cast<RexxMsg*>(message);
  rexx->rm_Result1 = RC_ERROR;
  rexx->rm_Result2 = nullptr;
  message->mn_Private = nullptr;
  if (!replyPort || !EnqueueMessage(replyPort, message, NT_REPLYMSG)) message->mn_Node.ln_Type = NT_FREEMSG;
}

}  // namespace

void FailPending(Pending* pending) {
  {
    std::lock_guard<std::mutex> guard(calls_lock);
    if (pending->message) ReturnFailedLocked(pending->message, pending->replyPort);
    pending->message = nullptr;
    UnlinkPendingLocked(pending);
  }
  FreePending(pending);
}

namespace {

// Owner's thread: drops the posts cancelled meanwhile by other threads:
// those sent, and those held back to keep the order.
void SweepCancelled(Task* self) {
  for (;;) {
    Pending* found = nullptr;
    {
      std::lock_guard<std::mutex> guard(calls_lock);
      for (Pending* p = self->tc_Private->pendings; p; p = p->next) {
        if (p->cancelled && (p->conn || p->hold.queue)) {
          found = p;
          UnlinkPendingLocked(p);
          break;
        }
      }
    }
    if (!found) return;
    FreePending(found);
  }
}

}  // namespace

void FailPostsOn(Task* self, BusConn* conn) {
  for (;;) {
    Pending* found = nullptr;
    {
      std::lock_guard<std::mutex> guard(calls_lock);
      for (Pending* p = self->tc_Private->pendings; p; p = p->next) {
        if (p->conn == conn) {
          found = p;
          break;
        }
      }
    }
    if (!found) return;
    FailPending(found);
  }
}

namespace {

int OnPostReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  Pending* pending = static_cast<Pending*>(userdata);
  int32_t result1 = RC_ERROR;
  char* result2 = nullptr;
  bool failed = sd_bus_message_is_method_error(reply, nullptr);
  // The connection closing fails its calls before it is seen to have
  // broken: the owners learnt go first, so a task woken by this return
  // looks names up afresh.
  if (failed && pending->conn->kind != CONN_DIRECT && sd_bus_is_open(pending->conn->bus) <= 0) ForgetOwners();
  if (!failed) {
    int32_t code = 0;
    const void* bytes = nullptr;
    size_t length = 0;
    int present = 0;
    if (sd_bus_message_read(reply, "i", &code) > 0 && sd_bus_message_read_array(reply, 'y', &bytes, &length) >= 0 &&
        sd_bus_message_read(reply, "b", &present) > 0) {
      result1 = code;
      // A string nobody asked for would never be freed by the sender.
      if (present && (pending->action & RXFF_RESULT)) {
        result2 = CreateArgstring(length ? static_cast<const char*>(bytes) : "", length);
        if (!result2) result1 = RC_ERROR;
      }
    }
  }
  bool delivered = false;
  {
    std::lock_guard<std::mutex> guard(calls_lock);
    if (Message* message = pending->message) {
      RexxMsg* rexx = reinterpret_cast<RexxMsg*>(message);
      rexx->rm_Result1 = result1;
      rexx->rm_Result2 = result2;
      message->mn_Private = nullptr;
      delivered = true;
      if (!pending->replyPort || !EnqueueMessage(pending->replyPort, message, NT_REPLYMSG))
        message->mn_Node.ln_Type = NT_FREEMSG;
    }
    pending->message = nullptr;
    UnlinkPendingLocked(pending);
  }
  if (!delivered) DeleteArgstring(result2);
  FreePending(pending);
  return 1;
}

BusConn* ClientConnection(Task* self);

// The connection a post with this reply port goes out on: the port's own
// when it is public here and served by this task, else the task's client
// connection.
BusConn* ReplyConnection(Task* self, MsgPort* replyPort) {
  BusPortState* state = replyPort ? replyPort->mp_Private->bus : nullptr;
  if (state && !state->removed && !state->conn->failed && state->conn->owner == self) return state->conn;
  return ClientConnection(self);
}

// The post goes out, on its reply port's task.
void StartPost(Handover* item) {
  Pending* pending = RECORD_OF(Pending, start, item);
  Task* self = pending->owner;
  // Cancelled while queued (its reply port may be freed already), or its
  // task is ending: the port is not touched.
  bool dropped;
  {
    std::lock_guard<std::mutex> guard(calls_lock);
    dropped = pending->cancelled;
    if (dropped) UnlinkPendingLocked(pending);
  }
  if (dropped) {
    FreePending(pending);
    return;
  }
  if (TaskEnding(self)) {
    FailPending(pending);
    return;
  }
  BusConn* conn = ReplyConnection(self, pending->replyPort);
  if (!conn) {
    FailPending(pending);
    return;
  }
  // On the bus, on the direct link to the peer, or held to keep the order.
  RoutePost(self, conn, pending);
}

}  // namespace

bool SendPostVia(Pending* pending, BusConn* via) {
  bool direct = via->kind == CONN_DIRECT;
  if (!via->bus || via->failed) return false;
  sd_bus_message* call = nullptr;
  bool built;
  {
    // The text is copied into the call under the lock: a message cancelled
    // by another thread may be freed as soon as it is let go.
    std::lock_guard<std::mutex> guard(calls_lock);
    RexxMsg* rexx = reinterpret_cast<RexxMsg*>(pending->message);
    const char* text = rexx ? rexx->rm_Args[0] : nullptr;
    built = rexx &&
            sd_bus_message_new_method_call(via->bus, &call, direct ? nullptr : pending->destination, kPortPath,
                                           kPortInterface, "Post") >= 0 &&
            (direct || sd_bus_message_set_auto_start(call, 0) >= 0) &&
            sd_bus_message_append(call, "u", rexx->rm_Action) >= 0 &&
            sd_bus_message_append_array(call, 'y', text ? text : "", LengthArgstring(text)) >= 0 &&
            sd_bus_message_append(call, "b", text != nullptr) >= 0;
  }
  bool sent = built && sd_bus_call_async(via->bus, &pending->slot, call, OnPostReply, pending, kNoTimeout) >= 0;
  sd_bus_message_unref(call);
  if (!sent) return false;
  pending->conn = via;
  via->calls++;
  return true;
}

namespace {

// --- incoming calls --------------------------------------------------------------------

void FreeIncoming(Message* message) {
  Incoming* in = static_cast<Incoming*>(message->mn_Private);
  RexxMsg* rexx = reinterpret_cast<RexxMsg*>(message);
  sd_bus_message_unref(in->call);
  DeleteArgstring(rexx->rm_Args[0]);
  rexx->rm_Node.mn_Private = nullptr;
  DeleteRexxMsg(rexx);
  FreeRecord(in);
}

// Owner's thread: the port is gone, no call it took is still to be
// answered and no work given for it is left; its connection (and with it
// the bus name) goes.
void CloseState(BusPortState* state) {
  BusConn* conn = state->conn;
  CloseDirectOf(CurrentTask(), conn);
  CloseDirectListener(state->listen_fd, state->listen_fd >= 0 ? state->socket_path : nullptr);
  {
    std::lock_guard<std::mutex> guard(calls_lock);
    conn->fd = -1;
  }
  DetachNameWatches(conn);
  UnlinkConnection(conn);
  RetireLocalPort(state->unique);
  sd_bus_slot_unref(state->object);
  sd_bus_slot_unref(state->filter);
  sd_bus_flush_close_unref(conn->bus);
  FreeRecord(conn);
  FreeRecord(state);
}

// Owner's thread: closes the state once nothing needs it any more.
void CloseIfOver(BusPortState* state) {
  bool over;
  {
    std::lock_guard<std::mutex> guard(calls_lock);
    over = !state->port && state->held == 0 && state->queued == 0;
  }
  if (over) CloseState(state);
}

// Gives one of the state's own pieces of work (adopt, gone) to the owner of
// its connection, read under the calls lock: queued there, or run at once
// when that is the calling thread. The state stays until it has run.
void GiveStateWork(BusPortState* state, Handover* item) {
  bool here;
  {
    std::lock_guard<std::mutex> guard(calls_lock);
    state->queued++;
    here = state->conn->owner == CurrentTask();
    if (!here) QueueWork(state->conn->owner, item);
  }
  if (here) item->run(item);
}

// Owner's thread, at the end of a piece of the state's own work.
void EndStateWork(BusPortState* state, Handover* item) {
  EndWork(item);
  {
    std::lock_guard<std::mutex> guard(calls_lock);
    state->queued--;
  }
  CloseIfOver(state);
}

// At the start of work for a connection, on the thread it was given to:
// true when that thread still owns the connection, so the work goes on
// here; else the connection was handed on meanwhile (a task that ended
// gives its connections to the service thread), the work is queued on its
// new owner, which ends it, and false.
bool OwnsOrPassesOn(BusConn* conn, Handover* item) {
  std::lock_guard<std::mutex> guard(calls_lock);
  if (conn->owner == CurrentTask()) return true;
  QueueWork(conn->owner, item);
  return false;
}

}  // namespace

int TakePost(sd_bus_message* call, BusPortState* state, BusConn* via) {
  if (state->removed || !state->port) return sd_bus_reply_method_errorf(call, kClosingError, "The port is closing");
  RexxMsg* rexx = nullptr;
  int rc = DecodePost(call, &rexx);
  Incoming* in = rc == 0 ? NewRecord<Incoming>() : nullptr;
  if (rc == 0 && !in) {
    DeleteArgstring(rexx->rm_Args[0]);
    DeleteRexxMsg(rexx);
    rc = -ENOMEM;
  }
  if (rc == -ENOMEM) return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_NO_MEMORY, "No memory");
  if (rc < 0) return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_INVALID_ARGS, "Bad Post");
  in->call = sd_bus_message_ref(call);
  in->state = state;
  in->conn = via;
  in->message = &rexx->rm_Node;
  rexx->rm_Node.mn_Private = in;
  state->held++;
  // Held until answered: a direct link's record stays for its answer, and
  // a Post from the bus keeps its peer from moving to the link meanwhile.
  bool direct = via->kind == CONN_DIRECT;
  if (direct) via->held_calls++;
  else NoteBusCallTaken(in);
  if (!EnqueueMessage(state->port, &rexx->rm_Node, NT_MESSAGE)) {
    // The port went away in between.
    state->held--;
    if (direct) via->held_calls--;
    else NoteBusCallOver(in);
    sd_bus_reply_method_errorf(call, kClosingError, "The port is closing");
    FreeIncoming(&rexx->rm_Node);
  }
  return 1;
}

namespace {

int OnPost(sd_bus_message* call, void* userdata, sd_bus_error*) {
  BusPortState* state = static_cast<BusPortState*>(userdata);
  return TakePost(call, state, state->conn);
}

int OnDirectAddress(sd_bus_message* call, void* userdata, sd_bus_error*) {
  return sd_bus_reply_method_return(call, "s", PortDirectAddress(static_cast<BusPortState*>(userdata)));
}

// A Post without an interface field is the Post of the port's interface:
// the bus leaves the interface out only when the sender did.
int OnCallWithoutInterface(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  if (!sd_bus_message_is_method_call(call, nullptr, "Post") || sd_bus_message_get_interface(call)) return 0;
  const char* path = sd_bus_message_get_path(call);
  if (!path || std::strcmp(path, kPortPath) != 0) return 0;
  OnPost(call, userdata, error);
  return 1;
}

const sd_bus_vtable kPortVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Post", "uayb", "iayb", OnPost, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("DirectAddress", "", "s", OnDirectAddress, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The answer to a Post, on the task of the port's connection (which owns
// the port's direct links too): sent now, or held to keep the order.
void SendReply(Handover* item) {
  Incoming* in = RECORD_OF(Incoming, reply, item);
  if (!OwnsOrPassesOn(in->state->conn, item)) return;
  RouteAnswer(in);
}

}  // namespace

void SendAnswer(Incoming* in) {
  BusPortState* state = in->state;
  BusConn* via = in->conn;
  char* result = in->result2;
  sd_bus_message* reply = nullptr;
  if (via && !via->failed && via->bus && sd_bus_message_new_method_return(in->call, &reply) >= 0 &&
      sd_bus_message_append(reply, "i", in->result1) >= 0 &&
      sd_bus_message_append_array(reply, 'y', result ? result : "", LengthArgstring(result)) >= 0 &&
      sd_bus_message_append(reply, "b", result != nullptr) >= 0) {
    sd_bus_send(via->bus, reply, nullptr);  // fails only when the caller is gone
  }
  sd_bus_message_unref(reply);
  DeleteArgstring(result);
  if (via->kind == CONN_DIRECT) {
    via->held_calls--;
    if (via->failed && !via->owner && via->held_calls == 0) FreeRecord(via);  // its task has ended
    else NoteAnswerOver(via);
  } else {
    NoteBusCallOver(in);
  }
  FreeIncoming(in->message);
  state->held--;
  CloseIfOver(state);
}

namespace {

// --- the connection's life -------------------------------------------------------------

// On the connection's new owner (the port's task after AddPort, the service
// thread after that task's end).
void AdoptPortConnection(Handover* item) {
  BusPortState* state = RECORD_OF(BusPortState, adopt, item);
  if (!LinkConnection(state->conn)) {
    // No room in the owner's poll: the connection closes, so its callers'
    // calls fail as to a port that is gone; the state stays until every
    // call taken is answered (without a connection).
    state->conn->failed = true;
    RetireLocalPort(state->unique);
    state->object = sd_bus_slot_unref(state->object);
    state->filter = sd_bus_slot_unref(state->filter);
    {
      std::lock_guard<std::mutex> guard(calls_lock);
      state->conn->fd = -1;
    }
    state->conn->bus = sd_bus_flush_close_unref(state->conn->bus);
  }
  // The port's task serves its socket too; the service thread serves none.
  if (!state->conn->failed) AdoptPortListener(CurrentTask(), state);
  if (state->listen_fd >= 0) {
    CloseDirectListener(state->listen_fd, state->socket_path);
    state->listen_fd = -1;
    state->address[0] = 0;
  }
  EndStateWork(state, item);
}

void PortGone(Handover* item) {
  BusPortState* state = RECORD_OF(BusPortState, gone, item);
  if (!OwnsOrPassesOn(state->conn, item)) return;
  state->port = nullptr;
  state->removed = true;
  EndStateWork(state, item);
}

void RemoveName(BusPortState* state) {
  if (state->removed.exchange(true)) return;
  RetireLocalPort(state->unique);
  // Its socket goes; its direct links carry nothing new and close once
  // nothing is out on them, as the bus keeps the connection for the answers.
  DrainDirectOf(CurrentTask(), state->conn);
  if (state->conn->failed) return;
  sd_bus_error error = {nullptr, nullptr, 0};
  sd_bus_message* reply = nullptr;
  CallBusDaemon(state->conn->bus, &error, &reply, "ReleaseName", "s", state->busName);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  state->conn->served = false;  // the call may have read Posts meanwhile
}

// RemPort from another task, on the connection's owner.
void RemoveNameWork(Handover* item) {
  BusPortState* state = RECORD_OF(BusPortState, remove, item);
  if (!OwnsOrPassesOn(state->conn, item)) return;
  RemoveName(state);
  EndStateWork(state, item);
}

// RemPort of another task's port, past its bound: that task has not come
// to its Wait (it is busy, or waits for a Forbid its caller holds). The port
// leaves the bus anyway, as at the task's end: Posts are refused from now,
// its name goes with its connection, whose socket is shut here (the task
// finds the connection broken at its next Wait and keeps a private port),
// and the Posts queued at the port are answered with 10. Its direct links
// are shut the same way, and its socket's file goes, so peers fall back on
// the bus at once.
void TakeOffBus(MsgPort* port, BusPortState* state) {
  state->removed = true;
  RetireLocalPort(state->unique);
  {
    std::lock_guard<std::mutex> guard(calls_lock);
    if (state->conn->fd >= 0) {
      state->conn->abandoned = true;
      shutdown(state->conn->fd, SHUT_RDWR);
    }
    for (BusConn* link = state->conn->links; link; link = link->next_link) {
      if (link->fd < 0) continue;
      if (link->kind == CONN_LISTEN) unlink(state->socket_path);
      else shutdown(link->fd, SHUT_RDWR);
    }
  }
  RefuseQueuedPosts(port);
}

// The connection broke: it is read no more; its posts come back with 10.
// A direct link that breaks ends itself alone: it is no loss of the bus.
void ConnectionBroke(Task* self, BusConn* conn) {
  if (conn->kind == CONN_DIRECT) {
    // The peer closed it, or went: the owners learnt are asked afresh, as
    // when a post on the bus fails, so a look-up after this return finds
    // what the bus says now.
    ForgetOwners();
    CloseLink(self, conn);
    return;
  }
  conn->failed = true;
  // A socket shut on purpose (RemPort past its bound) is no loss of the bus.
  if (!conn->abandoned) AnnounceBusLost();
  if (conn->kind == CONN_CLIENT) ForgetOwners();  // first: a task woken by a failed post looks names up afresh
  // Its direct links go with it: they stand in for it.
  CloseDirectOf(self, conn);
  FailPostsOn(self, conn);
  if (conn->kind == CONN_PORT) {
    // The port stays a working private port.
    RetireLocalPort(conn->state->unique);
    return;
  }
  if (conn->broken) conn->broken(conn->data);
  DetachNameWatches(conn);
  UnlinkConnection(conn);
  sd_bus_flush_close_unref(conn->bus);
  FreeRecord(conn);
}

BusConn* ClientConnection(Task* self) {
  TaskPrivate* p = self->tc_Private;
  if (p->client) return p->client;
  BusConn* conn = NewRecord<BusConn>();
  sd_bus* bus = conn ? OpenBusConnection() : nullptr;
  if (!bus) {
    FreeRecord(conn);
    return nullptr;
  }
  conn->bus = bus;
  conn->kind = CONN_CLIENT;
  conn->owner = self;
  if (!LinkConnection(conn)) {
    sd_bus_flush_close_unref(bus);
    FreeRecord(conn);
    return nullptr;
  }
  p->client = conn;
  return conn;
}

// Reads what is ready on the connection, one message after the other, so
// no read is made that cannot find anything: sd-bus reads a message's head
// and body itself, a message it has read already is taken at once, and on a
// port's connection the socket is asked (without reading) whether more has
// come, so a burst of Posts (a client sending its moves at once, several
// clients) is taken in one wake-up and handled before the task sleeps. At
// most kReadsPerWake messages, though: a client posting without pause must
// not keep the task from its other work (the game's fall steps and
// picture); the rest is taken by the next poll, which returns at once.
// A direct link is read the same way, each on its own, beside the bus
// connection: a client flooding its links cannot starve another client.
void ReadConnection(Task* self, BusConn* conn) {
  bool direct = conn->kind == CONN_DIRECT;
  for (int reads = 0; reads < (direct ? kLinkReadsPerWake : kReadsPerWake); reads++) {
    conn->processing = true;
    int rc = sd_bus_process(conn->bus, nullptr);
    conn->processing = false;
    if (direct && conn->failed) {  // closed from its own callbacks
      CloseLinkAfterProcess(conn);
      return;
    }
    // A lost bus shows as a failed read once, or as the connection closed
    // after sd-bus has handled the end of its socket.
    if (rc < 0 || sd_bus_is_open(conn->bus) <= 0) {
      ConnectionBroke(self, conn);
      return;
    }
    if (direct) AfterLinkRead(self, conn);
    if (rc == 0) return;
    uint64_t until = UINT64_MAX;
    if (sd_bus_get_timeout(conn->bus, &until) > 0 && until == 0) continue;
    int unread = 0;
    if ((conn->kind != CONN_PORT && !direct) || ioctl(sd_bus_get_fd(conn->bus), FIONREAD, &unread) != 0 ||
        unread <= 0)
      return;
  }
}

}  // namespace

// --- Wait's side ---------------------------------------------------------------------------

namespace {

// The soonest of a deadline (monotonic microseconds) and *timeoutMs.
void LowerTimeout(uint64_t until, uint64_t* now, int* timeoutMs) {
  if (!*now) *now = NowUsec();
  int ms = until <= *now ? 0 : int((until - *now + 999) / 1000);
  if (*timeoutMs < 0 || ms < *timeoutMs) *timeoutMs = ms;
}

}  // namespace

void CollectConnections(Task* self, pollfd* fds, BusConn** conns, int* count, int* timeoutMs) {
  SweepCancelled(self);
  SweepClosedLinks(self);
  uint64_t now = 0;
  for (BusConn* conn = self->tc_Private->conns; conn && *count < kMaxPolled; conn = conn->next) {
    if (conn->failed) continue;
    if (conn->kind == CONN_LISTEN) {
      fds[*count] = pollfd{conn->fd, POLLIN, 0};
      conns[(*count)++] = conn;
      continue;
    }
    int fd = sd_bus_get_fd(conn->bus);
    int events = sd_bus_get_events(conn->bus);
    if (fd < 0 || events < 0) continue;
    // An idle client connection has nothing a task waits for.
    if (conn->kind == CONN_CLIENT && conn->calls == 0 && conn->watches == 0 && conn->asking == 0 &&
        !(events & POLLOUT))
      continue;
    fds[*count] = pollfd{fd, short(events), 0};
    conns[*count] = conn;
    (*count)++;
    uint64_t until = UINT64_MAX;
    if (sd_bus_get_timeout(conn->bus, &until) > 0 && until != UINT64_MAX) LowerTimeout(until, &now, timeoutMs);
    if (conn->kind == CONN_DIRECT && conn->deadline) LowerTimeout(conn->deadline, &now, timeoutMs);
  }
}

void ServeConnections(Task* self, const pollfd* fds, BusConn** conns, int first, int count) {
  uint64_t now = 0;
  for (int i = first; i < count; i++) {
    BusConn* conn = conns[i];
    if (conn->failed) continue;  // closed meanwhile: its record stays until the next Wait
    if (conn->kind == CONN_LISTEN) {
      if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) CloseLink(self, conn);
      else if (fds[i].revents) ServeListener(self, conn);
      continue;
    }
    bool due = fds[i].revents != 0;
    if (!due) {
      uint64_t until = UINT64_MAX;
      if (sd_bus_get_timeout(conn->bus, &until) > 0 && until != UINT64_MAX) {
        if (!now) now = NowUsec();
        due = until <= now;
      }
    }
    bool direct = conn->kind == CONN_DIRECT;  // a bus connection that breaks is freed; a link is not
    if (due && !conn->failed) ReadConnection(self, conn);
    // A link not up by its deadline is given up, an introduction that
    // waited long enough refused: the bus carries on.
    if (direct && !conn->failed && conn->deadline) {
      if (!now) now = NowUsec();
      if (LinkDeadlinePassed(conn, now)) LinkTimeUp(self, conn);
    }
  }
}

void ReadWhatIsRead(Task* self) {
  for (BusConn* conn = self->tc_Private->conns; conn;) {
    BusConn* next = conn->next;  // a connection that breaks is freed
    uint64_t until = UINT64_MAX;
    if (!conn->failed && conn->bus && sd_bus_get_timeout(conn->bus, &until) > 0 && until == 0)
      ReadConnection(self, conn);
    conn = next;
  }
}

void MarkConnectionsServed(Task* self) {
  for (BusConn* conn = self->tc_Private->conns; conn; conn = conn->next) conn->served = true;
}

void EndTaskConnections(Task* self) {
  ForgetWatchesOf(self);
  EndNameWatches(self);
  // Its ports lose their task: from here nothing is queued at them, no post
  // takes them as reply port and AddPort refuses them.
  {
    std::lock_guard<std::mutex> guard(calls_lock);
    OrphanPortsOfLocked(self);
  }
  ServeHandovers(self);
  // A public port the task never deleted is gone with it: its name goes,
  // and the Posts it holds unanswered in its queue are answered as by a
  // port that is gone.
  for (BusConn* conn = self->tc_Private->conns; conn; conn = conn->next) {
    BusPortState* state = conn->kind == CONN_PORT ? conn->state : nullptr;
    if (!state || !state->port) continue;
    if (!conn->failed) RemoveName(state);
    RefuseQueuedPosts(state->port);
  }
  // Its direct links close, those answers sent first; what was held goes
  // out on the bus (answers) or comes back with 10 (posts).
  EndDirectLinks(self);
  // Its posts: the messages come back with 10 (to ports still there).
  for (;;) {
    Pending* found;
    {
      std::lock_guard<std::mutex> guard(calls_lock);
      found = self->tc_Private->pendings;
    }
    if (!found) break;
    FailPending(found);
  }
  AtHandover(HANDOVER_ENDING);
  Task* service = nullptr;
  while (BusConn* conn = self->tc_Private->conns) {
    UnlinkConnection(conn);
    if (conn->kind == CONN_DIRECT || conn->kind == CONN_LISTEN) {
      // Closed already; one that still has Posts to answer is freed by the
      // last answer (from the service thread, with its port's connection).
      CloseLinkAfterProcess(conn);
      conn->owner = nullptr;
      if (conn->held_calls == 0) FreeRecord(conn);
      continue;
    }
    BusPortState* state = conn->kind == CONN_PORT ? conn->state : nullptr;
    if (!state) {
      sd_bus_flush_close_unref(conn->bus);
      FreeRecord(conn);
      continue;
    }
    // The service thread is started only for a port that still needs it:
    // one not deleted, or holding calls or work (nothing is given for a
    // port that is deleted and holds nothing, so this only grows).
    bool needed;
    {
      std::lock_guard<std::mutex> guard(calls_lock);
      needed = state->port || state->held > 0 || state->queued > 0;
    }
    if (needed && !service && !self->tc_Private->service) service = ServiceTask();
    bool handed = false;
    {
      // Calls taken and not answered yet are answered from the service
      // thread, and new ones refused; work given for the port meanwhile
      // follows the connection there. Givers read the owner under the lock.
      std::lock_guard<std::mutex> guard(calls_lock);
      if (service && (state->port || state->held > 0 || state->queued > 0)) {
        state->removed = true;
        conn->owner = service;
        state->queued++;
        QueueWork(service, &state->adopt);
        handed = true;
      }
    }
    if (handed) continue;
    if (state->port) state->port->mp_Private->bus = nullptr;  // no service thread: a private port
    conn->owner = nullptr;
    CloseState(state);
  }
  // What was given to the task meanwhile runs now: work for a connection
  // passes on to its new owner.
  {
    std::lock_guard<std::mutex> guard(calls_lock);
    MarkTaskEnding(self);
  }
  ServeHandovers(self);
}

// --- the rest of the layer's side -----------------------------------------------------------

sd_bus* OpenBusConnection() {
  const char* address = BusAddress();
  if (!address) return nullptr;
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_set_method_call_timeout(bus, kDaemonTimeoutUsec) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

int CallBusDaemon(sd_bus* bus, sd_bus_error* error, sd_bus_message** reply, const char* member, const char* types,
                  ...) {
  for (;;) {
    va_list args;
    va_start(args, types);
    int r = sd_bus_call_methodv(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", member,
                                error, reply, types, args);
    va_end(args);
    if (r != -EINTR) return r;
    sd_bus_error_free(error);
  }
}

int AddBusMatch(sd_bus* bus, sd_bus_slot** slot, const char* rule, sd_bus_message_handler_t callback) {
  int r;
  while ((r = sd_bus_add_match(bus, slot, rule, callback, nullptr)) == -EINTR) {
  }
  return r;
}

BusConn* AdoptServiceConnection(Task* self, sd_bus* bus, void (*broken)(void* data), void* data) {
  BusConn* conn = NewRecord<BusConn>();
  if (!conn) return nullptr;
  conn->bus = bus;
  conn->kind = CONN_SERVICE;
  conn->broken = broken;
  conn->data = data;
  conn->owner = self;
  if (!LinkConnection(conn)) {
    FreeRecord(conn);
    return nullptr;
  }
  return conn;
}

void DropServiceConnection(BusConn* conn) {
  UnlinkConnection(conn);
  sd_bus_flush_close_unref(conn->bus);
  FreeRecord(conn);
}

BusConn* PostingConnection(Task* self, MsgPort* replyPort) {
  if (replyPort && replyPort->mp_Private->remote) replyPort = nullptr;
  return ReplyConnection(self, replyPort);
}

sd_bus* ConnectionBus(BusConn* conn) { return conn->failed ? nullptr : conn->bus; }

Task* ConnectionOwner(BusConn* conn) { return conn->owner; }

void CountNameWatch(BusConn* conn, int delta) { conn->watches += delta; }

int ConnectionCount(Task* self) {
  int count = 0;
  for (BusConn* conn = self->tc_Private->conns; conn; conn = conn->next) count++;
  return count;
}

sd_bus* TaskClientBus(Task* self) {
  BusConn* conn = ClientConnection(self);
  return conn ? conn->bus : nullptr;
}

void TaskClientFailed(Task* self) {
  BusConn* conn = self->tc_Private->client;
  if (conn && !conn->failed) ConnectionBroke(self, conn);
}

bool MakePortBusName(const char* name, char* out) {
  static const char kHex[] = "0123456789abcdef";
  size_t used = std::strlen(kPortPrefix);
  std::memcpy(out, kPortPrefix, used);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) {
    bool keep = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9');
    size_t need = keep ? 1 : 3;
    if (used + need > kBusNameMax) return false;
    if (keep) {
      out[used++] = char(*p);
    } else {
      out[used++] = '_';
      out[used++] = kHex[*p >> 4];
      out[used++] = kHex[*p & 15];
    }
  }
  out[used] = 0;
  return true;
}

int DecodePost(sd_bus_message* call, RexxMsg** out) {
  *out = nullptr;
  uint32_t action = 0;
  const void* bytes = nullptr;
  size_t length = 0;
  int present = 0;
  const char* signature = sd_bus_message_get_signature(call, 1);
  if (!signature || std::strcmp(signature, "uayb") != 0) return -EINVAL;
  if (sd_bus_message_read(call, "u", &action) <= 0 || sd_bus_message_read_array(call, 'y', &bytes, &length) < 0 ||
      sd_bus_message_read(call, "b", &present) <= 0) {
    return -EINVAL;
  }
  RexxMsg* rexx = CreateRexxMsg(nullptr, nullptr, nullptr);
  if (!rexx) return -ENOMEM;
  rexx->rm_Action = action;
  if (present) {
    rexx->rm_Args[0] = CreateArgstring(length ? static_cast<const char*>(bytes) : "", length);
    if (!rexx->rm_Args[0]) {
      DeleteRexxMsg(rexx);
      return -ENOMEM;
    }
  }
  *out = rexx;
  return 0;
}

bool BusAddPort(MsgPort* port) {
  char name[kBusNameMax + 1];
  const char* text = port->mp_Node.ln_Name ? port->mp_Node.ln_Name : "";
  if (!MakePortBusName(text, name)) return false;
  {
    // A port whose task has ended stays private; checked again below, once
    // the connection is made, as the task may end meanwhile.
    std::lock_guard<std::mutex> guard(calls_lock);
    if (!port->mp_SigTask) return false;
  }
  BusPortState* state = NewRecord<BusPortState>();
  BusConn* conn = NewRecord<BusConn>();
  sd_bus* bus = state && conn ? OpenBusConnection() : nullptr;
  sd_bus_error error = {nullptr, nullptr, 0};
  sd_bus_message* reply = nullptr;
  uint32_t answer = 0;
  const char* unique = nullptr;
  // Its socket for direct links is there before its name, so that a peer
  // that finds the name is given the address.
  if (bus) OpenPortListener(state);
  // Queued behind an earlier owner, never replacing one (flags 0).
  bool ok = bus &&
            sd_bus_add_object_vtable(bus, &state->object, kPortPath, kPortInterface, kPortVtable, state) >= 0 &&
            sd_bus_add_filter(bus, &state->filter, OnCallWithoutInterface, state) >= 0 &&
            CallBusDaemon(bus, &error, &reply, "RequestName", "su", name, 0u) >= 0 &&
            sd_bus_message_read(reply, "u", &answer) > 0 &&
            (answer == kNamePrimaryOwner || answer == kNameInQueue || answer == kNameAlreadyOwner) &&
            sd_bus_get_unique_name(bus, &unique) >= 0 &&
            std::strlen(unique) <= kBusNameMax;
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  // A port that stays private: its connection, and the name with it, goes.
  auto discard = [&] {
    if (state) {
      sd_bus_slot_unref(state->object);
      sd_bus_slot_unref(state->filter);
      if (state->listen_fd >= 0) CloseDirectListener(state->listen_fd, state->socket_path);
    }
    sd_bus_flush_close_unref(bus);
    FreeRecord(state);
    FreeRecord(conn);
    return false;
  };
  if (!ok) return discard();
  std::strcpy(state->busName, name);
  std::strcpy(state->unique, unique);
  state->port = port;
  state->waiting = answer == kNameInQueue;
  state->conn = conn;
  state->adopt.run = AdoptPortConnection;
  state->gone.run = PortGone;
  state->remove.run = RemoveNameWork;
  state->remove.waited = true;
  conn->bus = bus;
  conn->kind = CONN_PORT;
  conn->state = state;
  conn->fd = sd_bus_get_fd(bus);
  AddLocalPort(unique, port);
  bool here;
  {
    // The port's task, read under the calls lock, under which a task that
    // ends lets its ports go: a port whose task has ended stays private.
    std::lock_guard<std::mutex> guard(calls_lock);
    conn->owner = port->mp_SigTask;
    here = conn->owner == CurrentTask();
    if (conn->owner) {
      port->mp_Private->bus = state;
      state->queued++;
      if (!here) QueueWork(conn->owner, &state->adopt);
    }
  }
  if (!conn->owner) {
    RetireLocalPort(unique);
    return discard();
  }
  if (here) AdoptPortConnection(&state->adopt);
  return true;
}

bool PublicPortQueued(MsgPort* port) {
  const BusPortState* state = port && port->mp_Private ? port->mp_Private->bus : nullptr;
  return state && state->waiting;
}

void BusRemPort(MsgPort* port) {
  BusPortState* state = port->mp_Private->bus;
  if (!state) return;
  AtHandover(HANDOVER_GIVING);
  bool here;
  {
    // Given under the calls lock to the owner read under it: a task ending
    // meanwhile hands the connection, and the work with it, on.
    std::lock_guard<std::mutex> guard(calls_lock);
    here = state->conn->owner == CurrentTask();
    if (!here && !state->removeGiven) {
      state->removeGiven = true;
      state->queued++;
      QueueWork(state->conn->owner, &state->remove);
    }
  }
  if (here) {
    // Forbid keeps a look-up and post of another task from falling between.
    Forbid();
    RemoveName(state);
    Permit();
    return;
  }
  AtHandover(HANDOVER_QUEUED);
  if (!AwaitWork(&state->remove, kRemPortWaitMs)) TakeOffBus(port, state);
}

void BusPost(MsgPort* remote, Message* message) {
  Task* self = FindTask(nullptr);
  MsgPort* replyPort = message->mn_ReplyPort;
  if (replyPort && replyPort->mp_Private->remote) replyPort = nullptr;
  Pending* pending = NewRecord<Pending>();
  message->mn_Node.ln_Type = NT_MESSAGE;
  if (!pending) {
    std::lock_guard<std::mutex> guard(calls_lock);
    ReturnFailedLocked(message, replyPort);
    return;
  }
  pending->message = message;
  pending->replyPort = replyPort;
  std::snprintf(pending->destination, sizeof pending->destination, "%s", remote->mp_Private->remoteName);
  pending->action = reinterpret_cast<RexxMsg*>(message)->rm_Action;
  pending->start.run = StartPost;
  bool here;
  {
    // The reply port's task, read under the calls lock, under which a task
    // that ends lets its ports go; another task's post is queued there under
    // it, so that task cannot end between (EndTaskConnections).
    std::lock_guard<std::mutex> guard(calls_lock);
    pending->owner = replyPort ? replyPort->mp_SigTask : self;
    if (!pending->owner) {
      ReturnFailedLocked(message, replyPort);
      FreeRecord(pending);
      return;
    }
    here = pending->owner == self;
    message->mn_Private = pending;
    LinkPendingLocked(pending);
    if (!here) QueueWork(pending->owner, &pending->start);
  }
  if (here) StartPost(&pending->start);
}

bool BusReplyIncoming(Message* message) {
  if (IsLayerMessage(message)) {
    FreeLayerMessage(message);
    return true;
  }
  Incoming* in = static_cast<Incoming*>(message->mn_Private);
  if (!in || in->kind != TOKEN_INCOMING) return false;
  RexxMsg* rexx = reinterpret_cast<RexxMsg*>(message);
  in->result1 = rexx->rm_Result1;
  in->result2 = rexx->rm_Result2;
  in->reply.run = SendReply;
  {
    // Queued under the calls lock, under which an ending task hands its
    // connections on: the owner read is the one that serves it.
    std::lock_guard<std::mutex> guard(calls_lock);
    Task* owner = in->state->conn->owner;
    if (owner != CurrentTask()) {
      QueueWork(owner, &in->reply);
      return true;
    }
  }
  SendReply(&in->reply);
  return true;
}

void BusCancelMessage(Message* message) {
  bool mine;
  {
    std::lock_guard<std::mutex> guard(calls_lock);
    Pending* pending = static_cast<Pending*>(message->mn_Private);
    if (!pending || pending->kind != TOKEN_OUTGOING) return;
    pending->message = nullptr;
    pending->cancelled = true;
    message->mn_Private = nullptr;
    // Read under the lock: once it is let go, the post's own task may free it.
    mine = pending->owner == CurrentTask();
  }
  // Its own task drops the call now; another's does at its next Wait.
  if (mine) SweepCancelled(CurrentTask());
}

Task* BusForgetPort(MsgPort* port) {
  Task* task;
  {
    // The port leaves the live list and loses its task under the calls
    // lock, under which a task that ends lets its ports go: a task read
    // here is there until the lock is let go.
    std::lock_guard<std::mutex> guard(calls_lock);
    task = UnlistPortLocked(port);
    for (Pending* p = task ? task->tc_Private->pendings : nullptr; p; p = p->next) {
      if (p->replyPort != port) continue;
      if (p->message) p->message->mn_Private = nullptr;
      p->message = nullptr;
      p->cancelled = true;
    }
  }
  Task* self = CurrentTask();
  if (task && task == self) SweepCancelled(self);
  if (BusPortState* state = port->mp_Private->bus) {
    port->mp_Private->bus = nullptr;
    GiveStateWork(state, &state->gone);
  }
  return task;
}

void BusReadPort(MsgPort* port) {
  BusPortState* state = port->mp_Private->bus;
  Task* self = CurrentTask();
  if (!state) return;
  {
    std::lock_guard<std::mutex> guard(calls_lock);
    if (state->conn->owner != self) return;
  }
  // The port's connection, its direct links and its socket (a peer that
  // connects is taken in too), in one poll of no time.
  pollfd fds[kMaxPolled];
  BusConn* conns[kMaxPolled];
  bool readAlready[kMaxPolled];
  int count = 0, asked = 0;
  for (BusConn* conn = self->tc_Private->conns; conn && count < kMaxPolled; conn = conn->next) {
    bool listener = conn->kind == CONN_LISTEN;
    bool ours = conn == state->conn || ((conn->kind == CONN_DIRECT || listener) && conn->state == state);
    if (!ours || conn->failed || (!conn->bus && !listener)) continue;
    uint64_t until = UINT64_MAX;
    readAlready[count] = !listener && sd_bus_get_timeout(conn->bus, &until) > 0 && until == 0;
    if (!readAlready[count] && conn->served) {
      conn->served = false;  // looked at by the Wait that just returned
      continue;
    }
    // One read already is taken without asking the socket (fd -1: poll skips it).
    if (listener) fds[count] = pollfd{conn->fd, POLLIN, 0};
    else fds[count] = pollfd{readAlready[count] ? -1 : sd_bus_get_fd(conn->bus), short(sd_bus_get_events(conn->bus)), 0};
    asked += !readAlready[count];
    conns[count++] = conn;
  }
  if (asked && poll(fds, nfds_t(count), 0) < 0) return;
  for (int i = 0; i < count; i++) {
    if ((!readAlready[i] && !fds[i].revents) || conns[i]->failed) continue;
    if (conns[i]->kind == CONN_LISTEN) ServeListener(self, conns[i]);
    else ReadConnection(self, conns[i]);
  }
}
