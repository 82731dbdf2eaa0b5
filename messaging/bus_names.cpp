// Port names on the bus: FindPort, the owners of the names this process
// looked up (kept current by the bus's owner-change signals, which the
// service thread reads on a connection of its own, since no task waits for
// them), the proxy ports of other programs, and this process's own public
// ports. A look-up the cache cannot answer is a call to the bus made by the
// calling task on its own client connection. Locks: see the lock order in
// internal.h.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "messaging/bus_post.h"
#include "messaging/internal.h"

namespace {

constexpr size_t kNameMax = kBusNameMax + 1;

// The names lock, lock order 5: guards the three lists and their records.
Lasting<std::mutex> names_lock_storage;
std::mutex& names_lock = names_lock_storage.value;

// A port name looked up. Its owner is trusted only while the name is
// watched, so a change is seen; "no owner" is never trusted (a program may
// take the name just before it asks us to post to it), so it is asked anew.
struct NameEntry {
  char busName[kNameMax] = {};
  char owner[kNameMax] = {};  // the unique name, when known
  bool known = false;
  bool watched = false;
  uint64_t changes = 0;  // owner changes seen; a look-up older than one is not kept
  sd_bus_slot* match = nullptr;  // service thread only
  NameEntry* next = nullptr;
};

// Another program's port, reached by its unique name; kept for the run.
struct Proxy {
  MsgPort* port = nullptr;
  Proxy* next = nullptr;
};

// One of this process's public ports, by its connection's unique name. A
// retired one has released its name: a stale cache entry naming it is
// looked up again.
struct Local {
  char unique[kNameMax] = {};
  MsgPort* port = nullptr;
  bool retired = false;
  Local* next = nullptr;
};

// A program a task wants to hear of once it has left the bus, by its
// unique name.
struct PeerWatch {
  char unique[kNameMax] = {};
  Task* task = nullptr;
  uint32_t mask = 0;
  sd_bus_slot* match = nullptr;  // service thread only
  PeerWatch* next = nullptr;
};

// A task to be told when the bus is lost.
struct BusWatch {
  Task* task = nullptr;
  uint32_t mask = 0;
  BusWatch* next = nullptr;
};

NameEntry* names = nullptr;
Proxy* proxies = nullptr;
Local* locals = nullptr;
PeerWatch* peer_watches = nullptr;
BusWatch* bus_watches = nullptr;
bool bus_lost = false;

// The service thread's connection for the owner-change signals.
sd_bus* tracker = nullptr;
BusConn* tracker_conn = nullptr;

NameEntry* FindEntryLocked(const char* busName) {
  for (NameEntry* e = names; e; e = e->next)
    if (std::strcmp(e->busName, busName) == 0) return e;
  return nullptr;
}

Local* FindLocalLocked(const char* unique) {
  for (Local* l = locals; l; l = l->next)
    if (std::strcmp(l->unique, unique) == 0) return l;
  return nullptr;
}

MsgPort* ProxyLocked(const char* unique) {
  for (Proxy* p = proxies; p; p = p->next)
    if (std::strcmp(p->port->mp_Private->remoteName, unique) == 0) return p->port;
  Proxy* proxy = NewRecord<Proxy>();
  MsgPort* port = NewRecord<MsgPort>();
  PortPrivate* p = NewRecord<PortPrivate>();
  char* name = static_cast<char*>(GetExecSystem()->Allocate(std::strlen(unique) + 1));
  if (!proxy || !port || !p || !name) {
    FreeRecord(proxy);
    FreeRecord(port);
    FreeRecord(p);
    GetExecSystem()->Release(name);
    return nullptr;
  }
  std::strcpy(name, unique);
  port->mp_Node.ln_Type = NT_MSGPORT;
  port->mp_Node.ln_Name = name;
  port->mp_SigBit = -1;
  port->mp_Private = p;
  p->remote = true;
  p->remoteName = name;
  proxy->port = port;
  proxy->next = proxies;
  proxies = proxy;
  return port;
}

// The port that owner stands for; *stale when it is one of our own ports
// that has let its name go.
MsgPort* PortOfOwnerLocked(const char* owner, bool* stale) {
  *stale = false;
  if (Local* l = FindLocalLocked(owner)) {
    *stale = l->retired;
    return l->retired ? nullptr : l->port;
  }
  return ProxyLocked(owner);
}

// --- the service thread's side ----------------------------------------------------------

int OnOwnerChanged(sd_bus_message* signal, void*, sd_bus_error*) {
  const char *name = nullptr, *before = nullptr, *now = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &before, &now) < 0 || !name || !now) return 0;
  std::lock_guard<std::mutex> guard(names_lock);
  NameEntry* e = FindEntryLocked(name);
  if (!e) return 0;
  e->changes++;
  Local* l = *now ? FindLocalLocked(now) : nullptr;
  e->known = *now && std::strlen(now) < kNameMax && !(l && l->retired);
  if (e->known) std::strcpy(e->owner, now);
  return 0;
}

