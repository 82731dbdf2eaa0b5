// The tuner. Each generation draws `population` weight tables from a
// Gaussian (a mean and a deviation per weight), values each by the mean lines
// of the same `games` seeded games, and refits the mean and the deviation to
// the `elite` best, adding a noise term that falls to 0 over `noiseFall`
// generations so the spread does not collapse early. Generation g draws its
// tables from a generator seeded by the run's seed and g, so a resumed run
// draws what the uninterrupted one would have.
//
// Locally the games run on threads; with a jobs directory each table is a
// job file there, and the tuner waits (re-reading on a one-second timer, as
// the results may come over a network file system that sends no change
// notices) until every result is in. Files that others read are written
// whole: to a temporary name first, then renamed.
#include "tools/selfplay/tune.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "messaging/exec.h"
#include "platform/processors.h"
#include "rules/settings.h"
#include "tools/selfplay/ticker.h"

namespace {

// ExitUnreadable answers a checkpoint or job that cannot be read, ExitFailed a lack of memory or a
// file that cannot be written, and ExitInterrupted a Ctrl-C, so a script that hands out jobs can
// tell them apart.
constexpr int ExitUnreadable = 10;
constexpr int ExitFailed = 20;
constexpr int ExitInterrupted = 130;
constexpr int32_t Features = StrongFeatureCount;

// The whole text has to be a number in lo..hi: "12x" leaves end at the x and is refused. strtoll
// reports overflow through errno, which it does not clear itself, hence the reset. On failure
// *value keeps what it had.
bool ParseInteger(const char* text, int64_t lo, int64_t hi, int64_t* value) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
  *value = v;
  return true;
}

bool ParseReal(const char* text, double lo, double hi, double* value) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // The range test is written as a negation so that "nan", which strtod accepts, fails it: a NaN
  // compares false with both bounds.
  if (errno != 0 || *end != 0 || !(v >= lo && v <= hi)) return false;
  *value = v;
  return true;
}

// Writes text to path whole: a temporary file beside it, then a rename, so
// a reader (or a Ctrl-C) never meets half a file.
bool WriteWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  std::FILE* f = std::fopen(temporary.c_str(), "w");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered text may reach the disk only at the close, so a failed close counts as a failed
  // write. The &= still closes the file when fwrite fell short.
  ok &= std::fclose(f) == 0;
  if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  std::remove(temporary.c_str());
  return false;
}

