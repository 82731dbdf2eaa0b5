#include "player/trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/processors.h"

namespace {
FILE* TraceFile = nullptr;
constexpr int StepCount = int(TraceStep::Count);
long long Marks[StepCount];  // steady clock, ns; 0: not reached for this piece
// The main task's sleeps when this piece's notice was taken, and the jobs
// handed to the search task since: each sleep ended in a wake-up, and so
// does each job (the search task sleeps between them).
long long SleepsAtNotice = 0;
long long SearchTaskWakeUps = 0;

long long Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One line: the notice's time (steady clock, ns, as a monitor on the same
// machine reads it), then each later step in microseconds after it, -1 for
// a step that did not come, and last the wake-ups of the Player's tasks from
// the one that took the notice to the one that posted "DROP", both counted.
void WriteLine() {
  std::fprintf(TraceFile, "%lld", Marks[0]);
  for (int i = 1; i < StepCount; ++i)
    std::fprintf(TraceFile, " %.1f", Marks[i] ? double(Marks[i] - Marks[0]) / 1000.0 : -1.0);
  std::fprintf(TraceFile, " %lld\n", 1 + (ThreadSleeps() - SleepsAtNotice) + SearchTaskWakeUps);
}
}  // namespace

void OpenTrace() {
  const char* path = std::getenv("STAKKO_PLAYER_TRACE");
  if (!path || !*path) return;
  TraceFile = std::fopen(path, "a");  // each run of the benchmark adds its lines
  if (TraceFile)
    std::fputs("# notice_ns reading_posted_us notice_replied_us handed_over_us done_seen_us drop_posted_us wake_ups\n",
               TraceFile);
}

void MarkTrace(TraceStep step) {
  if (!TraceFile) return;
  if (step == TraceStep::Notice) {
    for (long long& mark : Marks) mark = 0;
    SleepsAtNotice = ThreadSleeps();
    SearchTaskWakeUps = 0;
  } else if (!Marks[0]) {
    return;  // a step of no piece seen (before the first notice)
  }
  Marks[int(step)] = Now();
  if (step == TraceStep::DropPosted) {
    WriteLine();
    Marks[0] = 0;
  }
}

void CountTraceWakeUp() {
  if (TraceFile) ++SearchTaskWakeUps;
}

void CloseTrace() {
  if (TraceFile) std::fclose(TraceFile);
  TraceFile = nullptr;
}
