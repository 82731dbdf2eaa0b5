// The tuner's runner. Each generation's tables are drawn and refitted by the
// cross-entropy method (cem.h); here they are played: locally on threads,
// or, with a jobs directory, as one job file a table there, the tuner
// waiting (re-reading on a one-second timer, as the results may come over a
// network file system that sends no change notices) until every result is
// in. Every file is written whole through the platform's one replacement
// (a temporary of its own, flushed, renamed), so a reader, a Ctrl-C or a
// second writer of the same file never meets half of one.
#include "tools/selfplay/tune.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "messaging/exec.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "tools/selfplay/ticker.h"

namespace {

constexpr int ExitUnreadable = 10;
constexpr int ExitFailed = 20;
constexpr int ExitInterrupted = 130;

// A batch: games games of each table from the same seeds, on threads.
struct Batch {
  // Borrowed from the caller of PlayBatch, which joins the threads before it returns, so the
  // tables outlive their readers.
  const std::vector<GameSetup>* tables;
  uint32_t seed;
  int32_t games;
  Task* main;
  std::unique_ptr<std::atomic<int64_t>[]> lines, played;  // per table
  // next numbers the games of the whole batch, table after table; tablesDone counts the tables
  // whose games have all been played.
  std::atomic<int64_t> next{0}, tablesDone{0};
  std::atomic<bool> stop{false}, failed{false};
};

// The body of one thread. It takes game numbers from the shared counter until they run out or stop
// is set, so a thread with short games simply plays more of them. Its GameMemory is its own and is
// used again for each game.
void PlayBatchShare(Batch* b) {
  GameMemory memory;
  // The tables of one batch differ only in their weights, so the memory is prepared once, from the
  // first.
  if (!PrepareGames((*b->tables)[0], &memory)) {
    b->failed = true;
    // Without this signal the main task could sleep in Wait with nobody left to finish a table.
    Signal(b->main, SIGBREAKF_CTRL_F);
    return;
  }
  const int64_t all = int64_t(b->tables->size()) * b->games;
  // fetch_add hands each number to one thread only. Numbers at or past the end make the threads
  // leave the loop.
  for (int64_t i; (i = b->next.fetch_add(1)) < all && !b->stop.load();) {
    // With 10 games a table, i = 37 is table 3 and seed offset 7. Each table thus meets the same
    // seeds, and a difference in lines comes from the weights and not from luckier pieces.
    const size_t table = size_t(i / b->games);
    const uint32_t seed = uint32_t(b->seed + uint64_t(i % b->games));
    GameSetup setup = (*b->tables)[table];
    setup.timed = false;  // a table's value is its lines alone
    const GameResult r = PlayGame(setup, &memory, seed, &b->stop, nullptr);
    // A game broken off by stop would add too few lines, so it is dropped and its table stays
    // short of its games.
    if (r.stopped) break;
    // The lines must be added before the game is counted: once tablesDone reaches the number of
    // tables, each total has to be complete. fetch_add returns the count before the addition, so
    // just one thread sees the last game of a table and reports it.
    b->lines[table] += r.lines;
    if (b->played[table].fetch_add(1) + 1 == b->games) {
      b->tablesDone.fetch_add(1);
      Signal(b->main, SIGBREAKF_CTRL_F);
    }
  }
  EndGames(&memory);
}

enum class BatchEnd { Done, Interrupted, NoMemory, WriteFailed, Unreadable };

// Plays the batch; show is called on the progress timer and as each table
// is done, with the tables done. lines gets each table's total.
template <class Show>
BatchEnd PlayBatch(const std::vector<GameSetup>& tables, uint32_t seed, int32_t games, int32_t threads,
                   std::vector<int64_t>* lines, Show show) {
  Batch b;
  b.tables = &tables;
  b.seed = seed;
  b.games = games;
  // FindTask(nullptr) is the calling task, the one that waits below and that the threads have to
  // signal.
  b.main = FindTask(nullptr);
  b.lines = std::make_unique<std::atomic<int64_t>[]>(tables.size());
  b.played = std::make_unique<std::atomic<int64_t>[]>(tables.size());
  const int64_t all = int64_t(tables.size()) * games;
  if (threads > all) threads = int32_t(all);
  // Clears a signal left over from an earlier batch, which would wake the first Wait for nothing.
  // It has to come before the threads start, or it could wipe out one of theirs.
  SetSignal(0, SIGBREAKF_CTRL_F);
  Ticker ticker;
  // The result is not needed: if the timer does not open, Mask is 0 and Due false, and progress
  // then shows only as tables finish.
  ticker.Start(500000);
  std::vector<std::thread> pool;
  for (int32_t k = 0; k < threads; ++k) pool.emplace_back(PlayBatchShare, &b);
  BatchEnd end = BatchEnd::Done;
  // Signals sent close together merge into one bit, so the loop goes by the counter and not by the
  // number of wake-ups. A signal that arrives between this test and the Wait stays set and ends
  // the Wait at once.
  while (b.tablesDone.load() < int64_t(tables.size())) {
    const uint32_t got = Wait(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F | ticker.Mask());
    if (got & SIGBREAKF_CTRL_C) {
      end = BatchEnd::Interrupted;
      break;
    }
    if (b.failed) {
      end = BatchEnd::NoMemory;
      break;
    }
    if (ticker.Due() || (got & SIGBREAKF_CTRL_F)) show(b.tablesDone.load());
  }
  // After an interruption or a failure this makes the other threads give up their games. The join
  // must come before b goes out of scope, since the threads work through a pointer to it.
  b.stop = true;
  for (std::thread& t : pool) t.join();
  lines->assign(tables.size(), 0);
  // Unless the batch ended as Done these totals may be partial; both callers return before using
  // them in that case.
  for (size_t i = 0; i < tables.size(); ++i) (*lines)[i] = b.lines[i];
  return end;
}

// Writes text whole, saying on standard error what could not be written.
bool WriteFile(const std::string& path, const std::string& text, const char* what) {
  std::string why;
  if (ReplaceFileAtomically(path, text, &why)) return true;
  std::fprintf(stderr, "stakko-selfplay: cannot write %s%s: %s\n", what, path.c_str(),
               why.rfind(path + ": ", 0) == 0 ? why.c_str() + path.size() + 2 : why.c_str());
  return false;
}

// Reads path whole: 1, 0 when it is not there yet, -1 said on standard error.
int ReadFile(const std::string& path, std::string* text, const char* what) {
  std::string why;
  const int read = ReadWholeFile(path, text, &why);
  if (read < 0) std::fprintf(stderr, "stakko-selfplay: cannot read %s%s\n", what, why.c_str());
  return read;
}

std::string JobPath(const std::string& dir, int32_t g, size_t table, const char* ending) {
  char name[64];
  std::snprintf(name, sizeof name, "/g%d-t%zu.%s", g, table, ending);
  return dir + name;
}

// The jobs directory's way: job files out, then their results in, each
// read strictly: a result of other games than its job ends the run.
BatchEnd EvaluateThroughFiles(const std::vector<GameSetup>& tables, const TuneOptions& o, int32_t g, uint32_t seed,
                              std::vector<int64_t>* lines, bool terminal) {
  const std::string& dir = o.jobsDir;
  for (size_t t = 0; t < tables.size(); ++t) {
    std::remove(JobPath(dir, g, t, "result").c_str());
    const TuneJob job{g, int32_t(t), seed, o.run.games, tables[t]};
    if (!WriteFile(JobPath(dir, g, t, "job"), FormatJob(job), "the job ")) return BatchEnd::WriteFailed;
  }
  lines->assign(tables.size(), 0);
  std::vector<bool> in(tables.size(), false);
  Ticker ticker;
  if (!ticker.Start(1000000)) return BatchEnd::NoMemory;
  size_t count = 0;
  for (;;) {
    for (size_t t = 0; t < tables.size(); ++t) {
      if (in[t]) continue;
      const std::string path = JobPath(dir, g, t, "result");
      std::string text, why;
      const int read = ReadFile(path, &text, "the result ");
      if (read < 0) return BatchEnd::Unreadable;
      if (read == 0) continue;
      if (!ReadResult(path, text, {g, int32_t(t), o.run.games, seed, 0}, &(*lines)[t], &why)) {
        std::fprintf(stderr, "stakko-selfplay: cannot use the result %s\n", why.c_str());
        return BatchEnd::Unreadable;
      }
      in[t] = true;
      ++count;
    }
    if (terminal) {
      std::fprintf(stderr, "\rgeneration %d: results %zu/%zu   ", g + 1, count, tables.size());
      std::fflush(stderr);
    }
    if (count == tables.size()) break;
    if (Wait(SIGBREAKF_CTRL_C | ticker.Mask()) & SIGBREAKF_CTRL_C) return BatchEnd::Interrupted;
    ticker.Due();
  }
  for (size_t t = 0; t < tables.size(); ++t) {
    std::remove(JobPath(dir, g, t, "job").c_str());
    std::remove(JobPath(dir, g, t, "result").c_str());
  }
  return BatchEnd::Done;
}

std::string Minutes(double seconds) {
  char text[32];
  if (seconds < 120) std::snprintf(text, sizeof text, "%.0f s", seconds);
  else std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
  return text;
}

// "1 generation", "2 generations".
std::string Generations(int32_t n) { return std::to_string(n) + (n == 1 ? " generation" : " generations"); }

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A run being tuned: its games, its options and where the method stands.
struct Tuning {
  GameSetup setup;
  TuneOptions options;
  CemState state;
  bool terminal = false;
  int32_t threads = 1;
};

// The run to go on with: the checkpoint's games and method, and how and
// where this run plays and writes; or a fresh one from the given setup.
int PrepareTuning(const GameSetup& start, const TuneOptions& given, Tuning* t) {
  t->setup = start;
  t->setup.strong = true;
  t->options = given;
  if (given.resume.empty()) {
    t->state = StartCem(t->setup.weights, given.run.cem);
  } else {
    std::string text, why;
    const int read = ReadFile(given.resume, &text, "the checkpoint ");
    if (read == 0) std::fprintf(stderr, "stakko-selfplay: cannot read the checkpoint %s: %s\n", given.resume.c_str(),
                                std::strerror(ENOENT));
    if (read <= 0) return ExitUnreadable;
    if (!ReadCheckpoint(given.resume, text, &t->setup, &t->options.run, &t->state, &why)) {
      std::fprintf(stderr, "stakko-selfplay: cannot resume from %s\n", why.c_str());
      return ExitUnreadable;
    }
    if (given.generationsGiven) t->options.run.generations = given.run.generations;
  }
  t->threads = given.threads > 0 ? given.threads : ProcessorCount();
  t->terminal = StandardErrorIsTerminal();
  return 0;
}

// Plays generation g and refits the method to it; the exit code when the
// run ends there (0 to go on), with figures for the generation's line.
int RunGeneration(Tuning* t, int32_t g, int32_t first, std::chrono::steady_clock::time_point begin,
                  GenerationFigures* figures) {
  const TuneOptions& o = t->options;
  const CemSettings& cem = o.run.cem;
  const std::vector<StrongWeights> weights = DrawTables(cem, t->state, g);
  std::vector<GameSetup> tables(weights.size(), t->setup);
  for (size_t i = 0; i < tables.size(); ++i) tables[i].weights = weights[i];
  const uint32_t seed = uint32_t(cem.seed + uint64_t(g) * uint64_t(o.run.games));
  const auto generationStart = std::chrono::steady_clock::now();
  auto show = [&](int64_t done) {
    if (!t->terminal) return;
    const double per = g > first ? SecondsSince(begin) / (g - first) : 0;
    const std::string left =
        per > 0 ? ", about " + Minutes(per * (o.run.generations - g) - SecondsSince(generationStart)) + " left" : "";
    std::fprintf(stderr, "\rgeneration %d/%d: tables %" PRId64 "/%d, best so far %.1f lines%s   ", g + 1,
                 o.run.generations, done, cem.population, t->state.bestValue, left.c_str());
    std::fflush(stderr);
  };
  std::vector<int64_t> lines;
  const BatchEnd end = o.jobsDir.empty() ? PlayBatch(tables, seed, o.run.games, t->threads, &lines, show)
                                         : EvaluateThroughFiles(tables, o, g, seed, &lines, t->terminal);
  if (t->terminal) std::fputc('\n', stderr);
  switch (end) {
    case BatchEnd::Done: break;
    case BatchEnd::Interrupted:
      std::printf("interrupted in generation %d; %s holds the %d generations done\n", g + 1, o.checkpoint.c_str(), g);
      return ExitInterrupted;
    case BatchEnd::NoMemory:
      std::fprintf(stderr, "stakko-selfplay: not enough memory for the games\n");
      return ExitFailed;
    case BatchEnd::WriteFailed: return ExitFailed;
    case BatchEnd::Unreadable: return ExitUnreadable;
  }
  *figures = RefitCem(cem, g, weights, lines, o.run.games, &t->state);
  if (!WriteFile(o.checkpoint, FormatCheckpoint(t->setup, o.run, t->state), "the checkpoint ")) return ExitFailed;
  std::printf("generation %d/%d: best %.1f, elite %.1f, mean %.1f lines a game; %.1f s\n", g + 1, o.run.generations,
              figures->best, figures->elite, figures->mean, SecondsSince(generationStart));
  std::fflush(stdout);
  return 0;
}

// The best table and, when asked for, the mean, as weights files.
int WriteTables(const Tuning& t) {
  const TuneOptions& o = t.options;
  std::ostringstream run, best;
  run << "stakko-selfplay --tune on " << t.setup.columns << "x" << t.setup.rows << ", look-ahead "
      << (t.setup.lookAhead ? "on" : "off");
  best << run.str() << ": the best table of " << Generations(o.run.generations) << " of " << o.run.cem.population
       << " (generation " << t.state.bestGeneration << ", " << t.state.bestValue << " lines a game on its "
       << o.run.games << " seeds)";
  if (!WriteFile(o.out, FormatStrongWeights(t.state.best, best.str().c_str()), "")) return ExitFailed;
  std::printf("best table (%.1f lines a game, generation %d) written to %s\n", t.state.bestValue,
              t.state.bestGeneration, o.out.c_str());
  if (o.mean.empty()) return 0;
  // The mean has the luck of no single draw in it: measured on held-out
  // seeds it has done better than the best table.
  const std::string comment = run.str() + ": the mean after " + Generations(t.state.generation);
  if (!WriteFile(o.mean, FormatStrongWeights(MeanTable(t.state), comment.c_str()), "")) return ExitFailed;
  std::printf("mean table written to %s\n", o.mean.c_str());
  return 0;
}

}  // namespace

