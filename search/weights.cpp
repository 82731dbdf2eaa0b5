/*
 * Converts tables of feature weights to and from text, with StrongFeatureNames tying each key in a
 * file to an index of the weight array. LoadStrongWeights runs a chain, from file text through the
 * key rules to a table, stops at the first step that fails and passes the reason on in message.
 * FormatStrongWeights writes under the same names, so renaming a feature stops older weights files
 * from loading.
 */
#include "search/weights.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"

// Indexed by StrongFeature. The enum fixes the size, so a name left off the end still compiles, as
// a null pointer that breaks the string building below.
const char* const StrongFeatureNames[StrongFeatureCount] = {
    "landing_height", "eroded_cells", "row_transitions", "column_transitions", "holes",
    "wells",          "hole_depth",   "rows_with_holes", "danger",             "max_height",
    "entry_height",   "tall",         "aggregate_height", "well_excess",       "deep_wells",
    "unfit_pieces",
};

const StrongWeights BctsWeights = {{1263, -1320, 1844, 3954, 2616, 2098, 322, 4808, 0, 0, 0, 0, 0, 0, 0, 0}};

// The mean of a tuning run on 10 x 16 (population 50, elite 10, 10 games a
// table, 53 generations from a run on 10 x 16 that had started from a run on
// 10 x 14), in the order of StrongFeature; search/README.md gives the runs
// and the measurements.
const StrongWeights BuiltInWeights = {
    {1653, -68, 3539, 6470, 4368, 3746, 620, 7625, 3941, -147, 434, 179, 286, 3105, 1365, 851}};

bool UsesHeightFeatures(const StrongWeights& weights) {
  // Counts on the height features being the last in the enum: a new one placed before
  // FeatureDanger would go unseen. BctsWeights, zero from index 8 on, gives false.
  for (int32_t f = FeatureDanger; f < StrongFeatureCount; ++f)
    if (weights.weight[f] != 0) return true;
  return false;
}

std::vector<KeyRule> StrongWeightRules(const std::string& prefix, bool required) {
  std::vector<KeyRule> rules;
  for (const char* name : StrongFeatureNames) rules.push_back({prefix + name, 1, required});
  return rules;
}

bool TakeStrongWeights(const KeyText& text, const std::string& prefix, StrongWeights* weights, std::string* why) {
  // Filled aside and copied only once every name has passed, so a bad weight halfway leaves the
  // caller's table as it was.
  StrongWeights table{};
  for (int32_t f = 0; f < StrongFeatureCount; ++f)
    if (!KeyNumber(text, prefix + StrongFeatureNames[f], 0, -MaxStrongWeight, MaxStrongWeight, &table.weight[f], why))
      return false;
  *weights = table;
  return true;
}

bool LoadStrongWeights(const char* name, StrongWeights* weights, char* message, size_t messageSize) {
  if (std::strcmp(name, "bcts") == 0) {
    *weights = BctsWeights;
    return true;
  }
  std::string text, why;
  const int read = ReadWholeFile(name, &text, &why);
  if (read == 0) why = std::string(name) + ": " + std::strerror(ENOENT);
  KeyText keys;
  bool ok = read > 0 && ReadKeyText(name, text, StrongWeightRules("", false), &keys, &why) &&
            TakeStrongWeights(keys, "", weights, &why);
  if (ok) {
    bool any = false;
    for (const char* feature : StrongFeatureNames) any = any || HasKey(keys, feature);
    // An empty file, or one of comments alone, is no table: /dev/null is a mistake.
    if (!any) why = KeyError(keys, "", "no weight in it: a weights file names one feature at least");
    ok = any;
  }
  if (!ok) std::snprintf(message, messageSize, "%s", why.c_str());
  return ok;
}

std::string FormatStrongWeights(const StrongWeights& weights, const char* comment) {
  std::string text;
  // A null or empty comment gives no line, and a final newline adds none: "a\nb\n" becomes "# a"
  // and "# b".
  for (const char* at = comment; at && *at;) {
    const char* end = std::strchr(at, '\n');
    const size_t n = end ? size_t(end - at) : std::strlen(at);
    text += "# " + std::string(at, n) + "\n";
    at += n + (end ? 1 : 0);
  }
  for (int32_t f = 0; f < StrongFeatureCount; ++f)
    text += std::string(StrongFeatureNames[f]) + " " + std::to_string(weights.weight[f]) + "\n";
  return text;
}
