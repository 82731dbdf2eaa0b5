// stakko-selfplay: plays complete games with the real rules and the real
// search, many at once on the machine's processors, and sums them up: lines
// per game, score, and how fast the search ran.
//
// The main task sleeps in one Wait on a finished game (each playing thread
// signals it), Ctrl-C and, when standard error is a terminal, the progress
// timer; the playing threads take the next game number as they become free.
// A game's result depends only on its seed, never on the number of threads.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messaging/exec.h"
#include "platform/processors.h"
#include "platform/program.h"
#include "rules/settings.h"
#include "tools/selfplay/options.h"
#include "tools/selfplay/play.h"
#include "tools/selfplay/plot.h"
#include "tools/selfplay/summary.h"
#include "tools/selfplay/ticker.h"
#include "tools/selfplay/tune.h"

namespace {

constexpr int ExitBadArguments = 5;
constexpr int ExitBadWeights = 10;
constexpr int ExitFailed = 20;
constexpr int ExitInterrupted = 130;  // as a shell reports a program ended by Ctrl-C
constexpr uint32_t ProgressMicros = 500000;

using Options = HarnessOptions;

// An output file named on the command line, opened before the first game so
// that a path that cannot be written is refused at once.
bool OpenOutput(const char* path, const char* what, std::FILE** file) {
  if (!path) return true;
  if (std::strcmp(path, "-") == 0 && std::strcmp(what, "--json") == 0) {
    *file = stdout;
    return true;
  }
  *file = std::fopen(path, "w");
  if (*file) return true;
  std::fprintf(stderr, "stakko-selfplay: cannot write %s %s: %s\n", what, path, std::strerror(errno));
  return false;
}

// Shared by the main task and the playing threads.
struct Run {
  const Options* options;
  Task* main;                                  // signalled as each game finishes
  std::vector<GameResult> results;             // slot i written once, by the thread that played game i
  std::unique_ptr<std::atomic<bool>[]> done;   // game i's result is in
  std::unique_ptr<GameProgress[]> progress;    // per thread: the game under way
  std::atomic<int64_t> next{0};                // the next game number to play
  std::atomic<int64_t> finished{0};
  std::atomic<int64_t> finishedPieces{0}, finishedLines{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};             // a thread had no memory for its games
};

void PlayShare(Run* run, int32_t k) {
  const Options& o = *run->options;
  GameMemory memory;
  if (!PrepareGames(o.setup, &memory)) {
    run->failed = true;
    Signal(run->main, SIGBREAKF_CTRL_F);
    return;
  }
  GameProgress& progress = run->progress[size_t(k)];
  for (;;) {
    const int64_t i = run->next.fetch_add(1);
    if (i >= o.games || run->stop.load()) break;
    GameResult r = PlayGame(o.setup, &memory, uint32_t(o.seed + uint64_t(i)), &run->stop, &progress);
    progress.pieces = progress.lines = 0;
    if (r.stopped) break;  // Ctrl-C: a game not finished is not reported
    run->results[size_t(i)] = r;
    run->finishedPieces += r.pieces;
    run->finishedLines += r.lines;
    run->done[size_t(i)].store(true);
    run->finished.fetch_add(1);
    Signal(run->main, SIGBREAKF_CTRL_F);
  }
  EndGames(&memory);
}

// The progress line as last shown: its length (to blank what a shorter one
// leaves) and the time-left estimate, smoothed.
struct ProgressLine {
  size_t shown = 0;
  double left = -1;  // seconds; -1 before the first estimate
  double at = 0;     // when it was made
};

// The time left: games to go at the rate so far, smoothed, because games
// end in bursts (several threads, games of very different lengths) and
// the plain figure jumps with each. Between two lines the estimate counts
// down by the time gone, then moves a fifth of the way to the new figure.
double SmoothedSecondsLeft(ProgressLine* line, double raw, double seconds) {
  if (line->left < 0) {
    line->left = raw;
  } else {
    double counted = line->left - (seconds - line->at);
    if (counted < 0) counted = 0;
    line->left = counted + (raw - counted) / 5;
  }
  line->at = seconds;
  return line->left;
}

// "games 3/20, 0.41 games/s, 1.23 M pieces/s, 123456 lines, 45 s left",
// cut to the terminal's width: the parts that do not fit are left out from
// the end, the count of games always stays.
void ShowProgress(const Run& run, int32_t threads, double seconds, ProgressLine* line) {
  int64_t pieces = run.finishedPieces, lines = run.finishedLines;
  for (int32_t k = 0; k < threads; ++k) {
    pieces += run.progress[size_t(k)].pieces.load();
    lines += run.progress[size_t(k)].lines.load();
  }
  const int64_t finished = run.finished, games = run.options->games;
  char parts[5][48] = {};
  int count = 0;
  std::snprintf(parts[count++], sizeof parts[0], "games %" PRId64 "/%" PRId64, finished, games);
  std::snprintf(parts[count++], sizeof parts[0], "%.2f games/s", double(finished) / seconds);
  std::snprintf(parts[count++], sizeof parts[0], "%.2f M pieces/s", double(pieces) / seconds / 1e6);
  std::snprintf(parts[count++], sizeof parts[0], "%" PRId64 " lines", lines);
  if (finished > 0 && finished < games) {
    double raw = seconds * double(games - finished) / double(finished);
    std::snprintf(parts[count++], sizeof parts[0], "%.0f s left", SmoothedSecondsLeft(line, raw, seconds));
  }
  // The last column stays empty: a line that fills it wraps on some terminals.
  const size_t room = size_t(std::max(StandardErrorColumns() - 1, 1));
  std::string text = parts[0];
  for (int i = 1; i < count && text.size() + 2 + std::strlen(parts[i]) <= room; ++i) text += std::string(", ") + parts[i];
  if (text.size() > room) text.resize(room);
  const size_t shown = text.size();
  if (line->shown > shown) text.append(std::min(line->shown, room) - shown, ' ');
  line->shown = shown;
  std::fprintf(stderr, "\r%s", text.c_str());
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string help = HarnessHelp();
  if (AnswerHelpOrVersion(argc, argv, "stakko-selfplay", help.c_str())) return 0;
  Options o;
  if (int code = ParseHarnessOptions(argc, argv, &o)) return code < 0 ? 0 : code;
  if (o.run == HarnessRun::Evaluate) return RunEvaluate(o.evaluate, o.jobs);
  if (o.weights) {
    char why[512];
    if (!LoadStrongWeights(o.weights, &o.setup.weights, why, sizeof why)) {
      std::fprintf(stderr, "stakko-selfplay: --weights %s\n", why);
      return ExitBadWeights;
    }
  }
  if (o.run != HarnessRun::Play) return RunTune(o.setup, o.tuning);
  std::FILE* plot = nullptr;
  std::FILE* json = nullptr;
  if (!OpenOutput(o.plot, "--plot", &plot) || !OpenOutput(o.json, "--json", &json)) {
    if (plot) std::fclose(plot);
    return ExitBadArguments;
  }
  if (o.jobs == 0) o.jobs = ProcessorCount();
  if (o.jobs > o.games) o.jobs = int32_t(o.games);

  Run run;
  run.options = &o;
  run.main = FindTask(nullptr);  // also takes Ctrl-C as SIGBREAKF_CTRL_C
  run.results.resize(size_t(o.games));
  run.done = std::make_unique<std::atomic<bool>[]>(size_t(o.games));
  run.progress = std::make_unique<GameProgress[]>(size_t(o.jobs));
  Ticker timer;
  const bool terminal = StandardErrorIsTerminal() && timer.Start(ProgressMicros);

  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::vector<std::thread> threads;
  for (int32_t k = 0; k < o.jobs; ++k) threads.emplace_back(PlayShare, &run, k);
  bool interrupted = false;
  ProgressLine line;
  while (run.finished < o.games && !run.failed) {
    const uint32_t got = Wait(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F | timer.Mask());
    if (got & SIGBREAKF_CTRL_C) {
      interrupted = true;
      break;
    }
    if ((timer.Due() || (got & SIGBREAKF_CTRL_F)) && terminal) ShowProgress(run, o.jobs, elapsed(), &line);
  }
  run.stop = true;
  for (std::thread& t : threads) t.join();
  const double wall = elapsed();
  // The loop ends as the last game is counted: the line shows the end too.
  if (terminal && !run.failed) ShowProgress(run, o.jobs, wall, &line);
  if (terminal) std::fputc('\n', stderr);
  if (run.failed) {
    std::fprintf(stderr, "stakko-selfplay: not enough memory for a board of %d x %d\n", o.setup.columns,
                 o.setup.rows);
    return ExitFailed;
  }

  RunReport report{o.setup, o.seed, o.games, o.jobs, interrupted, wall, {}, {}};
  for (int64_t i = 0; i < o.games; ++i)
    if (run.done[size_t(i)]) {
      report.index.push_back(i);
      report.results.push_back(run.results[size_t(i)]);
    }
  if (json != stdout) PrintSummary(stdout, report, o.list);
  int status = interrupted ? ExitInterrupted : 0;
  if (json && !WriteJson(json, report)) {
    std::fprintf(stderr, "stakko-selfplay: cannot write %s\n", o.json);
    status = ExitFailed;
  }
  if (json && json != stdout) std::fclose(json);
  if (plot) {
    std::vector<int64_t> lines;
    for (const GameResult& r : report.results) lines.push_back(r.lines);
    if (!lines.empty() && !WriteLinesPlot(plot, lines, o.setup)) {
      std::fprintf(stderr, "stakko-selfplay: cannot write %s\n", o.plot);
      status = ExitFailed;
    }
    std::fclose(plot);
  }
  return status;
}