bool ReadWhole(const std::string& path, std::string* text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  text->clear();
  char buffer[4096];
  // fread returns 0 at the end of the file and on an error alike; ferror below tells the two
  // apart.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text->append(buffer, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// The game setup as "key value" lines, every field of it, so that a job or
// a checkpoint plays exactly the games of the run that wrote it.
std::string FormatSetup(const GameSetup& s) {
  std::ostringstream o;
  o << "columns " << s.columns << "\nrows " << s.rows << "\nlevel " << s.level << "\nlook-ahead " << s.lookAhead
    << "\nbreadth " << s.lookAheadBreadth << "\nmax-pieces " << s.maxPieces << "\npacing "
    << (s.oneAStep ? "steps" : "fast") << "\nlag " << s.lag << "\n";
  // Weights go out by feature name, one a line, so reading them back does not depend on the order
  // of the features.
  for (int32_t f = 0; f < Features; ++f) o << "weight " << StrongFeatureNames[f] << " " << s.weights.weight[f] << "\n";
  return o.str();
}

// One "key value" line of a setup; false when key is not a setup key or the
// value is wrong (*known tells which).
bool ReadSetupLine(const std::string& key, std::istringstream& in, GameSetup* s, bool* known) {
  *known = key == "weight" || key == "columns" || key == "rows" || key == "level" || key == "look-ahead" ||
           key == "breadth" || key == "max-pieces" || key == "pacing" || key == "lag";
  // False with *known false lets the caller try its own keys; false from here on means a setup key
  // with a bad value, which both callers treat as an error.
  if (!*known) return false;
  int64_t v = 0;
  std::string word;
  if (key == "weight") {
    std::string name;
    in >> name >> word;
    int32_t f = 0;
    while (f < Features && name != StrongFeatureNames[f]) ++f;
    // f reaches Features when no feature has this name, so a misspelt weight is refused, not
    // skipped. A weight that has no line keeps the value already in *s.
    if (f == Features || !ParseInteger(word.c_str(), -MaxStrongWeight, MaxStrongWeight, &v)) return false;
    s->weights.weight[f] = v;
    return true;
  }
  in >> word;
  if (key == "pacing") {
    if (word != "fast" && word != "steps") return false;
    s->oneAStep = word == "steps";
  } else if (key == "lag") {
    if (!ParseInteger(word.c_str(), 0, INT32_MAX, &v)) return false;
    s->lag = int32_t(v);
  } else if (key == "columns" || key == "rows") {
    if (!ParseInteger(word.c_str(), 4, INT32_MAX, &v)) return false;
    (key == "columns" ? s->columns : s->rows) = int32_t(v);
  } else if (key == "level") {
    if (!ParseInteger(word.c_str(), 0, 16, &v)) return false;
    s->level = int32_t(v);
  } else if (key == "look-ahead") {
    if (!ParseInteger(word.c_str(), 0, 1, &v)) return false;
    s->lookAhead = v != 0;
  } else if (key == "breadth") {
    if (!ParseInteger(word.c_str(), 1, MaxLookAheadBreadth, &v)) return false;
    s->lookAheadBreadth = int32_t(v);
  } else if (key == "max-pieces") {
    if (!ParseInteger(word.c_str(), 0, INT64_MAX, &v)) return false;
    s->maxPieces = v;
  }
  return true;
}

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

// How a batch ended. EvaluateThroughFiles also returns NoMemory when a job file cannot be written,
// and sets writeFailed so that RunTune can word the message.
enum class BatchEnd { Done, Interrupted, NoMemory };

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

// What a checkpoint holds beyond the setup and the options.
struct TuneState {
  // As generations count from 0 in the code, this is also the number of the next one to run, where
  // a resumed run starts its loop.
  int32_t generation = 0;  // generations done
  double mean[Features] = {}, deviation[Features] = {};
  double bestValue = -1;  // mean lines of the best table so far (-1: none yet)
  int32_t bestGeneration = 0;
  StrongWeights best{};
};

std::string FormatCheckpoint(const GameSetup& setup, const TuneOptions& o, const TuneState& s) {
  std::ostringstream c;
  // 17 significant digits bring a double back exactly. With fewer, the mean and deviation would
  // come back slightly changed and a resumed run could draw other tables.
  c.precision(17);
  c << "# stakko-selfplay --tune checkpoint; go on with --resume\n"
    << "generation " << s.generation << "\ngenerations " << o.generations << "\npopulation " << o.population
    << "\nelite " << o.elite << "\ngames " << o.games << "\nseed " << o.seed << "\nspread " << o.spread
    << "\nnoise " << o.noise << "\nnoise-fall " << o.noiseFall << "\n"
    << FormatSetup(setup);
  // Mean, deviation and best are bare numbers in feature order, unlike the named weights of the
  // setup, so ReadCheckpoint depends on that order staying the same.
  c << "mean";
  for (double m : s.mean) c << " " << m;
  c << "\ndeviation";
  for (double d : s.deviation) c << " " << d;
  c << "\nbest-value " << s.bestValue << "\nbest-generation " << s.bestGeneration << "\nbest";
  for (int64_t w : s.best.weight) c << " " << w;
  c << "\n";
  return c.str();
}

// Writes straight into *setup, *o and *s as the lines come, so after a failure they may be half
// changed; RunTune exits then. *why gets the reason, with the line number where a line is at
// fault.
bool ReadCheckpoint(const std::string& path, GameSetup* setup, TuneOptions* o, TuneState* s, std::string* why) {
  std::string text;
  if (!ReadWhole(path, &text)) {
    *why = std::strerror(errno);
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  int32_t number = 0;
  bool haveMean = false, haveDeviation = false;
  while (std::getline(lines, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string key, word;
    in >> key;
    bool known = false, ok = true;
    int64_t v = 0;
    // Setup keys come first. One that is known but was refused has a bad value and must not fall
    // through to the tuner's own keys.
    if (ReadSetupLine(key, in, setup, &known)) continue;
    if (known) {
      ok = false;
    } else if (key == "mean" || key == "deviation") {
      double* into = key == "mean" ? s->mean : s->deviation;
      for (int32_t f = 0; f < Features && ok; ++f) ok = static_cast<bool>(in >> into[f]);
      (key == "mean" ? haveMean : haveDeviation) = ok;
    } else if (key == "best") {
      for (int32_t f = 0; f < Features && ok; ++f) ok = static_cast<bool>(in >> s->best.weight[f]);
    } else if (key == "best-value") {
      ok = static_cast<bool>(in >> s->bestValue);
    } else {
      in >> word;
      const char* t = word.c_str();
      // The comma lets each branch store v whether or not it parsed. After a failure v is still 0,
      // but ok is false and the read ends below.
      if (key == "generation") ok = ParseInteger(t, 0, INT32_MAX, &v), s->generation = int32_t(v);
      else if (key == "best-generation") ok = ParseInteger(t, 0, INT32_MAX, &v), s->bestGeneration = int32_t(v);
      else if (key == "generations") ok = ParseInteger(t, 1, INT32_MAX, &v), o->generations = int32_t(v);
      else if (key == "population") ok = ParseInteger(t, 2, 100000, &v), o->population = int32_t(v);
      else if (key == "elite") ok = ParseInteger(t, 1, 100000, &v), o->elite = int32_t(v);
      else if (key == "games") ok = ParseInteger(t, 1, 1000000, &v), o->games = int32_t(v);
      else if (key == "noise-fall") ok = ParseInteger(t, 1, INT32_MAX, &v), o->noiseFall = int32_t(v);
      else if (key == "seed") ok = ParseInteger(t, 0, UINT32_MAX, &v), o->seed = uint32_t(v);
      else if (key == "spread") ok = ParseReal(t, 0, 1e9, &o->spread);
      else if (key == "noise") ok = ParseReal(t, 0, 1e9, &o->noise);
      else ok = false;
    }
    if (!ok) {
      *why = "line " + std::to_string(number) + ": cannot read \"" + line + "\"";
      return false;
    }
  }
  // Other keys may be absent and then keep what the caller passed in, but the next draw cannot do
  // without these two. An elite larger than the population would make the refit read past the
  // sorted tables.
  if (!haveMean || !haveDeviation || o->elite > o->population) {
    *why = "not a whole checkpoint";
    return false;
  }
  return true;
}

// Generation g's tables, drawn from the mean and deviation.
std::vector<GameSetup> DrawTables(const GameSetup& setup, const TuneOptions& o, const TuneState& s, int32_t g) {
  // Multiplying the seed before adding g keeps neighbouring runs apart: with a plain sum, seed 1
  // in generation 2 and seed 2 in generation 1 would draw from the same generator.
  std::mt19937_64 random(uint64_t(o.seed) * 0x9E3779B97F4A7C15ull + uint64_t(g));
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<GameSetup> tables(size_t(o.population), setup);
  for (GameSetup& t : tables)
    for (int32_t f = 0; f < Features; ++f) {
      // Mean 100, deviation 20 and a draw of -1.23 give 75.4, so a weight of 75. The clamp works
      // on the double, before the conversion, because converting one that int64_t cannot hold is
      // undefined.
      const double w = std::round(s.mean[f] + s.deviation[f] * normal(random));
      t.weights.weight[f] = int64_t(std::clamp(w, double(-MaxStrongWeight), double(MaxStrongWeight)));
    }
  return tables;
}

// Both numbers count from 0: g 4 and table 12 give "/g4-t12.job", while the progress line calls
// that generation 5.
std::string JobPath(const TuneOptions& o, int32_t g, size_t table, const char* ending) {
  char name[64];
  std::snprintf(name, sizeof name, "/g%d-t%zu.%s", g, table, ending);
  return o.jobsDir + name;
}

// A result file's figures: {"generation": G, "table": T, "games": N, "lines": L, ...}.
bool ReadResult(const std::string& path, int32_t g, size_t table, int32_t games, int64_t* lines) {
  std::string text;
  if (!ReadWhole(path, &text)) return false;
  int gen = -1, games2 = -1;
  size_t t = 0;
  long long l = 0;
  // The keys must come in just this order, the one RunEvaluate writes; what follows the lines is
  // ignored.
  if (std::sscanf(text.c_str(), "{\"generation\": %d, \"table\": %zu, \"games\": %d, \"lines\": %lld", &gen, &t,
                  &games2, &l) != 4)
    return false;
  // A result that names another generation, table or number of games is treated as not there yet,
  // so the tuner goes on waiting. *lines changes only on success.
  if (gen != g || t != table || games2 != games) return false;
  *lines = l;
  return true;
}

// The jobs directory's way: job files out, then their results in.
BatchEnd EvaluateThroughFiles(const std::vector<GameSetup>& tables, const TuneOptions& o, int32_t g, uint32_t seed,
                              std::vector<int64_t>* lines, bool terminal, bool* writeFailed) {
  for (size_t t = 0; t < tables.size(); ++t) {
    // An old result of the same name would pass the checks in ReadResult, so it has to go before
    // the new job can be picked up.
    std::remove(JobPath(o, g, t, "result").c_str());
    std::ostringstream job;
    job << "# stakko-selfplay --evaluate this file\ngeneration " << g << "\ntable " << t << "\nseed " << seed
        << "\ngames " << o.games << "\n"
        << FormatSetup(tables[t]);
    if (!WriteWhole(JobPath(o, g, t, "job"), job.str())) {
      *writeFailed = true;
      return BatchEnd::NoMemory;
    }
  }
  // -1 marks a result still to come. 0 would not do, as a table may really make no lines.
  lines->assign(tables.size(), -1);
  Ticker ticker;
  // Unlike in PlayBatch the timer is essential here: nothing else but Ctrl-C wakes the Wait, and
  // the results would not be read again.
  if (!ticker.Start(1000000)) return BatchEnd::NoMemory;
  size_t in = 0;
  for (;;) {
    for (size_t t = 0; t < tables.size(); ++t)
      if ((*lines)[t] < 0 && ReadResult(JobPath(o, g, t, "result"), g, t, o.games, &(*lines)[t])) ++in;
    if (terminal) {
      std::fprintf(stderr, "\rgeneration %d: results %zu/%zu   ", g + 1, in, tables.size());
      std::fflush(stderr);
    }
    if (in == tables.size()) break;
    if (Wait(SIGBREAKF_CTRL_C | ticker.Mask()) & SIGBREAKF_CTRL_C) return BatchEnd::Interrupted;
    // Called for its effect alone: it takes the reply and sends the request again. Without it
    // there would be no further tick.
    ticker.Due();
  }
  // The files go only once each result is in. An interruption leaves them behind, and a resumed
  // run writes the jobs of that generation anew.
  for (size_t t = 0; t < tables.size(); ++t) {
    std::remove(JobPath(o, g, t, "job").c_str());
    std::remove(JobPath(o, g, t, "result").c_str());
  }
  return BatchEnd::Done;
}

std::string Minutes(double seconds) {
  char text[32];
  if (seconds < 120) std::snprintf(text, sizeof text, "%.0f s", seconds);
  else std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
  return text;
}

// Writes the table to path as a weights file; false, said on standard
// error, when it could not be written whole (a failed close included).
bool WriteTable(const std::string& path, const StrongWeights& weights, const std::string& comment) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  bool written = f && WriteStrongWeights(f, weights, comment.c_str());
  if (f && std::fclose(f) != 0) written = false;
  if (!written) std::fprintf(stderr, "stakko-selfplay: cannot write %s\n", path.c_str());
  return written;
}

}  // namespace

// Returns whether the option is one of the tuner's; *ok then says whether its value was good. *i
// moves on to the value only when it was, and an option that is not the tuner's leaves it alone.
bool ParseTuneOption(int argc, char** argv, int* i, TuneOptions* o, bool* ok) {
  const std::string a = argv[*i];
  const char* value = *i + 1 < argc ? argv[*i + 1] : nullptr;
  int64_t n = 0;
  *ok = true;
  if (a == "--population") *ok = ParseInteger(value, 2, 100000, &n), o->population = int32_t(n);
  else if (a == "--elite") *ok = ParseInteger(value, 1, 100000, &n), o->elite = int32_t(n);
  else if (a == "--generations") {
    *ok = ParseInteger(value, 1, INT32_MAX, &n);
    o->generations = int32_t(n);
    // Lets RunTune tell a count the user asked for from a default, which must not replace the
    // count in a checkpoint.
    o->generationsGiven = true;
  } else if (a == "--noise-fall") *ok = ParseInteger(value, 1, INT32_MAX, &n), o->noiseFall = int32_t(n);
  else if (a == "--spread") *ok = ParseReal(value, 0, 1e9, &o->spread);
  else if (a == "--noise") *ok = ParseReal(value, 0, 1e9, &o->noise);
  else if (a == "--checkpoint" || a == "--resume" || a == "--out" || a == "--mean" || a == "--jobs-dir") {
    *ok = value && *value;
    if (*ok)
      (a == "--checkpoint" ? o->checkpoint
       : a == "--resume"   ? o->resume
       : a == "--out"      ? o->out
       : a == "--mean"     ? o->mean
                           : o->jobsDir) = value;
  } else {
    return false;
  }
  if (*ok) ++*i;
  else std::fprintf(stderr, "stakko-selfplay: %s needs %s\n", a.c_str(), value ? "a number in range" : "a value");
  return true;
}

// Draws, values and refits one generation at a time, writing a checkpoint after each, then writes
// the best table and, if asked, the mean one. Returns 0 or an exit code.
int RunTune(const GameSetup& start, const TuneOptions& given) {
  GameSetup setup = start;
  setup.strong = true;
  TuneOptions o = given;
  TuneState s;
  if (!o.resume.empty()) {
    std::string why;
    if (!ReadCheckpoint(o.resume, &setup, &o, &s, &why)) {
      std::fprintf(stderr, "stakko-selfplay: cannot resume from %s: %s\n", o.resume.c_str(), why.c_str());
      return ExitUnreadable;
    }
    o.threads = given.threads;  // how this run plays and where it writes are this run's own
    o.jobsDir = given.jobsDir;
    o.checkpoint = given.checkpoint;
    o.out = given.out;
    o.mean = given.mean;
    // This is how a finished run is extended: a checkpoint with 20 of 20 generations done and a
    // given count of 30 plays 10 more.
    if (given.generationsGiven) o.generations = given.generations;
  } else {
    for (int32_t f = 0; f < Features; ++f) {
      s.mean[f] = double(setup.weights.weight[f]);
      s.deviation[f] = o.spread;
    }
    // Only a placeholder: bestValue is still -1, so the best table of the first generation
    // replaces it even with no lines.
    s.best = setup.weights;
  }
  if (o.elite > o.population) {
    std::fprintf(stderr, "stakko-selfplay: --elite %d is more than --population %d\n", o.elite, o.population);
    return 5;
  }
  const int32_t threads = o.threads > 0 ? o.threads : ProcessorCount();
  const bool terminal = StandardErrorIsTerminal();
  std::printf("tuning on %dx%d, level %d, look-ahead %s, pacing %s, lag %d: population %d, elite %d, %d games a table, "
              "%d generations\n",
              setup.columns, setup.rows, setup.level, setup.lookAhead ? "on" : "off", setup.oneAStep ? "steps" : "fast",
              setup.lag, o.population, o.elite, o.games, o.generations);
  std::fflush(stdout);
  const auto begin = std::chrono::steady_clock::now();
  // Where this run began. The estimate of the time left divides by g - first, so that generations
  // played before a resume do not count.
  const int32_t first = s.generation;
  for (int32_t g = s.generation; g < o.generations; ++g) {
    const std::vector<GameSetup> tables = DrawTables(setup, o, s, g);
    // Each generation has its own block of seeds: with seed 1 and 100 games, generation 0 plays 1
    // to 100 and generation 2 starts at 201. A table that was merely lucky on one block gains
    // nothing from it on the next.
    const uint32_t seed = uint32_t(o.seed + uint64_t(g) * uint64_t(o.games));
    const auto generationStart = std::chrono::steady_clock::now();
    auto elapsed = [](std::chrono::steady_clock::time_point t) {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    };
    auto show = [&](int64_t done) {
      if (!terminal) return;
      const double per = g > first ? elapsed(begin) / (g - first) : 0;
      const std::string left = per > 0 ? ", about " + Minutes(per * (o.generations - g) - elapsed(generationStart)) + " left" : "";
      std::fprintf(stderr, "\rgeneration %d/%d: tables %" PRId64 "/%d, best so far %.1f lines%s   ", g + 1,
                   o.generations, done, o.population, s.bestValue, left.c_str());
      std::fflush(stderr);
    };
    std::vector<int64_t> lines;
    bool writeFailed = false;
    const BatchEnd end = o.jobsDir.empty()
                             ? PlayBatch(tables, seed, o.games, threads, &lines, show)
                             : EvaluateThroughFiles(tables, o, g, seed, &lines, terminal, &writeFailed);
    if (terminal) std::fputc('\n', stderr);
    // Nothing of the broken generation is kept. s changes only after a whole batch, so a resumed
    // run draws the same tables and plays them again.
    if (end == BatchEnd::Interrupted) {
      std::printf("interrupted in generation %d; %s holds the %d generations done\n", g + 1, o.checkpoint.c_str(), g);
      return ExitInterrupted;
    }
    if (end == BatchEnd::NoMemory) {
      // Both formats hold one %s so that a single call serves; the memory message gets an empty
      // string for it.
      std::fprintf(stderr, writeFailed ? "stakko-selfplay: cannot write the job files in %s\n"
                                       : "stakko-selfplay: not enough memory for the games%s\n",
                   writeFailed ? o.jobsDir.c_str() : "");
      return ExitFailed;
    }

    std::vector<size_t> order(tables.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts table numbers, most lines first, and leaves the tables where they are: lines of 50,
    // 80, 80 give the order 1, 2, 0. Being stable, it keeps ties in drawing order, so the elite is
    // the same however the games were spread over threads.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lines[a] > lines[b]; });
    double sum = 0;
    for (int64_t l : lines) sum += double(l);
    const double top = double(lines[order[0]]) / o.games;
    // A tie keeps the earlier table, as only a higher value replaces it.
    if (top > s.bestValue) {
      s.bestValue = top;
      s.best = tables[order[0]].weights;
      s.bestGeneration = g + 1;
    }
    // With noise 10 and a fall over 20 generations this is 9.5 after the first, 5 after the tenth
    // and 0 from the twentieth on. The max matters because the value is squared below, which would
    // make a negative one grow again.
    const double noise = o.noise * std::max(0.0, 1.0 - double(g + 1) / o.noiseFall);
    double eliteMean = 0;
    for (int32_t f = 0; f < Features; ++f) {
      double m = 0, v = 0;
      for (int32_t e = 0; e < o.elite; ++e) m += double(tables[order[size_t(e)]].weights.weight[f]);
      m /= o.elite;
      for (int32_t e = 0; e < o.elite; ++e) {
        const double d = double(tables[order[size_t(e)]].weights.weight[f]) - m;
        v += d * d;
      }
      s.mean[f] = m;
      // Variances add, so a spread of 3 among the elite and a noise of 4 make a deviation of 5.
      // With an elite of 1 the spread is 0 and the noise alone keeps the next draw from repeating
      // one table.
      s.deviation[f] = std::sqrt(v / o.elite + noise * noise);
    }
    for (int32_t e = 0; e < o.elite; ++e) eliteMean += double(lines[order[size_t(e)]]);
    // Set before the checkpoint is written, after the refit: the file then holds the new mean and
    // deviation together with the number of the generation to go on with.
    s.generation = g + 1;
    if (!WriteWhole(o.checkpoint, FormatCheckpoint(setup, o, s))) {
      std::fprintf(stderr, "stakko-selfplay: cannot write the checkpoint %s: %s\n", o.checkpoint.c_str(),
                   std::strerror(errno));
      return ExitFailed;
    }
    std::printf("generation %d/%d: best %.1f, elite %.1f, mean %.1f lines a game; %.1f s\n", g + 1, o.generations,
                top, eliteMean / o.elite / o.games, sum / double(lines.size()) / o.games, elapsed(generationStart));
    std::fflush(stdout);
  }
  // A checkpoint that already has its generations done skips the loop and comes straight here, so
  // the tables can be written again without playing.
  std::ostringstream run, best;
  run << "stakko-selfplay --tune on " << setup.columns << "x" << setup.rows << ", look-ahead "
      << (setup.lookAhead ? "on" : "off");
  best << run.str() << ": the best table of " << o.generations << " generations of " << o.population
       << " (generation " << s.bestGeneration << ", " << s.bestValue << " lines a game on its " << o.games
       << " seeds)";
  if (!WriteTable(o.out, s.best, best.str())) return ExitFailed;
  std::printf("best table (%.1f lines a game, generation %d) written to %s\n", s.bestValue, s.bestGeneration,
              o.out.c_str());
  if (o.mean.empty()) return 0;
  // The mean has the luck of no single draw in it: measured on held-out
  // seeds it has done better than the best table.
  StrongWeights mean{};
  // Rounded and clamped as in DrawTables, since the mean is a fraction and the weights are whole
  // numbers.
  for (int32_t f = 0; f < Features; ++f)
    mean.weight[f] = int64_t(std::clamp(std::round(s.mean[f]), double(-MaxStrongWeight), double(MaxStrongWeight)));
  if (!WriteTable(o.mean, mean, run.str() + ": the mean after " + std::to_string(s.generation) + " generations"))
    return ExitFailed;
  std::printf("mean table written to %s\n", o.mean.c_str());
  return 0;
}

// Plays one job file, as EvaluateThroughFiles writes it, and puts the result beside it. The tuner
// and this run share nothing but the directory.
int RunEvaluate(const char* path, int32_t threads) {
  std::string text;
  if (!ReadWhole(path, &text)) {
    std::fprintf(stderr, "stakko-selfplay: cannot read the job %s: %s\n", path, std::strerror(errno));
    return ExitUnreadable;
  }
  GameSetup setup;
  setup.strong = true;
  setup.weights = {};
  // -1 means not read yet. The ranges below let no negative number in, so a value still below 0
  // after the loop is a missing line.
  int64_t generation = -1, table = -1, seed = -1, games = -1;
  std::istringstream lines(text);
  std::string line;
  for (int32_t number = 1; std::getline(lines, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string key, word;
    in >> key;
    bool known = false;
    if (ReadSetupLine(key, in, &setup, &known)) continue;
    bool ok = !known;
    if (ok) {
      in >> word;
      if (key == "generation") ok = ParseInteger(word.c_str(), 0, INT32_MAX, &generation);
      else if (key == "table") ok = ParseInteger(word.c_str(), 0, INT32_MAX, &table);
      else if (key == "seed") ok = ParseInteger(word.c_str(), 0, UINT32_MAX, &seed);
      else if (key == "games") ok = ParseInteger(word.c_str(), 1, 1000000, &games);
      else ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "stakko-selfplay: %s:%d: cannot read \"%s\"\n", path, number, line.c_str());
      return ExitUnreadable;
    }
  }
  // ReadSetupLine takes the sides one at a time and asks only for at least 4, so whether the board
  // as a whole fits is checked here.
  if (generation < 0 || table < 0 || seed < 0 || games < 0 || !BoardSizeFits(setup.columns, setup.rows)) {
    std::fprintf(stderr, "stakko-selfplay: %s is not a whole job\n", path);
    return ExitUnreadable;
  }
  const std::vector<GameSetup> tables(1, setup);
  std::vector<int64_t> total;
  // A batch of one table, with nothing to show. No thread count given means one thread here, where
  // RunTune takes the number of processors.
  const BatchEnd end = PlayBatch(tables, uint32_t(seed), int32_t(games), threads > 0 ? threads : 1, &total,
                                 [](int64_t) {});
  if (end == BatchEnd::Interrupted) return ExitInterrupted;
  if (end == BatchEnd::NoMemory) {
    std::fprintf(stderr, "stakko-selfplay: not enough memory for the games of %s\n", path);
    return ExitFailed;
  }
  std::string result = path;
  // "g4-t12.job" becomes "g4-t12.result", the name the tuner looks for; a path with another ending
  // just gets ".result" added.
  if (result.size() > 4 && result.compare(result.size() - 4, 4, ".job") == 0) result.resize(result.size() - 4);
  result += ".result";
  char json[256];
  // ReadResult scans the first four keys in this order, so they must stay as they are; new ones
  // can only go after the lines.
  std::snprintf(json, sizeof json,
                "{\"generation\": %" PRId64 ", \"table\": %" PRId64 ", \"games\": %" PRId64 ", \"lines\": %" PRId64
                ", \"seed\": %" PRId64 ", \"mean\": %.3f}\n",
                generation, table, games, total[0], seed, double(total[0]) / double(games));
  if (!WriteWhole(result, json)) {
    std::fprintf(stderr, "stakko-selfplay: cannot write %s: %s\n", result.c_str(), std::strerror(errno));
    return ExitFailed;
  }
  return 0;
}
