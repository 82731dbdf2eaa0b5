// Texts of "key value ..." lines, the form of every file the tools write
// for people and for each other (weights, tuning jobs, their results,
// checkpoints): words apart by blanks (space, tab, carriage return), '#' to
// the end of a line a comment, blank lines skipped. One reader checks a text
// against the keys it may hold, so every such file is refused the same way,
// naming the file and the line. Plain computation.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A key a text may hold.
struct KeyRule {
  std::string key;  // input: a line's first word, or its first two ("weight holes")
  int32_t values;   // input: the words after the key
  bool required;    // input: the text must hold it
};

// A text read against its rules.
struct KeyText {
  std::string file;                  // output: the file's name, for messages
  int32_t lastLine = 0;              // output: the text's last line, where a missing key is said
  std::vector<KeyRule> rules;        // output: the rules it was read by
  std::vector<int32_t> lines;        // output: per rule, its line (from 1), 0 when not given
  std::vector<std::vector<std::string>> values;  // output: per rule, the words after its key
};

// Reads text against rules. False, with "FILE:LINE: what" in *why, for a
// NUL byte, a key no rule names, a key given twice, another count of words
// than the rule's, or a required key missing (said at the last line).
bool ReadKeyText(const std::string& file, const std::string& text, const std::vector<KeyRule>& rules, KeyText* out,
                 std::string* why);

// Whether the key was given.
bool HasKey(const KeyText& text, const std::string& key);
// The key's word at index as a whole number from low to high: true with
// *number set, or when the key was not given (*number unchanged); else
// false with "FILE:LINE: "word" is not a whole number from low to high".
bool KeyNumber(const KeyText& text, const std::string& key, size_t index, int64_t low, int64_t high, int64_t* number,
               std::string* why);
// The same for a real number from low to high.
bool KeyReal(const KeyText& text, const std::string& key, size_t index, double low, double high, double* number,
             std::string* why);
// The key's word at index ("" when not given).
std::string KeyWord(const KeyText& text, const std::string& key, size_t index);
// "FILE:LINE: what", at the key's line (the last line for a key not given),
// for what the file's reader refuses itself.
std::string KeyError(const KeyText& text, const std::string& key, const std::string& what);
