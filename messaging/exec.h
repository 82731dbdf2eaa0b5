// The exec core: tasks, signals, Forbid/Permit, task exceptions, message
// ports, messages and memory. Every program task is one thread; the main
// thread's task is made on first use. Failures are return values.
#pragma once

#include <cstddef>
#include <cstdint>

struct Task;
struct MsgPort;

// Node types kept in ln_Type.
enum : uint8_t {
  NT_UNKNOWN = 0,
  NT_TASK = 1,
  NT_MSGPORT = 4,
  NT_MESSAGE = 5,
  NT_FREEMSG = 6,
  NT_REPLYMSG = 7,
  NT_PROCESS = 13,
};

// A list node. ln_Succ/ln_Pred belong to whatever list holds the node.
struct Node {
  Node* ln_Succ;        // output: next node while queued
  Node* ln_Pred;        // output: previous node while queued
  uint8_t ln_Type;      // output: NT_MESSAGE once posted, NT_REPLYMSG once replied
  int8_t ln_Pri;        // input: priority (ports, tasks)
  const char* ln_Name;  // input: name (public ports, tasks); not copied
};

// A message; real messages (RexxMsg) start with one.
struct Message {
  Node mn_Node;
  MsgPort* mn_ReplyPort;  // input: where ReplyMsg sends it
  uint16_t mn_Length;     // input: size of the whole message
  void* mn_Private;       // the layer's own: a bus call or bus request in flight
};

// Doubly linked queue of messages (oldest at the head).
struct MsgList {
  Node* lh_Head;
  Node* lh_Tail;
};

struct PortPrivate;

struct MsgPort {
  Node mp_Node;          // input: ln_Name and ln_Pri before AddPort
  uint8_t mp_Flags;      // unused, 0
  int8_t mp_SigBit;      // output: the signal bit raised when a message arrives
  Task* mp_SigTask;      // output: the task that created the port
  MsgList mp_MsgList;    // the layer's own: read only through GetMsg
  PortPrivate* mp_Private;  // the layer's own
};

// Exception code: given the signals that caused it and tc_ExceptData; the
// signals it returns are enabled again as exceptions.
using ExceptCode = uint32_t (*)(uint32_t signals, void* exceptData);

struct TaskPrivate;

struct Task {
  Node tc_Node;               // ln_Name and ln_Pri as given at creation
  ExceptCode tc_ExceptCode;   // input: set by the task before SetExcept
  void* tc_ExceptData;        // input: passed to tc_ExceptCode
  TaskPrivate* tc_Private;    // the layer's own: signal state, thread
};

// Signals. Bits 0-15 are the system's; AllocSignal hands out 16-31.
constexpr uint32_t SIGF_ABORT = 0x1;
constexpr uint32_t SIGBREAKF_CTRL_C = 0x1000;
constexpr uint32_t SIGBREAKF_CTRL_D = 0x2000;
constexpr uint32_t SIGBREAKF_CTRL_E = 0x4000;
constexpr uint32_t SIGBREAKF_CTRL_F = 0x8000;

// Tags for CreateNewProc.
struct TagItem {
  uint32_t ti_Tag;
  uintptr_t ti_Data;
};
constexpr uint32_t TAG_DONE = 0;
constexpr uint32_t NP_Entry = 0x800003EB;     // void (*)(): the task's entry
constexpr uint32_t NP_Name = 0x800003EC;      // const char*: copied
constexpr uint32_t NP_Priority = 0x800003ED;  // signed 8-bit priority

// Memory flags for AllocVec.
constexpr uint32_t MEMF_ANY = 0;
constexpr uint32_t MEMF_PUBLIC = 1u << 0;
constexpr uint32_t MEMF_CLEAR = 1u << 16;

// --- tasks ---------------------------------------------------------------
// The calling thread's task (nullptr asks for "my own"; any other name
// returns that started task or nullptr). The main thread's task exists for
// the whole run; first use also takes over SIGINT/SIGTERM (see below).
Task* FindTask(const char* name);

// Called by a main task to start a worker (the Player's search task).
// Starts a task in a new thread running NP_Entry. ln_Pri is kept as given;
// the thread's niceness follows it where the system allows. nullptr when
// the thread cannot be made. A task that ends inside Forbid releases it.
Task* CreateNewProc(const TagItem* tags);

// Sets a task's priority (start-up's PRI setting); returns the old one.
int8_t SetTaskPri(Task* task, int8_t pri);

// --- signals ----------------------------------------------------------------
// Caller's task: allocate a signal bit (-1 for any free one, else that
// bit); returns the bit or -1. FreeSignal returns it.
int8_t AllocSignal(int8_t bit);
void FreeSignal(int8_t bit);

// Called by a task's event loop. Blocks until a signal of mask is
// received; returns the received signals of the mask and clears them. It
// sleeps in one poll on everything the task waits for: signals from other
// threads, the bus connections of its public ports and of its posts out,
// and (see TaskWaiter) the display; it reads what arrives there itself, so
// a Post or a reply reaches the task's port with no thread in between. It
// never spins. A Wait inside Forbid lets other tasks run while it sleeps
// and takes the Forbid back before returning.
uint32_t Wait(uint32_t mask);

// The task receives mask and wakes if it waits for any of it. Signals in
// the task's exception set run tc_ExceptCode at once instead.
void Signal(Task* task, uint32_t mask);

// Caller's task: received := (received & ~mask) | (newSignals & mask);
// returns the old received set.
uint32_t SetSignal(uint32_t newSignals, uint32_t mask);