int RunTune(const GameSetup& start, const TuneOptions& given) {
  Tuning t;
  if (int code = PrepareTuning(start, given, &t)) return code;
  const TuneRun& run = t.options.run;
  std::printf("tuning on %dx%d, level %d, look-ahead %s, pacing %s, lag %d: population %d, elite %d, %d %s a table, "
              "%s\n",
              t.setup.columns, t.setup.rows, t.setup.level, t.setup.lookAhead ? "on" : "off",
              t.setup.oneAStep ? "steps" : "fast", t.setup.lag, run.cem.population, run.cem.elite, run.games,
              run.games == 1 ? "game" : "games", Generations(run.generations).c_str());
  std::fflush(stdout);
  const auto begin = std::chrono::steady_clock::now();
  const int32_t first = t.state.generation;
  for (int32_t g = first; g < run.generations; ++g) {
    GenerationFigures figures;
    if (int code = RunGeneration(&t, g, first, begin, &figures)) return code;
  }
  return WriteTables(t);
}

int RunEvaluate(const char* path, int32_t threads) {
  std::string text, why;
  const int read = ReadFile(path, &text, "the job ");
  if (read == 0) std::fprintf(stderr, "stakko-selfplay: cannot read the job %s: %s\n", path, std::strerror(ENOENT));
  if (read <= 0) return ExitUnreadable;
  TuneJob job;
  if (!ReadJob(path, text, &job, &why)) {
    std::fprintf(stderr, "stakko-selfplay: cannot use the job %s\n", why.c_str());
    return ExitUnreadable;
  }
  const std::vector<GameSetup> tables(1, job.setup);
  std::vector<int64_t> total;
  const BatchEnd end = PlayBatch(tables, job.seed, job.games, threads > 0 ? threads : 1, &total, [](int64_t) {});
  if (end == BatchEnd::Interrupted) return ExitInterrupted;
  if (end != BatchEnd::Done) {
    std::fprintf(stderr, "stakko-selfplay: not enough memory for the games of %s\n", path);
    return ExitFailed;
  }
  std::string result = path;
  if (result.size() > 4 && result.compare(result.size() - 4, 4, ".job") == 0) result.resize(result.size() - 4);
  result += ".result";
  const TuneResult figures{job.generation, job.table, job.games, job.seed, total[0]};
  return WriteFile(result, FormatResult(figures), "") ? 0 : ExitFailed;
}
