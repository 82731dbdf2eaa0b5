// Message ports, messages and memory blocks. Locks: see the lock order in
// internal.h.
#include <cstring>
#include <mutex>

#include "messaging/exec.h"
#include "messaging/fault.h"
#include "messaging/internal.h"
#include "messaging/rexx.h"

namespace {

// Every port made and not yet deleted, in a list through PortPrivate, so a
// late reply never lands in freed memory. Lock order 7.
Lasting<std::mutex> live_lock_storage;
std::mutex& live_lock = live_lock_storage.value;
struct LivePort {
  MsgPort* port;
  LivePort* next;
};
LivePort* live_ports = nullptr;

// Caller holds live_lock. Only addresses are compared and port is never followed, so the question
// may be asked about a port that is already freed.
bool IsLiveLocked(MsgPort* port) {
  for (LivePort* l = live_ports; l; l = l->next)
    if (l->port == port) return true;
  return false;
}

// Caller holds the port's queue lock.
void AppendLocked(MsgPort* port, Message* message) {
  Node* node = &message->mn_Node;
  node->ln_Succ = nullptr;
  node->ln_Pred = port->mp_MsgList.lh_Tail;
  if (port->mp_MsgList.lh_Tail) {
    port->mp_MsgList.lh_Tail->ln_Succ = node;
  } else {
    port->mp_MsgList.lh_Head = node;
  }
  port->mp_MsgList.lh_Tail = node;
}

// Caller holds the port's queue lock. Takes the oldest message, or returns nullptr when the queue
// is empty; the cast relies on mn_Node being the first member of Message.
Message* PopLocked(MsgPort* port) {
  Node* node = port->mp_MsgList.lh_Head;
  if (!node) return nullptr;
  port->mp_MsgList.lh_Head = node->ln_Succ;
  if (node->ln_Succ) {
    node->ln_Succ->ln_Pred = nullptr;
  } else {
    port->mp_MsgList.lh_Tail = nullptr;
  }
  node->ln_Succ = node->ln_Pred = nullptr;
  return reinterpret_cast<Message*>(node);
}

// Memory blocks carry their size in front so FreeVec needs no size.
struct BlockHeader {
  size_t size;
  size_t pad;  // keeps the block 16-byte aligned
};

}  // namespace

bool EnqueueMessage(MsgPort* port, Message* message, uint8_t type) {
  std::lock_guard<std::mutex> live(live_lock);
  if (!IsLiveLocked(port) || !port->mp_SigTask) {
    // The port is gone, or its task has ended: the message stays with its
    // owner, unqueued.
    message->mn_Node.ln_Type = NT_FREEMSG;
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(port->mp_Private->lock);
    message->mn_Node.ln_Type = type;
    AppendLocked(port, message);
  }
  // Signalled under the live lock so the port's task cannot let its ports
  // go (and end) in between.
  SignalTask(port->mp_SigTask, 1u << port->mp_SigBit);
  return true;
}

void OrphanPortsOfLocked(Task* task) {
  std::lock_guard<std::mutex> live(live_lock);
  for (LivePort* l = live_ports; l; l = l->next)
    if (l->port->mp_SigTask == task) l->port->mp_SigTask = nullptr;
}

Task* UnlistPortLocked(MsgPort* port) {
  LivePort* gone = nullptr;
  Task* task = nullptr;
  {
    std::lock_guard<std::mutex> live(live_lock);
    for (LivePort** link = &live_ports; *link; link = &(*link)->next) {
      if ((*link)->port == port) {
        gone = *link;
        *link = gone->next;
        break;
      }
    }
    task = port->mp_SigTask;
    port->mp_SigTask = nullptr;
  }
  FreeRecord(gone);
  return task;
}

