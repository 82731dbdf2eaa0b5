// The tuner of the strong evaluation's weights: the noisy cross-entropy
// method over weight tables, each table valued by the mean lines of seeded
// games, locally on threads or through job files any runner can spread
// over machines; and the evaluation of one such job file.
#pragma once
#include <cstdint>
#include <string>

#include "tools/selfplay/play.h"

struct TuneOptions {
  int32_t population = 100;      // input: tables a generation
  int32_t elite = 10;            // input: the best tables that refit the distribution
  int32_t generations = 50;      // input: generations in all (a resumed run goes on to this)
  int32_t games = 20;            // input: games a table, the same seeds for a whole generation
  uint32_t seed = 1000000;       // input: generation g plays seeds seed + g x games ...
  double spread = 1000;          // input: the first generation's standard deviation, every weight
  double noise = 300;            // input: added to each deviation, falling to 0 over noiseFall generations
  int32_t noiseFall = 50;        // input
  bool generationsGiven = false; // input: a resumed run takes generations from here, not the checkpoint
  int32_t threads = 0;           // input: games at once, 0 = the processors
  std::string checkpoint = "tune.checkpoint";  // input: rewritten whole after every generation
  std::string resume;            // input: a checkpoint to go on from ("" = start afresh)
  std::string out = "tuned.weights";           // input: the best table, written at the end
  std::string mean;              // input: "" = none; else the last generation's mean table, written at the end
  std::string jobsDir;           // input: "" = play here; else job files out, results in
};

// Reads one tuner option at argv[*i] (its value after it); true when the
// option is the tuner's, with *ok false and the reason written when its value
// is wrong. Who calls: the harness's option parsing.
bool ParseTuneOption(int argc, char** argv, int* i, TuneOptions* options, bool* ok);

// Runs the tuner from setup (its weights are the first mean): returns the
// exit code (0, 10 for a checkpoint or result that cannot be read, 20 when
// a file cannot be written or memory is short, 130 after Ctrl-C).
// Who calls: the harness's main, for --tune.
int RunTune(const GameSetup& setup, const TuneOptions& options);

// Plays the games of one job file with threads threads (0 = one) and writes
// its JSON result next to it (JOB with ".result" for ".job"), whole: 0, 10
// for a job that cannot be read, 20 when the result cannot be written, 130
// after Ctrl-C. Who calls: the harness's main, for --evaluate.
int RunEvaluate(const char* job, int32_t threads);
