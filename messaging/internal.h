// Shared between the files of messaging/ only.
//
// Lock order. Every lock of the layer, of the timer device and of the window
// code, outermost first; a thread holding one takes only locks further down
// the list, and the comment at each lock points here.
//
//   1. Forbid (task.cpp): tasks only. No thread of the layer's own (the
//      service thread, the break reader) nor the timer thread ever takes it,
//      so a task may look up a port, post or wait for the service thread
//      inside Forbid.
//   1a. the service start lock (task.cpp): held while the service thread
//      is made and started.
//   2. the open lock of timer.device (platform/timer.cpp), then
//   3. its timer lock, held while a completed request is replied.
//   4. the calls lock (bus_port.cpp): posts out on the bus, the messages
//      they carry and each task's list of them; held while a reply is queued.
//      Also the owner of each connection as other threads read it, a task's
//      mark that it ends, and (with 7) each port's task: work for another
//      task (QueueWork) is queued under it on the task read under it, so
//      that task can neither hand the connection on nor end between. Also
//      what work for a port's bus side is still to run (BusPortState::queued)
//      and its connection's socket, which a RemPort past its bound shuts.
//   5. the names lock (bus_names.cpp): owners of port names, proxies, this
//      process's public ports.
//   6. the started-tasks lock (task.cpp).
//   7. the live-port lock (port.cpp), held while a message is queued and its
//      port's task signalled, so the port cannot go, nor its task end, in
//      between. A port's task (mp_SigTask) is cleared under 4 and 7, when
//      the port is deleted or its task ends, and read under either.
//   8. a port's queue lock (PortPrivate::lock).
//   9. a task's signal lock (TaskPrivate::lock): its signals, exceptions and
//      the work other threads hand it. The exception code runs under it and
//      may only do plain memory work.
//  10. the hand-over lock (task.cpp): the end of work a thread waits for,
//      written by the thread that ends the work (EndWork), which is the last
//      one to run it: a thread that passes work on touches it no more.
//  11. the fault lock (fault.cpp), a leaf.
//
// Nobody waits (for another thread, the bus or a condition) while holding
// any of 1a to 11, except that the last CloseDevice joins the timer thread
// holding 2, which that thread never takes, the timer's condition waits
// release 3, and a hand-over's waiter sleeps on 10 alone. A thread waits
// without bound only for the service thread (which never ends and takes
// no Forbid); RemPort of another task's port waits for that task at most
// kRemPortWaitMs, so inside Forbid too. Calls to the bus are made holding
// Forbid at most. The locks are never destroyed (Lasting), so a task still
// ending as the program exits finds them. The window code
// (platform/intuition.cpp) has no lock of its own: only the window's task
// touches it. A name watch (name_watch.cpp) has none either: only its task
// touches it.
#pragma once

#include <poll.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "messaging/exec.h"
#include "messaging/fault.h"

struct BusConn;
struct BusPortState;
struct Pending;
struct PortWatch;

// --- locks that outlive the program's end --------------------------------------------

// Storage of a lock of the layer that is never destroyed: a task still
// ending while the program exits finds its locks in place.
template <class T>
union Lasting {
  T value;
  constexpr Lasting() : value() {}
  ~Lasting() {}
};

// --- records through the system-call table ----------------------------------------

// Every record of the layer is made and freed through ExecSystem, so a test
// that replaces the table reaches each allocation. nullptr when it fails.
template <class T>
T* NewRecord() {
  void* raw = GetExecSystem()->Allocate(sizeof(T));
  return raw ? new (raw) T() : nullptr;
}
template <class T>
void FreeRecord(T* record) {
  if (!record) return;
  record->~T();
  GetExecSystem()->Release(record);
}

// --- work handed to the thread that owns a connection ---------------------------

// A piece of work for another task's thread (or the service thread): it runs
// there, in that thread's next Wait. Embedded in the record it works on,
// which stays until the work has run (or, for a record of a port's bus side,
// until every piece of work given for it has run: BusPortState::queued).
struct Handover {
  void (*run)(Handover* item);  // input: called on the thread it was given to
  Handover* next = nullptr;     // the layer's own: in the owner's queue
  bool waited = false;          // input: the giver waits for done
  bool done = false;            // under the hand-over lock, for a waiting giver
};

// The record a Handover is the member field of.
#define RECORD_OF(type, field, item) reinterpret_cast<type*>(reinterpret_cast<char*>(item) - offsetof(type, field))

// Queues item on owner's thread (never runs it here) and wakes that thread.
// owner must stay until item is queued: for a program task the caller holds
// the calls lock and has read owner under it (as a port's task or a
// connection's owner), under which a task that ends first stops taking work;
// the service thread never ends.
void QueueWork(Task* owner, Handover* item);
// Called by a run function as its last touch of item, once the work is over
// (not when it passed the work on to another thread, which then ends it):
// a giver that waits goes on. Nothing for work nobody waits for.
void EndWork(Handover* item);
// Waits until item's work is over (EndWork). With a limit: false when ms
// passed first; the item is then still the owner's to run.
void AwaitWork(Handover* item);
bool AwaitWork(Handover* item, int ms);
// Runs item on the service thread: at once when that is the calling thread,
// else queued there and, when item->waited, waited for. False when the
// service thread cannot start (item has not run). The one thread a task may
// wait for inside Forbid.
bool RunOnService(Handover* item);
// Tells a test's hook (ExecSystem::AtHandover) that the calling thread is at
// that point. No lock of the layer is held.
void AtHandover(HandoverPoint point);

