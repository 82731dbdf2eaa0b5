// Shared between the files of messaging/ only.
#pragma once

#include <mutex>

#include "messaging/exec.h"

struct BusPortState;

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
