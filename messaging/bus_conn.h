// The records of the bus side that the public ports (bus_port.cpp) and the
// direct link (direct_link.cpp) share: connections, a port's bus side, the
// posts out and the calls taken, and what each file asks of the other.
// Shared between the files of messaging/ only. Locks: see the lock order in
// internal.h.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "messaging/bus_post.h"
#include "messaging/internal.h"

enum TokenKind { TOKEN_INCOMING = 0x494E4321, TOKEN_OUTGOING = 0x4F555421 };
enum ConnKind {
  CONN_CLIENT,   // a task's client connection to the bus
  CONN_PORT,     // a public port's connection to the bus
  CONN_SERVICE,  // a connection of the service thread (name tracking, bus objects)
  CONN_DIRECT,   // a direct link to another program (no bus)
  CONN_LISTEN,   // a public port's listening socket for direct links (no sd-bus)
};

struct DirectPeer;  // direct_link.cpp: one peer of a bus connection

// The calls lock, lock order 4.
std::mutex& CallsLock();

// A send held back so that all to one peer keeps its order (direct_link.cpp):
// a post (Pending::hold) or an answer (Incoming::hold) in one queue.
struct HeldQueue;
struct HeldSend {
  bool post = false;  // a Pending's, else an Incoming's
  HeldSend* next = nullptr;
  HeldSend* prev = nullptr;
  HeldQueue* queue = nullptr;  // nullptr while not held
};
struct HeldQueue {
  HeldSend* head = nullptr;
  HeldSend* tail = nullptr;
};

struct Incoming;

// One connection and the thread (task) that alone uses it: an sd-bus
// connection to the bus or to another program, or a listening socket.
struct BusConn {
  sd_bus* bus = nullptr;  // nullptr for CONN_LISTEN, and once a direct link is closed
  // Changed by its owner's thread (or, before it is handed over, by the
  // thread that made it), under the calls lock, under which other threads
  // read it and give it work; a task ending hands it on.
  Task* owner = nullptr;
  int kind = CONN_CLIENT;
  BusPortState* state = nullptr;  // CONN_PORT, CONN_LISTEN: the port's bus side; CONN_DIRECT: where its Posts go
  void (*broken)(void* data) = nullptr;  // CONN_SERVICE: told when it breaks
  void* data = nullptr;
  int calls = 0;        // posts out on it whose reply is still to come
  int watches = 0;      // name watches on it (a client connection is then read)
  bool served = false;  // its owner's Wait has just read it
  bool failed = false;  // it broke or was closed: no longer read, freed by its owner
  // CONN_PORT, CONN_DIRECT, CONN_LISTEN: its socket, under the calls lock;
  // -1 once the connection is closed. A RemPort from another task that
  // waited past its bound shuts a port's, and sets abandoned, so that its
  // break is no loss of the bus.
  int fd = -1;
  std::atomic<bool> abandoned{false};
  BusConn* next = nullptr;  // in the owner's list

  // The direct side, its owner's thread only unless said otherwise.
  // A bus connection (CONN_CLIENT, CONN_PORT):
  DirectPeer* peers = nullptr;   // the programs it has a direct link to, or asked for one
  HeldQueue held;                // sends held behind a post to a name whose owner is being asked
  Incoming* calls_held = nullptr;  // CONN_PORT: Posts taken from the bus and not yet answered
  int asking = 0;                // DirectAddress calls out on it
  BusConn* links = nullptr;      // under the calls lock: its direct links and listener
  // A direct link or listener (CONN_DIRECT, CONN_LISTEN):
  BusConn* home = nullptr;       // the bus connection whose traffic with one peer it carries; nullptr once closed
  BusConn* next_link = nullptr;  // under the calls lock: in home->links
  DirectPeer* peer = nullptr;    // CONN_DIRECT: the peer it carries, once known (ours, or introduced)
  sd_bus_slot* object = nullptr;     // CONN_DIRECT: the port object served on it
  sd_bus_slot* introduce = nullptr;  // CONN_DIRECT: our Introduce out on it
  bool accepted = false;   // CONN_DIRECT: the peer connected to us
  bool ready = false;      // CONN_DIRECT: authenticated
  bool draining = false;   // CONN_DIRECT: carries nothing new; closes once nothing is out on it
  bool processing = false;  // sd_bus_process runs on it: closing waits until it returns
  bool close_after = false; // CONN_DIRECT: to be closed once sd_bus_process returns
  int held_calls = 0;      // CONN_DIRECT: Posts taken from it and not yet answered; the record stays while > 0
  uint64_t deadline = 0;   // CONN_DIRECT: monotonic microseconds by which it is to be ready (0: none)
};

