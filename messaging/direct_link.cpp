// The direct link: once the bus has introduced two programs, what goes
// between one bus connection of this program (its home: a public port's
// connection, or a task's client connection) and one peer (another
// program's public port) may go over a unix socket between the two
// instead, sd-bus peer to peer with the same object, interface and Post as
// on the bus, so that the bus daemon is no longer in the path. The bus
// stays the way to find a port, and carries everything whenever there is
// no link.
//
// A link is owned and read by the task that owns its home: a public port's
// task for the links accepted on that port's socket and for the links its
// posts made, the task of a client connection for that one's. It carries
// one pair both ways: the program that connected calls Introduce with its
// home's unique name, and from then on each side sends the other
// everything on it.
//
// Switching keeps one order: a home moves its traffic with a peer from
// the bus to the link only at a moment when nothing between the two is on
// its way on the bus in either direction, and both sides agree on it. The
// side that connected introduces itself when it next posts to the peer
// with none of its posts to the peer unanswered and none of the peer's
// Posts held unanswered, and holds what it sends the peer until the
// answer; the other side accepts only when it too has nothing unanswered
// with the peer on the bus (else "not now": the connector sends what it
// held on the bus, and tries again later), and sends everything for the
// peer on the link from its answer on. So whatever either side sent on
// the bus has been read before the first message on the link: a "DROP"
// never overtakes a "ROT", and a notice sent before an answer arrives
// before it.
//
// A post to a port's name while its owner is still being asked (a watch's
// first answer, name_watch.cpp) may be for a peer already on the link:
// while a home has a link in use, such a post and everything the home
// sends after it are held until the owner is known.
//
// A link that breaks ends nothing but itself: its posts come back with 10
// and the bus carries what follows. Locks: see the lock order in
// internal.h; a link's records are its owner's alone, but for the list of
// a home's links and their sockets, read under the calls lock by a RemPort
// of another task.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "messaging/bus_conn.h"
#include "messaging/direct_socket.h"

namespace {

constexpr const char* kNotNowError = "stakko.Port1.Error.NotNow";
constexpr const char* kLinkedError = "stakko.Port1.Error.Linked";
constexpr const char* kNoPortError = "stakko.Port1.Error.NoPort";
// A link is up (connected and authenticated) within this, or given up.
constexpr uint64_t kSetUpUsec = 5 * 1000 * 1000;
// Introduce is answered within this, or the link is given up.
constexpr uint64_t kIntroduceUsec = 2 * 1000 * 1000;
// A task that serves no port asks for the address at once, this long at most.
constexpr uint64_t kAskUsec = 2 * 1000 * 1000;
// An Introduce that finds our posts to the peer unanswered on the bus waits
// this long at most for their answers (on their way, mostly: the peer
// answered, then introduced itself on the faster link), then is refused.
constexpr uint64_t kAcceptWaitUsec = 2 * 1000;
// After "not now", the next introduction waits this long, doubled each time.
constexpr uint64_t kRetryFirstUsec = 1000;
constexpr uint64_t kRetryMostUsec = 200 * 1000;
constexpr int kAcceptsPerWake = 8;
// A link that closes writes out what it has for this long at most.
constexpr uint64_t kFlushUsec = 100 * 1000;

enum PeerState {
  PEER_ASKING,      // DirectAddress is out: the bus carries everything
  PEER_BUS,         // no link: not offered, refused, unreachable
  PEER_CONNECTING,  // our link is being set up: the bus carries everything
  PEER_READY,       // our link is up; the next post that finds the bus quiet introduces us
  PEER_PROPOSING,   // our Introduce is out: what we send the peer waits
  PEER_ACCEPTING,   // the peer's Introduce waits for the last of ours to it on the bus: what we send waits
  PEER_WAITING,     // the peer's own link is to carry the pair: the bus until it introduces itself
  PEER_DIRECT,      // everything goes on the link
  PEER_GONE,        // its link closed after it was up: forgotten at the next Wait, a new post asks again
};

}  // namespace

// One peer of a bus connection: its unique name, the link to it, and what
// waits for the link.
struct DirectPeer {
  BusConn* home = nullptr;
  char unique[kBusNameMax + 1] = {};
  int state = PEER_BUS;
  BusConn* link = nullptr;    // the link carrying the pair (ours, or the peer's once introduced)
  sd_bus_slot* ask = nullptr;  // DirectAddress out on home
  HeldQueue held;             // sends waiting for our Introduce's answer, or for our answer to the peer's
  sd_bus_message* introduction = nullptr;  // PEER_ACCEPTING: the peer's Introduce, to be answered
  int refusals = 0;           // "not now" answers in a row
  uint64_t retryAt = 0;       // no introduction before then
  DirectPeer* next = nullptr;  // in home->peers
};

