/*
 * Reads and sets a thread's scheduling attributes through raw system calls, using a local copy of
 * the kernel's structure.
 */
#include "platform/scheduling.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {
constexpr long long DefaultSliceMicros = 100;

// Field order and widths must match the kernel's layout, 48 bytes in all.
struct SchedAttr {  // the kernel's struct sched_attr, its first version
  uint32_t size, policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime, deadline, period;
};
}  // namespace

bool AskShortSlice() {
  const char* text = std::getenv("STAKKO_SLICE_US");
  // Text without a leading number parses as 0, which ends below as nothing asked.
  long long micros = text ? std::strtoll(text, nullptr, 10) : DefaultSliceMicros;
  if (micros <= 0) return true;
  // -1 is also a valid niceness, so only errno tells a failure.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);  // this thread's; the call would set it
  if (nice == -1 && errno != 0) return false;
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  attr.nice = nice;
  // Microseconds to nanoseconds: 100 becomes 100000.
  attr.runtime = uint64_t(micros) * 1000;
  return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

bool ReadSlice(int32_t tid, uint64_t* nanoseconds, int32_t* nice) {
  SchedAttr attr{};
  if (syscall(SYS_sched_getattr, pid_t(tid), &attr, sizeof attr, 0) != 0) return false;
  *nanoseconds = attr.runtime;
  *nice = attr.nice;
  return true;
}