// The bus side of one public port of this process. Freed once the port is
// deleted, every call that came in through it is answered and every piece
// of work given for it has run (so work that reaches it late, passed on
// from a task that ended, never finds it freed).
struct BusPortState {
  MsgPort* port = nullptr;  // nullptr once the port is deleted
  BusConn* conn = nullptr;
  sd_bus_slot* object = nullptr;
  sd_bus_slot* filter = nullptr;
  char busName[kBusNameMax + 1] = {};
  char unique[kBusNameMax + 1] = {};  // the connection's unique name
  std::atomic<bool> removed{false};  // RemPort done: Posts are refused
  bool waiting = false;  // the name had another owner: this port waits behind it
  int held = 0;          // incoming calls not yet answered (from the bus and from direct links)
  int queued = 0;        // under the calls lock: adopt, gone and remove given and not yet run
  bool removeGiven = false;  // under the calls lock: remove is given (once)
  Handover adopt;        // hands the connection to its owner
  Handover gone;         // the port was deleted
  Handover remove;       // RemPort from another task: the name goes
  // Its listening socket for direct links, made with the port; adopted by
  // the port's task with the connection. -1 and "" when it has none.
  int listen_fd = -1;
  char socket_path[108] = {};
  char address[400] = {};  // what DirectAddress answers (its owner's thread, once set)
  BusConn* listener = nullptr;
};

// mn_Private of a message out as a Post call. Under the calls lock:
// message, cancelled and the task's list.
struct Pending {
  int kind = TOKEN_OUTGOING;
  Handover start;  // the post, on its reply port's task
  Message* message = nullptr;  // nullptr once cancelled
  MsgPort* replyPort = nullptr;
  Task* owner = nullptr;  // the reply port's task, which reads the reply
  // The peer's bus name (a unique name, or a port's name while its owner is
  // not known yet), copied: the proxy it came from may go first.
  char destination[kBusNameMax + 1] = {};
  uint32_t action = 0;
  BusConn* conn = nullptr;  // once sent: the bus connection or the direct link it went on
  sd_bus_slot* slot = nullptr;
  bool cancelled = false;
  HeldSend hold;  // while held back to keep the order (direct_link.cpp)
  Pending* next = nullptr;
  Pending* prev = nullptr;
};

// mn_Private of a message that came in as a Post.
struct Incoming {
  int kind = TOKEN_INCOMING;
  Handover reply;  // the answer, on the connection's task
  Message* message = nullptr;  // the RexxMsg the layer made of it
  sd_bus_message* call = nullptr;
  BusPortState* state = nullptr;
  BusConn* conn = nullptr;  // where it came in and its answer goes: the port's connection or a direct link
  int32_t result1 = 0;
  char* result2 = nullptr;
  HeldSend hold;  // the answer, while held back to keep the order
  Incoming* next_held = nullptr;  // a Post from the bus: in conn->calls_held
  Incoming* prev_held = nullptr;
};

// --- from bus_port.cpp, for the direct link ------------------------------------------