namespace {

// --- held sends ----------------------------------------------------------------------

// First in the queue: a send that was on its way out when its link broke
// goes before those held behind it.
void HoldFirst(HeldQueue* queue, HeldSend* send) {
  send->queue = queue;
  send->prev = nullptr;
  send->next = queue->head;
  if (queue->head) queue->head->prev = send;
  else queue->tail = send;
  queue->head = send;
}

void Hold(HeldQueue* queue, HeldSend* send) {
  send->queue = queue;
  send->next = nullptr;
  send->prev = queue->tail;
  if (queue->tail) queue->tail->next = send;
  else queue->head = send;
  queue->tail = send;
}

Pending* PostOf(HeldSend* send) { return RECORD_OF(Pending, hold, send); }
Incoming* AnswerOf(HeldSend* send) { return RECORD_OF(Incoming, hold, send); }

// --- peers ---------------------------------------------------------------------------

bool Usable(BusConn* home) {
  return home && !home->failed && home->bus && (home->kind == CONN_CLIENT || home->kind == CONN_PORT) &&
         !(home->kind == CONN_PORT && home->state->removed);
}

// The unique name the home has on the bus, which a peer posts to.
const char* HomeUnique(BusConn* home) {
  if (home->kind == CONN_PORT) return home->state->unique;
  const char* unique = nullptr;
  return home->bus && sd_bus_get_unique_name(home->bus, &unique) >= 0 ? unique : nullptr;
}

DirectPeer* FindPeer(BusConn* home, const char* unique) {
  for (DirectPeer* peer = home->peers; peer; peer = peer->next)
    if (peer->state != PEER_GONE && std::strcmp(peer->unique, unique) == 0) return peer;
  return nullptr;
}

DirectPeer* NewPeer(BusConn* home, const char* unique) {
  if (std::strlen(unique) > kBusNameMax) return nullptr;
  DirectPeer* peer = NewRecord<DirectPeer>();
  if (!peer) return nullptr;
  std::strcpy(peer->unique, unique);
  peer->home = home;
  peer->next = home->peers;
  home->peers = peer;
  return peer;
}

// The peer's record goes (nothing of it is held or on its way).
void ForgetPeer(DirectPeer* peer) {
  BusConn* home = peer->home;
  for (DirectPeer** at = &home->peers; *at; at = &(*at)->next) {
    if (*at == peer) {
      *at = peer->next;
      break;
    }
  }
  if (peer->ask) {
    peer->ask = sd_bus_slot_unref(peer->ask);
    home->asking--;
  }
  FreeRecord(peer);
}

// Whether what is sent to the peer now waits for an introduction to end.
bool Holding(const DirectPeer* peer) {
  return peer && (peer->state == PEER_PROPOSING || peer->state == PEER_ACCEPTING);
}

// Whether a link of the home is in use, so that a post by name may be for
// its peer.
bool LinkInUse(BusConn* home) {
  for (DirectPeer* peer = home->peers; peer; peer = peer->next)
    if (peer->state == PEER_DIRECT || Holding(peer)) return true;
  return false;
}

// Nothing between the home and the peer is on its way on the bus: none of
// the home's posts to it (or to a name, which may be its) is unanswered,
// and none of its Posts waits here for an answer.
bool BusQuiet(BusConn* home, const char* unique) {
  {
    std::lock_guard<std::mutex> guard(CallsLock());
    for (Pending* p = home->owner->tc_Private->pendings; p; p = p->next)
      if (p->conn == home && (!IsUniqueName(p->destination) || std::strcmp(p->destination, unique) == 0)) return false;
  }
  for (Incoming* in = home->calls_held; in; in = in->next_held) {
    const char* sender = sd_bus_message_get_sender(in->call);
    if (sender && std::strcmp(sender, unique) == 0) return false;
  }
  return true;
}

bool ServesNoPort(Task* self) {
  if (self->tc_Private->service) return false;
  for (BusConn* conn = self->tc_Private->conns; conn; conn = conn->next)
    if (conn->kind == CONN_PORT) return false;
  return true;
}

// --- links -----------------------------------------------------------------------------

int OnLinkPost(sd_bus_message* call, void* userdata, sd_bus_error*);
int OnIntroduce(sd_bus_message* call, void* userdata, sd_bus_error*);

const sd_bus_vtable kLinkVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Post", "uayb", "iayb", OnLinkPost, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Introduce", "s", "", OnIntroduce, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

void AddToHome(BusConn* home, BusConn* link) {
  std::lock_guard<std::mutex> guard(CallsLock());
  link->next_link = home->links;
  home->links = link;
}

void TakeFromHome(BusConn* link) {
  std::lock_guard<std::mutex> guard(CallsLock());
  link->fd = -1;
  if (!link->home) return;
  for (BusConn** at = &link->home->links; *at; at = &(*at)->next_link) {
    if (*at == link) {
      *at = link->next_link;
      break;
    }
  }
  link->next_link = nullptr;
}

// A link on the connected socket fd (given to sd-bus, which closes it):
// ours, or accepted on the home's listener. nullptr when it cannot be
// made or the task's poll has no room for it.
BusConn* NewLink(Task* self, BusConn* home, int fd, bool accepted) {
  BusConn* link = NewRecord<BusConn>();
  sd_bus* bus = nullptr;
  if (!link || sd_bus_new(&bus) < 0) {
    close(fd);
    FreeRecord(link);
    return nullptr;
  }
  if (sd_bus_set_fd(bus, fd, fd) < 0) {
    close(fd);
    sd_bus_unref(bus);
    FreeRecord(link);
    return nullptr;
  }
  sd_id128_t id;
  bool ok = (!accepted || (sd_id128_randomize(&id) >= 0 && sd_bus_set_server(bus, 1, id) >= 0)) &&
            sd_bus_set_method_call_timeout(bus, kIntroduceUsec) >= 0 &&
            sd_bus_add_object_vtable(bus, &link->object, kPortPath, kPortInterface, kLinkVtable, link) >= 0 &&
            sd_bus_start(bus) >= 0;
  link->bus = bus;
  link->kind = CONN_DIRECT;
  link->owner = self;
  link->home = home;
  link->state = home->kind == CONN_PORT ? home->state : nullptr;
  link->accepted = accepted;
  link->deadline = NowUsec() + kSetUpUsec;
  if (!ok || !LinkConnection(link)) {
    sd_bus_slot_unref(link->object);
    sd_bus_close_unref(bus);  // no flush: it would wait for the authentication
    FreeRecord(link);
    return nullptr;
  }
  link->fd = fd;
  AddToHome(home, link);
  return link;
}

// Closes the link's sd-bus. What it still has to write (an answer just
// sent) goes first, but a peer that reads nothing (stopped, or not yet
// through its authentication) holds the close kFlushUsec at most.
void CloseLinkBus(BusConn* link) {
  link->object = sd_bus_slot_unref(link->object);
  link->introduce = sd_bus_slot_unref(link->introduce);
  if (!link->bus) return;
  uint64_t until = NowUsec() + kFlushUsec;
  while (link->ready && sd_bus_is_open(link->bus) > 0) {
    int events = sd_bus_get_events(link->bus);
    uint64_t now = NowUsec();
    if (events < 0 || !(events & POLLOUT) || now >= until) break;
    pollfd fd = {sd_bus_get_fd(link->bus), POLLOUT, 0};
    if (poll(&fd, 1, int((until - now + 999) / 1000)) <= 0 || sd_bus_process(link->bus, nullptr) < 0) break;
  }
  sd_bus_close(link->bus);
  link->bus = sd_bus_unref(link->bus);
}

void DrainPeer(Task* self, DirectPeer* peer);

// The peer's link is gone: what waited for it goes on the bus. A peer
// whose link had been up is forgotten (it closed it, or went), so a later
// post asks again (its record goes at the next Wait: a caller may still
// hold it); one whose link never came up stays on the bus.
void LosePeerLink(Task* self, DirectPeer* peer, bool wasUp) {
  peer->introduction = sd_bus_message_unref(peer->introduction);
  peer->link = nullptr;
  peer->state = wasUp ? PEER_GONE : PEER_BUS;
  DrainPeer(self, peer);
}

bool Idle(BusConn* link) { return link->calls == 0 && link->held_calls == 0; }

// Sends one post or answer to the peer by the way the pair's state gives
// now: on the link, on the bus, or held behind our Introduce.
void Dispatch(Task* self, BusConn* home, DirectPeer* peer, HeldSend* send);

bool Propose(DirectPeer* peer);

void DrainPeer(Task* self, DirectPeer* peer) {
  while (HeldSend* send = peer->held.head) {
    if (Holding(peer)) return;
    Unhold(send);
    Dispatch(self, peer->home, peer, send);
  }
}

void Dispatch(Task* self, BusConn* home, DirectPeer* peer, HeldSend* send) {
  int state = peer ? peer->state : PEER_BUS;
  if (!send->post) {
    if (Holding(peer)) Hold(&peer->held, send);
    else SendAnswer(AnswerOf(send));
    return;
  }
  Pending* pending = PostOf(send);
  BusConn* via = home;
  if (state == PEER_DIRECT) {
    // A link found broken as the post is written carries nothing more:
    // the post goes on the bus.
    BusConn* link = peer->link;
    if (SendPostVia(pending, link)) return;
    if (link->bus && sd_bus_is_open(link->bus) > 0) {  // not the link's doing (the post was cancelled)
      FailPending(pending);
      return;
    }
    // Ahead of what is held, then all of it on the bus, in order.
    HoldFirst(&peer->held, send);
    CloseLink(self, link);
    return;
  } else if (Holding(peer)) {
    Hold(&peer->held, send);
    return;
  } else if (state == PEER_READY && NowUsec() >= peer->retryAt && BusQuiet(home, peer->unique) && Propose(peer)) {
    Hold(&peer->held, send);
    return;
  }
  if (!SendPostVia(pending, via)) FailPending(pending);
}

int OnIntroduced(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  BusConn* link = static_cast<BusConn*>(userdata);
  link->introduce = sd_bus_slot_unref(link->introduce);
  DirectPeer* peer = link->peer;
  if (!peer || peer->link != link || peer->state != PEER_PROPOSING) return 1;
  Task* self = link->owner;
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (!error) {
    peer->state = PEER_DIRECT;
    peer->refusals = 0;
  } else if (sd_bus_error_has_name(error, kNotNowError)) {
    // Something of the peer's to us was still on the bus: the bus carries
    // on, and a later post tries again.
    peer->state = PEER_READY;
    uint64_t wait = kRetryFirstUsec << (peer->refusals < 16 ? peer->refusals : 16);
    peer->retryAt = NowUsec() + (wait < kRetryMostUsec ? wait : kRetryMostUsec);
    peer->refusals++;
  } else {
    // The peer's own link carries the pair, or it will have none of ours.
    bool theirs = sd_bus_error_has_name(error, kLinkedError);
    peer->link = nullptr;
    link->peer = nullptr;
    CloseLink(self, link);
    peer->state = theirs ? PEER_WAITING : PEER_BUS;
  }
  DrainPeer(self, peer);
  return 1;
}

bool Propose(DirectPeer* peer) {
  BusConn* link = peer->link;
  const char* me = HomeUnique(peer->home);
  if (!me || !link || link->failed ||
      sd_bus_call_method_async(link->bus, &link->introduce, nullptr, kPortPath, kPortInterface, "Introduce",
                               OnIntroduced, link, "s", me) < 0)
    return false;
  peer->state = PEER_PROPOSING;
  return true;
}

// Our link to the peer, on the connected socket.
void StartOurLink(Task* self, DirectPeer* peer, int fd) {
  BusConn* link = fd >= 0 ? NewLink(self, peer->home, fd, false) : nullptr;
  if (!link) {
    peer->state = PEER_BUS;
    return;
  }
  link->peer = peer;
  peer->link = link;
  peer->state = PEER_CONNECTING;
}

int OnAddress(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  DirectPeer* peer = static_cast<DirectPeer*>(userdata);
  peer->ask = sd_bus_slot_unref(peer->ask);
  peer->home->asking--;
  if (peer->state != PEER_ASKING) return 1;  // the peer introduced itself meanwhile
  const char* address = nullptr;
  // A peer of another make answers with an error: no link.
  if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "s", &address) <= 0 || !address ||
      !*address) {
    peer->state = PEER_BUS;
    return 1;
  }
  StartOurLink(peer->home->owner, peer, ConnectDirect(address));
  return 1;
}

