// Tasks as threads, their signal words, exceptions, Forbid/Permit, the one
// wait every task sleeps in, the work threads hand each other, the service
// thread and the break signals from the shell. Locks: see the lock order in
// internal.h.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "messaging/exec.h"
#include "messaging/fault.h"
#include "messaging/internal.h"

namespace {

Lasting<std::recursive_mutex> forbid_lock_storage;  // lock order 1
std::recursive_mutex& forbid_lock = forbid_lock_storage.value;
thread_local int forbid_depth = 0;
thread_local Task* current_task = nullptr;

Lasting<std::mutex> started_lock_storage;  // lock order 6: guards started_tasks
std::mutex& started_lock = started_lock_storage.value;
Task* started_tasks = nullptr;

Lasting<std::mutex> handover_lock_storage;  // lock order 10: Handover::done of waited work
std::mutex& handover_lock = handover_lock_storage.value;
Lasting<std::condition_variable> handover_done_storage;
std::condition_variable& handover_done = handover_done_storage.value;

int base_nice = 0;

int ThreadId() { return int(syscall(SYS_gettid)); }

int NiceFor(int8_t pri) { return std::clamp(base_nice - int(pri), -20, 19); }

void ApplyNice(int tid, int8_t pri) {
  if (tid != 0) GetExecSystem()->SetNiceness(tid, NiceFor(pri));  // best effort
}

int MakeWakeFd() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void InitTask(Task* task, TaskPrivate* p, uint8_t type) {
  task->tc_Node.ln_Type = type;
  task->tc_Private = p;
}

Task* NewTask(uint8_t type) {
  Task* task = NewRecord<Task>();
  TaskPrivate* p = NewRecord<TaskPrivate>();
  if (!task || !p) {
    FreeRecord(task);
    FreeRecord(p);
    return nullptr;
  }
  InitTask(task, p, type);
  return task;
}

void FreeTask(Task* task) {
  TaskPrivate* p = task->tc_Private;
  if (p->wakeFd >= 0) close(p->wakeFd);
  GetExecSystem()->Release(p->name);
  FreeRecord(p);
  FreeRecord(task);
}

// The main thread's task lives in static storage for the whole run, so it
// exists whatever the system-call table does, and is never destroyed (a
// program may exit while another thread still signals it).
Task* MainTask() {
  static Task* main_task = [] {
    alignas(Task) static unsigned char task_storage[sizeof(Task)];
    alignas(TaskPrivate) static unsigned char private_storage[sizeof(TaskPrivate)];
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, 0);
    base_nice = errno == 0 ? nice : 0;
    Task* task = new (task_storage) Task{};
    TaskPrivate* p = new (private_storage) TaskPrivate;
    InitTask(task, p, NT_PROCESS);
    p->tid = int(getpid());
    return task;
  }();
  return main_task;
}

// The task of a thread that neither is the main thread nor was started by
// CreateNewProc (a test's std::thread): in the thread's own storage, so it
// needs no allocation; its connections go when the thread ends.
struct AdoptedTask {
  alignas(Task) unsigned char task[sizeof(Task)];
  alignas(TaskPrivate) unsigned char priv[sizeof(TaskPrivate)];
  Task* made = nullptr;
  ~AdoptedTask() {
    if (!made) return;
    EndTaskConnections(made);
    if (current_task == made) current_task = nullptr;
    TaskPrivate* p = made->tc_Private;
    if (p->wakeFd >= 0) close(p->wakeFd);
    p->~TaskPrivate();
    made->~Task();
  }
};
thread_local AdoptedTask adopted_task;

void Unstart(Task* task) {
  std::lock_guard<std::mutex> guard(started_lock);
  for (Task** link = &started_tasks; *link; link = &(*link)->tc_Private->nextStarted) {
    if (*link == task) {
      *link = task->tc_Private->nextStarted;
      break;
    }
  }
}

// Runs the exception code for every received signal of the exception set.
// The signals are taken out of the set while the code runs and the ones it
// returns go back in, so nothing arriving together or later is lost.
void RunExceptionsLocked(Task* task) {
  TaskPrivate* p = task->tc_Private;
  uint32_t taken;
  while ((taken = p->sigRecvd & p->sigExcept) != 0) {
    p->sigRecvd &= ~taken;
    p->sigExcept &= ~taken;
    uint32_t again = task->tc_ExceptCode ? task->tc_ExceptCode(taken, task->tc_ExceptData) : 0;
    p->sigExcept |= again;
  }
}

