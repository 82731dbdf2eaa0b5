// Shared between the files of messaging/ only.
#pragma once

#include <mutex>
#include <vector>

#include "messaging/exec.h"

struct BusPortState;
struct sd_bus;

struct PortPrivate {
  std::mutex lock;  // the queue lock: guards mp_MsgList
  bool remote = false;     // a port of another program, reached by bus calls
  bool isPublic = false;   // between AddPort and RemPort
  BusPortState* bus = nullptr;  // the bus side, owned by bus_port.cpp
};

// Returns a signal bit of a given task (DeleteMsgPort from the port's task).
void FreeTaskSignal(Task* task, int8_t bit);

// Signal, except that a task sleeping in its own waiter is not woken: when
// true, the caller calls wake->Wake once it holds no lock of this layer.
bool SignalWithoutWake(Task* task, uint32_t mask, TaskWaiter* wake);

// Queues a message at a local port with the given node type and raises the
// port's signal. Called by PutMsg, ReplyMsg and the bus I/O thread.
void EnqueueMessage(MsgPort* port, Message* message, uint8_t type);

// True while the port exists (made by CreateMsgPort, not yet deleted), so a
// late reply never lands in freed memory.
bool PortIsLive(MsgPort* port);

// The public side of the bus, in bus_port.cpp. Each is called by the task
// owning the port (or the message) and waits for the I/O thread when it
// must, never holding a lock of this layer while it waits.
bool BusAddPort(MsgPort* port);
void BusRemPort(MsgPort* port);
MsgPort* BusFindPort(const char* name);
bool BusIsRemote(const MsgPort* port);
void BusPost(MsgPort* remote, Message* message);
// true when the message came in over the bus; its call is then answered.
bool BusReplyIncoming(Message* message);
// The message is about to be freed: cancel its call if one is out.
void BusCancelMessage(Message* message);
// The port is about to be freed: cancel every call that would reply to it
// and drop what the bus still holds for it.
void BusForgetPort(MsgPort* port);

// The I/O thread's share of bus objects (bus_object.cpp). RunInIoThread
// hands work to the I/O thread and waits until it has run (false, nothing
// run, when no I/O thread can start: no bus address); never called from
// the I/O thread itself. RunInIoThreadLater does not wait.
bool RunInIoThread(void (*work)(void* data), void* data);
void RunInIoThreadLater(void (*work)(void* data), void* data);
// I/O thread only: a new session bus connection, or nullptr.
sd_bus* OpenBusConnection();
// I/O thread only: the connections of open bus objects still working, to
// be processed and polled like those of the public ports; one that fails
// is handed back to ObjectConnectionBroken and then left out.
void CollectObjectConnections(std::vector<sd_bus*>* out);
void ObjectConnectionBroken(sd_bus* bus);
// Whether a message is one of CreateLayerMessage's; FreeLayerMessage frees
// it in the I/O thread (ReplyMsg and DeleteMsgPort reach it through
// BusReplyIncoming), so a handler may look at a message it just queued.
bool IsLayerMessage(const Message* message);
void FreeLayerMessage(Message* message);

// Starts a detached thread of the layer's own (the I/O thread, the break
// reader) with every process signal blocked in it, so that SIGINT and
// SIGTERM reach only the layer's handler path. False when it cannot.
bool StartServiceThread(void* (*entry)(void*));
