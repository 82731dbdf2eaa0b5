// Public ports on the session bus. One I/O thread owns every lasting
// sd-bus object of the process: one connection per public port (it owns
// the port's bus name, queued behind earlier owners, never replacing them),
// one client connection for look-ups and posts, and one per bus object
// (bus_object.cpp). Tasks hand it requests through a queue and an eventfd;
// it hands incoming calls and replies back to the ports with a signal. It
// never takes Forbid.
//
// A public port of this process that FindPort finds (the bus says who owns
// the name) is returned as the port itself, so posting to it is an
// in-memory PutMsg; every other owner is reached through a proxy port whose
// PutMsg sends a Post call.
//
// Lock order (outermost first): Forbid -> io.lock -> live-port lock ->
// port queue lock -> task signal lock. io.lock is never held while
// waiting for the I/O thread or while calling into sd-bus.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/bus_post.h"
#include "messaging/internal.h"

namespace {

constexpr uint64_t kDaemonTimeoutUsec = 10 * 1000 * 1000;  // calls to the bus itself
constexpr uint64_t kNoTimeout = UINT64_MAX;                 // posts wait for their peer
constexpr uint32_t kNamePrimaryOwner = 1;                   // RequestName answers
constexpr uint32_t kNameInQueue = 2;

enum TokenKind { TOKEN_INCOMING = 0x494E4321, TOKEN_OUTGOING = 0x4F555421 };

}  // namespace

// The bus side of one public port of this process. Owned by the I/O
// thread; freed once the port is deleted and every call that came in
// through it is answered.
struct BusPortState {
  MsgPort* port = nullptr;  // nullptr once the port is deleted
  sd_bus* bus = nullptr;
  sd_bus_slot* object = nullptr;
  char busName[kBusNameMax + 1] = {};
  std::string unique;   // our unique name on the bus, once known
  bool removed = false;  // RemPort done: Posts are refused
  bool broken = false;   // the connection failed: no longer polled
  int held = 0;          // incoming calls not yet answered
  bool queued = false;   // the name had another owner: this port waits behind it
};

namespace {

// mn_Private of a message that came in as a Post.
struct Incoming {
  int kind = TOKEN_INCOMING;
  sd_bus_message* call = nullptr;
  BusPortState* state = nullptr;
};

// mn_Private of a message out as a Post call.
struct Pending {
  int kind = TOKEN_OUTGOING;
  Message* message = nullptr;
  MsgPort* replyPort = nullptr;
  sd_bus_slot* slot = nullptr;
  sd_bus* bus = nullptr;  // the connection the call went out on
  std::string destination;
};

enum RequestKind {
  REQ_ADD, REQ_REMOVE, REQ_FIND, REQ_POST, REQ_REPLY, REQ_CANCEL, REQ_FORGET, REQ_RUN
};

struct Request {
  explicit Request(RequestKind k) : kind(k) {}
  RequestKind kind;
  bool async = false;    // freed by the I/O thread; nobody waits
  bool finished = false;  // output, under io.lock
  bool ok = false;        // output
  MsgPort* port = nullptr;
  Message* message = nullptr;
  BusPortState* state = nullptr;
  Pending* pending = nullptr;
  std::string name;  // bus name asked for; the owner found
  std::string asked;  // a port's bus name whose owner is to be remembered
  int32_t result1 = 0;
  char* result2 = nullptr;
  sd_bus_slot* slot = nullptr;  // a daemon call in flight for this request
  void (*work)(void*) = nullptr;  // REQ_RUN: run in the I/O thread
  void* data = nullptr;
  Request* next = nullptr;
};

struct IoState {
  std::mutex lock;  // guards the fields down to "I/O thread only"
  std::condition_variable finished;
  Request* head = nullptr;
  Request* tail = nullptr;
  bool started = false;
  bool running = false;
  int wakeFd = -1;
  std::map<std::string, MsgPort*> proxies;  // unique name -> proxy port
  std::map<std::string, MsgPort*> locals;   // unique name -> our public port
  // Owners of port names looked up before, kept current by the bus's
  // NameOwnerChanged signals, so a look-up of a known name costs no call.
  // A post to an owner that has just gone fails and comes back with 10.
  std::map<std::string, std::string> owners;  // bus name -> unique name
  // I/O thread only:
  std::map<std::string, sd_bus_slot*> watches;  // bus name -> its signal match
  sd_bus* client = nullptr;
  std::vector<BusPortState*> publics;
  std::vector<Pending*> pendings;
};

IoState& Io() {
  static IoState* io = new IoState;  // lives for the run
  return *io;
}

const char* BusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address && *address ? address : nullptr;
}

