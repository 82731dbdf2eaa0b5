/*
 * Matches the words of a command line against a template and hands the values back through the
 * caller's slots, with number parsing, output and error texts beside it. SetCommandLine stores the
 * words; ReadArgs works on a copy of them, converts numbers with StrToLong and returns a handle
 * that must outlive the use of the slots, because they point into it. Failures are kept per thread
 * for IoErr, and PrintFault writes a code's text through Write. TemplateKeywordTakesValue uses the
 * same template parser and word comparison as ReadArgs, so both agree on what a keyword is.
 */
#include "platform/dos.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/utility.h"

int32_t StrToLong(const char* text, int32_t* value) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // Gathered in 64 bits so that a value beyond int32_t can still be compared with the limits:
  // 3000000000 is stored as 2147483647.
  int64_t n = 0;
  bool overflow = false;
  const size_t used = ScanDecimal(p, &n, &overflow);
  if (used == 0) return -1;
  *value = int32_t(n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : n);
  // The blanks skipped at the start count too: "  42" gives 4, which lets ReadArgs compare the
  // result with the length of the whole word.
  return int32_t(p + used - text);
}

BPTR Output() { return STDOUT_FILENO; }

int32_t Write(BPTR file, const void* buffer, int32_t length) {
  const char* p = static_cast<const char*>(buffer);
  int32_t done = 0;
  // write may accept only part of the buffer, so the rest is offered again from done. An error
  // after a partial write still returns -1, and a length of 0 returns 0 without a call.
  while (done < length) {
    ssize_t n = ::write(int(file), p + done, size_t(length - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += int32_t(n);
  }
  return done;
}

namespace {
thread_local int32_t LastError = 0;

void SetIoErr(int32_t code) { LastError = code; }

const char* FaultText(int32_t code) {
  switch (code) {
    case ERROR_NO_FREE_STORE: return "not enough memory available";
    case ERROR_BAD_TEMPLATE: return "bad template";
    case ERROR_BAD_NUMBER: return "bad number";
    case ERROR_REQUIRED_ARG_MISSING: return "required argument missing";
    case ERROR_KEY_NEEDS_ARG: return "value after keyword missing";
    case ERROR_TOO_MANY_ARGS: return "wrong number of arguments";
    case ERROR_LINE_TOO_LONG: return "argument line invalid or too long";
    case ERROR_OBJECT_NOT_FOUND: return "object not found";
    default: return "unknown error";
  }
}
}  // namespace

int32_t IoErr() { return LastError; }

bool PrintFault(int32_t code, const char* header) {
  if (code == 0) return false;
  std::string line = header ? std::string(header) + ": " : std::string();
  line += FaultText(code);
  line += '\n';
  Write(Output(), line.data(), int32_t(line.size()));
  return true;
}

// ---- The command template ----

namespace {
std::vector<std::string> CommandWords;

struct TemplateItem {
  std::vector<std::string> names;  // first is the keyword, the rest aliases
  bool isSwitch = false, needsKey = false, isNumber = false, required = false;
};

// "PRI/N/K,FAST/S" becomes two items: PRI with isNumber and needsKey, FAST with isSwitch. Items
// keep the template's order, since their index is also the index of the caller's slot.
bool ParseTemplate(const char* templ, std::vector<TemplateItem>* items) {
  std::string t(templ);
  size_t start = 0;
  while (start <= t.size()) {
    size_t end = t.find(',', start);
    if (end == std::string::npos) end = t.size();
    std::string item = t.substr(start, end - start);
    TemplateItem ti;
    size_t slash = item.find('/');
    std::string names = item.substr(0, slash);
    for (size_t p = 0; p <= names.size();) {
      size_t q = names.find('=', p);
      if (q == std::string::npos) q = names.size();
      // An empty name is refused, which also rejects an empty template, a trailing comma and
      // "A==B".
      if (q == p) return false;
      ti.names.push_back(names.substr(p, q - p));
      p = q + 1;
    }
    for (size_t p = slash; p != std::string::npos && p < item.size(); p = item.find('/', p + 1)) {
      if (p + 1 >= item.size()) return false;
      // Clearing bit 0x20 turns a lower-case letter into its capital, so "/n" reads as "/N". Only
      // the one letter after a slash is looked at.
      switch (item[p + 1] & ~0x20) {
        case 'S': ti.isSwitch = true; break;
        case 'K': ti.needsKey = true; break;
        case 'N': ti.isNumber = true; break;
        case 'A': ti.required = true; break;
        default: return false;
      }
    }
    items->push_back(ti);
    start = end + 1;
  }
  return true;
}

bool SameWord(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Splits a line typed after "?" into words; double quotes group blanks.
std::vector<std::string> SplitLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char ch : line) {
    // Quotes are dropped but mark the word as begun, so "" yields an empty word instead of none. A
    // quote left open runs to the end of the line.
    if (ch == '"') { quoted = !quoted; any = true; continue; }
    if (!quoted && (ch == ' ' || ch == '\t')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
      continue;
    }
    word += ch;
    any = true;
  }
  if (any) words.push_back(word);
  return words;
}
}  // namespace

struct RDArgs {
  std::vector<std::string> texts;  // owned copies the slots point into
  std::vector<int32_t> numbers;    // one per item, stable once sized
};

void SetCommandLine(int argc, char** argv) {
  CommandWords.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// The array must have one slot per template item, because that many are read and written back.
// Words are worked through from left to right, and the first error ends the loop.
RDArgs* ReadArgs(const char* templ, intptr_t* array, RDArgs* own) {
  (void)own;
  std::vector<TemplateItem> items;
  if (!ParseTemplate(templ, &items)) {
    SetIoErr(ERROR_BAD_TEMPLATE);
    return nullptr;
  }
  std::vector<std::string> words = CommandWords;
  if (words.size() == 1 && words[0] == "?") {
    std::string prompt = std::string(templ) + ": ";
    Write(Output(), prompt.data(), int32_t(prompt.size()));
    std::string line;
    std::getline(std::cin, line);
    words = SplitLine(line);
  }

  auto* args = new RDArgs;
  // Slots hold pointers into these strings, and growing the vector would move short texts along
  // with their characters. A word adds at most one text, so this capacity is never exceeded.
  args->texts.reserve(words.size());
  args->numbers.assign(items.size(), 0);
  std::vector<intptr_t> slots(array, array + items.size());  // committed only on success
  std::vector<bool> given(items.size(), false);
  int32_t error = 0;

  auto take = [&](size_t i, const std::string& value) {
    if (items[i].isNumber) {
      int32_t n = 0;
      int32_t used = StrToLong(value.c_str(), &n);
      // The number must fill the whole word: "12x" consumes 2 of 3 characters and is refused.
      if (used < 0 || size_t(used) != value.size()) return ERROR_BAD_NUMBER;
      args->numbers[i] = n;
      slots[i] = reinterpret_cast<intptr_t>(&args->numbers[i]);
    } else {
      args->texts.push_back(value);
      slots[i] = reinterpret_cast<intptr_t>(args->texts.back().c_str());
    }
    given[i] = true;
    return 0;
  };

  for (size_t w = 0; w < words.size() && !error; ++w) {
    const std::string& word = words[w];
    size_t eq = word.find('=');
    // Without a '=' eq is npos and the key is the whole word, so KEY value and KEY=value share one
    // lookup.
    std::string key = word.substr(0, eq);
    size_t match = items.size();
    for (size_t i = 0; i < items.size() && match == items.size(); ++i)
      for (const auto& name : items[i].names)
        if (SameWord(name, key)) match = i;
    if (match < items.size()) {
      if (items[match].isSwitch) {
        if (eq != std::string::npos) error = ERROR_TOO_MANY_ARGS;
        slots[match] = 1;
        given[match] = true;
      } else if (eq != std::string::npos) {
        error = take(match, word.substr(eq + 1));
      } else if (w + 1 < words.size()) {
        // The next word is taken as the value even if it is a keyword itself, and the index moves
        // on so that it isn't read twice.
        error = take(match, words[++w]);
      } else {
        error = ERROR_KEY_NEEDS_ARG;
      }
      continue;
    }
    if (eq != std::string::npos) {  // NAME=value with a name the template lacks
      error = ERROR_TOO_MANY_ARGS;
      continue;
    }
    // A plain word goes to the first item still empty that is neither /S nor /K. With "A,B", the
    // words "B=x y" put x into B and y into A.
    size_t slot = items.size();
    for (size_t i = 0; i < items.size() && slot == items.size(); ++i)
      if (!given[i] && !items[i].isSwitch && !items[i].needsKey) slot = i;
    error = slot < items.size() ? take(slot, word) : ERROR_TOO_MANY_ARGS;
  }
  for (size_t i = 0; i < items.size() && !error; ++i)
    if (items[i].required && !given[i]) error = ERROR_REQUIRED_ARG_MISSING;

  // The caller's array has not been touched at this point, so freeing the handle leaves no slot
  // pointing into it.
  if (error) {
    delete args;
    SetIoErr(error);
    return nullptr;
  }
  std::copy(slots.begin(), slots.end(), array);
  SetIoErr(0);
  return args;
}

void FreeArgs(RDArgs* args) { delete args; }

bool TemplateKeywordTakesValue(const char* templ, const char* word) {
  std::vector<TemplateItem> items;
  if (!word || !ParseTemplate(templ, &items)) return false;
  for (const TemplateItem& item : items)
    for (const std::string& name : item.names)
      if (!item.isSwitch && SameWord(name, word)) return true;
  return false;
}

Lock CurrentDir(Lock directory) {
  static std::string previous;
  char buffer[4096];
  previous = getcwd(buffer, sizeof buffer) ? buffer : "";
  if (directory && ::chdir(directory) != 0) SetIoErr(ERROR_OBJECT_NOT_FOUND);
  return previous.c_str();
}