// --- tasks ------------------------------------------------------------------------

struct TaskPrivate {
  std::mutex lock;  // the signal lock; see the lock order above
  std::condition_variable wakeup;  // only for a task without an eventfd
  uint32_t sigAlloc = 0xFFFF;  // bits 0-15 are the system's
  uint32_t sigWait = 0;        // mask of a Wait asleep, 0 otherwise
  uint32_t sigRecvd = 0;
  uint32_t sigExcept = 0;
  bool sleeping = false;  // in poll (or the condition wait) with sigWait set
  bool woken = false;     // an eventfd write is on its way
  int wakeFd = -1;        // the eventfd other threads wake its poll with
  TaskWaiter waiter = {};
  bool hasWaiter = false;
  Handover* handHead = nullptr;  // under lock: work handed over by other threads
  Handover* handTail = nullptr;
  bool ending = false;  // under lock (set under the calls lock too): see MarkTaskEnding
  // The bus side, touched by the task's own thread only:
  BusConn* conns = nullptr;   // every connection this task reads and writes
  BusConn* client = nullptr;  // its client connection, once opened
  Pending* pendings = nullptr;  // under the calls lock: its posts out
  PortWatch* nameWatches = nullptr;  // its watched port names (name_watch.cpp)
  bool service = false;  // the layer's service thread, not a program task
  int tid = 0;  // 0 until the thread has started
  void (*entry)() = nullptr;
  Handover* started = nullptr;  // CreateNewProc's, told when the thread runs
  char* name = nullptr;  // owned copy of NP_Name
  Task* nextStarted = nullptr;  // list of started tasks, for FindTask(name)
};

// The task of the calling thread without adopting one: nullptr for a thread
// that never called the layer.
Task* CurrentTask();

// Returns a signal bit of a given task (DeleteMsgPort from the port's task).
void FreeTaskSignal(Task* task, int8_t bit);

// The task's thread is ending: its connections are closed or handed on,
// so no work is given to it any more. Called by EndTaskConnections, under
// the calls lock.
void MarkTaskEnding(Task* task);
// Whether MarkTaskEnding was called for the task.
bool TaskEnding(Task* task);

// The task receives mask; wakes it if it waits for any of it.
void SignalTask(Task* task, uint32_t mask);

// The service thread's task: started on first use; it owns the connections
// no program task waits on (name-owner tracking, bus objects, ports whose
// task has ended). nullptr when its thread cannot start.
Task* ServiceTask();


// --- ports ------------------------------------------------------------------------

struct PortPrivate {
  std::mutex lock;  // the queue lock, see the lock order: guards mp_MsgList
  bool remote = false;     // a port of another program, reached by bus calls
  bool isPublic = false;   // between AddPort and RemPort
  BusPortState* bus = nullptr;  // the bus side, owned by bus_port.cpp
  char* remoteName = nullptr;  // a remote port's unique bus name (its ln_Name)
};

// The task of a public port ends without deleting it: every Post queued
// there and not yet taken is answered with 10, as by a port that is gone.
// Called by EndTaskConnections on the port's task, and by a RemPort from
// another task that waited past its bound.
void RefuseQueuedPosts(MsgPort* port);

// Queues a message at a local port with the given node type and raises the
// port's signal. false (the message marked NT_FREEMSG, not queued) when the
// port is gone or its task has ended. Called by PutMsg, ReplyMsg, the bus
// side and the timer.
bool EnqueueMessage(MsgPort* port, Message* message, uint8_t type);

// A port's task (mp_SigTask) is set when it is made and cleared, under the
// calls lock and the live-port lock, when the port is deleted or its task
// ends; it is read only under one of them, so a task read there is there
// until that lock is let go.
// The task ends: each of its ports loses its task. Caller holds the calls lock.
void OrphanPortsOfLocked(Task* task);
// DeleteMsgPort: the port leaves the live list; returns its task (nullptr
// when it has ended) and clears it. Caller holds the calls lock.
Task* UnlistPortLocked(MsgPort* port);

// Whether the message was made by CreateRexxMsg.
bool IsRexxMsg(const Message* message);

// --- the bus, for task.cpp: one task's connections in its Wait ----------------------

// At most this many descriptors a Wait sleeps on: eventfd, display,
// connections. A task has at most 16 ports (its signal bits), so at most 16
// public ports' connections and its client connection: 64 is room enough.
// The service thread opens no bus object past it (ConnectionCount).
constexpr int kMaxPolled = 64;