// With the signal lock held: whether the task sleeps and must be woken by
// the caller once it has let go of the lock.
bool NeedsWakeLocked(TaskPrivate* p) {
  if (!p->sleeping || p->woken) return false;
  if (p->wakeFd < 0) {
    p->wakeup.notify_one();
    return false;
  }
  p->woken = true;
  return true;
}

void WriteWake(TaskPrivate* p) {
  uint64_t one = 1;
  ssize_t ignored = write(p->wakeFd, &one, sizeof one);
  (void)ignored;
}

// Sleeps with neither eventfd nor connections (no descriptor could be
// made): signals and hand-overs still wake it.
void SleepWithoutDescriptors(TaskPrivate* p, uint32_t mask) {
  std::unique_lock<std::mutex> guard(p->lock);
  if ((p->sigRecvd & mask) || p->handHead) return;
  p->sigWait = mask;
  p->sleeping = true;
  p->wakeup.wait(guard);
  p->sleeping = false;
  p->sigWait = 0;
}

// One sleep of a Wait: the work handed over runs, the window shows what
// changed, then the task sleeps in one poll on its eventfd, its connections
// and the display until one of them has something. Returns at once when
// signals of mask are there already or display events are queued. True
// when its poll ran and the connections it found ready were read.
bool SleepOnce(Task* self, uint32_t mask) {
  TaskPrivate* p = self->tc_Private;
  ServeHandovers(self);
  TaskWaiter waiter;
  bool hasWaiter;
  {
    std::lock_guard<std::mutex> guard(p->lock);
    if (p->sigRecvd & mask) return false;
    waiter = p->waiter;
    hasWaiter = p->hasWaiter;
  }
  int displayFd = -1;
  int displayTimeoutMs = -1;
  if (hasWaiter) {
    bool ready = false;
    displayFd = waiter.Prepare(waiter.data, &ready, &displayTimeoutMs);
    if (ready) {
      waiter.Pump(waiter.data);
      return false;
    }
  }
  if (p->wakeFd < 0) p->wakeFd = MakeWakeFd();
  if (p->wakeFd < 0) {
    SleepWithoutDescriptors(p, mask);
    return false;
  }
  pollfd fds[kMaxPolled];
  BusConn* conns[kMaxPolled];
  int count = 0;
  fds[count++] = pollfd{p->wakeFd, POLLIN, 0};
  int displayAt = -1;
  if (displayFd >= 0) {
    displayAt = count;
    fds[count++] = pollfd{displayFd, POLLIN, 0};
  }
  int first = count;
  int timeoutMs = displayTimeoutMs;
  CollectConnections(self, fds, conns, &count, &timeoutMs);
  {
    std::lock_guard<std::mutex> guard(p->lock);
    if ((p->sigRecvd & mask) || p->handHead) return false;
    p->sigWait = mask;
    p->sleeping = true;
  }
  int ready = poll(fds, nfds_t(count), timeoutMs);
  {
    std::lock_guard<std::mutex> guard(p->lock);
    p->sleeping = false;
    p->sigWait = 0;
  }
  if (ready < 0) return false;  // interrupted: the caller looks again
  if (fds[0].revents & POLLIN) {
    uint64_t value;
    ssize_t ignored = read(p->wakeFd, &value, sizeof value);
    (void)ignored;
    std::lock_guard<std::mutex> guard(p->lock);
    p->woken = false;
  }
  ServeConnections(self, fds, conns, first, count);
  if (displayAt >= 0 && fds[displayAt].revents) waiter.Pump(waiter.data);
  return true;
}

// A Wait that returns without having slept on its connections (a signal it
// waits for was there already) still takes in what has arrived on them, a
// bounded batch each, as exec would have queued it on the ports already: a
// task that handles its signal first and its ports after must not leave a
// message behind that came before the signal was seen.
void TakeWhatHasArrived(Task* self) {
  pollfd fds[kMaxPolled];
  BusConn* conns[kMaxPolled];
  int count = 0, timeoutMs = -1;
  CollectConnections(self, fds, conns, &count, &timeoutMs);
  if (count == 0 || poll(fds, nfds_t(count), 0) < 0) return;
  ServeConnections(self, fds, conns, 0, count);
}