void RefuseQueuedPosts(MsgPort* port) {
  Node* taken = nullptr;  // chained through ln_Succ
  {
    // Taken under the live lock: a port that another task is deleting
    // meanwhile is not touched (its deletion answers what it holds).
    std::lock_guard<std::mutex> live(live_lock);
    if (!IsLiveLocked(port)) return;
    std::lock_guard<std::mutex> guard(port->mp_Private->lock);
    for (Node* node = port->mp_MsgList.lh_Head; node;) {
      Node* next = node->ln_Succ;
      Message* message = reinterpret_cast<Message*>(node);
      if (message->mn_Private && !IsLayerMessage(message)) {
        if (node->ln_Pred) node->ln_Pred->ln_Succ = next;
        else port->mp_MsgList.lh_Head = next;
        if (next) next->ln_Pred = node->ln_Pred;
        else port->mp_MsgList.lh_Tail = node->ln_Pred;
        node->ln_Succ = taken;
        taken = node;
      }
      node = next;
    }
  }
  while (Node* node = taken) {
    taken = node->ln_Succ;
    node->ln_Succ = node->ln_Pred = nullptr;
    RexxMsg* rexx = reinterpret_cast<RexxMsg*>(node);
    rexx->rm_Result1 = RC_ERROR;
    rexx->rm_Result2 = nullptr;
    BusReplyIncoming(&rexx->rm_Node);
  }
}

// The port belongs to the calling task, whose signal bit it takes. Records or bits may run out:
// AllocSignal(-1) hands out bits 31 down to 16, so a task holds at most 16 ports.
MsgPort* CreateMsgPort() {
  if (ShouldFail(FAULT_PORT)) return nullptr;
  Task* task = FindTask(nullptr);
  MsgPort* port = NewRecord<MsgPort>();
  PortPrivate* p = NewRecord<PortPrivate>();
  LivePort* live = NewRecord<LivePort>();
  // The bit is asked for last, so the failure path has only records to free and no signal to give
  // back.
  int8_t bit = port && p && live ? AllocSignal(-1) : -1;
  if (bit < 0) {
    FreeRecord(port);
    FreeRecord(p);
    FreeRecord(live);
    return nullptr;
  }
  port->mp_Node.ln_Type = NT_MSGPORT;
  port->mp_SigBit = bit;
  port->mp_SigTask = task;
  port->mp_Private = p;
  live->port = port;
  // Listed only once its fields are filled in, since EnqueueMessage uses mp_Private, mp_SigTask
  // and mp_SigBit of any port it finds here.
  std::lock_guard<std::mutex> guard(live_lock);
  live->next = live_ports;
  live_ports = live;
  return port;
}

void DeleteMsgPort(MsgPort* port) {
  if (!port || port->mp_Private->remote) return;
  RemPort(port);
  Task* task = BusForgetPort(port);
  // Calls that came in over the bus and were never taken are refused.
  for (;;) {
    Message* message;
    {
      std::lock_guard<std::mutex> guard(port->mp_Private->lock);
      message = PopLocked(port);
    }
    if (!message) break;
    if (message->mn_Private) {
      if (!IsLayerMessage(message)) {  // a Post: refused with 10; a layer message has no results
        RexxMsg* rexx = reinterpret_cast<RexxMsg*>(message);
        rexx->rm_Result1 = RC_ERROR;
        rexx->rm_Result2 = nullptr;
      }
      BusReplyIncoming(message);
    }
  }
  // Its signal bit goes back when its task deletes it; the bit of a task
  // that has ended went with it.
  if (task && task == FindTask(nullptr)) FreeTaskSignal(task, port->mp_SigBit);
  FreeRecord(port->mp_Private);
  FreeRecord(port);
}

bool AddPort(MsgPort* port) {
  if (!port || port->mp_Private->remote) return false;
  // A repeated call succeeds without a second BusAddPort. The flag is set only after success, so a
  // failed call can be tried again.
  if (port->mp_Private->isPublic) return true;
  if (!BusAddPort(port)) return false;
  port->mp_Private->isPublic = true;
  return true;
}

void RemPort(MsgPort* port) {
  // This test lets DeleteMsgPort call RemPort on every local port, public or not.
  if (!port || !port->mp_Private->isPublic) return;
  BusRemPort(port);
  port->mp_Private->isPublic = false;
}