// Runs the work other threads handed the task, and frees posts it no longer
// needs. Called by its own thread before it sleeps.
void ServeHandovers(Task* self);
// Adds the task's connections to fds and conns (from index *count on, at
// most kMaxPolled) and lowers *timeoutMs to the nearest deadline of sd-bus
// (-1 none). Also drops the posts other threads cancelled.
void CollectConnections(Task* self, pollfd* fds, BusConn** conns, int* count, int* timeoutMs);
// After poll: reads and writes each connection of conns[first .. count)
// that is ready, at most one message each unless more are read already.
void ServeConnections(Task* self, const pollfd* fds, BusConn** conns, int first, int count);
// Dispatches the messages sd-bus has read already on the task's
// connections (after calls made in between), with no system call.
void ReadWhatIsRead(Task* self);
// The task's Wait is returning: GetMsg on one of its ports need not look at
// the connection before the next poll.
void MarkConnectionsServed(Task* self);
// The task ends: fails or cancels its posts, hands the connections of ports
// still holding calls to the service thread and closes the rest.
void EndTaskConnections(Task* self);

// --- the bus, for port.cpp and rexx.cpp ---------------------------------------------

bool BusAddPort(MsgPort* port);
void BusRemPort(MsgPort* port);
MsgPort* BusFindPort(const char* name);
void BusPost(MsgPort* remote, Message* message);
// true when the message came in over the bus (or is a layer message); its
// call is then answered (or it is freed).
bool BusReplyIncoming(Message* message);
// The message is about to be freed: cancel its call if one is out.
void BusCancelMessage(Message* message);
// The port is about to be freed: it leaves the live list, every call that
// would reply to it is cancelled, and its connection goes once the calls it
// holds are answered. Returns the port's task, nullptr when it has ended.
Task* BusForgetPort(MsgPort* port);
// GetMsg found the port empty: reads its connection without blocking, when
// the calling thread owns it and its Wait has not just done so.
void BusReadPort(MsgPort* port);

// --- names, between bus_port.cpp and bus_names.cpp -----------------------------------

// The public port of this process whose connection is unique: a look-up
// finding that owner gives the port itself, so posting to it stays in memory.
void AddLocalPort(const char* unique, MsgPort* port);
// The port's unique name released its bus name (RemPort, or its
// connection broke): look-ups no longer find it, even from a stale cache.
void RetireLocalPort(const char* unique);
// Every owner learnt is forgotten: the next look-up asks the bus.
void ForgetOwners();
// A connection of this process to the bus broke: the tasks watching for
// that are told (once for the run).
void AnnounceBusLost();
// The task ends: its watches (WatchPortOwner, WatchSessionBus) go.
void ForgetWatchesOf(Task* task);
// A fresh connection to the session bus with calls to the bus itself timing
// out after 10 s, or nullptr. Any thread; it is that thread's until handed on.
struct sd_bus;
sd_bus* OpenBusConnection();
// The calling task's client connection (opened on first use), or nullptr.
sd_bus* TaskClientBus(Task* self);
// The calling task's client connection failed a call: close it, so the next
// use opens a fresh one.
void TaskClientFailed(Task* self);

// Service thread: a connection it reads beside the others (name tracking,
// bus objects); broken(data) is called, on that thread, if it breaks, after
// which the connection is gone. nullptr without memory (the bus is then
// the caller's to close).
BusConn* AdoptServiceConnection(Task* self, sd_bus* bus, void (*broken)(void* data), void* data);
// Service thread: closes a connection of AdoptServiceConnection's.
void DropServiceConnection(BusConn* conn);
// How many connections a task (the calling one) has.
int ConnectionCount(Task* self);

// --- name watches, between name_watch.cpp and the bus side ------------------------------

// The connection a post of the calling task with this reply port goes out
// on (its client connection opened on first use), or nullptr.
BusConn* PostingConnection(Task* self, MsgPort* replyPort);
// The connection's sd-bus object, nullptr once it broke; its owner's thread only.
sd_bus* ConnectionBus(BusConn* conn);
Task* ConnectionOwner(BusConn* conn);
// A name watch joins (+1) or leaves (-1) the connection: a client
// connection is read while it has one. Its owner's thread only.
void CountNameWatch(BusConn* conn, int delta);
// The port that the unique name stands for: one of this process's public
// ports (*local; nullptr once it has let its name go) or another program's
// proxy (nullptr without memory).
MsgPort* OwnerPort(const char* unique, bool* local);
// This process's public port of that unique name, nullptr when it is none
// or has let its name go.
MsgPort* LocalPortOf(const char* unique);
// The task ends: its name watches go. Its own thread, before its
// connections are closed or handed on.
void EndNameWatches(Task* self);
// The connection closes: the watches on it see no more changes and post
// to the name itself. Its owner's thread.
void DetachNameWatches(BusConn* conn);

// The layer messages of bus objects (bus_object.cpp).
bool IsLayerMessage(const Message* message);
void FreeLayerMessage(Message* message);