// Asks the peer for its address without waiting; the answer comes in the
// home's task's Wait.
void AskAddress(DirectPeer* peer) {
  BusConn* home = peer->home;
  if (sd_bus_call_method_async(home->bus, &peer->ask, peer->unique, kPortPath, kPortInterface, "DirectAddress",
                               OnAddress, peer, "") < 0) {
    peer->state = PEER_BUS;
    return;
  }
  peer->state = PEER_ASKING;
  home->asking++;
}

// Reads the link until its sd-bus is ready or the time is up.
bool AwaitReady(BusConn* link, uint64_t until) {
  for (;;) {
    int rc = sd_bus_process(link->bus, nullptr);
    if (rc < 0 || sd_bus_is_open(link->bus) <= 0) return false;
    if (sd_bus_is_ready(link->bus) > 0) return true;
    if (rc > 0) continue;
    uint64_t now = NowUsec();
    if (now >= until || sd_bus_wait(link->bus, until - now) < 0) return false;
  }
}

// A task that serves no port (a one-shot client, stakko-send) may wait:
// the address, the link and the introduction at once, each within its
// bound, so that even its first post goes on the link.
void SetUpNow(Task* self, DirectPeer* peer) {
  BusConn* home = peer->home;
  peer->state = PEER_BUS;
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  const char* address = nullptr;
  int fd = -1;
  if (sd_bus_message_new_method_call(home->bus, &call, peer->unique, kPortPath, kPortInterface, "DirectAddress") >= 0 &&
      sd_bus_call(home->bus, call, kAskUsec, nullptr, &reply) >= 0 && sd_bus_message_read(reply, "s", &address) > 0 &&
      address && *address)
    fd = ConnectDirect(address);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  StartOurLink(self, peer, fd);
  BusConn* link = peer->link;
  if (!link) return;
  const char* me = HomeUnique(home);
  bool introduced = false;
  if (me && AwaitReady(link, NowUsec() + kSetUpUsec)) {
    link->ready = true;
    link->deadline = 0;
    introduced = sd_bus_call_method(link->bus, nullptr, kPortPath, kPortInterface, "Introduce", nullptr, nullptr, "s",
                                    me) >= 0;
  }
  if (introduced) {
    peer->state = PEER_DIRECT;
    return;
  }
  peer->link = nullptr;
  link->peer = nullptr;
  CloseLink(self, link);
  peer->state = PEER_BUS;
}

