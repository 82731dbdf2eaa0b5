// Port names a task watches, so that posting to one costs no look-up: the
// match for the name's owner changes and one look-up of its owner go out,
// in that order and without waiting, on the connection the task's posts
// with the given reply port go out on, and that task reads their answers
// in its own Wait. The bus sends a connection its messages in the order it
// makes them, so what arrives there last is the name's owner now: no change
// is missed, and a change comes before any message its new owner sends to
// this connection afterwards (a client that takes the name, then sends a
// command, is seen as the owner when the command is handled). Locks: see
// the lock order in internal.h; a watch itself is its task's alone.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>

#include "messaging/bus_post.h"
#include "messaging/internal.h"
#include "messaging/posting.h"

namespace {

constexpr size_t kNameMax = kBusNameMax + 1;

enum WatchState {
  WATCH_ASKING,  // the look-up is out: posts go to the name, the bus finds its owner
  WATCH_OWNED,   // owner holds the name
  WATCH_NOBODY,  // the name has no owner: a post is not made
  WATCH_BLIND,   // the name could not be watched: posts go to the name
};

}  // namespace

struct PortWatch {
  Task* task = nullptr;     // the watching task; only its thread touches the record
  BusConn* conn = nullptr;  // where the match and the look-up went; nullptr once it closed
  char busName[kNameMax] = {};
  char owner[kNameMax] = {};  // WATCH_OWNED: the owner's unique name
  int state = WATCH_BLIND;
  MsgPort* ownerPort = nullptr;  // WATCH_OWNED by another program: its proxy (kept for the run)
  bool ownerLocal = false;       // WATCH_OWNED by a public port of this process
  sd_bus_slot* match = nullptr;
  sd_bus_slot* lookup = nullptr;
  // Posts while the owner is being asked go to the name itself.
  MsgPort byName = {};
  PortPrivate byNamePrivate;
  PortWatch* next = nullptr;  // in the task's list
};

namespace {

// The one place a watch learns its name's owner ("" for none): from the
// look-up's answer or an owner change, whichever arrived last.
void SetOwner(PortWatch* watch, const char* owner) {
  watch->ownerPort = nullptr;
  watch->ownerLocal = false;
  if (!*owner) {
    watch->state = WATCH_NOBODY;
    return;
  }
  if (std::strlen(owner) >= kNameMax) {
    watch->state = WATCH_BLIND;
    return;
  }
  std::strcpy(watch->owner, owner);
  MsgPort* port = OwnerPort(owner, &watch->ownerLocal);
  // Without memory for a proxy the name itself is posted to.
  watch->state = port || watch->ownerLocal ? WATCH_OWNED : WATCH_BLIND;
  if (!watch->ownerLocal) watch->ownerPort = port;
}

int OnOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  const char *name = nullptr, *before = nullptr, *now = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &before, &now) < 0 || !now) return 0;
  SetOwner(static_cast<PortWatch*>(userdata), now);
  return 0;
}

int OnOwnerAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  PortWatch* watch = static_cast<PortWatch*>(userdata);
  watch->lookup = sd_bus_slot_unref(watch->lookup);
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  const char* owner = nullptr;
  if (!error && sd_bus_message_read(reply, "s", &owner) > 0 && owner) SetOwner(watch, owner);
  else if (error && sd_bus_error_has_name(error, "org.freedesktop.DBus.Error.NameHasNoOwner")) SetOwner(watch, "");
  else watch->state = WATCH_BLIND;
  return 1;
}

// The bus refused the match (its limit of rules, no memory): changes would
// go unseen, so the name itself is posted to from now on.
int OnMatchAdded(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    PortWatch* watch = static_cast<PortWatch*>(userdata);
    watch->lookup = sd_bus_slot_unref(watch->lookup);
    watch->state = WATCH_BLIND;
  }
  return 1;
}

// Sends the match, then the look-up, on conn; false when either cannot go.
bool Ask(PortWatch* watch, BusConn* conn) {
  sd_bus* bus = ConnectionBus(conn);
  if (!bus) return false;
  // The bus name holds letters, digits, '.' and '_' only: safe in a rule.
  char rule[kNameMax + 200];
  std::snprintf(rule, sizeof rule,
                "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='%s'",
                watch->busName);
  if (sd_bus_add_match_async(bus, &watch->match, rule, OnOwnerChanged, OnMatchAdded, watch) < 0) return false;
  if (sd_bus_call_method_async(bus, &watch->lookup, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetNameOwner", OnOwnerAnswer, watch, "s",
                               watch->busName) < 0) {
    watch->match = sd_bus_slot_unref(watch->match);
    return false;
  }
  return true;
}

// Lets the watch's match (the bus is told, without waiting) and look-up go.
void Release(PortWatch* watch) {
  if (!watch->conn) return;
  watch->match = sd_bus_slot_unref(watch->match);
  watch->lookup = sd_bus_slot_unref(watch->lookup);
  CountNameWatch(watch->conn, -1);
  watch->conn = nullptr;
}

void Unlink(PortWatch* watch) {
  for (PortWatch** at = &watch->task->tc_Private->nameWatches; *at; at = &(*at)->next) {
    if (*at == watch) {
      *at = watch->next;
      return;
    }
  }
}

}  // namespace

PortWatch* WatchPortName(const char* name, MsgPort* replyPort) {
  if (!name) return nullptr;
  PortWatch* watch = NewRecord<PortWatch>();
  if (!watch) return nullptr;
  Task* self = FindTask(nullptr);
  watch->task = self;
  watch->byName.mp_Node.ln_Type = NT_MSGPORT;
  watch->byName.mp_SigBit = -1;
  watch->byName.mp_Private = &watch->byNamePrivate;
  watch->byNamePrivate.remote = true;
  watch->byNamePrivate.remoteName = watch->busName;
  watch->byName.mp_Node.ln_Name = watch->busName;
  watch->next = self->tc_Private->nameWatches;
  self->tc_Private->nameWatches = watch;
  // A name that cannot be a port's bus name never has an owner.
  if (!MakePortBusName(name, watch->busName)) {
    watch->state = WATCH_NOBODY;
    return watch;
  }
  BusConn* conn = PostingConnection(self, replyPort);
  if (conn && Ask(watch, conn)) {
    watch->conn = conn;
    watch->state = WATCH_ASKING;
    CountNameWatch(conn, +1);
  }
  return watch;
}

void UnwatchPortName(PortWatch* watch) {
  if (!watch) return;
  Release(watch);
  Unlink(watch);
  FreeRecord(watch);
}

MsgPort* WatchedPort(PortWatch* watch) {
  if (!watch) return nullptr;
  switch (watch->state) {
    case WATCH_NOBODY:
      return nullptr;
    case WATCH_OWNED:
      if (!watch->ownerLocal) return watch->ownerPort;
      // One of this process's ports, unless it has let the name go (its
      // successor is told by the change that follows): asked each time.
      if (MsgPort* local = LocalPortOf(watch->owner)) return local;
      return &watch->byName;
    default:
      return &watch->byName;
  }
}

void EndNameWatches(Task* self) {
  while (PortWatch* watch = self->tc_Private->nameWatches) {
    Release(watch);
    self->tc_Private->nameWatches = watch->next;
    FreeRecord(watch);
  }
}

void DetachNameWatches(BusConn* conn) {
  Task* owner = ConnectionOwner(conn);
  for (PortWatch* watch = owner ? owner->tc_Private->nameWatches : nullptr; watch; watch = watch->next) {
    if (watch->conn != conn) continue;
    Release(watch);
    watch->state = WATCH_BLIND;  // changes go unseen from now
  }
}
