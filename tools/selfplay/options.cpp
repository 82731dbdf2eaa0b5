/*
 * Turns the command line into HarnessOptions and prints the help, both from one table of options.
 * ParseHarnessOptions first pairs each argument with its table row, then works out which run is
 * meant, sets that run's defaults, and only then lets Apply check and store the values in the
 * order given. The order matters, because the run decides both the defaults and which options are
 * allowed. Checks that involve two values come last, once every option is in place.
 */
#include "tools/selfplay/options.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/program.h"
#include "platform/utility.h"
#include "rules/settings.h"

namespace {

constexpr int ExitBadArguments = 5;

// Answered: taken before the others are read (platform/program.h), listed for the help.
enum class Kind { Heading, Answered, Switch, Whole, Real, Text, Pacing };

// The runs an option belongs to.
constexpr unsigned Play = 1, Tune = 2, Resume = 4, Evaluate = 8, Any = 15;

struct Option {
  const char* name;   // "--columns"; a heading's text for Kind::Heading
  const char* value;  // its value in the help ("N"), or nullptr
  Kind kind;
  int64_t low, high;  // a whole number's range (a real's too)
  // A mask of the run bits above; ParseHarnessOptions refuses the option when the bit of the
  // chosen run is not in it.
  unsigned runs;
  const char* help;
};

// The order here is the order of the help. A new option needs a row and, to have any effect, a
// branch in Apply under the same name. Ranges and defaults inside the help texts are plain words,
// so a change to low, high or a default must be repeated there.
const Option Options[] = {
    {"The games (played here, or each tuning table's):", nullptr, Kind::Heading, 0, 0, 0, nullptr},
    {"--columns", "N", Kind::Whole, 4, INT32_MAX, Play | Tune, "board width, at least 4 (10)"},
    {"--rows", "N", Kind::Whole, 4, INT32_MAX, Play | Tune, "board height, at least 4 (25; 14 with --tune)"},
    {"--level", "N", Kind::Whole, 0, 16, Play | Tune, "level at the start of each game, 0..16 (3)"},
    {"--games", "N", Kind::Whole, 1, 1000000, Play | Tune,
     "games to play, 1..1000000 (10); with --tune a table's (20)"},
    {"--seed", "N", Kind::Whole, 0, UINT32_MAX, Play | Tune,
     "seed of game 1, 0..4294967295; game i plays from seed + i - 1 (1); with --tune generation g "
     "plays from seed + g x games (1000000)"},
    {"--look-ahead", nullptr, Kind::Switch, 0, 0, Play | Tune,
     "judge each placement by the best follow-up of every piece"},
    {"--strong", nullptr, Kind::Switch, 0, 0, Play | Tune,
     "value placements by the strong evaluation, among those the moves reach (always with --tune)"},
    {"--pacing", "fast|steps", Kind::Pacing, 0, 0, Play | Tune, "moves all at once, or one a fall step (fast)"},
    {"--lag", "N", Kind::Whole, 0, INT32_MAX, Play | Tune,
     "the first move comes N fall steps after the piece enters, 0..2147483647 (0)"},
    {"--weights", "FILE", Kind::Text, 0, 0, Play | Tune,
     "the strong evaluation's weights: a weights file, or bcts (the built-in table); with --tune the first mean"},
    {"--breadth", "K", Kind::Whole, 1, MaxLookAheadBreadth, Play | Tune,
     "the strong look-ahead expands the K best placements, 1..64 (12)"},
    {"--max-pieces", "N", Kind::Whole, 0, INT64_MAX, Play | Tune, "end a game after N pieces, 0 = never (100000)"},
    {"--jobs", "N", Kind::Whole, 1, 4096, Any,
     "games in parallel, 1..4096, one thread each (the processors; 1 with --evaluate)"},
    {"What a run of games here writes:", nullptr, Kind::Heading, 0, 0, 0, nullptr},
    {"--plot", "FILE.svg", Kind::Text, 0, 0, Play, "write a histogram of lines per game"},
    {"--json", "FILE", Kind::Text, 0, 0, Play,
     "write the summary and every game's result as JSON (- = standard output)"},
    {"--list", nullptr, Kind::Switch, 0, 0, Play, "print one line per game"},
    {"Tuning the strong weights (the noisy cross-entropy method):", nullptr, Kind::Heading, 0, 0, 0, nullptr},
    {"--tune", nullptr, Kind::Switch, 0, 0, Tune | Resume,
     "learn the weights, on 10 x 14 unless --rows says otherwise"},
    {"--population", "N", Kind::Whole, 2, 100000, Tune, "tables a generation, 2..100000 (100)"},
    {"--elite", "N", Kind::Whole, 1, 100000, Tune,
     "the best tables, which refit the distribution, at most the population (10)"},
    {"--generations", "N", Kind::Whole, 1, INT32_MAX, Tune | Resume,
     "generations in all; with --resume the run goes on to N (50)"},
    {"--spread", "S", Kind::Real, 0, 1000000000, Tune, "the first standard deviation of every weight, 0..1e9 (1000)"},
    {"--noise", "Z", Kind::Real, 0, 1000000000, Tune, "added to each deviation, 0..1e9 (300), falling linearly"},
    {"--noise-fall", "N", Kind::Whole, 1, INT32_MAX, Tune, "to 0 over N generations (50)"},
    {"--checkpoint", "FILE", Kind::Text, 0, 0, Tune | Resume,
     "rewritten whole after every generation (tune.checkpoint)"},
    {"--resume", "FILE", Kind::Text, 0, 0, Tune | Resume,
     "go on with the tuning run of a checkpoint: its games and its method"},
    {"--out", "FILE", Kind::Text, 0, 0, Tune | Resume, "the best table, as a weights file, at the end (tuned.weights)"},
    {"--mean", "FILE", Kind::Text, 0, 0, Tune | Resume, "also the last generation's mean table, at the end (none)"},
    {"--jobs-dir", "DIR", Kind::Text, 0, 0, Tune | Resume,
     "play nothing here: write each table as a job file DIR/gG-tT.job and wait for its DIR/gG-tT.result"},
    {"--evaluate", "JOB", Kind::Text, 0, 0, Evaluate,
     "play one job file of a --jobs-dir run and write its result beside it"},
    {"And:", nullptr, Kind::Heading, 0, 0, 0, nullptr},
    {"--help, -h", nullptr, Kind::Answered, 0, 0, Any, "print this text"},
    {"--version", nullptr, Kind::Answered, 0, 0, Any, "print the version"},
};

// Matches the whole name only, so neither a shortened name nor "--rows=20" is found. The result
// points into the static table, which is why Given can keep it.
const Option* Find(const char* name) {
  for (const Option& o : Options)
    if (o.kind != Kind::Heading && o.kind != Kind::Answered && std::strcmp(o.name, name) == 0) return &o;
  return nullptr;
}

// An option as given: its rule and its value.
struct Given {
  // Never null: an argument without a row ends the parse before a Given is made.
  const Option* option;
  // Points into argv, not to a copy. Null for a switch, and for an option that ends the command
  // line without its value.
  const char* value;
};

// Why an option cannot go with the run asked for.
void SayNotForThisRun(const Option& o, HarnessRun run) {
  const char* name = ProgramName();
  switch (run) {
    case HarnessRun::Play:
      std::fprintf(stderr, "%s: %s is an option of %s (see --help)\n", name, o.name,
                   o.runs & Evaluate ? "--evaluate" : "--tune");
      break;
    case HarnessRun::Tune: std::fprintf(stderr, "%s: %s cannot go with --tune\n", name, o.name); break;
    case HarnessRun::Resume:
      std::fprintf(stderr, "%s: %s cannot go with --resume: the checkpoint holds the run's games and method\n", name,
                   o.name);
      break;
    case HarnessRun::Evaluate:
      std::fprintf(stderr, "%s: %s cannot go with --evaluate: the job holds its games\n", name, o.name);
      break;
  }
}

// Evaluate is returned after the switch so that every path returns a value.
unsigned RunBit(HarnessRun run) {
  switch (run) {
    case HarnessRun::Play: return Play;
    case HarnessRun::Tune: return Tune;
    case HarnessRun::Resume: return Resume;
    case HarnessRun::Evaluate: break;
  }
  return Evaluate;
}

// Takes one option's value into the options; false with the reason written.
bool Apply(const Given& g, HarnessOptions* o) {
  const Option& rule = *g.option;
  const std::string a = rule.name;
  int64_t n = 0;
  double real = 0;
  bool ok = true;
  switch (rule.kind) {
    case Kind::Whole: ok = ParseWholeNumber(g.value, rule.low, rule.high, &n); break;
    case Kind::Real: ok = ParseRealNumber(g.value, double(rule.low), double(rule.high), &real); break;
    case Kind::Pacing: ok = g.value && (!std::strcmp(g.value, "fast") || !std::strcmp(g.value, "steps")); break;
    // Switches need no value; a text needs one to be present, though an empty one passes. What the
    // text names is not looked at here.
    default: ok = rule.kind == Kind::Switch || g.value != nullptr; break;
  }
  if (!ok) {
    const char* value = g.value;
    // The tail is left out when no value was given. "--rows 3" ends in: needs a number,
    // 4..2147483647, not "3".
    if (rule.kind == Kind::Whole || rule.kind == Kind::Real)
      std::fprintf(stderr, "%s: %s needs a number, %" PRId64 "..%" PRId64 "%s%s%s\n", ProgramName(), rule.name,
                   rule.low, rule.high, value ? ", not \"" : "", value ? value : "", value ? "\"" : "");
    else
      std::fprintf(stderr, "%s: %s needs %s\n", ProgramName(), rule.name,
                   rule.kind == Kind::Pacing ? "fast or steps" : "a value");
    return false;
  }
  GameSetup& s = o->setup;
  TuneOptions& t = o->tuning;
  CemSettings& cem = t.run.cem;
  // The narrowing casts rely on the ranges in the table: a row whose high went past the field's
  // type would be cut short here without a message. --games and --max-pieces are passed on as
  // 64-bit values. --generations also sets a flag, so a given count can be told from the default.
  // --tune has no branch because ParseHarnessOptions has already acted on it when it chose the
  // run.
  if (a == "--columns") s.columns = int32_t(n);
  else if (a == "--rows") s.rows = int32_t(n);
  else if (a == "--level") s.level = int32_t(n);
  else if (a == "--games") o->games = n;
  else if (a == "--seed") o->seed = uint32_t(n);
  else if (a == "--look-ahead") s.lookAhead = true;
  else if (a == "--strong") s.strong = true;
  else if (a == "--pacing") s.oneAStep = !std::strcmp(g.value, "steps");
  else if (a == "--lag") s.lag = int32_t(n);
  else if (a == "--weights") o->weights = g.value;
  else if (a == "--breadth") s.lookAheadBreadth = int32_t(n);
  else if (a == "--max-pieces") s.maxPieces = n;
  else if (a == "--jobs") o->jobs = int32_t(n);
  else if (a == "--plot") o->plot = g.value;
  else if (a == "--json") o->json = g.value;
  else if (a == "--list") o->list = true;
  else if (a == "--population") cem.population = int32_t(n);
  else if (a == "--elite") cem.elite = int32_t(n);
  else if (a == "--generations") t.run.generations = int32_t(n), t.generationsGiven = true;
  else if (a == "--spread") cem.spread = real;
  else if (a == "--noise") cem.noise = real;
  else if (a == "--noise-fall") cem.noiseFall = int32_t(n);
  else if (a == "--checkpoint") t.checkpoint = g.value;
  else if (a == "--resume") t.resume = g.value;
  else if (a == "--out") t.out = g.value;
  else if (a == "--mean") t.mean = g.value;
  else if (a == "--jobs-dir") t.jobsDir = g.value;
  else if (a == "--evaluate") o->evaluate = g.value;
  return true;
}

}  // namespace

