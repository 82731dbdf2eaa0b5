#include "platform/timer.h"

#include "messaging/fault.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

struct Device {
  int32_t unused;
};
struct Unit {
  uint32_t number;
};

namespace {

using Clock = std::chrono::steady_clock;

struct Pending {
  Clock::time_point due;
  IORequest* request;
};

// TimerLock (lock order 3 in messaging/internal.h; the ports' and tasks'
// locks are taken inside it, through ReplyMsg). Completions are replied with
// TimerLock held so that CheckIO, AbortIO and WaitIO see each request either
// pending or already on its port, never in between. Nothing under it
// allocates without catching the failure: the queue has room for every
// open request, made at OpenDevice.
// Never destroyed: a program may end (exit, or Xlib ending it on a lost
// display) while the timer thread still waits, and destroying a condition
// variable that has a waiter blocks for ever.
std::mutex& TimerLock = *new std::mutex;
std::condition_variable& TimerChanged = *new std::condition_variable;  // a send, an abort, a completion, a stop
std::vector<Pending>& Queue = *new std::vector<Pending>;               // guarded by TimerLock
int32_t OpenCount = 0;                 // guarded by TimerLock
bool Stopping = false;                 // guarded by TimerLock
// Started by the first OpenDevice, joined by the last CloseDevice. Held by
// pointer so that a program leaving with the device open is not ended by
// the destructor of a running thread.
std::thread* TimerThread = nullptr;
std::mutex OpenLock;                   // lock order 2: orders start and stop

Device TimerDevice = {0};
Unit TimerUnits[3] = {{UNIT_MICROHZ}, {UNIT_VBLANK}, {UNIT_ECLOCK}};

bool IsPendingLocked(const IORequest* r) {
  return std::any_of(Queue.begin(), Queue.end(), [r](const Pending& p) { return p.request == r; });
}

void RemoveLocked(const IORequest* r) {
  Queue.erase(std::remove_if(Queue.begin(), Queue.end(), [r](const Pending& p) { return p.request == r; }),
              Queue.end());
}

void CompleteLocked(IORequest* r, int8_t error) {
  RemoveLocked(r);
  r->io_Error = error;
  ReplyMsg(&r->io_Message);
  TimerChanged.notify_all();
}

void RunTimer() {
  std::unique_lock<std::mutex> lock(TimerLock);
  while (!Stopping) {
    if (Queue.empty()) {
      TimerChanged.wait(lock);
      continue;
    }
    auto first = std::min_element(Queue.begin(), Queue.end(),
                                  [](const Pending& a, const Pending& b) { return a.due < b.due; });
    // A copy: the wait reads the time again after SendIO may have moved
    // the queue's elements.
    const Clock::time_point due = first->due;
    if (due > Clock::now()) {
      TimerChanged.wait_until(lock, due);
      continue;
    }
    CompleteLocked(first->request, 0);
  }
}

}  // namespace

IORequest* CreateIORequest(MsgPort* port, uint32_t size) {
  if (!port) return nullptr;
  size_t bytes = std::max<size_t>(size, sizeof(timerequest));
  if (bytes > UINT16_MAX) return nullptr;
  auto* r = static_cast<IORequest*>(AllocVec(bytes, MEMF_PUBLIC | MEMF_CLEAR));
  if (!r) return nullptr;
  r->io_Message.mn_ReplyPort = port;
  r->io_Message.mn_Length = uint16_t(bytes);
  r->io_Message.mn_Node.ln_Type = NT_REPLYMSG;  // idle, as a request that came back
  return r;
}

void DeleteIORequest(IORequest* ioreq) {
  // A request deleted while still open (or pending) is closed first, so it is
  // never replied later and the timer thread still stops with the last close.
  CloseDevice(ioreq);
  FreeVec(ioreq);
}

int8_t OpenDevice(const char* name, uint32_t unit, IORequest* ioreq, uint32_t flags) {
  (void)flags;
  if (!ioreq) return IOERR_OPENFAIL;
  if (!name || std::strcmp(name, "timer.device") != 0 || unit > UNIT_ECLOCK || ShouldFail(FAULT_DEVICE)) {
    ioreq->io_Error = IOERR_OPENFAIL;
    return IOERR_OPENFAIL;
  }
  std::lock_guard<std::mutex> order(OpenLock);
  {
    std::lock_guard<std::mutex> lock(TimerLock);
    // Room in the queue for this request's pending entry, so SendIO does
    // not allocate; then the thread, on the first open. Either failing
    // fails the open, as no memory does.
    bool opened = true;
    try {
      Queue.reserve(size_t(OpenCount) + 1);
      if (OpenCount == 0) {
        Stopping = false;
        TimerThread = new std::thread(RunTimer);
      }
    } catch (const std::exception&) {
      opened = false;
    }
    if (!opened) {
      ioreq->io_Error = IOERR_OPENFAIL;
      return IOERR_OPENFAIL;
    }
    OpenCount++;
  }
  ioreq->io_Device = &TimerDevice;
  ioreq->io_Unit = &TimerUnits[unit];
  ioreq->io_Error = 0;
  return 0;
}

