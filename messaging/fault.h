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

// The system calls the layer makes, in one table that a test may replace
// to make them fail: every allocation of the layer (memory blocks, records
// of tasks, ports, posts and proxies, argstrings, messages) and every
// thread start (tasks and the layer's own threads). Fields are inputs;
// nullptr restores the default table.
struct ExecSystem {
  void* (*Allocate)(size_t size);                       // memory: AllocVec and every record
  void (*Release)(void* block);
  int (*StartThread)(void* (*entry)(void*), void* arg);  // 0 when started (detached)
  int (*SetNiceness)(int tid, int nice);                 // 0 when done
};
void SetExecSystem(const ExecSystem* table);
const ExecSystem* GetExecSystem();