sd_bus* OpenConnection() {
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

void FinishLocked(IoState& io, Request* request) {
  if (request->async) {
    delete request;
    return;
  }
  request->finished = true;
  io.finished.notify_all();
}

void Finish(Request* request, bool ok) {
  IoState& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  request->ok = ok;
  FinishLocked(io, request);
}

// A message back to its sender with rm_Result1 10 and no string.
void ReturnFailed(Message* message, MsgPort* replyPort) {
  RexxMsg* rexx = reinterpret_cast<RexxMsg*>(message);
  rexx->rm_Result1 = RC_ERROR;
  rexx->rm_Result2 = nullptr;
  if (replyPort) EnqueueMessage(replyPort, message, NT_REPLYMSG);
}

void FreeIncoming(Message* message) {
  Incoming* in = static_cast<Incoming*>(message->mn_Private);
  RexxMsg* rexx = reinterpret_cast<RexxMsg*>(message);
  sd_bus_message_unref(in->call);
  DeleteArgstring(rexx->rm_Args[0]);
  rexx->rm_Node.mn_Private = nullptr;
  DeleteRexxMsg(rexx);
  delete in;
}

void CloseState(IoState& io, BusPortState* state) {
  for (size_t i = 0; i < io.publics.size(); i++) {
    if (io.publics[i] == state) {
      io.publics.erase(io.publics.begin() + long(i));
      break;
    }
  }
  sd_bus_slot_unref(state->object);
  sd_bus_flush_close_unref(state->bus);
  delete state;
}

// --- incoming calls ------------------------------------------------------------

int OnPost(sd_bus_message* call, void* userdata, sd_bus_error*) {
  BusPortState* state = static_cast<BusPortState*>(userdata);
  if (state->removed || !state->port) {
    return sd_bus_reply_method_errorf(call, "stakko.Port1.Error.NoPort", "The port is closing");
  }
  RexxMsg* rexx = nullptr;
  int rc = DecodePost(call, &rexx);
  if (rc == -ENOMEM) return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_NO_MEMORY, "No memory");
  if (rc < 0) return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_INVALID_ARGS, "Bad Post");
  Incoming* in = new Incoming;
  in->call = sd_bus_message_ref(call);
  in->state = state;
  rexx->rm_Node.mn_Private = in;
  state->held++;
  EnqueueMessage(state->port, &rexx->rm_Node, NT_MESSAGE);
  if (rexx->rm_Node.mn_Node.ln_Type == NT_FREEMSG) {
    // The port went away in between.
    state->held--;
    sd_bus_reply_method_errorf(call, "stakko.Port1.Error.NoPort", "The port is closing");
    FreeIncoming(&rexx->rm_Node);
  }
  return 1;
}

const sd_bus_vtable kPortVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Post", "uayb", "iayb", OnPost, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

void SendReply(IoState& io, Request* request) {
  Message* message = request->message;
  Incoming* in = static_cast<Incoming*>(message->mn_Private);
  BusPortState* state = in->state;
  char* result = request->result2;
  sd_bus_message* reply = nullptr;
  if (sd_bus_message_new_method_return(in->call, &reply) >= 0 &&
      sd_bus_message_append(reply, "i", request->result1) >= 0 &&
      sd_bus_message_append_array(reply, 'y', result ? result : "", LengthArgstring(result)) >= 0 &&
      sd_bus_message_append(reply, "b", result != nullptr) >= 0) {
    sd_bus_send(nullptr, reply, nullptr);  // fails only when the caller is gone
  }
  sd_bus_message_unref(reply);
  DeleteArgstring(result);
  FreeIncoming(message);
  state->held--;
  if (!state->port && state->held == 0) CloseState(io, state);
}

