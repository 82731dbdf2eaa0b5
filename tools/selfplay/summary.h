// What the self-play harness reports once its games are over: a text summary
// for people and the same as JSON for other tools.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/selfplay/play.h"

struct RunReport {
  GameSetup setup;                  // input: how the games were played
  uint32_t seed = 1;                // input: game i (from 1) played from seed + i - 1
  int64_t games = 0;                // input: games asked for
  int32_t threads = 1;              // input: games played at once
  bool interrupted = false;         // input: ended early by Ctrl-C
  double wallSeconds = 0;           // input
  std::vector<int64_t> index;       // input: the finished games' numbers (from 0), ascending
  std::vector<GameResult> results;  // input: their results, in the same order
};

// The summary on out; with list, first one line per game.
void PrintSummary(std::FILE* out, const RunReport& report, bool list);
// The summary and every game's result as one JSON object; false when it
// could not be written.
bool WriteJson(std::FILE* out, const RunReport& report);