void* TaskThreadMain(void* arg) {
  Task* task = static_cast<Task*>(arg);
  TaskPrivate* p = task->tc_Private;
  current_task = task;
  int8_t pri;
  Handover* started;
  {
    std::lock_guard<std::mutex> guard(p->lock);
    p->tid = ThreadId();
    pri = task->tc_Node.ln_Pri;
    started = p->started;
    p->started = nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(handover_lock);
    started->done = true;
    handover_done.notify_all();
  }
  ApplyNice(p->tid, pri);
  p->entry();
  Unstart(task);
  EndTaskConnections(task);
  // The record goes before the Forbid is let go, so a task that ends inside
  // Forbid is gone before anyone else runs.
  current_task = nullptr;
  FreeTask(task);
  while (forbid_depth > 0) Permit();
  return nullptr;
}

void* ServiceThreadMain(void* arg) {
  Task* task = static_cast<Task*>(arg);
  current_task = task;
  task->tc_Private->tid = ThreadId();
  for (;;) SleepOnce(task, 0);
  return nullptr;
}

int break_pipe[2] = {-1, -1};

void OnBreakSignal(int) {
  int saved = errno;
  char byte = 1;
  ssize_t ignored = write(break_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void* BreakThreadMain(void*) {
  bool delivered = false;
  for (;;) {
    char byte;
    ssize_t got = read(break_pipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return nullptr;
    Signal(MainTask(), delivered ? SIGF_ABORT : SIGBREAKF_CTRL_C);
    delivered = true;
  }
}

// Starts a detached thread of the layer's own (the service thread, the break
// reader) with every process signal blocked in it, so that SIGINT and
// SIGTERM reach only the layer's handler path. False when it cannot.
bool StartServiceThread(void* (*entry)(void*), void* arg) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);  // the new thread inherits the mask
  int rc = GetExecSystem()->StartThread(entry, arg);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return rc == 0;
}

}  // namespace

Task* ServiceTask() {
  // Tried again on each use until it starts: a thread start that failed once
  // (no memory, a test's table) need not fail for the rest of the run.
  static Lasting<std::mutex> starting_storage;  // the service start lock, lock order 1a
  std::mutex& starting = starting_storage.value;
  static std::atomic<Task*> service{nullptr};
  if (Task* running = service.load()) return running;
  std::lock_guard<std::mutex> guard(starting);
  if (Task* running = service.load()) return running;
  MainTask();  // fixes the base niceness first
  Task* task = NewTask(NT_TASK);
  if (!task) return nullptr;
  task->tc_Private->service = true;
  task->tc_Private->wakeFd = MakeWakeFd();
  if (task->tc_Private->wakeFd < 0 || !StartServiceThread(ServiceThreadMain, task)) {
    FreeTask(task);
    return nullptr;
  }
  service = task;
  return task;
}

void InstallBreakSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    MainTask();
    if (pipe2(break_pipe, O_CLOEXEC) != 0) return;
    fcntl(break_pipe[1], F_SETFL, O_NONBLOCK);
    if (!StartServiceThread(BreakThreadMain, nullptr)) return;
    struct sigaction action = {};
    action.sa_handler = OnBreakSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  });
}

Task* CurrentTask() { return current_task; }

Task* FindTask(const char* name) {
  if (name) {
    std::lock_guard<std::mutex> guard(started_lock);
    for (Task* t = started_tasks; t; t = t->tc_Private->nextStarted) {
      if (t->tc_Private->name && std::strcmp(t->tc_Private->name, name) == 0) return t;
    }
    return nullptr;
  }
  if (current_task) return current_task;
  if (ThreadId() == int(getpid())) {
    current_task = MainTask();
    InstallBreakSignals();
  } else {
    MainTask();  // fixes the base niceness before any other task exists
    Task* task = new (adopted_task.task) Task{};
    TaskPrivate* p = new (adopted_task.priv) TaskPrivate;
    InitTask(task, p, NT_TASK);
    p->tid = ThreadId();
    adopted_task.made = task;
    current_task = task;
  }
  return current_task;
}