// The post goes out on via (a bus connection, or a direct link, where it
// has no destination); false when it cannot (the caller fails it).
bool SendPostVia(Pending* pending, BusConn* via);
// The answer goes out on the connection the call came in on (nothing when
// that has closed); the call is over.
void SendAnswer(Incoming* in);
// Owner's thread: ends a post that cannot go on, returning its message
// (unless cancelled) with 10.
void FailPending(Pending* pending);
// Owner's thread: every post out on conn comes back with 10.
void FailPostsOn(Task* self, BusConn* conn);
// Links a connection to its owner's list; false when the owner's one poll
// has no room for it. conn->owner is set already.
bool LinkConnection(BusConn* conn);
// Incoming Posts of a direct link: decoded and queued at the link's port
// as the bus's are.
int TakePost(sd_bus_message* call, BusPortState* state, BusConn* via);
uint64_t NowUsec();
// A unique bus name (":1.42"), as opposed to a well-known one.
inline bool IsUniqueName(const char* name) { return name && name[0] == ':'; }

// --- from the direct link, for bus_port.cpp ---------------------------------------------

// Whether this program offers and uses direct links: STAKKO_DIRECT is not
// "0" and XDG_RUNTIME_DIR names a directory.
bool DirectEnabled();
// AddPort, on the calling thread: the port's listening socket and address
// ("" when it has none).
void OpenPortListener(BusPortState* state);
// The port's task adopts its listener with its connection.
void AdoptPortListener(Task* self, BusPortState* state);
// StartPost, on the post's task, with the bus connection it goes out on:
// sent there, on the direct link to its peer, or held to keep the order.
void RoutePost(Task* self, BusConn* home, Pending* pending);
// SendReply, on the connection's task: sent now or held to keep the order.
void RouteAnswer(Incoming* in);
// A Post taken from the bus on a port's connection, or its answer gone.
void NoteBusCallTaken(Incoming* in);
void NoteBusCallOver(Incoming* in);
// A post out is over (answered, failed or cancelled), or an answer on a
// direct link has gone: a draining link may close.
void NotePostOver(Pending* pending);
void NoteAnswerOver(BusConn* link);
// A held send is taken out of its queue (its post was cancelled or failed).
void Unhold(HeldSend* send);
// Wait's side: a listener to poll, a direct link's deadline, what to do after poll.
void ServeListener(Task* self, BusConn* listener);
void AfterLinkRead(Task* self, BusConn* link);
bool LinkDeadlinePassed(BusConn* link, uint64_t now);
void LinkTimeUp(Task* self, BusConn* link);
// A direct link broke (or its owner closes it): its posts come back with
// 10, what it carried goes on the bus; nothing else ends.
void CloseLink(Task* self, BusConn* link);
// Owner's thread: frees the records of closed links and listeners that
// nothing needs any more. Called before a Wait collects its connections.
void SweepClosedLinks(Task* self);
// After sd_bus_process on a link: a close asked for meanwhile is done.
void CloseLinkAfterProcess(BusConn* link);
// The bus connection no longer posts to the name's peers: RemPort (its
// links drain and close once nothing is out on them; its listener closes).
void DrainDirectOf(Task* self, BusConn* home);
// The bus connection closes or broke: its links and listener close at once,
// its held sends go out on it or come back with 10.
void CloseDirectOf(Task* self, BusConn* home);
// The task ends: its direct links close (what they hold is answered with
// 10 first), and every held send goes out or fails.
void EndDirectLinks(Task* self);
// The answer to DirectAddress on a port's connection.
const char* PortDirectAddress(BusPortState* state);

// --- between the direct link and name_watch.cpp -------------------------------------------

// Whether a watch of the connection's task, on that connection, waits for
// its first answer about busName (posts to the name are then held while a
// link is in use).
bool WatchAsking(BusConn* conn, const char* busName);
// A watch learnt busName's owner on conn: owner its unique name, "" for
// none (held posts to the name come back with 10), nullptr when it will
// not know (they go to the name). What was held behind them goes on.
void DirectNameSettled(BusConn* conn, const char* busName, const char* owner);
// A watched name left the owner unique: the link to it drains and closes.
void DirectOwnerLeft(BusConn* conn, const char* unique);