// --- outgoing calls ------------------------------------------------------------

void DropPending(IoState& io, Pending* pending) {
  for (size_t i = 0; i < io.pendings.size(); i++) {
    if (io.pendings[i] == pending) {
      io.pendings.erase(io.pendings.begin() + long(i));
      break;
    }
  }
  {
    std::lock_guard<std::mutex> guard(io.lock);
    pending->message->mn_Private = nullptr;
  }
  sd_bus_slot_unref(pending->slot);
  delete pending;
}

void ForgetOwnerNames(IoState& io) {
  std::lock_guard<std::mutex> guard(io.lock);
  io.owners.clear();
}

int OnPostReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  IoState& io = Io();
  Pending* pending = static_cast<Pending*>(userdata);
  RexxMsg* rexx = reinterpret_cast<RexxMsg*>(pending->message);
  int32_t result1 = RC_ERROR;
  char* result2 = nullptr;
  // The connection closing fails its calls before it is seen to have broken:
  // the owners it learnt go first, so a task woken by this return looks
  // names up afresh.
  if (pending->bus == io.client && sd_bus_is_open(io.client) <= 0) ForgetOwnerNames(io);
  if (!sd_bus_message_is_method_error(reply, nullptr)) {
    int32_t code = 0;
    const void* bytes = nullptr;
    size_t length = 0;
    int present = 0;
    if (sd_bus_message_read(reply, "i", &code) > 0 &&
        sd_bus_message_read_array(reply, 'y', &bytes, &length) >= 0 &&
        sd_bus_message_read(reply, "b", &present) > 0) {
      result1 = code;
      // A string nobody asked for would never be freed by the sender.
      if (present && (rexx->rm_Action & RXFF_RESULT)) {
        result2 = CreateArgstring(length ? static_cast<const char*>(bytes) : "", length);
        if (!result2) result1 = RC_ERROR;
      }
    }
  }
  MsgPort* replyPort = pending->replyPort;
  DropPending(io, pending);
  rexx->rm_Result1 = result1;
  rexx->rm_Result2 = result2;
  if (replyPort) EnqueueMessage(replyPort, &rexx->rm_Node, NT_REPLYMSG);
  return 1;
}

bool EnsureClient(IoState& io) {
  if (!io.client) io.client = OpenConnection();
  return io.client != nullptr;
}

// A post goes out on the connection of its reply port when that port is
// public here, so the peer gets this port's calls and its replies to the
// peer's calls over one pair of connections, in the order they were made
// (a notice sent before the reply to a command arrives before that reply).
// Otherwise it goes out on the client connection.
sd_bus* ConnectionFor(IoState& io, MsgPort* replyPort) {
  for (BusPortState* state : io.publics)
    if (replyPort && state->port == replyPort && !state->removed && !state->broken) return state->bus;
  return EnsureClient(io) ? io.client : nullptr;
}

void StartPost(IoState& io, Request* request) {
  Pending* pending = request->pending;
  RexxMsg* rexx = reinterpret_cast<RexxMsg*>(pending->message);
  sd_bus_message* call = nullptr;
  const char* text = rexx->rm_Args[0];
  sd_bus* bus = ConnectionFor(io, pending->replyPort);
  pending->bus = bus;
  bool sent = bus &&
              sd_bus_message_new_method_call(bus, &call, pending->destination.c_str(),
                                             kPortPath, kPortInterface, "Post") >= 0 &&
              sd_bus_message_set_auto_start(call, 0) >= 0 &&
              sd_bus_message_append(call, "u", rexx->rm_Action) >= 0 &&
              sd_bus_message_append_array(call, 'y', text ? text : "", LengthArgstring(text)) >= 0 &&
              sd_bus_message_append(call, "b", text != nullptr) >= 0 &&
              sd_bus_call_async(bus, &pending->slot, call, OnPostReply, pending, kNoTimeout) >= 0;
  sd_bus_message_unref(call);
  if (sent) {
    io.pendings.push_back(pending);
    return;
  }
  MsgPort* replyPort = pending->replyPort;
  {
    std::lock_guard<std::mutex> guard(io.lock);
    pending->message->mn_Private = nullptr;
  }
  delete pending;
  ReturnFailed(&rexx->rm_Node, replyPort);
}