int OnLinkPost(sd_bus_message* call, void* userdata, sd_bus_error*) {
  BusConn* link = static_cast<BusConn*>(userdata);
  if (link->draining || !link->state) return sd_bus_reply_method_errorf(call, kNoPortError, "No port here");
  return TakePost(call, link->state, link);
}

// The peer that connected introduces itself: from our answer on, the link
// carries the pair, if nothing between the two is on its way on the bus.
int OnIntroduce(sd_bus_message* call, void* userdata, sd_bus_error*) {
  BusConn* link = static_cast<BusConn*>(userdata);
  Task* self = link->owner;
  BusConn* home = link->home;
  const char* unique = nullptr;
  if (sd_bus_message_read(call, "s", &unique) <= 0 || !IsUniqueName(unique) || std::strlen(unique) > kBusNameMax)
    return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_INVALID_ARGS, "Introduce takes a unique bus name");
  if (!link->accepted || !Usable(home) || link->draining)
    return sd_bus_reply_method_errorf(call, kNoPortError, "No port here to introduce to");
  if (link->peer && std::strcmp(link->peer->unique, unique) != 0)
    return sd_bus_reply_method_errorf(call, kLinkedError, "This connection carries another peer");
  DirectPeer* peer = FindPeer(home, unique);
  if (!peer && !(peer = NewPeer(home, unique))) return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_NO_MEMORY, "No memory");
  BusConn* other = peer->link && peer->link != link ? peer->link : nullptr;
  if (other && other->accepted)
    return sd_bus_reply_method_errorf(call, kLinkedError, "The peer has a link here already");
  if (other) {
    // Both programs connected: the link of the one whose unique name comes
    // first carries the pair. Ours, if it is that one.
    const char* me = HomeUnique(home);
    if (me && std::strcmp(me, unique) < 0)
      return sd_bus_reply_method_errorf(call, kLinkedError, "Our own link to the peer carries the pair");
    peer->link = nullptr;
    other->peer = nullptr;
    CloseLink(self, other);
  }
  if (peer->ask) {
    peer->ask = sd_bus_slot_unref(peer->ask);
    home->asking--;
  }
  peer->link = link;
  link->peer = peer;
  if (!BusQuiet(home, unique)) {
    // Our posts to the peer are unanswered yet (their answers on the bus,
    // mostly): the introduction waits for them, kAcceptWaitUsec at most,
    // and what we send the peer meanwhile waits with it.
    peer->introduction = sd_bus_message_ref(call);
    peer->state = PEER_ACCEPTING;
    link->deadline = NowUsec() + kAcceptWaitUsec;
    return 1;
  }
  peer->state = PEER_DIRECT;
  peer->refusals = 0;
  int rc = sd_bus_reply_method_return(call, "");
  DrainPeer(self, peer);
  return rc;
}

