/*
 * Turns jobs, results and checkpoints into text and back. A writer streams its lines in a fixed
 * order; its reader lists the same keys as rules, has ReadKeyText hold the text to them, takes the
 * values within ranges and then makes the checks that span several values. Jobs and checkpoints
 * share one block for the game setup, so FormatSetup, AddSetupRules and TakeSetup have to change
 * together. A reader stops at its first failure and returns false.
 */
#include "tools/selfplay/tune_files.h"

#include <climits>
#include <cstdio>
#include <sstream>
#include <vector>

#include "platform/key_values.h"
#include "rules/settings.h"

namespace {

constexpr int32_t Features = StrongFeatureCount;
const std::string WeightPrefix = "weight ";

// The game setup, every field of it, so that a job or a checkpoint plays
// exactly the games of the run that wrote it.
std::string FormatSetup(const GameSetup& s) {
  std::ostringstream o;
  o << "columns " << s.columns << "\nrows " << s.rows << "\nlevel " << s.level << "\nlook-ahead " << s.lookAhead
    << "\nbreadth " << s.lookAheadBreadth << "\nmax-pieces " << s.maxPieces << "\npacing "
    << (s.oneAStep ? "steps" : "fast") << "\nlag " << s.lag << "\n";
  for (int32_t f = 0; f < Features; ++f)
    o << WeightPrefix << StrongFeatureNames[f] << " " << s.weights.weight[f] << "\n";
  return o.str();
}

// Adds to the caller's own rules, so that one ReadKeyText call checks the whole text, setup and
// all. In a rule the number is how many values follow the key, and true makes the key required.
void AddSetupRules(std::vector<KeyRule>* rules) {
  for (const char* key : {"columns", "rows", "level", "look-ahead", "breadth", "max-pieces", "pacing", "lag"})
    rules->push_back({key, 1, true});
  for (const KeyRule& r : StrongWeightRules(WeightPrefix, true)) rules->push_back(r);
}

// Reads the setup from text that ReadKeyText has already passed. Most numbers land in 64-bit
// locals and are narrowed at the end, after every check; max-pieces and the weights go straight
// into *s, which can therefore be partly changed when this returns false.
bool TakeSetup(const KeyText& t, GameSetup* s, std::string* why) {
  int64_t columns = 0, rows = 0, level = 0, lookAhead = 0, breadth = 0, lag = 0;
  if (!KeyNumber(t, "columns", 0, 4, INT32_MAX, &columns, why) || !KeyNumber(t, "rows", 0, 4, INT32_MAX, &rows, why) ||
      !KeyNumber(t, "level", 0, 0, 16, &level, why) || !KeyNumber(t, "look-ahead", 0, 0, 1, &lookAhead, why) ||
      !KeyNumber(t, "breadth", 0, 1, MaxLookAheadBreadth, &breadth, why) ||
      !KeyNumber(t, "max-pieces", 0, 0, INT64_MAX, &s->maxPieces, why) ||
      !KeyNumber(t, "lag", 0, 0, INT32_MAX, &lag, why) || !TakeStrongWeights(t, WeightPrefix, &s->weights, why))
    return false;
  const std::string pacing = KeyWord(t, "pacing", 0);
  if (pacing != "fast" && pacing != "steps") {
    *why = KeyError(t, "pacing", "\"" + pacing + "\" is neither fast nor steps");
    return false;
  }
  // Columns and rows can each be in range and still make too large a board together, so the pair
  // is checked once both are known; the message points at the rows line.
  if (!BoardSizeFits(int32_t(columns), int32_t(rows))) {
    *why = KeyError(t, "rows", "a board of " + std::to_string(columns) + " x " + std::to_string(rows) +
                                   " cells is too large");
    return false;
  }
  s->columns = int32_t(columns), s->rows = int32_t(rows), s->level = int32_t(level);
  s->lookAhead = lookAhead != 0, s->lookAheadBreadth = int32_t(breadth), s->lag = int32_t(lag);
  s->oneAStep = pacing == "steps";
  // No key carries this: the text holds weights of the strong evaluation, so a setup read from it
  // always uses them.
  s->strong = true;
  return true;
}

// Fields of int32_t or uint32_t read through one 64-bit number.
struct NumberField {
  const char* key;
  int64_t low, high;
  int64_t value = 0;
};

// Fills the values in the order of the list, not of the text. The callers pick them out again by
// index, so a field inserted in a list shifts each n[...] after it.
bool TakeNumbers(const KeyText& t, std::vector<NumberField>* fields, std::string* why) {
  for (NumberField& f : *fields)
    if (!KeyNumber(t, f.key, 0, f.low, f.high, &f.value, why)) return false;
  return true;
}

std::vector<KeyRule> Rules(std::initializer_list<const char*> keys) {
  std::vector<KeyRule> rules;
  for (const char* k : keys) rules.push_back({k, 1, true});
  return rules;
}

// The figures a result must share with its job, at their lines.
bool SameAs(const KeyText& t, const char* key, int64_t found, int64_t want, std::string* why) {
  // Both sides are 64-bit, so a seed above INT32_MAX compares as it is. With key games, found 20
  // and want 50, the message reads "games 20, not the job's 50".
  if (found == want) return true;
  *why = KeyError(t, key, std::string(key) + " " + std::to_string(found) + ", not the job's " + std::to_string(want));
  return false;
}

}  // namespace