// A watched program's unique name lost its owner: it has left the bus.
int OnPeerChanged(sd_bus_message* signal, void*, sd_bus_error*) {
  const char *name = nullptr, *before = nullptr, *now = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &before, &now) < 0 || !name || !now || *now) return 0;
  std::lock_guard<std::mutex> guard(names_lock);
  for (PeerWatch* w = peer_watches; w; w = w->next)
    if (std::strcmp(w->unique, name) == 0) SignalTask(w->task, w->mask);
  return 0;
}

// The tracker's connection broke (the bus went): nothing is watched.
void TrackerBroken(void*) {
  {
    std::lock_guard<std::mutex> guard(names_lock);
    for (NameEntry* e = names; e; e = e->next) {
      e->watched = false;
      e->known = false;
      e->match = sd_bus_slot_unref(e->match);
    }
    for (PeerWatch* w = peer_watches; w; w = w->next) w->match = sd_bus_slot_unref(w->match);
    tracker = nullptr;
    tracker_conn = nullptr;
  }
  AnnounceBusLost();
}

// Service thread: the tracker's connection, opened on first need. False
// when the bus cannot be reached.
bool OpenTracker(Task* self) {
  if (tracker) return true;
  tracker = OpenBusConnection();
  if (tracker) tracker_conn = AdoptServiceConnection(self, tracker, TrackerBroken, nullptr);
  if (tracker_conn) return true;
  sd_bus_flush_close_unref(tracker);
  tracker = nullptr;
  return false;
}

struct WatchRequest {
  Handover item;
  NameEntry* entry;
};

// Service thread: asks the bus to tell of every change of the name's owner
// from now on. The match is in place before the caller looks the owner up,
// so no change after its answer is missed.
void WatchEntry(NameEntry* entry) {
  if (!OpenTracker(CurrentTask()) || entry->match) return;
  // The bus name holds letters, digits, '.' and '_' only: safe in a rule.
  char rule[sizeof entry->busName + 200];
  std::snprintf(rule, sizeof rule,
                "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='%s'",
                entry->busName);
  sd_bus_slot* slot = nullptr;
  if (AddBusMatch(tracker, &slot, rule, OnOwnerChanged) < 0) return;
  std::lock_guard<std::mutex> guard(names_lock);
  entry->match = slot;
  entry->watched = true;
}

void Watch(Handover* item) {
  WatchEntry(RECORD_OF(WatchRequest, item, item)->entry);
  EndWork(item);
}

struct PeerRequest {
  Handover item;
  PeerWatch* watch;
  bool matched = false;  // output
};

// Service thread: asks the bus to tell when the watched unique name loses
// its owner. Unique names hold ':', '.' and digits only: safe in a rule.
void MatchPeer(PeerRequest* request) {
  if (!OpenTracker(CurrentTask())) return;
  char rule[kNameMax + 200];
  std::snprintf(rule, sizeof rule,
                "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='%s'",
                request->watch->unique);
  sd_bus_slot* slot = nullptr;
  if (AddBusMatch(tracker, &slot, rule, OnPeerChanged) < 0) return;
  std::lock_guard<std::mutex> guard(names_lock);
  request->watch->match = slot;
  request->matched = true;
}

