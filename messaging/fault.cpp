// Fault counters and the replaceable system-call table.
#include "messaging/fault.h"

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Upper bound on faults waiting per kind; a slot is free again once its fault has fired.
constexpr int kMaxArmed = 8;

struct FaultState {
  std::mutex lock;  // lock order 11 in messaging/internal.h: a leaf, nothing is taken while it is held
  long calls[FAULT_KINDS] = {};
  long armed[FAULT_KINDS][kMaxArmed] = {};  // absolute call numbers; 0 = free slot
  bool envRead = false;
};

FaultState& Faults() {
  // Never deleted, so a thread still running while the program exits can lock it.
  static FaultState* state = new FaultState;  // lives for the run
  return *state;
}

// Indexed by FaultKind, so the order must match the enum.
const char* const kKindNames[FAULT_KINDS] = {"alloc", "port", "argstring", "rexxmsg", "proc",
                                               "broker", "bitmap", "device"};

void* DefaultAllocate(size_t size) { return std::malloc(size); }
void DefaultRelease(void* block) { std::free(block); }

int DefaultStartThread(void* (*entry)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return -1;
  // A detached thread gives its resources back when it ends, since nobody joins it.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, entry, arg);
  pthread_attr_destroy(&attr);
  return rc;
}

// On Linux, PRIO_PROCESS with a thread id changes that one thread, not the whole process.
int DefaultSetNiceness(int tid, int nice) { return setpriority(PRIO_PROCESS, tid, nice); }

const ExecSystem kDefaultSystem = {DefaultAllocate, DefaultRelease, DefaultStartThread,
                                   DefaultSetNiceness, nullptr};
// Holds the pointer, not a copy, so a replacement table must outlive its use. A block is released
// through whichever table is current then, so the two tables' allocators must match.
std::atomic<const ExecSystem*> system_table{&kDefaultSystem};

bool ArmLocked(FaultState& s, FaultKind kind, int n) {
  for (long& slot : s.armed[kind]) {
    if (slot == 0) {
      // Turns "n-th from now" into an absolute call number: after 5 calls, n = 3 stores 8, and the
      // eighth call fails.
      slot = s.calls[kind] + n;
      return true;
    }
  }
  return false;
}

// Parses into a scratch list first so bad text arms nothing.
bool ParseLocked(FaultState& s, const char* text) {
  FaultKind kinds[kMaxArmed * FAULT_KINDS];
  int counts[kMaxArmed * FAULT_KINDS];
  int found = 0;
  const char* p = text;
  while (*p) {
    const char* colon = std::strchr(p, ':');
    if (!colon) return false;
    int kind = -1;
    for (int k = 0; k < FAULT_KINDS; k++) {
      size_t len = std::strlen(kKindNames[k]);
      // The length test keeps "portal" from matching "port", which strncmp over four characters
      // alone would accept.
      if (size_t(colon - p) == len && std::strncmp(p, kKindNames[k], len) == 0) kind = k;
    }
    if (kind < 0) return false;
    char* end = nullptr;
    long n = std::strtol(colon + 1, &end, 10);
    // Rejects a missing number and trailing junk. The upper limit also catches strtol's overflow
    // result and keeps the later cast to int exact.
    if (end == colon + 1 || n < 1 || n > 1000000000 || (*end != ',' && *end != 0)) return false;
    if (found == kMaxArmed * FAULT_KINDS) return false;
    kinds[found] = FaultKind(kind);
    counts[found] = int(n);
    found++;
    p = *end == ',' ? end + 1 : end;
    // A trailing comma, as in "alloc:3,", is bad text.
    if (*end == ',' && *p == 0) return false;
  }
  for (int i = 0; i < found; i++) {
    if (!ArmLocked(s, kinds[i], counts[i])) return false;
  }
  return true;
}

void ReadEnvironmentLocked(FaultState& s) {
  if (s.envRead) return;
  // Set before parsing, so the variable is tried once even when its text is bad.
  s.envRead = true;
  const char* text = std::getenv("STAKKO_FAIL");
  if (text && *text) ParseLocked(s, text);
}

}  // namespace

void ArmFault(FaultKind kind, int n) {
  if (kind < 0 || kind >= FAULT_KINDS || n < 1) return;
  FaultState& s = Faults();
  std::lock_guard<std::mutex> guard(s.lock);
  ReadEnvironmentLocked(s);
  ArmLocked(s, kind, n);
}

void ClearFaults() {
  FaultState& s = Faults();
  std::lock_guard<std::mutex> guard(s.lock);
  // Counts the environment as read, so its faults cannot come back after a clear.
  s.envRead = true;
  std::memset(s.calls, 0, sizeof s.calls);
  std::memset(s.armed, 0, sizeof s.armed);
}

bool ArmFaultsFromText(const char* text) {
  if (!text) return false;
  FaultState& s = Faults();
  std::lock_guard<std::mutex> guard(s.lock);
  ReadEnvironmentLocked(s);
  return ParseLocked(s, text);
}

bool ShouldFail(FaultKind kind) {
  FaultState& s = Faults();
  std::lock_guard<std::mutex> guard(s.lock);
  // Must precede the count, so that "alloc:1" hits the very first allocation.
  ReadEnvironmentLocked(s);
  // Counting starts at 1, so a call number never equals the 0 of a free slot.
  long call = ++s.calls[kind];
  for (long& slot : s.armed[kind]) {
    if (slot == call) {
      slot = 0;
      return true;
    }
  }
  return false;
}

void SetExecSystem(const ExecSystem* table) {
  system_table.store(table ? table : &kDefaultSystem);
}

const ExecSystem* GetExecSystem() { return system_table.load(); }
