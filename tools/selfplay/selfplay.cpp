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
constexpr int64_t MaxGames = 1000000;  // one result record each is kept in memory
constexpr uint32_t ProgressMicros = 500000;

const char Usage[] =
    "usage: stakko-selfplay [options]\n"
    "  --columns N       board width, at least 4 (10)\n"
    "  --rows N          board height, at least 4 (25)\n"
    "  --level N         level at the start of each game, 0..16 (3)\n"
    "  --games N         games to play, 1..1000000 (10)\n"
    "  --seed N          seed of game 1, 0..4294967295; game i plays from seed + i - 1 (1)\n"
    "  --look-ahead      judge each placement by the best follow-up of every piece\n"
    "  --strong          value placements by the strong evaluation, among those the moves reach\n"
    "  --pacing fast|steps  moves all at once, or one a fall step (fast)\n"
    "  --lag N           the first move comes N fall steps after the piece enters, 0..2147483647 (0)\n"
    "  --weights FILE    the strong evaluation's weights: a weights file, or bcts (the built-in table)\n"
    "  --breadth K       the strong look-ahead expands the K best placements, 1..64 (12)\n"
    "  --tune            learn the strong weights (see the manual for its options)\n"
    "  --evaluate JOB    play one job file of a --tune --jobs-dir run and write its result\n"
    "  --jobs N          games in parallel, 1..4096, one thread each (the processors)\n"
    "  --max-pieces N    end a game after N pieces, 0 = never (100000)\n"
    "  --plot FILE.svg   write a histogram of lines per game\n"
    "  --json FILE       write the summary and every game's result as JSON (- = standard output)\n"
    "  --list            print one line per game\n"
    "  --help, --version print this text, or the version\n"
    "Manual: man 1 stakko-selfplay.\n";

struct Options {
  GameSetup setup;
  int64_t games = 10;
  uint32_t seed = 1;
  int32_t jobs = 0;
  const char* plot = nullptr;
  const char* json = nullptr;
  bool list = false;
  const char* weights = nullptr;   // --weights: a file, or "bcts"
  bool tune = false;
  const char* evaluate = nullptr;  // --evaluate: a job file
  TuneOptions tuning;
};

// The range of the number option being read, for its message; none (hi
// below lo) for other options.
int64_t RangeLow = 0, RangeHigh = -1;

bool ParseNumber(const char* text, int64_t lo, int64_t hi, int64_t* value) {
  RangeLow = lo, RangeHigh = hi;
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
  *value = v;
  return true;
}

// Fills options; false with the reason written when the arguments are wrong.
bool ParseOptions(int argc, char** argv, Options* o) {
  o->setup.maxPieces = 100000;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--tune") == 0) {  // its own defaults: a small board, new seeds
      o->tune = o->setup.strong = true;
      o->setup.rows = 14;
      o->seed = o->tuning.seed;
      o->games = o->tuning.games;
    }
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool tuneOk = true;
    if (a == "--tune") continue;
    if (ParseTuneOption(argc, argv, &i, &o->tuning, &tuneOk)) {
      if (!tuneOk) return false;
      continue;
    }
    if (a == "--look-ahead" || a == "--strong" || a == "--list") {
      (a == "--list" ? o->list : a == "--strong" ? o->setup.strong : o->setup.lookAhead) = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(Usage, stdout);
      std::exit(0);
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    int64_t n = 0;
    bool ok = true;
    RangeLow = 0, RangeHigh = -1;
    if (a == "--columns") {
      ok = ParseNumber(value, 4, INT32_MAX, &n);
      o->setup.columns = int32_t(n);
    } else if (a == "--rows") {
      ok = ParseNumber(value, 4, INT32_MAX, &n);
      o->setup.rows = int32_t(n);
    } else if (a == "--level") {
      ok = ParseNumber(value, 0, 16, &n);
      o->setup.level = int32_t(n);
    } else if (a == "--games") {
      ok = ParseNumber(value, 1, MaxGames, &o->games);
    } else if (a == "--seed") {
      ok = ParseNumber(value, 0, UINT32_MAX, &n);
      o->seed = uint32_t(n);
    } else if (a == "--jobs") {
      ok = ParseNumber(value, 1, 4096, &n);
      o->jobs = int32_t(n);
    } else if (a == "--pacing") {
      ok = value && (std::strcmp(value, "fast") == 0 || std::strcmp(value, "steps") == 0);
      o->setup.oneAStep = ok && std::strcmp(value, "steps") == 0;
    } else if (a == "--lag") {
      ok = ParseNumber(value, 0, INT32_MAX, &n);
      o->setup.lag = int32_t(n);
    } else if (a == "--max-pieces") {
      ok = ParseNumber(value, 0, INT64_MAX, &o->setup.maxPieces);
    } else if (a == "--breadth") {
      ok = ParseNumber(value, 1, MaxLookAheadBreadth, &n);
      o->setup.lookAheadBreadth = int32_t(n);
    } else if (a == "--weights" || a == "--evaluate") {
      ok = value != nullptr;
      (a == "--weights" ? o->weights : o->evaluate) = value;
    } else if (a == "--plot" || a == "--json") {
      ok = value != nullptr;
      (a == "--plot" ? o->plot : o->json) = value;
    } else {
      std::fprintf(stderr, "stakko-selfplay: unknown option %s\n%s", a.c_str(), Usage);
      return false;
    }
    if (!ok && RangeHigh >= RangeLow) {  // a number option: its range
      std::fprintf(stderr, "%s: %s needs a number, %" PRId64 "..%" PRId64 "%s%s%s\n", ProgramName(), a.c_str(),
                   RangeLow, RangeHigh, value ? ", not \"" : "", value ? value : "", value ? "\"" : "");
      return false;
    }
    if (!ok) {
      std::fprintf(stderr, "%s: %s needs %s\n", ProgramName(), a.c_str(),
                   !value ? "a value" : a == "--pacing" ? "fast or steps" : "a number in range");
      return false;
    }
    ++i;
  }
  if (!BoardSizeFits(o->setup.columns, o->setup.rows)) {
    std::fprintf(stderr, "stakko-selfplay: a board of %d x %d cells is too large\n", o->setup.columns,
                 o->setup.rows);
    return false;
  }
  return true;
}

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
  if (AnswerHelpOrVersion(argc, argv, "stakko-selfplay", Usage)) return 0;
  Options o;
  if (!ParseOptions(argc, argv, &o)) return ExitBadArguments;
  if (o.evaluate) return RunEvaluate(o.evaluate, o.jobs);
  if (o.weights) {
    char why[512];
    if (!LoadStrongWeights(o.weights, &o.setup.weights, why, sizeof why)) {
      std::fprintf(stderr, "stakko-selfplay: --weights %s\n", why);
      return ExitBadWeights;
    }
  }
  if (o.tune) {
    o.tuning.games = int32_t(o.games < INT32_MAX ? o.games : INT32_MAX);
    o.tuning.seed = o.seed;
    o.tuning.threads = o.jobs;
    return RunTune(o.setup, o.tuning);
  }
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
