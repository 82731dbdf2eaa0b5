/*
 * Turns the finished games of a run into a readable summary or one JSON object. Both writers first
 * pass the report through Sum, which adds up the results in one walk, so the two forms show the
 * same totals. A report's results and index run in parallel: index holds each game's number
 * counted from 0, and the printed game number and seed are both worked out from it. Nothing is
 * kept between calls, and the caller closes the stream.
 */
#include "tools/selfplay/summary.h"

#include <algorithm>
#include <cinttypes>

namespace {

// "game" or "games" as n says.
const char* Games(int64_t n) { return n == 1 ? "game" : "games"; }

// Takes its own copy because sorting reorders it. An odd count gives the middle value: 5, 1, 7
// sorts to 1, 5, 7 and gives 5. An even count gives the mean of the middle two: 3, 9, 4, 8 gives
// (4 + 8) / 2 = 6.
double Median(std::vector<int64_t> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? double(v[n / 2]) : (double(v[n / 2 - 1]) + double(v[n / 2])) / 2.0;
}

// The figures both forms report.
struct Figures {
  // played is always ended + capped. The sums below take in both kinds of game; only endedLines
  // and the figures drawn from it leave the capped ones out.
  int64_t played = 0, ended = 0, capped = 0;  // finished games; of those, ended by the game, by the cap
  int64_t pieces = 0, lines = 0, searches = 0, placements = 0, nanoseconds = 0, offTarget = 0, carried = 0;
  // 64 bits wide, since 32-bit scores added over many games can pass what 32 bits hold.
  uint64_t score = 0;
  uint32_t bestScore = 0;
  std::vector<int64_t> endedLines;  // lines of the games that ended by the game
  double mean = 0, median = 0;      // over endedLines
  int64_t least = 0, most = 0;
  double estimate = 0;  // all lines over the games that ended: counts what the capped ones reached
};

Figures Sum(const RunReport& report) {
  Figures f;
  for (const GameResult& r : report.results) {
    ++f.played;
    (r.capped ? f.capped : f.ended) += 1;
    f.pieces += r.pieces;
    f.lines += r.lines;
    f.searches += r.searches;
    f.placements += r.placements;
    f.nanoseconds += r.searchNanoseconds;
    f.offTarget += r.offTarget;
    f.carried += r.carried;
    f.score += r.score;
    f.bestScore = std::max(f.bestScore, r.score);
    if (!r.capped) f.endedLines.push_back(r.lines);
  }
  // With no ended game the divisions would be by zero and min_element would return end(), which
  // must not be dereferenced; the figures then stay 0 and both writers test ended before showing
  // them.
  if (!f.endedLines.empty()) {
    int64_t sum = 0;
    for (int64_t v : f.endedLines) sum += v;
    f.mean = double(sum) / double(f.endedLines.size());
    f.median = Median(f.endedLines);
    f.least = *std::min_element(f.endedLines.begin(), f.endedLines.end());
    f.most = *std::max_element(f.endedLines.begin(), f.endedLines.end());
    // Ended games of 100 and 300 lines and a capped one of 800 give a mean of 200 but an estimate
    // of 1200 / 2 = 600.
    f.estimate = double(f.lines) / double(f.ended);
  }
  return f;
}

}  // namespace