// The peer's introduction that waited ends: accepted, the link carries the
// pair from our answer on; refused with error, the bus goes on.
void AnswerIntroduction(Task* self, DirectPeer* peer, const char* error) {
  sd_bus_message* call = peer->introduction;
  peer->introduction = nullptr;
  if (peer->link) peer->link->deadline = 0;
  if (error) sd_bus_reply_method_errorf(call, error, "Messages to the peer are still on the bus");
  else sd_bus_reply_method_return(call, "");
  sd_bus_message_unref(call);
  peer->state = error ? PEER_WAITING : PEER_DIRECT;
  if (!error) peer->refusals = 0;
  DrainPeer(self, peer);
}

// Something between the home and a peer on the bus is over: an
// introduction waiting for it may be accepted now.
void RecheckIntroductions(BusConn* home) {
  for (bool answered = home != nullptr; answered;) {
    answered = false;
    for (DirectPeer* peer = home->peers; peer && !answered; peer = peer->next) {
      if (peer->state != PEER_ACCEPTING || !BusQuiet(home, peer->unique)) continue;
      AnswerIntroduction(home->owner, peer, nullptr);
      answered = true;  // the list may have changed: from its head again
    }
  }
}

// An introduction under way ends unfinished: ours is forgotten (its answer
// is never read), the peer's refused.
void EndIntroduction(DirectPeer* peer) {
  BusConn* link = peer->link;
  if (peer->state == PEER_PROPOSING && link) link->introduce = sd_bus_slot_unref(link->introduce);
  if (peer->introduction) {
    sd_bus_reply_method_errorf(peer->introduction, kNoPortError, "The port is closing");
    peer->introduction = sd_bus_message_unref(peer->introduction);
    if (link) link->deadline = 0;
  }
}

