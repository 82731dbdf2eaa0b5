// The strong evaluation's weights as data: one signed weight per feature, a
// placement's value being the sum of weight x feature (smaller is better).
// Two tables are built in; any other comes from a weights file of
// "name value" lines (search/README.md names the features).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/key_values.h"

enum StrongFeature : int32_t {
  FeatureLandingHeight,  // twice the landing height of the box's middle, in half rows
  FeatureErodedCells,    // rows removed times the piece's cells in them
  FeatureRowTransitions,
  FeatureColumnTransitions,
  FeatureHoles,
  FeatureWells,
  FeatureHoleDepth,
  FeatureRowsWithHoles,
  FeatureDanger,         // the entry columns' overshoot into the top six rows, squared
  FeatureMaxHeight,
  FeatureEntryHeight,
  FeatureTall,
  FeatureAggregateHeight,
  FeatureWellExcess,
  FeatureDeepWells,
  FeatureUnfitPieces,    // pieces with no flush placement on the column heights
  StrongFeatureCount
};

// The names a weights file uses, in the order above.
extern const char* const StrongFeatureNames[StrongFeatureCount];

struct StrongWeights {
  int64_t weight[StrongFeatureCount];  // indexed by StrongFeature
};

// Thiery and Scherrer's BCTS weights scaled by 200; the eight later
// features weigh 0. Named "bcts" wherever a table is chosen.
extern const StrongWeights BctsWeights;
// The best table the tuner found for this game; what the strong evaluation
// uses unless a job names another.
extern const StrongWeights BuiltInWeights;

// A weight of a file may be at most this far from 0, so that no value of a
// board the search accepts overflows 64 bits.
constexpr int64_t MaxStrongWeight = 1000000;

// Whether any of the eight height features weighs anything (else the search
// skips them); the search also skips unfit_pieces alone when it weighs 0.
bool UsesHeightFeatures(const StrongWeights& weights);

// Reads the table named by name: "bcts" is BctsWeights, anything else a
// weights file's path. Names missing from the file weigh 0, but it names one
// at least. On an unreadable file, an unknown name, a name given twice, a
// bad number, a weight out of range or no name at all: false, with
// "FILE:LINE: what" (or "FILE: why") in message.
// Who calls: the Player's start-up and the self-play harness, once each.
bool LoadStrongWeights(const char* name, StrongWeights* weights, char* message, size_t messageSize);

// The lines of a table inside a file of keys (platform/key_values.h): one
// per feature, prefix and its name, then the weight ("weight holes 3000" in
// a tuning job, with prefix "weight "); each one required or none.
std::vector<KeyRule> StrongWeightRules(const std::string& prefix, bool required);
// The table of a text read with those rules, names not given weighing 0;
// false with the line's message for a weight that is no whole number within
// MaxStrongWeight.
bool TakeStrongWeights(const KeyText& text, const std::string& prefix, StrongWeights* weights, std::string* why);

// The table as a weights file: the comment lines given (each "# " and a
// line), then every feature's "name value". Who calls: the tuner.
std::string FormatStrongWeights(const StrongWeights& weights, const char* comment);