void WatchPeer(Handover* item) {
  MatchPeer(RECORD_OF(PeerRequest, item, item));
  EndWork(item);
}

// Service thread: lets a watch's match go (the record is freed by the caller).
void UnwatchPeer(Handover* item) {
  PeerWatch* watch = RECORD_OF(PeerRequest, item, item)->watch;
  {
    std::lock_guard<std::mutex> guard(names_lock);
    watch->match = sd_bus_slot_unref(watch->match);
  }
  EndWork(item);
}

// A watch out of the list goes: its match (the service thread's, read and
// let go there under the names lock), then the record.
void DropPeerWatch(PeerWatch* watch) {
  PeerRequest request;
  request.item.run = UnwatchPeer;
  request.item.waited = true;
  request.watch = watch;
  RunOnService(&request.item);
  FreeRecord(watch);
}

// The owner of busName now, asked of the bus on the task's client
// connection: true with owner ("" for none), false when the bus cannot be
// asked. owner holds kNameMax bytes.
bool AskOwner(Task* self, const char* busName, char* owner) {
  sd_bus* bus = TaskClientBus(self);
  if (!bus) return false;
  sd_bus_error error = {nullptr, nullptr, 0};
  sd_bus_message* reply = nullptr;
  const char* found = nullptr;
  bool ok = CallBusDaemon(bus, &error, &reply, "GetNameOwner", "s", busName) >= 0 &&
            sd_bus_message_read(reply, "s", &found) > 0 && found && std::strlen(found) < kNameMax;
  if (ok) std::strcpy(owner, found);
  if (!ok && sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.NameHasNoOwner")) {
    owner[0] = 0;
    ok = true;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (!ok && sd_bus_is_open(bus) <= 0) TaskClientFailed(self);
  return ok;
}

}  // namespace

MsgPort* BusFindPort(const char* name) {
  char busName[kNameMax];
  if (!MakePortBusName(name, busName)) return nullptr;
  Task* self = FindTask(nullptr);
  NameEntry* entry;
  uint64_t changes = 0;
  bool watched = false;
  {
    std::lock_guard<std::mutex> guard(names_lock);
    entry = FindEntryLocked(busName);
    if (!entry && (entry = NewRecord<NameEntry>())) {
      std::strcpy(entry->busName, busName);
      entry->next = names;
      names = entry;
    }
    if (entry && entry->known) {
      bool stale;
      MsgPort* port = PortOfOwnerLocked(entry->owner, &stale);
      if (!stale) return port;
      entry->known = false;
    }
    if (entry) watched = entry->watched;
  }
  if (entry && !watched) {
    WatchRequest request;
    request.item.run = Watch;
    request.item.waited = true;
    request.entry = entry;
    RunOnService(&request.item);
  }
  if (entry) {
    std::lock_guard<std::mutex> guard(names_lock);
    watched = entry->watched;
    changes = entry->changes;
  }
  char owner[kNameMax];
  if (!AskOwner(self, busName, owner) || !owner[0]) return nullptr;
  std::lock_guard<std::mutex> guard(names_lock);
  bool stale;
  MsgPort* port = PortOfOwnerLocked(owner, &stale);
  // Kept only when no change came in while it was asked: that one is newer.
  if (entry && watched && entry->changes == changes && port) {
    std::strcpy(entry->owner, owner);
    entry->known = true;
  }
  return port;
}

MsgPort* OwnerPort(const char* unique, bool* local) {
  std::lock_guard<std::mutex> guard(names_lock);
  Local* l = FindLocalLocked(unique);
  *local = l != nullptr;
  if (l) return l->retired ? nullptr : l->port;
  return ProxyLocked(unique);
}

MsgPort* LocalPortOf(const char* unique) {
  std::lock_guard<std::mutex> guard(names_lock);
  Local* l = FindLocalLocked(unique);
  return l && !l->retired ? l->port : nullptr;
}