// Holds sends behind a post to a name, until the name's owner is known.
bool HeldBehindName(BusConn* home, HeldSend* send) {
  if (!send->post) return false;
  const char* destination = PostOf(send)->destination;
  return !IsUniqueName(destination) && WatchAsking(home, destination);
}

// The peer a send goes to, and whether it is known yet.
DirectPeer* PeerOfSend(BusConn* home, HeldSend* send) {
  if (send->post) {
    const char* destination = PostOf(send)->destination;
    return IsUniqueName(destination) ? FindPeer(home, destination) : nullptr;
  }
  Incoming* in = AnswerOf(send);
  if (in->conn && in->conn->kind == CONN_DIRECT) return in->conn->peer;
  const char* sender = sd_bus_message_get_sender(in->call);
  return sender ? FindPeer(home, sender) : nullptr;
}

// Sends what the home held behind a name, as far as the names are known.
void DrainHome(Task* self, BusConn* home) {
  while (HeldSend* send = home->held.head) {
    if (HeldBehindName(home, send)) return;
    Unhold(send);
    Dispatch(self, home, PeerOfSend(home, send), send);
  }
}

// Closes what the home's direct side has: its links (their posts come back
// with 10), its listener, its peers; what it held goes out on the bus, or,
// when its task ends, its posts come back with 10.
void CloseDirectSide(Task* self, BusConn* home, bool ending) {
  while (DirectPeer* peer = home->peers) {
    EndIntroduction(peer);
    if (BusConn* link = peer->link) {
      peer->link = nullptr;
      link->peer = nullptr;
      CloseLink(self, link);
    }
    peer->state = PEER_BUS;
    while (HeldSend* send = peer->held.head) {
      Unhold(send);
      if (send->post && ending) FailPending(PostOf(send));
      else Dispatch(self, home, nullptr, send);
    }
    ForgetPeer(peer);
  }
  for (;;) {
    BusConn* link;
    {
      std::lock_guard<std::mutex> guard(CallsLock());
      link = home->links;
    }
    if (!link) break;
    CloseLink(self, link);
  }
  while (HeldSend* send = home->held.head) {
    Unhold(send);
    if (send->post && ending) FailPending(PostOf(send));
    else Dispatch(self, home, nullptr, send);
  }
}

}  // namespace

// --- for bus_port.cpp and name_watch.cpp ------------------------------------------------------

bool DirectEnabled() { return DirectDirectory() != nullptr; }

void Unhold(HeldSend* send) {
  HeldQueue* queue = send->queue;
  if (!queue) return;
  if (send->prev) send->prev->next = send->next;
  else queue->head = send->next;
  if (send->next) send->next->prev = send->prev;
  else queue->tail = send->prev;
  send->next = send->prev = nullptr;
  send->queue = nullptr;
}

void OpenPortListener(BusPortState* state) {
  if (!DirectEnabled()) return;
  state->listen_fd = ListenDirect(state->socket_path, state->address);
  if (state->listen_fd < 0) state->address[0] = 0;
}