std::string FormatJob(const TuneJob& job) {
  std::ostringstream o;
  o << "# stakko-selfplay --evaluate this file\ngeneration " << job.generation << "\ntable " << job.table
    << "\nseed " << job.seed << "\ngames " << job.games << "\n"
    << FormatSetup(job.setup);
  return o.str();
}

bool ReadJob(const std::string& file, const std::string& text, TuneJob* job, std::string* why) {
  std::vector<KeyRule> rules = Rules({"generation", "table", "seed", "games"});
  AddSetupRules(&rules);
  KeyText t;
  std::vector<NumberField> n = {{"generation", 0, INT32_MAX}, {"table", 0, INT32_MAX}, {"seed", 0, UINT32_MAX},
                                {"games", 1, 1000000}};
  if (!ReadKeyText(file, text, rules, &t, why) || !TakeNumbers(t, &n, why) || !TakeSetup(t, &job->setup, why))
    return false;
  job->generation = int32_t(n[0].value), job->table = int32_t(n[1].value);
  job->seed = uint32_t(n[2].value), job->games = int32_t(n[3].value);
  return true;
}

std::string FormatResult(const TuneResult& r) {
  char mean[64];
  // Three decimals for people to read: 1234 lines in 20 games give 61.700. The division needs
  // games above 0, which ReadJob's lower bound of 1 ensures for a job read from a file.
  std::snprintf(mean, sizeof mean, "%.3f", double(r.lines) / double(r.games));
  std::ostringstream o;
  o << "# stakko-selfplay --evaluate result\ngeneration " << r.generation << "\ntable " << r.table << "\nseed "
    << r.seed << "\ngames " << r.games << "\nlines " << r.lines << "\nmean " << mean << "\n";
  return o.str();
}

bool ReadResult(const std::string& file, const std::string& text, const TuneResult& want, int64_t* lines,
                std::string* why) {
  KeyText t;
  std::vector<NumberField> n = {{"generation", 0, INT32_MAX}, {"table", 0, INT32_MAX}, {"seed", 0, UINT32_MAX},
                                {"games", 1, 1000000}, {"lines", 0, INT64_MAX}};
  double mean = 0;
  // The mean has to be there and be a number from 0 to 1e300, but it goes no further; the caller
  // gets the whole-number lines. *lines is written only after the four figures have matched the
  // job's.
  if (!ReadKeyText(file, text, Rules({"generation", "table", "seed", "games", "lines", "mean"}), &t, why) ||
      !TakeNumbers(t, &n, why) || !KeyReal(t, "mean", 0, 0, 1e300, &mean, why) ||
      !SameAs(t, "generation", n[0].value, want.generation, why) || !SameAs(t, "table", n[1].value, want.table, why) ||
      !SameAs(t, "seed", n[2].value, want.seed, why) || !SameAs(t, "games", n[3].value, want.games, why))
    return false;
  *lines = n[4].value;
  return true;
}

