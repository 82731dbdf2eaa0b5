/*
 * Asks the system about processors, the calling thread and standard error, and turns a failed
 * query into a usable fallback value.
 */
#include "platform/processors.h"

#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

int32_t ProcessorCount() {
  cpu_set_t set;
  // The affinity mask comes first, since a process may be confined to fewer processors than are
  // online; the online count is the fallback.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int32_t(n) : 1;
}

int64_t ThreadCpuNanoseconds() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t ThreadSleeps() {
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return int64_t(usage.ru_nvcsw);
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int32_t StandardErrorColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}