void AdoptPortListener(Task* self, BusPortState* state) {
  int fd = state->listen_fd;
  if (fd < 0) return;
  state->listen_fd = -1;
  BusConn* listener = self->tc_Private->service ? nullptr : NewRecord<BusConn>();
  if (listener) {
    listener->kind = CONN_LISTEN;
    listener->owner = self;
    listener->home = state->conn;
    listener->state = state;
  }
  if (!listener || !LinkConnection(listener)) {
    FreeRecord(listener);
    CloseDirectListener(fd, state->socket_path);
    state->address[0] = 0;
    return;
  }
  listener->fd = fd;
  AddToHome(state->conn, listener);
  state->listener = listener;
}

const char* PortDirectAddress(BusPortState* state) {
  BusConn* listener = state->listener;
  return !state->removed && listener && !listener->failed ? state->address : "";
}

void RoutePost(Task* self, BusConn* home, Pending* pending) {
  pending->hold.post = true;
  if (!Usable(home) || !DirectEnabled()) {
    if (!SendPostVia(pending, home)) FailPending(pending);
    return;
  }
  if (home->held.head) {
    Hold(&home->held, &pending->hold);
    return;
  }
  if (!IsUniqueName(pending->destination)) {
    if (LinkInUse(home) && WatchAsking(home, pending->destination)) Hold(&home->held, &pending->hold);
    else if (!SendPostVia(pending, home)) FailPending(pending);
    return;
  }
  DirectPeer* peer = FindPeer(home, pending->destination);
  if (!peer && (peer = NewPeer(home, pending->destination))) {
    if (ServesNoPort(self)) SetUpNow(self, peer);
    else AskAddress(peer);
  }
  Dispatch(self, home, peer, &pending->hold);
}

void RouteAnswer(Incoming* in) {
  in->hold.post = false;
  BusConn* via = in->conn;
  BusConn* home = via && via->kind == CONN_DIRECT ? via->home : via;
  if (!via || via->failed || !home || (!home->peers && !home->held.head)) {
    SendAnswer(in);
    return;
  }
  if (home->held.head) {
    Hold(&home->held, &in->hold);
    return;
  }
  Dispatch(home->owner, home, PeerOfSend(home, &in->hold), &in->hold);
}

void NoteBusCallTaken(Incoming* in) {
  BusConn* conn = in->conn;
  in->prev_held = nullptr;
  in->next_held = conn->calls_held;
  if (conn->calls_held) conn->calls_held->prev_held = in;
  conn->calls_held = in;
}

void NoteBusCallOver(Incoming* in) {
  BusConn* conn = in->conn;
  if (in->prev_held) in->prev_held->next_held = in->next_held;
  else if (conn->calls_held == in) conn->calls_held = in->next_held;
  if (in->next_held) in->next_held->prev_held = in->prev_held;
  in->next_held = in->prev_held = nullptr;
  if (conn->peers) RecheckIntroductions(conn);
}

void NotePostOver(Pending* pending) {
  BusConn* conn = pending->conn;
  if (!conn) return;
  if (conn->kind == CONN_DIRECT) {
    if (conn->draining && !conn->failed && Idle(conn)) CloseLink(conn->owner, conn);
  } else if (conn->peers) {
    RecheckIntroductions(conn);
  }
}

void NoteAnswerOver(BusConn* link) {
  if (link->draining && !link->failed && Idle(link)) CloseLink(link->owner, link);
}

void ServeListener(Task* self, BusConn* listener) {
  for (int i = 0; i < kAcceptsPerWake && !listener->failed; i++) {
    int fd = AcceptDirect(listener->fd);
    if (fd == kNoPeer) return;
    if (fd == kListenerFailed) {
      CloseLink(self, listener);
      return;
    }
    if (fd < 0) continue;
    // Past the task's limit of descriptors a peer is refused, as on the bus.
    BusConn* home = listener->home;
    if (!Usable(home) || ConnectionCount(self) + 2 >= kMaxPolled) {
      close(fd);
      continue;
    }
    NewLink(self, home, fd, true);
  }
}

void AfterLinkRead(Task*, BusConn* link) {
  if (link->failed || link->ready || sd_bus_is_ready(link->bus) <= 0) return;
  link->ready = true;
  DirectPeer* peer = link->peer;
  if (!peer || peer->state != PEER_ACCEPTING) link->deadline = 0;  // an introduction's wait keeps its own
  if (peer && peer->link == link && peer->state == PEER_CONNECTING) peer->state = PEER_READY;
}

bool LinkDeadlinePassed(BusConn* link, uint64_t now) { return link->deadline && now >= link->deadline; }