Task* CreateNewProc(const TagItem* tags) {
  void (*entry)() = nullptr;
  const char* name = nullptr;
  int8_t pri = 0;
  for (const TagItem* tag = tags; tag && tag->ti_Tag != TAG_DONE; tag++) {
    if (tag->ti_Tag == NP_Entry) entry = reinterpret_cast<void (*)()>(tag->ti_Data);
    if (tag->ti_Tag == NP_Name) name = reinterpret_cast<const char*>(tag->ti_Data);
    if (tag->ti_Tag == NP_Priority) pri = int8_t(int32_t(tag->ti_Data));
  }
  if (!entry || ShouldFail(FAULT_PROC)) return nullptr;
  FindTask(nullptr);
  Task* task = NewTask(NT_PROCESS);
  if (!task) return nullptr;
  TaskPrivate* p = task->tc_Private;
  p->entry = entry;
  p->wakeFd = MakeWakeFd();
  if (name) p->name = static_cast<char*>(GetExecSystem()->Allocate(std::strlen(name) + 1));
  if (p->wakeFd < 0 || (name && !p->name)) {
    FreeTask(task);
    return nullptr;
  }
  if (name) std::strcpy(p->name, name);
  task->tc_Node.ln_Name = p->name;
  task->tc_Node.ln_Pri = pri;
  {
    std::lock_guard<std::mutex> guard(started_lock);
    p->nextStarted = started_tasks;
    started_tasks = task;
  }
  // Returns once the thread runs: its start (the thread library's and a
  // sanitizer's records of it) is over before the caller goes on, so a
  // caller that forks next (SDL's message box does) finds no lock of the
  // allocator held by a thread still starting.
  Handover started;
  p->started = &started;
  if (GetExecSystem()->StartThread(TaskThreadMain, task) != 0) {
    Unstart(task);
    FreeTask(task);
    return nullptr;
  }
  std::unique_lock<std::mutex> guard(handover_lock);
  handover_done.wait(guard, [&started] { return started.done; });
  return task;
}

int8_t SetTaskPri(Task* task, int8_t pri) {
  if (!task) return 0;
  TaskPrivate* p = task->tc_Private;
  int8_t old;
  int tid;
  {
    std::lock_guard<std::mutex> guard(p->lock);
    old = task->tc_Node.ln_Pri;
    task->tc_Node.ln_Pri = pri;
    tid = p->tid;
  }
  ApplyNice(tid, pri);
  return old;
}

int8_t AllocSignal(int8_t bit) {
  TaskPrivate* p = FindTask(nullptr)->tc_Private;
  std::lock_guard<std::mutex> guard(p->lock);
  int chosen = -1;
  if (bit < 0) {
    for (int b = 31; b >= 16 && chosen < 0; b--) {
      if (!(p->sigAlloc & (1u << b))) chosen = b;
    }
  } else if (bit < 32 && !(p->sigAlloc & (1u << bit))) {
    chosen = bit;
  }
  if (chosen < 0) return -1;
  p->sigAlloc |= 1u << chosen;
  p->sigRecvd &= ~(1u << chosen);
  return int8_t(chosen);
}

void FreeTaskSignal(Task* task, int8_t bit) {
  if (!task || bit < 16 || bit > 31) return;
  TaskPrivate* p = task->tc_Private;
  std::lock_guard<std::mutex> guard(p->lock);
  p->sigAlloc &= ~(1u << bit);
  p->sigRecvd &= ~(1u << bit);
}

void FreeSignal(int8_t bit) { FreeTaskSignal(FindTask(nullptr), bit); }

uint32_t Wait(uint32_t mask) {
  Task* self = FindTask(nullptr);
  TaskPrivate* p = self->tc_Private;
  int heldForbid = 0;
  bool served = false;  // the connections were polled and read since the call
  uint32_t got;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(p->lock);
      got = p->sigRecvd & mask;
      if (got) {
        p->sigRecvd &= ~got;
        break;
      }
    }
    if (forbid_depth > 0) {
      // Sleeping inside Forbid lets the other tasks run meanwhile.
      heldForbid = forbid_depth;
      while (forbid_depth > 0) Permit();
      continue;
    }
    served = SleepOnce(self, mask);
  }
  if (!served) TakeWhatHasArrived(self);
  MarkConnectionsServed(self);
  for (int i = 0; i < heldForbid; i++) Forbid();
  return got;
}