bool SessionBusReachable() {
  char owner[kNameMax];
  return AskOwner(FindTask(nullptr), "org.freedesktop.DBus", owner) && owner[0];
}

void AddLocalPort(const char* unique, MsgPort* port) {
  std::lock_guard<std::mutex> guard(names_lock);
  Local* l = FindLocalLocked(unique);
  if (!l && (l = NewRecord<Local>())) {
    std::strcpy(l->unique, unique);
    l->next = locals;
    locals = l;
  }
  if (!l) return;  // without memory the port is reached as any other program's
  l->port = port;
  l->retired = false;
}

void RetireLocalPort(const char* unique) {
  std::lock_guard<std::mutex> guard(names_lock);
  if (Local* l = FindLocalLocked(unique)) {
    l->retired = true;
    l->port = nullptr;
  }
  for (NameEntry* e = names; e; e = e->next)
    if (e->known && std::strcmp(e->owner, unique) == 0) e->known = false;
}

void ForgetOwners() {
  std::lock_guard<std::mutex> guard(names_lock);
  for (NameEntry* e = names; e; e = e->next) e->known = false;
}

bool WatchPortOwner(MsgPort* port, uint32_t mask) {
  if (!port || !port->mp_Private || !port->mp_Private->remote) return false;
  Task* self = FindTask(nullptr);
  Task* service = ServiceTask();
  PeerWatch* watch = service ? NewRecord<PeerWatch>() : nullptr;
  if (!watch) return false;
  std::snprintf(watch->unique, sizeof watch->unique, "%s", port->mp_Private->remoteName);
  watch->task = self;
  watch->mask = mask;
  {
    std::lock_guard<std::mutex> guard(names_lock);
    watch->next = peer_watches;
    peer_watches = watch;
  }
  PeerRequest request;
  request.item.run = WatchPeer;
  request.item.waited = true;
  request.watch = watch;
  RunOnService(&request.item);
  // The match is in place: a departure from now on is told. One before it
  // shows as a name with no owner.
  char owner[kNameMax];
  bool asked = request.matched && AskOwner(self, watch->unique, owner);
  if (asked && !owner[0]) SignalTask(self, mask);
  if (asked) return true;
  // Not watched after all: the watch leaves the list.
  {
    std::lock_guard<std::mutex> guard(names_lock);
    for (PeerWatch** at = &peer_watches; *at; at = &(*at)->next) {
      if (*at == watch) {
        *at = watch->next;
        break;
      }
    }
  }
  DropPeerWatch(watch);
  return false;
}

void WatchSessionBus(uint32_t mask) {
  BusWatch* watch = NewRecord<BusWatch>();
  Task* self = FindTask(nullptr);
  bool lost;
  {
    std::lock_guard<std::mutex> guard(names_lock);
    lost = bus_lost;
    if (watch) {
      watch->task = self;
      watch->mask = mask;
      watch->next = bus_watches;
      bus_watches = watch;
    }
  }
  if (lost) SignalTask(self, mask);
}

void AnnounceBusLost() {
  std::lock_guard<std::mutex> guard(names_lock);
  if (bus_lost) return;
  bus_lost = true;
  for (BusWatch* w = bus_watches; w; w = w->next) SignalTask(w->task, w->mask);
}

void ForgetWatchesOf(Task* task) {
  PeerWatch* gone = nullptr;
  {
    std::lock_guard<std::mutex> guard(names_lock);
    for (PeerWatch** at = &peer_watches; *at;) {
      PeerWatch* w = *at;
      if (w->task != task) {
        at = &w->next;
        continue;
      }
      *at = w->next;
      w->next = gone;
      gone = w;
    }
    for (BusWatch** at = &bus_watches; *at;) {
      BusWatch* w = *at;
      if (w->task != task) {
        at = &w->next;
        continue;
      }
      *at = w->next;
      FreeRecord(w);
    }
  }
  while (PeerWatch* w = gone) {
    gone = w->next;
    DropPeerWatch(w);
  }
}