void LinkTimeUp(Task* self, BusConn* link) {
  DirectPeer* peer = link->peer;
  // An introduction that waited long enough is refused; a link not up in
  // time is given up.
  if (peer && peer->link == link && peer->state == PEER_ACCEPTING) AnswerIntroduction(self, peer, kNotNowError);
  else CloseLink(self, link);
}

void CloseLink(Task* self, BusConn* link) {
  if (link->failed) return;
  link->failed = true;
  if (link->kind == CONN_LISTEN) {
    if (link->state && link->state->listener == link) link->state->listener = nullptr;
    int fd = link->fd;
    TakeFromHome(link);
    CloseDirectListener(fd, link->state ? link->state->socket_path : nullptr);
    link->home = nullptr;
    return;
  }
  TakeFromHome(link);
  DirectPeer* peer = link->peer;
  link->peer = nullptr;
  bool wasUp = link->ready;
  link->home = nullptr;
  link->state = nullptr;
  if (peer && peer->link == link) LosePeerLink(self, peer, wasUp);
  FailPostsOn(self, link);
  // A link is closed from its own callbacks too: its sd-bus goes once
  // sd_bus_process has returned.
  if (link->processing) link->close_after = true;
  else CloseLinkBus(link);
}

void CloseLinkAfterProcess(BusConn* link) {
  if (link->close_after) {
    link->close_after = false;
    CloseLinkBus(link);
  }
}

void SweepClosedLinks(Task* self) {
  for (BusConn* conn = self->tc_Private->conns; conn; conn = conn->next) {
    for (DirectPeer* peer = conn->peers; peer;) {
      DirectPeer* next = peer->next;
      if (peer->state == PEER_GONE && !peer->held.head) ForgetPeer(peer);
      peer = next;
    }
  }
  for (BusConn** at = &self->tc_Private->conns; *at;) {
    BusConn* conn = *at;
    bool closed = conn->failed && (conn->kind == CONN_LISTEN || (conn->kind == CONN_DIRECT && Idle(conn)));
    if (!closed) {
      at = &conn->next;
      continue;
    }
    *at = conn->next;
    CloseLinkAfterProcess(conn);
    FreeRecord(conn);
  }
}

void DrainDirectOf(Task* self, BusConn* home) {
  if (home->kind == CONN_PORT && home->state->listener) CloseLink(self, home->state->listener);
  for (DirectPeer* peer = home->peers; peer;) {
    DirectPeer* next = peer->next;
    EndIntroduction(peer);
    peer->state = PEER_BUS;
    DrainPeer(self, peer);
    peer = next;
  }
  for (;;) {
    BusConn* idle = nullptr;
    {
      std::lock_guard<std::mutex> guard(CallsLock());
      for (BusConn* link = home->links; link; link = link->next_link) {
        link->draining = true;
        if (!idle && link->kind == CONN_DIRECT && Idle(link)) idle = link;
      }
    }
    if (!idle) break;
    CloseLink(self, idle);
  }
}

void CloseDirectOf(Task* self, BusConn* home) { CloseDirectSide(self, home, false); }

void EndDirectLinks(Task* self) {
  for (BusConn* conn = self->tc_Private->conns; conn; conn = conn->next)
    if (conn->kind == CONN_CLIENT || conn->kind == CONN_PORT) CloseDirectSide(self, conn, true);
}

bool DirectHeldOn(BusConn* conn) { return conn && conn->held.head; }

void DirectNameSettled(BusConn* conn, const char* busName, const char* owner) {
  if (!conn || !conn->held.head) return;
  Task* self = conn->owner;
  for (HeldSend* send = conn->held.head; send;) {
    HeldSend* next = send->next;
    Pending* pending = send->post ? PostOf(send) : nullptr;
    if (pending && std::strcmp(pending->destination, busName) == 0 && owner) {
      if (*owner) {
        std::snprintf(pending->destination, sizeof pending->destination, "%s", owner);
      } else {
        Unhold(send);  // nobody owns the name: back with 10, as from the bus
        FailPending(pending);
      }
    }
    send = next;
  }
  DrainHome(self, conn);
}

void DirectOwnerLeft(BusConn* conn, const char* unique) {
  DirectPeer* peer = conn && unique && *unique ? FindPeer(conn, unique) : nullptr;
  if (!peer) return;
  Task* self = conn->owner;
  BusConn* link = peer->link;
  EndIntroduction(peer);
  peer->state = PEER_BUS;
  DrainPeer(self, peer);
  if (!link) return;
  link->draining = true;
  if (Idle(link)) CloseLink(self, link);
}