// --- look-ups and names ----------------------------------------------------------

int OnOwnerChanged(sd_bus_message* signal, void*, sd_bus_error*) {
  IoState& io = Io();
  const char *name = nullptr, *before = nullptr, *now = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &before, &now) < 0 || !name || !now) return 0;
  std::lock_guard<std::mutex> guard(io.lock);
  if (*now) io.owners[name] = now;
  else io.owners.erase(name);
  return 0;
}

int OnOwner(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  IoState& io = Io();
  Request* request = static_cast<Request*>(userdata);
  const char* owner = nullptr;
  bool ok = !sd_bus_message_is_method_error(reply, nullptr) &&
            sd_bus_message_read(reply, "s", &owner) > 0 && owner;
  if (ok) request->name = owner;
  request->slot = sd_bus_slot_unref(request->slot);
  if (ok && !request->asked.empty() && io.watches.count(request->asked)) {
    std::lock_guard<std::mutex> guard(io.lock);
    io.owners[request->asked] = owner;
  }
  Finish(request, ok);
  return 1;
}

// Asks the bus to tell of every change of the name's owner from now on. The
// match goes out before the look-up on the same connection, so no change
// after the look-up's answer is missed.
void WatchOwner(IoState& io, const std::string& busName) {
  if (io.watches.count(busName)) return;
  std::string rule =
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" + busName + "'";
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_match_async(io.client, &slot, rule.c_str(), OnOwnerChanged, nullptr, nullptr) >= 0)
    io.watches[busName] = slot;
}

void ForgetOwners(IoState& io) {
  for (auto& watch : io.watches) sd_bus_slot_unref(watch.second);
  io.watches.clear();
  ForgetOwnerNames(io);
}

