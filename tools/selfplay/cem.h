// The noisy cross-entropy method over strong weight tables, as plain
// computation: each generation draws tables from a Gaussian (a mean and a
// deviation per weight) and refits both to the elite, the tables that made
// the most lines, adding a noise term that falls to 0 over noiseFall
// generations so the spread does not collapse early. Generation g draws from
// a generator seeded by the run's seed and g, so a resumed run draws what an
// uninterrupted one would have. Nothing here plays a game or touches a file.
#pragma once
#include <cstdint>
#include <vector>

#include "search/weights.h"

struct CemSettings {
  int32_t population = 100;  // input: tables a generation
  int32_t elite = 10;        // input: the best tables that refit the distribution, at most population
  uint32_t seed = 1000000;   // input: the run's seed, which each generation's drawing is seeded by
  double spread = 1000;      // input: the first generation's standard deviation, every weight
  double noise = 300;        // input: added to each deviation, falling to 0 over noiseFall generations
  int32_t noiseFall = 50;    // input
};

// Where a run stands: what a checkpoint keeps.
struct CemState {
  int32_t generation = 0;  // generations done
  double mean[StrongFeatureCount] = {}, deviation[StrongFeatureCount] = {};
  double bestValue = -1;   // mean lines of the best table so far (-1: none yet)
  int32_t bestGeneration = 0;
  StrongWeights best{};
};

// What one generation made, for its line of output.
struct GenerationFigures {
  double best = 0, elite = 0, mean = 0;  // lines a game: the best table, the elite's mean, all tables' mean
};

// A run's start: the first mean is the table given, every deviation spread.
CemState StartCem(const StrongWeights& first, const CemSettings& settings);

// Generation g's population tables, drawn from the state's mean and deviation
// and kept within MaxStrongWeight.
std::vector<StrongWeights> DrawTables(const CemSettings& settings, const CemState& state, int32_t g);

// Refits the state to generation g's tables, given the lines each made in
// games games: the best so far, the mean and deviation of the elite, the
// generation count. Returns the generation's figures.
GenerationFigures RefitCem(const CemSettings& settings, int32_t g, const std::vector<StrongWeights>& tables,
                           const std::vector<int64_t>& lines, int32_t games, CemState* state);

// The state's mean rounded to a table: the one with the luck of no single
// draw in it.
StrongWeights MeanTable(const CemState& state);
