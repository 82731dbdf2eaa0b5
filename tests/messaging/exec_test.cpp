// Tasks, signals, exceptions, Forbid and in-process ports, across threads.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "messaging/exec.h"
#include "messaging/fault.h"
#include "messaging/rexx.h"

namespace {

Task* main_task = nullptr;
std::atomic<Task*> child_task{nullptr};
std::atomic<uint32_t> abort_signals{0};

uint32_t AbortHandler(uint32_t signals, void* data) {
  static_cast<std::atomic<uint32_t>*>(data)->fetch_or(signals);
  return signals;
}

TEST(Signals, WaitReturnsReceivedBitsOfMaskAndClearsOnlyThose) {
  FindTask(nullptr);
  SetSignal(0, ~0u);
  Signal(FindTask(nullptr), SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F | SIGF_ABORT);
  EXPECT_EQ(Wait(SIGBREAKF_CTRL_F | SIGBREAKF_CTRL_E), SIGBREAKF_CTRL_F);
  EXPECT_EQ(SetSignal(0, SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_C | SIGF_ABORT);
  EXPECT_EQ(SetSignal(0, 0), SIGF_ABORT);
  SetSignal(0, ~0u);
}

TEST(Signals, SignalWakesTaskWaitingInAnotherThread) {
  main_task = FindTask(nullptr);
  SetSignal(0, ~0u);
  static std::atomic<uint32_t> got{0};
  TagItem tags[] = {{NP_Entry, reinterpret_cast<uintptr_t>(+[] {
                       got = Wait(SIGBREAKF_CTRL_F);
                       Signal(main_task, SIGBREAKF_CTRL_C);
                     })},
                    {NP_Name, reinterpret_cast<uintptr_t>("waiter")},
                    {NP_Priority, uintptr_t(-1)},
                    {TAG_DONE, 0}};
  Forbid();
  Task* child = CreateNewProc(tags);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->tc_Node.ln_Pri, -1);
  EXPECT_STREQ(child->tc_Node.ln_Name, "waiter");
  EXPECT_EQ(FindTask("waiter"), child);
  Permit();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Signal(child, SIGBREAKF_CTRL_F);
  EXPECT_EQ(Wait(SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_C);
  EXPECT_EQ(got.load(), SIGBREAKF_CTRL_F);
}

// A task that ends inside Forbid ends the Forbid, and its signal to the
// main task comes before anyone else can run a Forbid section.
TEST(Tasks, TaskEndingInsideForbidReleasesIt) {
  main_task = FindTask(nullptr);
  SetSignal(0, ~0u);
  TagItem tags[] = {{NP_Entry, reinterpret_cast<uintptr_t>(+[] {
                       Forbid();
                       Forbid();
                       child_task = nullptr;
                       Signal(main_task, SIGBREAKF_CTRL_C);
                     })},
                    {TAG_DONE, 0}};
  Forbid();
  child_task = CreateNewProc(tags);
  ASSERT_NE(child_task.load(), nullptr);
  Permit();
  while (child_task.load() != nullptr) Wait(SIGBREAKF_CTRL_C);
  Forbid();  // would hang if the ended task still held it
  Permit();
}

TEST(Tasks, SetTaskPriReturnsOldPriority) {
  Task* self = FindTask(nullptr);
  int8_t old = SetTaskPri(self, 0);
  EXPECT_EQ(SetTaskPri(self, -3), 0);
  EXPECT_EQ(self->tc_Node.ln_Pri, -3);
  EXPECT_EQ(SetTaskPri(self, old), -3);
}

TEST(Tasks, CreateNewProcFailsByFaultAndWithoutEntry) {
  TagItem none[] = {{TAG_DONE, 0}};
  EXPECT_EQ(CreateNewProc(none), nullptr);
  ArmFault(FAULT_PROC, 1);
  TagItem tags[] = {{NP_Entry, reinterpret_cast<uintptr_t>(+[] {})}, {TAG_DONE, 0}};
  EXPECT_EQ(CreateNewProc(tags), nullptr);
  ClearFaults();
}

// The exception runs for a signal already received when the set is made,
// and signals in the set are not left received.
TEST(Exceptions, PendingSignalTakenAtOnceAndNotLeftReceived) {
  Task* self = FindTask(nullptr);
  SetSignal(0, ~0u);
  abort_signals = 0;
  self->tc_ExceptCode = AbortHandler;
  self->tc_ExceptData = &abort_signals;
  Signal(self, SIGBREAKF_CTRL_F);
  SetExcept(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F, ~0u);
  EXPECT_EQ(abort_signals.load(), SIGBREAKF_CTRL_F);
  Signal(self, SIGBREAKF_CTRL_C);
  EXPECT_EQ(abort_signals.load(), SIGBREAKF_CTRL_F | SIGBREAKF_CTRL_C);
  EXPECT_EQ(SetSignal(0, 0) & (SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F), 0u);
  EXPECT_EQ(SetExcept(0, ~0u), SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F);
  Signal(self, SIGBREAKF_CTRL_C);
  EXPECT_EQ(SetSignal(0, SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
  self->tc_ExceptCode = nullptr;
}

// Many threads signalling a task in its exception set: every bit reaches
// the handler, none is lost and none is left received.
TEST(Exceptions, BitsFromManyThreadsNeverLost) {
  Task* self = FindTask(nullptr);
  SetSignal(0, ~0u);
  abort_signals = 0;
  self->tc_ExceptCode = AbortHandler;
  self->tc_ExceptData = &abort_signals;
  SetExcept(0xFFFF0000u, ~0u);
  std::thread senders[16];
  for (int i = 0; i < 16; i++) {
    senders[i] = std::thread([self, i] { Signal(self, 1u << (16 + i)); });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(abort_signals.load(), 0xFFFF0000u);
  EXPECT_EQ(SetSignal(0, 0) & 0xFFFF0000u, 0u);
  SetExcept(0, ~0u);
  self->tc_ExceptCode = nullptr;
}

TEST(Signals, AllocSignalHandsOutUserBitsUntilNoneLeft) {
  int8_t bits[16];
  for (int i = 0; i < 16; i++) {
    bits[i] = AllocSignal(-1);
    ASSERT_GE(bits[i], 16);
  }
  EXPECT_EQ(AllocSignal(-1), -1);
  EXPECT_EQ(CreateMsgPort(), nullptr);
  FreeSignal(bits[3]);
  EXPECT_EQ(AllocSignal(bits[3]), bits[3]);
  EXPECT_EQ(AllocSignal(bits[3]), -1);
  for (int8_t bit : bits) FreeSignal(bit);
}

TEST(Ports, MessagesComeOutOldestFirstAndReplyAsReplyMsg) {
  MsgPort* port = CreateMsgPort();
  MsgPort* reply = CreateMsgPort();
  ASSERT_NE(port, nullptr);
  ASSERT_NE(reply, nullptr);
  EXPECT_NE(port->mp_SigBit, reply->mp_SigBit);
  RexxMsg* a = CreateRexxMsg(reply, nullptr, "host");
  RexxMsg* b = CreateRexxMsg(reply, nullptr, "host");
  PutMsg(port, &a->rm_Node);
  PutMsg(port, &b->rm_Node);
  EXPECT_EQ(SetSignal(0, 0) & (1u << port->mp_SigBit), 1u << port->mp_SigBit);
  EXPECT_EQ(WaitPort(port), &a->rm_Node);
  EXPECT_EQ(GetMsg(port), &a->rm_Node);
  EXPECT_EQ(a->rm_Node.mn_Node.ln_Type, NT_MESSAGE);
  EXPECT_EQ(GetMsg(port), &b->rm_Node);
  EXPECT_EQ(GetMsg(port), nullptr);
  ReplyMsg(&b->rm_Node);
  EXPECT_EQ(GetMsg(reply), &b->rm_Node);
  EXPECT_EQ(b->rm_Node.mn_Node.ln_Type, NT_REPLYMSG);
  DeleteRexxMsg(a);
  DeleteRexxMsg(b);
  DeleteMsgPort(port);
  DeleteMsgPort(reply);
  DeleteMsgPort(nullptr);
}

// Two threads bouncing one message: each post wakes the other side.
TEST(Ports, PingPongBetweenTasks) {
  static MsgPort* server_port = nullptr;
  static std::atomic<bool> ready{false};
  main_task = FindTask(nullptr);
  SetSignal(0, ~0u);
  TagItem tags[] = {{NP_Entry, reinterpret_cast<uintptr_t>(+[] {
                       server_port = CreateMsgPort();
                       ready = true;
                       Signal(main_task, SIGBREAKF_CTRL_F);
                       for (;;) {
                         Message* m = WaitPort(server_port);
                         GetMsg(server_port);
                         RexxMsg* r = reinterpret_cast<RexxMsg*>(m);
                         bool quit = std::strcmp(r->rm_Args[0], "QUIT") == 0;
                         r->rm_Result1 = int32_t(LengthArgstring(r->rm_Args[0]));
                         ReplyMsg(m);
                         if (quit) break;
                       }
                       DeleteMsgPort(server_port);
                     })},
                    {TAG_DONE, 0}};
  ASSERT_NE(CreateNewProc(tags), nullptr);
  while (!ready) Wait(SIGBREAKF_CTRL_F);
  MsgPort* reply = CreateMsgPort();
  RexxMsg* m = CreateRexxMsg(reply, nullptr, nullptr);
  m->rm_Args[0] = CreateArgstring("LEFT", 4);
  for (int i = 0; i < 1000; i++) {
    PutMsg(server_port, &m->rm_Node);
    WaitPort(reply);
    ASSERT_EQ(GetMsg(reply), &m->rm_Node);
    ASSERT_EQ(m->rm_Result1, 4);
  }
  DeleteArgstring(m->rm_Args[0]);
  m->rm_Args[0] = CreateArgstring("QUIT", 4);
  PutMsg(server_port, &m->rm_Node);
  WaitPort(reply);
  GetMsg(reply);
  DeleteArgstring(m->rm_Args[0]);
  DeleteRexxMsg(m);
  DeleteMsgPort(reply);
}

TEST(Argstrings, HoldAnyBytesWithZeroAfter) {
  const char bytes[] = {'A', 0, 'B', char(0xFF), 0};
  char* s = CreateArgstring(bytes, 4);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(LengthArgstring(s), 4u);
  EXPECT_EQ(std::memcmp(s, bytes, 5), 0);
  DeleteArgstring(s);
  char* empty = CreateArgstring("", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(LengthArgstring(empty), 0u);
  EXPECT_EQ(empty[0], 0);
  DeleteArgstring(empty);
  DeleteArgstring(nullptr);
  EXPECT_EQ(LengthArgstring(nullptr), 0u);
}

TEST(Faults, NthCallOfEachKindFails) {
  ClearFaults();
  ASSERT_TRUE(ArmFaultsFromText("alloc:2,argstring:1,port:1,rexxmsg:1"));
  void* first = AllocVec(8, MEMF_PUBLIC | MEMF_CLEAR);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(AllocVec(8, MEMF_PUBLIC), nullptr);
  void* third = AllocVec(8, 0);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(CreateArgstring("x", 1), nullptr);
  EXPECT_EQ(CreateMsgPort(), nullptr);
  EXPECT_EQ(CreateRexxMsg(nullptr, nullptr, nullptr), nullptr);
  char* s = CreateArgstring("x", 1);
  EXPECT_NE(s, nullptr);
  DeleteArgstring(s);
  FreeVec(first);
  FreeVec(third);
  FreeVec(nullptr);
  EXPECT_FALSE(ArmFaultsFromText("alloc"));
  EXPECT_FALSE(ArmFaultsFromText("disk:1"));
  EXPECT_FALSE(ArmFaultsFromText("alloc:0"));
  EXPECT_FALSE(ArmFaultsFromText("alloc:1,"));
  ClearFaults();
}

// A shell's Ctrl-C reaches the main task as SIGBREAKF_CTRL_C; every later
// one as SIGF_ABORT, so a second Ctrl-C always gets out.
TEST(BreakSignals, FirstBreakIsCtrlCLaterOnesAbort) {
  FindTask(nullptr);
  SetSignal(0, ~0u);
  kill(getpid(), SIGINT);
  EXPECT_EQ(Wait(SIGBREAKF_CTRL_C | SIGF_ABORT), SIGBREAKF_CTRL_C);
  kill(getpid(), SIGTERM);
  EXPECT_EQ(Wait(SIGBREAKF_CTRL_C | SIGF_ABORT), SIGF_ABORT);
  kill(getpid(), SIGINT);
  EXPECT_EQ(Wait(SIGBREAKF_CTRL_C | SIGF_ABORT), SIGF_ABORT);
}

// A task's waiter adds a descriptor to its one Wait (the display, for the
// window's task): Pump runs when it is readable or when Prepare says events
// are queued already; a signal from another thread ends the Wait with no
// pump; a signal the Wait is not for ends nothing, and nothing spins.
struct PipeWaiter {
  int fds[2];
  std::mutex lock;
  std::condition_variable prepared;
  int prepares = 0;  // under lock
  std::atomic<int> pumps{0};
  std::atomic<bool> queued{false};  // an event read already, not in the pipe
};

TEST(Waiter, WaitSleepsOnTheWaitersDescriptorBesideItsSignals) {
  static PipeWaiter pw;
  ASSERT_EQ(pipe2(pw.fds, O_NONBLOCK), 0);
  TaskWaiter waiter = {
      [](void* d, bool* ready, int*) -> int {
        auto* w = static_cast<PipeWaiter*>(d);
        *ready = w->queued.exchange(false);
        std::lock_guard<std::mutex> guard(w->lock);
        w->prepares++;
        w->prepared.notify_all();
        return w->fds[0];
      },
      [](void* d) {
        auto* w = static_cast<PipeWaiter*>(d);
        w->pumps++;
        char c;
        if (read(w->fds[0], &c, 1) == 1 || !w->queued) Signal(FindTask(nullptr), SIGBREAKF_CTRL_D);
      },
      &pw};
  Task* self = FindTask(nullptr);
  SetSignal(0, ~0u);
  SetTaskWaiter(self, &waiter);
  // Acts from another thread once the Wait has prepared to sleep.
  auto whenAsleep = [](std::function<void()> act) {
    return std::thread([act] {
      std::unique_lock<std::mutex> guard(pw.lock);
      pw.prepared.wait(guard, [] { return pw.prepares > 0; });
      guard.unlock();
      act();
    });
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    uint32_t waitFor;
    int pumps;  // pumps the Wait makes
  };
  const Case cases[] = {
      {"descriptor readable", [] { ASSERT_EQ(write(pw.fds[1], "d", 1), 1); }, SIGBREAKF_CTRL_D, 1},
      {"signal, and one not waited for", [self] {
         Signal(self, SIGBREAKF_CTRL_E);
         Signal(self, SIGBREAKF_CTRL_F);
       }, SIGBREAKF_CTRL_F, 0},
  };
  for (const Case& c : cases) {
    int pumpsBefore = pw.pumps;
    {
      std::lock_guard<std::mutex> guard(pw.lock);
      pw.prepares = 0;
    }
    std::thread other = whenAsleep(c.act);
    EXPECT_EQ(Wait(c.waitFor), c.waitFor) << c.what;
    other.join();
    EXPECT_EQ(pw.pumps - pumpsBefore, c.pumps) << c.what;
    std::lock_guard<std::mutex> guard(pw.lock);
    EXPECT_LE(pw.prepares, 3) << c.what << ": woken without cause";
  }
  EXPECT_EQ(SetSignal(0, SIGBREAKF_CTRL_E), SIGBREAKF_CTRL_E);
  // Events queued already: pumped at once, without the descriptor.
  pw.queued = true;
  EXPECT_EQ(Wait(SIGBREAKF_CTRL_D), SIGBREAKF_CTRL_D);
  SetTaskWaiter(self, nullptr);
  close(pw.fds[0]);
  close(pw.fds[1]);
}

// Wait inside Forbid lets the other tasks run their Forbid sections, and
// the Forbid holds again once Wait returns.
TEST(Forbid, WaitInsideForbidLetsOthersRunThenHoldsAgain) {
  main_task = FindTask(nullptr);
  SetSignal(0, ~0u);
  static std::atomic<int> stage{0};
  TagItem tags[] = {{NP_Entry, reinterpret_cast<uintptr_t>(+[] {
                       Forbid();
                       stage = 1;
                       Signal(main_task, SIGBREAKF_CTRL_F);
                       Permit();
                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                       Forbid();  // waits while the main task holds Forbid again
                       stage = 2;
                       Permit();
                       Signal(main_task, SIGBREAKF_CTRL_C);
                     })},
                    {TAG_DONE, 0}};
  Forbid();
  ASSERT_NE(CreateNewProc(tags), nullptr);
  EXPECT_EQ(Wait(SIGBREAKF_CTRL_F), SIGBREAKF_CTRL_F);
  EXPECT_EQ(stage.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stage.load(), 1);
  Permit();
  Wait(SIGBREAKF_CTRL_C);
  EXPECT_EQ(stage.load(), 2);
}

// The system calls go through a table a test can replace: memory and
// thread start that fail make the layer's calls fail, not crash.
TEST(Faults, ReplacedSystemTableFailsAllocationAndThreadStart) {
  const ExecSystem* real = GetExecSystem();
  ExecSystem failing = *real;
  failing.Allocate = [](size_t) -> void* { return nullptr; };
  failing.StartThread = [](void* (*)(void*), void*) { return 11; };
  SetExecSystem(&failing);
  EXPECT_EQ(AllocVec(16, MEMF_CLEAR), nullptr);
  EXPECT_EQ(CreateRexxMsg(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateArgstring("abc", 3), nullptr);
  TagItem tags[] = {{NP_Entry, reinterpret_cast<uintptr_t>(+[] {})}, {TAG_DONE, 0}};
  EXPECT_EQ(CreateNewProc(tags), nullptr);
  SetExecSystem(nullptr);
  EXPECT_EQ(GetExecSystem(), real);
  void* block = AllocVec(16, MEMF_CLEAR);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(block)[15], 0);
  FreeVec(block);
}

// A task one priority step below runs one niceness step nicer (lowering
// needs no privilege, so it always applies).
TEST(Tasks, LowerPriorityRunsNicer) {
  main_task = FindTask(nullptr);
  SetSignal(0, ~0u);
  static std::atomic<int> childNice{100};
  errno = 0;
  int baseNice = getpriority(PRIO_PROCESS, 0);
  TagItem tags[] = {{NP_Entry, reinterpret_cast<uintptr_t>(+[] {
                       childNice = getpriority(PRIO_PROCESS, int(syscall(SYS_gettid)));
                       Signal(main_task, SIGBREAKF_CTRL_F);
                     })},
                    {NP_Priority, uintptr_t(int8_t(main_task->tc_Node.ln_Pri - 1))},
                    {TAG_DONE, 0}};
  ASSERT_NE(CreateNewProc(tags), nullptr);
  Wait(SIGBREAKF_CTRL_F);
  EXPECT_EQ(childNice.load(), std::min(baseNice + 1 - main_task->tc_Node.ln_Pri, 19));
}

}  // namespace