void StartFind(IoState& io, Request* request) {
  if (EnsureClient(io) && !request->asked.empty()) WatchOwner(io, request->asked);
  if (!EnsureClient(io) ||
      sd_bus_call_method_async(io.client, &request->slot, "org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                               OnOwner, request, "s", request->name.c_str()) < 0) {
    Finish(request, false);
  }
}

int OnNameRequested(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  IoState& io = Io();
  Request* request = static_cast<Request*>(userdata);
  BusPortState* state = request->state;
  uint32_t answer = 0;
  const char* unique = nullptr;
  bool ok = !sd_bus_message_is_method_error(reply, nullptr) &&
            sd_bus_message_read(reply, "u", &answer) > 0 &&
            (answer == kNamePrimaryOwner || answer == kNameInQueue) &&
            sd_bus_get_unique_name(state->bus, &unique) >= 0;
  request->slot = sd_bus_slot_unref(request->slot);
  if (!ok) {
    CloseState(io, state);
    Finish(request, false);
    return 1;
  }
  state->unique = unique;
  state->queued = answer == kNameInQueue;
  std::lock_guard<std::mutex> guard(io.lock);
  io.locals[state->unique] = state->port;
  request->port->mp_Private->bus = state;
  request->ok = true;
  FinishLocked(io, request);
  return 1;
}

void StartAdd(IoState& io, Request* request) {
  BusPortState* state = new BusPortState;
  state->port = request->port;
  std::strcpy(state->busName, request->name.c_str());
  state->bus = OpenConnection();
  request->state = state;
  if (!state->bus ||
      sd_bus_add_object_vtable(state->bus, &state->object, kPortPath, kPortInterface, kPortVtable,
                               state) < 0) {
    sd_bus_unref(state->bus);
    delete state;
    Finish(request, false);
    return;
  }
  io.publics.push_back(state);
  if (sd_bus_request_name_async(state->bus, &request->slot, state->busName, SD_BUS_NAME_QUEUE,
                                OnNameRequested, request) < 0) {
    CloseState(io, state);
    Finish(request, false);
  }
}

// Our own name released: a look-up after RemPort must not find us, even
// before the bus's signal of the change arrives.
void ForgetOwnOwner(IoState& io, const BusPortState* state) {
  std::lock_guard<std::mutex> guard(io.lock);
  auto known = io.owners.find(state->busName);
  if (known != io.owners.end() && known->second == state->unique) io.owners.erase(known);
}

int OnNameReleased(sd_bus_message*, void* userdata, sd_bus_error*) {
  Request* request = static_cast<Request*>(userdata);
  request->slot = sd_bus_slot_unref(request->slot);
  ForgetOwnOwner(Io(), request->state);
  Finish(request, true);
  return 1;
}

void StartRemove(IoState& io, Request* request) {
  BusPortState* state = request->state;
  state->removed = true;
  {
    std::lock_guard<std::mutex> guard(io.lock);
    io.locals.erase(state->unique);
  }
  if (sd_bus_release_name_async(state->bus, &request->slot, state->busName, OnNameReleased,
                                request) < 0) {
    ForgetOwnOwner(io, state);
    Finish(request, true);
  }
}

void Forget(IoState& io, Request* request) {
  MsgPort* port = request->port;
  for (size_t i = io.pendings.size(); i-- > 0;) {
    if (io.pendings[i]->replyPort == port) DropPending(io, io.pendings[i]);
  }
  BusPortState* state = port->mp_Private->bus;
  if (state) {
    port->mp_Private->bus = nullptr;
    state->port = nullptr;
    state->removed = true;
    if (state->held == 0) CloseState(io, state);
  }
  Finish(request, true);
}

void Cancel(IoState& io, Request* request) {
  for (Pending* pending : io.pendings) {
    if (pending->message == request->message) {
      DropPending(io, pending);
      break;
    }
  }
  Finish(request, true);
}

void Serve(IoState& io, Request* request) {
  switch (request->kind) {
    case REQ_ADD: StartAdd(io, request); break;
    case REQ_REMOVE: StartRemove(io, request); break;
    case REQ_FIND: StartFind(io, request); break;
    case REQ_POST:
      StartPost(io, request);
      Finish(request, true);
      break;
    case REQ_REPLY:
      SendReply(io, request);
      Finish(request, true);
      break;
    case REQ_CANCEL: Cancel(io, request); break;
    case REQ_FORGET: Forget(io, request); break;
    case REQ_RUN:
      request->work(request->data);
      Finish(request, true);
      break;
  }
}

uint64_t NowUsec() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

// A connection that broke fails every post still out on it.
void FailPostsOn(IoState& io, sd_bus* bus) {
  for (size_t i = io.pendings.size(); i-- > 0;) {
    Pending* pending = io.pendings[i];
    if (pending->bus != bus) continue;
    Message* message = pending->message;
    MsgPort* replyPort = pending->replyPort;
    DropPending(io, pending);
    ReturnFailed(message, replyPort);
  }
}

void DropClient(IoState& io) {
  ForgetOwners(io);  // first: a task woken by a failed post looks names up afresh
  FailPostsOn(io, io.client);
  io.client = sd_bus_flush_close_unref(io.client);
}

// Runs every connection until it has nothing to do; false if it broke.
bool Pump(sd_bus* bus) {
  for (;;) {
    int rc = sd_bus_process(bus, nullptr);
    if (rc < 0) return false;
    if (rc == 0) return true;
  }
}

void AddPoll(std::vector<pollfd>& fds, int& timeoutMs, sd_bus* bus) {
  int fd = sd_bus_get_fd(bus);
  int events = sd_bus_get_events(bus);
  if (fd < 0 || events < 0) return;
  fds.push_back(pollfd{fd, short(events), 0});
  uint64_t until = 0;
  if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
    uint64_t nowUsec = NowUsec();
    int ms = until <= nowUsec ? 0 : int((until - nowUsec + 999) / 1000);
    if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
  }
}