void PrintSummary(std::FILE* out, const RunReport& report, bool list) {
  const GameSetup& s = report.setup;
  const Figures f = Sum(report);
  if (list)
    for (size_t i = 0; i < report.results.size(); ++i) {
      const GameResult& r = report.results[i];
      // The seed is worked out as PlayShare does it, in 64 bits and then cut to 32, so it is the
      // one the game was played with: from seed 4294967295, index 1 gives seed 0.
      std::fprintf(out, "game %" PRId64 ": seed %u, pieces %" PRId64 ", lines %" PRId64 ", score %u%s\n",
                   report.index[i] + 1, uint32_t(report.seed + uint64_t(report.index[i])), r.pieces, r.lines, r.score,
                   r.capped ? " (capped)" : "");
    }
  std::fprintf(out, "board %dx%d, level %d, look-ahead %s, evaluation %s, seed %u, %" PRId64 " %s on %d %s\n",
               s.columns, s.rows, s.level, s.lookAhead ? "on" : "off", s.strong ? "strong" : "height and holes",
               report.seed, report.games, Games(report.games), report.threads,
               report.threads == 1 ? "thread" : "threads");
  if (s.oneAStep || s.lag > 0)
    std::fprintf(out, "moves %s, the first %d fall steps after the piece enters\n",
                 s.oneAStep ? "one a fall step" : "all at once", s.lag);
  if (report.interrupted)
    std::fprintf(out, "interrupted: %" PRId64 " of %" PRId64 " games finished\n", f.played, report.games);
  // An interrupted run may have no finished game, and the averages below divide by that count.
  if (f.played == 0) return;
  const double n = double(f.played);
  std::fprintf(out, "pieces %" PRId64 " (%.1f per game), games ended by the piece cap: %" PRId64 "\n", f.pieces,
               double(f.pieces) / n, f.capped);
  if (f.ended > 0) {
    std::fprintf(out, "lines per game: mean %.1f, median %.1f, min %" PRId64 ", max %" PRId64 " (%" PRId64
                      " %s that ended)\n",
                 f.mean, f.median, f.least, f.most, f.ended, Games(f.ended));
    if (f.capped > 0)
      std::fprintf(out, "estimated lines per game, the capped games counted: %.1f (all lines / games that ended)\n",
                   f.estimate);
  } else {
    // A capped game could have gone on, so its lines are only a lower bound.
    std::fprintf(out, "lines per game: every game reached the cap; at least %.1f\n", double(f.lines) / n);
  }
  std::fprintf(out, "score per game: mean %.1f, max %u\n", double(f.score) / n, f.bestScore);
  if (s.strong)
    std::fprintf(out, "pieces that locked where the search chose: %" PRId64 " of %" PRId64 "\n",
                 f.pieces - f.offTarget, f.pieces);
  if (f.carried > 0)
    std::fprintf(out, "moves that reached the game after their piece locked, carried out on the next: %" PRId64 "\n",
                 f.carried);
  const double searchSeconds = double(f.nanoseconds) / 1e9;
  std::fprintf(out, "search: %" PRId64 " searches, %" PRId64 " placements, %.3f s of processor time in the search\n",
               f.searches, f.placements, searchSeconds);
  // The time is 0 when the searches were not timed. It is summed over all playing threads, so the
  // rate is that of one thread: 2,000,000 searches in 4 s give 500,000 a second and 2 us each,
  // however many threads shared them.
  if (searchSeconds > 0)
    std::fprintf(out, "search rate per thread: %.0f searches/s, %.0f placements/s, %.2f us per search\n",
                 double(f.searches) / searchSeconds, double(f.placements) / searchSeconds,
                 1e6 * searchSeconds / double(f.searches ? f.searches : 1));
  std::fprintf(out, "wall time %.2f s\n", report.wallSeconds);
}

// Stays valid JSON with no finished game: linesPerGame is null and results an empty array.
bool WriteJson(std::FILE* out, const RunReport& report) {
  const GameSetup& s = report.setup;
  const Figures f = Sum(report);
  std::fprintf(out,
               "{\"columns\": %d, \"rows\": %d, \"level\": %d, \"lookAhead\": %s, \"strong\": %s, \"seed\": %u,\n"
               " \"pacing\": \"%s\", \"lag\": %d, \"offTarget\": %" PRId64 ",\n"
               " \"maxPieces\": %" PRId64 ", \"games\": %" PRId64 ", \"threads\": %d, \"interrupted\": %s,\n"
               " \"finished\": %" PRId64 ", \"ended\": %" PRId64 ", \"capped\": %" PRId64 ",\n"
               " \"pieces\": %" PRId64 ", \"lines\": %" PRId64 ",\n",
               s.columns, s.rows, s.level, s.lookAhead ? "true" : "false", s.strong ? "true" : "false", report.seed,
               s.oneAStep ? "steps" : "fast", s.lag, f.offTarget, s.maxPieces, report.games, report.threads, report.interrupted ? "true" : "false", f.played, f.ended,
               f.capped, f.pieces, f.lines);
  if (f.ended > 0)
    std::fprintf(out,
                 " \"linesPerGame\": {\"mean\": %.3f, \"median\": %.1f, \"min\": %" PRId64 ", \"max\": %" PRId64
                 ", \"estimate\": %.3f},\n",
                 f.mean, f.median, f.least, f.most, f.estimate);
  else
    std::fprintf(out, " \"linesPerGame\": null,\n");
  std::fprintf(out,
               " \"searches\": %" PRId64 ", \"placements\": %" PRId64 ", \"searchSeconds\": %.6f, \"wallSeconds\": %.3f,\n"
               " \"results\": [",
               f.searches, f.placements, double(f.nanoseconds) / 1e9, report.wallSeconds);
  for (size_t i = 0; i < report.results.size(); ++i) {
    const GameResult& r = report.results[i];
    // The comma goes before each entry but the first, so none trails the last.
    std::fprintf(out,
                 "%s\n  {\"game\": %" PRId64 ", \"seed\": %u, \"pieces\": %" PRId64 ", \"lines\": %" PRId64
                 ", \"score\": %u, \"capped\": %s}",
                 i ? "," : "", report.index[i] + 1, uint32_t(report.seed + uint64_t(report.index[i])), r.pieces,
                 r.lines, r.score, r.capped ? "true" : "false");
  }
  std::fprintf(out, "\n ]}\n");
  // The stream's error flag stays set after a failed write, so this one test covers every fprintf
  // above; the flush brings out errors still waiting in the buffer.
  return std::fflush(out) == 0 && !std::ferror(out);
}
