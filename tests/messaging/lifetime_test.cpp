// Ports, hand-overs and calls of a task that ends: nothing of it is read once
// it is freed (AddressSanitizer keeps freed memory out of use, so such a read
// fails the test). The order of events between the threads is forced
// through the hook of the system-call table (ExecSystem::AtHandover) at the
// points where work passes from one thread to another; a task is known to
// have ended for good once the table has released its record.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "messaging/exec.h"
#include "messaging/fault.h"
#include "messaging/rexx.h"
#include "tests/support/process.h"

namespace {

enum class Kind { Private, Public, PublicRemoved };
const char* const kKindNames[] = {"private port", "public port", "public port after RemPort"};

// Where the staged task's end falls against a RemPort of its port from the
// main task.
enum class Staging {
  None,
  EndsFirst,       // it ends for good before RemPort gives its work
  EndsOnceQueued,  // RemPort has queued its work with the task, which then ends
  QueuedAsItEnds,  // the work reaches it as it hands its connections on
};

// The flags the test's threads hand each other, under one lock. Never
// destroyed: a task of the test may still be ending as the process exits.
struct Flags {
  std::mutex lock;
  std::condition_variable changed;
};
Flags& flags = *new Flags;

void Notify(bool* flag) {
  std::lock_guard<std::mutex> guard(flags.lock);
  *flag = true;
  flags.changed.notify_all();
}

void AwaitFlag(const bool* flag) {
  std::unique_lock<std::mutex> guard(flags.lock);
  flags.changed.wait(guard, [flag] { return *flag; });
}

// One task of the test's own at a time: it makes a port of a kind, then
// waits (busy, not in Wait) until told to end. Under flags.lock.
struct Stage {
  Kind kind = Kind::Private;
  std::string name;
  MsgPort* port = nullptr;   // the task's port, once made
  bool made = false;
  bool endNow = false;       // the task may end
  const void* record = nullptr;  // the task's record, watched for its release
  bool released = false;
  Task* mainTask = nullptr;
  Task* task = nullptr;
  Staging staging = Staging::None;
  bool atEnding = false, queued = false, returned = false;
};
Stage& stage = *new Stage;
const ExecSystem* realSystem = nullptr;

void StagedEntry() {
  MsgPort* port = CreateMsgPort();
  if (port && stage.kind != Kind::Private) {
    port->mp_Node.ln_Name = stage.name.c_str();
    AddPort(port);
    if (stage.kind == Kind::PublicRemoved) RemPort(port);
  }
  {
    std::lock_guard<std::mutex> guard(flags.lock);
    stage.port = port;
  }
  Notify(&stage.made);
  AwaitFlag(&stage.endNow);
}

// The table the layer runs on during these tests: the real one, with the
// release of the staged task's record noted and the hand-over points
// staged. Kept for the run: tasks may use it after a test.
void OnHandover(HandoverPoint point, Task* self) {
  std::unique_lock<std::mutex> guard(flags.lock);
  Staging staging = stage.staging;
  guard.unlock();
  if (staging == Staging::None) return;
  if (self == stage.mainTask) {
    if (point == HANDOVER_GIVING && staging == Staging::EndsFirst) {
      Notify(&stage.endNow);
      AwaitFlag(&stage.released);
    } else if (point == HANDOVER_GIVING && staging == Staging::QueuedAsItEnds) {
      Notify(&stage.endNow);
      AwaitFlag(&stage.atEnding);
    } else if (point == HANDOVER_QUEUED && staging == Staging::EndsOnceQueued) {
      Notify(&stage.endNow);
      AwaitFlag(&stage.released);
    } else if (point == HANDOVER_QUEUED && staging == Staging::QueuedAsItEnds) {
      Notify(&stage.queued);
    }
  } else if (self == stage.task && staging == Staging::QueuedAsItEnds) {
    if (point == HANDOVER_ENDING) {
      Notify(&stage.atEnding);
      AwaitFlag(&stage.queued);
    } else if (point == HANDOVER_RAN) {
      // The work went on to the service thread, which ends it: the giver
      // goes on, and its RemPort returns, while this thread still runs.
      AwaitFlag(&stage.returned);
    }
  }
}

void UseStagingTable() {
  static const ExecSystem table = [] {
    realSystem = GetExecSystem();
    ExecSystem t = *realSystem;
    t.Release = [](void* block) {
      bool watched;
      {
        std::lock_guard<std::mutex> guard(flags.lock);
        watched = block && block == stage.record;
      }
      realSystem->Release(block);
      if (watched) Notify(&stage.released);
    };
    t.AtHandover = OnHandover;
    return t;
  }();
  SetExecSystem(&table);
}

// Starts the staged task, which makes a port of that kind; returns once the
// port is made (the task still running) or nullptr.
MsgPort* StartStagedTask(Kind kind, const std::string& name) {
  {
    std::lock_guard<std::mutex> guard(flags.lock);
    stage.kind = kind;
    stage.name = name;
    stage.port = nullptr;
    stage.made = stage.endNow = stage.released = false;
    stage.atEnding = stage.queued = stage.returned = false;
    stage.staging = Staging::None;
    stage.mainTask = FindTask(nullptr);
  }
  TagItem tags[] = {{NP_Entry, reinterpret_cast<uintptr_t>(StagedEntry)}, {TAG_DONE, 0}};
  Task* task = CreateNewProc(tags);
  if (!task) return nullptr;
  AwaitFlag(&stage.made);
  std::lock_guard<std::mutex> guard(flags.lock);
  stage.task = task;
  stage.record = task;
  return stage.port;
}

// The staged task ends; returns once its record is freed.
void EndStagedTask() {
  Notify(&stage.endNow);
  AwaitFlag(&stage.released);
}

bool NameHasOwner(const std::string& name) {
  Forbid();
  bool found = FindPort(name.c_str()) != nullptr;
  Permit();
  return found;
}

enum class Call { DeleteMsgPort, PutMsg, ReplyMsg, AddPort };
const char* const kCallNames[] = {"DeleteMsgPort", "PutMsg", "ReplyMsg", "AddPort"};

// Each call on a port whose task has ended returns as for a port that is
// gone: PutMsg's message comes back with 10, ReplyMsg's is dropped with 10,
// nothing is queued at it, and AddPort refuses it.
TEST(EndedTasks, APortOfATaskThatHasEndedIsAPortThatIsGone) {
  UseStagingTable();
  int made = 0;
  for (Kind kind : {Kind::Private, Kind::Public, Kind::PublicRemoved}) {
    for (Call call : {Call::DeleteMsgPort, Call::PutMsg, Call::ReplyMsg, Call::AddPort}) {
      // A port still public when its task ended is still marked so: AddPort
      // has nothing to do for it.
      if (kind == Kind::Public && call == Call::AddPort) continue;
      std::string what = std::string(kCallNames[int(call)]) + " on a " + kKindNames[int(kind)];
      std::string name = UniqueName("ended") + "-" + std::to_string(++made);
      MsgPort* port = StartStagedTask(kind, name);
      ASSERT_NE(port, nullptr) << what;
      if (kind == Kind::Public) EXPECT_TRUE(NameHasOwner(name)) << what;
      EndStagedTask();
      EXPECT_FALSE(NameHasOwner(name)) << what << ": the name outlived its task";
      switch (call) {
        case Call::DeleteMsgPort:
          DeleteMsgPort(port);
          port = nullptr;
          break;
        case Call::PutMsg: {
          MsgPort* reply = CreateMsgPort();
          RexxMsg* m = CreateRexxMsg(reply, nullptr, nullptr);
          m->rm_Result1 = -1;
          PutMsg(port, &m->rm_Node);
          EXPECT_EQ(GetMsg(reply), &m->rm_Node) << what;
          EXPECT_EQ(m->rm_Node.mn_Node.ln_Type, NT_REPLYMSG) << what;
          EXPECT_EQ(m->rm_Result1, RC_ERROR) << what;
          EXPECT_EQ(GetMsg(port), nullptr) << what;
          DeleteRexxMsg(m);
          DeleteMsgPort(reply);
          break;
        }
        case Call::ReplyMsg: {
          RexxMsg* m = CreateRexxMsg(port, nullptr, nullptr);
          m->rm_Result1 = 0;
          ReplyMsg(&m->rm_Node);
          EXPECT_EQ(m->rm_Node.mn_Node.ln_Type, NT_FREEMSG) << what;
          EXPECT_EQ(m->rm_Result1, RC_ERROR) << what;
          EXPECT_EQ(GetMsg(port), nullptr) << what;
          DeleteRexxMsg(m);
          break;
        }
        case Call::AddPort: {
          std::string again = name + "-again";
          port->mp_Node.ln_Name = again.c_str();
          EXPECT_FALSE(AddPort(port)) << what;
          EXPECT_FALSE(NameHasOwner(again)) << what;
          break;
        }
      }
      DeleteMsgPort(port);
    }
  }
  SetExecSystem(nullptr);
}

// RemPort of a public port from the main task while the port's task ends,
// at each point where the work passes between them: RemPort returns once
// the work has run (on the task as it ends, or on the service thread that
// takes its connection over), the name is gone, and nothing freed is read:
// neither the ended task nor the giver's frame.
TEST(EndedTasks, RemPortRacingTheEndOfThePortsTask) {
  UseStagingTable();
  int made = 0;
  for (Staging staging : {Staging::EndsFirst, Staging::EndsOnceQueued, Staging::QueuedAsItEnds}) {
    std::string name = UniqueName("racing") + "-" + std::to_string(++made);
    MsgPort* port = StartStagedTask(Kind::Public, name);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(NameHasOwner(name));
    {
      std::lock_guard<std::mutex> guard(flags.lock);
      stage.staging = staging;
    }
    RemPort(port);
    {
      std::lock_guard<std::mutex> guard(flags.lock);
      stage.staging = Staging::None;
    }
    Notify(&stage.returned);
    EndStagedTask();
    EXPECT_FALSE(NameHasOwner(name)) << "staging " << made;
    DeleteMsgPort(port);
  }
  SetExecSystem(nullptr);
}

// A task that makes a public port, takes a Post into its queue without
// taking it, then is busy until told to go on. Under flags.lock.
struct Busy {
  std::string name;
  MsgPort* port = nullptr;
  bool published = false, posted = false, goOn = false, checked = false;
  bool postAnswered = false, stillPrivate = false;  // what the task found once it went on
};
Busy& busy = *new Busy;

void BusyEntry() {
  busy.port = CreateMsgPort();
  busy.port->mp_Node.ln_Name = busy.name.c_str();
  bool added = AddPort(busy.port);
  Notify(&busy.published);
  if (!added) return;
  WaitPort(busy.port);
  Notify(&busy.posted);
  AwaitFlag(&busy.goOn);
  // The first GetMsg after a Wait leaves the connection to that Wait; the
  // second reads it, and finds it shut.
  busy.postAnswered = GetMsg(busy.port) == nullptr && GetMsg(busy.port) == nullptr;
  RexxMsg* own = CreateRexxMsg(nullptr, nullptr, nullptr);
  PutMsg(busy.port, &own->rm_Node);
  busy.stillPrivate = GetMsg(busy.port) == &own->rm_Node;
  DeleteRexxMsg(own);
  DeleteMsgPort(busy.port);
  Notify(&busy.checked);
}

// RemPort of a public port whose task is busy (not in Wait) for longer than
// RemPort waits: at its bound the port is taken off the bus anyway. The Post
// queued there is answered with 10, the name is gone, the port goes on as a
// private port of its task, and the process has not lost the bus.
TEST(EndedTasks, RemPortOfABusyTasksPortTakesItOffTheBusAtItsBound) {
  busy.name = UniqueName("busy");
  FindTask(nullptr);
  WatchSessionBus(SIGBREAKF_CTRL_E);
  TagItem tags[] = {{NP_Entry, reinterpret_cast<uintptr_t>(BusyEntry)}, {TAG_DONE, 0}};
  ASSERT_NE(CreateNewProc(tags), nullptr);
  AwaitFlag(&busy.published);
  ASSERT_TRUE(NameHasOwner(busy.name));
  Child sender;
  ASSERT_TRUE(StartChild(&sender, {STAKKO_SEND, busy.name, "hello"}, {}, {.out = Io::Pipe}));
  AwaitFlag(&busy.posted);
  RemPort(busy.port);  // returns at its bound: the task is busy
  EXPECT_EQ(ReadLine(sender.out), "10");
  EXPECT_EQ(WaitChild(&sender), 0);
  EXPECT_FALSE(NameHasOwner(busy.name));
  Notify(&busy.goOn);
  AwaitFlag(&busy.checked);
  EXPECT_TRUE(busy.postAnswered) << "the queued Post was left at the port";
  EXPECT_TRUE(busy.stillPrivate);
  EXPECT_EQ(SetSignal(0, 0) & SIGBREAKF_CTRL_E, 0u) << "the shut connection was taken for a lost bus";
  EXPECT_TRUE(SessionBusReachable());
}

}  // namespace