std::string FormatCheckpoint(const GameSetup& setup, const TuneRun& run, const CemState& s) {
  std::ostringstream c;
  // Seventeen significant digits bring a double back exactly, so a resumed run goes on from the
  // same means and deviations the checkpoint was written from.
  c.precision(17);
  const CemSettings& cem = run.cem;
  c << "# stakko-selfplay --tune checkpoint; go on with --resume\n"
    << "generation " << s.generation << "\ngenerations " << run.generations << "\npopulation " << cem.population
    << "\nelite " << cem.elite << "\ngames " << run.games << "\nseed " << cem.seed << "\nspread " << cem.spread
    << "\nnoise " << cem.noise << "\nnoise-fall " << cem.noiseFall << "\n"
    << FormatSetup(setup);
  // Mean, deviation and best are each one line of bare numbers in feature order, without names, so
  // reordering the features would give an older checkpoint's numbers to the wrong ones.
  c << "mean";
  for (double m : s.mean) c << " " << m;
  c << "\ndeviation";
  for (double d : s.deviation) c << " " << d;
  c << "\nbest-value " << s.bestValue << "\nbest-generation " << s.bestGeneration << "\nbest";
  for (int64_t w : s.best.weight) c << " " << w;
  c << "\n";
  return c.str();
}

bool ReadCheckpoint(const std::string& file, const std::string& text, GameSetup* setup, TuneRun* run, CemState* s,
                    std::string* why) {
  std::vector<KeyRule> rules = Rules({"generation", "generations", "population", "elite", "games", "seed", "spread",
                                      "noise", "noise-fall", "best-value", "best-generation"});
  AddSetupRules(&rules);
  for (const char* key : {"mean", "deviation", "best"}) rules.push_back({key, Features, true});
  KeyText t;
  std::vector<NumberField> n = {{"generation", 0, INT32_MAX},  {"generations", 1, INT32_MAX},
                                {"population", 2, 100000},     {"elite", 1, 100000},
                                {"games", 1, 1000000},         {"seed", 0, UINT32_MAX},
                                {"noise-fall", 1, INT32_MAX},  {"best-generation", 0, INT32_MAX}};
  // Read into a local so that *s changes only when the whole checkpoint is accepted; *run and
  // *setup are filled as the reading goes and may be partly new after a failure.
  CemState state;
  CemSettings& cem = run->cem;
  if (!ReadKeyText(file, text, rules, &t, why) || !TakeNumbers(t, &n, why) ||
      !KeyReal(t, "spread", 0, 0, 1e9, &cem.spread, why) || !KeyReal(t, "noise", 0, 0, 1e9, &cem.noise, why) ||
      !KeyReal(t, "best-value", 0, -1, 1e300, &state.bestValue, why) || !TakeSetup(t, setup, why))
    return false;
  for (int32_t f = 0; f < Features; ++f)
    if (!KeyReal(t, "mean", size_t(f), -1e300, 1e300, &state.mean[f], why) ||
        !KeyReal(t, "deviation", size_t(f), 0, 1e300, &state.deviation[f], why) ||
        !KeyNumber(t, "best", size_t(f), -MaxStrongWeight, MaxStrongWeight, &state.best.weight[f], why))
      return false;
  state.generation = int32_t(n[0].value);
  run->generations = int32_t(n[1].value);
  cem.population = int32_t(n[2].value), cem.elite = int32_t(n[3].value);
  run->games = int32_t(n[4].value), cem.seed = uint32_t(n[5].value), cem.noiseFall = int32_t(n[6].value);
  state.bestGeneration = int32_t(n[7].value);
  // Each passed its own range, yet the two can disagree: elite 30 with population 20 is within 1
  // to 100000 and 2 to 100000 but is refused here.
  if (cem.elite > cem.population) {
    *why = KeyError(t, "elite", "elite " + std::to_string(cem.elite) + " is more than the population " +
                                    std::to_string(cem.population));
    return false;
  }
  *s = state;
  return true;
}
