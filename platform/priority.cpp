#include "platform/priority.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
// Low among the real-time priorities: above every ordinary task, below what
// audio servers and the kernel's own threads ask for.
constexpr int RealtimePriority = 5;
// As far as a nice value is lowered.
constexpr int LowestNice = -10;

// The highest real-time priority up to RealtimePriority that RLIMIT_RTPRIO
// allows; a privileged process may have any, which the call itself tells.
bool TryRoundRobin() {
  rlimit limit = {};
  int priority = RealtimePriority;
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
    priority = std::min(priority, int(limit.rlim_cur));
  sched_param param = {};
  param.sched_priority = priority;
  return sched_setscheduler(0, SCHED_RR, &param) == 0;
}

// RLIMIT_NICE of r allows nice values down to 20 - r; the call tells whether
// a privileged process may go further.
void TryLowerNice() {
  errno = 0;
  int now = getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return;
  int target = LowestNice;
  rlimit limit = {};
  if (setpriority(PRIO_PROCESS, 0, target) == 0) return;
  if (getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  target = std::max(target, 20 - int(std::min<rlim_t>(limit.rlim_cur, 40)));
  if (target < now) setpriority(PRIO_PROCESS, 0, target);
}
}  // namespace

void RaisePriority() {
  const char* choice = std::getenv("STAKKO_PRIORITY");
  if (choice && std::strcmp(choice, "off") == 0) return;
  if ((!choice || std::strcmp(choice, "nice") != 0) && TryRoundRobin()) return;
  TryLowerNice();
}