void SignalTask(Task* task, uint32_t mask) {
  if (!task) return;
  TaskPrivate* p = task->tc_Private;
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(p->lock);
    p->sigRecvd |= mask;
    RunExceptionsLocked(task);
    // A task signalling itself is awake already.
    if ((p->sigRecvd & p->sigWait) && task != current_task) wake = NeedsWakeLocked(p);
  }
  if (wake) WriteWake(p);
}

void Signal(Task* task, uint32_t mask) { SignalTask(task, mask); }

uint32_t SetSignal(uint32_t newSignals, uint32_t mask) {
  TaskPrivate* p = FindTask(nullptr)->tc_Private;
  std::lock_guard<std::mutex> guard(p->lock);
  uint32_t old = p->sigRecvd;
  p->sigRecvd = (old & ~mask) | (newSignals & mask);
  return old;
}

uint32_t SetExcept(uint32_t newSet, uint32_t mask) {
  Task* task = FindTask(nullptr);
  TaskPrivate* p = task->tc_Private;
  std::lock_guard<std::mutex> guard(p->lock);
  uint32_t old = p->sigExcept;
  p->sigExcept = (old & ~mask) | (newSet & mask);
  RunExceptionsLocked(task);
  return old;
}

void SetTaskWaiter(Task* task, const TaskWaiter* waiter) {
  if (!task) return;
  TaskPrivate* p = task->tc_Private;
  std::lock_guard<std::mutex> guard(p->lock);
  p->hasWaiter = waiter && waiter->Prepare && waiter->Pump;
  p->waiter = p->hasWaiter ? *waiter : TaskWaiter{};
}

void MarkTaskEnding(Task* task) {
  std::lock_guard<std::mutex> guard(task->tc_Private->lock);
  task->tc_Private->ending = true;
}

bool TaskEnding(Task* task) {
  std::lock_guard<std::mutex> guard(task->tc_Private->lock);
  return task->tc_Private->ending;
}

void QueueWork(Task* owner, Handover* item) {
  TaskPrivate* p = owner->tc_Private;
  std::lock_guard<std::mutex> guard(p->lock);
  item->next = nullptr;
  if (p->handTail) p->handTail->next = item;
  else p->handHead = item;
  p->handTail = item;
  // The wake is written under the lock: once it is let go the owner may
  // run the work and end, and its eventfd with it.
  if (NeedsWakeLocked(p)) WriteWake(p);
}

void EndWork(Handover* item) {
  if (!item->waited) return;
  // What the work's calls to the bus read meanwhile is taken now, so the
  // giver, once going on, finds this thread asleep rather than busy (a
  // giver that forks then, as SDL's message box does, finds no lock of the
  // allocator held by it).
  if (current_task) ReadWhatIsRead(current_task);
  std::lock_guard<std::mutex> guard(handover_lock);
  item->done = true;
  handover_done.notify_all();
}

void AwaitWork(Handover* item) {
  std::unique_lock<std::mutex> guard(handover_lock);
  handover_done.wait(guard, [item] { return item->done; });
}

bool AwaitWork(Handover* item, int ms) {
  std::unique_lock<std::mutex> guard(handover_lock);
  return handover_done.wait_for(guard, std::chrono::milliseconds(ms), [item] { return item->done; });
}

bool RunOnService(Handover* item) {
  Task* service = ServiceTask();
  if (!service) return false;
  if (service == current_task) {
    item->run(item);
    return true;
  }
  AtHandover(HANDOVER_GIVING);
  QueueWork(service, item);
  if (!item->waited) return true;
  AtHandover(HANDOVER_QUEUED);
  AwaitWork(item);
  return true;
}

void AtHandover(HandoverPoint point) {
  if (auto hook = GetExecSystem()->AtHandover) hook(point, current_task);
}

void ServeHandovers(Task* self) {
  TaskPrivate* p = self->tc_Private;
  Handover* item;
  {
    std::lock_guard<std::mutex> guard(p->lock);
    item = p->handHead;
    p->handHead = p->handTail = nullptr;
  }
  while (item) {
    // The item is not touched once it has run: its run ended it (and a
    // giver waiting for it may have gone on) or passed it on to the thread
    // that ends it.
    Handover* next = item->next;
    item->run(item);
    AtHandover(HANDOVER_RAN);
    item = next;
  }
}

void Forbid() {
  forbid_lock.lock();
  forbid_depth++;
}

void Permit() {
  if (forbid_depth <= 0) return;
  forbid_depth--;
  forbid_lock.unlock();
}
