// The tuner of the strong evaluation's weights, as a runner: the
// cross-entropy method (cem.h) over weight tables, each table valued by the
// mean lines of seeded games, played here on threads or through job files
// (tune_files.h) that any runner evaluates, spread over machines; and the
// evaluation of one such job file.
#pragma once
#include <cstdint>
#include <string>

#include "tools/selfplay/play.h"
#include "tools/selfplay/tune_files.h"

struct TuneOptions {
  TuneRun run;                   // input: the method's settings, generations and games a table
  bool generationsGiven = false; // input: a resumed run takes generations from here, not the checkpoint
  int32_t threads = 0;           // input: games at once, 0 = the processors
  std::string checkpoint = "tune.checkpoint";  // input: rewritten whole after every generation
  std::string resume;            // input: a checkpoint to go on from ("" = start afresh)
  std::string out = "tuned.weights";           // input: the best table, written at the end
  std::string mean;              // input: "" = none; else the last generation's mean table, written at the end
  std::string jobsDir;           // input: "" = play here; else job files out, results in
};

// Runs the tuner from setup (its weights are the first mean), or from the
// checkpoint options.resume names: returns the exit code (0, 10 for a
// checkpoint or result that cannot be read, 20 when a file cannot be
// written or memory is short, 130 after Ctrl-C).
// Who calls: the harness's main, for --tune and --resume.
int RunTune(const GameSetup& setup, const TuneOptions& options);

// Plays the games of one job file with threads threads (0 = one) and writes
// its result next to it (JOB with ".result" for ".job"), whole, so that
// evaluators of one job at once each leave the one same result: 0, 10 for
// a job that cannot be read, 20 when the result cannot be written, 130
// after Ctrl-C. Who calls: the harness's main, for --evaluate.
int RunEvaluate(const char* job, int32_t threads);