MsgPort* FindPort(const char* name) {
  if (!name) return nullptr;
  return BusFindPort(name);
}

// A message that could not be queued where it was sent: a RexxMsg is
// answered with 10 and no string, as by a port that is gone.
void AnswerUndelivered(Message* message) {
  if (!IsRexxMsg(message)) return;
  RexxMsg* rexx = reinterpret_cast<RexxMsg*>(message);
  rexx->rm_Result1 = RC_ERROR;
  rexx->rm_Result2 = nullptr;
}

void PutMsg(MsgPort* port, Message* message) {
  if (!port || !message) return;
  if (port->mp_Private->remote) {
    BusPost(port, message);
    return;
  }
  if (EnqueueMessage(port, message, NT_MESSAGE)) return;
  // The port's task has ended: the message comes back to its sender, as
  // from a port of another program that is gone.
  AnswerUndelivered(message);
  if (!message->mn_ReplyPort || !EnqueueMessage(message->mn_ReplyPort, message, NT_REPLYMSG))
    message->mn_Node.ln_Type = NT_FREEMSG;
}

Message* GetMsg(MsgPort* port) {
  if (!port || port->mp_Private->remote) return nullptr;
  {
    std::lock_guard<std::mutex> guard(port->mp_Private->lock);
    if (Message* message = PopLocked(port)) return message;
  }
  // Nothing queued: a Post may wait on the port's connection unread.
  if (!port->mp_Private->bus) return nullptr;
  // The queue lock is free during this read, because arriving messages are queued through
  // EnqueueMessage, which takes the same lock. The second pop may still find nothing.
  BusReadPort(port);
  std::lock_guard<std::mutex> guard(port->mp_Private->lock);
  return PopLocked(port);
}

void ReplyMsg(Message* message) {
  if (!message) return;
  if (message->mn_Private && BusReplyIncoming(message)) return;
  // A reply port that is gone (deleted, its task ended, another program's)
  // is never touched; the reply is dropped, the message marked NT_FREEMSG
  // (and a RexxMsg answered with 10) for whoever still holds it. A result
  // string stays in the message, for its holder to free.
  if (message->mn_ReplyPort && EnqueueMessage(message->mn_ReplyPort, message, NT_REPLYMSG)) return;
  if (IsRexxMsg(message)) reinterpret_cast<RexxMsg*>(message)->rm_Result1 = RC_ERROR;
  message->mn_Node.ln_Type = NT_FREEMSG;
}

// Returns the first message without removing it; the caller takes it with GetMsg. Must run on the
// port's own task, since Wait looks at the calling task's signals.
Message* WaitPort(MsgPort* port) {
  if (!port || port->mp_Private->remote) return nullptr;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(port->mp_Private->lock);
      if (port->mp_MsgList.lh_Head) return reinterpret_cast<Message*>(port->mp_MsgList.lh_Head);
    }
    // The loop is needed because a signal can outlast its message: if a message is found at once,
    // its bit stays set, so a later call on the empty queue returns from Wait immediately and must
    // look again. A message queued just before Wait is not missed, as its signal is already
    // recorded.
    Wait(1u << port->mp_SigBit);
  }
}

void* AllocVec(size_t size, uint32_t flags) {
  if (ShouldFail(FAULT_ALLOC)) return nullptr;
  // The limit keeps the sum below from wrapping round. A size of 0 is allowed and gives a block of
  // its own.
  if (size > (size_t(1) << 40)) return nullptr;
  void* raw = GetExecSystem()->Allocate(sizeof(BlockHeader) + size);
  if (!raw) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->size = size;
  // With an 8-byte size_t the header takes 16 bytes: a request for 100 allocates 116 and the
  // caller gets the address 16 bytes in.
  void* block = header + 1;
  if (flags & MEMF_CLEAR) std::memset(block, 0, size);
  return block;
}

void FreeVec(void* block) {
  if (!block) return;
  // Steps back to the address Allocate returned, so block must be exactly what AllocVec gave.
  GetExecSystem()->Release(static_cast<BlockHeader*>(block) - 1);
}