void* IoThreadMain(void*) {
  IoState& io = Io();
  std::vector<pollfd> fds;
  std::vector<sd_bus*> objects;
  for (;;) {
    Request* batch;
    {
      std::lock_guard<std::mutex> guard(io.lock);
      batch = io.head;
      io.head = io.tail = nullptr;
    }
    while (batch) {
      Request* next = batch->next;
      Serve(io, batch);
      batch = next;
    }
    if (io.client && !Pump(io.client)) DropClient(io);
    for (BusPortState* state : io.publics) {
      // A broken port connection stops receiving (its port stays private) and
      // fails the posts that went out on it.
      if (!state->broken && !Pump(state->bus)) {
        state->broken = true;
        FailPostsOn(io, state->bus);
      }
    }
    // Bus objects' connections likewise; collected again so a broken one
    // is not polled.
    objects.clear();
    CollectObjectConnections(&objects);
    for (sd_bus* bus : objects) {
      if (!Pump(bus)) ObjectConnectionBroken(bus);
    }
    objects.clear();
    CollectObjectConnections(&objects);
    fds.clear();
    fds.push_back(pollfd{io.wakeFd, POLLIN, 0});
    int timeoutMs = -1;
    if (io.client) AddPoll(fds, timeoutMs, io.client);
    for (BusPortState* state : io.publics) {
      if (!state->broken) AddPoll(fds, timeoutMs, state->bus);
    }
    for (sd_bus* bus : objects) AddPoll(fds, timeoutMs, bus);
    int rc = poll(fds.data(), fds.size(), timeoutMs);
    if (rc > 0 && (fds[0].revents & POLLIN)) {
      uint64_t count;
      ssize_t ignored = read(io.wakeFd, &count, sizeof count);
      (void)ignored;
    }
  }
  return nullptr;
}

// Starts the I/O thread once; false when the process has no session bus
// address or the thread cannot be made.
bool EnsureThread(IoState& io) {
  std::lock_guard<std::mutex> guard(io.lock);
  if (io.started) return io.running;
  if (!BusAddress()) return false;  // tried again later: the address may be set yet
  io.started = true;
  io.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (io.wakeFd < 0) return false;
  io.running = StartServiceThread(IoThreadMain);
  return io.running;
}

void Submit(IoState& io, Request* request) {
  {
    std::lock_guard<std::mutex> guard(io.lock);
    if (io.tail) {
      io.tail->next = request;
    } else {
      io.head = request;
    }
    io.tail = request;
  }
  uint64_t one = 1;
  ssize_t ignored = write(io.wakeFd, &one, sizeof one);
  (void)ignored;
}

// Hands the request over and waits until the I/O thread has finished it.
bool SubmitAndWait(IoState& io, Request* request) {
  Submit(io, request);
  std::unique_lock<std::mutex> guard(io.lock);
  io.finished.wait(guard, [&] { return request->finished; });
  return request->ok;
}

MsgPort* ProxyFor(IoState& io, const std::string& unique) {
  std::lock_guard<std::mutex> guard(io.lock);
  auto local = io.locals.find(unique);
  if (local != io.locals.end()) return local->second;
  auto known = io.proxies.find(unique);
  if (known != io.proxies.end()) return known->second;
  MsgPort* proxy = new MsgPort{};
  proxy->mp_Node.ln_Type = NT_MSGPORT;
  proxy->mp_SigBit = -1;
  proxy->mp_Private = new PortPrivate;
  proxy->mp_Private->remote = true;
  auto inserted = io.proxies.emplace(unique, proxy);
  proxy->mp_Node.ln_Name = inserted.first->first.c_str();
  return proxy;
}

}  // namespace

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
  if (sd_bus_message_read(call, "u", &action) <= 0 ||
      sd_bus_message_read_array(call, 'y', &bytes, &length) < 0 ||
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
  IoState& io = Io();
  char name[kBusNameMax + 1];
  const char* text = port->mp_Node.ln_Name ? port->mp_Node.ln_Name : "";
  if (!MakePortBusName(text, name) || !EnsureThread(io)) return false;
  Request request{REQ_ADD};
  request.port = port;
  request.name = name;
  return SubmitAndWait(io, &request);
}

