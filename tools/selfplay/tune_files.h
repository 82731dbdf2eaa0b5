// The tuner's files, as texts of "key value" lines (platform/key_values.h):
// a job (one table's games, for any runner), its result, and the checkpoint
// a run goes on from. Every key a writer puts in is required by its reader,
// which refuses anything else with the file and the line, so a file from
// another run or a runner's mistake never plays other games than it says.
// Plain computation: the runner reads and writes the files.
#pragma once
#include <cstdint>
#include <string>

#include "tools/selfplay/cem.h"
#include "tools/selfplay/play.h"

// One table's games of one generation.
struct TuneJob {
  int32_t generation = 0;  // the generation, from 0
  int32_t table = 0;       // the table's index in it
  uint32_t seed = 0;       // the first game's seed
  int32_t games = 0;       // games from that seed on
  GameSetup setup;         // the games, the table's weights among them (strong)
};

// What a runner found for a job: the job's own figures and the lines.
struct TuneResult {
  int32_t generation = 0, table = 0, games = 0;
  uint32_t seed = 0;
  int64_t lines = 0;  // all the games' lines
};

// A run's options that its checkpoint keeps, beside the game setup.
struct TuneRun {
  CemSettings cem;
  int32_t generations = 50;  // generations in all
  int32_t games = 20;        // games a table
};

std::string FormatJob(const TuneJob& job);
// False with "FILE:LINE: what" in *why; file names the text in messages.
bool ReadJob(const std::string& file, const std::string& text, TuneJob* job, std::string* why);

std::string FormatResult(const TuneResult& result);
// Reads a result and checks it is the one of want (generation, table, seed,
// games); false with "FILE:LINE: what".
bool ReadResult(const std::string& file, const std::string& text, const TuneResult& want, int64_t* lines,
                std::string* why);

std::string FormatCheckpoint(const GameSetup& setup, const TuneRun& run, const CemState& state);
bool ReadCheckpoint(const std::string& file, const std::string& text, GameSetup* setup, TuneRun* run, CemState* state,
                    std::string* why);
