// stakko-selfplay: plays complete games with the real rules and the real
// search, many at once on the machine's cores, and sums them up: lines per
// game, score, and how fast the search ran.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rules/settings.h"
#include "tools/selfplay/play.h"
#include "tools/selfplay/plot.h"
#include "tools/selfplay/workers.h"

namespace {

constexpr int ExitBadArguments = 5;
constexpr int ExitFailed = 20;
constexpr int64_t MaxGames = 1000000;  // one result record each is kept in memory

const char Usage[] =
    "usage: stakko-selfplay [options]\n"
    "  --columns N      board width, at least 4 (10)\n"
    "  --rows N         board height, at least 4 (25)\n"
    "  --level N        level at the start of each game, 0..16 (3)\n"
    "  --games N        games to play, at most 1000000 (10)\n"
    "  --seed N         seed of game 1; game i plays from seed + i - 1 (1)\n"
    "  --look-ahead     judge each placement by the best follow-up of every piece\n"
    "  --jobs N         games in parallel, one process each (the processors)\n"
    "  --max-pieces N   end a game after N pieces, 0 = never (100000)\n"
    "  --plot FILE.svg  write a histogram of lines per game\n"
    "  --list           print one line per game\n";

struct Options {
  GameSetup setup;
  int64_t games = 10;
  uint32_t seed = 1;
  int32_t jobs = 0;
  const char* plot = nullptr;
  bool list = false;
};

bool ParseNumber(const char* text, int64_t lo, int64_t hi, int64_t* value) {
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
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--look-ahead") {
      o->setup.lookAhead = true;
      continue;
    }
    if (a == "--list") {
      o->list = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(Usage, stdout);
      std::exit(0);
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    int64_t n = 0;
    bool ok = true;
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
    } else if (a == "--max-pieces") {
      ok = ParseNumber(value, 0, INT64_MAX, &o->setup.maxPieces);
    } else if (a == "--plot") {
      ok = value != nullptr;
      o->plot = value;
    } else {
      std::fprintf(stderr, "stakko-selfplay: unknown option %s\n%s", a.c_str(), Usage);
      return false;
    }
    if (!ok) {
      std::fprintf(stderr, "stakko-selfplay: %s needs %s\n", a.c_str(),
                   value ? "a number in range" : "a value");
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

struct Tally {
  const Options* options;
  std::vector<GameResult> results;
  std::vector<bool> done;
  int64_t finished = 0, lines = 0;
};

void Finished(int64_t index, const GameResult& r, void* data) {
  Tally& t = *static_cast<Tally*>(data);
  if (index < 0 || index >= int64_t(t.results.size()) || t.done[size_t(index)]) return;
  t.results[size_t(index)] = r;
  t.done[size_t(index)] = true;
  ++t.finished;
  t.lines += r.lines;
  std::fprintf(stderr, "\rgames %" PRId64 "/%" PRId64 "  mean lines %.1f  last: game %" PRId64 ", %" PRId64 " lines   ",
               t.finished, int64_t(t.results.size()), double(t.lines) / double(t.finished), index + 1, r.lines);
  std::fflush(stderr);
}

double Median(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? double(v[n / 2]) : (double(v[n / 2 - 1]) + double(v[n / 2])) / 2.0;
}

void Summarise(const Options& o, const Tally& t, double wallSeconds) {
  const GameSetup& s = o.setup;
  std::printf("board %dx%d, level %d, look-ahead %s, seed %u, %" PRId64 " games on %d processes\n", s.columns, s.rows,
              s.level, s.lookAhead ? "on" : "off", o.seed, int64_t(t.results.size()), o.jobs);
  int64_t pieces = 0, capped = 0, searches = 0, placements = 0, nanoseconds = 0;
  uint64_t score = 0;
  uint32_t bestScore = 0;
  std::vector<int64_t> lines;
  for (size_t i = 0; i < t.results.size(); ++i) {
    const GameResult& r = t.results[i];
    if (o.list)
      std::printf("game %zu: seed %u, pieces %" PRId64 ", lines %" PRId64 ", score %u%s\n", i + 1,
                  uint32_t(o.seed + i), r.pieces, r.lines, r.score, r.capped ? " (capped)" : "");
    pieces += r.pieces;
    capped += r.capped;
    searches += r.searches;
    placements += r.placements;
    nanoseconds += r.searchNanoseconds;
    score += r.score;
    bestScore = std::max(bestScore, r.score);
    lines.push_back(r.lines);
  }
  double n = double(t.results.size());
  std::printf("pieces %" PRId64 " (%.1f per game), games ended by the piece cap: %" PRId64 "\n", pieces,
              double(pieces) / n, capped);
  std::printf("lines per game: mean %.1f, median %.1f, min %" PRId64 ", max %" PRId64 "\n",
              double(t.lines) / n, Median(lines), *std::min_element(lines.begin(), lines.end()),
              *std::max_element(lines.begin(), lines.end()));
  std::printf("score per game: mean %.1f, max %u\n", double(score) / n, bestScore);
  double searchSeconds = double(nanoseconds) / 1e9;
  std::printf("search: %" PRId64 " searches, %" PRId64 " placements, %.3f s in the search (all processes)\n",
              searches, placements, searchSeconds);
  if (searchSeconds > 0)
    std::printf("search rate per process: %.0f searches/s, %.0f placements/s, %.2f us per search\n",
                double(searches) / searchSeconds, double(placements) / searchSeconds,
                1e6 * searchSeconds / double(searches ? searches : 1));
  std::printf("wall time %.2f s\n", wallSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) return ExitBadArguments;
  if (o.jobs == 0) o.jobs = ProcessorCount();
  if (o.jobs > o.games) o.jobs = int32_t(o.games);

  Tally t;
  t.options = &o;
  t.results.resize(size_t(o.games));
  t.done.resize(size_t(o.games));
  auto start = std::chrono::steady_clock::now();
  bool ok = RunGames(o.setup, o.seed, o.games, o.jobs, Finished, &t);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fputc('\n', stderr);
  if (!ok || t.finished != o.games) {
    std::fprintf(stderr, "stakko-selfplay: only %" PRId64 " of %" PRId64 " games finished\n", t.finished, o.games);
    return ExitFailed;
  }
  Summarise(o, t, wall);
  if (o.plot) {
    std::vector<int64_t> lines;
    for (const GameResult& r : t.results) lines.push_back(r.lines);
    if (!WriteLinesPlot(o.plot, lines, o.setup)) {
      std::fprintf(stderr, "stakko-selfplay: cannot write %s\n", o.plot);
      return ExitFailed;
    }
  }
  return 0;
}
