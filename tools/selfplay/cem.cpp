/*
 * Carries a Gaussian over weight tables from one generation to the next in a CemState the caller
 * owns. StartCem fills it, DrawTables only reads it, and RefitCem overwrites its mean and
 * deviation from the drawn tables and their lines, which must be in the same order. Weights become
 * whole numbers only when a table is made, so the state's mean keeps its fractions.
 */
#include "tools/selfplay/cem.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Clamping comes before the cast, as a double beyond int64_t's range has no defined conversion.
int64_t Rounded(double w) {
  return int64_t(std::clamp(std::round(w), double(-MaxStrongWeight), double(MaxStrongWeight)));
}

}  // namespace

CemState StartCem(const StrongWeights& first, const CemSettings& settings) {
  CemState s;
  for (int32_t f = 0; f < StrongFeatureCount; ++f) {
    s.mean[f] = double(first.weight[f]);
    s.deviation[f] = settings.spread;
  }
  s.best = first;
  return s;
}

std::vector<StrongWeights> DrawTables(const CemSettings& settings, const CemState& state, int32_t g) {
  // The generator is made anew from seed and g, so no generator state needs saving between
  // generations.
  std::mt19937_64 random(uint64_t(settings.seed) * 0x9E3779B97F4A7C15ull + uint64_t(g));
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<StrongWeights> tables(size_t(settings.population));
  for (StrongWeights& t : tables)
    for (int32_t f = 0; f < StrongFeatureCount; ++f)
      t.weight[f] = Rounded(state.mean[f] + state.deviation[f] * normal(random));
  return tables;
}

GenerationFigures RefitCem(const CemSettings& settings, int32_t g, const std::vector<StrongWeights>& tables,
                           const std::vector<int64_t>& lines, int32_t games, CemState* state) {
  std::vector<size_t> order(tables.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices, not tables, and keeps ties in drawing order, so equal scores give the same
  // elite on every run.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lines[a] > lines[b]; });
  GenerationFigures figures;
  for (int64_t l : lines) figures.mean += double(l);
  figures.mean /= double(lines.size()) * games;
  figures.best = double(lines[order[0]]) / games;
  // A tie keeps the earlier table.
  if (figures.best > state->bestValue) {
    state->bestValue = figures.best;
    state->best = tables[order[0]];
    state->bestGeneration = g + 1;
  }
  const int32_t elite = settings.elite;
  // With noise 300 and noiseFall 50, g = 0 adds 294 and g = 49 adds 0; max keeps it at 0 from then
  // on.
  const double noise = settings.noise * std::max(0.0, 1.0 - double(g + 1) / settings.noiseFall);
  for (int32_t f = 0; f < StrongFeatureCount; ++f) {
    double m = 0, v = 0;
    for (int32_t e = 0; e < elite; ++e) m += double(tables[order[size_t(e)]].weight[f]);
    m /= elite;
    for (int32_t e = 0; e < elite; ++e) {
      const double d = double(tables[order[size_t(e)]].weight[f]) - m;
      v += d * d;
    }
    state->mean[f] = m;
    state->deviation[f] = std::sqrt(v / elite + noise * noise);
  }
  for (int32_t e = 0; e < elite; ++e) figures.elite += double(lines[order[size_t(e)]]);
  figures.elite /= double(elite) * games;
  state->generation = g + 1;
  return figures;
}

StrongWeights MeanTable(const CemState& state) {
  StrongWeights mean{};
  for (int32_t f = 0; f < StrongFeatureCount; ++f) mean.weight[f] = Rounded(state.mean[f]);
  return mean;
}