std::string HarnessHelp() {
  // Help texts start after 20 characters and lines end by 79, which leaves 59 for the text.
  constexpr size_t Indent = 20, Width = 79;
  std::string help = "usage: stakko-selfplay [options]\n";
  for (const Option& o : Options) {
    if (o.kind == Kind::Heading) {
      help += std::string("\n") + o.name + "\n";
      continue;
    }
    std::string line = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
    // The label needs at least one blank before the text. "  --checkpoint FILE" has 19 characters
    // and just fits; "  --pacing fast|steps" has 21, so it gets a line of its own and the text
    // starts on the next.
    if (line.size() + 1 > Indent) help += line + "\n", line.clear();
    line.resize(Indent, ' ');
    // The text, its words wrapped under each other.
    for (const char* at = o.help; *at;) {
      const char* end = std::strchr(at, ' ');
      const size_t n = end ? size_t(end - at) : std::strlen(at);
      // The second test keeps the first word of a line in place even if it is too long, so no line
      // holding only the indent is written.
      if (line.size() + n > Width && line.size() > Indent) {
        line.pop_back();  // the blank before the word
        help += line + "\n";
        line.assign(Indent, ' ');
      }
      line.append(at, n);
      at += n;
      // The blank is added only when more text follows, so the last line has none at its end, and
      // a line that gets wrapped always ends in the blank removed above.
      if (*at) line += ' ', ++at;
    }
    help += line + "\n";
  }
  help +=
      "\nExit code 0 after the games, 5 for wrong arguments, 10 for a weights file,\n"
      "job or checkpoint that cannot be read, 20 when memory is short or a file\n"
      "cannot be written, 130 after Ctrl-C. Manual: man 1 stakko-selfplay.\n";
  return help;
}