void BusRemPort(MsgPort* port) {
  IoState& io = Io();
  BusPortState* state = port->mp_Private->bus;
  if (!state) return;
  Request request{REQ_REMOVE};
  request.state = state;
  // Forbid keeps a look-up and post of another task from falling between.
  Forbid();
  SubmitAndWait(io, &request);
  Permit();
}

MsgPort* BusFindPort(const char* name) {
  IoState& io = Io();
  char busName[kBusNameMax + 1];
  if (!MakePortBusName(name, busName) || !EnsureThread(io)) return nullptr;
  std::string owner;
  {
    std::lock_guard<std::mutex> guard(io.lock);
    auto known = io.owners.find(busName);
    if (known != io.owners.end()) owner = known->second;
  }
  if (!owner.empty()) return ProxyFor(io, owner);
  Request request{REQ_FIND};
  request.name = busName;
  request.asked = busName;
  if (!SubmitAndWait(io, &request)) return nullptr;
  return ProxyFor(io, request.name);
}

bool SessionBusReachable() {
  IoState& io = Io();
  if (!EnsureThread(io)) return false;
  Request request{REQ_FIND};
  request.name = "org.freedesktop.DBus";
  return SubmitAndWait(io, &request);
}

bool PublicPortQueued(MsgPort* port) {
  IoState& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  const BusPortState* state = port && port->mp_Private ? port->mp_Private->bus : nullptr;
  return state && state->queued;
}

bool BusIsRemote(const MsgPort* port) { return port && port->mp_Private->remote; }

void BusPost(MsgPort* remote, Message* message) {
  IoState& io = Io();
  Pending* pending = new Pending;
  pending->message = message;
  pending->replyPort = message->mn_ReplyPort;
  pending->destination = remote->mp_Node.ln_Name;
  {
    std::lock_guard<std::mutex> guard(io.lock);
    message->mn_Private = pending;
  }
  message->mn_Node.ln_Type = NT_MESSAGE;
  Request* request = new Request{REQ_POST};
  request->async = true;
  request->pending = pending;
  Submit(io, request);
}

bool BusReplyIncoming(Message* message) {
  if (IsLayerMessage(message)) {
    // Freed in the I/O thread, which may still be looking at it.
    RunInIoThreadLater([](void* data) { FreeLayerMessage(static_cast<Message*>(data)); }, message);
    return true;
  }
  Incoming* in = static_cast<Incoming*>(message->mn_Private);
  if (!in || in->kind != TOKEN_INCOMING) return false;
  RexxMsg* rexx = reinterpret_cast<RexxMsg*>(message);
  Request* request = new Request{REQ_REPLY};
  request->async = true;
  request->message = message;
  request->result1 = rexx->rm_Result1;
  request->result2 = rexx->rm_Result2;
  Submit(Io(), request);
  return true;
}

void BusCancelMessage(Message* message) {
  IoState& io = Io();
  {
    std::lock_guard<std::mutex> guard(io.lock);
    Pending* pending = static_cast<Pending*>(message->mn_Private);
    if (!pending || pending->kind != TOKEN_OUTGOING) return;
  }
  Request request{REQ_CANCEL};
  request.message = message;
  SubmitAndWait(io, &request);
}

void BusForgetPort(MsgPort* port) {
  IoState& io = Io();
  {
    std::lock_guard<std::mutex> guard(io.lock);
    if (!io.running) return;
  }
  Request request{REQ_FORGET};
  request.port = port;
  SubmitAndWait(io, &request);
}

sd_bus* OpenBusConnection() { return OpenConnection(); }

bool RunInIoThread(void (*work)(void* data), void* data) {
  IoState& io = Io();
  if (!EnsureThread(io)) return false;
  Request request{REQ_RUN};
  request.work = work;
  request.data = data;
  return SubmitAndWait(io, &request);
}

void RunInIoThreadLater(void (*work)(void* data), void* data) {
  IoState& io = Io();
  if (!EnsureThread(io)) return;
  Request* request = new Request{REQ_RUN};
  request->async = true;
  request->work = work;
  request->data = data;
  Submit(io, request);
}
