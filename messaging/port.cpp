// Message ports, messages and memory blocks.
//
// Lock order (outermost first): Forbid -> bus request lock -> live-port
// lock -> port queue lock -> task signal lock.
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "messaging/exec.h"
#include "messaging/fault.h"
#include "messaging/internal.h"
#include "messaging/rexx.h"

namespace {

std::mutex live_lock;  // guards live_ports
std::unordered_set<MsgPort*>* live_ports = new std::unordered_set<MsgPort*>;  // lives for the run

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

bool PortIsLive(MsgPort* port) {
  std::lock_guard<std::mutex> guard(live_lock);
  return live_ports->count(port) != 0;
}

void EnqueueMessage(MsgPort* port, Message* message, uint8_t type) {
  Task* task;
  uint32_t bit;
  TaskWaiter wake;
  bool mustWake;
  {
    std::lock_guard<std::mutex> live(live_lock);
    if (!live_ports->count(port)) {
      // The port is gone: the message stays with its owner, unqueued.
      message->mn_Node.ln_Type = NT_FREEMSG;
      return;
    }
    {
      std::lock_guard<std::mutex> guard(port->mp_Private->lock);
      message->mn_Node.ln_Type = type;
      AppendLocked(port, message);
      task = port->mp_SigTask;
      bit = 1u << port->mp_SigBit;
    }
    // Signalled under the live lock so the port's task cannot delete the
    // port (and end) in between.
    mustWake = SignalWithoutWake(task, bit, &wake);
  }
  if (mustWake) wake.Wake(wake.data);
}

MsgPort* CreateMsgPort() {
  if (ShouldFail(FAULT_PORT)) return nullptr;
  Task* task = FindTask(nullptr);
  int8_t bit = AllocSignal(-1);
  if (bit < 0) return nullptr;
  MsgPort* port = new MsgPort{};
  port->mp_Node.ln_Type = NT_MSGPORT;
  port->mp_SigBit = bit;
  port->mp_SigTask = task;
  port->mp_Private = new PortPrivate;
  std::lock_guard<std::mutex> guard(live_lock);
  live_ports->insert(port);
  return port;
}

void DeleteMsgPort(MsgPort* port) {
  if (!port || port->mp_Private->remote) return;
  RemPort(port);
  {
    std::lock_guard<std::mutex> guard(live_lock);
    live_ports->erase(port);
  }
  BusForgetPort(port);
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
  if (port->mp_SigTask == FindTask(nullptr)) FreeTaskSignal(port->mp_SigTask, port->mp_SigBit);
  delete port->mp_Private;
  delete port;
}

bool AddPort(MsgPort* port) {
  if (!port || port->mp_Private->remote) return false;
  if (port->mp_Private->isPublic) return true;
  if (!BusAddPort(port)) return false;
  port->mp_Private->isPublic = true;
  return true;
}

void RemPort(MsgPort* port) {
  if (!port || !port->mp_Private->isPublic) return;
  BusRemPort(port);
  port->mp_Private->isPublic = false;
}

MsgPort* FindPort(const char* name) {
  if (!name) return nullptr;
  return BusFindPort(name);
}

void PutMsg(MsgPort* port, Message* message) {
  if (!port || !message) return;
  if (port->mp_Private->remote) {
    BusPost(port, message);
    return;
  }
  EnqueueMessage(port, message, NT_MESSAGE);
}

Message* GetMsg(MsgPort* port) {
  if (!port || port->mp_Private->remote) return nullptr;
  std::lock_guard<std::mutex> guard(port->mp_Private->lock);
  return PopLocked(port);
}

void ReplyMsg(Message* message) {
  if (!message) return;
  if (message->mn_Private && BusReplyIncoming(message)) return;
  if (!message->mn_ReplyPort || message->mn_ReplyPort->mp_Private->remote) {
    message->mn_Node.ln_Type = NT_FREEMSG;
    return;
  }
  EnqueueMessage(message->mn_ReplyPort, message, NT_REPLYMSG);
}

Message* WaitPort(MsgPort* port) {
  if (!port || port->mp_Private->remote) return nullptr;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(port->mp_Private->lock);
      if (port->mp_MsgList.lh_Head) return reinterpret_cast<Message*>(port->mp_MsgList.lh_Head);
    }
    Wait(1u << port->mp_SigBit);
  }
}

void* AllocVec(size_t size, uint32_t flags) {
  if (ShouldFail(FAULT_ALLOC)) return nullptr;
  if (size > (size_t(1) << 40)) return nullptr;
  void* raw = GetExecSystem()->Allocate(sizeof(BlockHeader) + size);
  if (!raw) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->size = size;
  void* block = header + 1;
  if (flags & MEMF_CLEAR) std::memset(block, 0, size);
  return block;
}

void FreeVec(void* block) {
  if (!block) return;
  GetExecSystem()->Release(static_cast<BlockHeader*>(block) - 1);
}