// Returns 0 to go on, -1 once the help is printed, or the exit code for bad arguments with the
// reason on stderr. After a failure the options may be partly filled.
int ParseHarnessOptions(int argc, char** argv, HarnessOptions* o) {
  std::vector<Given> given;
  for (int i = 1; i < argc; ++i) {
    // Handled here because Find passes over the help row, whose name "--help, -h" is made for
    // display and equals no single argument.
    if (!std::strcmp(argv[i], "-h")) {
      std::fputs(HarnessHelp().c_str(), stdout);
      return -1;
    }
    const Option* rule = Find(argv[i]);
    if (!rule) {
      std::fprintf(stderr, "%s: unknown option %s (see --help)\n", ProgramName(), argv[i]);
      return ExitBadArguments;
    }
    // Every kind but a switch takes the next argument, whatever it looks like: "--out --list"
    // names a file "--list". A value missing at the end is stored as null and reported later by
    // Apply, so an option that does not suit the run is refused for that reason first.
    const bool takesValue = rule->kind != Kind::Switch;
    given.push_back({rule, takesValue && i + 1 < argc ? argv[i + 1] : nullptr});
    if (takesValue && i + 1 < argc) ++i;
  }
  // Evaluate outranks Resume, and Resume outranks Tune, in whatever order they are given. "--tune
  // --resume FILE" and "--resume FILE --tune" both resume, while --tune beside --evaluate is
  // refused below because its row lacks the Evaluate bit.
  for (const Given& g : given) {
    const std::string a = g.option->name;
    if (a == "--evaluate") o->run = HarnessRun::Evaluate;
    else if (a == "--resume" && o->run != HarnessRun::Evaluate) o->run = HarnessRun::Resume;
    else if (a == "--tune" && o->run == HarnessRun::Play) o->run = HarnessRun::Tune;
  }
  // Defaults must be in place before the values are applied. Taken in a single pass, "--rows 20
  // --tune" would end with 14 rows instead of 20.
  o->setup.maxPieces = 100000;
  if (o->run == HarnessRun::Tune || o->run == HarnessRun::Resume) {  // its own defaults: a small board, new seeds
    o->setup.strong = true;
    o->setup.rows = 14;
    // --seed and --games write to the same two fields in both kinds of run, so the tuning defaults
    // are brought here first and the outcome is copied back at the end.
    o->seed = o->tuning.run.cem.seed;
    o->games = o->tuning.run.games;
  }
  // Works in the order given, so the first wrong option is the one reported, and of a repeated
  // option the last value stands.
  for (const Given& g : given) {
    if (!(g.option->runs & RunBit(o->run))) {
      SayNotForThisRun(*g.option, o->run);
      return ExitBadArguments;
    }
    if (!Apply(g, o)) return ExitBadArguments;
  }
  const CemSettings& cem = o->tuning.run.cem;
  // Each value can be in range and the pair still wrong: "--population 5" alone fails against the
  // default elite of 10. Equal values pass. Resume is left out because it accepts neither option.
  if (o->run == HarnessRun::Tune && cem.elite > cem.population) {
    std::fprintf(stderr, "%s: --elite %d is more than --population %d\n", ProgramName(), cem.elite, cem.population);
    return ExitBadArguments;
  }
  // The table allows each side up to INT32_MAX, so only the two together show whether the board is
  // too large.
  if (!BoardSizeFits(o->setup.columns, o->setup.rows)) {
    std::fprintf(stderr, "%s: a board of %d x %d cells is too large\n", ProgramName(), o->setup.columns,
                 o->setup.rows);
    return ExitBadArguments;
  }
  // The cast loses nothing for a given --games, which its row limits to 1000000.
  o->tuning.run.games = int32_t(o->games);
  o->tuning.run.cem.seed = o->seed;
  o->tuning.threads = o->jobs;
  return 0;
}