void CloseDevice(IORequest* ioreq) {
  if (!ioreq || ioreq->io_Device != &TimerDevice) return;
  std::lock_guard<std::mutex> order(OpenLock);
  std::thread* ending = nullptr;
  {
    std::lock_guard<std::mutex> lock(TimerLock);
    RemoveLocked(ioreq);
    ioreq->io_Device = nullptr;
    ioreq->io_Unit = nullptr;
    if (--OpenCount == 0) {
      Stopping = true;
      TimerChanged.notify_all();
      ending = TimerThread;
      TimerThread = nullptr;
    }
  }
  if (ending) {
    ending->join();
    delete ending;
  }
}

void SendIO(IORequest* ioreq) {
  if (!ioreq || ioreq->io_Device != &TimerDevice) return;
  std::lock_guard<std::mutex> lock(TimerLock);
  if (IsPendingLocked(ioreq)) return;
  ioreq->io_Message.mn_Node.ln_Type = NT_MESSAGE;
  if (ioreq->io_Command != TR_ADDREQUEST) {
    ioreq->io_Error = IOERR_NOCMD;
    ReplyMsg(&ioreq->io_Message);
    return;
  }
  const TimeVal& t = reinterpret_cast<timerequest*>(ioreq)->tr_time;
  auto delay = std::chrono::seconds(t.tv_secs) + std::chrono::microseconds(t.tv_micro);
  ioreq->io_Error = 0;
  try {
    Queue.push_back(Pending{Clock::now() + delay, ioreq});  // room made at open, unless copied after it
  } catch (const std::bad_alloc&) {
    ioreq->io_Error = IOERR_NOCMD;
    ReplyMsg(&ioreq->io_Message);
    return;
  }
  TimerChanged.notify_all();
}

void AbortIO(IORequest* ioreq) {
  if (!ioreq) return;
  std::lock_guard<std::mutex> lock(TimerLock);
  if (IsPendingLocked(ioreq)) CompleteLocked(ioreq, IOERR_ABORTED);
}

int8_t WaitIO(IORequest* ioreq) {
  if (!ioreq) return IOERR_NOCMD;
  {
    std::unique_lock<std::mutex> lock(TimerLock);
    TimerChanged.wait(lock, [ioreq] { return !IsPendingLocked(ioreq); });
  }
  // The request is on its port now. It is taken off after TimerLock is let
  // go: GetMsg on a public port may read the bus, whose locks come before
  // it. Messages there cannot be removed singly, so the port is emptied
  // (the others chained through their nodes, no allocation) and all others
  // are queued again in their order; replies go back as replies, so they
  // keep NT_REPLYMSG.
  MsgPort* port = ioreq->io_Message.mn_ReplyPort;
  Node* first = nullptr;
  Node** last = &first;
  while (Message* m = port ? GetMsg(port) : nullptr) {
    if (m == &ioreq->io_Message) continue;
    *last = &m->mn_Node;
    last = &m->mn_Node.ln_Succ;
  }
  *last = nullptr;
  for (Node* node = first; node;) {
    Node* next = node->ln_Succ;
    Message* m = reinterpret_cast<Message*>(node);
    if (m->mn_Node.ln_Type == NT_REPLYMSG && m->mn_ReplyPort == port) ReplyMsg(m);
    else PutMsg(port, m);
    node = next;
  }
  return ioreq->io_Error;
}

IORequest* CheckIO(IORequest* ioreq) {
  if (!ioreq) return nullptr;
  std::lock_guard<std::mutex> lock(TimerLock);
  return IsPendingLocked(ioreq) ? nullptr : ioreq;
}

uint32_t ReadEClock(EClockVal* clock) {
  uint64_t ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
  if (clock) {
    clock->ev_hi = uint32_t(ns >> 32);
    clock->ev_lo = uint32_t(ns);
  }
  return 1000000000u;
}
