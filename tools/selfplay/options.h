// stakko-selfplay's command line: one table of its options, each with the
// runs it belongs to (games played here, a tuning run afresh, one resumed,
// one job evaluated), which gives both the parsing and the help. An option
// that belongs to another kind of run than the one asked for is refused,
// naming it, rather than left to do nothing.
#pragma once
#include <cstdint>
#include <string>

#include "tools/selfplay/play.h"
#include "tools/selfplay/tune.h"

// What the command line asks for.
enum class HarnessRun { Play, Tune, Resume, Evaluate };

struct HarnessOptions {
  HarnessRun run = HarnessRun::Play;  // output
  GameSetup setup;                    // output: the games (with --tune its defaults: 10 x 14)
  int64_t games = 10;                 // output: games to play, or games a table
  uint32_t seed = 1;
  int32_t jobs = 0;                   // output: 0 = the processors
  const char* plot = nullptr;
  const char* json = nullptr;
  bool list = false;
  const char* weights = nullptr;      // output: --weights, a file or "bcts"
  const char* evaluate = nullptr;     // output: --evaluate's job file
  TuneOptions tuning;                 // output: --tune's and --resume's own
};

// The help text, every option with its values and defaults.
std::string HarnessHelp();

// Fills options from the command line: 0 to go on, else the exit code (5)
// once the reason is written, or -1 after printing the help for -h.
int ParseHarnessOptions(int argc, char** argv, HarnessOptions* options);
