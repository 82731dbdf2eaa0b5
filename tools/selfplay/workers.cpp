// Games in parallel on the platform's worker processes: worker k plays
// every jobs-th game and reports each one as it ends.
#include "tools/selfplay/workers.h"

#include <cstdio>
#include <vector>

#include "platform/workers.h"

namespace {

// Travels from worker to parent as sizeof(Record) raw bytes, so it must hold no pointers or
// members that own memory.
struct Record {
  int64_t index;
  GameResult result;
};

struct Run {
  const GameSetup* setup;
  uint32_t seed;
  int64_t games;
  int32_t jobs;
  GameFinished finished;
  void* data;
  std::vector<int64_t> reported;  // parent side, per worker
};

bool PlayShare(int32_t k, WorkerChannel* channel, void* data) {
  const Run& run = *static_cast<const Run*>(data);
  if (!PrepareGames(*run.setup)) return false;
  // With 10 games and 3 workers, worker 0 plays 0, 3, 6, 9 and worker 1 plays 1, 4, 7.
  for (int64_t i = k; i < run.games; i += run.jobs) {
    Record r{i, PlayGame(*run.setup, uint32_t(run.seed + uint64_t(i)))};
    if (!ReportRecord(channel, &r)) return false;
  }
  EndGames();
  return true;
}

void GameArrived(int32_t k, const void* record, void* data) {
  Run& run = *static_cast<Run*>(data);
  const Record& r = *static_cast<const Record*>(record);
  ++run.reported[size_t(k)];
  run.finished(r.index, r.result, run.data);
}

}  // namespace

bool RunGames(const GameSetup& setup, uint32_t seed, int64_t games, int32_t jobs, GameFinished finished, void* data) {
  // More workers than games would leave some with nothing to play.
  if (jobs > games) jobs = int32_t(games);
  Run run{&setup, seed, games, jobs, finished, data, std::vector<int64_t>(size_t(jobs > 0 ? jobs : 0), 0)};
  bool ok = RunWorkers(jobs, sizeof(Record), PlayShare, GameArrived, &run, "stakko-selfplay");
  // The share is (games - k) / jobs rounded up: for 10 games and 3 workers 4, 3 and 3. Counting
  // per worker catches one that ended early even if RunWorkers succeeded.
  for (int32_t k = 0; k < jobs; ++k)
    if (run.reported[size_t(k)] != (games - k + jobs - 1) / jobs) ok = false;
  if (!ok) std::fprintf(stderr, "stakko-selfplay: not every game was reported\n");
  return ok;
}
