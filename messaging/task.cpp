// Tasks as threads, their signal words, exceptions, Forbid/Permit and the
// break signals from the shell.
//
// Lock order (outermost first): Forbid -> bus request lock -> live-port
// lock -> port queue lock -> task signal lock -> fault lock. The signal lock
// is a leaf except for the exception code, which may only do plain memory
// work.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "messaging/exec.h"
#include "messaging/fault.h"
#include "messaging/internal.h"

struct TaskPrivate {
  std::mutex lock;  // the signal lock: guards every field below
  std::condition_variable wakeup;
  uint32_t sigAlloc = 0xFFFF;  // bits 0-15 are the system's
  uint32_t sigWait = 0;        // mask of a Wait in progress, 0 otherwise
  uint32_t sigRecvd = 0;
  uint32_t sigExcept = 0;
  TaskWaiter waiter = {};
  bool hasWaiter = false;
  int tid = 0;  // 0 until the thread has started
  void (*entry)() = nullptr;
  char* name = nullptr;  // owned copy of NP_Name
  Task* nextStarted = nullptr;  // list of started tasks, for FindTask(name)
};

namespace {

std::recursive_mutex forbid_lock;
thread_local int forbid_depth = 0;
thread_local Task* current_task = nullptr;

std::mutex started_lock;  // guards started_tasks; taken with nothing else held
Task* started_tasks = nullptr;

int base_nice = 0;

int ThreadId() { return int(syscall(SYS_gettid)); }

int NiceFor(int8_t pri) { return std::clamp(base_nice - int(pri), -20, 19); }

void ApplyNice(int tid, int8_t pri) {
  if (tid != 0) GetExecSystem()->SetNiceness(tid, NiceFor(pri));  // best effort
}

Task* NewTask(uint8_t type) {
  Task* task = new Task{};
  task->tc_Node.ln_Type = type;
  task->tc_Private = new TaskPrivate;
  return task;
}

void FreeTask(Task* task) {
  delete[] task->tc_Private->name;
  delete task->tc_Private;
  delete task;
}

Task* MainTask() {
  static Task* main_task = [] {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, 0);
    base_nice = errno == 0 ? nice : 0;
    Task* task = NewTask(NT_PROCESS);
    task->tc_Private->tid = int(getpid());
    return task;
  }();
  return main_task;
}

// Frees the task of a thread that was neither the main thread nor started
// by CreateNewProc, when that thread ends.
struct AdoptedTask {
  Task* task = nullptr;
  ~AdoptedTask() {
    if (task) {
      if (current_task == task) current_task = nullptr;
      FreeTask(task);
    }
  }
};
thread_local AdoptedTask adopted_task;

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

void* TaskThreadMain(void* arg) {
  Task* task = static_cast<Task*>(arg);
  TaskPrivate* p = task->tc_Private;
  current_task = task;
  int8_t pri;
  {
    std::lock_guard<std::mutex> guard(p->lock);
    p->tid = ThreadId();
    pri = task->tc_Node.ln_Pri;
  }
  ApplyNice(p->tid, pri);
  p->entry();
  {
    std::lock_guard<std::mutex> guard(started_lock);
    for (Task** link = &started_tasks; *link; link = &(*link)->tc_Private->nextStarted) {
      if (*link == task) {
        *link = p->nextStarted;
        break;
      }
    }
  }
  // The record goes before the Forbid is let go, so a task that ends inside
  // Forbid is gone before anyone else runs.
  current_task = nullptr;
  FreeTask(task);
  while (forbid_depth > 0) Permit();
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

}  // namespace

bool StartServiceThread(void* (*entry)(void*)) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);  // the new thread inherits the mask
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&thread, &attr, entry, nullptr);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return rc == 0;
}

void InstallBreakSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    MainTask();
    if (pipe2(break_pipe, O_CLOEXEC) != 0) return;
    fcntl(break_pipe[1], F_SETFL, O_NONBLOCK);
    if (!StartServiceThread(BreakThreadMain)) return;
    struct sigaction action = {};
    action.sa_handler = OnBreakSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  });
}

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
    adopted_task.task = NewTask(NT_TASK);
    adopted_task.task->tc_Private->tid = ThreadId();
    current_task = adopted_task.task;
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
  TaskPrivate* p = task->tc_Private;
  p->entry = entry;
  if (name) {
    p->name = new char[std::strlen(name) + 1];
    std::strcpy(p->name, name);
  }
  task->tc_Node.ln_Name = p->name;
  task->tc_Node.ln_Pri = pri;
  {
    std::lock_guard<std::mutex> guard(started_lock);
    p->nextStarted = started_tasks;
    started_tasks = task;
  }
  if (GetExecSystem()->StartThread(TaskThreadMain, task) != 0) {
    std::lock_guard<std::mutex> guard(started_lock);
    for (Task** link = &started_tasks; *link; link = &(*link)->tc_Private->nextStarted) {
      if (*link == task) {
        *link = p->nextStarted;
        break;
      }
    }
    FreeTask(task);
    return nullptr;
  }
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
  TaskPrivate* p = FindTask(nullptr)->tc_Private;
  int heldForbid = 0;
  uint32_t got;
  std::unique_lock<std::mutex> guard(p->lock);
  for (;;) {
    got = p->sigRecvd & mask;
    if (got) break;
    if (forbid_depth > 0) {
      // Sleeping inside Forbid lets the other tasks run meanwhile.
      guard.unlock();
      heldForbid = forbid_depth;
      while (forbid_depth > 0) Permit();
      guard.lock();
      continue;
    }
    p->sigWait = mask;
    if (p->hasWaiter) {
      TaskWaiter waiter = p->waiter;
      guard.unlock();
      waiter.Sleep(waiter.data);
      guard.lock();
    } else {
      p->wakeup.wait(guard);
    }
  }
  p->sigRecvd &= ~got;
  p->sigWait = 0;
  guard.unlock();
  for (int i = 0; i < heldForbid; i++) Forbid();
  return got;
}

bool SignalWithoutWake(Task* task, uint32_t mask, TaskWaiter* wake) {
  if (!task) return false;
  TaskPrivate* p = task->tc_Private;
  std::lock_guard<std::mutex> guard(p->lock);
  p->sigRecvd |= mask;
  RunExceptionsLocked(task);
  if (!(p->sigRecvd & p->sigWait)) return false;
  if (!p->hasWaiter) {
    p->wakeup.notify_one();
    return false;
  }
  *wake = p->waiter;
  return true;
}

void Signal(Task* task, uint32_t mask) {
  TaskWaiter wake;
  if (SignalWithoutWake(task, mask, &wake)) wake.Wake(wake.data);
}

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
  p->hasWaiter = waiter && waiter->Sleep && waiter->Wake;
  p->waiter = p->hasWaiter ? *waiter : TaskWaiter{};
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
