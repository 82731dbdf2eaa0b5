/*
 * Splits a text into lines and words, matches the start of each line to a rule, and keeps line
 * numbers and values in vectors parallel to the rules. An index from Find therefore serves rules,
 * lines and values of a KeyText alike. ReadKeyText fills that structure and stops at the first
 * error; the lookups after it only read it, so it has to be filled first.
 */
#include "platform/key_values.h"

#include <cstdio>

#include "platform/utility.h"

namespace {

// With the carriage return a blank, lines ending in CR LF read like those ending in LF.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  for (size_t i = 0; i < line.size();) {
    while (i < line.size() && Blank(line[i])) ++i;
    const size_t from = i;
    while (i < line.size() && !Blank(line[i])) ++i;
    if (i > from) words.push_back(line.substr(from, i - from));
  }
  return words;
}

std::string At(const std::string& file, int32_t line, const std::string& what) {
  return file + ":" + std::to_string(line) + ": " + what;
}

std::string Quoted(const std::string& word) { return "\"" + word + "\""; }

// One word given to a three-value rule reads: "weight holes" has 1 value, not 3.
std::string CountError(const KeyRule& rule, size_t given) {
  if (rule.values == 1) return given == 0 ? Quoted(rule.key) + " has no value" : "more than a name and a value";
  return Quoted(rule.key) + " has " + std::to_string(given) + (given == 1 ? " value" : " values") + ", not " +
         std::to_string(rule.values);
}

int Find(const KeyText& text, const std::string& key) {
  for (size_t r = 0; r < text.rules.size(); ++r)
    if (text.rules[r].key == key) return int(r);
  return -1;
}

}  // namespace

bool ReadKeyText(const std::string& file, const std::string& text, const std::vector<KeyRule>& rules, KeyText* out,
                 std::string* why) {
  *out = KeyText{file, 0, rules, std::vector<int32_t>(rules.size(), 0),
                 std::vector<std::vector<std::string>>(rules.size())};
  int32_t number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Steps over the newline; after a last line without one this passes the size and ends the
    // loop. A final newline starts no further line: "a 1\n" counts as one.
    at = end + 1;
    ++number;
    // Tested before the comment is cut, so a NUL inside a comment is refused too.
    if (line.find('\0') != std::string::npos) {
      *why = At(file, number, "a NUL byte");
      return false;
    }
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    // A one-word key, else a two-word one ("weight holes").
    int r = Find(*out, words[0]);
    size_t keyWords = 1;
    // A one-word key wins over a two-word one. With only "weight holes" in the rules, "weight
    // holes 3" fails on "weight", matches the pair, and leaves "3" as the value.
    if (r < 0 && words.size() > 1 && (r = Find(*out, words[0] + " " + words[1])) >= 0) keyWords = 2;
    if (r < 0) {
      bool named = false;  // the first word of two-word keys: the second is unknown
      // The blank added to the word keeps "weight" from matching a key such as "weights x".
      for (const KeyRule& rule : rules) named = named || rule.key.rfind(words[0] + " ", 0) == 0;
      const std::string name = named && words.size() > 1 ? words[0] + " " + words[1] : words[0];
      *why = At(file, number, "unknown name " + Quoted(name));
      return false;
    }
    const KeyRule& rule = rules[size_t(r)];
    // Lines count from 1, so 0 is free to mean not given.
    if (out->lines[size_t(r)] != 0) {
      *why = At(file, number, Quoted(rule.key) + " given twice");
      return false;
    }
    words.erase(words.begin(), words.begin() + long(keyWords));
    if (words.size() != size_t(rule.values)) {
      *why = At(file, number, CountError(rule, words.size()));
      return false;
    }
    // Recorded only once the count fits, so a nonzero line means the key's values are complete.
    out->lines[size_t(r)] = number;
    out->values[size_t(r)] = std::move(words);
  }
  out->lastLine = number > 0 ? number : 1;
  for (size_t r = 0; r < rules.size(); ++r)
    if (rules[r].required && out->lines[r] == 0) {
      *why = At(file, out->lastLine, "no " + Quoted(rules[r].key) + " line before the end");
      return false;
    }
  return true;
}

bool HasKey(const KeyText& text, const std::string& key) {
  const int r = Find(text, key);
  return r >= 0 && text.lines[size_t(r)] != 0;
}

std::string KeyWord(const KeyText& text, const std::string& key, size_t index) {
  const int r = Find(text, key);
  if (r < 0 || index >= text.values[size_t(r)].size()) return "";
  return text.values[size_t(r)][index];
}

std::string KeyError(const KeyText& text, const std::string& key, const std::string& what) {
  const int r = Find(text, key);
  return At(text.file, r >= 0 && text.lines[size_t(r)] ? text.lines[size_t(r)] : text.lastLine, what);
}

// A key that no rule names also counts as not given, so the caller puts its default in *number
// beforehand.
bool KeyNumber(const KeyText& text, const std::string& key, size_t index, int64_t low, int64_t high, int64_t* number,
               std::string* why) {
  if (!HasKey(text, key)) return true;
  const std::string word = KeyWord(text, key, index);
  if (ParseWholeNumber(word.c_str(), low, high, number)) return true;
  *why = KeyError(text, key,
                  Quoted(word) + " is not a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return false;
}

bool KeyReal(const KeyText& text, const std::string& key, size_t index, double low, double high, double* number,
             std::string* why) {
  if (!HasKey(text, key)) return true;
  const std::string word = KeyWord(text, key, index);
  if (ParseRealNumber(word.c_str(), low, high, number)) return true;
  // Two %g values take at most 13 characters each, which fits; the word can be of any length and
  // is joined outside the buffer.
  char range[80];
  std::snprintf(range, sizeof range, " is not a number from %g to %g", low, high);
  *why = KeyError(text, key, Quoted(word) + range);
  return false;
}
