/*
 * Turns weight tables for the strong evaluation into text and back, one name and value a line.
 * LoadStrongWeights takes the word "bcts" or a file name; it reads a file whole and passes the
 * text to ParseStrongWeights. Both return false on failure, with the reason in the caller's
 * message buffer. WriteStrongWeights writes the line format the parser reads.
 */
#include "search/weights.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

// A name's position here is its index in the weight array, for reading and writing alike, so the
// order must match StrongFeature.
const char* const StrongFeatureNames[StrongFeatureCount] = {
    "landing_height", "eroded_cells", "row_transitions", "column_transitions", "holes",
    "wells",          "hole_depth",   "rows_with_holes", "danger",             "max_height",
    "entry_height",   "tall",         "aggregate_height", "well_excess",       "deep_wells",
    "unfit_pieces",
};

// The zeros from danger on make UsesHeightFeatures false, so the engine skips the height work.
const StrongWeights BctsWeights = {{1263, -1320, 1844, 3954, 2616, 2098, 322, 4808, 0, 0, 0, 0, 0, 0, 0, 0}};

// The mean of a tuning run on 10 x 16 (population 50, elite 10, 10 games a
// table, 53 generations from a run on 10 x 16 that had started from a run on
// 10 x 14), in the order of StrongFeature; search/README.md gives the runs
// and the measurements.
const StrongWeights BuiltInWeights = {
    {1653, -68, 3539, 6470, 4368, 3746, 620, 7625, 3941, -147, 434, 179, 286, 3105, 1365, 851}};

// Relies on the height features being the last ones, from FeatureDanger on.
bool UsesHeightFeatures(const StrongWeights& weights) {
  for (int32_t f = FeatureDanger; f < StrongFeatureCount; ++f)
    if (weights.weight[f] != 0) return true;
  return false;
}

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool Fail(char* message, size_t size, const char* file, size_t line, const std::string& why) {
  if (line > 0) std::snprintf(message, size, "%s:%zu: %s", file, line, why.c_str());
  else std::snprintf(message, size, "%s: %s", file, why.c_str());
  return false;
}

}  // namespace

bool ParseStrongWeights(const char* text, size_t length, const char* file, StrongWeights* weights, char* message,
                        size_t messageSize) {
  // Filled locally and copied out only at the end, so a failed parse leaves the caller's table as
  // it was. A feature the text omits weighs 0.
  StrongWeights table{};
  bool given[StrongFeatureCount] = {};
  size_t line = 0;
  for (size_t at = 0; at < length;) {
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    ++line;
    std::string content(text + at, end - at);
    at = end + 1;
    if (size_t hash = content.find('#'); hash != std::string::npos) content.resize(hash);
    // Checked because strtoll would stop at the NUL and accept "12", NUL, "x" as 12. Comments are
    // already cut off, so a NUL there passes.
    if (content.find('\0') != std::string::npos) return Fail(message, messageSize, file, line, "a NUL byte");
    size_t i = 0;
    auto word = [&] {
      while (i < content.size() && Blank(content[i])) ++i;
      size_t from = i;
      while (i < content.size() && !Blank(content[i])) ++i;
      return content.substr(from, i - from);
    };
    const std::string name = word(), value = word(), extra = word();
    if (name.empty()) continue;
    if (value.empty()) return Fail(message, messageSize, file, line, "\"" + name + "\" has no value");
    if (!extra.empty()) return Fail(message, messageSize, file, line, "more than a name and a value");
    int32_t feature = 0;
    while (feature < StrongFeatureCount && name != StrongFeatureNames[feature]) ++feature;
    if (feature == StrongFeatureCount) return Fail(message, messageSize, file, line, "unknown name \"" + name + "\"");
    if (given[feature]) return Fail(message, messageSize, file, line, "\"" + name + "\" given twice");
    errno = 0;
    char* stop = nullptr;
    const long long v = std::strtoll(value.c_str(), &stop, 10);
    // errno catches a value too large for long long; the stop test rejects "1.5", which halts at
    // the point, and "abc", which halts at once.
    if (errno != 0 || *stop != 0 || v < -MaxStrongWeight || v > MaxStrongWeight)
      return Fail(message, messageSize, file, line,
                  "\"" + value + "\" is not a whole number from -" + std::to_string(MaxStrongWeight) + " to " +
                      std::to_string(MaxStrongWeight));
    table.weight[feature] = v;
    given[feature] = true;
  }
  *weights = table;
  return true;
}

bool LoadStrongWeights(const char* name, StrongWeights* weights, char* message, size_t messageSize) {
  if (std::strcmp(name, "bcts") == 0) {
    *weights = BctsWeights;
    return true;
  }
  std::FILE* in = std::fopen(name, "rb");
  if (!in) return Fail(message, messageSize, name, 0, std::strerror(errno));
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
  const bool broken = std::ferror(in) != 0;
  // Saved before fclose, which may change errno.
  const int error = errno;
  std::fclose(in);
  if (broken) return Fail(message, messageSize, name, 0, std::strerror(error));
  return ParseStrongWeights(text.data(), text.size(), name, weights, message, messageSize);
}

bool WriteStrongWeights(std::FILE* out, const StrongWeights& weights, const char* comment) {
  bool ok = true;
  // Each line of the comment gets its own "# ", or the parser would take the second line for a
  // weight.
  for (const char* at = comment; at && *at;) {
    const char* end = std::strchr(at, '\n');
    const size_t n = end ? size_t(end - at) : std::strlen(at);
    ok &= std::fprintf(out, "# %.*s\n", int(n), at) >= 0;
    at += n + (end ? 1 : 0);
  }
  for (int32_t f = 0; f < StrongFeatureCount; ++f)
    ok &= std::fprintf(out, "%s %lld\n", StrongFeatureNames[f], static_cast<long long>(weights.weight[f])) >= 0;
  // Buffered output may fail only when flushed, so the flush counts towards success; the stream
  // stays open.
  return ok && std::fflush(out) == 0;
}
