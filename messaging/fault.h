// Fault injection and the system-call table, so tests reach the failure
// paths of real code. A child process takes its faults from the
// environment: STAKKO_FAIL=alloc:3,port:1,argstring:2 makes the third
// allocation, the first port and the second argstring of the run fail.
#pragma once

#include <cstddef>

enum FaultKind {
  FAULT_ALLOC,      // "alloc": AllocVec
  FAULT_PORT,       // "port": CreateMsgPort
  FAULT_ARGSTRING,  // "argstring": CreateArgstring
  FAULT_REXXMSG,    // "rexxmsg": CreateRexxMsg
  FAULT_PROC,       // "proc": CreateNewProc
  FAULT_BROKER,     // "broker": CxBroker
  FAULT_BITMAP,     // "bitmap": AllocBitMap
  FAULT_DEVICE,     // "device": OpenDevice
  FAULT_KINDS
};

// Makes the n-th call of that kind from now fail (n >= 1; several may be
// armed per kind). Called by tests before the code under test runs.
void ArmFault(FaultKind kind, int n);
// Disarms every fault and restarts the counts.
void ClearFaults();
// Parses "kind:n,kind:n" and arms each; false (nothing armed) on bad text.
// The layer calls it with STAKKO_FAIL on first use.
bool ArmFaultsFromText(const char* text);

// Called by the layer at each faultable call: true means fail this one.
bool ShouldFail(FaultKind kind);

struct Task;

// Points where work passes from one thread to another, for a test that
// forces an order of events there (ExecSystem::AtHandover).
enum HandoverPoint {
  HANDOVER_GIVING,  // a thread is about to give work to another task's thread
  HANDOVER_QUEUED,  // it has queued it there and is about to wait for it
  HANDOVER_ENDING,  // a task's thread ends: it is about to hand its connections on
  HANDOVER_RAN,     // work given to this thread has run here, or passed on
};

// The system calls the layer makes, in one table that a test may replace
// to make them fail: every allocation of the layer (memory blocks, records
// of tasks, ports, posts and proxies, argstrings, messages) and every
// thread start (tasks and the layer's own threads); and a hook at the
// points where work passes between threads. Fields are inputs; nullptr
// restores the default table.
struct ExecSystem {
  void* (*Allocate)(size_t size);                       // memory: AllocVec and every record
  void (*Release)(void* block);
  int (*StartThread)(void* (*entry)(void*), void* arg);  // 0 when started (detached)
  int (*SetNiceness)(int tid, int nice);                 // 0 when done
  // Called by the thread at that point (self: its task), with no lock of
  // the layer held; nullptr: none. It may block to let other threads go
  // first, and may call the layer.
  void (*AtHandover)(HandoverPoint point, Task* self);
};
void SetExecSystem(const ExecSystem* table);
const ExecSystem* GetExecSystem();