// Caller's task: exception set := (set & ~mask) | (newSet & mask); returns the
// old set. A signal of the new set already received is taken at once.
// The code runs under the task's signal lock, possibly in the signalling
// thread: it must be short and call nothing of this layer.
uint32_t SetExcept(uint32_t newSet, uint32_t mask);

// What else a task's Wait sleeps on: the task that owns a window adds the
// display connection. Prepare is called on the task's own thread, with no
// lock of this layer held, each time the Wait is about to sleep: it shows
// what changed and returns the descriptor to poll with the task's others
// (-1 for none), setting *ready when events are queued already (read by the
// display library, or in its own queue), so the Wait pumps at once instead
// of sleeping, and may set *timeoutMs (-1 as given: no limit) when it has
// something to do by then (a picture held back). Pump is called when that
// descriptor was readable or *ready was set, and turns what came into
// messages. The record is copied; nullptr restores plain sleeping. Called
// by the task itself, while it is not inside Wait.
struct TaskWaiter {
  int (*Prepare)(void* data, bool* ready, int* timeoutMs);
  void (*Pump)(void* data);
  void* data;
};
void SetTaskWaiter(Task* task, const TaskWaiter* waiter);

// SIGINT and SIGTERM reach the main task as SIGBREAKF_CTRL_C; each later one
// as SIGF_ABORT. Installed with the main task; calling this early is fine.
void InstallBreakSignals();

// --- Forbid -----------------------------------------------------------------
// One process-wide recursive lock: no other task of this program runs its
// own Forbid section in between. The layer's service thread never takes
// it, so a FindPort or PutMsg inside Forbid is safe.
void Forbid();
void Permit();

// --- ports and messages ------------------------------------------------------
// At set-up: a private port with its own signal bit of the calling task,
// or nullptr.
MsgPort* CreateMsgPort();
// At tear-down, by its owner once it is emptied: removes it from the public
// list if still there, cancels calls still out for messages it is the reply
// port of, refuses calls that came in and were never taken, returns its
// signal bit (when called by its task), frees it. nullptr does nothing.
// A public port is best added, removed and deleted by its own task: from
// another task RemPort waits until the port's task next waits, 2 s at most;
// past that the port is taken off the bus anyway (its connection is shut,
// the Posts queued there are answered with 10) and stays a private port.
// Any task may delete a port whose task has ended.
void DeleteMsgPort(MsgPort* port);

// At set-up, once ln_Name and ln_Pri are set: makes the port public under
// mp_Node.ln_Name on the session bus; RemPort undoes it. false
// when no bus is reachable or the name cannot be public; the port then
// stays private, as does a port whose task has ended. A second port of one
// name waits behind the first.
bool AddPort(MsgPort* port);
void RemPort(MsgPort* port);
// After AddPort: true when another port owned the name already, so this one
// waits behind it and gets the name's messages only once that one goes.
bool PublicPortQueued(MsgPort* port);

// Called inside Forbid right before PutMsg: the public port of that name
// now (this process's or another's), or nullptr. The result stays valid
// for PutMsg for the rest of the run.
MsgPort* FindPort(const char* name);

// Whether the session bus answers; lets a program tell "no bus" from "no
// such port" when FindPort or AddPort fails, for its report.
bool SessionBusReachable();

// Whether a port of this name can be public at all: its bus name fits the
// bus's limit of 255 characters (the name escaped, see AddPort). Lets a
// program tell "name too long" from the other reasons AddPort fails.
bool PortNameFitsBus(const char* name);

// The calling task receives mask once the program that owns port (another
// program's port, as FindPort gave it) has left the bus: it ended, was
// killed, or lost its connection. At once when it is gone already. False
// when port is no port of another program or the bus cannot be asked; then
// nothing will come. Who calls: a program's task that talks to one peer
// (the Player, of the game), after a post to it went out. The watch ends
// with the task.
bool WatchPortOwner(MsgPort* port, uint32_t mask);

// The calling task receives mask once this process has lost the session bus
// (a connection of it to the bus broke); at once when that happened
// already. Public ports then stay private ones and posts to other programs
// come back with 10. Who calls: a program's main task at set-up, to say so
// or to end. The watch ends with the task.
void WatchSessionBus(uint32_t mask);

// Queues the message at the port and raises its signal. For a port of
// another program, the message (a RexxMsg) is sent as a call, at once when
// the caller's task owns the reply port (else by that task's next Wait);
// it comes back to its reply port when answered, read by the Wait of the
// reply port's task, or with rm_Result1 10 when the call fails. A port whose
// task has ended is a port that is gone: the message comes back at once
// (a RexxMsg with rm_Result1 10 and no string).
void PutMsg(MsgPort* port, Message* message);
// The oldest queued message, removed, or nullptr. On a public port with
// nothing queued, its own task also reads a Post waiting on the bus,
// without blocking, so a loop of GetMsg alone sees Posts too.
Message* GetMsg(MsgPort* port);
// By the receiver, once per message it took: sends it back to its reply
// port as NT_REPLYMSG (or answers the call it came in on, after which the
// message is gone). Without a reply port, or when that port is gone or its
// task has ended, it is only marked NT_FREEMSG (a RexxMsg gets rm_Result1
// 10; a result string stays in it).
void ReplyMsg(Message* message);
// Waits for the port's signal until a message is queued; returns it, still
// queued.
Message* WaitPort(MsgPort* port);

// --- memory -----------------------------------------------------------------
// A block of size bytes (MEMF_CLEAR: zeroed), or nullptr. FreeVec(nullptr)
// does nothing.
void* AllocVec(size_t size, uint32_t flags);
void FreeVec(void* block);
